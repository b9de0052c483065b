// The menu's saved games over the real menu state and real save folders (a temporary
// Documents): a rescan lists the saves newest first with their pictures and needed mods; an
// unreadable folder leaves the list but keeps its files; saving asks before replacing a name
// (exact case) and a failed replacement keeps the old save; deleting asks first; loading and
// "Continue" hand the chosen folder to the loading state.
#include "game/platform/StateMenu.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Texture2.h"
#include "engine/ui/Control.h"
#include "game/app/SavedGame.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/StateGameCreate.h"
#include "game/app/StateLoad.h"
#include "game/platform/MenuPages.h"
#include "platform/ImageWrite.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MenuStateFixture.h"
#include "tests/support/SaveListFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Writes save folders to disk, drives the menu state with the events its buttons would send, then
// checks the node tree, the files and the loading state. Saves are written first; Open then
// enables the menu, sets the page, sends that page's event and pumps until the list is built. A
// listed save shows up twice, as a child of the loader and as an entry in the pool, and the tests
// look at both. The clock, the disk and the event counters are process-wide, so SetUp installs or
// zeroes what it needs and TearDown takes the hooks out again.
CSavedGameTime g_Now{2027, 3, 1, 10, 0, 0};
// Installed by address as the clock and reads g_Now at each call, so a test moves time by changing
// the variable. The year 2027 lies after the 2026 dates the tests write, which makes a save made
// during a test the newest. The value carries over between tests of one run, so rely on
// differences and not on an exact time.
CSavedGameTime Now()
{
    return g_Now;
}

// Writes the bytes FF FE and then the low byte before the high byte of each code unit, whatever
// the byte order of the host. The letter N (0x004E) becomes 4E 00.
void WriteUtf16(const fs::path& path, const std::u16string& text)
{
    std::ofstream out(path, std::ios::binary);
    out.put(char(0xFF));
    out.put(char(0xFE));
    for (char16_t c : text)
    {
        out.put(char(c & 0xFF));
        out.put(char(c >> 8));
    }
}

// Cuts each code unit down to one char, so it suits ASCII text such as "RGB8"; other characters
// would be mangled.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

/// A disk that cannot write a new "Save.game".
class CNoGameDisk : public CFileSystemSavedGameDisk
{
public:
    using CFileSystemSavedGameDisk::CFileSystemSavedGameDisk;
    // Fails for the game file alone. Other paths go on to the real disk, so a save breaks partway
    // instead of at its first step.
    std::unique_ptr<CStreamWriter> OpenWrite(const std::u16string& path) override
    {
        // A substring search, because the path arrives with its folders in front of the file name.
        if (path.find(u"Save.game") != std::u16string::npos)
            return nullptr;
        return CFileSystemSavedGameDisk::OpenWrite(path);
    }
};

// The handlers are plain functions without a fixture to write to, so they count in globals. SetUp
// zeroes both, and a test that wants the count of one step zeroes them again just before it.
int g_Loads = 0;
int g_Saves = 0;
// Counting runs beside the menu's own handling and does not replace it: with this handler
// registered, "Menu:Game:Load" still brings the folder to the loading state.
bool CountLoads(CEventPayload*, void*)
{
    ++g_Loads;
    return true;
}
bool CountSaves(CEventPayload*, void*)
{
    ++g_Saves;
    return true;
}

class MenuSavesTest : public CMenuStateFixture
{
protected:
    // The order matters: the base makes the root, the node types must be known before nodes are
    // created from them, and the tree must stand before the states that work on it.
    void SetUp() override
    {
        CMenuStateFixture::SetUp();
        RegisterLoaderNodeTypes();
        // The picture tests read the Screenshot node as a CTexture2, so the type needs a factory
        // here.
        RegisterNodeType(u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true);
        RegisterUiControlTypes();
        RegisterStateGameCreateTypes();
        InstallSavedGameServices();
        SetSavedGameClock(&Now);

        MakeSaveListTree(m_Root);
        m_SaveFolder = SaveListFolder();
        // Emptied before use as well as after, since a run that was cut short does not reach
        // TearDown and would leave saves that change the counts.
        fs::remove_all(m_SaveFolder);
        fs::create_directories(m_SaveFolder);
        CreateNodeAtPath(CName(u"Bool"), CName(u"/Tarvion/Property/SavedGameExist"), m_Root);
        SetText(u"/Tarvion/Localization/Tooltip/GameSaveMods", u"Needs:");
        // Each message text is set to its own key, so a test can tell from the caption which
        // message was asked for, without depending on a translation.
        for (const char16_t* name : {u"GameOverwriteConfirmation", u"GameValidName", u"GameDeleteConfirmation",
                                     u"GameCompatibleNotFound"})
            SetText((std::u16string(u"/Tarvion/Localization/MsgBox/") + name).c_str(), name);

        m_Shader = MakeState(u"State:LoadShader", u"LoadShader");
        m_Load = MakeState(u"State:Game:Load", u"Load");
        m_Menu = MakeState(u"State:Menu", u"Menu");
        g_Loads = g_Saves = 0;
        RegisterEventHandler(u"Menu:Game:Load", &CountLoads, nullptr, nullptr, nullptr);
        RegisterEventHandler(u"Menu:Game:Save", &CountSaves, nullptr, nullptr, nullptr);
    }

    // Handlers and global hooks go first, then the state handles, then the base with the tree they
    // point into; the folder goes last, when the menu can no longer use it.
    void TearDown() override
    {
        UnregisterEventHandler(u"Menu:Game:Load", &CountLoads, nullptr, nullptr, nullptr);
        UnregisterEventHandler(u"Menu:Game:Save", &CountSaves, nullptr, nullptr, nullptr);
        // A disk set by a test lives on that test's stack and is gone by now, so the pointer must
        // not stay installed.
        SetSavedGameDisk(nullptr);
        SetSavedGameClock(nullptr);
        ResetSavedGameLookups();
        SetSavedGameServices({});
        m_Load.Release();
        m_Shader.Release();
        CMenuStateFixture::TearDown();
        fs::remove_all(m_SaveFolder);
    }

    /// A save folder as the game writes it; empty texts are left out of the index.
    void WriteSave(const std::string& folder, const std::u16string& name, const std::u16string& date,
                   const std::u16string& mods, const std::u16string& modsName, int pictureWidth = 0)
    {
        const fs::path path = m_SaveFolder / folder;
        fs::create_directories(path);
        // Builds one String node per text; the name "One" gives a node called Name with the Value
        // "One". The texts are put between quotes without escaping, so a quote or a backslash in
        // an argument would spoil the index.
        std::u16string index;
        for (const auto& [key, value] : {std::pair<const char16_t*, std::u16string>{u"Name", name},
                                         {u"Date", date}, {u"Mods", mods}, {u"ModsName", modsName}})
            if (!value.empty())
                index += std::u16string(u"String:\n{\n\tName:\"") + key + u"\"\n\tValue:\"" + value + u"\"\n}\n";
        WriteUtf16(path / "Index.qor", index);
        // The file holds just the four bytes of the current version. That is enough here, because
        // the tests stop where the folder is handed to the loading state.
        std::ofstream game(path / "Save.game", std::ios::binary);
        const uint32_t version = kSavedGameVersion;
        game.write(reinterpret_cast<const char*>(&version), sizeof version);
        if (pictureWidth > 0)
        {
            // Four rows of four-byte pixels, each byte 200: a width of 8 gives 8 * 4 * 4 = 128
            // bytes. With a width of 0 no Screenshot.jpg is written.
            std::vector<uint8_t> rgba(size_t(pictureWidth) * 4 * 4, 200);
            std::vector<uint8_t> jpeg;
            // A failed ASSERT leaves this helper and not the calling test, which would go on
            // without the picture.
            ASSERT_TRUE(EncodeJpegRgba8(jpeg, rgba.data(), pictureWidth, 4, 90));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the menu looks for it.
            std::ofstream(path / "Screenshot.jpg", std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
    }

    // The child count of this node is the number of saves listed.
    CNode* Loader() { return FindSaveLoader().As<CNode>(); }
    // The node shown for a save, found by folder name and not by the save's display name. Null
    // when the pool has no such entry; an entry whose save is not listed may also remain,
    // disabled.
    CNode* Entry(const char16_t* folder)
    {
        return FindNodeAtPath((std::u16string(u"/Tarvion/Menu/Property/Save/Pool/") + folder).c_str()).As<CNode>();
    }
    std::u16string EntryText(const char16_t* folder, const char16_t* name)
    {
        return Text((std::u16string(u"/Tarvion/Menu/Property/Save/Pool/") + folder + u"/Property/" + name).c_str());
    }
    // The place in the list, 1 being the top. The entry is used without a null check, so it must
    // exist.
    float Sort(const char16_t* folder) { return static_cast<CGuiControl*>(Entry(folder))->GuiLayoutSortProperty().Get(); }

    // Repeats the round so that an event sent by a handler or a finishing job still gets its turn.
    // The count is fixed, so this ends even when something keeps sending events, but it does not
    // wait for real time to pass.
    void Pump()
    {
        for (int i = 0; i < 20; ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
        }
    }

    /// The menu shown on a page, its saves read again.
    void Open(uint32_t page)
    {
        // Skipped when the menu is already enabled, so a test can change pages within one visit.
        if (m_Menu.As<CNode>()->GetStateIndex() != kStateEnabled)
            m_Menu.As<CNode>()->SetState(kStateEnabled);
        // The page is set before the event that reads the saves for it. A page other than the save
        // page gets the load event.
        Menu()->SetMode(page);
        SendEvent(page == kMenuModeSave ? u"Menu:UI:Save" : u"Menu:UI:Load", nullptr, nullptr);
        Pump();
    }

    // The proof of a load: its GameFile property names the folder it was given, and its state
    // turns to enabled.
    CHandle m_Load;
    // The state before the menu at start-up. Enabling it is also how a test leaves the menu.
    CHandle m_Shader;
    fs::path m_SaveFolder;
};
} // namespace

// The four saves differ in their mods: two named mods, an empty list, a list cut off in the middle
// of a name, and no mod texts in the index.
TEST_F(MenuSavesTest, ARescanListsTheSavesNewestFirstAndSelectsTheLastWithItsPicture)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##a##b##", u"##Alpha##Beta##");
    WriteSave("20260202000000", u"Two", u"2026.02.02 - 00:00:00", u"##", u"##");
    // A damaged list of mods ends with its last whole name.
    WriteSave("20260303000000", u"Three", u"2026.03.03 - 00:00:00", u"##", u"##Alpha##Be");
    WriteSave("Autosave", u"Autosave", u"2026.01.15 - 00:00:00", u"", u"", 8);
    Open(kMenuModeLoad);

    ASSERT_EQ(Loader()->GetChildCount(), 4u);
    ASSERT_NE(Entry(u"20260101000000"), nullptr);
    // The places follow the folder names from last to first and not the dates. "Autosave" is dated
    // 15 January, yet takes place 1 because its letter sorts after the digits; the dated folders
    // follow as 2, 3 and 4, with the January one at the end.
    EXPECT_EQ(Sort(u"20260101000000"), 4.0f);
    EXPECT_EQ(Sort(u"20260303000000"), 2.0f);
    EXPECT_EQ(Sort(u"Autosave"), 1.0f);
    EXPECT_EQ(EntryText(u"20260101000000", u"Name"), u"One");
    EXPECT_EQ(EntryText(u"20260202000000", u"Date"), u"2026.02.02 - 00:00:00");
    // The names between the "##" marks become one line each under the "Needs:" text from SetUp.
    EXPECT_EQ(EntryText(u"20260101000000", u"Requirement"), u"Needs:\nAlpha\nBeta\n");
    // A bare "##" holds no name, so even the heading is left out.
    EXPECT_EQ(EntryText(u"20260202000000", u"Requirement"), u"");
    EXPECT_EQ(EntryText(u"20260303000000", u"Requirement"), u"Needs:\nAlpha\n");
    EXPECT_EQ(static_cast<CGuiControl*>(Entry(u"20260202000000"))->EventProperty().Get(), u"Menu:Game:Select");
    // "One" needs mods that are not in use.
    EXPECT_EQ(Entry(u"20260101000000")->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Obsolete"))
                  .As<CNode>()->GetStateIndex(),
              kStateEnabled);
    EXPECT_EQ(Entry(u"20260202000000")->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Obsolete"))
                  .As<CNode>()->GetStateIndex(),
              kStateDisabled);

    // "Autosave" sorts last: it is selected, its name goes to the field and its picture shows.
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), u"Autosave");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save/Name"), u"Autosave");
    auto* picture = FindNodeAtPath(u"/Tarvion/Menu/Property/Save/Screenshot").As<CTexture2>();
    EXPECT_EQ(picture->SizeProperty().Get().x, 8u);
    EXPECT_EQ(picture->SizeProperty().Get().y, 4u);
    EXPECT_STREQ(Narrow(picture->PixelFormatProperty().GetValueText()).c_str(), "RGB8");
    // Three bytes a pixel without padding between rows, 96 in total. JPEG carries no alpha, so the
    // fourth byte of the source pixels is gone.
    EXPECT_EQ(picture->BufferProperty().Get().size(), 8u * 4u * 3u);
    // Either spelling of a true Bool is accepted.
    EXPECT_TRUE(Text(u"/Tarvion/Property/SavedGameExist") == u"true" || Text(u"/Tarvion/Property/SavedGameExist") == u"1");

    // Selecting another entry shows its name; its missing picture leaves the last one.
    SendEvent(u"Menu:Game:Select", Entry(u"20260101000000"), nullptr);
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), u"20260101000000");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save/Name"), u"One");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save/Requirement"), u"Needs:\nAlpha\nBeta\n");
    EXPECT_EQ(picture->SizeProperty().Get().x, 8u);
}

TEST_F(MenuSavesTest, APictureStandsUprightWithItsTopRowLastInTheTexture)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    // Eight rows: the top four white, the bottom four black.
    std::vector<uint8_t> rgba(8 * 8 * 4, 0);
    // Half of the 256 bytes is 128, which is four rows of 8 pixels at 4 bytes. The alpha bytes
    // differ between the halves too, but do not reach the JPEG.
    for (size_t i = 0; i < rgba.size() / 2; ++i)
        rgba[i] = 255;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpegRgba8(jpeg, rgba.data(), 8, 8, 95));
    std::ofstream(m_SaveFolder / "20260101000000" / "Screenshot.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    Open(kMenuModeLoad);
    auto* picture = FindNodeAtPath(u"/Tarvion/Menu/Property/Save/Screenshot").As<CTexture2>();
    const std::vector<uint8_t>& pixels = picture->BufferProperty().Get();
    ASSERT_EQ(pixels.size(), 8u * 8u * 3u);
    // A texture's first row is drawn at the bottom.
    EXPECT_LT(pixels.front(), 40);
    EXPECT_GT(pixels.back(), 215);
    EXPECT_EQ(picture->GetStateIndex(), kStateEnabled);
}

TEST_F(MenuSavesTest, ASaveMadeOnThePageJoinsTheListSelected)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    Open(kMenuModeSave);
    SetText(u"/Tarvion/Menu/Property/Save/Name", u"Camp");
    // Saved without a question, since "Camp" is not a name in the list yet.
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    const std::u16string folder = GetLastSaveFolder();
    ASSERT_FALSE(folder.empty());
    // The new entry is whole from the start: a rebuild before the loader reads the folder again
    // keeps it.
    ASSERT_NE(Entry(folder.c_str()), nullptr);
    EXPECT_EQ(Entry(folder.c_str())->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(EntryText(folder.c_str(), u"Name"), u"Camp");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), folder);
    // Rebuilds the list without pumping, so the loader has had no chance to read the folder again
    // in between.
    Menu()->RefreshSaveList();
    EXPECT_TRUE(Loader()->FindChild(CName(folder.c_str())).IsAlive());
    // The clock stands in 2027, so the new folder sorts after the 2026 one and takes the top
    // place, moving the old save to 2.
    EXPECT_EQ(Sort(folder.c_str()), 1.0f);
    EXPECT_EQ(Sort(u"20260101000000"), 2.0f);
}

TEST_F(MenuSavesTest, AnUnreadableFolderLeavesTheListButKeepsItsFiles)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    fs::create_directories(m_SaveFolder / "20260202000000");
    // Plain bytes without the byte-order mark or the node syntax that WriteSave produces.
    std::ofstream(m_SaveFolder / "20260202000000" / "Index.qor") << "not a node file {{{";
    std::ofstream(m_SaveFolder / "20260202000000" / "Save.game") << "precious";
    Open(kMenuModeLoad);
    // Two outcomes are accepted: no entry was made, or one exists but is disabled. In both the
    // player does not see it.
    EXPECT_EQ(Entry(u"20260202000000") == nullptr || Entry(u"20260202000000")->GetStateIndex() == kStateDisabled, true);
    EXPECT_FALSE(Loader()->FindChild(CName(u"20260202000000")).IsAlive());
    EXPECT_TRUE(fs::exists(m_SaveFolder / "20260202000000" / "Save.game"));
    // The unreadable folder has the later name, yet the selection falls on the last save that
    // could be read.
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), u"20260101000000");
}

TEST_F(MenuSavesTest, WithoutSavesTheListIsEmptyAndTheNameIsTheDefault)
{
    Open(kMenuModeSave);
    // No folder is selected, which is what an empty text in the Save node means.
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), u"");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save/Name"), u"Default name");
    EXPECT_TRUE(Text(u"/Tarvion/Property/SavedGameExist") == u"false" || Text(u"/Tarvion/Property/SavedGameExist") == u"0");
}

TEST_F(MenuSavesTest, SavingAsksBeforeReplacingTheSameNameAndAFailedReplacementKeepsTheOldSave)
{
    WriteSave("20260101000000", u"Two", u"2026.01.01 - 00:00:00", u"##", u"##");
    Open(kMenuModeSave);
    // Reads the text anew at each call, so it reflects the latest message box.
    const auto caption = [&] { return Text(u"/Tarvion/MsgBox/Property/Caption"); };

    // An empty name is refused with a message, and the count below shows that nothing was saved.
    SetText(u"/Tarvion/Menu/Property/Save/Name", u"");
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    EXPECT_EQ(caption(), u"GameValidName");
    EXPECT_EQ(Loader()->GetChildCount(), 1u);

    // Another case is another name: saved at once.
    SetText(u"/Tarvion/Menu/Property/Save/Name", u"two");
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    EXPECT_EQ(Loader()->GetChildCount(), 2u);

    // Folder names go down to the second, as in 20260101000000, so the clock moves on to keep this
    // save apart from "two".
    g_Now.second += 1;
    // Cleared so that the caption checked below can only come from the save that follows.
    SetText(u"/Tarvion/MsgBox/Property/Caption", u"");
    SetText(u"/Tarvion/Menu/Property/Save/Name", u"Two");
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    EXPECT_EQ(caption(), u"GameOverwriteConfirmation");
    EXPECT_EQ(Loader()->GetChildCount(), 2u);
    SendEvent(u"Menu:Game:Save:Cancel", nullptr, nullptr);
    // Cancelling must also drop the handler for the answer. If it stayed, a later confirmation
    // would replace the save the player chose to keep.
    EXPECT_EQ(FindListenedEventName(u"Menu:Game:Save:Confirm"), nullptr);
    EXPECT_EQ(Loader()->GetChildCount(), 2u);

    // The disk fails: the old save stays, whole and listed.
    CFileSystemSavedGameDisk real(nullptr);
    // Built over the same file system as the user's saves, so what it does not refuse happens in
    // the real test folder.
    CNoGameDisk failing(FindNodeAtPath(u"/Tarvion/User/Save").As<CGroupFile>()->GetFileSystem());
    SetSavedGameDisk(&failing);
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    SendEvent(u"Menu:Game:Save:Confirm", nullptr, nullptr);
    // The old folder may go only once the new save is fully written; removing it first would lose
    // both when the write fails.
    EXPECT_TRUE(fs::exists(m_SaveFolder / "20260101000000" / "Save.game"));
    EXPECT_TRUE(Loader()->FindChild(CName(u"20260101000000")).IsAlive());
    SetSavedGameDisk(nullptr);

    // Confirmed on a working disk, the new save replaces the old one.
    g_Now.second += 1;
    SendEvent(u"Menu:Game:Save", nullptr, nullptr);
    SendEvent(u"Menu:Game:Save:Confirm", nullptr, nullptr);
    EXPECT_FALSE(fs::exists(m_SaveFolder / "20260101000000"));
    // Still two: "two" and the new "Two". The replaced save left the list as well as the disk.
    EXPECT_EQ(Loader()->GetChildCount(), 2u);
    EXPECT_EQ(GetSaveEntryName(Loader()->FindChild(CName(GetLastSaveFolder().c_str()))), u"Two");
}

TEST_F(MenuSavesTest, DeletingAsksFirst)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    WriteSave("20260202000000", u"Two", u"2026.02.02 - 00:00:00", u"##", u"##");
    Open(kMenuModeLoad);
    // Deleting acts on the selected save, here "Two", the last by folder name.
    SendEvent(u"Menu:Game:Delete", nullptr, nullptr);
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"GameDeleteConfirmation");
    SendEvent(u"Menu:Game:Delete:Cancel", nullptr, nullptr);
    EXPECT_TRUE(fs::exists(m_SaveFolder / "20260202000000"));
    // A confirmation without an open question must do nothing, because the cancel has withdrawn
    // it.
    SendEvent(u"Menu:Game:Delete:Confirm", nullptr, nullptr);
    EXPECT_TRUE(fs::exists(m_SaveFolder / "20260202000000"));

    SendEvent(u"Menu:Game:Delete", nullptr, nullptr);
    SendEvent(u"Menu:Game:Delete:Confirm", nullptr, nullptr);
    EXPECT_FALSE(fs::exists(m_SaveFolder / "20260202000000"));
    // The selection and the name field move to the save that is left, instead of pointing at the
    // deleted folder.
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save"), u"20260101000000");
    EXPECT_EQ(Text(u"/Tarvion/Menu/Property/Save/Name"), u"One");
}

TEST_F(MenuSavesTest, TheDefaultActionFollowsThePageAndLoadingHandsTheFolderToTheLoadingState)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##a##", u"##Alpha##");
    WriteSave("20260202000000", u"Two", u"2026.02.02 - 00:00:00", u"##", u"##");
    for (uint32_t page : {kMenuModeLoad, kMenuModeSave})
    {
        Open(page);
        // Zeroed after Open, so that just the default action is counted.
        g_Loads = g_Saves = 0;
        SendEvent(u"Menu:Game:Action:Default", nullptr, nullptr);
        // The default action passes on a load or save event, which may still be queued and needs
        // this pump to be delivered.
        PumpEvents();
        EXPECT_EQ(g_Loads, page == kMenuModeLoad ? 1 : 0);
        EXPECT_EQ(g_Saves, page == kMenuModeSave ? 1 : 0);
    }
    Open(kMenuModeLoad);
    SendEvent(u"Menu:Game:Select", Entry(u"20260101000000"), nullptr);
    // Pending lines are brought in and dropped first, so the warning found below belongs to this
    // load.
    m_Log.Pump();
    m_Log.Clear();
    SendEvent(u"Menu:Game:Load", nullptr, nullptr);
    m_Log.Pump();
    // An obsolete save loads all the same, with a warning.
    EXPECT_TRUE(m_Log.Contains(kLogWarning, u"Loading obsolete savegame 'One'"));
    // The folder picked by hand, not the newer one that is selected when the page opens.
    EXPECT_EQ(m_Load.As<CStateGameLoad>()->GameFileProperty().Get(), u"20260101000000");
    EXPECT_EQ(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled);
}

// Three candidates: the newest is ruled out by its mod, and of the other two 20260115000000 beats
// 20260101000000, so the autosave wins. Unlike the places in the list, this choice goes by date.
TEST_F(MenuSavesTest, ContinueAfterStartUpTakesTheNewestSaveWhoseModsMatch)
{
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    // Newer, but made with a mod not in use.
    WriteSave("20260202000000", u"Two", u"2026.02.02 - 00:00:00", u"##x##", u"##X##");
    // Ranked by the digits of its date: 20260115000000.
    WriteSave("Autosave", u"Autosave", u"2026.01.15 - 00:00:00", u"##", u"##");
    // The shader state comes before the menu, as in a program start.
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    SendEvent(u"Menu:UI:Load", nullptr, nullptr);
    Menu()->SetMode(kMenuModeLoad);
    SendEvent(u"Menu:UI:Load", nullptr, nullptr);
    Pump();
    Menu()->SetMode(kMenuModeNone);
    // Setting this page starts the load within the call: the loading state is checked straight
    // after, without a pump.
    Menu()->SetMode(kMenuModeContinue);
    EXPECT_EQ(m_Load.As<CStateGameLoad>()->GameFileProperty().Get(), u"Autosave");
    EXPECT_EQ(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled);
}

// Pressed before the local map's file is read, "Continue" waits for it: the save is read once the
// file is, and not at all when the menu was left meanwhile.
TEST_F(MenuSavesTest, ContinueBeforeTheMapIsReadWaitsForIt)
{
    // Static so that the lambda, which captures nothing, can read it. It is set again on the next
    // line because a static keeps its value when the test is repeated in one process.
    static bool s_Ready = false;
    s_Ready = false;
    SetMenuLoadGate([] { return s_Ready; });
    WriteSave("20260101000000", u"One", u"2026.01.01 - 00:00:00", u"##", u"##");
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    Menu()->SetMode(kMenuModeLoad);
    SendEvent(u"Menu:UI:Load", nullptr, nullptr);
    Pump();
    Menu()->SetMode(kMenuModeNone);
    m_Log.Pump();
    m_Log.Clear();
    Menu()->SetMode(kMenuModeContinue);
    // The gate is still shut, so this attempt must leave the load waiting and not drop it.
    RunWaitingMenuLoad();
    EXPECT_NE(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled) << "loaded before the map's file was read";
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(kLogInfo, u"Menu: the saved game 20260101000000 waits for the local map's file"));
    m_Log.Clear();
    s_Ready = true;
    // The same call with the gate open carries out the load remembered from before.
    RunWaitingMenuLoad();
    EXPECT_EQ(m_Load.As<CStateGameLoad>()->GameFileProperty().Get(), u"20260101000000");
    EXPECT_EQ(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled);

    // Asked again while shut, then the menu left: nothing is loaded when the file is read.
    m_Load.As<CNode>()->SetState(kStateDisabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    s_Ready = false;
    Open(kMenuModeLoad);
    SendEvent(u"Menu:Game:Load", nullptr, nullptr);
    PumpEvents();
    EXPECT_NE(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled);
    // Leaving the menu cancels the waiting load. Opening the gate afterwards must not pull the
    // player out of the state they went to.
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    s_Ready = true;
    RunWaitingMenuLoad();
    EXPECT_NE(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled) << "loaded after the menu was left";
    // TearDown does not touch the gate, so it is removed here before the next test loads
    // something.
    SetMenuLoadGate(nullptr);
    m_Log.Pump();
    m_Log.Clear();
}

TEST_F(MenuSavesTest, ContinueWithNothingToLoadTellsSoAndReturnsToTheMainPage)
{
    // The single save needs a mod that is not in use, so there is something in the list but
    // nothing to continue.
    WriteSave("20260202000000", u"Two", u"2026.02.02 - 00:00:00", u"##x##", u"##X##");
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    Menu()->SetMode(kMenuModeLoad);
    SendEvent(u"Menu:UI:Load", nullptr, nullptr);
    Pump();
    Menu()->SetMode(kMenuModeNone);
    Menu()->SetMode(kMenuModeContinue);
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"GameCompatibleNotFound");
    EXPECT_NE(m_Load.As<CNode>()->GetStateIndex(), kStateEnabled);
    // The page does not change at once; the return to the main page follows after a delay.
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeContinue);
    // Real time has to pass, which Pump alone does not provide. The menu's delay must stay below
    // these 300 ms for the check to hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pump();
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeNone);
}
