/*
 * Creates and updates the player's own mods, generic ones and languages, as record nodes in the
 * mod list with files under the user mod folder. A create call makes and saves the record first,
 * then adds the thumbnail and, for a language, its files. Language work temporarily points the
 * game module at the mod's folder and makes the mod's language current, so that the save routines
 * write there, and puts both back before it returns. The create and update calls report success
 * and failure alike as a text.
 */
#include "game/platform/ModCreation.h"

#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileNode.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "platform/File.h"
#include "engine/ui/Localization.h"
#include "game/app/State.h"
#include "game/platform/ModFolders.h"

#include <iterator>
#include <vector>

namespace
{
// Names are one ASCII word each; where the standard gives several or a longer one the table
// keeps the usual short form.
const IsoLanguage kIsoLanguages[] = {
    {u"aa", u"Afar"},        {u"ab", u"Abkhazian"},   {u"ae", u"Avestan"},      {u"af", u"Afrikaans"},
    {u"ak", u"Akan"},        {u"am", u"Amharic"},     {u"an", u"Aragonese"},    {u"ar", u"Arabic"},
    {u"as", u"Assamese"},    {u"av", u"Avaric"},      {u"ay", u"Aymara"},       {u"az", u"Azerbaijani"},
    {u"ba", u"Bashkir"},     {u"be", u"Belarusian"},  {u"bg", u"Bulgarian"},    {u"bh", u"Bihari"},
    {u"bi", u"Bislama"},     {u"bm", u"Bambara"},     {u"bn", u"Bengali"},      {u"bo", u"Tibetan"},
    {u"br", u"Breton"},      {u"bs", u"Bosnian"},     {u"ca", u"Catalan"},      {u"ce", u"Chechen"},
    {u"ch", u"Chamorro"},    {u"co", u"Corsican"},    {u"cr", u"Cree"},         {u"cs", u"Czech"},
    {u"cu", u"Slavonic"},    {u"cv", u"Chuvash"},     {u"cy", u"Welsh"},        {u"da", u"Danish"},
    {u"de", u"German"},      {u"dv", u"Divehi"},      {u"dz", u"Dzongkha"},     {u"ee", u"Ewe"},
    {u"el", u"Greek"},       {u"en", u"English"},     {u"eo", u"Esperanto"},    {u"es", u"Spanish"},
    {u"et", u"Estonian"},    {u"eu", u"Basque"},      {u"fa", u"Persian"},      {u"ff", u"Fulah"},
    {u"fi", u"Finnish"},     {u"fj", u"Fijian"},      {u"fo", u"Faroese"},      {u"fr", u"French"},
    {u"fy", u"Frisian"},     {u"ga", u"Irish"},       {u"gd", u"Gaelic"},       {u"gl", u"Galician"},
    {u"gn", u"Guarani"},     {u"gu", u"Gujarati"},    {u"gv", u"Manx"},         {u"ha", u"Hausa"},
    {u"he", u"Hebrew"},      {u"hi", u"Hindi"},       {u"ho", u"Hiri"},         {u"hr", u"Croatian"},
    {u"ht", u"Haitian"},     {u"hu", u"Hungarian"},   {u"hy", u"Armenian"},     {u"hz", u"Herero"},
    {u"ia", u"Interlingua"}, {u"id", u"Indonesian"},  {u"ie", u"Interlingue"},  {u"ig", u"Igbo"},
    {u"ii", u"Nuosu"},       {u"ik", u"Inupiaq"},     {u"io", u"Ido"},          {u"is", u"Icelandic"},
    {u"it", u"Italian"},     {u"iu", u"Inuktitut"},   {u"ja", u"Japanese"},     {u"jv", u"Javanese"},
    {u"ka", u"Georgian"},    {u"kg", u"Kongo"},       {u"ki", u"Gikuyu"},       {u"kj", u"Kwanyama"},
    {u"kk", u"Kazakh"},      {u"kl", u"Greenlandic"}, {u"km", u"Khmer"},        {u"kn", u"Kannada"},
    {u"ko", u"Korean"},      {u"kr", u"Kanuri"},      {u"ks", u"Kashmiri"},     {u"ku", u"Kurdish"},
    {u"kv", u"Komi"},        {u"kw", u"Cornish"},     {u"ky", u"Kyrgyz"},       {u"la", u"Latin"},
    {u"lb", u"Letzeburgesch"}, {u"lg", u"Ganda"},     {u"li", u"Limburgish"},   {u"ln", u"Lingala"},
    {u"lo", u"Lao"},         {u"lt", u"Lithuanian"},  {u"lu", u"Kiluba"},       {u"lv", u"Latvian"},
    {u"mg", u"Malagasy"},    {u"mh", u"Marshallese"}, {u"mi", u"Maori"},        {u"mk", u"Macedonian"},
    {u"ml", u"Malayalam"},   {u"mn", u"Mongolian"},   {u"mr", u"Marathi"},      {u"ms", u"Malay"},
    {u"mt", u"Maltese"},     {u"my", u"Burmese"},     {u"na", u"Nauru"},        {u"nb", u"Bokmal"},
    {u"nd", u"NNdebele"},    {u"ne", u"Nepali"},      {u"ng", u"Ndonga"},       {u"nl", u"Dutch"},
    {u"nn", u"Nynorsk"},     {u"no", u"Norwegian"},   {u"nr", u"SNdebele"},     {u"nv", u"Navajo"},
    {u"ny", u"Chichewa"},    {u"oc", u"Occitan"},     {u"oj", u"Ojibwa"},       {u"om", u"Oromo"},
    {u"or", u"Oriya"},       {u"os", u"Ossetian"},    {u"pa", u"Panjabi"},      {u"pi", u"Pali"},
    {u"pl", u"Polish"},      {u"ps", u"Pushto"},      {u"pt", u"Portuguese"},   {u"qu", u"Quechua"},
    {u"rm", u"Romansh"},     {u"rn", u"Rundi"},       {u"ro", u"Moldovan"},     {u"ru", u"Russian"},
    {u"rw", u"Kinyarwanda"}, {u"sa", u"Sanskrit"},    {u"sc", u"Sardinian"},    {u"sd", u"Sindhi"},
    {u"se", u"Sami"},        {u"sg", u"Sango"},       {u"si", u"Sinhala"},      {u"sk", u"Slovak"},
    {u"sl", u"Slovenian"},   {u"sm", u"Samoan"},      {u"sn", u"Shona"},        {u"so", u"Somali"},
    {u"sq", u"Albanian"},    {u"sr", u"Serbian"},     {u"ss", u"Swati"},        {u"st", u"Sotho"},
    {u"su", u"Sundanese"},   {u"sv", u"Swedish"},     {u"sw", u"Swahili"},      {u"ta", u"Tamil"},
    {u"te", u"Telugu"},      {u"tg", u"Tajik"},       {u"th", u"Thai"},         {u"ti", u"Tigrinya"},
    {u"tk", u"Turkmen"},     {u"tl", u"Tagalog"},     {u"tn", u"Tswana"},       {u"to", u"Tonga"},
    {u"tr", u"Turkish"},     {u"ts", u"Tsonga"},      {u"tt", u"Tatar"},        {u"tw", u"Twi"},
    {u"ty", u"Tahitian"},    {u"ug", u"Uighur"},      {u"uk", u"Ukrainian"},    {u"ur", u"Urdu"},
    {u"uz", u"Uzbek"},       {u"ve", u"Venda"},       {u"vi", u"Vietnamese"},   {u"vo", u"Volapuk"},
    {u"wa", u"Walloon"},     {u"wo", u"Wolof"},       {u"xh", u"Xhosa"},        {u"yi", u"Yiddish"},
    {u"yo", u"Yoruba"},      {u"za", u"Zhuang"},      {u"zh", u"Chinese"},      {u"zu", u"Zulu"},
};
// A language's name is also the record name and folder of its mod, so it must pass the mod id
// check and differ from every other row's: "nd" and "nr" have the separate names "NNdebele" and
// "SNdebele". The count changes with each row added or removed.
static_assert(std::size(kIsoLanguages) == 184);

// Where CopyModPicture finds the pictures: a relative path starts at the work folder, an absolute
// one goes through the native file system. It has no final "/", since the copy adds one before the
// picture's name.
std::u16string g_PictureFolder = u"../../../Tarvion/Data/Tarvion/State";

// Null for a null node, for a node without `Value` and for a `Value` that is not a string, so
// callers need one test only.
CPropertyString* CreationStringValueOf(CNode* node)
{
    return node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())
                           : nullptr;
}

// Passes a null node through as null, so lookups can be nested without a test at each step.
CNode* CreationChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// Sets the `Value` of the String child (made when missing) and notifies.
void SetCreationStringChild(CNode* node, const char16_t* name, const std::u16string& text)
{
    // A null node is ignored, as is a child whose `Value` is not a string: nothing is set and
    // nothing is reported.
    if (node == nullptr)
        return;
    CNode* child = CreationChildOf(node, name);
    if (child == nullptr)
        child = CreateNode(CName(u"String"), CName(name), node->GetHandle()).As<CNode>();
    if (CPropertyString* value = CreationStringValueOf(child))
        value->Set(text);
}

// A missing child and an empty text give the same answer, so a caller cannot tell them apart.
std::u16string CreationStringChildText(CNode* node, const char16_t* name)
{
    CPropertyString* value = CreationStringValueOf(CreationChildOf(node, name));
    return value != nullptr ? value->Get() : std::u16string();
}

/// Writes the node's file before the call returns.
void SaveCreationNow(CNode* node)
{
    // A node that is not a file node is passed over silently.
    if (CFileNodeCore* file = AsFileNode(node))
        file->SaveProperty().Send(node->GetHandle());
}

/// The mod's folder as its record node resolved it (no final "/").
std::u16string CreationModFolderOf(CNode* mod)
{
    CFileNodeCore* file = AsFileNode(mod);
    return file != nullptr ? file->FolderProperty().Get() : std::u16string();
}

// Makes a record named by the id, fills in its texts and saves it at once as "<id>/Index.qor". The
// answer is a null handle when the list or the user mod folder is missing, the id is unsafe or
// already taken, or the node cannot be made; an existing record is never overwritten.
CHandle CreateModRecordNode(const std::u16string& id, const std::u16string& type, const std::u16string& title,
                        const std::u16string& description, const std::u16string& changelog,
                        const std::u16string& content)
{
    CNode* list = FindNodeAtPath(kModListPath).As<CNode>();
    const std::u16string folder = GetUserModFolderPath();
    // The id names the mod's folder: one that could leave the user mod folder is no mod name.
    if (list == nullptr || !IsModIdSafe(id) || folder.empty() || list->FindChild(CName(id.c_str())).IsAlive())
        return CHandle();
    // The id serves as node name, folder name and file path. For the id "German" the node is
    // "German" in the mod list and its file is "German/Index.qor".
    CHandle record = CreateNode(CName(u"Group:File"), CName(id.c_str()), list->GetHandle());
    CGroupFile* file = dynamic_cast<CGroupFile*>(record.As<CNode>());
    if (file == nullptr)
    {
        // A node made with another type than expected is removed again, so no half-made record
        // stays in the list.
        DeleteNode(record);
        return CHandle();
    }
    // A null text marks the one entry the caller does not supply: the loop writes kModGameVersion
    // for it, so a new record carries the version it was made with.
    const std::pair<const char16_t*, const std::u16string*> texts[] = {
        {u"Type", &type},           {u"Title", &title}, {u"Description", &description}, {u"Changelog", &changelog},
        {u"GameVersion", nullptr}, {u"Content", &content}};
    for (const auto& [name, text] : texts)
        SetCreationStringChild(file, name, text != nullptr ? *text : std::u16string(kModGameVersion));
    file->AutoLoadProperty().SetBool(false);
    // New records belong in the user mod folder whatever the list's overlay would pick; the
    // list's next load finds them there.
    file->SetFolderOverride(GetUserModFolderPath(id));
    file->FileProperty().Set(id + u"/Index.qor");
    // Comes after both the folder and the file name are set and before the save, because the path
    // depends on both. CreationModFolderOf later reads the folder resolved here.
    file->ResolvePath();
    SaveCreationNow(file);
    return record;
}

/// Creates the folder and the ones above it that are missing.
bool CreateModFolderChain(const std::u16string& path)
{
    // Takes each prefix that ends before a "/" and finally the whole path: "a/b/c" gives "a",
    // "a/b" and "a/b/c". Starting at 1 keeps a leading "/" from giving an empty first step.
    // Folders that exist already are left as they are, so the call can be repeated.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == u'/')
        {
            const std::u16string step = path.substr(0, i);
            if (!IsFolder(step.c_str()) && !CreateFolder(step.c_str()))
                return false;
        }
    // Asks the disk once more instead of relying on the steps; for an empty path the loop does
    // nothing and this is the whole answer.
    return IsFolder(path.c_str());
}

/// Copies the game's picture for new mods of that kind to the mod's thumbnail.
bool CopyModPicture(const char16_t* picture, const std::u16string& id)
{
    // The two sides may lie in different file systems: the target is always written through the
    // native one, while the picture may come from the work folder.
    CFileSystem* files = GetNativeFileSystem();
    CFileSystem* work = IsAbsolutePath(g_PictureFolder.c_str()) ? files : GetWorkFolder();
    if (work == nullptr || files == nullptr)
        return false;
    const std::u16string target = GetUserModFolderPath(id) + u"/Thumbnail.jpg";
    return CopyFileBetween(files, target.c_str(), work, (g_PictureFolder + u"/" + picture).c_str());
}

// Null when "/Tarvion" is missing or is not a group file; the callers then skip the module's part
// of the work.
CGroupFile* CreationGameModule()
{
    return dynamic_cast<CGroupFile*>(FindNodeAtPath(u"/Tarvion").As<CNode>());
}

/// Points the game module, and every node file below it that takes its files from it, at a
/// folder; answers the folder it had, which RestoreModuleFolder puts back.
std::u16string OverrideModuleFolder(const std::u16string& folder)
{
    CGroupFile* module = CreationGameModule();
    if (module == nullptr)
        return {};
    // The old folder is read before it is replaced, as the module keeps only one. An empty answer
    // means that it had no override.
    std::u16string previous = module->GetFolderOverride();
    module->SetFolderOverride(folder);
    module->ResolvePath();
    return previous;
}

// Must be called on every way out once OverrideModuleFolder has run, or the module would go on
// using the mod's folder. An empty text takes the override off again.
void RestoreModuleFolder(const std::u16string& previous)
{
    OverrideModuleFolder(previous);
}

CNode* CreationCurrentLanguage()
{
    CSystemLocalization* system = GetLocalizationSystem();
    return system != nullptr ? system->GetCurrentLanguageNode() : nullptr;
}

// Null clears the property, so "no current language" can be restored just like a real one.
void MakeCreationLanguageCurrent(CNode* language)
{
    if (CSystemLocalization* system = GetLocalizationSystem())
    {
        if (language != nullptr)
            system->LanguageProperty().SetNode(language->GetHandle());
        else
            system->LanguageProperty().Clear();
    }
}

/// "Language.h" beside the language's node file: the script header the player's translations
/// compile with.
void WriteLanguageHeader(CNode* languageFile, const std::string& header)
{
    // The name "Language.h" is relative to the node's own file system, so the node's file must be
    // set up before this call. When the file cannot be opened nothing is written and nothing is
    // reported.
    CFileNodeCore* file = AsFileNode(languageFile);
    CFileSystem* files = file != nullptr ? file->GetFileSystem() : nullptr;
    if (files == nullptr)
        return;
    if (std::unique_ptr<CStreamWriter> writer = files->OpenWrite(u"Language.h"))
        writer->Write(header.data(), header.size());
}

// Gives an empty text for a missing file, a missing node and a header that is too long.
std::string ReadLanguageHeader(CNode* languageFile)
{
    CFileNodeCore* file = AsFileNode(languageFile);
    CFileSystem* files = file != nullptr ? file->GetFileSystem() : nullptr;
    std::unique_ptr<CStreamReader> reader = files != nullptr ? files->OpenRead(u"Language.h") : nullptr;
    std::string text;
    if (reader == nullptr)
        return text;
    char buffer[4096];
    // A header is a few lines; one grown past this is not the player's and is not kept.
    constexpr size_t kLimit = 1u << 20;
    // The size is tested after each read, so the text never grows more than one buffer past the
    // limit. A header is kept whole or not at all: 1048575 bytes are returned, 1048576 give an
    // empty text.
    for (size_t count; (count = reader->Read(buffer, sizeof(buffer))) != 0 && text.size() < kLimit;)
        text.append(buffer, count);
    return text.size() < kLimit ? text : std::string();
}

/// Every node file below the module writes its language file for the code. Node files with a
/// folder of their own (mod records) do not take their files from the module and are passed over.
void SaveLocalizationFiles(CNode* node, const std::u16string& code)
{
    // Only children are tested for a folder of their own, never the node passed in. That matters
    // for the module, which has an override set while this runs and would otherwise be skipped
    // with everything below it.
    for (const CHandle& child : node->GetChildren())
    {
        CNode* childNode = child.As<CNode>();
        if (childNode == nullptr)
            continue;
        CGroupFile* file = dynamic_cast<CGroupFile*>(childNode);
        // Skips the whole branch, not just this node: nothing below a node with its own folder is
        // visited.
        if (file != nullptr && !file->GetFolderOverride().empty())
            continue;
        if (file != nullptr)
            SaveLocalizationFile(child, code);
        // Plain nodes write nothing themselves but are still entered, as node files may lie below
        // them.
        SaveLocalizationFiles(childNode, code);
    }
}

/// The language's node file under "/Tarvion/Language/List", named by its code.
CNode* SaveLanguageFile(const std::u16string& code, CNode* existing)
{
    // With an existing node the list is not needed and the node keeps its children, which is how
    // an update holds on to the language's definition. Without one a new node is made in the list.
    CNode* list = FindNodeAtPath(u"/Tarvion/Language/List").As<CNode>();
    CNode* languageFile = existing;
    if (languageFile == nullptr)
    {
        if (list == nullptr)
            return nullptr;
        // A node already bearing the code is deleted with its children first, so that the path
        // "/Tarvion/Language/List/<code>" leads to the new one.
        CHandle old = list->FindChild(CName(code.c_str()));
        if (old.IsAlive())
            DeleteNode(old);
        languageFile = CreateNode(CName(u"Group:File"), CName(code.c_str()), list->GetHandle()).As<CNode>();
    }
    CFileNodeCore* file = AsFileNode(languageFile);
    if (file == nullptr)
        return nullptr;
    file->AutoLoadProperty().SetBool(false);
    // The game's own languages lie as "<code>/Language.qor" in the language folder.
    file->FileProperty().Set(code + u"/Language.qor");
    // Nothing is saved yet: the caller first adds or checks the definition and then saves the
    // node.
    return languageFile;
}
} // namespace

// The table has no end mark, so it must be walked together with GetIsoLanguageCount.
const IsoLanguage* GetIsoLanguageTable()
{
    return kIsoLanguages;
}

size_t GetIsoLanguageCount()
{
    return std::size(kIsoLanguages);
}

// Compares exactly, so "de" is found and "DE" is not. The row belongs to the static table and
// stays valid; null means an unknown code.
const IsoLanguage* FindIsoLanguage(const std::u16string& code)
{
    for (const IsoLanguage& row : kIsoLanguages)
        if (code == row.code)
            return &row;
    return nullptr;
}

// Affects only mods created after the call; thumbnails already copied stay as they are.
void SetModPictureFolder(const std::u16string& folder)
{
    g_PictureFolder = folder;
}

// The title is used twice, as the record's id and as its shown title, so it must be usable as a
// folder name.
CHandle CreateGenericModRecord(const std::u16string& title, const std::u16string& description,
                               const std::u16string& changelog, const std::u16string& content)
{
    return CreateModRecordNode(title, u"Generic", title, description, changelog, content);
}

// The record is named after the language, not the title: the code "de" gives the record "German"
// whatever the title says. There can thus be one mod per language, and a code outside the table
// gives a null handle.
CHandle CreateLanguageModRecord(const std::u16string& code, const std::u16string& title,
                                const std::u16string& description, const std::u16string& changelog,
                                const std::u16string& content)
{
    const IsoLanguage* row = FindIsoLanguage(code);
    if (row == nullptr)
        return CHandle();
    return CreateModRecordNode(row->name, u"Language", title, description, changelog, content);
}

std::u16string CreateGenericMod(const std::u16string& title, const std::u16string& description,
                                const std::u16string& changelog)
{
    // CreateModRecordNode refuses an unsafe name as well, but answers every refusal with the same
    // null handle; testing here first gives this case its own message.
    if (!IsModIdSafe(title))
        return u"Error, invalid mod name";
    CHandle record = CreateGenericModRecord(title, description, changelog, std::u16string());
    CNode* mod = record.As<CNode>();
    if (mod == nullptr)
        return u"Error, mod name exists...";
    const std::u16string id = mod->GetNameText();
    // The chain passes through the mod's own folder on its way to "Tarvion", so that folder exists
    // before the thumbnail is copied into it.
    if (!CreateModFolderChain(GetUserModFolderPath(id) + u"/Tarvion"))
        return u"Error, can't create mod directory";
    if (!CopyModPicture(u"ModGeneric.jpg", id))
        return u"Error, can't create mod Thumbnail.jpg file";
    return u"New generic mod created succesfully.";
}

// Changes the texts only: the node's name and its folder stay those of the first title, and Type
// and Content are not touched. The game version is brought up to the current one.
std::u16string UpdateGenericMod(const CHandle& mod, const std::u16string& title, const std::u16string& description,
                                const std::u16string& changelog)
{
    CNode* node = mod.As<CNode>();
    if (node == nullptr)
        return u"Error updating empty mod.";
    SetCreationStringChild(node, u"Title", title);
    SetCreationStringChild(node, u"Description", description);
    SetCreationStringChild(node, u"Changelog", changelog);
    SetCreationStringChild(node, u"GameVersion", kModGameVersion);
    SaveCreationNow(node);
    return u"Generic Mod updated succesfully.";
}

std::u16string CreateLanguageMod(const std::u16string& code, const std::u16string& title,
                                 const std::u16string& description, const std::u16string& changelog)
{
    // The path at which the language's node will stand, stored in the record so that
    // UpdateLanguageMod can find the language again.
    const std::u16string content = u"/Tarvion/Language/List/" + code;
    // The length test is needed because the search looks for a substring, and an empty code would
    // be found at position 0. Codes of another length fail later, as they are not in the table.
    if (code.size() == 2 && std::u16string_view(kSystemLanguageCodes).find(code) != std::u16string_view::npos)
        return u"Can't recreate a system language";
    CHandle record = CreateLanguageModRecord(code, title, description, changelog, content);
    CNode* mod = record.As<CNode>();
    if (mod == nullptr)
        return u"Error, mod name exists...";
    if (!CopyModPicture(u"ModLanguage.jpg", mod->GetNameText()))
        return u"Error, can't create mod Thumbnail.jpg file";

    // From here to RestoreModuleFolder the module's files go to the mod's "Tarvion" folder, so the
    // early return below has to restore it too.
    const std::u16string gameFolder = OverrideModuleFolder(CreationModFolderOf(mod) + u"/Tarvion");
    CNode* languageFile = SaveLanguageFile(code, nullptr);
    if (languageFile == nullptr)
    {
        RestoreModuleFolder(gameFolder);
        return u"Error, can't create mod directory";
    }
    // The definition is made below the language file before that file is saved, so that it is part
    // of what the save writes.
    CNode* definition = CreateNode(CName(u"Language"), CName(u"Definition"), languageFile->GetHandle()).As<CNode>();
    if (CLanguage* language = dynamic_cast<CLanguage*>(definition))
    {
        language->LanguageProperty().Set(title);
        language->IsoProperty().Set(code);
    }
    SaveCreationNow(languageFile);
    // Read before the switch further down: the new language starts with a copy of the header of
    // the language in use, and that language is made current again at the end.
    CNode* previous = CreationCurrentLanguage();
    if (CLanguage* current = dynamic_cast<CLanguage*>(previous))
        WriteLanguageHeader(languageFile, current->GetHeader());
    // Held as a handle, not a pointer, so that a node gone by the time of the restore reads as
    // null and clears the property.
    const CHandle remembered = previous != nullptr ? previous->GetHandle() : CHandle();
    MakeCreationLanguageCurrent(definition);
    if (CNode* module = CreationGameModule())
        SaveLocalizationFiles(module, code);
    RestoreModuleFolder(gameFolder);
    MakeCreationLanguageCurrent(remembered.As<CNode>());
    return u"New language created succesfully.";
}

std::u16string UpdateLanguageMod(const CHandle& mod, const std::u16string& title, const std::u16string& description,
                                 const std::u16string& changelog)
{
    CNode* node = mod.As<CNode>();
    if (node == nullptr)
        return u"Error updating language.";
    const std::u16string content = CreationStringChildText(node, u"Content");
    // Content holds a node path such as "/Tarvion/Language/List/de"; the language itself is the
    // child "Definition" of that node. An empty or stale path ends in a null definition, which is
    // tested only after the record's texts have been saved.
    CHandle languageHandle = content.empty() ? CHandle() : FindNodeAtPath(content.c_str());
    CLanguage* definition = dynamic_cast<CLanguage*>(CreationChildOf(languageHandle.As<CNode>(), u"Definition"));
    SetCreationStringChild(node, u"Title", title);
    SetCreationStringChild(node, u"Description", description);
    SetCreationStringChild(node, u"Changelog", changelog);
    SetCreationStringChild(node, u"GameVersion", kModGameVersion);
    SaveCreationNow(node);
    // Without its language the record is all there is to update: the data folder is left alone
    // rather than deleted with nothing to write in its place.
    if (definition == nullptr || definition->IsoProperty().Get().empty())
        return u"Error updating language.";
    // The code is copied and the definition held by handle before the language file is set up and
    // the folder deleted, so the later steps need not rely on the pointer.
    const std::u16string code = definition->IsoProperty().Get();
    const CHandle definitionHandle = definition->GetHandle();
    const std::u16string data = CreationModFolderOf(node) + u"/Tarvion";

    // The module must point at the mod before SaveLanguageFile and the header read, which both
    // work on the language's files in that folder.
    const std::u16string gameFolder = OverrideModuleFolder(data);
    CNode* previous = CreationCurrentLanguage();
    const CHandle remembered = previous != nullptr ? previous->GetHandle() : CHandle();
    MakeCreationLanguageCurrent(definition);
    // The game takes no script header from a mod's folder, so the language holds none: the
    // player's "Language.h" is kept as it is on disk rather than emptied.
    CNode* languageFile = SaveLanguageFile(code, FindNodeAtPath((u"/Tarvion/Language/List/" + code).c_str()).As<CNode>());
    // The header must be in memory before the folder is deleted below, since its only copy may be
    // the file on disk.
    std::string header = definition->GetHeader();
    if (header.empty())
        header = ReadLanguageHeader(languageFile);
    // The texts are loaded now: the folder is written afresh from them.
    if (CFileSystem* files = GetNativeFileSystem())
        files->DirectoryDestroy(data.c_str());
    // The language file is saved again only while its definition still exists, and the header goes
    // back beside it.
    if (languageFile != nullptr && definitionHandle.IsAlive())
    {
        SaveCreationNow(languageFile);
        WriteLanguageHeader(languageFile, header);
    }
    // The deleted folder also held the language files of the module's other node files, so all of
    // them are written again here, while the module still points at the mod.
    if (CNode* module = CreationGameModule())
        SaveLocalizationFiles(module, code);
    RestoreModuleFolder(gameFolder);
    MakeCreationLanguageCurrent(remembered.As<CNode>());
    return u"Language updated succesfully.";
}
