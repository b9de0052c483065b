// Layer materials and the environment modifier on real nodes under the render module: the bytes of
// a material's record, where its textures go in the material arrays and how those grow, and the
// defines and indices the modifier hands its objects.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/Image.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/MaterialRender.h"
#include "platform/Gl.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Runs layer materials and the environment modifier under a live render module and checks three
// results: the bytes a material packs, the array layers its textures get, and what the GL buffer
// holds. The fixture builds a fresh node tree for each test and skips the body where no render
// device runs. Nodes are made by type name and set through property text. Render().Update() then
// plays one frame, which uploads changed records and hands out layers, so device bytes and layers
// are checked after it, while a packed record can be read without it. The upload counter swaps a
// global GL function pointer for as long as it lives.
class MaterialRenderTest : public testing::Test
{
protected:
    // The types are registered before the first node because CreateNode looks them up by name. A
    // skip here leaves out the test body but not TearDown, so the node and the types are released
    // without a display too.
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
        if (!IsRenderDeviceRunning())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    }
    // The handle goes first, so the fixture holds nothing on the render node when the types and
    // then the root are torn down.
    void TearDown() override
    {
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    // Applies the properties in the order listed, each from its text form. The checks are EXPECT
    // because gtest's ASSERT macros need a function that returns void. The result is the base type
    // and callers static_cast it, so the type name they pass must match the class they cast to.
    CNode* Make(const char16_t* type, const char16_t* name,
                std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties = {})
    {
        CNode* node = CreateNode(CName(type), CName(name), GetRootNode()).As<CNode>();
        EXPECT_NE(node, nullptr);
        for (const auto& [property, text] : properties)
        {
            CProperty* target = node->GetProperty(property).As<CProperty>();
            EXPECT_NE(target, nullptr);
            if (target != nullptr)
                target->SetFromString(text);
        }
        return node;
    }

    /// A 4 x 4 RGBA8 image (ready at once).
    void MakeImage(const char16_t* name)
    {
        // 4 x 4 texels of 4 bytes make the 64 bytes set below; another size or format needs
        // another count.
        auto* image = static_cast<CImage*>(Make(u"Image", name, {{u"Size", u"4,4"}, {u"PixelFormat", u"RGBA8"}}));
        image->BufferProperty().Set(std::vector<uint8_t>(64, 200));
    }

    CSystemRender& Render() { return *m_Render.As<CSystemRender>(); }

    CHandle m_Render;
};

// memcpy reads the four bytes whatever their alignment and without breaking the aliasing rules.
// The offset is in bytes and is not checked, so at least four bytes of the record must follow it.
float FloatAt(const std::vector<uint8_t>& record, uint32_t offset)
{
    float value;
    std::memcpy(&value, record.data() + offset, 4);
    return value;
}

// Same read for the words that hold a layer, a count or an index; a layer word of -1 means no
// layer.
int32_t IntAt(const std::vector<uint8_t>& record, uint32_t offset)
{
    int32_t value;
    std::memcpy(&value, record.data() + offset, 4);
    return value;
}

// Copies the bytes out, so a test can keep a record without relying on how long the returned
// pointer stays valid. The stamp starts at 0 on each call and is dropped afterwards.
std::vector<uint8_t> Packed(CMaterialRender& material)
{
    uint64_t stamp = 0;
    const uint8_t* record = material.PackConstants(stamp);
    return std::vector<uint8_t>(record, record + kMaterialRecordBytes);
}

/// The uploads into the material buffer, counted through the GL entry point.
struct SUploads
{
    uint32_t calls = 0;
    // -1 means no upload yet. A real offset is never negative, so the first call replaces it.
    int64_t first = -1;
    // One past the last byte written. Together with first it spans all calls since the last Take,
    // gaps between them included.
    int64_t end = -1;
};
// Global because a GL entry point is a plain function and has no object to keep its counts in.
SUploads g_Uploads;
PFNGLBUFFERSUBDATAPROC g_RealBufferSubData = nullptr;

// Notes the call, widens the range and passes the call on, so the device still gets its bytes.
// Uploads of 20 bytes at 100 and 10 bytes at 40 give first 40 and end 120. The target is not
// looked at: an upload to any buffer counts, so a quiet frame must make none at all.
void GLAPIENTRY CountBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    ++g_Uploads.calls;
    g_Uploads.first = g_Uploads.first < 0 ? offset : std::min<int64_t>(g_Uploads.first, offset);
    g_Uploads.end = std::max<int64_t>(g_Uploads.end, offset + size);
    g_RealBufferSubData(target, offset, size, data);
}

/// Counts glBufferSubData while alive.
class CUploadCounter
{
public:
    // The real pointer is saved before it is replaced, as the replacement forwards through it.
    // Keep one counter alive at a time: a second would save the replacement as the real function,
    // which would then call itself without end.
    CUploadCounter()
    {
        g_Uploads = {};
        g_RealBufferSubData = glBufferSubData;
        glBufferSubData = CountBufferSubData;
    }
    // Being a destructor, this also restores the pointer when an ASSERT leaves the test early.
    ~CUploadCounter() { glBufferSubData = g_RealBufferSubData; }
    // Hands over the counts and starts again from nothing, so each check covers just the frames
    // since the one before it.
    SUploads Take()
    {
        const SUploads taken = g_Uploads;
        g_Uploads = {};
        return taken;
    }
};

/// Four bytes of record `index` as the device holds them.
template <class T>
T DeviceRecordValue(uint32_t index, uint32_t offset)
{
    // Stays zero when there is no buffer to read, so an expected nonzero value also proves that
    // the buffer exists.
    T value{};
    CGpuBuffer* buffer = GetConstantBufferAt(kMaterialConstantBuffer);
    // The named read needs no binding and so leaves the GL state alone. Records lie back to back:
    // record 1 begins at kMaterialRecordBytes.
    if (buffer != nullptr && buffer->m_Name != 0)
        glGetNamedBufferSubData(buffer->m_Name, index * kMaterialRecordBytes + offset, sizeof value, &value);
    return value;
}

// Compares the text, not the pointers: equal defines may be separate literals at different
// addresses.
bool HasDefine(const DefineList& list, const std::u16string& define)
{
    for (const char16_t* entry : list)
        if (define == entry)
            return true;
    return false;
}
} // namespace

// The record is packed straight from the properties, with no frame in between. Neighbouring fields
// mostly get different values, so a field packed one place off is noticed.
TEST_F(MaterialRenderTest, ARecordHoldsEachFieldAtItsOffset)
{
    auto* material = static_cast<CMaterialRender*>(Make(u"Material:Render", u"M",
                                                        {{u"Color", u"0.5,1,0"},
                                                         {u"Opacity", u"0.25"},
                                                         {u"MaskFactor", u"0.75"},
                                                         {u"MaskLimit", u"0.1,0.9"},
                                                         {u"Flow", u"false"},
                                                         {u"MaskHeightmap", u"0,0,0.5,0"},
                                                         {u"MaskDistance", u"3,4"},
                                                         {u"MaskIsoline", u"2,5"},
                                                         {u"Specular", u"0.1,0.2,0.3"},
                                                         {u"Gloss", u"0.6"},
                                                         {u"MaskNoise", u"0.2,0.5"},
                                                         {u"MaskFrac", u"0,0.5"},
                                                         {u"UvTile", u"2,3"},
                                                         {u"UvOffset", u"0.5,0.25"},
                                                         {u"UvTileFar", u"7,8"},
                                                         {u"NormalScale", u"1.5"},
                                                         {u"Glint", u"0.4"},
                                                         {u"Radiance", u"2"},
                                                         {u"Height", u"0.3"},
                                                         {u"ShadowBlur", u"9"},
                                                         {u"Uv", u"2"}}));
    const std::vector<uint8_t> record = Packed(*material);
    // The first 128 bytes are eight colour cells of 16 bytes. Without a colour texture each of
    // their words is -1.
    for (uint32_t word = 0; word < 32; ++word)
        EXPECT_EQ(IntAt(record, 4 * word), -1) << "colour cell word " << word;
    // The colour is stored linear with a plain power: 0.5 to the power 2.2 is 0.2176. The
    // piecewise sRGB curve would give 0.2140, which the tolerance of 1e-4 rejects. The channels 1
    // and 0 are the same either way.
    EXPECT_NEAR(FloatAt(record, 128), 0.2176f, 1e-4f);
    EXPECT_EQ(FloatAt(record, 132), 1.0f);
    EXPECT_EQ(FloatAt(record, 136), 0.0f);
    EXPECT_EQ(FloatAt(record, 140), 0.25f);
    EXPECT_EQ(FloatAt(record, 144), 0.75f);
    EXPECT_EQ(FloatAt(record, 148), 0.1f);
    EXPECT_EQ(FloatAt(record, 152), 0.9f);
    EXPECT_EQ(FloatAt(record, 156), 0.0f) << "Flow false";
    // MaskHeightmap starts at byte 160, so its third value lies at 160 + 2 * 4 = 168.
    EXPECT_EQ(FloatAt(record, 168), 0.5f);
    EXPECT_EQ(FloatAt(record, 176), 0.0f);
    EXPECT_EQ(FloatAt(record, 208), 3.0f);
    EXPECT_EQ(FloatAt(record, 212), 4.0f);
    EXPECT_EQ(FloatAt(record, 216), 2.0f);
    EXPECT_EQ(FloatAt(record, 220), 5.0f);
    EXPECT_EQ(FloatAt(record, 224), 0.1f);
    EXPECT_EQ(FloatAt(record, 232), 0.3f);
    EXPECT_EQ(FloatAt(record, 236), 0.6f);
    EXPECT_EQ(FloatAt(record, 240), 0.2f);
    // The first value decides whether a mask is active. MaskNoise has x = 0.2, so its y goes in
    // doubled, 0.5 * 2 = 1; MaskFrac has x = 0 and keeps its 0.5.
    EXPECT_EQ(FloatAt(record, 244), 1.0f) << "an active noise mask packs y twice";
    EXPECT_EQ(FloatAt(record, 248), 0.0f);
    EXPECT_EQ(FloatAt(record, 252), 0.5f) << "an inactive fractal mask packs y as is";
    EXPECT_EQ(FloatAt(record, 256), 2.0f);
    // UvOffset follows the two floats of UvTile and starts at 264, so its y is at 268.
    EXPECT_EQ(FloatAt(record, 268), 0.25f);
    EXPECT_EQ(FloatAt(record, 276), 8.0f);
    EXPECT_EQ(FloatAt(record, 284), 0.4f);
    EXPECT_EQ(FloatAt(record, 288), 2.0f);
    EXPECT_EQ(FloatAt(record, 292), 0.3f);
    EXPECT_EQ(FloatAt(record, 296), 9.0f);
    EXPECT_EQ(IntAt(record, 300), 2);
    // Seven words, from 304 to 328, hold layers of the material's other textures; the one at 320
    // belongs to NormalGlossTexture.
    for (uint32_t offset = 304; offset < 332; offset += 4)
        EXPECT_EQ(IntAt(record, offset), -1) << "layer at " << offset;
    EXPECT_EQ(IntAt(record, 332), 0) << "no colour texture";
    const DefineList& defines = material->GetDefineList();
    // Compared by place, so the order is part of the check. MaskFactor and MaskDistance add no
    // define here although they are set, and neither does the inactive MaskFrac.
    const std::vector<std::u16string> expected = {u"MATERIAL_MASK_HEIGHTMAP", u"MATERIAL_MASK_ISOLINE",
                                                  u"MATERIAL_MASK_NOISE", u"GLINT"};
    ASSERT_EQ(defines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::u16string(defines[i]), expected[i]);
}

TEST_F(MaterialRenderTest, TexturesTakeLayersAndAFullArrayGrowsForTheNextFrame)
{
    // One colour layer for two images: the second grows the setting and gets its layer a frame later.
    Render().MaterialSRGBA8Property().Set(U32X2{4, 1});
    MakeImage(u"A");
    MakeImage(u"B");
    // The quoted, comma-separated text names two textures, which take the first two colour cells
    // of the record.
    auto* material = static_cast<CMaterialRender*>(
        Make(u"Material:Render", u"M", {{u"ColorOpacityTexture", u"'/A','/B'"}}));
    // The setting's y is the layer count. This frame fills the one layer, finds none for the other
    // image and raises y to 2, but the array in use still has one slot.
    Render().Update();
    EXPECT_EQ(Render().MaterialSRGBA8Property().Get().y, 2u);
    ASSERT_NE(Render().MaterialArray(kMaterialArrayColor), nullptr);
    EXPECT_EQ(Render().MaterialArray(kMaterialArrayColor)->Slots().size(), 1u);
    // The second frame works with the grown setting, so both images now have a slot.
    Render().Update();
    ASSERT_NE(Render().MaterialArray(kMaterialArrayColor), nullptr);
    EXPECT_EQ(Render().MaterialArray(kMaterialArrayColor)->Slots().size(), 2u);
    std::vector<uint8_t> record = Packed(*material);
    EXPECT_EQ(IntAt(record, 332), 2);
    // Colour cells are 16 bytes apart: byte 0 holds the layer of the first texture and byte 16
    // that of the second. The two must differ, or both textures would show the same image.
    EXPECT_NE(IntAt(record, 0), IntAt(record, 16));
    EXPECT_EQ(IntAt(record, 4), -1);
    EXPECT_TRUE(HasDefine(material->GetDefineList(), u"MATERIAL_COLOR_OPACITY_TEXTURE"));

    // A normal array of resolution 0 never grows; its texture gets no layer and no define.
    Render().MaterialRGBA8Property().Set(U32X2{0, 4});
    material->GetProperty(u"NormalGlossTexture").As<CProperty>()->SetFromString(u"/A");
    // Two frames, because a growth asked for in the first would show in the second.
    Render().Update();
    Render().Update();
    EXPECT_EQ(Render().MaterialRGBA8Property().Get().y, 4u);
    record = Packed(*material);
    EXPECT_EQ(IntAt(record, 320), -1);
    EXPECT_FALSE(HasDefine(material->GetDefineList(), u"MATERIAL_NORMAL_GLOSS_TEXTURE"));
}

TEST_F(MaterialRenderTest, AChangedValueReachesTheDeviceNextFrameAndAnUnchangedFrameUploadsNothing)
{
    // Records follow the order of creation: M0 is record 0, M1 is record 1 and Plain is record 2.
    CNode* first = Make(u"Material:Render", u"M0");
    CNode* second = Make(u"Material:Render", u"M1");
    CNode* plain = Make(u"Material:Render", u"Plain");
    // Uploads the new materials before counting starts; otherwise their first upload would be
    // taken for a change in the quiet frame.
    Render().Update();
    CUploadCounter uploads;
    Render().Update();
    EXPECT_EQ(uploads.Take().calls, 0u) << "nothing changed";

    // One value of the second material: only its record goes up.
    second->GetProperty(u"Opacity").As<CProperty>()->SetFromString(u"0.5");
    Render().Update();
    SUploads taken = uploads.Take();
    EXPECT_EQ(taken.calls, 1u);
    // Record 1 covers the bytes from one record size up to two, so neither neighbour was sent
    // again.
    EXPECT_EQ(taken.first, int64_t{kMaterialRecordBytes});
    EXPECT_EQ(taken.end, int64_t{2 * kMaterialRecordBytes});
    EXPECT_EQ(DeviceRecordValue<float>(1, kRecordOpacity), 0.5f);
    Render().Update();
    EXPECT_EQ(uploads.Take().calls, 0u);

    // A computed field follows its source; a define follows its value.
    first->GetProperty(u"Color").As<CProperty>()->SetFromString(u"0,0,0");
    first->GetProperty(u"Glint").As<CProperty>()->SetFromString(u"0.5");
    Render().Update();
    EXPECT_EQ(DeviceRecordValue<float>(0, kRecordColorLinear), 0.0f);
    EXPECT_EQ(DeviceRecordValue<float>(0, kRecordGlint), 0.5f);
    EXPECT_TRUE(HasDefine(static_cast<CMaterialRender*>(first)->GetDefineList(), u"GLINT"));

    // A copy from a material of defaults puts them back without announcing each one.
    first->CopyProperties(plain->GetHandle(), 0);
    Render().Update();
    // The default colour is white, so the linear red goes from 0 back to 1.
    EXPECT_EQ(DeviceRecordValue<float>(0, kRecordColorLinear), 1.0f);
    EXPECT_EQ(DeviceRecordValue<float>(0, kRecordGlint), 0.0f);
    EXPECT_FALSE(HasDefine(static_cast<CMaterialRender*>(first)->GetDefineList(), u"GLINT"));

    // A material leaving the list moves the ones after it down a place.
    uploads.Take();
    // With M0 out of the list, M1 moves from record 1 to record 0. Its bytes have not changed but
    // their place has, so they must be uploaded again, and the 0.5 set on M1 is then read at index
    // 0.
    first->SetState(kStateDisabled);
    Render().Update();
    EXPECT_GT(uploads.Take().calls, 0u);
    EXPECT_EQ(DeviceRecordValue<float>(0, kRecordOpacity), 0.5f);
    Render().Update();
    EXPECT_EQ(uploads.Take().calls, 0u);
}

TEST_F(MaterialRenderTest, AnArrayStopsGrowingAtTheDevicesLayerCountAndSaysSoOnce)
{
    const int32_t most = GetDeviceMaxArrayLayers();
    ASSERT_GT(most, 0);
    CLogCapture log;
    CPropertyU32X2& setting = Render().MaterialR8Property();
    // One below the limit: the first growth adds the last layer, 1 more than before, and the next
    // two must refuse. Both refusals leave the setting as it is and share a single warning.
    setting.Set(U32X2{16, static_cast<uint32_t>(most) - 1});
    EXPECT_TRUE(GrowMaterialArray(setting));
    EXPECT_EQ(setting.Get().y, static_cast<uint32_t>(most));
    EXPECT_FALSE(GrowMaterialArray(setting));
    EXPECT_FALSE(GrowMaterialArray(setting));
    EXPECT_EQ(setting.Get().y, static_cast<uint32_t>(most));
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"MaterialR8 is full"), 1u);

    // A resolution of 0 switches the array off, so growth is refused even though 3 layers is far
    // from full.
    setting.Set(U32X2{0, 3});
    EXPECT_FALSE(GrowMaterialArray(setting)) << "resolution 0: no array of this kind";
    EXPECT_EQ(setting.Get().y, 3u);
}

TEST_F(MaterialRenderTest, TheEnvironmentModifierAddsItsDefinesAndMaterialIndicesInOrder)
{
    auto* modifier = static_cast<CModifierEnvironment*>(Make(u"Modifier:Environment", u"Env"));
    DefineList defines;
    modifier->AddDefines(defines);
    // ENVIRONMENT comes last in both lists of this test, after the defines of the single effects.
    ASSERT_EQ(defines.size(), 2u) << "defaults: contact occlusion only";
    EXPECT_EQ(std::u16string(defines[0]), u"ENVIRONMENT_AO_CONTACT");
    EXPECT_EQ(std::u16string(defines[1]), u"ENVIRONMENT");

    // Snow packed second of two materials; moss masked out still counts but has no index.
    Make(u"Material:Render", u"Other");
    Make(u"Material:Render", u"Snow", {{u"MaskNoise", u"0.5,0.5"}});
    Make(u"Material:Render", u"Moss", {{u"MaskFactor", u"0"}});
    for (const auto& [property, text] : std::initializer_list<std::pair<const char16_t*, const char16_t*>>{
             {u"Snow", u"/Snow"}, {u"Moss", u"/Moss"}, {u"Puddle", u"true"}, {u"AOContact", u"0,0.5"}})
        modifier->GetProperty(property).As<CProperty>()->SetFromString(text);
    // A frame runs first, so that the materials have their places before the modifier is asked for
    // defines and an index.
    Render().Update();
    // Emptied so that the two defines of the first call cannot be counted among the six expected
    // now.
    defines.clear();
    modifier->AddDefines(defines);
    // Snow's material brings its own MATERIAL_MASK_NOISE, placed right after ENVIRONMENT_SNOW.
    // AOContact with x = 0 drops the contact define that the defaults had.
    const std::vector<std::u16string> expected = {u"ENVIRONMENT_PUDDLE", u"ENVIRONMENT_SNOW", u"MATERIAL_MASK_NOISE",
                                                  u"ENVIRONMENT_MOSS", u"ENVIRONMENT_MATERIAL", u"ENVIRONMENT"};
    ASSERT_EQ(defines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::u16string(defines[i]), expected[i]) << i;
    // Places count from 0: Other has 0 and Snow has 1.
    EXPECT_EQ(modifier->GetSnowIndex(), 1);
}
