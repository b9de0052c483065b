// Clone pools hand out clones by name or tag, reuse the ones given back, keep their free-slot
// cursor at the lowest freed clone, count the clones in use and rebuild from a ready master.
#include "engine/nodes/logic/GroupClone.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/ValueNode.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every test gets a fresh tree holding a master group "/Master" with an F32 child "Label", and an
// empty pool "/Pool" that is not linked to the master yet. Tests that need clones built from the
// master set the link themselves. m_Pool is a bare pointer into the node that m_PoolHandle refers
// to, so it is good only while that node exists.
class GroupCloneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        for (const char16_t* name : {u"Tx", u"Clone", u"Group:Clone", u"F32"})
            RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
        // This has to come after the loop: the last argument looks up the type "Clone", which the
        // loop has just registered.
        RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
        m_Master = Make(u"Group:File", u"Master", GetRootNode());
        Make(u"F32", u"Label", m_Master);
        m_PoolHandle = Make(u"Group:Clone", u"Pool", GetRootNode());
        m_Pool = m_PoolHandle.As<CGroupClone>();
    }

    void TearDown() override
    {
        // The fixture's handles are dropped before the tree is destroyed, so no reference of the
        // test outlives it. m_Pool must not be used from here on.
        m_Master.Release();
        m_PoolHandle.Release();
        DestroyEngineTree();
    }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    /// count clones made through the pool, all enabled.
    void MakeInUse(int count)
    {
        // Enabling each clone before asking for the next leaves none free, so every call has to
        // make a new one. Starting from an empty pool, count 3 gives "000000", "000001" and
        // "000002", all Enabled.
        for (int i = 0; i < count; ++i)
            m_Pool->AcquireByName(CName()).As<CNode>()->SetState(kStateEnabled);
    }

    // The index is a place in child order, which follows the names. A rename, a new clone or a
    // removal can therefore put another clone at the same index, and a test that reorders the pool
    // has to look clones up by name or keep a handle.
    CNode* Child(size_t i) const { return m_Pool->GetChild(i).As<CNode>(); }

    CHandle m_Master;
    CHandle m_PoolHandle;
    CGroupClone* m_Pool = nullptr;
};

// A clone is handed out Disabled and it is the caller who enables it. Each acquire also touches
// the clone, so the second call returns the same node with a strictly greater stamp.
// DisableUntouched relies on that stamp to tell which clones a pass has asked for.
TEST_F(GroupCloneTest, AcquireByNameCreatesACloneThenReturnsTheSameOne)
{
    CHandle row(m_Pool->AcquireByName(CName(u"Row")));
    CNode* clone = row.As<CNode>();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetNameText(), u"Row");
    EXPECT_TRUE(clone->TypeNameStartsWith(u"Tx:Clone"));
    EXPECT_EQ(clone->GetStateIndex(), kStateDisabled);
    const uint64_t first = clone->GetTouchStamp();
    EXPECT_NE(first, 0u);

    EXPECT_EQ(m_Pool->AcquireByName(CName(u"Row")).Get(), clone);
    EXPECT_GT(clone->GetTouchStamp(), first);
    EXPECT_EQ(m_Pool->GetChildCount(), 1u);
}

TEST_F(GroupCloneTest, AcquireByNameRenamesAFreeCloneAndResetsTheCursor)
{
    // Two clones in use take "000000" and "000001", so the next call makes "000002" at index 2. It
    // stays Disabled, which makes it the free clone that the named request below takes over
    // instead of making a fourth.
    MakeInUse(2);
    CHandle free(m_Pool->AcquireByName(CName()));
    EXPECT_EQ(free.As<CNode>()->GetNameText(), u"000002");
    EXPECT_EQ(m_Pool->GetFreeCursor(), 2u);
    // Interned or not, the requested name becomes the clone's.
    const char16_t text[] = u"Alpha-and-more";
    // Only the first five characters of the text belong to the name, so the clone must end up as
    // "Alpha" and not as the whole array.
    CHandle renamed(m_Pool->AcquireByName(CName(text, 5)));
    EXPECT_EQ(renamed.Get(), free.Get());
    EXPECT_EQ(renamed.As<CNode>()->GetNameText(), u"Alpha");
    // The rename may move the clone in child order, so an index found before it no longer says
    // where free clones start. From 0 the next search covers all the children again.
    EXPECT_EQ(m_Pool->GetFreeCursor(), 0u);
    EXPECT_EQ(Child(2), renamed.As<CNode>()); // "Alpha" sorts after the numbers
    EXPECT_EQ(m_Pool->GetChildCount(), 3u);
}

// With three children the number tried first is 3, padded to six digits.
TEST_F(GroupCloneTest, EmptyNameNumbersNewClonesFromTheChildCount)
{
    MakeInUse(3);
    CHandle fourth(m_Pool->AcquireByName(CName()));
    EXPECT_EQ(fourth.As<CNode>()->GetNameText(), u"000003");
}

// Creating a clone under a taken name destroys the clone that had it, so numbering by the child
// count alone would be dangerous after a removal. Here "000001" and "000002" remain, the count is
// 2, and "000002" has to be passed over. The handle kept in last shows that the clone in use
// survived.
TEST_F(GroupCloneTest, EmptyNameNeverReplacesAnExistingClone)
{
    MakeInUse(3);
    CHandle last(m_Pool->GetChild(2));
    m_Pool->DestroyByName(CName(u"000000"));
    // Two children: "000002" is taken by a clone in use, so the new one is "000003".
    CHandle made(m_Pool->AcquireByName(CName()));
    EXPECT_EQ(made.As<CNode>()->GetNameText(), u"000003");
    EXPECT_TRUE(last.IsAlive());
    EXPECT_EQ(last.As<CNode>()->GetStateIndex(), kStateEnabled);
}

TEST_F(GroupCloneTest, AcquireByTagTakesTheFreeCloneUntilItIsEnabled)
{
    // CreateClone leaves its clones Disabled, and enabling the first two does not move the cursor.
    // It still reads 0 although child 0 is in use: the cursor is only where the next search
    // begins, not a promise that the clone there is free.
    for (int i = 0; i < 3; ++i)
        m_Pool->CreateClone(CName());
    Child(0)->SetState(kStateEnabled);
    Child(1)->SetState(kStateEnabled);
    ASSERT_EQ(m_Pool->GetFreeCursor(), 0u);

    CHandle tagged(m_Pool->AcquireByTag(7));
    CNode* clone = tagged.As<CNode>();
    ASSERT_EQ(clone, Child(2));
    EXPECT_EQ(clone->GetTag(), 7);
    EXPECT_NE(clone->GetTouchStamp(), 0u);
    EXPECT_EQ(clone->GetStateIndex(), kStateDisabled);
    // The search started at 0, passed the two Enabled clones and stopped at index 2.
    EXPECT_EQ(m_Pool->GetFreeCursor(), 2u);
    // Writing the tag is not enough to be found, as FindByTag answers with Enabled clones only.
    // The repeated acquire below gets the same clone because it is still the first free one, not
    // because its tag matched. Until the caller enables it, a request for another tag could take
    // it as well.
    EXPECT_TRUE(m_Pool->FindByTag(7).IsNull());
    EXPECT_EQ(m_Pool->AcquireByTag(7).Get(), clone);

    clone->SetState(kStateEnabled);
    EXPECT_EQ(m_Pool->FindByTag(7).Get(), clone);
    EXPECT_EQ(m_Pool->AcquireByTag(7).Get(), clone);
    // No free clone left: a new one carries the tag.
    const uint64_t stamp = NextChangeStamp();
    CHandle made(m_Pool->AcquireByTag(9));
    EXPECT_EQ(m_Pool->GetChildCount(), 4u);
    EXPECT_EQ(made.As<CNode>()->GetTag(), 9);
    // The new clone is touched as it is handed out, so a pass that took its stamp earlier counts
    // it as its own.
    EXPECT_GT(made.As<CNode>()->GetTouchStamp(), stamp);
}

// Child 0 is Enabled and carries -1, which would match if -1 were searched like other tags. As it
// is not, and no clone is free, the acquire makes a second clone and leaves it with tag -1.
TEST_F(GroupCloneTest, TagMinusOneIsNeverSearched)
{
    MakeInUse(1);
    Child(0)->SetTag(-1);
    EXPECT_TRUE(m_Pool->FindByTag(-1).IsNull());
    CHandle taken(m_Pool->AcquireByTag(-1));
    EXPECT_NE(taken.Get(), Child(0));
    EXPECT_EQ(taken.As<CNode>()->GetTag(), -1);
}

// FindByTag wants Enabled and FindNextFree wants Disabled, so a Paused clone meets neither
// condition. It still counts as in use for IsAllDisabled, and asking for its tag again makes
// another clone.
TEST_F(GroupCloneTest, APausedCloneIsNeitherFreeNorFoundByTag)
{
    CHandle paused(m_Pool->AcquireByTag(4));
    paused.As<CNode>()->SetState(kStatePaused);
    EXPECT_TRUE(m_Pool->FindByTag(4).IsNull());
    EXPECT_TRUE(m_Pool->FindNextFree().IsNull());
    // The search went past the only child without finding a free one, so the cursor equals the
    // child count.
    EXPECT_EQ(m_Pool->GetFreeCursor(), 1u);
    EXPECT_FALSE(m_Pool->IsAllDisabled());
    EXPECT_NE(m_Pool->AcquireByTag(4).Get(), paused.Get());
}

TEST_F(GroupCloneTest, ATagWrittenStraightOntoACloneIsFound)
{
    MakeInUse(3);
    // Retagged in place by game code, not through the pool: found under the new tag only.
    Child(1)->SetTag(5);
    // The pool is not told of the new tag by the caller, so any lookup it keeps must follow SetTag
    // on the clone itself. The old tag must stop matching as well, which the retagging from 5 to 6
    // checks.
    EXPECT_EQ(m_Pool->FindByTag(5).Get(), Child(1));
    EXPECT_EQ(m_Pool->AcquireByTag(5).Get(), Child(1));
    Child(1)->SetTag(6);
    EXPECT_TRUE(m_Pool->FindByTag(5).IsNull());
    EXPECT_EQ(m_Pool->FindByTag(6).Get(), Child(1));
    // Two clones given the same tag: the first in child order wins, as by a scan.
    Child(2)->SetTag(6);
    // The lowest child gets the tag last, after child 1 and child 2. An answer that followed the
    // order of tagging would return one of those two and fail here.
    Child(0)->SetTag(6);
    EXPECT_EQ(m_Pool->FindByTag(6).Get(), Child(0));
}

/// What a tag search answers by its rule: the first Enabled child in child order with the tag.
const CNode* ScanForTag(const CGroupClone& pool, int32_t tag)
{
    // Without this the scan would return an Enabled clone whose tag is -1, while the pool answers
    // null for that tag.
    if (tag == -1)
        return nullptr;
    for (const CHandle& holder : pool.GetChildren())
    {
        CNode* child = holder.As<CNode>();
        if (child != nullptr && child->GetStateIndex() == kStateEnabled && child->GetTag() == tag)
            return child;
    }
    return nullptr;
}

TEST_F(GroupCloneTest, TagSearchesAnswerAsAScanOfTheChildrenWhateverHappensToTheClones)
{
    // Many clones share few tags, so ties between Enabled clones (decided by child order) are
    // common; every kind of change a clone can go through is mixed in.
    constexpr int kTags = 6;
    // From the seventh call on, each tag already has an Enabled clone and gets it back, so this
    // leaves six clones in use, one for each tag. Clones sharing a tag come about in the loop
    // below, where tags are written directly.
    for (int i = 0; i < 24; ++i)
        m_Pool->AcquireByTag(i % kTags).As<CNode>()->SetState(kStateEnabled);
    CHandle outside = Make(u"Group", u"Outside", GetRootNode());
    // The seed is fixed, so every run goes through the same steps and a failure at a given step
    // can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        // The product wraps at 32 bits, which is well defined for an unsigned type. The low bits
        // of such a generator repeat after short periods, so eight of them are dropped before the
        // remainder is taken. The first call turns 12345 into 87628868, shifted to 342300; with
        // six children, 342300 % 6 picks child 0.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 2000; ++step)
    {
        const size_t count = m_Pool->GetChildCount();
        // No number is drawn for an empty pool, because next(0) would divide by zero. The steps
        // that need a clone test the pointer for null.
        CHandle picked(count > 0 ? m_Pool->GetChild(next(static_cast<uint32_t>(count))) : CHandle());
        CNode* clone = picked.As<CNode>();
        // next(7) gives 0 to 6, so the tag runs from -1 to 5 and the value that is never searched
        // takes part too.
        const int32_t tag = static_cast<int32_t>(next(kTags + 1)) - 1;
        switch (next(9))
        {
        case 0:
            m_Pool->AcquireByTag(tag);
            break;
        case 1:
            if (clone != nullptr)
                clone->SetState(next(3)); // Disabled, Enabled or Paused
            break;
        case 2:
            // A new name moves the clone in the child order (a taken name would be refused).
            if (const std::u16string name = u"R" + std::u16string(1, static_cast<char16_t>(u'a' + next(26)));
                clone != nullptr && m_Pool->FindChildIndex(CName(name.c_str())) < 0)
                clone->SetName(name.c_str());
            break;
        case 3:
            if (clone != nullptr) // tagged or untagged by someone else than the pool
                clone->SetTag(tag);
            break;
        case 4:
            // Only one draw in four destroys the clone. The draw is made only when there is a
            // clone, since && stops at the null test.
            if (clone != nullptr && next(4) == 0)
                m_Pool->DestroyByName(clone->GetNameKey());
            break;
        case 5:
            // Leaves the pool, and perhaps comes back with a new tag.
            if (clone != nullptr && outside.As<CNode>()->FindChildIndex(clone->GetNameKey()) < 0)
            {
                // The tag is written while the clone is under the other parent, so the pool cannot
                // rely on a report made at that moment. It must take up the current tag when the
                // clone returns and must not answer with a clone that has stayed away.
                clone->SetParent(outside);
                clone->SetTag(tag);
                if (next(2) == 0)
                    clone->SetParent(m_PoolHandle);
            }
            break;
        case 6:
            m_Pool->AcquireByTag(tag).As<CNode>()->SetState(kStateEnabled);
            break;
        case 7:
            if (next(20) == 0)
                m_Pool->DisableAll();
            break;
        default:
            if (const CNode* found = m_Pool->FindByTag(tag).As<CNode>())
            {
                EXPECT_EQ(found->GetTag(), tag);
            }
            break;
        }
        // Every tag is compared after every step, not just the one the step used, because a change
        // to one clone can also alter the answer for its former tag. ASSERT ends the test at the
        // first difference, and the message gives the step and the tag.
        for (int32_t t = -1; t < kTags; ++t)
            ASSERT_EQ(m_Pool->FindByTag(t).As<CNode>(), ScanForTag(*m_Pool, t)) << "step " << step << " tag " << t;
    }
}

TEST_F(GroupCloneTest, DisableUntouchedFreesWhatAPassDidNotAcquire)
{
    MakeInUse(3);
    // The clones were touched when they were acquired, so their stamps are above 0 and none counts
    // as older than the pass.
    m_Pool->DisableUntouched(0);
    EXPECT_TRUE(Child(0)->GetStateIndex() == kStateEnabled && Child(2)->GetStateIndex() == kStateEnabled);

    // This is how a pass works: take a stamp, acquire every clone still wanted, then disable those
    // whose touch is older. Of the three clones only "000001" is acquired again, so the other two
    // are freed.
    const uint64_t stamp = NextChangeStamp();
    m_Pool->AcquireByName(CName(u"000001"));
    // Made during the pass: it belongs to the pass and stays in use.
    CHandle made(m_Pool->AcquireByName(CName(u"New")));
    made.As<CNode>()->SetState(kStateEnabled);
    m_Pool->DisableUntouched(stamp);

    EXPECT_EQ(m_Pool->FindChild(CName(u"000000")).As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(m_Pool->FindChild(CName(u"000001")).As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(m_Pool->FindChild(CName(u"000002")).As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(made.As<CNode>()->GetStateIndex(), kStateEnabled);
}

// The cursor may move down on a release but never up. After four clones in use it reads 3;
// releasing index 2 lowers it to 2, releasing index 3 changes nothing, and disabling index 1
// lowers it to 1. Were it to stay above a freed clone, the next search would miss that clone.
TEST_F(GroupCloneTest, ReleaseAndClonesOwnReportsMoveTheCursorBack)
{
    MakeInUse(4);
    EXPECT_EQ(m_Pool->GetFreeCursor(), 3u); // stays on the last clone it found
    m_Pool->Release(m_Pool->GetChild(2));
    EXPECT_EQ(m_Pool->GetFreeCursor(), 2u);
    m_Pool->Release(m_Pool->GetChild(3)); // above the cursor
    EXPECT_EQ(m_Pool->GetFreeCursor(), 2u);
    // A clone disabled by anyone reports to the pool.
    Child(1)->SetState(kStateDisabled);
    EXPECT_EQ(m_Pool->GetFreeCursor(), 1u);
    m_Pool->DisableAll();
    EXPECT_EQ(m_Pool->GetFreeCursor(), 0u);
    EXPECT_TRUE(m_Pool->IsAllDisabled());
}

TEST_F(GroupCloneTest, ActiveCountCountsReportedTransitionsOnly)
{
    MakeInUse(3);
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 3u);
    m_Pool->Release(m_Pool->GetChild(0));
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 2u);
    Child(1)->SetState(kStatePaused); // not a crossing of Disabled
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 2u);
    // This clone is Enabled when it is destroyed, yet the count stays at 2: destroying a clone is
    // not a reported crossing to Disabled. The count can thus differ from the number of live
    // clones in use.
    m_Pool->DestroyByName(CName(u"000002"));
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 2u);
    EXPECT_EQ(m_Pool->GetChildCount(), 2u);

    // Clones of a type that does not report leave the count alone.
    m_Pool->AssetTypeProperty().Set(u"F32");
    // Changing the type removes the old clones, and since no asset count is set none are made in
    // their place. The count keeps its 2 through this as well.
    EXPECT_EQ(m_Pool->GetChildCount(), 0u);
    m_Pool->AcquireByName(CName()).As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(m_Pool->ActiveCountProperty().Get(), 2u);
}

TEST_F(GroupCloneTest, DestroyByNameStepsTheCursorBackOnlyAtOrBelowIt)
{
    MakeInUse(4);
    m_Pool->Release(m_Pool->GetChild(2));
    m_Pool->DestroyByName(CName(u"000003"));
    EXPECT_EQ(m_Pool->GetFreeCursor(), 2u);
    // This removes index 1, below the cursor at 2, and the free clone "000002" slides from index 2
    // to index 1. The cursor has to follow it down, or the next search would begin behind the only
    // free clone.
    m_Pool->DestroyByName(CName(u"000001"));
    EXPECT_EQ(m_Pool->GetFreeCursor(), 1u);
    EXPECT_EQ(m_Pool->FindNextFree().As<CNode>()->GetNameText(), u"000002");
    m_Pool->DestroyByName(CName(u"Nobody"));
    EXPECT_EQ(m_Pool->GetChildCount(), 2u);
}

// CreateClone makes a clone without looking for one of that name first, unlike AcquireByName,
// which would return the existing "Row". The handle to the old clone reads as dead afterwards and
// the clash is logged.
TEST_F(GroupCloneTest, CreatingUnderATakenNameReplacesTheOldClone)
{
    CLogCapture log;
    CHandle first(m_Pool->CreateClone(CName(u"Row")));
    CHandle second(m_Pool->CreateClone(CName(u"Row")));
    log.Pump();
    EXPECT_FALSE(first.IsAlive());
    EXPECT_TRUE(second.IsAlive());
    EXPECT_EQ(m_Pool->GetChildCount(), 1u);
    EXPECT_TRUE(log.Contains(u"Duplicated node path /Pool/Row"));
}

TEST_F(GroupCloneTest, RebuildMakesAssetCountClonesOfAReadyMaster)
{
    m_Pool->AcquireByName(CName(u"Old"));
    // The link is set while the asset count is still 0, so it is the change of the count to 3 that
    // fills the pool. "Old" must go, as a rebuild starts from an empty pool.
    m_Pool->AssetProperty().SetLinkText(u"/Master");
    m_Pool->AssetCountProperty().Set(3);
    ASSERT_EQ(m_Pool->GetChildCount(), 3u);
    EXPECT_TRUE(m_Pool->FindChild(CName(u"Old")).IsNull());
    for (size_t i = 0; i < 3; ++i)
    {
        CNode* clone = Child(i);
        EXPECT_EQ(clone->GetNameText(), std::u16string(u"00000") + static_cast<char16_t>(u'0' + i));
        EXPECT_EQ(clone->GetStateIndex(), kStateDisabled);
        // "Label" exists only below the master, so finding it shows that the clone received the
        // master's children.
        EXPECT_TRUE(clone->FindChild(CName(u"Label")).IsAlive()) << i;
        // A clone that builds on creation touches itself.
        EXPECT_NE(clone->GetTouchStamp(), 0u);
    }
    EXPECT_TRUE(m_Pool->GetReady());

    m_Pool->AssetCountProperty().Set(0);
    EXPECT_EQ(m_Pool->GetChildCount(), 0u);
}

TEST_F(GroupCloneTest, RebuildNeedsAReadyMasterAndAType)
{
    m_Pool->AssetCountProperty().Set(2);
    EXPECT_EQ(m_Pool->GetChildCount(), 0u); // no master
    m_Pool->AssetProperty().SetLinkText(u"/Master");
    // The count of 2 is already set, so a master that is not ready is all that holds the rebuild
    // back. Nobody has to call Rebuild again once it becomes ready.
    m_Master.As<CNode>()->SetOwnReady(false);
    EXPECT_FALSE(m_Pool->Rebuild());
    // The master becoming ready rebuilds the pool.
    m_Master.As<CNode>()->SetOwnReady(true);
    EXPECT_EQ(m_Pool->GetChildCount(), 2u);

    CLogCapture log;
    // An unknown type empties the pool and leaves it without a clone type. Acquiring then returns
    // a null handle, so code that sets the type from data must check the result before using it.
    m_Pool->AssetTypeProperty().Set(u"NoSuchType");
    EXPECT_EQ(m_Pool->GetChildCount(), 0u);
    EXPECT_TRUE(m_Pool->GetCloneType().IsNull());
    EXPECT_FALSE(m_Pool->Rebuild());
    EXPECT_TRUE(m_Pool->AcquireByName(CName(u"Row")).IsNull());
    log.Pump();
    EXPECT_TRUE(log.Contains(4, u"no node type is named 'NoSuchType'"));
}

TEST_F(GroupCloneTest, NewClonesAreAttachedAndFilled)
{
    CHandle anchor = Make(u"Tx", u"Anchor", GetRootNode());
    m_Pool->AssetParentProperty().SetLinkText(u"/Anchor");
    m_Pool->AssetTypeProperty().Set(u"F32");
    // Names and values are paired by index. "Value" gets "2.5", "Missing" is no property of the
    // clone and is passed over, and "Debug" at index 2 has no value, so it keeps its own.
    const char16_t* names[] = {u"Value", u"Missing", u"Debug"};
    const char16_t* values[] = {u"2.5", u"x"};
    m_Pool->PropertyNameProperty().Set(StringVector(names, names + 3));
    m_Pool->PropertyValueProperty().Set(StringVector(values, values + 2));
    CHandle value(m_Pool->CreateClone(CName()));
    EXPECT_FLOAT_EQ(value.As<CF32>()->ValueProperty().Get(), 2.5f);
    EXPECT_FALSE(value.As<CNode>()->DebugProperty().Get()); // no value at its index

    // The type is changed to one that has a Parent property, which is where the AssetParent link
    // of a new clone ends up.
    m_Pool->AssetTypeProperty().Set(u"Tx:Clone");
    CHandle tx(m_Pool->CreateClone(CName()));
    EXPECT_EQ(tx.As<CTx>()->ParentProperty().GetTargetNode().Get(), anchor.Get());
}

TEST_F(GroupCloneTest, EventsDisableAllAndRebuild)
{
    m_Pool->AssetProperty().SetLinkText(u"/Master");
    m_Pool->AssetCountProperty().Set(2);
    Child(0)->SetState(kStateEnabled);
    SendEvent(u"Clone:Disable", nullptr, m_Pool);
    EXPECT_TRUE(m_Pool->IsAllDisabled());
    // The pool has two clones both before and after the event, so the count alone could not show a
    // rebuild. The handle to an old clone can.
    CHandle before(m_Pool->GetChild(0));
    SendEvent(u"Clone", nullptr, m_Pool);
    EXPECT_FALSE(before.IsAlive());
    EXPECT_EQ(m_Pool->GetChildCount(), 2u);
}

TEST_F(GroupCloneTest, WalksDoNotEnterThePool)
{
    MakeInUse(2);
    CNodeStack stack;
    stack.Push(m_PoolHandle);
    // The step takes the pool off the stack and pushes neither of its two clones, so a walk of the
    // tree passes over them.
    m_Pool->WalkStep(stack);
    EXPECT_TRUE(stack.IsEmpty());
}

TEST_F(GroupCloneTest, AReferencePoolTakesAndGivesBackClones)
{
    MakeInUse(1);
    m_Pool->CreateClone(CName());
    CHandle holder = Make(u"Group", u"Holder", GetRootNode());
    // The holder is Disabled before the reference is made, so nothing is taken while the link is
    // still being set. Enabling the holder then makes the reference take the free clone at index
    // 1, as index 0 is in use; disabling it gives the clone back and the cursor returns to 1.
    holder.As<CNode>()->SetState(kStateDisabled);
    CHandle ref = Make(u"Reference:Pool", u"Ref", holder);
    ref.As<CReferencePool>()->ReferencePoolProperty().SetLinkText(u"/Pool");
    holder.As<CNode>()->SetState(kStateEnabled);
    CNode* member = ref.As<CReferencePool>()->GetReferencedTarget().As<CNode>();
    ASSERT_EQ(member, Child(1));
    EXPECT_EQ(member->GetStateIndex(), kStateEnabled);
    holder.As<CNode>()->SetState(kStateDisabled);
    EXPECT_EQ(Child(1)->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(m_Pool->GetFreeCursor(), 1u);
}
} // namespace
