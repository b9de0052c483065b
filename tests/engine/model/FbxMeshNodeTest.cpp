// `FBX:Mesh`: a model of an FBX file into its parent mesh's lists through the worker pool; the
// payload's vertices de-duplicated by their key, the axis change and the bone table by limb name.
#include "engine/model/FbxMeshNode.h"
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/model/FbxSamples.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/Mesh.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/engine/model/FbxTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
// Runs the node against real node types, a worker pool of two threads and files in a temporary
// folder. Nothing pumps events by itself here, so the tests do it on their own thread.
class FbxMeshNodeTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        RegisterEngineNodeTypes();
        StartWorkerPool(2);
        RegisterRenderNodeTypes();
    }
    void TearDown() override
    {
        // The workers stop first, so that no load is running on another thread while the node
        // types and the tree are taken down. The base class goes last, as it was set up first.
        StopWorkerPool();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
        TempFolderTest::TearDown();
    }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a load can open it.
        std::ofstream(Native(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    /// Sets File and waits until the load has ended.
    bool Load(CFbxMeshNode* node, const std::u16string& name)
    {
        // Polls up to 3000 times with a sleep of a millisecond, so a stuck load fails after some
        // seconds instead of hanging. True means that the load has ended, not that it succeeded: a
        // refused file answers true as well.
        node->FileProperty().Set(name);
        for (int i = 0; i < 3000; ++i)
        {
            // Events and finished jobs are handled before the state is asked for, since the load's
            // end may depend on them.
            PumpEvents();
            DeleteFinishedJobs();
            if (!node->IsLoading())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The tests call Pump on it before they search it for lines.
    CLogCapture m_Log;
};

/// Spine, Hips and Head limb nodes (in that order in the file) over a one-triangle mesh "Body"
/// whose skin uses Head and Spine only; the corner 0 is influenced by five clusters.
CFbxWriteElement SkinnedBody()
{
    CFixture f;
    CFbxWriteElement& g = f.Object("Geometry", 1, "Body", "Mesh");
    g.Add("Vertices").Array(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The last corner of a polygon is stored as its complement: ~2 is -3 and closes the triangle
    // at point 2.
    g.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, ~2});
    f.Object("Model", 2, "Body", "Mesh");
    f.Object("Model", 3, "Spine", "LimbNode");
    f.Object("Model", 4, "Hips", "LimbNode");
    f.Object("Model", 5, "Head", "LimbNode");
    f.Object("Deformer", 6, "Skin", "Skin");
    // Connect takes the child first: geometry to model here, then skin to geometry, cluster to
    // skin and limb to cluster.
    f.Connect(1, 2);
    f.Connect(6, 1);
    // The clusters go to Head, Spine, Head, Spine, Head in turn. Hips gets none, which lets the
    // test see how an unused limb is written.
    const int64_t links[5] = {5, 3, 5, 3, 5};
    for (int64_t k = 0; k < 5; ++k)
    {
        CFbxWriteElement& cluster = f.Object("Deformer", 10 + k, "Cluster", "Cluster");
        cluster.Add("Indexes").Array(std::vector<int32_t>{0});
        // The weights run from 0.1 to 0.5, all on point 0. The first four add up to 1.0, and
        // points 1 and 2 have no influence.
        cluster.Add("Weights").Array(std::vector<double>{0.1 * static_cast<double>(k + 1)});
        f.Connect(10 + k, 6);
        f.Connect(links[k], 10 + k);
    }
    return f.root;
}
} // namespace

TEST(FbxMeshPayload, BonesAreNumberedByLimbNameAndFiveInfluencesKeepFour)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(SkinnedBody(), EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    std::vector<uint8_t> payload;
    std::u16string warning;
    ASSERT_TRUE(BuildFbxMeshPayload(*scene, "Body", u"/Mesh/Body", payload, warning));
    // 3 indices, 3 vertices, no colours, no UVs, 3 bone entries, then the names.
    size_t at = 4 + 3 * 4;
    uint32_t vertices = 0;
    std::memcpy(&vertices, &payload[at], 4);
    ASSERT_EQ(vertices, 3u);
    at += 4;
    float first[3];
    std::memcpy(first, &payload[at], 12);
    EXPECT_EQ(first[0], 1.0f); // (1, 2, 3) becomes (1, 3, -2)
    EXPECT_EQ(first[1], 3.0f);
    EXPECT_EQ(first[2], -2.0f);
    // Skips 72 bytes of positions and normals, then the three zero counts for the colours and the
    // two UV sets.
    at += 3 * 12 * 2 + 4 + 4 + 4;
    uint32_t boneEntries = 0;
    std::memcpy(&boneEntries, &payload[at], 4);
    ASSERT_EQ(boneEntries, 3u);
    at += 4;
    // Head = 0, Hips = 1, Spine = 2; corner 0 keeps the first four clusters in order.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin() + at, payload.begin() + at + 4), (std::vector<uint8_t>{0, 2, 0, 2}));
    // The weights follow the twelve bone bytes of the three vertices; the fourth belongs to the
    // cluster with 0.4, so the fifth with 0.5 was dropped.
    float weights[4];
    std::memcpy(weights, &payload[at + 12], 16);
    EXPECT_FLOAT_EQ(weights[3], 0.4f);
    at += 12 + 48;
    uint32_t names = 0;
    std::memcpy(&names, &payload[at], 4);
    EXPECT_EQ(names, 3u);
    const std::string tail(payload.begin() + at + 4, payload.end());
    // The length is given because the text holds zeros, which would end it early: 4 + 1 for Head,
    // 1 for the empty name and 5 + 1 for Spine make 12.
    EXPECT_EQ(tail, std::string("Head\0\0Spine\0", 12)) << "Hips is used by no cluster: an empty name";

    // An unknown model answers false, and the warning names both the node's path and the model.
    EXPECT_FALSE(BuildFbxMeshPayload(*scene, "Nobody", u"/Mesh/Nobody", payload, warning));
    EXPECT_EQ(warning, u"Mesh:FBXNode /Mesh/Nobody, Model Nobody not found.");
}

TEST(FbxMeshPayload, KeysMatchThousandthsAndCollisionsNeverMerge)
{
    // Zero-initialised, so that the fields not set below compare equal.
    FbxMeshVertex a{};
    a.position[0] = 1.0f;
    FbxMeshVertex near = a;
    near.position[0] = 1.0004f;
    FbxMeshVertex far = a;
    far.position[0] = 1.002f;
    // In thousandths, 1.0 and 1.0004 both become 1000, while 1.002 falls on another step. Equal
    // vertices must hash alike or a lookup would miss the match; SameQuantisedVertex is what
    // decides on merging.
    EXPECT_EQ(HashVertexKey(a), HashVertexKey(near));
    EXPECT_TRUE(SameQuantisedVertex(a, near));
    EXPECT_NE(HashVertexKey(a), HashVertexKey(far));
    EXPECT_FALSE(SameQuantisedVertex(a, far));
    FbxMeshVertex coloured = a;
    coloured.colour[3] = 1;
    // A single step in one colour channel is enough to keep two vertices apart.
    EXPECT_FALSE(SameQuantisedVertex(a, coloured));
}

TEST(FbxMeshPayload, ALargeMeshMatchesAPlainFirstSeenDeduplication)
{
    // 1,225 control points: the import's table grows twice on the way.
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxGrid(35), EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(scene, nullptr);
    std::vector<uint8_t> payload;
    std::u16string warning;
    ASSERT_TRUE(BuildFbxMeshPayload(*scene, "Grid", u"/Grid", payload, warning));

    // The reference: each corner's vertex looked up among the distinct ones seen so far.
    const CFbxGeometry* geometry = scene->GetMesh(0)->GetGeometry();
    // A linear search with no hash table, so it shares only the vertex comparison with the import
    // and can expose mistakes in the table's growth.
    std::vector<FbxMeshVertex> seen;
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < geometry->GetIndexCount(); ++i)
    {
        const int32_t entry = geometry->GetFaceIndices()[i];
        // A negative entry closes a polygon, and its complement is the point: -3 stands for 2.
        // Normals and UVs are read per corner, by i itself.
        const FbxVec3& p = geometry->GetVertices()[entry < 0 ? ~entry : entry];
        const FbxVec3& n = geometry->GetNormals()[i];
        const FbxVec2& uv = geometry->GetUVs(0)[i];
        FbxMeshVertex v{};
        // The axis change maps (x, y, z) to (x, z, -y) for positions and normals alike; the UVs
        // stay as they are.
        const float fields[8] = {static_cast<float>(p.x), static_cast<float>(p.z), static_cast<float>(-p.y),
                                 static_cast<float>(n.x), static_cast<float>(n.z), static_cast<float>(-n.y),
                                 static_cast<float>(uv.x), static_cast<float>(uv.y)};
        std::memcpy(v.position, fields, 12);
        std::memcpy(v.normal, fields + 3, 12);
        std::memcpy(v.uv0, fields + 6, 8);
        uint32_t index = static_cast<uint32_t>(seen.size());
        // The search stops at the first match, because index then no longer equals the size; if it
        // still does, the vertex is new.
        for (uint32_t k = 0; k < seen.size() && index == seen.size(); ++k)
            if (SameQuantisedVertex(seen[k], v))
                index = k;
        if (index == seen.size())
            seen.push_back(v);
        expected.push_back(index);
    }
    uint32_t count = 0;
    std::memcpy(&count, payload.data(), 4);
    ASSERT_EQ(count, expected.size());
    std::vector<uint32_t> indices(count);
    std::memcpy(indices.data(), payload.data() + 4, count * 4u);
    // Equal lists prove the order too: vertices are numbered as they are first seen.
    EXPECT_EQ(indices, expected);
    uint32_t vertices = 0;
    std::memcpy(&vertices, payload.data() + 4 + count * 4u, 4);
    ASSERT_EQ(vertices, seen.size());
    std::vector<float> positions(vertices * 3u);
    std::memcpy(positions.data(), payload.data() + 8 + count * 4u, positions.size() * 4);
    // Samples every 97th vertex. The comparison is exact, so the payload must keep the position of
    // the first vertex seen, not one rounded to thousandths.
    for (uint32_t k = 0; k < vertices; k += 97)
        EXPECT_EQ(std::memcmp(&positions[k * 3u], seen[k].position, 12), 0) << k;
}

TEST_F(FbxMeshNodeTest, TheDemoCubeFillsItsParentMesh)
{
    Write("Cube.fbx", WriteFbx(MakeFbxCube(), EFbxForm::Scrambled));
    CHandle mesh = CreateNode(CName(u"Mesh"), CName(u"Box"), GetRootNode());
    // The node is made under the mesh, because it is the parent's lists that it fills.
    CHandle node = CreateNode(CName(u"FBX:Mesh"), CName(u"Cube"), mesh);
    auto* fbx = node.As<CFbxMeshNode>();
    ASSERT_NE(fbx, nullptr);
    ASSERT_TRUE(Load(fbx, Wide("Cube.fbx")));
    auto* target = mesh.As<CMesh>();
    // Six faces of two triangles make 36 indices. Corners are shared within a face but not between
    // faces, whose normals differ, so 6 * 4 = 24 vertices remain.
    EXPECT_EQ(target->IndexProperty().Get().size(), 36u);
    EXPECT_EQ(target->PositionProperty().Get().size(), 24u);
    EXPECT_EQ(target->NormalProperty().Get().size(), 24u);
    EXPECT_TRUE(target->ColorOpacityProperty().Get().empty());
    EXPECT_EQ(target->UVProperty().Get().size(), 24u);
    EXPECT_TRUE(fbx->GetReady());

    // Under a group nothing loads.
    CHandle group = CreateNode(CName(u"Group"), CName(u"Loose"), GetRootNode());
    CHandle loose = CreateNode(CName(u"FBX:Mesh"), CName(u"Cube"), group);
    // Sets the file directly instead of through Load, as there is no load to wait for; pumping the
    // events is enough to bring out the warning.
    loose.As<CFbxMeshNode>()->FileProperty().Set(Wide("Cube.fbx"));
    PumpEvents();
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(kLogWarning, u"Mesh:FBXNode /Loose/Cube, Parent node needs to be a Mesh."));
}

// One control point and a compressed polygon that repeats it 65536 times: triangulated it would
// take 2^16 times the file's size. The load is refused with one line naming the file.
TEST_F(FbxMeshNodeTest, APolygonRepeatingOnePointIsRefusedNamingTheFile)
{
    CFixture f;
    CFbxWriteElement& g = f.Object("Geometry", 1, "Bomb", "Mesh");
    g.Add("Vertices").Array(std::vector<double>{0, 0, 0});
    // Each corner names point 0; the complement at the end, ~0 or -1, closes the one polygon.
    std::vector<int32_t> corners(65536, 0);
    corners.back() = ~0;
    g.Add("PolygonVertexIndex").Array(corners);
    f.Object("Model", 2, "Bomb", "Mesh");
    f.Connect(1, 2);
    const std::vector<uint8_t> bytes = WriteFbxBinary(f.root, 7400, true);
    // The 65536 corners take 262144 bytes before compression, so this shows how small a file can
    // ask for that much.
    EXPECT_LT(bytes.size(), 2048u);
    Write("Bomb.fbx", bytes);
    CHandle mesh = CreateNode(CName(u"Mesh"), CName(u"Box"), GetRootNode());
    auto* fbx = CreateNode(CName(u"FBX:Mesh"), CName(u"Bomb"), mesh).As<CFbxMeshNode>();
    ASSERT_NE(fbx, nullptr);
    // The refusal still ends the load, so this holds, and the parent's empty index list shows that
    // nothing was delivered.
    ASSERT_TRUE(Load(fbx, Wide("Bomb.fbx")));
    PumpEvents();
    m_Log.Pump();
    EXPECT_TRUE(mesh.As<CMesh>()->IndexProperty().Get().empty());
    // An exact count of one fails on a repeated report as well as on a missing one.
    EXPECT_EQ(m_Log.Count(u"Bomb.fbx"), 1u);
    EXPECT_EQ(m_Log.Count(kLogWarning, u"Mesh:FBXNode /Box/Bomb, Model Bomb. ERROR A polygon has more corners than its "
                                       u"mesh can give."),
              1u);
}
