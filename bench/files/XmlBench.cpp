// Markup documents: writing and parsing a node file of 20,000 elements with attributes and blobs,
// in memory; a plain copy of the same bytes is the yardstick for the reader's per-unit cost.
#include "bench/support/Pairs.h"
#include "engine/files/XmlDocument.h"

#include "tests/support/VectorWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Builds the same tree on each call, so the brace and XML forms carry equal content. The 200
// groups of 100 elements hold 20,000 blobs of 256 bytes, or 5,120,000 payload bytes before any
// encoding.
std::unique_ptr<CXmlDocument> BuildDocument()
{
    auto document = std::make_unique<CXmlDocument>();
    for (int group = 0; group < 200; ++group)
    {
        auto* parent = new CXmlElement(u"Group:File");
        // Names repeat after 26 groups: groups 0 and 26 are both "GroupA".
        parent->AddAttribute(u"Name", u"Group" + std::u16string(1, static_cast<char16_t>(u'A' + group % 26)));
        // Nothing here deletes the node, and the local pointer is gone after this pass; the link
        // to its parent is what keeps it reachable.
        parent->SetParent(document.get());
        for (int i = 0; i < 100; ++i)
        {
            auto* element = new CXmlElement(u"Tx:Light:Spot");
            // A double quote and an ampersand both need escaping inside a quoted XML attribute, so
            // the text is not a plain run of characters.
            element->AddAttribute(u"Name", u"Light \"quoted\" & co");
            element->AddAttribute(u"Colour", u"0.25,0.5,1");
            element->AddAttribute(u"Range", u"12.5");
            element->SetParent(parent);
            auto* blob = new CXmlText(u"Positions");
            // Each blob is one byte value repeated; i stays within 0 to 99, so the cast loses
            // nothing.
            blob->SetPayload(std::vector<uint8_t>(256, static_cast<uint8_t>(i)));
            blob->SetParent(element);
        }
    }
    return document;
}

const std::vector<uint8_t>& BraceBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        CVectorWriter writer;
        // The temporary document lives until the end of this statement, long enough for the write;
        // the bytes stay in the writer.
        BuildDocument()->WriteBrace(writer, 0);
        return writer.data;
    }();
    return bytes;
}

const std::vector<uint8_t>& XmlBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        CVectorWriter writer;
        BuildDocument()->WriteXml(writer, 0);
        return writer.data;
    }();
    return bytes;
}

// The tree is built once before the loop, so building it is not part of the writing time.
void BM_Markup_WriteBrace(benchmark::State& state)
{
    std::unique_ptr<CXmlDocument> document = BuildDocument();
    size_t bytes = 0;
    for (auto _ : state)
    {
        CVectorWriter writer;
        // Reserving the full size spares the vector from growing and copying itself during the
        // write.
        writer.data.reserve(BraceBytes().size());
        document->WriteBrace(writer, 0);
        // Every pass writes the same unchanged document, so the size left by the last one holds
        // for all of them.
        bytes = writer.data.size();
        benchmark::DoNotOptimize(writer.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Markup_ParseBrace(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = BraceBytes();
    for (auto _ : state)
    {
        CMemoryReader reader(bytes.data(), bytes.size());
        // The returned document is a temporary, so destroying the tree is timed along with parsing
        // it.
        benchmark::DoNotOptimize(ParseMarkupDocument(reader));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Throughput here counts the XML form's own bytes. To compare it with the brace case, use the time
// per pass, since the two sizes may differ.
void BM_Markup_ParseXml(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = XmlBytes();
    for (auto _ : state)
    {
        CMemoryReader reader(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(ParseMarkupDocument(reader));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Markup_CopyYardstick(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = BraceBytes();
    // The target is allocated and first touched outside the loop, leaving only the copy in the
    // timing.
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
}

BENCHMARK(BM_Markup_WriteBrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markup_ParseBrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markup_ParseXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markup_CopyYardstick)->Unit(benchmark::kMillisecond);
// The copy is a floor, not the same work: the ratio is the reader's cost per byte copied.
QOR_BENCH_PAIR("Node file parse over a copy", "BM_Markup_ParseBrace", "BM_Markup_CopyYardstick", qor_bench::kNoAim);
