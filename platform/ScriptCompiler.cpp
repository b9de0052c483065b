#include "platform/ScriptCompiler.h"

#include <libtcc.h>

#include <clocale>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <locale.h>
#include <vector>

// ---- Compiler -----------------------------------------------------------------------------------

CScriptCompiler::CScriptCompiler() : m_State(tcc_new())
{
    if (m_State != nullptr)
        tcc_set_output_type(m_State, TCC_OUTPUT_MEMORY);
}

CScriptCompiler::~CScriptCompiler()
{
    if (m_State != nullptr)
        tcc_delete(m_State);
}

void CScriptCompiler::SetMessageCallback(MessageCallback callback, void* context)
{
    if (m_State != nullptr)
        tcc_set_error_func(m_State, context, callback);
}

void CScriptCompiler::AddIncludePath(const char* path)
{
    if (m_State != nullptr)
        tcc_add_include_path(m_State, path);
}

void CScriptCompiler::AddLibraryPath(const char* path)
{
    if (m_State == nullptr)
        return;
    tcc_add_library_path(m_State, path);
    // libtcc takes its run-time library (libtcc1.a) from its own folder, not from the library
    // paths, so that folder is the same one.
    tcc_set_lib_path(m_State, path);
}

void CScriptCompiler::SetOptions(const char* options)
{
    if (m_State != nullptr)
        tcc_set_options(m_State, options);
}

void CScriptCompiler::AddSymbol(const char* name, const void* address)
{
    if (m_State != nullptr)
        tcc_add_symbol(m_State, name, address);
}

bool CScriptCompiler::CompileAndRelocate(const char* source, const char* fileName)
{
    if (m_State == nullptr || m_Relocated)
        return false;
    (void)fileName; // libtcc names compiled strings "<string>" itself
    if (tcc_compile_string(m_State, source) == -1)
        return false;
    if (tcc_relocate(m_State, TCC_RELOCATE_AUTO) < 0)
        return false;
    m_Relocated = true;
    return true;
}

void* CScriptCompiler::FindSymbol(const char* name) const
{
    if (m_State == nullptr || !m_Relocated)
        return nullptr;
    return tcc_get_symbol(m_State, name);
}

// ---- Fault guard --------------------------------------------------------------------------------

namespace
{
// Per thread: a fault jumps back only into the call its own thread guards.
thread_local sigjmp_buf g_GuardJump;
thread_local volatile sig_atomic_t g_Guarding = 0;
struct sigaction g_PreviousSegv;
struct sigaction g_PreviousBus;
// Big enough for the handler and what a sanitizer runs inside it.
constexpr size_t kGuardStackSize = 256 * 1024;
thread_local std::vector<char> g_GuardStack;

void OnGuardedFault(int signal, siginfo_t* info, void* context)
{
    // A signal some process sent (kill, raise) is no fault of the script: it must still end the
    // program as it would have without the guard.
    const bool sent = info == nullptr || info->si_code <= 0;
    if (g_Guarding != 0 && !sent)
    {
        g_Guarding = 0;
        siglongjmp(g_GuardJump, 1);
    }
    // Anything else (another thread's fault, a sent signal) goes to the handler that was there
    // before, as if the guard had never been installed.
    const struct sigaction& previous = signal == SIGSEGV ? g_PreviousSegv : g_PreviousBus;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    {
        previous.sa_handler(signal);
        return;
    }
    // The default action: a fault takes it when its instruction runs again; a sent signal is sent
    // once more, pending until this handler returns.
    sigaction(signal, &previous, nullptr);
    if (sent && previous.sa_handler == SIG_DFL)
        raise(signal);
}
} // namespace

bool CallGuarded(void (*function)(void* context), void* context)
{
    if (g_GuardStack.empty())
        g_GuardStack.resize(kGuardStackSize);
    stack_t stack{};
    stack.ss_sp = g_GuardStack.data();
    stack.ss_size = g_GuardStack.size();
    stack_t previousStack{};
    const bool stackSet = sigaltstack(&stack, &previousStack) == 0;

    struct sigaction action{};
    action.sa_sigaction = OnGuardedFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_PreviousSegv);
    sigaction(SIGBUS, &action, &g_PreviousBus);

    bool finished = true;
    if (sigsetjmp(g_GuardJump, 1) == 0)
    {
        g_Guarding = 1;
        function(context);
        g_Guarding = 0;
    }
    else
        finished = false;

    sigaction(SIGSEGV, &g_PreviousSegv, nullptr);
    sigaction(SIGBUS, &g_PreviousBus, nullptr);
    if (stackSet)
        sigaltstack(&previousStack, nullptr);
    return finished;
}

// ---- Character locale ---------------------------------------------------------------------------

namespace
{
bool IsLocaleInstalled(const std::string& name)
{
    locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    freelocale(locale);
    return true;
}

// Languages whose usual country is not their code in capitals.
struct CountryOfLanguage
{
    const char* language;
    const char* country;
};
constexpr CountryOfLanguage kCountries[] = {
    {"en", "US"}, {"en", "GB"}, {"ja", "JP"}, {"zh", "CN"}, {"zh", "TW"}, {"ko", "KR"}, {"pt", "BR"}, {"sv", "SE"},
    {"da", "DK"}, {"cs", "CZ"}, {"el", "GR"}, {"uk", "UA"}, {"ca", "ES"}, {"et", "EE"}, {"he", "IL"}, {"hi", "IN"},
    {"nb", "NO"}, {"nn", "NO"}, {"sl", "SI"}, {"sr", "RS"}, {"vi", "VN"}, {"ar", "EG"}, {"fa", "IR"}, {"ga", "IE"},
    {"ka", "GE"}, {"kk", "KZ"}, {"ms", "MY"}, {"be", "BY"}, {"eu", "ES"}, {"gl", "ES"}, {"cy", "GB"}, {"sq", "AL"},
};

bool IsLetters(const std::string& text)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}
} // namespace

std::string FindCharacterLocale(const std::u16string& languageCode, bool (*installed)(const std::string& name))
{
    // glibc knows no locale named after a bare language ("de"): look for an installed one of a
    // country that speaks it. Only letters reach the locale name.
    std::string code;
    for (char16_t unit : languageCode)
        code.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    std::string language = code;
    std::string country;
    const size_t split = code.find_first_of("-_");
    if (split != std::string::npos)
    {
        language = code.substr(0, split);
        country = code.substr(split + 1);
    }
    for (char& c : language)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : country)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (IsLetters(language) && (country.empty() || IsLetters(country)))
    {
        std::vector<std::string> candidates;
        if (!country.empty())
            candidates.push_back(language + "_" + country);
        std::string upper = language;
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        candidates.push_back(language + "_" + upper);
        for (const CountryOfLanguage& entry : kCountries)
            if (language == entry.language)
                candidates.push_back(language + "_" + entry.country);
        for (const std::string& candidate : candidates)
            if (installed(candidate + ".UTF-8"))
                return candidate + ".UTF-8";
    }
    return "C.UTF-8";
}

std::string FindCharacterLocale(const std::u16string& languageCode)
{
    return FindCharacterLocale(languageCode, IsLocaleInstalled);
}

std::string SetCharacterLocale(const std::u16string& languageCode)
{
    std::string name = FindCharacterLocale(languageCode);
    // Only the character type: numbers keep the "C" form that files and the console rely on.
    if (std::setlocale(LC_CTYPE, name.c_str()) == nullptr)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    return name;
}
