#include "engine/render/Device.h"

#include "engine/core/Log.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "platform/Dialog.h"
#include "platform/Gl.h"
#include "platform/GlContext.h"
#include "platform/ImageWrite.h"
#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
// ---- Pools ---------------------------------------------------------------------------------------

/// A pool of records with a free-index stack; the first pop yields index `low`.
template <class T>
struct SPool
{
    SPool(uint32_t size, uint32_t low, uint32_t kind, const char16_t* exhausted)
        : records(new T[size]), size(size), exhausted(exhausted)
    {
        if constexpr (std::is_same_v<T, CGpuBuffer>)
            for (uint32_t i = 0; i < size; ++i)
                records[i].m_Kind = kind;
        free.reserve(size);
        for (uint32_t i = size; i-- > low;)
            free.push_back(static_cast<int32_t>(i));
    }
    T* Pop(int32_t& index)
    {
        if (free.empty())
        {
            // Logged once until a record comes back: a caller retrying every frame would flood.
            if (!logged)
                PrintLog(kLogError, u"%ls", exhausted);
            logged = true;
            index = -1;
            return nullptr;
        }
        index = free.back();
        free.pop_back();
        return &records[index];
    }
    void Push(int32_t index)
    {
        if (index < 0 || static_cast<uint32_t>(index) >= size)
            return;
        free.push_back(index);
        logged = false;
    }
    T* At(int32_t index) { return index >= 0 && static_cast<uint32_t>(index) < size ? &records[index] : nullptr; }

    std::unique_ptr<T[]> records;
    uint32_t size;
    std::vector<int32_t> free;
    const char16_t* exhausted;
    bool logged = false;
};

SPool<CGpuBuffer> g_VertexBuffers(kBufferPoolSize, 0, kGpuBufferVertex, u"No enough vertex buffers, prepare to crash...");
SPool<CGpuBuffer> g_IndexBuffers(kBufferPoolSize, 0, kGpuBufferIndex, u"No enough index buffers, prepare to crash...");
SPool<CGpuBuffer> g_ConstantBuffers(kBufferPoolSize, kFixedConstantBuffers, kGpuBufferConstant,
                                    u"No enough constant buffers, prepare to crash...");
SPool<SProgramRecord> g_Programs(kProgramPoolSize, 0, 0, u"Shader buffers depleted");

STextureRecord g_Textures[kTexturePoolSize];
uint32_t g_TextureCount = 1;
bool g_TexturePoolLogged = false;

// ---- State caches ---------------------------------------------------------------------------------

constexpr uint32_t kUnknownBinding = ~0u;

struct SState
{
    int32_t activeUnit = -1;
    int32_t program = -1; ///< pool index, -1 = none
    uint32_t readBuffer = 0;
    uint32_t boundBuffers[kGpuBufferKinds] = {kUnknownBinding, kUnknownBinding, kUnknownBinding, kUnknownBinding,
                                              kUnknownBinding};
    int64_t alignment[kGpuBufferKinds] = {-1, -1, -1, -1, -1};
    uint32_t cullMode = 1;
    bool colorMask[4] = {true, true, true, true};
    uint32_t stencilOp = GL_KEEP;
    uint32_t stencilFuncMask = 255;
    SAttachment color[4];
    SAttachment depth;
    bool depthIsStencil = false;
    uint32_t targetCount = 0;
    uint32_t drawBufferCount = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    float clear[4] = {0, 0, 0, 0};
    uint32_t depthFunc = 0;
    bool depthWrite = false;
    float depthBias = 0;
    uint32_t blendMode = 0;
    bool wireframe = false;
    bool multisample = false;
    bool alphaToCoverage = false;
    float sampleShading = 0;
    uint32_t clipPlanes = 0;
    uint32_t stencilMode = 0;
    uint32_t stencilRef = 0;
    uint32_t stencilMask = 0;
    uint32_t units[kTextureUnits] = {};
};
SState g_State;

struct SSnapshot
{
    uint32_t targetCount = 0;
    SAttachment color;
    SAttachment depth;
    uint32_t depthFunc = 0;
    bool depthWrite = false;
    float depthBias = 0;
    uint32_t blendMode = 0;
    bool wireframe = false;
    bool colorMask[4] = {true, true, true, true};
    int32_t viewport[4] = {};
    uint32_t program = 0;
    bool alphaToCoverage = false;
    uint32_t units[kTextureUnits] = {};
    float sampleShading = 0;
};
SSnapshot g_Snapshot;

// ---- Device ----------------------------------------------------------------------------------------

struct SDevice
{
    bool running = false;
    WindowHandle window = nullptr;
    GlContextHandle context = nullptr;
    WindowHandle current = nullptr;
    bool forceCurrent = true;
    uint32_t vendor = kGpuVendorOther;
    std::u16string vendorText;
    std::u16string rendererText;
    std::u16string versionText;
    uint32_t glsl = 450;
    uint32_t framebuffer = 0;
    uint32_t vertexArray = 0;
    int32_t maxSamples = 1;
    int32_t maxUniformBlock = 0;
    int32_t maxArrayLayers = 0;
    std::vector<std::string> extensions;
    std::map<WindowHandle, bool> vsync;
    bool swapRefusalLogged = false;
};
SDevice g_Device;

const GLenum kBufferTargets[kGpuBufferKinds] = {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
                                                GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER};

void SetEnabled(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

std::u16string GlText(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return ToUtf16(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}
} // namespace

// ---- CGpuBuffer ---------------------------------------------------------------------------------------

CGpuBuffer::~CGpuBuffer()
{
    std::free(m_Staging);
}

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

uint64_t GetBufferAlignment(uint32_t kind)
{
    if (kind != kGpuBufferConstant && kind != kGpuBufferPack && kind != kGpuBufferUnpack)
        return 0;
    int64_t& cached = g_State.alignment[kind];
    if (cached < 0)
    {
        GLint value = 0;
        glGetIntegerv(kind == kGpuBufferConstant ? GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT
                                                 : GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT,
                      &value);
        cached = value > 0 ? value : 0;
    }
    return static_cast<uint64_t>(cached);
}

void BindGpuBuffer(uint32_t kind, uint32_t name)
{
    if (kind >= kGpuBufferKinds || g_State.boundBuffers[kind] == name)
        return;
    g_State.boundBuffers[kind] = name;
    glBindBuffer(kBufferTargets[kind], name);
}

uint32_t GetBoundGpuBuffer(uint32_t kind)
{
    return kind < kGpuBufferKinds ? g_State.boundBuffers[kind] : 0;
}

namespace
{
// Dropping a buffer unbinds its kind's target whenever anything is cached there.
void DropGlBuffer(CGpuBuffer& buffer)
{
    if (buffer.m_Name == 0)
        return;
    if (g_State.boundBuffers[buffer.m_Kind] != 0)
        BindGpuBuffer(buffer.m_Kind, 0);
    glInvalidateBufferData(buffer.m_Name);
    glDeleteBuffers(1, &buffer.m_Name);
    buffer.m_Name = 0;
}
} // namespace

void CGpuBuffer::Create(const void* data, uint64_t size, uint64_t stamp)
{
    DropGlBuffer(*this);
    m_Size = 0;
    m_Stamp = 0;
    if (size == 0)
        return;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenBuffers(1, &m_Name);
    m_Size = size;
    BindGpuBuffer(m_Kind, m_Name);
    const GLbitfield flags = m_Kind == kGpuBufferUnpack && data != nullptr ? GL_MAP_WRITE_BIT
                                                                          : GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT;
    glBufferStorage(kBufferTargets[m_Kind], static_cast<GLsizeiptr>(size), data, flags);
    if (stamp != kStampAlways)
        m_Stamp = stamp;
}

bool CGpuBuffer::Update(const void* data, uint64_t size, uint64_t stamp)
{
    if (m_Stamp >= stamp && stamp != kStampAlways)
        return false;
    if (m_Size < size)
        Release();
    if (m_Name != 0)
    {
        if (stamp != kStampAlways)
            m_Stamp = stamp;
        BindGpuBuffer(m_Kind, m_Name);
        glInvalidateBufferData(m_Name);
        glBufferSubData(kBufferTargets[m_Kind], 0, static_cast<GLsizeiptr>(size), data);
    }
    else
        Create(data, size, stamp);
    return true;
}

void CGpuBuffer::Release()
{
    DropGlBuffer(*this);
    m_Size = 0;
    m_Staged = 0;
    m_Stamp = 0;
    std::free(m_Staging);
    m_Staging = nullptr;
    m_StagingSize = 0;
}

uint8_t* CGpuBuffer::Reserve(uint64_t bytes)
{
    const uint64_t start = m_Staged;
    m_Staged = AlignUp(start + bytes, GetBufferAlignment(m_Kind));
    if (m_Staging == nullptr || m_StagingSize < m_Staged)
    {
        void* grown = std::realloc(m_Staging, m_Staged);
        if (grown == nullptr)
        {
            m_Staged = start;
            return nullptr;
        }
        m_Staging = static_cast<uint8_t*>(grown);
        m_StagingSize = m_Staged;
    }
    return m_Staging + start;
}

// ---- Pools -------------------------------------------------------------------------------------------

CGpuBuffer* PopVertexBuffer(int32_t& index)
{
    return g_VertexBuffers.Pop(index);
}

CGpuBuffer* PopIndexBuffer(int32_t& index)
{
    return g_IndexBuffers.Pop(index);
}

CGpuBuffer* PopConstantBuffer(int32_t& index)
{
    return g_ConstantBuffers.Pop(index);
}

SProgramRecord* PopProgram(int32_t& index)
{
    return g_Programs.Pop(index);
}

void PushVertexBuffer(int32_t index)
{
    g_VertexBuffers.Push(index);
}

void PushIndexBuffer(int32_t index)
{
    g_IndexBuffers.Push(index);
}

void PushConstantBuffer(int32_t index)
{
    if (index >= static_cast<int32_t>(kFixedConstantBuffers))
        g_ConstantBuffers.Push(index);
}

void PushProgram(int32_t index)
{
    g_Programs.Push(index);
}

uint32_t GetLiveVertexBufferCount()
{
    return g_VertexBuffers.size - static_cast<uint32_t>(g_VertexBuffers.free.size());
}

uint32_t GetLiveIndexBufferCount()
{
    return g_IndexBuffers.size - static_cast<uint32_t>(g_IndexBuffers.free.size());
}

CGpuBuffer* GetVertexBufferAt(int32_t index)
{
    return g_VertexBuffers.At(index);
}

CGpuBuffer* GetIndexBufferAt(int32_t index)
{
    return g_IndexBuffers.At(index);
}

CGpuBuffer* GetConstantBufferAt(int32_t index)
{
    return g_ConstantBuffers.At(index);
}

SProgramRecord* GetProgramAt(int32_t index)
{
    return g_Programs.At(index);
}

uint32_t AllocTextureSlot()
{
    for (uint32_t i = 1; i < g_TextureCount; ++i)
        if (g_Textures[i].name == 0)
            return i;
    if (g_TextureCount >= kTexturePoolSize)
    {
        // Beyond the last record there is nothing to hand out: refuse.
        if (!g_TexturePoolLogged)
            PrintLog(kLogError, u"Running out of texture indexes, prepare for crashing...");
        g_TexturePoolLogged = true;
        return 0;
    }
    if (g_TextureCount == kTexturePoolSize - 1 && !g_TexturePoolLogged)
    {
        PrintLog(kLogError, u"Running out of texture indexes, prepare for crashing...");
        g_TexturePoolLogged = true;
    }
    const uint32_t id = g_TextureCount++;
    g_Textures[id].index = static_cast<int32_t>(id);
    return id;
}

STextureRecord* GetTextureRecord(uint32_t id)
{
    return id != 0 && id < kTexturePoolSize ? &g_Textures[id] : nullptr;
}

// ---- Texture units ---------------------------------------------------------------------------------

void SetActiveTextureUnit(uint32_t unit)
{
    if (g_State.activeUnit == static_cast<int32_t>(unit))
        return;
    g_State.activeUnit = static_cast<int32_t>(unit);
    glActiveTexture(GL_TEXTURE0 + unit);
}

void BindTextureUnit(uint32_t unit, uint32_t id)
{
    if (unit >= kTextureUnits || g_State.units[unit] == id)
        return;
    SetActiveTextureUnit(unit);
    if (const STextureRecord* previous = GetTextureRecord(g_State.units[unit]))
        if (previous->target != 0)
            glBindTexture(previous->target, 0);
    if (const STextureRecord* record = GetTextureRecord(id))
        if (record->name != 0)
            glBindTexture(record->target, record->name);
    g_State.units[unit] = id;
}

uint32_t GetTextureUnitBinding(uint32_t unit)
{
    return unit < kTextureUnits ? g_State.units[unit] : 0;
}

void UnbindTextureEverywhere(uint32_t id)
{
    for (uint32_t unit = 0; unit < kTextureUnits; ++unit)
        if (g_State.units[unit] == id)
            BindTextureUnit(unit, 0);
}

// ---- Cached setters ------------------------------------------------------------------------------------

void SetBlendMode(uint32_t mode)
{
    if (g_State.blendMode == mode)
        return;
    const bool wasOn = g_State.blendMode != 0;
    g_State.blendMode = mode;
    if (mode == 0)
    {
        glDisable(GL_BLEND);
        return;
    }
    if (!wasOn)
        glEnable(GL_BLEND);
    switch (mode)
    {
    case 1: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    case 2: glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    case 3: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    case 4: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE); break;
    case 5: glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    default: break;
    }
}

void SetDepthFunc(uint32_t func)
{
    static const GLenum kFuncs[9] = {0, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                                     GL_ALWAYS};
    if (g_State.depthFunc == func || func > 8)
        return;
    const bool wasOn = g_State.depthFunc != 0;
    g_State.depthFunc = func;
    if (func == 0)
    {
        glDisable(GL_DEPTH_TEST);
        return;
    }
    if (!wasOn)
        glEnable(GL_DEPTH_TEST);
    glDepthFunc(kFuncs[func]);
}

void SetStencilTest(uint32_t mode, uint32_t reference)
{
    // The stencil comparisons run in their own order, not the depth table's.
    static const GLenum kFuncs[9] = {0, GL_NEVER, GL_GREATER, GL_EQUAL, GL_GEQUAL, GL_LESS, GL_NOTEQUAL, GL_LEQUAL,
                                     GL_ALWAYS};
    if (mode > 8)
        return;
    if (mode == 0)
    {
        if (g_State.stencilMode != 0)
            glDisable(GL_STENCIL_TEST);
        g_State.stencilMode = 0;
        return;
    }
    if (g_State.stencilMode == mode && g_State.stencilRef == reference && g_State.stencilFuncMask == 255)
        return;
    if (g_State.stencilMode == 0)
        glEnable(GL_STENCIL_TEST);
    glStencilFunc(kFuncs[mode], static_cast<GLint>(reference), 255);
    g_State.stencilMode = mode;
    g_State.stencilRef = reference;
    g_State.stencilFuncMask = 255;
}

void SetStencilOp(uint32_t operation)
{
    if (g_State.stencilOp == operation)
        return;
    g_State.stencilOp = operation;
    glStencilOp(GL_KEEP, GL_KEEP, operation);
}

void SetStencilMask(uint32_t mask)
{
    if (g_State.stencilMask == mask)
        return;
    g_State.stencilMask = mask;
    glStencilMask(mask);
}

void SetCullMode(uint32_t mode)
{
    if (g_State.cullMode == mode || mode > 2)
        return;
    const uint32_t previous = g_State.cullMode;
    g_State.cullMode = mode;
    if (mode == 2)
    {
        glDisable(GL_CULL_FACE);
        return;
    }
    if (previous == 2)
        glEnable(GL_CULL_FACE);
    glCullFace(mode == 0 ? GL_FRONT : GL_BACK);
}

void SetColorMask(bool r, bool g, bool b, bool a)
{
    bool* mask = g_State.colorMask;
    if (mask[0] == r && mask[1] == g && mask[2] == b && mask[3] == a)
        return;
    mask[0] = r;
    mask[1] = g;
    mask[2] = b;
    mask[3] = a;
    glColorMask(r, g, b, a);
}

void SetDepthWrite(bool write)
{
    if (g_State.depthWrite == write)
        return;
    g_State.depthWrite = write;
    glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void SetWireframe(bool wireframe)
{
    if (g_State.wireframe == wireframe)
        return;
    g_State.wireframe = wireframe;
    glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
}

void SetDepthBias(float bias)
{
    if (g_State.depthBias == bias)
        return;
    g_State.depthBias = bias;
    if (bias == 0.0f)
    {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, 0.0f);
        return;
    }
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(bias * 0.001f, bias);
}

void SetMultisample(bool enable)
{
    if (g_State.multisample == enable)
        return;
    g_State.multisample = enable;
    SetEnabled(GL_MULTISAMPLE, enable);
}

void SetAlphaToCoverage(bool enable)
{
    if (g_State.alphaToCoverage == enable)
        return;
    g_State.alphaToCoverage = enable;
    SetEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, enable);
}

void SetSampleShading(float rate)
{
    if (g_State.sampleShading == rate)
        return;
    const float previous = g_State.sampleShading;
    g_State.sampleShading = rate;
    glMinSampleShading(rate);
    if (previous == 0.0f)
        glEnable(GL_SAMPLE_SHADING);
    else if (rate == 0.0f)
        glDisable(GL_SAMPLE_SHADING);
}

void SetClipPlaneCount(uint32_t count)
{
    if (count > 6)
        count = 6;
    if (g_State.clipPlanes == count)
        return;
    for (uint32_t i = 0; i < 6; ++i)
    {
        const bool was = i < g_State.clipPlanes;
        const bool on = i < count;
        if (was != on)
            SetEnabled(GL_CLIP_DISTANCE0 + i, on);
    }
    g_State.clipPlanes = count;
}

void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    int32_t* v = g_State.viewport;
    if (v[0] == x && v[1] == y && v[2] == width && v[3] == height)
        return;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
    glViewport(x, y, width, height);
}

void GetViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    x = g_State.viewport[0];
    y = g_State.viewport[1];
    width = g_State.viewport[2];
    height = g_State.viewport[3];
}

void ClearColor(float r, float g, float b, float a)
{
    float* c = g_State.clear;
    if (c[0] != r || c[1] != g || c[2] != b || c[3] != a)
    {
        c[0] = r;
        c[1] = g;
        c[2] = b;
        c[3] = a;
        glClearColor(r, g, b, a);
    }
    glClear(GL_COLOR_BUFFER_BIT);
}

void ClearDepth()
{
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
}

void ClearStencil()
{
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
}

void ClearColorDepth()
{
    float* c = g_State.clear;
    if (c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0)
    {
        c[0] = c[1] = c[2] = c[3] = 0;
        glClearColor(0, 0, 0, 0);
    }
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void SetReadBufferColor0()
{
    if (g_State.readBuffer == GL_COLOR_ATTACHMENT0)
        return;
    g_State.readBuffer = GL_COLOR_ATTACHMENT0;
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void UseProgram(uint32_t id)
{
    const int32_t index = static_cast<int32_t>(id) - 1;
    if (g_State.program == index)
        return;
    g_State.program = index;
    const SProgramRecord* record = GetProgramAt(index);
    glUseProgram(record != nullptr ? record->name : 0);
}

uint32_t GetCurrentProgram()
{
    return static_cast<uint32_t>(g_State.program + 1);
}

void MemoryBarrier(uint32_t kind)
{
    static const GLbitfield kBits[4] = {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_TEXTURE_FETCH_BARRIER_BIT,
                                        GL_TEXTURE_UPDATE_BARRIER_BIT, GL_BUFFER_UPDATE_BARRIER_BIT};
    if (kind < 4)
        glMemoryBarrier(kBits[kind]);
}

void DispatchCompute(uint32_t x, uint32_t y)
{
    glDispatchCompute(x, y, 1);
}

// ---- Snapshot ----------------------------------------------------------------------------------------

void SaveRenderState()
{
    SSnapshot& s = g_Snapshot;
    s.targetCount = g_State.targetCount;
    s.color = g_State.color[0];
    s.depth = g_State.depth;
    s.depthFunc = g_State.depthFunc;
    s.depthWrite = g_State.depthWrite;
    s.depthBias = g_State.depthBias;
    s.blendMode = g_State.blendMode;
    s.wireframe = g_State.wireframe;
    std::memcpy(s.colorMask, g_State.colorMask, sizeof s.colorMask);
    std::memcpy(s.viewport, g_State.viewport, sizeof s.viewport);
    s.program = GetCurrentProgram();
    s.alphaToCoverage = g_State.alphaToCoverage;
    std::memcpy(s.units, g_State.units, sizeof s.units);
    s.sampleShading = g_State.sampleShading;
}

void RestoreRenderState()
{
    const SSnapshot& s = g_Snapshot;
    SetRenderTargetCount(s.targetCount);
    if (s.targetCount != 0)
    {
        if (s.color.id != -1)
            SetColorTarget(0, static_cast<uint32_t>(s.color.id), s.color.layer, s.color.level);
        if (s.depth.id != -1)
            SetDepthTarget(s.depth.id, s.depth.layer, s.depth.level);
    }
    SetDepthFunc(s.depthFunc);
    SetDepthWrite(s.depthWrite);
    SetDepthBias(s.depthBias);
    SetBlendMode(s.blendMode);
    SetWireframe(s.wireframe);
    SetColorMask(s.colorMask[0], s.colorMask[1], s.colorMask[2], s.colorMask[3]);
    SetViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    UseProgram(s.program);
    SetAlphaToCoverage(s.alphaToCoverage);
    SetSampleShading(s.sampleShading);
    for (uint32_t unit = 0; unit < kTextureUnits; ++unit)
        if (g_State.units[unit] != s.units[unit])
            BindTextureUnit(unit, s.units[unit]);
}

void ForgetSnapshotTexture(uint32_t id)
{
    if (g_Snapshot.color.id == static_cast<int64_t>(id))
        g_Snapshot.color.id = 0;
}

SAttachment& ColorAttachmentCache(uint32_t attachment)
{
    return g_State.color[attachment & 3];
}

SAttachment& DepthAttachmentCache()
{
    return g_State.depth;
}

bool& DepthAttachmentIsStencil()
{
    return g_State.depthIsStencil;
}

uint32_t& RenderTargetCountCache()
{
    return g_State.targetCount;
}

uint32_t& DrawBufferCountCache()
{
    return g_State.drawBufferCount;
}

uint32_t GetEngineFramebuffer()
{
    return g_Device.framebuffer;
}

// ---- Vendor and driver rules ---------------------------------------------------------------------------

namespace
{
constexpr const char16_t* kUnsupportedCaption = u"Unsupported graphics card or driver update required";
constexpr const char16_t* kUnsupportedText =
    u"Try to update your drivers. Intel and AMD R9, R7 and older graphics cards are not supported due to the lack "
    u"of some hardware features used in this game.";
constexpr const char16_t* kUpdateCaption = u"Graphics card drivers need to be updated";
constexpr const char16_t* kNvidiaPage = u"https://www.nvidia.com/Download/index.aspx";
constexpr const char16_t* kAmdPage = u"https://www.amd.com/en/support";

bool Has(const std::u16string& text, const char16_t* part)
{
    return text.find(part) != std::u16string::npos;
}
} // namespace

SGpuVerdict JudgeGpu(const std::u16string& vendorText, const std::u16string& versionText, int glMajor, int glMinor)
{
    SGpuVerdict verdict;
    if (Has(vendorText, u"ATI") || Has(vendorText, u"AMD"))
        verdict.vendor = kGpuVendorAmd;
    else if (Has(vendorText, u"NVIDIA"))
        verdict.vendor = kGpuVendorNvidia;
    else if (Has(vendorText, u"Intel"))
        verdict.vendor = kGpuVendorIntel;

    if (verdict.vendor == kGpuVendorIntel)
    {
        verdict.fatal = true;
        verdict.logLevel = 8;
        verdict.log = u"INTEL graphics cards detected";
        verdict.caption = u"INTEL graphics cards are NOT supported.";
        verdict.text = u"But if you own a dual GPU system make sure to configure other OpenGL GPU in your driver "
                       u"settings for this game.";
        return verdict;
    }
    if (glMajor < 4 || (glMajor == 4 && glMinor < 5))
    {
        verdict.fatal = true;
        verdict.logLevel = 8;
        verdict.log = kUnsupportedCaption;
        verdict.caption = kUnsupportedCaption;
        verdict.text = kUnsupportedText;
        return verdict;
    }
    if (verdict.vendor == kGpuVendorNvidia)
    {
        // The driver number follows the GL version at a fixed place; a shorter text has none.
        unsigned major = 0;
        unsigned minor = 0;
        if (versionText.size() > 21)
        {
            const std::string tail = ToUtf8(versionText.c_str() + 21);
            if (std::sscanf(tail.c_str(), "%u.%u", &major, &minor) >= 1 && major < 500)
            {
                verdict.logLevel = 4;
                verdict.log = u"Detected outdated NVIDIA graphics card driver";
                verdict.caption = kUpdateCaption;
                verdict.text = std::u16string(u"You may experience issues during shader compilation.\n\nPlease update "
                                              u"your drivers from ") +
                               kNvidiaPage;
            }
        }
    }
    else if (verdict.vendor == kGpuVendorAmd)
    {
        if (Has(versionText, u"Context 22.10.") || Has(versionText, u"Context 22.7."))
        {
            verdict.fatal = true;
            verdict.logLevel = 8;
            verdict.log = u"Unsupported Microsoft AMD graphics card drivers, update required";
            verdict.caption = kUpdateCaption;
            verdict.text = std::u16string(u"Try to update your drivers from ") + kAmdPage +
                           u".\n\nPlease, do not update your drivers from Microsoft Update.";
        }
        else if (Has(versionText, u"Context 22.") || Has(versionText, u"Context 21."))
        {
            verdict.logLevel = 8;
            verdict.log = u"Detected outdated AMD graphics card driver";
            verdict.caption = kUpdateCaption;
            verdict.text =
                std::u16string(u"You may experience issues during gameplay.\n\nPlease update your drivers from ") +
                kAmdPage;
        }
    }
    return verdict;
}

// ---- Start-up -------------------------------------------------------------------------------------------

namespace
{
[[noreturn]] void FailDevice(const std::u16string& caption, const std::u16string& text)
{
    ShowOsMessageBox(caption.c_str(), text.c_str(), -1);
    std::exit(1);
}

[[noreturn]] void FailUnsupported()
{
    PrintLog(kLogError, u"%ls", kUnsupportedCaption);
    FailDevice(kUnsupportedCaption, kUnsupportedText);
}

void ResetStateCaches()
{
    g_State = SState{};
}

// Puts OpenGL into the state the caches start from.
void ApplyStartState()
{
    glGenFramebuffers(1, &g_Device.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glDisable(GL_DITHER);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glFrontFace(GL_CCW);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_CLAMP);
    glDepthRange(-1.0, 1.0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_ALWAYS, 0, 255);
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_SAMPLE_SHADING);
    glDisable(GL_SAMPLE_ALPHA_TO_ONE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glClearColor(0, 0, 0, 0);
    glGenVertexArrays(1, &g_Device.vertexArray);
    glBindVertexArray(g_Device.vertexArray);
    SetGlSwapInterval(0);
    if (glMaxShaderCompilerThreadsARB != nullptr)
        glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
    ResetStateCaches();
}
} // namespace

bool StartRenderDevice()
{
    if (g_Device.running)
        return true;
    if (!InitWindowSystem())
    {
        PrintLog(kLogError, u"OGL : no display, the render device is not started");
        return false;
    }
    g_Device.window = CreatePlatformWindow(u"Render:Full", 0, 0, 4, 4, nullptr);
    if (g_Device.window == nullptr)
        FailUnsupported();
    std::string error;
    g_Device.context = CreateGlContext(g_Device.window, 4, 5, error);
    const bool versionMet = g_Device.context != nullptr;
    // A driver that cannot give 4.5 still names itself through its default context, so the
    // log and the vendor rules see who refused.
    if (!versionMet)
        g_Device.context = CreateGlContext(g_Device.window, 0, 0, error);
    if (g_Device.context == nullptr)
    {
        PrintLog(kLogError, u"OGL : %hs", error.c_str());
        FailUnsupported();
    }
    PinGlDriverModules();
    if (!LoadGlEntryPoints(error))
        PrintLog(kLogError, u"OGL : %hs", error.c_str());

    g_Device.vendorText = GlText(GL_VENDOR);
    PrintLog(kLogInfo, u"OpenGL GPU vendor string : %ls", g_Device.vendorText.c_str());
    g_Device.rendererText = GlText(GL_RENDERER);
    g_Device.versionText = u"Opengl v" + GlText(GL_VERSION);
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (!versionMet)
        major = minor = 0;
    const SGpuVerdict verdict = JudgeGpu(g_Device.vendorText, g_Device.versionText, major, minor);
    g_Device.vendor = verdict.vendor;
    if (!verdict.log.empty())
        PrintLog(verdict.logLevel, u"%ls", verdict.log.c_str());
    if (verdict.fatal)
        FailDevice(verdict.caption, verdict.text);
    if (!verdict.caption.empty())
        ShowOsMessageBox(verdict.caption.c_str(), verdict.text.c_str(), -1);
    g_Device.versionText += u" GLSL Shaders " + GlText(GL_SHADING_LANGUAGE_VERSION);
    SetPixelFormatBc7Support(g_Device.vendor == kGpuVendorNvidia);

    g_Device.glsl = 450;
    g_Device.current = g_Device.window;
    g_Device.forceCurrent = false;
    ApplyStartState();
    glGetIntegerv(GL_MAX_SAMPLES, &g_Device.maxSamples);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &g_Device.maxUniformBlock);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &g_Device.maxArrayLayers);
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    g_Device.extensions.clear();
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
            g_Device.extensions.emplace_back(reinterpret_cast<const char*>(name));
    PrintLog(kLogInfo, u"GPU : %ls %ls", g_Device.vendorText.c_str(), g_Device.rendererText.c_str());
    PrintLog(kLogInfo, u"Using %ls", g_Device.versionText.c_str());
    InitDeviceDraw();
    while (glGetError() != GL_NO_ERROR)
    {
    }
    g_Device.running = true;
    return true;
}

void DestroyRenderDevice()
{
    if (!g_Device.running)
        return;
    // Modules the driver or the window layer loaded since start-up are kept as well.
    PinGlDriverModules();
    MakeContextCurrent(nullptr);
    ReleaseReadBackBuffers();
    for (uint32_t i = 0; i < kFixedConstantBuffers; ++i)
        g_ConstantBuffers.records[i].Release();
    for (uint32_t i = 0; i < kBufferPoolSize; ++i)
        g_VertexBuffers.records[i].Release();
    glDeleteFramebuffers(1, &g_Device.framebuffer);
    glDeleteVertexArrays(1, &g_Device.vertexArray);
    g_Device.framebuffer = 0;
    g_Device.vertexArray = 0;
    ShutdownDeviceDraw();
    DestroyGlContext(g_Device.context);
    DestroyPlatformWindow(g_Device.window);
    g_Device.context = nullptr;
    g_Device.window = nullptr;
    g_Device.current = nullptr;
    g_Device.forceCurrent = true;
    g_Device.vsync.clear();
    g_Device.running = false;
    ResetStateCaches();
}

bool IsRenderDeviceRunning()
{
    return g_Device.running;
}

uint32_t GetGpuVendor()
{
    return g_Device.vendor;
}

uint32_t GetGlslVersion()
{
    return g_Device.glsl;
}

const std::u16string& GetGpuVendorText()
{
    return g_Device.vendorText;
}

const std::u16string& GetGpuRendererText()
{
    return g_Device.rendererText;
}

const std::u16string& GetGpuVersionText()
{
    return g_Device.versionText;
}

uint32_t GetUniformArrayStride(uint32_t type)
{
    return g_Device.vendor == kGpuVendorNvidia ? GetVertexTypeBytes(type) : 16;
}

int32_t GetDeviceMaxSamples()
{
    return g_Device.maxSamples;
}

int32_t GetDeviceMaxUniformBlockSize()
{
    return g_Device.maxUniformBlock;
}

int32_t GetDeviceMaxArrayLayers()
{
    return g_Device.maxArrayLayers;
}

bool HasContextExtension(const char* name)
{
    for (const std::string& extension : g_Device.extensions)
        if (extension == name)
            return true;
    return false;
}

WindowHandle GetDeviceWindow()
{
    return g_Device.window;
}

void MakeContextCurrent(WindowHandle window)
{
    if (g_Device.context == nullptr)
        return;
    if (window == nullptr)
        window = g_Device.window;
    if (window != g_Device.current || g_Device.forceCurrent)
        MakeGlContextCurrent(g_Device.context, window);
    g_Device.forceCurrent = false;
    g_Device.current = window;
}

void ForgetCurrentWindow(WindowHandle window)
{
    if (g_Device.current == window)
        g_Device.current = nullptr;
    g_Device.vsync.erase(window);
}

void SwapWindowBuffers(WindowHandle window)
{
    SwapGlWindow(window);
}

void SetSwapInterval(bool on)
{
    if (g_Device.context == nullptr || g_Device.current == nullptr)
        return;
    auto found = g_Device.vsync.find(g_Device.current);
    if (found == g_Device.vsync.end())
        found = g_Device.vsync.emplace(g_Device.current, GetGlSwapInterval() != 0).first;
    if (found->second == on)
        return;
    found->second = on;
    // Adaptive first; a driver without it gets plain vertical sync.
    const bool accepted = on ? (SetGlSwapInterval(-1) || SetGlSwapInterval(1)) : SetGlSwapInterval(0);
    if (!accepted && !g_Device.swapRefusalLogged)
    {
        g_Device.swapRefusalLogged = true;
        PrintLog(kLogWarning, u"OGL : the display refuses to change the swap interval");
    }
}

bool GetSwapIntervalState()
{
    auto found = g_Device.vsync.find(g_Device.current);
    return found != g_Device.vsync.end() && found->second;
}

void ReadBackBufferRGBA8(std::vector<uint8_t>& destination, uint32_t width, uint32_t height)
{
    destination.resize(static_cast<size_t>(width) * height * 4);
    if (destination.empty())
        return;
    // Straight to client memory, whatever pack buffer a caller left bound.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    g_State.boundBuffers[kGpuBufferPack] = 0;
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                 destination.data());
}

bool SaveBackBufferPng(const std::string& path, uint32_t width, uint32_t height)
{
    if (!g_Device.running || width == 0 || height == 0)
        return false;
    GLint framebuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    g_State.readBuffer = 0;
    return WritePngRgba8(path, pixels.data(), static_cast<int>(width), static_cast<int>(height), true);
}
