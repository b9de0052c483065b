// Instancer:Entity: dense slots with their owners, removal by moving the last slot, the visible
// lists kept within the table, the per-slot look from the owner's visual, and the cached camera.
#include "game/entity/Instancer.h"
#include "game/sim/present/Component3DEntity.h"
#include "tests/game/entity/EntityTestSupport.h"

namespace
{
// Checks that the instancer's owners, positions, rotations and visible lists stay in step while
// slots are added, removed and cleared. The fixture ties three parts together: a tree entity that
// gives out instance handles, a visual component on it that remembers the slot of each instance,
// and the instancer that holds the slots. When the instancer moves or drops a slot it has to tell
// the owner's visual, so the tests compare both sides. Some tests use made-up owner handles
// instead, where only the table and its lists matter. The last test stands apart and looks at the
// cached camera lookup.
class InstancerTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
        m_Tree = Make(u"Entity:Vegetal:Tree", u"Tarvion/Entity/Oak/Tree");
        m_Visual.SetOwner(m_Tree);
        // Make has already enabled the tree by now, so the create message is sent by hand once the
        // visual is attached.
        m_Tree->OnEvent(kGameMessageCreate, nullptr, 0);
        m_InstancerNode = CreateNodeAtPath(CName(u"Instancer:Entity"), CName(u"Tarvion/Entity/Oak/Instancer"), m_Root);
        m_Instancer = m_InstancerNode.As<CInstancerEntity>();
        ASSERT_NE(m_Instancer, nullptr);
        m_Instancer->SetState(kStateEnabled);
    }

    void TearDown() override
    {
        // The visual is a member of the fixture and lives longer than the nodes, so it leaves its
        // entity before the base class tears them down. The node handle is given back before that
        // as well.
        m_Visual.SetOwner(nullptr);
        m_InstancerNode.Release();
        EntityTest::TearDown();
    }

    /// A live tree instance that holds a slot of the instancer.
    uint16_t AddDrawn()
    {
        // The instance comes first, because the slot is stored under its handle. The visual is
        // then told the slot number in a separate step, and from there on GetSlot and the
        // instancer agree.
        const uint16_t id = m_Tree->CreateInstance(kNoInstanceHandle, 0);
        const uint32_t slot = m_Instancer->AddSlot(m_Tree->GetInstanceHandle(id));
        m_Visual.OnSlotMoved(id, static_cast<int32_t>(slot));
        return id;
    }

    CProbeEntity* m_Tree = nullptr;
    CComponent3DEntity m_Visual;
    CHandle m_InstancerNode;
    CInstancerEntity* m_Instancer = nullptr;
};

TEST_F(InstancerTest, NewSlotsAppendWithUnitPlacementAndNoTurn)
{
    EXPECT_EQ(m_Instancer->AddSlot(0x00050001u), 0u);
    EXPECT_EQ(m_Instancer->AddSlot(0x00050002u), 1u);
    EXPECT_EQ(m_Instancer->GetOwners(), (std::vector<uint32_t>{0x00050001u, 0x00050002u}));
    ASSERT_EQ(m_Instancer->Positions().size(), 2u);
    const F32X4& p = m_Instancer->Positions()[1];
    const F32X4& q = m_Instancer->Rotations()[1];
    // The position holds x, y, z and the size in w, so a new slot starts at (1, 1, 1) with size 1.
    // The rotation (0, 0, 0, 1) is the identity quaternion.
    EXPECT_EQ((std::vector<float>{p.x, p.y, p.z, p.w}), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ((std::vector<float>{q.x, q.y, q.z, q.w}), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(InstancerTest, RemovingMovesTheLastSlotAndTellsItsOwner)
{
    const uint16_t a = AddDrawn();
    const uint16_t b = AddDrawn();
    const uint16_t c = AddDrawn();
    // Slot 2 gets values that no new slot has, so that a move can be recognised by them later.
    m_Instancer->Positions()[2] = F32X4{7, 8, 9, 2};
    m_Instancer->Rotations()[2] = F32X4{0, 1, 0, 0};

    // The last slot goes without moving anything.
    m_Instancer->RemoveSlot(2);
    EXPECT_EQ(m_Instancer->GetSlotCount(), 2u);
    // Taking away slot 2 of three leaves no gap to fill, so a and b keep slots 0 and 1.
    EXPECT_EQ(m_Visual.GetSlot(a), 0);
    EXPECT_EQ(m_Visual.GetSlot(b), 1);

    // Slot 0 of three takes slot 2's owner, placement and rotation.
    m_Instancer->AddSlot(m_Tree->GetInstanceHandle(c));
    m_Visual.OnSlotMoved(c, 2);
    m_Instancer->Positions()[2] = F32X4{7, 8, 9, 2};
    m_Instancer->Rotations()[2] = F32X4{0, 1, 0, 0};
    // Slot 0 of three is freed, so slot 2 moves into the gap: c now reports 0, b stays at 1, and
    // the marked position and rotation are found at index 0.
    m_Instancer->RemoveSlot(0);
    EXPECT_EQ(m_Instancer->GetOwners(),
              (std::vector<uint32_t>{m_Tree->GetInstanceHandle(c), m_Tree->GetInstanceHandle(b)}));
    EXPECT_EQ(m_Visual.GetSlot(c), 0);
    EXPECT_EQ(m_Visual.GetSlot(b), 1);
    EXPECT_EQ(m_Instancer->Positions()[0].x, 7.0f);
    EXPECT_EQ(m_Instancer->Positions()[0].w, 2.0f);
    EXPECT_EQ(m_Instancer->Rotations()[0].y, 1.0f);
    EXPECT_EQ(m_Instancer->Positions().size(), 2u);
    EXPECT_EQ(m_Instancer->Rotations().size(), 2u);

    // A slot the table never had changes nothing.
    m_Instancer->RemoveSlot(5);
    EXPECT_EQ(m_Instancer->GetSlotCount(), 2u);
}

// The lists were split before the removal and are drawn before the next split: no entry may
// name the freed slot's old occupant twice or a slot past the end, wherever n - 1 stands.
TEST_F(InstancerTest, RemovalRemapsEveryVisibleEntry)
{
    for (int i = 0; i < 4; ++i)
        m_Instancer->AddSlot(0x00070000u + i);
    // Removing slot 1 of four moves slot 3 into its place. In each list the entry 1 must go, 3
    // must become 1, and 0 and 2 must stay, with the order kept: {3, 0, 1} becomes {1, 0}.
    m_Instancer->VisibleList(0) = {3, 0, 1};
    m_Instancer->VisibleList(1) = {2, 3};
    m_Instancer->VisibleList(2) = {0};
    // The entry 9 names no slot even before the removal and must be dropped as well, which leaves
    // this list empty.
    m_Instancer->VisibleList(3) = {1, 9};
    // The total matches the lists, 3 + 2 + 1 + 2 = 8. Three entries go, so 5 must remain.
    m_Instancer->SetVisibleTotal(8);

    m_Instancer->RemoveSlot(1);

    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(m_Instancer->GetVisibleList(1), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(m_Instancer->GetVisibleList(2), (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_Instancer->GetVisibleList(3), (std::vector<uint32_t>{}));
    EXPECT_EQ(m_Instancer->GetVisibleTotal(), 5u);
    for (uint32_t level = 0; level < 4; ++level)
        for (uint32_t entry : m_Instancer->GetVisibleList(level))
            EXPECT_LT(entry, m_Instancer->GetSlotCount());
}

// Long lists are not remapped removal by removal: they are split again before anything reads
// them for drawing.
TEST_F(InstancerTest, LongListsAreSplitAgainBeforeTheyAreRead)
{
    // Ten slots above the limit, so the list is still longer than the limit after the three
    // removals.
    const uint32_t count = static_cast<uint32_t>(CInstancerEntity::kEagerRemapLimit) + 10;
    for (uint32_t i = 0; i < count; ++i)
        m_Instancer->AddSlot(0x00070000u + i);
    // No level values are set, so the split puts every slot into level 0.
    m_Instancer->SortByLod();
    ASSERT_EQ(m_Instancer->GetVisibleList(0).size(), count);
    // After two removals count - 2 slots are left, so count - 3 is the last one by then. The test
    // thus covers the first slot, one in the middle and the last.
    for (uint32_t slot : {0u, 17u, count - 3})
        m_Instancer->RemoveSlot(slot);
    EXPECT_TRUE(m_Instancer->AreListsStale());
    std::vector<SInstanceEntry> entries;
    // Asking for the entries is what triggers the new split; the lists are stale before the call
    // and must not be after it.
    m_Instancer->ListInstances(entries, 0);
    EXPECT_FALSE(m_Instancer->AreListsStale());
    ASSERT_EQ(entries.size(), count - 3);
    // With count - 3 entries, all within range and none seen twice, every remaining slot is listed
    // exactly once.
    std::vector<bool> seen(count - 3, false);
    for (const SInstanceEntry& entry : entries)
    {
        ASSERT_LT(entry.index, count - 3);
        EXPECT_FALSE(seen[entry.index]);
        seen[entry.index] = true;
    }
}

TEST_F(InstancerTest, SlotDataComesFromTheOwnersVisual)
{
    const uint16_t id = AddDrawn();
    m_Visual.SetVariation(id, 0.25f);
    m_Visual.SetAlpha(id, 0.5f);
    m_Visual.SetColor(id, F32X4{0.1f, 0.9f, 0.3f, 1.0f});
    // The starting values differ from both the owner's look and the neutral one, so the checks
    // show that GetSlotData writes its outputs.
    float variation = -1.0f;
    float alpha = -1.0f;
    F32X4 color{};
    m_Instancer->GetSlotData(0, variation, alpha, color);
    EXPECT_EQ(variation, 0.25f);
    EXPECT_EQ(alpha, 0.5f);
    EXPECT_EQ(color.y, 0.9f);

    // A slot beyond the table, or one whose owner names no entity, draws neutral.
    m_Instancer->AddSlot(0xFFFE0001u);
    for (uint32_t slot : {1u, 7u})
    {
        m_Instancer->GetSlotData(slot, variation, alpha, color);
        EXPECT_EQ(variation, 0.0f);
        EXPECT_EQ(alpha, 1.0f);
        EXPECT_EQ(color.y, 1.0f);
    }
}

TEST_F(InstancerTest, ClearingForgetsOwnersAndTheirSlots)
{
    const uint16_t a = AddDrawn();
    const uint16_t b = AddDrawn();
    m_Instancer->ResetInstances();
    EXPECT_EQ(m_Instancer->GetSlotCount(), 0u);
    EXPECT_TRUE(m_Instancer->Positions().empty());
    // -1 stands for an instance without a slot. Both owners must be told, or they would go on
    // naming slots that are gone.
    EXPECT_EQ(m_Visual.GetSlot(a), -1);
    EXPECT_EQ(m_Visual.GetSlot(b), -1);
    EXPECT_EQ(m_Instancer->AddSlot(m_Tree->GetInstanceHandle(a)), 0u);
}

TEST_F(InstancerTest, LevelSplitListsEverySlotWithoutLevels)
{
    for (int i = 0; i < 3; ++i)
        m_Instancer->AddSlot(0x00070000u + i);
    RunEntityInstancerPass();
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0, 1, 2}));
    m_Instancer->RemoveSlot(0);
    RunEntityInstancerPass();
    // Two slots remain after the removal and are numbered without a gap, so the next pass lists 0
    // and 1.
    EXPECT_EQ(m_Instancer->GetVisibleList(0), (std::vector<uint32_t>{0, 1}));
}

TEST_F(InstancerTest, CameraNodeIsKeptUntilItDies)
{
    CHandle view = CreateNodeAtPath(CName(u"Group"), CName(u"View"), m_Root);
    CHandle kept;
    // There is no Camera below the view yet, so the result is a dead handle. That must not be
    // remembered as an answer, because the same handle is passed in again below.
    EXPECT_FALSE(GetCachedCameraNode(*view.As<CNode>(), kept).IsAlive());
    CHandle camera = CreateNodeAtPath(CName(u"Group"), CName(u"View/Camera"), m_Root);
    EXPECT_TRUE(GetCachedCameraNode(*view.As<CNode>(), kept) == camera);
    DeleteNode(camera);
    // A new node at the same path is not the old camera. The kept handle has died with the first
    // one, so the lookup has to search again and return this one.
    CHandle again = CreateNodeAtPath(CName(u"Group"), CName(u"View/Camera"), m_Root);
    EXPECT_TRUE(GetCachedCameraNode(*view.As<CNode>(), kept) == again);
}
} // namespace
