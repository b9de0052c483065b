/*
 * Plays sound through one OpenAL device and context, kept in file-level state that the source,
 * buffer and listener functions check before they call OpenAL. A CSoundOutput decides how that
 * device is opened, moved and paused; the loopback kind renders into memory instead. Opening the
 * device also starts a thread that keeps asking for the name of the default output, and
 * FollowDefaultSoundDevice compares that name with the one in use and moves the device when they
 * differ. Sources and buffers are plain OpenAL numbers in which 0 means none, and closing the
 * device deletes the sources still listed. Success is mostly judged by OpenAL's error flag, which
 * reading clears, so the order of calls and error reads matters.
 */
#include "platform/SoundDevice.h"

#include "platform/Thread.h"
#include "platform/Utf.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace
{
// Not in every OpenAL header: the device move of ALC_SOFT_reopen_device.
using ReopenDeviceFunction = ALCboolean(ALC_APIENTRY*)(ALCdevice*, const ALCchar*, const ALCint*);

CSoundOutput g_DefaultOutput;
// The output the next OpenSoundDevice will use, null for g_DefaultOutput. Neither this pointer nor
// g_OpenOutput owns its object, so the output has to outlive the open device: the watch thread
// calls it too.
CSoundOutput* g_Output = nullptr;
// The output that opened g_Device. Pausing, moving and rendering go through it, and it is null
// while no device is open.
CSoundOutput* g_OpenOutput = nullptr;
ALCdevice* g_Device = nullptr;
ALCcontext* g_Context = nullptr;
// Name and value pairs ending in a single 0. Kept after the context is made because a move to
// another device passes the same list again.
std::vector<int> g_Attributes;
// The default output's name as last acted on, including one whose move was refused;
// FollowDefaultSoundDevice compares against it.
std::string g_DeviceName;
bool g_DevicePaused = false;
// Sources made by CreateSoundSource and not yet deleted, so that CloseSoundDevice can delete what
// callers still hold.
std::set<ALuint> g_Sources;
void (*g_LogSink)(uint32_t, const std::u16string&) = nullptr;

// The watch thread publishes the latest default-output name under this lock; the main thread
// copies it out, so neither ever reads text the other may be rewriting.
struct SWatch
{
    std::mutex lock;
    std::string published;
    // False until the watch thread's first pass, so that the still unset name is not taken for a
    // change of device.
    bool hasPublished = false;
    std::atomic<bool> stop{false};
    std::atomic<double> cpuSeconds{0.0};
    CSoundOutput* output = nullptr;
    CThread thread;
};
SWatch* g_Watch = nullptr;

// Formats into a fixed buffer: a message longer than 1023 bytes is cut, not overrun. The arguments
// are evaluated even without a sink, so an alGetError() passed to it still clears the error flag.
void Log(uint32_t level, const char* format, ...)
{
    if (g_LogSink == nullptr)
        return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    g_LogSink(level, ToUtf16(text));
}

// Processor time used by the calling thread, not elapsed time, so sleeping adds nothing: 2 s and
// 500000000 ns give 2.5.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void WatchDefaultSoundDevice(void* parameter)
{
    SWatch* watch = static_cast<SWatch*>(parameter);
    while (!watch->stop.load())
    {
        // The name is asked for before the lock is taken, so a slow query never makes the main
        // thread wait in FollowDefaultSoundDevice.
        std::string name = watch->output->DefaultDeviceName();
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            watch->published = std::move(name);
            watch->hasPublished = true;
        }
        watch->cpuSeconds.store(ThreadCpuSeconds());
        SleepMicroseconds(kSoundWatchIntervalMs * 1000);
    }
}

// The gate in front of the source functions. The context is tested first because alIsSource needs
// a current one; numbers kept from before CloseSoundDevice are refused while nothing is open.
bool IsSource(uint32_t source)
{
    return g_Context != nullptr && source != 0 && alIsSource(source) == AL_TRUE;
}

// Reads and clears the error flag. True means that nothing failed since the last read, not only in
// the last call, so functions that need an answer about one call clear the flag just before it.
// Calling this twice does not give the same answer twice.
bool NoError()
{
    return alGetError() == AL_NO_ERROR;
}

// 0 stands for a format with no OpenAL counterpart; CreateSoundBuffer then leaves its buffer
// without data.
ALenum OpenAlFormat(uint32_t format)
{
    switch (format)
    {
    case kSoundFormatMono8: return AL_FORMAT_MONO8;
    case kSoundFormatMono16: return AL_FORMAT_MONO16;
    case kSoundFormatStereo8: return AL_FORMAT_STEREO8;
    case kSoundFormatStereo16: return AL_FORMAT_STEREO16;
    default: return 0;
    }
}
} // namespace

// Bytes of one sample of one channel, so stereo 16-bit gives 2, not 4. Callers must count left and
// right as separate samples.
uint32_t SoundFormatBytes(uint32_t format)
{
    switch (format)
    {
    case kSoundFormatMono8:
    case kSoundFormatStereo8: return 1;
    case kSoundFormatMono16:
    case kSoundFormatStereo16: return 2;
    default: return 0;
    }
}

// ---- Outputs ----------------------------------------------------------------------------------

std::string CSoundOutput::DefaultDeviceName()
{
    // The default output itself, not the first entry of the list of all outputs.
    const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER);
    return name != nullptr ? std::string(name) : std::string();
}

void* CSoundOutput::Open()
{
    return alcOpenDevice(nullptr);
}

// Asks for the optional device functions once per output object and keeps the answer, even when
// they are absent. The pointers stay null then, which is what CanReopen and CanPause test.
void CSoundOutput::LookUp(void* device)
{
    if (m_LookedUp)
        return;
    m_LookedUp = true;
    ALCdevice* al = static_cast<ALCdevice*>(device);
    if (alcIsExtensionPresent(al, "ALC_SOFT_reopen_device") == ALC_TRUE)
        m_Reopen = alcGetProcAddress(al, "alcReopenDeviceSOFT");
    if (alcIsExtensionPresent(al, "ALC_SOFT_pause_device") == ALC_TRUE)
    {
        m_Pause = alcGetProcAddress(al, "alcDevicePauseSOFT");
        m_Resume = alcGetProcAddress(al, "alcDeviceResumeSOFT");
    }
}

bool CSoundOutput::CanReopen(void* device)
{
    LookUp(device);
    return m_Reopen != nullptr;
}

bool CSoundOutput::Reopen(void* device, const char* name, const int* attributes)
{
    if (!CanReopen(device))
        return false;
    auto reopen = reinterpret_cast<ReopenDeviceFunction>(m_Reopen);
    return reopen(static_cast<ALCdevice*>(device), name, attributes) == ALC_TRUE;
}

// Needs both functions, so a device that could not be resumed is never paused.
bool CSoundOutput::CanPause(void* device)
{
    LookUp(device);
    return m_Pause != nullptr && m_Resume != nullptr;
}

void CSoundOutput::Pause(void* device)
{
    if (CanPause(device))
        reinterpret_cast<LPALCDEVICEPAUSESOFT>(m_Pause)(static_cast<ALCdevice*>(device));
}

void CSoundOutput::Resume(void* device)
{
    if (CanPause(device))
        reinterpret_cast<LPALCDEVICERESUMESOFT>(m_Resume)(static_cast<ALCdevice*>(device));
}

// Both the extension and the function are looked up on the null device, since no device exists
// yet. Null tells OpenSoundDevice that opening failed.
void* CLoopbackSoundOutput::Open()
{
    if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE)
        return nullptr;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    return open != nullptr ? open(nullptr) : nullptr;
}

void CLoopbackSoundOutput::AddContextAttributes(std::vector<int>& attributes)
{
    // A loopback device mixes exactly the format it is told; HRTF off keeps left and right plain.
    attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                         ALC_SHORT_SOFT, ALC_HRTF_SOFT, ALC_FALSE});
    // Walks the pairs and overwrites the value of the frequency entry: in the list from
    // OpenSoundDevice its name is at index 6, so index 7 changes from 48000 to m_Frequency. The
    // closing 0 must be added after this, or the pairs inserted above would lie behind the end of
    // the list.
    for (size_t i = 0; i + 1 < attributes.size(); i += 2)
        if (attributes[i] == ALC_FREQUENCY)
            attributes[i + 1] = m_Frequency;
}

// Mixes the next frames on demand and returns them as interleaved left and right samples. Empty
// when this output is not the one that opened the device, because only a loopback device can be
// rendered this way.
std::vector<int16_t> CLoopbackSoundOutput::Render(uint32_t frames)
{
    std::vector<int16_t> samples;
    if (g_Device == nullptr || g_OpenOutput != this)
        return samples;
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(g_Device, "alcRenderSamplesSOFT"));
    if (render == nullptr)
        return samples;
    // Two samples per frame, matching the stereo 16-bit format requested in AddContextAttributes:
    // 480 frames need 960 values.
    samples.resize(static_cast<size_t>(frames) * 2);
    render(g_Device, samples.data(), static_cast<ALCsizei>(frames));
    return samples;
}

// Ignored while a device is open, so the output cannot change under a running device and its watch
// thread. Null selects the default output again.
void SetSoundOutput(CSoundOutput* output)
{
    if (g_Device == nullptr)
        g_Output = output;
}

void SetSoundLogSink(void (*sink)(uint32_t, const std::u16string&))
{
    g_LogSink = sink;
}

// ---- Device -------------------------------------------------------------------------------------

bool OpenSoundDevice()
{
    if (g_Device != nullptr)
        return true;
    CSoundOutput* output = g_Output != nullptr ? g_Output : &g_DefaultOutput;
    // Read before opening: if the default output changes in between, the watch thread's name
    // differs from this one and the next follow call moves the device.
    g_DeviceName = output->DefaultDeviceName();
    ALCdevice* device = static_cast<ALCdevice*>(output->Open());
    if (device == nullptr)
    {
        Log(8, "Could not find an audio device");
        return false;
    }
    // The numbers of sources, the mixing rate and the frequency are requests; the device may grant
    // others, which is why they are read back for the log below.
    g_Attributes = {ALC_MONO_SOURCES, 512, ALC_STEREO_SOURCES, 32, ALC_REFRESH, 50, ALC_FREQUENCY, 48000};
    output->AddContextAttributes(g_Attributes);
    g_Attributes.push_back(0);
    ALCcontext* context = alcCreateContext(device, g_Attributes.data());
    if (context == nullptr)
    {
        // No device or context global has been set yet, so closing the local device is enough for
        // a later call to start afresh.
        alcCloseDevice(device);
        Log(8, "Could not create an audio context");
        return false;
    }
    g_Device = device;
    g_Context = context;
    g_OpenOutput = output;
    g_DevicePaused = false;
    alcMakeContextCurrent(context);
    // Drops any earlier error so that the first NoError speaks only of calls made from here on.
    alGetError();

    ALCint mono = 0, stereo = 0, frequency = 0, refresh = 0;
    alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &mono);
    alcGetIntegerv(device, ALC_STEREO_SOURCES, 1, &stereo);
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &frequency);
    alcGetIntegerv(device, ALC_REFRESH, 1, &refresh);
    const ALchar* version = alGetString(AL_VERSION);
    Log(2, "Audio OpenAL v%s %s %u Mono Channels %u Stereo Channels at %u Hz mixed at %u Hz ",
        version != nullptr ? version : "", g_DeviceName.c_str(), static_cast<unsigned>(mono),
        static_cast<unsigned>(stereo), static_cast<unsigned>(frequency), static_cast<unsigned>(refresh));

    g_Watch = new SWatch;
    g_Watch->output = output;
    if (!g_Watch->thread.Start(WatchDefaultSoundDevice, g_Watch, ThreadPriorityBelowNormal))
    {
        // Without the watch the device still plays; it only stops following the default output.
        delete g_Watch;
        g_Watch = nullptr;
    }
    return true;
}

// Takes things down in reverse order: the watch thread first, as it uses the output, then the
// sources while their context is still current, then the context, and the device last. Joining can
// take up to one watch interval plus a running query. The choice made with SetSoundOutput stays
// for the next opening.
void CloseSoundDevice()
{
    if (g_Watch != nullptr)
    {
        // The watcher reads the flag after each sleep, so it is never stopped inside its query.
        g_Watch->stop.store(true);
        g_Watch->thread.Join();
        delete g_Watch;
        g_Watch = nullptr;
    }
    if (g_Device == nullptr)
        return;
    for (ALuint source : g_Sources)
        alDeleteSources(1, &source);
    g_Sources.clear();
    // A context must not be current when it is destroyed.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_Context);
    g_Context = nullptr;
    alcCloseDevice(g_Device);
    g_Device = nullptr;
    g_OpenOutput = nullptr;
    g_DevicePaused = false;
    g_DeviceName.clear();
}

bool IsSoundDeviceOpen()
{
    return g_Device != nullptr;
}

void PauseSoundDevice()
{
    if (g_Device == nullptr || g_DevicePaused || !g_OpenOutput->CanPause(g_Device))
        return;
    g_DevicePaused = true;
    g_OpenOutput->Pause(g_Device);
    Log(2, "Trying to pause sound device. Error: %u", static_cast<unsigned>(alGetError()));
}

void ResumeSoundDevice()
{
    if (g_Device == nullptr || !g_DevicePaused || !g_OpenOutput->CanPause(g_Device))
        return;
    g_DevicePaused = false;
    g_OpenOutput->Resume(g_Device);
    Log(2, "Trying to resume sound device. Error: %u", static_cast<unsigned>(alGetError()));
}

bool IsSoundOutputPaused()
{
    return g_DevicePaused;
}

// Meant to be called each frame. If "A" is in use and "B" is published, the device moves to "B"
// and the name is remembered, so the next call finds them equal. A call that finds equal names
// also resumes a paused device, so a pause lasts only until such a call.
void FollowDefaultSoundDevice()
{
    if (g_Device == nullptr || g_Watch == nullptr)
        return;
    std::string published;
    {
        // Only the copy is made under the lock; the move itself may be slow and would otherwise
        // hold up the watch thread.
        std::lock_guard<std::mutex> guard(g_Watch->lock);
        if (!g_Watch->hasPublished)
            return;
        published = g_Watch->published;
    }
    if (published != g_DeviceName)
    {
        // Without the move nothing is remembered, so the difference is found again next frame.
        if (!g_OpenOutput->CanReopen(g_Device))
            return;
        if (g_OpenOutput->Reopen(g_Device, published.c_str(), g_Attributes.data()))
            Log(2, "New default sound device: name = %s", published.c_str());
        else
            Log(4, "Unable to use new sound device: name = %s Error: %u", published.c_str(),
                static_cast<unsigned>(alGetError()));
        // A refused name is not tried again until the default output changes once more.
        g_DeviceName = published;
        return;
    }
    if (g_DevicePaused)
        ResumeSoundDevice();
}

std::string SoundDeviceName()
{
    return g_DeviceName;
}

// The figure stored at the watch thread's last pass, 0 without a watch. The value is atomic but
// the g_Watch pointer is not, so this must not run alongside opening or closing.
double SoundWatchCpuSeconds()
{
    return g_Watch != nullptr ? g_Watch->cpuSeconds.load() : 0.0;
}

// ---- Sources and buffers ------------------------------------------------------------------------

uint32_t CreateSoundSource()
{
    if (g_Context == nullptr)
        return 0;
    // Clears older errors, which would otherwise make a successful creation look failed and leave
    // the new source out of g_Sources.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (!NoError())
        return 0;
    g_Sources.insert(source);
    return source;
}

bool DeleteSoundSource(uint32_t& source)
{
    if (!IsSource(source) || !NoError())
        return false;
    ALuint id = source;
    alDeleteSources(1, &id);
    g_Sources.erase(id);
    // The caller's number is zeroed, so a second call with the same variable just returns false.
    source = 0;
    return true;
}

size_t CountSoundSources()
{
    return g_Sources.size();
}

// Copies the samples into a new buffer and returns its number, or 0 on failure. sampleCount covers
// both channels: one second of stereo 16-bit sound at 48000 Hz is 96000 samples, or 192000 bytes.
// An unknown format still yields a valid buffer, but an empty one.
uint32_t CreateSoundBuffer(const void* samples, uint32_t format, uint32_t sampleCount, uint32_t frequency)
{
    if (g_Context == nullptr)
        return 0;
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
    {
        Log(8, "OpenAl: Sound buffer failed to create %i", static_cast<int>(error));
        return 0;
    }
    const ALenum alFormat = OpenAlFormat(format);
    if (alFormat == 0)
        return buffer;
    // Multiplied in 64 bits because 0x80000000 samples of 2 bytes would wrap to 0 in 32 bits and
    // pass the check below. The limit is the largest size that the signed ALsizei can carry.
    const uint64_t bytes = static_cast<uint64_t>(sampleCount) * SoundFormatBytes(format);
    if (bytes > 0x7fffffffu)
    {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    alBufferData(buffer, alFormat, samples, static_cast<ALsizei>(bytes), static_cast<ALsizei>(frequency));
    if (!NoError())
    {
        alDeleteBuffers(1, &buffer);
        alGetError();
        return 0;
    }
    return buffer;
}

bool ReleaseSoundBuffer(uint32_t& buffer)
{
    if (g_Context == nullptr || buffer == 0 || alIsBuffer(buffer) != AL_TRUE)
        return false;
    alGetError();
    ALuint id = buffer;
    alDeleteBuffers(1, &id);
    buffer = 0;
    return NoError();
}

// Swaps the buffer while keeping looping and playing as they were; playback starts again from the
// beginning, and a paused source ends up stopped. With 0 or an unknown buffer it stops the source,
// detaches the old buffer and returns false, so false does not always mean an OpenAL error.
bool SetSourceBuffer(uint32_t source, uint32_t buffer)
{
    if (!IsSource(source))
        return false;
    if (buffer == 0 || alIsBuffer(buffer) != AL_TRUE)
    {
        alSourceStop(source);
        alSourcei(source, AL_LOOPING, 0);
        alSourcei(source, AL_BUFFER, 0);
        return false;
    }
    // Both states must be read before the stop and the loop reset below, which wipe them.
    const bool playing = IsSourcePlaying(source);
    const bool looping = IsSourceLooping(source);
    // OpenAL refuses a new buffer on a source that is playing or paused, so the source is stopped
    // first. If attaching still fails, it stays stopped and not looping.
    alSourceStop(source);
    alSourcei(source, AL_LOOPING, 0);
    alGetError();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    if (!NoError())
    {
        Log(2, "EmitterSoundfailed(1)");
        return false;
    }
    if (looping)
        alSourcei(source, AL_LOOPING, 1);
    if (playing)
        alSourcePlay(source);
    return NoError();
}

bool IsSourcePlaying(uint32_t source)
{
    if (!IsSource(source))
        return false;
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return NoError() && state == AL_PLAYING;
}

bool IsSourceLooping(uint32_t source)
{
    if (!IsSource(source))
        return false;
    ALint looping = 0;
    alGetSourcei(source, AL_LOOPING, &looping);
    return NoError() && looping == 1;
}

// Acts only on a change: playing a source that already plays would restart it from the beginning.
// It pauses rather than stops, so the next play goes on from the same place.
void SetSourcePlaying(uint32_t source, bool play)
{
    if (!IsSource(source))
        return;
    const bool playing = IsSourcePlaying(source);
    if (play && !playing)
        alSourcePlay(source);
    else if (!play && playing)
        alSourcePause(source);
}

// Reads a 16-float matrix: elements 12 to 14 are the position and 8 to 10 the facing axis, scaled
// to length 1, so an axis of (0, 0, 2) becomes about (0, 0, 1). A zero direction makes the source
// sound equally in all directions, whatever its cone.
bool SetSourceTransform(uint32_t source, const float* m)
{
    if (!IsSource(source))
        return false;
    alSource3f(source, AL_POSITION, m[12], m[13], m[14]);
    if (!NoError())
        return false;
    // The epsilon keeps a zero-length axis finite: it gives a zero direction.
    const float length = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]) + 1.1920929e-7f;
    alSource3f(source, AL_DIRECTION, m[8] / length, m[9] / length, m[10] / length);
    return NoError();
}

bool SetSourceVelocity(uint32_t source, float x, float y, float z)
{
    if (!IsSource(source))
        return false;
    alSource3f(source, AL_VELOCITY, x, y, z);
    return NoError();
}

bool SetSourceGain(uint32_t source, float gain, float outerConeGain)
{
    if (!IsSource(source))
        return false;
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_CONE_OUTER_GAIN, outerConeGain);
    return NoError();
}

// Changes only the gain: the source keeps its state and its offset moves on, so SetSourceGain
// brings the sound back further along.
bool MuteSource(uint32_t source)
{
    if (!IsSource(source))
        return false;
    alSourcef(source, AL_GAIN, 0.0f);
    return NoError();
}

// Limits the gain after distance and cone have been applied: with a range of 0.2 to 0.8, a
// computed 0.05 is raised to 0.2.
bool SetSourceGainRange(uint32_t source, float minimum, float maximum)
{
    if (!IsSource(source))
        return false;
    alSourcef(source, AL_MIN_GAIN, minimum);
    alSourcef(source, AL_MAX_GAIN, maximum);
    return NoError();
}

// The angles are full widths, not half ones: 90 reaches 45 degrees to either side of the direction
// given by SetSourceTransform. Beyond the outer angle the outer cone gain applies.
void SetSourceCone(uint32_t source, float innerDegrees, float outerDegrees)
{
    if (!IsSource(source))
        return;
    alSourcef(source, AL_CONE_INNER_ANGLE, innerDegrees);
    alSourcef(source, AL_CONE_OUTER_ANGLE, outerDegrees);
}

// How these count depends on SetDistanceModel. In mode 2, with reference 10 and rolloff 1, a
// source 30 away plays at 10 / (10 + (30 - 10)), a third of its gain; distances beyond the maximum
// are treated as the maximum.
void SetSourceDistance(uint32_t source, float reference, float maximum)
{
    if (!IsSource(source))
        return;
    alSourcef(source, AL_REFERENCE_DISTANCE, reference);
    alSourcef(source, AL_MAX_DISTANCE, maximum);
}

void SetSourceRolloff(uint32_t source, float factor)
{
    if (IsSource(source))
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
}

void SetSourcePitch(uint32_t source, float pitch)
{
    if (IsSource(source))
        alSourcef(source, AL_PITCH, pitch);
}

void SetSourceLooping(uint32_t source, bool loop)
{
    if (IsSource(source))
        alSourcei(source, AL_LOOPING, loop ? 1 : 0);
}

// A playing source jumps at once; another one takes the offset when it is next played. An offset
// past the end of the buffer is an OpenAL error and gives false.
bool SetSourceOffset(uint32_t source, float seconds)
{
    if (!IsSource(source))
        return false;
    alSourcef(source, AL_SEC_OFFSET, seconds);
    return NoError();
}

float GetSourceOffset(uint32_t source)
{
    if (!IsSource(source))
        return 0.0f;
    ALfloat seconds = 0.0f;
    alGetSourcef(source, AL_SEC_OFFSET, &seconds);
    return seconds;
}

// A snapshot read back from OpenAL rather than from stored settings. For an unknown source the
// default state is returned, without valid being set here.
SSoundSourceState ReadSoundSourceState(uint32_t source)
{
    SSoundSourceState state;
    if (!IsSource(source))
        return state;
    state.valid = true;
    ALint value = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &value);
    state.playing = value == AL_PLAYING;
    alGetSourcei(source, AL_LOOPING, &value);
    state.looping = value == 1;
    alGetSourcei(source, AL_BUFFER, &value);
    state.buffer = static_cast<uint32_t>(value);
    alGetSourcef(source, AL_GAIN, &state.gain);
    alGetSourcef(source, AL_CONE_OUTER_GAIN, &state.outerConeGain);
    alGetSourcef(source, AL_MIN_GAIN, &state.minGain);
    alGetSourcef(source, AL_MAX_GAIN, &state.maxGain);
    alGetSourcef(source, AL_CONE_INNER_ANGLE, &state.coneInner);
    alGetSourcef(source, AL_CONE_OUTER_ANGLE, &state.coneOuter);
    alGetSourcef(source, AL_REFERENCE_DISTANCE, &state.referenceDistance);
    alGetSourcef(source, AL_MAX_DISTANCE, &state.maxDistance);
    alGetSourcef(source, AL_ROLLOFF_FACTOR, &state.rolloff);
    alGetSourcef(source, AL_PITCH, &state.pitch);
    alGetSourcefv(source, AL_POSITION, state.position);
    alGetSourcefv(source, AL_DIRECTION, state.direction);
    alGetSourcefv(source, AL_VELOCITY, state.velocity);
    // Discards any error from the queries, so that taking a snapshot does not make a later setter
    // report failure.
    alGetError();
    return state;
}

SSoundListenerState ReadSoundListenerState()
{
    SSoundListenerState state;
    if (g_Context == nullptr)
        return state;
    alGetListenerf(AL_GAIN, &state.gain);
    alGetListenerfv(AL_POSITION, state.position);
    alGetListenerfv(AL_VELOCITY, state.velocity);
    alGetListenerfv(AL_ORIENTATION, state.orientation);
    state.dopplerFactor = alGetFloat(AL_DOPPLER_FACTOR);
    state.speedOfSound = alGetFloat(AL_SPEED_OF_SOUND);
    // Gives back the numbers that SetDistanceModel accepts; the two mappings must change together.
    switch (alGetInteger(AL_DISTANCE_MODEL))
    {
    case AL_INVERSE_DISTANCE: state.distanceModel = 1; break;
    case AL_INVERSE_DISTANCE_CLAMPED: state.distanceModel = 2; break;
    case AL_LINEAR_DISTANCE: state.distanceModel = 3; break;
    case AL_LINEAR_DISTANCE_CLAMPED: state.distanceModel = 4; break;
    case AL_EXPONENT_DISTANCE: state.distanceModel = 5; break;
    case AL_EXPONENT_DISTANCE_CLAMPED: state.distanceModel = 6; break;
    default: state.distanceModel = 0; break;
    }
    alGetError();
    return state;
}

// ---- Listener and context-wide settings ---------------------------------------------------------

bool SetListenerTransform(const float* m)
{
    if (g_Context == nullptr)
        return false;
    alListener3f(AL_POSITION, m[12], m[13], m[14]);
    if (!NoError())
        return false;
    // OpenAL wants the forward vector, then the up vector. Forward is the negated third axis, so
    // an identity matrix gives (0, 0, -1) and (0, 1, 0), OpenAL's own default; SetSourceTransform
    // uses the same axis without negating it.
    const ALfloat orientation[6] = {-m[8], -m[9], -m[10], m[4], m[5], m[6]};
    alListenerfv(AL_ORIENTATION, orientation);
    return NoError();
}

bool SetListenerGain(float gain)
{
    if (g_Context == nullptr)
        return false;
    alListenerf(AL_GAIN, gain);
    return NoError();
}

bool SetListenerVelocity(float x, float y, float z)
{
    if (g_Context == nullptr)
        return false;
    alListener3f(AL_VELOCITY, x, y, z);
    return NoError();
}

bool SetDistanceModel(int mode)
{
    if (g_Context == nullptr)
        return false;
    static const ALenum kModels[] = {AL_NONE,
                                     AL_INVERSE_DISTANCE,
                                     AL_INVERSE_DISTANCE_CLAMPED,
                                     AL_LINEAR_DISTANCE,
                                     AL_LINEAR_DISTANCE_CLAMPED,
                                     AL_EXPONENT_DISTANCE,
                                     AL_EXPONENT_DISTANCE_CLAMPED};
    // The range check also keeps the index inside the table: 3 selects the linear model, while -1
    // or 7 turns distance attenuation off.
    alDistanceModel(mode >= 1 && mode <= 6 ? kModels[mode] : AL_NONE);
    return NoError();
}

bool SetDopplerFactor(float factor)
{
    if (g_Context == nullptr)
        return false;
    alDopplerFactor(factor);
    return NoError();
}

bool SetSpeedOfSound(float speed)
{
    if (g_Context == nullptr)
        return false;
    alSpeedOfSound(speed);
    return NoError();
}

// Hands over the pending error and clears it. Errors already read by NoError in the functions
// above no longer show up here.
int TakeSoundError()
{
    return g_Context != nullptr ? static_cast<int>(alGetError()) : 0;
}
