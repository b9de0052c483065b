// The markers over the people of the Walk scenario's meadow, in the window (xvfb): a favourite's marker comes from the people's marker pool and its "Projection" holds the
// window pixel where the person stands (through the map's camera and the window's size), while a
// person neither favourite nor in a critical state, beyond the people's range, gets none.
#include "engine/core/NodePath.h"
#include "engine/render/Device.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/MapView.h"
#include "game/sim/service/ComponentKinds.h"
#include "tests/support/ScenarioFixture.h"

#include <cmath>
#include <cstdlib>

namespace
{
class ScenarioMarkersTest : public ScenarioFixture
{
};

/// The window's picture, read back after drawing it (rows from the bottom).
struct CMarkerPicture
{
    std::vector<uint8_t> pixels;
    U32X2 size{};

    /// The colour at x from the left and y from the top.
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(size.y - 1 - y) * size.x + size_t(x)) * 4]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && uint32_t(x) < size.x && uint32_t(y) < size.y; }
};

CMarkerPicture DrawMarkerPicture(CWindow& window)
{
    CMarkerPicture picture;
    window.Render(0);
    picture.size = window.SizeProperty().Get();
    ReadBackBufferRGBA8(picture.pixels, picture.size.x, picture.size.y);
    return picture;
}

/// The marker's dot is gold (0.95, 0.75, 0.3), nearer it than the people's skin and clothes.
bool IsMarkerDotColour(const uint8_t* c)
{
    return std::abs(c[0] - 242) <= 14 && std::abs(c[1] - 191) <= 14 && std::abs(c[2] - 77) <= 20;
}

/// Gold pixels within a few pixels of (x, y) from the top left.
int CountMarkerDotPixels(const CMarkerPicture& picture, float x, float y)
{
    int count = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
        {
            const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (picture.Inside(px, py) && IsMarkerDotColour(picture.At(px, py)))
                ++count;
        }
    return count;
}
} // namespace

TEST_F(ScenarioMarkersTest, AFavouritesMarkerStandsAtItsPixel)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Walk", 7))) << "stopped at phase " << Runner().GetPhase();
    auto* people = dynamic_cast<CEntityHumanAlive*>(FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CNode>());
    ASSERT_NE(people, nullptr);
    ASSERT_GE(people->GetUsedIds().size(), 2u);
    CComponentUI& markers = people->GetMarkers();
    auto* pool = dynamic_cast<CGroupClone*>(markers.GetPool().As<CNode>());
    ASSERT_NE(pool, nullptr) << "the people's marker pool (Pool/UI)";
    const F32X2 range = markers.UiDistanceRangeProperty().Get();
    ASSERT_GT(range.y, range.x) << "people show markers within a range";

    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    ASSERT_NE(window, nullptr);
    CComponentLocation* location = CComponentLocation::Of(people);
    ASSERT_NE(location, nullptr);
    CHandle kept;
    auto* camera = dynamic_cast<CTxCamera*>(MapViewCamera(location->GetMap(), kept));
    ASSERT_NE(camera, nullptr);
    auto* visual = dynamic_cast<CComponent3D*>(people->GetComponent(kComponentCategory3D));
    ASSERT_NE(visual, nullptr);

    // Where each person's marker belongs: the anchor above the person through the camera.
    struct CExpected
    {
        bool inView = false;
        float sx = 0.0f, hy = 0.0f, distance = 0.0f;
    };
    const auto expect = [&](uint16_t id) {
        CExpected e;
        if (!location->IsOnMap(id))
            return e; // in a shelter or not placed: no marker
        F32X3 p = visual->GetWorldPosition(id);
        p.y += people->GetHeight().GetEffectiveValue(id) + markers.UiOffsetProperty().Get();
        F32X4 clip;
        TransformVector4(clip, F32X4{p.x, p.y, p.z, 1.0f}, camera->GetCameraMatrices()->viewProjection);
        e.sx = clip.x / clip.w * 0.5f + 0.5f;
        e.hy = clip.y / clip.w * 0.5f;
        e.inView = clip.z > 0.0f && e.sx > -0.1f && e.sx < 1.1f && e.hy > -0.6f && e.hy < 0.6f;
        const F32X3 eye = camera->PositionGlobalProperty().Get();
        e.distance = std::sqrt((eye.x - p.x) * (eye.x - p.x) + (eye.y - p.y) * (eye.y - p.y) + (eye.z - p.z) * (eye.z - p.z));
        return e;
    };
    // The view draws a few frames before its camera holds the meadow's matrices.
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    uint16_t favourite = kNoInstanceId;
    for (uint16_t id : people->GetUsedIds())
        if (expect(id).inView)
        {
            favourite = id;
            break;
        }
    ASSERT_NE(favourite, kNoInstanceId) << "the camera looks at the meadow's people";
    people->GetFavorite().SetFavorite(favourite, true);
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();

    const U32X2 size = window->SizeProperty().Get();
    for (uint16_t id : people->GetUsedIds())
    {
        const CExpected e = expect(id);
        CNode* marker = markers.GetMarker(id).As<CNode>();
        if (id == favourite)
        {
            ASSERT_NE(marker, nullptr);
            EXPECT_EQ(marker->GetParent(), pool);
            F32X3 at{};
            ASSERT_TRUE(GetUiF32X3(*FindPropertyChild(marker, u"Projection").As<CNode>(), at));
            EXPECT_NEAR(at.x, e.sx * float(size.x), 1.0f);
            EXPECT_NEAR(at.y, float(size.y) * (0.5f - e.hy), 1.0f);
            EXPECT_NEAR(at.z, -e.distance, 1.0f);
        }
        else if (!e.inView || e.distance >= range.y)
            EXPECT_EQ(marker, nullptr) << "person " << id << " at " << e.distance;
    }

    // On screen: the marker's dot at the projected pixel and, just above it, the name's plate,
    // darker than the dot and not the land's own colour everywhere.
    CNode* favouriteMarker = markers.GetMarker(favourite).As<CNode>();
    ASSERT_NE(favouriteMarker, nullptr);
    F32X3 at{};
    ASSERT_TRUE(GetUiF32X3(*FindPropertyChild(favouriteMarker, u"Projection").As<CNode>(), at));
    RunFrame();
    CMarkerPicture picture = DrawMarkerPicture(*window);
    ASSERT_TRUE(picture.Inside(int(at.x), int(at.y))) << "the favourite stands in the window";
    EXPECT_GE(CountMarkerDotPixels(picture, at.x, at.y), 9) << "the dot at " << at.x << ", " << at.y;
    int plate = 0;
    for (int dy = 10; dy <= 24; ++dy)
        if (picture.Inside(int(at.x), int(at.y) - dy))
        {
            const uint8_t* c = picture.At(int(at.x), int(at.y) - dy);
            plate += (c[0] + c[1] + c[2] < 240 || (c[0] > 200 && c[1] > 190 && c[2] > 170)) ? 1 : 0; // plate or letters
        }
    EXPECT_GE(plate, 8) << "the name's plate above the dot";
    // Only shown markers are drawn: the pool's free clones draw nothing, so no gold dot stands
    // at a person without a marker.
    for (uint16_t id : people->GetUsedIds())
        if (id != favourite && markers.GetMarker(id).As<CNode>() == nullptr)
        {
            const CExpected e = expect(id);
            const float x = e.sx * float(size.x), y = float(size.y) * (0.5f - e.hy);
            if (e.inView && picture.Inside(int(x), int(y)) && std::abs(x - at.x) > 12.0f)
                EXPECT_LT(CountMarkerDotPixels(picture, x, y), 3) << "person " << id << " has no marker";
        }

    // Half faded: the dot lets half of the land through (the marker's "Alpha" reaches each part's
    // opacity); the land itself is read once the marker has gone.
    const int dotX = int(std::lround(at.x)), dotY = int(std::lround(at.y));
    const uint8_t full = picture.At(dotX, dotY)[0];
    CNode* alpha = FindPropertyChild(favouriteMarker, u"Alpha").As<CNode>();
    ASSERT_NE(alpha, nullptr);
    auto* alphaValue = dynamic_cast<CPropertyF32*>(alpha->FindProperty(CName(u"Value")).As<CProperty>());
    ASSERT_NE(alphaValue, nullptr);
    alphaValue->Set(0.5f);
    const uint8_t half = DrawMarkerPicture(*window).At(dotX, dotY)[0];

    // No longer a favourite: the marker goes back to the pool at the next frame, unless the
    // person stands near enough in a critical state; a marker given back is no longer drawn.
    people->GetFavorite().SetFavorite(favourite, false);
    RunFrame();
    if (expect(favourite).distance >= range.y)
        EXPECT_EQ(markers.GetMarker(favourite).As<CNode>(), nullptr);
    EXPECT_EQ(pool->IsAllDisabled(), markers.GetMarker(favourite).As<CNode>() == nullptr);
    if (markers.GetMarker(favourite).As<CNode>() == nullptr)
    {
        picture = DrawMarkerPicture(*window);
        EXPECT_LT(CountMarkerDotPixels(picture, at.x, at.y), 3) << "the dot left with the marker";
        const uint8_t land = picture.At(dotX, dotY)[0];
        EXPECT_GT(half, land + (full - land) / 4) << int(full) << " over " << int(land);
        EXPECT_LT(half, full - (full - land) / 4) << int(full) << " over " << int(land);
    }
}
