// A native module for the module-node tests: it records every hook the engine calls, in order,
// so that a test can read back what reached the library. Built twice (TestModule and
// TestModuleOther) with a different tag, so that renaming a module node can be followed.
#include "engine/core/Property.h"

#include <cstdint>
#include <cstdio>
#include <string>

#ifndef TEST_MODULE_TAG
#define TEST_MODULE_TAG "TestModule"
#endif

namespace
{
std::string g_Log;
bool g_BeginResult = true;
const void* g_LastNode = nullptr;

void Record(const std::string& entry)
{
    g_Log += entry;
    g_Log += ';';
}

std::string PropertyName(CProperty* property)
{
    std::string name;
    if (property == nullptr)
        return "null";
    for (const char16_t* p = property->GetName(); p != nullptr && *p != 0; ++p)
        name += *p < 0x80 ? static_cast<char>(*p) : '?';
    return name;
}
}

extern "C"
{
// The hooks of a module library.
__attribute__((visibility("default"))) bool Begin(const CHandle* node)
{
    g_LastNode = node;
    Record("Begin");
    return g_BeginResult;
}

__attribute__((visibility("default"))) void End(const CHandle* node)
{
    g_LastNode = node;
    Record("End");
}

__attribute__((visibility("default"))) void Read(CProperty* property)
{
    Record("Read:" + PropertyName(property));
}

__attribute__((visibility("default"))) void Write(CProperty* property)
{
    std::string entry = "Write:" + PropertyName(property);
    // Text values show what the property held when the library heard of the change.
    if (property != nullptr && property->GetType() == ValueTypeString)
    {
        entry += '=';
        for (char16_t c : *static_cast<const std::u16string*>(property->GetValuePointer()))
            entry += c < 0x80 ? static_cast<char>(c) : '?';
    }
    Record(entry);
}

__attribute__((visibility("default"))) void Step()
{
    Record("Step");
}

__attribute__((visibility("default"))) void Notify(uint32_t message, const CHandle* sender, const CHandle* link)
{
    char text[64];
    std::snprintf(text, sizeof text, "Notify:%x:%d:%d", message, sender != nullptr ? 1 : 0, link != nullptr ? 1 : 0);
    Record(text);
}

// What only the tests call.
__attribute__((visibility("default"))) const char* TestModuleTag()
{
    return TEST_MODULE_TAG;
}

__attribute__((visibility("default"))) const char* TestModuleLog()
{
    return g_Log.c_str();
}

__attribute__((visibility("default"))) const void* TestModuleLastNode()
{
    return g_LastNode;
}

/// Empties the record and sets what the next Begin answers.
__attribute__((visibility("default"))) void TestModuleReset(bool beginResult)
{
    g_Log.clear();
    g_BeginResult = beginResult;
    g_LastNode = nullptr;
}
}
