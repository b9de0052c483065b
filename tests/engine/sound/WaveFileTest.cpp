// The WAV reader on hand-made files: the chunk walk's quirks that stored files rely on, and broken
// or hostile files, which must fail before anything is allocated for them.
#include "engine/files/Stream.h"
#include "engine/sound/WaveFile.h"
#include "platform/SoundDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// A WAV file built chunk by chunk; sizes are written as given, so they can lie.
class CWave
{
public:
    CWave() { Text("RIFF"), U32(0), Text("WAVE"); }
    CWave& Text(const char* text)
    {
        // Grown and copied into: g++ 12's optimiser takes an insert at the end of the empty vector
        // for a write into no room (-Wstringop-overflow).
        const size_t at = bytes.size();
        bytes.resize(at + std::strlen(text));
        std::memcpy(bytes.data() + at, text, bytes.size() - at);
        return *this;
    }
    CWave& U16(uint16_t value)
    {
        bytes.push_back(uint8_t(value));
        bytes.push_back(uint8_t(value >> 8));
        return *this;
    }
    CWave& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return *this;
    }
    CWave& Format(uint16_t channels, uint16_t bits, uint32_t frequency = 8000, uint16_t pcm = 1)
    {
        Text("fmt ").U32(16).U16(pcm).U16(channels).U32(frequency);
        return U32(frequency * channels * bits / 8).U16(uint16_t(channels * bits / 8)).U16(bits);
    }
    CWave& Chunk(const char* id, uint32_t size, uint32_t bodyBytes)
    {
        Text(id).U32(size);
        for (uint32_t i = 0; i < bodyBytes; ++i)
            bytes.push_back(uint8_t(i * 7 + 1));
        return *this;
    }
    CWave& Data(uint32_t size) { return Chunk("data", size, size); }

    bool Read(SWaveSound& sound) const
    {
        CMemoryReader reader(bytes.data(), bytes.size());
        return ReadWaveSound(reader, sound);
    }

    std::vector<uint8_t> bytes;
};
} // namespace

TEST(WaveFile, ReadsTheFormatsAndKeepsTheDataBytes)
{
    struct SCase
    {
        uint16_t channels, bits;
        uint32_t dataBytes, format, count;
    } cases[] = {
        {1, 8, 10, kSoundFormatMono8, 10},
        {1, 16, 10, kSoundFormatMono16, 5},
        {2, 8, 10, kSoundFormatStereo8, 10},
        {2, 16, 12, kSoundFormatStereo16, 6},
        // An odd 16-bit data size rounds the count down; only whole samples are kept.
        {1, 16, 11, kSoundFormatMono16, 5},
    };
    for (const SCase& c : cases)
    {
        CWave wave;
        wave.Format(c.channels, c.bits, 22050).Data(c.dataBytes);
        SWaveSound sound;
        ASSERT_TRUE(wave.Read(sound)) << c.channels << "x" << c.bits;
        EXPECT_EQ(sound.format, c.format);
        EXPECT_EQ(sound.count, c.count);
        EXPECT_EQ(sound.frequency, 22050u);
        ASSERT_EQ(sound.samples.size(), c.count * SoundFormatBytes(c.format));
        const uint8_t* data = wave.bytes.data() + wave.bytes.size() - c.dataBytes;
        EXPECT_EQ(0, std::memcmp(sound.samples.data(), data, sound.samples.size()));
    }
}

TEST(WaveFile, WalksPastOtherChunksByTheirDeclaredSizeWithoutPadding)
{
    // A "LIST" chunk of odd size between "fmt " and "data": the next header follows right after
    // the declared 3 bytes, with no pad byte skipped.
    CWave wave;
    wave.Format(1, 8).Chunk("LIST", 3, 3).Data(4);
    SWaveSound sound;
    ASSERT_TRUE(wave.Read(sound));
    EXPECT_EQ(sound.count, 4u);

    // A chunk before "fmt " is passed over too.
    CWave first;
    first.Chunk("JUNK", 5, 5).Format(2, 16).Data(8);
    ASSERT_TRUE(first.Read(sound));
    EXPECT_EQ(sound.format, kSoundFormatStereo16);
}

TEST(WaveFile, DurationsCountFramesPerChannel)
{
    EXPECT_DOUBLE_EQ(WaveDuration(kSoundFormatStereo16, 88200, 44100), 1.0);
    EXPECT_DOUBLE_EQ(WaveDuration(kSoundFormatMono16, 88200, 44100), 2.0);
    EXPECT_DOUBLE_EQ(WaveDuration(kSoundFormatMono8, 100, 0), 0.0);
}

TEST(WaveFile, RefusesBrokenAndHostileFiles)
{
    struct SCase
    {
        const char* what;
        CWave wave;
    };
    std::vector<SCase> cases;
    cases.push_back({"no samples", CWave()});
    cases.back().wave.Format(1, 16).Data(0);
    cases.push_back({"cut short inside the data", CWave()});
    cases.back().wave.Format(1, 16).Chunk("data", 100, 40);
    cases.push_back({"a data size far beyond the file", CWave()});
    cases.back().wave.Format(2, 16).Chunk("data", 0xFFFFFFF0u, 16);
    cases.push_back({"0 bytes per sample", CWave()});
    cases.back().wave.Format(1, 0).Data(8);
    cases.push_back({"3 channels", CWave()});
    cases.back().wave.Format(3, 16).Data(12);
    cases.push_back({"0 channels", CWave()});
    cases.back().wave.Format(0, 16).Data(12);
    cases.push_back({"24-bit samples", CWave()});
    cases.back().wave.Format(1, 24).Data(12);
    cases.push_back({"not PCM", CWave()});
    cases.back().wave.Format(1, 16, 8000, 3).Data(12);
    cases.push_back({"data before fmt", CWave()});
    cases.back().wave.Data(8).Format(1, 16);
    cases.push_back({"no data chunk", CWave()});
    cases.back().wave.Format(1, 16);
    cases.push_back({"a fmt chunk cut short", CWave()});
    cases.back().wave.Text("fmt ").U32(16).U16(1).U16(1);
    cases.push_back({"a chunk header cut short", CWave()});
    cases.back().wave.Format(1, 8).Text("da");
    cases.push_back({"0 Hz", CWave()});
    cases.back().wave.Format(1, 8, 0).Data(8);
    CWave notWave;
    notWave.bytes[8] = 'X';
    notWave.Format(1, 8).Data(8);
    cases.push_back({"not WAVE", notWave});
    cases.push_back({"empty", CWave()});
    cases.back().wave.bytes.clear();

    for (const SCase& c : cases)
    {
        SWaveSound sound;
        EXPECT_FALSE(c.wave.Read(sound)) << c.what;
        EXPECT_TRUE(sound.samples.empty()) << c.what;
    }
}
