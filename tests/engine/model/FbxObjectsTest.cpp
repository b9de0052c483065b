/*
 * Builds small FBX element trees in memory, sends them through ParseWritten in a binary or text
 * form, and checks the scene that comes back. A CFixture collects the elements: Object adds one,
 * Connect links a child id to a parent id, sometimes under a property name, and id 0 stands for
 * the scene root. A parse that fails returns null and leaves its reason in GetFbxError, so the
 * failure cases check both. The error text and the geometry byte limit live outside the scene, so
 * a test that changes or reads them has to reset them itself.
 */
#include "engine/model/FbxObject.h"

#include "engine/model/FbxSamples.h"
#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Linear search that returns the first object with the id, or null when the scene did not keep it.
// Callers that use the result at once pass ids they expect to be present.
CFbxObject* ById(const CFbxScene& scene, uint64_t id)
{
    // The root is not in this list: a scene written with one model counts one object. Tests reach
    // the root through GetRoot instead.
    for (size_t i = 0; i < scene.GetAllObjectCount(); ++i)
        if (scene.GetAllObjects()[i]->GetId() == id)
            return scene.GetAllObjects()[i];
    return nullptr;
}

// Adds a unit square in the z = 0 plane with four control points and one polygon. Pass withIndices
// as false to leave the index array out, either to test its absence or to add another one.
CFbxWriteElement& Quad(CFixture& f, int64_t id, bool withIndices = true)
{
    CFbxWriteElement& geometry = f.Object("Geometry", id, "Q", "Mesh");
    geometry.Add("Vertices").Array(std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // The last corner of a polygon is stored as the complement of its index, so ~3, which is -4,
    // both names control point 3 and closes the quad.
    if (withIndices)
        geometry.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, 2, ~3});
    return geometry;
}

// Starts a layer element without its data. The caller adds the data array, and an index array if
// the reference type needs one, to the element returned.
CFbxWriteElement& VectorLayer(CFbxWriteElement& geometry, const char* name, const char* mapping, const char* reference)
{
    CFbxWriteElement& layer = geometry.Add(name);
    // The first property is the layer's index. A caller that wants another index must clear the
    // properties first, as the UV test does.
    layer.I32(0);
    layer.Add("MappingInformationType").String(mapping);
    layer.Add("ReferenceInformationType").String(reference);
    return layer;
}

FbxVec3 Apply(const FbxMatrix& m, FbxVec3 p)
{
    return FbxTransformPoint(m, p);
}

// Compares with a tolerance because sines and cosines of angles such as 90 degrees are not exact
// in floating point; a strict comparison would fail on tiny residues.
void ExpectPoint(const FbxVec3& p, double x, double y, double z)
{
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
    EXPECT_NEAR(p.z, z, 1e-9);
}
}

TEST(FbxObjects, ElementsBecomeObjectsByNameAndClass)
{
    CFixture f;
    f.Object("Model", 1, "M", "Mesh");
    f.Object("Model", 2, "L", "LimbNode");
    f.Object("Model", 3, "N", "Camera");
    f.Object("NodeAttribute", 4, "A", "Null");
    f.Object("NodeAttribute", 5, "A", "LimbNode");
    f.Object("NodeAttribute", 6, "C", "Camera");
    f.Object("NodeAttribute", 7, "L", "Light");
    f.Object("Deformer", 8, "S", "Skin");
    f.Object("Deformer", 9, "X", "Unknown");
    f.Object("Material", 10, "Mat", "");
    f.Object("Texture", 11, "T", "");
    f.Object("AnimationStack", 12, "Take", "");
    f.Object("Pose", 13, "P", "BindPose");
    f.Object("Geometry", 14, "G", "Mesh");
    f.Object("Unheard", 15, "U", "");
    // Fifteen elements are written and eleven become objects: the Null and LimbNode attributes,
    // the Unknown deformer and the Unheard element yield none. From there each flag set is a
    // subtraction: dropping the three models leaves 8, dropping geometry, camera and light also
    // leaves 8, and dropping deformer, material, texture, animation and pose leaves 6.
    const struct
    {
        uint16_t flags;
        size_t objects;
        // Ignoring meshes does not remove the mesh model. The object count stays at 11 while the
        // mesh count falls to 0, because the model is kept as a Null node and its children still
        // have a parent.
        size_t meshes;
        // Type of the first object in the list, which shows whether model 1 stayed a mesh, became
        // a Null or was left out so that the camera attribute comes first.
        FbxObjectType first;
    } cases[] = {
        {0, 11, 1, FbxObjectType::Mesh},
        {kFbxIgnoreMeshes, 11, 0, FbxObjectType::Null},
        {kFbxIgnoreModels, 8, 0, FbxObjectType::Camera},
        {kFbxIgnoreGeometry | kFbxIgnoreCameras | kFbxIgnoreLights, 8, 1, FbxObjectType::Mesh},
        {kFbxIgnoreDeformers | kFbxIgnoreMaterials | kFbxIgnoreTextures | kFbxIgnoreAnimations | kFbxIgnorePoses, 6, 1,
         FbxObjectType::Mesh},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400, c.flags);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        EXPECT_EQ(scene->GetAllObjectCount(), c.objects) << c.flags;
        EXPECT_EQ(scene->GetMeshCount(), c.meshes) << c.flags;
        EXPECT_EQ(scene->GetAllObjects()[0]->GetType(), c.first) << c.flags;
        EXPECT_EQ(scene->GetRoot()->GetType(), FbxObjectType::Root);
        EXPECT_STREQ(scene->GetRoot()->GetName(), "RootNode");
    }
    // As with meshes, an ignored limb turns into a Null that is still a node, so a hierarchy
    // running through it stays whole.
    std::unique_ptr<CFbxScene> limbs = ParseWritten(f.root, EFbxForm::Binary7400, kFbxIgnoreLimbs);
    EXPECT_EQ(ById(*limbs, 2)->GetType(), FbxObjectType::Null);
    EXPECT_TRUE(ById(*limbs, 2)->IsNode());
    // Only the camera attribute counts. The model of class Camera is a node and does not add a
    // second one.
    EXPECT_EQ(limbs->GetCameraCount(), 1u);
    EXPECT_EQ(limbs->GetLightCount(), 1u);
    // Geometries follow every other object.
    EXPECT_EQ(limbs->GetAllObjects()[limbs->GetAllObjectCount() - 1]->GetType(), FbxObjectType::Geometry);
}

TEST(FbxObjects, IdsAndLinksFollowTheRules)
{
    {
        CFixture f;
        // Two elements share id 1. The later one takes the place of the earlier, so one object
        // remains and it is named Second.
        f.Object("Model", 1, "First", "Null");
        f.Object("Model", 1, "Second", "Null");
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400);
        ASSERT_EQ(scene->GetAllObjectCount(), 1u);
        EXPECT_STREQ(scene->GetAllObjects()[0]->GetName(), "Second");
    }
    {
        CFixture f;
        // The first property must be a numeric id. A string in its place fails the whole parse
        // instead of skipping the element.
        f.objects.Add("Model").String("no id");
        EXPECT_EQ(ParseWritten(f.root, EFbxForm::Binary7400), nullptr);
        EXPECT_STREQ(GetFbxError(), "Invalid");
    }
    {
        CFixture f;
        f.Object("Model", 1, "M", "Mesh");
        // A mesh model can hold one geometry, so linking a second, different one fails the parse.
        Quad(f, 2);
        Quad(f, 3);
        f.Connect(2, 1);
        f.Connect(3, 1);
        EXPECT_EQ(ParseWritten(f.root, EFbxForm::Binary7400), nullptr);
        EXPECT_STREQ(GetFbxError(), "Invalid mesh");
    }
    {
        CFixture f;
        f.Object("Material", 1, "Mat", "");
        f.Object("Texture", 2, "Diffuse", "");
        f.Object("Texture", 3, "Other", "");
        // The link under an unknown property name is dropped without an error. Of the two links
        // under DiffuseColor the first stays, so slot 0 holds texture 2 and texture 3 ends up in
        // no slot.
        f.Connect(3, 1, "Unknown");
        f.Connect(2, 1, "DiffuseColor");
        f.Connect(3, 1, "DiffuseColor");
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Text);
        ASSERT_NE(scene, nullptr);
        const auto* material = static_cast<const CFbxMaterial*>(ById(*scene, 1));
        EXPECT_EQ(material->GetTexture(0), ById(*scene, 2));
        for (size_t slot = 1; slot < 7; ++slot)
            EXPECT_EQ(material->GetTexture(slot), nullptr);
    }
    // A cluster accepts the same bone linked twice but fails when a second link names a different
    // one.
    for (bool sameBone : {true, false})
    {
        CFixture f;
        f.Object("Deformer", 1, "C", "Cluster");
        f.Object("Model", 2, "B", "LimbNode");
        f.Object("Model", 3, "B2", "LimbNode");
        f.Connect(2, 1);
        f.Connect(sameBone ? 2 : 3, 1);
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400, kFbxIgnoreGeometry);
        EXPECT_EQ(scene != nullptr, sameBone);
        if (!sameBone)
        {
            EXPECT_STREQ(GetFbxError(), "Invalid cluster");
        }
    }
}

TEST(FbxObjects, ParentsTakeTheLastNodeAndCyclesEnd)
{
    CFixture f;
    f.Object("Model", 1, "A", "Null").Row("Lcl Translation", "", {1, 0, 0});
    f.Object("Model", 2, "B", "Null").Row("Lcl Translation", "", {0, 1, 0});
    f.Object("Model", 3, "C", "Null");
    f.Object("Material", 4, "NotANode", "");
    // C is linked to A, then B, then a material. The material is not a node and cannot be a
    // parent, so the last node, B, wins.
    f.Connect(3, 1);
    f.Connect(3, 2);
    f.Connect(3, 4);
    f.Connect(1, 0);
    // A and B each other's parent: the chain comes back to where it began.
    f.Connect(2, 1);
    // This link replaces the root as A's parent, since the later node link wins here too.
    f.Connect(1, 2);
    std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(ById(*scene, 3)->GetParent(), ById(*scene, 2));
    EXPECT_EQ(ById(*scene, 1)->GetParent(), ById(*scene, 2));
    // The walk from C adds B's (0, 1, 0) and A's (1, 0, 0), then meets B again and stops, giving
    // (1, 1, 0). Without that stop the walk up the parents would not end, and a second lap would
    // count the offsets twice.
    ExpectPoint(Apply(ById(*scene, 3)->GetGlobalTransform(), {0, 0, 0}), 1, 1, 0);

    CFixture g;
    g.Object("Model", 1, "A", "Null");
    g.Connect(1, 0);
    std::unique_ptr<CFbxScene> rooted = ParseWritten(g.root, EFbxForm::Binary7400);
    EXPECT_EQ(ById(*rooted, 1)->GetParent(), rooted->GetRoot());
}

TEST(FbxGeometry, QuadsSplitIntoFans)
{
    CFixture f;
    Quad(f, 1);
    std::unique_ptr<CFbxScene> fan = ParseWritten(f.root, EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(fan, nullptr);
    const CFbxGeometry* g = fan->GetGeometry(0);
    // The quad 0, 1, 2, 3 fans out from its first corner into 0, 1, 2 and 0, 2, 3. The old vertex
    // map holds, for each output vertex, the control point it came from.
    EXPECT_EQ(g->GetOldVertexMap(), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    // Triangulated output gives each corner its own vertex, so the indices simply run 0 to 5, with
    // every third one complemented to close its triangle.
    EXPECT_EQ(std::vector<int32_t>(g->GetFaceIndices(), g->GetFaceIndices() + 6), (std::vector<int32_t>{0, 1, ~2, 3, 4, ~5}));
    // Output vertex 5 is control point 3, at (0, 1, 0).
    EXPECT_EQ(g->GetVertices()[5].y, 1.0);
    // The reverse of the old vertex map: control point 0 feeds output vertices 0 and 3. Deformers
    // rely on this direction to carry their data over to the output.
    const std::vector<int32_t> chain(g->GetNewVertices(0).begin(), g->GetNewVertices(0).end());
    EXPECT_EQ(chain, (std::vector<int32_t>{0, 3}));

    std::unique_ptr<CFbxScene> kept = ParseWritten(f.root, EFbxForm::Binary7400);
    const CFbxGeometry* k = kept->GetGeometry(0);
    EXPECT_EQ(k->GetVertexCount(), 4u);
    // Without triangulation the polygon keeps its four corners and its closing index, where -4 is
    // ~3.
    EXPECT_EQ(std::vector<int32_t>(k->GetFaceIndices(), k->GetFaceIndices() + 4), (std::vector<int32_t>{0, 1, 2, -4}));
    EXPECT_EQ(k->GetOldVertexMap(), (std::vector<int32_t>{0, 1, 2, 3}));

    // A two-corner polygon is emitted as it is and shifts the triangles after it; a control point
    // that no polygon uses has an empty chain.
    CFixture h;
    CFbxWriteElement& odd = h.Object("Geometry", 1, "O", "Mesh");
    // Fifteen zeros make five control points. The polygons use points 0 to 3 and leave point 4
    // unused.
    odd.Add("Vertices").Array(std::vector<double>(15, 0.0));
    odd.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, ~1, 1, 2, ~3});
    std::unique_ptr<CFbxScene> shifted = ParseWritten(h.root, EFbxForm::Text, kFbxTriangulate);
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(shifted->GetGeometry(0)->GetOldVertexMap(), (std::vector<int32_t>{0, 1, 1, 2, 3}));
    EXPECT_TRUE(shifted->GetGeometry(0)->GetNewVertices(4).empty());
}

TEST(FbxGeometry, BrokenGeometriesFailWithTheirMessage)
{
    // Each case is a polygon list over the four control points of Quad. A null error means the
    // geometry must load.
    const struct
    {
        std::vector<int32_t> indices;
        // False leaves the index array out altogether. That is an error when control points exist,
        // whereas a geometry with neither array loads with no vertices, as the end of this test
        // shows.
        bool withIndices;
        // In the second index case, -2147483647 closes a polygon because it is negative, and its
        // complement 2147483646 is far past the four points. The check therefore has to look at
        // the decoded index and not only at the positive ones.
        const char* error;
    } cases[] = {
        {{}, false, "Indices missing"},
        {{0, 1, 2, ~4}, true, "A polygon index passes the control points"},
        {{0, 1, -2147483647, ~3}, true, "A polygon index passes the control points"},
        // Four control points: a polygon of 11 corners must repeat some more than holes do.
        {{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, ~2}, true, "A polygon has more corners than its mesh can give"},
        {{0, 1, 2, 3, 0, 1, 2, 3, 0, ~1}, true, nullptr},
        // 64 corners per control point and 64 more: 107 triangles pass it, 106 do not.
        {[] {
             // With four control points the limit is 4 * 64 + 64 = 320 corners, and 107 triangles
             // have 321.
             std::vector<int32_t> list;
             for (int k = 0; k < 107; ++k)
                 list.insert(list.end(), {0, 1, ~2});
             return list;
         }(),
         true, "More polygon corners than the control points can have"},
        {[] {
             // 106 triangles have 318 corners, the largest whole number of triangles under 320.
             std::vector<int32_t> list;
             for (int k = 0; k < 106; ++k)
                 list.insert(list.end(), {0, 1, ~2});
             return list;
         }(),
         true, nullptr},
    };
    for (const auto& c : cases)
    {
        CFixture f;
        CFbxWriteElement& g = Quad(f, 1, false);
        if (c.withIndices)
            g.Add("PolygonVertexIndex").Array(c.indices);
        // The checks must give the same verdict with and without triangulation, so they cannot
        // depend on the splitting step.
        for (uint16_t flags : {uint16_t(kFbxTriangulate), uint16_t(0)})
        {
            std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400, flags);
            EXPECT_EQ(scene == nullptr, c.error != nullptr) << c.indices.size();
            if (c.error != nullptr)
            {
                EXPECT_STREQ(GetFbxError(), c.error);
            }
        }
    }
    // The corners' bytes are held to the limit before anything is sized for them.
    CFixture quad;
    Quad(quad, 1);
    // The limit is shared by all later parses, so the old value is kept here and put back below.
    const uint64_t limit = GetFbxGeometryByteLimit();
    EXPECT_EQ(limit, uint64_t(1) << 30);
    // The limit counts 36 bytes per output corner. The quad gives six corners when split, 216
    // bytes in all, so a limit of 215 is one byte short. Left as a quad it has four corners and
    // needs 144, which fits.
    SetFbxGeometryByteLimit(6 * 36 - 1);
    EXPECT_EQ(ParseWritten(quad.root, EFbxForm::Binary7400, kFbxTriangulate), nullptr);
    EXPECT_STREQ(GetFbxError(), "The mesh passes the geometry size limit");
    EXPECT_NE(ParseWritten(quad.root, EFbxForm::Binary7400, 0), nullptr) << "four corners untriangulated";
    // Exactly 216 bytes is still accepted: the limit is inclusive.
    SetFbxGeometryByteLimit(6 * 36);
    EXPECT_NE(ParseWritten(quad.root, EFbxForm::Binary7400, kFbxTriangulate), nullptr);
    // The checks since the change are EXPECT, which does not leave the test on failure, so this
    // restore is still reached and later tests see the usual limit.
    SetFbxGeometryByteLimit(limit);
    CFixture empty;
    empty.Object("Geometry", 1, "E", "Mesh");
    std::unique_ptr<CFbxScene> scene = ParseWritten(empty.root, EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetGeometry(0)->GetVertexCount(), 0u);
}

TEST(FbxGeometry, LayersSpreadOverTheOutput)
{
    // Four distinct vectors, one per corner or control point of the quad, so a wrong lookup shows
    // up as a wrong value.
    const std::vector<double> fourNormals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    {
        CFixture f;
        CFbxWriteElement& g = Quad(f, 1);
        CFbxWriteElement& normals = VectorLayer(g, "LayerElementNormal", "ByPolygonVertex", "IndexToDirect");
        normals.Add("Normals").Array(fourNormals);
        // Source corner 2 refers to entry 7 of four, which reads as zero instead of failing the
        // parse. Source corner 3 refers to entry 3 and gets (1, 1, 1).
        normals.Add("NormalsIndex").Array(std::vector<int32_t>{0, 1, 7, 3});
        VectorLayer(g, "LayerElementUV", "ByPolygon", "Direct").Add("UV").Array(std::vector<double>{0.5, 0.5});
        VectorLayer(g, "LayerElementColor", "ByVertice", "Direct").Add("Colors").Array(std::vector<double>(16, 0.25));
        // Tangents appear under a singular and a plural layer name. The nines are in the singular
        // one, and the values checked below come from the plural one written after it.
        CFbxWriteElement& later = VectorLayer(g, "LayerElementTangent", "ByPolygonVertex", "Direct");
        later.Add("Tangent").Array(std::vector<double>(12, 9.0));
        VectorLayer(g, "LayerElementTangents", "ByPolygonVertex", "Direct").Add("Tangents").Array(fourNormals);
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7500, kFbxTriangulate);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        const CFbxGeometry* geometry = scene->GetGeometry(0);
        ASSERT_NE(geometry->GetNormals(), nullptr);
        // Output corners come from source positions 0, 1, 2, 0, 2, 3; index 7 is past the data.
        ExpectPoint(geometry->GetNormals()[4], 0, 0, 0);
        ExpectPoint(geometry->GetNormals()[5], 1, 1, 1);
        ASSERT_NE(geometry->GetUVs(0), nullptr);
        // The ByPolygon UV layer yields an array, but the polygon's 0.5 is not spread to this
        // corner. ByPolygon normals behave differently: in the next block they yield no array at
        // all.
        EXPECT_EQ(geometry->GetUVs(0)[5].x, 0.0);
        EXPECT_EQ(geometry->GetColors()[5].w, 0.25);
        ExpectPoint(geometry->GetTangents()[5], 1, 1, 1);
    }
    {
        CFixture f;
        CFbxWriteElement& g = Quad(f, 1);
        VectorLayer(g, "LayerElementNormal", "ByPolygon", "Direct").Add("Normals").Array(fourNormals);
        CFbxWriteElement& five = VectorLayer(g, "LayerElementUV", "ByPolygonVertex", "Direct");
        // VectorLayer has already written index 0, so it must go before 5 can be the first
        // property.
        five.m_Properties.clear();
        five.I32(5);
        five.Add("UV").Array(std::vector<double>(8, 1.0));
        VectorLayer(g, "LayerElementUV", "ByPolygonVertex", "Direct").Add("UV").Array(std::vector<double>(8, 2.0));
        VectorLayer(g, "LayerElementUV", "ByPolygonVertex", "Direct").Add("UV").Array(std::vector<double>(8, 3.0));
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Text, kFbxTriangulate);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        EXPECT_EQ(scene->GetGeometry(0)->GetNormals(), nullptr);
        // Two layers carry index 0, and the later one with the threes wins. The layer with index 5
        // neither replaces set 0 nor fails the parse.
        EXPECT_EQ(scene->GetGeometry(0)->GetUVs(0)[0].x, 3.0);
    }
    // Each row spoils one layer of a quad that loads otherwise, by its mapping or by the name of
    // its data array. The message tells which kind of layer was at fault.
    const struct
    {
        const char* layer;
        const char* mapping;
        const char* data;
        const char* error;
    } broken[] = {
        {"LayerElementNormal", "ByEdge", "Normals", "Invalid normals"},
        {"LayerElementNormal", "ByPolygonVertex", "Missing", "Invalid normals"},
        {"LayerElementUV", "Nowhere", "UV", "Invalid UVs"},
        {"LayerElementColor", "Nowhere", "Colors", "Invalid colors"},
        {"LayerElementTangent", "Nowhere", "Tangent", "Invalid tangets"},
    };
    for (const auto& b : broken)
    {
        CFixture f;
        CFbxWriteElement& g = Quad(f, 1);
        VectorLayer(g, b.layer, b.mapping, "Direct").Add(b.data).Array(fourNormals);
        EXPECT_EQ(ParseWritten(f.root, EFbxForm::Binary7400, kFbxTriangulate), nullptr) << b.layer;
        EXPECT_STREQ(GetFbxError(), b.error);
    }
}

// The mesh is a quad and a triangle. Splitting the quad repeats its material, so {4, 7} becomes
// {4, 4, 7}, one entry per output triangle.
TEST(FbxGeometry, MaterialIndicesFollowTheFanTriangles)
{
    const struct
    {
        const char* mapping;
        std::vector<int32_t> materials;
        const char* error;
        // Empty for AllSame: a single material for the whole mesh produces no list per triangle.
        std::vector<int32_t> expected;
    } cases[] = {
        {"ByPolygon", {4, 7}, nullptr, {4, 4, 7}},
        {"AllSame", {4}, nullptr, {}},
        {"ByPolygonVertex", {4}, "Mapping not supported", {}},
        {"ByPolygon", {4, 7, 9}, "More material entries than polygons", {}},
    };
    for (const auto& c : cases)
    {
        CFixture f;
        CFbxWriteElement& g = f.Object("Geometry", 1, "G", "Mesh");
        g.Add("Vertices").Array(std::vector<double>(15, 0.0));
        g.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, 2, ~3, 2, 3, ~4});
        VectorLayer(g, "LayerElementMaterial", c.mapping, "IndexToDirect").Add("Materials").Array(c.materials);
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400, kFbxTriangulate);
        if (c.error != nullptr)
        {
            EXPECT_EQ(scene, nullptr);
            EXPECT_STREQ(GetFbxError(), c.error);
            // The scene is null in these cases, so the checks below must not run.
            continue;
        }
        ASSERT_NE(scene, nullptr) << GetFbxError();
        const CFbxGeometry* geometry = scene->GetGeometry(0);
        EXPECT_EQ(std::vector<int32_t>(geometry->m_Materials), c.expected);
    }
}

TEST(FbxModels, LocalMatricesComposeInTheirOrder)
{
    const struct
    {
        // Property rows written to the model; whatever is not listed keeps its default.
        std::vector<std::pair<const char*, std::vector<double>>> rows;
        // With rotation (90, 90, 0), order 0 turns about x first: (0, 1, 0) goes to (0, 0, 1), and
        // the turn about y takes that to (1, 0, 0). Order 5 turns about y first, which leaves the
        // point alone, and x then gives (0, 0, 1). Order 6 is not supported, yet still gives a
        // matrix, with the same result as order 5 for this point.
        int32_t order;
        FbxVec3 point;
        // A pivot alone cancels out; with a half turn about z, the origin swings around (1, 0, 0)
        // to (2, 0, 0). Scaling comes before translation: 1 * 2 + 1 = 3. The post-rotation is
        // applied inverted, so equal pre- and post-rotations cancel.
        FbxVec3 expected;
    } cases[] = {
        {{}, 0, {1, 2, 3}, {1, 2, 3}},
        {{{"Lcl Rotation", {90, 0, 0}}}, 0, {0, 1, 0}, {0, 0, 1}},
        {{{"Lcl Rotation", {90, 90, 0}}}, 0, {0, 1, 0}, {1, 0, 0}},
        {{{"Lcl Rotation", {90, 90, 0}}}, 5, {0, 1, 0}, {0, 0, 1}},
        {{{"Lcl Rotation", {90, 90, 0}}}, 6, {0, 1, 0}, {0, 0, 1}},
        {{{"RotationPivot", {1, 0, 0}}}, 0, {0, 0, 0}, {0, 0, 0}},
        {{{"RotationPivot", {1, 0, 0}}, {"Lcl Rotation", {0, 0, 180}}}, 0, {0, 0, 0}, {2, 0, 0}},
        {{{"Lcl Scaling", {2, 2, 2}}, {"Lcl Translation", {1, 0, 0}}}, 0, {1, 0, 0}, {3, 0, 0}},
        {{{"PreRotation", {0, 0, 90}}, {"PostRotation", {0, 0, 90}}}, 0, {1, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CFixture f;
        CFbxWriteElement& model = f.Object("Model", 1, "M", "Null");
        for (const auto& [name, values] : c.rows)
            model.Row(name, name, values);
        model.IntRow("RotationOrder", c.order);
        // A row of fewer than seven properties keeps the default.
        model.Properties70().Add("P").String("Lcl Translation").String("").String("").String("A").Double(5);
        for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Text})
        {
            std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, form);
            ASSERT_NE(scene, nullptr);
            // Clears the text left by earlier parses, so that what is read afterwards can only
            // come from computing the transform. An unsupported order is reported there and does
            // not fail the parse.
            SetFbxError("");
            ExpectPoint(Apply(ById(*scene, 1)->GetGlobalTransform(), c.point), c.expected.x, c.expected.y, c.expected.z);
            EXPECT_STREQ(GetFbxError(), c.order == 6 ? "Unsupported rotation order." : "");
        }
    }
}

TEST(FbxModels, GeometricMatrixScalesAfterMoving)
{
    CFixture f;
    f.Object("Model", 1, "M", "Mesh").Row("GeometricScaling", "", {2, 2, 2}).Row("GeometricTranslation", "", {1, 0, 0});
    std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400);
    // The origin first moves to (1, 0, 0) and is then doubled to (2, 0, 0). The opposite order
    // would give 1, so this matrix does not compose like the local one.
    ExpectPoint(Apply(scene->GetMesh(0)->GetGeometricMatrix(), {0, 0, 0}), 2, 0, 0);
}

TEST(FbxDeformers, ClustersMoveToOutputVertices)
{
    auto build = [](std::vector<int32_t> indexes, std::vector<double> weights) {
        CFixture f;
        CFbxWriteElement& g = f.Object("Geometry", 1, "G", "Mesh");
        g.Add("Vertices").Array(std::vector<double>(18, 0.0));
        // Control point 3 feeds output vertices 4 and 9 when split into fans; 5 feeds none.
        g.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, ~2, 0, 3, 1, ~2, 3, 0, ~1});
        f.Object("Deformer", 2, "S", "Skin");
        CFbxWriteElement& cluster = f.Object("Deformer", 3, "C", "Cluster");
        if (!indexes.empty())
            cluster.Add("Indexes").Array(indexes);
        if (!weights.empty())
            cluster.Add("Weights").Array(weights);
        // The cluster finds its geometry through the skin, so both links are needed before its
        // indices can be converted.
        f.Connect(2, 1);
        f.Connect(3, 2);
        return f.root;
    };
    // Point 3 feeds two output vertices, so its weight 0.25 is written twice. Point 5 feeds none,
    // and its 0.75 disappears.
    std::unique_ptr<CFbxScene> scene = ParseWritten(build({3, 5}, {0.25, 0.75}), EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    const auto* cluster = static_cast<const CFbxCluster*>(ById(*scene, 3));
    EXPECT_EQ(std::vector<int32_t>(cluster->GetIndices(), cluster->GetIndices() + cluster->GetIndicesCount()),
              (std::vector<int32_t>{4, 9}));
    ASSERT_EQ(cluster->GetWeightsCount(), 2u);
    EXPECT_EQ(cluster->GetWeights()[1], 0.25);

    std::unique_ptr<CFbxScene> none = ParseWritten(build({}, {}), EFbxForm::Text, kFbxTriangulate);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(static_cast<const CFbxCluster*>(ById(*none, 3))->GetIndicesCount(), 0u);

    // With the geometry ignored there is no vertex map to convert through, so the cluster loads
    // with no indices even though one was written.
    std::unique_ptr<CFbxScene> ignored = ParseWritten(build({3}, {1}), EFbxForm::Binary7400, kFbxIgnoreGeometry);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(static_cast<const CFbxCluster*>(ById(*ignored, 3))->GetIndicesCount(), 0u);

    // Three ways to fail: more weights than indices, index 6 where the control points end at 5,
    // and a negative index.
    for (const auto& [indexes, weights] : {std::pair{std::vector<int32_t>{3, 4}, std::vector<double>{1, 1, 1}},
                                           std::pair{std::vector<int32_t>{3, 6}, std::vector<double>{1, 1}},
                                           std::pair{std::vector<int32_t>{-1}, std::vector<double>{1}}})
    {
        EXPECT_EQ(ParseWritten(build(indexes, weights), EFbxForm::Binary7400, kFbxTriangulate), nullptr);
        EXPECT_STREQ(GetFbxError(), "Failed to postprocess cluster");
    }
}

TEST(FbxDeformers, ShapesAddTheirOffsetsAndPosesKeepTheFirstNode)
{
    // Builds a quad with a blend shape that moves control point 2 by 5 along z. The normals
    // argument gives the shape's normal offsets, and percent the raw property, so its stored type
    // can be chosen.
    auto build = [](std::vector<double> normals, FbxWriteProperty percent) {
        CFixture f;
        CFbxWriteElement& g = Quad(f, 1);
        VectorLayer(g, "LayerElementNormal", "ByVertice", "Direct").Add("Normals").Array(std::vector<double>(12, 0.0));
        f.Object("Deformer", 2, "B", "BlendShape");
        CFbxWriteElement& channel = f.Object("Deformer", 3, "Ch", "BlendShapeChannel");
        channel.Add("DeformPercent").Property(percent);
        channel.Add("FullWeights").Array(std::vector<double>{100});
        CFbxWriteElement& shape = f.Object("Geometry", 4, "Sh", "Shape");
        shape.Add("Indexes").Array(std::vector<int32_t>{2});
        shape.Add("Vertices").Array(std::vector<double>{0, 0, 5});
        shape.Add("Normals").Array(normals);
        // The chain runs from shape to channel to blend shape to geometry. The channel needs all
        // of it to find the base vertices that its shape offsets are added to.
        f.Connect(2, 1);
        f.Connect(3, 2);
        f.Connect(4, 3);
        return f.root;
    };
    // A single-precision property built from its raw bytes, which shows that DeformPercent is also
    // accepted as a float and not only as a double.
    FbxWriteProperty fifty{'F', std::vector<uint8_t>(4), {}};
    const float value = 50.0f;
    std::memcpy(fifty.bytes.data(), &value, 4);
    std::unique_ptr<CFbxScene> scene = ParseWritten(build({0, 1, 0}, fifty), EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    const auto* channel = static_cast<const CFbxBlendShapeChannel*>(ById(*scene, 3));
    EXPECT_EQ(channel->GetDeformPercent(), 50.0);
    ASSERT_EQ(channel->GetShapeCount(), 1u);
    const CFbxShape* shape = channel->GetShape(0);
    ASSERT_EQ(shape->GetVertexCount(), 6u);
    // Control point 2 became output vertices 2 and 4.
    EXPECT_EQ(shape->GetVertices()[2].z, 5.0);
    EXPECT_EQ(shape->GetVertices()[4].z, 5.0);
    EXPECT_EQ(shape->GetVertices()[3].z, 0.0);
    EXPECT_EQ(shape->GetNormals()[4].y, 1.0);

    // The geometry has normals, so a shape that moves a point without giving a normal offset for
    // it fails the parse.
    EXPECT_EQ(ParseWritten(build({}, fifty), EFbxForm::Binary7400, kFbxTriangulate), nullptr);
    EXPECT_STREQ(GetFbxError(), "Failed to postprocess blend shape channel");

    CFixture p;
    p.Object("Model", 1, "M", "Mesh");
    p.Object("Model", 2, "N", "Null");
    CFbxWriteElement& pose = p.Object("Pose", 3, "P", "BindPose");
    for (int64_t node : {1, 2, 2})
    {
        CFbxWriteElement& entry = pose.Add("PoseNode");
        entry.Add("Node").I64(node);
        std::vector<double> matrix(16, 0.0);
        // Marks the matrix with its node id, so the check on m[0] tells which of the three entries
        // was kept.
        matrix[0] = static_cast<double>(node);
        entry.Add("Matrix").Array(matrix);
    }
    for (EFbxForm form : {EFbxForm::Binary7500, EFbxForm::Text})
    {
        std::unique_ptr<CFbxScene> posed = ParseWritten(p.root, form);
        ASSERT_NE(posed, nullptr);
        const auto* read = static_cast<const CFbxPose*>(ById(*posed, 3));
        EXPECT_EQ(read->GetNode(), ById(*posed, 1));
        EXPECT_EQ(read->GetMatrix().m[0], 1.0);
        EXPECT_EQ(posed->GetMesh(0)->GetPose(), read);
        std::unique_ptr<CFbxScene> bare = ParseWritten(p.root, form, kFbxIgnoreGeometry);
        // When geometry is ignored, the pose itself still loads but is not tied to its node.
        EXPECT_EQ(static_cast<const CFbxPose*>(ById(*bare, 3))->GetNode(), nullptr);
    }
}

TEST(FbxAnimation, CurveNodesEvaluateBetweenKeys)
{
    CFixture f;
    f.Object("Model", 1, "Bone", "LimbNode");
    CFbxWriteElement& node = f.Object("AnimationCurveNode", 2, "T", "");
    node.Row("d|X", "Number", {7}).Row("d|Y", "Number", {8});
    // A row that stops before its value, so the z channel falls back to 0.
    node.Properties70().Add("P").String("d|Z").String("Number").String("").String("A");
    CFbxWriteElement& curve = f.Object("AnimationCurve", 3, "", "");
    curve.Add("KeyTime").Array(std::vector<int64_t>{0, kFbxTicksPerSecond});
    curve.Add("KeyValueFloat").Array(std::vector<float>{0, 10});
    f.Object("AnimationLayer", 4, "Layer", "");
    f.Object("AnimationStack", 5, "Stack", "");
    // Only y has a curve, and the curve overrides the default of 8. Channel x has none and keeps
    // its default of 7.
    f.Connect(3, 2, "d|Y");
    // The property name on this link is what FindCurveNode matches along with the target object.
    // The link to the layer below is what makes the node searchable there.
    f.Connect(2, 1, "Lcl Translation");
    f.Connect(2, 4);
    f.Connect(4, 5);
    for (EFbxForm form : kAllForms)
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, form);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        const CFbxAnimationLayer* layer = scene->GetAnimationStack(0)->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        const CFbxAnimationCurveNode* n = layer->FindCurveNode(ById(*scene, 1), "Lcl Translation");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(layer->GetCurveNode(-1), nullptr);
        EXPECT_EQ(layer->GetCurveNode(1), nullptr);
        EXPECT_EQ(n->GetCurve(0), nullptr);
        // Time is in seconds, while the keys are stored in ticks. A quarter of the way from 0 to
        // 10 is 2.5, and times before the first or after the last key take that key's value.
        for (const auto& [t, y] : {std::pair{0.25, 2.5}, std::pair{-1.0, 0.0}, std::pair{2.0, 10.0}})
        {
            const FbxVec3 v = n->Evaluate(t);
            EXPECT_EQ(v.x, 7.0);
            EXPECT_FLOAT_EQ(static_cast<float>(v.y), static_cast<float>(y)) << t;
            EXPECT_EQ(v.z, 0.0);
        }
    }
    CFixture bad;
    CFbxWriteElement& uneven = bad.Object("AnimationCurve", 1, "", "");
    // Five times against four values: the two arrays must have the same length.
    uneven.Add("KeyTime").Array(std::vector<int64_t>{0, 1, 2, 3, 4});
    uneven.Add("KeyValueFloat").Array(std::vector<float>{0, 1, 2, 3});
    EXPECT_EQ(ParseWritten(bad.root, EFbxForm::Binary7400), nullptr);
    EXPECT_STREQ(GetFbxError(), "Invalid animation curve");
}

TEST(FbxShading, MaterialsCamerasLightsAndTextures)
{
    CFixture f;
    f.Object("Material", 1, "Plain", "");
    // When a property appears twice, the last row wins, so the material is red and not green.
    f.Object("Material", 2, "Red", "").Row("DiffuseColor", "Color", {0, 1, 0}).Row("DiffuseColor", "Color", {1, 0, 0})
        .Row("Shininess", "Number", {0.1});
    f.Object("NodeAttribute", 3, "Cam", "Camera");
    f.Object("NodeAttribute", 4, "Cam", "Camera").IntRow("ApertureMode", 7).Row("FocalLength", "Number", {10});
    f.Object("NodeAttribute", 5, "Lamp", "Light").IntRow("CastShadows", 0).Row("Color", "Color", {0.5, 0.5, 0.5});
    CFbxWriteElement& texture = f.Object("Texture", 6, "Tex", "");
    texture.Add("FileName").String("c:/images/tex.png");
    texture.Add("RelativeFilename").String("tex.png");
    texture.Add("Media").String("Video::Tex");
    f.Object("Texture", 7, "Lost", "").Add("Media").String("Video::Nowhere");
    CFbxWriteElement& video = f.Object("Video", 8, "Tex", "Clip");
    // No Connect joins the video to the texture; they are matched by shared text. The name is
    // therefore set to exactly the bytes of the texture's Media string.
    video.m_Properties[1] = {'S', {'V', 'i', 'd', 'e', 'o', ':', ':', 'T', 'e', 'x'}, {}};
    video.Add("Filename").String("tex.png");
    video.Add("Content").Raw({1, 2, 3});
    std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400);
    ASSERT_NE(scene, nullptr) << GetFbxError();

    const auto* plain = static_cast<const CFbxMaterial*>(ById(*scene, 1));
    EXPECT_EQ(plain->GetDiffuseColor()[1], 1.0f);
    EXPECT_EQ(plain->GetSpecularColor()[0], 0.0f);
    EXPECT_EQ(plain->GetShininess(), 0.0f);
    const auto* red = static_cast<const CFbxMaterial*>(ById(*scene, 2));
    EXPECT_EQ(red->GetDiffuseColor()[0], 1.0f);
    EXPECT_EQ(red->GetDiffuseColor()[1], 0.0f);
    EXPECT_EQ(red->GetShininess(), 0.1f);

    ASSERT_EQ(scene->GetCameraCount(), 2u);
    const CFbxCamera* camera = static_cast<const CFbxCamera*>(ById(*scene, 3));
    EXPECT_EQ(camera->GetApertureMode(), 0);
    // The defaults are a 36 by 24 frame and a focal length of 50, and the angle is taken over the
    // diagonal. The factor doubles the half angle and converts it to degrees. It lies slightly off
    // 360 / pi, and by more than this comparison tolerates, so it must stay equal to the one the
    // camera uses.
    EXPECT_DOUBLE_EQ(camera->GetFieldOfView(), std::atan(std::sqrt(36.0 * 36 + 24 * 24) * 0.5 / 50) * 114.59155583736408);
    EXPECT_NEAR(camera->GetFieldOfView(), 46.8, 0.05);
    EXPECT_EQ(camera->GetGateFit(), 2);
    // Aperture mode 7 gives 60 degrees whatever the focal length: the diagonal formula with a
    // focal length of 10 would give about 130.
    EXPECT_EQ(static_cast<const CFbxCamera*>(ById(*scene, 4))->GetFieldOfView(), 60.0);

    ASSERT_EQ(scene->GetLightCount(), 1u);
    const CFbxLight* light = scene->GetLight(0);
    EXPECT_FALSE(light->CastsShadows());
    EXPECT_EQ(light->GetOuterAngle(), 45.0f);
    EXPECT_EQ(light->GetColor()[2], 0.5f);
    EXPECT_EQ(light->GetIntensity(), 100.0f);

    ASSERT_EQ(scene->GetVideoCount(), 1u);
    const auto* found = static_cast<const CFbxTexture*>(ById(*scene, 6));
    EXPECT_EQ(found->GetFileName().Text(), "c:/images/tex.png");
    EXPECT_EQ(found->GetRelativeFileName().Text(), "tex.png");
    EXPECT_EQ(found->GetEmbeddedData().Size(), 4u + 3u);  // the raw value keeps its length field
    // A Media name that matches no video leaves the embedded data empty and does not fail the
    // parse.
    EXPECT_EQ(static_cast<const CFbxTexture*>(ById(*scene, 7))->GetEmbeddedData().Size(), 0u);
}
