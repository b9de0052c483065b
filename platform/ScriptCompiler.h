#pragma once
// Compiling C source in memory (libtcc) and calling what it made under a guard against memory
// faults. Compiled code is native code of this process: callers decide what source may be
// compiled. Main thread only (the guard and libtcc's state are per process).
#include <cstdint>
#include <memory>
#include <string>

/// One compiler state: source compiled into memory, kept while its code may be called.
class CScriptCompiler
{
public:
    /// Receives each compiler message (UTF-8).
    using MessageCallback = void (*)(void* context, const char* message);

    CScriptCompiler();
    ~CScriptCompiler();
    CScriptCompiler(const CScriptCompiler&) = delete;
    CScriptCompiler& operator=(const CScriptCompiler&) = delete;

    /// False when libtcc could not make a state.
    bool IsValid() const { return m_State != nullptr; }
    void SetMessageCallback(MessageCallback callback, void* context);
    void AddIncludePath(const char* path);
    void AddLibraryPath(const char* path);
    /// libtcc's own option text ("-m64"...).
    void SetOptions(const char* options);
    /// Makes the address known to the compiled code under the name.
    void AddSymbol(const char* name, const void* address);
    /// Compiles the source (named file for messages) and relocates it into memory.
    bool CompileAndRelocate(const char* source, const char* fileName);
    /// The address of a compiled symbol, null when missing or not relocated.
    void* FindSymbol(const char* name) const;

private:
    struct TCCState* m_State = nullptr;
    bool m_Relocated = false;
};

/// Calls function(context) with SIGSEGV and SIGBUS caught on a stack of their own: false when
/// the call faulted (its frames are abandoned). Other signals are left alone.
bool CallGuarded(void (*function)(void* context), void* context);

/// The installed locale name ("de_DE.UTF-8"...) that serves the language code, else "C.UTF-8".
std::string FindCharacterLocale(const std::u16string& languageCode);
/// The same search over a given set of installed locales.
std::string FindCharacterLocale(const std::u16string& languageCode, bool (*installed)(const std::string& name));
/// Sets the character-type category (only LC_CTYPE) from the language code; the name set.
std::string SetCharacterLocale(const std::u16string& languageCode);
