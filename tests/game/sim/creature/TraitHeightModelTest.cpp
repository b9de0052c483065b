// Height's model on a real drawn object: when an instance comes into view (52) or grows with its
// age (30), "Elevation" lowers it below the ground and "Scale" sizes its instancer slot; "None"
// leaves both alone.
#include "game/entity/Instancer.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/world/Map.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/game/sim/world/FlatLocal.h"

namespace
{
// The map source installed in SetUp() is a lambda that captures nothing, so it reaches the map
// through this global.
CEntityMap* g_Ground = nullptr;

/// A view that sees everything on the map.
CViewPlanes WholeView()
{
    CViewPlanes view;
    // With a zero normal the plane equation gives 1000 for a point anywhere, so no position falls
    // on the negative side.
    for (F32X4& plane : view.planes)
        plane = F32X4{0, 0, 0, 1000};
    return view;
}

class TraitHeightModelTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CFlatLocal>, true);
        m_Map = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), m_Root);
        auto* map = m_Map.As<CFlatLocal>();
        // Shown() spawns at (20, 30), which has to lie inside this size.
        map->SizeProperty().Set(U32X2{56, 64});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_Ground = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_Ground : nullptr; });
        m_Plant = Make(u"Entity:Vegetal:Plant", u"Tarvion/Entity/Fern/Plant");
        m_Location.SetOwner(m_Plant);
        m_Visual.SetOwner(m_Plant);
        m_Height.SetOwner(m_Plant);
        // Sent after the three components have their owner, so that the create event can reach
        // them.
        m_Plant->OnEvent(kGameMessageCreate, nullptr, 0);
        CHandle node = CreateNodeAtPath(CName(u"Instancer:Entity"), CName(u"Tarvion/Entity/Fern/Instancer"), m_Root);
        m_Nodes.push_back(node);
        m_Instancer = node.As<CInstancerEntity>();
        m_Instancer->SetState(kStateEnabled);
        m_Height.ScaleProperty().Set(2.0f);
    }

    void TearDown() override
    {
        // The components are members of the fixture and outlive this call, so they let go of the
        // plant, in reverse order, before the base class tears down.
        m_Height.SetOwner(nullptr);
        m_Visual.SetOwner(nullptr);
        m_Location.SetOwner(nullptr);
        // The source goes first, then the global it reads, then the handle of the map.
        SetLocationMapSource(nullptr);
        g_Ground = nullptr;
        m_Map.Release();
        EntityTest::TearDown();
    }

    /// A plant at a fixed place, shown by a visibility pass.
    uint16_t Shown()
    {
        const uint16_t id = m_Location.SpawnAt(20.0f, 30.0f, 0.0f, 10.0f, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        // The pass, not the spawn, brings the instance into view, so a test sets the scale mode
        // before it calls Shown().
        m_Visual.RunVisibilityPass(WholeView());
        EXPECT_TRUE(m_Visual.HasVisual(id));
        return id;
    }

    CHandle m_Map;
    CProbeEntity* m_Plant = nullptr;
    CComponentLocationFootprint m_Location;
    CComponent3DEntity m_Visual;
    CComponentHeight m_Height;
    CInstancerEntity* m_Instancer = nullptr;
};
} // namespace

TEST_F(TraitHeightModelTest, ComingIntoViewLowersOrSizesTheModel)
{
    m_Height.ScaleModeProperty().SetIndex(kHeightScaleElevation);
    const uint16_t low = Shown();
    // The missing part of the ratio times the "Scale" of 2 from SetUp(): a ratio of 0.25 would
    // give -(1 - 0.25) * 2 = -1.5, and a full ratio leaves the model on the ground.
    EXPECT_NEAR(m_Visual.GetHeightAboveGround(low), -(1.0f - m_Height.GetRatio(low)) * 2.0f, 1e-5f);

    m_Height.ScaleModeProperty().SetIndex(kHeightScaleScale);
    const uint16_t sized = Shown();
    EXPECT_FLOAT_EQ(m_Instancer->Positions()[m_Visual.GetSlot(sized)].w, m_Height.GetRatio(sized));

    // Growing with age moves it again.
    m_Height.AddLevel(sized, -0.5f);
    CAgeChange change;
    change.growth = 0.25f;
    // The message word carries the address of the record on this stack, so it is valid only until
    // the test returns.
    CEntity::Send(*m_Plant, sized, kInstanceMessageAged, kNoInstanceHandle, MessageWordOf(&change));
    EXPECT_FLOAT_EQ(m_Instancer->Positions()[m_Visual.GetSlot(sized)].w, m_Height.GetRatio(sized));
    // The new instance starts at 1.0: 1.0 - 0.5 + 0.25 = 0.75.
    EXPECT_NEAR(m_Height.GetLevel(sized), 0.75f, 1e-6f) << "without traits it grew by the record";

    m_Height.ScaleModeProperty().SetIndex(kHeightScaleNone);
    // A fresh instance, so the size written for the earlier one cannot show up here.
    const uint16_t plain = Shown();
    EXPECT_FLOAT_EQ(m_Instancer->Positions()[m_Visual.GetSlot(plain)].w, 1.0f);
    EXPECT_FLOAT_EQ(m_Visual.GetHeightAboveGround(plain), 0.0f);
}
