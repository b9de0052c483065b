// `3D:Tx`: each shown instance takes a `Tx:Instance` from the entity's "Pool" and gives it back
// when hidden; state numbers, the yaw and scale rules of its matrix, slots, the animation vectors
// the skinning reads, and the binding to `Instancer:Tx` or to the proxies' instancers. The
// definitions come from a small node file.
#include "engine/core/NodePath.h"
#include "engine/core/Reference.h"
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/instance/InstanceTypes.h"
#include "engine/render/instance/InstancerProxy.h"
#include "game/entity/Panels.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/game/sim/world/FlatLocal.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace
{
CEntityMap* g_TxMap = nullptr;

/// The people's definitions: an `Instancer:Tx` for bodies without a tree of their own, a pool
/// whose template carries a proxy "Load" and a slot "Tool", and the proxy instancer that draws
/// the loads from a second `Instancer:Tx`.
const char16_t* const kPersonDefinitions = u"Instancer/Tx:{ Name:\"Instancer\" }\n"
                                           u"Instancer/Tx:{ Name:\"Carried\" }\n"
                                           u"Group/File/Asset:\n"
                                           u"{\n"
                                           u"  Name:\"Body\"\n"
                                           u"  Group:\n"
                                           u"  {\n"
                                           u"    Name:\"Instance\"\n"
                                           u"    Instance/Proxy:{ Name:\"Load\" }\n"
                                           u"    Group:{ Name:\"Slot\" Reference:{ Name:\"Tool\" } }\n"
                                           u"  }\n"
                                           u"}\n"
                                           u"Group:\n"
                                           u"{\n"
                                           u"  Name:\"3D\"\n"
                                           u"  Group/Instance:{ Name:\"Pool\" Instancer:\"../../Instancer\" }\n"
                                           u"  Group/Instance:{ Name:\"Tree\" Instancer:\"../../Instancer\" "
                                           u"Asset:\"../../Body\" }\n"
                                           u"}\n"
                                           u"Group:\n"
                                           u"{\n"
                                           u"  Name:\"Load\"\n"
                                           u"  Instancer/Proxy:{ Name:\"Instancer\" Instancer:\"../../Carried\" }\n"
                                           u"}\n";

class Component3DTxTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterEngineNodeTypes();
        // The instancers come with the render module, which these tests do without.
        RegisterInstanceNodeTypes();
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CFlatLocal>, true);
        m_MapNode = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), m_Root);
        auto* map = m_MapNode.As<CFlatLocal>();
        map->SizeProperty().Set(U32X2{56, 64});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_TxMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_TxMap : nullptr; });

        // The definitions, read from their node file into the people's folder.
        const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "Person3D.qor";
        WriteFileBytes(file, Utf16File(kPersonDefinitions));
        m_File = CreateNodeAtPath(CName(u"Group:File"), CName(u"Tarvion/Entity/Person"), m_Root);
        auto* group = dynamic_cast<CGroupFile*>(m_File.Get());
        ASSERT_NE(group, nullptr);
        group->SetFile(file.u16string());
        for (int i = 0; i < 2000 && (group->IsLoading() || group->GetRunningLoadCount() != 0); ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(Find(u"Tarvion/Entity/Person/3D/Pool"), nullptr);

        m_Person = Make(u"Entity:Human:Alive", u"Tarvion/Entity/Person/Alive");
        m_Person->CountLimitProperty().Set(8);
        m_Location.SetOwner(m_Person);
        m_Visual.SetOwner(m_Person);
        m_Person->OnEvent(kGameMessageCreate, nullptr, 0);
    }

    void TearDown() override
    {
        m_Visual.SetOwner(nullptr);
        m_Location.SetOwner(nullptr);
        SetLocationMapSource(nullptr);
        g_TxMap = nullptr;
        m_MapNode.Release();
        m_File.Release();
        EntityTest::TearDown();
    }

    CNode* Find(const char16_t* path) { return FindNodeFrom(CName(path), false, m_Root).As<CNode>(); }

    uint16_t Place(float x, float y, float angle = 0.0f)
    {
        const uint16_t id = m_Location.SpawnAt(x, y, angle, 10.0f, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }

    void Show(uint16_t id) { CEntity::Send(*m_Person, id, kInstanceMessageVisible, kNoInstanceHandle, 0); }
    void Hide(uint16_t id) { CEntity::Send(*m_Person, id, kInstanceMessageHidden, kNoInstanceHandle, 0); }

    /// Makes the pool with the tree (proxy and slot) the people's "Pool".
    void UseTreePool()
    {
        Find(u"Tarvion/Entity/Person/3D/Pool")->SetName(u"Flat");
        Find(u"Tarvion/Entity/Person/3D/Tree")->SetName(u"Pool");
    }

    CInstancerTx* Instancer(const char16_t* name)
    {
        return dynamic_cast<CInstancerTx*>(Find((std::u16string(u"Tarvion/Entity/Person/") + name).c_str()));
    }

    CHandle m_MapNode;
    CHandle m_File;
    CProbeEntity* m_Person = nullptr;
    CComponentLocationFootprint m_Location;
    CComponent3DTx m_Visual;
};

TEST_F(Component3DTxTest, ShowTakesANodeFromThePoolAndHideGivesItBack)
{
    const uint16_t a = Place(20, 30);
    const uint16_t b = Place(21, 30);
    EXPECT_FALSE(m_Visual.HasVisual(a)) << "a node comes with showing, not with creation";
    EXPECT_FLOAT_EQ(m_Visual.GetScale(a), 1.0f);
    EXPECT_EQ(m_Visual.GetHeightAboveGround(a), kNoHeightAboveGround);

    m_Visual.SetVariation(a, 0.25f);
    Show(a);
    CTxInstance* node = m_Visual.GetInstanceNode(a);
    ASSERT_NE(node, nullptr);
    CGroupInstance* pool = m_Visual.GetPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(node->GetParent(), pool);
    EXPECT_EQ(node->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(node->ownerHandle, m_Person->GetInstanceHandle(a));
    EXPECT_EQ(GetPanelHandle(*node), m_Person->GetInstanceHandle(a)) << "a pick under the node finds its instance";
    EXPECT_FLOAT_EQ(node->type, 0.25f) << "the variation";
    EXPECT_EQ(node->GetInstancer().Get(), Instancer(u"Instancer")) << "the pool's and the definition's instancer";
    EXPECT_NE(node->GetSlot(), kNoSlot);
    // Drawn where the location stands: the local map draws (x, y) at world (y, ..., x).
    const F32X3 world = m_Visual.GetWorldPosition(a);
    EXPECT_FLOAT_EQ(world.x, m_Location.GetPosition(a).y);
    EXPECT_FLOAT_EQ(world.z, m_Location.GetPosition(a).x);
    EXPECT_NEAR(m_Visual.GetHeightAboveGround(a), 0.0f, 1e-5f);

    // Colour and alpha changed while shown are set anew on the next show.
    m_Visual.SetColor(a, F32X4{0.5f, 0.5f, 0.5f, 1});
    m_Visual.SetAlpha(a, 0.3f);
    m_Visual.SetScale(a, 2.0f);
    Hide(a);
    EXPECT_FALSE(m_Visual.HasVisual(a));
    EXPECT_EQ(node->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(node->GetSlot(), kNoSlot);
    EXPECT_EQ(m_Visual.GetHeightAboveGround(a), kNoHeightAboveGround);
    EXPECT_EQ(GetPanelHandle(*node), kNoInstanceHandle) << "a node back in the pool names no instance";

    // The freed node goes to the next instance shown, without another instance's look or scale.
    Show(b);
    EXPECT_EQ(m_Visual.GetInstanceNode(b), node);
    EXPECT_EQ(GetPanelHandle(*node), m_Person->GetInstanceHandle(b));
    EXPECT_FLOAT_EQ(node->maskLimit, 1.0f);
    EXPECT_FLOAT_EQ(node->colorMask.x, 1.0f);
    EXPECT_FLOAT_EQ(m_Visual.GetScale(b), 1.0f);
    Show(a);
    ASSERT_NE(m_Visual.GetInstanceNode(a), nullptr);
    EXPECT_NE(m_Visual.GetInstanceNode(a), node);
    EXPECT_EQ(pool->GetChildCount(), 2u) << "showing and hiding reuse the pool's nodes";

    // A death gives the node back; clearing the game disables the whole pool.
    m_Person->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(node->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(GetPanelHandle(*node), kNoInstanceHandle) << "the dead are not picked";
    CTxInstance* other = m_Visual.GetInstanceNode(a);
    m_Person->OnEvent(kGameMessageClear, nullptr, 0);
    EXPECT_EQ(other->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(GetPanelHandle(*other), kNoInstanceHandle);
    EXPECT_FALSE(m_Visual.HasVisual(a));
}

TEST_F(Component3DTxTest, StateNumbersComeFromTheCreator)
{
    // Another entity with a `3D:Tx` hands its instance's number on; the entity's own creations
    // and creations from nothing start at 255.
    CProbeEntity* dead = Make(u"Entity:Vegetal:Plant", u"Tarvion/Entity/Person/Dead");
    CComponent3DTx deadVisual;
    deadVisual.SetOwner(dead);
    dead->OnEvent(kGameMessageCreate, nullptr, 0);
    EXPECT_EQ(deadVisual.GetStateNumber(0), 0) << "all 0 when sized";

    const uint16_t parent = Place(20, 30);
    EXPECT_EQ(m_Visual.GetStateNumber(parent), kTxStateCreated);
    m_Visual.SetState(parent, 7);
    EXPECT_EQ(m_Visual.GetStateNumber(parent), 7) << "stored also without a node";
    Show(parent);
    EXPECT_EQ(m_Visual.GetInstanceNode(parent)->screenId, 7);
    m_Visual.SetState(parent, 9);
    EXPECT_EQ(m_Visual.GetInstanceNode(parent)->screenId, 9);

    const uint16_t body = dead->CreateInstance(m_Person->GetInstanceHandle(parent), 0);
    EXPECT_EQ(deadVisual.GetStateNumber(body), 9);
    const uint16_t child = m_Location.SpawnAt(22, 30, 0, 10, m_Person->GetInstanceHandle(parent), 0);
    ASSERT_NE(child, kNoInstanceId);
    EXPECT_EQ(m_Visual.GetStateNumber(child), kTxStateCreated);
    // Many at once by handle, as a selection's marks take them: as one by one, an id beyond the
    // entity's left alone.
    const uint32_t entityHalf = m_Person->GetInstanceHandle(parent) & 0xFFFF0000u;
    const uint32_t many[] = {entityHalf | parent, entityHalf | child, entityHalf | 0xFFFEu};
    m_Visual.SetStates(many, 3, 0);
    EXPECT_EQ(m_Visual.GetInstanceNode(parent)->screenId, 0);
    EXPECT_EQ(m_Visual.GetStateNumber(child), 0);
    deadVisual.SetOwner(nullptr);
}

TEST_F(Component3DTxTest, AngleAndScaleRulesOfTheMatrix)
{
    const uint16_t id = Place(20, 30, 0.5f);
    // Without a node nothing happens and the neutral answers hold.
    m_Visual.SetScale(id, 3.0f);
    m_Visual.SetAngle(id, 1.0f);
    EXPECT_FLOAT_EQ(m_Visual.GetScale(id), 1.0f);
    Show(id);
    CTxInstance* node = m_Visual.GetInstanceNode(id);
    ASSERT_NE(node, nullptr);
    EXPECT_NEAR(m_Visual.GetPosition(id).angle, 0.5f, 1e-5f) << "the location's angle";

    struct Case
    {
        float value;
        float expected;
    };
    // value / current; equal values leave the matrix untouched.
    for (const Case& c : {Case{2.0f, 2.0f}, Case{2.0f, 2.0f}, Case{0.5f, 0.5f}, Case{1.5f, 1.5f}})
    {
        m_Visual.SetScale(id, c.value);
        EXPECT_NEAR(m_Visual.GetScale(id), c.expected, 1e-6f) << c.value;
    }
    // A current scale that is not above 0 is multiplied by the value itself.
    F32X4X4 flat = node->TxLocalProperty().Get();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            flat.m[4 * r + c] = 0.0f;
    node->TxLocalProperty().Set(flat);
    m_Visual.SetScale(id, 4.0f);
    EXPECT_FLOAT_EQ(m_Visual.GetScale(id), 0.0f) << "0 x 4";

    // The yaw quaternion (0, sin(a/2), 0, cos(a/2)) times the current scale.
    m_Visual.SetScale(id, 1.5f);
    node->TxLocalProperty().Set(IdentityMatrix4x4());
    m_Visual.SetScale(id, 1.5f);
    m_Visual.SetAngle(id, 1.2f);
    const F32X4X4 m = node->TxLocalProperty().Get();
    F32X4X4 yaw;
    QuaternionToMatrix(yaw, F32X4{0.0f, std::sin(0.6f), 0.0f, std::cos(0.6f)});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.m[4 * r + c], yaw.m[4 * r + c] * 1.5f, 1e-5f) << r << "," << c;
    EXPECT_NEAR(m_Visual.GetPosition(id).angle, 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ(m_Visual.GetScale(id), 1.5f);

    // A move keeps the scale and takes the record's angle.
    m_Visual.SetTransform(id, PlacementRecord{25.0f, 31.0f, 12.0f, -0.4f});
    const PlacementRecord moved = m_Visual.GetPosition(id);
    EXPECT_NEAR(moved.x, 25.0f, 1e-4f);
    EXPECT_NEAR(moved.y, 31.0f, 1e-4f);
    EXPECT_NEAR(moved.angle, -0.4f, 1e-5f);
    EXPECT_FLOAT_EQ(m_Visual.GetScale(id), 1.5f);
    m_Visual.SetHeightAboveGround(id, 2.0f);
    EXPECT_NEAR(m_Visual.GetHeightAboveGround(id), 2.0f, 1e-5f);
}

TEST_F(Component3DTxTest, SlotsPointAtWhatTheyShow)
{
    UseTreePool();
    const uint16_t id = Place(20, 30);
    EXPECT_EQ(m_Visual.FindSlotNode(id, CName(u"Tool")).Get(), nullptr) << "hidden: no node";
    EXPECT_FALSE(m_Visual.SetSlotTarget(id, CName(u"Tool"), m_Root));
    Show(id);
    CNode* slot = m_Visual.FindSlotNode(id, CName(u"Tool")).As<CNode>();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(m_Visual.FindSlotNode(id, CName(u"Axe")).Get(), nullptr);
    EXPECT_FALSE(m_Visual.SetSlotTarget(id, CName(u"Axe"), m_Root));

    auto* reference = dynamic_cast<CReference*>(slot);
    ASSERT_NE(reference, nullptr);
    CNode* carried = Find(u"Tarvion/Entity/Person/Carried");
    EXPECT_TRUE(m_Visual.SetSlotTarget(id, CName(u"Tool"), carried->GetHandle()));
    EXPECT_EQ(reference->ReferenceNodeProperty().GetTargetNode().Get(), carried);
    // Already pointing there: the reference is not written again.
    const uint32_t stamp = reference->ReferenceNodeProperty().GetChangeStamp();
    EXPECT_TRUE(m_Visual.SetSlotTarget(id, CName(u"Tool"), carried->GetHandle()));
    EXPECT_EQ(reference->ReferenceNodeProperty().GetChangeStamp(), stamp);
    EXPECT_TRUE(m_Visual.SetSlotTarget(id, CName(u"Tool"), CHandle()));
    EXPECT_EQ(reference->ReferenceNodeProperty().GetTargetNode().Get(), nullptr);

    // A node given back to the pool shows nothing of its last instance to the next one.
    EXPECT_TRUE(m_Visual.SetSlotTarget(id, CName(u"Tool"), carried->GetHandle()));
    const CHandle lent = m_Visual.GetNode(id);
    Hide(id);
    ASSERT_TRUE(lent.IsAlive());
    EXPECT_EQ(reference->ReferenceNodeProperty().GetTargetNode().Get(), nullptr);
}

TEST_F(Component3DTxTest, NodeVectorsLandWhereTheSkinningReadsThem)
{
    const uint16_t id = Place(20, 30);
    SAnimationRecords records;
    records.animation[0] = 3;
    records.animation[1] = 0;
    records.animation[2] = 12;
    records.animation[3] = 1;
    records.cursor = F32X4{0.25f, 0.5f, 0.75f, 1.0f};
    records.weight = F32X4{1.0f, 0.5f, 0.25f, 0.0f};
    m_Visual.SetNodeVectors(id, records) /* no node: nothing */;
    Show(id);
    m_Visual.SetNodeVectors(id, records);
    CTxInstance* node = m_Visual.GetInstanceNode(id);
    CInstancerTx* instancer = Instancer(u"Instancer");
    SAnimationRecords read;
    ASSERT_TRUE(instancer->GetAnimationState(node->GetSlot(), read));
    for (int k = 0; k < 4; ++k)
    {
        // The skinning reads a channel of number 0 as 0 as well.
        EXPECT_EQ(read.animation[k], records.animation[k]) << k;
    }
    EXPECT_FLOAT_EQ(read.cursor.z, 0.75f);
    EXPECT_FLOAT_EQ(read.weight.y, 0.5f);
    // A hidden and shown again instance starts silent until its channels are copied again.
    Hide(id);
    Show(id);
    EXPECT_FLOAT_EQ(m_Visual.GetInstanceNode(id)->weight.x, 0.0f);
}

TEST_F(Component3DTxTest, BindingGoesToTheTxInstancerOrToTheProxiesInstancers)
{
    // (A node without a tree takes the "Instancer" definition: see the show test.) A node with a
    // tree: each proxy finds "Instancer" in the category of its name, and the node moves to the
    // instancer that proxy instancer draws from.
    UseTreePool();
    const uint16_t id = Place(21, 30);
    Show(id);
    CTxInstance* node = m_Visual.GetInstanceNode(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetInstancer().Get(), Instancer(u"Carried"));
    auto* proxy = dynamic_cast<CInstanceProxy*>(FindNodeFrom(CName(u"Instance/Load"), false, node->GetHandle()).Get());
    ASSERT_NE(proxy, nullptr);
    CNode* proxyInstancer = Find(u"Tarvion/Entity/Person/Load/Instancer");
    EXPECT_EQ(proxy->InstancerProperty().GetTargetNode().Get(), proxyInstancer);

    // Binding again to the instancer the node already uses changes only the reference.
    proxy->InstancerProperty().Clear();
    const uint32_t slot = node->GetSlot();
    m_Visual.Rebind(id);
    EXPECT_EQ(node->GetSlot(), slot);
    EXPECT_EQ(proxy->InstancerProperty().GetTargetNode().Get(), proxyInstancer);

    // Without the proxy definition the reference is emptied and the node stays where it is.
    proxyInstancer->SetName(u"Gone");
    m_Visual.Rebind(id);
    EXPECT_EQ(proxy->InstancerProperty().GetTargetNode().Get(), nullptr);
    EXPECT_EQ(node->GetInstancer().Get(), Instancer(u"Carried"));
}

TEST_F(Component3DTxTest, AnEntityWithoutAPoolShowsNothing)
{
    Find(u"Tarvion/Entity/Person/3D/Pool")->SetName(u"Other");
    const uint16_t id = Place(20, 30);
    Show(id);
    EXPECT_FALSE(m_Visual.HasVisual(id));
    EXPECT_EQ(m_Visual.FindSlotNode(id, CName(u"Tool")).Get(), nullptr);
    // The pool is found once it exists.
    Find(u"Tarvion/Entity/Person/3D/Other")->SetName(u"Pool");
    Show(id);
    EXPECT_TRUE(m_Visual.HasVisual(id));
}

TEST(BuildYawScaleMatrix, KeepsTheScaleAndTurnsByTheRecordsAngle)
{
    struct Case
    {
        float kept;
        float scale;
    };
    // A matrix without a usable scale starts again at 1.
    for (const Case& c : {Case{2.0f, 2.0f}, Case{0.0f, 1.0f}, Case{-1.0f, 1.0f}, Case{NAN, 1.0f}})
    {
        F32X4X4 m{};
        m.m[5] = c.kept;
        BuildYawScaleMatrix(nullptr, m, PlacementRecord{3.0f, 4.0f, 5.0f, 0.8f});
        EXPECT_FLOAT_EQ(m.m[5], c.scale) << c.kept;
        EXPECT_NEAR(std::atan2(m.m[8], m.m[10]), 0.8f, 1e-5f);
        EXPECT_NEAR(m.m[0] * m.m[0] + m.m[2] * m.m[2], c.scale * c.scale, 1e-5f);
        // Without a map the record's x, height, y are the world's x, y, z.
        EXPECT_FLOAT_EQ(m.m[12], 3.0f);
        EXPECT_FLOAT_EQ(m.m[13], 5.0f);
        EXPECT_FLOAT_EQ(m.m[14], 4.0f);
        EXPECT_FLOAT_EQ(m.m[15], 1.0f);
    }
}
} // namespace
