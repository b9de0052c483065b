/*
 * Fills localized string nodes with text from UTF-16 language files, one per node file and
 * language, and writes the texts back. A change of the system node's Language property leads to
 * LoadAllLocalizations, which visits the node files below the game root and loads English first,
 * then the chosen language over it, so an untranslated string shows English. Node files built or
 * written at other times join in through a hook object that the system node installs. Strings,
 * hooks and services reach that one node through a shared handle and must cope with its absence.
 * Each string remembers the language its text came from, which decides how it is marked on saving.
 */
#include "engine/ui/Localization.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/ui/LocalizationScript.h"
#include "engine/ui/Ui.h"
#include "platform/ScriptCompiler.h"
#include "platform/Utf.h"

#include <filesystem>
#include <unordered_map>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Without the saved flag, for events and for values that the node file must not keep.
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr const char16_t* kGameRootPath = u"/Tarvion";
constexpr const char16_t* kEnglishIso = u"en";
constexpr const char16_t* kLanguageHeaderName = u"Language.h";

// Empty until CreateSystemLocalizationNode has run, so whoever asks GetLocalizationSystem has to
// check for null.
CHandle g_Localization;

// The length goes along with the pointer because the view can be a slice of a longer text, with no
// terminator at its end.
CName NameView(std::u16string_view text)
{
    return CName(text.data(), static_cast<int32_t>(text.size()));
}

/// A text property of a node by name, empty when it has none.
std::u16string ReadText(CNode* node, const char16_t* name)
{
    if (node == nullptr)
        return std::u16string();
    // The cast gives null for a property of another type too, so that also reads as empty.
    if (auto* text = dynamic_cast<CPropertyString*>(node->GetProperty(name).As<CProperty>()))
        return text->Get();
    return std::u16string();
}

// The user data has to be a CNode pointer, since the static_cast cannot check it. The dynamic_cast
// then turns a node of another type into a plain false. The other three handlers rely on the same
// rule.
bool OnLocalizationNext(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && system->SelectNextLanguage();
}

bool OnLocalizationPrev(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && system->SelectPreviousLanguage();
}

// Reads the current language's files again without a change of selection, which OnPropertyChanged
// would ignore for an unchanged target.
bool OnLocalizationLoad(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    if (system == nullptr || system->GetCurrentLanguageNode() == nullptr)
        return false;
    return system->LoadAllLocalizations(ReadText(system->GetCurrentLanguageNode(), u"Iso"));
}

bool OnLocalizationSave(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && system->SaveAllLocalizations();
}

// This and the next three are the factories that the system's constructor registers by type name;
// they build a node and keep no pointer to it.
CNode* MakeLanguage(const char16_t* name)
{
    return new CLanguage(name);
}
CNode* MakeStringLocalization(const char16_t* name)
{
    return new CStringLocalization(name);
}
CNode* MakeStringLocalizationVector(const char16_t* name)
{
    return new CStringLocalizationVector(name);
}
CNode* MakeStringLocalizationScript(const char16_t* name)
{
    return new CStringLocalizationScript(name);
}

bool IsGroupFile(CNode* node)
{
    return dynamic_cast<CGroupFile*>(node) != nullptr;
}

/// Each descendant of the node before its children (the node itself not); nested node files are
/// visited, and entered only when enterFiles.
void WalkDescendants(CNode* node, bool enterFiles, const std::function<void(CNode*)>& visit)
{
    if (node == nullptr)
        return;
    // A copy: loading a file may change the children under the walk.
    const std::vector<CHandle> children = node->GetChildren();
    // The copy holds handles, so a child destroyed by an earlier visit is noticed and skipped
    // instead of being read.
    for (const CHandle& child : children)
    {
        CNode* current = child.As<CNode>();
        if (current == nullptr)
            continue;
        visit(current);
        // The visitor may have destroyed the node it was given, so the handle is asked again
        // before the raw pointer is used.
        if (!child.IsAlive())
            continue;
        // With a string S and a nested node file B holding a string T, a walk without enterFiles
        // visits S and B but not T; with it, T follows B.
        if (enterFiles || !IsGroupFile(current))
            WalkDescendants(current, enterFiles, visit);
    }
}

/// The file system of the nearest node file at or above the node.
CFileSystem* FileSystemAbove(CNode* node)
{
    // The search begins with the node itself, and a null node simply gives null.
    for (; node != nullptr; node = node->GetParent())
        if (auto* group = dynamic_cast<CFileGroupOwner*>(node))
            return group->GetGroupFileSystem();
    return nullptr;
}

// False means the file is missing or cannot be opened; an empty file gives true with no bytes.
bool ReadWholeFile(CFileSystem* fileSystem, const std::u16string& name, std::vector<uint8_t>& bytes)
{
    if (fileSystem == nullptr || !fileSystem->Exists(name.c_str()))
        return false;
    std::unique_ptr<CStreamReader> reader = fileSystem->OpenRead(name.c_str());
    if (reader == nullptr)
        return false;
    // Sized to the whole file first, then cut to what was really read, so a short read leaves no
    // zero bytes at the end.
    bytes.resize(static_cast<size_t>(reader->Size()));
    const size_t read = bytes.empty() ? 0 : reader->Read(bytes.data(), bytes.size());
    bytes.resize(read);
    return true;
}

/// Whether the file lies in the program's own data (the folder above the run folder) and not in
/// the user's folder, where mods and downloads go: only such language files may carry scripts,
/// which become native code.
bool IsProgramDataFile(CFileSystem* fileSystem, const std::u16string& name)
{
    const char16_t* root = fileSystem != nullptr ? fileSystem->GetRoot(name.c_str()) : nullptr;
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::weakly_canonical(std::filesystem::path(ToUtf8(((root != nullptr ? std::u16string(root) : u"") + name).c_str())), error);
    // A path that cannot be resolved counts as lying outside the program's data.
    if (error)
        return false;
    // For the file /data/Mods/a.loc the folder /data gives "Mods/a.loc" and counts as above it,
    // while /data/Qor gives "../Mods/a.loc" and does not. An empty relative path means the two
    // have no common base.
    auto isUnder = [&file](const std::filesystem::path& folder) {
        std::error_code ignored;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ignored);
        if (ignored || canonical.empty())
            return false;
        const std::filesystem::path relative = file.lexically_relative(canonical);
        return !relative.empty() && *relative.begin() != "..";
    };
    // The user's folder is asked first and wins, because it could itself lie below the data folder
    // and would then pass the last test.
    if (CFileSystem* documents = GetDocumentsFolder())
        if (const char16_t* userRoot = documents->GetRoot(u""); userRoot != nullptr && userRoot[0] != 0)
            if (isUnder(std::filesystem::path(ToUtf8(userRoot))))
                return false;
    // The run folder is <data>/Qor/Bin/x64; the program's data is everything below <data>.
    return isUnder(std::filesystem::current_path(error) / ".." / ".." / "..");
}

// Writes the low byte first whatever the machine's byte order: '#' (0x0023) becomes 23 00, U+FF03
// becomes 03 FF. LoadLocalizationFile joins the pairs in the same order.
void AppendUnits(std::vector<uint8_t>& bytes, std::u16string_view text)
{
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
}
} // namespace

// ---- CSystemLocalization ------------------------------------------------------------------------

namespace
{
// The node-file reader and writer reach the language files through this.
class CLocalizationFileHooks final : public CNodeFileLocalization
{
public:
    // Brings a freshly built node file to the current language. English has to go first, as the
    // second load overwrites just the strings it has a translation for.
    void OnNodeFileBuilt(const CHandle& groupFile) override
    {
        CSystemLocalization* system = GetLocalizationSystem();
        if (system == nullptr || system->GetCurrentLanguageNode() == nullptr)
            return;
        const std::u16string iso = ReadText(system->GetCurrentLanguageNode(), u"Iso");
        if (iso != kEnglishIso)
            LoadLocalizationFile(system, groupFile, kEnglishIso);
        LoadLocalizationFile(system, groupFile, iso);
    }
    void OnNodeFileWritten(const CHandle& groupFile) override { SaveFileLocalization(groupFile); }
};
// A static object, so the pointer handed to SetNodeFileLocalization outlasts any one system node.
CLocalizationFileHooks g_FileHooks;
} // namespace

CSystemLocalization::CSystemLocalization(const char16_t* name)
    : CNode(name), m_Language(u"Language", u"", u"Language", kSavedFlags, 0),
      m_LanguageName(u"LanguageName", u"", PropertyFlagCopied), m_LanguageIso(u"LanguageIso", u"", PropertyFlagCopied),
      m_Save(u"Save", u"Save", OnLocalizationSave), m_Load(u"Load", u"Load", OnLocalizationLoad),
      m_Next(u"Next", u"Next", OnLocalizationNext), m_Prev(u"Prev", u"Prev", OnLocalizationPrev)
{
    for (CPropertyEvent* event : {&m_Save, &m_Load, &m_Next, &m_Prev})
        event->SetFlags(kPushFlags);
    // m_Language has to stay first in this list: the destructor removes the properties down to it.
    AddProperties({&m_Language, &m_LanguageName, &m_LanguageIso, &m_Save, &m_Load, &m_Next, &m_Prev});
    // Node files name these types, so they are registered in this order and removed in reverse.
    RegisterNodeType(u"Language", u"Language definition", MakeLanguage, true).Release();
    RegisterNodeType(u"String:Localization", u"Localization string", MakeStringLocalization, true).Release();
    RegisterNodeType(u"String:Localization:Vector", u"Localization vector", MakeStringLocalizationVector, true)
        .Release();
    RegisterNodeType(u"String:Localization:Script", u"Localization script", MakeStringLocalizationScript, true)
        .Release();
    SetNodeFileLocalization(&g_FileHooks);
}

// The hook goes first, so that no node file is localized through a system that is being taken
// apart. The properties leave the node before the members behind them are destroyed.
CSystemLocalization::~CSystemLocalization()
{
    SetNodeFileLocalization(nullptr);
    UnregisterNodeType(u"String:Localization:Script");
    UnregisterNodeType(u"String:Localization:Vector");
    UnregisterNodeType(u"String:Localization");
    UnregisterNodeType(u"Language");
    RemovePropertiesDownTo(&m_Language);
}

void CSystemLocalization::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Language)
    {
        CNode::OnPropertyChanged(property);
        return;
    }
    m_Language.Pull();
    const CHandle target = m_Language.GetTargetNode();
    // A repeated notice for the language already applied ends here and does not load every file
    // again.
    if (target.Get() == m_Applied.Get())
        return;
    // Recorded before the load, so a notice for the same target that arrives during it stops at
    // the check above.
    m_Applied = target;
    CNode* language = target.As<CNode>();
    // With no language selected, the name and code are cleared but the strings keep the texts they
    // have.
    if (language == nullptr)
    {
        m_LanguageName.Set(u"");
        m_LanguageIso.Set(u"");
        return;
    }
    // Drops the header of an earlier load; LoadLocalizationFile sets it again if it finds one it
    // may use.
    if (auto* definition = dynamic_cast<CLanguage*>(language))
        definition->SetHeader(std::string());
    const std::u16string iso = ReadText(language, u"Iso");
    CHandle self(GetHandle());
    LoadAllLocalizations(iso);
    // Loading changes nodes and may end with this one destroyed, after which no member may be
    // touched.
    if (!self.IsAlive())
        return;
    // The language node is fetched again through its handle, as the load may have removed it; the
    // name then reads as empty.
    m_LanguageName.Set(ReadText(target.As<CNode>(), u"Language"));
    m_LanguageIso.Set(iso);
    const std::string locale = SetCharacterLocale(iso);
    PrintLog(kLogInfo, u"Language '%ls': character type locale %ls", iso.c_str(), ToUtf16(locale.c_str()).c_str());
}

CNode* CSystemLocalization::GetCurrentLanguageNode()
{
    m_Language.Pull();
    return m_Language.GetTargetNode().As<CNode>();
}

// Set only after the load in OnPropertyChanged, so while a switch is loading files this still
// gives the previous code. Code that needs the new one at that time reads Iso from
// GetCurrentLanguageNode.
const std::u16string& CSystemLocalization::GetCurrentLanguage()
{
    return m_LanguageIso.Get();
}

bool CSystemLocalization::SelectNextLanguage()
{
    return SelectLanguage(true);
}

bool CSystemLocalization::SelectPreviousLanguage()
{
    return SelectLanguage(false);
}

// Steps through the live Language nodes in the order their type lists them, wrapping at both ends.
// False if no language is selected yet, so this cannot make the first choice.
bool CSystemLocalization::SelectLanguage(bool forward)
{
    m_Language.Pull();
    const CObject* current = m_Language.GetTargetNode().Get();
    CNodeType* type = FindNodeType(CName(u"Language")).As<CNodeType>();
    if (current == nullptr || type == nullptr)
        return false;
    std::vector<CHandle> live;
    for (const CHandle& instance : type->GetInstances())
        if (instance.IsAlive())
            live.push_back(instance);
    if (live.empty())
        return false;
    const size_t count = live.size();
    // The value count stands for "not in the list"; stepping forward from there gives the first
    // language, stepping back the last.
    size_t position = count;
    for (size_t i = 0; i < count; ++i)
        if (live[i].Get() == current)
            position = i;
    size_t chosen;
    // With three languages, forward from 2 gives 0 and back from 0 gives 2. A single language
    // chooses itself.
    if (forward)
        chosen = position + 1 < count ? position + 1 : 0;
    else
        chosen = position > 0 && position < count ? position - 1 : count - 1;
    m_Language.SetNode(live[chosen]);
    return true;
}

// Also returns true, and posts the event, if the root path finds no node, since the walk then has
// nothing to visit.
bool CSystemLocalization::LoadAllLocalizations(const std::u16string& iso)
{
    CHandle self(GetHandle());
    CName rootPath(kGameRootPath);
    CHandle root = FindNode(this, rootPath, true);
    WalkDescendants(root.As<CNode>(), true, [&](CNode* node) {
        // The walk goes on after this node has died, so each visit checks the handle before it
        // passes the pointer on.
        if (!IsGroupFile(node) || !self.IsAlive())
            return;
        CHandle file(node->GetHandle());
        if (iso != kEnglishIso)
            LoadLocalizationFile(this, file, kEnglishIso);
        LoadLocalizationFile(this, file, iso);
    });
    PostEvent(kLocalizationUpdatedEvent, 0.0);
    return true;
}

// Writes the language file of each node file below the game root, but only while English is
// current; SaveFileLocalization does it for one node file in any language.
bool CSystemLocalization::SaveAllLocalizations()
{
    CNode* language = GetCurrentLanguageNode();
    if (language == nullptr)
        return false;
    const std::u16string iso = ReadText(language, u"Iso");
    if (iso != kEnglishIso)
    {
        PrintLog(kLogError, u"Localizations NOT saved, current language (%ls) need to be english", iso.c_str());
        return false;
    }
    CName rootPath(kGameRootPath);
    CHandle root = FindNode(this, rootPath, true);
    // Nested node files have to be entered here, because SaveLocalizationFile leaves their strings
    // to their own language files.
    WalkDescendants(root.As<CNode>(), true, [&](CNode* node) {
        if (IsGroupFile(node))
            SaveFileLocalization(node->GetHandle());
    });
    PostEvent(kLocalizationUpdatedEvent, 0.0);
    return true;
}

// ---- CLanguage ----------------------------------------------------------------------------------

CLanguage::CLanguage(const char16_t* name)
    : CNode(name), m_Language(u"Language", u"", kSavedFlags), m_Iso(u"Iso", u"", kSavedFlags)
{
    // ReadText looks these up by the names given in the constructor, so renaming a property there
    // breaks the loading and saving code.
    AddProperties({&m_Language, &m_Iso});
}

CLanguage::~CLanguage()
{
    RemovePropertiesDownTo(&m_Language);
}

// ---- Arguments ----------------------------------------------------------------------------------

CLocalizationArgument CLocalizationArgument::Int(int32_t value)
{
    // Only the field that belongs to kind is set, here and in the three functions below, so kind
    // has to be read before a value is.
    CLocalizationArgument argument;
    argument.kind = Kind::Integer;
    argument.integer = value;
    return argument;
}

CLocalizationArgument CLocalizationArgument::Real(float value)
{
    CLocalizationArgument argument;
    argument.kind = Kind::Float;
    argument.real = value;
    return argument;
}

CLocalizationArgument CLocalizationArgument::Text(std::u16string value)
{
    CLocalizationArgument argument;
    argument.kind = Kind::String;
    argument.text = std::move(value);
    return argument;
}

CLocalizationArgument CLocalizationArgument::Texts(std::vector<std::u16string> values)
{
    CLocalizationArgument argument;
    argument.kind = Kind::StringArray;
    argument.texts = std::move(values);
    return argument;
}

// ---- CStringLocalization ------------------------------------------------------------------------

CStringLocalization::CStringLocalization(const char16_t* name) : CString(name)
{
    // The text lives in the language files, so the node file does not keep it.
    m_ValueProperty.SetFlags(kPushFlags);
    // A new string counts as text of the language current at its creation. Without a system or a
    // language the handle stays empty.
    if (CSystemLocalization* system = GetLocalizationSystem())
        if (CNode* language = system->GetCurrentLanguageNode())
            m_LanguageNode = language->GetHandle();
}

void CStringLocalization::SetParent(const CHandle& parent)
{
    CNode::SetParent(parent);
    // The hash is made once, from the first path the string gets under a parent, and survives
    // later moves. Language files that still name the old path can thus find the string. Zero
    // stands for "not made yet".
    if (m_PathHash == 0 && GetParent() != nullptr)
        m_PathHash = HashLocalizationPath(GetPathText());
    PostEvent(kLocalizationModifiedEvent, 0.0);
}

void CStringLocalization::OnPropertyChanged(CProperty* property)
{
    if (property != &m_ValueProperty)
    {
        CString::OnPropertyChanged(property);
        return;
    }
    // Any new text is taken to be in the current language. A loader that sets text of another
    // language has to call SetLanguage after SetString, or this stamp stays.
    m_LanguageNode = CHandle();
    if (CSystemLocalization* system = GetLocalizationSystem())
        if (CNode* language = system->GetCurrentLanguageNode())
            m_LanguageNode = language->GetHandle();
    PostEvent(kLocalizationModifiedEvent, 0.0);
    ReactToValue();
}

// Plain text has no places to fill, so the arguments are ignored.
std::u16string CStringLocalization::GetText(const LocalizationArguments&)
{
    return m_ValueProperty.Get();
}

std::u16string CStringLocalization::GetString()
{
    return m_ValueProperty.Get();
}

// The unnamed flag tells whether the text came from the program's own data; a plain string has no
// use for it.
void CStringLocalization::SetString(const std::u16string& text, bool)
{
    m_ValueProperty.Set(text);
}

// ---- CStringLocalizationVector ------------------------------------------------------------------

CStringLocalizationVector::CStringLocalizationVector(const char16_t* name)
    : CStringLocalization(name), m_List(u"List", nullptr, 0, kPushFlags)
{
    AddProperty(&m_List);
}

CStringLocalizationVector::~CStringLocalizationVector()
{
    RemovePropertiesDownTo(&m_List);
}

// List and Value hold the same text in two forms, and a change of either is copied to the other.
// m_Mirroring is set during the copy, so that the notice it causes is not copied back.
void CStringLocalizationVector::OnPropertyChanged(CProperty* property)
{
    if (property == &m_List)
    {
        // Comes before the mirroring check, so the lines follow the list whichever side was
        // changed.
        RebuildLines();
        if (m_Mirroring)
            return;
        std::u16string joined;
        const StringVector& lines = m_List.Get();
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (i > 0)
                joined.push_back(u'\n');
            joined += lines[i];
        }
        m_Mirroring = true;
        // The notice for this change skips the split below but still reaches the base class, which
        // stamps the language and posts the event.
        ValueProperty().Set(joined);
        m_Mirroring = false;
        return;
    }
    if (property == &ValueProperty() && !m_Mirroring)
    {
        StringVector lines;
        const std::u16string& text = ValueProperty().Get();
        size_t start = 0;
        // "A\n\nB" gives "A", "" and "B", and a newline at the end gives an empty last line. Empty
        // text gives one empty line, not an empty list.
        while (true)
        {
            const size_t end = text.find(u'\n', start);
            lines.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
            if (end == std::u16string::npos)
                break;
            start = end + 1;
        }
        m_Mirroring = true;
        m_List.Set(lines);
        m_Mirroring = false;
    }
    CStringLocalization::OnPropertyChanged(property);
}

void CStringLocalizationVector::RebuildLines()
{
    m_Lines.clear();
    for (const std::u16string& line : m_List.GetStored())
        m_Lines.push_back(line.c_str());
}

// ---- Services -----------------------------------------------------------------------------------

CNode* CreateSystemLocalizationNode(const char16_t* name)
{
    InstallUiWindowClient();
    return MakeSingleInstance<CSystemLocalization>(g_Localization, name);
}

// Null before the node is created and after it is gone.
CSystemLocalization* GetLocalizationSystem()
{
    return g_Localization.As<CSystemLocalization>();
}

// Compares the code exactly, so "EN" does not find "en". With duplicates the first listed node
// wins; with no match the handle is empty.
CHandle FindLanguage(const std::u16string& iso)
{
    CNodeType* type = FindNodeType(CName(u"Language")).As<CNodeType>();
    if (type == nullptr)
        return CHandle();
    for (const CHandle& instance : type->GetInstances())
        if (auto* language = dynamic_cast<CLanguage*>(instance.As<CNode>()))
            if (language->IsoProperty().Get() == iso)
                return instance;
    return CHandle();
}

// Starts at 7 and wraps at 32 bits: "/a" gives 7 * 31 + 47 = 264, then 264 * 31 + 97 = 8281.
// Strings store this value and the loader computes it anew from the file's paths, so both must use
// the same formula.
uint32_t HashLocalizationPath(std::u16string_view path)
{
    uint32_t hash = 7;
    for (char16_t unit : path)
        hash = hash * 31u + unit;
    return hash;
}

// ---- Language files -----------------------------------------------------------------------------

void ParseLanguageFile(std::u16string_view units, const std::function<void(const CLanguageFileEntry&)>& entry)
{
    // Whatever stands before the first '#', such as a byte order mark, is skipped.
    size_t at = units.find(u'#');
    if (at == std::u16string_view::npos)
        return;
    ++at;
    while (at < units.size())
    {
        CLanguageFileEntry read;
        const size_t lineEnd = units.find(u'\n', at);
        // A path that runs to the end of the file names no node (the reader's rule).
        if (lineEnd == std::u16string_view::npos)
            break;
        read.path = units.substr(at, lineEnd - at);
        at = lineEnd + 1;
        // The text runs to the next '#' wherever it stands, even within a line, which is why the
        // writer must not let a text contain one.
        const size_t textEnd = units.find(u'#', at);
        const size_t end = textEnd == std::u16string_view::npos ? units.size() : textEnd;
        read.text = units.substr(at, end - at);
        // Takes off just one newline, the one the writer puts before the next '#'; further
        // newlines belong to the text.
        if (!read.text.empty() && read.text.back() == u'\n')
            read.text.remove_suffix(1);
        at = textEnd == std::u16string_view::npos ? units.size() : textEnd + 1;
        // "#A\nHello\n##B\nHi" gives path "A" with text "Hello", then path "#B" with text "Hi".
        // The second mark stays at the front of the path and flags the entry.
        read.untranslated = !read.path.empty() && read.path.front() == u'#';
        entry(read);
    }
}

// "Ui/Menu.main.x" with "de" gives "Menu.main.de.loc": the folder and only the last extension are
// dropped. Empty if the handle is not a file node.
std::u16string GetLanguageFileName(const CHandle& groupFile, const std::u16string& iso)
{
    CFileNodeCore* file = AsFileNode(groupFile);
    if (file == nullptr)
        return std::u16string();
    std::u16string stem = file->GetFileName();
    const size_t slash = stem.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        stem.erase(0, slash + 1);
    const size_t dot = stem.rfind(u'.');
    if (dot != std::u16string::npos)
        stem.erase(dot);
    return stem + u"." + iso + u".loc";
}

bool SaveLocalizationFile(const CHandle& groupFile, const std::u16string& iso)
{
    CNode* fileNode = groupFile.As<CNode>();
    CFileNodeCore* file = AsFileNode(groupFile);
    if (fileNode == nullptr || file == nullptr)
        return true;
    const CHandle language = FindLanguage(iso);
    const std::u16string name = GetLanguageFileName(groupFile, iso);
    CFileSystem* fileSystem = file->GetFileSystem();
    if (fileSystem == nullptr)
        return true;
    // The old file goes before the strings are gathered, so a node file that has no localized
    // strings any more leaves no outdated language file behind.
    if (fileSystem->Exists(name.c_str()))
        fileSystem->FileDestroy(name.c_str());

    const std::u16string filePath = fileNode->GetPathText();
    std::vector<uint8_t> bytes;
    bool any = false;
    WalkDescendants(fileNode, false, [&](CNode* node) {
        auto* localized = dynamic_cast<CStringLocalization*>(node);
        if (localized == nullptr)
            return;
        // The newline closes the previous text, so only the first entry goes without it.
        AppendUnits(bytes, any ? u"\n#" : u"#");
        any = true;
        // A string whose text came from another language, such as English shown under German, gets
        // a second mark. The loader skips such entries, so the borrowed text is not taken for a
        // translation.
        if (localized->GetLanguage().Get() != language.Get())
            AppendUnits(bytes, u"#");
        std::u16string path;
        // Stored relative to the node file, so the entries still fit when the whole file sits
        // elsewhere in the tree.
        MakeRelativePath(path, NameView(node->GetPathText()), NameView(filePath), false);
        AppendUnits(bytes, path);
        AppendUnits(bytes, u"\n");
        std::u16string text = localized->GetString();
        if (text.find(u'#') != std::u16string::npos)
        {
            PrintLog(kLogError, u"Localization '%ls' holds '#', which its language file '%ls' cannot keep: written as U+FF03",
                     node->GetPathText().c_str(), name.c_str());
            // Works on the copy made above; the string in memory keeps its '#'.
            for (char16_t& unit : text)
                if (unit == u'#')
                    unit = kLanguageFileMarkStandIn;
        }
        AppendUnits(bytes, text);
    });
    if (!any)
        return true;
    std::unique_ptr<CStreamWriter> writer = fileSystem->OpenWrite(name.c_str());
    if (writer == nullptr)
    {
        PrintLog(kLogWarning, u"Language file '%ls' of '%ls' could not be written", name.c_str(), filePath.c_str());
        return true;
    }
    writer->Write(bytes.data(), bytes.size());
    return true;
}

// Looks for the language's header first, then reads the texts, so that the header is in place when
// a script gets its source. A node file without a language file is normal and also returns true.
bool LoadLocalizationFile(CSystemLocalization* system, const CHandle& groupFile, const std::u16string& iso)
{
    CNode* fileNode = groupFile.As<CNode>();
    CFileNodeCore* file = AsFileNode(groupFile);
    if (system == nullptr || fileNode == nullptr || file == nullptr)
        return true;
    const CHandle language = FindLanguage(iso);

    // The header travels with the languages: it lies beside the node file that holds them. It is
    // compiled in front of every script of the language, trusted ones included, so only a header
    // in the program's own data is taken: a language node file in the user's folder (a mod, a
    // download) brings no code with it.
    if (CNode* current = system->GetCurrentLanguageNode())
    {
        CFileSystem* headerFiles = FileSystemAbove(current->GetParent());
        std::vector<uint8_t> header;
        if (ReadWholeFile(headerFiles, kLanguageHeaderName, header))
        {
            // The header is looked for near the current language but given to the language of iso,
            // so English loaded beneath another language takes part as well.
            auto* target = dynamic_cast<CLanguage*>(language.As<CNode>());
            if (!IsProgramDataFile(headerFiles, kLanguageHeaderName))
            {
                const char16_t* root = headerFiles->GetRoot(kLanguageHeaderName);
                const std::u16string where = std::u16string(root != nullptr ? root : u"") + kLanguageHeaderName;
                // This function runs for each node file, so the warning is given only while the
                // refusal is not yet recorded.
                if (target != nullptr && !target->IsHeaderRefused())
                    PrintLog(kLogWarning,
                             u"Language header '%ls' not used: it lies outside the program's data (a mod or the "
                             u"user's folder)",
                             where.c_str());
                if (target != nullptr)
                    target->RefuseHeader();
            }
            else
            {
                std::string text(header.begin(), header.end());
                for (size_t at = text.find("#include"); at != std::string::npos; at = text.find("#include", at))
                    text.erase(at, 8);
                if (target != nullptr)
                    target->SetHeader(std::move(text));
            }
        }
    }

    const std::u16string name = GetLanguageFileName(groupFile, iso);
    CFileSystem* fileSystem = file->GetFileSystem();
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileSystem, name, bytes))
        return true;
    // Decided once for the file and passed along with each of its texts.
    const bool trusted = IsProgramDataFile(fileSystem, name);
    // An odd last byte is ignored: five bytes give two units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));

    CHandle self(system->GetHandle());
    const std::u16string filePath = fileNode->GetPathText();
    // Strings found by their first path, made on the first entry that needs one; only strings of
    // this node file count, so a moved string of another file never takes this file's text.
    std::unordered_map<uint32_t, CHandle> byHash;
    bool hashesMade = false;
    ParseLanguageFile(units, [&](const CLanguageFileEntry& entry) {
        // Setting one text can set off changes that destroy the node file or the system, so both
        // are checked again for each entry.
        if (entry.untranslated || !groupFile.IsAlive() || !self.IsAlive())
            return;
        std::u16string resolved(entry.path);
        // A path starting with '/' is used as it stands, others are resolved against the node
        // file. If that fails, the raw path is still tried.
        if (entry.path.empty() || entry.path.front() != u'/')
            if (!ResolveRelativePath(resolved, NameView(entry.path), NameView(filePath)))
                resolved = std::u16string(entry.path);
        CName pathView = NameView(resolved);
        CHandle found = resolved.empty() ? CHandle() : FindNode(system, pathView, true);
        // Falls back to the first path when none or another kind of node sits there. A string
        // moved from Ui/Title to Menu/Title within this node file is found by the hash of its old
        // path.
        if (dynamic_cast<CStringLocalization*>(found.As<CNode>()) == nullptr)
        {
            if (!hashesMade)
            {
                hashesMade = true;
                WalkDescendants(fileNode, false, [&](CNode* node) {
                    // With equal hashes the string met first in the walk is kept.
                    if (auto* localized = dynamic_cast<CStringLocalization*>(node))
                        byHash.emplace(localized->GetPathHash(), node->GetHandle());
                });
            }
            const auto hit = byHash.find(HashLocalizationPath(resolved));
            found = hit != byHash.end() ? hit->second : CHandle();
        }
        if (auto* localized = dynamic_cast<CStringLocalization*>(found.As<CNode>()))
        {
            // The order matters: SetString stamps the current language, and SetLanguage then puts
            // in the file's own. The handle is checked between them because the new text may have
            // led to the string's removal.
            localized->SetString(std::u16string(entry.text), trusted);
            if (found.IsAlive())
                localized->SetLanguage(language);
        }
    });
    return true;
}

// In English one save is enough. In another language the first save must come before the reloads,
// or edits not yet written would be lost. English and then the language are loaded again, so
// untranslated strings take the present English text, and the second save writes it into their
// marked entries.
bool SaveFileLocalization(const CHandle& groupFile)
{
    CSystemLocalization* system = GetLocalizationSystem();
    CNode* language = system != nullptr ? system->GetCurrentLanguageNode() : nullptr;
    if (language == nullptr)
        return false;
    const std::u16string iso = ReadText(language, u"Iso");
    SaveLocalizationFile(groupFile, iso);
    if (iso == kEnglishIso)
        return true;
    LoadLocalizationFile(system, groupFile, kEnglishIso);
    LoadLocalizationFile(system, groupFile, iso);
    SaveLocalizationFile(groupFile, iso);
    return true;
}

// A node that is not a localized string gives its Value text and ignores the arguments; a dead
// handle gives empty text.
std::u16string RunLocalizationScript(const CHandle& script, const LocalizationArguments& arguments)
{
    if (auto* localized = dynamic_cast<CStringLocalization*>(script.As<CNode>()))
        return localized->GetText(arguments);
    if (CNode* node = script.As<CNode>())
        return ReadText(node, u"Value");
    return std::u16string();
}

std::u16string RunLocalizationScript(const CHandle& script, const int32_t* arguments, size_t count)
{
    LocalizationArguments list;
    // A null pointer counts as no arguments, whatever the count says.
    for (size_t i = 0; arguments != nullptr && i < count; ++i)
        list.push_back(CLocalizationArgument::Int(arguments[i]));
    return RunLocalizationScript(script, list);
}
