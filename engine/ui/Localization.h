#pragma once
// Localization: the single `System:Localization` node with the current language, the `Language`
// nodes and the localized string types whose texts live in language files, and the hooks the
// node-file reader and writer and the game call. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstdint>
#include <string>

/// `System:Localization`: the current language (`Language`, a `Language` node) and its name and
/// code. Making it registers the language and localized-string types; destroying it
/// unregisters them.
class CSystemLocalization : public CNode
{
public:
    explicit CSystemLocalization(const char16_t* name);
    ~CSystemLocalization() override;

    /// `Language`: copies the language's `Language` and `Iso` texts into `LanguageName` and
    /// `LanguageIso` (empty without a language).
    void OnPropertyChanged(CProperty* property) override;

    /// The current language's code ("en"...), empty when no language is chosen.
    const std::u16string& GetCurrentLanguage();
    /// Sets the code directly, for code that runs without language nodes.
    void SetCurrentLanguage(const char16_t* language);
    /// Selects the next or previous live `Language` node, wrapping; false when nothing changed.
    bool SelectNextLanguage();
    bool SelectPreviousLanguage();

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

/// `Language`: one language's display name (`Language`) and file code (`Iso`).
class CLanguage : public CNode
{
public:
    explicit CLanguage(const char16_t* name);
    ~CLanguage() override;
    CPropertyString& LanguageProperty() { return m_Language; }
    CPropertyString& IsoProperty() { return m_Iso; }

private:
    CPropertyString m_Language;
    CPropertyString m_Iso;
};

/// `String:Localization`: a text whose `Value` lives in the language files, not the node file.
class CStringLocalization : public CString
{
public:
    explicit CStringLocalization(const char16_t* name);
    /// The current text; scripts run with the arguments.
    virtual std::u16string GetText(const int32_t* arguments, size_t count);
};

/// `String:Localization:Vector`: a localized list of lines.
class CStringLocalizationVector : public CStringLocalization
{
public:
    explicit CStringLocalizationVector(const char16_t* name) : CStringLocalization(name) {}
};

/// `String:Localization:Script`: a localized text made by a script from arguments.
class CStringLocalizationScript : public CStringLocalization
{
public:
    explicit CStringLocalizationScript(const char16_t* name) : CStringLocalization(name) {}
};

CNode* CreateSystemLocalizationNode(const char16_t* name);
/// The live localization system, or null.
CSystemLocalization* GetLocalizationSystem();

/// Writes the node file's language file for the current language. The language-file format
/// comes with the localization subsystem: until then nothing is written and the answer is false.
bool SaveFileLocalization(void* ignored, const CHandle& groupFile);
/// Reads the node file's language file ("%ls.%ls.loc") for the language and sets the texts of
/// the localized strings below it; false until the language-file reader exists.
bool LoadLocalizationFile(CSystemLocalization* system, const CHandle& groupFile, const char16_t* language);
/// Runs a localization script with the arguments; until scripts run, the script's `Value`.
std::u16string RunLocalizationScript(const CHandle& script, const int32_t* arguments, size_t count);
