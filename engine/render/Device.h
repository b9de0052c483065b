#pragma once
// The render device: flat functions over one OpenGL 4.5 compatibility context. GPU objects live
// in fixed pools handed out as small ids (never GL names); every piece of pipeline state is
// mirrored in a cache so that a setter reaches OpenGL only on a change. Start-up makes the
// context on a hidden window of its own, applies the vendor and driver rules and puts OpenGL
// into the state the caches assume; the windows share the context. Main thread only, with the
// context current. Textures: DeviceTexture.h; streams, constants and draws: DeviceDraw.h;
// shader programs: Shader.h. The pools are kept in DevicePools.cpp, the caches in DeviceState.cpp.
#include "platform/Window.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/// Buffer kinds: the OpenGL target each binds to.
enum : uint32_t
{
    kGpuBufferVertex = 0,   ///< GL_ARRAY_BUFFER
    kGpuBufferIndex = 1,    ///< GL_ELEMENT_ARRAY_BUFFER
    kGpuBufferConstant = 2, ///< GL_UNIFORM_BUFFER
    kGpuBufferPack = 3,     ///< GL_PIXEL_PACK_BUFFER
    kGpuBufferUnpack = 4,   ///< GL_PIXEL_UNPACK_BUFFER
    kGpuBufferKinds = 5,
};

/// Pool sizes.
enum : uint32_t
{
    kTexturePoolSize = 4096,
    kProgramPoolSize = 8192,
    kBufferPoolSize = 16384,
    /// Constant buffers 0-31 are fixed-purpose: render code uses their indices directly.
    kFixedConstantBuffers = 32,
    /// Units 0 to 32: the forward pass binds the map-directional light array to unit 32.
    kTextureUnits = 33,
    kVertexAttributes = 11,
    kImageUnits = 5,
};

/// GPU vendor numbers.
enum : uint32_t
{
    kGpuVendorAmd = 1,
    kGpuVendorNvidia = 2,
    kGpuVendorIntel = 3,
    kGpuVendorOther = 4,
};

/// A change stamp that uploads regardless and is never stored.
constexpr uint64_t kStampAlways = ~0ull;

/// A GPU buffer with its staging memory: the record of the vertex, index and constant pools,
/// also used alone for pixel transfers.
class CGpuBuffer
{
public:
    CGpuBuffer() = default;
    explicit CGpuBuffer(uint32_t kind) : m_Kind(kind) {}
    CGpuBuffer(const CGpuBuffer&) = delete;
    CGpuBuffer& operator=(const CGpuBuffer&) = delete;
    /// Frees the staging memory; the GL buffer is the owner's to release while the context lives.
    ~CGpuBuffer();

    /// Drops any GL buffer, then makes immutable storage of size bytes from data (or none).
    void Create(const void* data, uint64_t size, uint64_t stamp);
    /// Uploads only a strictly newer stamp; grows by recreating. False when nothing happened.
    bool Update(const void* data, uint64_t size, uint64_t stamp);
    /// Deletes the GL buffer and frees the staging memory.
    void Release();
    /// Staging room for bytes at the next aligned write position.
    uint8_t* Reserve(uint64_t bytes);

    uint32_t m_Name = 0;
    uint32_t m_Kind = kGpuBufferVertex;
    uint64_t m_Size = 0;
    /// Write position in the staging memory.
    uint64_t m_Staged = 0;
    uint8_t* m_Staging = nullptr;
    /// Capacity of the staging memory.
    uint64_t m_StagingSize = 0;
    /// Stamp of the uploaded data (0 = nothing).
    uint64_t m_Stamp = 0;
};

/// A device texture record.
struct STextureRecord
{
    int32_t index = -1;
    uint32_t name = 0; ///< 0 = free
    uint32_t target = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layers = 0;
    uint32_t filter = 1;
    uint32_t wrap = 1;
    float anisotropy = 1.0f;
    uint32_t maxLevel = 0;
    /// The maximum level of detail last given to OpenGL.
    uint32_t appliedMaxLod = 0;
    /// Samples the device gave a multisample texture.
    uint32_t samples = 1;
};

/// A program record; its map holds uniform locations and block indices by the address of the
/// name text (names passed to the device are constant texts).
struct SProgramRecord
{
    uint32_t name = 0;
    std::unordered_map<const void*, int32_t> uniforms;
    /// The last answers of `uniforms` by a hash of the name's address: a draw sets a dozen names
    /// and the map's lookup cost more than the call it saved. Emptied with `uniforms`.
    struct SRecentName
    {
        const void* name = nullptr;
        int32_t value = -1;
    };
    static constexpr uint32_t kRecentNames = 256;
    /// kRecentNames entries once the program is first asked (the pool holds thousands of records).
    std::vector<SRecentName> recent;
    /// The value last given to each location (by location), so that a value set again for every
    /// object costs no call: each one reaches the driver as new constants to revalidate.
    struct SValue
    {
        uint32_t type = 0;
        uint32_t count = 0;
        uint32_t offset = 0; ///< into valueBytes
        uint32_t bytes = 0;
        int32_t arrayBase = -1; ///< the location whose array set last covered this one
        bool known = false;
    };
    std::vector<SValue> values;
    std::vector<uint8_t> valueBytes;
};

uint64_t AlignUp(uint64_t value, uint64_t alignment);
uint64_t GetBufferAlignment(uint32_t kind);
/// Binds a buffer name to a kind's target through the binding cache.
void BindGpuBuffer(uint32_t kind, uint32_t name);
/// The cached binding of a kind (all ones before the first bind).
uint32_t GetBoundGpuBuffer(uint32_t kind);

/// Pool access: the record, or null (index -1) when the pool is exhausted (logged once).
CGpuBuffer* PopVertexBuffer(int32_t& index);
CGpuBuffer* PopIndexBuffer(int32_t& index);
CGpuBuffer* PopConstantBuffer(int32_t& index);
SProgramRecord* PopProgram(int32_t& index);
void PushVertexBuffer(int32_t index);
void PushIndexBuffer(int32_t index);
void PushConstantBuffer(int32_t index);
void PushProgram(int32_t index);
/// Records taken from the pool and not yet given back.
uint32_t GetLiveVertexBufferCount();
uint32_t GetLiveIndexBufferCount();
/// Records by pool index (null outside the pool).
CGpuBuffer* GetVertexBufferAt(int32_t index);
CGpuBuffer* GetIndexBufferAt(int32_t index);
CGpuBuffer* GetConstantBufferAt(int32_t index);
SProgramRecord* GetProgramAt(int32_t index);
/// A free texture record: the first free of those used so far, else the next; 0 (logged once)
/// when the pool is full.
uint32_t AllocTextureSlot();
/// The record of a texture id, or null for 0 and ids outside the pool.
STextureRecord* GetTextureRecord(uint32_t id);

/// Texture units: binds an id on a unit (0 empties it).
void BindTextureUnit(uint32_t unit, uint32_t id);
uint32_t GetTextureUnitBinding(uint32_t unit);
/// Empties every unit that holds the texture.
void UnbindTextureEverywhere(uint32_t id);
void SetActiveTextureUnit(uint32_t unit);

// ---- Cached state setters --------------------------------------------------------------------
void SetBlendMode(uint32_t mode);
void SetDepthFunc(uint32_t func);
void SetStencilTest(uint32_t mode, uint32_t reference);
void SetStencilOp(uint32_t operation);
void SetStencilMask(uint32_t mask);
void SetCullMode(uint32_t mode);
void SetColorMask(bool r, bool g, bool b, bool a);
void SetDepthWrite(bool write);
void SetWireframe(bool wireframe);
void SetDepthBias(float bias);
void SetMultisample(bool enable);
void SetAlphaToCoverage(bool enable);
void SetSampleShading(float rate);
void SetClipPlaneCount(uint32_t count);
void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GetViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
void ClearColor(float r, float g, float b, float a);
void ClearDepth();
void ClearStencil();
void ClearColorDepth();
void SetReadBufferColor0();
void UseProgram(uint32_t id);
uint32_t GetCurrentProgram();
void MemoryBarrier(uint32_t kind);
void DispatchCompute(uint32_t x, uint32_t y);

/// Render-state snapshot for post-effect passes.
void SaveRenderState();
void RestoreRenderState();
/// Clears the snapshot's colour attachment when it is this texture.
void ForgetSnapshotTexture(uint32_t id);

/// The cached attachments of the engine framebuffer (id, level, layer; -1 = nothing known).
struct SAttachment
{
    int64_t id = -1;
    int32_t level = -1;
    int32_t layer = -1;
};
SAttachment& ColorAttachmentCache(uint32_t attachment);
SAttachment& DepthAttachmentCache();
bool& DepthAttachmentIsStencil();
uint32_t& RenderTargetCountCache();
uint32_t& DrawBufferCountCache();
uint32_t GetEngineFramebuffer();

// ---- Start-up and shutdown -------------------------------------------------------------------

/// What the vendor and driver rules make of a device (pure: the same texts give the same answer).
struct SGpuVerdict
{
    uint32_t vendor = kGpuVendorOther;
    bool fatal = false;
    /// The log line (level and text), empty when nothing is logged.
    uint32_t logLevel = 0;
    std::u16string log;
    /// The box, when one is shown.
    std::u16string caption;
    std::u16string text;
};
/// versionText is "Opengl v" followed by GL_VERSION; glMajor.glMinor the context's version.
SGpuVerdict JudgeGpu(const std::u16string& vendorText, const std::u16string& versionText, int glMajor, int glMinor);

/// Starts the device: true on success. Without a display nothing can be started: false,
/// logged. An unsupported GPU or driver shows its box and ends the process with code 1.
bool StartRenderDevice();
void DestroyRenderDevice();
bool IsRenderDeviceRunning();
uint32_t GetGpuVendor();
uint32_t GetGlslVersion();
const std::u16string& GetGpuVendorText();
const std::u16string& GetGpuRendererText();
const std::u16string& GetGpuVersionText();
/// The adapter's memory in bytes as the driver states it at start-up (NVIDIA's dedicated memory,
/// or what Mesa reports); 0 when the driver tells none.
uint64_t GetGpuMemoryBytes();
/// NVIDIA: the element size of the type; others 16 bytes.
uint32_t GetUniformArrayStride(uint32_t type);
/// GL_MAX_SAMPLES and GL_MAX_UNIFORM_BLOCK_SIZE of the context.
int32_t GetDeviceMaxSamples();
int32_t GetDeviceMaxUniformBlockSize();
/// GL_MAX_ARRAY_TEXTURE_LAYERS of the context (0 before the device starts).
int32_t GetDeviceMaxArrayLayers();
/// Whether the context's own extension list names the extension.
bool HasContextExtension(const char* name);
/// The hidden window the context was made on.
WindowHandle GetDeviceWindow();

/// Makes the context current on the window (null: the device's own window).
void MakeContextCurrent(WindowHandle window);
void ForgetCurrentWindow(WindowHandle window);
void SwapWindowBuffers(WindowHandle window);
/// For the current window: -1 (adaptive, else 1) when on, 0 when off; only on a change of the
/// window's recorded state. A refusal is logged once.
void SetSwapInterval(bool on);
/// The current window's recorded state.
bool GetSwapIntervalState();

/// Reads the bound framebuffer's pixels at (0, 0) as RGBA8, bottom row first.
void ReadBackBufferRGBA8(std::vector<uint8_t>& destination, uint32_t width, uint32_t height);
/// Reads the current window's back buffer (before it is presented) and writes it upright as a
/// PNG; false when it cannot be read or written.
bool SaveBackBufferPng(const std::string& path, uint32_t width, uint32_t height);
