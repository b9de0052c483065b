// The radial camera: the point moved by keys against friction, the speed limits, the distance
// steps held and by event, the longitude wrap, target following, the ground under the point and
// the camera, the look-at, the per-frame pass over the live cameras, and the orbit record that
// the local map's saved game must hold byte for byte.
#include "game/play/CameraRadial.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/Job.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/nodes/transform/TxMath.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/shape/Shape.h"
#include "tests/game/sim/world/WorldTestSupport.h"
#include "tests/support/DemoWindowTest.h"
#include "tests/support/Screen.h"
#include "tests/support/TestFiles.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// One frame at 60 per second, the step of most updates here. The expected values below are built
// from it: an acceleration of 100 gains about 1.67 in one such frame, and a friction of 400 takes
// about 6.67.
constexpr float kFrame = 1.0f / 60.0f;

// The world fixture with the radial camera's node type added, plus makers for the nodes a camera
// links to. Most tests drive a camera by calling Update themselves, so the frame length is theirs
// to choose and no engine frame runs in between.
class CameraRadialTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // The camera's type has to be registered before MakeCamera can create a node by its name.
        // The handle that comes back is not needed, so it is released at once.
        RegisterNodeType(
            u"Tx:Camera3:Radial", u"", [](const char16_t* name) -> CNode* { return new CTxCamera3Radial(name); }, false)
            .Release();
    }

    // Makes a camera and enables it, since stepping and the camera pass leave a camera in another
    // state alone. Tests with several cameras give each its own path.
    CTxCamera3Radial* MakeCamera(const char16_t* path = u"Camera")
    {
        auto* camera = dynamic_cast<CTxCamera3Radial*>(Make(u"Tx:Camera3:Radial", path));
        camera->SetState(kStateEnabled);
        return camera;
    }

    // A plain transform at the position, used as a follow target, as the surface node under the
    // camera, or as a foreign sender of events.
    CTx* MakeTx(const char16_t* path, F32X3 position)
    {
        auto* tx = dynamic_cast<CTx*>(Make(u"Tx", path));
        tx->PositionProperty().Set(position);
        return tx;
    }

    /// A heightmap over side x side texels of the values (0..1), spread over `extent` units on
    /// both axes and `height` high.
    CShapeHeightmap* MakeGround(const char16_t* name, uint32_t side, const std::vector<float>& values, float extent,
                                float height)
    {
        std::u16string texturePath = std::u16string(u"Ground/") + name + u"Image";
        std::u16string shapePath = std::u16string(u"Ground/") + name;
        // The image comes first because the shape links to it by handle. The values run row by
        // row, so the vector must hold side * side of them.
        CTexture2* image = MakeGrid(texturePath.c_str(), side, values);
        auto* shape = dynamic_cast<CShapeHeightmap*>(Make(u"Shape:Heightmap", shapePath.c_str()));
        shape->TextureProperty().SetNode(image->GetHandle());
        shape->SizeProperty().Set(F32X2{extent, extent});
        shape->HeightProperty().Set(height);
        // Ready as if its node file had loaded.
        image->SetOwnReady(true);
        shape->SetOwnReady(true);
        return shape;
    }

    // The length of the camera's live velocity over the ground. This is not VelocityProperty,
    // which holds the two speed limits and stays as the test set it.
    static float PlanarSpeed(const CTxCamera3Radial& camera)
    {
        const F32X2 v = camera.GetVelocity();
        return std::sqrt(v.x * v.x + v.y * v.y);
    }
};

// The camera's orbit record as bytes. Comparing two records compares two orbits exactly, with no
// tolerance. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<uint8_t> WriteStateBytes(CTxCamera3Radial& camera)
{
    CVectorWriter writer;
    EXPECT_TRUE(camera.WriteState(writer));
    return writer.data;
}

// Sets the six floats that make up the orbit record. The camera's position and matrix are worked
// out from them in Update, so a test that looks at those must update first, while the record can
// be written straight away.
void SetOrbit(CTxCamera3Radial& camera, F32X3 point, float longitude, float latitude, float distance)
{
    camera.InterestPointProperty().Set(point);
    camera.LongitudeProperty().Set(longitude);
    camera.LatitudeProperty().Set(latitude);
    camera.DistanceProperty().Set(distance);
}
} // namespace

// Pins the names, order and saved flags of the camera's own properties. Target, the orbit values
// and the two events are not saved as properties; the orbit travels in the record that WriteState
// makes instead.
TEST_F(CameraRadialTest, PropertiesFollowTheTransformsInOrderWithTheirDefaultsAndSavedFlags)
{
    CTxCamera3Radial* camera = MakeCamera();
    const struct
    {
        const char16_t* name;
        bool saved;
    } expected[] = {
        {u"Target", false},        {u"TargetLock", true},       {u"MoveForward", true},  {u"MoveBackward", true},
        {u"MoveDistanceUp", true}, {u"MoveDistanceDown", true}, {u"MoveLeft", true},     {u"MoveRight", true},
        {u"Velocity", true},       {u"MoveAcceleration", true}, {u"MoveFast", true},     {u"MoveLimit", true},
        {u"InterestPoint", false}, {u"Heightmap", true},        {u"Surface", true},      {u"Longitude", false},
        {u"Latitude", false},      {u"Distance", false},        {u"MinHeight", true},    {u"AutoRotate", true},
        {u"DistanceLimit", true},  {u"DistanceUp", false},      {u"DistanceDown", false}};
    const auto& properties = camera->GetProperties();
    const size_t count = std::size(expected);
    // Guards the subtraction below: with fewer properties than expected the unsigned difference
    // would wrap to a huge index.
    ASSERT_GE(properties.size(), count);
    // Counted from the end, so the properties inherited from the base types may change in number
    // without breaking this test.
    const size_t first = properties.size() - count;
    for (size_t i = 0; i < count; ++i)
    {
        CProperty* property = properties[first + i].As<CProperty>();
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(std::u16string(property->GetName()), std::u16string(expected[i].name));
        // The names are plain ASCII, so copying them unit by unit into a narrow string gives a
        // readable failure message.
        EXPECT_EQ((property->GetFlags() & PropertyFlagSaved) != 0, expected[i].saved)
            << std::string(expected[i].name, expected[i].name + std::char_traits<char16_t>::length(expected[i].name));
    }
    EXPECT_FLOAT_EQ(camera->TargetLockProperty().Get(), 0.1f);
    // The first component is the speed limit while MoveFast is held and the second the limit
    // without it, as the movement tests below show.
    EXPECT_FLOAT_EQ(camera->VelocityProperty().Get().x, 1.0f);
    EXPECT_FLOAT_EQ(camera->VelocityProperty().Get().y, 2.0f);
    EXPECT_FLOAT_EQ(camera->MoveAccelerationProperty().Get(), 100.0f);
    EXPECT_FLOAT_EQ(camera->LatitudeProperty().Get(), 80.0f);
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 10.0f);
    EXPECT_FLOAT_EQ(camera->MinHeightProperty().Get(), 1.75f);
    // DistanceLimit holds the step in x, the nearest distance in y and the farthest in z.
    EXPECT_FLOAT_EQ(camera->DistanceLimitProperty().Get().y, 10.0f);
    EXPECT_FLOAT_EQ(camera->DistanceLimitProperty().Get().z, 50.0f);
    EXPECT_EQ(std::u16string(camera->DistanceUpProperty().GetHandlerName()), u"Distance:Up");
    EXPECT_EQ(std::u16string(camera->DistanceDownProperty().GetHandlerName()), u"Distance:Down");
}

// Shows the order inside one update: gain speed, cap it, move the point, then apply friction. Were
// friction applied before the move, the point would not creep at all with the default
// acceleration.
TEST_F(CameraRadialTest, FrictionOutweighsTheDefaultAccelerationButNotALargeOne)
{
    CTxCamera3Radial* camera = MakeCamera();
    camera->Update(kFrame); // face the point first
    camera->MoveForwardProperty().SetBool(true);
    // Each frame starts again from rest: the point creeps by one frame's gain, never faster.
    for (int frame = 1; frame <= 120; ++frame)
    {
        // The gain of 100 / 60 = 1.67 is less than the 6.67 that friction takes, so the speed is
        // back at exactly 0 after the frame, though the point has already moved by that frame's
        // gain.
        camera->Update(kFrame);
        EXPECT_EQ(PlanarSpeed(*camera), 0.0f);
    }
    // 120 frames of 100 * kFrame * kFrame, about 0.028 each, add up to about 3.33 units. The sign
    // is negative because forward runs toward -x here.
    EXPECT_NEAR(camera->InterestPointProperty().Get().x, -120.0f * 100.0f * kFrame * kFrame, 1e-3f);

    // Now one frame gains about 1667, far over the default limit of 2, so the point moves 2 / 60,
    // about 0.033 units, in that frame.
    camera->MoveAccelerationProperty().Set(100000.0f);
    const float before = camera->InterestPointProperty().Get().x;
    camera->Update(kFrame);
    // Forward is away from the camera: at longitude 0 the camera stands on +x of the point.
    // A whole frame at the speed limit, at once.
    EXPECT_NEAR(camera->InterestPointProperty().Get().x - before, -2.0f * kFrame, 1e-4f);
    EXPECT_NEAR(camera->InterestPointProperty().Get().z, 0.0f, 1e-4f);
}

// Checks both speed limits, then that the speed left after a frame carries the point on once the
// key is released.
TEST_F(CameraRadialTest, MoveFastCapsAtTheFirstVelocityComponentAndReleasedKeysCoast)
{
    CTxCamera3Radial* camera = MakeCamera();
    camera->MoveAccelerationProperty().Set(100000.0f);
    camera->VelocityProperty().Set(F32X2{30.0f, 12.0f});
    camera->Update(kFrame); // face the point first
    camera->MoveRightProperty().SetBool(true);
    // The order matters. The fast turn leaves 30 - 6.67 = 23.33 of speed, which the slow turn must
    // bring down to 12, and the coasting checks below start from what the slow turn leaves.
    for (const bool fast : {true, false})
    {
        SCOPED_TRACE(fast);
        camera->MoveFastProperty().SetBool(fast);
        const F32X3 before = camera->InterestPointProperty().Get();
        camera->Update(kFrame);
        const F32X3 after = camera->InterestPointProperty().Get();
        // The point moves over the x and z axes, so the distance is taken from those two and does
        // not depend on which way right points.
        const float moved = std::hypot(after.x - before.x, after.z - before.z);
        EXPECT_NEAR(moved, (fast ? 30.0f : 12.0f) * kFrame, 1e-4f);
    }
    // The cap held before friction took its share: what is left coasts on and decays.
    const float left = PlanarSpeed(*camera);
    // 12 minus one frame of friction, 400 / 60 = 6.67, leaves about 5.33.
    EXPECT_NEAR(left, 12.0f - 400.0f * kFrame, 1e-3f);
    camera->MoveRightProperty().SetBool(false);
    const F32X3 before = camera->InterestPointProperty().Get();
    camera->Update(kFrame);
    const F32X3 after = camera->InterestPointProperty().Get();
    // With no key held the frame still moves the point by the full 5.33 * kFrame, because friction
    // comes after the move. It then takes the rest, as 5.33 is less than 6.67.
    EXPECT_NEAR(std::hypot(after.x - before.x, after.z - before.z), left * kFrame, 1e-4f);
    for (int frame = 0; frame < 10; ++frame)
        camera->Update(kFrame);
    // Friction stops at rest: taking 6.67 from a smaller speed gives exactly 0, not a movement the
    // other way.
    EXPECT_EQ(PlanarSpeed(*camera), 0.0f);
}

// Step 4, nearest 10, farthest 50, starting from 20. A held key adds a quarter of the step, 1, per
// update, and an event adds the whole 4.
TEST_F(CameraRadialTest, HeldDistanceKeysStepAQuarterPerFrameAndTheEventsAWholeStep)
{
    CTxCamera3Radial* camera = MakeCamera();
    camera->DistanceLimitProperty().Set(F32X3{4.0f, 10.0f, 50.0f});
    camera->DistanceProperty().Set(20.0f);
    camera->MoveDistanceUpProperty().SetBool(true);
    camera->Update(kFrame);
    // A quarter of 4 on top of 20. The step counts updates and not time, so the one-second update
    // that follows adds the same 1.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 21.0f);
    camera->Update(1.0f); // whatever the frame's length
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 22.0f);
    camera->MoveDistanceUpProperty().SetBool(false);

    // Posted from the camera node, the events run its handlers; from elsewhere they do not.
    SendEvent(u"Distance:Up", camera, nullptr);
    // The handler has run by the time SendEvent returns, so the new distance can be read without
    // pumping events: 22 + 4 = 26.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 26.0f);
    // Sending through the camera's own event property works like posting from its node, even with
    // a null handle as the argument: 26 - 4 = 22.
    camera->DistanceDownProperty().Send(GetNullHandle());
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 22.0f);
    CTx* other = MakeTx(u"Other", F32X3{0, 0, 0});
    SendEvent(u"Distance:Up", other, nullptr);
    // The same event name sent from another node leaves the distance alone, so cameras do not
    // answer each other's events.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 22.0f);

    // Limits hold both ways.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(camera->StepDistanceUp());
    // Twenty steps of 4 from 22 would reach 102, so the limit holds at 50. The calls still return
    // true once the limit is reached.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 50.0f);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(camera->StepDistanceDown());
    // Twenty steps down from 50 would go below zero; the distance stops at the nearest value, 10.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 10.0f);

    // Only an Enabled camera steps.
    camera->SetState(kStatePaused);
    // An upward step is the telling one here: the distance already stands at its lower limit, so a
    // downward step would change nothing even in an enabled camera. One step up would give 14.
    SendEvent(u"Distance:Up", camera, nullptr);
    camera->StepDistance(true);
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 10.0f);
}

// The turning speed climbs by 20 a second to at most 10 and falls by 40 a second to 0 once
// AutoRotate is off. Each update changes the speed first and then turns by the new speed.
TEST_F(CameraRadialTest, AutoRotationRampsUpWrapsDownwardPast360AndNeverGoesNegative)
{
    CTxCamera3Radial* camera = MakeCamera();
    camera->LongitudeProperty().Set(359.0f);
    camera->AutoRotateProperty().SetBool(true);
    camera->Update(0.1f);
    // 0.1 seconds at 20 a second gives a speed of 2, which turns the camera by 2 * 0.1 = 0.2
    // degrees in the same update.
    EXPECT_FLOAT_EQ(camera->GetRotationSpeed(), 2.0f);
    EXPECT_FLOAT_EQ(camera->LongitudeProperty().Get(), 359.2f);
    float previous = camera->LongitudeProperty().Get();
    bool wrapped = false;
    for (int frame = 0; frame < 20; ++frame)
    {
        camera->Update(0.1f);
        const float longitude = camera->LongitudeProperty().Get();
        EXPECT_GE(longitude, 0.0f);
        EXPECT_LE(longitude, 360.0f);
        // A longitude smaller than the one before can come only from the wrap, as the speed is
        // never negative here. The turns of 0.2, 0.4 and 0.6 take 359 past 360 on the third
        // update, the second of this loop.
        wrapped = wrapped || longitude < previous;
        previous = longitude;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_FLOAT_EQ(camera->GetRotationSpeed(), 10.0f);

    camera->AutoRotateProperty().SetBool(false);
    camera->LongitudeProperty().Set(0.0f);
    camera->Update(0.1f);
    // Slowing takes 40 * 0.1 = 4 from the full speed of 10, and the camera turns on by 6 * 0.1 =
    // 0.6.
    EXPECT_FLOAT_EQ(camera->GetRotationSpeed(), 6.0f);
    EXPECT_FLOAT_EQ(camera->LongitudeProperty().Get(), 0.6f);
    for (int frame = 0; frame < 5; ++frame)
        camera->Update(0.1f);
    // The speed goes 6, 2, 0 and stays there. It does not run below zero, which would turn the
    // camera back.
    EXPECT_EQ(camera->GetRotationSpeed(), 0.0f);
    EXPECT_GE(camera->LongitudeProperty().Get(), 0.6f);
}

// TargetLock is both the share of the gap closed per update and the gap at which the point lands
// exactly on the target. Zero and negative values put it there in the first update.
TEST_F(CameraRadialTest, TargetLockBlendsThenSnapsAndZeroOrNegativeJumps)
{
    const struct
    {
        float lock;
        // 1 for the locks that jump at once. 0 is no count: it marks the case that blends over
        // many frames.
        int framesToSnap;
    } cases[] = {{0.0f, 1}, {-1.0f, 1}, {0.1f, 0}};
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lock);
        // A folder per case, Lock0, Lock1 and Lock2, keeps the cameras and targets of the cases
        // from sharing paths.
        const std::u16string folder = u"Lock" + std::u16string(1, static_cast<char16_t>(u'0' + index++));
        CTxCamera3Radial* camera = MakeCamera((folder + u"/Camera").c_str());
        CTx* target = MakeTx((folder + u"/Target").c_str(), F32X3{10.0f, 0.0f, 0.0f});
        camera->TargetProperty().SetNode(target->GetHandle());
        camera->TargetLockProperty().Set(c.lock);
        camera->Update(kFrame);
        if (c.framesToSnap == 1)
        {
            EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().x, 10.0f);
        }
        else
        {
            // A tenth of the gap of 10 is closed in the first update, leaving the 9 that the loop
            // starts from.
            EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().x, 1.0f);
            int frames = 1;
            float gap = 9.0f;
            // The gap shrinks by a tenth per frame: 9, 8.1, 7.29 and so on, first falling under
            // 0.1 after about 44 frames. Without the snap it would only approach zero; the limit
            // of 200 keeps a missing snap from hanging the test.
            while (camera->InterestPointProperty().Get().x != 10.0f && frames < 200)
            {
                camera->Update(kFrame);
                ++frames;
                const float now = 10.0f - camera->InterestPointProperty().Get().x;
                // An exact comparison, since the snap sets the point to the target's own value.
                // Before it, the new gap must be nine tenths of the last one.
                if (now != 0.0f)
                    EXPECT_NEAR(now, gap * 0.9f, 1e-4f);
                else
                    EXPECT_LE(gap, 0.1f); // snapped only once within the lock
                gap = now;
            }
            EXPECT_EQ(camera->InterestPointProperty().Get().x, 10.0f);
            // Keeps a point that jumps to the target early from passing as a blend.
            EXPECT_GT(frames, 20);
        }
        // A held key ends the following for good.
        camera->MoveLeftProperty().SetBool(true);
        camera->Update(kFrame);
        // The link itself is cleared, so releasing the key does not resume the following; the
        // target would have to be set again.
        EXPECT_FALSE(camera->TargetProperty().GetTargetNode().IsAlive());
    }
}

// The ground acts twice in an update: it lifts the interest point first, then keeps the camera
// MinHeight above the ground under the camera's own position.
TEST_F(CameraRadialTest, TheGroundLiftsThePointButNeverLowersItAndTheCameraStaysAboveIt)
{
    // A ramp rising along x (texture rows), 0 to 20 units over 40.
    std::vector<float> ramp(5 * 5);
    for (uint32_t row = 0; row < 5; ++row)
        for (uint32_t column = 0; column < 5; ++column)
            ramp[row * 5 + column] = static_cast<float>(row) / 4.0f;
    // Five samples a side over 40 units, so x = 20 is the middle row with value 0.5 and a height
    // of 10.
    CShapeHeightmap* ground = MakeGround(u"Ramp", 5, ramp, 40.0f, 20.0f);
    ASSERT_TRUE(ground->IsReady());
    CTxCamera3Radial* camera = MakeCamera();
    CTx* surface = MakeTx(u"Surface", F32X3{0, 0, 0});
    const char16_t* links[] = {u"/Ground/Ramp"};
    camera->HeightmapProperty().SetLinkTexts(links, 1);
    camera->SurfaceProperty().SetNode(surface->GetHandle());

    // A point below the ground, which is 10 high there; one far above it, which must not be pulled
    // down; and one off the map, where the ground is taken from the nearest edge.
    const F32X3 points[] = {{20.0f, 0.0f, 20.0f}, {20.0f, 100.0f, 20.0f}, {-5.0f, 0.0f, 60.0f}};
    for (const F32X3& start : points)
    {
        SCOPED_TRACE(start.y);
        SetOrbit(*camera, start, 0.0f, -30.0f, 10.0f); // below the point: the ground must lift it
        camera->Update(kFrame);
        const F32X3 point = camera->InterestPointProperty().Get();
        // SampleHeight takes the column axis first, so z comes before x. Clamping to 0..40 repeats
        // what the camera must do for a point beyond the edge: (-5, 60) reads the corner x = 0, z
        // = 40.
        const float under = ground->SampleHeight(std::clamp(start.z, 0.0f, 40.0f), std::clamp(start.x, 0.0f, 40.0f));
        EXPECT_GE(point.y, start.y);
        EXPECT_GE(point.y, under);
        const F32X3 position = camera->PositionProperty().Get();
        const float beneath =
            ground->SampleHeight(std::clamp(position.z, 0.0f, 40.0f), std::clamp(position.x, 0.0f, 40.0f));
        // 1.75 is the default MinHeight. At latitude -30 the camera would hang 5 below its point,
        // so over the first point this rule decides: at x = 28.66 the ground is about 14.33, which
        // puts the camera at 16.08 or higher.
        EXPECT_GE(position.y, beneath + 1.75f - 1e-4f);
        // The surface node follows the camera and not the interest point, and it lies on the
        // ground beneath the camera.
        EXPECT_FLOAT_EQ(surface->PositionProperty().Get().y, std::max(beneath, 0.0f));
        EXPECT_FLOAT_EQ(surface->PositionProperty().Get().x, position.x);
    }

    // A disabled heightmap is no ground: the point and the camera keep their own heights.
    ground->SetState(kStateDisabled);
    SetOrbit(*camera, F32X3{20.0f, 0.0f, 20.0f}, 0.0f, -30.0f, 10.0f);
    camera->Update(kFrame);
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().y, 0.0f);
    // With no ground the plain orbit is left: 0 + 10 * sin(-30) = -5. The surface node falls back
    // to height 0.
    EXPECT_FLOAT_EQ(camera->PositionProperty().Get().y, -5.0f);
    EXPECT_FLOAT_EQ(surface->PositionProperty().Get().y, 0.0f);
}

// The limit pulls a point outside the shape to its border and leaves a point inside as it is.
TEST_F(CameraRadialTest, TheLimitShapeKeepsThePointInsideWhileItIsNotDisabled)
{
    // Both types are registered here from the renderer's own factories, before the first node of
    // either is made.
    RegisterNodeType(u"Tx:Shape", u"", FindRenderNodeFactory(u"Tx:Shape"), true).Release();
    RegisterNodeType(u"Shape:AABB", u"", FindRenderNodeFactory(u"Shape:AABB"), true).Release();
    auto* box = dynamic_cast<CShapeAABB*>(Make(u"Shape:AABB", u"Limit/Box"));
    auto* limit = dynamic_cast<CTxShape*>(Make(u"Tx:Shape", u"Limit/Shape"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(limit, nullptr);
    // The offset is the centre of the box, so 25 with a size of 50 spans 0 to 50 on x and z.
    box->OffsetProperty().Set(F32X3{25.0f, 0.0f, 25.0f});
    box->SizeProperty().Set(F32X3{50.0f, 200.0f, 50.0f});
    limit->ShapeProperty().SetNode(box->GetHandle());
    CTxCamera3Radial* camera = MakeCamera();
    camera->MoveLimitProperty().SetNode(limit->GetHandle());

    camera->InterestPointProperty().Set(F32X3{80.0f, 0.0f, 20.0f});
    camera->Update(kFrame);
    // 80 lies beyond the box and comes back to its face at 50, while z = 20 is already inside and
    // keeps its value.
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().x, 50.0f);
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().z, 20.0f);
    camera->InterestPointProperty().Set(F32X3{10.0f, 0.0f, 20.0f});
    camera->Update(kFrame);
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().x, 10.0f);

    limit->SetState(kStateDisabled);
    camera->InterestPointProperty().Set(F32X3{80.0f, 0.0f, -30.0f});
    camera->Update(kFrame);
    // The point now lies outside on both axes, and neither is pulled back once the shape is
    // disabled.
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().x, 80.0f);
    EXPECT_FLOAT_EQ(camera->InterestPointProperty().Get().z, -30.0f);
}

// Reads the global matrix directly: the right axis is in elements 0 to 2, the backward axis in 8
// to 10 and the position in 12 to 14.
TEST_F(CameraRadialTest, TheCameraLooksDownItsNegativeZAtThePointAndStaysPutWhenOnIt)
{
    CTxCamera3Radial* camera = MakeCamera();
    SetOrbit(*camera, F32X3{5.0f, 1.0f, -3.0f}, 30.0f, 45.0f, 12.0f);
    camera->Update(kFrame);
    const F32X4X4 global = camera->TxGlobalProperty().Get();
    const F32X3 eye{global.m[12], global.m[13], global.m[14]};
    const F32X3 toPoint{5.0f - eye.x, 1.0f - eye.y, -3.0f - eye.z};
    const float length = std::sqrt(toPoint.x * toPoint.x + toPoint.y * toPoint.y + toPoint.z * toPoint.z);
    // The eye stands at exactly the orbit's distance from the point, whatever the two angles are.
    EXPECT_NEAR(length, 12.0f, 1e-4f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(-global.m[8 + k], (&toPoint.x)[k] / length, 1e-5f);
    EXPECT_NEAR(global.m[1], 0.0f, 1e-5f); // level: the right axis has no height
    EXPECT_FLOAT_EQ(camera->PositionGlobalProperty().Get().x, eye.x);

    // At distance 0 the look-at has no direction: the identity turned round, in place.
    camera->DistanceProperty().Set(0.0f);
    // Update takes the distance as it is set: the lower limit of 10 applies to stepping, so 0
    // really puts the eye on the point.
    camera->Update(kFrame);
    const F32X4X4 degenerate = camera->TxGlobalProperty().Get();
    // Half a turn about the y axis: x and z are negated, y stays, and the position is the interest
    // point itself. A division by the zero length would have filled the matrix with NaN instead.
    const float expected[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 5, 1, -3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(degenerate.m[i], expected[i]) << i;
}

// The pass orders the type's instance list so that the cameras not disabled fill the first
// GetActiveCount places. A paused camera is among them but is not updated.
TEST_F(CameraRadialTest, ThePassPutsTheCamerasThatAreNotDisabledFirstAndUpdatesOnlyTheEnabled)
{
    CTxCamera3Radial* disabled = MakeCamera(u"A");
    CTxCamera3Radial* enabled = MakeCamera(u"B");
    CTxCamera3Radial* paused = MakeCamera(u"C");
    disabled->SetState(kStateDisabled);
    paused->SetState(kStatePaused);
    for (CTxCamera3Radial* camera : {disabled, enabled, paused})
        camera->MoveDistanceUpProperty().SetBool(true);
    // The pass takes its frame length from the frame clock and not from an argument, so the clock
    // is given a fixed step and started first.
    SetFixedFrameDelta(kFrame);
    BeginFrameClock();
    RunRadialCameraPass();
    // Set back before the first ASSERT, which leaves the test at once when it fails and would
    // otherwise carry the fixed step into later tests.
    SetFixedFrameDelta(0.0);

    auto* type = FindNodeType(CName(u"Tx:Camera3:Radial")).As<CNodeType>();
    ASSERT_NE(type, nullptr);
    // The pass has put the list in order, so it is no longer marked for sorting.
    EXPECT_FALSE(type->IsDirty());
    ASSERT_EQ(type->GetActiveCount(), 2u);
    const auto& list = type->GetInstances();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].As<CNode>(), disabled);
    // The two active cameras may come in either order; only the disabled one has a fixed place, at
    // the end.
    EXPECT_TRUE(list[0].As<CNode>() == enabled || list[1].As<CNode>() == enabled);
    EXPECT_TRUE(list[0].As<CNode>() == paused || list[1].As<CNode>() == paused);
    // With the key held, an update shows as a quarter of the default step, 10 to 10.5. The two
    // others keep 10, which proves they were skipped.
    EXPECT_FLOAT_EQ(enabled->DistanceProperty().Get(), 10.5f);
    EXPECT_FLOAT_EQ(paused->DistanceProperty().Get(), 10.0f);
    EXPECT_FLOAT_EQ(disabled->DistanceProperty().Get(), 10.0f);

    // A state change marks the list for the next pass.
    disabled->SetState(kStateEnabled);
    RunRadialCameraPass();
    EXPECT_EQ(type->GetActiveCount(), 3u);
}

// The record is read completely and checked before anything is stored, so a failed read cannot
// leave half of a new orbit in the camera.
TEST_F(CameraRadialTest, TheOrbitRecordIsSixLittleEndianFloatsAndABadOneChangesNothing)
{
    CTxCamera3Radial* camera = MakeCamera();
    SetOrbit(*camera, F32X3{1.5f, -2.25f, 3.0f}, 270.0f, 35.0f, 17.0f);
    const std::vector<uint8_t> bytes = WriteStateBytes(*camera);
    ASSERT_EQ(bytes.size(), kCameraRadialStateSize);
    const uint8_t distance17[4] = {0x00, 0x00, 0x88, 0x41}; // 17.0f, low byte first
    // The distance is the last of the six floats, at offset 20. 17.0f is 0x41880000, stored with
    // its low byte first.
    EXPECT_EQ(std::memcmp(bytes.data() + 20, distance17, 4), 0);

    CTxCamera3Radial* other = MakeCamera(u"Other");
    CMemoryReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(other->ReadState(reader));
    // Writing again after the read must give the same bytes, which shows that no value is rounded
    // or wrapped on the way.
    EXPECT_EQ(WriteStateBytes(*other), bytes);

    // Cut short, or carrying a NaN: refused whole, the orbit untouched.
    SetOrbit(*other, F32X3{0, 0, 0}, 10.0f, 20.0f, 30.0f);
    // The orbit is first made different from the record, or a read that wrongly stored its values
    // would go unnoticed.
    const std::vector<uint8_t> before = WriteStateBytes(*other);
    // One byte short of the 24, so the first five floats are whole and only the last is cut.
    CMemoryReader shortReader(bytes.data(), 23);
    EXPECT_FALSE(other->ReadState(shortReader));
    std::vector<uint8_t> poisoned = bytes;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Offset 12 is the fourth float. The three before it are good and must still not be stored.
    std::memcpy(poisoned.data() + 12, &nan, 4);
    CMemoryReader nanReader(poisoned.data(), poisoned.size());
    EXPECT_FALSE(other->ReadState(nanReader));
    EXPECT_EQ(WriteStateBytes(*other), before);
    EXPECT_GE(TakeLog(u"camera record"), 1u);
    TakeLog(u"ends early");
    ClearSavedGameReadFailure();
}

// Ties the map's saved game to the camera's record in both directions: the map must write the same
// bytes the camera writes and read them the same way.
TEST_F(CameraRadialTest, TheLocalMapSavesAndLoadsTheOrbitAsTheCameraWritesAndReadsIt)
{
    CEntityLocal* local =
        MakeLocal(4, 8, std::vector<float>(64, 0.25f), std::vector<float>(64, 0.0f), F32X3{0.0f, 10.0f, 1.0f});
    CTxCamera3Radial* camera = MakeCamera();
    local->CameraProperty().SetNode(camera->GetHandle());
    ASSERT_EQ(local->GetCameraNode(), camera);
    SetOrbit(*camera, F32X3{11.5f, 2.5f, -7.25f}, 123.0f, 61.0f, 33.0f);
    const std::vector<uint8_t> orbit = WriteStateBytes(*camera);

    // Written by the map, the record holds exactly the camera's own bytes.
    std::vector<uint8_t> record = Save(*local);
    // The record is found by content, so the test does not depend on where the map puts it. The
    // six unusual values make a chance match elsewhere very unlikely.
    const auto at = std::search(record.begin(), record.end(), orbit.begin(), orbit.end());
    ASSERT_NE(at, record.end());

    // Another orbit put in their place, read by the map, comes back as the camera reads it.
    CTxCamera3Radial* other = MakeCamera(u"Other");
    SetOrbit(*other, F32X3{-4.0f, 8.0f, 0.5f}, 5.0f, -20.0f, 48.0f);
    const std::vector<uint8_t> replacement = WriteStateBytes(*other);
    // Both orbits take the same number of bytes, so overwriting in place moves nothing else in the
    // record, and the position found above stays valid.
    std::copy(replacement.begin(), replacement.end(), at);
    ASSERT_TRUE(Load(*local, record));
    EXPECT_EQ(WriteStateBytes(*camera), replacement);
    CMemoryReader reader(replacement.data(), replacement.size());
    ASSERT_TRUE(other->ReadState(reader));
    EXPECT_EQ(WriteStateBytes(*other), WriteStateBytes(*camera));
}

namespace
{
// Sends one press or release of a button and delivers it before returning, so the caller can check
// the result on the next line.
void Press(uint32_t device, uint32_t code, bool pressed)
{
    QueueEvent(new CControlButtonEvent(0, device, code, 0, pressed, 0, 0, 0, 0));
    PumpEvents();
}
} // namespace

// Loads the real bindings file next to a camera and plays key and wheel events through it. The
// group sits beside the camera under Scene, and it is this place that decides which camera the
// bindings reach.
TEST_F(CameraRadialTest, TheShippedBindingsDriveACameraNamedCameraBesideThem)
{
    CTxCamera3Radial* camera = MakeCamera(u"Scene/Camera");
    camera->DistanceLimitProperty().Set(F32X3{10.0f, 20.0f, 400.0f});
    camera->DistanceProperty().Set(100.0f);
    // Another map's camera, whose bindings are not these: the wheel here never moves it.
    CTxCamera3Radial* other = MakeCamera(u"Other/Camera");
    other->DistanceLimitProperty().Set(F32X3{10.0f, 20.0f, 400.0f});
    other->DistanceProperty().Set(100.0f);
    auto* group = dynamic_cast<CGroupFile*>(Make(u"Group:File", u"Scene/CameraInput"));
    ASSERT_NE(group, nullptr);
    group->SetFile((SourceTree() / "data/Tarvion/Data/Tarvion/Input/CameraRadial.qor").u16string());
    // The file loads in background jobs, which need events pumped and finished jobs cleared to
    // complete. The loop gives up after 2000 turns of at least a millisecond.
    for (int i = 0; i < 2000 && (group->IsLoading() || group->GetRunningLoadCount() != 0); ++i)
    {
        PumpEvents();
        DeleteFinishedJobs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A node from inside the file proves that the load brought its content. Without this stop, a
    // missing file would show up as a row of failed keys.
    ASSERT_NE(FindNodeFrom(CName(u"Scene/CameraInput/WheelForward/Step"), false, m_Root).As<CNode>(), nullptr);

    const struct
    {
        uint32_t code;
        // A reference to the camera's live property, so the checks below read what the binding has
        // just written.
        CPropertyBool& property;
    } keys[] = {{273, camera->MoveForwardProperty()},     {274, camera->MoveBackwardProperty()},
                {276, camera->MoveLeftProperty()},        {275, camera->MoveRightProperty()},
                {304, camera->MoveFastProperty()},        {280, camera->MoveDistanceUpProperty()},
                {281, camera->MoveDistanceDownProperty()}};
    for (const auto& key : keys)
    {
        SCOPED_TRACE(key.code);
        Press(ControlDeviceKeyboard, key.code, true);
        // The bindings hold the property true while the key is down and clear it on release; the
        // camera itself is not updated here.
        EXPECT_TRUE(key.property.Get());
        Press(ControlDeviceKeyboard, key.code, false);
        EXPECT_FALSE(key.property.Get());
    }

    // One notch, one step: backward out, forward in.
    Press(ControlDeviceMouse, ControlWheelBackward, true);
    Press(ControlDeviceMouse, ControlWheelBackward, false);
    // The step is 10, so 100 becomes 110. If the release counted as well, the distance would be
    // 120.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 110.0f);
    Press(ControlDeviceMouse, ControlWheelForward, true);
    Press(ControlDeviceMouse, ControlWheelForward, false);
    Press(ControlDeviceMouse, ControlWheelForward, true);
    Press(ControlDeviceMouse, ControlWheelForward, false);
    // Two notches forward take 110 down to 90, again one whole step for each press.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 90.0f);
    EXPECT_FLOAT_EQ(other->DistanceProperty().Get(), 100.0f);
}

namespace
{
/// The engine's terrain demo seen through a radial camera.
class CameraRadialDrawTest : public CDemoWindowTest
{
protected:
    // The base window and one engine frame come first, as the render device is asked about only
    // after that frame. Without a display the test is skipped and not failed.
    void SetUp() override
    {
        CDemoWindowTest::SetUp();
        ASSERT_TRUE(m_Started);
        EngineFrame();
        if (!IsRenderDeviceRunning())
            GTEST_SKIP() << "no display";
        RegisterNodeType(
            u"Tx:Camera3:Radial", u"", [](const char16_t* name) -> CNode* { return new CTxCamera3Radial(name); }, false)
            .Release();
    }

    void TearDown() override
    {
        // The camera lives in the demo's tree, so its handle is let go before the base class takes
        // the demo down.
        m_Camera.Release();
        CDemoWindowTest::TearDown();
    }

    /// Frames with the camera pass, as the play state runs it, then the window drawn.
    std::vector<uint8_t> DrawAfterFrames()
    {
        // The pass comes before the engine frame, so the frame is drawn with the camera's new
        // transform and not the one from the frame before.
        for (int frame = 0; frame < 3; ++frame)
        {
            RunRadialCameraPass();
            EngineFrame();
        }
        return Draw();
    }

    CHandle m_Camera;
};
} // namespace

// Checks the camera in a real picture: the view must hold still while nothing happens, then change
// clearly after one step outward.
TEST_F(CameraRadialDrawTest, TheFrameChangesAfterDistanceUpXvfb)
{
    ASSERT_TRUE(Load(u"../../Data/Demo/Terrain.qor"));
    auto* heightmap = Find<CShapeHeightmap>(u"/Demo/Ground");
    ASSERT_NE(heightmap, nullptr);
    // The heightmap becomes ready over several frames. The camera needs it as its ground, so the
    // test waits up to 2000 frames for it.
    for (int frame = 0; frame < 2000 && !heightmap->GetReady(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(heightmap->GetReady());
    Find<CNode>(u"/Demo/Swoop")->SetState(kStateDisabled);
    ASSERT_NE(OpenWindow(), nullptr);

    m_Camera = CreateNodeAtPath(CName(u"Tx:Camera3:Radial"), CName(u"Orbit"), m_Demo);
    auto* camera = m_Camera.As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    camera->SetState(kStateEnabled);
    // The link is relative to the camera: Orbit stands in the demo beside Ground, so one level up
    // leads to it.
    const char16_t* ground[] = {u"../Ground"};
    camera->HeightmapProperty().SetLinkTexts(ground, 1);
    // A step of 400, so a single event takes the distance from 300 to 700, a change large enough
    // to see.
    camera->DistanceLimitProperty().Set(F32X3{400.0f, 50.0f, 3000.0f});
    // The point starts at height 0, under the hills, so the later check for a height above 0
    // proves that the heightmap lifted it.
    camera->InterestPointProperty().Set(F32X3{1024.0f, 0.0f, 1024.0f});
    camera->LatitudeProperty().Set(35.0f);
    camera->LongitudeProperty().Set(90.0f);
    camera->DistanceProperty().Set(300.0f);
    camera->NearProperty().Set(1.0f);
    // Beyond the farthest orbit distance of 3000, so the interest point stays within the view's
    // depth wherever the steps take the camera.
    camera->FarProperty().Set(5000.0f);
    // The window sees through the radial camera itself.
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    window->Camera3Property().SetNode(m_Camera);

    const std::vector<uint8_t> near = DrawAfterFrames();
    ASSERT_EQ(near.size(), kWidth * kHeight * 4u);
    // Above the ground under it, above its point.
    const F32X3 position = camera->PositionGlobalProperty().Get();
    EXPECT_GT(position.y, camera->InterestPointProperty().Get().y);
    EXPECT_GT(camera->InterestPointProperty().Get().y, 0.0f); // lifted onto the hills

    // What the player sees: the window's part of the screen, once the frame has reached it.
    const unsigned long x = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(x, 0u);
    auto frame = [this] {
        RunRadialCameraPass();
        EngineFrame();
    };
    auto isGreen = [](int r, int g, int b) { return g > r && g > b; };
    SScreenImage before;
    // A drawn frame reaches the screen with some delay, so each try runs another frame and looks
    // again, for up to 20 seconds. It is enough when more than half of the pixels are green; rgb
    // holds three values per pixel.
    ASSERT_TRUE(WaitForScreen(
        x, before,
        [&](const SScreenImage& image) {
            frame();
            return image.Count(isGreen) > image.rgb.size() / 3 / 2;
        },
        std::chrono::seconds(20)))
        << "the ground is not on the screen";
    // Nothing moves: the screen holds still.
    SScreenImage still;
    // One more frame with nothing changed. Compared with the first image below, it shows how much
    // the screen differs by itself.
    frame();
    ASSERT_TRUE(ReadScreenUnderWindow(x, still));

    SendEvent(u"Distance:Up", camera, nullptr);
    // The distance changes as soon as the event is sent. The picture follows only when the next
    // pass and frame have run.
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), 700.0f);
    // Farther out the horizon drops and the hills shrink: much of the picture differs.
    auto changedPixels = [](const SScreenImage& a, const SScreenImage& b) {
        // A pixel counts as changed when its three channel differences add up to more than 24: 8
        // in each channel does not count, 9 in each does. Images of different sizes count as
        // changed throughout.
        size_t changed = 0;
        if (a.rgb.size() != b.rgb.size())
            return a.rgb.size() / 3;
        for (size_t i = 0; i < a.rgb.size(); i += 3)
            if (std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) +
                    std::abs(a.rgb[i + 2] - b.rgb[i + 2]) >
                24)
                ++changed;
        return changed;
    };
    // Less than one percent may differ at rest. The step below must change more than ten percent,
    // so screen noise cannot pass for a camera move.
    EXPECT_LT(changedPixels(before, still), before.rgb.size() / 3 / 100);
    SScreenImage after;
    // Kept outside the wait so that the count from the last try is still there for the failure
    // message.
    size_t changed = 0;
    EXPECT_TRUE(WaitForScreen(
        x, after,
        [&](const SScreenImage& image) {
            frame();
            changed = changedPixels(before, image);
            return changed > image.rgb.size() / 3 / 10;
        },
        std::chrono::seconds(20)))
        << changed << " pixels changed";
}
