// The texture generators on the test device (Mesa under Xvfb): the per-frame gather and its
// order, marks travelling down chains, runs spread over frames, the defines each kind chooses
// and the pictures the simple cases must give.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/generators/FluidTexture2.h"
#include "engine/render/generators/FunctionTexture2.h"
#include "engine/render/generators/ImageGenerators.h"
#include "engine/render/generators/TextureGenerators.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
// Most tests here build a small graph of textures and generator nodes under the root, run passes
// by hand and compare marks, step counts, defines and pixels read back from the device. The mark
// is the state that ties the nodes together: linking or changing a generator marks it and its
// output, a finished render clears both, and a generator whose input is still marked stays
// pending. One call of an update function therefore plays the part of one frame. The fixture needs
// the device before the node types, and afterwards clears the global types, root, events and frame
// step that the tests share. The step count of the fluid is also checked as plain arithmetic,
// without a device.
constexpr uint32_t kTextureGeneratorR16 = 2;
// Like the constant above, this is an index for the pixel format property; the fluid test ties
// both to their formats through the defines r16 and rg16f.
constexpr uint32_t kRG16F = 19;
constexpr uint32_t kR32F = 24;

// The defines are bare pointers, and comparing those would compare addresses. Copying them into
// strings lets the expectations compare text and order.
std::vector<std::u16string> TextureGeneratorTexts(const ShaderDefines& defines)
{
    std::vector<std::u16string> texts;
    for (const char16_t* define : defines)
        texts.emplace_back(define);
    return texts;
}

// The value goes straight into the property's storage, which tells nobody, so the notification is
// sent by hand. It has to come second, or the listeners would react to the old value.
void SetBool(CPropertyBool& property, bool value)
{
    property.GetStored() = value ? 1 : 0;
    property.NotifyChanged();
}

// Factory for the light type that SetUp registers. A plain transform node is enough, because the
// sky test sets nothing on its light but the global transform.
CNode* MakeTx(const char16_t* name)
{
    return new CTx(name);
}

class TextureGeneratorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so nothing is registered without a display.
        // GoogleTest still calls TearDown after a skip, so the clean-up there also runs with no
        // types made.
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        RegisterEngineNodeTypes();
        // The types without the module node: its destruction would stop the harness's device.
        RegisterRenderNodeTypes();
        // The light type is added only when the registrations above have not brought one, so an
        // existing type keeps its place and no name is registered twice.
        if (FindNodeType(CName(u"Tx:Light:Directional")).As<CNodeType>() == nullptr)
            RegisterNodeType(u"Tx:Light:Directional", u"", MakeTx, true).Release();
    }
    // What is undone here is global to the process, so a node, type or waiting event left behind
    // would reach the next test.
    void TearDown() override
    {
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
        // The fluid test fixes the frame step, last at half a second; without this reset later
        // tests would inherit it.
        SetFixedFrameDelta(0.0);
    }

    // Nodes are made directly under the root, which is why the fluid test can name its sources by
    // paths such as "/S1". The result is not checked, so the type text has to match T.
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode()).As<T>();
    }

    /// A ready texture, settled (its creation mark cleared), optionally filled with one value.
    CTexture2* MakeTexture(const char16_t* name, uint32_t side, uint32_t format, const std::vector<uint8_t>& fill = {})
    {
        CTexture2* texture = Make<CTexture2>(u"Texture2", name);
        texture->PixelFormatProperty().SetIndex(format);
        texture->SizeProperty().Set(U32X2{side, side});
        if (!fill.empty())
        {
            // The fill holds the bytes of one texel and is repeated side * side times, so its
            // length has to match the format: four bytes for RGBA8, one for R8. A side of 32 with
            // {100, 0, 0, 255} gives 1024 texels, 4096 bytes.
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < side * side; ++i)
                bytes.insert(bytes.end(), fill.begin(), fill.end());
            texture->BufferProperty().Set(bytes);
        }
        // This comes after the last property change. A texture left marked would look like a
        // pending input and hold back the generator that reads it.
        texture->Touch();
        return texture;
    }

    // Reads level 0 converted to RGBA8 whatever the texture's own format, so callers step by four
    // bytes per texel and find red at offset 0.
    static std::vector<uint8_t> ReadRgba(CTexture2* texture)
    {
        std::vector<uint8_t> pixels(GetTextureLevelByteSize(texture->GetDeviceTexture(), 0, kPixelFormatRGBA8));
        ReadTextureLevel(texture->GetDeviceTexture(), 0, pixels.data(), kPixelFormatRGBA8);
        return pixels;
    }

    static void Link(CPropertyReference& reference, CNode* node) { reference.SetNode(node->GetHandle()); }
};
} // namespace

// F, N, A and Water keep the default key and so tie. Their expected order is the reverse of
// gathering, which means F, Water, N, A were gathered in that order: type by type, since Water was
// created long after N and A. The other four have distinct keys, and creating them out of order
// shows that the sort places them.
TEST_F(TextureGeneratorTest, GatherRunsAscendingSortAndEqualKeysLastGatheredFirst)
{
    Make(u"Function:Texture2", u"F");
    Make(u"Normal:Texture2", u"N");
    Make(u"AO:Texture2", u"A");
    Make<CTextureGenerator>(u"Erode:Texture2", u"E")->SortProperty().Set(5);
    Make<CTextureGenerator>(u"Atmosphere:Texture2", u"Last")->SortProperty().Set(0xFFFFFFFFu);
    Make<CTextureGenerator>(u"Atmosphere:Texture2", u"High")->SortProperty().Set(0x80000000u);
    Make<CTextureGenerator>(u"Normal:Texture2", u"Below")->SortProperty().Set(0x7FFFFFFFu);
    Make(u"Function:Texture2:Fluid", u"Water");
    // Q is absent from the expected list: this type is not gathered at all, and a later test runs
    // it through the event.
    Make(u"QZtmpAvg:Texture2", u"Q");
    UpdateTextureGenerators();
    std::vector<std::u16string> order;
    for (const CHandle& handle : GetGatheredTextureGenerators())
        order.push_back(handle.As<CNode>()->GetNameText());
    // The fluid stands in the `Function:Texture2` list too: it is gathered once, under its own type.
    // The key is unsigned: 0x80000000 sorts above 0x7FFFFFFF.
    const std::vector<std::u16string> expected{u"A", u"N", u"Water", u"F", u"E", u"Below", u"High", u"Last"};
    EXPECT_EQ(order, expected);
}

TEST_F(TextureGeneratorTest, NoiseOfDefaultsFillsTheRedChannelOfAnR8TextureWithNoise)
{
    CTexture2* texture = MakeTexture(u"T", 64, kPixelFormatR8);
    auto* noise = Make<CNoiseTexture2>(u"Noise:Texture2", u"Noise");
    EXPECT_EQ(TextureGeneratorTexts(noise->GetDefines()),
              (std::vector<std::u16string>{u"NOISE_QUALITY_MEDIUM", u"NOISE_TYPE_PERLIN"}));
    Link(noise->TextureProperty(), texture);
    EXPECT_TRUE(noise->IsMarked());
    EXPECT_TRUE(texture->IsMarked()) << "consumers wait for the new noise";
    // Noise has its own update function; the other generators here go through
    // UpdateTextureGenerators.
    UpdateAllNoiseTexture2();
    EXPECT_EQ(noise->GetRenderCount(), 1u);
    EXPECT_FALSE(noise->IsMarked());
    EXPECT_FALSE(texture->IsMarked());
    const std::vector<uint8_t> pixels = ReadRgba(texture);
    uint8_t low = 255;
    uint8_t high = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        low = std::min(low, pixels[i]);
        high = std::max(high, pixels[i]);
        // An ASSERT ends the test at the first wrong texel, where an EXPECT could report up to 64
        // * 64 = 4096 failures.
        ASSERT_EQ(pixels[i + 1], 0) << "an R8 texture has only red";
    }
    // A constant fill would give a difference of 0; a spread of more than 40 out of 255 shows that
    // a pattern was drawn without fixing its exact values.
    EXPECT_GT(high - low, 40);
    UpdateAllNoiseTexture2();
    EXPECT_EQ(noise->GetRenderCount(), 1u) << "nothing changed, nothing rendered";

    // A disabled node is not rendered, but its changes mark it for when it is enabled again.
    noise->SetState(kStateDisabled);
    noise->NoiseSeedProperty().Set(3);
    UpdateAllNoiseTexture2();
    EXPECT_EQ(noise->GetRenderCount(), 1u);
    noise->SetState(kStateEnabled);
    UpdateAllNoiseTexture2();
    EXPECT_EQ(noise->GetRenderCount(), 2u);
}

TEST_F(TextureGeneratorTest, FunctionValueRendersWithoutInputsAndAddWaitsForBoth)
{
    CTexture2* output = MakeTexture(u"Out", 32, kPixelFormatRGBA8);
    auto* value = Make<CFunctionTexture2>(u"Function:Texture2", u"Value");
    // Index 1 selects the constant value function, as the define below confirms. It has no input
    // to wait for, so the first pass can render it.
    value->FunctionProperty().SetIndex(1);
    value->FunctionBlendProperty().Set(0.25f);
    Link(value->OutputTextureProperty(), output);
    const std::vector<std::u16string> defines = TextureGeneratorTexts(value->GetDefines());
    EXPECT_EQ(defines, (std::vector<std::u16string>{u"FUNCTION_TYPE_VALUE"})) << "no LEVELS, CLAMP or CUT by default";
    UpdateTextureGenerators();
    EXPECT_FALSE(value->IsMarked());
    // 0.25 * 255 = 63.75, stored as 64.
    EXPECT_NEAR(ReadRgba(output)[0], 64, 1);

    CTexture2* sum = MakeTexture(u"Sum", 32, kPixelFormatRGBA8);
    auto* add = Make<CFunctionTexture2>(u"Function:Texture2", u"Add");
    add->FunctionProperty().SetIndex(6);
    Link(add->OutputTextureProperty(), sum);
    Link(add->InputTexture0Property(), output);
    UpdateTextureGenerators();
    EXPECT_TRUE(add->IsMarked()) << "InputTexture1 is missing";
    // The output keeps its mark together with the generator, so whatever reads the sum waits as
    // well.
    EXPECT_TRUE(sum->IsMarked());

    // Levels stay ordered.
    add->OuputLevelInProperty().Set(F32X2{0.8f, 0.2f});
    // The pair was set with x above y, and y was raised to x: 0.2 became 0.8.
    EXPECT_FLOAT_EQ(add->OuputLevelInProperty().Get().y, 0.8f);

    // Disabling a pending generator lets its consumers go on with what its output holds.
    add->SetState(kStateDisabled);
    EXPECT_FALSE(sum->IsMarked());
}

TEST_F(TextureGeneratorTest, ChainsWaitForAMarkedInputAndSortOrdersThemWithinAFrame)
{
    CTexture2* first = MakeTexture(u"First", 32, kPixelFormatRGBA8);
    CTexture2* second = MakeTexture(u"Second", 32, kPixelFormatRGBA8);
    auto* head = Make<CFunctionTexture2>(u"Function:Texture2", u"Head");
    head->FunctionProperty().SetIndex(1);
    Link(head->OutputTextureProperty(), first);
    auto* tail = Make<CFunctionTexture2>(u"Function:Texture2", u"Tail");
    // Index 2 hands the input on unchanged, so the head's value can be looked for in the second
    // texture at the end.
    tail->FunctionProperty().SetIndex(2);
    Link(tail->InputTexture0Property(), first);
    Link(tail->OutputTextureProperty(), second);
    // Equal keys: the tail (gathered last) runs first and finds its input pending.
    UpdateTextureGenerators();
    EXPECT_FALSE(head->IsMarked());
    EXPECT_TRUE(tail->IsMarked()) << "its input was still marked when it ran";
    // The head rendered in the first pass, after the tail had been turned away, so the input is
    // settled now and the tail can run.
    UpdateTextureGenerators();
    EXPECT_FALSE(tail->IsMarked());

    // The change travels down the chain: the head marks its output, and that in turn marks the
    // tail and the second texture.
    head->FunctionBlendProperty().Set(0.75f);
    tail->SortProperty().Set(1);
    UpdateTextureGenerators();
    EXPECT_FALSE(head->IsMarked());
    EXPECT_FALSE(tail->IsMarked()) << "with a higher Sort the tail runs after the head in the same frame";
    // 0.75 * 255 = 191.25. Finding it in the second texture shows that the tail read the head's
    // result from this same pass and not the one before.
    EXPECT_NEAR(ReadRgba(second)[0], 191, 1);
}

TEST_F(TextureGeneratorTest, ErosionSpreadsItsRunOverFramesAndPublishesAtTheEnd)
{
    CTexture2* input = MakeTexture(u"In", 32, kPixelFormatRGBA8, {100, 0, 0, 255});
    CTexture2* output = MakeTexture(u"Out", 32, kPixelFormatRGBA8);
    auto* erode = Make<CErodeTexture2>(u"Erode:Texture2", u"E");
    // Ten iterations at no more than three a pass take four passes: 3, 3, 3 and 1.
    erode->IterationsProperty().Set(10);
    erode->MaxStepIterationsProperty().Set(3);
    Link(erode->InputHeightmapProperty(), input);
    Link(erode->OutputTextureProperty(), output);
    // The stamp is taken after the links are made, so a later difference can come only from the
    // passes.
    uint64_t stamp = output->GetTouchStamp();
    for (int frame = 1; frame <= 4; ++frame)
    {
        EXPECT_TRUE(erode->IsMarked()) << frame;
        UpdateTextureGenerators();
        // The factors switch between two cases: frames 1 to 3 expect frame * 3, that is 3, 6 and
        // 9, and frame 4 expects 10, the whole run.
        EXPECT_EQ(erode->GetIterationCounter(), std::min(frame * 3, 10) * (frame < 4 ? 1u : 0u) + (frame == 4 ? 10u : 0u));
        EXPECT_EQ(output->GetTouchStamp() != stamp, frame == 4) << "published only at the end, frame " << frame;
    }
    EXPECT_FALSE(erode->IsMarked());
    EXPECT_NEAR(ReadRgba(output)[0], 100, 1) << "a flat heightmap stays flat";
    ASSERT_NE(erode->GetWorkTexture(), nullptr);

    // Continuous: the output is touched after every step, the generator unmarked at the end.
    SetBool(erode->ContinuosProperty(), true);
    for (int frame = 1; frame <= 4; ++frame)
    {
        stamp = output->GetTouchStamp();
        UpdateTextureGenerators();
        EXPECT_NE(output->GetTouchStamp(), stamp) << frame;
        EXPECT_EQ(erode->IsMarked(), frame < 4) << frame;
    }
    // Switching it off mid-run stops the run without publishing.
    erode->DecayProperty().Set(0.25f);
    UpdateTextureGenerators();
    SetBool(erode->ContinuosProperty(), false);
    EXPECT_FALSE(erode->IsMarked());

    // A new output size makes a new work texture at the next pass.
    output->SizeProperty().Set(U32X2{16, 16});
    output->Touch();
    // With one iteration the run fits in a single pass, which is enough to see the work texture
    // remade at the output's new size.
    erode->IterationsProperty().Set(1);
    UpdateTextureGenerators();
    ASSERT_NE(erode->GetWorkTexture(), nullptr);
    EXPECT_EQ(erode->GetWorkTexture()->Width(), 16u);
}

TEST_F(TextureGeneratorTest, ErosionWaitsWhileItsHeightmapIsRewrittenUpstream)
{
    CTexture2* relief = MakeTexture(u"Relief", 32, kPixelFormatRGBA8);
    CTexture2* eroded = MakeTexture(u"Eroded", 32, kPixelFormatRGBA8);
    auto* shape = Make<CFunctionTexture2>(u"Function:Texture2", u"Shape");
    shape->FunctionProperty().SetIndex(1);
    // The producer is deliberately placed after its consumer, so the first pass meets the erosion
    // while the relief is still unrendered.
    shape->SortProperty().Set(1);
    Link(shape->OutputTextureProperty(), relief);
    auto* erode = Make<CErodeTexture2>(u"Erode:Texture2", u"E");
    Link(erode->InputHeightmapProperty(), relief);
    Link(erode->OutputTextureProperty(), eroded);
    // The erosion runs first (lower Sort) and finds the relief marked.
    UpdateTextureGenerators();
    EXPECT_FALSE(shape->IsMarked());
    EXPECT_TRUE(erode->IsMarked());
    UpdateTextureGenerators();
    // One pass is enough here because the default iteration count fits within the default limit
    // per pass.
    EXPECT_FALSE(erode->IsMarked());
}

TEST_F(TextureGeneratorTest, NormalMapOfAFlatPatchPointsStraightUp)
{
    CTexture2* height = MakeTexture(u"H", 32, kPixelFormatRGBA8, {90, 90, 90, 255});
    CTexture2* normals = MakeTexture(u"N", 32, kPixelFormatRGBA8);
    auto* normal = Make<CNormalTexture2>(u"Normal:Texture2", u"Normal");
    Link(normal->InputTextureProperty(), height);
    Link(normal->OutputTextureProperty(), normals);
    UpdateTextureGenerators();
    EXPECT_FALSE(normal->IsMarked());
    // A flat height gives the normal (0, 0, 1). Stored as n * 0.5 + 0.5 that is (0.5, 0.5, 1), so
    // red and green come to about 128 and blue to 255.
    EXPECT_TRUE(PixelsMatch(ReadRgba(normals), 32, 32, 0, 0, 32, 32, SRgba{128.0f / 255, 128.0f / 255, 1, 1}, 2));
    EXPECT_EQ(TextureGeneratorTexts(normal->GetDefines()), (std::vector<std::u16string>{u"SAMPLE_BILINEAR"}));

    // A new sample type alone does not mark; it applies at the next pass.
    normal->SampleTypeProperty().SetIndex(0);
    EXPECT_FALSE(normal->IsMarked());
    // The scale does mark the generator, and this is what brings about the pass that picks up the
    // sample type.
    normal->NormalScaleProperty().Set(2.0f);
    UpdateTextureGenerators();
    EXPECT_EQ(TextureGeneratorTexts(normal->GetDefines()), (std::vector<std::u16string>{u"SAMPLE_NONE"}));
}

TEST_F(TextureGeneratorTest, PausedGeneratorsWaitButTheEventRunsThem)
{
    CTexture2* height = MakeTexture(u"H", 16, kPixelFormatRGBA8, {90, 90, 90, 255});
    CTexture2* occlusion = MakeTexture(u"O", 16, kPixelFormatRGBA8);
    auto* ao = Make<CAOTexture2>(u"AO:Texture2", u"AO");
    Link(ao->InputTextureProperty(), height);
    Link(ao->OutputTextureProperty(), occlusion);
    ao->SetState(kStatePaused);
    UpdateTextureGenerators();
    EXPECT_TRUE(ao->IsMarked()) << "a paused generator keeps its mark";
    // The second argument is the event's source; naming the generator there runs it at once,
    // although it is paused and the passes skip it.
    SendEvent(u"FunctionTexture:Evaluate", ao, nullptr);
    EXPECT_FALSE(ao->IsMarked());
    EXPECT_EQ(TextureGeneratorTexts(ao->GetDefines()), (std::vector<std::u16string>{u"FREQUENCY_0"}));
    EXPECT_NEAR(ReadRgba(occlusion)[0], 255, 1) << "a flat field is not occluded";

    // A temperature average never runs by itself; the event without a source runs it.
    CTexture2* averaged = MakeTexture(u"Avg", 16, kPixelFormatRGBA8);
    auto* average = Make<CQZtmpAvgTexture2>(u"QZtmpAvg:Texture2", u"Q");
    Link(average->TemperatureProperty(), height);
    Link(average->OutputTextureProperty(), averaged);
    // Several passes rule out that the node was merely waiting a frame for a marked input.
    for (int i = 0; i < 3; ++i)
        UpdateTextureGenerators();
    EXPECT_TRUE(average->IsMarked());
    SendEvent(u"FunctionTexture:Evaluate", nullptr, nullptr);
    EXPECT_FALSE(average->IsMarked());
    EXPECT_TRUE(average->GetDefines().empty());
    // The input has 90 in red throughout, so its average is 90 too.
    EXPECT_NEAR(ReadRgba(averaged)[0], 90, 1);
}

TEST_F(TextureGeneratorTest, DistanceFieldJumpsInHalvingStepsAndRefusesColourInputs)
{
    CTexture2* mask = MakeTexture(u"Mask", 64, kPixelFormatR8, {0});
    CTexture2* colour = MakeTexture(u"Colour", 64, kPixelFormatRGBA8, {0, 0, 0, 255});
    CTexture2* field = MakeTexture(u"Field", 64, kPixelFormatRGBA8);
    auto* generator = Make<CDistanceFieldTexture2>(u"DistanceField:Texture2", u"DF");
    Link(generator->InputProperty(), colour);
    Link(generator->OutputTextureProperty(), field);
    UpdateTextureGenerators();
    EXPECT_TRUE(generator->IsMarked()) << "an RGBA8 input is refused";
    // The refusal comes before the work textures are made, so a bad input costs no device memory.
    EXPECT_EQ(generator->GetWork().texture[0], nullptr);

    SDistanceFieldWork work;
    SDistanceFieldTrace trace;
    // Called directly, without the node, because the trace shows the steps inside a run that the
    // finished picture cannot.
    ASSERT_TRUE(GenerateDistanceField(*field->GetGpuTexture(), *mask->GetGpuTexture(), work, kDistanceOutputDirection,
                                      0.5f, 1.0f, false, false, &trace));
    // The step starts at half the side and halves down to 1, so a side of 64 takes log2(64) = 6
    // passes.
    EXPECT_EQ(trace.stepLengths, (std::vector<uint32_t>{32, 16, 8, 4, 2, 1}));
    EXPECT_EQ(trace.groupsX, 2u);
    EXPECT_EQ(trace.groupsY, 2u);
    EXPECT_EQ(trace.resolved, 0u) << "six passes: the last wrote the first work texture";
    EXPECT_FALSE(trace.boundInputInResolve) << "direction is not signed";

    // At a side of 1 there is no half to start from: no jump is made and the result is resolved
    // from the first work texture as it was seeded.
    CTexture2* dot = MakeTexture(u"Dot", 1, kPixelFormatR8, {255});
    CTexture2* dotField = MakeTexture(u"DotField", 1, kPixelFormatRGBA8);
    SDistanceFieldWork small;
    // The trace of the earlier call is passed in again, so the empty list below also shows that
    // each call starts it afresh.
    ASSERT_TRUE(GenerateDistanceField(*dotField->GetGpuTexture(), *dot->GetGpuTexture(), small, kDistanceOutputSigned,
                                      0.5f, 1.0f, false, false, &trace));
    EXPECT_TRUE(trace.stepLengths.empty());
    EXPECT_EQ(trace.resolved, 0u);
    EXPECT_TRUE(trace.boundInputInResolve);

    // With an accepted input it publishes; the field grows away from the shape.
    std::vector<uint8_t> bytes(64 * 64, 0);
    // The shape is a band over columns 0 to 7 at full height, so the distance along a row depends
    // on x alone.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 8; ++x)
            bytes[static_cast<size_t>(y * 64 + x)] = 255;
    mask->BufferProperty().Set(bytes);
    Link(generator->InputProperty(), mask);
    UpdateTextureGenerators();
    EXPECT_FALSE(generator->IsMarked());
    const std::vector<uint8_t> pixels = ReadRgba(field);
    // Reads red in row 32, halfway down; the factor 4 turns a texel index into a byte offset.
    const auto at = [&](int x) { return pixels[static_cast<size_t>(32 * 64 + x) * 4]; };
    EXPECT_EQ(at(4), 0);
    EXPECT_LT(at(12), at(24));
    EXPECT_LT(at(24), at(48));
    // The shape ends at column 7, so column 40 is 40 - 7 = 33 texels away. The distance is scaled
    // by the side of 64: 33 / 64 * 255 is about 131.5.
    EXPECT_NEAR(at(40), 33.0 / 64.0 * 255.0, 3.0) << "33 texels from the shape's last column";
}

// The run advances 200 steps a second, so the steps due are floor(200 * time) less those done,
// limited by what is left of the run and by the limit per pass. The counts are unsigned, so a
// clock behind the steps done must give 0 and not a huge wrapped number.
TEST(FluidSteps, OneShotCountNeverUnderflowsNorPassesTheRun)
{
    struct SCase
    {
        float time;
        uint32_t done;
        uint32_t iterations;
        uint32_t maxStep;
        uint32_t steps;
    };
    // In order: the pass limit decides (3); the clock is behind, 5 against 7 (0); two steps of the
    // run are left (2); the run is complete (0); no time has passed (0); and the clock decides,
    // floor(200 * 0.0175) = floor(3.5) = 3.
    const SCase cases[] = {{1.0f, 0, 10, 3, 3},     {0.025f, 7, 10, 3, 0}, // floor(200 T) = 5 < k: no wrap
                           {1.0f, 8, 10, 3, 2},     {1.0f, 10, 10, 3, 0},  {0.0f, 0, 10, 3, 0},
                           {0.0175f, 0, 100, 10, 3}};
    for (const SCase& c : cases)
        EXPECT_EQ(GetFluidOneShotSteps(c.time, c.done, c.iterations, c.maxStep), c.steps)
            << c.time << " " << c.done;
}

TEST_F(TextureGeneratorTest, FluidCountsItsSourcesAndStepsInRealTime)
{
    CTexture2* water = MakeTexture(u"Water", 32, kTextureGeneratorR16);
    CTexture2* flow = MakeTexture(u"Flow", 32, kRG16F);
    auto* fluid = Make<CFunctionTexture2Fluid>(u"Function:Texture2:Fluid", u"Fluid");
    Link(fluid->OutputTextureProperty(), water);
    Link(fluid->TextureFlowProperty(), flow);
    CTx* sources[3] = {Make<CTx>(u"Tx", u"S0"), Make<CTx>(u"Tx", u"S1"), Make<CTx>(u"Tx", u"S2")};
    sources[1]->PositionProperty().Set(F32X3{4, 0, 5});
    sources[2]->PositionProperty().Set(F32X3{7, 0, 9});
    // The disabled source stays linked but must not be counted, so two of the three links remain.
    sources[0]->SetState(kStateDisabled);
    const char16_t* links[3] = {u"/S0", u"/S1", u"/S2"};
    fluid->SourceProperty().SetLinkTexts(links, 3);
    fluid->MaxStepIterationsProperty().Set(10);
    SetFixedFrameDelta(1.0 / 60.0);
    BeginFrameClock();
    BeginFrameClock();
    SetBool(fluid->ContinuosProperty(), true);
    uint32_t total = 0;
    for (int frame = 0; frame < 6; ++frame)
    {
        UpdateTextureGenerators();
        // A frame of 1/60 s is worth 200 / 60 = 3.33 steps. The fraction is carried over, so a
        // pass makes 3 or 4 steps and six passes make exactly 20.
        EXPECT_GE(fluid->m_LastSteps, 3u);
        EXPECT_LE(fluid->m_LastSteps, 4u);
        total += fluid->m_LastSteps;
    }
    EXPECT_EQ(total, 20u) << "200 steps a second";
    EXPECT_TRUE(fluid->IsMarked()) << "a continuous run stays marked";
    EXPECT_EQ(fluid->m_LastSourceCount, 2u);
    // Each source takes four floats, so two take eight. The first holds x and then z of its
    // position, here 4 and 5, and the second source starts at index 4.
    ASSERT_EQ(fluid->m_Sources.size(), 8u);
    EXPECT_FLOAT_EQ(fluid->m_Sources[0], 4.0f);
    EXPECT_FLOAT_EQ(fluid->m_Sources[1], 5.0f);
    EXPECT_FLOAT_EQ(fluid->m_Sources[4], 7.0f);
    const std::vector<std::u16string> common = TextureGeneratorTexts(fluid->m_Common);
    EXPECT_EQ(common[0], u"FORMAT_FLUID r16");
    EXPECT_EQ(common[1], u"FORMAT_FLUID_R16");
    EXPECT_EQ(common[2], u"FORMAT_FLOW rg16f");
    EXPECT_NE(std::find(TextureGeneratorTexts(fluid->m_Flux).begin(), TextureGeneratorTexts(fluid->m_Flux).end(),
                        u"SOURCE_COUNT 2"),
              TextureGeneratorTexts(fluid->m_Flux).end());

    // A long frame drops its backlog.
    SetFixedFrameDelta(0.5);
    BeginFrameClock();
    UpdateTextureGenerators();
    // Half a second is worth 100 steps, but a pass may make 10. The time left over is set to zero,
    // so the other 90 are not caught up later.
    EXPECT_EQ(fluid->m_LastSteps, 10u);
    EXPECT_FLOAT_EQ(fluid->m_Time, 0.0f);

    // A clear request waits for the next pass, which uses it up.
    SetBool(fluid->ContinuosProperty(), false);
    SendEvent(u"FluidTexture:Clear", nullptr, fluid);
    EXPECT_TRUE(fluid->m_ClearRequest);
    // Four steps lie below both the limit of 10 and the 100 that the half-second frame allows, so
    // one pass completes the run.
    fluid->IterationsProperty().Set(4);
    UpdateTextureGenerators();
    EXPECT_FALSE(fluid->m_ClearRequest);
    EXPECT_FALSE(fluid->IsMarked()) << "four steps of a half-second frame finish the run";
}

TEST_F(TextureGeneratorTest, SkyFollowsItsLightAndWavesPassTheirClock)
{
    CTexture2* dome = MakeTexture(u"Dome", 16, kPixelFormatRGBA8);
    CTx* sun = Make<CTx>(u"Tx:Light:Directional", u"Sun");
    F32X4X4 tx{};
    tx.m[0] = tx.m[5] = tx.m[15] = 1.0f;
    // The z axis has length 2, so the expected direction of length 1 shows that the sky normalises
    // the light's axis.
    tx.m[10] = 2.0f;
    sun->TxGlobalProperty().Set(tx);
    auto* sky = Make<CAtmosphereTexture2>(u"Atmosphere:Texture2", u"Sky");
    Link(sky->OutputTextureProperty(), dome);
    Link(sky->LightProperty(), sun);
    // Render is called directly, so neither the gather nor the sort takes part in this test.
    sky->Render();
    EXPECT_FALSE(sky->IsMarked());
    EXPECT_NEAR(sky->m_LastDirection.z, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sky->m_LastDirection.x, 0.0f);
    sky->LightPowerProperty().Set(5.0f);
    EXPECT_FALSE(sky->IsMarked()) << "a new power alone shows at the next render";

    CTexture2* sea = MakeTexture(u"Sea", 16, kR32F);
    CTexture2* coast = MakeTexture(u"Coast", 16, kPixelFormatR8);
    auto* wave = Make<CWaveTexture2>(u"Wave:Texture2", u"Wave");
    Link(wave->OutputTextureProperty(), sea);
    // The height input is left unset on purpose: the coast distance by itself must not switch on
    // the coast variant.
    Link(wave->CoastDistanceProperty(), coast);
    wave->Render();
    EXPECT_EQ(wave->GetRenderCount(), 1u);
    EXPECT_FLOAT_EQ(wave->m_LastTime, 0.0f) << "no Time node";
    EXPECT_TRUE(wave->GetDefines().empty()) << "a coast distance without a height adds no COAST";
}
