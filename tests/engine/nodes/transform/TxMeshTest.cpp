// Tx:Mesh takes its box, ray hits and view preparation from its mesh; Tx:Grid builds its lines.
#include "engine/nodes/transform/TxMesh.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

namespace
{
// These globals outlive each test, so SetUp puts the defaults back. Offset is the low corner of
// the box, so the default box runs from 0 to 2 in X, 0 to 4 in Y and 0 to 6 in Z.
F32X3 g_MeshOffset{0.0f, 0.0f, 0.0f};
F32X3 g_MeshSize{2.0f, 4.0f, 6.0f};
int g_RaycastCalls = 0;

bool FakeAABB(CNode& /*mesh*/, F32X3& offset, F32X3& size)
{
    offset = g_MeshOffset;
    size = g_MeshSize;
    return true;
}

// Both a missed box and missed triangles make IntersectRay answer false; the counter is what tells
// the two apart. The output arguments are left as they were.
bool FakeRaycastMiss(CNode& /*mesh*/, float& /*distance*/, int32_t& /*triangle*/, F32X3& /*point*/,
                     F32X3& /*normal*/, const F32X3& /*origin*/, const F32X3& /*direction*/, uint32_t /*cull*/,
                     uint32_t /*first*/, int32_t /*count*/)
{
    ++g_RaycastCalls;
    return false;
}

// A plain node is enough to stand as the mesh, because the fake hooks never look at the node they
// are given.
CNode* MakeFakeMesh(const char16_t* name)
{
    return new CNode(name);
}

void ExpectTxMeshVec3(const F32X3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

class TxMeshTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"Tx:Mesh", u"", FindEngineNodeFactory(u"Tx:Mesh"), true);
        RegisterNodeType(u"Tx:Grid", u"", &MakeNode<CTxGrid>, true);
        RegisterNodeType(u"Mesh", u"", &MakeFakeMesh, true);
        // Only the box and ray hooks are filled in. The rest keep their defaults, which
        // TexCoordNeedsAMesh relies on for a mesh without that service.
        CTxMeshHooks hooks;
        hooks.getAABB = &FakeAABB;
        hooks.raycast = &FakeRaycastMiss;
        SetTxMeshHooks(hooks);
        g_MeshOffset = F32X3{0.0f, 0.0f, 0.0f};
        g_MeshSize = F32X3{2.0f, 4.0f, 6.0f};
        g_RaycastCalls = 0;
        // Builds System / Mesh / Plane under the root before any transform exists. The tests
        // expect a new Tx:Mesh to be linked to this Plane without setting the link themselves.
        const CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        const CHandle meshes = CreateNode(CName(u"Group"), CName(u"Mesh"), system);
        m_Plane = CreateNode(CName(u"Mesh"), CName(u"Plane"), meshes);
    }
    void TearDown() override
    {
        // The hooks are global, so the fakes are taken out here and cannot reach a later test. The
        // handles are let go before the tree they refer to is destroyed.
        SetTxMeshHooks(CTxMeshHooks{});
        m_Plane.Release();
        m_Nodes.clear();
        DestroyEngineTree();
    }
    template <class T>
    static CNode* MakeNode(const char16_t* name)
    {
        return new T(name);
    }
    template <class T>
    T* Make(const char16_t* type, const char16_t* name)
    {
        // The handle stays in m_Nodes until TearDown, while the caller gets a borrowed pointer.
        // That pointer is null when the created node is not a T, hence the null checks in some
        // tests.
        CHandle node = CreateNode(CName(type), CName(name), GetRootNode());
        m_Nodes.push_back(node);
        return dynamic_cast<T*>(node.Get());
    }
    CHandle m_Plane;
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(TxMeshTest, NewMeshTransformTakesTheBoxOfThePlaneMesh)
{
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"A");
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->GetMeshNode(), m_Plane.Get());
    ExpectTxMeshVec3(tx->AABBOffsetProperty().Get(), 0.0f, 0.0f, 0.0f);
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 2.0f, 4.0f, 6.0f);
}

TEST_F(TxMeshTest, TouchedMeshRefreshesTheBox)
{
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"A");
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 2.0f, 4.0f, 6.0f);
    // Taken after the first read of the box, so the comparison further down covers only what the
    // touch does.
    const uint64_t before = tx->GetTouchStamp();
    g_MeshSize = F32X3{8.0f, 8.0f, 8.0f};
    // Not re-read until the mesh says it changed.
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 2.0f, 4.0f, 6.0f);
    // Changing the global told nobody. Touching the mesh marks the box dirty and raises the
    // transform's own stamp at once, but the new size is fetched only by the read that follows.
    m_Plane.As<CNode>()->Touch();
    EXPECT_TRUE(tx->AABBSizeProperty().IsDirty());
    EXPECT_GT(tx->GetTouchStamp(), before);
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 8.0f, 8.0f, 8.0f);
}

TEST_F(TxMeshTest, ClearedMeshLinkGivesTheUnitCube)
{
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"A");
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 2.0f, 4.0f, 6.0f);
    tx->MeshProperty().Clear();
    EXPECT_EQ(tx->GetMeshNode(), nullptr);
    // The fallback cube is centred on the origin: it starts at -0.5 and is 1 wide, so it ends at
    // 0.5 on each axis.
    ExpectTxMeshVec3(tx->AABBOffsetProperty().Get(), -0.5f, -0.5f, -0.5f);
    ExpectTxMeshVec3(tx->AABBSizeProperty().Get(), 1.0f, 1.0f, 1.0f);
}

TEST_F(TxMeshTest, RayThroughTheBoxNeedsTheMeshToHit)
{
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"A");
    float distance = 0.0f;
    int32_t triangle = 0;
    F32X3 point{}, normal{};
    const F32X3 direction{1.0f, 0.0f, 0.0f};
    // Past the box: the mesh is not asked.
    EXPECT_FALSE(tx->IntersectRay(distance, triangle, point, normal, F32X3{-5, 10, 1}, direction, 0));
    // The ray runs along +X at y = 10, above the box's top at y = 4, so the cheap box test already
    // rejects it.
    EXPECT_EQ(g_RaycastCalls, 0);
    // Through the box, but the triangles are missed.
    EXPECT_FALSE(tx->IntersectRay(distance, triangle, point, normal, F32X3{-5, 1, 1}, direction, 0));
    // At y = 1 and z = 1 the ray enters the box at x = 0, so the mesh is asked once and its miss
    // decides the result.
    EXPECT_EQ(g_RaycastCalls, 1);
    // Without a mesh the unit box is hit but never counts.
    tx->MeshProperty().Clear();
    EXPECT_FALSE(tx->IntersectRay(distance, triangle, point, normal, F32X3{-5, 0, 0}, direction, 0));
    // The count stays at 1: the ray meets the unit cube at x = -0.5, but there is no mesh left to
    // ask.
    EXPECT_EQ(g_RaycastCalls, 1);
}

TEST_F(TxMeshTest, TexCoordNeedsAMesh)
{
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"A");
    F32X2 uv{};
    EXPECT_FALSE(tx->GetTexCoordAt(uv, 0, F32X3{0, 0, 0})); // no service installed
    tx->MeshProperty().Clear();
    EXPECT_FALSE(tx->GetTexCoordAt(uv, 0, F32X3{0, 0, 0}));
}

TEST_F(TxMeshTest, GridBuildsAxesAndTicksAndCoversItsSize)
{
    CTxGrid* grid = Make<CTxGrid>(u"Tx:Grid", u"G");
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->DebugProperty().Get());
    // Setting the size is enough to build the lines; no draw or other call comes before the
    // checks.
    grid->GridSizeProperty().SetF32(10.0f);
    EXPECT_TRUE(grid->AreLinesBuilt());
    // The axes take 9 points and each tick adds 9, so 10 ticks give 99 points. Indices follow the
    // same pattern with 12 and 12, giving 132.
    EXPECT_EQ(grid->GetPoints().size(), 9u + 10u * 9u);
    EXPECT_EQ(grid->GetColors().size(), grid->GetPoints().size());
    EXPECT_EQ(grid->GetIndices().size(), 12u + 10u * 12u);
    for (uint32_t index : grid->GetIndices())
        EXPECT_LT(index, grid->GetPoints().size());
    // The size counts from the centre outwards, so 10 gives a box from -10 to 10, 20 wide.
    ExpectTxMeshVec3(grid->AABBOffsetProperty().Get(), -10.0f, -10.0f, -10.0f);
    ExpectTxMeshVec3(grid->AABBSizeProperty().Get(), 20.0f, 20.0f, 20.0f);
    // The last tick of the X axis at 10 with its two marks of GapSize.
    ExpectTxMeshVec3(grid->GetPoints()[90], 10.0f, 0.0f, 0.0f);
    // The tenth tick starts at point 9 + 9 * 9 = 90 with its place on the axis, and the first mark
    // follows it.
    ExpectTxMeshVec3(grid->GetPoints()[91], 10.0f, 10.0f, 0.0f);
}

TEST_F(TxMeshTest, GridTickCounts)
{
    struct Case
    {
        float size, interval;
        size_t ticks;
    };
    // The tick count is the whole part of size / interval, so 2.5 / 1 gives 2. A zero interval, a
    // size below one interval and a negative size give no ticks, and only the axes remain.
    const Case cases[] = {{2.5f, 1.0f, 2}, {10.0f, 0.0f, 0}, {0.5f, 1.0f, 0}, {-3.0f, 1.0f, 0}};
    CTxGrid* grid = Make<CTxGrid>(u"Tx:Grid", u"G");
    // One grid serves all cases, so a rebuild has to replace the old points: after 27 in the first
    // case the others must come back to 9.
    for (const Case& c : cases)
    {
        grid->GapIntervalProperty().SetF32(c.interval);
        grid->GridSizeProperty().SetF32(c.size);
        EXPECT_EQ(grid->GetPoints().size(), 9 + 9 * c.ticks) << c.size << " / " << c.interval;
        EXPECT_EQ(grid->GetIndices().size(), 12 + 12 * c.ticks) << c.size << " / " << c.interval;
    }
}

TEST_F(TxMeshTest, HugeGridIsCappedInTicks)
{
    CTxGrid* grid = Make<CTxGrid>(u"Tx:Grid", u"G");
    // The quotient is about 1e36, more than a 64-bit integer can hold, so limiting the count only
    // after converting it to an integer would be too late.
    grid->GapIntervalProperty().SetF32(1e-6f);
    grid->GridSizeProperty().SetF32(1e30f);
    EXPECT_EQ(grid->GetPoints().size(), 9u + 9u * CTxGrid::kMaxTicks);
}

TEST_F(TxMeshTest, GridDrawsOnlyWhenBuiltAndDebugOn)
{
    CTxGrid* grid = Make<CTxGrid>(u"Tx:Grid", u"G");
    const F32X4X4 identity = IdentityMatrix4x4();
    EXPECT_FALSE(grid->AreLinesBuilt());
    EXPECT_FALSE(grid->DrawDebug(identity, 1.0f));
    // Changing GapSize also builds the lines, which is what lets the next draw succeed.
    grid->GapSizeProperty().SetF32(1.0f);
    EXPECT_TRUE(grid->DrawDebug(identity, 1.0f));
    // The lines were built just above, so the refusal that follows comes from Debug alone.
    grid->DebugProperty().SetBool(false);
    EXPECT_FALSE(grid->DrawDebug(identity, 1.0f));
}
