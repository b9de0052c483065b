// Flocks, objects and heaps: where each may stand, and the flock's looping flight.
#include "game/sim/creature/Objects.h"
#include "game/sim/creature/Plant.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>

namespace
{
// The fixture registers the three entity types and offers two helpers: one makes an enabled entity
// of a given type, the other marks cells as taken. The tests then ask the entity's location
// whether a cell is allowed, or let it claim one.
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
        // The handles are let go before the base fixture takes down the world their nodes belong
        // to.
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
        // EXPECT_NE records the failure but does not leave the function, so a wrong type has to
        // return here before the entity is used.
        if (entity == nullptr)
            return nullptr;
        // The entity is enabled before it receives the create message, and only then handed to the
        // test.
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// Writes a handle into a cell of an occupancy layer, as a location's claim would.
    void Occupy(uint32_t layer, uint32_t col, uint32_t row, uint32_t handle = MakeInstanceHandle(1, 1))
    {
        // Cells are stored row by row, so cell (10, 12) lies at 12 x side + 10. The write goes
        // straight into the layer, past any rule a claim would apply, and the wider type keeps the
        // product from overflowing 32 bits.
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
    // With the grid off the objects' layer is not consulted, so the taken cell 10 is allowed while
    // the spot at 12 is still refused.
    location.GridProperty().GetStored() = 0;
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 10, 10));
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 12, 10));
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 14, 10));
    // Turning the grid on changes the answer for cell 10 alone; the spot and the free cell at 14
    // act as controls.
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
    // The radius has to be the property's own default, not a value written over it, or the entity
    // would appear to have been given a setting.
    EXPECT_TRUE(heap->GetLocation().RadiusProperty().IsDefault());
    Occupy(kOccupancyAreas, 10, 10);
    EXPECT_FALSE(heap->GetLocation().ClaimCell(0, 10, 10));
    // A refused claim must leave nothing behind, so the objects' layer is checked as well as the
    // return value.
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
    // The position 14.5, 10.5 is the middle of cell (14, 10), whose occupant is checked next.
    const uint16_t id = location.SpawnAt(14.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(Map()->GetOccupant(kOccupancyWalkers, 14, 10), birds->GetInstanceHandle(id));
    // Without a drawn node the flight is not stepped: no take is put into a channel.
    ASSERT_FALSE(birds->GetVisual().GetNode(id).IsAlive());
    float step = 1.0f;
    birds->OnEvent(kGameMessageFrame, &step, kNoInstanceHandle);
    // A top channel of -1 means that nothing is playing. The frame is sent with a step of 1 and
    // then of 0, so neither a normal frame nor a paused one may start the flight.
    EXPECT_EQ(birds->GetAnimation().GetTopChannel(id), -1);
    step = 0.0f;
    birds->OnEvent(kGameMessageFrame, &step, kNoInstanceHandle);
    EXPECT_EQ(birds->GetAnimation().GetTopChannel(id), -1);
}

TEST_F(ObjectsTest, PlantsGrassAndHeapsKeepOffTakenCells)
{
    RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateEntityVegetalTreeNode, true);
    RegisterNodeType(u"Entity:Grass", u"", &CreateEntityGrassNode, true);
    auto* heap = Kind<CEntityHeap>(u"Entity:Heap", u"Stones");
    auto* tree = Kind<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Oak");
    auto* grass = Kind<CEntityGrass>(u"Entity:Grass", u"Meadow");
    ASSERT_TRUE(heap != nullptr && tree != nullptr && grass != nullptr);
    // The handle belongs to none of the entities under test, so no refusal or permission can come
    // from a cell being their own.
    const uint32_t other = MakeInstanceHandle(1, 1);
    Occupy(kOccupancyObjects, 10, 10, other);
    Occupy(kOccupancyAreas, 12, 10, other);
    Occupy(kOccupancySpots, 14, 10, other);
    // Each row gives a column on map row 10 and the answers expected from heap, tree and grass.
    // One layer is taken per column, so a wrong answer points to a single rule.
    struct
    {
        uint32_t col;
        bool heap, tree, grass;
    } cells[] = {
        {10, false, false, false}, // something stands there
        {12, false, true, true},   // an area: heaps keep off, plants grow in fields
        {14, true, false, true},   // a spot: grass may cover it, a tree may not
        {16, true, true, true},    // free ground
    };
    for (const auto& c : cells)
    {
        EXPECT_EQ(heap->GetLocation().IsCellAllowed(kNoInstanceId, c.col, 10), c.heap) << c.col;
        EXPECT_EQ(tree->GetLocation().IsCellAllowed(kNoInstanceId, c.col, 10), c.tree) << c.col;
        EXPECT_EQ(grass->GetLocation().IsCellAllowed(kNoInstanceId, c.col, 10), c.grass) << c.col;
    }
    // A plant's own cell stays allowed to it; a heap's own cell is taken even for itself.
    const uint16_t oak = tree->GetLocation().SpawnAt(16.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    ASSERT_NE(oak, kNoInstanceId);
    // Passing the tree's own id lets the location recognise itself as the occupant; grass, asking
    // without an id, is refused on the same cell.
    EXPECT_TRUE(tree->GetLocation().IsCellAllowed(oak, 16, 12));
    EXPECT_FALSE(grass->GetLocation().IsCellAllowed(kNoInstanceId, 16, 12));
    EXPECT_EQ(tree->GetLocation().SpawnAt(16.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle),
              kNoInstanceId)
        << "a second tree is refused, not put in the first one's place";
    // The refused spawn must also leave the first tree alive, since both were aimed at one cell.
    EXPECT_TRUE(tree->IsInstanceLive(oak));
    // The heap's own handle is written into the cell, and the query then names the same row 0, yet
    // the answer is still no.
    Occupy(kOccupancyObjects, 18, 10, heap->GetInstanceHandle(0));
    EXPECT_FALSE(heap->GetLocation().IsCellAllowed(0, 18, 10));
}
