// The "human" sample as the engine imports it: the game's model file is the writer's, the mesh
// stands 0.9 high on y = 0 with every vertex bound wholly to the bone of its part, the skeleton's
// parents come before their children and rest unturned, the looping takes end where they begin,
// and "Die" and "Sleep" lie on the ground.
#include "engine/model/FbxMeshNode.h"
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxSkeletonNodes.h"
#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
/// A half float's value (normal and zero halves; the takes hold nothing else).
float HumanHalf(const SFbxAnimationImage& image, uint32_t frame, uint32_t bone, uint32_t value)
{
    // Each bone has eight halves per frame, with the bones of one frame side by side. With 11
    // bones, frame 2, bone 3, value 5 is half (2 * 11 + 3) * 8 + 5 = 205, at byte 410. Values 0 to
    // 3 are the rotation's x, y, z and w, and value 5 is the height.
    uint16_t half = 0;
    std::memcpy(&half, &image.texels[((static_cast<size_t>(frame) * image.bones + bone) * 8 + value) * 2], 2);
    // Five exponent bits with a bias of 15 sit above ten fraction bits: 0x3800 has exponent 14 and
    // fraction 0, so it is 1.0 * 2^-1 = 0.5.
    const int exponent = (half >> 10) & 0x1F;
    const float magnitude = exponent == 0 ? 0.0f : std::ldexp(1.0f + static_cast<float>(half & 0x3FF) / 1024.0f, exponent - 15);
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

/// The payload's lists, read in the order the mesh node writes them.
struct SHumanMesh
{
    // Three floats per vertex here; the colours, bones and weights below have four entries per
    // vertex.
    std::vector<float> positions;
    std::vector<uint8_t> colours;
    std::vector<uint8_t> bones;
    std::vector<float> weights;
    std::vector<std::string> limbs;
};

// Walks the payload with one cursor, keeping what the tests look at and stepping over the rest.
// Answers false when the payload ends too early; the mesh is then partly filled.
bool ReadHumanMesh(const std::vector<uint8_t>& payload, SHumanMesh& mesh)
{
    size_t at = 0;
    auto u32 = [&](uint32_t& value) {
        if (at + 4 > payload.size())
            return false;
        std::memcpy(&value, &payload[at], 4);
        at += 4;
        return true;
    };
    auto bytes = [&](void* out, size_t size) {
        if (at + size > payload.size())
            return false;
        std::memcpy(out, &payload[at], size);
        at += size;
        return true;
    };
    uint32_t corners = 0, count = 0, colours = 0, uv0 = 0, uv1 = 0, skinned = 0, limbs = 0;
    if (!u32(corners))
        return false;
    // Skipped lists are not checked here: if the cursor has passed the end, the next u32 fails.
    at += size_t{corners} * 4;
    if (!u32(count))
        return false;
    mesh.positions.resize(size_t{count} * 3);
    if (!bytes(mesh.positions.data(), mesh.positions.size() * 4))
        return false;
    // Steps over a second list of three floats per vertex, which follows the positions.
    at += size_t{count} * 12;
    if (!u32(colours))
        return false;
    // Colours have their own count, which is 0 for a mesh without them, so it cannot be taken from
    // the vertices.
    mesh.colours.resize(size_t{colours} * 4);
    if (!bytes(mesh.colours.data(), mesh.colours.size()) || !u32(uv0))
        return false;
    at += size_t{uv0} * 8;
    if (!u32(uv1))
        return false;
    at += size_t{uv1} * 8;
    if (!u32(skinned))
        return false;
    mesh.bones.resize(size_t{skinned} * 4);
    mesh.weights.resize(size_t{skinned} * 4);
    if (!bytes(mesh.bones.data(), mesh.bones.size()) || !bytes(mesh.weights.data(), mesh.weights.size() * 4) ||
        !u32(limbs))
        return false;
    for (uint32_t i = 0; i < limbs; ++i)
    {
        std::string name;
        while (at < payload.size() && payload[at] != 0)
            name += static_cast<char>(payload[at++]);
        // Steps over the terminating zero. If the last name has none, this puts the cursor one
        // past the end and the final comparison answers false.
        ++at;
        mesh.limbs.push_back(name);
    }
    return at <= payload.size();
}
} // namespace

TEST(FbxHuman, TheGamesModelFileIsTheWritersHuman)
{
    // The source folder comes from the environment; without it the test fails instead of being
    // skipped.
    const char* source = std::getenv("QOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/data/Tarvion/Data/Tarvion/Entity/Human/Human.fbx", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // Compared byte for byte, so a change to the sample or to the scrambled writer's output means
    // writing the game's file anew.
    EXPECT_EQ(file, WriteFbx(MakeFbxHuman(), EFbxForm::Scrambled)) << "Human.fbx is written by fbxscramble --sample human";
}

TEST(FbxHuman, TheFigureStandsOnTheGroundWithEachPartOnItsBone)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxHuman(), EFbxForm::Scrambled, kFbxTriangulate);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    std::vector<uint8_t> payload;
    std::u16string warning;
    ASSERT_TRUE(BuildFbxMeshPayload(*scene, "Human", u"/Human", payload, warning)) << std::string(warning.begin(), warning.end());
    SHumanMesh mesh;
    ASSERT_TRUE(ReadHumanMesh(payload, mesh));
    ASSERT_EQ(mesh.limbs.size(), 11u);
    // Limbs are numbered in the order of their names, so the two digits in the name put the hips
    // at index 0 and keep the numbers used below stable.
    EXPECT_EQ(mesh.limbs.front(), "Bone00Hips");
    const size_t vertices = mesh.positions.size() / 3;
    ASSERT_GT(vertices, 0u);
    ASSERT_EQ(mesh.bones.size(), vertices * 4);
    ASSERT_EQ(mesh.colours.size(), vertices * 4) << "the colours are the vertices'";
    // Both start far outside the figure, so the first vertex replaces them.
    float low = 1e9f, high = -1e9f;
    for (size_t v = 0; v < vertices; ++v)
    {
        const float x = mesh.positions[v * 3], y = mesh.positions[v * 3 + 1], z = mesh.positions[v * 3 + 2];
        low = std::min(low, y);
        high = std::max(high, y);
        // Rigid parts: one bone with all the weight.
        EXPECT_FLOAT_EQ(mesh.weights[v * 4], 1.0f) << v;
        // 255 marks an empty slot: no second bone shares the vertex.
        EXPECT_EQ(mesh.bones[v * 4 + 1], 255u) << v;
        const uint8_t bone = mesh.bones[v * 4];
        // A few places that tell the parts apart: the top of the head, the soles, the hands.
        if (y > 0.8f)
        {
            EXPECT_EQ(bone, 2u) << "head at " << x << "," << y << "," << z;
        }
        // The sign of x tells the sides apart: bone 8 carries the sole on the positive side and
        // bone 10 the other. The hands below follow the same rule with 4 and 6, and need the
        // distance from the middle as well, since the legs are also under 0.45.
        if (y < 0.02f)
        {
            EXPECT_EQ(bone, x > 0.0f ? 8u : 10u) << "sole at " << x << "," << y << "," << z;
        }
        if (y < 0.45f && std::fabs(x) > 0.1f)
        {
            EXPECT_EQ(bone, x > 0.0f ? 4u : 6u) << "hand at " << x << "," << y << "," << z;
        }
    }
    EXPECT_NEAR(low, 0.0f, 1e-4f);
    EXPECT_NEAR(high, 0.915f, 1e-3f);
}

TEST(FbxHuman, TheSkeletonRestsUnturnedWithParentsFirst)
{
    // The geometry is left out of the parse, as only the limbs are read here.
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxHuman(), EFbxForm::Scrambled, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    SFbxSkeleton skeleton;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxSkeleton(*scene, skeleton, warning));
    ASSERT_EQ(skeleton.names.size(), 11u);
    // Only the first bone is checked as a root; each later one must name a parent with a smaller
    // index, so one forward pass can build on finished parents.
    EXPECT_EQ(skeleton.parents[0], kNoBone);
    for (size_t b = 1; b < skeleton.parents.size(); ++b)
        EXPECT_LT(skeleton.parents[b], b) << skeleton.names[b] << ": the skinning pass needs parents first";
    // A unit quaternion with w of 1 or -1 is no turn at all, hence the absolute value.
    for (const F32X4& q : skeleton.rotations)
        EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
    // Bone 0 is the hips, and bone 2 is the one that carries the top of the head in the mesh test.
    EXPECT_NEAR(skeleton.positions[0].y, 0.47f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[2].y, 0.745f, 1e-5f);
}

TEST(FbxHuman, LoopsEndWhereTheyBeginAndTheDeadLieOnTheGround)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxHuman(), EFbxForm::Scrambled, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    // Frame counts include both ends: a loop of 61 frames has 60 steps, and its last frame repeats
    // the first.
    const struct
    {
        const char* take;
        uint32_t frames;
        bool loops;
    } takes[] = {{"Stand", 61, true},      {"In", 16, false},         {"Out", 16, false},
                 {"Wait", 61, true},       {"Die", 46, false},        {"MoveStand", 31, true},
                 {"MoveNormal", 31, true}, {"MoveFast", 21, true},    {"MoveFastest", 17, true},
                 {"Error", 2, false},      {"Eat", 61, true},         {"EatIn", 31, false},
                 {"EatOut", 31, false},    {"Sleep", 91, true},       {"SleepIn", 46, false},
                 {"SleepOut", 46, false},  {"Rest", 61, true},        {"RestIn", 31, false},
                 {"RestOut", 31, false},  {"Throw", 31, false},      {"Dance", 31, true},
                 {"Speak", 61, true},      {"Pray", 61, true}};
    for (const auto& take : takes)
    {
        SFbxAnimationImage image;
        std::u16string warning;
        ASSERT_TRUE(ReadFbxAnimation(*scene, take.take, u"/Human", image, warning)) << take.take;
        EXPECT_EQ(image.bones, 11u) << take.take;
        EXPECT_EQ(image.frames, take.frames) << take.take;
        // The other takes are checked for their bone and frame counts alone.
        if (!take.loops)
            continue;
        // The largest change of a single value between the first frame and the one a quarter of
        // the way in, such as frame 15 of 61. Halfway through, a symmetric swing could be back at
        // its start and look still.
        float moved = 0.0f;
        for (uint32_t bone = 0; bone < image.bones; ++bone)
            for (uint32_t value = 0; value < 8; ++value)
            {
                // Components are compared one to one, so a rotation that came back as -q would
                // fail although it is the same turn.
                EXPECT_NEAR(HumanHalf(image, 0, bone, value), HumanHalf(image, image.frames - 1, bone, value), 2e-3f)
                    << take.take << " bone " << bone << " value " << value;
                moved = std::max(moved, std::fabs(HumanHalf(image, 0, bone, value) -
                                                  HumanHalf(image, image.frames / 4, bone, value)));
            }
        EXPECT_GT(moved, 0.05f) << take.take << " stands still";
    }
    // "Die" ends with the hips a hand above the ground, turned a quarter about x (on the back).
    SFbxAnimationImage die;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Die", u"/Human", die, warning));
    const uint32_t last = die.frames - 1;
    EXPECT_NEAR(HumanHalf(die, last, 0, 5), 0.062f, 1e-3f);
    // A quarter turn has a half angle of 45 degrees, so x and w both have the size sqrt(0.5); the
    // negative x gives the turn's direction.
    EXPECT_NEAR(HumanHalf(die, last, 0, 0), -std::sqrt(0.5f), 2e-3f);
    EXPECT_NEAR(HumanHalf(die, last, 0, 3), std::sqrt(0.5f), 2e-3f);
    // Sleeping, the hips lie as low, turned onto the back the same way; the way into sleep ends
    // where the sleep begins.
    SFbxAnimationImage sleep, into;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Sleep", u"/Human", sleep, warning));
    ASSERT_TRUE(ReadFbxAnimation(*scene, "SleepIn", u"/Human", into, warning));
    EXPECT_NEAR(HumanHalf(sleep, 0, 0, 5), 0.062f, 1e-3f);
    EXPECT_NEAR(HumanHalf(sleep, 0, 0, 0), -std::sqrt(0.5f), 2e-3f);
    // All eight values of each bone must meet at the seam, or the figure would jump when "Sleep"
    // follows "SleepIn".
    for (uint32_t bone = 0; bone < sleep.bones; ++bone)
        for (uint32_t value = 0; value < 8; ++value)
            EXPECT_NEAR(HumanHalf(into, into.frames - 1, bone, value), HumanHalf(sleep, 0, bone, value), 2e-3f)
                << "bone " << bone << " value " << value;
}
