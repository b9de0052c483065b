/*
 * Reads uncompressed 8 or 16 bit mono and stereo WAV data from a stream. `ReadWaveSound` checks
 * the header, lets `ReadWaveFormat` walk the chunks for format and data position, then loads the
 * samples. Integers are put together byte by byte as little-endian.
 */
#include "engine/sound/WaveFile.h"

#include "platform/SoundDevice.h"

#include <cstring>

namespace
{
bool ReadExact(CStreamReader& stream, void* buffer, size_t count)
{
    // A short read counts as failure, so callers never use a partly filled buffer.
    return stream.Read(buffer, count) == count;
}

bool ReadU16(CStreamReader& stream, uint16_t& value)
{
    uint8_t bytes[2];
    if (!ReadExact(stream, bytes, 2))
        return false;
    // Low byte first: 0x44, 0xAC gives 0xAC44, which is 44100.
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

uint32_t U32At(const uint8_t* bytes)
{
    // Widened before shifting, because a top byte of 0x80 or more would overflow a signed int.
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

bool ReadU32(CStreamReader& stream, uint32_t& value)
{
    uint8_t bytes[4];
    if (!ReadExact(stream, bytes, 4))
        return false;
    value = U32At(bytes);
    return true;
}
} // namespace

bool IsWaveStream(CStreamReader& stream)
{
    uint8_t header[12];
    if (!stream.Seek(0) || !ReadExact(stream, header, sizeof header))
        return false;
    // Bytes 4 to 7, the declared file size, are not compared with the stream.
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

bool ReadWaveFormat(CStreamReader& stream, SWaveSound& sound, uint64_t& dataOffset)
{
    const uint64_t size = stream.Size();
    // Starts behind the 12-byte header. Positions have 64 bits, so adding a 32-bit chunk size
    // cannot wrap.
    uint64_t position = 12;
    uint16_t bits = 0;
    bool haveFormat = false;
    // Each chunk moves the walk on by at least its 8-byte header, so the walk ends.
    while (position + 8 <= size)
    {
        uint8_t header[8];
        if (!stream.Seek(position) || !ReadExact(stream, header, sizeof header))
            return false;
        const uint32_t chunkSize = U32At(header + 4);
        const uint64_t body = position + 8;
        // Chunks follow right after their declared size: no pad byte is skipped for odd sizes.
        const uint64_t next = body + chunkSize;
        if (std::memcmp(header, "fmt ", 4) == 0)
        {
            uint16_t audioFormat = 0, channels = 0;
            uint32_t frequency = 0;
            uint8_t skipped[6];
            // Reads 16 bytes in file order and accepts only format 1, plain PCM; the six skipped
            // bytes are byte rate and block alignment.
            if (!ReadU16(stream, audioFormat) || audioFormat != 1 || !ReadU16(stream, channels) ||
                !ReadU32(stream, frequency) || !ReadExact(stream, skipped, sizeof skipped) || !ReadU16(stream, bits))
                return false;
            sound.frequency = frequency;
            // More channels than two would be played as stereo noise: refused.
            if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16))
            {
                sound.format = kSoundFormatUnknown;
                return false;
            }
            const bool mono = channels == 1;
            sound.format = bits == 8 ? (mono ? kSoundFormatMono8 : kSoundFormatStereo8)
                                     : (mono ? kSoundFormatMono16 : kSoundFormatStereo16);
            haveFormat = true;
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            // Without the format first the width of a sample is unknown; and the size is checked
            // against the stream before anything is allocated for it.
            if (!haveFormat || chunkSize > size - body)
                return false;
            // Counts the samples of both channels: 176400 bytes at 16 bits are 88200. `bits` is 8
            // or 16 by now, so the divisor is not 0.
            sound.count = chunkSize / (bits / 8u);
            dataOffset = body;
            return true;
        }
        // Reached by the format chunk and by unknown ones, which are stepped over.
        position = next;
    }
    return false;
}

bool ReadWaveSound(CStreamReader& stream, SWaveSound& sound)
{
    uint64_t dataOffset = 0;
    // Filled locally and moved out at the end, so a failure leaves the caller's sound untouched.
    SWaveSound read;
    if (!IsWaveStream(stream) || !ReadWaveFormat(stream, read, dataOffset) || read.format == kSoundFormatUnknown)
        return false;
    const uint64_t bytes = uint64_t(read.count) * SoundFormatBytes(read.format);
    // An empty sound or a frequency of 0 is refused, as neither has a usable length.
    if (bytes == 0 || read.frequency == 0)
        return false;
    read.samples.resize(bytes);
    if (!stream.Seek(dataOffset) || !ReadExact(stream, read.samples.data(), bytes))
        return false;
    sound = std::move(read);
    return true;
}

double WaveDuration(uint32_t format, uint32_t count, uint32_t frequency)
{
    if (frequency == 0)
        return 0.0;
    // Stereo counts hold two samples per moment, hence the 2: 88200 at 44100 Hz last 1 s, or 2 s
    // in mono.
    return IsMonoSoundFormat(format) ? double(count) / frequency : double(count) / (2.0 * frequency);
}
