#pragma once
// `State:Exit` (id 3): entered before the program leaves (by the data, or when the main window
// is closed). It writes the autosave when it was opened from the in-game menu and autosaving is
// on, and on "State:Begin" clears the world (game message 3) and answers "State:Success".
#include "game/app/State.h"

/// The node type `State:Exit`.
class CStateExit : public CState
{
public:
    explicit CStateExit(const char16_t* name);
    ~CStateExit() override;

    int32_t GetStateId() override { return kStateIdExit; }
    /// Writes "Autosave" when the previous state is the in-game menu (id 8) and the autosave
    /// setting is not 0, then enters.
    void Enter(const CHandle& previous) override;
    /// The base handling (message 25), then on "State:Begin" message 3 and "State:Success".
    void OnEvent(CEventPayload* event, const char16_t* name) override;
};

/// The name under which the exit writes the autosave.
inline constexpr const char16_t* kAutosaveName = u"Autosave";

/// The single-instance factory: keeps one node and answers it while it lives.
CNode* CreateStateExitNode(const char16_t* name);
const CHandle& GetStateExitNode();
/// Registers `State:Exit` (after `State`).
void RegisterStateExitType();
void UnregisterStateExitType();
