// The people's toolbar while a new game plays on its generated local map, in the window (xvfb):
// the play state binds its sheet to the player's people, whose group fills the build menu with
// the buildings they may raise, one button a building sending "User:Blueprint"; the counts'
// value nodes are where the people's group writes them, and the bar shows at the top left,
// clear of the speed bar and the notifications at the top right.
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/GroupPanels.h"
#include "tests/support/ScenarioMeadow.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <set>
#include <string>

namespace
{
constexpr const char16_t* kSheet = u"/Tarvion/GUI/Toolbarr/Faction/Center/Property";

CNode* At(const std::u16string& path)
{
    return FindNodeAtPath(path.c_str()).As<CNode>();
}

/// The bar's back (GUI/Toolbar.qor: 0.15, 0.12, 0.09 behind each count).
bool IsCountBack(const uint8_t* p)
{
    return std::abs(int(p[0]) - 38) < 8 && std::abs(int(p[1]) - 31) < 8 && std::abs(int(p[2]) - 23) < 8;
}

/// The bar's back pixels in the top rows of the left three fifths (where the bar stands) or of
/// the rest.
size_t CountBackPixels(const CMeadowPicture& picture, bool left)
{
    const uint32_t split = picture.width * 3 / 5;
    size_t count = 0;
    for (uint32_t y = 0; y < std::min(picture.height, 60u); ++y)
        for (uint32_t x = left ? 0 : split; x < (left ? split : picture.width); ++x)
            count += IsCountBack(&picture.pixels[(size_t(y) * picture.width + x) * picture.channels]) ? 1 : 0;
    return count;
}

class ScenarioToolbarTest : public ScenarioMeadowFixture
{
protected:
    /// The shown buttons of the build menu, by their place: (place, the type's definition name).
    static std::vector<std::pair<float, std::u16string>> BuildMenuOrder()
    {
        std::vector<std::pair<float, std::u16string>> order;
        CNode* pools = At(std::u16string(kSheet) + u"/Create/Build/Construction/Pool");
        if (pools == nullptr)
            return order;
        for (const CHandle& category : pools->GetChildren())
            for (const CHandle& child : category.As<CNode>()->GetChildren())
            {
                CNode* item = child.As<CNode>();
                if (item == nullptr || item->GetStateIndex() == kStateDisabled)
                    continue;
                auto* main = dynamic_cast<CTxLayout*>(item->FindChild(CName(u"Main")).As<CNode>());
                CEntityBase* type = ResolveEntityHandle(GetPanelHandle(*item));
                if (main != nullptr && type != nullptr)
                    order.emplace_back(main->LayoutSortProperty().Get(), type->GetDefinitionName());
            }
        std::sort(order.begin(), order.end());
        return order;
    }
};
} // namespace

TEST_F(ScenarioToolbarTest, TheBoundToolbarOffersTheBuildingsAndShowsAtTheTopLeft)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    ASSERT_NE(faction->GetComponent(kComponentKindGroupPanels), nullptr) << "the people's panels component";

    const std::u16string sheet(kSheet);
    CNode* property = At(sheet);
    ASSERT_NE(property, nullptr);
    EXPECT_NE(property->GetStateIndex(), kStateDisabled) << "the play state binds the sheet";
    for (const char16_t* count : {u"Total", u"Male", u"Female", u"Adult", u"Working"})
        EXPECT_NE(At(sheet + u"/Group/Faction/" + count), nullptr) << std::string(count, count + 1);

    // The build menu: every building type offered to the people, one button each.
    CNode* build = At(sheet + u"/Create/Build");
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->GetStateIndex(), kStateEnabled);
    auto* ready = dynamic_cast<CPropertyBool*>(GetPanelNodeValue(build));
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(ready->Get()) << "the local map is ready";
    std::vector<uint32_t> offered;
    // (place in the menu, the type's definition name) of each button.
    std::vector<std::pair<float, std::u16string>> places;
    CNode* pools = At(sheet + u"/Create/Build/Construction/Pool");
    ASSERT_NE(pools, nullptr);
    for (const CHandle& category : pools->GetChildren())
        for (const CHandle& child : category.As<CNode>()->GetChildren())
        {
            CNode* item = child.As<CNode>();
            if (item == nullptr || item->GetStateIndex() == kStateDisabled)
                continue;
            const uint32_t handle = GetPanelHandle(*item);
            offered.push_back(handle);
            if (auto* main = dynamic_cast<CTxLayout*>(item->FindChild(CName(u"Main")).As<CNode>());
                main != nullptr && ResolveEntityHandle(handle) != nullptr)
                places.emplace_back(main->LayoutSortProperty().Get(), ResolveEntityHandle(handle)->GetDefinitionName());
            auto* button = dynamic_cast<CUiButton*>(item->FindChild(CName(u"Pick")).As<CNode>());
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->EventProperty().Get(), u"User:Blueprint");
            CEntityBase* type = ResolveEntityHandle(handle);
            ASSERT_NE(type, nullptr);
            EXPECT_TRUE(IsOfferedToPlayer(*type));
            auto* noun = dynamic_cast<CPropertyString*>(GetPanelNodeValue(At(item->GetPathText() + u"/Property/Noun")));
            ASSERT_NE(noun, nullptr);
            EXPECT_FALSE(noun->Get().empty()) << "a button without a caption";
        }
    // The building types, and the area types but the chopping area's and the building site's.
    size_t buildings = 0;
    size_t areas = 0;
    for (const char16_t* family : {u"Entity:Construction", u"Entity:Area"})
        if (const CNodeType* type = FindNodeType(CName(family)).As<CNodeType>())
            for (const CHandle& handle : type->GetInstances())
                if (auto* entity = handle.As<CEntityBase>(); entity != nullptr &&
                                                             !entity->TypeNameStartsWith(u"Entity:Area:Chop") &&
                                                             !entity->TypeNameStartsWith(u"Entity:Area:Build") &&
                                                             IsOfferedToPlayer(*entity))
                    ++(family[7] == u'C' ? buildings : areas);
    EXPECT_GT(buildings, 0u);
    EXPECT_EQ(offered.size(), buildings + areas);
    // The menu reads alike in every run: no two buttons share a place, and those that ask as much
    // of the people stand in the order of their names.
    ASSERT_EQ(places.size(), offered.size());
    std::sort(places.begin(), places.end());
    for (size_t i = 1; i < places.size(); ++i)
    {
        EXPECT_LT(places[i - 1].first, places[i].first) << "two buttons share a place";
        if (std::floor(places[i - 1].first / 100.0f) == std::floor(places[i].first / 100.0f))
            EXPECT_LT(places[i - 1].second, places[i].second) << "not in the order of the names";
    }

    // Switching the god mode fills the menu again at the next frame: an item let go of before
    // comes back at once, and switched off again the menu offers what it did.
    const auto shownOffers = [&] {
        std::set<uint32_t> shown;
        for (const CHandle& category : pools->GetChildren())
            for (const CHandle& child : category.As<CNode>()->GetChildren())
                if (CNode* item = child.As<CNode>(); item != nullptr && item->GetStateIndex() != kStateDisabled)
                    shown.insert(GetPanelHandle(*item));
        return shown;
    };
    const std::set<uint32_t> before(offered.begin(), offered.end());
    ASSERT_EQ(shownOffers(), before);
    for (const CHandle& category : pools->GetChildren())
        for (const CHandle& child : category.As<CNode>()->GetChildren())
            if (CNode* item = child.As<CNode>(); item != nullptr && item->GetStateIndex() != kStateDisabled &&
                                                 shownOffers().size() == before.size())
                UnbindEntityPanel(child);
    ASSERT_EQ(shownOffers().size() + 1, before.size());
    CNode* godNode = At(u"/Tarvion/Debug/Property/GodMode");
    ASSERT_NE(godNode, nullptr);
    auto* god = dynamic_cast<CPropertyBool*>(godNode->FindProperty(CName(u"Value")).As<CProperty>());
    ASSERT_NE(god, nullptr);
    god->SetBool(true);
    ASSERT_TRUE(IsGodModeOn());
    RunFrame();
    const std::set<uint32_t> all = shownOffers();
    EXPECT_TRUE(std::includes(all.begin(), all.end(), before.begin(), before.end())) << "refilled at once";
    // Every building and area type laid out by hand is offered now.
    for (const char16_t* family : {u"Entity:Construction", u"Entity:Area"})
        if (const CNodeType* type = FindNodeType(CName(family)).As<CNodeType>())
            for (const CHandle& handle : type->GetInstances())
                if (auto* entity = handle.As<CEntity>(); entity != nullptr &&
                                                         !entity->TypeNameStartsWith(u"Entity:Area:Chop") &&
                                                         !entity->TypeNameStartsWith(u"Entity:Area:Build"))
                    EXPECT_EQ(all.count(entity->GetInstanceHandle(kNoInstanceId)), 1u)
                        << std::string(entity->GetPathText().begin(), entity->GetPathText().end());
    god->SetBool(false);
    RunFrame();
    EXPECT_EQ(shownOffers(), before);

    // The bar lies at the top left, where nothing else of the play screen is.
    const std::filesystem::path home(std::getenv("HOME"));
    const CMeadowPicture picture = ShootPicture(home / "Toolbar.png");
    ASSERT_GT(picture.width, 0u);
    EXPECT_GT(CountBackPixels(picture, true), 2000u) << "no toolbar in " << home / "Toolbar.png";
    EXPECT_LT(CountBackPixels(picture, false), 200u);
}

// The local map's file is read again for each new game, making its building types anew: the menu
// keeps its order all the same, the order of the types' names among those that ask as much of
// the people.
TEST_F(ScenarioToolbarTest, TheBuildMenuKeepsItsOrderFromOneNewGameToTheNext)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    RunFrame();
    const auto first = BuildMenuOrder();
    ASSERT_GT(first.size(), 3u);
    for (size_t i = 1; i < first.size(); ++i)
        if (std::floor(first[i - 1].first / 100.0f) == std::floor(first[i].first / 100.0f))
            EXPECT_LT(first[i - 1].second, first[i].second) << "not in the order of the names";
    for (uint32_t seed : {8u})
    {
        ASSERT_TRUE(RestartScenario(SmallNewGameOptions(seed), 20000)) << "stopped at phase " << Runner().GetPhase();
        RunFrame();
        const auto next = BuildMenuOrder();
        ASSERT_EQ(next.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_TRUE(next[i].second == first[i].second) << "place " << i << " changed in the game of seed " << seed;
    }
}
