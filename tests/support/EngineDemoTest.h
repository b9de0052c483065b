// A test that starts the engine over the source tree's data, as the program does, to load one of
// the demos; the engine, the tree and the working folder are put back afterwards.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/Object.h"
#include "engine/main/Engine.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

class CEngineDemoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        m_Started = EngineInit();
    }
    void TearDown() override
    {
        m_Demo.Release();
        if (m_Started)
            EngineShutdown();
        DestroyRootNode();
        std::filesystem::current_path(m_Previous);
    }

    std::filesystem::path m_Previous;
    bool m_Started = false;
    CHandle m_Demo;
};
