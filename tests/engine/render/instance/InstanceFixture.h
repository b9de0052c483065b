// The instancing tests' fixture: the engine's and the render module's node types (no device),
// a window at "/System/Window" whose Camera3 is a perspective camera with a projection the test
// sets, and the render settings the level split reads.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/main/Engine.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/Instancer.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/View.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

class CInstanceTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        s_Transition = false;
        SetInstancerSettings({[] { return 1.0f; }, [] { return s_Transition; }});
        m_ExpectMade = true;
        SetEffectRandomSeed(1234);
    }
    void TearDown() override
    {
        SetInstancerSettings({});
        CNodeTest::TearDown();
    }

    /// "/System/Window" looking through a camera at the origin whose projection's first element is p.
    CTxCamera3* MakeWindowCamera(float p = 1.0f)
    {
        CNode* system = Make(u"Group", u"System");
        auto* camera = Make<CTxCamera3>(u"Tx:Camera3", u"Eye");
        auto* window = Make<CViewBase>(u"Window", u"Window", system);
        if (camera == nullptr || window == nullptr)
            return nullptr;
        camera->projection.m[0] = p;
        window->Camera3Property().SetNode(camera->GetHandle());
        return camera;
    }

    static inline bool s_Transition = false;
    CLogCapture m_Log;
};
