// Localization costs, each against a yardstick in the same run: reading a language file of 20,000
// strings (one in ten found through its path hash, having moved since it was attached) into the
// string nodes, against filling a std::unordered_map from the same file's units; and compiling
// 1,000 scripts with libtcc, with the resident memory they keep.
#include "bench/support/Pairs.h"
#include "bench/support/BenchData.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Localization.h"
#include "engine/ui/LocalizationScript.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
// With 100 strings to a group this makes 200 groups, G0 to G199. Every tenth string is moved,
// which is ten in each group and 2,000 in all.
constexpr int kStrings = 20000;
constexpr int kPerGroup = 100;
constexpr int kMovedEvery = 10; // 10% found by path hash
constexpr int kScripts = 1000;

// Widening char by char is exact here, because decimal digits and the minus sign are ASCII.
std::u16string Number(int value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

/// Enters the run folder (data/Qor/Bin/x64 of the source tree above the program), where scripts
/// find tcc's headers; exits when it is missing.
void EnterRunFolder()
{
    const std::filesystem::path folder = qor_bench::SourceRoot() / "data" / "Qor" / "Bin" / "x64";
    std::error_code error;
    qor_bench::RequireOrExit(std::filesystem::is_directory(folder, error), "the run folder " + folder.string());
    // This changes the working folder of the whole process and nothing here sets it back, so cases
    // that run later inherit it.
    std::filesystem::current_path(folder, error);
    qor_bench::RequireOrExit(!error, "access to the run folder " + folder.string());
}

// The second field of statm is the resident size in pages, hence the multiplication: 1,000 pages
// of 4,096 bytes are 4,096,000 bytes. If the file can't be read, the result is 0.
size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Holds the string nodes and the language file that matches them, both built by one loop so that
// names and texts agree. The folder on disk lasts as long as the object.
class CLocalizationWorld
{
public:
    CLocalizationWorld()
    {
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"System:Localization", u"", CreateSystemLocalizationNode, true).Release();
        m_System = CreateNode(CName(u"System:Localization"), CName(u"Localization"), GetRootNode());
        CHandle english = CreateNode(CName(u"Language"), CName(u"English"), m_System);
        english.As<CLanguage>()->IsoProperty().Set(u"en");
        m_System.As<CSystemLocalization>()->LanguageProperty().SetNode(english);

        m_Folder = std::filesystem::temp_directory_path() / ("qor-localization-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_Folder);
        m_File = CreateNode(CName(u"Group:File"), CName(u"Strings"), GetRootNode());
        CGroupFile* group = m_File.As<CGroupFile>();
        group->SetFolderOverride(m_Folder.u16string());
        group->AutoLoadProperty().SetBool(false);
        group->FileProperty().SetFromString(u"Strings.qor");
        group->ResolvePath();

        std::u16string units;
        for (int i = 0; i < kStrings; ++i)
        {
            const std::u16string groupName = u"G" + Number(i / kPerGroup);
            // Finds the group or makes it on first use: G3 is created at string 300 and found
            // again for 301 to 399.
            CHandle parent = FindDescendant(m_File.As<CNode>(), CName(groupName.c_str()), false);
            if (!parent.IsAlive())
                parent = CreateNode(CName(u"Group"), CName(groupName.c_str()), m_File);
            const std::u16string name = u"S" + Number(i);
            CHandle text = CreateNode(CName(u"String:Localization"), CName(name.c_str()), parent);
            if (i % kMovedEvery == 0)
            {
                // Moved after it was attached: the file's path no longer leads to it.
                CHandle moved = FindDescendant(parent.As<CNode>(), CName(u"Moved"), false);
                if (!moved.IsAlive())
                    moved = CreateNode(CName(u"Group"), CName(u"Moved"), parent);
                // S300 ends up at G3/Moved/S300, while the entry written below still says G3/S300.
                text.As<CNode>()->SetParent(moved);
            }
            // An entry is a path line and a text line, such as "#./G3/S300" then "The text of
            // string number 300". The line break goes before every entry but the first, so the
            // file has no empty line at either end.
            units += (i == 0 ? u"#./" : u"\n#./") + groupName + u"/" + name + u"\nThe text of string number " + Number(i);
        }
        m_Units = units;
        // The UTF-16 units are written as they lie in memory, two bytes each and without a byte
        // order mark. The yardstick joins them low byte first, which matches a little-endian host.
        std::ofstream(m_Folder / "Strings.en.loc", std::ios::binary)
            .write(reinterpret_cast<const char*>(units.data()), static_cast<std::streamsize>(units.size() * 2));
        // Clears what building the tree posted, so that it doesn't weigh on the first timed read.
        CancelEvents(nullptr);
    }
    ~CLocalizationWorld()
    {
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
    }

    CSystemLocalization* System() { return m_System.As<CSystemLocalization>(); }
    const CHandle& File() const { return m_File; }
    const std::u16string& Units() const { return m_Units; }
    CHandle& Holder() { return m_System; }

private:
    CHandle m_System;
    CHandle m_File;
    std::filesystem::path m_Folder;
    std::u16string m_Units;
};

// Built on the first call and then shared. The benchmarks call it ahead of their loops, so the
// cost of building 20,000 nodes stays out of the timing, even when the library runs a function
// several times to settle its iteration count.
CLocalizationWorld& World()
{
    static CLocalizationWorld world;
    return world;
}

void BM_LanguageFileRead(benchmark::State& state)
{
    CLocalizationWorld& world = World();
    for (auto _ : state)
    {
        LoadLocalizationFile(world.System(), world.File(), u"en");
        // Every text posted "Localization:Modified"; no frame takes them here.
        CancelEvents(nullptr);
    }
    // 300 is a multiple of 10, so this string was moved, and 300 / 100 puts it in G3. Its text is
    // right only if the reader got past the outdated path in the file.
    CName probe(u"/Strings/G3/Moved/S300");
    const std::u16string text = FindNode(GetRootNode().As<CNode>(), probe, false).As<CStringLocalization>()->GetString();
    if (text != u"The text of string number 300")
        state.SkipWithError("a moved string was not found through its path hash");
    state.counters["strings"] = kStrings;
}
BENCHMARK(BM_LanguageFileRead)->Unit(benchmark::kMillisecond);

void BM_LanguageFileIntoUnorderedMap(benchmark::State& state)
{
    // Called for its side effect: the constructor writes the file read below, whose path must be
    // spelled as it is there.
    CLocalizationWorld& world = World();
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qor-localization-bench-" + std::to_string(getpid())) / "Strings.en.loc";
    for (auto _ : state)
    {
        // The same file read from disk and split, each path and text copied into the map.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string units(bytes.size() / 2, u'\0');
        // The casts to uint8_t stop a byte above 127 from being sign-extended and spoiling the
        // other half of the unit. Bytes 0x23 and 0x00 give 0x0023, the '#'.
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        // A new map on each iteration, so its allocations and its destruction are both timed.
        std::unordered_map<std::u16string, std::u16string> map;
        ParseLanguageFile(units, [&map](const CLanguageFileEntry& entry) {
            map[std::u16string(entry.path)] = std::u16string(entry.text);
        });
        benchmark::DoNotOptimize(map.size());
    }
    (void)world;
}
BENCHMARK(BM_LanguageFileIntoUnorderedMap)->Unit(benchmark::kMillisecond);
// Our reader against filling a std::unordered_map from the same file: within 3x.
QOR_BENCH_PAIR("Language file of 20,000 strings", "BM_LanguageFileRead", "BM_LanguageFileIntoUnorderedMap", 3.0);

void BM_CompileScripts(benchmark::State& state)
{
    EnterRunFolder();
    // Building the world registers node types, so it must come before the nodes created here.
    CLocalizationWorld& world = World();
    CHandle holder = CreateNode(CName(u"Group"), CName(u"Scripts"), GetRootNode());
    double grown = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<CStringLocalizationScript*> scripts;
        for (int i = 0; i < kScripts; ++i)
        {
            const std::u16string name = u"Plural" + Number(i);
            auto* script = CreateNode(CName(u"String:Localization:Script"), CName(name.c_str()), holder)
                               .As<CStringLocalizationScript>();
            // The number makes each source text different, so no two scripts are the same. With
            // the argument 3 used below, the comparison holds in script 3 alone, which picks "
            // hut"; the others pick " huts".
            script->ScriptProperty().Set(u"ParamInt(n);\nIntAdd(sOut,n);\nStrAdd(sOut,n==" + Number(i) +
                                         u"?L\" hut\":L\" huts\");");
            scripts.push_back(script);
        }
        // Taken after the nodes exist, so that their own memory isn't counted as growth.
        const size_t before = ResidentBytes();
        state.ResumeTiming();
        for (CStringLocalizationScript* script : scripts)
            benchmark::DoNotOptimize(script->GetText({CLocalizationArgument::Int(3)}));
        state.PauseTiming();
        // Converting to double before subtracting matters: unsigned values would wrap to a huge
        // number if the resident size had shrunk. The largest growth is kept, because later rounds
        // may reuse memory freed by earlier ones.
        grown = std::max(grown, static_cast<double>(ResidentBytes()) - static_cast<double>(before));
        // Lets the next iteration create the same names under an empty holder, with scripts that
        // haven't yet been asked for their text. The raw pointers in scripts must not be used
        // after this.
        holder.As<CNode>()->DestroyChildren();
        CancelEvents(nullptr);
        state.ResumeTiming();
    }
    state.counters["scripts"] = kScripts;
    // Bytes to megabytes, so 52,428,800 shows as 50. There is no scaling by script count, so the
    // label is true only while kScripts is 1000.
    state.counters["resident_MB_per_1000"] = grown / (1024.0 * 1024.0);
    (void)world;
}
BENCHMARK(BM_CompileScripts)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
