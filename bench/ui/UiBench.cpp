// Interface costs, each against a yardstick in the same run: the layout solve of 5,000 boxes
// (1,000 of them showing text) when nothing changed and after one change, with the writes each
// caused, against a hand loop doing the same arithmetic over plain structs; and laying out 10,000
// characters with 2,000 kerning pairs against a hand loop summing advances from a flat glyph
// array and a hash map of pairs. That yardstick produces no mesh, so a second one writes what the
// layout writes (four vertices with place, UV and colour, six indices, six pick points and twelve
// pick indices a character, nine values snapped to whole pixels) from the same flat glyph array
// and hash map of pairs.
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/text/Font2.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Build and HandGroups both loop over these counts, so a change here resizes the engine's boxes
// and the plain structs together and the two solves stay comparable.
constexpr int kGroups = 50;
constexpr int kPerGroup = 99; // 50 + 50 x 99 = 5,000 boxes
constexpr int kTextEvery = 5; // 1,000 boxes with text
constexpr int kCharacters = 10000;
constexpr int kKerningPairs = 2000;

// Writes the low byte first, whatever the byte order of the machine; the casts drop anything above
// 16 bits. 1024, which is 0x0400, becomes 00 04.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so the four bytes also come out lowest first: 1900, which is 0x76C, becomes 6C
// 07 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

/// Printable ASCII of 10 x 20 glyphs with varied advances, and the kerning pairs asked for.
std::vector<uint8_t> FontBytes(int pairs)
{
    std::vector<uint8_t> out = {'B', 'M', 'F', 3, 2};
    // The length of the block that follows: five 16-bit values and five single bytes make 15.
    // Adding or dropping a field below means changing this number too.
    Put32(out, 15);
    Put16(out, 20);
    Put16(out, 16);
    Put16(out, 1024);
    Put16(out, 64);
    Put16(out, 1);
    for (int i = 0; i < 5; ++i)
        out.push_back(0);
    out.push_back(4);
    // 95 characters, 32 to 126, at 20 bytes each: a 32-bit code, seven 16-bit values and two
    // single bytes.
    Put32(out, 95 * 20);
    for (uint32_t c = 32; c < 127; ++c)
    {
        Put32(out, c);
        // The glyphs stand side by side, 10 apart, so the last one starts at 940 and ends at 950,
        // inside the width of 1024.
        Put16(out, (c - 32) * 10);
        Put16(out, 0);
        Put16(out, 10);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, 0);
        // Advances run from 8 to 12 by character code: 'q' is 113, 113 % 5 is 3, so it advances
        // 11.
        Put16(out, 8 + c % 5);
        out.push_back(0);
        out.push_back(15);
    }
    out.push_back(5);
    // Ten bytes a pair: two 32-bit codes and a 16-bit amount.
    Put32(out, static_cast<uint32_t>(pairs * 10));
    for (int i = 0; i < pairs; ++i)
    {
        Put32(out, 33 + static_cast<uint32_t>(i % 94));
        // The second character runs i / 94 places ahead of the first, wrapping within the 94 codes
        // from 33, so no pair repeats until i reaches 94 x 94 = 8,836. For i = 95 the pair is 34
        // and 35. Space, 32, is in no pair.
        Put32(out, 33 + static_cast<uint32_t>((i / 94 + i) % 94));
        // Amounts cycle through -1, -2 and -3. They are stored as two's complement in 16 bits, so
        // -1 is written as FF FF.
        Put16(out, static_cast<uint16_t>(static_cast<int16_t>(-1 - i % 3)));
    }
    return out;
}

// Repeats the 56-character phrase until it is long enough, then cuts it, possibly inside a word:
// 24 gives "the quick brown fox jump". The length must not be negative, because resize takes it as
// an unsigned size.
std::u16string SampleText(int length)
{
    static const char16_t words[] = u"the quick brown fox jumps over the lazy dog AV To Wa yo ";
    std::u16string text;
    while (static_cast<int>(text.size()) < length)
        text += words;
    text.resize(static_cast<size_t>(length));
    return text;
}

// Copying character by character is enough here, since std::to_string of an int yields only ASCII
// digits and a minus sign.
std::u16string Wide(int value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// The engine side of the comparison: one screen, a root box, 50 groups and their items, with the
// layout system and a generated font beside them. The constructor registers the node types before
// it creates nodes of them, and sets the font's file before Build makes the text meshes.
class CUiWorld
{
public:
    CUiWorld()
    {
        RegisterBaseNodeTypes();
        RegisterMeshNodeTypes();
        for (const char16_t* type : {u"Tx"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true).Release();
        RegisterNodeType(u"Font2:File", u"", CreateFont2FileNode, true).Release();
        RegisterNodeType(u"Mesh:Text2", u"", CreateMeshText2Node, true).Release();
        RegisterNodeType(u"Tx:Render", u"", CreateTxRender, true).Release();
        RegisterNodeType(u"System:Layout", u"", CreateSystemLayoutNode, true).Release();
        const CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        m_System = CreateNode(CName(u"System:Layout"), CName(u"Layout"), system);
        const CHandle fonts = CreateNode(CName(u"Group"), CName(u"Font"), system);
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "qor-ui-bench.fnt";
        const std::vector<uint8_t> bytes = FontBytes(kKerningPairs);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path reaches the font node. Binary mode keeps bytes of value 10
        // from being expanded on Windows.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_Font = CreateNode(CName(u"Font2:File"), CName(u"Font"), fonts);
        m_Font.As<CFont2File>()->FileProperty().Set(file.u16string());
        PumpEvents();
        Build();
    }
    CSystemLayout* System() { return m_System.As<CSystemLayout>(); }
    CFont2* Font() { return m_Font.As<CFont2>(); }
    // One rules node serves all 50 groups, so a single change to its size concerns every one of
    // them.
    CLayout* GroupRules() { return m_GroupRules.As<CLayout>(); }

    /// Sum of the change stamps the solver writes, to count its writes.
    uint64_t WriteStamps()
    {
        uint64_t sum = 0;
        for (const CHandle& handle : m_Boxes)
        {
            auto* box = handle.As<CTxLayout>();
            sum += box->ScaleProperty().GetChangeStamp() + box->PositionProperty().GetChangeStamp() +
                   box->ZLayerGlobalProperty().GetChangeStamp();
        }
        return sum;
    }
    // Compares each box with the stamps in last, then stores the new ones there. A box counts once
    // however many of its three properties were written. On an empty vector the entries start at
    // zero, so that first call only sets the baseline and its result means nothing.
    size_t CountChangedBoxes(std::vector<uint64_t>& last)
    {
        size_t changed = 0;
        last.resize(m_Boxes.size());
        for (size_t i = 0; i < m_Boxes.size(); ++i)
        {
            auto* box = m_Boxes[i].As<CTxLayout>();
            const uint64_t stamp = box->ScaleProperty().GetChangeStamp() + box->PositionProperty().GetChangeStamp() +
                                   box->ZLayerGlobalProperty().GetChangeStamp();
            if (stamp != last[i])
                ++changed;
            last[i] = stamp;
        }
        return changed;
    }

private:
    // Gives the rules a margin of 2 on all four sides, the same margins HandGroups puts into its
    // structs.
    CHandle Rules(const char16_t* name, uint32_t mode, F32X2 size, U32X2 unit)
    {
        const CHandle handle = CreateNode(CName(u"Layout"), CName(name), GetRootNode());
        auto* rules = handle.As<CLayout>();
        rules->PositionModeProperty().SetIndex(mode);
        rules->SizeProperty().Set(size);
        rules->SizeUnitProperty().Set(unit);
        rules->MarginProperty().Set(F32X4{2, 2, 2, 2});
        rules->MarginUnitProperty().Set(U32X4{1, 1, 1, 1});
        return handle;
    }
    // A box has two parents: treeParent is where its node is created, parent is what its Parent
    // property points to. They differ for the root, which sits under the root node but takes the
    // screen as its parent.
    CTxLayout* Box(const std::u16string& name, const CHandle& rules, CTx* parent, const CHandle& treeParent)
    {
        const CHandle handle = CreateNode(CName(u"Tx:Layout"), CName(name.c_str()), treeParent);
        auto* box = handle.As<CTxLayout>();
        box->LayoutProperty().SetNode(rules);
        box->ParentProperty().SetNode(parent->GetHandle());
        m_Boxes.push_back(handle);
        return box;
    }
    void Build()
    {
        const CHandle screen = CreateNode(CName(u"Tx"), CName(u"Screen"), GetRootNode());
        // The same 1920 x 1080 is passed to HandSolve as the root size.
        screen.As<CTx>()->ScaleProperty().Set(F32X3{1920, 1080, 1});
        const CHandle rootRules = Rules(u"RootRules", LayoutModeAbsolute, F32X2{1, 1}, U32X2{2, 2});
        // These sizes are repeated by hand in HandSolve: 0.2 of the width for a group, 30 x 12 for
        // a plain item and 60 wide for one with text. Change them in both places, or the two sides
        // no longer do the same arithmetic.
        m_GroupRules = Rules(u"GroupRules", LayoutModeFlow, F32X2{0.2f, 0}, U32X2{2, 4});
        const CHandle itemRules = Rules(u"ItemRules", LayoutModeFlow, F32X2{30, 12}, U32X2{1, 1});
        const CHandle textRules = Rules(u"TextRules", LayoutModeFlow, F32X2{60, 0}, U32X2{1, 4});
        textRules.As<CLayout>()->ContentAlignHProperty().SetIndex(LayoutAlignLeftOrTop);
        CTxLayout* root = Box(u"Root", rootRules, screen.As<CTx>(), GetRootNode());
        // This drops the newest entry, so it has to run before another box is made.
        m_Boxes.pop_back(); // the 5,000 are below the root
        const std::u16string words = SampleText(24);
        int made = 0;
        for (int g = 0; g < kGroups; ++g)
        {
            CTxLayout* group = Box(u"G" + Wide(g), m_GroupRules, root, root->GetHandle());
            for (int i = 0; i < kPerGroup; ++i)
            {
                // The increment is on the left of the ||, so it runs for every item. The count
                // carries on across groups, and as 99 is not a multiple of 5 the text items shift:
                // group 0 has one at i = 4, group 1 at i = 0.
                const bool text = (++made % kTextEvery) == 0 || (g == 0 && i == 0);
                // Item names repeat from group to group and are distinct only below their own
                // group.
                CTxLayout* item = Box(u"I" + Wide(i), text ? textRules : itemRules, group, group->GetHandle());
                if (!text)
                    continue;
                // A text item gets a render node below it and a mesh below that. The links are
                // also set as properties: the render node points to its mesh and its parent box,
                // and the item takes the render node as its content.
                const CHandle render = CreateNode(CName(u"Tx:Render"), CName(u"Text"), item->GetHandle());
                const CHandle mesh = CreateNode(CName(u"Mesh:Text2"), CName(u"Glyphs"), render);
                mesh.As<CMeshText2>()->TextProperty().Set(words);
                render.As<CTxRender>()->MeshProperty().SetNode(mesh);
                render.As<CTxRender>()->ParentProperty().SetNode(item->GetHandle());
                item->ContentProperty().SetNode(render);
            }
        }
    }

    CHandle m_System;
    CHandle m_Font;
    CHandle m_GroupRules;
    // In creation order, each group followed by its items. Nothing is added after Build, so the
    // indexes kept by CountChangedBoxes go on matching.
    std::vector<CHandle> m_Boxes;
};

// Built on the first call and never deleted, so the benchmarks share one world and a group width
// set by one is still there for the next. They call this before their timed loop, which keeps the
// construction out of the measurement.
CUiWorld& World()
{
    static CUiWorld* world = new CUiWorld();
    return *world;
}

// ---- The hand-written yardstick of the solve ------------------------------------------------------

struct SHandBox
{
    float width, height, marginL, marginR, marginT, marginB;
    float x, y;
    float textWidth, textHeight; // 0 without text
    int32_t layer;
    // What the last solve handed out. HandSolve compares its new results with these to decide what
    // counts as a write.
    float writtenX, writtenY, writtenW, writtenH;
    int32_t writtenLayer;
};

struct SHandGroup
{
    SHandBox box;
    std::vector<SHandBox> items;
};

/// The same arithmetic over plain structs: widths, flow lines, fit heights, places and writes
/// only on change; answers the number of writes.
size_t HandSolve(std::vector<SHandGroup>& groups, float rootW, float rootH)
{
    size_t writes = 0;
    // Layers are numbered in tree order: the first group gets 1, its 99 items 2 to 100, the second
    // group 101. With the same boxes the numbers repeat on every call.
    int32_t layer = 1;
    const float innerW = rootW;
    float lineX = 0, lineY = 0, lineH = 0;
    auto write = [&writes](float& written, float value) {
        // Exact comparison works here because a settled pass repeats the same arithmetic on the
        // same inputs and gets identical floats, so nothing is written.
        if (written != value)
        {
            written = value;
            ++writes;
        }
    };
    for (SHandGroup& group : groups)
    {
        SHandBox& g = group.box;
        g.width = 0.2f * innerW;
        g.layer = layer++;
        float running = 0;
        // Width pass of the items.
        for (SHandBox& item : group.items)
        {
            item.layer = layer++;
            item.width = item.textWidth > 0 ? 60.0f : 30.0f;
            running += item.marginL + item.width + item.marginR;
            if (running > g.width)
                running = 0;
        }
        // Heights and places of the items; the group's fit height from its flow lines.
        float ix = 0, iy = 0, ih = 0;
        // Items are placed with the group height left by the previous call, since the new one is
        // known only after this loop. A fresh or changed layout therefore needs a second call
        // before the item places settle.
        for (SHandBox& item : group.items)
        {
            item.height = item.textWidth > 0 ? item.textHeight : 12.0f;
            const float ow = item.marginL + item.width + item.marginR, oh = item.marginT + item.height + item.marginB;
            // The test on ix keeps an item wider than the group on a line of its own instead of
            // leaving an empty line before it. In a 384 wide group, four plain items of 34, a text
            // item of 64 and four more plain ones reach 336; the next text item would reach 400
            // and wraps.
            if (ix > 0 && ix + ow > g.width)
            {
                iy += ih;
                ix = 0;
                ih = 0;
            }
            ih = std::max(ih, oh);
            // Places run from the group's centre to the item's centre. The first plain item in a
            // 384 wide group gets 0 - (384 - 30) / 2 + 2 = -175, which puts its left edge 2 inside
            // the group. Y grows upward, so further lines subtract.
            item.x = ix - (g.width - item.width) / 2 + item.marginL;
            item.y = (g.height - item.height) / 2 - iy - item.marginT;
            ix += ow;
        }
        // The finished lines plus the one still open; a group without items gets 0.
        g.height = iy + ih;
        const float ow = g.marginL + g.width + g.marginR, oh = g.marginT + g.height + g.marginB;
        // At 1920 a group takes 384 + 4 = 388, so four fit in a row and the fifth, reaching 1940,
        // wraps.
        if (lineX > 0 && lineX + ow > innerW)
        {
            lineY += lineH;
            lineX = 0;
            lineH = 0;
        }
        lineH = std::max(lineH, oh);
        g.x = lineX - (rootW - g.width) / 2 + g.marginL;
        g.y = (rootH - g.height) / 2 - lineY - g.marginT;
        lineX += ow;
        // Each box has five values to compare, so one call answers at most 25,000 writes for the
        // 5,000 boxes.
        write(g.writtenX, g.x);
        write(g.writtenY, g.y);
        write(g.writtenW, g.width);
        write(g.writtenH, g.height);
        if (g.writtenLayer != g.layer)
        {
            g.writtenLayer = g.layer;
            ++writes;
        }
        for (SHandBox& item : group.items)
        {
            write(item.writtenX, item.x);
            write(item.writtenY, item.y);
            write(item.writtenW, item.width);
            write(item.writtenH, item.height);
            if (item.writtenLayer != item.layer)
            {
                item.writtenLayer = item.layer;
                ++writes;
            }
        }
    }
    return writes;
}

std::vector<SHandGroup> HandGroups()
{
    std::vector<SHandGroup> groups(kGroups);
    int made = 0;
    for (int g = 0; g < kGroups; ++g)
    {
        // The values are positional: sizes, four margins, place, text size, layer, then the five
        // written fields. Reordering SHandBox shifts them without a compile error. Sizes and
        // layers never come out as -1, so the first solve writes them.
        groups[g].box = SHandBox{0, 0, 2, 2, 2, 2, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1};
        groups[g].items.resize(kPerGroup);
        for (int i = 0; i < kPerGroup; ++i)
        {
            const bool text = (++made % kTextEvery) == 0;
            groups[g].items[i] =
                SHandBox{0, 0, 2, 2, 2, 2, 0, 0, text ? 60.0f : 0.0f, text ? 40.0f : 0.0f, 0, -1, -1, -1, -1, -1};
        }
    }
    return groups;
}
} // namespace

static void BM_LayoutSolveStill(benchmark::State& state)
{
    CUiWorld& world = World();
    // Settles whatever an earlier benchmark left changed, so the loop times solves with nothing to
    // do.
    world.System()->Solve();
    std::vector<uint64_t> last;
    world.CountChangedBoxes(last);
    for (auto _ : state)
        world.System()->Solve();
    // The writes of one more still solve, counted outside the timing.
    world.CountChangedBoxes(last);
    world.System()->Solve();
    state.counters["boxes_written"] = static_cast<double>(world.CountChangedBoxes(last));
}
BENCHMARK(BM_LayoutSolveStill)->Unit(benchmark::kMillisecond);

static void BM_LayoutSolveAfterOneChange(benchmark::State& state)
{
    CUiWorld& world = World();
    world.System()->Solve();
    std::vector<uint64_t> last;
    world.CountChangedBoxes(last);
    bool wide = false;
    for (auto _ : state)
    {
        // Flipping between 0.25 and 0.2 gives each iteration a width other than the one set just
        // before it; a constant value would be a change only once.
        wide = !wide;
        world.GroupRules()->SizeProperty().Set(F32X2{wide ? 0.25f : 0.2f, 0.0f});
        world.System()->Solve();
    }
    // The writes of one more change, counted outside the timing.
    world.CountChangedBoxes(last);
    // Takes the width the loop did not set last: after an odd number of iterations wide is true
    // and 0.25 is in place, so this sets 0.2.
    world.GroupRules()->SizeProperty().Set(F32X2{wide ? 0.2f : 0.25f, 0.0f});
    world.System()->Solve();
    state.counters["boxes_written"] = static_cast<double>(world.CountChangedBoxes(last));
}
BENCHMARK(BM_LayoutSolveAfterOneChange)->Unit(benchmark::kMillisecond);

static void BM_HandSolveStill(benchmark::State& state)
{
    std::vector<SHandGroup> groups = HandGroups();
    // Settled: the group heights feed the item places of the next pass.
    for (int i = 0; i < 3; ++i)
        HandSolve(groups, 1920, 1080);
    size_t writes = 0;
    for (auto _ : state)
    {
        writes += HandSolve(groups, 1920, 1080);
        benchmark::DoNotOptimize(groups.data());
    }
    // The total is divided by the number of iterations, so the counter shows writes per solve.
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HandSolveStill)->Unit(benchmark::kMillisecond);

static void BM_HandSolveAfterOneChange(benchmark::State& state)
{
    std::vector<SHandGroup> groups = HandGroups();
    HandSolve(groups, 1920, 1080);
    size_t writes = 0;
    bool wide = false;
    for (auto _ : state)
    {
        wide = !wide;
        // Here the root widens instead of the groups' share: 0.2 of 2400 is 480, the same group
        // width as 0.25 of 1920 in the engine's benchmark.
        writes += HandSolve(groups, wide ? 1920 * 1.25f : 1920, 1080);
        benchmark::DoNotOptimize(groups.data());
    }
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HandSolveAfterOneChange)->Unit(benchmark::kMillisecond);
// The benchmarks are named by strings, so renaming a function means changing its pair as well. The
// last argument is the aimed ratio, here 10 times the hand loop.
QOR_BENCH_PAIR("Layout solve, nothing changed", "BM_LayoutSolveStill", "BM_HandSolveStill", 10.0);
QOR_BENCH_PAIR("Layout solve after one change", "BM_LayoutSolveAfterOneChange", "BM_HandSolveAfterOneChange", 10.0);

// ---- Text layout --------------------------------------------------------------------------------

static void BM_TextLayout10000Characters(benchmark::State& state)
{
    // The world comes first because it registers the Mesh:Text2 type that the next line creates.
    CUiWorld& world = World();
    const CHandle mesh = CreateNode(CName(u"Mesh:Text2"), CName(u"LongText"), GetRootNode());
    auto* text = mesh.As<CMeshText2>();
    // Text and line width are set once, outside the loop, so building and assigning the string is
    // not timed. The 800 is repeated as maxWidth in the hand-written mesh.
    text->TextProperty().Set(SampleText(kCharacters));
    text->LineMaxWidthProperty().Set(800.0f);
    (void)world;
    for (auto _ : state)
    {
        text->SetMark(true);
        benchmark::DoNotOptimize(text->PositionProperty().Get().data());
    }
    // Read from the loaded font rather than from kKerningPairs, so the report shows how many pairs
    // the layout really had.
    state.counters["kerning_pairs"] = static_cast<double>(world.Font()->GetKerningPairs().size());
}
BENCHMARK(BM_TextLayout10000Characters)->Unit(benchmark::kMillisecond);

static void BM_HandAdvances10000Characters(benchmark::State& state)
{
    CFont2* font = World().Font();
    // One entry for every char16_t value, so the loop can index by character without a range
    // check; characters outside 32 to 126 count as 0.
    std::vector<int32_t> advances(65536, 0);
    for (uint32_t c = 32; c < 127; ++c)
        advances[c] = font->FindGlyph(c)->advance;
    std::unordered_map<uint32_t, int32_t> pairs;
    // Both codes go into one 32-bit key, so each has to fit in 16 bits: 'q' before 'u' is
    // 0x00710075.
    for (const Font2KerningPair& pair : font->GetKerningPairs())
        pairs.emplace((pair.first << 16) | pair.second, pair.amount);
    const std::u16string text = SampleText(kCharacters);
    for (auto _ : state)
    {
        float x = 0;
        for (size_t i = 0; i < text.size(); ++i)
        {
            // The last character looks up a partner of 0. The font has no such pair, so the search
            // misses and adds nothing.
            const uint32_t next = i + 1 < text.size() ? text[i + 1] : 0;
            const auto found = pairs.find((uint32_t(text[i]) << 16) | next);
            // 'q' before 'u' adds 10: an advance of 11 and a kerning amount of -1.
            x += static_cast<float>(advances[text[i]] + (found != pairs.end() ? found->second : 0));
        }
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_HandAdvances10000Characters)->Unit(benchmark::kMillisecond);
// Aim: laying out 10,000 characters within 3x of summing their advances by hand.
QOR_BENCH_PAIR("Text layout of 10,000 characters, against the advances", "BM_TextLayout10000Characters",
               "BM_HandAdvances10000Characters", 3.0);

static void BM_HandGlyphMesh10000Characters(benchmark::State& state)
{
    CFont2* font = World().Font();
    std::vector<Font2Glyph> glyphs(65536);
    for (uint32_t c = 32; c < 127; ++c)
        glyphs[c] = *font->FindGlyph(c);
    std::unordered_map<uint32_t, int32_t> pairs;
    for (const Font2KerningPair& pair : font->GetKerningPairs())
        pairs.emplace((pair.first << 16) | pair.second, pair.amount);
    const std::u16string text = SampleText(kCharacters);
    const size_t n = text.size();
    // Sized once before the loop, so the timing covers filling the buffers and not allocating
    // them.
    std::vector<F32X3> positions(4 * n), pickPositions(6 * n);
    std::vector<F32X2> uvs(4 * n);
    std::vector<U8X4> colors(4 * n);
    std::vector<uint32_t> indices(6 * n), pickIndices(12 * n);
    const float scale = 1.0f, spacing = 0.0f, lineHeight = 20.0f, maxWidth = 800.0f;
    const U8X4 color{255, 255, 255, 255};
    for (auto _ : state)
    {
        // Y is the bottom edge of the current line and grows upward, so the first line lies
        // between -20 and 0.
        float x = 0, y = -lineHeight;
        for (size_t i = 0; i < n; ++i)
        {
            const Font2Glyph& g = glyphs[text[i]];
            const uint32_t next = i + 1 < n ? text[i + 1] : 0;
            const auto found = pairs.find((uint32_t(text[i]) << 16) | next);
            const float k = found != pairs.end() ? static_cast<float>(found->second) : 0.0f;
            const float a = (static_cast<float>(g.advance) + k) * scale + spacing;
            // Lines break at any character, not between words. The advance tested already includes
            // the kerning with the next character.
            if (x + a > maxWidth)
            {
                x = 0;
                y -= lineHeight;
            }
            const float qx = std::floor(x + static_cast<float>(g.offsetX) * scale), qy = std::floor(y);
            const float qw = std::floor(static_cast<float>(g.width) * scale);
            const float qh = std::floor(static_cast<float>(g.height) * scale);
            const size_t v = 4 * i;
            // Corner order is bottom left, top left, bottom right, top right. The UVs are copied
            // in the same order and the indices below depend on it.
            positions[v] = F32X3{qx, qy, 0};
            positions[v + 1] = F32X3{qx, qy + qh, 0};
            positions[v + 2] = F32X3{qx + qw, qy, 0};
            positions[v + 3] = F32X3{qx + qw, qy + qh, 0};
            for (size_t q = 0; q < 4; ++q)
            {
                uvs[v + q] = g.uv[q];
                colors[v + q] = color;
            }
            const uint32_t base = static_cast<uint32_t>(v);
            // Two triangles, both counterclockwise with Y up, sharing the edge between top left
            // and bottom right.
            const uint32_t quad[6] = {base, base + 2, base + 1, base + 1, base + 2, base + 3};
            for (size_t q = 0; q < 6; ++q)
                indices[6 * i + q] = quad[q];
            const float px = std::floor(x), b = std::floor(y), e = std::floor(lineHeight);
            // The pick cell spans the advance and the full line height, not the glyph's rectangle.
            // Its two parts are floored separately: an advance of 11 gives 5 and 5.
            const float half = std::floor(a / 2), rest = std::floor(a - a / 2);
            const size_t p = 6 * i;
            pickPositions[p] = F32X3{px, b, 0};
            pickPositions[p + 1] = F32X3{px, b + e, 0};
            pickPositions[p + 2] = F32X3{px + half, b, 0};
            pickPositions[p + 3] = F32X3{px + half, b + e, 0};
            pickPositions[p + 4] = F32X3{px + half + rest, b, 0};
            pickPositions[p + 5] = F32X3{px + half + rest, b + e, 0};
            // The six points form three columns, and the two quads share the middle one, points 2
            // and 3.
            const uint32_t order[12] = {0, 2, 1, 2, 3, 1, 2, 4, 3, 4, 5, 3};
            for (size_t q = 0; q < 12; ++q)
                pickIndices[12 * i + q] = static_cast<uint32_t>(p) + order[q];
            x += a;
        }
        // Handing over the buffers and clobbering memory makes the compiler treat their contents
        // as read, so it cannot drop the writes being timed.
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(pickPositions.data());
        benchmark::DoNotOptimize(uvs.data());
        benchmark::DoNotOptimize(colors.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::DoNotOptimize(pickIndices.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HandGlyphMesh10000Characters)->Unit(benchmark::kMillisecond);
// The advances alone write no mesh: the pair is with the yardstick that writes what the layout writes.
QOR_BENCH_PAIR("Text layout of 10,000 characters", "BM_TextLayout10000Characters", "BM_HandGlyphMesh10000Characters",
               qor_bench::kNoAim);
