// The play state's selection as the layers below it reach it: selecting tells the old instance
// (51) and the new one (50), and a selected instance that dies leaves nothing selected.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityText.h"
#include "game/play/StatePlay.h"
#include "engine/ui/Ui.h"
#include "game/sim/faction/Group.h"
#include "game/sim/present/Component3D.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <map>
#include <string>
#include <vector>

namespace
{
// Writes down the two selection messages as "code:id", in the order they arrive: "50:1" means that
// instance 1 was selected, "51:0" that instance 0 was deselected. Other messages are accepted but
// not recorded, so creating or destroying an instance adds nothing to the list.
class CHeardComponent : public CComponent
{
public:
    CHeardComponent() : CComponent(u"Heard", 9) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord) override
    {
        if (code == kInstanceMessageSelected || code == kInstanceMessageDeselected)
            heard.push_back(std::to_string(code) + ":" + std::to_string(id));
        return true;
    }
    std::vector<std::string> heard;
};

// Serves for the work type as well; a plain entity is enough, and tests attach the components they
// need to it.
CNode* MakeHuman(const char16_t* name)
{
    return new CEntity(name);
}

// Sets up one play state and one human entity without instances. The free functions SelectInstance
// and GetSelectedInstance work on the same play state that the tests hold in m_Play.
class SelectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeHuman, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &MakeHuman, true);
        ClearEntityTypeTable();
        m_Root = GetRootNode();
        // The play state stands directly below the root, under the name Play and without a game
        // state above it, and the selection functions still reach it.
        m_Play = FindNodeType(CName(u"State:Game:Play")).As<CNodeType>()->CreateNode(CName(u"Play"));
        m_Play.As<CNode>()->SetParent(m_Root);
        m_Human = CreateNode(CName(u"Entity:Human:Alive"), CName(u"Human"), m_Root);
        m_Human.As<CNode>()->SetState(kStateEnabled);
    }
    void TearDown() override
    {
        // The state table is cleared while the play state is still held; the handles go next and
        // the tree last.
        ClearStateTable();
        m_Play.Release();
        m_Human.Release();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    CHandle m_Root;
    CHandle m_Play;
    CHandle m_Human;
};
}

TEST_F(SelectionTest, SelectingTellsBothInstancesAndADeathClearsIt)
{
    CEntity* human = m_Human.As<CEntity>();
    CHeardComponent heard;
    // Attached before the create message and before any instance exists, so that the component is
    // present for everything that follows.
    heard.SetOwner(human);
    human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // The first two instances get ids 0 and 1, which are the numbers after the colon in the
    // expected messages.
    const uint16_t a = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = human->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(GetSelectedInstance(), kNoInstanceHandle);

    SelectInstance(human->GetInstanceHandle(a));
    SelectInstance(human->GetInstanceHandle(a)); // the same again: nothing
    EXPECT_EQ(GetSelectedInstance(), human->GetInstanceHandle(a));
    SelectInstance(human->GetInstanceHandle(b));
    // Selecting a gives "50:0" and the repeat gives nothing. Selecting b gives "51:0" and then
    // "50:1": the old instance is told before the new one.
    EXPECT_EQ(heard.heard, (std::vector<std::string>{"50:0", "51:0", "50:1"}));
    EXPECT_EQ(m_Play.As<CStateGamePlay>()->GetSelection(), human->GetInstanceHandle(b));

    // The selected instance dies. It has no work group to fall back to, so the selection ends up
    // empty.
    human->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(GetSelectedInstance(), kNoInstanceHandle);
    SelectInstance(human->GetInstanceHandle(a));
    SelectInstance(kNoInstanceHandle);
    EXPECT_EQ(heard.heard.back(), "51:0");
    // The component is a local of this test while the entity lives until TearDown, so it has to be
    // detached here.
    heard.SetOwner(nullptr);
}

TEST_F(SelectionTest, TheHistoryKeepsTheLastSixteenAndLosesTheDead)
{
    CEntity* human = m_Human.As<CEntity>();
    human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    std::vector<uint32_t> handles;
    // Seventeen are needed to overflow the sixteen places, and one more to be selected after the
    // clearing.
    for (int i = 0; i < 18; ++i)
        handles.push_back(human->GetInstanceHandle(human->CreateInstance(kNoInstanceHandle, 0)));
    auto* play = m_Play.As<CStateGamePlay>();

    // Seventeen selections: the oldest drops out, the current one is the last entry.
    for (int i = 0; i < 17; ++i)
        play->SetSelection(handles[i]);
    // The index stays on the last place, 15, once the history is full. Handle 0 was pushed out, so
    // place 0 holds handle 1 and place 15 holds handle 16.
    EXPECT_EQ(play->GetHistoryIndex(), kSelectionHistorySize - 1);
    EXPECT_EQ(play->GetHistoryEntry(0), handles[1]);
    EXPECT_EQ(play->GetSelection(), handles[16]);

    // Cleared, then a new one: the cleared place takes it.
    play->SetSelection(kNoInstanceHandle);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    // The clearing took a place of its own at the end and moved the others down by one. Handle 17
    // fills that place, 15, and handle 16 is still in front of it at 14.
    play->SetSelection(handles[17]);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 1), handles[17]);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 2), handles[16]);

    // An instance that dies while selected leaves the history and the selection.
    human->DestroyInstance(HandleInstanceId(handles[17]), nullptr, nullptr);
    // Reading the selection alone would not show a dead handle left in an older place, so all the
    // places are searched as well.
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        EXPECT_NE(play->GetHistoryEntry(i), handles[17]) << i;

    // Taking one out closes the gap; equal neighbours that meet merge.
    play->RemoveFromHistory(handles[15]);
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        EXPECT_NE(play->GetHistoryEntry(i), handles[15]) << i;
    // The index must still name a valid place after the entries have moved, and the place freed at
    // the end must be empty rather than hold a copy of its neighbour.
    EXPECT_LT(play->GetHistoryIndex(), kSelectionHistorySize);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 1), kNoInstanceHandle);
}

namespace
{
/// Instances a, b, c ... of the test's human entity, each heard when selected.
class HistoryTest : public SelectionTest
{
protected:
    // Makes four instances, so handles[0] to handles[3] have ids 0 to 3 and the heard messages can
    // be read against them directly.
    void SetUp() override
    {
        SelectionTest::SetUp();
        human = m_Human.As<CEntity>();
        heard.SetOwner(human);
        human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (int i = 0; i < 4; ++i)
            handles.push_back(human->GetInstanceHandle(human->CreateInstance(kNoInstanceHandle, 0)));
        play = m_Play.As<CStateGamePlay>();
    }
    // The component is a member of the fixture, so it is detached before the base destroys the
    // entity it belongs to.
    void TearDown() override
    {
        heard.SetOwner(nullptr);
        SelectionTest::TearDown();
    }
    /// A live entity of the type under the root, enabled and created as the game creates its
    /// entities; `node` holds it until the test lets it go.
    CEntity* MakeLiveEntity(const char16_t* type, const char16_t* name, CHandle& node)
    {
        node = CreateNode(CName(type), CName(name), m_Root);
        auto* entity = node.As<CEntity>();
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    // Counts the destroy watches on one instance of the human entity. The list of watches may be
    // shorter than the number of instances, so an id beyond its end counts as zero. Only the id
    // part of the handle is used; a handle of another entity would give the count of the human
    // with the same id.
    size_t WatchesOn(uint32_t handle) const
    {
        const auto& watches = human->GetDestroyWatches();
        const uint16_t id = HandleInstanceId(handle);
        return id < watches.size() ? watches[id].size() : 0;
    }

    CEntity* human = nullptr;
    CHeardComponent heard;
    std::vector<uint32_t> handles;
    CStateGamePlay* play = nullptr;
};
}

TEST_F(HistoryTest, BackAndForwardStepThroughTheEntriesAndStopAtTheirEnds)
{
    // The history is now handles 0, 1, 2 with the last one current.
    for (int i = 0; i < 3; ++i)
        play->SetSelection(handles[i]);
    EXPECT_FALSE(play->CanGoForward());
    EXPECT_TRUE(play->CanGoBack());
    // Emptied so that the next comparison sees only the messages of the step back: "51:2" for the
    // one left and "50:1" for the one reached.
    heard.heard.clear();

    EXPECT_EQ(play->HistoryBack(), handles[1]);
    EXPECT_EQ(heard.heard, (std::vector<std::string>{"51:2", "50:1"}));
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeSelection);
    EXPECT_EQ(play->GetFocused(), kNoInstanceHandle); // no place on a map: nothing to follow
    EXPECT_EQ(play->HistoryBack(), handles[0]);
    EXPECT_FALSE(play->CanGoBack());
    heard.heard.clear();
    // A step that is not possible returns the current selection, not an empty handle, and sends no
    // messages.
    EXPECT_EQ(play->HistoryBack(), handles[0]); // at the start: nothing changes
    EXPECT_TRUE(heard.heard.empty());
    EXPECT_EQ(play->HistoryForward(), handles[1]);
    EXPECT_TRUE(play->CanGoForward());

    // Selecting from the middle cuts the entries after it, and their watches go with them.
    play->SetSelection(handles[3]);
    // The history was 0, 1, 2 with 1 current, and selecting 3 turns it into 0, 1, 3. Place 3 is
    // therefore empty, and handle 2, which is in no place any more, has no watch left.
    EXPECT_FALSE(play->CanGoForward());
    EXPECT_EQ(play->GetHistoryEntry(3), kNoInstanceHandle);
    EXPECT_EQ(WatchesOn(handles[2]), 0u);
    EXPECT_EQ(WatchesOn(handles[0]), 1u);

    // A full history at its last entry cannot go forward.
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        play->SetSelection(handles[i % 2]);
    // Sixteen selections alternating between two instances come on top of three entries. No
    // neighbours are equal, so each adds an entry, and the oldest drop out until the index rests
    // on the last place.
    EXPECT_EQ(play->GetHistoryIndex(), kSelectionHistorySize - 1);
    EXPECT_FALSE(play->CanGoForward());
    EXPECT_EQ(play->HistoryForward(), play->GetSelection());
}

TEST_F(HistoryTest, EveryEntryIsWatchedSoThatADeadOneLeavesAndAReplacedOneIsFollowed)
{
    play->SetSelection(handles[0]);
    play->SetSelection(handles[1]);
    play->SetSelection(handles[0]);
    play->FocusOn(handles[0]);
    // The watch count follows the entries, not the instances: the history is 0, 1, 0, so handle 0
    // is watched twice. Focusing it does not change that number.
    EXPECT_EQ(WatchesOn(handles[0]), 2u);

    // An entry that is not the current one dies: it leaves, the rest keep their order.
    human->DestroyInstance(HandleInstanceId(handles[1]), nullptr, nullptr);
    // Removing handle 1 from 0, 1, 0 brings two equal entries together. They merge into one, so
    // place 1 becomes empty and the index falls from 2 to 0, while the selection itself does not
    // change.
    EXPECT_EQ(play->GetSelection(), handles[0]);
    EXPECT_EQ(play->GetHistoryEntry(0), handles[0]);
    EXPECT_EQ(play->GetHistoryEntry(1), kNoInstanceHandle);
    EXPECT_EQ(play->GetHistoryIndex(), 0u);
    EXPECT_EQ(WatchesOn(handles[0]), 1u); // the merged duplicate let go of its watch

    // A replaced one keeps its places, its focus and its watch, moved to the successor.
    play->SetSelection(handles[2]);
    // The history is now 0, 2, 0, so the instance about to be replaced stands in two places with
    // another between them.
    play->SetSelection(handles[0]);
    // (A building site's watchers hear 61 with the building as its successor.)
    const uint32_t successor = handles[3];
    // The message is given to the play state directly, with a successor as its last argument.
    // Handle 0 is not really destroyed, so its watches can still be counted and must be gone.
    play->OnHistoryInstanceMessage(kInstanceMessageWatchedDestroyed, handles[0], successor);
    EXPECT_EQ(play->GetSelection(), successor);
    EXPECT_EQ(WatchesOn(handles[0]), 0u);
    EXPECT_EQ(play->GetHistoryEntry(0), successor);
    EXPECT_EQ(play->GetHistoryEntry(1), handles[2]);
    EXPECT_EQ(play->GetHistoryEntry(2), successor);
    EXPECT_EQ(play->GetFocused(), successor);
    // One watch for each of the two places taken over. Without them the successor's own death
    // would leave its handle in the history.
    EXPECT_EQ(WatchesOn(successor), 2u);
}

TEST_F(HistoryTest, ADeadSelectionGivesWayToItsWorkGroupOrToNothing)
{
    CHandle workNode;
    CEntity* work = MakeLiveEntity(u"Entity:Work:Gather", u"Gather", workNode);
    const uint32_t group = work->GetInstanceHandle(work->CreateInstance(kNoInstanceHandle, 0));
    // The member component gives each human its groups. It needs its owner and the create message
    // before AddGroup can be called.
    CComponentMember member;
    member.SetOwner(human);
    member.OnEvent(kGameMessageCreate, nullptr);
    ASSERT_TRUE(member.AddGroup(HandleInstanceId(handles[1]), group));

    play->SetSelection(handles[1]);
    // Handle 1 belongs to the work group, so its death selects the group instead of clearing the
    // selection, and the dead handle stays in no place of the history.
    human->DestroyInstance(HandleInstanceId(handles[1]), nullptr, nullptr);
    EXPECT_EQ(play->GetSelection(), group);
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        EXPECT_NE(play->GetHistoryEntry(i), handles[1]) << i;

    play->SetSelection(handles[2]);
    // Handle 2 was added to no group, so this time the selection becomes empty. The group chosen
    // by the first death is still at place 0.
    human->DestroyInstance(HandleInstanceId(handles[2]), nullptr, nullptr);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    EXPECT_EQ(play->GetHistoryEntry(0), group);
    // The component is a local and must leave its entity before the test returns; the work
    // entity's handle is let go with it, ahead of the tree.
    member.SetOwner(nullptr);
    workNode.Release();
}

TEST_F(HistoryTest, CyclingWalksLikeInstancesWithWrapping)
{
    EXPECT_EQ(play->CycleSelection(true), 0u); // nothing selected

    play->SetSelection(handles[0]);
    EXPECT_EQ(play->CycleSelection(false), handles[3]); // backward from the first: the last
    // Forward from the last instance wraps to the first, just as backward from the first went to
    // the last.
    EXPECT_EQ(play->CycleSelection(true), handles[0]);
    EXPECT_EQ(play->CycleSelection(true), handles[1]);
    // Cycling also moves the focus to the instance it reaches, whereas stepping back through the
    // history left nothing focused for these same instances.
    EXPECT_EQ(play->GetFocused(), handles[1]);

    // The whole entity walks the entities of its node type in registry order.
    CHandle second = CreateNode(CName(u"Entity:Human:Alive"), CName(u"Other"), m_Root);
    second.As<CNode>()->SetState(kStateEnabled);
    // The second entity has the same node type as the first and is made after it, so it follows
    // the first in the walk.
    auto* other = second.As<CEntity>();
    other->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    other->CreateInstance(kNoInstanceHandle, 0);
    // A handle with kNoInstanceId stands for the entity as a whole, so cycling goes from entity to
    // entity instead of through instances. With two of them, forward twice returns to the start,
    // and backward from the first wraps to the second.
    play->SetSelection(human->GetInstanceHandle(kNoInstanceId));
    EXPECT_EQ(play->CycleSelection(true), other->GetInstanceHandle(kNoInstanceId));
    EXPECT_EQ(play->CycleSelection(true), human->GetInstanceHandle(kNoInstanceId));
    EXPECT_EQ(play->CycleSelection(false), other->GetInstanceHandle(kNoInstanceId));
    second.Release();
}

TEST_F(HistoryTest, TabsAreRememberedPerEntityKindAndTheBuildMenuListensOnlyWhileSelecting)
{
    // The handle serves only to find the kind. Both instances are human, so the second tab
    // overwrites the first, while the area kind has nothing remembered.
    play->RememberTab(handles[0], u"TabCitizen");
    play->RememberTab(handles[1], u"TabTrait"); // the same kind: replaced
    ASSERT_NE(play->FindRememberedTab(human->GetKind()), nullptr);
    EXPECT_EQ(*play->FindRememberedTab(human->GetKind()), u"TabTrait");
    EXPECT_EQ(play->FindRememberedTab(kEntityKindArea), nullptr);

    EXPECT_EQ(FindListenedEventName(u"User:InsertConstruction"), nullptr);
    // The mode is set without any selection, which shows that the mode alone starts and ends the
    // listening.
    play->UserModeProperty().SetIndex(kUserModeSelection);
    EXPECT_NE(FindListenedEventName(u"User:InsertConstruction"), nullptr);
    EXPECT_NE(FindListenedEventName(u"User:BuildFromSelected"), nullptr);
    play->UserModeProperty().SetIndex(kUserModeNone);
    EXPECT_EQ(FindListenedEventName(u"User:InsertConstruction"), nullptr);

    // Without a selection nothing is handled; a person is not something to build from.
    EXPECT_FALSE(play->OnBuildMenuEvent(nullptr, u"User:BuildFromSelected"));
    play->SetSelection(handles[0]);
    // True says that the event was handled, not that something was built: the person stays
    // selected and nothing else takes its place.
    EXPECT_TRUE(play->OnBuildMenuEvent(nullptr, u"User:BuildFromSelected"));
    EXPECT_EQ(play->GetSelection(), handles[0]);
}

TEST_F(HistoryTest, ReSelectingWhatWasJustDeselectedStepsBackOntoIt)
{
    play->SetSelection(handles[0]);
    play->SetSelection(handles[1]);
    play->SetSelection(kNoInstanceHandle);
    // Clearing adds an empty entry of its own: the history is 0, 1, empty with the index at 2.
    EXPECT_EQ(play->GetHistoryIndex(), 2u);
    play->SetSelection(handles[1]);
    // Handle 1 stands just before the empty entry, so the index goes back onto it. Appending would
    // have given 0, 1, 1; instead the empty place is dropped, nothing lies ahead, and handle 1
    // keeps its single watch.
    EXPECT_EQ(play->GetHistoryIndex(), 1u);
    EXPECT_EQ(play->GetHistoryEntry(0), handles[0]);
    EXPECT_EQ(play->GetHistoryEntry(1), handles[1]);
    EXPECT_EQ(play->GetHistoryEntry(2), kNoInstanceHandle);
    EXPECT_FALSE(play->CanGoForward());
    EXPECT_EQ(WatchesOn(handles[1]), 1u);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeSelection);

    // The same again changes nothing, not even the tool (one that needs no local map).
    play->UserModeProperty().SetIndex(kUserModeStore);
    // Repeating the current selection must return before the mode is set; otherwise every repeat
    // would throw the player out of the tool in use.
    play->SetSelection(handles[1]);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeStore);

    // A locked selection ignores the player, but a death still clears it.
    play->SetSelectionLock(true);
    // The lock is silent: the call returns normally and the old selection stays.
    play->SetSelection(handles[2]);
    EXPECT_EQ(play->GetSelection(), handles[1]);
    // A dead instance cannot stay selected, so the death gets past the lock, but the lock itself
    // remains set afterwards.
    human->DestroyInstance(HandleInstanceId(handles[1]), nullptr, nullptr);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    EXPECT_TRUE(play->IsSelectionLocked());
}

TEST_F(HistoryTest, AHoveredInstanceIsForgottenWhenItDies)
{
    // Hovering watches the instance, which is how its death is noticed without anyone setting the
    // hover again.
    SetHoveredInstance(handles[2]);
    human->DestroyInstance(HandleInstanceId(handles[2]), nullptr, nullptr);
    EXPECT_EQ(GetHoveredInstance(), kNoInstanceHandle);
    // Its id goes to the next instance made, which nobody hovers.
    const uint32_t next = human->GetInstanceHandle(human->CreateInstance(kNoInstanceHandle, 0));
    // The freed id is used again at once, so the new instance has exactly the old handle. A hover
    // that was not cleared would now point at an instance the pointer never touched.
    EXPECT_EQ(next, handles[2]);
    EXPECT_EQ(GetHoveredInstance(), kNoInstanceHandle);
    SetHoveredInstance(handles[0]);
    // Ending the hover also takes its watch away; otherwise watches would pile up on each instance
    // the pointer passes.
    SetHoveredInstance(kNoInstanceHandle);
    EXPECT_EQ(WatchesOn(handles[0]), 0u);
}

namespace
{
/// The display states the play frame gives each instance.
class CLookComponent : public CComponent3D
{
public:
    CLookComponent() : CComponent3D(u"Look", 7) {}
    // Keeps the last state given to each id. An id missing from the map was never given one, which
    // is not the same as having been returned to normal.
    void SetState(uint16_t id, int32_t state) override { states[id] = state; }
    // Every instance counts as having a visual, so none is passed over when marks are given out.
    // The empty overrides below only complete the interface.
    bool HasVisual(uint16_t) const override { return true; }
    void SetTransform(uint16_t, const PlacementRecord&) override {}
    float GetHeightAboveGround(uint16_t) override { return 0.0f; }
    void SetHeightAboveGround(uint16_t, float) override {}
    void SetAngle(uint16_t, float) override {}
    void SetScale(uint16_t, float) override {}
    void Rebind(uint16_t) override {}
    void SetColor(uint16_t, const F32X4&) override {}
    void SetAlpha(uint16_t, float) override {}
    std::map<uint16_t, int32_t> states;
};
}

TEST_F(HistoryTest, TheGroupOfAnInstanceIsItsWorkGroupAndXRayMarksItsMembers)
{
    CHandle workNode;
    CEntity* work = MakeLiveEntity(u"Entity:Work:Gather", u"Gather", workNode);
    const uint32_t group = work->GetInstanceHandle(work->CreateInstance(kNoInstanceHandle, 0));
    CComponentMember member;
    member.SetOwner(human);
    member.OnEvent(kGameMessageCreate, nullptr);
    CComponentGroup members(u"Group");
    members.SetOwner(work);
    members.OnEvent(kGameMessageCreate, nullptr);
    // The members are added on the group's side only. GetGroupOf nevertheless finds the group from
    // the person, so the two components keep each other up to date.
    members.AddMember(0, handles[0]);
    members.AddMember(0, handles[2]);
    CLookComponent look;
    look.SetOwner(human);

    EXPECT_EQ(GetGroupOf(handles[0]), group);
    EXPECT_EQ(GetGroupOf(handles[1]), kNoInstanceHandle); // no work group, no faction link

    // This fixture does not register the input type, and the play state looks for its XRay input
    // below its own node.
    RegisterNodeType(u"Input", u"", &CreateInputNode, true);
    CHandle xray = CreateNodeAtPath(CName(u"Input"), CName(u"Input/XRay"), m_Play);
    auto* input = xray.As<CInput>();
    ASSERT_NE(input, nullptr);
    play->SetSelection(handles[0]);
    play->Update();
    // With the input at zero only the selected instance is marked, although its group has a second
    // member.
    EXPECT_EQ(GetMarkedInstances(), (std::vector<uint32_t>{handles[0]}));
    input->ValueProperty().Set(1.0f);
    play->Update();
    // Once the input is on, the selected person's group is marked: handles 0 and 2, but not 1,
    // which is in no group.
    EXPECT_EQ(GetMarkedInstances(), (std::vector<uint32_t>{handles[0], handles[2]}));
    EXPECT_EQ(look.states[HandleInstanceId(handles[2])], 0);
    // Uses count because reading with square brackets would create the missing entry and hide the
    // difference between never marked and state 0.
    EXPECT_EQ(look.states.count(HandleInstanceId(handles[1])), 0u);
    // Let go: every mark of the last frame returns to normal.
    input->ValueProperty().Set(0.0f);
    play->SetSelection(kNoInstanceHandle);
    play->Update();
    EXPECT_TRUE(GetMarkedInstances().empty());
    // 255 is the normal state and 0 the marked one. Both instances of the last frame must be given
    // 255 explicitly, since nothing else would undo their marks.
    EXPECT_EQ(look.states[HandleInstanceId(handles[0])], 255);
    EXPECT_EQ(look.states[HandleInstanceId(handles[2])], 255);

    // All three components are locals attached to entities that outlive this scope, so each one is
    // detached first.
    look.SetOwner(nullptr);
    members.SetOwner(nullptr);
    member.SetOwner(nullptr);
    workNode.Release();
}

namespace
{
/// A group whose member list the test writes directly, as a read file may leave it: out of
/// order, repeated, or holding whole-entity handles.
class CListedGroup : public CComponentGroup
{
public:
    // Answers with the same list for every id, exactly as written. Nothing is sorted or made
    // unique on the way, so the marking has to cope with the raw order.
    const std::vector<uint32_t>* GetMembers(uint16_t) const override { return &list; }
    std::vector<uint32_t> list;
};
}

TEST_F(HistoryTest, XRayMarksMembersOfSeveralEntitiesInAnyOrderAndLetsGoOfTheDropped)
{
    CHandle otherNode;
    CEntity* other = MakeLiveEntity(u"Entity:Human:Alive", u"Other", otherNode);
    std::vector<uint32_t> others;
    // The second entity has instances with the same ids, 0 and 1, as the first. Only the entity
    // part of the handle tells them apart, and each entity has its own look component.
    for (int i = 0; i < 2; ++i)
        others.push_back(other->GetInstanceHandle(other->CreateInstance(kNoInstanceHandle, 0)));
    CHandle workNode;
    CEntity* work = MakeLiveEntity(u"Entity:Work:Gather", u"Gather", workNode);
    const uint32_t group = work->GetInstanceHandle(work->CreateInstance(kNoInstanceHandle, 0));
    CListedGroup members;
    members.SetOwner(work);
    CLookComponent look;
    look.SetOwner(human);
    CLookComponent otherLook;
    otherLook.SetOwner(other);
    RegisterNodeType(u"Input", u"", &CreateInputNode, true);
    // The input stays on for the whole test, so the frames differ only in the member list.
    CreateNodeAtPath(CName(u"Input"), CName(u"Input/XRay"), m_Play).As<CInput>()->ValueProperty().Set(1.0f);
    play->SetSelection(group);

    // Setting the low 16 bits turns an instance handle into that of its whole entity, for example
    // 0x00050002 into 0x0005FFFF. It names no single instance, so it must not appear among the
    // marks.
    const uint32_t wholeHuman = handles[0] | 0xFFFFu;
    // The marks are expected in ascending order, whatever the order of the member list.
    const auto sorted = [](std::vector<uint32_t> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    // Picks the look component by the upper 16 bits of the handle, which identify the entity.
    // Using find keeps the look-up from adding an entry, so -1 reliably means that no state was
    // ever given.
    const auto stateOf = [&](uint32_t handle) {
        CLookComponent& of = (handle >> 16) == (handles[0] >> 16) ? look : otherLook;
        const auto at = of.states.find(HandleInstanceId(handle));
        return at != of.states.end() ? at->second : -1;
    };
    struct Frame
    {
        const char* what;
        std::vector<uint32_t> list;
        std::vector<uint32_t> marked;
    };
    // The order matters, as each frame starts from the marks left by the one before. Repeated
    // lists check that nothing changes, the mixed one that sorting and repeats make no difference,
    // and the last ones that marks move fully from one entity to another.
    const std::vector<Frame> frames = {
        {"in order, two entities, a whole entity and no instance",
         sorted({handles[0], handles[2], wholeHuman, others[1]}),
         sorted({handles[0], handles[2], others[1]})},
        {"held still", sorted({handles[0], handles[2], wholeHuman, others[1]}), sorted({handles[0], handles[2], others[1]})},
        {"out of order with repeats", {others[1], handles[2], handles[0], handles[2], wholeHuman, kNoInstanceHandle},
         sorted({handles[0], handles[2], others[1]})},
        {"one left", {handles[2]}, {handles[2]}},
        {"another entity's", {others[0], others[1]}, sorted({others[0], others[1]})},
        {"held still again", sorted({others[0], others[1]}), sorted({others[0], others[1]})},
    };
    std::vector<uint32_t> before;
    for (const Frame& frame : frames)
    {
        // Written straight into the group, with no message sent; the play state has to read the
        // list anew in each update.
        members.list = frame.list;
        play->Update();
        EXPECT_EQ(GetMarkedInstances(), frame.marked) << frame.what;
        for (uint32_t handle : frame.marked)
            EXPECT_EQ(stateOf(handle), 0) << frame.what;
        // Whatever was marked in the last frame and is not any more must be back at 255. In "one
        // left", handle 0 and the other entity's instance 1 lose their marks while handle 2 keeps
        // its own.
        for (uint32_t handle : before)
            if (std::find(frame.marked.begin(), frame.marked.end(), handle) == frame.marked.end())
                EXPECT_EQ(stateOf(handle), 255) << frame.what;
        before = frame.marked;
    }
    // The whole-entity handle stood in several lists, yet it was not spread over its instances:
    // handle 1 never received a state.
    EXPECT_EQ(stateOf(handles[1]), -1); // never a member

    // The same members after their entity lost its look: nothing of it stays marked.
    members.list = {handles[2], others[0]};
    // The first update marks an instance of each entity. The second runs with the same list after
    // one look is gone, so a comparison of the lists alone would wrongly keep the other entity's
    // mark.
    play->Update();
    otherLook.SetOwner(nullptr);
    play->Update();
    EXPECT_EQ(GetMarkedInstances(), (std::vector<uint32_t>{handles[2]}));

    // The marks are cleared by one more frame while the human's look is still attached to receive
    // the normal state; only then are the components detached.
    play->SetSelection(kNoInstanceHandle);
    play->Update();
    look.SetOwner(nullptr);
    members.SetOwner(nullptr);
    workNode.Release();
    otherNode.Release();
}
