// The mods page on a real `State:Menu` over mod records in the user mod folder and the stand-in
// workshop: the list it shows, the load order and switches, the check before publishing,
// publishing and unsubscribing with the answers coming only through the pump, a late answer
// that finds no mod, and localized texts that are never read as formats.
#include "game/platform/MenuMods.h"

#include "engine/core/Event.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/StringVector.h"
#include "game/app/State.h"
#include "game/platform/ModCreation.h"
#include "game/platform/ModFolders.h"
#include "game/platform/StateMenu.h"
#include "game/platform/Workshop.h"
#include "platform/File.h"
#include "platform/Steam.h"
#include "platform/SteamUgc.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The mod platform takes a plain function pointer, which can carry no state, so the root it has to
// report is kept here. SetUp fills it before the pointer is installed.
std::u16string g_WorkshopRoot;

std::u16string WorkshopRoot()
{
    return g_WorkshopRoot;
}

// Builds by hand the small node tree the mods page reads and writes: the mod list, the two
// configuration vectors, the message texts and the pool of entries. Tests send the page's events
// straight to its handler. Steam's answers arrive when a test calls SteamClientRunCallbacks, so
// the state between request and answer can be checked.
class MenuModsTest : public testing::Test
{
protected:
    // The order matters: node types are registered before nodes of those types are made, the
    // platform and the Steam client are set up before the page can use them, and the menu comes
    // last, when the lists and the pool it works on exist.
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        RegisterStateBaseType();
        RegisterStateMenuType();
        // HOME must be set, and must not be a home whose contents matter: its Workshop and
        // WorkshopUploads folders, like the user mod folder, are deleted before and after each
        // test.
        m_Home = fs::path(std::getenv("HOME"));
        m_ModFolder = fs::path(PathToNative(GetUserModFolderPath().c_str()));
        m_Workshop = m_Home / "Workshop";
        fs::remove_all(m_ModFolder);
        fs::remove_all(m_Workshop);
        fs::remove_all(m_Home / "WorkshopUploads");
        fs::create_directories(m_Workshop);
        g_WorkshopRoot = PathFromNative(m_Workshop.c_str());
        CModPlatform platform;
        platform.workshopContentRoot = &WorkshopRoot;
        SetModPlatform(platform);
        SetModPictureFolder(PathFromNative((SourceTree() / "data/Tarvion/Data/Tarvion/State").c_str()));
        SteamClientSettings settings;
        settings.appId = 480;
        settings.workshopFolder = g_WorkshopRoot;
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(SteamClientInit(settings));

        CHandle tarvion = Make(u"Group", u"Tarvion", GetRootNode());
        CHandle mod = Make(u"Group", u"Mod", tarvion);
        m_List = Make(u"Group", u"List", mod);
        CHandle configuration = Make(u"Group", u"Mod", Make(u"Group", u"Configuration", Make(u"Group", u"User", tarvion)));
        m_Ids = Make(u"String:Vector", u"Id", configuration);
        m_Enabled = Make(u"U32:Vector", u"Enabled", configuration);
        Make(u"Bool", u"ModLoad", configuration);
        CHandle texts = Make(u"Group", u"MsgBox", Make(u"Group", u"Localization", tarvion));
        // Each text is its own name in angle brackets, so an expected message shows which text was
        // looked up: ErrorMissingTittle reads "<ErrorMissingTittle>". The names are lookup keys,
        // so their spelling has to stay as the page uses it.
        for (const char16_t* name :
             {u"ModPublishingError", u"ErrorMissingTittle", u"ErrorMissingDescription", u"ErrorMissingChangelog",
              u"ErrorFilePath", u"ModCreationFailed", u"ModUploadFailed", u"ModPublished", u"ModUnistalFailed",
              u"ModUnistalled", u"ModDeleteConfirmation", u"ModUninstallWait", u"ModPublishConfirmation",
              u"ModUploading"})
            Make(u"String", name, texts).As<CString>()->ValueProperty().Set(std::u16string(u"<") + name + u">");

        // The entries are buttons (the interface system registers their type).
        m_Ui = Make(u"System:Ui", u"Ui", GetRootNode());
        // The page's pool and the master of its entries.
        CHandle master = Make(u"Group:File", u"Entry", GetRootNode());
        // The master has no file behind it. Automatic loading is switched off and the node is
        // marked ready by hand, so that it counts as loaded when the pool copies it.
        AsFileNode(master)->AutoLoadProperty().SetBool(false);
        master.As<CNode>()->SetOwnReady(true);
        CHandle property = Make(u"Group", u"Property", master);
        Make(u"Path", u"Mod", property);
        for (const char16_t* name : {u"Title", u"Date", u"Description", u"Platform", u"Publish"})
            Make(u"String", name, property);
        Make(u"Bool", u"Enabled", property);
        Make(u"Bool", u"Edition", property);
        Make(u"F32", u"Version", property);
        Make(u"Group", u"Obsolete", property);
        // The page only sets the picture's File and State; the texture types need a render device,
        // so a plain file node stands for it (Ready, as a loaded one).
        CHandle thumbnail = Make(u"Group:File", u"Thumbnail", property);
        AsFileNode(thumbnail)->AutoLoadProperty().SetBool(false);
        thumbnail.As<CNode>()->SetOwnReady(true);
        CHandle pool = Make(u"Group:Clone", u"Pool", Make(u"Group", u"Mod", Make(u"Group", u"Property", Make(u"Group", u"Menu", tarvion))));
        pool.As<CGroupClone>()->AssetTypeProperty().Set(u"Ui:Button");
        // The master is linked by its path, so it has to stay directly below the root under the
        // name Entry.
        pool.As<CGroupClone>()->AssetProperty().SetLinkText(u"/Entry");
        m_Pool = pool;

        // The menu is enabled only after everything it looks up has been made.
        m_Menu = Make(u"State:Menu", u"Menu", GetRootNode());
        m_Menu.As<CNode>()->SetOwnReady(true);
        m_Menu.As<CNode>()->SetState(kStateEnabled);
    }
    // Undoes SetUp from the users down to what they use: the current mod and the workshop go
    // before the Steam client, and the fixture's handles are released before the tree they point
    // into is destroyed. The folders go last.
    void TearDown() override
    {
        ClearCurrentMod();
        ShutdownWorkshop();
        SteamClientShutdown();
        SetModPlatform({});
        ClearStateTable();
        for (CHandle* handle : {&m_Ui, &m_Menu, &m_Pool, &m_List, &m_Ids, &m_Enabled})
            handle->Release();
        DestroyEngineTree();
        fs::remove_all(m_ModFolder);
        fs::remove_all(m_Workshop);
        fs::remove_all(m_Home / "WorkshopUploads");
    }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    CStateMenu& Menu() { return *m_Menu.As<CStateMenu>(); }
    /// The event an entry's button sends: its source is the entry, named by the mod's id.
    void Send(const char16_t* name, const char16_t* id = nullptr)
    {
        // A throwaway node stands for the clicked entry, since the handler learns the mod from the
        // source's name. Confirm and Cancel are sent without an id and so without a source: they
        // act on the current mod.
        CHandle source = id != nullptr ? Make(u"Group", id, GetRootNode()) : CHandle();
        CPostedEvent event(name);
        event.SetSource(source.Get());
        // The handler is called directly and not through the event queue, so its immediate effects
        // can be checked as soon as Send returns.
        OnMenuModEvent(Menu(), &event, name);
        if (source.IsAlive())
            DeleteNode(source);
    }
    CNode* Mod(const char16_t* id) { return m_List.As<CNode>()->FindChild(CName(id)).As<CNode>(); }
    StringVector Ids() { return m_Ids.As<CStringVector>()->DataProperty().Get(); }
    std::vector<uint32_t> Enabled()
    {
        return dynamic_cast<CPropertyU32Vector*>(m_Enabled.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Get();
    }
    // The two vectors run in parallel: enabled[i] is the switch of ids[i], with 1 for on, 0 for
    // off and kModAutoDisabled for switched off automatically. Give both the same length.
    void SetLists(const StringVector& ids, const std::vector<uint32_t>& enabled)
    {
        m_Ids.As<CStringVector>()->DataProperty().Set(ids);
        dynamic_cast<CPropertyU32Vector*>(m_Enabled.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(enabled);
    }
    CNode* Entry(const char16_t* id) { return m_Pool.As<CNode>()->FindChild(CName(id)).As<CNode>(); }
    static std::u16string EntryText(CNode* entry, const char16_t* name)
    {
        CNode* property = entry != nullptr ? entry->FindChild(CName(u"Property")).As<CNode>() : nullptr;
        CNode* child = property != nullptr ? property->FindChild(CName(name)).As<CNode>() : nullptr;
        CProperty* value = child != nullptr ? child->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
        std::u16string text;
        if (value == nullptr || !value->GetAsString(text))
            return u"<none>";
        return text;
    }
    /// A workshop item as a subscribed one lies on disk and in the list.
    CNode* WorkshopMod(uint64_t item)
    {
        const fs::path folder = m_Workshop / std::to_string(item);
        // One byte is enough: the record only has to exist, since automatic loading is switched
        // off below and its contents are not read as nodes.
        WriteFileBytes(folder / "Index.qor", "x");
        CHandle mod = Make(u"Group:File", PathFromNative(std::to_string(item).c_str()).c_str(), m_List);
        CGroupFile* file = mod.As<CGroupFile>();
        file->AutoLoadProperty().SetBool(false);
        // The override has to be in place before ResolvePath, so that Index.qor resolves into the
        // item's workshop folder.
        file->SetFolderOverride(PathFromNative(folder.c_str()));
        file->FileProperty().Set(u"Index.qor");
        file->ResolvePath();
        Make(u"String", u"Title", mod).As<CString>()->ValueProperty().Set(u"Shared");
        Make(u"String", u"Type", mod).As<CString>()->ValueProperty().Set(u"Generic");
        // The id is stored as two 32-bit halves, the low one first: 2000001 becomes (2000001, 0).
        // The upper half is fixed at 0, so items passed in here must fit 32 bits.
        Make(u"U32x2", u"SteamModId", mod).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetU32X2(
            static_cast<uint32_t>(item), 0);
        return mod.As<CNode>();
    }

    fs::path m_Home;
    fs::path m_ModFolder;
    fs::path m_Workshop;
    CHandle m_List;
    CHandle m_Ids;
    CHandle m_Enabled;
    CHandle m_Pool;
    CHandle m_Menu;
    CHandle m_Ui;
};
} // namespace

TEST_F(MenuModsTest, TheListShowsEachModInLoadOrderWithWhatMayBeDoneWithIt)
{
    // Creation reports by its text alone here, so the expected spelling has to match the returned
    // one letter for letter.
    ASSERT_EQ(CreateGenericMod(u"Rivers", u"More rivers", u"First"), u"New generic mod created succesfully.");
    ASSERT_EQ(CreateGenericMod(u"Hills", u"Higher hills", u"First"), u"New generic mod created succesfully.");
    ASSERT_EQ(CreateGenericMod(u"Old", u"Broken", u"First"), u"New generic mod created succesfully.");
    WorkshopMod(2000001);
    CNode* hidden = WorkshopMod(2000002);
    // The id as a whole is not zero, as its second half is 5. This shows that the first half alone
    // decides whether the mod is listed.
    hidden->FindChild(CName(u"SteamModId")).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetU32X2(0, 5);
    // Covers the three switch values on local mods, then two workshop mods that are both on, so
    // that only their origin or id can account for what the page shows.
    SetLists({u"Rivers", u"Hills", u"Old", u"2000001", u"2000002"}, {1, 0, kModAutoDisabled, 1, 1});
    RefreshModList(Menu());

    CNode* rivers = Entry(u"Rivers");
    ASSERT_NE(rivers, nullptr);

    EXPECT_EQ(EntryText(rivers, u"Title"), u"Rivers");
    EXPECT_EQ(EntryText(rivers, u"Description"), u"More rivers");
    EXPECT_EQ(EntryText(rivers, u"Enabled"), u"true");
    EXPECT_EQ(EntryText(rivers, u"Publish"), u"Publish");
    EXPECT_EQ(EntryText(rivers, u"Platform"), u"Steam");
    EXPECT_EQ(rivers->FindProperty(CName(u"GuiLayoutSort")).As<CProperty>() != nullptr, true);
    // Disabled, automatically disabled and workshop mods cannot be published from here.
    EXPECT_EQ(EntryText(Entry(u"Hills"), u"Publish"), u"None");
    EXPECT_EQ(EntryText(Entry(u"Old"), u"Publish"), u"None");
    EXPECT_EQ(EntryText(Entry(u"Old"), u"Enabled"), u"false");
    EXPECT_EQ(Entry(u"Old")->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Obsolete")).As<CNode>()->GetStateIndex(),
              kStateEnabled);
    EXPECT_EQ(EntryText(Entry(u"2000001"), u"Publish"), u"None");
    // A mod whose workshop id has 0 as its first half is not listed.
    EXPECT_TRUE(Entry(u"2000002") == nullptr || Entry(u"2000002")->GetStateIndex() == kStateDisabled);
    // The thumbnail of a mod that has one is loaded from its folder.
    CNode* thumbnail = rivers->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Thumbnail")).As<CNode>();
    EXPECT_EQ(thumbnail->GetStateIndex(), kStateEnabled);
    // (The stand-in node file puts its own extension after the name.)
    const std::u16string picture = PathFromNative((m_ModFolder / "Rivers/Thumbnail.jpg").c_str());
    EXPECT_EQ(AsFileNode(thumbnail)->FileProperty().Get().substr(0, picture.size()), picture);
}

TEST_F(MenuModsTest, UpDownAndEnableChangeTheLoadOrderAndTheSwitches)
{
    struct Case
    {
        const char16_t* event;
        const char16_t* id;
        StringVector ids;
        std::vector<uint32_t> enabled;
    };
    for (const char16_t* id : {u"A", u"B", u"C"})
        ASSERT_EQ(CreateGenericMod(id, u"d", u"c"), u"New generic mod created succesfully.");
    SetLists({u"A", u"B", u"C"}, {1, 0, kModAutoDisabled});
    // The cases build on each other: each starts from the lists the one before left. Up moves a
    // mod towards the end and its switch goes with it: from A=1, B=0, C=auto, Up on A gives B=0,
    // A=1, C=auto. Enable on an automatically disabled mod first makes it plainly off (0), and
    // only the second press turns it on (1).
    const Case cases[] = {
        {u"Menu:UI:Mod:Up", u"A", {u"B", u"A", u"C"}, {0, 1, kModAutoDisabled}},
        {u"Menu:UI:Mod:Up", u"C", {u"B", u"A", u"C"}, {0, 1, kModAutoDisabled}},  // at the end: no move
        {u"Menu:UI:Mod:Down", u"B", {u"B", u"A", u"C"}, {0, 1, kModAutoDisabled}}, // at the front: no move
        {u"Menu:UI:Mod:Down", u"C", {u"B", u"C", u"A"}, {0, kModAutoDisabled, 1}},
        {u"Menu:UI:Mod:Enable", u"C", {u"B", u"C", u"A"}, {0, 0, 1}}, // automatically off becomes off
        {u"Menu:UI:Mod:Enable", u"C", {u"B", u"C", u"A"}, {0, 1, 1}},
        {u"Menu:UI:Mod:Enable", u"A", {u"B", u"C", u"A"}, {0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        Send(c.event, c.id);
        // The ids are single ASCII letters, so copying one unit into a narrow string is enough to
        // name the failing case.
        EXPECT_EQ(Ids(), c.ids) << std::string(c.id, c.id + 1);
        EXPECT_EQ(Enabled(), c.enabled) << std::string(c.id, c.id + 1);
    }
}

TEST_F(MenuModsTest, PublishingChecksTheModThenRecordsItsItemFromThePumpsAnswer)
{
    CLogCapture log;
    ASSERT_EQ(CreateGenericMod(u"Rivers", u"More rivers", u"First"), u"New generic mod created succesfully.");
    // Gives the mod a file of its own besides what its creation wrote.
    WriteFileBytes(m_ModFolder / "Rivers/Tarvion/State/Menu.qor", "menu");
    SetLists({u"Rivers"}, {1});
    PumpEvents();

    // The first missing text is named: here the description.
    CNode* rivers = Mod(u"Rivers");
    rivers->FindChild(CName(u"Description")).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"");
    Send(u"Menu:UI:Mod:Publish", u"Rivers");
    // A failed check leaves no current mod, so there is nothing a later Confirm could publish.
    EXPECT_TRUE(GetCurrentMod().IsNull());
    rivers->FindChild(CName(u"Description")).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"Wide");

    Send(u"Menu:UI:Mod:Publish", u"Rivers");
    // The mod stays current while the question is open. Confirm, sent below without an id, relies
    // on that.
    ASSERT_EQ(GetCurrentMod().Get(), rivers);
    Send(u"Menu:UI:Mod:Publish:Confirm");
    // Request 0 is the creation of the workshop item and request 1 the upload. Until the creation
    // is answered, the mod must not carry an id.
    EXPECT_TRUE(IsWorkshopRequestPending(0));
    EXPECT_EQ(rivers->FindChild(CName(u"SteamModId")).Get(), nullptr);

    // The item's id comes with the pump: recorded in the mod, which is uploaded.
    SteamClientRunCallbacks();
    CNode* steamId = rivers->FindChild(CName(u"SteamModId")).As<CNode>();
    ASSERT_NE(steamId, nullptr);
    const uint64_t item = GetSteamModId(rivers->GetHandle());
    EXPECT_GT(item, 127u);
    // The id must reach the record on disk and not just the node in memory, or the next start
    // would not know of the item.
    EXPECT_NE(ReadUtf16AsAscii(m_ModFolder / "Rivers/Index.qor").find("SteamModId"), std::string::npos);
    EXPECT_TRUE(IsWorkshopRequestPending(1));
    SteamClientRunCallbacks();
    EXPECT_TRUE(fs::exists(fs::path(PathToNative(SteamUgcGetUploadFolder().c_str())) / std::to_string(item) / "Mod.zip"));
    EXPECT_TRUE(GetCurrentMod().IsNull());

    // A mod with an item skips the creation and uploads at once.
    PumpEvents();
    Send(u"Menu:UI:Mod:Publish", u"Rivers");
    Send(u"Menu:UI:Mod:Publish:Confirm");
    // The id recorded by the first round decides this: no creation is pending, and the upload is
    // under way before any callback has run.
    EXPECT_FALSE(IsWorkshopRequestPending(0));
    EXPECT_TRUE(IsWorkshopRequestPending(1));
    log.Take(u"MsgBox");
}

TEST_F(MenuModsTest, TheCheckBeforePublishingNamesTheFirstMissingText)
{
    struct Case
    {
        const char16_t* title;
        const char16_t* description;
        const char16_t* changelog;  // null: no child
        const char16_t* expected;
    };
    // The texts are checked in the order title, description, change log, and the check stops at
    // the first one missing: the first case lacks all three, yet only the title is named. For
    // title and description an empty text counts as missing, for the change log only an absent
    // child does. An empty expected text means that the check passes.
    const Case cases[] = {
        {u"", u"", nullptr, u"<ModPublishingError>\n<ErrorMissingTittle>\n"},
        {u"T", u"", nullptr, u"<ModPublishingError>\n<ErrorMissingDescription>\n"},
        {u"T", u"D", nullptr, u"<ModPublishingError>\n<ErrorMissingChangelog>\n"},
        {u"T", u"D", u"", u""},  // an empty change log passes
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Gives M0 to M3, one folder for each case. The single digit holds for up to ten cases.
        const std::u16string id = u"M" + std::u16string(1, char16_t(u'0' + n++));
        CHandle mod = CreateGenericModRecord(id, c.description, u"", u"");
        ASSERT_TRUE(mod.IsAlive());
        CNode* node = mod.As<CNode>();
        // The title is overwritten only after the record was made under a proper id, so that the
        // case with an empty title still has a named mod and folder.
        node->FindChild(CName(u"Title")).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(c.title);
        if (c.changelog == nullptr)
        {
            CHandle changelog = node->FindChild(CName(u"Changelog"));
            DeleteNode(changelog);
        }
        // Removed so that its presence after the check can only come from the check itself.
        CHandle version = node->FindChild(CName(u"GameVersion"));
        DeleteNode(version);
        PumpEvents();
        // The check takes no mod as an argument: it works on the current one.
        SetCurrentMod(mod);
        std::u16string error;
        // The first unit of an empty text is its terminating 0, so this comparison is true exactly
        // for the case that should pass.
        EXPECT_EQ(ValidateModForPublishing(error), c.expected[0] == 0);
        EXPECT_EQ(error, c.expected);
        // A mod that passes without a game version gets one on the way.
        EXPECT_EQ(node->FindChild(CName(u"GameVersion")).IsAlive(), c.expected[0] == 0);

        // Through the page: a failed check ends the question at once.
        ClearCurrentMod();
        // The same mod goes through the page's own event, with the current mod cleared first so
        // that it can only have been set by this event. For the cases that fail, the Cancel below
        // finds no question open and must still leave no current mod.
        Send(u"Menu:UI:Mod:Publish", id.c_str());
        EXPECT_EQ(GetCurrentMod().IsAlive(), c.expected[0] == 0);
        Send(u"Menu:UI:Mod:Publish:Cancel");
        EXPECT_TRUE(GetCurrentMod().IsNull());
    }
    // A mod without a folder of its own cannot be packed.
    SetCurrentMod(Make(u"Group", u"Loose", GetRootNode()));
    std::u16string error;
    EXPECT_FALSE(ValidateModForPublishing(error));
}

TEST_F(MenuModsTest, UnsubscribingAWorkshopModRemovesItWhenThePumpAnswers)
{
    CNode* shared = WorkshopMod(2000001);
    SetLists({u"2000001"}, {1});
    // A workshop mod needs no Confirm: the event itself starts the unsubscribing. The mod stays
    // current until the answer has come, which is how the answer finds it.
    Send(u"Menu:UI:Mod:Delete", u"2000001");
    EXPECT_EQ(GetCurrentMod().Get(), shared);
    SteamClientRunCallbacks();
    EXPECT_FALSE(fs::exists(m_Workshop / "2000001"));
    EXPECT_TRUE(GetCurrentMod().IsNull());
}

TEST_F(MenuModsTest, DeletingALocalModAsksThenMarksItsFolder)
{
    ASSERT_EQ(CreateGenericMod(u"Rivers", u"d", u"c"), u"New generic mod created succesfully.");
    SetLists({u"Rivers"}, {1});
    Send(u"Menu:UI:Mod:Delete", u"Rivers");
    // The question alone must leave the disk untouched, and so must Cancel. The mark may appear
    // only after Confirm.
    EXPECT_FALSE(fs::exists(m_ModFolder / "Rivers/Mod.del"));
    Send(u"Menu:UI:Mod:Delete:Cancel");
    EXPECT_FALSE(fs::exists(m_ModFolder / "Rivers/Mod.del"));
    Send(u"Menu:UI:Mod:Delete", u"Rivers");
    Send(u"Menu:UI:Mod:Delete:Confirm");
    // Confirm puts a Mod.del file into the mod's folder. The test looks for this mark and not for
    // the folder's absence.
    EXPECT_TRUE(fs::exists(m_ModFolder / "Rivers/Mod.del"));
}

TEST_F(MenuModsTest, AnAnswerAfterTheQuestionEndedTouchesNoMod)
{
    ASSERT_EQ(CreateGenericMod(u"Rivers", u"d", u"c"), u"New generic mod created succesfully.");
    SetLists({u"Rivers"}, {1});
    PumpEvents();
    Send(u"Menu:UI:Mod:Publish", u"Rivers");
    Send(u"Menu:UI:Mod:Publish:Confirm");
    // The page is left between the request and its answer, with the creation of the item still
    // under way.
    OnMenuModPageLeft(Menu());
    SteamClientRunCallbacks();
    // The late answer does arrive, but with no current mod its id is recorded nowhere and no
    // upload follows. The mod is looked up afresh by name to show that it is still in the list.
    EXPECT_EQ(Mod(u"Rivers")->FindChild(CName(u"SteamModId")).Get(), nullptr);
    EXPECT_FALSE(IsWorkshopRequestPending(1));
}

TEST_F(MenuModsTest, LocalizedTextsAreShownAsTheyStand)
{
    // Only the first text mark is filled and the rest stays as written: "%s %s %u" becomes "Steam
    // %s %u". %s, %ls and %u count as marks, whereas %d is passed over. A doubled percent sign is
    // skipped as a pair and kept doubled, so in "100%% sure on %u" it is the %u that is replaced.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Publish on %ls?", u"Publish on Steam?"},
        {u"%s %s %u", u"Steam %s %u"},
        {u"100%% sure on %u", u"100%% sure on Steam"},
        {u"no mark", u"no mark"},
        {u"%d and %ls", u"%d and Steam"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FillFirstPlaceholder(text, u"Steam"), expected);
}
