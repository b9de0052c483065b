#pragma once
// Entity texts and debug display: what fills an instance's "Name", "Noun" and "Description"
// (CEntity::FillName and its kin, declared on CEntity and built in EntityText.cpp), the debug
// marker pool, and the play state's selection as the layers below the play state reach it.
// Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

class CNode;

/// Writes a UI node's text: its String property "Value", else "Text" (`Ui:TextField`); false
/// when it has neither.
bool SetUiText(CNode& node, std::u16string_view text);

/// A definition name with its words spaced ("DriedFish" reads "Dried Fish"): what a row shows for
/// an entity that has no noun of its own, so that it never shows blank.
std::u16string SpacedWords(std::u16string_view name);

/// The debug marker pool "/Tarvion/Debug/UI3D/Instancer/Pool" (a `Group:Instance`), looked up
/// once and kept; null while it does not exist.
CNode* GetDebugUI3DPool();

/// God mode, the debug switch that requirement, hunger, farming, storage and construction checks
/// consult to skip their limits: true while the node "/Tarvion/Debug/Property/GodMode" exists and
/// its Bool `Value` is true. The node is kept once found; while it is missing (data not loaded
/// yet) each call looks again, so that a switch loaded later still counts.
bool IsGodModeOn();
/// Forgets the kept debug nodes (tests, and a rebuilt tree: a dead handle is looked up anyway).
void ResetDebugNodeLookups();

// ---- The play state's selection ---------------------------------------------------------------
// The play state lives above the simulation; it installs these so that entities and components
// below it can select an instance and read what is selected.
struct CSelectionHook
{
    /// CStateGamePlay::SetSelection: an instance handle, or -1 for none.
    void (*set)(uint32_t handle) = nullptr;
    /// The current selection, -1 when none.
    uint32_t (*get)() = nullptr;
};
void SetSelectionHook(const CSelectionHook& hook);
/// Selects an instance (-1: nothing); nothing happens without a play state.
void SelectInstance(uint32_t handle);
/// The selected instance's handle, -1 when none or without a play state.
uint32_t GetSelectedInstance();
