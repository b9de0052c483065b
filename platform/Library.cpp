#include "platform/Library.h"

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace
{
std::string ToUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; *p != 0; ++p)
    {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

bool HasExtension(const std::string& path)
{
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
