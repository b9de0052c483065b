// The sound system against hand-written yardsticks on OpenAL's silent output, so that each figure
// reads as a ratio on one machine:
// - the emitter pass over 500 moving looping emitters against a loop making the same OpenAL calls
//   (gain, transform, pitch, play offset) on 500 sources;
// - the device watch thread's CPU time per second of wall time.
#include "bench/support/BenchData.h"
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/sound/SetSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SystemSound.h"
#include "engine/sound/TxSound.h"
#include "platform/SoundDevice.h"
#include "platform/Thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Both the scene and the hand loop use this count, and items processed is iterations times it. The
// emitter pass also demands that ChannelCount equal it, so a count above what the system can give
// sources to ends in a skipped case, not a figure for fewer emitters.
constexpr int kEmitters = 500;

// Before OpenAL reads its configuration: no sound card is needed or used.
const bool g_NullOutput = [] {
    // The last argument of 1 replaces a value already set in the environment. As a namespace-scope
    // initializer, this runs ahead of the benchmark bodies that open the device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    return true;
}();

// One second of mono samples at 44100 Hz. A 441 Hz wave takes exactly 100 samples per cycle, so
// the buffer holds 441 whole cycles and loops without a jump: sample 0 is 0, sample 25 is the peak
// of 10000, and sample 44099 leads back into sample 0.
std::vector<int16_t> Tone()
{
    std::vector<int16_t> samples(44100);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(10000.0 * std::sin(2.0 * M_PI * 441.0 * double(i) / 44100.0));
    return samples;
}

std::string ToneFile()
{
    const std::vector<int16_t> samples = Tone();
    std::string out;
    // Writes the low byte first whatever the host's byte order, as WAV needs; u32 builds on it by
    // sending the low half before the high half.
    auto u16 = [&](uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // 44100 samples of two bytes give 88200. The RIFF size is then 36 + 88200 = 88236: the 4 bytes
    // of "WAVE", 24 of the format chunk and 8 of the data chunk's header, plus the samples. The
    // rate, channel and width fields are literals, so they must change together with Tone().
    const uint32_t bytes = uint32_t(samples.size() * 2);
    out += "RIFF", u32(36 + bytes), out += "WAVEfmt ", u32(16), u16(1), u16(1), u32(44100), u32(88200);
    u16(2), u16(16), out += "data", u32(bytes);
    for (int16_t s : samples)
        u16(uint16_t(s));
    return out;
}

/// 500 looping mono emitters in a set on /System/Time, under an Enabled sound system.
struct SScene
{
    SScene()
    {
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Tx", u"Time", u"Set"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterNodeType(u"System:Sound", u"", CreateSystemSoundNode, false);
        // The process id keeps two runs at the same time from sharing, or deleting, one file.
        path = std::filesystem::temp_directory_path() / ("qor-sound-bench-" + std::to_string(getpid()) + ".wav");
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before FileProperty receives its path.
        std::ofstream(path, std::ios::binary) << ToneFile();
        CHandle folder = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        nodes.push_back(folder);
        nodes.push_back(CreateNode(CName(u"Time"), CName(u"Time"), folder));
        system = CreateNode(CName(u"System:Sound"), CName(u"Sound"), folder);
        CHandle set = CreateNode(CName(u"Set:Sound"), CName(u"Sounds"), GetRootNode());
        CHandle sound = CreateNode(CName(u"Sound:File"), CName(u"Tone"), GetRootNode());
        nodes.push_back(set);
        nodes.push_back(sound);
        CSoundFile* file = sound.As<CSoundFile>();
        file->ModeProperty().SetIndex(kSoundModeLoop);
        file->SetProperty().SetNode(set);
        file->FileProperty().Set(path.u16string());
        PumpEvents();
        for (int i = 0; i < kEmitters; ++i)
        {
            const std::string name = "E" + std::to_string(i);
            CHandle emitter = CreateNode(CName(u"Tx:Sound"), CName(std::u16string(name.begin(), name.end()).c_str()),
                                         GetRootNode());
            emitter.As<CTxSound>()->SoundProperty().SetNode(sound);
            emitter.As<CTxSound>()->SetState(kStateEnabled);
            // A raw pointer for quick access in the loop; the matching handle goes into nodes.
            emitters.push_back(emitter.As<CTxSound>());
            nodes.push_back(emitter);
        }
    }
    // Pointers and handles are dropped before the root node goes, and the node types go last.
    // Removing the file through an error_code keeps a failure from throwing out of the destructor.
    ~SScene()
    {
        emitters.clear();
        nodes.clear();
        system.Release();
        DestroyRootNode();
        DestroyAllNodeTypes();
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    std::filesystem::path path;
    CHandle system;
    std::vector<CHandle> nodes;
    std::vector<CTxSound*> emitters;
};

void BM_EmitterPass(benchmark::State& state)
{
    SScene scene;
    CSystemSound* system = scene.system.As<CSystemSound>();
    // The null test comes first because the count is read through the pointer. A null system ends
    // the program, while a wrong channel count skips just this case.
    if (system == nullptr || system->ChannelCountProperty().Get() != float(kEmitters))
    {
        qor_bench::RequireOrExit(system != nullptr, "a sound device (OpenAL's silent output)");
        state.SkipWithError("not every emitter holds a source");
        return;
    }
    float t = 0.0f;
    for (auto _ : state)
    {
        // Moving the nodes is the game's cost, not the pass's: only the pass is timed.
        state.PauseTiming();
        // The step changes every position on each iteration, and adding i spreads the emitters
        // round a unit circle, one radian apart.
        t += 0.01f;
        for (int i = 0; i < kEmitters; ++i)
            scene.emitters[size_t(i)]->PositionProperty().SetXYZ(std::cos(t + float(i)), 0.0f, std::sin(t + float(i)));
        state.ResumeTiming();
        system->Update();
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_EmitterPass)->Unit(benchmark::kMicrosecond);

void BM_HandLoopSameCalls(benchmark::State& state)
{
    SetSoundOutput(nullptr);
    qor_bench::RequireOrExit(OpenSoundDevice(), "a sound device (OpenAL's silent output)");
    const std::vector<int16_t> tone = Tone();
    uint32_t buffer = CreateSoundBuffer(tone.data(), kSoundFormatMono16, uint32_t(tone.size()), 44100);
    std::vector<uint32_t> sources;
    for (int i = 0; i < kEmitters; ++i)
    {
        uint32_t source = CreateSoundSource();
        SetSourceBuffer(source, buffer);
        SetSourceLooping(source, true);
        SetSourcePlaying(source, true);
        sources.push_back(source);
    }
    std::vector<float> values(kEmitters, 0.0f);
    // Identity to begin with; the loop rewrites just elements 12 and 14, the x and z of the
    // translation, along the same circle as the scene's emitters.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float t = 0.0f;
    for (auto _ : state)
    {
        t += 0.01f;
        for (int i = 0; i < kEmitters; ++i)
        {
            const uint32_t source = sources[size_t(i)];
            matrix[12] = std::cos(t + float(i));
            matrix[14] = std::sin(t + float(i));
            SetSourceGain(source, 1.0f, 0.1f);
            SetSourceTransform(source, matrix);
            SetSourcePitch(source, 1.0f);
            values[size_t(i)] = GetSourceOffset(source) / 1.0f;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
    // Sources go before the buffer, since OpenAL refuses to delete a buffer that a source still
    // uses; the device closes after both.
    for (uint32_t& source : sources)
        DeleteSoundSource(source);
    ReleaseSoundBuffer(buffer);
    CloseSoundDevice();
}
BENCHMARK(BM_HandLoopSameCalls)->Unit(benchmark::kMicrosecond);
// The pass against the same OpenAL calls made by hand on 500 sources: within 1.5x.
QOR_BENCH_PAIR("Emitter pass, 500 emitters", "BM_EmitterPass", "BM_HandLoopSameCalls", 1.5);

/// The watch thread's CPU seconds per second of wall time, while the device stays open.
void BM_WatchThreadCpu(benchmark::State& state)
{
    SetSoundOutput(nullptr);
    qor_bench::RequireOrExit(OpenSoundDevice(), "a sound device (OpenAL's silent output)");
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double before = SoundWatchCpuSeconds();
        SleepMicroseconds(1000000);
        // The sleep lasts one second, so the difference is already CPU seconds per second: 0.002
        // would be reported as 2 ms per second.
        cpu = SoundWatchCpuSeconds() - before;
    }
    state.counters["watch_cpu_ms_per_s"] = cpu * 1000.0;
    CloseSoundDevice();
}
// Real time is used because the benchmark's own thread sleeps and gathers almost no CPU time.
BENCHMARK(BM_WatchThreadCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
