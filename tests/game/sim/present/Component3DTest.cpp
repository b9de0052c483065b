// The visuals: the variation each instance keeps, the visibility pass against a camera's planes,
// and `3D:Entity`'s slots in the `Instancer:Entity` its "Instancer" definition names.
#include "engine/core/Random.h"
#include "engine/files/Stream.h"
#include "game/entity/Instancer.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/world/Map.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/game/sim/world/FlatLocal.h"
#include "tests/support/VectorWriter.h"

#include <cmath>

namespace
{
CEntityMap* g_Map = nullptr;

/// A view whose planes all face +x in world space (the map's y): only the near plane (world
/// x > 10) cuts; the others pass far away.
CViewPlanes NearPlaneView()
{
    CViewPlanes view;
    view.planes[0] = F32X4{1, 0, 0, -10};
    for (int i = 1; i < 6; ++i)
        view.planes[i] = F32X4{0, 0, 0, 1000};
    return view;
}

/// The same view turned away from everything on the map.
CViewPlanes AwayView()
{
    CViewPlanes view = NearPlaneView();
    view.planes[0] = F32X4{-1, 0, 0, -1000};
    return view;
}

class Component3DTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
        RegisterNodeType(u"Entity:Grass", u"", &CreateProbe, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CFlatLocal>, true);
        m_Map = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), m_Root);
        auto* map = m_Map.As<CFlatLocal>();
        map->SizeProperty().Set(U32X2{56, 64});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_Map = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_Map : nullptr; });
        m_Plant = Make(u"Entity:Vegetal:Plant", u"Tarvion/Entity/Fern/Plant");
        m_Location.SetOwner(m_Plant);
        m_Visual.SetOwner(m_Plant);
        m_Plant->OnEvent(kGameMessageCreate, nullptr, 0);
        m_Instancer = MakeInstancer(u"Tarvion/Entity/Fern/Instancer");
    }

    void TearDown() override
    {
        m_Visual.SetOwner(nullptr);
        m_Location.SetOwner(nullptr);
        SetLocationMapSource(nullptr);
        g_Map = nullptr;
        m_Map.Release();
        EntityTest::TearDown();
    }

    CInstancerEntity* MakeInstancer(const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(u"Instancer:Entity"), CName(path), m_Root);
        m_Nodes.push_back(node);
        auto* instancer = node.As<CInstancerEntity>();
        instancer->SetState(kStateEnabled);
        return instancer;
    }

    /// A plant standing at map (x, y); the map draws it at world x = y.
    uint16_t Place(float x, float y, float height = 10.0f)
    {
        const uint16_t id = m_Location.SpawnAt(x, y, 0.0f, height, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }

    /// Every slot names the instance that holds it, and every drawn instance holds its slot.
    void ExpectSlotsAgree(CInstancerEntity& instancer)
    {
        const std::vector<uint32_t>& owners = instancer.GetOwners();
        for (size_t slot = 0; slot < owners.size(); ++slot)
            EXPECT_EQ(m_Visual.GetSlot(HandleInstanceId(owners[slot])), static_cast<int32_t>(slot));
        for (uint16_t id : m_Plant->GetUsedIds())
            if (m_Visual.HasVisual(id))
            {
                EXPECT_EQ(owners.at(m_Visual.GetSlot(id)), m_Plant->GetInstanceHandle(id));
            }
    }

    CHandle m_Map;
    CProbeEntity* m_Plant = nullptr;
    CComponentLocationFootprint m_Location;
    CComponent3DEntity m_Visual;
    CInstancerEntity* m_Instancer = nullptr;
};

/// A meadow grass beside the fixture's fern, with its own location and visual and two instances
/// standing side by side; the components let go of the entity when the holder ends.
struct Grass
{
    explicit Grass(CProbeEntity* entity) : owner(entity)
    {
        location.SetOwner(owner);
        visual.SetOwner(owner);
        owner->OnEvent(kGameMessageCreate, nullptr, 0);
        a = location.SpawnAt(13, 13, 0, 10, kNoInstanceHandle, 0);
        b = location.SpawnAt(14, 13, 0, 10, kNoInstanceHandle, 0);
    }
    ~Grass()
    {
        visual.SetOwner(nullptr);
        location.SetOwner(nullptr);
    }

    CProbeEntity* owner;
    CComponentLocationFootprint location;
    CComponent3DEntity visual;
    uint16_t a = kNoInstanceId;
    uint16_t b = kNoInstanceId;
};

TEST_F(Component3DTest, PlaneTestIsStrictAtMinusTheRadius)
{
    const CViewPlanes view = NearPlaneView();
    struct Case
    {
        float x;
        bool inside;
    };
    // Radius 2: the near plane's distance x - 10 must exceed -2.
    for (const Case& c : {Case{8.0f, false}, Case{8.001f, true}, Case{7.0f, false}, Case{30.0f, true}})
        EXPECT_EQ(IsInViewPlanes(view, F32X3{c.x, 0, 0}, 2.0f), c.inside) << c.x;
    // The far plane is not tested.
    CViewPlanes far = view;
    far.planes[1] = F32X4{-1, 0, 0, 20};
    EXPECT_TRUE(IsInViewPlanes(far, F32X3{500, 0, 0}, 2.0f));
}

TEST_F(Component3DTest, PassShowsAndHidesOnlyWhatChanged)
{
    const uint16_t near = Place(20, 30);
    const uint16_t behind = Place(20, 6);
    const uint16_t carried = Place(20, 40);
    m_Location.SetContainer(carried, m_Plant->GetInstanceHandle(near));
    // The near plane moves so that the edge instance's distance is exactly -r (cell centres and
    // the radius are exact in binary).
    const float r = m_Visual.GetVisibilityRadius();
    const uint16_t edge = Place(24, 8.5f);
    CViewPlanes view = NearPlaneView();
    view.planes[0].w = -(m_Visual.GetWorldPosition(edge).x + r);
    ASSERT_EQ(m_Visual.GetWorldPosition(edge).x + view.planes[0].w, -r);

    m_Visual.RunVisibilityPass(view);
    EXPECT_TRUE(m_Visual.HasVisual(near));
    EXPECT_FALSE(m_Visual.HasVisual(behind));
    // In the view but inside a container: hidden.
    EXPECT_FALSE(m_Visual.HasVisual(carried));
    // Exactly at -r: outside.
    EXPECT_FALSE(m_Visual.HasVisual(edge));
    EXPECT_EQ(m_Instancer->GetSlotCount(), 1u);
    ExpectSlotsAgree(*m_Instancer);

    // Nothing changed: nothing is rebuilt.
    const std::vector<uint32_t> owners = m_Instancer->GetOwners();
    m_Visual.RunVisibilityPass(view);
    EXPECT_EQ(m_Instancer->GetOwners(), owners);

    // The camera turns away: every slot goes.
    m_Visual.RunVisibilityPass(AwayView());
    EXPECT_EQ(m_Instancer->GetSlotCount(), 0u);
    EXPECT_FALSE(m_Visual.HasVisual(near));
}

TEST_F(Component3DTest, PassOverManyChunksAgreesWithThePlaneTestOfEachInstance)
{
    // 600 plants on 15 rows (world x 8.5 to 22.5), every seventh carried: the pass walks them
    // in chunks, and the second view changes only instances in the middle of the list.
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < 600; ++i)
        ids.push_back(Place(8.5f + static_cast<float>(i % 40), 8.5f + static_cast<float>(i / 40)));
    for (size_t i = 3; i < ids.size(); i += 7)
        m_Location.SetContainer(ids[i], m_Plant->GetInstanceHandle(ids[0]));
    const float r = m_Visual.GetVisibilityRadius();
    const auto viewFrom = [&](float x) {
        CViewPlanes view = NearPlaneView();
        view.planes[0].w = -(x + r);
        return view;
    };
    const auto expectAgree = [&](const CViewPlanes& view, const char* label) {
        for (uint16_t id : ids)
        {
            const bool expected = m_Location.GetContainer(id) == kNoInstanceHandle &&
                                  IsInViewPlanes(view, m_Visual.GetWorldPosition(id), r);
            EXPECT_EQ(m_Visual.HasVisual(id), expected) << label << " id " << id;
        }
        ExpectSlotsAgree(*m_Instancer);
    };
    // Rows from world x 15.5 on; then x = 20.5 exactly at -r (outside), so rows 15.5 to 20.5 go.
    m_Visual.RunVisibilityPass(viewFrom(15.0f));
    expectAgree(viewFrom(15.0f), "first");
    m_Visual.RunVisibilityPass(viewFrom(20.5f));
    expectAgree(viewFrom(20.5f), "second");
    EXPECT_FALSE(m_Visual.HasVisual(ids[12 * 40]));
    EXPECT_TRUE(m_Visual.HasVisual(ids[13 * 40]));
    const std::vector<uint32_t> owners = m_Instancer->GetOwners();
    m_Visual.RunVisibilityPass(viewFrom(20.5f));
    EXPECT_EQ(m_Instancer->GetOwners(), owners);
}

TEST_F(Component3DTest, MapOfTheOtherPlayStateKeepsItsDrawnObjects)
{
    const uint16_t id = Place(20, 30);
    m_Visual.RunVisibilityPass(NearPlaneView());
    ASSERT_TRUE(m_Visual.HasVisual(id));
    const CViewPlanes away = AwayView();
    // A local-map entity while the region map is played.
    TestStateId() = 17;
    m_Visual.RunVisibilityPass(away);
    EXPECT_TRUE(m_Visual.HasVisual(id));
    TestStateId() = 16;
    m_Visual.RunVisibilityPass(away);
    EXPECT_FALSE(m_Visual.HasVisual(id));
}

TEST_F(Component3DTest, RemovalsKeepEverySlotWithItsInstance)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(Place(20, 20.0f + static_cast<float>(i)));
    m_Visual.RunVisibilityPass(NearPlaneView());
    ASSERT_EQ(m_Instancer->GetSlotCount(), 6u);
    RunEntityInstancerPass();
    // Hiding the first, destroying one in the middle and the last: the lists drawn before the
    // next split must name live slots only.
    CEntity::Send(*m_Plant, ids[0], kInstanceMessageHidden, kNoInstanceHandle, 0);
    m_Plant->DestroyInstance(ids[3], nullptr, nullptr);
    m_Plant->DestroyInstance(ids[5], nullptr, nullptr);
    EXPECT_EQ(m_Instancer->GetSlotCount(), 3u);
    ExpectSlotsAgree(*m_Instancer);
    for (uint32_t level = 0; level < 4; ++level)
        for (uint32_t entry : m_Instancer->GetVisibleList(level))
            EXPECT_LT(entry, m_Instancer->GetSlotCount());
    EXPECT_EQ(m_Instancer->GetVisibleList(0).size(), 3u);
}

TEST_F(Component3DTest, VariationIsSeededOrInherited)
{
    SetRandomSeed(1234);
    const uint16_t a = m_Location.SpawnAt(12, 12, 0, 10, kNoInstanceHandle, 0);
    EXPECT_EQ(GetRandomSeed(), 1234u);
    const uint32_t seed = m_Plant->GetInstanceSeed(a);
    const uint32_t x = seed * 214013u + 13737667u;
    EXPECT_FLOAT_EQ(m_Visual.GetVariation(a), static_cast<float>(x >> 16) / 65535.0f);

    // A child of the same (non-grass) entity draws its own.
    m_Visual.SetVariation(a, 0.5f);
    const uint16_t child = m_Location.SpawnAt(14, 12, 0, 10, m_Plant->GetInstanceHandle(a), 0);
    EXPECT_FLOAT_EQ(m_Visual.GetVariation(child), CComponent3D::DrawSeededVariation(m_Plant->GetInstanceSeed(child)));

    // Made from another drawn entity, or grass from grass: the creator's.
    CProbeEntity* grass = Make(u"Entity:Grass", u"Tarvion/Entity/Meadow/Grass");
    CComponentLocationFootprint grassLocation;
    CComponent3DEntity grassVisual;
    grassLocation.SetOwner(grass);
    grassVisual.SetOwner(grass);
    grass->OnEvent(kGameMessageCreate, nullptr, 0);
    const uint16_t fromPlant = grassLocation.SpawnAt(16, 12, 0, 10, m_Plant->GetInstanceHandle(a), 0);
    EXPECT_EQ(grassVisual.GetVariation(fromPlant), 0.5f);
    grassVisual.SetVariation(fromPlant, 0.125f);
    const uint16_t spread = grassLocation.SpawnAt(18, 12, 0, 10, grass->GetInstanceHandle(fromPlant), 0);
    EXPECT_EQ(grassVisual.GetVariation(spread), 0.125f);
    grassVisual.SetOwner(nullptr);
    grassLocation.SetOwner(nullptr);
}

TEST_F(Component3DTest, VariationsSurviveSaveAndLoad)
{
    for (int i = 0; i < 5; ++i)
        Place(10.0f + static_cast<float>(i), 10);
    const std::vector<float> before = m_Visual.GetVariations();
    CVectorWriter writer;
    m_Visual.OnEvent(kGameMessageWrite, &writer);
    m_Visual.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_Visual.OnEvent(kGameMessageRead, &reader);
    EXPECT_EQ(m_Visual.GetVariations(), before);
}

TEST_F(Component3DTest, LocalPlantsGetTheSameSeededSizeAtEveryLoad)
{
    const uint16_t id = Place(15, 15);
    CEntity::Send(*m_Plant, id, kInstanceMessageLoaded, kNoInstanceHandle, 0);
    const F32X4 first = m_Visual.GetColor(id);
    EXPECT_GE(first.y, 0.9f);
    EXPECT_LE(first.y, 1.1f);
    EXPECT_EQ(first.x, 1.0f);
    EXPECT_EQ(m_Visual.GetAlpha(id), 1.0f);
    NextRandom();
    CEntity::Send(*m_Plant, id, kInstanceMessageLoaded, kNoInstanceHandle, 0);
    EXPECT_EQ(m_Visual.GetColor(id).y, first.y);
}

TEST_F(Component3DTest, RebindingFollowsTheDefinition)
{
    const uint16_t id = Place(20, 30);
    m_Visual.RunVisibilityPass(NearPlaneView());
    ASSERT_EQ(m_Visual.GetInstancer(id), m_Instancer);
    m_Visual.SetScale(id, 3.0f);

    // The same instancer: nothing moves.
    m_Visual.Rebind(id);
    EXPECT_EQ(m_Visual.GetSlot(id), 0);
    EXPECT_EQ(m_Instancer->GetSlotCount(), 1u);

    // Hidden, it keeps the instancer and is shown there again.
    CEntity::Send(*m_Plant, id, kInstanceMessageHidden, kNoInstanceHandle, 0);
    EXPECT_EQ(m_Visual.GetInstancer(id), m_Instancer);
    CEntity::Send(*m_Plant, id, kInstanceMessageVisible, kNoInstanceHandle, 0);
    EXPECT_EQ(m_Visual.GetSlot(id), 0);

    // No definition any more (the instancer moved out of the entity's folders): the slot is
    // freed and the instancer forgotten.
    m_Instancer->SetParent(m_Root);
    m_Visual.Rebind(id);
    EXPECT_EQ(m_Visual.GetInstancer(id), nullptr);
    EXPECT_EQ(m_Visual.GetSlot(id), -1);
    EXPECT_EQ(m_Instancer->GetSlotCount(), 0u);
}

TEST_F(Component3DTest, TransformWritesThePlacementAndTurn)
{
    const uint16_t id = Place(20, 30);
    m_Visual.RunVisibilityPass(NearPlaneView());
    ASSERT_TRUE(m_Visual.HasVisual(id));
    // Shown, it stands where the location puts it.
    const F32X3 shown = m_Visual.GetWorldPosition(id);
    const PlacementRecord& stands = m_Location.GetPosition(id);
    const F32X3 expected = g_Map->PositionToRender(CMapPosition{stands.x, stands.y, stands.height});
    EXPECT_EQ((std::vector<float>{shown.x, shown.y, shown.z}),
              (std::vector<float>{expected.x, expected.y, expected.z}));

    const float angle = 1.0f;
    m_Visual.SetTransform(id, PlacementRecord{12, 17, 13, angle});
    const F32X3 world = m_Visual.GetWorldPosition(id);
    const F32X3 moved = g_Map->PositionToRender(CMapPosition{12, 17, 13});
    EXPECT_EQ((std::vector<float>{world.x, world.y, world.z}), (std::vector<float>{moved.x, moved.y, moved.z}));
    const F32X4& q = m_Instancer->Rotations()[m_Visual.GetSlot(id)];
    EXPECT_FLOAT_EQ(q.y, std::sin(0.5f));
    EXPECT_FLOAT_EQ(q.w, std::cos(0.5f));
    const PlacementRecord back = m_Visual.GetPosition(id);
    EXPECT_FLOAT_EQ(back.x, 12.0f);
    EXPECT_FLOAT_EQ(back.y, 17.0f);
    // The map reads the turn back in its own sense.
    EXPECT_NEAR(std::fabs(back.angle), angle, 1e-5f);

    // Three above the ground under the location's position.
    m_Visual.SetHeightAboveGround(id, 3.0f);
    EXPECT_FLOAT_EQ(m_Visual.GetHeightAboveGround(id), 3.0f);
    m_Visual.SetScale(id, 2.5f);
    EXPECT_EQ(m_Instancer->Positions()[m_Visual.GetSlot(id)].w, 2.5f);

    // Without a slot: the location's answers and the neutral height.
    CEntity::Send(*m_Plant, id, kInstanceMessageHidden, kNoInstanceHandle, 0);
    EXPECT_EQ(m_Visual.GetHeightAboveGround(id), kNoHeightAboveGround);
    EXPECT_EQ(m_Visual.GetPosition(id).y, stands.y);
    EXPECT_EQ(m_Visual.GetWorldPosition(id).x, expected.x);
}

TEST_F(Component3DTest, AShownInstanceFollowsItsLocationWhenItMoves)
{
    const uint16_t id = Place(20, 30);
    m_Visual.RunVisibilityPass(NearPlaneView());
    ASSERT_TRUE(m_Visual.HasVisual(id));
    // The location tells the drawn object of the entity (its category, whatever its kind).
    m_Location.SetPosition(id, 24.5f, 33.5f, 10.0f, 0.0f);
    const PlacementRecord& stands = m_Location.GetPosition(id);
    const F32X3 expected = g_Map->PositionToRender(CMapPosition{stands.x, stands.y, stands.height});
    const F32X4& slot = m_Instancer->Positions()[m_Visual.GetSlot(id)];
    EXPECT_EQ((std::vector<float>{slot.x, slot.y, slot.z}), (std::vector<float>{expected.x, expected.y, expected.z}));
    // And again when it is shown afresh.
    CEntity::Send(*m_Plant, id, kInstanceMessageHidden, kNoInstanceHandle, 0);
    m_Location.SetPosition(id, 26.5f, 35.5f, 10.0f, 0.0f);
    CEntity::Send(*m_Plant, id, kInstanceMessageVisible, kNoInstanceHandle, 0);
    ASSERT_TRUE(m_Visual.HasVisual(id));
    const F32X3 again = m_Visual.GetWorldPosition(id);
    const PlacementRecord& now = m_Location.GetPosition(id);
    const F32X3 there = g_Map->PositionToRender(CMapPosition{now.x, now.y, now.height});
    EXPECT_EQ((std::vector<float>{again.x, again.y, again.z}), (std::vector<float>{there.x, there.y, there.z}));
}

TEST_F(Component3DTest, PendingInstancesAreCheckedOnceAFrame)
{
    CProbeEntity* grass = Make(u"Entity:Grass", u"Tarvion/Entity/Meadow/Grass");
    MakeInstancer(u"Tarvion/Entity/Meadow/Instancer");
    Grass meadow(grass);
    CComponentLocationFootprint& location = meadow.location;
    CComponent3DEntity& visual = meadow.visual;
    const uint16_t a = meadow.a;
    const uint16_t b = meadow.b;
    CEntity::Send(*grass, b, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    CEntity::Send(*grass, a, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    CEntity::Send(*grass, a, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    EXPECT_EQ(visual.GetPendingList(), (std::vector<uint16_t>{a, b}));

    // While a is checked, b dies and its id is made again: the new b waits for the next frame.
    CProbeComponent probe(90);
    probe.SetOwner(grass);
    bool once = false;
    probe.onMessage = [&](uint16_t id, uint32_t code, uint32_t, MessageWord) {
        if (code == kInstanceMessageVisible && id == a && !once)
        {
            once = true;
            grass->DestroyInstance(b, nullptr, nullptr);
            EXPECT_EQ(location.SpawnAt(14, 13, 0, 10, kNoInstanceHandle, 0), b);
            CEntity::Send(*grass, b, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
        }
        return true;
    };
    grass->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_TRUE(visual.HasVisual(a));
    EXPECT_FALSE(visual.HasVisual(b));
    EXPECT_EQ(visual.GetPendingList(), (std::vector<uint16_t>{b}));
    EXPECT_EQ(visual.GetCursor(), -1);
    grass->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_TRUE(visual.HasVisual(b));
    EXPECT_TRUE(visual.GetPendingList().empty());

    // A contained grass with a slot is hidden by its check.
    location.SetContainer(a, grass->GetInstanceHandle(b));
    CEntity::Send(*grass, a, kInstanceMessageEntered, kNoInstanceHandle, 0);
    grass->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_FALSE(visual.HasVisual(a));

    probe.SetOwner(nullptr);
}

TEST_F(Component3DTest, ALoadQueuesItsGrassForTheNextFrameButSavesTheListItRead)
{
    CProbeEntity* grass = Make(u"Entity:Grass", u"Tarvion/Entity/Meadow/Grass");
    MakeInstancer(u"Tarvion/Entity/Meadow/Instancer");
    Grass meadow(grass);
    CComponent3DEntity& visual = meadow.visual;
    const uint16_t a = meadow.a;
    const uint16_t b = meadow.b;
    grass->OnEvent(kGameMessageFrame, nullptr, 0);
    ASSERT_TRUE(visual.GetPendingList().empty());
    // Saved while a is not drawn and b waits for its check.
    CEntity::Send(*grass, a, kInstanceMessageHidden, kNoInstanceHandle, 0);
    ASSERT_FALSE(visual.HasVisual(a));
    CEntity::Send(*grass, b, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    CVectorWriter saved;
    visual.OnEvent(kGameMessageWrite, &saved);
    {
        CMemoryReader reader(saved.data.data(), saved.data.size());
        visual.OnEvent(kGameMessageRead, &reader);
    }
    for (uint16_t id : {a, b})
        CEntity::Send(*grass, id, kInstanceMessageLoaded, kNoInstanceHandle, 0);
    // Saved again before a frame: the same record.
    EXPECT_EQ(visual.GetPendingList(), (std::vector<uint16_t>{b}));
    CVectorWriter again;
    visual.OnEvent(kGameMessageWrite, &again);
    EXPECT_EQ(again.data, saved.data);
    // The frame checks what the load queued as well.
    grass->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_TRUE(visual.HasVisual(a));
    EXPECT_TRUE(visual.HasVisual(b));
    EXPECT_TRUE(visual.GetPendingList().empty());
}

TEST_F(Component3DTest, PreSimulationNeitherBindsNorQueues)
{
    const uint16_t id = Place(20, 30);
    TestStateId() = 13;
    m_Visual.BindInstancer(id);
    EXPECT_EQ(m_Visual.GetInstancer(id), nullptr);
    TestStateId() = -1;
    m_Visual.BindInstancer(id);
    EXPECT_EQ(m_Visual.GetInstancer(id), m_Instancer);

    // When the pre-simulation ends, every instance is queued once; another state's end queues
    // nothing.
    const uint16_t other = Place(22, 30);
    static CHandle s_Simulate;
    s_Simulate = CreateNodeAtPath(CName(u"Group"), CName(u"LocalSimulate"), m_Root);
    SetGameStateSlotSource([](int32_t slot) { return slot == 13 ? s_Simulate : CHandle(); });
    CHandle elsewhere = CreateNodeAtPath(CName(u"Group"), CName(u"Elsewhere"), m_Root);
    m_Plant->OnEvent(kGameMessageStateLeft, elsewhere.As<CNode>(), 0);
    EXPECT_TRUE(m_Visual.GetPendingList().empty());
    m_Plant->OnEvent(kGameMessageStateLeft, s_Simulate.As<CNode>(), 0);
    EXPECT_EQ(m_Visual.GetPendingList(), (std::vector<uint16_t>{id, other}));
    m_Plant->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_TRUE(m_Visual.HasVisual(other));
    EXPECT_TRUE(m_Visual.GetPendingList().empty());
    SetGameStateSlotSource(nullptr);
    s_Simulate.Release();
}
} // namespace
