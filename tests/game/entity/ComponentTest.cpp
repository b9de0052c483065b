// Components: the table by kind and category, component nodes attaching to the entity above with
// their properties, answers that end the entity's own handling, Component:Disabled, the set, and the
// cast that remembers its answer per class.
#include "game/entity/ComponentCast.h"
#include "game/entity/ComponentSet.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <utility>

namespace
{
/// Classes for the remembered cast: a probe subclass, an unrelated component, and one whose
/// component part does not start the object, so that a remembered offset must be applied.
class CCastProbe : public CProbeComponent
{
public:
    explicit CCastProbe(uint32_t kind) : CProbeComponent(kind) {}
};
class CCastOther : public CComponent
{
public:
    CCastOther() : CComponent(u"Other", 40) {}
};
// The virtual destructor gives this base a vtable pointer of its own, and the double gives it
// size, so a class that lists it first holds its component part at a later address.
class CCastSide
{
public:
    virtual ~CCastSide() = default;
    double weight = 1.0;
};
// The order of the bases matters: CCastSide comes first, so a CComponent pointer to this object is
// not the object's own address. With the bases swapped, a cast that forgot the offset would still
// pass.
class CCastShifted final : public CCastSide, public CCastProbe
{
public:
    CCastShifted() : CCastProbe(41) {}
};
// Each TKind makes a separate class with its own dynamic type, which is how one template supplies
// many classes to ask about.
template <uint32_t TKind>
class CCastKind final : public CComponent
{
public:
    CCastKind() : CComponent(u"Kind", TKind) {}
};

/// Asks about more classes than the cast remembers, each as itself and as the probe.
template <uint32_t... TKinds>
void AskAboutManyClasses(std::integer_sequence<uint32_t, TKinds...>)
{
    (
        []
        {
            // The sequence 0 to 23 gives kinds 60 to 83, clear of 31, 40 and 41, which the test's
            // other components use.
            CCastKind<60 + TKinds> component;
            // One cast must fail and the next succeed on the same object, so a remembered answer
            // has to belong to the target class as well as to the object's class.
            EXPECT_EQ(CastComponent<CCastProbe>(&component), nullptr);
            EXPECT_EQ(CastComponent<CCastKind<60 + TKinds>>(&component), &component);
        }(),
        ...);
}

class ComponentTest : public EntityTest
{
};

// Has the signature RegisterNodeType takes for a factory. The node comes from a plain new and is
// handed to the caller, and its component is a probe of kind 31.
CNode* MakeProbeComponentNode(const char16_t* name)
{
    return new TComponentNode<CProbeComponent>(name, 31u);
}
}

TEST_F(EntityTest, ACategoryEntryHoldsTheComponentAttachedLast)
{
    // Kinds 31 and 24 both fall in category 23. Attaching a component fills the entry of its kind
    // and that of its category, so the second one attached takes entry 23 from the first.
    CProbeEntity* e = Make(u"Entity:Human:Alive", u"E");
    CProbeComponent height(31), age(24);
    EXPECT_EQ(height.GetCategory(), 23u);
    height.SetOwner(e);
    age.SetOwner(e);
    EXPECT_EQ(e->GetComponent(23), &age);
    EXPECT_EQ(e->GetComponent(31), &height);
    EXPECT_EQ(e->GetComponent(24), &age);
    // Detaching the holder of entry 23 empties it. The entry does not go back to height, which is
    // still attached and still found under its own kind.
    age.SetOwner(nullptr);
    EXPECT_EQ(e->GetComponent(23), nullptr);
    EXPECT_EQ(e->GetComponent(31), &height);
    // Only kinds are listed: 24 went with its component, and category 23 was never a kind of its
    // own here.
    EXPECT_EQ(e->GetAttachedKinds(), (std::vector<uint32_t>{31}));
}

TEST_F(EntityTest, AComponentSharingItsCategoryWithAKindHearsOnce)
{
    // Storage kinds 49 and 50 share category 49: entry 49 ends up holding the kind-50 component.
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent storage(49), process(50);
    storage.SetOwner(e);
    process.SetOwner(e);
    EXPECT_EQ(e->GetComponent(49), &process);
    // Drops whatever attaching has traced, so that the comparison below sees the minute event
    // alone.
    Trace().clear();
    e->SendEventToComponents(kGameMessageMinute, nullptr);
    // The kind-49 component hears the event though no entry leads to it any more, and the kind-50
    // one hears it once though entries 49 and 50 both hold it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E/49:9", "E/50:9"}));
}

TEST_F(EntityTest, ANonEntityOwnerLeavesTheComponentUnattached)
{
    CHandle group = CreateNode(CName(u"Group"), CName(u"G"), m_Root);
    CProbeComponent c(40);
    // The group is a valid node but no entity, so the owner stays null.
    c.SetOwner(group.As<CNode>());
    EXPECT_EQ(c.GetOwner(), nullptr);
}

TEST_F(EntityTest, ComponentNodesAttachToTheEntityAboveWithTheirProperties)
{
    // The type has to be registered before CreateNode below can make a node of it by name.
    RegisterNodeType(u"Component:Probe", u"", &MakeProbeComponentNode, true);
    CProbeEntity* a = Make(u"Entity:Human:Alive", u"A");
    CProbeEntity* b = Make(u"Entity:Player", u"B");
    // A plain group stands between the node and the entity, so attaching has to look past the
    // direct parent.
    CHandle folder = CreateNode(CName(u"Group"), CName(u"Parts"), a->GetHandle());
    CHandle node = CreateNode(CName(u"Component:Probe"), CName(u"Height"), folder);
    auto* holder = dynamic_cast<CComponentNode*>(node.As<CNode>());
    ASSERT_NE(holder, nullptr);
    CComponent& component = holder->GetComponent();
    EXPECT_EQ(component.GetOwner(), a);
    EXPECT_EQ(a->GetComponent(31), &component);
    // "Version" stays on the node's own list; only the published properties go to the entity.
    EXPECT_TRUE(holder->FindProperty(CName(u"Version")).As<CProperty>() == &component.VersionProperty());
    EXPECT_TRUE(a->FindProperty(CName(u"Version")).IsNull());

    // Moving the node moves the component: it leaves a, whose entry 31 empties, and attaches to
    // the entity above its new place.
    holder->SetParent(b->GetHandle());
    EXPECT_EQ(component.GetOwner(), b);
    EXPECT_EQ(a->GetComponent(31), nullptr);
    EXPECT_TRUE(b->FindProperty(CName(u"Version")).IsNull());
    EXPECT_TRUE(holder->FindProperty(CName(u"Version")).As<CProperty>() == &component.VersionProperty());

    // No entity stands above the node here, so the component ends up without an owner.
    holder->SetParent(m_Root);
    EXPECT_EQ(component.GetOwner(), nullptr);
    EXPECT_TRUE(b->FindProperty(CName(u"Version")).IsNull());
    // Attached once more, so that the deletion itself has something to undo. The checks after it
    // ask b only, because the component goes with its node.
    holder->SetParent(b->GetHandle());
    DeleteNode(node);
    EXPECT_EQ(b->GetComponent(31), nullptr);
    EXPECT_TRUE(b->FindProperty(CName(u"Version")).IsNull());
}

TEST_F(EntityTest, AComponentThatTakesAPropertyChangeEndsTheEntitysHandling)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c(40);
    // Makes the probe answer a property change as taken, which stops the entity's own handling of
    // that change.
    c.takeProperties = true;
    c.SetOwner(e);
    Trace().clear();
    e->SetState(kStateDisabled);
    // StateGlobal's change was taken: the entity stays registered and hears no clear.
    EXPECT_TRUE(e->IsRegistered());
    EXPECT_TRUE(Trace().empty());
    c.takeProperties = false;
}

TEST_F(EntityTest, DisablingAnInstanceTellsTheOwnerOnce)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CComponentDisabled disabled;
    CProbeComponent probe(40);
    disabled.SetOwner(e);
    probe.SetOwner(e);
    // The create message goes out once the components are attached and before the first instance
    // is made.
    BroadcastEntityEvent(kGameMessageCreate, nullptr);
    const uint16_t id = e->CreateInstance(kNoInstanceHandle, 0);
    // Forgets what the probe heard during setup, so only the messages of the three calls below are
    // counted.
    probe.heard.clear();
    disabled.Disable(id);
    // The instance is already disabled, so this call sends nothing: three calls give two messages,
    // one for disabling and one for enabling.
    disabled.Disable(id);
    EXPECT_TRUE(disabled.IsDisabled(id));
    disabled.Enable(id);
    ASSERT_EQ(probe.heard.size(), 2u);
    EXPECT_EQ(probe.heard[0].code, kInstanceMessageDisabled);
    EXPECT_EQ(probe.heard[1].code, kInstanceMessageEnabled);
}

TEST_F(EntityTest, ASetFindsEntriesByKeyAndSkipsWatchedOnes)
{
    CProbeEntity* owner = Make(u"Entity:Player", u"Owner");
    CProbeEntity* tasks = Make(u"Entity:Task:Chop", u"Chop");
    CComponentSet set(u"TaskSet", 16);
    set.SetOwner(owner);
    BroadcastEntityEvent(kGameMessageCreate, nullptr);
    const uint16_t a = tasks->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = tasks->CreateInstance(kNoInstanceHandle, 0);
    set.Insert(0, 7, {a, tasks->GetEntityTypeId()});
    // This entry pairs instance b with the owner's entity type instead of the task's, so a search
    // for tasks must pass over it although its key matches.
    set.Insert(0, 3, {b, owner->GetEntityTypeId()});
    set.Insert(0, 7, {b, tasks->GetEntityTypeId()});
    // Keys are kept in ascending order and duplicates stay: 7, 3, 7 inserted reads back as 3, 7,
    // 7.
    EXPECT_EQ(set.GetKeys(0), (std::vector<uint32_t>{3, 7, 7}));
    // Of the two entries under key 7, the one inserted first is found.
    EXPECT_EQ(set.FindEntry(0, tasks, 7, false), a);
    // A link between task a and the owner's instance 0 makes a watched. With the last argument
    // true the search skips it and goes on to b, the other entry under key 7.
    CEntity::AddLink(tasks, a, owner, 0);
    EXPECT_EQ(set.FindEntry(0, tasks, 7, true), b);
    EXPECT_EQ(set.FindEntry(0, tasks, 3, false), kNoInstanceId);
    EXPECT_EQ(set.FindEntry(0, tasks, 9, false), kNoInstanceId);
}

TEST_F(ComponentTest, ACastAnswersAsDynamicCastFirstAgainAndAfterOtherClasses)
{
    CCastProbe probe(31);
    CCastOther other;
    CCastShifted shifted;
    CComponent* shiftedBase = &shifted;
    // Guards the test itself: were both addresses equal, the shifted casts below would pass
    // without any offset being applied.
    ASSERT_NE(static_cast<void*>(shiftedBase), static_cast<void*>(&shifted));
    EXPECT_EQ(CastComponent<CCastProbe>(nullptr), nullptr);
    // Twice in a row, then again after more classes than are remembered have been asked about.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // The first pass may have to work an answer out, while the second asks the same again and
        // must get the same from memory, null answers included.
        for (int again = 0; again < 2; ++again)
        {
            EXPECT_EQ(CastComponent<CCastProbe>(&probe), &probe);
            EXPECT_EQ(CastComponent<CProbeComponent>(&probe), &probe);
            EXPECT_EQ(CastComponent<CCastProbe>(&other), nullptr);
            EXPECT_EQ(CastComponent<CCastProbe>(shiftedBase), static_cast<CCastProbe*>(&shifted));
            EXPECT_EQ(CastComponent<CCastShifted>(shiftedBase), &shifted);
            EXPECT_EQ(CastComponent<CCastShifted>(&probe), nullptr);
        }
        AskAboutManyClasses(std::make_integer_sequence<uint32_t, 24>{});
    }
}
