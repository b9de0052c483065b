// The markers over the people of the Walk scenario's meadow, in the window (xvfb): a favourite's marker comes from the people's marker pool and its "Projection" holds the
// window pixel where the person stands (through the map's camera and the window's size), while a
// person neither favourite nor in a critical state, beyond the people's range, gets none.
#include "engine/core/NodePath.h"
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

    // No longer a favourite: the marker goes back to the pool at the next frame, unless the
    // person stands near enough in a critical state.
    people->GetFavorite().SetFavorite(favourite, false);
    RunFrame();
    if (expect(favourite).distance >= range.y)
        EXPECT_EQ(markers.GetMarker(favourite).As<CNode>(), nullptr);
    EXPECT_EQ(pool->IsAllDisabled(), markers.GetMarker(favourite).As<CNode>() == nullptr);
}
