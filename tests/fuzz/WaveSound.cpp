// Sound files as a mod or a download hands them over: the WAV reader must refuse what it cannot
// play, never read outside the file, and never keep more sample bytes than the file holds.
// Reader: engine/sound/WaveFile.cpp
#include "engine/files/Stream.h"
#include "engine/sound/WaveFile.h"
#include "platform/SoundDevice.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryReader reader(data, size);
    SWaveSound sound;
    if (ReadWaveSound(reader, sound))
    {
        if (sound.samples.size() > size)
            FuzzAbort("a sound keeps no more sample bytes than its file holds");
        if (sound.samples.size() != uint64_t(sound.count) * SoundFormatBytes(sound.format) || sound.samples.empty())
            FuzzAbort("a read sound holds exactly its count of samples");
        if (sound.format > kSoundFormatStereo16 || sound.frequency == 0)
            FuzzAbort("a read sound has a playable format");
    }
    return 0;
}
