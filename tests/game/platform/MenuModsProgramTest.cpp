// The mods page in the program's own states and node files: a generic mod made in the editor from
// the page shows in the page's list; enabled, its own loading-screen language file gives the
// loading screen its title at the next start, and disabled the game's own title comes back.
#include "game/platform/MenuMods.h"

#include "tests/game/platform/MenuProgramSupport.h"

#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Control.h"
#include "game/platform/ModFolders.h"
#include "game/platform/StateEdition.h"
#include "game/platform/StateMenu.h"
#include "platform/File.h"

#include <filesystem>
#include <string>

namespace
{
class MenuModsProgramTest : public CModsProgramTest
{
protected:
    static std::u16string Text(const char16_t* path)
    {
        auto* text = dynamic_cast<CString*>(FindNodeAtPath(path).As<CNode>());
        return text != nullptr ? text->ValueProperty().Get() : std::u16string(u"<none>");
    }
    /// What the start does with the mods once the game's data has loaded, then the loading screen
    /// read again through the game module's folders.
    static bool StartAgain()
    {
        if (GetStartupServices().loadModList == nullptr)
            InstallModSteps(); // as the program's start installs them
        GetStartupServices().loadModList();
        GetStartupServices().applyModLoadOrder();
        CNode* loading = FindNodeAtPath(u"/Tarvion/Loading").As<CNode>();
        CGroupFile* file = dynamic_cast<CGroupFile*>(loading);
        if (file == nullptr)
            return false;
        file->LoadProperty().Send(loading->GetHandle());
        return RunFramesUntil([file] { return file->IsLoaded(); }, 2000);
    }
};
} // namespace

TEST_F(MenuModsProgramTest, AModMadeInTheEditorIsListedAndItsLoadingTitleShowsWhileEnabled)
{
    // The game's own title, from its language file (the loading screen is unloaded by now).
    const std::string bytes = ReadFileBytes(SourceTree() / "data/Tarvion/Data/Tarvion/Loading/Loading.en.loc");
    std::u16string units(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    const size_t start = units.find(u"#./Title\n");
    ASSERT_NE(start, std::u16string::npos);
    const std::u16string gameTitle = units.substr(start + 9, units.find(u'\n', start + 9) - (start + 9));

    // The page's entry to the editor, the editor's texts, the confirmation: back in the menu.
    Menu()->SetMode(kMenuModeMod);
    SendEvent(u"Menu:UI:Mod:Create:Generic", nullptr, nullptr);
    ASSERT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
    CStateEdition* editor = GetStateEditionNode().As<CStateEdition>();
    editor->TitleProperty().Set(u"Valley Song");
    editor->DescriptionProperty().Set(u"A song of the valley");
    editor->ChangelogProperty().Set(u"First");
    Click(kEditionAcceptEvent);
    Click(kEditionConfirmEvent);
    ASSERT_EQ(GetCurrentStateId(), kStateIdMenu);

    // The answer the player reads, and the mod's own folder below the user mod folder with its
    // record, data folder and thumbnail (a record laid straight in the user mod folder is no mod).
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"New generic mod created succesfully.");
    const std::filesystem::path folder(PathToNative(GetUserModFolderPath(u"Valley Song").c_str()));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Index.qor"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Tarvion"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Thumbnail.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "Index.qor"));

    // The page lists it once it has read the mod list again.
    Menu()->SetMode(kMenuModeMod);
    ASSERT_TRUE(RunFramesUntil([] { return Entry(u"Valley Song") != nullptr; }, 2000));
    auto* title = dynamic_cast<CString*>(Entry(u"Valley Song")->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Title")).As<CNode>());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->ValueProperty().Get(), u"Valley Song");

    // The mod's own loading-screen texts.
    std::u16string loc = u"#./Title\nValley Song is loading";
    WriteFileBytes(folder / "Tarvion" / "Loading" / "Loading.en.loc",
                   std::string(reinterpret_cast<const char*>(loc.data()), loc.size() * 2));

    ASSERT_TRUE(StartAgain());
    EXPECT_EQ(Text(u"/Tarvion/Loading/Title"), u"Valley Song is loading");

    // Switched off on the page: the game's own title at the next start.
    SendEvent(u"Menu:UI:Mod:Enable", Entry(u"Valley Song"), nullptr);
    ASSERT_TRUE(StartAgain());
    EXPECT_EQ(Text(u"/Tarvion/Loading/Title"), gameTitle);
    Menu()->SetMode(kMenuModeNone);
}
