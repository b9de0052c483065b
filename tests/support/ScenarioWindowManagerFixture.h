// A scenario played through a window manager: the suite starts openbox on the test's display, so
// that the game's window is managed as on a desktop and xdotool's input reaches it as a player's
// would. The frames here run without the scenario runner's step, as the player's program does
// once a game is playing.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/render/Device.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Window.h"
#include "game/play/CameraRadial.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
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

    /// A new game on the small land, seed 7, that waits paused as the command line starts it.
    static CScenarioOptions PausedNewGameOptions()
    {
        CScenarioOptions options = SmallNewGameOptions(7);
        options.startsPaused = true;
        return options;
    }

    /// What every real-input test starts from: the scenario started, its window found, the
    /// developer console closed (it opens on an error line, as a machine without sound logs one,
    /// and would lie over the view and take the keys), and the window raised and focused for
    /// xdotool. False when the test is to end here: skipped (no display, openbox or window) or
    /// failed (no xdotool, a scenario that did not start).
    bool StartManaged(const CScenarioOptions& options, int frameLimit = 20000)
    {
        StartManagedSteps(options, frameLimit);
        return !IsSkipped() && !HasFatalFailure();
    }
    bool StartManaged() { return StartManaged(PausedNewGameOptions()); }

    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }

    /// The local map's camera put at the distance over whom it follows and left there, once it
    /// stands still: its easing takes dozens of this build's slow frames, and the person walks off
    /// once the clock runs. Null when there is no such camera or it does not settle.
    static CTxCamera3Radial* HoldCameraOverItsTarget(CEntityLocal& map, float distance)
    {
        auto* camera = dynamic_cast<CTxCamera3Radial*>(map.GetCameraNode());
        if (camera == nullptr)
            return nullptr;
        camera->DistanceProperty().Set(distance);
        Frames(1);
        if (auto* target = dynamic_cast<CTx*>(camera->TargetProperty().GetTargetNode().As<CNode>()))
            camera->InterestPointProperty().Set(target->PositionGlobalProperty().Get());
        camera->TargetProperty().Clear();
        F32X3 last{NAN, NAN, NAN};
        int still = 0;
        const bool settled = FramesUntil([&] {
            const F32X3 p = camera->InterestPointProperty().Get();
            still = std::abs(p.x - last.x) + std::abs(p.z - last.z) < 0.01f ? still + 1 : 0;
            last = p;
            return still >= 5;
        });
        return settled ? camera : nullptr;
    }

    /// Whether nothing stands on the cells a building of the location's entity covers at (u, v):
    /// a site there needs no clearing, and its building rises at the first visit.
    static bool IsBareFootprint(CEntityMap& map, CComponentLocation& location, float u, float v)
    {
        CellList cells;
        if (location.GetCells(kNoInstanceId, cells, u, v, 0.0f) == 0)
            return false;
        uint32_t stride = 0;
        const std::vector<uint32_t>* objects = GetMapOccupancyLayer(map, int32_t(kOccupancyObjects), stride);
        if (objects == nullptr)
            return false;
        for (const GridCell& cell : cells)
            if ((*objects)[size_t(cell.y) * stride + cell.x] != kFreeCell)
                return false;
        return true;
    }

    /// The game's window, its X window and that as xdotool's window argument (after StartManaged).
    CWindow* m_Window = nullptr;
    unsigned long m_XWindow = 0;
    std::string m_XId;

    static inline CWindowManagerProcess* s_Manager = nullptr;
    /// Whether openbox runs: without it the suite's tests skip.
    static inline bool s_Managed = false;

private:
    void StartManagedSteps(const CScenarioOptions& options, int frameLimit)
    {
        if (!s_Managed)
            GTEST_SKIP() << "no display or no openbox (scripts/deps installs it)";
        ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0)
            << "xdotool is missing (scripts/deps installs it)";
        ASSERT_TRUE(StartScenario(options, frameLimit)) << "stopped at phase " << Runner().GetPhase();
        m_Window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
        if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
            GTEST_SKIP() << "no window to draw in";
        if (CNode* console = FindNodeAtPath(u"/System/Console/Console").As<CNode>())
            console->SetState(kStateDisabled);
        m_XWindow = GetXWindow(m_Window->GetWindowHandle());
        ASSERT_NE(m_XWindow, 0u);
        m_XId = std::to_string(m_XWindow);
        ASSERT_TRUE(RunXdotool("windowactivate --sync " + m_XId));
        ASSERT_TRUE(RunXdotool("windowfocus --sync " + m_XId));
    }
};
