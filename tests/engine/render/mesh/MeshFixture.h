// The mesh tests' fixture: the base node types, the transform types the meshes serve, and the
// mesh types with their Tx:Mesh services, as the render module registers them.
#pragma once

#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshTypes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

class CMeshTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Tx:Mesh", u"Animator:Vector"});
        RegisterMeshNodeTypes();
        m_ExpectMade = true;
    }
    void TearDown() override
    {
        SetTxMeshHooks(CTxMeshHooks());
        CNodeTest::TearDown();
    }

    /// The unit square in the plane y = 0: triangles (0, 3, 2) and (0, 2, 1), both facing +y.
    CMesh* MakeUnitSquare(const char16_t* name = u"Square")
    {
        CMesh* mesh = Make<CMesh>(u"Mesh", name);
        mesh->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});
        mesh->IndexProperty().Set({0, 3, 2, 0, 2, 1});
        return mesh;
    }

    CLogCapture m_Log;
};

inline void ExpectNear3(const F32X3& actual, const F32X3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
