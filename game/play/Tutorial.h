#pragma once
// The guided tutorial: a chain of numbered steps that leads a new player through the first game.
// Each step speaks a line, shows its text in the tutorial window ("/Tarvion/GUI/TutorialGuided"),
// may frame one element of the game's windows and waits for one named event, whose arrival sets
// the next step. The controller only switches nodes, points references and writes event names;
// what the player sees and hears is the window's node data. One process-wide step number; 0 means
// that no tutorial runs. The play state starts it on a new game with the option on and ends it
// after a load and when it is left. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

class CEventPayload;
class CNode;

/// The window and the nodes it drives (game data).
inline constexpr const char16_t* kGuidedWindowPath = u"/Tarvion/GUI/TutorialGuided";

/// The step shown now; 0 while no tutorial runs.
int32_t GetGuidedStep();
/// The voice file handed to the voice node last (empty before the first and after an end).
const std::u16string& GetLastGuidedVoice();

/// Shows a step: registers "Esc" for step 1, stores the number, clears the play state's `Wiki`,
/// disables the inputs the tutorial holds back, does the step's own work (its voice, the window's
/// content, the awaited event, the polls) and enables the window. Numbers without work (6, 15,
/// 22, 23, 33, 37, 45, 54 and anything outside 1 to 58) only do the common part.
void SetGuidedStep(int32_t step);
/// The tutorial's one event handler: drops the registration that delivered the event (each
/// serves one delivery), then moves the chain on by the event's name. Answers true.
bool OnGuidedEvent(CEventPayload* event, void* userData);
/// Ends the tutorial: every registration of the handler is dropped (a poll still pending then
/// finds nobody to show a step), the held-back inputs come back, a running tutorial leaves the
/// clock at Normal, and the window and its frame, event and accept go off.
void EndGuidedTutorial();
/// Starts the spoken line of a step ("Audio/" + name + "." + language code + ".wav"): nothing
/// without the `Sound:File` type, without a usable language code, or when that file was the last
/// one played.
void PlayGuidedVoice(std::u16string_view name);

/// Whether a language code may become part of a voice file's name: only letters, digits, "_" and
/// "-", at least one of them.
bool IsGuidedVoiceCode(std::u16string_view code);

// The six ways a step fills the window: the pick states of the terrain, the 2D layer and the
// window, the caption, the frame (`TargetArea`), the target-mode event (`Event`), the accept-mode
// event (`Accept`) and the registration for the awaited event. A null text or target leaves the
// reference pointing at nothing.
void ShowStepWaitEvent(CNode* text, const char16_t* event);
void ShowStepCheck(CNode* text);
void ShowStepAccept(CNode* text, CNode* target, const char16_t* event);
void ShowStepTarget(CNode* text, CNode* target, const char16_t* event);
void ShowStepMessage(CNode* text, const char16_t* event);
void ShowStepWait(CNode* text, bool lockWindow);

/// The entry of a UI pool that shows the instance: the first child, in order, that is Enabled,
/// has a `Main` whose global state is Enabled and is bound to the handle. False when none; the
/// out-handle then holds the last child looked at (null for an empty pool).
bool FindPoolEntryOfInstance(CNode* pool, uint32_t handle, CHandle& entry);
/// The instance handle bound to the node or to its nearest ancestor that carries one; -1 when
/// none does.
uint32_t GetBoundInstance(CNode* node);

/// Forgets the step, the last voice and the kept nodes without touching any node (tests).
void ResetGuidedTutorialForTesting();
