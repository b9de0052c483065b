// A demo test's engine with its system file loaded (the render module, its types and the white
// texture, which loads in a job) and an empty group /Test for the test's own scene.
#pragma once

#include "tests/support/EngineDemoTest.h"

#include <initializer_list>
#include <utility>

class CNode;

class CEngineSceneTest : public CEngineDemoTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// A node of the type under the parent, its properties set from their texts.
    CNode* Make(const char16_t* type, const char16_t* name, const CHandle& parent,
                std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties);

    CHandle m_Root;
};
