// Writes the sound demo's tones as 16-bit PCM WAV files: a mono tone of whole periods (so that it
// loops without a click) and a short stereo chime that fades out.
//   sound-tones FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kRate = 44100;

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutText(std::vector<uint8_t>& out, const char* text)
{
    out.insert(out.end(), text, text + 4);
}

bool WriteWave(const std::string& path, uint16_t channels, const std::vector<int16_t>& samples)
{
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::vector<uint8_t> out;
    PutText(out, "RIFF"), Put32(out, 36 + bytes), PutText(out, "WAVE");
    PutText(out, "fmt "), Put32(out, 16), Put16(out, 1), Put16(out, channels), Put32(out, kRate);
    Put32(out, kRate * channels * 2), Put16(out, channels * 2u), Put16(out, 16);
    PutText(out, "data"), Put32(out, bytes);
    for (int16_t sample : samples)
        Put16(out, uint16_t(sample));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // One second of 441 Hz: whole periods, so the loop joins cleanly.
    std::vector<int16_t> tone(kRate);
    for (uint32_t i = 0; i < kRate; ++i)
        tone[i] = int16_t(10000.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate));
    // 0.6 s of two partials, one per side, fading out.
    const uint32_t chimeFrames = kRate * 6 / 10;
    std::vector<int16_t> chime(chimeFrames * 2);
    for (uint32_t i = 0; i < chimeFrames; ++i)
    {
        const double t = double(i) / kRate;
        const double fade = std::exp(-6.0 * t);
        chime[2 * i] = int16_t(12000.0 * fade * std::sin(2.0 * M_PI * 880.0 * t));
        chime[2 * i + 1] = int16_t(12000.0 * fade * std::sin(2.0 * M_PI * 1320.0 * t));
    }
    if (!WriteWave(folder + "/Tone.wav", 1, tone) || !WriteWave(folder + "/Chime.wav", 2, chime))
    {
        std::fprintf(stderr, "could not write the tones into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
