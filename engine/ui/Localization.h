#pragma once
// Localization: the single `System:Localization` node with the current language, the `Language`
// nodes, the localized string types whose texts live in language files (one per node file and
// language, "<stem>.<iso>.loc"), the readers and writers of those files and the hooks that the
// node-file reader and writer and the game call. Scripts are in LocalizationScript.h. Main thread
// only.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// Posted whenever a localized string is attached or its text or source changes.
inline constexpr const char16_t* kLocalizationModifiedEvent = u"Localization:Modified";
/// Posted after all language files were loaded or saved.
inline constexpr const char16_t* kLocalizationUpdatedEvent = u"Localization:Updated";
/// What a language file writes in place of a "#" of a text, which the format cannot hold: the
/// reader would end the text there and misread every later entry.
inline constexpr char16_t kLanguageFileMarkStandIn = u'\uFF03';

/// `System:Localization`: the current language (`Language`, a `Language` node) and its name and
/// code. Making it registers the language and localized-string types and lets the node-file
/// reader and writer load and save language files; destroying it undoes both.
class CSystemLocalization : public CNode
{
public:
    explicit CSystemLocalization(const char16_t* name);
    ~CSystemLocalization() override;

    /// `Language`: loads every language file under "/Tarvion" for it (English first), copies its
    /// name and code and sets the character-type locale; the language applied last reloads nothing.
    void OnPropertyChanged(CProperty* property) override;

    /// The current language node, null when none is chosen.
    CNode* GetCurrentLanguageNode();
    /// The current language's code ("en"...), empty when no language is chosen.
    const std::u16string& GetCurrentLanguage();
    /// Selects the next or previous live `Language` node, wrapping; false when nothing changed.
    bool SelectNextLanguage();
    bool SelectPreviousLanguage();
    /// Reads the English and then the code's language file of every node file under "/Tarvion".
    bool LoadAllLocalizations(const std::u16string& iso);
    /// Writes the language files of every node file under "/Tarvion"; only while English is current.
    bool SaveAllLocalizations();

    CPropertyReference& LanguageProperty() { return m_Language; }
    CPropertyString& LanguageNameProperty() { return m_LanguageName; }
    CPropertyString& LanguageIsoProperty() { return m_LanguageIso; }
    CPropertyEvent& SaveProperty() { return m_Save; }
    CPropertyEvent& LoadProperty() { return m_Load; }
    CPropertyEvent& NextProperty() { return m_Next; }
    CPropertyEvent& PrevProperty() { return m_Prev; }

private:
    bool SelectLanguage(bool forward);

    CPropertyReference m_Language;
    CPropertyString m_LanguageName;
    CPropertyString m_LanguageIso;
    CPropertyEvent m_Save;
    CPropertyEvent m_Load;
    CPropertyEvent m_Next;
    CPropertyEvent m_Prev;
    /// The language applied last, so that pointing at it again reloads nothing.
    CHandle m_Applied;
};

/// `Language`: one language's display name (`Language`) and file code (`Iso`), and the header
/// that its scripts compile in front of their body.
class CLanguage : public CNode
{
public:
    explicit CLanguage(const char16_t* name);
    ~CLanguage() override;
    CPropertyString& LanguageProperty() { return m_Language; }
    CPropertyString& IsoProperty() { return m_Iso; }
    /// "Language.h" as read (UTF-8) without its "#include"s.
    const std::string& GetHeader() const { return m_Header; }
    void SetHeader(std::string header)
    {
        m_Header = std::move(header);
        m_HeaderRefused = false;
    }
    /// Empties the header because the file found lies outside the program's data.
    void RefuseHeader()
    {
        m_Header.clear();
        m_HeaderRefused = true;
    }
    /// Whether the last header found was refused (its log line is written once).
    bool IsHeaderRefused() const { return m_HeaderRefused; }

private:
    CPropertyString m_Language;
    CPropertyString m_Iso;
    std::string m_Header;
    bool m_HeaderRefused = false;
};

/// One argument of a localized text: the slot a script's Param macros read.
struct CLocalizationArgument
{
    enum class Kind
    {
        Integer,
        Float,
        String,
        StringArray,
    };
    Kind kind = Kind::Integer;
    int32_t integer = 0;
    float real = 0.0f;
    std::u16string text;
    std::vector<std::u16string> texts;

    static CLocalizationArgument Int(int32_t value);
    static CLocalizationArgument Real(float value);
    static CLocalizationArgument Text(std::u16string value);
    static CLocalizationArgument Texts(std::vector<std::u16string> values);
};
using LocalizationArguments = std::vector<CLocalizationArgument>;

/// `String:Localization`: a text whose `Value` lives in the language files, not the node file.
class CStringLocalization : public CString
{
public:
    explicit CStringLocalization(const char16_t* name);

    /// The node base's, then the path hash from the first path the node gets; posts
    /// "Localization:Modified".
    void SetParent(const CHandle& parent) override;
    /// `Value`: the text is now in the current language; posts "Localization:Modified".
    void OnPropertyChanged(CProperty* property) override;

    /// The current text; scripts run with the arguments.
    virtual std::u16string GetText(const LocalizationArguments& arguments);
    /// What a language file stores: the text (the script source for scripts).
    virtual std::u16string GetString();
    /// Takes a language file's text. trusted: whether the text may become native code (it came
    /// from the program's own data, not from a mod or the user's folder).
    virtual void SetString(const std::u16string& text, bool trusted);

    /// The language the text is in (null: none).
    const CHandle& GetLanguage() const { return m_LanguageNode; }
    void SetLanguage(const CHandle& language) { m_LanguageNode = language; }
    /// The hash of the path the node had when first attached, 0 before.
    uint32_t GetPathHash() const { return m_PathHash; }

protected:
    /// What the value node does with a new `Value` (the pushes to its children).
    void ReactToValue() { OnValueChanged(); }

private:
    CHandle m_LanguageNode;
    uint32_t m_PathHash = 0;
};

/// `String:Localization:Vector`: a localized list of lines; `Value` is `List` joined with line feeds.
class CStringLocalizationVector : public CStringLocalization
{
public:
    explicit CStringLocalizationVector(const char16_t* name);
    ~CStringLocalizationVector() override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyStringVector& ListProperty() { return m_List; }
    /// The lines as plain strings, valid until `List` changes.
    const std::vector<const char16_t*>& GetLines() const { return m_Lines; }

private:
    void RebuildLines();

    CPropertyStringVector m_List;
    std::vector<const char16_t*> m_Lines;
    /// Set while one of the mirrored properties writes the other.
    bool m_Mirroring = false;
};

CNode* CreateSystemLocalizationNode(const char16_t* name);
/// The live localization system, or null.
CSystemLocalization* GetLocalizationSystem();
/// The first live `Language` whose `Iso` is exactly the code; null when none.
CHandle FindLanguage(const std::u16string& iso);
/// h = 7, h = h * 31 + unit over the UTF-16 units (wrapping).
uint32_t HashLocalizationPath(std::u16string_view path);

/// One entry of a language file. untranslated: written with two marks (never loaded).
struct CLanguageFileEntry
{
    std::u16string_view path;
    std::u16string_view text;
    bool untranslated = false;
};
/// Splits a language file's units into entries, in file order.
void ParseLanguageFile(std::u16string_view units, const std::function<void(const CLanguageFileEntry&)>& entry);
/// The file name of a node file's language file: "<stem of File>.<iso>.loc".
std::u16string GetLanguageFileName(const CHandle& groupFile, const std::u16string& iso);

/// Writes the node file's language file for the code; always true.
bool SaveLocalizationFile(const CHandle& groupFile, const std::u16string& iso);
/// Reads the language header and the node file's language file for the code; always true.
bool LoadLocalizationFile(CSystemLocalization* system, const CHandle& groupFile, const std::u16string& iso);
/// The node-file writer's hook: the current language's file; false without a current language.
bool SaveFileLocalization(const CHandle& groupFile);

/// Runs a localization script with integer arguments (the game's years); other strings answer
/// their text.
std::u16string RunLocalizationScript(const CHandle& script, const int32_t* arguments, size_t count);
std::u16string RunLocalizationScript(const CHandle& script, const LocalizationArguments& arguments);
