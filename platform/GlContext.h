#pragma once
// The OpenGL context over SDL2 (X11 driver, GLX, so that GLEW can load the entry points): one
// context for the whole run, made current on whichever window is about to be drawn. Every
// window made by platform/Window.h can carry it. Main thread only.
#include "platform/Window.h"

#include <cstdint>
#include <string>

/// An opaque OpenGL context.
using GlContextHandle = void*;

/// Makes a context for the window: major.minor in the compatibility profile, or, with major 0,
/// whatever the driver gives by default. Never asks for a no-error context. Null on failure,
/// with SDL's reason in error. The context is current on the window afterwards.
GlContextHandle CreateGlContext(WindowHandle window, int major, int minor, std::string& error);
void DestroyGlContext(GlContextHandle context);
/// False when the driver refuses.
bool MakeGlContextCurrent(GlContextHandle context, WindowHandle window);
/// Presents the window's back buffer.
void SwapGlWindow(WindowHandle window);
/// Asks for the swap interval (-1 adaptive, 0 off, 1 on) for the current window; false when
/// the driver refuses it.
bool SetGlSwapInterval(int interval);
/// The current window's swap interval as the driver reports it.
int GetGlSwapInterval();
/// Loads the entry points and extension flags for the current context; false with GLEW's text.
bool LoadGlEntryPoints(std::string& error);
/// The video memory the driver states for the current context, in MiB; false when it states
/// none (Mesa tells it through GLX_MESA_query_renderer). Needs the entry points loaded.
bool QueryGlVideoMemoryMB(uint32_t& megabytes);
/// Keeps the loaded GL driver modules, and every module with thread-local storage, in memory
/// until the process ends: their blocks still live at exit, and a leak checker can only name
/// them (and walk the threads' storage) while the module is mapped.
void PinGlDriverModules();
