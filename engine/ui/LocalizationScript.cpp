/*
 * Turns a script's source into native code and runs it to make a localized text. GetText drives
 * this: it compiles when no compiled code is held, packs each argument into one pointer-sized
 * slot, runs the function through CallGuarded and copies the shared output buffer into `Value`.
 * BuildSource puts the prologue and the language's header in front of the body, and the prologue's
 * Param macros read the slots in the order they were packed. Scripts call back into the string
 * functions here, which bound their writes by the buffer they land in. A change of `Script` drops
 * the compiled code, so the next GetText starts over.
 */
#include "engine/ui/LocalizationScript.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "platform/ScriptCompiler.h"
#include "platform/Utf.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <utility>
#include <vector>

// wchar_t is 32 bits here: scripts see UTF-32 and the conversions happen at the call. swprintf
// takes the buffer size, and a float argument is the low 32 bits of its slot read as a float
// (casting a pointer to float is not C).
const char* const kScriptPrologue =
    "#define UNICODE\n"
    "#include <stdarg.h>\n"
    "#include <wchar.h>\n"
    "static const wchar_t* vString[] = {L\"\",L\"\",L\"\",L\"\",L\"\",L\"\",L\"\",L\"\",L\"\",L\"\"};\n"
    "static const int nInt = 0;\n"
    "static const float nFloat = 0.0f;\n"
    "#define ParamStr(n) const wchar_t* n=(const wchar_t*)(iArg<nArgs?vArgs[iArg++]:L\"\")\n"
    "#define ParamInt(n) int n=(iArg<nArgs?(int)(long long)vArgs[iArg++]:nInt)\n"
    "#define ParamFloat(n) float n=(iArg<nArgs?((union{const void* p;float f;}){vArgs[iArg++]}).f:nFloat)\n"
    "#define ParamStrArray(n) const wchar_t** n=(const wchar_t**)(iArg<nArgs?vArgs[iArg++]:&vString)\n"
    "#define StrLength wcslen\n"
    "extern wchar_t* StrAdd(wchar_t* sOut,const wchar_t* s);\n"
    "extern wchar_t* StrCopy(wchar_t* sOut,const wchar_t* s);\n"
    "#define IntAdd(sOut,n) {wchar_t sNumber[16];swprintf(sNumber,16,L\"%i\",n); StrAdd(sOut,sNumber);}\n"
    "#define FloatAdd(sOut, n, nCount) {wchar_t sNumber[16];swprintf(sNumber,16,L\"%.2f\",n); StrAdd(sOut,sNumber);}\n"
    "extern int IntAbs(int i);\n"
    "extern int StrEqual(const wchar_t* s0,const wchar_t* s1,unsigned int nLen);\n"
    "extern const wchar_t* StrCap(const wchar_t* s);\n"
    "extern const wchar_t* StrLower(const wchar_t* s);\n"
    "extern const wchar_t* StrUpper(const wchar_t* s);\n";

namespace
{
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr const char* kIncludePath = "../../Data/System/Script/tcc/include";
constexpr const char* kLibraryPath = "../../Data/System/Script/tcc/lib";

wchar_t g_Output[kScriptOutputUnits];
// One buffer per function, so a script can hold a StrCap and a StrLower result at once; a second
// call of the same function overwrites the first one's text.
wchar_t g_CapBuffer[kScriptHostUnits];
wchar_t g_LowerBuffer[kScriptHostUnits];
wchar_t g_UpperBuffer[kScriptHostUnits];

int IntAbs(int i)
{
    // Negating INT_MIN overflows int, so it comes back unchanged: the one input with a negative
    // result.
    return i == INT_MIN ? i : (i < 0 ? -i : i);
}

int StrEqual(const wchar_t* s0, const wchar_t* s1, unsigned int length)
{
    // A length of 0 compares the whole strings: "abc" and "abd" are equal for length 2 and differ
    // for length 0.
    if (length > 0)
        return std::wcsncmp(s0, s1, length) == 0 ? 1 : 0;
    return std::wcscmp(s0, s1) == 0 ? 1 : 0;
}

/// Copies at most 255 units and the terminator, so a long text cannot run past the buffer.
wchar_t* CopyBounded(wchar_t* buffer, const wchar_t* text)
{
    size_t i = 0;
    // The bound keeps one unit for the terminator. Null text ends the loop at once and leaves an
    // empty string.
    for (; text != nullptr && text[i] != 0 && i + 1 < kScriptHostUnits; ++i)
        buffer[i] = text[i];
    buffer[i] = 0;
    return buffer;
}

/// The end of the buffer a text is written into: the shared output's or a host buffer's end when
/// the destination lies in one of them. A script's own array has no size the host can know; it
/// is held to the host buffers' size.
const wchar_t* WritableEnd(const wchar_t* destination)
{
    for (const auto& [begin, units] : {std::pair<const wchar_t*, size_t>{g_Output, kScriptOutputUnits},
                                       {g_CapBuffer, kScriptHostUnits},
                                       {g_LowerBuffer, kScriptHostUnits},
                                       {g_UpperBuffer, kScriptHostUnits}})
    {
        // The addresses are compared as integers because C++ does not specify the order of
        // pointers into different arrays.
        const auto at = reinterpret_cast<uintptr_t>(destination);
        const auto first = reinterpret_cast<uintptr_t>(begin);
        if (at >= first && at < first + units * sizeof(wchar_t))
            return begin + units;
    }
    return destination + kScriptHostUnits;
}

/// Writes the text at destination + offset, cut where the buffer ends, and always terminates.
/// The text may lie in the same buffer (a script appending its own output).
wchar_t* WriteBounded(wchar_t* destination, size_t offset, const wchar_t* text)
{
    // Room counts from the destination, not from the start of its buffer: writing at g_Output +
    // 4000 leaves 4096 - 4000 = 96 units, 95 for text and one for the terminator.
    const size_t room = static_cast<size_t>(WritableEnd(destination) - destination);
    if (offset >= room)
        offset = room - 1;
    size_t length = 0;
    // The length is settled before anything is written. When a script appends sOut to itself, the
    // first unit written replaces the terminator that ends the source, so counting while copying
    // would run on.
    while (text != nullptr && offset + length + 1 < room && text[length] != 0)
        ++length;
    if (length != 0)
        std::memmove(destination + offset, text, length * sizeof(wchar_t));
    destination[offset + length] = 0;
    return destination;
}

// A long argument (a name the player typed) reaches these: they never write past the buffer.
wchar_t* StrCopy(wchar_t* destination, const wchar_t* text)
{
    if (destination == nullptr)
        return destination;
    return WriteBounded(destination, 0, text);
}

wchar_t* StrAdd(wchar_t* destination, const wchar_t* text)
{
    if (destination == nullptr)
        return destination;
    const size_t room = static_cast<size_t>(WritableEnd(destination) - destination);
    size_t length = 0;
    // The scan stops at the room, so a destination without a terminator is not read past its end;
    // WriteBounded then pulls the offset back to the last unit and adds no text.
    while (length < room && destination[length] != 0)
        ++length;
    return WriteBounded(destination, length, text);
}

const wchar_t* StrCap(const wchar_t* text)
{
    CopyBounded(g_CapBuffer, text);
    // Empty text stays empty, since towupper maps 0 to 0. The case mapping here and in the next
    // two functions follows the character-type locale.
    g_CapBuffer[0] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(g_CapBuffer[0])));
    return g_CapBuffer;
}

const wchar_t* StrLower(const wchar_t* text)
{
    CopyBounded(g_LowerBuffer, text);
    for (wchar_t* unit = g_LowerBuffer; *unit != 0; ++unit)
        *unit = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*unit)));
    return g_LowerBuffer;
}

// Upper-cases: a script asking for StrUpper wants capitals.
const wchar_t* StrUpper(const wchar_t* text)
{
    CopyBounded(g_UpperBuffer, text);
    for (wchar_t* unit = g_UpperBuffer; *unit != 0; ++unit)
        *unit = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*unit)));
    return g_UpperBuffer;
}

std::wstring ToWide(const std::u16string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char32_t unit = text[i];
        // A high surrogate followed by a low one becomes one unit: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        {
            wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        }
        else if (unit >= 0xD800 && unit < 0xE000)
            wide.push_back(static_cast<wchar_t>(0xFFFD));
        else
            wide.push_back(static_cast<wchar_t>(unit));
    }
    return wide;
}

std::u16string FromWide(const wchar_t* text, size_t limit)
{
    std::u16string out;
    // The limit ends the read when the script has filled the buffer without leaving a terminator.
    for (size_t i = 0; i < limit && text[i] != 0; ++i)
    {
        const uint32_t unit = static_cast<uint32_t>(text[i]);
        if (unit >= 0x10000 && unit <= 0x10FFFF)
        {
            // The reverse of ToWide: 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D give D83D
            // and whose low ten bits 0x200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((unit - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((unit - 0x10000) & 0x3FF)));
        }
        else if (unit > 0x10FFFF || (unit >= 0xD800 && unit < 0xE000))
            out.push_back(u'\uFFFD');
        else
            out.push_back(static_cast<char16_t>(unit));
    }
    return out;
}

void OnCompilerMessage(void* context, const char* message)
{
    // The context is the node that Compile registered. A null message becomes empty text because
    // ReportScriptError hands it to sscanf.
    if (auto* script = static_cast<CStringLocalizationScript*>(context))
        script->ReportScriptError(message != nullptr ? message : "");
}

// Holds all that one run needs behind a single pointer, since RunCall gets nothing but its
// context.
struct CCall
{
    void (*function)(wchar_t*, const void**, int);
    const void** slots;
    int count;
};

void RunCall(void* context)
{
    auto* call = static_cast<CCall*>(context);
    call->function(g_Output, call->slots, call->count);
}
} // namespace

CStringLocalizationScript::CStringLocalizationScript(const char16_t* name)
    : CStringLocalization(name), m_Script(u"Script", u"", 0)
{
    // `Value` holds the last text made (or compiler message): copied, never saved nor pushed.
    ValueProperty().SetFlags(PropertyFlagCopied);
    AddProperty(&m_Script);
    (void)kPushFlags;
}

CStringLocalizationScript::~CStringLocalizationScript()
{
    // m_Script is destroyed before the base class, so the node has to let go of it here.
    RemovePropertiesDownTo(&m_Script);
}

void CStringLocalizationScript::OnPropertyChanged(CProperty* property)
{
    // GetText and ReportScriptError write `Value` themselves; passing that on to the base would
    // announce each new result as a modified text.
    if (property == &ValueProperty())
        return;
    if (property != &m_Script)
    {
        CStringLocalization::OnPropertyChanged(property);
        return;
    }
    // m_Function points into code that m_Compiler made, so the two go together. The null compiler
    // is also what makes the next GetText compile.
    m_Compiler.reset();
    m_Function = nullptr;
    m_Faulted = false;
    // Takes over the flag SetString left and puts it back to true, so a later direct write to
    // `Script` is not judged by an earlier language file.
    m_Trusted = m_NextSourceTrusted;
    m_NextSourceTrusted = true;
    m_RefusalLogged = false;
    PostEvent(kLocalizationModifiedEvent, 0.0);
    ReactToValue();
}

std::u16string CStringLocalizationScript::GetString()
{
    return m_Script.Get();
}

void CStringLocalizationScript::SetString(const std::u16string& text, bool trusted)
{
    m_NextSourceTrusted = trusted;
    m_Script.Set(text);
    // Covers a Set that raises no change: the flag must not stay false for the next writer.
    m_NextSourceTrusted = true;
}

std::string CStringLocalizationScript::BuildSource()
{
    std::string source = kScriptPrologue;
    // Without a language the cast gives null and the script is compiled with no header.
    if (auto* language = dynamic_cast<CLanguage*>(GetLanguage().As<CNode>()))
        source += language->GetHeader();
    source += "\n";
    source += "void Localization(wchar_t* sOut, const void** vArgs, int nArgs)\n{\nint iArg = 0;\n";
    source += ToUtf8(m_Script.Get().c_str());
    // The line feed keeps the closing brace out of a "//" comment on the body's last line.
    source += "\n}";
    return source;
}

void CStringLocalizationScript::Compile()
{
    // Has to be set before compiling: ReportScriptError runs as the compiler's callback and quotes
    // lines from it.
    m_Source = BuildSource();
    m_Compiler = std::make_unique<CScriptCompiler>();
    m_Function = nullptr;
    // The unusable compiler object is kept on purpose of GetText's null test: no new attempt and
    // no second log line until `Script` changes.
    if (!m_Compiler->IsValid())
    {
        PrintLog(kLogWarning, u"Localization script '%ls': the compiler could not start", GetPathText().c_str());
        return;
    }
    m_Compiler->AddIncludePath(kIncludePath);
    m_Compiler->AddLibraryPath(kLibraryPath);
    m_Compiler->SetOptions("-mms-bitfields");
    m_Compiler->SetOptions("-m64");
    m_Compiler->SetMessageCallback(OnCompilerMessage, this);
    m_Compiler->AddSymbol("IntAbs", reinterpret_cast<const void*>(&IntAbs));
    m_Compiler->AddSymbol("StrEqual", reinterpret_cast<const void*>(&StrEqual));
    m_Compiler->AddSymbol("StrAdd", reinterpret_cast<const void*>(&StrAdd));
    m_Compiler->AddSymbol("StrCopy", reinterpret_cast<const void*>(&StrCopy));
    m_Compiler->AddSymbol("StrCap", reinterpret_cast<const void*>(&StrCap));
    m_Compiler->AddSymbol("StrLower", reinterpret_cast<const void*>(&StrLower));
    m_Compiler->AddSymbol("StrUpper", reinterpret_cast<const void*>(&StrUpper));
    // On failure m_Function stays null, and GetText answers with `Value`, where ReportScriptError
    // put the last compiler message.
    if (m_Compiler->CompileAndRelocate(m_Source.c_str(), "<string>"))
        m_Function = reinterpret_cast<Function>(m_Compiler->FindSymbol("Localization"));
}

std::u16string CStringLocalizationScript::GetText(const LocalizationArguments& arguments)
{
    // Stands before the compile step, so a refused source never gets to the compiler. The log line
    // comes once per source, as a change of `Script` resets m_RefusalLogged.
    if (!m_Trusted)
    {
        if (!m_RefusalLogged)
        {
            m_RefusalLogged = true;
            PrintLog(kLogWarning,
                     u"Localization script '%ls' not compiled: its source comes from outside the program's data "
                     u"(a mod or the user's folder)",
                     GetPathText().c_str());
        }
        // Written only when there is something to clear, so repeated calls raise no change.
        if (!ValueProperty().Get().empty())
            ValueProperty().Set(u"");
        return std::u16string();
    }
    // Tests the compiler and not the function, so a source that failed to compile is not compiled
    // again on each call.
    if (m_Compiler == nullptr)
        Compile();
    if (m_Faulted)
        return kScriptErrorText;
    if (m_Function == nullptr)
        return ValueProperty().Get();

    // Strings go to the script as UTF-32 copies that live until the call returns.
    std::vector<std::wstring> texts;
    // One pointer table per string array. A slot holds the table's address, so the tables have to
    // live until the call returns.
    std::vector<std::vector<const wchar_t*>> arrays;
    texts.reserve(arguments.size() * 4);
    arrays.reserve(arguments.size());
    std::vector<const void*> slots;
    for (const CLocalizationArgument& argument : arguments)
    {
        switch (argument.kind)
        {
        case CLocalizationArgument::Kind::Integer:
            // Sign-extended to pointer width; ParamInt cuts it back to int, so -5 travels as
            // 0xFFFFFFFFFFFFFFFB and arrives as -5.
            slots.push_back(reinterpret_cast<const void*>(static_cast<intptr_t>(argument.integer)));
            break;
        case CLocalizationArgument::Kind::Float:
        {
            // The bit pattern travels, not a converted number: 1.0f goes as 0x3F800000 in the low
            // 32 bits, where ParamFloat's union reads it.
            uint32_t bits = 0;
            static_assert(sizeof(bits) == sizeof(argument.real));
            std::memcpy(&bits, &argument.real, sizeof(bits));
            slots.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(bits)));
            break;
        }
        case CLocalizationArgument::Kind::String:
            texts.push_back(ToWide(argument.text));
            slots.push_back(texts.back().c_str());
            break;
        case CLocalizationArgument::Kind::StringArray:
        {
            std::vector<const wchar_t*> pointers;
            for (const std::u16string& text : argument.texts)
            {
                texts.push_back(ToWide(text));
                pointers.push_back(texts.back().c_str());
            }
            arrays.push_back(std::move(pointers));
            slots.push_back(arrays.back().data());
            break;
        }
        }
    }
    // Scripts build their text by appending, so without this the previous run's text, perhaps
    // another node's, would stay in front.
    g_Output[0] = 0;
    // The count lets the Param macros fall back: a script that reads two integers but is given one
    // gets 0 for the second.
    CCall call{m_Function, slots.data(), static_cast<int>(slots.size())};
    std::u16string text;
    if (CallGuarded(RunCall, &call))
        text = FromWide(g_Output, kScriptOutputUnits);
    else
    {
        // After a fault the output buffer is not read, and the test above keeps the function from
        // running again until a new `Script` clears the flag.
        m_Faulted = true;
        text = kScriptErrorText;
        PrintLog(kLogWarning, u"Localization script '%ls' faulted: it answers \"%ls\" until its Script changes",
                 GetPathText().c_str(), kScriptErrorText);
    }
    ValueProperty().Set(text);
    return ValueProperty().Get();
}

void CStringLocalizationScript::ReportScriptError(const char* message)
{
    const std::u16string text = ToUtf16(message);
    std::u16string report = u"Compiling error in " + GetPathText() + u"\n" + text + u"\n";
    unsigned line = 0;
    // Skips to the first colon and reads the number after it: "<string>:25: error" gives 25. A
    // message without such a number is logged with no excerpt.
    if (std::sscanf(message, "%*[^:]:%u", &line) == 1 && line != 0)
    {
        std::string source = m_Source;
        if (source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
            static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF)
            source.erase(0, 3);
        const std::u16string decoded = ToUtf16(source.c_str());
        std::vector<std::u16string> lines;
        size_t start = 0;
        while (true)
        {
            const size_t end = decoded.find(u'\n', start);
            lines.push_back(decoded.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
            if (end == std::u16string::npos)
                break;
            start = end + 1;
        }
        const size_t first = line > 2 ? line - 2 : 1;
        const size_t last = std::min<size_t>(lines.size(), static_cast<size_t>(line) + 3);
        for (size_t k = first; k <= last; ++k)
            report += ToUtf16(std::to_string(k).c_str()) + u" - " + lines[k - 1] + u"\n";
    }
    PrintLog(kLogWarning, u"%ls", report.c_str());
    // `Value` gets the bare message, without the excerpt, and each further message replaces the
    // one before.
    ValueProperty().Set(text);
}
