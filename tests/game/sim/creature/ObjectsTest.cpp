// Flocks, objects and heaps: where each may stand, and the flock's looping flight.
#include "game/sim/creature/Objects.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>

namespace
{
class ObjectsTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Flock", u"", &CreateNewNode<CEntityFlock>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEntityObject>, true);
        RegisterNodeType(u"Entity:Heap", u"", &CreateNewNode<CEntityHeap>, true);
    }
    void TearDown() override
    {
        m_Kinds.clear();
        CreatureTest::TearDown();
    }

    template <class TEntity>
    TEntity* Kind(const char16_t* type, const char16_t* name)
    {
        const std::u16string path = std::u16string(u"Tarvion/Entity/Object/") + name;
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Kinds.push_back(node);
        auto* entity = node.As<TEntity>();
        EXPECT_NE(entity, nullptr);
        if (entity == nullptr)
            return nullptr;
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// Writes a handle into a cell of an occupancy layer, as a location's claim would.
    void Occupy(uint32_t layer, uint32_t col, uint32_t row, uint32_t handle = MakeInstanceHandle(1, 1))
    {
        Map()->GetOccupancyLayer(layer)[size_t(row) * Map()->GetSide() + col] = handle;
    }

    std::vector<CHandle> m_Kinds;
};
} // namespace

TEST_F(ObjectsTest, AnObjectKeepsOffSpotsAndOffObjectsOnlyOnTheGrid)
{
    auto* rock = Kind<CEntityObject>(u"Entity:Object", u"Boulder");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->GetKind(), kEntityKindObject);
    CComponentLocationObject& location = rock->GetLocation();
    EXPECT_EQ(std::u16string(location.GetTypeName()), u"Component:Location:Object");
    Occupy(kOccupancyObjects, 10, 10);
    Occupy(kOccupancySpots, 12, 10);
    location.GridProperty().GetStored() = 0;
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 10, 10));
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 12, 10));
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 14, 10));
    location.GridProperty().GetStored() = 1;
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 10, 10));
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 12, 10));
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 14, 10));
}

TEST_F(ObjectsTest, AHeapSpreadsWiderAndNeverClaimsACellOfAnArea)
{
    auto* heap = Kind<CEntityHeap>(u"Entity:Heap", u"Stones");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->GetKind(), kEntityKindHeap);
    EXPECT_FLOAT_EQ(heap->GetLocation().RadiusProperty().Get(), kHeapRadius);
    EXPECT_TRUE(heap->GetLocation().RadiusProperty().IsDefault());
    Occupy(kOccupancyAreas, 10, 10);
    EXPECT_FALSE(heap->GetLocation().ClaimCell(0, 10, 10));
    EXPECT_EQ(Map()->GetOccupant(kOccupancyObjects, 10, 10), kFreeCell);
    // Outside the area the heap takes the cell on the objects' layer.
    EXPECT_TRUE(heap->GetLocation().ClaimCell(0, 12, 10));
    EXPECT_EQ(Map()->GetOccupant(kOccupancyObjects, 12, 10), heap->GetInstanceHandle(0));
}

TEST_F(ObjectsTest, AFlockKeepsOffWalkersAndAnimatesOnlyDrawnInstances)
{
    auto* birds = Kind<CEntityFlock>(u"Entity:Flock", u"Birds");
    ASSERT_NE(birds, nullptr);
    EXPECT_EQ(birds->GetKind(), kEntityKindFlock);
    CComponentLocationFlock& location = birds->GetLocation();
    EXPECT_EQ(location.GetOccupancyLayer(), int32_t(kOccupancyWalkers));
    Occupy(kOccupancyWalkers, 10, 10);
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 10, 10));
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 12, 10));
    const uint16_t id = location.SpawnAt(14.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(Map()->GetOccupant(kOccupancyWalkers, 14, 10), birds->GetInstanceHandle(id));
    // Without a drawn node the flight is not stepped: no take is put into a channel.
    ASSERT_FALSE(birds->GetVisual().GetNode(id).IsAlive());
    float step = 1.0f;
    birds->OnEvent(kGameMessageFrame, &step, kNoInstanceHandle);
    EXPECT_EQ(birds->GetAnimation().GetTopChannel(id), -1);
    step = 0.0f;
    birds->OnEvent(kGameMessageFrame, &step, kNoInstanceHandle);
    EXPECT_EQ(birds->GetAnimation().GetTopChannel(id), -1);
}
