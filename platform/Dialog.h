#pragma once
// Message boxes. Every box goes through one handler, so that tests and headless runs answer
// them without waiting for a person, and the window layer can plug in a real box later.
#include <cstdint>

/// Shows a box and answers true for OK. withCancel: OK and Cancel, else OK only.
/// owner: the owning window, or -1 for none (system-modal).
using MessageBoxHandler = bool (*)(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel);

/// Installs a handler; null restores the default, which writes the box to standard error and
/// gives the set answer at once.
void SetMessageBoxHandler(MessageBoxHandler handler);
/// The answer of the default handler to boxes with Cancel (OK at start).
void SetMessageBoxAnswer(bool ok);

/// A box with OK and Cancel, always on top; true when OK was chosen.
bool ShowOkCancelBox(const char16_t* caption, const char16_t* text, intptr_t owner);
/// The same with an OK button only.
void ShowOsMessageBox(const char16_t* caption, const char16_t* text, intptr_t owner);
