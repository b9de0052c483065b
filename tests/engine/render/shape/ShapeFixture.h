// The shape tests' fixture: the transform and value types the shapes meet, the shape types as the
// engine registers them, the mesh types and `Texture2`, and a sink that records what the debug
// drawings hand the device.
#pragma once

#include "engine/nodes/transform/Tx.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/Texture2.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/shape/Shape.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/nodes/spatial/DockTx.h"
#include "engine/nodes/transform/TxMesh.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

// Holds copies of the index and position arrays where the sink is handed pointers, so a test can
// read a record after the drawing call has returned. Of the colours only their number is kept.
struct CRecordedDraw
{
    CShapeDebugDraw::EKind kind;
    F32X4X4 matrix;
    std::vector<uint32_t> indices;
    std::vector<F32X3> positions;
    size_t colours = 0;
    int pass = 0;
    F32X4 colour{};
};

// One list for the whole test program, reached by the sink without a capture. Tests clear it right
// before the drawing they want to count.
inline std::vector<CRecordedDraw>& RecordedDraws()
{
    static std::vector<CRecordedDraw> draws;
    return draws;
}

class CShapeTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"F32:Vector", u"F32x2:Vector", u"F32x3:Vector", u"Heightmap:Tx"});
        for (const char16_t* type : {u"Tx:Shape", u"Shape:AABB", u"Shape:Plane", u"Shape:Sphere", u"Shape:Heightmap",
                                     u"Shape:Spline", u"Shape:Mesh"})
            RegisterNodeType(type, u"", FindRenderNodeFactory(type), true).Release();
        RegisterNodeType(u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        RegisterMeshNodeTypes();
        InstallHeightmapHooks();
        RecordedDraws().clear();
        CShapeDebugSink sink;
        // A pass is announced before its draws, so its number and colour are remembered here and
        // stamped on each draw that follows.
        sink.beginPass = [](const CShapeDebugPass& pass) {
            m_Pass = static_cast<int>(pass.pass);
            m_Colour = pass.colour;
        };
        sink.draw = [](const CShapeDebugDraw& draw) {
            // The arrays start empty and are filled only when the draw has them, so an empty
            // vector in a record can also mean that the pointer was null.
            CRecordedDraw record{draw.kind, draw.matrix, {}, {}, 0, m_Pass, m_Colour};
            if (draw.indices != nullptr)
                record.indices = *draw.indices;
            if (draw.positions != nullptr)
                record.positions = *draw.positions;
            if (draw.colours != nullptr)
                record.colours = draw.colours->size();
            RecordedDraws().push_back(record);
        };
        SetShapeDebugSink(sink);
        m_ExpectMade = true;
    }
    void TearDown() override
    {
        // The sink and both hook sets are global, so they go back to default-constructed ones
        // before the base class tears the nodes down.
        SetShapeDebugSink(CShapeDebugSink());
        SetHeightmapHooks(CHeightmapHooks());
        SetTxMeshHooks(CTxMeshHooks());
        CNodeTest::TearDown();
    }

    // Static because the sink's lambdas capture nothing and so have no fixture object to write to.
    // Nothing resets the two between tests: they mean something only after a beginPass.
    static inline int m_Pass = 0;
    static inline F32X4 m_Colour{};
    CLogCapture m_Log;
};

inline void ExpectNear3(const F32X3& actual, const F32X3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
