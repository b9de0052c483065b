#pragma once
// The process's one audio output device and context (OpenAL), the watch that follows the system's
// default output, and small wrappers for sources, buffers and the listener. Nothing here knows
// about nodes. Threads: everything runs on the main thread except the watch thread, which only
// asks for the default output's name (CSoundOutput::DefaultDeviceName) and publishes it under a
// small lock.
#include <cstdint>
#include <string>
#include <vector>

/// Sample formats shared by the device layer, sound files and emitters.
enum ESoundFormat : uint32_t
{
    kSoundFormatMono8 = 0,
    kSoundFormatMono16 = 1,
    kSoundFormatStereo8 = 2,
    kSoundFormatStereo16 = 3,
    kSoundFormatUnknown = 4,
};
/// Bytes per sample value: 1, 2, 1, 2, and 0 for "Unknown" or anything out of range.
uint32_t SoundFormatBytes(uint32_t format);
/// Whether a format holds one channel.
inline bool IsMonoSoundFormat(uint32_t format) { return format == kSoundFormatMono8 || format == kSoundFormatMono16; }

/// How the layer reaches its output. The default opens OpenAL's default output and follows it;
/// a loopback output renders on request, and tests fake a device change or a reopen behind the
/// same seam. Handles are OpenAL device handles kept opaque so that callers need no OpenAL header.
class CSoundOutput
{
public:
    virtual ~CSoundOutput() = default;
    /// The name of the system's current default output; called on the watch thread.
    virtual std::string DefaultDeviceName();
    /// Opens the output device; null on failure.
    virtual void* Open();
    /// Context attributes the output needs beyond the layer's own (pairs, no terminator).
    virtual void AddContextAttributes(std::vector<int>& /*attributes*/) {}
    /// Whether the open device can move to another output, and the move itself.
    virtual bool CanReopen(void* device);
    virtual bool Reopen(void* device, const char* name, const int* attributes);
    /// Whether the open device can pause, and the pause and resume.
    virtual bool CanPause(void* device);
    virtual void Pause(void* device);
    virtual void Resume(void* device);

private:
    bool m_LookedUp = false;
    void* m_Reopen = nullptr;
    void* m_Pause = nullptr;
    void* m_Resume = nullptr;
    void LookUp(void* device);
};

/// An output that plays nowhere: each Render call mixes the next frames as 16-bit stereo.
class CLoopbackSoundOutput : public CSoundOutput
{
public:
    explicit CLoopbackSoundOutput(int frequency = 48000) : m_Frequency(frequency) {}
    std::string DefaultDeviceName() override { return "Loopback"; }
    void* Open() override;
    void AddContextAttributes(std::vector<int>& attributes) override;
    /// Mixes `frames` stereo frames (left, right interleaved); empty while no device is open.
    std::vector<int16_t> Render(uint32_t frames);
    int Frequency() const { return m_Frequency; }

private:
    int m_Frequency;
};

/// Chooses the output the next OpenSoundDevice uses (null: OpenAL's default output). The caller
/// keeps it alive until the device is closed; changing it while a device is open does nothing.
void SetSoundOutput(CSoundOutput* output);
/// Where the layer's log lines go (level as the engine's log: 2 information, 4 warning, 8 error).
void SetSoundLogSink(void (*sink)(uint32_t level, const std::u16string& text));

// ---- Device ---------------------------------------------------------------------------------
bool OpenSoundDevice();
void CloseSoundDevice();
bool IsSoundDeviceOpen();
/// Pauses the device when it can pause and is not paused already.
void PauseSoundDevice();
/// Resumes a device paused by PauseSoundDevice.
void ResumeSoundDevice();
bool IsSoundOutputPaused();
/// The main thread's step of the device watch, once per sound frame: moves the device to a new
/// default output, or resumes a paused device whose output stayed the same.
void FollowDefaultSoundDevice();
/// The name of the output the layer last opened or moved to.
std::string SoundDeviceName();
/// CPU seconds the watch thread has used since the device opened (0 while none runs).
double SoundWatchCpuSeconds();
/// The watch thread's query interval.
constexpr uint32_t kSoundWatchIntervalMs = 10;

// ---- Sources and buffers (ids are OpenAL's; 0 is none) -----------------------------------------
uint32_t CreateSoundSource();
bool DeleteSoundSource(uint32_t& source);
/// Number of sources made and not yet deleted.
size_t CountSoundSources();
uint32_t CreateSoundBuffer(const void* samples, uint32_t format, uint32_t sampleCount, uint32_t frequency);
bool ReleaseSoundBuffer(uint32_t& buffer);
bool SetSourceBuffer(uint32_t source, uint32_t buffer);
bool IsSourcePlaying(uint32_t source);
bool IsSourceLooping(uint32_t source);
void SetSourcePlaying(uint32_t source, bool play);
/// Position from elements 12-14 of a row-major 4x4 matrix, direction along its Z row (8-10).
bool SetSourceTransform(uint32_t source, const float* matrix);
bool SetSourceVelocity(uint32_t source, float x, float y, float z);
bool SetSourceGain(uint32_t source, float gain, float outerConeGain);
bool MuteSource(uint32_t source);
bool SetSourceGainRange(uint32_t source, float minimum, float maximum);
void SetSourceCone(uint32_t source, float innerDegrees, float outerDegrees);
void SetSourceDistance(uint32_t source, float reference, float maximum);
void SetSourceRolloff(uint32_t source, float factor);
void SetSourcePitch(uint32_t source, float pitch);
void SetSourceLooping(uint32_t source, bool loop);
bool SetSourceOffset(uint32_t source, float seconds);
float GetSourceOffset(uint32_t source);

/// What tests and tools read back of a source's OpenAL state.
struct SSoundSourceState
{
    bool valid = false;
    bool playing = false;
    bool looping = false;
    uint32_t buffer = 0;
    float gain = 0, outerConeGain = 0, minGain = 0, maxGain = 0;
    float coneInner = 0, coneOuter = 0, referenceDistance = 0, maxDistance = 0, rolloff = 0, pitch = 0;
    float position[3] = {}, direction[3] = {}, velocity[3] = {};
};
SSoundSourceState ReadSoundSourceState(uint32_t source);
/// What tests and tools read back of the listener and the context-wide settings.
struct SSoundListenerState
{
    float gain = 0, dopplerFactor = 0, speedOfSound = 0;
    float position[3] = {}, velocity[3] = {}, orientation[6] = {};
    /// The distance model as SetDistanceModel numbers it (0 none).
    int distanceModel = 0;
};
SSoundListenerState ReadSoundListenerState();

// ---- Listener and context-wide settings -----------------------------------------------------
/// Position from elements 12-14; the listener looks along its negative Z row, up along its Y row.
bool SetListenerTransform(const float* matrix);
bool SetListenerGain(float gain);
bool SetListenerVelocity(float x, float y, float z);
/// 1-6: inverse, inverse clamped, linear, linear clamped, exponent, exponent clamped; else none.
bool SetDistanceModel(int mode);
bool SetDopplerFactor(float factor);
bool SetSpeedOfSound(float speed);
/// Clears and answers OpenAL's error state.
int TakeSoundError();
