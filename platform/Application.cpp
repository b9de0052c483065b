/*
 * Keeps one process-wide name in a function-local static, built on first use; setting null empties
 * it.
 */
#include "platform/Application.h"

#include <string>

namespace
{
std::u16string& ApplicationName()
{
    static std::u16string name;
    return name;
}
}

const char16_t* GetApplicationName()
{
    const std::u16string& name = ApplicationName();
    return name.empty() ? nullptr : name.c_str();
}

void SetApplicationName(const char16_t* name)
{
    ApplicationName() = name != nullptr ? name : u"";
}
