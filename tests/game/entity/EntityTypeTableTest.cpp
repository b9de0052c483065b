// The entity-type table and the entity list: ids, registration on enable and disable, the list's
// order, the id limit and the debugged entity.
#include "tests/game/entity/EntityTestSupport.h"

namespace
{
/// The root's child of that name.
CHandle Top(const char16_t* name)
{
    // The handle is not alive when the root has no such child; the renumbering test checks for
    // that before it deletes.
    return GetRootNode().As<CNode>()->FindChild(CName(name));
}

// The paths in list order, so a comparison checks both who is in the list and where.
std::vector<std::string> ListNames()
{
    std::vector<std::string> names;
    for (const CHandle& handle : GetEntityList())
        names.push_back(Narrow(handle.As<CNode>()->GetPathText()));
    return names;
}
}

TEST_F(EntityTest, IdsStartAtOneAndFollowTheStateOfTheNode)
{
    // Slot 0 of the table stays empty, so the first entity gets id 1, and it gets it on creation,
    // before it is enabled.
    CProbeEntity* a = Make(u"Entity:Player", u"A", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetEntityTypeId(), 1);
    EXPECT_EQ(GetEntityTypeTable()[0], nullptr);
    // Created disabled: an id, but no slot and no place in the list.
    EXPECT_EQ(GetEntityOfTypeId(1), nullptr);
    EXPECT_TRUE(GetEntityList().empty());

    a->SetState(kStateEnabled);
    // Enabling twice must not enter the entity twice; the list size below would be 2.
    a->SetState(kStateEnabled);
    EXPECT_EQ(GetEntityOfTypeId(1), a);
    EXPECT_EQ(GetEntityList().size(), 1u);

    CProbeEntity* b = Make(u"Entity:Player", u"B");
    EXPECT_EQ(b->GetEntityTypeId(), 2);
    // Disabling empties the slot and leaves the list, but the entity keeps its id and returns to
    // the same slot when it is enabled again.
    a->SetState(kStateDisabled);
    EXPECT_EQ(GetEntityOfTypeId(1), nullptr);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/B"}));
    a->SetState(kStateEnabled);
    EXPECT_EQ(a->GetEntityTypeId(), 1);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/A", "/B"}));

    // The handle is taken first because `a` no longer points to a live entity after the delete.
    CHandle kept = a->GetHandle();
    DeleteNode(kept);
    EXPECT_EQ(GetEntityOfTypeId(1), nullptr);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/B"}));
    // Slots are never reused.
    EXPECT_EQ(Make(u"Entity:Player", u"C")->GetEntityTypeId(), 3);
}

// Kind comes first: "/Zed" (4) stands before "/Humans" (19) although Z follows H. Within a kind
// the paths compare by character code, so a shorter path precedes one that extends it ("Oak",
// "Oak2"), and capitals precede small letters, which puts "/Trees/oak" last.
TEST_F(EntityTest, TheListSortsByKindThenByPath)
{
    // Made in an order unlike the list's; kinds: Tree 32, Human 19, Player 4, Global 0.
    Make(u"Entity:Vegetal:Tree", u"Trees/oak");
    Make(u"Entity:Vegetal:Tree", u"Trees/Oak");
    Make(u"Entity:Vegetal:Tree", u"Trees/Oa");
    Make(u"Entity:Vegetal:Tree", u"Trees/Oak2");
    Make(u"Entity:Human:Alive", u"Humans");
    Make(u"Entity:Player", u"Zed");
    Make(u"Entity:Global", u"World");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/World", "/Zed", "/Humans", "/Trees/Oa", "/Trees/Oak",
                                                     "/Trees/Oak2", "/Trees/oak"}));
}

TEST_F(EntityTest, AParentDisabledTakesItsEntitiesOutOfTheList)
{
    Make(u"Entity:Vegetal:Tree", u"Trees/Oak");
    CNode* trees = GetRootNode().As<CNode>()->FindChild(CName(u"Trees")).As<CNode>();
    ASSERT_NE(trees, nullptr);
    // Only the folder's state changes here. The entity follows it out of the list and back in
    // without a call of its own.
    trees->SetState(kStateDisabled);
    EXPECT_TRUE(GetEntityList().empty());
    trees->SetState(kStateEnabled);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/Trees/Oak"}));
}

TEST_F(EntityTest, ARenamedEntityTakesItsNewPlace)
{
    Make(u"Entity:Player", u"B");
    CProbeEntity* c = Make(u"Entity:Player", u"C");
    // Renaming alone must move the entry: "/C" stood behind "/B", and as "/A" it stands before it,
    // with no disabling in between.
    c->SetName(u"A");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"/A", "/B"}));
}

TEST_F(EntityTest, IdsPast65534AreRefused)
{
    Make(u"Entity:Player", u"First");
    // A new id is the table's size before the entity is added. Empty slots fill the table until
    // its size is 65534, so "Last" gets exactly the highest id without thousands of real entities
    // being made.
    while (GetEntityTypeTable().size() < kMaxEntityTypeId)
        AppendEmptyEntityTypeSlot();
    CProbeEntity* last = Make(u"Entity:Player", u"Last");
    EXPECT_EQ(last->GetEntityTypeId(), kMaxEntityTypeId);
    CProbeEntity* over = Make(u"Entity:Player", u"Over");
    EXPECT_EQ(over->GetEntityTypeId(), kNoEntityTypeId);
    // Taking the line also keeps it from the fixture's check for untaken warnings at the end of
    // the test.
    EXPECT_EQ(TakeLog(u"Entity type table is full"), 1u);
    // Without an id it never joins the list, and no handle can name it.
    EXPECT_EQ(GetEntityList().size(), 2u);
    EXPECT_EQ(ResolveEntityHandle(MakeInstanceHandle(kNoEntityTypeId, 0)), nullptr);
    EXPECT_EQ(over->AllocateInstanceId(), 0); // it still keeps instances of its own
}

// Two runs that make the same entities in different orders (the file workers finish in any
// order) end with the same ids: the path decides, whether the entity is enabled or not, and the
// destroyed ones leave no gap.
TEST_F(EntityTest, RenumberingGivesTheIdsInPathOrderWhateverTheCreationOrder)
{
    const std::vector<std::u16string> orders[] = {{u"B/Deer", u"A/Oak", u"Gone", u"C", u"A/Elm"},
                                                  {u"A/Elm", u"Gone", u"C", u"A/Oak", u"B/Deer"}};
    std::vector<std::vector<std::string>> byId;
    for (const std::vector<std::u16string>& order : orders)
    {
        // The second run starts from an empty place: the nodes of the first are deleted, and then
        // the table is cleared so that ids start at 1 again.
        for (const char16_t* top : {u"A", u"B", u"C", u"Later"})
            if (CHandle node = Top(top); node.IsAlive())
                DeleteNode(node);
        ClearEntityTypeTable();
        for (const std::u16string& path : order)
            Make(u"Entity:Player", path.c_str(), path != u"C");
        CHandle gone = Top(u"Gone");
        DeleteNode(gone);
        // Five entities were made, so the ids ran to 5. With "Gone" deleted, the four left are
        // numbered by path: A/Elm 1, A/Oak 2, B/Deer 3, C 4.
        RenumberEntityTypeIds();
        std::vector<std::string> names;
        for (uint16_t id = 1; id <= 4; ++id)
        {
            // Slot 4 answers null because "C" is still disabled, although its id is already 4.
            CEntityBase* entity = GetEntityOfTypeId(id);
            names.push_back(entity != nullptr ? Narrow(entity->GetPathText()) : "(disabled)");
        }
        EXPECT_EQ(GetEntityTypeTable().size(), 5u);
        auto* c = dynamic_cast<CProbeEntity*>(Top(u"C").As<CNode>());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetEntityTypeId(), 4);
        c->SetState(kStateEnabled);
        EXPECT_EQ(GetEntityOfTypeId(4), c) << "a disabled entity takes its new slot when enabled";
        // The next id follows the renumbered ones. Had the table kept its old length of 6 slots,
        // this would be 6.
        EXPECT_EQ(Make(u"Entity:Player", u"Later")->GetEntityTypeId(), 5);
        byId.push_back(names);
    }
    EXPECT_EQ(byId[0], (std::vector<std::string>{"/A/Elm", "/A/Oak", "/B/Deer", "(disabled)"}));
    EXPECT_EQ(byId[1], byId[0]);
}

TEST_F(EntityTest, HandlesResolveThroughTheTable)
{
    CProbeEntity* a = Make(u"Entity:Player", u"A");
    // One handle for each outcome: type 9 is outside the table, the second names a real entity,
    // and the third names nothing.
    const std::vector<uint32_t> handles = {MakeInstanceHandle(9, 0), MakeInstanceHandle(a->GetEntityTypeId(), 4),
                                           kNoInstanceHandle};
    // Instance 4 was never allocated; the type part of the handle is enough here.
    EXPECT_EQ(ResolveInstanceEntity(handles[1]), a);
    // The last argument is the index to start from, and the answer is an index into the list or
    // -1. Null as the entity looks for a handle that resolves to none: from 0 that is index 0, and
    // from 1 it passes over `a` and stops at 2. A start at 3 is past the end.
    EXPECT_EQ(FindHandleOfEntity(handles, a, 0), 1);
    EXPECT_EQ(FindHandleOfEntity(handles, nullptr, 0), 0); // outside the table
    EXPECT_EQ(FindHandleOfEntity(handles, nullptr, 1), 2);
    EXPECT_EQ(FindHandleOfEntity(handles, a, 3), -1);
    // The base type "Entity" matches an "Entity:Player", so derived types count. A null type
    // matches a handle without an entity.
    EXPECT_EQ(FindHandleOfType(handles, FindNodeType(CName(u"Entity")), 0), 1);
    EXPECT_EQ(FindHandleOfType(handles, GetNullHandle(), 2), 2);
    EXPECT_EQ(FindHandleOfType(handles, FindNodeType(CName(u"Entity:Vegetal:Tree")), 0), -1);
}

TEST_F(EntityTest, OnlyALiveInstanceResolvesAsLive)
{
    CProbeEntity* a = Make(u"Entity:Player", u"A");
    // Unlike `ResolveInstanceEntity`, the lookup tested here also needs the instance to be
    // allocated, so the id has to come from the entity itself.
    const uint16_t live = a->AllocateInstanceId();
    ASSERT_NE(live, kNoInstanceId);
    const uint16_t type = a->GetEntityTypeId();
    EXPECT_EQ(ResolveLiveInstanceEntity(MakeInstanceHandle(type, live)), a);
    // A free id of the entity, the entity as a whole, a slot outside the table and no handle.
    for (uint32_t handle : {MakeInstanceHandle(type, live + 1), MakeInstanceHandle(type, kNoInstanceId),
                            MakeInstanceHandle(9, 0), kNoInstanceHandle})
        EXPECT_EQ(ResolveLiveInstanceEntity(handle), nullptr) << handle;
}

TEST_F(EntityTest, ASecondDebuggedEntityTurnsTheFirstOff)
{
    CProbeEntity* a = Make(u"Entity:Player", u"A");
    CProbeEntity* b = Make(u"Entity:Player", u"B");
    // Writing the stored value tells nobody; the switch of the debugged entity happens in
    // `NotifyChanged`.
    a->DebugProperty().GetStored() = 1;
    a->DebugProperty().NotifyChanged();
    EXPECT_TRUE(GetDebuggedEntity() == a->GetHandle());
    Trace().clear();
    b->DebugProperty().GetStored() = 1;
    b->DebugProperty().NotifyChanged();
    // The first entity hears its deselect before the second hears its select, and its own Debug
    // property is set back to false.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"A:deselect", "B:select"}));
    EXPECT_FALSE(a->DebugProperty().Get());
    EXPECT_TRUE(GetDebuggedEntity() == b->GetHandle());
}

// Names match by whole parts between colons, so "Entity:Humane" is not a human. Some kinds are
// settled by the second part, as 19 is for both "Human:Dead" and "Human:Alive", while under
// "Vegetal" the third part decides: Bush is 31 and Tree is 32.
TEST_F(EntityTest, KindsComeFromTheTypeNames)
{
    struct Case
    {
        const char16_t* name;
        uint32_t kind;
    };
    const Case cases[] = {
        {u"Entity:Global", 0},           {u"Entity:Navigation:Human", 3},     {u"Entity:Behavior:Goto", 6},
        {u"Entity:Need:Sleep", 7},       {u"Entity:Order:Chop", 8},           {u"Entity:Human:Dead", 19},
        {u"Entity:Animal:Skeleton", 20}, {u"Entity:Faction:AI", 21},          {u"Entity:Vegetal:Tree", 32},
        {u"Entity:Vegetal:Bush", 31},    {u"Entity:Notification:Target", 35}, {u"Entity:Humane", kEntityKindUnknown},
        {u"Group", kEntityKindUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindEntityKindOfTypeName(c.name), c.kind) << Narrow(c.name);
}
