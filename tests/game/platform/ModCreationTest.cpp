// Making mods on the real node types: a generic mod's record, folder and thumbnail in the user
// mod folder, the names that are refused, updates, and a language mod written into its own
// data folder while the game module points there, with the game's language restored after.
#include "game/platform/ModCreation.h"

#include "engine/core/Event.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileNode.h"
#include "engine/files/FileSystem.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/ui/Localization.h"
#include "game/platform/ModFolders.h"
#include "platform/File.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Creates and updates mods against a small game module built by hand, and checks the returned
// message, the record in the mod list and the files on disk. SetUp gives the module a temporary
// folder, a mod list, a language list with English as the current language, and one text to
// translate. Creating a mod adds a record under the list and writes a folder of the same id into
// the user mod folder; updating takes the handle of that record. The messages are the functions'
// whole answer, so they are compared letter for letter, spelling included.
class ModCreationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_ModFolder = fs::path(PathToNative(GetUserModFolderPath().c_str()));
        // Checked before the folder is wiped, so that remove_all is not called with an empty path.
        ASSERT_FALSE(m_ModFolder.empty());
        fs::remove_all(m_ModFolder);
        // HOME must be set. This "game" folder under it is deleted with its contents before and
        // after each test.
        m_Game = fs::path(std::getenv("HOME")) / "game";
        fs::remove_all(m_Game);
        fs::create_directories(m_Game);
        // The thumbnail is copied from here, so the test needs the pictures of the source tree.
        SetModPictureFolder(PathFromNative((SourceTree() / "data/Tarvion/Data/Tarvion/State").c_str()));

        m_Module = Make(u"Group:File", u"Tarvion", GetRootNode());
        CGroupFile* module = m_Module.As<CGroupFile>();
        module->SetFolderOverride(m_Game.u16string());
        // Turned off before the file name is set, as the fresh folder holds no Tarvion.qor to
        // read.
        module->AutoLoadProperty().SetBool(false);
        module->FileProperty().Set(u"Tarvion.qor");
        // Comes after both the folder and the file name, since the path is made from the two.
        module->ResolvePath();
        CHandle mods = Make(u"Group", u"Mod", m_Module);
        m_List = Make(u"Group", u"List", mods);

        // The languages as the game's data lays them out, English current.
        CHandle languages = MakeFile(u"Language", u"Language/Language.qor", m_Module);
        m_Languages = Make(u"Group", u"List", languages);
        m_System = Make(u"System:Localization", u"Localization", languages);
        CHandle english = MakeFile(u"en", u"en/Language.qor", m_Languages);
        m_English = Make(u"Language", u"Definition", english);
        m_English.As<CLanguage>()->IsoProperty().Set(u"en");
        m_English.As<CLanguage>()->LanguageProperty().Set(u"English");
        m_System.As<CSystemLocalization>()->LanguageProperty().SetNode(m_English);
        // As read from the game's data at start.
        m_English.As<CLanguage>()->SetHeader("#define GAME_LANGUAGE_HELPERS 1\n");

        // One menu text to translate.
        CHandle menu = MakeFile(u"Menu", u"Menu/Menu.qor", m_Module);
        Make(u"String:Localization", u"Play", menu).As<CStringLocalization>()->ValueProperty().Set(u"Play");
    }
    void TearDown() override
    {
        // The handles are let go before the node types and the root they depend on, children ahead
        // of the module.
        for (CHandle* handle : {&m_English, &m_System, &m_Languages, &m_List, &m_Module})
            handle->Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        fs::remove_all(m_ModFolder);
        fs::remove_all(m_Game);
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    // Makes a file node that knows its file name but reads nothing, so the file need not exist.
    CHandle MakeFile(const char16_t* name, const char16_t* file, const CHandle& parent)
    {
        CHandle node = Make(u"Group:File", name, parent);
        AsFileNode(node)->AutoLoadProperty().SetBool(false);
        AsFileNode(node)->FileProperty().Set(file);
        return node;
    }
    // The id is the name of the record and of its folder. Null when the list has no such mod.
    CNode* Mod(const char16_t* id) { return m_List.As<CNode>()->FindChild(CName(id)).As<CNode>(); }
    static std::u16string Text(CNode* mod, const char16_t* child)
    {
        CNode* node = mod != nullptr ? mod->FindChild(CName(child)).As<CNode>() : nullptr;
        auto* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())
                                      : nullptr;
        return value != nullptr ? value->Get() : u"<none>";
    }
    // Lists folders as well as files, relative to the mod folder. A set makes the order of the
    // directory walk irrelevant, and a mod folder that does not exist counts as empty.
    std::set<std::string> ModFiles() const
    {
        std::set<std::string> files;
        if (fs::exists(m_ModFolder))
            for (const auto& entry : fs::recursive_directory_iterator(m_ModFolder))
                files.insert(fs::relative(entry.path(), m_ModFolder).string());
        return files;
    }

    fs::path m_ModFolder;
    fs::path m_Game;
    CHandle m_Module;
    CHandle m_List;
    CHandle m_Languages;
    CHandle m_System;
    CHandle m_English;
};
} // namespace

TEST_F(ModCreationTest, AGenericModIsARecordAFolderAndAThumbnailInTheUserModFolder)
{
    EXPECT_EQ(CreateGenericMod(u"Rivers", u"More rivers", u"First"), u"New generic mod created succesfully.");
    // The whole content is compared, so a stray file would fail too. "Rivers/Tarvion" is an empty
    // data folder for the player to fill.
    EXPECT_EQ(ModFiles(), (std::set<std::string>{"Rivers", "Rivers/Index.qor", "Rivers/Tarvion", "Rivers/Thumbnail.jpg"}));
    // The picture is a byte-for-byte copy and is not encoded again.
    EXPECT_TRUE(ReadFileBytes(m_ModFolder / "Rivers/Thumbnail.jpg") ==
                ReadFileBytes(SourceTree() / "data/Tarvion/Data/Tarvion/State/ModGeneric.jpg"));
    const std::string record = ReadFileBytes(m_ModFolder / "Rivers/Index.qor");
    ASSERT_GE(record.size(), 2u);
    // The byte-order mark of little-endian UTF-16, which is why the texts below are read through
    // ReadUtf16AsAscii.
    EXPECT_EQ(record.substr(0, 2), "\xFF\xFE");
    for (const char* text : {"Generic", "More rivers", "First", "22"})
        EXPECT_NE(ReadUtf16AsAscii(m_ModFolder / "Rivers/Index.qor").find(text), std::string::npos) << text;
    CNode* mod = Mod(u"Rivers");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(Text(mod, u"Type"), u"Generic");
    EXPECT_EQ(Text(mod, u"Title"), u"Rivers");
    EXPECT_EQ(Text(mod, u"Content"), u"");
    EXPECT_EQ(Text(mod, u"GameVersion"), u"22");

    // The same title again leaves the mod as it was.
    EXPECT_EQ(CreateGenericMod(u"Rivers", u"Other", u"Second"), u"Error, mod name exists...");
    EXPECT_EQ(Text(Mod(u"Rivers"), u"Description"), u"More rivers");
    // The refusal must come before anything is written, so the file has the same bytes as before.
    EXPECT_EQ(ReadFileBytes(m_ModFolder / "Rivers/Index.qor"), record);

    PumpEvents(); // the save's answer, as the next frame brings it
    EXPECT_EQ(UpdateGenericMod(CHandle(), u"a", u"b", u"c"), u"Error updating empty mod.");
    // The title changes but the id does not: the new title is found in the record under the old
    // folder name, "Rivers".
    EXPECT_EQ(UpdateGenericMod(mod->GetHandle(), u"Great rivers", u"Wide", u"Second"),
              u"Generic Mod updated succesfully.");
    const std::string updated = ReadUtf16AsAscii(m_ModFolder / "Rivers/Index.qor");
    EXPECT_NE(updated.find("Great rivers"), std::string::npos);
    EXPECT_EQ(updated.find("More rivers"), std::string::npos);
}

TEST_F(ModCreationTest, TitlesThatCannotNameAFolderAreRefusedAndWriteNothing)
{
    // Covers the empty name, the two dot names, both kinds of slash, a colon as in a drive letter,
    // and the control characters tab and 0x7F.
    for (const char16_t* title : {u"", u".", u"..", u"../x", u"a/b", u"a\\b", u"c:x", u"tab\there", u"\u007f"})
    {
        EXPECT_EQ(CreateGenericMod(title, u"d", u"c"), u"Error, invalid mod name");
        // The function that makes just the record refuses the same titles with a null handle, so a
        // caller that skips CreateGenericMod is held to the same rule.
        EXPECT_TRUE(CreateGenericModRecord(title, u"d", u"c", u"").IsNull());
    }
    EXPECT_EQ(m_List.As<CNode>()->GetChildCount(), 0u);
    EXPECT_TRUE(ModFiles().empty());
    // Other characters are fine.
    EXPECT_EQ(CreateGenericMod(u"Ríos y lagos", u"d", u"c"), u"New generic mod created succesfully.");
}

TEST_F(ModCreationTest, AMissingPictureIsReportedAndTheRecordStays)
{
    // A folder that was not created, so the picture cannot be found.
    SetModPictureFolder(PathFromNative((m_Game / "nowhere").c_str()));
    EXPECT_EQ(CreateGenericMod(u"Rivers", u"d", u"c"), u"Error, can't create mod Thumbnail.jpg file");
    // The record is written before the picture and is not taken back when the copy fails.
    EXPECT_TRUE(fs::exists(m_ModFolder / "Rivers/Index.qor"));
    EXPECT_FALSE(fs::exists(m_ModFolder / "Rivers/Thumbnail.jpg"));
}

TEST_F(ModCreationTest, ALanguageModWritesTheGamesTextsForItsCodeIntoItsOwnDataFolder)
{
    // The four codes are refused although this tree holds just English, so the rule does not
    // depend on which languages are loaded.
    for (const char16_t* code : {u"de", u"en", u"es", u"fr"})
        EXPECT_EQ(CreateLanguageMod(code, u"x", u"d", u"c"), u"Can't recreate a system language");
    EXPECT_TRUE(ModFiles().empty());

    // The id is the language's English name, whatever kind of mod holds it already.
    ASSERT_EQ(CreateGenericMod(u"Italian", u"d", u"c"), u"New generic mod created succesfully.");
    // The code "it" gives the id "Italian", which the generic mod above has taken; the title
    // "Italiano" plays no part in the clash.
    EXPECT_EQ(CreateLanguageMod(u"it", u"Italiano", u"d", u"c"), u"Error, mod name exists...");

    EXPECT_EQ(CreateLanguageMod(u"pt", u"Português", u"Textos", u"First"), u"New language created succesfully.");
    CNode* mod = Mod(u"Portuguese");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(Text(mod, u"Type"), u"Language");
    // The record's Content is the node path of the new language, ending in its code.
    EXPECT_EQ(Text(mod, u"Content"), u"/Tarvion/Language/List/pt");
    // The mod's Tarvion folder mirrors the layout of the game's own data, so Menu/Menu.qor has its
    // texts in Menu/Menu.pt.loc.
    const fs::path data = m_ModFolder / "Portuguese/Tarvion";
    EXPECT_TRUE(fs::exists(m_ModFolder / "Portuguese/Thumbnail.jpg"));
    EXPECT_TRUE(fs::exists(data / "Language/pt/Language.qor"));
    EXPECT_EQ(ReadFileBytes(data / "Language/pt/Language.h"), "#define GAME_LANGUAGE_HELPERS 1\n");
    EXPECT_TRUE(fs::exists(data / "Menu/Menu.pt.loc"));
    // Nothing of it went into the game's own folder, and the game is back as it was.
    EXPECT_FALSE(fs::exists(m_Game / "Menu/Menu.pt.loc"));
    EXPECT_TRUE(m_Module.As<CGroupFile>()->GetFolderOverride() == m_Game.u16string());
    // Writing the texts makes another language current for a while, and English must be current
    // again at the end.
    EXPECT_EQ(m_System.As<CSystemLocalization>()->GetCurrentLanguageNode(), m_English.As<CNode>());

    // An update writes the texts afresh; files the player put there go.
    WriteFileBytes(data / "Stray.txt", "x");
    // Lets the answer to the first save arrive before the same record is saved again.
    PumpEvents();
    EXPECT_EQ(UpdateLanguageMod(mod->GetHandle(), u"Português", u"Mais textos", u"Second"),
              u"Language updated succesfully.");
    EXPECT_FALSE(fs::exists(data / "Stray.txt"));
    // The header is back although the data folder was emptied, so the update must write it anew
    // and not count on the old file.
    EXPECT_EQ(ReadFileBytes(data / "Language/pt/Language.h"), "#define GAME_LANGUAGE_HELPERS 1\n");
    EXPECT_TRUE(fs::exists(data / "Menu/Menu.pt.loc"));
    EXPECT_TRUE(fs::exists(data / "Language/pt/Language.qor"));
    EXPECT_EQ(m_System.As<CSystemLocalization>()->GetCurrentLanguageNode(), m_English.As<CNode>());
    EXPECT_EQ(UpdateLanguageMod(CHandle(), u"a", u"b", u"c"), u"Error updating language.");
}

TEST_F(ModCreationTest, TheLanguageTableHoldsOneWordNamesForDistinctCodes)
{
    ASSERT_EQ(GetIsoLanguageCount(), 184u);
    std::set<std::u16string> codes;
    for (size_t i = 0; i < GetIsoLanguageCount(); ++i)
    {
        const IsoLanguage& row = GetIsoLanguageTable()[i];
        const std::u16string code = row.code;
        const std::u16string name = row.name;
        EXPECT_TRUE(code.size() == 2 && code[0] >= u'a' && code[0] <= u'z' && code[1] >= u'a' && code[1] <= u'z');
        // insert reports false in second for a code that is already there, which catches
        // duplicates.
        EXPECT_TRUE(codes.insert(code).second);
        EXPECT_FALSE(name.empty());
        // These names become mod ids and so folder names; a space, a hyphen or an accented letter
        // in the table fails here.
        for (char16_t c : name)
            EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) << std::string(name.begin(), name.end());
    }
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"bh", u"Bihari"}, {u"nb", u"Bokmal"}, {u"ro", u"Moldovan"}, {u"es", u"Spanish"}, {u"pt", u"Portuguese"}};
    for (const auto& [code, name] : rows)
    {
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_NE(FindIsoLanguage(code), nullptr);
        EXPECT_EQ(std::u16string(FindIsoLanguage(code)->name), name);
    }
    EXPECT_EQ(FindIsoLanguage(u"sh"), nullptr);
    // The lookup is exact about case: "en" is in the table, "EN" is not found.
    EXPECT_EQ(FindIsoLanguage(u"EN"), nullptr);
}
