#pragma once
// The engine's three entry points (start, one frame, stop) and the frame state that every other
// subsystem reads. All of it belongs to the main thread; only the change counter
// (engine/core/ChangeStamp.h) may be read and advanced from other threads.
#include "engine/core/ChangeStamp.h"

#include <cstdint>

class CFileSystem;

/// Prepares the process, registers the engine's node types, creates "/System" from the system
/// node file and starts the worker pool. False (nothing started) when "/System" cannot be made.
bool EngineInit();
/// One frame: clock, finished jobs, link list, the per-type passes, due events, frame stamp.
void EngineFrame();
/// Unregisters every node type (destroying every node), drops pending events, stops the
/// workers and frees the folder objects. Nothing of the engine may be used afterwards.
void EngineShutdown();

/// Engine clock at the start of the current frame (microseconds since 1970).
uint64_t GetFrameTime();
/// Seconds between the last two frames, narrowed to float.
float GetFrameDelta();
/// Seconds between the last two frames.
double GetFrameDeltaF64();
/// The change counter's value at the end of the last frame.
uint64_t GetFrameStamp();
/// Completed frames.
uint32_t GetFrameCount();
/// The monotonic microsecond reading the current frame's delta was taken from.
uint64_t GetFrameMonotonicReading();
/// "Linux x64 64 bits": the system text logged at start.
const char16_t* GetOsName();

/// The native file system rooted at the current folder; made on first use, freed at shutdown.
CFileSystem* GetWorkFolder();
/// The native file system rooted at the user's Documents folder; made on first use.
CFileSystem* GetDocumentsFolder();
/// The native file system without a root (paths used unchanged); made on first use.
CFileSystem* GetNativeFileSystem();

/// The relative path of the system node file, seen from the working folder.
inline constexpr const char16_t* kSystemFilePath = u"../../Data/System/System.qor";

/// Registers the engine's 117 node types in their fixed order (EngineTypes.cpp).
void RegisterEngineNodeTypes();
/// Unregisters the engine's types in the shutdown order (116 names; EngineTypes.cpp).
void UnregisterEngineNodeTypes();
/// The engine's type names in registration order, and their count (117).
const char16_t* GetEngineNodeTypeName(uint32_t index);
uint32_t CountEngineNodeTypes();
/// The shutdown order's names, and their count (116).
const char16_t* GetEngineUnregistrationName(uint32_t index);
uint32_t CountEngineUnregistrationNames();
