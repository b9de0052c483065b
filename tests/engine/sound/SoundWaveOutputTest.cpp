// The whole sound path on OpenAL's wave-file output, as on a machine with a sound card: the sound
// system opens the default device, an emitter plays a WAV file, and what OpenAL mixed lands in a
// file that the test reads back. The output is chosen before OpenAL starts: this program only.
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
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

fs::path Folder()
{
    static const fs::path folder = fs::temp_directory_path() / ("qor-wave-" + std::to_string(getpid()));
    return folder;
}

// Runs before main, so before the test main picks the silent output. OpenAL reads the file named
// here at its first call, which the test makes after writing it.
const bool g_WaveOutput = [] {
    setenv("ALSOFT_CONF", (Folder() / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return true;
}();

std::string ToneWave()
{
    std::string out;
    auto u16 = [&](uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const uint32_t frames = 44100;
    out += "RIFF", u32(36 + frames * 2), out += "WAVEfmt ", u32(16), u16(1), u16(1), u32(44100), u32(88200);
    u16(2), u16(16), out += "data", u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0))));
    return out;
}
} // namespace

TEST(SoundWaveOutput, ASystemSoundPlaysAWaveFileThroughTheDefaultDevice)
{
    ASSERT_TRUE(g_WaveOutput);
    fs::create_directories(Folder());
    std::ofstream(Folder() / "alsoft.conf") << "[general]\nhrtf = false\n[wave]\nfile = "
                                            << (Folder() / "Out.wav").string() << "\n";
    std::ofstream(Folder() / "Tone.wav", std::ios::binary) << ToneWave();
    CLogCapture log;
    StartEngineTest();
    RegisterBaseNodeTypes();
    for (const char16_t* type : {u"Tx", u"Time", u"Set"})
        RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
    RegisterNodeType(u"System:Sound", u"", CreateSystemSoundNode, false);
    {
        CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        CHandle time = CreateNode(CName(u"Time"), CName(u"Time"), system);
        CHandle soundSystem = CreateNode(CName(u"System:Sound"), CName(u"Sound"), system);
        ASSERT_TRUE(soundSystem.As<CSystemSound>()->OwnsDevice());
        EXPECT_EQ(SoundDeviceName(), "Wave File Writer");
        log.Pump();
        EXPECT_EQ(log.Count(2, u"Audio OpenAL v"), 1u);
        EXPECT_EQ(log.Count(2, u" Wave File Writer "), 1u);
        log.Clear();

        CHandle set = CreateNode(CName(u"Set:Sound"), CName(u"Sounds"), GetRootNode());
        CHandle sound = CreateNode(CName(u"Sound:File"), CName(u"Tone"), GetRootNode());
        auto* file = sound.As<CSoundFile>();
        file->ModeProperty().SetIndex(kSoundModeLoop);
        file->SetProperty().SetNode(set);
        file->FileProperty().Set((Folder() / "Tone.wav").u16string());
        PumpEvents();
        ASSERT_TRUE(file->GetReady());
        CHandle emitter = CreateNode(CName(u"Tx:Sound"), CName(u"Emitter"), GetRootNode());
        emitter.As<CTxSound>()->SoundProperty().SetNode(sound);
        emitter.As<CTxSound>()->SetState(kStateEnabled);
        for (int frame = 0; frame < 30; ++frame)
        {
            soundSystem.As<CSystemSound>()->Update();
            SleepMicroseconds(10000);
        }
        EXPECT_EQ(soundSystem.As<CSystemSound>()->ChannelCountProperty().Get(), 1.0f);
    }
    DestroyEngineTree();
    EXPECT_FALSE(IsSoundDeviceOpen());

    // The device wrote what it mixed: a 16-bit stereo WAV that is not silent.
    std::ifstream in(Folder() / "Out.wav", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u + 4800u);
    double energy = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    {
        const int16_t sample = int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        energy += double(sample) * sample;
    }
    EXPECT_GT(energy / double((bytes.size() - 44) / 2), 1e5);
    log.Pump();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
}
