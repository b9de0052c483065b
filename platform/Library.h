#pragma once
// Native libraries loaded at run time.

/// Loads a library by file name; a name without an extension also tries ".so". Null on failure.
void* LoadLibraryFile(const char16_t* fileName);
/// An exported symbol, or null.
void* GetLibrarySymbol(void* library, const char* name);
void FreeLibraryFile(void* library);
