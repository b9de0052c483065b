// Reading a node file of about 10 MB into a document, against pugixml parsing the same tree written
// as UTF-8 XML: elements per second for each, each timing parse, build and destruction of its
// document. The node file is UTF-16 and binds no blobs here, so ours scans twice the bytes of the
// same content; its output says so.
#include "bench/support/Pairs.h"
#include "engine/files/XmlDocument.h"

#include "tests/support/VectorWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(QOR_HAVE_PUGIXML)
#include <pugixml.hpp>
#endif

namespace
{
constexpr size_t kTargetBytes = 10u << 20;

/// The tree both readers parse: groups of ten nodes, each with the attributes a typical node of a
/// game file carries.
struct Corpus
{
    std::vector<uint8_t> brace;
    std::string xml;
    int64_t elements = 0;
};

std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

const Corpus& GetCorpus()
{
    static const Corpus corpus = [] {
        Corpus c;
        auto document = std::make_unique<CXmlDocument>();
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Document>\n";
        size_t estimate = 0;
        for (int group = 0; estimate < kTargetBytes; ++group)
        {
            auto* parent = new CXmlElement(u"Group");
            const std::u16string groupName = u"Group" + std::u16string(1, u'A' + group % 26) +
                                             std::u16string(1, u'0' + group % 10);
            parent->AddAttribute(u"Name", groupName + u"_" + std::u16string(1, u'a' + (group / 260) % 26));
            parent->SetParent(document.get());
            xml += "<Group Name=\"" + Narrow(parent->GetAttributes()[0].second) + "\">\n";
            ++c.elements;
            for (int i = 0; i < 10; ++i)
            {
                auto* child = new CXmlElement(u"Transform:Node");
                const std::u16string name = u"Node" + std::u16string(1, u'0' + i);
                child->AddAttribute(u"Name", name);
                child->AddAttribute(u"Position", u"12.5,-3.25,1024");
                child->AddAttribute(u"Rotation", u"0,0.707107,0,0.707107");
                child->AddAttribute(u"Scale", u"1,1,1");
                child->AddAttribute(u"State", u"Disabled");
                child->AddAttribute(u"Text", u"A line of text with &amp; and \"quotes\"");
                child->SetParent(parent);
                xml += "  <Transform-Node Name=\"" + Narrow(name) +
                       "\" Position=\"12.5,-3.25,1024\" Rotation=\"0,0.707107,0,0.707107\" Scale=\"1,1,1\" "
                       "State=\"Disabled\" Text=\"A line of text with &amp;amp; and &quot;quotes&quot;\"/>\n";
                ++c.elements;
                estimate += 2 * 170;
            }
            xml += "</Group>\n";
        }
        xml += "</Document>\n";
        CVectorWriter writer;
        document->WriteBrace(writer, 0);
        c.brace = std::move(writer.data);
        c.xml = std::move(xml);
        return c;
    }();
    return corpus;
}

void BM_ReadBraceNodeFile(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
    {
        CMemoryReader reader(corpus.brace.data(), corpus.brace.size());
        std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader);
        if (document == nullptr)
        {
            state.SkipWithError("the node file did not parse");
            return;
        }
        benchmark::DoNotOptimize(document.get());
    }
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(corpus.elements), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(corpus.brace.size()) / (1 << 20);
    state.SetLabel("UTF-16: twice the bytes of the UTF-8 yardstick's same content");
}
BENCHMARK(BM_ReadBraceNodeFile)->Unit(benchmark::kMillisecond);

#if defined(QOR_HAVE_PUGIXML)
void BM_ReadXmlWithPugixml(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
    {
        pugi::xml_document document;
        const pugi::xml_parse_result result =
            document.load_buffer(corpus.xml.data(), corpus.xml.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result)
        {
            state.SkipWithError("the XML did not parse");
            return;
        }
        benchmark::DoNotOptimize(document.first_child().internal_object());
    }
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(corpus.elements), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(corpus.xml.size()) / (1 << 20);
    state.SetLabel("UTF-8, the same content");
}
BENCHMARK(BM_ReadXmlWithPugixml)->Unit(benchmark::kMillisecond);
// Parse, build and destroy against pugixml on the same tree (ours reads twice the bytes): within 3x.
QOR_BENCH_PAIR("Node file of 10 MB read", "BM_ReadBraceNodeFile", "BM_ReadXmlWithPugixml", 3.0);
#endif
} // namespace
