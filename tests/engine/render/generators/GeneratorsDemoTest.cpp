// The generators demo node file, loaded with the engine started over the source tree's data
// (under Xvfb): frames run until every generator has published; each output is written as a PNG
// for a person to look at, and the pictures are checked for what a person would see.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "platform/Thread.h"
#include "tests/support/GlHarness.h"

#include <stb_image_write.h>

#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace
{
constexpr uint32_t kPixelFormatR32F = 24;

CNode* MakeLight(const char16_t* name)
{
    return new CTx(name);
}

class GeneratorsDemoTest : public CEngineDemoTest
{
protected:
    CTexture2* Texture(const char16_t* name)
    {
        return FindNodeFrom(CName((std::u16string(u"/Demo/") + name).c_str()), false, GetRootNode()).As<CTexture2>();
    }

    /// Level 0 read through the device in the given format, bottom row first.
    template <class T>
    std::vector<T> Read(CTexture2* texture, uint32_t format)
    {
        std::vector<T> pixels(GetTextureLevelByteSize(texture->GetDeviceTexture(), 0, format) / sizeof(T));
        ReadTextureLevel(texture->GetDeviceTexture(), 0, pixels.data(), format);
        return pixels;
    }

};

bool Published(CTexture2* texture)
{
    return texture != nullptr && texture->GetReady() && texture->GetTouchStamp() != 0 && !texture->IsMarked();
}
} // namespace

TEST_F(GeneratorsDemoTest, EveryGeneratorPublishesAPictureAPersonRecognises)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    // The light types arrive with the lights themselves; the sky needs only a transform to follow.
    if (FindNodeType(CName(u"Tx:Light:Directional")).As<CNodeType>() == nullptr)
        RegisterNodeType(u"Tx:Light:Directional", u"", MakeLight, true).Release();

    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Generators/Generators.qor");
    const char16_t* const outputs[] = {u"Noise",         u"Relief",  u"Eroded", u"Normals", u"Occlusion",
                                       u"Land",          u"CoastDistance", u"SkyDome", u"Sea"};
    auto allPublished = [&]() {
        for (const char16_t* name : outputs)
            if (!Published(Texture(name)))
                return false;
        return true;
    };
    int frames = 0;
    for (; frames < 3000 && !allPublished(); ++frames)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    for (const char16_t* name : outputs)
        EXPECT_TRUE(Published(Texture(name))) << std::string(name, name + std::char_traits<char16_t>::length(name));
    ASSERT_TRUE(allPublished()) << "after " << frames << " frames";

    // Every output as a picture, upright.
    const std::string folder = GetTestOutputFolder();
    for (const char16_t* name : outputs)
    {
        CTexture2* texture = Texture(name);
        std::vector<uint8_t> rgba = Read<uint8_t>(texture, kPixelFormatRGBA8);
        // One-channel textures show grey; a channel a texture lacks or a generator leaves
        // (the sky writes no alpha) shows opaque.
        const bool grey = GetPixelFormatChannels(texture->PixelFormatProperty().GetIndex()) == 1;
        for (size_t i = 0; i < rgba.size(); i += 4)
        {
            if (grey)
                rgba[i + 1] = rgba[i + 2] = rgba[i];
            rgba[i + 3] = 255;
        }
        const U32X2 size = texture->SizeProperty().Get();
        stbi_flip_vertically_on_write(1);
        const std::string file = folder + "/" + std::string(name, name + std::char_traits<char16_t>::length(name)) + ".png";
        EXPECT_NE(stbi_write_png(file.c_str(), static_cast<int>(size.x), static_cast<int>(size.y), 4, rgba.data(),
                                 static_cast<int>(size.x) * 4),
                  0)
            << file;
    }
    constexpr int kSide = 256;

    // The noise is not uniform.
    const std::vector<float> noise = Read<float>(Texture(u"Noise"), kPixelFormatR32F);
    const auto [low, high] = std::minmax_element(noise.begin(), noise.end());
    EXPECT_GT(*high - *low, 0.2f);

    // Where the eroded relief is flat, the normal map points straight up: (128, 128, 255).
    const std::vector<float> eroded = Read<float>(Texture(u"Eroded"), kPixelFormatR32F);
    const std::vector<uint8_t> normals = Read<uint8_t>(Texture(u"Normals"), kPixelFormatRGBA8);
    size_t flat = 0;
    size_t wrong = 0;
    for (int y = 2; y < kSide - 2; ++y)
        for (int x = 2; x < kSide - 2; ++x)
        {
            const float h = eroded[static_cast<size_t>(y * kSide + x)];
            bool level = true;
            for (int dy = -2; dy <= 2 && level; ++dy)
                for (int dx = -2; dx <= 2 && level; ++dx)
                    level = eroded[static_cast<size_t>((y + dy) * kSide + x + dx)] == h;
            if (!level)
                continue;
            ++flat;
            const uint8_t* n = &normals[static_cast<size_t>(y * kSide + x) * 4];
            if (std::abs(n[0] - 128) > 2 || std::abs(n[1] - 128) > 2 || std::abs(n[2] - 255) > 2)
                ++wrong;
        }
    EXPECT_GT(flat, 100u) << "the levels clip the relief into plateaus";
    EXPECT_EQ(wrong, 0u);

    // The distance field grows away from the land's edge: it follows the true distance.
    const std::vector<uint8_t> land = Read<uint8_t>(Texture(u"Land"), kPixelFormatRGBA8);
    const std::vector<uint8_t> field = Read<uint8_t>(Texture(u"CoastDistance"), kPixelFormatRGBA8);
    std::vector<std::pair<int, int>> inside;
    for (int i = 0; i < kSide * kSide; ++i)
        if (land[static_cast<size_t>(i) * 4] > 128)
            inside.emplace_back(i % kSide, i / kSide);
    ASSERT_FALSE(inside.empty());
    ASSERT_LT(inside.size(), static_cast<size_t>(kSide * kSide));
    size_t checked = 0;
    size_t off = 0;
    for (int i = 0; i < kSide * kSide; i += 331)
    {
        const int x = i % kSide;
        const int y = i / kSide;
        if (land[static_cast<size_t>(i) * 4] > 128)
            continue;
        float nearest = 1e9f;
        for (const auto& [ix, iy] : inside)
            nearest = std::min(nearest, std::hypot(static_cast<float>(ix - x), static_cast<float>(iy - y)));
        const float expected = std::min(nearest / kSide * 4.0f, 1.0f) * 255.0f;
        ++checked;
        if (std::fabs(field[static_cast<size_t>(i) * 4] - expected) > 4.0f)
            ++off;
    }
    EXPECT_GT(checked, 10u);
    EXPECT_LE(off, checked / 20) << "of " << checked;

    // The sky differs between the horizon (bottom row) and the zenith (top row).
    const std::vector<uint8_t> sky = Read<uint8_t>(Texture(u"SkyDome"), kPixelFormatRGBA8);
    double horizon = 0.0;
    double zenith = 0.0;
    for (int x = 0; x < kSide; ++x)
        for (int c = 0; c < 3; ++c)
        {
            horizon += sky[static_cast<size_t>(x) * 4 + c];
            zenith += sky[static_cast<size_t>((kSide - 1) * kSide + x) * 4 + c];
        }
    EXPECT_GT(std::fabs(horizon - zenith) / (kSide * 3), 3.0);
}
