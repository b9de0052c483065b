// A demo test's engine with its system file loaded (the render module, its types and the white
// texture, which loads in a job) and an empty group /Test for the test's own scene.
#pragma once

#include "tests/support/EngineDemoTest.h"

#include "engine/core/MathUtil.h"

#include <initializer_list>
#include <utility>
#include <vector>

class CNode;
class CWindow;

class CEngineSceneTest : public CEngineDemoTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// A node of the type under the parent, its properties set from their texts.
    CNode* Make(const char16_t* type, const char16_t* name, const CHandle& parent,
                std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties);

    /// Runs frames until the window exists and renders it into `m_Texels` (linear RGBA floats of
    /// its colour target, `side` texels square); false without a display.
    bool RenderScene(CWindow* window, int side = 64);
    /// The linear colour of the rendered target where the world point lands, seen by /Test/Eye;
    /// (-1, -1, -1) off the target.
    F32X3 ColourAt(const F32X3& p);

    CHandle m_Root;
    std::vector<float> m_Texels;
    int m_Side = 0;
};

/// The same with material arrays of 8 x 8 texels and 4 layers, so a test's 8 x 8 images fill a
/// layer's top level.
class CSmallMaterialSceneTest : public CEngineSceneTest
{
protected:
    void SetUp() override;
};
