// One frame's worth of input through the controls: 1,000 "Control" records (key presses and
// releases and typed characters, as a fast typist and a held key produce) dispatched with 100 text
// fields alive, one of them focused, and 100 `Input` nodes listening; against a hand loop that
// hands the same records to 101 plain callbacks doing the same device and code tests.
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/ui/Control.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kControls = 100;
constexpr int kInputs = 100;
constexpr int kEvents = 1000;

/// The records: for every character typed, its key going down, the character, the key going up,
/// and now and then a Backspace (down and up), so that the text stays short.
std::vector<std::unique_ptr<CControlEvent>> MakeRecords()
{
    std::vector<std::unique_ptr<CControlEvent>> records;
    uint32_t i = 0;
    while (records.size() < kEvents)
    {
        const char16_t c = static_cast<char16_t>(u'a' + i % 26);
        records.push_back(std::make_unique<CControlButtonEvent>(7, ControlDeviceKeyboard, c, 0, true, 0, 0, 0, 0));
        records.push_back(std::make_unique<CControlCharEvent>(7, 0, c));
        records.push_back(std::make_unique<CControlButtonEvent>(7, ControlDeviceKeyboard, c, 0, false, 0, 0, 0, 0));
        if (i % 4 == 3)
        {
            records.push_back(std::make_unique<CControlButtonEvent>(7, ControlDeviceKeyboard, 8, 0, true, 0, 0, 0, 0));
            records.push_back(std::make_unique<CControlButtonEvent>(7, ControlDeviceKeyboard, 8, 0, false, 0, 0, 0, 0));
        }
        ++i;
    }
    records.resize(kEvents);
    return records;
}

void BM_ControlEventsThroughControls(benchmark::State& state)
{
    RegisterEngineNodeTypes();
    RegisterNodeType(u"Mesh:Text2", u"", CreateMeshText2Node, true).Release();
    CHandle ui = CreateNode(CName(u"System:Ui"), CName(u"Ui"), GetRootNode());
    std::vector<CUiTextField*> fields;
    for (int i = 0; i < kControls; ++i)
    {
        const std::u16string name = u"Field" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
        auto* field = dynamic_cast<CUiTextField*>(
            CreateNode(CName(u"Ui:TextField"), CName(name.c_str()), GetRootNode()).As<CNode>());
        auto* mesh = dynamic_cast<CMeshText2*>(CreateNode(CName(u"Mesh:Text2"), CName(u"Text"), field->GetHandle()).As<CNode>());
        mesh->TextInputProperty().SetLinkText(u"../.Text");
        field->SetState(kStateEnabled);
        fields.push_back(field);
    }
    for (int i = 0; i < kInputs; ++i)
    {
        const std::u16string name = u"Input" +
                                    std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
        CNode* input = CreateNode(CName(u"Input"), CName(name.c_str()), GetRootNode()).As<CNode>();
        input->FindProperty(CName(u"Device")).As<CProperty>()->SetFromString(u"Keyboard");
        input->FindProperty(CName(u"Number")).As<CProperty>()->SetU32(97 + i % 26);
        input->SetState(kStateEnabled);
    }
    fields[kControls / 2]->GuiStateProperty().SetIndex(GuiStateFocus);
    const auto records = MakeRecords();
    for (auto _ : state)
    {
        for (const auto& record : records)
            DispatchEvent(record.get());
        state.PauseTiming();
        fields[kControls / 2]->TextProperty().Set(u"");
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(fields[kControls / 2]->TextProperty().Get().size());
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
    ui.Release();
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
}
BENCHMARK(BM_ControlEventsThroughControls)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same records read by 101 plain callbacks (100 doing an input's device and
/// code test, one appending typed characters to a string), with no event table in between.
struct SHandRecipient
{
    uint32_t device;
    uint32_t code;
    float value;
};

void BM_ControlEventsHandLoop(benchmark::State& state)
{
    const auto records = MakeRecords();
    std::vector<SHandRecipient> inputs;
    for (int i = 0; i < kInputs; ++i)
        inputs.push_back(SHandRecipient{ControlDeviceKeyboard, static_cast<uint32_t>(97 + i % 26), 0.0f});
    std::u16string text;
    for (auto _ : state)
    {
        for (const auto& record : records)
        {
            const uint32_t kind = record->GetKind();
            const uint8_t* data = record->GetData();
            for (SHandRecipient& input : inputs)
                if (kind == ControlKindButton && record->GetDevice() == input.device && record->GetCode() == input.code)
                    input.value = data[CControlEvent::HeadSize] != 0 ? 1.0f : 0.0f;
            if (kind == ControlKindChar)
                text.push_back(static_cast<const CControlCharEvent*>(record.get())->GetCharacter());
            else if (kind == ControlKindButton && record->GetCode() == 8 && data[CControlEvent::HeadSize] != 0 &&
                     !text.empty())
                text.pop_back();
        }
        benchmark::DoNotOptimize(inputs.data());
        text.clear();
    }
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlEventsHandLoop)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Control events, one frame", "BM_ControlEventsThroughControls",
               "BM_ControlEventsHandLoop", qor_bench::kNoAim);
} // namespace
