#pragma once
// `String:Localization:Script`: a localized text made at run time by a C function body that the
// language file holds, compiled in memory (libtcc) on first use with the language's header in
// front, and called with the caller's arguments under a guard against memory faults. The source
// is native code of this process, so only sources from the program's own data or set by the
// program or the console are compiled. Main thread only (the output buffers are shared).
#include "engine/ui/Localization.h"

#include <memory>
#include <string>

class CScriptCompiler;

/// What a faulting script answers.
inline constexpr const char16_t* kScriptErrorText = u"<script error>";
/// Units of the shared output buffer, terminator included.
inline constexpr size_t kScriptOutputUnits = 4096;
/// Units of each host function's result buffer, terminator included.
inline constexpr size_t kScriptHostUnits = 256;

class CStringLocalizationScript : public CStringLocalization
{
public:
    explicit CStringLocalizationScript(const char16_t* name);
    ~CStringLocalizationScript() override;

    /// `Value` is output only; `Script` drops the compiled code and posts "Localization:Modified".
    void OnPropertyChanged(CProperty* property) override;
    /// Runs the script with the arguments (compiling it first); the text is also `Value`.
    std::u16string GetText(const LocalizationArguments& arguments) override;
    /// The script source.
    std::u16string GetString() override;
    /// Sets the source; an untrusted one is kept but never compiled.
    void SetString(const std::u16string& text, bool trusted) override;

    /// The compiler's message callback: the message into `Value` and the log with an excerpt of
    /// the generated source around its line.
    void ReportScriptError(const char* message);
    /// The whole generated source of the current `Script` (UTF-8).
    std::string BuildSource();

    CPropertyString& ScriptProperty() { return m_Script; }
    /// Whether the last run faulted (the script then answers "<script error>" until `Script` changes).
    bool HasFaulted() const { return m_Faulted; }

private:
    void Compile();

    CPropertyString m_Script;
    std::unique_ptr<CScriptCompiler> m_Compiler;
    using Function = void (*)(wchar_t* out, const void** arguments, int count);
    Function m_Function = nullptr;
    std::string m_Source;
    bool m_Faulted = false;
    bool m_Trusted = true;
    /// The trust of the next `Script` change: only language files set it false.
    bool m_NextSourceTrusted = true;
    bool m_RefusalLogged = false;
};

/// The 20 lines every script is compiled after (line 1 is line 1 of a compiler message).
extern const char* const kScriptPrologue;
