// The generated local map's ground as a player sees it: after play has gone on for a while, by day
// and by night, the window shows the ground painted green from its heights, not the dull top of
// the colour ramp and not black, and the painted colour texture stays so while the terrain masks
// are uploaded frame after frame.
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "tests/support/ScenarioMeadow.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace
{
struct SGroundColour
{
    double r = 0.0, g = 0.0, b = 0.0;
};

/// The mean colour of the picture's lower part, where the camera sees the ground (the sky and the
/// console are above it).
SGroundColour MeanGroundOnScreen(const CMeadowPicture& picture)
{
    SGroundColour mean;
    size_t count = 0;
    for (size_t y = picture.height * 3 / 5; y < picture.height; y += 2)
        for (size_t x = 0; x < picture.width; x += 2, ++count)
        {
            const uint8_t* p = &picture.pixels[(y * picture.width + x) * picture.channels];
            mean.r += p[0];
            mean.g += p[1];
            mean.b += p[2];
        }
    if (count != 0)
    {
        mean.r /= count;
        mean.g /= count;
        mean.b /= count;
    }
    return mean;
}

/// The mean colour of a texture's level 0 as 8-bit RGBA, read from the device; false when it
/// cannot be read.
bool MeanGroundTextureColour(const char16_t* path, SGroundColour& mean)
{
    CTexture2* texture = FindNodeAtPath(path).As<CTexture2>();
    if (texture == nullptr || texture->GetDeviceTexture() == 0)
        return false;
    uint32_t rgba8 = 0;
    for (const char16_t* const* names = GetPixelFormatNames(); names[rgba8] != nullptr; ++rgba8)
        if (std::u16string_view(names[rgba8]) == u"RGBA8")
            break;
    const uint32_t id = texture->GetDeviceTexture();
    std::vector<uint8_t> pixels(GetTextureLevelByteSize(id, 0, rgba8));
    if (pixels.empty() || ReadTextureLevel(id, 0, pixels.data(), rgba8) != pixels.size())
        return false;
    const double count = static_cast<double>(pixels.size() / 4);
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        mean.r += pixels[i];
        mean.g += pixels[i + 1];
        mean.b += pixels[i + 2];
    }
    mean.r /= count;
    mean.g /= count;
    mean.b /= count;
    return true;
}

/// Grass green: green well above red and blue, and not near black.
bool IsGroundGrassGreen(const SGroundColour& c)
{
    return c.g > 35.0 && c.g > c.r + 8.0 && c.g > c.b + 15.0;
}

std::string GroundColourText(const SGroundColour& c)
{
    return std::to_string(int(c.r)) + "," + std::to_string(int(c.g)) + "," + std::to_string(int(c.b));
}

class ScenarioNewGameGroundTest : public ScenarioMeadowFixture
{
};
} // namespace

TEST_F(ScenarioNewGameGroundTest, TheGeneratedGroundStaysPaintedGreenByDayAndByNight)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run): the ground is painted on a device";
    CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_NE(GetEntityLocal(), nullptr);
    const std::filesystem::path home(std::getenv("HOME"));
    // Play starts two hours after sunrise; the sun sets some ten hours later. Between the
    // pictures play goes on for forty frames: the masks upload and the painters run again.
    const struct
    {
        uint32_t minutes;
        const char* name;
    } moments[] = {{0, "Start"}, {240, "Morning"}, {360, "Afternoon"}, {300, "Night"}, {360, "LateNight"}};
    for (const auto& moment : moments)
    {
        ASSERT_TRUE(AdvanceMinutes(moment.minutes));
        for (int frame = 0; frame < 40; ++frame)
            RunFrame();
        const std::filesystem::path path = home / (std::string("Ground") + moment.name + ".png");
        const CMeadowPicture picture = ShootPicture(path);
        ASSERT_GT(picture.width, 0u) << moment.name;
        const SGroundColour ground = MeanGroundOnScreen(picture);
        EXPECT_TRUE(IsGroundGrassGreen(ground)) << moment.name << ": the ground on screen is " << GroundColourText(ground)
                                          << " (" << path << ")";
    }
    // What the ground's material draws: its painted colours, grass, after all those uploads.
    SGroundColour painted;
    ASSERT_TRUE(MeanGroundTextureColour(u"/Tarvion/Entity/Local/Terrain/Look/Colour", painted));
    EXPECT_TRUE(IsGroundGrassGreen(painted)) << "the painted ground is " << GroundColourText(painted);
}
