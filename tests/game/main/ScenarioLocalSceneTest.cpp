// What a new game's maps draw: every "Drawn" set of the entity tree that can hold something of the
// local map is reached by the local play's scene layer (directly, or through a set that gathers
// the tree it lies in), and those of the region by the region's; the set that gathers the kinds'
// looks takes nothing from outside a "Drawn" set. In the window (xvfb) a storage hut and a pile of
// logs placed on the generated map show where they stand.
#include "engine/nodes/value/Set.h"
#include "engine/render/view/Layer.h"
#include "game/play/CameraRadial.h"
#include "game/play/DeployTools.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/Pile.h"
#include "tests/support/ScenarioMeadow.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr const char16_t* kLocalScenePath = u"/Tarvion/Entity/Local/Map/Scene";
constexpr const char16_t* kRegionScenePath = u"/Tarvion/Entity/Region/Scene";
constexpr const char16_t* kLocalCameraPath = u"/Tarvion/Entity/Local/Map/View/Camera";

bool IsWithin(CNode* node, CNode* root)
{
    for (CNode* at = node; at != nullptr; at = at->GetParent())
        if (at == root)
            return true;
    return false;
}

/// Whether the set named "Drawn" holds drawn nodes (a set of Tx:Render).
bool IsDrawnSet(CNode* node)
{
    auto* set = dynamic_cast<CSet*>(node);
    return set != nullptr && node->GetNameText() == u"Drawn" && set->NodeTypeProperty().Get() == u"Tx:Render";
}

/// Every node below the root (itself included), parent first.
void Walk(CNode* root, const std::function<void(CNode*)>& visit)
{
    visit(root);
    for (const CHandle& child : root->GetChildren())
        if (CNode* node = child.As<CNode>())
            Walk(node, visit);
}

/// How the layer at the path reaches the set: linked itself, or gathered by a linked set whose
/// trees hold it (a set of the same node type collects the whole tree it is given).
bool LayerReaches(CLayerScene& layer, CSet& drawn)
{
    for (const CPropertyLink& link : layer.SetProperty().GetLinks())
    {
        auto* set = dynamic_cast<CSet*>(link.GetTargetNode().Get());
        if (set == nullptr)
            continue;
        if (set == &drawn)
            return true;
        if (set->NodeTypeProperty().Get() != drawn.NodeTypeProperty().Get())
            continue;
        for (const CPropertyLink& tree : set->NodeTreeProperty().GetLinks())
            if (IsWithin(&drawn, tree.GetTargetNode().As<CNode>()))
                return true;
    }
    return false;
}

/// Whether a live member of the sets the layer links to.
bool LayerHolds(CLayerScene& layer, const CHandle& node)
{
    for (const CPropertyLink& link : layer.SetProperty().GetLinks())
        if (auto* set = dynamic_cast<CSet*>(link.GetTargetNode().Get()); set != nullptr && set->Contains(node))
            return true;
    return false;
}

/// The pixels of two pictures of one size that differ within `reach` of where the world point
/// shows through the local camera; -1 when the point is out of the picture.
int ChangedNear(const CPicture& a, const CPicture& b, const F32X3& p, int32_t reach)
{
    int32_t x = 0, y = 0;
    if (!ProjectThroughCamera(kLocalCameraPath, p, a.width, a.height, x, y) || x < 0 || y < 0 ||
        x >= int32_t(a.width) || y >= int32_t(a.height))
        return -1;
    int changed = 0;
    for (int32_t py = std::max(y - reach, 0); py <= std::min(y + reach, int32_t(a.height) - 1); ++py)
        for (int32_t px = std::max(x - reach, 0); px <= std::min(x + reach, int32_t(a.width) - 1); ++px)
            changed += PixelDiffers(a, b, size_t(py) * a.width + size_t(px)) ? 1 : 0;
    return changed;
}

using ScenarioLocalSceneTest = ScenarioMeadowFixture;
} // namespace

TEST_F(ScenarioLocalSceneTest, EveryDrawnSetOfTheMapsIsReachedByTheirScenes)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    auto* local = FindNodeAtPath(kLocalScenePath).As<CLayerScene>();
    auto* region = FindNodeAtPath(kRegionScenePath).As<CLayerScene>();
    CNode* entities = FindNodeAtPath(u"/Tarvion/Entity").As<CNode>();
    CNode* regionTree = FindNodeAtPath(u"/Tarvion/Entity/Region").As<CNode>();
    ASSERT_TRUE(local != nullptr && region != nullptr && entities != nullptr && regionTree != nullptr);

    size_t localSets = 0, regionSets = 0;
    Walk(entities, [&](CNode* node) {
        if (!IsDrawnSet(node))
            return;
        auto& drawn = *static_cast<CSet*>(node);
        const bool onRegion = IsWithin(node, regionTree);
        CLayerScene& scene = onRegion ? *region : *local;
        ++(onRegion ? regionSets : localSets);
        const bool reached = LayerReaches(scene, drawn);
        EXPECT_TRUE(reached) << ToUtf8(node->GetPathText().c_str()) << " is drawn by no set of "
                             << ToUtf8(scene.GetPathText().c_str());
        if (!reached)
            return;
        // What the set holds now is what the layer draws.
        for (const CHandle& member : drawn.GetMembers())
            if (member.IsAlive())
                EXPECT_TRUE(LayerHolds(scene, member)) << ToUtf8(member.As<CNode>()->GetPathText().c_str())
                                                       << " is not in " << ToUtf8(scene.GetPathText().c_str());
    });
    // The kinds of the map: buildings, plants, animals, objects, piles, loads, the people.
    EXPECT_GE(localSets, 30u);
    EXPECT_GE(regionSets, 2u);

    // The gathering set takes only what a "Drawn" set holds: no template, pool or marker master.
    auto* gathered = FindNodeAtPath(u"/Tarvion/Entity/Local/Map/Drawn").As<CSet>();
    ASSERT_NE(gathered, nullptr);
    EXPECT_GT(gathered->GetNodeCount(), 0u);
    for (const CHandle& member : gathered->GetMembers())
    {
        CNode* node = member.As<CNode>();
        if (node == nullptr)
            continue;
        bool inDrawn = false;
        for (CNode* at = node->GetParent(); at != nullptr && !inDrawn; at = at->GetParent())
            inDrawn = IsDrawnSet(at);
        EXPECT_TRUE(inDrawn) << ToUtf8(node->GetPathText().c_str()) << " is drawn but lies in no \"Drawn\" set";
    }
}

TEST_F(ScenarioLocalSceneTest, AHutAndALogPilePlacedOnTheMapShowWhereTheyStand)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    const CMapBounds& bounds = map->GetMapBounds();
    float u = 0.0f, v = 0.0f;
    ASSERT_TRUE(FindDeployPointNear(0.5f * float(bounds.minColumn + bounds.maxColumn),
                                    0.5f * float(bounds.minRow + bounds.maxRow), 60, u, v));

    struct SPlaced
    {
        const char16_t* entity;
        float dx, dy;
        CEntity* kind = nullptr;
        uint16_t id = kNoInstanceId;
        F32X3 at{};
    };
    // A hut as a site first shows it (bare earth, stakes and logs), and a stack of logs beside it.
    SPlaced placed[] = {{u"/Tarvion/Entity/Local/Construction/List/Hut/Entity", 0.0f, 0.0f},
                        {u"/Tarvion/Entity/Resource/List/Log/Pile/Entity", -3.5f, 0.5f}};
    for (SPlaced& p : placed)
    {
        SCOPED_TRACE(ToUtf8(p.entity));
        p.kind = FindNodeAtPath(p.entity).As<CEntity>();
        ASSERT_NE(p.kind, nullptr);
        CComponentLocation* location = CComponentLocation::Of(p.kind);
        ASSERT_NE(location, nullptr);
        p.id = location->SpawnAt(std::floor(u) + p.dx, std::floor(v) + p.dy, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(p.id, kNoInstanceId);
        if (auto* pile = dynamic_cast<CEntityPile*>(p.kind))
            EXPECT_GT(pile->GetStorage().Add(p.id, nullptr, 10.0f), 0.0f);
        CComponent3D* look = GetEntityVisual(*p.kind);
        ASSERT_NE(look, nullptr);
        p.at = look->GetWorldPosition(p.id);
        p.at.y += 0.15f;
    }
    // The game's next step shows what was placed.
    ASSERT_TRUE(AdvanceMinutes(1));
    // Close over the pair, between them.
    auto* camera = FindNodeAtPath(kLocalCameraPath).As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    camera->InterestPointProperty().Set(
        F32X3{0.5f * (placed[0].at.x + placed[1].at.x), placed[0].at.y, 0.5f * (placed[0].at.z + placed[1].at.z)});
    camera->DistanceProperty().Set(camera->DistanceLimitProperty().Get().x);
    // Until the camera has come to rest: the deploy ring under the pointer moves with it.
    for (int frame = 0; frame < 120; ++frame)
        RunFrame();
    const std::filesystem::path home(std::getenv("HOME"));
    const CMeadowPicture shown = ShootPicture(home / "Placed.png");
    ASSERT_GT(shown.width, 0u);

    for (SPlaced& p : placed)
        p.kind->DestroyInstance(p.id, nullptr, u"Test");
    for (int frame = 0; frame < 20; ++frame)
        RunFrame();
    const CMeadowPicture empty = ShootPicture(home / "Removed.png");
    ASSERT_EQ(empty.width, shown.width);

    // Most of the square about each place: the building's marker alone, a dot over its middle,
    // changes a few pixels even where the building itself is not drawn.
    const int32_t reach = int32_t(shown.width / 80);
    const int enough = (2 * reach + 1) * (2 * reach + 1) / 3;
    for (const SPlaced& p : placed)
        EXPECT_GT(ChangedNear(shown, empty, p.at, reach), enough)
            << ToUtf8(p.entity) << " does not show (" << home / "Placed.png"
            << ")";
}
