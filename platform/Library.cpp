/*
 * Wraps dlopen, dlsym and dlclose, turning null handles and names away before they reach the
 * loader.
 */
#include "platform/Library.h"

#include "platform/Utf.h"

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace
{
bool HasExtension(const std::string& path)
{
    // A dot counts only after the last slash: in "mods.d/core" the dot at 4 precedes the slash at
    // 6, so there is no extension.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}
}

void* LoadLibraryFile(const char16_t* fileName)
{
    if (fileName == nullptr || *fileName == 0)
        return nullptr;
    const std::string path = ToUtf8(fileName);
    // RTLD_NOW makes an unresolved function fail the load here, not at its first call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // As the Windows loader adds ".dll", a bare module name finds its shared object.
    if (library == nullptr && !HasExtension(path))
        library = dlopen((path + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return library;
}

void* GetLibrarySymbol(void* library, const char* name)
{
    if (library == nullptr || name == nullptr)
        return nullptr;
    return dlsym(library, name);
}

void FreeLibraryFile(void* library)
{
    if (library != nullptr)
        dlclose(library);
}
