// Console costs, each against a yardstick in the same run: 500 log lines delivered in one frame to
// an open console (as "Log" events, and handed straight to its handler's step) that shows 1,500
// entries (the output text kept whole and handed to its text mesh once) against appending the
// same lines to one std::u16string; and 10,000 entered lines
// "Property Position 1,2,3" against writing the property directly.
#include "engine/console/Console.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/ui/Text2.h"

#include "bench/support/Pairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kLines = 500;
constexpr int kPropertyLines = 10000;

class CPositionNode : public CNode
{
public:
    explicit CPositionNode(const char16_t* name) : CNode(name), position(u"Position", -1e9f, 1e9f, F32X3{}, 7)
    {
        AddProperty(&position);
    }
    ~CPositionNode() override { RemovePropertiesDownTo(&position); }
    CPropertyF32X3 position;
};

CNode* MakePositionNode(const char16_t* name)
{
    return new CPositionNode(name);
}

std::vector<std::u16string> Lines()
{
    std::vector<std::u16string> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back(u"[12:00:00] Node '/Game/Map/Tile" + std::u16string(1, char16_t(u'A' + i % 26)) +
                        u"' loaded File 'Tile.qor'");
    return lines;
}

class CConsoleWorld
{
public:
    CConsoleWorld()
    {
        RegisterBaseNodeTypes();
        RegisterMeshNodeTypes();
        RegisterNodeType(u"Mesh:Text2", u"", CreateMeshText2Node, true).Release();
        RegisterNodeType(u"Console", u"", CreateConsoleNode, false).Release();
        RegisterNodeType(u"Position", u"", MakePositionNode, true).Release();
        m_Console = CreateNodeAtPath(CName(u"Console"), CName(u"/System/Console/Console"), GetRootNode());
        m_Output = CreateNodeAtPath(CName(u"Mesh:Text2"), CName(u"/System/ConsoleFile/Log"), GetRootNode());
        m_Prompt = CreateNodeAtPath(CName(u"Mesh:Text2"), CName(u"/System/ConsoleFile/Command"), GetRootNode());
        m_Window = CreateNodeAtPath(CName(u"Group"), CName(u"/System/Window"), GetRootNode());
        m_Target = CreateNodeAtPath(CName(u"Position"), CName(u"/Target"), GetRootNode());
        Console()->SetState(kStateEnabled);
        for (int i = 0; i < 1500; ++i)
            Console()->AddEntry(u"An earlier line of the log, kept in the console");
        Console()->ExecuteLine(u"Node /Target");
        PumpEvents();
    }
    CConsole* Console() { return m_Console.As<CConsole>(); }
    CPositionNode* Target() { return m_Target.As<CPositionNode>(); }
    CMeshText2* Output() { return m_Output.As<CMeshText2>(); }

private:
    CHandle m_Console, m_Output, m_Prompt, m_Window, m_Target;
};

CConsoleWorld& World()
{
    static CConsoleWorld world;
    return world;
}
} // namespace

static void BM_ConsoleLog500LinesInOneFrame(benchmark::State& state)
{
    CConsoleWorld& world = World();
    const std::vector<std::u16string> lines = Lines();
    for (auto _ : state)
    {
        for (const std::u16string& line : lines)
        {
            // As the log posts its lines: the line is built in place in the event (the copy from
            // the list stands for the log's stamp and formatted text, which holds no NUL).
            auto* event = new CTextEvent(u"Log", line.size(), kLogInfo);
            std::copy(line.begin(), line.end(), event->GetTextData());
            QueueEvent(event);
        }
        PumpEvents();
        benchmark::DoNotOptimize(world.Output()->TextProperty().GetStored().size());
    }
    state.counters["shown"] = static_cast<double>(world.Console()->GetShownCount());
}
BENCHMARK(BM_ConsoleLog500LinesInOneFrame)->Unit(benchmark::kMicrosecond);

// The console's own part of the same frame: the lines handed to its log handler's step, then the
// one drawing of the output.
static void BM_ConsoleTakes500LogLines(benchmark::State& state)
{
    CConsoleWorld& world = World();
    const std::vector<std::u16string> lines = Lines();
    for (auto _ : state)
    {
        for (const std::u16string& line : lines)
            world.Console()->OnLogLine(line, kLogInfo);
        world.Console()->FlushOutput();
        PumpEvents();
        benchmark::DoNotOptimize(world.Output()->TextProperty().GetStored().size());
    }
}
BENCHMARK(BM_ConsoleTakes500LogLines)->Unit(benchmark::kMicrosecond);

static void BM_HandAppend500LinesToOneString(benchmark::State& state)
{
    const std::vector<std::u16string> lines = Lines();
    std::u16string text;
    for (auto _ : state)
    {
        text.clear();
        for (const std::u16string& line : lines)
        {
            text.push_back(u'\n');
            text += line;
        }
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_HandAppend500LinesToOneString)->Unit(benchmark::kMicrosecond);
// Aim: the console keeps 500 lines of a frame within 10x of appending them to one string.
QOR_BENCH_PAIR("Console log, 500 lines in one frame", "BM_ConsoleLog500LinesInOneFrame",
               "BM_HandAppend500LinesToOneString", 10.0);

static void BM_ConsoleProperty10000Lines(benchmark::State& state)
{
    CConsoleWorld& world = World();
    CConsole* console = world.Console();
    const std::u16string line = u"Property Position 1,2,3";
    for (auto _ : state)
        for (int i = 0; i < kPropertyLines; ++i)
            console->ExecuteLine(line);
    benchmark::DoNotOptimize(world.Target()->position.Get());
}
BENCHMARK(BM_ConsoleProperty10000Lines)->Unit(benchmark::kMillisecond);

static void BM_DirectProperty10000Writes(benchmark::State& state)
{
    CPositionNode* target = World().Target();
    for (auto _ : state)
        for (int i = 0; i < kPropertyLines; ++i)
            target->position.SetXYZ(1.0f, 2.0f, 3.0f);
    benchmark::DoNotOptimize(target->position.Get());
}
BENCHMARK(BM_DirectProperty10000Writes)->Unit(benchmark::kMillisecond);
// The yardstick writes the parsed value itself: the line also pays for reading "1,2,3" as three
// floats, the command's own work, besides the console's (splitting, dispatch, the name lookup).
QOR_BENCH_PAIR("Console Property line", "BM_ConsoleProperty10000Lines", "BM_DirectProperty10000Writes", 20.0);
