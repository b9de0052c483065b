// The spline demo node file, loaded with the engine started over the source tree's data: the
// spline reports its Length as its handles are rebuilt and the rope its triangle count as the
// frame pass rebuilds it.
#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/render/mesh/MeshPipeline.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/shape/ShapeSpline.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"

#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
class SplineDemoTest : public CEngineDemoTest
{
};
} // namespace

TEST_F(SplineDemoTest, LogsTheSplineLengthAndTheRopeTrianglesAsTheyChange)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    CLogCapture log;
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Shape/Spline.qor");
    for (int frame = 0; frame < 2000 && demo->GetChildren().size() < 19u; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_EQ(demo->GetChildren().size(), 19u);
    for (int frame = 0; frame < 40; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(5000);
    }
    log.Pump();
    EXPECT_GE(log.Count(u" Property ../Path.Length updated to "), 2u);
    EXPECT_GE(log.Count(u" Property ../Rope.TriangleCount updated to "), 1u);
    EXPECT_EQ(log.Count(u"TriangleCount updated to 0"), 0u);

    CShapeSpline* path = FindNodeFrom(CName(u"Path"), false, m_Demo).As<CShapeSpline>();
    CMeshSpline* rail = FindNodeFrom(CName(u"Rail"), false, m_Demo).As<CMeshSpline>();
    CMeshPipeline* rope = FindNodeFrom(CName(u"Rope"), false, m_Demo).As<CMeshPipeline>();
    ASSERT_NE(path, nullptr);
    ASSERT_NE(rail, nullptr);
    ASSERT_NE(rope, nullptr);
    EXPECT_NE(path->PointProperty().GetTargetNode().Get(), nullptr) << "point resolves";
    EXPECT_EQ(path->KnotCountProperty().Get(), 5u);
    EXPECT_GT(path->LengthProperty().Get(), 16.0f);
    // The rail's copies of the 24-vertex box follow the spline's length.
    EXPECT_EQ(rail->PositionProperty().Get().size() % 24u, 0u);
    EXPECT_GE(rail->PositionProperty().Get().size(), 24u * 16u);
    EXPECT_FALSE(rope->IndexProperty().Get().empty());
    EXPECT_EQ(log.Count(4, u""), 0u) << "no warnings";
}
