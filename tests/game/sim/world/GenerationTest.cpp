// The shipped terrain generation file run as a new game runs it, with the engine started over the
// source tree's data (under Xvfb the generators run on llvmpipe): the two height images filled as
// the map fills them, the `Terrain` switch turned to "Erode", frames until the terrain height is
// touched. The ground must come out eroded, in the map's height range, touched once, and readable
// on the CPU through the terrain shape the map reads its heights from.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kGenerationR16 = 2;
constexpr uint32_t kGenerationR32F = 24;
constexpr uint32_t kGenerationSide = 256;

/// Touches of the terrain height, counted by the node's change callback.
void CountGenerationTouch(const CHandle&, void* userData)
{
    ++*static_cast<int*>(userData);
}

/// The planet's heights as stage 2 hands them over, normalised to 0..1 over the map's range: a
/// coast in the south, land rising northwards to a ridge, and rolling hills with a shallow valley
/// running down the middle to the sea.
float GenerationInputHeight(float x, float y)
{
    const float u = x / kGenerationSide, v = y / kGenerationSide;
    const float rise = 0.25f + 0.5f * v;
    const float hills = 0.04f * std::sin(u * 19.0f) * std::cos(v * 13.0f);
    const float valley = -0.06f * std::exp(-std::pow((u - 0.5f) * 10.0f, 2.0f)) * v;
    return std::clamp(rise + hills + valley, 0.0f, 1.0f);
}

void FillGenerationInput(CTexture2* texture, uint32_t side)
{
    texture->PixelFormatProperty().SetIndex(kGenerationR16);
    texture->SizeProperty().Set(U32X2{side, side});
    std::vector<uint8_t>& bytes = texture->BufferProperty().GetStored();
    bytes.assign(static_cast<size_t>(side) * side * 2, 0);
    const float toInput = static_cast<float>(kGenerationSide) / static_cast<float>(side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            const auto value = static_cast<uint16_t>(
                std::lround(GenerationInputHeight((x + 0.5f) * toInput, (y + 0.5f) * toInput) * 65535.0f));
            std::memcpy(&bytes[(static_cast<size_t>(y) * side + x) * 2], &value, 2);
        }
    texture->BufferProperty().NotifyChanged();
}

class GenerationTest : public CEngineDemoTest
{
protected:
    /// Level 0 of a one-channel texture as floats, read through the device.
    static std::vector<float> ReadFloats(CTexture2* texture)
    {
        if (texture == nullptr || texture->GetDeviceTexture() == 0)
            return {};
        std::vector<float> values(GetTextureLevelByteSize(texture->GetDeviceTexture(), 0, kGenerationR32F) /
                                  sizeof(float));
        ReadTextureLevel(texture->GetDeviceTexture(), 0, values.data(), kGenerationR32F);
        return values;
    }

    template <class T>
    T* Find(const char16_t* path)
    {
        return FindNodeFrom(CName(path), false, GetRootNode()).As<T>();
    }

    CHandle MakeGroup(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        if (CTexture2* height = Find<CTexture2>(u"/Tarvion/Entity/Local/Terrain/Texture/Height"))
            height->SetChangeCallback(nullptr, nullptr);
        CEngineDemoTest::TearDown();
    }
};
} // namespace

TEST_F(GenerationTest, ErodeBranchWritesErodedGroundOnceAndTheMapReadsIt)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";

    // The tree the shipped files expect: the terrain content and, under the map, its generation.
    const CHandle tarvion = MakeGroup(u"Group", u"Tarvion", GetRootNode());
    const CHandle entity = MakeGroup(u"Group", u"Entity", tarvion);
    const CHandle local = MakeGroup(u"Group", u"Local", entity);
    m_Demo = tarvion;
    // The map the terrain belongs to: 40 m of relief, the sea a quarter of the way up.
    if (FindNodeType(CName(u"Entity:Local")).As<CNodeType>() == nullptr)
        RegisterNodeType(u"Entity:Local", u"", &CreateEntityLocalNode, true).Release();
    const CHandle map = MakeGroup(u"Entity:Local", u"Entity", local);
    CEntityLocal* mapEntity = map.As<CEntityLocal>();
    ASSERT_NE(mapEntity, nullptr);
    CGroupFile* terrain = MakeGroup(u"Group:File", u"Terrain", local).As<CGroupFile>();
    CGroupFile* generation = MakeGroup(u"Group:File", u"Generation", map).As<CGroupFile>();
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(generation, nullptr);
    terrain->FileProperty().SetFromString(u"../../../Tarvion/Data/Tarvion/Entity/Local/Terrain.qor");
    generation->FileProperty().SetFromString(u"../../../Tarvion/Data/Tarvion/Entity/Local/Generation.qor");

    const char16_t* const kHeight = u"/Tarvion/Entity/Local/Terrain/Texture/Height";
    const char16_t* const kGeneration = u"/Tarvion/Entity/Local/Entity/Generation/";
    auto inGeneration = [&](const char16_t* name) { return std::u16string(kGeneration) + name; };
    auto loaded = [&]() {
        return Find<CTexture2>(kHeight) != nullptr && Find<CShapeHeightmap>(u"/Tarvion/Entity/Local/Terrain/Shape") &&
               Find<CSwitch>(inGeneration(u"Terrain").c_str()) != nullptr &&
               Find<CTexture2>(inGeneration(u"HeightGlobal").c_str()) != nullptr &&
               Find<CTexture2>(inGeneration(u"HeightGlobalFar").c_str()) != nullptr;
    };
    for (int frame = 0; frame < 600 && !loaded(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(loaded()) << "the terrain or the generation file did not load with its children";

    // Stage 2: "None", the two inputs, then "Erode"; frames of a fixed length as a test clock.
    mapEntity->TerrainHeightProperty().SetFromString(u"../Terrain/Shape");
    mapEntity->SizeProperty().Set(U32X2{kGenerationSide / 2, kGenerationSide});
    mapEntity->HeightRangeProperty().Set(F32X3{9990.0f, 10030.0f, 40.0f});
    mapEntity->SeaLevelProperty().Set(10000.0f);
    // The local weather's 0-degree line, where its component puts it on the map's node: snow on
    // the highest ground.
    if (CProperty* snowLine = mapEntity->FindProperty(CName(u"ZeroDegreeHeight")).As<CProperty>())
        snowLine->SetFromString(u"10022");
    mapEntity->TerrainHeightProperty().SetFromString(u"../Terrain/Shape");
    mapEntity->SetState(kStateEnabled);
    CSwitch* terrainSwitch = Find<CSwitch>(inGeneration(u"Terrain").c_str());
    terrainSwitch->CursorProperty().Set(u"None");
    FillGenerationInput(Find<CTexture2>(inGeneration(u"HeightGlobalFar").c_str()), 1024);
    CTexture2* input = Find<CTexture2>(inGeneration(u"HeightGlobal").c_str());
    FillGenerationInput(input, kGenerationSide);
    CTexture2* height = Find<CTexture2>(kHeight);
    int touches = 0;
    height->SetChangeCallback(CountGenerationTouch, &touches);
    SetFixedFrameDelta(1.0 / 30.0);
    terrainSwitch->CursorProperty().Set(u"Erode");

    int frames = 0;
    for (; frames < 600 && touches == 0; ++frames)
        EngineFrame();
    ASSERT_EQ(touches, 1) << "the terrain height was not touched within " << frames << " frames";
    // Later frames leave the finished ground alone.
    for (int frame = 0; frame < 30; ++frame)
        EngineFrame();
    EXPECT_EQ(touches, 1) << "the terrain height was touched again after it was done";
    EXPECT_EQ(height->SizeProperty().Get().x, kGenerationSide);
    EXPECT_EQ(height->SizeProperty().Get().y, kGenerationSide);

    // The heights as the map reads them: the shape's texture's pixels, on the CPU.
    CHeightGrid grid;
    const float* ground = grid.Get(Find<CShapeHeightmap>(u"/Tarvion/Entity/Local/Terrain/Shape"));
    ASSERT_NE(ground, nullptr);
    ASSERT_EQ(grid.Width(), kGenerationSide);
    ASSERT_EQ(grid.Height(), kGenerationSide);
    // The map's own reading agrees: metres over its range.
    EXPECT_NEAR(mapEntity->GetCellHeight(100, 60), ground[60 * kGenerationSide + 100] * 40.0f + 9990.0f, 1e-3f);
    const size_t count = static_cast<size_t>(kGenerationSide) * kGenerationSide;

    std::vector<uint8_t> picture(count * 4, 255);
    double change = 0.0;
    size_t outside = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const float h = ground[i];
        if (!std::isfinite(h) || h < 0.0f || h > 1.0f)
            ++outside;
        const float before = GenerationInputHeight(static_cast<float>(i % kGenerationSide) + 0.5f,
                                                   static_cast<float>(i / kGenerationSide) + 0.5f);
        change += std::fabs(h - before);
        const auto grey = static_cast<uint8_t>(std::clamp(h, 0.0f, 1.0f) * 255.0f);
        picture[i * 4] = picture[i * 4 + 1] = picture[i * 4 + 2] = grey;
    }
    stbi_flip_vertically_on_write(1);
    const std::string file = GetTestOutputFolder() + "/GeneratedHeight.png";
    EXPECT_NE(stbi_write_png(file.c_str(), kGenerationSide, kGenerationSide, 4, picture.data(), kGenerationSide * 4), 0);
    EXPECT_EQ(outside, 0u) << "texels not finite or outside 0..1";
    EXPECT_GT(change / static_cast<double>(count), 0.002) << "the ground is the planet's heights unchanged";

    // The run-off carves: where it lowered the ground most (the settled relief against the ground
    // after the rain, both at the working side), the ground now lies below its banks, the ground
    // three texels to either side across the channel.
    const std::vector<float> relief = ReadFloats(Find<CTexture2>(inGeneration(u"Terrain/Erode/Relief").c_str()));
    const std::vector<float> eroded = ReadFloats(Find<CTexture2>(inGeneration(u"Terrain/Erode/Ground").c_str()));
    constexpr size_t kWork = 1024;
    ASSERT_EQ(relief.size(), kWork * kWork);
    ASSERT_EQ(eroded.size(), kWork * kWork);
    std::vector<std::pair<float, size_t>> lowered;
    for (size_t y = 8; y < kWork - 8; ++y)
        for (size_t x = 8; x < kWork - 8; ++x)
            lowered.emplace_back(eroded[y * kWork + x] - relief[y * kWork + x], y * kWork + x);
    std::sort(lowered.begin(), lowered.end());
    const size_t channel = lowered.size() / 100;
    ASSERT_LT(lowered[channel].first, 0.0f) << "nothing was carved";
    auto belowBanks = [&](const std::vector<float>& h, size_t i) {
        return (h[i] < h[i - 3] && h[i] < h[i + 3]) || (h[i] < h[i - 3 * kWork] && h[i] < h[i + 3 * kWork]);
    };
    size_t carved = 0, before = 0;
    for (size_t k = 0; k < channel; ++k)
    {
        carved += belowBanks(eroded, lowered[k].second) ? 1 : 0;
        before += belowBanks(relief, lowered[k].second) ? 1 : 0;
    }
    EXPECT_GT(carved, channel / 2) << "of the " << channel << " most-carved texels";
    EXPECT_GT(carved, before) << "the channels were hollows before the rain";

    // The ground as a player sees it, for a person to look at: the map's ground drawn by a camera
    // south of it, looking north over the coast, lit by a low sun.
    const CHandle view = MakeGroup(u"Group", u"View", tarvion);
    auto make = [&](const char16_t* type, const char16_t* name, const CHandle& parent,
                    std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
        const CHandle node = MakeGroup(type, name, parent);
        for (const auto& [property, text] : values)
            if (CNode* made = node.As<CNode>())
                if (CProperty* found = made->FindProperty(CName(property)).As<CProperty>())
                    found->SetFromString(text);
        return node;
    };
    make(u"Tx:Camera3", u"Eye", view, {{u"Position", u"-60,100,128"}, {u"Angle", u"-32,-90,0"}});
    const CHandle lights = make(u"Set", u"Lights", view, {{u"NodeType", u"Tx:Light"}});
    make(u"Tx:Light:Directional", u"Sun", lights, {{u"Angle", u"-50,-60,0"}, {u"Scale", u"300,300,300"}, {u"Shadow", u"false"}});
    make(u"Layer:3d", u"Scene", view, {{u"Set", u"'/Tarvion/Entity/Local/Terrain/Drawn','../Lights'"}});
    CWindow* window = make(u"Window", u"Window", view,
                           {{u"Size", u"640,480"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}})
                          .As<CWindow>();
    ASSERT_NE(window, nullptr);
    for (int frame = 0; frame < 400 && window->GetWindowHandle() == nullptr; ++frame)
        EngineFrame();
    for (int frame = 0; frame < 60; ++frame)
        EngineFrame();
    window->Render(0);
    const CGpuTexture* target = window->GetColorTarget();
    ASSERT_NE(target, nullptr);
    const uint32_t shotWidth = target->Width(), shotHeight = target->Height();
    std::vector<float> linear(static_cast<size_t>(shotWidth) * shotHeight * 4, 0.0f);
    ReadTextureLevel(target->Id(), 0, linear.data(), kPixelFormatRGBA32F);
    std::vector<uint8_t> shot(linear.size());
    for (size_t i = 0; i < linear.size(); ++i)
        shot[i] = static_cast<uint8_t>(std::clamp(std::pow(std::max(linear[i], 0.0f), 1.0f / 2.2f), 0.0f, 1.0f) * 255.0f);
    for (size_t i = 3; i < shot.size(); i += 4)
        shot[i] = 255;
    const std::string shotFile = GetTestOutputFolder() + "/GeneratedGround.png";
    EXPECT_NE(stbi_write_png(shotFile.c_str(), static_cast<int>(shotWidth), static_cast<int>(shotHeight), 4, shot.data(),
                             static_cast<int>(shotWidth) * 4),
              0);
    // The ground fills the lower half of the view, in the ground's colours, not the background.
    size_t coloured = 0;
    for (size_t y = 0; y < shotHeight / 3; ++y)
        for (size_t x = 0; x < shotWidth; ++x)
        {
            const uint8_t* p = &shot[(y * shotWidth + x) * 4];
            coloured += (p[0] > 20 || p[1] > 20 || p[2] > 20) && !(p[0] == p[1] && p[1] == p[2]) ? 1 : 0;
        }
    EXPECT_GT(coloured, size_t{shotWidth} * (shotHeight / 3) / 2) << "the ground is not drawn in colour";
}
