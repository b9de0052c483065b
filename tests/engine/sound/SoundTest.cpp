// The sound nodes on a loopback device: the sound system with its listener and device, WAV sound
// files and their sets, and emitters, checked through what OpenAL holds and what it mixes.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/sound/SetSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SystemSound.h"
#include "engine/sound/TxSound.h"
#include "platform/SoundDevice.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// A period of 480 Hz is exactly 100 samples at this rate, so the one-second tone loops without a
// step. The loopback output mixes at the same rate, so rendering kRate / 10 frames moves a source
// at pitch 1 on by 0.1 s of its file.
constexpr uint32_t kRate = 48000;

/// A 16-bit WAV of a sine at 480 Hz (whole periods at kRate), `frames` long, one or two channels.
std::string ToneWave(uint16_t channels, uint32_t frames)
{
    std::string out;
    // WAV fields are little-endian. Shifting the bytes out low first gives the same file on any
    // host.
    auto u16 = [&](uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // The size counts both channels: ToneWave(2, 4800) holds 4800 * 2 * 2 = 19200 data bytes.
    const uint32_t bytes = frames * channels * 2;
    // The 36 is what follows the RIFF size field before the samples: 4 bytes of "WAVE", 8 + 16 of
    // the format chunk and 8 of the data header. With the first 8 bytes the whole header is 44.
    out += "RIFF", u32(36 + bytes), out += "WAVEfmt ", u32(16), u16(1), u16(channels), u32(kRate);
    u32(kRate * channels * 2), u16(channels * 2), u16(16), out += "data", u32(bytes);
    // Samples are interleaved, and every channel gets the same value. The cast goes through
    // int16_t first, so negative samples keep their two's complement bits.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            u16(uint16_t(int16_t(12000.0 * std::sin(2.0 * M_PI * 480.0 * i / kRate))));
    return out;
}

/// An output that has no device to open.
class CNoOutput : public CLoopbackSoundOutput
{
public:
    void* Open() override { return nullptr; }
};

// Sums the squared samples of each channel apart, so a test can compare the sides as well as ask
// whether there is sound. Even indices are left, odd ones right.
void Energy(const std::vector<int16_t>& stereo, double& left, double& right)
{
    left = right = 0.0;
    // The bound i + 1 leaves out an unpaired last sample and holds for an empty vector, where
    // size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
    {
        // One factor is widened first, so the product and the sum are doubles. Loud samples reach
        // 1.4e8 when squared, and a 32-bit sum would overflow after about 15 of them.
        left += double(stereo[i]) * stereo[i];
        right += double(stereo[i + 1]) * stereo[i + 1];
    }
}

// SetUp prepares the node types, two WAV files and the /System branch, but not the sound system.
// Each test starts that itself, so a test can choose another output before the device is opened.
class SoundTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Tx", u"Time", u"Set"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        // Of the sound types only the system is registered here. "Tx:Sound", "Sound:File" and
        // "Set:Sound" come with the system once it has a device, so Make of those works only after
        // StartSound.
        RegisterNodeType(u"System:Sound", u"", CreateSystemSoundNode, false);
        WriteBytes("Tone.wav", ToneWave(1, kRate));
        // 4800 frames, a tenth of a second: short enough to run out inside one render.
        WriteBytes("Chime.wav", ToneWave(2, kRate / 10));
        // The names matter: this group and the Time node in it form the path /System/Time, which a
        // new sound set follows without being told to.
        m_System = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        m_Time = CreateNode(CName(u"Time"), CName(u"Time"), m_System);
    }
    void TearDown() override
    {
        // The handles go before the tree they point into, children before their parent.
        m_Nodes.clear();
        m_Time.Release();
        m_Sound.Release();
        m_System.Release();
        DestroyEngineTree();
        // Only after the tree is gone, and the device with it, is the output taken back. m_Output
        // dies with the fixture, so its address must not outlive the test.
        SetSoundOutput(nullptr);
        m_Log.Pump();
        TempFolderTest::TearDown();
    }

    /// The sound system on the loopback output; its device line is taken from the log.
    CSystemSound* StartSound()
    {
        // The output has to be set before the node exists, because creating the node opens the
        // device.
        SetSoundOutput(&m_Output);
        m_Sound = CreateNode(CName(u"System:Sound"), CName(u"Sound"), m_System);
        m_Log.Pump();
        EXPECT_EQ(m_Log.Count(2, u"Audio OpenAL v"), 1u);
        // Later counts in a test then start from zero, without the line of the start.
        m_Log.Clear();
        return m_Sound.As<CSystemSound>();
    }
    template <class T>
    T* Make(const char16_t* type, const char16_t* name, const CHandle& parent = CHandle())
    {
        // The handle is kept in order of creation, which lets a test take back the newest node
        // with pop_back. A dead parent handle stands for the root.
        m_Nodes.push_back(CreateNode(CName(type), CName(name), parent.IsAlive() ? parent : GetRootNode()));
        return dynamic_cast<T*>(m_Nodes.back().As<CNode>());
    }
    CSoundFile* LoadSound(const char16_t* name, const std::string& file)
    {
        CSoundFile* sound = Make<CSoundFile>(u"Sound:File", name);
        sound->FileProperty().Set(Wide(file));
        // Callers look at the buffer and the ready flag as soon as this returns, so the events of
        // the load are run here. The sound is returned even when its load failed.
        PumpEvents();
        return sound;
    }
    /// A looping mono tone in a set that follows /System/Time, played by an Enabled emitter.
    struct SScene
    {
        CSetSound* set;
        CSoundFile* sound;
        CTxSound* emitter;
    };
    SScene MakeScene(const std::string& file = "Tone.wav")
    {
        SScene scene;
        scene.set = Make<CSetSound>(u"Set:Sound", u"Sounds");
        scene.sound = LoadSound(u"Tone", file);
        // Mode, set and sound are all in place before the emitter is enabled, so its source starts
        // with the right buffer and looping.
        scene.sound->ModeProperty().SetIndex(kSoundModeLoop);
        scene.sound->SetProperty().SetNode(scene.set->GetHandle());
        // The emitter is made last, so its handle is the back of m_Nodes.
        scene.emitter = Make<CTxSound>(u"Tx:Sound", u"Emitter");
        scene.emitter->SoundProperty().SetNode(scene.sound->GetHandle());
        // Enabling takes the source at once when the sound can be heard; callers read GetSource()
        // without running a frame.
        scene.emitter->SetState(kStateEnabled);
        return scene;
    }
    CSystemSound* System() { return m_Sound.As<CSystemSound>(); }
    // Updates the nodes only. The loopback device mixes nothing until m_Output.Render is called,
    // so playback moves on by exactly the frames a test renders.
    void Frame() { System()->Update(); }

    CLoopbackSoundOutput m_Output{int(kRate)};
    CLogCapture m_Log;
    CHandle m_System;
    CHandle m_Time;
    CHandle m_Sound;
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(SoundTest, WithoutADeviceTheSoundTypesAreNotRegistered)
{
    CNoOutput none;
    SetSoundOutput(&none);
    m_Sound = CreateNode(CName(u"System:Sound"), CName(u"Sound"), m_System);
    // Creation succeeds without a device; OwnsDevice() is what tells the two cases apart.
    ASSERT_NE(System(), nullptr);
    EXPECT_FALSE(System()->OwnsDevice());
    for (const char16_t* type : {u"Tx:Sound", u"Sound:File", u"Set:Sound"})
        EXPECT_FALSE(FindNodeType(CName(type)).IsAlive()) << std::u16string(type).size();
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(8, u"Could not find an audio device"), 1u);
    m_Log.Clear();
    // The node still keeps its settings and runs its frame.
    System()->GainProperty().SetF32(0.25f);
    Frame();
}

TEST_F(SoundTest, TheSystemOwnsTheDeviceAndTheSoundTypes)
{
    CSystemSound* system = StartSound();
    ASSERT_TRUE(system->OwnsDevice());
    EXPECT_TRUE(IsSoundDeviceOpen());
    for (const char16_t* type : {u"Tx:Sound", u"Sound:File", u"Set:Sound"})
        EXPECT_TRUE(FindNodeType(CName(type)).IsAlive());
    // A second one is the first.
    EXPECT_EQ(CreateSystemSoundNode(u"Other"), system);

    // Destroying it releases the emitters' sources and the buffers, then closes the device.
    MakeScene();
    // One Enabled emitter with a loaded sound holds one source.
    EXPECT_EQ(CountSoundSources(), 1u);
    // Only the test's handles are dropped here. The emitter sits under the root, outside the
    // branch deleted below, so its source has to be released by the system going away.
    m_Nodes.clear();
    m_Sound.Release();
    DeleteNode(m_System);
    EXPECT_FALSE(IsSoundDeviceOpen());
    // The sound types leave with the device, so the next system can register them afresh.
    EXPECT_FALSE(FindNodeType(CName(u"Tx:Sound")).IsAlive());
}

TEST_F(SoundTest, SettingsReachTheListener)
{
    CSystemSound* system = StartSound();
    system->GainProperty().SetF32(0.8f);
    // No frame runs in this test: each setting must reach OpenAL from the property change itself.
    EXPECT_FLOAT_EQ(ReadSoundListenerState().gain, 0.8f);
    system->SetState(kStateDisabled);
    EXPECT_FLOAT_EQ(ReadSoundListenerState().gain, 0.0f);
    // While Disabled a new gain is heard again until the state changes.
    system->GainProperty().SetF32(0.6f);
    // The node is still Disabled here, and the write of the gain alone replaced the 0 in OpenAL.
    EXPECT_FLOAT_EQ(ReadSoundListenerState().gain, 0.6f);
    system->SetState(kStateEnabled);
    // Enabling writes the stored gain, which Disabled had left alone, so the value is 0.6 and not
    // the earlier 0.8.
    EXPECT_FLOAT_EQ(ReadSoundListenerState().gain, 0.6f);

    system->DistanceModeProperty().SetIndex(4);
    EXPECT_EQ(ReadSoundListenerState().distanceModel, 4);
    system->DopplerFactorProperty().SetF32(2.0f);
    system->SoundSpeedProperty().SetF32(100.0f);
    EXPECT_FLOAT_EQ(ReadSoundListenerState().dopplerFactor, 2.0f);
    EXPECT_FLOAT_EQ(ReadSoundListenerState().speedOfSound, 100.0f);
}

TEST_F(SoundTest, TheListenerFollowsItsTransformAtOnceAndEachFrame)
{
    CSystemSound* system = StartSound();
    CTx* ear = Make<CTx>(u"Tx", u"Ear");
    system->ListenerProperty().SetNode(ear->GetHandle());
    // This frame places the listener once before the move, so the next check sees a change rather
    // than the first placement.
    Frame();
    ear->PositionProperty().SetXYZ(3.0f, 4.0f, 5.0f);
    // Placed by the message, before any frame.
    EXPECT_FLOAT_EQ(ReadSoundListenerState().position[0], 3.0f);
    EXPECT_FLOAT_EQ(ReadSoundListenerState().position[2], 5.0f);
    // Without Doppler the velocity stays 0.
    Frame();
    // The move to (3, 4, 5) lies between two frames, yet no velocity is worked out while the
    // Doppler factor is 0.
    EXPECT_EQ(ReadSoundListenerState().velocity[0], 0.0f);
    // With Doppler, a frame that took no time measures nothing rather than an infinite speed.
    system->DopplerFactorProperty().SetF32(1.0f);
    // The precondition of the case: no engine frame has run, so the delta is 0. The move from x =
    // 3 to x = 9 would otherwise be measured as 6 / 0.
    ASSERT_EQ(GetFrameDeltaF64(), 0.0);
    ear->PositionProperty().SetXYZ(9.0f, 0.0f, 0.0f);
    Frame();
    EXPECT_TRUE(std::isfinite(ReadSoundListenerState().velocity[0]));
    EXPECT_EQ(ReadSoundListenerState().velocity[0], 0.0f);
}

TEST_F(SoundTest, ASoundFileLoadsItsSamplesIntoABuffer)
{
    StartSound();
    CSoundFile* mono = LoadSound(u"Mono", "Tone.wav");
    EXPECT_TRUE(mono->GetReady());
    EXPECT_NE(mono->GetBuffer(), 0u);
    EXPECT_EQ(mono->SampleFormatProperty().GetIndex(), kSoundFormatMono16);
    // One channel, so the sample count equals the 48000 frames written, and the duration is 48000
    // / 48000 = 1 s.
    EXPECT_EQ(mono->SampleCountProperty().Get(), kRate);
    EXPECT_FLOAT_EQ(mono->DurationProperty().Get(), 1.0f);
    CSoundFile* stereo = LoadSound(u"Stereo", "Chime.wav");
    EXPECT_EQ(stereo->SampleFormatProperty().GetIndex(), kSoundFormatStereo16);
    // 4800 frames at 48000 Hz are 0.1 s; the second channel must not double the duration.
    EXPECT_FLOAT_EQ(stereo->DurationProperty().Get(), 0.1f);

    // A broken file fails with the usual line and leaves the sound without a buffer.
    WriteBytes("Broken.wav", ToneWave(1, 100).substr(0, 60));
    // The cut file keeps its 44 header bytes and 16 bytes of samples, while its data chunk still
    // declares 200.
    CSoundFile* broken = LoadSound(u"Broken", "Broken.wav");
    EXPECT_FALSE(broken->GetReady());
    EXPECT_EQ(broken->GetBuffer(), 0u);
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(8, u"failed to load File"), 1u);
    m_Log.Clear();
}

TEST_F(SoundTest, SetGainsMultiplyUpTheChainAndStopAtACycle)
{
    StartSound();
    CSetSound* inner = Make<CSetSound>(u"Set:Sound", u"Inner");
    CSetSound* outer = Make<CSetSound>(u"Set:Sound", u"Outer");
    CSoundFile* sound = LoadSound(u"Tone", "Tone.wav");
    sound->SetProperty().SetNode(inner->GetHandle());
    // Linking the sound to the set is enough to make it a member; nothing is added to the set by
    // hand.
    EXPECT_TRUE(inner->Contains(sound->GetHandle()));
    inner->SetProperty().SetNode(outer->GetHandle());
    inner->GainProperty().SetF32(0.5f);
    outer->GainProperty().SetF32(0.5f);
    // The product of both sets, 0.5 * 0.5. A Disabled or muted set counts as 0, wherever it stands
    // in the chain.
    EXPECT_FLOAT_EQ(sound->GetSetGain(), 0.25f);
    outer->SetState(kStateDisabled);
    EXPECT_FLOAT_EQ(sound->GetSetGain(), 0.0f);
    outer->SetState(kStateEnabled);
    inner->MuteProperty().SetBool(true);
    EXPECT_FLOAT_EQ(sound->GetSetGain(), 0.0f);
    inner->MuteProperty().SetBool(false);

    // A cycle of sets counts each set once and ends.
    outer->SetProperty().SetNode(inner->GetHandle());
    outer->GainProperty().SetF32(0.5f);
    // Going round once more would give 0.0625, and without a stop the walk would not end.
    EXPECT_FLOAT_EQ(sound->GetSetGain(), 0.25f);
    // Neither set was given a time, so this is the default one. With both links cleared the search
    // goes round the same cycle and has to end with null.
    EXPECT_EQ(inner->FindTime(), m_Time.As<CTime>());
    inner->TimeProperty().Clear();
    outer->TimeProperty().Clear();
    EXPECT_EQ(inner->FindTime(), nullptr);

    // An outer cone narrower than the inner one is widened to it.
    sound->ConeProperty().SetF32X2(90.0f, 45.0f);
    // The pair is inner then outer angle: (90, 45) is stored as (90, 90).
    EXPECT_EQ(sound->ConeProperty().Get().y, 90.0f);
}

TEST_F(SoundTest, AnEmitterHoldsASourceOnlyWhileItCanBeHeard)
{
    CSystemSound* system = StartSound();
    CTxSound* idle = Make<CTxSound>(u"Tx:Sound", u"Idle");
    EXPECT_EQ(idle->GetStateIndex(), kStateDisabled);

    SScene scene = MakeScene();
    ASSERT_NE(scene.emitter->GetSource(), 0u);
    // The count is of emitters that hold a source. The idle one was never enabled and takes no
    // channel.
    EXPECT_EQ(system->ChannelCountProperty().Get(), 1.0f);
    EXPECT_FLOAT_EQ(scene.emitter->DurationProperty().Get(), 1.0f);
    // The state is a copy taken now, so it has to be read again after each change.
    SSoundSourceState state = ReadSoundSourceState(scene.emitter->GetSource());
    EXPECT_TRUE(state.playing);
    EXPECT_TRUE(state.looping);
    EXPECT_EQ(state.buffer, scene.sound->GetBuffer());

    // Muting the set releases the source on the next frame; unmuting takes one again.
    scene.set->MuteProperty().SetBool(true);
    // A set's mute takes effect in the frame, unlike the emitter's own gain below, which releases
    // and takes the source at once.
    Frame();
    EXPECT_EQ(scene.emitter->GetSource(), 0u);
    EXPECT_EQ(system->ChannelCountProperty().Get(), 0.0f);
    // The new source starts where Value last showed, and plays.
    scene.emitter->ValueProperty().GetStored() = 0.25f;
    scene.set->MuteProperty().SetBool(false);
    Frame();
    ASSERT_NE(scene.emitter->GetSource(), 0u);
    EXPECT_EQ(system->ChannelCountProperty().Get(), 1.0f);
    state = ReadSoundSourceState(scene.emitter->GetSource());
    EXPECT_TRUE(state.playing);
    EXPECT_TRUE(state.looping);
    // Value is a fraction of the duration. The tone lasts 1 s, so 0.25 is also 0.25 s.
    EXPECT_NEAR(GetSourceOffset(scene.emitter->GetSource()), 0.25f, 0.01f);

    scene.emitter->GainProperty().SetF32(0.0f);
    EXPECT_EQ(scene.emitter->GetSource(), 0u);
    scene.emitter->GainProperty().SetF32(1.0f);
    EXPECT_NE(scene.emitter->GetSource(), 0u);

    // Destroying the emitter gives its channel back.
    CHandle emitter = scene.emitter->GetHandle();
    // Drops the emitter's handle, the last one MakeScene stored, before the node is deleted
    // through the local copy.
    m_Nodes.pop_back();
    DeleteNode(emitter);
    EXPECT_EQ(system->ChannelCountProperty().Get(), 0.0f);
    EXPECT_EQ(CountSoundSources(), 0u);
}

TEST_F(SoundTest, AnEmitterIsHeardOnItsSideAndMutingSilencesIt)
{
    CSystemSound* system = StartSound();
    CTx* ear = Make<CTx>(u"Tx", u"Ear");
    system->ListenerProperty().SetNode(ear->GetHandle());
    SScene scene = MakeScene();
    for (float side : {-2.0f, 2.0f})
    {
        scene.emitter->PositionProperty().SetXYZ(side, 0.0f, 0.0f);
        Frame();
        // This render is thrown away, so the energy below holds nothing of the previous side.
        m_Output.Render(kRate / 10);  // the panning settles
        double left = 0, right = 0;
        Energy(m_Output.Render(kRate / 10), left, right);
        // The bound only tells sound from silence: at full level the tone alone gives 12000 *
        // 12000 / 2 * 4800, about 3.5e11 a channel.
        EXPECT_GT(left + right, 1e8) << side;
        if (side < 0)
            EXPECT_GT(left, 2 * right);
        else
            EXPECT_GT(right, 2 * left);
    }
    scene.set->MuteProperty().SetBool(true);
    Frame();
    m_Output.Render(kRate / 100);  // the last mix fades out
    double left = 0, right = 0;
    // 4800 stereo frames hold 9600 samples, so the bound below stands for a mean square of 1.
    Energy(m_Output.Render(kRate / 10), left, right);
    // Silence up to OpenAL's dither: under one step of the 16-bit output on average.
    EXPECT_LT(left + right, 2.0 * kRate / 10);
}

TEST_F(SoundTest, TheTimeScaleSlowsThePitchAndValueSeeks)
{
    StartSound();
    SScene scene = MakeScene();
    CTime* time = m_Time.As<CTime>();
    const struct
    {
        // The expected pitches fit 2 / scale held to at most 1: scale 4 gives 0.5, scale 8 gives
        // 0.25.
        float scale, pitch;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {4.0f, 0.5f}, {8.0f, 0.25f}};
    for (const auto& c : cases)
    {
        time->ScaleProperty().SetF32(c.scale);
        Frame();
        EXPECT_FLOAT_EQ(ReadSoundSourceState(scene.emitter->GetSource()).pitch, c.pitch) << c.scale;
    }

    // Back to pitch 1, so that the render below moves the source by its own length in time.
    time->ScaleProperty().SetF32(1.0f);
    Frame();
    scene.emitter->ValueProperty().SetF32(0.5f);
    // Setting Value seeks at once, without a frame.
    EXPECT_NEAR(GetSourceOffset(scene.emitter->GetSource()), 0.5f, 0.01f);
    // The frame reports the position back as a fraction of the duration.
    m_Output.Render(kRate / 10);
    Frame();
    // 0.5 plus the 0.1 s rendered, over a duration of 1 s.
    EXPECT_NEAR(scene.emitter->ValueProperty().Get(), 0.6f, 0.02f);
}

TEST_F(SoundTest, AOnceDisableChimeDisablesItsEmitterWhenItEnds)
{
    StartSound();
    SScene scene = MakeScene("Chime.wav");
    // The emitter is already playing in a loop here, so the change of mode has to reach its live
    // source.
    scene.sound->ModeProperty().SetIndex(kSoundModeOnceDisable);
    ASSERT_NE(scene.emitter->GetSource(), 0u);
    EXPECT_FALSE(ReadSoundSourceState(scene.emitter->GetSource()).looping);
    Frame();
    // Nothing has been rendered yet, so the chime has not ended and the frame must leave the
    // emitter alone.
    EXPECT_EQ(scene.emitter->GetStateIndex(), kStateEnabled);
    // Twice the chime's 0.1 s, so the source has surely run out. The emitter notices only in the
    // next frame.
    m_Output.Render(kRate / 5);
    Frame();
    EXPECT_EQ(scene.emitter->GetStateIndex(), kStateDisabled);
    // Value stays at the end, 1, until the emitter is enabled again and starts over from 0.
    EXPECT_EQ(scene.emitter->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(scene.emitter->GetSource(), 0u);
    // Enabled again, it plays from the start.
    scene.emitter->SetState(kStateEnabled);
    EXPECT_EQ(scene.emitter->ValueProperty().Get(), 0.0f);
    EXPECT_TRUE(ReadSoundSourceState(scene.emitter->GetSource()).playing);
}

TEST_F(SoundTest, TheSoundDemoPlaysItsToneAndItsChime)
{
    CSystemSound* system = StartSound();
    RegisterFileNodeTypes();
    const char* source = std::getenv("QOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string path = std::string(source) + "/data/Qor/Data/Demo/Sound/Sound.qor";
    CNode* demo = Make<CNode>(u"Group:File", u"Demo");
    AsFileNode(demo)->FileProperty().Set(std::u16string(path.begin(), path.end()));
    // One round is not relied on: the nodes that the group file creates have sound files of their
    // own to load.
    for (int i = 0; i < 4; ++i)
        PumpEvents();
    CTxSound* tone = dynamic_cast<CTxSound*>(demo->FindChild(CName(u"ToneEmitter")).As<CNode>());
    CTxSound* chime = dynamic_cast<CTxSound*>(demo->FindChild(CName(u"Chime")).As<CNode>());
    ASSERT_NE(tone, nullptr);
    ASSERT_NE(chime, nullptr);
    EXPECT_NE(tone->GetSource(), 0u);
    EXPECT_NE(chime->GetSource(), 0u);
    EXPECT_EQ(system->ChannelCountProperty().Get(), 2.0f);
    Frame();
    double left = 0, right = 0;
    Energy(m_Output.Render(kRate / 10), left, right);
    EXPECT_GT(left + right, 1e8);
}

TEST_F(SoundTest, TheDebugDrawingShowsTheConesAndDistances)
{
    StartSound();
    SScene scene = MakeScene();
    scene.sound->ConeProperty().SetF32X2(90.0f, 180.0f);
    scene.sound->AttenuationRangeProperty().SetF32X2(2.0f, 5.0f);
    F32X4X4 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    ASSERT_TRUE(scene.emitter->DrawDebug(identity, 2.0f));
    const CDebugLines& lines = GetDebugLineBuffers();
    // The vertices are one point, two rims of 9 starting at 1 and 10, and two circles of 8
    // starting at 19 and 27: 1 + 9 + 9 + 8 + 8 = 35.
    ASSERT_EQ(lines.positions.size(), 35u);
    EXPECT_EQ(lines.indices.size(), 84u);
    EXPECT_EQ(lines.colours.size(), 35u);
    // Outer rim at half of 180 degrees, inner at half of 90; the circles at 2 and 5.
    EXPECT_NEAR(lines.positions[1].y, 1.0f, 1e-6f);
    EXPECT_NEAR(lines.positions[1].z, 0.0f, 1e-6f);
    // Half of 90 is 45 degrees off the axis, so y is the sine of 45 degrees; the outer rim at 90
    // degrees has y = 1 and z = 0.
    EXPECT_NEAR(lines.positions[10].y, std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(lines.positions[19].z, 2.0f);
    EXPECT_EQ(lines.positions[27].z, 5.0f);
    EXPECT_EQ(lines.colours[18].w, 1.0f);
    // From vertex 19 on come the distance circles, drawn at half the cones' opacity.
    EXPECT_EQ(lines.colours[19].w, 0.5f);
    // The box of (1, 1, 1) at size 2 keeps the unit scale.
    EXPECT_NEAR(scene.emitter->GetDebugMatrix().m[0], 1.0f, 1e-6f);
    // The buffers are shared by the whole program, so the lines must not stay for a later test.
    GetDebugLineBuffers().Clear();
}
