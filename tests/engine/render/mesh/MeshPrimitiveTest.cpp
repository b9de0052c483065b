/*
 * Checks that mesh nodes turn their type, size, resolution and offset settings into the expected
 * vertex lists, counts and bounding boxes. Nodes are made through the fixture and configured
 * through properties. Nothing is built until a list or a derived value is read, so the tests set
 * inputs first, read a list next, and look at counts after that. Change and touch stamps, together
 * with a build counter, show when a rebuild or an announcement happens. The last two tests put the
 * single-shape nodes through similar checks, where zero sizes are answered differently.
 */
#include "engine/render/mesh/MeshPrimitive.h"

#include "tests/engine/render/mesh/MeshFixture.h"

#include <cmath>

namespace
{
// The real type with a count of its builds.
class CCountingPrimitive : public CMeshPrimitive
{
public:
    using CMeshPrimitive::CMeshPrimitive;
    bool Generate(CProperty* property) override
    {
        // Counted before the base call, so a build that returns false is counted as well.
        ++builds;
        return CMeshPrimitive::Generate(property);
    }
    int builds = 0;
};

// Matches what RegisterNodeType takes as a factory, so that a node made by type name is the
// counting class and the cast to it holds.
CNode* MakeCountingPrimitive(const char16_t* name)
{
    return new CCountingPrimitive(name);
}

class CMeshPrimitiveTest : public CMeshTest
{
protected:
    // The node is named after its type, which lets a test find the log lines of one mesh by its
    // path. Setting the properties builds nothing yet; the first read does, with type, size and
    // resolution already in place.
    CMeshPrimitive* MakePrimitive(const char16_t* type, const F32X3& size = {1, 1, 1}, const U32X3& resolution = {1, 1, 1})
    {
        CMeshPrimitive* mesh = Make<CMeshPrimitive>(u"Mesh:Primitive", type);
        mesh->TypeProperty().SetIndex(mesh->TypeProperty().FindOptionIndex(type));
        mesh->SizeProperty().Set(size);
        mesh->ResolutionProperty().Set(resolution);
        return mesh;
    }
};
} // namespace

TEST_F(CMeshPrimitiveTest, NewNodeHasItsDefaultsAndBuildsNothing)
{
    CMeshPrimitive* mesh = Make<CMeshPrimitive>(u"Mesh:Primitive", u"P");
    EXPECT_EQ(mesh->TypeProperty().GetIndex(), 0u);
    EXPECT_EQ(mesh->ResolutionProperty().Get().z, 1u);
    EXPECT_FLOAT_EQ(mesh->TileProperty().Get().y, 1.0f);
    EXPECT_EQ(mesh->UvCountProperty().Get(), 1u);
    EXPECT_TRUE(mesh->IndexProperty().Get().empty());
    EXPECT_EQ(mesh->TriangleCountProperty().Get(), 0u);
    // The dirty bit is masked out because a list still waiting for its first build may carry it.
    // The comparison is exact otherwise, so one more flag on the list would fail here.
    EXPECT_EQ(mesh->PositionProperty().GetFlags() & ~PropertyFlagDirty, PropertyFlagCopied | PropertyFlagBinary)
        << "generated lists are neither saved nor pushed into";
}

TEST_F(CMeshPrimitiveTest, TypesBuildTheirCountsAndBoxes)
{
    // Box has 6 faces of 4 vertices and 2 triangles: 24 and 12. PlaneH at 4 by 1 has 5 * 2 = 10
    // vertices and 4 * 1 * 2 = 8 triangles, with size y along x and size x along z. The layered
    // plane repeats a quad 3 times: 12 and 6. Cylinder has 17 * 17 = 289 vertices on its side plus
    // 34 for two caps, and 512 + 32 triangles. The skirted ground has a negative box height, since
    // it hangs below its offset. Frame keeps 16 vertices whatever large resolution is passed here.
    const struct
    {
        const char16_t* type;
        F32X3 size;
        U32X3 resolution;
        uint32_t vertices;
        uint32_t triangles;
        F32X3 boxSize;
        F32X3 boxOffset;
    } cases[] = {
        {u"Box", {1, 1, 1}, {1, 1, 1}, 24, 12, {1, 1, 1}, {-0.5f, -0.5f, -0.5f}},
        {u"BoxSphere", {1, 1, 1}, {1, 1, 1}, 24, 12, {2, 2, 2}, {-1, -1, -1}},
        {u"PlaneH", {2, 4, 0}, {4, 1, 1}, 10, 8, {4, 0, 2}, {-2, 0, -1}},
        {u"PlaneH layer", {1, 1, 2}, {1, 1, 3}, 12, 6, {1, 2, 1}, {-0.5f, 0, -0.5f}},
        {u"Sphere", {1, 1, 1}, {8, 2, 1}, 9 * 4, 8 * 2 * 2, {2, 2, 2}, {-1, -1, -1}},
        {u"PlaneBillboard", {2, 3, 0}, {1, 1, 1}, 4, 2, {2, 3, 0}, {-1, -1.5f, 0}},
        {u"PlaneBillboardY", {2, 3, 0}, {1, 1, 1}, 4, 2, {2, 3, 0}, {-1, -1.5f, 0}},
        {u"Cylinder", {1, 2, 0}, {16, 16, 1}, 323, 544, {2, 2, 2}, {-1, -1, -1}},
        {u"Cone", {1, 2, 0}, {1, 1, 1}, 12, 9, {2, 2, 2}, {-1, -1, -1}},
        {u"Ground skirted", {2, 2, 1}, {2, 2, 1}, 10 + 16, 10 + 16, {2, -1, 2}, {0, 0, 0}},
        {u"Frame", {2, 2, 1}, {64, 64, 1}, 16, 18, {4, 4, 0}, {-2, -2, 0}},
        {u"None", {1, 1, 1}, {1, 1, 1}, 0, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CMeshPrimitive* mesh = MakePrimitive(c.type, c.size, c.resolution);
        // Copying char16_t to char unit by unit is enough because the type names in the table are
        // plain ASCII.
        const std::string name(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        // The counts follow the lists, which build on their first read.
        mesh->IndexProperty().Get();
        EXPECT_EQ(mesh->VertexCountProperty().Get(), c.vertices) << name;
        EXPECT_EQ(mesh->TriangleCountProperty().Get(), c.triangles) << name;
        SCOPED_TRACE(name);
        ExpectNear3(mesh->AABBSizeProperty().Get(), c.boxSize);
        ExpectNear3(mesh->AABBOffsetProperty().Get(), c.boxOffset);
    }
}

TEST_F(CMeshPrimitiveTest, BoxSphereLiesOnTheSphereAndLayersStackUp)
{
    CMeshPrimitive* sphere = MakePrimitive(u"BoxSphere");
    // Both references point into the node's own lists. They stay valid for the loop because
    // nothing on this mesh is set after they are taken.
    const std::vector<F32X3>& positions = sphere->PositionProperty().Get();
    const std::vector<F32X3>& normals = sphere->NormalProperty().Get();
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const F32X3& p = positions[i];
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0f, 1e-5f);
        EXPECT_NEAR(normals[i].x, p.x, 1e-5f);
    }
    // A cube corner (0.5, 0.5, 0.5) pushed out to radius 1 has components of 1 / sqrt(3) =
    // 0.57735.
    EXPECT_NEAR(positions[0].x, -0.57735f, 1e-5f);

    // A layer has 4 vertices, so indices 0, 4 and 8 are the first vertices of the three layers.
    // The offset lifts the lowest one to y 1, and the others follow in steps of 0.5.
    CMeshPrimitive* layers = MakePrimitive(u"PlaneH layer", {1, 1, 2}, {1, 1, 3});
    layers->OffsetProperty().Set({0, 1, 0});
    const std::vector<F32X3>& layered = layers->PositionProperty().Get();
    ASSERT_EQ(layered.size(), 12u);
    EXPECT_FLOAT_EQ(layered[0].y, 1.0f);
    EXPECT_FLOAT_EQ(layered[4].y, 1.5f);
    EXPECT_FLOAT_EQ(layered[8].y, 2.0f);
}

TEST_F(CMeshPrimitiveTest, SpriteOffsetMovesTheTextureNotTheQuadOrItsBox)
{
    CMeshPrimitive* plane = MakePrimitive(u"Plane");
    CMeshPrimitive* sprite = MakePrimitive(u"Sprite");
    // The offset goes into the texture coordinates: x 0.5 is added to u. Neither x nor z 3 may
    // show up in the positions or in the box, which keeps the centred corner (-0.5, -0.5, 0).
    sprite->OffsetProperty().Set({0.5f, 0, 3});
    ASSERT_EQ(sprite->PositionProperty().Get().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        ExpectNear3(sprite->PositionProperty().Get()[i], plane->PositionProperty().Get()[i]);
        EXPECT_FLOAT_EQ(sprite->UVProperty().Get()[i].x, plane->UVProperty().Get()[i].x + 0.5f);
    }
    ExpectNear3(sprite->AABBOffsetProperty().Get(), {-0.5f, -0.5f, 0});
}

// A build may start from a read of any list or of a derived value; the counts and the partition
// follow in every case.
TEST_F(CMeshPrimitiveTest, EveryEntryBringsCountsAndPartitionUpToDate)
{
    // The names pick which read comes first on a fresh mesh, so each pass starts the build from a
    // different place.
    const char16_t* entries[] = {u"Index", u"Position", u"Raycast", u"Box"};
    for (const char16_t* entry : entries)
    {
        CMeshPrimitive* mesh = MakePrimitive(u"Box", {2, 2, 2}, {2, 2, 2});
        // Set before the first read, so the build that the entry starts has to bring the partition
        // along too.
        mesh->SpacePartitionLevelProperty().Set(1);
        const std::u16string e(entry);
        CMeshRayHit hit;
        if (e == u"Index")
            mesh->IndexProperty().Get();
        else if (e == u"Position")
            mesh->PositionProperty().Get();
        else if (e == u"Raycast")
            EXPECT_TRUE(mesh->Raycast(hit, {0.3f, 5, 0.6f}, {0, -1, 0}, 1, 0, -1));
        else
        {
            // The box is asked for before any list, then a list other than indices or positions is
            // read.
            F32X3 offset{}, size{};
            mesh->GetAABB(offset, size);
            mesh->UVProperty().Get();
        }
        const std::string name(e.begin(), e.end());
        // At resolution 2 a face has 3 * 3 vertices and 2 * 2 * 2 triangles, which over 6 faces
        // makes 54 and 48.
        EXPECT_EQ(mesh->TriangleCountProperty().Get(), 48u) << name;
        EXPECT_EQ(mesh->VertexCountProperty().Get(), 54u) << name;
        // Only a non-empty partition is asked for, so the test does not depend on how triangles
        // are spread over the cells.
        size_t listed = 0;
        for (const CMeshPartitionCell& cell : mesh->GetPartitionLevel(1))
            listed += cell.triangles.size();
        EXPECT_GT(listed, 0u) << name;
        EXPECT_TRUE(mesh->Raycast(hit, {0.3f, 5, 0.6f}, {0, -1, 0}, 1, 0, -1)) << name;
        // The ray starts at y 5 and goes straight down; a box of size 2 centred on the origin has
        // its top at y 1, which leaves 4.
        EXPECT_FLOAT_EQ(hit.distance, 4.0f) << name;
    }
}

TEST_F(CMeshPrimitiveTest, TwoChangesBuildOnceAndMeshSettingsBuildNever)
{
    // Has to come before Make, which would otherwise create a node without the counter.
    RegisterNodeType(u"Mesh:Primitive", u"", MakeCountingPrimitive, true);
    CCountingPrimitive* mesh = Make<CCountingPrimitive>(u"Mesh:Primitive", u"Counted");
    mesh->TypeProperty().SetIndex(CMeshPrimitive::kTypeBox);
    mesh->IndexProperty().Get();
    EXPECT_EQ(mesh->builds, 1);
    const uint64_t touched = mesh->GetTouchStamp();
    // Two changes without a read between them: the mesh is touched at once, but the build waits.
    // The position read then takes the count from 1 to 2, and the index read finds the lists
    // already current.
    mesh->TileProperty().Set({2, 2, 2});
    mesh->TileProperty().Set({3, 3, 3});
    EXPECT_GT(mesh->GetTouchStamp(), touched);
    mesh->PositionProperty().Get();
    mesh->IndexProperty().Get();
    EXPECT_EQ(mesh->builds, 2);
    // Alpha does not shape the geometry, so reading a list afterwards must leave the count at 2.
    mesh->AlphaProperty().Set(0.5f);
    mesh->UVProperty().Get();
    EXPECT_EQ(mesh->builds, 2);
}

TEST_F(CMeshPrimitiveTest, LeavingTheCylinderEmptiesItsBoneLists)
{
    CMeshPrimitive* mesh = MakePrimitive(u"Cylinder");
    EXPECT_EQ(mesh->BoneIndexProperty().Get().size(), mesh->PositionProperty().Get().size());
    // Taken after the cylinder has been built, so a later stamp can come only from the change to
    // the box.
    const uint64_t stamp = mesh->BoneWeightProperty().GetChangeStamp();
    mesh->TypeProperty().SetIndex(CMeshPrimitive::kTypeBox);
    // This read runs the build as a box, which must also clear the two bone lists that a box does
    // not fill.
    EXPECT_EQ(mesh->PositionProperty().Get().size(), 24u);
    EXPECT_TRUE(mesh->BoneIndexProperty().Get().empty());
    EXPECT_TRUE(mesh->BoneWeightProperty().Get().empty());
    EXPECT_GT(mesh->BoneWeightProperty().GetChangeStamp(), stamp) << "their users hear of it";
}

TEST_F(CMeshPrimitiveTest, ZeroSizesAndDivisionsByZeroBuildNothing)
{
    // A zero box makes Generate return false here, unlike the Mesh:Box node further down, which
    // returns true for the same size.
    CMeshPrimitive* zero = MakePrimitive(u"Box", {0, 0, 0});
    EXPECT_FALSE(zero->Generate(&zero->IndexProperty()));
    EXPECT_TRUE(zero->IndexProperty().Get().empty());

    for (const char16_t* type : {u"Frame", u"Skirt", u"Capsule", u"Cone"})
    {
        // The type is compared as a string, since comparing the pointers would compare addresses.
        // Each type gets a size it must refuse: z 0 for Frame, x 0 for Skirt, y -2 against x 1 for
        // Capsule and y 0 for Cone.
        const F32X3 size = std::u16string(type) == u"Frame"     ? F32X3{1, 1, 0}
                           : std::u16string(type) == u"Skirt"   ? F32X3{0, 1, 1}
                           : std::u16string(type) == u"Capsule" ? F32X3{1, -2, 0}
                                                                : F32X3{1, 0, 1};
        CMeshPrimitive* mesh = MakePrimitive(type, size);
        EXPECT_FALSE(mesh->Generate(&mesh->PositionProperty()));
        EXPECT_TRUE(mesh->PositionProperty().Get().empty());
        F32X3 offset{}, box{};
        mesh->GetAABB(offset, box);
        // The box must stay finite even though there are no positions to take it from.
        EXPECT_TRUE(std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(offset.y));
        // By now Generate, a list read and GetAABB have all met the refused size, yet the log may
        // hold a single line for this path.
        m_Log.Pump();
        const std::u16string path = u"Mesh /" + std::u16string(type) + u" builds nothing";
        EXPECT_EQ(m_Log.Count(4, path), 1u) << "one line per mesh, however often it is read";
    }
}

TEST_F(CMeshPrimitiveTest, SingleMeshesBuildTheirDefaults)
{
    // Sphere: 17 * 17 = 289 vertices and 1440 / 3 = 480 triangles, which is 14 bands of 32 and two
    // pole bands of 16. Cylinder: the 323 vertices and 1632 indices include both caps.
    const struct
    {
        const char16_t* type;
        uint32_t vertices;
        uint32_t indices;
        F32X3 boxSize;
    } cases[] = {
        {u"Mesh:Box", 24, 36, {1, 1, 1}},
        {u"Mesh:Sphere", 289, 1440, {2, 2, 2}},
        {u"Mesh:Cylinder", 323, 1632, {2, 1, 2}},
        {u"Mesh:Cone", 12, 27, {2, 1, 2}},
    };
    for (const auto& c : cases)
    {
        // Skipping 5 characters drops the "Mesh:" prefix and leaves the shape as the node name.
        CMesh* mesh = Make<CMesh>(c.type, c.type + 5);
        const std::string name(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        EXPECT_EQ(mesh->PositionProperty().Get().size(), c.vertices) << name;
        EXPECT_EQ(mesh->IndexProperty().Get().size(), c.indices) << name;
        EXPECT_EQ(mesh->VertexCountProperty().Get(), c.vertices) << name;
        SCOPED_TRACE(name);
        ExpectNear3(mesh->AABBSizeProperty().Get(), c.boxSize);
    }
    CMeshCylinder* open = Make<CMeshCylinder>(u"Mesh:Cylinder", u"Open");
    // Without caps 323 - 34 = 289 vertices and 1632 - 96 = 1536 indices remain. The bone lists
    // keep one entry per vertex.
    open->CapProperty().SetBool(false);
    EXPECT_EQ(open->PositionProperty().Get().size(), 289u);
    EXPECT_EQ(open->IndexProperty().Get().size(), 1536u);
    EXPECT_EQ(open->BoneWeightProperty().Get().size(), 289u);
    EXPECT_EQ(open->BoneIndexProperty().Get().size(), 289u);
}

TEST_F(CMeshPrimitiveTest, SingleMeshZeroSizesAndTouches)
{
    CMeshBox* box = Make<CMeshBox>(u"Mesh:Box", u"Flat");
    box->IndexProperty().Get();
    const uint64_t stamp = box->IndexProperty().GetChangeStamp();
    // An empty box counts as a successful build: Generate returns true, the lists are emptied and
    // the change stamp moves on.
    box->SizeProperty().Set({0, 0, 0});
    EXPECT_TRUE(box->Generate(&box->IndexProperty()));
    EXPECT_TRUE(box->IndexProperty().Get().empty());
    EXPECT_GT(box->IndexProperty().GetChangeStamp(), stamp) << "an empty box is announced";

    CMeshSphere* sphere = Make<CMeshSphere>(u"Mesh:Sphere", u"Point");
    // A zero sphere is refused instead: Generate returns false and leaves the stamp alone, so
    // nobody is told of a change.
    sphere->SizeProperty().Set(0.0f);
    const uint64_t before = sphere->PositionProperty().GetChangeStamp();
    EXPECT_FALSE(sphere->Generate(&sphere->PositionProperty()));
    EXPECT_EQ(sphere->PositionProperty().GetChangeStamp(), before);

    CMeshCone* cone = Make<CMeshCone>(u"Mesh:Cone", u"Cone");
    cone->IndexProperty().Get();
    const uint64_t touched = cone->GetTouchStamp();
    // On this node a new resolution marks the lists dirty without touching the node. The next read
    // builds 5 segments of 2 * 2 + 1 = 5 triangles, which is 5 * 15 = 75 indices.
    cone->ResolutionProperty().Set({5, 2});
    EXPECT_EQ(cone->GetTouchStamp(), touched);
    EXPECT_TRUE(cone->IndexProperty().IsDirty());
    EXPECT_EQ(cone->IndexProperty().Get().size(), 5u * 15u);
}
