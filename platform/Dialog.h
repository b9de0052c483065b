#pragma once
// Message boxes. Every box goes through one handler, so that tests and headless runs answer
// them without waiting for a person; the program installs ShowNativeMessageBox to reach one.
// Boxes are shown from the main thread.
#include <cstddef>
#include <cstdint>
#include <string>

/// Shows a box and answers true for OK. withCancel: OK and Cancel, else OK only.
/// owner: the owning window, or -1 for none (system-modal).
using MessageBoxHandler = bool (*)(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel);

/// Installs a handler; null restores the default, which writes the box to standard error and
/// gives the set answer at once.
void SetMessageBoxHandler(MessageBoxHandler handler);
/// The answer of the default handler to boxes with Cancel (OK at start).
void SetMessageBoxAnswer(bool ok);

/// The handler that shows a real box (SDL's, which needs no window of ours) and writes it to
/// standard error as well, for whoever started the program from a terminal. Where no box can be
/// shown (no display) standard error is all, and boxes with Cancel answer OK. The box runs in a
/// child process while the caller waits; a quit signal (GetQuitSignal) closes it, and a box with
/// Cancel then answers Cancel. The text is wrapped with WrapMessageText.
bool ShowNativeMessageBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel);

/// The longest line a box shows, in characters: about 640 pixels of the box's font.
inline constexpr size_t kMessageBoxLineWidth = 80;
/// The text as a box shows it: "\r\n" as "\n", and lines longer than width broken between words;
/// a word longer than a line (a path) is broken after a "/" that keeps the piece within the
/// width, else at the width.
std::u16string WrapMessageText(const std::u16string& text, size_t width = kMessageBoxLineWidth);

/// A box with OK and Cancel, always on top; true when OK was chosen.
bool ShowOkCancelBox(const char16_t* caption, const char16_t* text, intptr_t owner);
/// The same with an OK button only.
void ShowOsMessageBox(const char16_t* caption, const char16_t* text, intptr_t owner);
