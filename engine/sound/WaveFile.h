#pragma once
// RIFF WAVE files of 8- or 16-bit PCM, one or two channels: the chunk walk and the sample read.
// Sound files are outside input: every size is checked against the stream before anything is
// allocated. Runs on any thread; touches only its stream.
#include "engine/files/Stream.h"

#include <cstdint>
#include <vector>

/// What a WAV file holds, as the sound nodes keep it.
struct SWaveSound
{
    /// kSoundFormatMono8 ... kSoundFormatStereo16 (platform/SoundDevice.h).
    uint32_t format = 4;
    /// Sample values (frames times channels).
    uint32_t count = 0;
    /// Frames per second.
    uint32_t frequency = 0;
    /// The first count x bytes-per-sample bytes of the "data" chunk, unchanged.
    std::vector<uint8_t> samples;
};

/// Whether the stream starts with "RIFF", a size and "WAVE".
bool IsWaveStream(CStreamReader& stream);
/// Walks the chunks from offset 12 to the first "data" chunk after a "fmt " chunk: the format,
/// count and frequency, and where the samples start. False for anything but PCM of 1 or 2
/// channels and 8 or 16 bits, a "data" chunk before any "fmt " chunk, or one declaring more bytes
/// than the stream holds after it.
bool ReadWaveFormat(CStreamReader& stream, SWaveSound& sound, uint64_t& dataOffset);
/// Reads the whole sound; false (and the sound unchanged in its samples) when the file is not a
/// usable WAV, holds no samples or is cut short.
bool ReadWaveSound(CStreamReader& stream, SWaveSound& sound);
/// Length in seconds: count / frequency for one channel, count / (2 x frequency) for two.
double WaveDuration(uint32_t format, uint32_t count, uint32_t frequency);
