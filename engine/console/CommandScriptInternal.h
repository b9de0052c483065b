#pragma once
// What the command-script interpreter's files share and nothing else includes: how a command's
// tokens are read as numbers, values and property slots, and how a command reports. Main thread
// only.
#include "engine/console/CommandScript.h"
#include "engine/core/PropertyList.h"

#include <cstdint>
#include <string>

namespace ScriptArgs
{
constexpr uint32_t kNone = PropertyIndexNone;
// Time given to Wait and PropertyGo per run: the callers never pass a real time, so a positive
// duration keeps a script waiting and a zero one ends at once.
constexpr uint64_t kRunStepMicroseconds = 0;

/// A line of the log at info level: what a command says to whoever drives the script.
void Say(const char16_t* text);
void Say(const char16_t* format, const std::u16string& argument);
/// A token converted to a value of the type; false when it does not convert.
bool FromText(void* target, uint32_t type, const std::u16string& text);
/// A token as F32 or U32; 0 when it does not convert.
float F32FromText(const std::u16string& text);
uint32_t U32FromText(const std::u16string& text);
/// The node a handle holds, or null once it is gone.
CNode* Live(const CHandle& handle);

/// A property spec split into the property, element and component it names.
struct CSpec
{
    CProperty* property = nullptr;
    uint32_t element = kNone;
    uint32_t component = kNone;
};

/// Splits Name[element].component and looks the name up on the node.
CSpec ParseSpec(CNode* node, const std::u16string& token);
} // namespace ScriptArgs
