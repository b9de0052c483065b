// The selection's action panels as a new game offers them, in the window (xvfb): the entity window
// shows the buttons of the panels the selection has a use for, and a click on one opens that
// panel with its controls. The people's "Group" panel lists the kinds of work, each a button that
// forms a new group of that kind until the kind's limit, where only the tip answers; a storage
// area's "Store" panel lists what it may keep and its "Blueprint" panel copies the area, handing it
// to the area tool; a farm offers its crops; a gatherers' group's
// "Gather" panel lists the resources it may gather, each a toggle that the group takes up. The clicks go through the
// buttons' own control events, as a pick on them sends; the open panel's rows are read from the
// picture the window shows (saved beside the test's home). A double click on a row forms a group
// and selects it, named; the people's "Migrate" button takes the player to the region map.
#include "engine/core/NodePath.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/app/State.h"
#include "game/sim/creature/ComponentName.h"
#include "game/entity/Panels.h"
#include "game/play/ActionPanels.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/work/WorkSelect.h"
#include "tests/support/ScenarioMeadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
constexpr const char16_t* kActions = u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/";
constexpr const char16_t* kPanels = u"/Tarvion/GUI/WindowSelect/Property/";

CNode* ActionAt(const std::u16string& path)
{
    return FindNodeAtPath(path.c_str()).As<CNode>();
}

std::string ActionNarrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

class ScenarioActionPanelsTest : public ScenarioMeadowFixture
{
protected:
    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }

    /// A click as the button's pick gives it: the control event "Click", then back to none.
    static void Click(CNode* node)
    {
        auto* button = dynamic_cast<CUiButton*>(node);
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->IsDisabledGlobally()) << ActionNarrow(button->GetPathText()) << " is not shown";
        button->ControlEventProperty().SetIndex(3);
        button->ControlEventProperty().SetIndex(0);
    }

    /// The rows' back (GUI/WindowSelectWork.qor and WindowSelectResource.qor) in the right third
    /// of the picture's lower half, where the panel box stands.
    size_t RowPixels(const char* file, int r, int g, int b)
    {
        const CMeadowPicture picture = ShootPicture(std::filesystem::path(std::getenv("HOME")) / file);
        size_t count = 0;
        for (uint32_t y = picture.height / 2; y < picture.height; ++y)
            for (uint32_t x = picture.width * 2 / 3; x < picture.width; ++x)
            {
                const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + x) * picture.channels];
                count += std::abs(p[0] - r) < 6 && std::abs(p[1] - g) < 6 && std::abs(p[2] - b) < 6 ? 1 : 0;
            }
        return count;
    }

    /// Which of the entity window's action buttons are shown.
    static std::u16string ShownActions()
    {
        std::u16string shown;
        for (const char16_t* mode :
             {u"Group", u"Craft", u"Gather", u"Hunt", u"Farm", u"Store", u"Blueprint", u"ActionMigrate"})
            if (CNode* group = ActionAt(std::u16string(kActions) + mode); group != nullptr && !group->IsDisabledGlobally())
                shown += std::u16string(shown.empty() ? u"" : u",") + mode;
        return shown;
    }

    void Start()
    {
        ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
        ASSERT_NE(Play(), nullptr);
        // The people are set down, so that nothing holds the selection.
        if (Play()->UserModeProperty().GetIndex() == kUserModeDeploy)
            Play()->UserModeProperty().SetIndex(kUserModeNone);
        RunFrame();
    }
};
/// The pick areas' double-click clock, moved by hand while a test holds it.
uint64_t g_PickClock = 0;

struct CHeldPickClock
{
    CHeldPickClock() { CTxPick::SetClickClock([] { return g_PickClock; }); }
    ~CHeldPickClock() { CTxPick::SetClickClock(nullptr); }
};
} // namespace

TEST_F(ScenarioActionPanelsTest, ThePeoplesNewGroupButtonsFormGroupsUpToTheLimitXvfb)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    Start();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    Play()->SetSelection(faction->GetInstanceHandle(0));
    RunFrame();
    EXPECT_EQ(ShownActions(), u"Group,ActionMigrate") << ActionNarrow(ShownActions());

    Click(ActionAt(std::u16string(kActions) + u"Group/Group"));
    RunFrame();
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeGroup);
    CNode* panel = ActionAt(std::u16string(kPanels) + u"Group");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStateIndex(), kStateEnabled);
    // The button of the open mode is marked; the others take clicks.
    auto* groupButton = dynamic_cast<CUiButton*>(ActionAt(std::u16string(kActions) + u"Group/Group"));
    EXPECT_EQ(groupButton->GuiStateProperty().GetIndex(), GuiStateInactive);

    // Every kind of work has its row, bound to the kind and captioned.
    CNode* pool = ActionAt(std::u16string(kPanels) + u"Group/Create/Work/Pool");
    ASSERT_NE(pool, nullptr);
    CNode* gather = pool->FindChild(CName(u"Gather")).As<CNode>();
    ASSERT_NE(gather, nullptr) << "no row for the gatherers";
    EXPECT_FALSE(gather->IsDisabledGlobally());
    CEntity* works = ResolveInstanceEntity(GetPanelHandle(*gather));
    ASSERT_NE(works, nullptr);
    EXPECT_TRUE(works->TypeNameStartsWith(u"Entity:Work:Gather"));
    EXPECT_EQ(GetPanelHandle(*gather), works->GetInstanceHandle(kNoInstanceId));
    auto* noun = dynamic_cast<CString*>(ActionAt(gather->GetPathText() + u"/Property/Noun"));
    ASSERT_NE(noun, nullptr);
    EXPECT_FALSE(noun->ValueProperty().Get().empty()) << "a row without a caption";
    // On screen: the rows stand in the panel's box at the bottom right.
    EXPECT_GT(RowPixels("GroupPanel.png", 77, 59, 36), 3000u) << "no rows in the panel's box";

    // Each click forms one group of the kind, which waits to be selected; at the limit only the
    // tip answers.
    CNode* create = ActionAt(gather->GetPathText() + u"/Pick");
    const uint32_t limit = works->CountLimitProperty().Get();
    ASSERT_GT(limit, 0u);
    while (works->GetInstanceCount() < limit)
    {
        const uint32_t before = works->GetInstanceCount();
        Click(create);
        ASSERT_EQ(works->GetInstanceCount(), before + 1) << "a click formed no group";
        const uint32_t pending = GetPendingNewGroup();
        ASSERT_NE(pending, kNoInstanceHandle);
        EXPECT_EQ(ResolveInstanceEntity(pending), works);
        EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeGroup) << "the panel stays open";
    }
    const uint32_t lastPending = GetPendingNewGroup();
    auto* caption = FindNodeAtPath(u"/Tarvion/GUI/Tip/Property/Caption").As<CString>();
    auto* warning = FindNodeAtPath(u"/Tarvion/Localization/InGameTip/WarningGroupCountLimit").As<CString>();
    ASSERT_TRUE(caption != nullptr && warning != nullptr);
    ASSERT_FALSE(warning->ValueProperty().Get().empty());
    caption->ValueProperty().Set(u"");
    Click(create);
    EXPECT_EQ(works->GetInstanceCount(), limit);
    EXPECT_EQ(GetPendingNewGroup(), lastPending);
    EXPECT_EQ(caption->ValueProperty().Get(), warning->ValueProperty().Get());

    // The right button closes the panel and returns to the selection.
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    RunFrame();
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
    EXPECT_EQ(panel->GetStateIndex(), kStateDisabled);
    EXPECT_NE(groupButton->GuiStateProperty().GetIndex(), GuiStateInactive) << "the button stays marked";

    // The new group's own panel: what it may gather, one captioned toggle a resource.
    Play()->SetSelection(lastPending);
    RunFrame();
    EXPECT_EQ(ShownActions(), u"Gather") << ActionNarrow(ShownActions());
    Click(ActionAt(std::u16string(kActions) + u"Gather/Gather"));
    RunFrame();
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeGather);
    CNode* lists = ActionAt(std::u16string(kPanels) + u"Gather/Create/Gather/Pool");
    ASSERT_NE(lists, nullptr);
    CUiButton* toggle = nullptr;
    size_t rows = 0;
    for (const CHandle& list : lists->GetChildren())
        for (const CHandle& entry : list.As<CNode>()->GetChildren())
        {
            CNode* row = entry.As<CNode>();
            if (row == nullptr || row->IsDisabledGlobally())
                continue;
            ++rows;
            auto* caption = dynamic_cast<CString*>(ActionAt(row->GetPathText() + u"/Property/Noun"));
            ASSERT_NE(caption, nullptr);
            EXPECT_FALSE(caption->ValueProperty().Get().empty()) << "a row without a caption";
            if (toggle == nullptr)
                toggle = dynamic_cast<CUiButton*>(ActionAt(row->GetPathText() + u"/Property/Item/Selected"));
        }
    EXPECT_GT(rows, 0u) << "nothing to gather is listed";
    EXPECT_GT(RowPixels("GatherPanel.png", 56, 43, 28), 1500u) << "no rows in the panel's box";
    ASSERT_NE(toggle, nullptr);
    ASSERT_FALSE(toggle->IsDisabledGlobally());
    auto* gatherers = dynamic_cast<CWorkResourceSelect*>(works);
    ASSERT_NE(gatherers, nullptr);
    const uint16_t group = HandleInstanceId(lastPending);
    ASSERT_TRUE(gatherers->GetSelection(group).empty());
    toggle->ToggleStateProperty().SetIndex(1);
    RunFrame();
    EXPECT_EQ(gatherers->GetSelection(group).size(), 1u) << "the group did not take up the resource";
}

TEST_F(ScenarioActionPanelsTest, AStorageAreasBlueprintCopyHandsItToTheAreaToolXvfb)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    Start();
    auto* areas = FindNodeAtPath(u"/Tarvion/Entity/Local/Area/Storage/Entity").As<CEntity>();
    ASSERT_NE(areas, nullptr);
    const uint16_t id = areas->CreateInstance(kNoInstanceHandle, MessageWord{});
    ASSERT_NE(id, kNoInstanceId);
    Play()->SetSelection(areas->GetInstanceHandle(id));
    RunFrame();
    EXPECT_EQ(ShownActions(), u"Store,Blueprint") << ActionNarrow(ShownActions());

    // Its storage panel: what the stockpile may keep, one toggle a resource.
    Click(ActionAt(std::u16string(kActions) + u"Store/Store"));
    RunFrame();
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeStore);
    CNode* lists = ActionAt(std::u16string(kPanels) + u"Store/Storage/Selection/Pool");
    ASSERT_NE(lists, nullptr);
    size_t rows = 0;
    for (const CHandle& list : lists->GetChildren())
        for (const CHandle& entry : list.As<CNode>()->GetChildren())
            if (CNode* row = entry.As<CNode>(); row != nullptr && !row->IsDisabledGlobally() &&
                                                ActionAt(row->GetPathText() + u"/Property/Item/Selected") != nullptr)
                ++rows;
    EXPECT_GT(rows, 0u) << "nothing a stockpile may keep is listed";
    EXPECT_GT(RowPixels("StorePanel.png", 56, 43, 28), 1500u) << "no rows in the panel's box";

    Click(ActionAt(std::u16string(kActions) + u"Blueprint/Blueprint"));
    RunFrame();
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeBlueprint);
    CNode* copy = ActionAt(std::u16string(kPanels) + u"Blueprint/Copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(GetPanelHandle(*copy), areas->GetInstanceHandle(id));

    Click(copy);
    RunFrame();
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeAreaCreation);
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->AreaTemplateNode().As<CEntity>(), areas);
    // The panel let go of the area: the copy button no longer carries it.
    EXPECT_EQ(GetPanelHandle(*copy), kNoInstanceHandle);

    // A farm offers its crops, and is copied as well.
    auto* farms = FindNodeAtPath(u"/Tarvion/Entity/Local/Area/Farm/Entity").As<CEntity>();
    ASSERT_NE(farms, nullptr);
    const uint16_t farm = farms->CreateInstance(kNoInstanceHandle, MessageWord{});
    ASSERT_NE(farm, kNoInstanceId);
    Play()->UserModeProperty().SetIndex(kUserModeNone);
    Play()->SetSelection(farms->GetInstanceHandle(farm));
    RunFrame();
    EXPECT_EQ(ShownActions(), u"Farm,Blueprint") << ActionNarrow(ShownActions());
    Click(ActionAt(std::u16string(kActions) + u"Farm/Farm"));
    RunFrame();
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeFarm);
    EXPECT_EQ(ActionAt(std::u16string(kPanels) + u"Farm")->GetStateIndex(), kStateEnabled);
}

TEST_F(ScenarioActionPanelsTest, ADoubleClickSelectsTheNamedNewGroupAndMigrateOpensTheRegionMapXvfb)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    Start();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    const uint32_t people = faction->GetInstanceHandle(0);
    Play()->SetSelection(people);
    RunFrame();
    Click(ActionAt(std::u16string(kActions) + u"Group/Group"));
    RunFrame();
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeGroup);
    CNode* row = ActionAt(std::u16string(kPanels) + u"Group/Create/Work/Pool/Gather");
    ASSERT_NE(row, nullptr);
    CEntity* works = ResolveInstanceEntity(GetPanelHandle(*row));
    ASSERT_NE(works, nullptr);
    CNode* box = ActionAt(row->GetPathText() + u"/Pick/Main");
    ASSERT_NE(box, nullptr);
    auto* pick = dynamic_cast<CTxPick*>(box->FindChild(CName(u"User:Group:Create")).As<CNode>());
    ASSERT_NE(pick, nullptr) << "the row's pick area sends no happenings of its own";

    // The clicks come through the row's pick area as the window's pick pass gives them: the first
    // forms the group (the button's click), the second, soon after, selects it.
    CHeldPickClock clock;
    g_PickClock = 10'000'000;
    const uint32_t before = works->GetInstanceCount();
    pick->OnClick(1);
    ASSERT_EQ(works->GetInstanceCount(), before + 1) << "the first click formed no group";
    const uint32_t group = GetPendingNewGroup();
    ASSERT_NE(group, kNoInstanceHandle);
    EXPECT_EQ(Play()->GetSelection(), people) << "a single click selects nothing";
    g_PickClock += 100'000;
    pick->OnClick(1);
    EXPECT_EQ(works->GetInstanceCount(), before + 1) << "the second click of a double click forms no group";
    EXPECT_EQ(Play()->GetSelection(), group);
    EXPECT_EQ(GetPendingNewGroup(), kNoInstanceHandle);
    RunFrame();

    // Named from the work groups' list, and the window shows it.
    constexpr uint32_t kNameKind = 47;
    auto* names = dynamic_cast<CComponentName*>(works->GetComponentOfKind(kNameKind));
    ASSERT_NE(names, nullptr);
    EXPECT_FALSE(names->GetName(HandleInstanceId(group)).empty()) << "the new group has no name";
    auto* shown = FindNodeAtPath(u"/Tarvion/GUI/WindowEntity/Window/Property/Name").As<CString>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->ValueProperty().Get(), names->GetName(HandleInstanceId(group)));
    EXPECT_EQ(ShownActions(), u"Gather") << "a work group does not migrate: " << ActionNarrow(ShownActions());

    // The people's "Migrate" button: the region map, to pick the new place.
    Play()->SetSelection(people);
    RunFrame();
    ASSERT_EQ(ShownActions(), u"Group,ActionMigrate") << ActionNarrow(ShownActions());
    Click(ActionAt(std::u16string(kActions) + u"ActionMigrate/Migrate"));
    RunFrame();
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeMigrate);
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
}
