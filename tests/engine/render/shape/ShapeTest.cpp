// Simple shapes and Tx:Shape: bounds, rays, point queries, readiness through the link, debug passes.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/render/mesh/Mesh.h"

#include <cmath>

namespace
{
using ShapeTest = CShapeTest;

TEST_F(ShapeTest, SphereRaysAndPointQueries)
{
    CShapeSphere* sphere = Make<CShapeSphere>(u"Shape:Sphere", u"S");
    float t = 0.0f;
    F32X3 p{}, n{};
    ASSERT_TRUE(sphere->IntersectRay(t, p, n, {-5, 0, 0}, {1, 0, 0}));
    // The default sphere has radius 1 around the origin, so a ray from x = -5 enters at x = -1.
    EXPECT_FLOAT_EQ(t, 4.0f);
    ExpectNear3(n, {-1, 0, 0});
    EXPECT_FALSE(sphere->IntersectRay(t, p, n, {-5, 1, 0}, {1, 0, 0})) << "a graze (disc 0) misses";
    // Starting past the sphere still reports the entry point behind the origin.
    ASSERT_TRUE(sphere->IntersectRay(t, p, n, {5, 0, 0}, {1, 0, 0}));
    // The entry point is still x = -1, six units behind the start at 5. Callers that want only
    // hits ahead must check the sign of t.
    EXPECT_FLOAT_EQ(t, -6.0f);

    sphere->RadiusProperty().Set(2.0f);
    sphere->OffsetProperty().Set(F32X3{1, 0, 0});
    F32X3 out{};
    // ProjectPoint returns whether the point was inside, and writes the nearest surface point in
    // either case. With radius 2 around x = 1 that is x = 3, for a point outside at 5 and for one
    // inside at 2.
    EXPECT_FALSE(sphere->ProjectPoint(out, {5, 0, 0}));
    ExpectNear3(out, {3, 0, 0});
    EXPECT_TRUE(sphere->ProjectPoint(out, {2, 0, 0}));
    ExpectNear3(out, {3, 0, 0});
    // The centre has no direction: a defined surface point, inside, no division by zero.
    EXPECT_TRUE(sphere->ProjectPoint(out, {1, 0, 0}));
    // The answer for the centre lies along +x: 1 + 2 = 3.
    ExpectNear3(out, {3, 0, 0});
    F32X3 corner{}, size{};
    sphere->GetBounds(corner, size);
    ExpectNear3(corner, {-1, -2, -2});
    ExpectNear3(size, {4, 4, 4});
}

TEST_F(ShapeTest, BoxRaysKeepTheirQuirksAndThePointQueryIsCentred)
{
    CShapeAABB* box = Make<CShapeAABB>(u"Shape:AABB", u"B");
    F32X3 corner{}, size{};
    box->GetBounds(corner, size);
    ExpectNear3(corner, {0, 0, 0});
    ExpectNear3(size, {1, 1, 1});
    F32X3 out{};
    // The bounds run from 0 to 1, but the point query takes the box as centred, from -0.5 to 0.5.
    // So 0.9 is outside and is clamped to 0.5.
    EXPECT_FALSE(box->ProjectPoint(out, {0.9f, 0, 0}));
    ExpectNear3(out, {0.5f, 0, 0});
    // Points exactly on a face count as inside.
    EXPECT_TRUE(box->ProjectPoint(out, {0.5f, -0.5f, 0.2f}));

    float t = 0.0f;
    F32X3 p{}, n{};
    ASSERT_TRUE(box->IntersectRay(t, p, n, {-2, 0.5f, 0.5f}, {1, 0, 0}));
    EXPECT_FLOAT_EQ(t, 2.0f);
    ExpectNear3(n, {-1, 0, 0});
    // Behind the origin: still a hit, with a negative distance and the reversed ray as normal.
    ASSERT_TRUE(box->IntersectRay(t, p, n, {5, 0.5f, 0.5f}, {1, 0, 0}));
    // Measured to the face at x = 0, where the ray's line enters the box, and not to the nearer
    // one at x = 1.
    EXPECT_FLOAT_EQ(t, -5.0f);
    ExpectNear3(n, {-1, 0, 0});
    EXPECT_FALSE(box->IntersectRay(t, p, n, {-2, 2, 0.5f}, {1, 0, 0}));
}

TEST_F(ShapeTest, PlaneTypesRaysAndPointQueries)
{
    CShapePlane* plane = Make<CShapePlane>(u"Shape:Plane", u"P");
    plane->TypeProperty().SetIndex(CShapePlane::kXY);
    // The rectangle starts at the offset and is not centred on it: x covers 0 to 2 and y covers 0
    // to 3.
    plane->SizeProperty().Set(F32X2{2, 3});
    float t = 0.0f;
    F32X3 p{}, n{};
    ASSERT_TRUE(plane->IntersectRay(t, p, n, {1, 1, 5}, {0, 0, -1}));
    EXPECT_FLOAT_EQ(t, 5.0f);
    ExpectNear3(p, {1, 1, 0});
    ExpectNear3(n, {0, 0, 1});
    ASSERT_TRUE(plane->IntersectRay(t, p, n, {1, 1, -5}, {0, 0, 1}));
    // Hit from behind, the plane keeps its own normal and does not turn it towards the ray.
    ExpectNear3(n, {0, 0, 1});
    EXPECT_FALSE(plane->IntersectRay(t, p, n, {3, 1, 5}, {0, 0, -1})) << "outside the rectangle";
    EXPECT_FALSE(plane->IntersectRay(t, p, n, {1, 1, 5}, {0, 0, 1})) << "pointing away";
    EXPECT_FALSE(plane->IntersectRay(t, p, n, {1, 1, 5}, {1, 0, 0})) << "parallel";

    struct Case
    {
        F32X3 query, expected;
        bool inside;
    };
    // The point is clamped to the rectangle and dropped onto the plane. Inside means both over the
    // rectangle and on the side of the normal, so the third query fails although its projection
    // equals that of the second.
    for (const Case& c : {Case{{5, 1, 2}, {2, 1, 0}, false}, Case{{1, 1, 2}, {1, 1, 0}, true},
                          Case{{1, 1, -2}, {1, 1, 0}, false}})
    {
        F32X3 out{};
        EXPECT_EQ(plane->ProjectPoint(out, c.query), c.inside);
        ExpectNear3(out, c.expected);
    }

    // "zx": Size.x runs along z for the bounds and rays, but the point query pairs it with x.
    plane->TypeProperty().SetIndex(CShapePlane::kZX);
    F32X3 corner{}, size{};
    plane->GetBounds(corner, size);
    ExpectNear3(size, {3, 0, 2});
    // x = 2.5 is a hit because x runs to Size.y = 3 here.
    ASSERT_TRUE(plane->IntersectRay(t, p, n, {2.5f, 4, 1.5f}, {0, -1, 0}));
    ExpectNear3(n, {0, 1, 0});
    F32X3 out{};
    EXPECT_FALSE(plane->ProjectPoint(out, {2.5f, 1, 1.5f}));
    // The same point is clamped at x = 2, as the query limits x by Size.x, while z = 1.5 stays
    // within 3.
    ExpectNear3(out, {2, 0, 1.5f});
}

TEST_F(ShapeTest, ValidityFollowsTheRuleAndReachesTxShapeThroughItsLink)
{
    CShapeSphere* sphere = Make<CShapeSphere>(u"Shape:Sphere", u"S");
    CTxShape* tx = Make<CTxShape>(u"Tx:Shape", u"T");
    EXPECT_FALSE(tx->GetReady()) << "not ready until it names a ready shape";
    EXPECT_EQ(tx->ZOffsetProperty().GetFlags() & PropertyFlagSaved, 0u);

    tx->ShapeProperty().SetNode(sphere->GetHandle());
    EXPECT_TRUE(tx->GetReady());
    // Twice the default radius of 1.
    ExpectNear3(tx->AABBSizeProperty().Get(), {2, 2, 2});

    sphere->RadiusProperty().Set(0.0f);
    EXPECT_FALSE(sphere->GetReady());
    EXPECT_FALSE(tx->GetReady()) << "the sphere's touch reaches the transform";
    // An unready shape gives an empty box, not the last good one of size 2.
    ExpectNear3(tx->AABBOffsetProperty().Get(), {0, 0, 0});
    ExpectNear3(tx->AABBSizeProperty().Get(), {0, 0, 0});
    // The point query ignores readiness; without a ready shape the debug drawing is a transform's.
    tx->PositionProperty().Set(F32X3{10, 0, 0});
    F32X3 out{};
    EXPECT_FALSE(tx->ProjectPoint(out, {11, 0, 0}));
    ExpectNear3(out, {10, 0, 0}); // radius 0 projects onto the centre
    RecordedDraws().clear();
    tx->DrawDebug(IdentityMatrix4x4(), 1.0f);
    EXPECT_TRUE(RecordedDraws().empty());

    sphere->RadiusProperty().Set(3.0f);
    EXPECT_TRUE(tx->GetReady());
    EXPECT_FALSE(tx->ProjectPoint(out, {20, 0, 0}));
    // The query point is taken in world space: 20 is 10 from the centre at x = 10, and the surface
    // lies at 10 + 3.
    ExpectNear3(out, {13, 0, 0});
    EXPECT_TRUE(tx->ProjectPoint(out, {11, 0, 0}));
    ExpectNear3(out, {13, 0, 0});

    float t = 0.0f;
    // A marker value, to see that the call leaves the id alone.
    int32_t id = 77;
    F32X3 p{}, n{};
    ASSERT_TRUE(tx->IntersectRay(t, id, p, n, {-5, 0, 0}, {1, 0, 0}, 0));
    // From -5 to -3, the surface of a radius 3 sphere at the origin: unlike the point query, the
    // ray is not moved by the transform's Position of 10.
    EXPECT_FLOAT_EQ(t, 2.0f);
    EXPECT_EQ(id, 77) << "the id output is not written";
}

TEST_F(ShapeTest, TxShapeDrawsThreePassesOfItsShape)
{
    CShapePlane* plane = Make<CShapePlane>(u"Shape:Plane", u"P");
    plane->TypeProperty().SetIndex(CShapePlane::kZX);
    plane->SizeProperty().Set(F32X2{2, 3});
    plane->OffsetProperty().Set(F32X3{0, 4, 0});
    CTxShape* tx = Make<CTxShape>(u"Tx:Shape", u"T");
    tx->ShapeProperty().SetNode(plane->GetHandle());
    RecordedDraws().clear();
    EXPECT_TRUE(tx->DrawDebug(IdentityMatrix4x4(), 1.0f));
    ASSERT_EQ(RecordedDraws().size(), 3u);
    const float alphas[3] = {0.5f, 1.0f, 0.1f};
    for (int i = 0; i < 3; ++i)
    {
        // Draws are recorded in the order they were made, so the passes must come as 1, 2, 3, with
        // the same colour and only alpha changing.
        const CRecordedDraw& draw = RecordedDraws()[i];
        EXPECT_EQ(draw.pass, i + 1);
        EXPECT_FLOAT_EQ(draw.colour.x, 0.75f);
        EXPECT_FLOAT_EQ(draw.colour.y, 0.375f);
        EXPECT_FLOAT_EQ(draw.colour.w, alphas[i]);
        EXPECT_EQ(draw.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
        ASSERT_EQ(draw.positions.size(), 4u);
        // Size.x = 2 runs along z and Size.y = 3 along x. The corners leave Offset out, as the
        // matrix carries it and it would otherwise count twice.
        ExpectNear3(draw.positions[1], {0, 0, 2});
        ExpectNear3(draw.positions[3], {3, 0, 2});
        EXPECT_FLOAT_EQ(draw.matrix.m[13], 4.0f) << "moved by Offset";
    }

    CShapeSphere* sphere = Make<CShapeSphere>(u"Shape:Sphere", u"S");
    tx->ShapeProperty().SetNode(sphere->GetHandle());
    RecordedDraws().clear();
    tx->DrawDebug(IdentityMatrix4x4(), 1.0f);
    ASSERT_EQ(RecordedDraws().size(), 3u);
    EXPECT_FALSE(RecordedDraws()[0].indices.empty());
    // Every vertex must lie at the default radius of 1 from the centre.
    for (const F32X3& v : RecordedDraws()[0].positions)
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-5f);

    CShapeAABB* box = Make<CShapeAABB>(u"Shape:AABB", u"B");
    box->SizeProperty().Set(F32X3{2, 3, 4});
    tx->ShapeProperty().SetNode(box->GetHandle());
    RecordedDraws().clear();
    tx->DrawDebug(IdentityMatrix4x4(), 1.0f);
    ASSERT_EQ(RecordedDraws().size(), 3u);
    // A box hands over no geometry of its own, only the kind, so its size has to be in the matrix:
    // element 10 is the z scale, Size.z = 4.
    EXPECT_EQ(RecordedDraws()[0].kind, CShapeDebugDraw::kUnitCube);
    EXPECT_NEAR(RecordedDraws()[0].matrix.m[10], 4.0f, 1e-5f);
}

TEST_F(ShapeTest, MeshShapeTestsTheMeshMovedByOffsetButKeepsItsBox)
{
    CMesh* mesh = Make<CMesh>(u"Mesh", u"Square");
    mesh->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});
    // This order makes the cross product of each triangle's edges point up, towards the rays that
    // come from above.
    mesh->IndexProperty().Set({0, 3, 2, 0, 2, 1});
    CShapeMesh* shape = Make<CShapeMesh>(u"Shape:Mesh", u"M");
    shape->MeshProperty().SetNode(mesh->GetHandle());
    shape->OffsetProperty().Set(F32X3{0, 10, 0});
    float t = 0.0f;
    F32X3 p{}, n{};
    // From y = 5 the ray would meet the mesh at y = 0 if Offset were ignored. Moved up to 10, the
    // mesh is behind it.
    EXPECT_FALSE(shape->IntersectRay(t, p, n, {0.5f, 5, 0.25f}, {0, -1, 0})) << "the mesh lies 10 up";
    ASSERT_TRUE(shape->IntersectRay(t, p, n, {0.5f, 15, 0.25f}, {0, -1, 0}));
    EXPECT_FLOAT_EQ(t, 5.0f);
    ExpectNear3(p, {0.5f, 10, 0.25f});
    F32X3 corner{}, size{};
    shape->GetBounds(corner, size);
    // Offset is left out of the bounds: y stays 0 although the rays meet the mesh at 10.
    ExpectNear3(corner, {0, 0, 0});
    ExpectNear3(size, {1, 0, 1});

    CTxShape* tx = Make<CTxShape>(u"Tx:Shape", u"T");
    tx->ShapeProperty().SetNode(shape->GetHandle());
    RecordedDraws().clear();
    tx->DrawDebug(IdentityMatrix4x4(), 1.0f);
    ASSERT_EQ(RecordedDraws().size(), 3u);
    EXPECT_FLOAT_EQ(RecordedDraws()[0].matrix.m[13], 10.0f);
    // The draw uses the mesh's own two triangles, with the offset in the matrix only.
    EXPECT_EQ(RecordedDraws()[0].indices.size(), 6u);

    // A touched mesh touches the shape, which the transform hears as a change of its shape.
    tx->AABBSizeProperty().Get();
    mesh->PositionProperty().Set({{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}});
    mesh->Touch();
    ExpectNear3(tx->AABBSizeProperty().Get(), {2, 0, 2});

    shape->MeshProperty().Clear();
    // The ray that hit before now misses, as an empty link leaves nothing to test.
    EXPECT_FALSE(shape->IntersectRay(t, p, n, {0.5f, 15, 0.25f}, {0, -1, 0}));
}
} // namespace
