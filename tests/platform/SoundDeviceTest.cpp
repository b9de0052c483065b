// The sound device layer on OpenAL Soft without a sound card: a loopback output renders what the
// context mixes, and a fake output behind the same seam changes the default device and records
// the moves and pauses the layer asks for.
#include "platform/SoundDevice.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace
{
struct SLine
{
    uint32_t level;
    std::u16string text;
};
std::vector<SLine> g_Lines;

void CaptureLine(uint32_t level, const std::u16string& text)
{
    g_Lines.push_back({level, text});
}

// A loopback device whose "default output" a test can change, and that records the layer's calls.
class CFakeOutput : public CLoopbackSoundOutput
{
public:
    std::string DefaultDeviceName() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++queries;
        return m_Name;
    }
    void SetName(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Name = name;
    }
    void* Open() override { return failOpen ? nullptr : CLoopbackSoundOutput::Open(); }
    bool CanReopen(void*) override { return canReopen; }
    bool Reopen(void*, const char* name, const int* attributes) override
    {
        reopened.push_back(name);
        // The layer hands over its own context attributes, terminated.
        size_t count = 0;
        while (attributes[count] != 0)
            count += 2;
        reopenAttributeCount = count;
        return acceptReopen;
    }
    bool CanPause(void*) override { return true; }
    void Pause(void*) override { ++pauses; }
    void Resume(void*) override { ++resumes; }

    std::atomic<int> queries{0};
    bool failOpen = false;
    bool canReopen = true;
    bool acceptReopen = true;
    std::vector<std::string> reopened;
    size_t reopenAttributeCount = 0;
    int pauses = 0;
    int resumes = 0;

private:
    std::mutex m_Lock;
    std::string m_Name = "Speakers";
};

class SoundDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Lines.clear();
        SetSoundLogSink(CaptureLine);
    }
    void TearDown() override
    {
        CloseSoundDevice();
        SetSoundOutput(nullptr);
        SetSoundLogSink(nullptr);
    }
    void Open(CSoundOutput& output)
    {
        SetSoundOutput(&output);
        ASSERT_TRUE(OpenSoundDevice());
        g_Lines.clear();
    }
    // Lets the watcher query `count` more times, so that the next frame sees what it published.
    void WaitForQueries(CFakeOutput& output, int count = 2)
    {
        const int target = output.queries.load() + count;
        while (output.queries.load() < target)
            SleepMicroseconds(1000);
    }
};

// One second of a mono 16-bit sine at 441 Hz, 44100 samples per second.
std::vector<int16_t> Tone(uint32_t frames = 44100)
{
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
    return samples;
}

// Sum of squares of each channel of interleaved stereo samples.
void Energy(const std::vector<int16_t>& stereo, double& left, double& right)
{
    left = right = 0.0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
    {
        left += double(stereo[i]) * stereo[i];
        right += double(stereo[i + 1]) * stereo[i + 1];
    }
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

TEST_F(SoundDeviceTest, OpenLogsTheDeviceAndCloseEndsTheWatcher)
{
    CFakeOutput output;
    SetSoundOutput(&output);
    ASSERT_TRUE(OpenSoundDevice());
    EXPECT_TRUE(IsSoundDeviceOpen());
    EXPECT_EQ(SoundDeviceName(), "Speakers");
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].level, 2u);
    const std::u16string& line = g_Lines[0].text;
    EXPECT_EQ(line.rfind(u"Audio OpenAL v", 0), 0u) << std::string(line.begin(), line.end());
    EXPECT_NE(line.find(u" Speakers "), std::u16string::npos);
    EXPECT_NE(line.find(u" Mono Channels "), std::u16string::npos);
    EXPECT_NE(line.find(u" Stereo Channels at 48000 Hz mixed at "), std::u16string::npos) << std::string(line.begin(), line.end());

    WaitForQueries(output);
    CloseSoundDevice();
    EXPECT_FALSE(IsSoundDeviceOpen());
    // The watcher was stopped and joined: it asks no more.
    const int queries = output.queries.load();
    SleepMicroseconds(3 * kSoundWatchIntervalMs * 1000);
    EXPECT_EQ(output.queries.load(), queries);
    CloseSoundDevice();  // closing twice is harmless
}

TEST_F(SoundDeviceTest, NoDeviceIsLoggedAndLeavesTheLayerClosed)
{
    CFakeOutput output;
    output.failOpen = true;
    SetSoundOutput(&output);
    EXPECT_FALSE(OpenSoundDevice());
    EXPECT_FALSE(IsSoundDeviceOpen());
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].level, 8u);
    EXPECT_EQ(g_Lines[0].text, u"Could not find an audio device");
    // Every operation on a closed layer is refused quietly.
    EXPECT_EQ(CreateSoundSource(), 0u);
    EXPECT_FALSE(SetListenerGain(1.0f));
    FollowDefaultSoundDevice();
    PauseSoundDevice();
    EXPECT_FALSE(IsSoundOutputPaused());
}

TEST_F(SoundDeviceTest, FollowingMovesToANewDefaultOnceAndRemembersARefusal)
{
    CFakeOutput output;
    Open(output);
    // Before the watcher's first answer nothing can differ; afterwards the same name changes nothing.
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    EXPECT_TRUE(output.reopened.empty());

    output.SetName("Headphones");
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    FollowDefaultSoundDevice();
    ASSERT_EQ(output.reopened, std::vector<std::string>{"Headphones"});
    EXPECT_GE(output.reopenAttributeCount, 8u);
    EXPECT_EQ(SoundDeviceName(), "Headphones");
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].level, 2u);
    EXPECT_EQ(g_Lines[0].text, u"New default sound device: name = Headphones");

    // A refused move warns once and is not tried again until the default changes again.
    g_Lines.clear();
    output.acceptReopen = false;
    output.SetName("Monitor");
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    FollowDefaultSoundDevice();
    EXPECT_EQ(output.reopened.size(), 2u);
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].level, 4u);
    EXPECT_EQ(g_Lines[0].text.rfind(u"Unable to use new sound device: name = Monitor Error: ", 0), 0u);
}

TEST_F(SoundDeviceTest, WithoutTheMoveAChangeIsFoundAgainEveryFrameSilently)
{
    CFakeOutput output;
    output.canReopen = false;
    Open(output);
    output.SetName("Headphones");
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    FollowDefaultSoundDevice();
    EXPECT_TRUE(output.reopened.empty());
    EXPECT_EQ(SoundDeviceName(), "Speakers");
    EXPECT_TRUE(g_Lines.empty());
}

TEST_F(SoundDeviceTest, APauseHoldsUntilAFrameWithTheSameDevice)
{
    CFakeOutput output;
    Open(output);
    PauseSoundDevice();
    PauseSoundDevice();  // already paused: nothing
    EXPECT_TRUE(IsSoundOutputPaused());
    EXPECT_EQ(output.pauses, 1);
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].text.rfind(u"Trying to pause sound device. Error: ", 0), 0u);

    // A frame while the default output differs does not resume.
    output.canReopen = false;
    output.SetName("Headphones");
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    EXPECT_EQ(output.resumes, 0);

    output.SetName("Speakers");
    WaitForQueries(output);
    FollowDefaultSoundDevice();
    EXPECT_FALSE(IsSoundOutputPaused());
    EXPECT_EQ(output.resumes, 1);
    ASSERT_EQ(g_Lines.size(), 2u);
    EXPECT_EQ(g_Lines[1].text.rfind(u"Trying to resume sound device. Error: ", 0), 0u);
}

TEST_F(SoundDeviceTest, SourceWrappersRefuseIdsThatAreNotSources)
{
    CLoopbackSoundOutput output;
    Open(output);
    uint32_t none = 0;
    uint32_t bogus = 987654;
    EXPECT_FALSE(DeleteSoundSource(none));
    EXPECT_FALSE(DeleteSoundSource(bogus));
    EXPECT_EQ(bogus, 987654u);
    EXPECT_FALSE(SetSourceGain(bogus, 1, 1));
    EXPECT_FALSE(SetSourceTransform(bogus, kIdentity));
    EXPECT_FALSE(IsSourcePlaying(bogus));
    EXPECT_FALSE(SetSourceBuffer(bogus, 0));
    EXPECT_EQ(GetSourceOffset(bogus), 0.0f);
    EXPECT_FALSE(ReleaseSoundBuffer(bogus));

    uint32_t source = CreateSoundSource();
    ASSERT_NE(source, 0u);
    EXPECT_EQ(CountSoundSources(), 1u);
    EXPECT_TRUE(DeleteSoundSource(source));
    EXPECT_EQ(source, 0u);
    EXPECT_EQ(CountSoundSources(), 0u);
}

TEST_F(SoundDeviceTest, SwappingTheBufferKeepsALoopingSourcePlayingAndZeroDetachesIt)
{
    CLoopbackSoundOutput output;
    Open(output);
    const std::vector<int16_t> tone = Tone();
    uint32_t first = CreateSoundBuffer(tone.data(), kSoundFormatMono16, 44100, 44100);
    uint32_t second = CreateSoundBuffer(tone.data(), kSoundFormatMono16, 22050, 44100);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    uint32_t source = CreateSoundSource();
    ASSERT_TRUE(SetSourceBuffer(source, first));
    SetSourceLooping(source, true);
    SetSourcePlaying(source, true);
    ASSERT_TRUE(IsSourcePlaying(source));

    EXPECT_TRUE(SetSourceBuffer(source, second));
    SSoundSourceState state = ReadSoundSourceState(source);
    EXPECT_TRUE(state.playing);
    EXPECT_TRUE(state.looping);
    EXPECT_EQ(state.buffer, second);

    EXPECT_FALSE(SetSourceBuffer(source, 0));
    state = ReadSoundSourceState(source);
    EXPECT_FALSE(state.playing);
    EXPECT_FALSE(state.looping);
    EXPECT_EQ(state.buffer, 0u);

    EXPECT_TRUE(ReleaseSoundBuffer(first));
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(ReleaseSoundBuffer(second));
    EXPECT_TRUE(g_Lines.empty());
}

TEST_F(SoundDeviceTest, TransformsPlaceSourcesAndTheListener)
{
    CLoopbackSoundOutput output;
    Open(output);
    uint32_t source = CreateSoundSource();
    // A zero-length Z row gives a zero direction, not a division by zero.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 4, 5, 1};
    ASSERT_TRUE(SetSourceTransform(source, matrix));
    SSoundSourceState state = ReadSoundSourceState(source);
    EXPECT_EQ(state.position[0], 3.0f);
    EXPECT_EQ(state.position[2], 5.0f);
    for (float d : state.direction)
        EXPECT_EQ(d, 0.0f);
    matrix[10] = 2.0f;
    ASSERT_TRUE(SetSourceTransform(source, matrix));
    EXPECT_NEAR(ReadSoundSourceState(source).direction[2], 1.0f, 1e-6f);

    // The listener looks along its negative Z row, up along its Y row.
    float listener[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    ASSERT_TRUE(SetListenerTransform(listener));
    const SSoundListenerState heard = ReadSoundListenerState();
    EXPECT_EQ(heard.position[0], 7.0f);
    const float expected[6] = {0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(heard.orientation[i], expected[i]) << i;
}

TEST_F(SoundDeviceTest, DistanceModelsByNumber)
{
    CLoopbackSoundOutput output;
    Open(output);
    const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 0}, {-1, 0}};
    for (const auto& c : cases)
    {
        EXPECT_TRUE(SetDistanceModel(c[0]));
        EXPECT_EQ(ReadSoundListenerState().distanceModel, c[1]) << c[0];
    }
}

TEST_F(SoundDeviceTest, LoopbackRendersAToneOnTheSideOfItsSource)
{
    CLoopbackSoundOutput output;
    Open(output);
    SetListenerTransform(kIdentity);
    SetDistanceModel(0);
    const std::vector<int16_t> tone = Tone();
    uint32_t buffer = CreateSoundBuffer(tone.data(), kSoundFormatMono16, 44100, 44100);
    uint32_t source = CreateSoundSource();
    ASSERT_TRUE(SetSourceBuffer(source, buffer));
    const float sides[] = {-1.0f, 1.0f};
    for (float side : sides)
    {
        const float place[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, side, 0, 0, 1};
        SetSourceTransform(source, place);
        SetSourceOffset(source, 0.0f);
        SetSourcePlaying(source, true);
        output.Render(4800);  // let the panning settle
        double left = 0, right = 0;
        Energy(output.Render(4800), left, right);
        EXPECT_GT(left + right, 1e6) << side;
        if (side < 0)
            EXPECT_GT(left, 2 * right);
        else
            EXPECT_GT(right, 2 * left);
        SetSourcePlaying(source, false);
    }
    DeleteSoundSource(source);
    ReleaseSoundBuffer(buffer);
}
