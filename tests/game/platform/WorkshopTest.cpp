// The workshop requests against the stand-in client: what an upload sends and packs, which
// answers reach the handlers (only through the pump, only the latest of a kind), and the
// failure codes the platform can give.
#include "game/platform/Workshop.h"

#include "engine/files/Zip.h"
#include "platform/File.h"
#include "platform/Steam.h"
#include "platform/SteamUgc.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr uint32_t kAppId = 480;
// Filled by Record in the order the answers arrive. It lives at file level because the requests
// take a plain function pointer as their handler, which can carry no fixture with it; SetUp
// empties it so that no test sees another's answers.
std::vector<uint64_t> g_Answers;

void Record(uint64_t number)
{
    g_Answers.push_back(number);
}

// Gives each test a folder tree of its own, with an empty workshop folder and a complete mod: the
// two files an upload needs at its root and a data folder that has its own pair plus a nested
// file. The client is started on that workshop folder, so tests can check its work directly on
// disk.
class WorkshopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Answers.clear();
        // The process id keeps test processes that run at the same time out of each other's files.
        // Ids are reused, so a tree left under the same name is removed before the new one is
        // built.
        m_Root = fs::temp_directory_path() / ("workshop-test-" + std::to_string(::getpid()));
        fs::remove_all(m_Root);
        m_Workshop = m_Root / "Workshop";
        m_Mod = m_Root / "Mod" / "Rivers";
        fs::create_directories(m_Workshop);
        WriteFileBytes(m_Mod / "Index.qor", "root index");
        WriteFileBytes(m_Mod / "Thumbnail.jpg", "picture");
        WriteFileBytes(m_Mod / "Tarvion" / "Index.qor", "data index");
        WriteFileBytes(m_Mod / "Tarvion" / "Thumbnail.jpg", "data picture");
        WriteFileBytes(m_Mod / "Tarvion" / "State" / "Menu.qor", "menu");
        SteamClientSettings settings;
        settings.appId = kAppId;
        settings.workshopFolder = PathFromNative(m_Workshop.c_str());
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(SteamClientInit(settings));
    }
    void TearDown() override
    {
        ShutdownWorkshop();
        SteamClientShutdown();
        fs::remove_all(m_Root);
        DestroyEngineTree();
    }

    std::u16string Mod() const { return PathFromNative(m_Mod.c_str()); }
    // The result only tells whether the upload was packed and sent. How it ended comes to Record
    // later, from SteamClientRunCallbacks.
    bool Publish(uint64_t item)
    {
        return PublishWorkshopMod(item, Mod().c_str(), u"Rivers", u"More rivers", u"First", u"22", &Record);
    }
    // Makes an item and pumps once to get its id, or 0 if no answer came. g_Answers must be empty
    // on entry, or the count of one fails; it is emptied again on return, so the test then sees
    // only the answers to its own requests.
    uint64_t CreateItem()
    {
        CreateWorkshopItem(kNoWorkshopItem, &Record);
        SteamClientRunCallbacks();
        EXPECT_EQ(g_Answers.size(), 1u);
        const uint64_t item = g_Answers.empty() ? 0 : g_Answers.back();
        g_Answers.clear();
        return item;
    }

    fs::path m_Root;
    fs::path m_Workshop;
    fs::path m_Mod;
};

// A set makes the comparison independent of the order of entries in the archive. An archive that
// does not open gives an empty set, and narrowing each unit to a char is enough for the ASCII
// names used here.
std::set<std::string> ZipNames(const fs::path& path)
{
    std::set<std::string> names;
    CZipReader zip(PathFromNative(path.c_str()).c_str());
    for (uint32_t i = 0; zip.IsOpen() && i < zip.EntryCount(); ++i)
        if (zip.StatEntry(i))
        {
            std::string name;
            for (const char16_t c : zip.EntryName())
                name += static_cast<char>(c);
            names.insert(name);
        }
    return names;
}
} // namespace

TEST_F(WorkshopTest, AnUploadPacksTheModBesideItsRecordAndAnswersOnlyThroughThePump)
{
    const uint64_t item = CreateItem();
    // A handler gets one number, either an item id or a failure code. Small numbers are codes, so
    // a real id has to lie above 127 to be told apart.
    ASSERT_GT(item, 127u);
    ASSERT_TRUE(Publish(item));

    // The content folder is a private one of its own, not a fixed shared name.
    const fs::path content = PathToNative(GetWorkshopUploadFolder());
    ASSERT_FALSE(content.empty());
    EXPECT_NE(content.filename(), "QZZipMod");
    struct stat info{};
    ASSERT_EQ(::stat(content.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFileBytes(content / "Index.qor"), "root index");
    EXPECT_EQ(ReadFileBytes(content / "Thumbnail.jpg"), "picture");
    // Entry names are relative to the mod's root, and folders have entries of their own ending in
    // a slash. The root index and picture are not in the archive; they lie beside it.
    EXPECT_EQ(ZipNames(content / "Mod.zip"),
              (std::set<std::string>{"Tarvion/", "Tarvion/Index.qor", "Tarvion/Thumbnail.jpg", "Tarvion/State/",
                                     "Tarvion/State/Menu.qor"}));
    EXPECT_TRUE(g_Answers.empty());
    // Kind 1 is the upload. It stays pending after Publish has returned, until the pump delivers
    // the answer.
    EXPECT_TRUE(IsWorkshopRequestPending(1));

    SteamClientRunCallbacks();
    EXPECT_EQ(g_Answers, std::vector<uint64_t>{item});
    EXPECT_FALSE(IsWorkshopRequestPending(1));
    EXPECT_FALSE(fs::exists(content)); // taken in: the folder goes with its answer

    // The uploaded item holds the content and the fields, the game version as its metadata.
    const fs::path folder = fs::path(PathToNative(SteamUgcGetUploadFolder().c_str())) / std::to_string(item);
    EXPECT_EQ(folder.parent_path(), m_Root / "WorkshopUploads");
    EXPECT_TRUE(fs::exists(folder / "Mod.zip"));
    const std::string fields = ReadFileBytes(folder / "Item.txt");
    for (const char* line : {"title: Rivers\n", "description: More rivers\n", "language: english\n",
                             "metadata: 22\n", "visibility: 0\n", "changenote: First\n"})
        EXPECT_NE(fields.find(line), std::string::npos) << line;
    EXPECT_NE(fields.find("preview: " + (m_Mod / "Thumbnail.jpg").string() + "\n"), std::string::npos);

    // Uploading subscribes nobody: the author's own mod is not also a workshop item of theirs.
    EXPECT_FALSE(fs::exists(m_Workshop / std::to_string(item)));
    EXPECT_EQ(SteamUgcGetItemState(item), 0u);
    EXPECT_EQ(SteamUgcNumSubscribedItems(), 0u);
    // The next item's id stays above the uploaded ones.
    g_Answers.clear();
    EXPECT_EQ(CreateItem(), item + 1);

    // A subscribed item receives an update as subscribers do.
    fs::create_directories(m_Workshop / std::to_string(item));
    // No subscribe call is made: the item's folder under the workshop folder is enough for the
    // client to count it as subscribed.
    ASSERT_TRUE(Publish(item));
    SteamClientRunCallbacks();
    EXPECT_EQ(g_Answers, std::vector<uint64_t>{item});
    EXPECT_TRUE(fs::exists(m_Workshop / std::to_string(item) / "Mod.zip"));
    EXPECT_NE(ReadFileBytes(m_Workshop / std::to_string(item) / "Item.txt").find("title: Rivers\n"), std::string::npos);
    EXPECT_EQ(SteamUgcGetItemState(item), kSteamItemSubscribed | kSteamItemInstalled);
}

TEST_F(WorkshopTest, PackingFailuresAreLoggedAndSendNothing)
{
    CLogCapture log;
    const uint64_t item = CreateItem();
    fs::remove(m_Mod / "Thumbnail.jpg");
    EXPECT_FALSE(Publish(item));
    EXPECT_EQ(log.Take(u"Missing Thumbnail.jpg file in Steam Mod."), 1u);
    const fs::path content = PathToNative(GetWorkshopUploadFolder());
    // The index is copied before the picture is looked for, so this failed attempt leaves a partly
    // filled folder behind.
    EXPECT_TRUE(fs::exists(content / "Index.qor"));
    EXPECT_FALSE(fs::exists(content / "Thumbnail.jpg"));

    fs::remove(m_Mod / "Index.qor");
    EXPECT_FALSE(Publish(item));
    EXPECT_EQ(log.Take(u"Missing root Index.qor in Steam Mod."), 1u);
    EXPECT_FALSE(fs::exists(content)); // the left-over of the earlier attempt went

    // Pumping shows that nothing was sent: a request that had gone out would be answered here.
    SteamClientRunCallbacks();
    EXPECT_TRUE(g_Answers.empty());
    EXPECT_FALSE(fs::exists(m_Workshop / std::to_string(item)));
    log.ExpectNoUntakenWarnings();
}

TEST_F(WorkshopTest, ASecondRequestOfAKindDropsTheFirstsAnswer)
{
    CreateWorkshopItem(kNoWorkshopItem, &Record);
    CreateWorkshopItem(kNoWorkshopItem, &Record);
    SteamClientRunCallbacks();
    ASSERT_EQ(g_Answers.size(), 1u);
    const uint64_t second = g_Answers[0];
    g_Answers.clear();
    // The dropped answer's id was used: the second is the later one.
    EXPECT_EQ(CreateItem(), second + 1);

    // Any id but "none" asks for nothing.
    CreateWorkshopItem(second, &Record);
    // Kind 0 is the creation of an item. It is checked before the pump, when a request that had
    // been sent would still be pending.
    EXPECT_FALSE(IsWorkshopRequestPending(0));
    SteamClientRunCallbacks();
    EXPECT_TRUE(g_Answers.empty());
}

TEST_F(WorkshopTest, AUserWithoutTheAgreementSeesItsPageAndStillGetsTheItem)
{
    SteamUgcSetAgreementAccepted(false);
    const uint64_t item = CreateItem();
    EXPECT_GT(item, 127u);
    EXPECT_NE(SteamFriendsLastOverlayPage().find("/workshop/workshoplegalagreement/"), std::string::npos);
}

TEST_F(WorkshopTest, PlatformFailuresReachTheHandlersAsCodes)
{
    // Made before any result is scripted, so the upload and unsubscribe cases have a real id to
    // work on.
    const uint64_t item = CreateItem();
    struct Case
    {
        ESteamUgcRequest request;
        // Signed, while handlers get an unsigned 64-bit number: -3 is sign-extended and arrives as
        // 2^64 - 3, the expected value of its row.
        int32_t result;
        bool ioFailure;
        uint64_t expected;
    };
    const Case cases[] = {
        {ESteamUgcRequest::Create, 2, false, 2},
        {ESteamUgcRequest::Create, 1, true, 1},  // success with a failed transfer is a failure
        {ESteamUgcRequest::Submit, 25, false, 25},
        {ESteamUgcRequest::Submit, -3, false, 0xFFFFFFFFFFFFFFFDull},
        {ESteamUgcRequest::Unsubscribe, 16, false, 16},
    };
    for (const Case& c : cases)
    {
        g_Answers.clear();
        // Scripted ahead of the request it is meant for. The request itself still starts normally,
        // and the failure shows only once the callbacks run.
        SteamUgcScriptResult(c.request, c.result, c.ioFailure);
        if (c.request == ESteamUgcRequest::Create)
            CreateWorkshopItem(kNoWorkshopItem, &Record);
        else if (c.request == ESteamUgcRequest::Submit)
            ASSERT_TRUE(Publish(item));
        else
            UnsubscribeWorkshopItem(item, &Record);
        SteamClientRunCallbacks();
        ASSERT_EQ(g_Answers.size(), 1u) << c.result;
        EXPECT_EQ(g_Answers[0], c.expected);
        // The second half lets the -3 row through, whose huge number lies outside the small codes;
        // the other rows must be recognised as failures.
        EXPECT_TRUE(IsWorkshopFailure(g_Answers[0]) || c.expected >= 128);
    }
    EXPECT_TRUE(IsWorkshopFailure(kNoWorkshopItem));
    EXPECT_FALSE(IsWorkshopFailure(item));
}

TEST_F(WorkshopTest, UnsubscribingRemovesTheItem)
{
    const uint64_t item = CreateItem();
    ASSERT_TRUE(Publish(item));
    SteamClientRunCallbacks();
    g_Answers.clear();
    const fs::path uploaded = m_Root / "WorkshopUploads" / std::to_string(item) / "Mod.zip";
    // Checked first, so that finding the file again after the unsubscribe proves it was left
    // alone.
    ASSERT_TRUE(fs::exists(uploaded));

    // Subscribed, as the client lays an item down: unsubscribing removes its folder, not the upload.
    WriteFileBytes(m_Workshop / std::to_string(item) / "Mod.zip", "package");
    UnsubscribeWorkshopItem(item, &Record);
    EXPECT_TRUE(g_Answers.empty());
    SteamClientRunCallbacks();
    EXPECT_EQ(g_Answers, std::vector<uint64_t>{item});
    EXPECT_FALSE(fs::exists(m_Workshop / std::to_string(item)));
    EXPECT_TRUE(fs::exists(uploaded));

    // Not subscribed any more: the platform's "not found".
    g_Answers.clear();
    UnsubscribeWorkshopItem(item, &Record);
    SteamClientRunCallbacks();
    EXPECT_EQ(g_Answers, std::vector<uint64_t>{9});
}
