// The per-view triangle work of a Tx:Render: culling, ordering and billboard quads, on real nodes
// with the render types registered over the test device.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class TxRenderPrimitivesTest : public CRenderTypesTest
{
protected:
    void SetUp() override
    {
        CRenderTypesTest::SetUp();
        if (IsSkipped())
            return;
        SetViewport(0, 0, 64, 64);
        m_Camera = static_cast<CTxCamera3*>(Make(u"Tx:Camera3", u"Eye", {{u"Fov", u"90"}}));
        m_Camera->UpdateProjection(GetNullHandle());
        Make(u"Render:Flat", u"Flat", {{u"ZWrite", u"true"}});
    }

    static CNode* Make(const char16_t* type, const char16_t* name,
                       std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CNode* node = CreateNode(CName(type), CName(name), GetRootNode()).As<CNode>();
        EXPECT_NE(node, nullptr);
        for (const auto& [property, text] : properties)
            node->GetProperty(property).As<CProperty>()->SetFromString(text);
        return node;
    }

    /// A mesh and an object drawing it with the flat material.
    CTxRender* MakeObject(const char16_t* positions, const char16_t* normals, const char16_t* indices,
                          std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        Make(u"Mesh", u"Shape", {{u"Position", positions}, {u"Normal", normals}, {u"Index", indices}});
        auto* object =
            static_cast<CTxRender*>(Make(u"Tx:Render", u"Object", {{u"Mesh", u"/Shape"}, {u"Render", u"/Flat"}}));
        for (const auto& [property, text] : properties)
            object->GetProperty(property).As<CProperty>()->SetFromString(text);
        return object;
    }

    CTxCamera3* m_Camera = nullptr;
};

/// Camera-in-object rows: up (row 1), back axis (row 2), position (row 3).
F32X4X4 CameraAt(const F32X3& position, const F32X3& back)
{
    F32X4X4 m{};
    m.m[0] = 1.0f;
    m.m[5] = 1.0f;
    m.m[8] = back.x;
    m.m[9] = back.y;
    m.m[10] = back.z;
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    m.m[15] = 1.0f;
    return m;
}

void ExpectVector(const F32X3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// A quad facing +z whose edge from p2 to p0 is upright.
const char16_t* const kQuad = u"(-1,1,0),(1,1,0),(-1,-1,0),(1,-1,0)";
const char16_t* const kQuadNormals = u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)";
} // namespace

TEST_F(TxRenderPrimitivesTest, CullingKeepsTrianglesWhoseSphereReachesTheViewXvfb)
{
    // Inside; far outside on the left; centre just outside the left plane but its sphere inside.
    CTxRender* object = MakeObject(u"(-0.5,-0.5,-5),(0.5,-0.5,-5),(0,0.5,-5),"
                                   u"(-30,-0.5,-5),(-29,-0.5,-5),(-29.5,0.5,-5),"
                                   u"(-5.5,-1,-5),(-4.9,-1,-5),(-5.2,1,-5)",
                                   u"", u"0,1,2,3,4,5,6,7,8", {{u"PrimitiveCull", u"true"}});
    ASSERT_TRUE(object->UpdateView(m_Camera->GetHandle()));
    EXPECT_EQ(object->GetPrimitiveIndices(), (std::vector<uint32_t>{0, 1, 2, 6, 7, 8}));

    // Triangles outside on both sides: the box is in view, no triangle is.
    Make(u"Mesh", u"Sides",
         {{u"Position", u"(-30,-0.5,-5),(-29,-0.5,-5),(-29.5,0.5,-5),(30,-0.5,-5),(29,-0.5,-5),"
                        u"(29.5,0.5,-5)"},
          {u"Index", u"0,1,2,3,4,5"}});
    object->MeshProperty().SetFromString(u"/Sides");
    EXPECT_FALSE(object->UpdateView(m_Camera->GetHandle()));
}

TEST_F(TxRenderPrimitivesTest, OrderingByDistanceAfterCullingXvfb)
{
    // Near at distance 1, far at 4, and one outside the view that culling drops.
    const char16_t* const positions = u"(-0.1,0,-1),(0.1,0,-1),(0,0.1,-1),(-0.1,0,-4),(0.1,0,-4),(0,0.1,-4),"
                                      u"(-30,0,-2),(-29,0,-2),(-29.5,1,-2)";
    struct SCase
    {
        const char16_t* order;
        const char16_t* cull;
        std::vector<uint32_t> expected;
    };
    const SCase cases[] = {
        {u"FarFirst", u"false", {6, 7, 8, 3, 4, 5, 0, 1, 2}}, // the one outside, kept, lies farthest
        {u"NearFirst", u"false", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {u"FarFirst", u"true", {3, 4, 5, 0, 1, 2}},
    };
    Make(u"Mesh", u"Shape", {{u"Position", positions}, {u"Index", u"0,1,2,3,4,5,6,7,8"}});
    for (const SCase& c : cases)
    {
        const std::u16string name = u"Object" + std::u16string(1, char16_t(u'0' + (&c - cases)));
        auto* object = static_cast<CTxRender*>(Make(
            u"Tx:Render", name.c_str(),
            {{u"Mesh", u"/Shape"}, {u"Render", u"/Flat"}, {u"PrimitiveOrder", c.order}, {u"PrimitiveCull", c.cull}}));
        ASSERT_TRUE(object->UpdateView(m_Camera->GetHandle()));
        EXPECT_EQ(object->GetPrimitiveIndices(), c.expected) << "case " << (&c - cases);
    }
}

TEST_F(TxRenderPrimitivesTest, QuadsTurnTowardsACameraOnTheirLeftXvfb)
{
    CTxRender* object = MakeObject(kQuad, kQuadNormals, u"0,2,1,1,2,3", {});
    const F32X4X4 camera = CameraAt(F32X3{-5, 0, 0}, F32X3{-1, 0, 0});

    // "XY": the whole frame turns; the normal now points at the camera.
    ASSERT_TRUE(object->BillboardQuadsXY(camera, false));
    for (const F32X3& n : object->GetBillboardNormals())
        ExpectVector(n, -1, 0, 0);
    for (const F32X3& p : object->GetBillboardPositions())
        EXPECT_NEAR(p.x, 0.0f, 1e-5f) << "the quad lies in the plane x = 0";

    // "Y": it turns about its upright edge only; heights stay, x moves into z.
    ASSERT_TRUE(object->BillboardQuadsY(camera, false));
    ExpectVector(object->GetBillboardPositions()[0], 0, 1, -1);
    ExpectVector(object->GetBillboardPositions()[3], 0, -1, 1);
    for (const F32X3& n : object->GetBillboardNormals())
        ExpectVector(n, -1, 0, 0);

    // Normals only: positions stay as the mesh has them.
    ASSERT_TRUE(object->RotateQuadNormals(camera, false));
    ExpectVector(object->GetBillboardPositions()[0], -1, 1, 0);
    ExpectVector(object->GetBillboardNormals()[2], -1, 0, 0);
}

TEST_F(TxRenderPrimitivesTest, LightCamerasFaceAllQuadsOneWayAndPartQuadsAreLeftXvfb)
{
    // Two quads far apart, and two more vertices that make no whole quad.
    CTxRender* object = MakeObject(u"(2,1,0),(4,1,0),(2,-1,0),(4,-1,0),(-4,1,0),(-2,1,0),(-4,-1,0),(-2,-1,0),"
                                   u"(7,7,7),(8,8,8)",
                                   u"(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1)",
                                   u"0,2,1,1,2,3", {});
    // The light looks down and along -x: its back axis flattened is +x for every quad.
    const F32X4X4 light = CameraAt(F32X3{0, 50, 0}, F32X3{0.6f, 0.8f, 0});
    ASSERT_TRUE(object->BillboardQuadsY(light, true));
    const std::vector<F32X3>& normals = object->GetBillboardNormals();
    ASSERT_EQ(normals.size(), 10u);
    for (size_t i = 0; i < 8; ++i)
        ExpectVector(normals[i], 1, 0, 0);
    for (size_t i = 8; i < 10; ++i)
    {
        ExpectVector(normals[i], 0, 0, 0);
        ExpectVector(object->GetBillboardPositions()[i], 0, 0, 0);
    }

    // Drawn through a view, the billboard takes the place of the mesh's positions.
    object->PrimitiveBillboardProperty().SetFromString(u"XY");
    EXPECT_TRUE(object->GetBillboardPositions().empty()) << "a new kind empties the old results";
    object->PositionProperty().SetFromString(u"0,0,-10");
    ASSERT_TRUE(object->UpdateView(m_Camera->GetHandle()));
    EXPECT_EQ(object->GetBillboardPositions().size(), 10u);
    EXPECT_GT(object->GetBillboardNormals()[0].z, 0.9f) << "turned to the camera in front of it";
}

TEST_F(TxRenderPrimitivesTest, BillboardsShortOfNormalsTurnOnlyQuadsWithFourXvfb)
{
    // Two quads of positions but only five normals: the second quad has one normal and is not
    // turned (nor are its missing normals read).
    CTxRender* object = MakeObject(u"(2,1,0),(4,1,0),(2,-1,0),(4,-1,0),(-4,1,0),(-2,1,0),(-4,-1,0),(-2,-1,0)",
                                   u"(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1)", u"0,2,1,1,2,3", {});
    const F32X4X4 camera = CameraAt(F32X3{-50, 0, 0}, F32X3{-1, 0, 0});
    for (const bool upright : {false, true})
    {
        ASSERT_TRUE(upright ? object->BillboardQuadsY(camera, true) : object->BillboardQuadsXY(camera, true));
        ASSERT_EQ(object->GetBillboardNormals().size(), 5u);
        ASSERT_EQ(object->GetBillboardPositions().size(), 8u);
        for (size_t i = 0; i < 4; ++i)
            ExpectVector(object->GetBillboardNormals()[i], -1, 0, 0);
        ExpectVector(object->GetBillboardNormals()[4], 0, 0, 0);
        for (size_t i = 4; i < 8; ++i)
            ExpectVector(object->GetBillboardPositions()[i], 0, 0, 0);
    }
}
