// A scenario built as the program builds it, without the program: the engine and the game module
// over the source tree's data, the start-up sequence and State:Load, then the scenario runner's
// new game through the real states. From there the test steps the game clock itself by whole game
// minutes (the frames' play step is held at scale 0), so that every run of a test plays the same
// minutes. The user's folder is a fresh one below the test's HOME.
#pragma once

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/main/Application.h"
#include "game/main/GameTypes.h"
#include "game/main/Startup.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/DeployTools.h"
#include "game/play/StatePlay.h"
#include "game/sim/world/Map.h"
#include "platform/Application.h"
#include "platform/Thread.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

/// The options that start the named scenario with a given seed, everything else as by default.
inline CScenarioOptions SeededScenarioOptions(const char* name, uint32_t seed)
{
    CScenarioOptions options;
    options.name = name;
    options.seed = seed;
    options.seedGiven = true;
    return options;
}

/// A new game on a small land (as --size 256 asks): the full grid is the soaks'.
inline CScenarioOptions SmallNewGameOptions(uint32_t seed)
{
    CScenarioOptions options = SeededScenarioOptions("NewGame", seed);
    options.localSize = 256;
    options.localSizeGiven = true;
    return options;
}

/// Sets a new game's tribe down near the middle of its land, as the player's click in Deploy does.
inline bool DeployTribeNearMiddle()
{
    CEntityLocal* local = GetEntityLocal();
    if (local == nullptr)
        return false;
    const CMapBounds& bounds = local->GetMapBounds();
    float u = 0.0f, v = 0.0f;
    return FindDeployPointNear(0.5f * float(bounds.minColumn + bounds.maxColumn),
                               0.5f * float(bounds.minRow + bounds.maxRow), 60, u, v) &&
           DeployTribeAt(u, v);
}

class ScenarioFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        std::filesystem::remove_all(std::filesystem::path(home) / "Documents" / "Brevalin Games" / "Dunmereth");
        SetApplicationName(kProductName);
        ResetLogForTesting();
        ResetStartupForTesting();
    }

    void TearDown() override
    {
        m_Runner.reset();
        SetPlayClockScale(1.0);
        SetPlayClockStop(kNoPlayClockStop);
        ResetStartupForTesting();
        if (m_GameTypes)
            UnregisterGameTypes();
        ClearStateTable();
        if (m_Started)
            EngineShutdown();
        DestroyRootNode();
        std::filesystem::current_path(m_Previous);
    }

    /// Starts the engine and the game and runs frames until the scenario is in play; false when
    /// it failed (Runner() tells how far it came) or did not get there within the frame limit.
    bool StartScenario(const CScenarioOptions& options, int frameLimit = 5000)
    {
        m_Started = EngineInit();
        if (!m_Started)
            return false;
        const CHandle module = CreateGameModule();
        if (!module.IsAlive())
            return false;
        m_GameTypes = RegisterGameTypes(module);
        InstallGamePlaySteps();
        m_Runner = std::make_unique<CScenarioRunner>(options);
        return RunUntilPlaying(frameLimit);
    }

    /// Starts the engine and the game as the program does, without a scenario: the frames then
    /// lead through loading to the main menu. False when the engine or the module did not start.
    bool StartProgram()
    {
        m_Started = EngineInit();
        if (!m_Started)
            return false;
        const CHandle module = CreateGameModule();
        if (!module.IsAlive())
            return false;
        m_GameTypes = RegisterGameTypes(module);
        InstallGamePlaySteps();
        return true;
    }

    bool RunUntilPlaying(int frameLimit)
    {
        for (int frame = 0; frame < frameLimit && m_Runner->GetPhase() < kScenarioPlaying; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            if (m_Runner->Update() == kScenarioFailed)
                break;
            // While the game's files load, the frames only watch the job workers: on a machine of
            // few cores each frame drawn takes a core from the loading, so they come less often.
            SleepMicroseconds(m_Runner->GetPhase() == kScenarioWaitingForLoad ? 4000 : 500);
        }
        // From here on the test moves the clock.
        SetPlayClockScale(0.0);
        return m_Runner->GetPhase() == kScenarioPlaying;
    }

    /// A further run in the same program (a new game or a load, as the options say) once the
    /// first has started: the game's files are loaded already. False as StartScenario.
    bool RestartScenario(const CScenarioOptions& options, int frameLimit = 5000)
    {
        m_Runner.reset();
        // The clock stands while the frames lead into play: a loaded game keeps the speed it was
        // saved at, and real frame times would pass minutes in steps of their own length, so that
        // no two runs of the test played the same steps.
        SetPlayClockScale(0.0);
        SetPlayClockStop(kNoPlayClockStop);
        m_Runner = std::make_unique<CScenarioRunner>(options);
        m_Runner->SkipWaitForLoad();
        return RunUntilPlaying(frameLimit);
    }

    /// Steps the game clock minute by minute; false when State:Game died meanwhile.
    bool AdvanceMinutes(uint32_t minutes)
    {
        for (uint32_t i = 0; i < minutes; ++i)
        {
            CStateGame* game = Game();
            if (game == nullptr)
                return false;
            game->AdvanceClock(1.0);
        }
        return Game() != nullptr;
    }

    /// One frame of the program with the runner's step (after the days, it saves and ends).
    EScenarioStatus RunFrame()
    {
        EngineFrame();
        UpdateGameFrame();
        return m_Runner->Update();
    }

    /// Restarts as seed 7's "WorldMap" at the region place (fractions of the region map), its
    /// picture written to `picture`, on a local map `localSize` cells across (0: the configured
    /// size), and runs it to its end; true when it ended done with the local map ready.
    bool PlayWorldMapAt(F32X2 place, const std::string& picture, uint32_t localSize = 0)
    {
        CScenarioOptions options = SeededScenarioOptions("WorldMap", 7);
        options.region[0] = place.x;
        options.region[1] = place.y;
        options.regionGiven = true;
        if (localSize != 0)
        {
            options.localSize = localSize;
            options.localSizeGiven = true;
        }
        options.screenshot = picture;
        if (!RestartScenario(options, 20000))
        {
            ADD_FAILURE() << "the restart stopped at phase " << Runner().GetPhase();
            return false;
        }
        EScenarioStatus status = kScenarioRunning;
        const auto started = std::chrono::steady_clock::now();
        while (status == kScenarioRunning &&
               std::chrono::steady_clock::now() - started < std::chrono::duration<double>(kWorldMapReadyLimit + 60.0))
            status = RunFrame();
        if (status != kScenarioDone)
        {
            ADD_FAILURE() << "stopped at phase " << Runner().GetPhase();
            return false;
        }
        CEntityLocal* local = GetEntityLocal();
        return local != nullptr && local->IsMapReady();
    }

    static CStateGame* Game() { return GetStateGameNode().As<CStateGame>(); }
    CScenarioRunner& Runner() { return *m_Runner; }

private:
    std::filesystem::path m_Previous;
    std::unique_ptr<CScenarioRunner> m_Runner;
    bool m_Started = false;
    bool m_GameTypes = false;
};
