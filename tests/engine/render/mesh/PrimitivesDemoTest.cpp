// The mesh demo node file, loaded with the engine started over the source tree's data: every
// mesh reports its vertex and triangle counts in the log as it is built, on its first read.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"

#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
class PrimitivesDemoTest : public CEngineDemoTest
{};

std::u16string TypeOf(const char16_t* path)
{
    CNode* node = FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>();
    if (node == nullptr || node->GetNodeType() == nullptr)
        return u"";
    return node->GetNodeType()->GetName().ToString();
}
} // namespace

TEST_F(PrimitivesDemoTest, SystemHoldsTheDefaultMeshesAndTheDemoLogsEveryCount)
{
    ASSERT_TRUE(m_Started);
    EngineFrame(); // builds "/System", whose render node registers the mesh types
    EXPECT_EQ(TypeOf(u"/System/Mesh/Box"), u"Mesh:Box");
    EXPECT_EQ(TypeOf(u"/System/Mesh/Plane"), u"Mesh:Primitive");
    CMeshPrimitive* plane = FindNodeFrom(CName(u"/System/Mesh/Plane"), false, GetRootNode()).As<CMeshPrimitive>();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->PositionProperty().Get().size(), 4u);
    EXPECT_FLOAT_EQ(plane->NormalProperty().Get()[0].z, 1.0f) << "the unit quad faces +z";

    CLogCapture log;
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Mesh/Primitives.qor");
    // The meshes, their Log nodes, and the window that draws them with its material, camera, set
    // and layer.
    constexpr size_t kChildren = 21u * 3u + 5u;
    for (int frame = 0; frame < 2000 && (demo->GetChildren().size() < kChildren || !demo->IsLoaded()); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    EngineFrame();
    // The first draw reads each mesh's lists, so they are built; where no display draws them, the
    // reads here do the same.
    for (const CHandle& child : demo->GetChildren())
        if (CMesh* mesh = dynamic_cast<CMesh*>(child.Get()))
            mesh->IndexProperty().Get();
    log.Pump();
    EXPECT_TRUE(log.Contains(u" Property ../Sphere.VertexCount updated to 289"));
    EXPECT_TRUE(log.Contains(u" Property ../Sphere.TriangleCount updated to 480"));
    EXPECT_TRUE(log.Contains(u" Property ../Box.VertexCount updated to 24"));
    EXPECT_TRUE(log.Contains(u" Property ../Cylinder.TriangleCount updated to 544"));
    EXPECT_TRUE(log.Contains(u" Property ../Cone.VertexCount updated to 12"));
    EXPECT_TRUE(log.Contains(u" Property ../Frame.TriangleCount updated to 18"));
    // Every mesh of the file reports both counts, none of them 0.
    EXPECT_EQ(demo->GetChildren().size(), kChildren);
    EXPECT_GE(log.Count(u"VertexCount updated to "), 21u);
    EXPECT_GE(log.Count(u"TriangleCount updated to "), 21u);
    EXPECT_EQ(log.Count(u"Count updated to 0"), 0u);
    EXPECT_EQ(log.Count(4, u""), 0u) << "no warnings";
}
