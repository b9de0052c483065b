// The instancer base and the slot-table instancers: slots reused lowest first, Tx:Instance
// placement, the level split with and without cross-fade, the three-plane cull, Group:Instance
// hand-out, and the proxy instancer over an Instancer:Tx.
#include "tests/engine/render/instance/InstanceFixture.h"

#include "engine/render/instance/InstancerProxy.h"
#include "engine/render/instance/InstancerSlots.h"

#include <cmath>

namespace
{
// Each test places Tx:Instance nodes in a small scene, lets an instancer fill its table or split
// it into visible lists, and compares the published numbers with values worked out by hand. An
// instance holds a slot only while it is enabled and bound to an instancer, and its placement is
// written to that slot as soon as a property changes. The visible lists, instance count and box
// come from Update(), so a test must call it after the last change and before reading them. The
// later tests reach the same table through a group that hands out instances and through a proxy
// that lists slots of another instancer.
class InstancerTest : public CInstanceTest
{
protected:
    // The base fixture is set up first because Make() needs its scene. A fatal failure here makes
    // GoogleTest skip the test body, so the tests use m_Instancer without checking it again.
    void SetUp() override
    {
        CInstanceTest::SetUp();
        m_Instancer = Make<CInstancerTx>(u"Instancer:Tx", u"Crowd");
        ASSERT_NE(m_Instancer, nullptr);
    }

    // Binds before enabling, so that the state change is what takes the slot. In a fresh table the
    // first call therefore gets slot 0, the second slot 1 and so on, and the tests name instances
    // by those numbers.
    CTxInstance* Instance(const char16_t* name, const F32X3& position, float scale = 1.0f, bool enable = true)
    {
        auto* tx = Make<CTxInstance>(u"Tx:Instance", name);
        if (tx == nullptr)
            return nullptr;
        tx->PositionProperty().Set(position);
        tx->ScaleProperty().Set(F32X3{scale, scale, scale});
        tx->SetInstancer(m_Instancer->GetHandle());
        if (enable)
            tx->SetState(kStateEnabled);
        return tx;
    }

    CInstancerTx* m_Instancer = nullptr;
};

// Slot numbers index the placement arrays, so a freed slot stays as a hole until a later instance
// fills it. Disabling B empties slot 1, D takes it, and the table stays at three entries.
TEST_F(InstancerTest, SlotsAreReusedLowestFirstAndTheTableNeverShrinks)
{
    CTxInstance* a = Instance(u"A", {0, 0, 0});
    CTxInstance* b = Instance(u"B", {1, 0, 0});
    CTxInstance* c = Instance(u"C", {2, 0, 0});
    EXPECT_EQ(a->GetSlot(), 0u);
    EXPECT_EQ(c->GetSlot(), 2u);
    b->SetState(kStateDisabled);
    EXPECT_EQ(b->GetSlot(), kNoSlot);
    CTxInstance* d = Instance(u"D", {3, 0, 0});
    EXPECT_EQ(d->GetSlot(), 1u);
    EXPECT_EQ(m_Instancer->GetSlots().size(), 3u);

    // Six slots; freeing 5 then 2 uses 2 next, after which the mark moves on to 5.
    CTxInstance* e = Instance(u"E", {4, 0, 0});
    CTxInstance* f = Instance(u"F", {5, 0, 0});
    ASSERT_EQ(f->GetSlot(), 4u);
    CTxInstance* g = Instance(u"G", {6, 0, 0});
    ASSERT_EQ(g->GetSlot(), 5u);
    g->SetState(kStateDisabled);
    c->SetState(kStateDisabled);
    // Slot 5 was freed before slot 2, so a stack or a queue of free slots would offer 5. The mark
    // has to fall back to the lower number.
    EXPECT_EQ(m_Instancer->GetLowestFree(), 2u);
    CTxInstance* h = Instance(u"H", {7, 0, 0});
    EXPECT_EQ(h->GetSlot(), 2u);
    EXPECT_EQ(m_Instancer->GetLowestFree(), 5u);
    EXPECT_NE(e, nullptr);

    // A slot the table never handed out is refused, not indexed.
    m_Instancer->RemoveInstance(kNoSlot);
    m_Instancer->RemoveInstance(99);
    EXPECT_EQ(m_Instancer->GetSlots().size(), 6u);
}

// No Update() is called here: each property change must reach the slot's entry on its own.
TEST_F(InstancerTest, PlacementFollowsTheGlobalTransformWithTheFirstRowAsScale)
{
    CTxInstance* a = Instance(u"A", {1, 2, 3});
    const uint32_t slot = a->GetSlot();
    EXPECT_FLOAT_EQ(m_Instancer->GetPositions()[slot].x, 1.0f);
    EXPECT_FLOAT_EQ(m_Instancer->GetPositions()[slot].z, 3.0f);
    a->ScaleProperty().Set(F32X3{2, 5, 7});
    a->PositionProperty().Set(F32X3{4, 5, 6});
    // Copied by value, so p keeps the state from before the angle is changed below.
    const F32X4 p = m_Instancer->GetPositions()[slot];
    EXPECT_FLOAT_EQ(p.x, 4.0f);
    EXPECT_NEAR(p.w, 2.0f, 1e-6f) << "non-uniform scale writes the first row's length";
    a->AngleProperty().Set(F32X3{0, 90, 0});
    const F32X4 q = m_Instancer->GetRotations()[slot];
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    // A turn of 90 degrees has sin(45) = sqrt(0.5) as its quaternion's y. The sign is dropped
    // because q and -q describe the same rotation.
    EXPECT_NEAR(std::fabs(q.y), std::sqrt(0.5f), 1e-4f);
}

// With no LODData set nothing is judged by distance, so A at z = 1000 is listed without a camera
// having been made. C keeps its place in the table as an empty slot and must not show up in the
// list, the count or the box.
TEST_F(InstancerTest, WithoutLevelsEveryLiveInstanceIsListedAtLevelZero)
{
    Instance(u"A", {0, 0, 1000});
    Instance(u"B", {-5, 2, 3}, 2.0f);
    CTxInstance* c = Instance(u"C", {1, 1, 1});
    c->SetState(kStateDisabled);
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 2u);
    const F32X3 offset = m_Instancer->AABBOffsetProperty().Get();
    const F32X3 size = m_Instancer->AABBSizeProperty().Get();
    // The box spans the listed positions alone: B's scale of 2 does not widen the -5, and z runs
    // from 3 to 1000, which gives 997.
    EXPECT_FLOAT_EQ(offset.x, -5.0f);
    EXPECT_FLOAT_EQ(size.z, 997.0f);
    EXPECT_FLOAT_EQ(m_Instancer->GetLargestScale(), 2.0f);
}

// The sizes come out as 9 for Near, 5 for Middle and 3 for Small. Grown stands as far away as
// Small, but its scale of 2 doubles 3 to 6. Against the thresholds 8 and 4, Near goes to level 0,
// Middle and Grown to level 1, and Small to no list.
TEST_F(InstancerTest, TwoThresholdsSplitByProjectedSize)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    m_Instancer->LODDataProperty().Set({8.0f, 4.0f});
    // K = 1 x 1 x 1 x 50; projected size e = 50 / distance.
    Instance(u"Near", {0, 0, 50.0f / 9.0f});
    Instance(u"Middle", {0, 0, 10.0f});
    Instance(u"Small", {0, 0, 50.0f / 3.0f});
    Instance(u"Grown", {0, 0, 50.0f / 3.0f}, 2.0f);
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_Instancer->GetVisibleList(1), (std::vector<uint32_t>{1, 3}));
    // The distance at which an instance of scale 1 falls to the last threshold: 50 / 4 = 12.5.
    EXPECT_FLOAT_EQ(m_Instancer->GetVisibleDistance(), 12.5f);
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 3u);
    // Weights are filled only for a cross-fade, so a plain split leaves them empty.
    EXPECT_TRUE(m_Instancer->GetLodWeights().empty());

    // Nothing listed: the next split publishes 0 and the box shrinks to nothing.
    for (const char16_t* name : {u"Near", u"Middle", u"Grown"})
        FindNodeFrom(CName(name), false, GetRootNode()).As<CNode>()->SetState(kStateDisabled);
    // Small is still enabled and holds its slot, but is below the last threshold, so a live table
    // can have an empty split.
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 0u);
    EXPECT_FLOAT_EQ(m_Instancer->AABBSizeProperty().Get().z, 0.0f);
}

// With LODSize at 0 the lists are emptied at once, while the published count lags by one Update().
// Code that reads InstanceCount in that frame still sees the old 1.
TEST_F(InstancerTest, AZeroLevelScaleListsNothingAndThenPublishesZero)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    m_Instancer->LODDataProperty().Set({8.0f, 4.0f});
    Instance(u"Near", {0, 0, 5});
    m_Instancer->Update();
    ASSERT_EQ(m_Instancer->InstanceCountProperty().Get(), 1u);
    m_Instancer->LODSizeProperty().Set(0.0f);
    m_Instancer->Update();
    EXPECT_TRUE(m_Instancer->GetVisibleList(0).empty());
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 1u) << "left alone in the frame itself";
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 0u);
}

TEST_F(InstancerTest, ACrossFadeBandListsTheInstanceAtBothLevels)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    // The band needs this switch as well as a LODTransition value on the instancer.
    s_Transition = true;
    // Band has size 50 / 6.25 = 8, exactly on the first threshold and so halfway through its band,
    // which gives both levels a weight of 0.5. Above has size 9, past the band's upper end of 8.7,
    // and is listed at level 0 alone.
    m_Instancer->LODDataProperty().Set({8.0f, 4.0f});
    m_Instancer->LODTransitionProperty().Set(2.0f); // band M = 0.7: level 0 fades over 7.3 .. 8.7
    Instance(u"Band", {0, 0, 50.0f / 8.0f});
    Instance(u"Above", {0, 0, 50.0f / 9.0f});
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(m_Instancer->GetVisibleList(1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 3u) << "an instance in a band counts twice";
    const F32X4 w = m_Instancer->GetLodWeights()[0];
    EXPECT_NEAR(w.x, 0.5f, 2e-3f);
    EXPECT_NEAR(w.y, 0.5f, 2e-3f);
    // An instance outside the band keeps a weight of 0 in its entry, so the weights are indexed by
    // slot like the positions.
    EXPECT_FLOAT_EQ(m_Instancer->GetLodWeights()[1].x, 0.0f);

    // One threshold: the band has no level below, so it is listed once, weight 1 - t.
    m_Instancer->LODDataProperty().Set({8.0f});
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(m_Instancer->GetVisibleList(1).empty());
    EXPECT_NEAR(m_Instancer->GetLodWeights()[0].x, 0.5f, 2e-3f);
}

// An instance is dropped only when its centre lies more than the radius behind one of the three
// planes. There is no test against a far, top or bottom plane.
TEST_F(InstancerTest, CullKeepsSpheresInsideTheNearRightAndLeftPlanes)
{
    for (int i = 0; i < 5; ++i)
        Instance(std::u16string(1, char16_t(u'A' + i)).c_str(), {0, 0, 0});
    // Run while all five still stand at the origin, so that level 0 lists slots 0 to 4. The
    // positions are then overwritten directly, and CullWith() reads them with that list unchanged.
    m_Instancer->Update();
    // Looking down +z from the origin: near z >= 1, right x <= z, left x >= -z.
    const struct
    {
        F32X4 position;
        bool visible;
    } cases[] = {
        {{0, 0, 0.5f, 1}, true},    // straddles the near plane
        {{0, 0, -5, 1}, false},     // behind
        {{0, 500, 1e6f, 1}, true},  // beyond the far plane and above the view
        {{30, 0, 10, 1}, false},    // right of the view
        {{-10.5f, 0, 10, 1}, true}, // left, within its radius
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        m_Instancer->Positions()[i] = cases[i].position;
    SInstanceCullView view;
    const float r = std::sqrt(0.5f);
    // Planes are a unit normal with the offset in w, and the inside is positive. The first case
    // gives 0.5 - 1 = -0.5, within the radius of 1, and is kept. The fourth gives (10 - 30) x
    // 0.7071 = -14.1 on the right plane and is dropped. The last gives (10 - 10.5) x 0.7071 =
    // -0.35 on the left plane and is kept.
    view.nearPlane = F32X4{0, 0, 1, -1};
    view.rightPlane = F32X4{-r, 0, r, 0};
    view.leftPlane = F32X4{r, 0, r, 0};
    view.radius = 1.0f;
    // Starts with a stray entry to show that CullWith() replaces the contents of the list instead
    // of appending to them.
    std::vector<SInstanceEntry> entries{{99, 1.0f}};
    m_Instancer->CullWith(entries, 0, view, false);
    std::vector<uint32_t> listed;
    for (const SInstanceEntry& entry : entries)
    {
        listed.push_back(entry.index);
        // The last argument asks for depths; without it they stay at 0.
        EXPECT_EQ(entry.depth, 0.0f);
    }
    EXPECT_EQ(listed, (std::vector<uint32_t>{0, 2, 4}));
    m_Instancer->CullWith(entries, 0, view, true);
    ASSERT_EQ(entries.size(), 3u);
    // The first kept instance is at z = 0.5, so its squared distance from the origin is 0.25. For
    // billboards below, the depth is its plane value, 0.5 - 1 = -0.5.
    EXPECT_FLOAT_EQ(entries[0].depth, 0.25f) << "squared distance to the camera";
    view.billboard = true;
    m_Instancer->CullWith(entries, 0, view, true);
    EXPECT_FLOAT_EQ(entries[0].depth, -0.5f) << "signed distance to the near plane";

    std::vector<SInstanceEntry> all;
    // Unlike CullWith(), this applies no planes, so the two dropped instances come back.
    m_Instancer->ListInstances(all, 0);
    EXPECT_EQ(all.size(), 5u);
}

// A child counts as free while it is disabled. Acquiring does not enable it, so a caller has to
// enable what it got before asking for another.
TEST_F(InstancerTest, APoolHandsOutFreeChildrenAndNamesNewOnesByCount)
{
    auto* pool = Make<CGroupInstance>(u"Group:Instance", u"Pool");
    pool->InstancerProperty().SetNode(m_Instancer->GetHandle());
    const CHandle first = pool->AcquireInstance(0);
    EXPECT_EQ(pool->AcquireInstance(0).Get(), first.Get()) << "not enabled yet, so still free";
    auto* tx = dynamic_cast<CTxInstance*>(first.Get());
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->GetSlot(), kNoSlot);
    m_Instancer->Update();
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 0u);
    // The first pass gets the child acquired above, since it is still free. The loop therefore
    // ends with three children, 0 to 2, and the next one is made as number 3.
    for (int i = 0; i < 3; ++i)
        pool->AcquireInstance(0).As<CNode>()->SetState(kStateEnabled);
    const CHandle fourth = pool->AcquireInstance(0);
    EXPECT_EQ(fourth.As<CNode>()->GetNameText(), u"000003");
    m_Instancer->Update();
    // The fourth child is handed out but not enabled, so it has no slot and is not counted.
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 3u);

    // Giving the second back makes it the next one handed out.
    const CHandle second = pool->GetChild(1);
    CGroupInstance::ReleaseInstance(pool->GetHandle(), second);
    EXPECT_EQ(pool->GetLowestFreeIndex(), 1u);
    EXPECT_EQ(pool->AcquireInstance(0).Get(), second.Get());
    pool->DisableAll();
    EXPECT_EQ(pool->GetLowestFreeIndex(), 0u);
    EXPECT_EQ(m_Instancer->GetSlots()[0], nullptr);
}

// Enabling the reference makes the pool create and enable a member. With ReferenceDisable set,
// disabling the reference disables that member too, and this empties its slot.
TEST_F(InstancerTest, AReferencePoolTakesInstancesFromTheGroup)
{
    auto* pool = Make<CGroupInstance>(u"Group:Instance", u"Pool");
    pool->InstancerProperty().SetNode(m_Instancer->GetHandle());
    auto* reference = Make(u"Reference:Pool", u"Holder");
    reference->GetProperty(u"ReferencePool").As<CProperty>()->SetFromString(u"../Pool");
    reference->GetProperty(u"ReferenceDisable").As<CProperty>()->SetFromString(u"true");
    // Switched off and on after both properties are set, so that enabling happens with the pool
    // already named.
    reference->SetState(kStateDisabled);
    reference->SetState(kStateEnabled);
    ASSERT_EQ(pool->GetChildCount(), 1u);
    auto* member = dynamic_cast<CTxInstance*>(pool->GetChild(0).Get());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(member->GetSlot(), 0u) << "bound to the pool's instancer and registered";
    reference->SetState(kStateDisabled);
    EXPECT_EQ(member->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(m_Instancer->GetSlots()[0], nullptr);
}

// The pool's asset is copied below each new instance. The Clone node itself is copied, but Hidden,
// which stands below it, is left out.
TEST_F(InstancerTest, AnAssetIsCopiedWithItsCloneButNotTheCloneChildren)
{
    CNode* asset = Make(u"Group:File:Asset", u"Asset");
    CNode* body = Make(u"Tx", u"Body", asset);
    Make(u"Tx", u"Arm", body);
    CNode* clone = Make(u"Clone", u"Copy", asset);
    Make(u"Tx", u"Hidden", clone);
    auto* pool = Make<CGroupInstance>(u"Group:Instance", u"Pool");
    pool->AssetProperty().SetNode(asset->GetHandle());
    auto* tx = dynamic_cast<CTxInstance*>(pool->AcquireInstance(0).Get());
    ASSERT_NE(tx, nullptr);
    EXPECT_NE(FindNodeFrom(CName(u"Body/Arm"), false, tx->GetHandle()).Get(), nullptr);
    CNode* copy = FindNodeFrom(CName(u"Copy"), false, tx->GetHandle()).As<CNode>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetChildCount(), 0u);
    EXPECT_EQ(tx->GetStateIndex(), kStateDisabled);
    // The whole copy stays inactive through its disabled parent until the caller enables the
    // instance.
    EXPECT_EQ(copy->GetStateGlobalIndex(), kStateDisabled);
}

// The proxy keeps a table of its own for the Instance:Proxy nodes, and a map indexed by the
// source's slot, with -1 where no proxy names that slot.
TEST_F(InstancerTest, AProxyListsTheSourceInstancesItsProxiesName)
{
    std::vector<CTxInstance*> sources;
    for (int i = 0; i < 10; ++i)
        sources.push_back(Instance((u"S" + std::u16string(1, char16_t(u'0' + i))).c_str(), {float(i), 0, 0}));
    auto* proxy = Make<CInstancerProxy>(u"Instancer:Proxy", u"Loads");
    proxy->InstancerProperty().SetNode(m_Instancer->GetHandle());
    EXPECT_EQ(proxy->GetProperty(u"LODData").Get(), nullptr);
    std::vector<CInstanceProxy*> proxies;
    // Taken out of order on purpose: proxies[0] names source slot 7, proxies[1] slot 2 and
    // proxies[2] slot 4. The visible list below comes out in the order of the source slots, 2, 4,
    // 7.
    for (int i : {7, 2, 4})
    {
        auto* item = Make<CInstanceProxy>(u"Instance:Proxy", (u"P" + std::u16string(1, char16_t(u'0' + i))).c_str());
        item->InstanceProperty().SetNode(sources[i]->GetHandle());
        item->InstancerProperty().SetNode(proxy->GetHandle());
        item->BoneProperty().Set(5);
        proxies.push_back(item);
    }
    ASSERT_EQ(proxy->GetSourceMap().size(), 8u) << "slot 7 grows the map to 8 entries";
    EXPECT_EQ(std::count(proxy->GetSourceMap().begin(), proxy->GetSourceMap().end(), -1), 5);
    // The source is split before the proxy, whose list holds slot numbers of the source.
    m_Instancer->Update();
    proxy->Update();
    EXPECT_EQ(proxy->InstanceCountProperty().Get(), 3u);
    EXPECT_EQ(proxy->GetVisibleList(0), (std::vector<uint32_t>{2, 4, 7}));
    // The proxy publishes a fixed box from -20000 with a size of 40000, not one measured from the
    // three positions.
    EXPECT_FLOAT_EQ(proxy->AABBOffsetProperty().Get().x, -20000.0f);
    EXPECT_FLOAT_EQ(proxy->AABBSizeProperty().Get().y, 40000.0f);
    // Asked by source slot: 4 is the instance named by proxies[2], whose Bone was set to 5.
    EXPECT_EQ(proxy->GetRigidBone(4), 5);
    // The addresses are compared because the proxy must hand out the source's own array, not a
    // copy.
    EXPECT_EQ(&proxy->GetPositions(), &m_Instancer->GetPositions());

    // A new source resets the proxy; an Instance:Proxy of the old table drops its stale slot
    // without touching the new one.
    auto* other = Make<CInstancerTx>(u"Instancer:Tx", u"Other");
    proxy->InstancerProperty().SetNode(other->GetHandle());
    EXPECT_TRUE(proxy->GetSourceMap().empty());
    proxies[1]->InstancerProperty().SetNode(proxy->GetHandle());
    const size_t slots = proxy->GetSlots().size();
    // proxies[0] was registered before the reset, so its slot number belongs to the old table.
    // Clearing that entry blindly could throw out proxies[1], which has registered since.
    proxies[0]->SetState(kStateDisabled);
    EXPECT_EQ(proxy->GetSlots().size(), slots);
    EXPECT_EQ(proxies[0]->GetSlot(), kNoSlot);
    ASSERT_NE(proxies[1]->GetSlot(), kNoSlot);
    EXPECT_EQ(proxy->GetSlots()[proxies[1]->GetSlot()], proxies[1]);
    proxy->RemoveInstance(kNoSlot);
}
} // namespace
