// The "deer" and "birds" samples as the engine imports them: the game's model files are the
// writer's, the skeletons' parents come before their children and rest unturned, every looping
// take ends where it begins and moves, the deer stands on y = 0 and "Die" ends with it lying on
// its side, and the birds fly round well above the ground.
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxSkeletonNodes.h"
#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
/// A half float's value (normal and zero halves; the takes hold nothing else).
float AnimalHalf(const SFbxAnimationImage& image, uint32_t frame, uint32_t bone, uint32_t value)
{
    uint16_t half = 0;
    std::memcpy(&half, &image.texels[((static_cast<size_t>(frame) * image.bones + bone) * 8 + value) * 2], 2);
    const int exponent = (half >> 10) & 0x1F;
    const float magnitude =
        exponent == 0 ? 0.0f : std::ldexp(1.0f + static_cast<float>(half & 0x3FF) / 1024.0f, exponent - 15);
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

std::vector<uint8_t> ReadModelFile(const char* below)
{
    const char* source = std::getenv("QOR_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/data/Tarvion/Data/Tarvion/Entity/" + below, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

/// Every bone's parent comes first and every bone rests unturned; answers the bone count.
size_t ExpectSoundSkeleton(const CFbxWriteElement& model)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(model, EFbxForm::Scrambled, kFbxIgnoreGeometry);
    EXPECT_NE(scene, nullptr) << GetFbxError();
    if (scene == nullptr)
        return 0;
    SFbxSkeleton skeleton;
    std::u16string warning;
    EXPECT_TRUE(ReadFbxSkeleton(*scene, skeleton, warning));
    EXPECT_EQ(skeleton.parents[0], kNoBone);
    for (size_t b = 1; b < skeleton.parents.size(); ++b)
        EXPECT_LT(skeleton.parents[b], b) << skeleton.names[b] << ": the skinning pass needs parents first";
    for (const F32X4& q : skeleton.rotations)
        EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
    return skeleton.names.size();
}

/// A looping take ends where it begins and moves in between.
void ExpectLoop(const SFbxAnimationImage& image, const char* take)
{
    float moved = 0.0f;
    for (uint32_t bone = 0; bone < image.bones; ++bone)
        for (uint32_t value = 0; value < 8; ++value)
        {
            const float first = AnimalHalf(image, 0, bone, value);
            const float last = AnimalHalf(image, image.frames - 1, bone, value);
            // A turn comes back as q or -q.
            EXPECT_NEAR(first, last, 4e-3f) << take << " bone " << bone << " value " << value;
            for (uint32_t frame = 1; frame < image.frames; ++frame)
                moved = std::max(moved, std::fabs(first - AnimalHalf(image, frame, bone, value)));
        }
    EXPECT_GT(moved, 0.02f) << take << " stands still";
}
} // namespace

TEST(FbxAnimals, TheGamesModelFilesAreTheWriters)
{
    EXPECT_EQ(ReadModelFile("Animal/Deer.fbx"), WriteFbx(MakeFbxDeer(), EFbxForm::Scrambled))
        << "Deer.fbx is written by fbxscramble --sample deer";
    EXPECT_EQ(ReadModelFile("Flock/Birds.fbx"), WriteFbx(MakeFbxBirds(), EFbxForm::Scrambled))
        << "Birds.fbx is written by fbxscramble --sample birds";
}

TEST(FbxAnimals, TheDeerLoopsItsTakesAndDiesOnItsSide)
{
    EXPECT_EQ(ExpectSoundSkeleton(MakeFbxDeer()), 12u);
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxDeer(), EFbxForm::Scrambled, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    const struct
    {
        const char* take;
        bool loops;
    } takes[] = {{"Stand", true},   {"In", false},       {"Out", false},     {"MoveStand", true}, {"MoveNormal", true},
                 {"MoveFast", true}, {"Die", false},     {"Eat", true},      {"EatIn", false},    {"EatOut", false},
                 {"Rest", true},     {"RestIn", false},  {"RestOut", false}, {"Sleep", true},     {"SleepIn", false},
                 {"SleepOut", false}, {"Error", false}};
    for (const auto& take : takes)
    {
        SFbxAnimationImage image;
        std::u16string warning;
        ASSERT_TRUE(ReadFbxAnimation(*scene, take.take, u"/Deer", image, warning)) << take.take;
        EXPECT_EQ(image.bones, 12u) << take.take;
        if (take.loops)
            ExpectLoop(image, take.take);
    }
    // "Die" ends with the body a hand above the ground, rolled a quarter turn about z; resting and
    // sleeping lie it low, with the legs folded.
    SFbxAnimationImage die, rest;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Die", u"/Deer", die, warning));
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Rest", u"/Deer", rest, warning));
    const uint32_t last = die.frames - 1;
    EXPECT_NEAR(AnimalHalf(die, last, 0, 5), 0.11f, 2e-3f);
    EXPECT_NEAR(std::fabs(AnimalHalf(die, last, 0, 2)), std::sqrt(0.5f), 3e-3f);
    EXPECT_NEAR(AnimalHalf(rest, 0, 0, 5), 0.13f, 2e-3f);
    EXPECT_NEAR(AnimalHalf(rest, 0, 0, 3), 1.0f, 1e-3f) << "resting, the body stays level";
}

TEST(FbxAnimals, TheBirdsCircleHighAboveTheirPlace)
{
    const size_t bones = ExpectSoundSkeleton(MakeFbxBirds());
    EXPECT_EQ(bones, 19u);
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxBirds(), EFbxForm::Scrambled, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    SFbxAnimationImage image;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Enabled", u"/Birds", image, warning));
    ExpectLoop(image, "Enabled");
    // Each bird's body (every third bone from 1) stays 5 to 10 above the ground and no more than
    // 7 from the middle.
    for (uint32_t bird = 1; bird < image.bones; bird += 3)
        for (uint32_t frame = 0; frame < image.frames; frame += 10)
        {
            const float x = AnimalHalf(image, frame, bird, 4);
            const float y = AnimalHalf(image, frame, bird, 5);
            const float z = AnimalHalf(image, frame, bird, 6);
            EXPECT_GT(y, 5.0f) << "bird bone " << bird << " frame " << frame;
            EXPECT_LT(y, 10.0f) << "bird bone " << bird << " frame " << frame;
            EXPECT_LT(std::hypot(x, z), 7.0f) << "bird bone " << bird << " frame " << frame;
        }
}
