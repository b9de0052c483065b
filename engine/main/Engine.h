#pragma once
// The engine's three entry points (start, one frame, stop) and its type table: the top of the
// engine, where every folder's node types and pass steps are brought together. All of it
// belongs to the main thread. The frame state it keeps is read through engine/core/Frame.h.
#include "engine/core/Frame.h"

#include <cstdint>

/// Prepares the process, registers the engine's node types, creates "/System" from the system
/// node file and starts the worker pool. False (nothing started) when "/System" cannot be made.
bool EngineInit();
/// One frame: clock, finished jobs, link list, the per-type passes, due events, frame stamp.
void EngineFrame();
/// Unregisters every node type (destroying every node), drops pending events, stops the
/// workers and frees the folder objects. Nothing of the engine may be used afterwards.
void EngineShutdown();

/// "Linux x64 64 bits": the system text logged at start.
const char16_t* GetOsName();

/// The relative path of the system node file, seen from the working folder.
inline constexpr const char16_t* kSystemFilePath = u"../../Data/System/System.qor";

/// Registers the engine's 119 node types in their fixed order (EngineTypes.cpp), after
/// installing every folder's pass steps.
void RegisterEngineNodeTypes();
/// Unregisters the engine's types in the shutdown order (116 names; EngineTypes.cpp).
void UnregisterEngineNodeTypes();
/// The engine's type names in registration order, and their count (119).
const char16_t* GetEngineNodeTypeName(uint32_t index);
uint32_t CountEngineNodeTypes();
/// The shutdown order's names, and their count (116).
const char16_t* GetEngineUnregistrationName(uint32_t index);
uint32_t CountEngineUnregistrationNames();
