// A scenario played through a window manager: the suite starts openbox on the test's display, so
// that the game's window is managed as on a desktop and xdotool's input reaches it as a player's
// would. The frames here run without the scenario runner's step, as the player's program does
// once a game is playing.
#pragma once

#include "game/play/StatePlay.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

class ScenarioWindowManagerFixture : public ScenarioFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        s_Manager = new CWindowManagerProcess;
        s_Managed = s_Manager->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_Manager;
        s_Manager = nullptr;
        s_Managed = false;
    }

    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            EngineFrame();
            UpdateGameFrame();
        }
    }

    /// Runs frames until the test holds (or about ten seconds pass).
    static bool FramesUntil(const std::function<bool()>& test)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            Frames(1);
            if (test())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return test();
    }

    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }

    static inline CWindowManagerProcess* s_Manager = nullptr;
    /// Whether openbox runs: without it the suite's tests skip.
    static inline bool s_Managed = false;
};
