// Notifications on real clone pools, event nodes and buttons: posting and the repeat rules, the
// eviction of the panel shown last, the life time, clicks and dismissal through the panel's own
// event nodes, the subject link both ways, and the saved data with its damaged forms.
#include "game/entity/Notification.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/EventLog.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Clone.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LocalizationScript.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/TestFiles.h"

#include <cstring>
#include <filesystem>

namespace
{
// State behind the test hooks. Tests write timeSpeed and minute as the game's answers and read
// back the other fields to see what a notification did to the game.
struct CHookLog
{
    uint32_t timeSpeed = 1;
    uint32_t minute = 0;
    uint32_t selected = kNoInstanceHandle;
    uint32_t focusedMap = kNoInstanceHandle;
    NotificationPoint focused{};
    std::vector<std::string> effects;
};

// The log is a function-local static because the hook lambdas capture nothing and look it up on
// each call. Assigning a new CHookLog therefore also reaches hooks that are already installed.
CHookLog& Hooks()
{
    static CHookLog log;
    return log;
}

// Builds one panel master, one clone pool, one subject entity with four instances and one kind
// named Birth. Tests that need a second kind add it with Kind(), and its panels come from the same
// pool.
class NotificationTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        RegisterUiControlTypes();
        // The panel's master is a node file in the game; here a plain folder of that type.
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        m_Nodes.push_back(CreateNode(CName(u"System:Layout"), CName(u"Layout"), m_Root));
        InstallStreamForms();
        RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
        // The log outlives a single test, so it starts afresh here. Otherwise a selection or
        // effect from an earlier test would show up in this one.
        Hooks() = CHookLog{};
        CNotificationHooks hooks;
        hooks.getTimeSpeed = [] { return Hooks().timeSpeed; };
        hooks.setTimeSpeed = [](uint32_t speed) { Hooks().timeSpeed = speed; };
        hooks.getGameMinute = [] { return Hooks().minute; };
        hooks.focusMapPoint = [](uint32_t map, const NotificationPoint& point) {
            Hooks().focusedMap = map;
            Hooks().focused = point;
        };
        // Only instance 1 has a name. The empty answer for the others is what makes a text fall
        // back to the noun.
        hooks.getSubjectName = [](CEntity&, uint16_t id) { return id == 1 ? std::u16string(u"Ara") : std::u16string(); };
        // The x coordinate depends on the instance, so a test can tell whose place was kept:
        // instance 1 gives 11, instance 2 gives 12. The map is the same for all, 0x0007FFFF.
        hooks.getSubjectPlace = [](CEntity&, uint16_t id, NotificationPoint& point, uint32_t& map) {
            point = {10.0f + id, 20.0f, 3.0f, 0.5f};
            map = 0x00070000u | 0xFFFFu;
            return true;
        };
        // Stores the effect's name and the instance in one string, so an effect named Birth on
        // instance 2 reads "Birth#2".
        hooks.playEffect = [](CEntity&, uint16_t id, const std::u16string& name) {
            Hooks().effects.push_back(Narrow(name) + "#" + std::to_string(id));
        };
        SetNotificationHooks(hooks);
        // The setter and the getter share one field, so code that asks for the selection sees what
        // a click has just selected.
        SetSelectionHook({[](uint32_t handle) { Hooks().selected = handle; }, [] { return Hooks().selected; }});

        // The panel: the sheet the code fills, its dismissal as an event node, the layout that
        // orders the panels and a click target.
        Def(u"Group:File", u"Ui/Master");
        Def(u"String", u"Ui/Master/Property/Entity");
        Def(u"String", u"Ui/Master/Property/Priority");
        Def(u"String", u"Ui/Master/Property/Text");
        // Dismissal runs through this node's event. It begins disabled in the master, and the
        // tests reach a panel's own copy of it by the path Property/Destroy.
        auto* destroy = dynamic_cast<CEventNode*>(Def(u"Event", u"Ui/Master/Property/Destroy"));
        destroy->EventProperty().Set(u"Notification:Destroy");
        destroy->SetState(kStateDisabled);
        Def(u"Tx:Layout", u"Ui/Master/Main");
        Def(u"Group", u"Ui/Master/Target");
        auto* pick = dynamic_cast<CUiButton*>(Def(u"Ui:Button", u"Ui/Master/Pick"));
        pick->EventProperty().Set(u"Notification:Pick");
        m_Pool = dynamic_cast<CGroupClone*>(Def(u"Group:Clone", u"Notification/Pool"));
        // The link needs the full path, while Def() takes paths below /Tarvion/Entity. Both name
        // the same master node.
        m_Pool->AssetProperty().SetLinkText(u"/Tarvion/Entity/Ui/Master");

        m_Subject = Make(u"Entity:Human:Alive", u"/Tarvion/Entity/Human");
        // Gives ids 0 to 3. The tests post about 1, 2 and 3.
        for (int i = 0; i < 4; ++i)
            m_Subject->CreateInstance(kNoInstanceHandle, 0);
        m_Birth = Kind(u"Birth");
        Text(u"Notification/Birth/Localization/Text", u"A child is born");
        // Each frame now counts as exactly one second, so a life time of 5 is used up by five
        // calls of Frame(). TearDown sets the delta back to 0.
        SetFixedFrameDelta(1.0);
    }

    // The notification hooks are emptied before the base class tears down, so its teardown can't
    // call into them. The control types stay registered until that teardown is done.
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        SetNotificationHooks({});
        DefinitionTest::TearDown();
        UnregisterUiControlTypes();
    }

    // Makes a kind at Notification/<name>/Entity and sends it the create message by hand. The name
    // matters: it appears in the log line and as the effect's name, and the kind's text is placed
    // at Notification/<name>/Localization/Text. A kind without that text gets no panel.
    CEntityNotificationTarget* Kind(const char16_t* name)
    {
        Def(u"Group:File", std::u16string(u"Notification/") + name);
        auto* kind = Entity<CEntityNotificationTarget>(u"Entity:Notification:Target",
                                                       std::u16string(u"Notification/") + name + u"/Entity");
        kind->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return kind;
    }

    // Finds a node by its path inside the clone that shows this notification, not in the master.
    // Gives null if the notification has no panel or the panel has no such part.
    static CNode* PanelPart(CEntityNotification& kind, uint16_t id, const char16_t* path)
    {
        CName name(path);
        CNode* panel = kind.GetPanel(id).As<CNode>();
        return panel != nullptr ? FindNode(panel, name, false).As<CNode>() : nullptr;
    }
    static std::u16string PanelText(CEntityNotification& kind, uint16_t id, const char16_t* path = u"Property/Text")
    {
        CNode* node = PanelPart(kind, id, path);
        auto* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())
                                      : nullptr;
        return value != nullptr ? value->Get() : u"<none>";
    }
    // A shown panel sorts by the negated game minute. The fallback is positive, so a missing panel
    // can't match an expected value such as -42.
    static float PanelSort(CEntityNotification& kind, uint16_t id)
    {
        auto* main = dynamic_cast<CTxLayout*>(PanelPart(kind, id, u"Main"));
        return main != nullptr ? main->LayoutSortProperty().Get() : 1.0f;
    }
    // Works the panel's own button, so the click takes the event path from the button to the
    // notification instead of calling the kind directly. Without a panel or button nothing
    // happens, and the caller's expectations then fail.
    static void Click(CEntityNotification& kind, uint16_t id)
    {
        if (auto* pick = dynamic_cast<CUiButton*>(PanelPart(kind, id, u"Pick")))
        {
            pick->ControlEventProperty().SetIndex(3);
            // Going back to 0 leaves the button at rest, so a later click is a change of value
            // again.
            pick->ControlEventProperty().SetIndex(0);
        }
    }
    // Starts a new frame on the clock and then sends the frame message. The clock must go first,
    // as it supplies the second that the life time counts. The argument points to a local, so it
    // holds only during the call.
    static void Frame(CEntity& kind)
    {
        BeginFrameClock();
        float minutes = 1.0f;
        kind.OnEvent(kGameMessageFrame, &minutes, kNoInstanceHandle);
    }
    uint32_t SubjectHandle(uint16_t id) const { return m_Subject->GetInstanceHandle(id); }

    CGroupClone* m_Pool = nullptr;
    CProbeEntity* m_Subject = nullptr;
    CEntityNotificationTarget* m_Birth = nullptr;
};

TEST_F(NotificationTest, PostShowsAFilledPanelAboutItsSubject)
{
    // The minute must be set before the post, since the panel's sort value is taken from it:
    // minute 42 gives -42, so later posts get lower values.
    Hooks().minute = 42;
    const uint16_t id = m_Birth->Post(*m_Subject, 2);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(TakeLog(u"Notification Birth : /Tarvion/Entity/Human #2"), 1u);
    CNode* panel = m_Birth->GetPanel(id).As<CNode>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStateIndex(), kStateEnabled);
    // The panel carries the handle of its notification. This is the way back from a node inside
    // the clone to the instance it belongs to.
    EXPECT_EQ(GetPanelHandle(*panel), m_Birth->GetInstanceHandle(id));
    EXPECT_EQ(PanelText(*m_Birth, id), u"A child is born");
    EXPECT_EQ(PanelText(*m_Birth, id, u"Property/Entity"), u"Entity");
    EXPECT_EQ(PanelText(*m_Birth, id, u"Property/Priority"), u"Low");
    EXPECT_EQ(PanelSort(*m_Birth, id), -42.0f);
    EXPECT_EQ(m_Birth->GetSubject(id), SubjectHandle(2));
    EXPECT_EQ(Hooks().effects, (std::vector<std::string>{"Birth#2"}));
    EXPECT_TRUE(m_Birth->HasPostedAbout(*m_Subject));

    // About the whole entity: no effect, and nothing at all while a game loads or the program ends.
    EXPECT_NE(m_Birth->Post(*m_Subject, kNoInstanceId), kNoInstanceId);
    TakeLog(u"Notification Birth");
    EXPECT_EQ(Hooks().effects.size(), 1u);
    for (int32_t quiet : {3, 9, 10})
    {
        TestStateId() = quiet;
        EXPECT_EQ(m_Birth->Post(*m_Subject, 1), kNoInstanceId) << quiet;
    }
    // The two instances are the post about instance 2 and the one about the whole entity. The
    // three refused posts must not leave an instance behind.
    EXPECT_EQ(m_Birth->GetInstanceCount(), 2u);
}

TEST_F(NotificationTest, ScriptsHearTheNameOrElseTheNoun)
{
    CEntityNotificationTarget* named = Kind(u"Named");
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end for the tests that follow.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The compiler finds its headers from the run folder, as the program does.
    std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
    dynamic_cast<CStringLocalizationScript*>(Def(u"String:Localization:Script", u"Notification/Named/Localization/Text"))
        ->ScriptProperty()
        .Set(u"ParamStr(sName); ParamStr(sNoun); StrAdd(sOut, sName[0] ? sName : sNoun); StrAdd(sOut, L\" waits\");");
    // The noun is found beside the subject: /Tarvion/Entity/Human uses Localization/Noun in the
    // same folder, and the tree below uses the one in Grove.
    Text(u"Localization/Noun", u"a person");
    const uint16_t withName = named->Post(*m_Subject, 1);
    const uint16_t withNoun = named->Post(*m_Subject, 2);
    TakeLog(u"Notification Named");
    EXPECT_EQ(PanelText(*named, withName), u"Ara waits");
    EXPECT_EQ(PanelText(*named, withNoun), u"a person waits");
    // A list of nouns gives its singular.
    CProbeEntity* trees = Make(u"Entity:Vegetal:Tree", u"/Tarvion/Entity/Grove/Tree");
    dynamic_cast<CStringLocalizationVector*>(Def(u"String:Localization:Vector", u"Grove/Localization/Noun"))
        ->ListProperty()
        .Set({u"tree", u"trees"});
    // Posted about the whole entity, so no instance can give a name and the noun is used. Of the
    // two entries the first, "tree", is taken.
    const uint16_t withList = named->Post(*trees, kNoInstanceId);
    TakeLog(u"Notification Named");
    EXPECT_EQ(PanelText(*named, withList), u"tree waits");
    std::filesystem::current_path(previous);
}

TEST_F(NotificationTest, RepeatRulesDecideWhatIsShownAgain)
{
    CProbeEntity* other = Make(u"Entity:Vegetal:Tree", u"/Tarvion/Entity/Tree");
    other->CreateInstance(kNoInstanceHandle, 0);
    struct CCase
    {
        uint32_t repeat;
        // Posts: same instance again, a sibling, another entity.
        bool again, sibling, otherEntity;
    };
    // Each row gives the expected answer to three further posts after a first one about instance
    // 1. With kNotificationRepeatOnceEntity the same instance and its sibling are refused, as both
    // belong to the Human entity, while the tree is still shown.
    const CCase cases[] = {
        {kNotificationRepeat, true, true, true},
        {kNotificationRepeatOnce, false, false, false},
        {kNotificationRepeatOnceEntity, false, false, true},
        {kNotificationRepeatOnceInstance, false, true, true},
    };
    for (const CCase& c : cases)
    {
        // Clearing also forgets what was shown before. Without it the "once" rules would refuse
        // the first post of the next row.
        m_Birth->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
        m_Birth->RepeatProperty().SetIndex(c.repeat);
        ASSERT_NE(m_Birth->Post(*m_Subject, 1), kNoInstanceId) << c.repeat;
        EXPECT_EQ(m_Birth->Post(*m_Subject, 1) != kNoInstanceId, c.again) << c.repeat;
        EXPECT_EQ(m_Birth->Post(*m_Subject, 2) != kNoInstanceId, c.sibling) << c.repeat;
        EXPECT_EQ(m_Birth->Post(*other, 0) != kNoInstanceId, c.otherEntity) << c.repeat;
        TakeLog(u"Notification Birth");
    }
    // "Repeat Once" holds across a save and a load: the shown list goes with the game.
    m_Birth->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    m_Birth->RepeatProperty().SetIndex(kNotificationRepeatOnce);
    ASSERT_NE(m_Birth->Post(*m_Subject, 1), kNoInstanceId);
    TakeLog(u"Notification Birth");
    ASSERT_TRUE(LoadEntityRecord(*m_Birth, SaveEntityRecord(*m_Birth), kDefaultRecordVersion));
    // Instance 3 was not posted about before, so the refusal comes from the rule for the whole
    // kind and not from a match with the subject.
    EXPECT_EQ(m_Birth->Post(*m_Subject, 3), kNoInstanceId);
}

TEST_F(NotificationTest, AFullKindEvictsThePanelShownLast)
{
    std::vector<uint16_t> ids;
    // Sixteen posts fill the kind to its capacity. Their minutes run from 100 to 115, so no two
    // panels share a sort value and the one shown last is unambiguous.
    for (uint32_t i = 0; i < 16; ++i)
    {
        Hooks().minute = 100 + i;
        ids.push_back(m_Birth->Post(*m_Subject, 1));
        ASSERT_NE(ids.back(), kNoInstanceId);
    }
    // A later refresh of an older panel makes it the one shown last.
    Hooks().minute = 500;
    // The refresh gives this panel the sort value -500, below the -115 of the newest post. It is
    // now the one to evict, although its notification is the fourth oldest.
    m_Birth->Display(ids[3], u"refreshed");
    Hooks().minute = 501;
    const uint16_t seventeenth = m_Birth->Post(*m_Subject, 2);
    TakeLog(u"Notification Birth");
    // The evicted notification gives up its id and the new one takes it over. An id kept from
    // before can thus mean another notification, so text and subject are checked again below.
    EXPECT_EQ(seventeenth, ids[3]);
    EXPECT_EQ(m_Birth->GetInstanceCount(), 16u);
    EXPECT_EQ(PanelText(*m_Birth, seventeenth), u"A child is born");
    EXPECT_EQ(m_Birth->GetSubject(seventeenth), SubjectHandle(2));
    // The pool's count shows that the old clone was given back: 16 active panels, not 17.
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 16u);

    // Without a panel to compare, nothing is evicted and nothing is shown.
    CEntityNotificationTarget* silent = Kind(u"Silent");
    silent->CountLimitProperty().Set(2);
    // Kind() has already sent the create message with the default limit. It is sent again so that
    // the limit of 2 takes effect.
    silent->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_NE(silent->Post(*m_Subject, 1), kNoInstanceId);
    EXPECT_NE(silent->Post(*m_Subject, 1), kNoInstanceId);
    EXPECT_EQ(silent->Post(*m_Subject, 1), kNoInstanceId);
    TakeLog(u"Notification Silent");
}

TEST_F(NotificationTest, LifeTimeRunsOnlyWhilePlayRuns)
{
    m_Birth->LifeTimeProperty().Set(5.0f);
    const uint16_t id = m_Birth->Post(*m_Subject, 1);
    TakeLog(u"Notification Birth");
    // Ten paused frames are twice the life time of 5, so the panel would be gone if paused frames
    // counted.
    Hooks().timeSpeed = 0;
    for (int i = 0; i < 10; ++i)
        Frame(*m_Birth);
    EXPECT_TRUE(m_Birth->IsInstanceLive(id)) << "paused play keeps the panel";
    // Speed 3 doesn't make the life run three times as fast. Four frames use 4 of the 5 seconds,
    // where a scaled count would have reached 12.
    Hooks().timeSpeed = 3;
    for (int i = 0; i < 4; ++i)
        Frame(*m_Birth);
    EXPECT_TRUE(m_Birth->IsInstanceLive(id));
    // The fifth second dismisses: the panel's event node ends the notification.
    Frame(*m_Birth);
    EXPECT_FALSE(m_Birth->IsInstanceLive(id));
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 0u);
}

TEST_F(NotificationTest, AClickSelectsTheSubjectAndDismisses)
{
    const uint16_t id = m_Birth->Post(*m_Subject, 2);
    TakeLog(u"Notification Birth");
    Click(*m_Birth, id);
    EXPECT_EQ(Hooks().selected, SubjectHandle(2));
    EXPECT_FALSE(m_Birth->IsInstanceLive(id));

    // "Both": a click only selects; the notification's end takes its subject along.
    m_Birth->ReferenceHardProperty().SetIndex(kNotificationReferenceBoth);
    const uint16_t both = m_Birth->Post(*m_Subject, 3);
    TakeLog(u"Notification Birth");
    // Wipes the selection left by the first click, so the next check can only be met by the second
    // one.
    Hooks().selected = kNoInstanceHandle;
    Click(*m_Birth, both);
    EXPECT_EQ(Hooks().selected, SubjectHandle(3));
    ASSERT_TRUE(m_Birth->IsInstanceLive(both));
    SendEvent(u"Notification:Clear:All", nullptr, nullptr);
    EXPECT_FALSE(m_Birth->IsInstanceLive(both));
    // Under "Both" the link works from the notification to its subject as well: clearing the
    // notification destroyed instance 3.
    EXPECT_FALSE(m_Subject->IsInstanceLive(3));

    // Another kind's events do not reach this one.
    const uint16_t kept = m_Birth->Post(*m_Subject, 1);
    CEntityNotificationTarget* other = Kind(u"Other");
    TakeLog(u"Notification Birth");
    // The event names the other kind but carries a node from this kind's panel. The panel node
    // alone must not be enough to dismiss the notification.
    SendEvent(u"Notification:Destroy", other, PanelPart(*m_Birth, kept, u"Property/Destroy"));
    EXPECT_TRUE(m_Birth->IsInstanceLive(kept));
}

TEST_F(NotificationTest, TheSubjectsDeathFollowsReferenceHard)
{
    // "None": the notification stays and a click goes where the subject died.
    const uint16_t stays = m_Birth->Post(*m_Subject, 1);
    // The property belongs to the kind and not to one notification. It is switched for the second
    // post and again before each death, so that each notification meets the same setting at both
    // moments.
    m_Birth->ReferenceHardProperty().SetIndex(kNotificationReferenceNotification);
    const uint16_t goes = m_Birth->Post(*m_Subject, 2);
    m_Birth->ReferenceHardProperty().SetIndex(kNotificationReferenceNone);
    TakeLog(u"Notification Birth");
    m_Subject->DestroyInstance(1, nullptr, nullptr);
    ASSERT_TRUE(m_Birth->IsInstanceLive(stays));
    // The link to the dead subject is cleared, and the place asked for through getSubjectPlace
    // remains: 10 + 1 gives x = 11.
    EXPECT_EQ(m_Birth->GetSubject(stays), kNoInstanceHandle);
    EXPECT_EQ(m_Birth->GetLastPoint(stays), (NotificationPoint{11.0f, 20.0f, 3.0f, 0.5f}));
    Click(*m_Birth, stays);
    EXPECT_EQ(Hooks().focusedMap, 0x0007FFFFu);
    EXPECT_EQ(Hooks().focused, (NotificationPoint{11.0f, 20.0f, 3.0f, 0.5f}));
    // With no subject left, the click must move the view only and leave the selection alone.
    EXPECT_EQ(Hooks().selected, kNoInstanceHandle);

    // "Notification": it ends with its subject.
    m_Birth->ReferenceHardProperty().SetIndex(kNotificationReferenceNotification);
    m_Subject->DestroyInstance(2, nullptr, nullptr);
    EXPECT_FALSE(m_Birth->IsInstanceLive(goes));
}

TEST_F(NotificationTest, WinOrLoseDismissesEverything)
{
    // The slot source captures nothing, so the handle it returns has to be static.
    static CHandle lose;
    lose = m_Root.As<CNode>()->GetHandle();
    // The root node plays the part of the state in slot 19. Entering that same node below is then
    // recognised as the end of the game, and every other slot answers with an empty handle.
    SetGameStateSlotSource([](int32_t slot) { return slot == 19 ? lose : CHandle(); });
    const uint16_t a = m_Birth->Post(*m_Subject, 1);
    const uint16_t b = m_Birth->Post(*m_Subject, 2);
    TakeLog(u"Notification Birth");
    m_Birth->OnEvent(kGameMessageStateEntered, m_Root.As<CNode>(), kNoInstanceHandle);
    EXPECT_FALSE(m_Birth->IsInstanceLive(a));
    EXPECT_FALSE(m_Birth->IsInstanceLive(b));
    // The source goes before the handle is released, so nobody can ask for it in between. The
    // release matters because the static would otherwise outlive this test's nodes.
    SetGameStateSlotSource(nullptr);
    lose.Release();
}

TEST_F(NotificationTest, ACriticalPanelSetsNormalSpeed)
{
    // The UI group decides the priority: index 8 reads "Critical" on the panel, while the kind's
    // default gives "Low".
    m_Birth->UiGroupProperty().SetIndex(8);
    // Begins at a speed other than 1, so the check proves that the post changed it.
    Hooks().timeSpeed = 3;
    const uint16_t id = m_Birth->Post(*m_Subject, 1);
    TakeLog(u"Notification Birth");
    EXPECT_EQ(Hooks().timeSpeed, 1u);
    EXPECT_EQ(PanelText(*m_Birth, id, u"Property/Priority"), u"Critical");
}

TEST_F(NotificationTest, SavedNotificationsComeBackShown)
{
    m_Birth->LifeTimeProperty().Set(30.0f);
    m_Birth->RepeatProperty().SetIndex(kNotificationRepeatOnceInstance);
    Hooks().minute = 7;
    const uint16_t a = m_Birth->Post(*m_Subject, 1);
    const uint16_t b = m_Birth->Post(*m_Subject, 2);
    // Without a "Text" the notification lives without a panel and saves the sentinel.
    CEntityNotificationTarget* unseen = Kind(u"Unseen");
    const uint16_t c = unseen->Post(*m_Subject, 3);
    TakeLog(u"Notification");
    // Two frames take some of the 30 seconds. The load must bring back this remaining life and not
    // start again from the full life time.
    Frame(*m_Birth);
    Frame(*m_Birth);
    const float life = m_Birth->GetRemainingLife(a);
    EXPECT_LT(life, 30.0f);
    // Destroyed before the save, so the record holds both forms: notification a with a live
    // subject, and b with only its last point.
    m_Subject->DestroyInstance(2, nullptr, nullptr);
    const std::vector<uint8_t> record = SaveEntityRecord(*m_Birth);
    const std::vector<uint8_t> unseenRecord = SaveEntityRecord(*unseen);
    EXPECT_EQ(TakeLog(u"Saving : Notification : Entity"), 1u);

    // A later minute than at the post tells a rebuilt panel from an old one: it sorts at -90, not
    // at -7.
    Hooks().minute = 90;
    ASSERT_TRUE(LoadEntityRecord(*m_Birth, record, kDefaultRecordVersion));
    EXPECT_EQ(m_Birth->GetUsedIds(), (std::vector<uint16_t>{a, b}));
    EXPECT_EQ(PanelText(*m_Birth, a), u"A child is born");
    EXPECT_EQ(PanelSort(*m_Birth, a), -90.0f);
    EXPECT_EQ(m_Birth->GetRemainingLife(a), life);
    EXPECT_EQ(m_Birth->GetSubject(a), SubjectHandle(1));
    EXPECT_EQ(m_Birth->GetSubject(b), kNoInstanceHandle);
    EXPECT_EQ(m_Birth->GetLastPoint(b), (NotificationPoint{12.0f, 20.0f, 3.0f, 0.5f}));
    // The shown list keeps the handle of instance 2 although that instance is dead. It records
    // what was shown, not what is alive.
    EXPECT_EQ(m_Birth->GetShownList(), (std::vector<uint32_t>{SubjectHandle(1), SubjectHandle(2)}));
    // The refusal proves that the restored list is used by the repeat rule: instance 1 was posted
    // about before the save.
    EXPECT_EQ(m_Birth->Post(*m_Subject, 1), kNoInstanceId);

    // The sentinel shows nothing when read back.
    ASSERT_TRUE(LoadEntityRecord(*unseen, unseenRecord, kDefaultRecordVersion));
    EXPECT_TRUE(unseen->IsInstanceLive(c));
    EXPECT_FALSE(unseen->GetPanel(c).IsAlive());
    // Both panels belong to Birth. The Unseen kind is live again but has taken no clone from the
    // pool.
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 2u);
}

TEST_F(NotificationTest, DamagedTextsFailTheLoad)
{
    m_Birth->Post(*m_Subject, 1);
    TakeLog(u"Notification Birth");
    const std::vector<uint8_t> record = SaveEntityRecord(*m_Birth);
    // The text runs from after the shown-list and pool parts: find it by its units.
    const std::u16string text = u"A child is born";
    // The record is a run of bytes, so the text is searched as bytes, two for each unit.
    const auto* units = reinterpret_cast<const uint8_t*>(text.data());
    const auto at = std::search(record.begin(), record.end(), units, units + text.size() * 2);
    ASSERT_NE(at, record.end());
    const size_t start = static_cast<size_t>(at - record.begin());
    // Counts the bytes that follow the text, its terminator and four more bytes. The text has 15
    // units, so (15 + 1) * 2 + 4 = 36 bytes are left out of the tail.
    const size_t posted = record.size() - (start + (text.size() + 1) * 2 + 4);

    // No terminator within the limit: 2,000 units of text.
    std::vector<uint8_t> endless(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(start));
    // 4,000 bytes of 0x41 make 2,000 units of 0x4141. None of them is zero, so no terminator turns
    // up by chance.
    endless.insert(endless.end(), 4000, 0x41);
    // The real tail follows, so the record doesn't simply end with the overlong text as the cut
    // record below does.
    endless.insert(endless.end(), record.end() - static_cast<std::ptrdiff_t>(posted), record.end());
    EXPECT_FALSE(LoadEntityRecord(*m_Birth, endless, kDefaultRecordVersion));
    EXPECT_EQ(TakeLog(u"the saved text of notification #0 is damaged"), 1u);

    // Cut inside the text.
    std::vector<uint8_t> cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(start + 6));
    EXPECT_FALSE(LoadEntityRecord(*m_Birth, cut, kDefaultRecordVersion));
    EXPECT_EQ(TakeLog(u"the saved text of notification #0 is damaged"), 1u);

    // A count far beyond the capacity in the first block.
    std::vector<uint8_t> huge = record;
    // This is the top byte of a little-endian 32-bit number at the record's start, so the value
    // becomes at least 0x7F000000, over two thousand million.
    huge[3] = 0x7F;
    EXPECT_FALSE(LoadEntityRecord(*m_Birth, huge, kDefaultRecordVersion));
    TakeLog(u"");
    // The undamaged record must still load after the three failures, so a refused load may not
    // leave the kind or the pool unusable.
    ASSERT_TRUE(LoadEntityRecord(*m_Birth, record, kDefaultRecordVersion));
    EXPECT_EQ(PanelText(*m_Birth, 0), u"A child is born");
}
} // namespace
