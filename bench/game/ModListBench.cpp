// The mod list's checks over 50 published local mods of 500 files each (one in five a node file),
// against a hand loop of the same status calls and 2-byte reads through POSIX: per mod the two
// markers, then per file its own time, the time of the game file it would shadow and, for node
// files, the byte-order mark.
#include "bench/support/Pairs.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/StringVector.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/platform/ModFolders.h"
#include "game/platform/ModList.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Fifty mods of 500 files make 25,000 files on disk. At 50 files to a folder, each mod has ten
// folders, F0 to F9, so both walks also pay for opening directories.
constexpr int kBenchMods = 50;
constexpr int kBenchFilesPerMod = 500;
constexpr int kBenchFilesPerFolder = 50;

struct CModListBenchData
{
    fs::path top;
    fs::path mods;      ///< the user mod folder
    fs::path gameData;  ///< install folder + "/Tarvion/Data"
    // Kept as UTF-16 because the platform callback hands it out in that form.
    std::u16string install;
    /// The 25,000 files go with the process.
    ~CModListBenchData()
    {
        // The overload with an error code reports a failed removal here instead of throwing, which
        // would end the process if it happened in a destructor.
        std::error_code error;
        // The path stays empty when neither benchmark ran, for instance under a name filter, and
        // then there is nothing to remove.
        if (!top.empty())
            fs::remove_all(top, error);
    }
};

CModListBenchData& BenchData()
{
    // Built on the first call and destroyed at normal process exit, which is when the temporary
    // tree is removed.
    static CModListBenchData data;
    return data;
}

std::u16string BenchInstall()
{
    return BenchData().install;
}

std::string ModName(int mod)
{
    // Starting at 100 gives every name the same length, Mod100 to Mod149.
    return "Mod" + std::to_string(100 + mod);
}

std::string FileName(int file)
{
    // File 125 is in folder 125 / 50 = 2 and divides by 5, so it becomes "Tarvion/F2/File125.qor";
    // file 123 becomes "Tarvion/F2/File123.txt". The same names serve the mods and the game data,
    // which is how a mod file comes to shadow a game file.
    const std::string folder = "Tarvion/F" + std::to_string(file / kBenchFilesPerFolder) + "/";
    return folder + "File" + std::to_string(file) + (file % 5 == 0 ? ".qor" : ".txt");
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file's time
    // is settled before anything later changes it.
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Once per process: the folders below a temporary Documents folder and the nodes the list reads.
void BuildModListBench()
{
    // Both benchmarks call this, and the library may enter a benchmark function several times
    // while it settles the iteration count. The flag keeps the files and nodes from being made
    // twice.
    static bool built = false;
    if (built)
        return;
    built = true;
    CModListBenchData& data = BenchData();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qor-modlist-XXXXXX";
    data.top = mkdtemp(pattern);
    // Replaces any value already set, so that the user mod folder is looked for below the
    // temporary tree. The path in data.mods has to start from this same Documents folder.
    setenv("XDG_DOCUMENTS_DIR", (data.top / "Documents").c_str(), 1);
    data.mods = data.top / "Documents" / "Brevalin Games" / "Dunmereth" / "Mod";
    data.gameData = data.top / "Game" / "Tarvion" / "Data";
    data.install = (data.top / "Game").u16string();
    // A byte-order mark and the word Group in little-endian UTF-16, 12 bytes. The lengths are
    // given because a string built from the bare literal would end at its first zero byte.
    const std::string node = std::string("\xFF\xFE", 2) + std::string("G\0r\0o\0u\0p\0", 10);
    // Every other file has a game counterpart, written first so that the mod's is newer.
    for (int file = 0; file < kBenchFilesPerMod; file += 2)
        WriteBytes(data.gameData / FileName(file), "game");
    for (int mod = 0; mod < kBenchMods; ++mod)
    {
        const fs::path folder = data.mods / ModName(mod);
        WriteBytes(folder / "Index.qor", node);
        for (int file = 0; file < kBenchFilesPerMod; ++file)
            WriteBytes(folder / FileName(file), file % 5 == 0 ? node : std::string("text"));
    }
    // The yardstick compares whole seconds and fails a mod file older than its game counterpart. A
    // full day between the two leaves no doubt about which is newer, however fast the files were
    // written.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int file = 0; file < kBenchFilesPerMod; file += 2)
        fs::last_write_time(data.gameData / FileName(file), old);

    RegisterBaseNodeTypes();
    RegisterFileNodeTypes();
    for (const char16_t* type : {u"String", u"String:Vector", u"U32:Vector", u"U32x2", u"Bool"})
        RegisterNodeType(type, u"", FindEngineNodeFactory(type), false);
    // Two branches are built below Tarvion: Mod/List with one record per mod, and
    // User/Configuration/Mod with the Id and Enabled vectors, into which nothing is put here.
    CHandle game = CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode());
    CHandle modNode = CreateNode(CName(u"Group"), CName(u"Mod"), game);
    CHandle list = CreateNode(CName(u"Group"), CName(u"List"), modNode);
    CHandle user = CreateNode(CName(u"Group"), CName(u"User"), game);
    CHandle configuration = CreateNode(CName(u"Group"), CName(u"Configuration"), user);
    CHandle modConfiguration = CreateNode(CName(u"Group"), CName(u"Mod"), configuration);
    CreateNode(CName(u"String:Vector"), CName(u"Id"), modConfiguration);
    CreateNode(CName(u"U32:Vector"), CName(u"Enabled"), modConfiguration);
    for (int mod = 0; mod < kBenchMods; ++mod)
    {
        const std::string name = ModName(mod);
        // The name is plain ASCII, so widening it character by character gives the right UTF-16
        // text.
        const std::u16string id(name.begin(), name.end());
        CHandle record = CreateNode(CName(u"Group:File"), CName(id.c_str()), list);
        // Ties the record to the mod's real directory on disk, the same one the yardstick walks.
        AsFileNode(record)->FolderProperty().Set((data.mods / name).u16string());
        CHandle title = CreateNode(CName(u"String"), CName(u"Title"), record);
        title.As<CString>()->ValueProperty().Set(id);
        CHandle type = CreateNode(CName(u"String"), CName(u"Type"), record);
        type.As<CString>()->ValueProperty().Set(u"Generic");
        CHandle steamId = CreateNode(CName(u"U32x2"), CName(u"SteamModId"), record);
        steamId.As<CU32x2>()->ValueProperty().Set(U32X2{uint32_t(1000 + mod), 0});
    }
    CModPlatform platform;
    platform.gameInstallFolder = &BenchInstall;
    SetModPlatform(platform);
}

void BM_LoadModList(benchmark::State& state)
{
    BuildModListBench();
    for (auto _ : state)
    {
        LoadModList();
        // Makes the compiler treat memory as read and changed here, so writes done by the load
        // can't be dropped or moved across iterations.
        benchmark::ClobberMemory();
    }
    // Checked once after timing: a run in which mods were switched off is reported as an error and
    // not as a valid time.
    if (ModsAutoDisabled())
        state.SkipWithError("a bench mod failed its checks");
}
BENCHMARK(BM_LoadModList)->Unit(benchmark::kMillisecond);

int64_t BenchTime(const std::string& path)
{
    struct stat status;
    // A missing file gives 0. Half of the mod files have no game counterpart, and against 0 their
    // own time can't be the older one, so they pass.
    return stat(path.c_str(), &status) == 0 ? int64_t(status.st_mtime) * 1000000 : 0;
}

/// Every file below a folder, as its path relative to the mod folder.
bool HandWalk(const std::string& modFolder, const std::string& relative, const std::string& gameData, uint32_t& nodeFiles)
{
    const std::string folder = relative.empty() ? modFolder : modFolder + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    // A folder that can't be opened counts as no failure, and its contents are left out.
    if (dir == nullptr)
        return false;
    bool failed = false;
    while (dirent* entry = readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The path is kept relative to the mod folder so that the same text can be appended to the
        // game data folder to find the shadowed file.
        const std::string name = relative.empty() ? std::string(entry->d_name) : relative + "/" + entry->d_name;
        const std::string path = modFolder + "/" + name;
        struct stat status;
        // lstat doesn't follow links, so a symbolic link is neither a directory nor a regular file
        // below and is passed over.
        if (lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
        {
            // The recursive call stands to the left of the || on purpose: the other way round, the
            // first failure would stop later folders from being walked and the yardstick would do
            // less work.
            failed = HandWalk(modFolder, name, gameData, nodeFiles) || failed;
            continue;
        }
        // The comparison is with the whole relative path, so only the two files directly in the
        // mod folder are skipped.
        if (!S_ISREG(status.st_mode) || name == "Index.qor" || name == "Thumbnail.jpg")
            continue;
        if (BenchTime(path) < BenchTime(gameData + "/" + name))
            failed = true;
        if (name.find(".qor") != std::string::npos)
        {
            unsigned char mark[2] = {0, 0};
            const int file = open(path.c_str(), O_RDONLY);
            // The read is tried only on an opened file, and a file shorter than two bytes fails
            // the check just as a wrong mark does.
            const bool read2 = file >= 0 && read(file, mark, 2) == 2;
            if (file >= 0)
                close(file);
            if (!read2 || mark[0] != 0xFF || mark[1] != 0xFE)
                failed = true;
            else
                ++nodeFiles;
        }
    }
    closedir(dir);
    return failed;
}

void BM_LoadModListYardstickPosix(benchmark::State& state)
{
    BuildModListBench();
    const CModListBenchData& data = BenchData();
    for (auto _ : state)
    {
        uint32_t nodeFiles = 0;
        bool failed = false;
        for (int mod = 0; mod < kBenchMods; ++mod)
        {
            const std::string folder = (data.mods / ModName(mod)).string();
            struct stat status;
            // Either marker leaves the mod out. The bench writes neither, so both status calls are
            // made for each of the 50 mods and every mod is walked.
            if (stat((folder + "/Mod.hms").c_str(), &status) == 0 || stat((folder + "/Mod.del").c_str(), &status) == 0)
                continue;
            failed = HandWalk(folder, "", data.gameData.string(), nodeFiles) || failed;
        }
        // Without a visible use of the two results, the compiler could drop work that only feeds
        // them.
        benchmark::DoNotOptimize(nodeFiles);
        benchmark::DoNotOptimize(failed);
    }
}
BENCHMARK(BM_LoadModListYardstickPosix)->Unit(benchmark::kMillisecond);
} // namespace

QOR_BENCH_PAIR("Mod list checks, 50 mods x 500 files", "BM_LoadModList", "BM_LoadModListYardstickPosix", 2.0);
