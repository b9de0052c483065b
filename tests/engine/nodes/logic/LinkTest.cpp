// Link nodes push values from source properties into target properties when the sources change,
// converting between types; they copy nothing while Disabled and catch up when enabled or when
// their lists change. Link:Sync keeps a list of properties equal to the one changed last.
#include "engine/nodes/logic/Link.h"

#include "engine/core/Convert.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kPushTarget = PropertyFlagCopied | PropertyFlagAcceptsValues;

/// A node with typed properties to link, counting the changes announced for each.
class CHolder : public CNode
{
public:
    explicit CHolder(const char16_t* name) : CNode(name)
    {
        // A braced list needs one element type, and the members have different ones, hence the
        // casts to the common base.
        for (CProperty* property : {static_cast<CProperty*>(&a), static_cast<CProperty*>(&b),
                                    static_cast<CProperty*>(&c), static_cast<CProperty*>(&vec),
                                    static_cast<CProperty*>(&quad), static_cast<CProperty*>(&matrix)})
            AddProperty(property);
    }
    // The node holds pointers to these members. Members are destroyed before the base class
    // destructor runs, so they must be taken off the node here or the base would be left with
    // pointers to dead objects.
    ~CHolder() override
    {
        for (CProperty* property : {static_cast<CProperty*>(&a), static_cast<CProperty*>(&b),
                                    static_cast<CProperty*>(&c), static_cast<CProperty*>(&vec),
                                    static_cast<CProperty*>(&quad), static_cast<CProperty*>(&matrix)})
            RemoveProperty(property);
    }
    void OnPropertyChanged(CProperty* property) override
    {
        ++changes[property];
        // The reaction may destroy this very node. The handle is taken first and asked afterwards,
        // so the base class is called only if the node still exists.
        CHandle self(GetHandle());
        if (reaction)
            reaction(property);
        if (self.IsAlive())
            CNode::OnPropertyChanged(property);
    }

    CPropertyF32 a{u"A", -1e30f, 1e30f, 0.0f, kPushTarget};
    CPropertyF32 b{u"B", -1e30f, 1e30f, 0.0f, kPushTarget};
    CPropertyF32 c{u"C", -1e30f, 1e30f, 0.0f, kPushTarget};
    CPropertyF32X3 vec{u"Vec", -1e30f, 1e30f, F32X3{0, 0, 0}, kPushTarget};
    CPropertyF32X4 quad{u"Quad", -1e30f, 1e30f, F32X4{0, 0, 0, 0}, kPushTarget};
    CPropertyF32X4X4 matrix{u"Matrix", F32X4X4{}, kPushTarget};
    std::map<const CProperty*, int> changes;
    // Optional hook that runs inside a push, after the change is counted and before the base class
    // handles it. Tests use it to act in the middle of a link's work.
    std::function<void(CProperty*)> reaction;
};

CNode* MakeHolder(const char16_t* name)
{
    return new CHolder(name);
}

// Taking the array by reference lets the compiler count the links: a braced list of two texts
// gives N = 2.
template <size_t N>
void SetLinks(CPropertyReferenceVector& list, const char16_t* const (&texts)[N])
{
    list.SetLinkTexts(texts, N);
}

// Each test gets two CHolder nodes, H1 and H2, directly below the root, so links can name their
// properties by paths such as "/H1.A" or "/H2.Vec.y". All the engine's factories are registered,
// with "Holder" added for the test's own type.
class LinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (unsigned i = 0; i < CountEngineNodeFactories(); ++i)
        {
            const char16_t* name = GetEngineNodeFactoryName(i);
            RegisterNodeType(name, name, FindEngineNodeFactory(name), true);
        }
        RegisterNodeType(u"Holder", u"", &MakeHolder, false);
        m_Root = GetRootNode();
        m_H1 = Make(u"Holder", u"H1");
        m_H2 = Make(u"Holder", u"H2");
    }
    void TearDown() override
    {
        m_H1.Release();
        m_H2.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), m_Root);
    }
    template <class T>
    T* MakeNode(const char16_t* type, const char16_t* name, bool disabled = false)
    {
        T* node = Make(type, name).As<T>();
        // The state is set before the caller gives the node any links, so a link made this way has
        // had no chance to copy anything.
        if (disabled)
            node->SetState(kStateDisabled);
        return node;
    }
    CHolder* H1() { return m_H1.As<CHolder>(); }
    CHolder* H2() { return m_H2.As<CHolder>(); }

    CHandle m_Root;
    CHandle m_H1;
    CHandle m_H2;
};

TEST_F(LinkTest, NodeTypesHaveTheirLinkProperties)
{
    struct Case
    {
        const char16_t* type;
        const char16_t* property;
        uint32_t valueType;
        uint32_t mask;
    };
    // Only the lists a node listens to ask for change messages. The targets have mask 0, so
    // writing a target does not wake the link. Link:Sync has one list whose elements are source
    // and target at once, and that list therefore listens.
    const Case cases[] = {
        {u"Link", u"Source", ValueTypeReference, kMessagePropertyChanged},
        {u"Link", u"Target", ValueTypeReferenceVector, 0},
        {u"Link:Vector", u"Source", ValueTypeReferenceVector, kMessagePropertyChanged},
        {u"Link:Vector", u"Target", ValueTypeReferenceVector, 0},
        {u"Link:Sync", u"Property", ValueTypeReferenceVector, kMessagePropertyChanged},
    };
    for (const Case& test : cases)
    {
        CHandle made = Make(test.type, u"Made");
        CNode* node = made.As<CNode>();
        ASSERT_NE(node, nullptr);
        auto* property = node->GetProperty(test.property).As<CPropertyLinkHolder>();
        ASSERT_NE(property, nullptr) << "case " << (&test - cases);
        EXPECT_EQ(property->GetType(), test.valueType);
        EXPECT_EQ(property->GetFlags(), PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved);
        EXPECT_EQ(property->GetMessageMask(), test.mask);
        EXPECT_EQ(property->GetRequiredType().ToString(), u"Property");
        EXPECT_TRUE(property->IsDefault());
        // The node is removed in each round so that the next case can use the name "Made" again.
        DeleteNode(made);
    }
}

TEST_F(LinkTest, SourceChangeReachesEveryTargetAndRepeatsNotifyNothing)
{
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.A");
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    // Setting up the links may already have copied something, so the counts start from zero here.
    H2()->changes.clear();

    H1()->a.Set(2.5f);
    EXPECT_EQ(H2()->a.Get(), 2.5f);
    EXPECT_EQ(H2()->b.Get(), 2.5f);
    EXPECT_EQ(H2()->changes[&H2()->a], 1);
    EXPECT_EQ(H2()->changes[&H2()->b], 1);

    H1()->a.Set(2.5f);
    EXPECT_EQ(H2()->changes[&H2()->a], 1) << "an unchanged value is not announced again";
    EXPECT_EQ(H2()->changes[&H2()->b], 1);
}

TEST_F(LinkTest, TargetsOfOtherTypesGoThroughTheirConversionCell)
{
    // The two preconditions of the test: the target type comes first, and a float can be converted
    // to a F32X4 but not to a matrix. If a matrix conversion is added one day, this line fails
    // first and shows why.
    ASSERT_NE(GetConversionCell(ValueTypeF32X4, ValueTypeF32), nullptr);
    ASSERT_EQ(GetConversionCell(ValueTypeF32X4X4, ValueTypeF32), nullptr);
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.A");
    // The target that cannot be converted stands first, so the test also shows that it does not
    // keep the later ones from being written.
    SetLinks(link->TargetProperty(), {u"/H2.Matrix", u"/H2.Quad", u"/H2.Vec.y"});
    H2()->changes.clear();

    H1()->a.Set(1.5f);
    const F32X4& quad = H2()->quad.Get();
    EXPECT_EQ(quad.x, 1.5f);
    EXPECT_EQ(quad.w, 1.5f);
    EXPECT_EQ(H2()->vec.Get().y, 1.5f) << "a component target";
    EXPECT_EQ(H2()->vec.Get().x, 0.0f);
    EXPECT_EQ(H2()->matrix.Get().m[0], 0.0f) << "no cell: left as it was";
    EXPECT_EQ(H2()->changes[&H2()->matrix], 0);
    EXPECT_EQ(H2()->changes[&H2()->quad], 1);
    // Writing the component y is announced as one change of the whole Vec.
    EXPECT_EQ(H2()->changes[&H2()->vec], 1);
}

TEST_F(LinkTest, DisabledLinkCopiesNothingAndCatchesUpOnceEnabled)
{
    CLink* link = MakeNode<CLink>(u"Link", u"L", true);
    link->SourceProperty().SetLinkText(u"/H1.A");
    SetLinks(link->TargetProperty(), {u"/H2.A"});
    H1()->a.Set(3.0f);
    EXPECT_EQ(H2()->a.Get(), 0.0f);
    EXPECT_EQ(H2()->changes[&H2()->a], 0);

    // Enabling makes up for the change missed while Disabled, with a single write of the current
    // value.
    link->SetState(kStateEnabled);
    EXPECT_EQ(H2()->a.Get(), 3.0f);
    EXPECT_EQ(H2()->changes[&H2()->a], 1);

    H1()->a.Set(4.0f);
    EXPECT_EQ(H2()->a.Get(), 4.0f);
}

TEST_F(LinkTest, NewTargetListCatchesUpWithTheSource)
{
    // The source is set before the link exists and does not change again. Both copies below are
    // therefore caused by the new lists alone, even the second one, where the source is the same
    // as at the first.
    H1()->a.Set(6.0f);
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.A");
    SetLinks(link->TargetProperty(), {u"/H2.A"});
    EXPECT_EQ(H2()->a.Get(), 6.0f);
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    EXPECT_EQ(H2()->b.Get(), 6.0f);
}

TEST_F(LinkTest, PushSkipsASourceUnchangedSinceTheLastCopy)
{
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.A");
    SetLinks(link->TargetProperty(), {u"/H2.A"});
    H1()->a.Set(1.0f);
    // The target is overwritten after the copy. Push goes by whether the source has changed, not
    // by whether the values differ, so 9 stays until the source changes or a new target list is
    // set.
    H2()->a.Set(9.0f);
    link->Push();
    EXPECT_EQ(H2()->a.Get(), 9.0f);
}

TEST_F(LinkTest, TargetThatIsTheSourceItselfIsSkipped)
{
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.A");
    // The source is listed among its own targets, before a real one. Skipping it must not end the
    // loop, so H2.A still gets the value.
    SetLinks(link->TargetProperty(), {u"/H1.A", u"/H2.A"});
    H1()->changes.clear();
    H1()->a.Set(7.0f);
    EXPECT_EQ(H1()->changes[&H1()->a], 1) << "only the test's own write";
    EXPECT_EQ(H2()->a.Get(), 7.0f);
}

TEST_F(LinkTest, TargetInsideTheSourcePropertyDoesNotLoop)
{
    // Writing Vec.y announces Vec, which is the source's property: the guard ignores it.
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    link->SourceProperty().SetLinkText(u"/H1.Vec.x");
    SetLinks(link->TargetProperty(), {u"/H1.Vec.y"});
    H1()->changes.clear();
    H1()->vec.Set(F32X3{2.0f, 0.0f, 0.0f});
    EXPECT_EQ(H1()->vec.Get().y, 2.0f);
    // One change comes from the test's Set and one from the link writing 2 into y. Without the
    // guard the second would start another push.
    EXPECT_EQ(H1()->changes[&H1()->vec], 2);
}

TEST_F(LinkTest, TargetThatDestroysTheLinkEndsThePush)
{
    CLink* link = MakeNode<CLink>(u"Link", u"L");
    CHandle linkHandle(link->GetHandle());
    link->SourceProperty().SetLinkText(u"/H1.A");
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    // The link is deleted while its own push is running, right after the first target is written.
    // The push has to notice this before it goes on to "/H2.B" and must not touch its members
    // again; B staying at 0 shows that it stopped.
    H2()->reaction = [&](CProperty* property) {
        if (property == &H2()->a)
            DeleteNode(linkHandle);
    };
    H1()->a.Set(5.0f);
    EXPECT_TRUE(linkHandle.IsNull()) << "destroyed by the reaction";
    EXPECT_EQ(H2()->a.Get(), 5.0f);
    EXPECT_EQ(H2()->b.Get(), 0.0f);
    // The reaction holds references to locals of this test, while H2 lives on until TearDown. It
    // is cleared so that a later change cannot call into variables that are gone.
    H2()->reaction = nullptr;
}

// Three sources and two targets make two pairs, at index 0 and 1. The third source has no partner,
// so neither the first copy nor a later change of it writes anything.
TEST_F(LinkTest, VectorCopiesOnlyThePairsPresentInBothLists)
{
    H1()->a.Set(1.0f);
    H1()->b.Set(2.0f);
    H1()->c.Set(3.0f);
    CLinkVector* link = MakeNode<CLinkVector>(u"Link:Vector", u"V");
    SetLinks(link->SourceProperty(), {u"/H1.A", u"/H1.B", u"/H1.C"});
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    EXPECT_EQ(H2()->a.Get(), 1.0f);
    EXPECT_EQ(H2()->b.Get(), 2.0f);
    EXPECT_EQ(H2()->c.Get(), 0.0f);

    H1()->c.Set(8.0f);
    EXPECT_EQ(H2()->c.Get(), 0.0f);
}

TEST_F(LinkTest, VectorCopiesOnlyTheSourcesChangedSinceTheLastCopy)
{
    CLinkVector* link = MakeNode<CLinkVector>(u"Link:Vector", u"V");
    SetLinks(link->SourceProperty(), {u"/H1.A", u"/H1.B"});
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    H1()->a.Set(1.0f);
    // This makes pair 0 differ without touching its source. When b changes, the link must look at
    // each source on its own; copying the whole list would put 1 back over 100.
    H2()->a.Set(100.0f); // written elsewhere after the copy
    H2()->changes.clear();

    H1()->b.Set(5.0f);
    EXPECT_EQ(H2()->b.Get(), 5.0f);
    EXPECT_EQ(H2()->a.Get(), 100.0f) << "pair 0's source did not change";
    EXPECT_EQ(H2()->changes[&H2()->a], 0);
}

TEST_F(LinkTest, DisabledVectorCatchesUpOnceEnabled)
{
    CLinkVector* link = MakeNode<CLinkVector>(u"Link:Vector", u"V", true);
    SetLinks(link->SourceProperty(), {u"/H1.A", u"/H1.B"});
    SetLinks(link->TargetProperty(), {u"/H2.A", u"/H2.B"});
    H1()->a.Set(1.0f);
    H1()->b.Set(2.0f);
    EXPECT_EQ(H2()->a.Get(), 0.0f);
    // Two sources changed while the link was Disabled, and one enabling has to bring over both
    // pairs.
    link->SetState(kStateEnabled);
    EXPECT_EQ(H2()->a.Get(), 1.0f);
    EXPECT_EQ(H2()->b.Get(), 2.0f);
}

TEST_F(LinkTest, SyncCopiesTheLastChangedPropertyIntoTheOthers)
{
    // The node starts Disabled so that A and B can be given different values without being made
    // equal at once. On enabling, B with 2 wins because it changed last, not because of its place
    // in the list.
    CLinkSync* sync = MakeNode<CLinkSync>(u"Link:Sync", u"S", true);
    SetLinks(sync->PropertyProperty(), {u"/H1.A", u"/H1.B", u"/H2.A"});
    H1()->a.Set(1.0f);
    H1()->b.Set(2.0f); // changed last
    sync->SetState(kStateEnabled);
    EXPECT_EQ(H1()->a.Get(), 2.0f);
    EXPECT_EQ(H2()->a.Get(), 2.0f);

    H1()->changes.clear();
    H2()->a.Set(8.0f);
    EXPECT_EQ(H1()->a.Get(), 8.0f);
    EXPECT_EQ(H1()->b.Get(), 8.0f);
    // The copies written by the sync are themselves changes of listed properties. If they started
    // a sync of their own, these counts would go above 1.
    EXPECT_EQ(H1()->changes[&H1()->a], 1) << "each other property once, no echo";
    EXPECT_EQ(H1()->changes[&H1()->b], 1);
}

TEST_F(LinkTest, SyncConvertsBetweenTypesAndSkipsUnresolvedElements)
{
    CLinkSync* sync = MakeNode<CLinkSync>(u"Link:Sync", u"S");
    // The element that does not resolve stands between the two good ones, so the loop has to step
    // over it rather than stop.
    SetLinks(sync->PropertyProperty(), {u"/H1.A", u"/Missing.A", u"/H2.Quad"});
    H1()->a.Set(3.0f);
    EXPECT_EQ(H2()->quad.Get().z, 3.0f);
}

TEST_F(LinkTest, SyncOfOnePropertyDoesNothing)
{
    CLinkSync* sync = MakeNode<CLinkSync>(u"Link:Sync", u"S");
    SetLinks(sync->PropertyProperty(), {u"/H1.A"});
    H1()->a.Set(3.0f);
    // With nothing to copy into, the node is not touched. Sync still returns true, so its result
    // does not tell whether anything was copied.
    EXPECT_EQ(sync->GetTouchStamp(), 0u);
    EXPECT_TRUE(sync->Sync());
    EXPECT_EQ(sync->GetTouchStamp(), 0u);
}
} // namespace
