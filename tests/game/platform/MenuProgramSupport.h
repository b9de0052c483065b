// The program's engine and game over the source tree's data, run once for a suite until the main
// menu is current (that takes seconds), with a fresh user folder. Each test starts from the menu
// and may send events as the controls do: from a button that was last clicked, one that was last
// pressed, or from a node that is no button.
#pragma once

#include "tests/support/ScenarioFixture.h"

#include "engine/files/FileSystem.h"

#include "engine/core/Event.h"
#include "engine/ui/Control.h"
#include "game/platform/MenuMods.h"
#include "game/platform/StateMenu.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

class CMenuProgramTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Previous = std::filesystem::current_path();
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        // A test before may have asked for the working folder elsewhere: the program finds its data
        // from the working folder it starts in.
        FreeEngineFolders();
        const char* home = std::getenv("HOME");
        if (home != nullptr)
            std::filesystem::remove_all(std::filesystem::path(home) / "Documents" / "Brevalin Games" / "Dunmereth");
        SetApplicationName(kProductName);
        ResetLogForTesting();
        ResetStartupForTesting();
        s_Running = RunUntilMenu();
    }

    static void TearDownTestSuite()
    {
        ResetStartupForTesting();
        if (s_Types)
            UnregisterGameTypes();
        s_Types = false;
        ClearStateTable();
        if (s_Engine)
            EngineShutdown();
        s_Engine = false;
        DestroyRootNode();
        std::filesystem::current_path(s_Previous);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_Running) << "the program never reached its menu";
        BackToMenu();
        CHandle root = GetRootNode();
        m_Click = CreateNode(CName(u"Ui:Button"), CName(u"ClickedButton"), root);
        m_Press = CreateNode(CName(u"Ui:Button"), CName(u"PressedButton"), root);
        m_Plain = CreateNode(CName(u"Group"), CName(u"NotAButton"), root);
        ASSERT_TRUE(SetControlEvent(m_Click, kButtonClick) && SetControlEvent(m_Press, kButtonPress) &&
                    m_Plain.IsAlive());
    }

    void TearDown() override
    {
        for (CHandle* node : {&m_Click, &m_Press, &m_Plain})
            if (node->IsAlive())
                DeleteNode(*node);
    }

    /// Starts the program and runs its frames until the menu is current; false when it never is.
    static bool RunUntilMenu(int frameLimit = 5000)
    {
        s_Engine = EngineInit();
        if (!s_Engine)
            return false;
        const CHandle module = CreateGameModule();
        if (!module.IsAlive())
            return false;
        s_Types = RegisterGameTypes(module);
        InstallGamePlaySteps();
        return RunFramesUntil([] { return GetCurrentStateId() == kStateIdMenu; }, frameLimit);
    }

    /// Runs the started program's frames until the condition holds; false when it never does.
    static bool RunFramesUntil(const std::function<bool()>& done, int frameLimit)
    {
        for (int frame = 0; frame < frameLimit; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            if (done())
                return true;
            SleepMicroseconds(500);
        }
        return false;
    }

    /// The main menu made current again, as the editor and the pages leave for it.
    static void BackToMenu()
    {
        if (CNode* menu = GetStateTableEntry(kStateIdMenu).As<CNode>())
            menu->SetState(kStateEnabled);
    }

    /// The button's last input, as the button itself records it (without sending its event).
    static bool SetControlEvent(const CHandle& node, uint32_t event)
    {
        auto* button = dynamic_cast<CUiButton*>(node.As<CNode>());
        if (button == nullptr)
            return false;
        button->ControlEventProperty().GetStoredIndex() = event;
        return true;
    }

    /// An event as a control sends it: the control in the target's slot.
    static void Send(const char16_t* name, const CHandle& from) { SendEvent(name, nullptr, from.As<CObject>()); }
    void Click(const char16_t* name) { Send(name, m_Click); }

    static constexpr uint32_t kButtonPress = 1;
    static constexpr uint32_t kButtonRelease = 2;
    static constexpr uint32_t kButtonClick = 3;
    static constexpr uint32_t kButtonDoubleClick = 4;

    CHandle m_Click, m_Press, m_Plain;
    static inline std::filesystem::path s_Previous;
    static inline bool s_Engine = false;
    static inline bool s_Types = false;
    static inline bool s_Running = false;
};

/// The same program with the mods page's reads: the menu state and a shown row of the page's pool.
class CModsProgramTest : public CMenuProgramTest
{
protected:
    static CStateMenu* Menu() { return GetStateTableEntry(kStateIdMenu).As<CStateMenu>(); }
    static CNode* Entry(const char16_t* id)
    {
        CNode* pool = FindNodeAtPath(kModPoolPath).As<CNode>();
        CNode* entry = pool != nullptr ? pool->FindChild(CName(id)).As<CNode>() : nullptr;
        return entry != nullptr && entry->GetStateIndex() != kStateDisabled ? entry : nullptr;
    }
};
