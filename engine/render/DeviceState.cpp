// The device's state caches: buffer bindings, texture units, the pipeline state setters that
// reach OpenGL only on a change, and the snapshot the post-effect passes save and restore.
#include "engine/render/DeviceInternal.h"
#include "engine/render/DeviceTexture.h"

#include <cstring>

namespace
{
// Differs from 0 as well as from real names, so the first bind of each kind reaches OpenGL even
// when it binds 0.
constexpr uint32_t kUnknownBinding = ~0u;

// The setters skip a call when the cache already holds the value, so these defaults must match the
// state OpenGL has after start-up. Changing one without the other makes the first matching call do
// nothing.
struct SState
{
    int32_t activeUnit = -1;
    int32_t program = -1; ///< pool index, -1 = none
    uint32_t readBuffer = 0;
    uint32_t boundBuffers[kGpuBufferKinds] = {kUnknownBinding, kUnknownBinding, kUnknownBinding, kUnknownBinding,
                                              kUnknownBinding};
    // -1 means not asked yet; 0 is a valid answer meaning no alignment.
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
    // Texture pool ids, not OpenGL names; 0 is an empty unit.
    uint32_t units[kTextureUnits] = {};
};
SState g_State;

// There is one snapshot, not a stack, so a second save overwrites the first. Of the colour targets
// it keeps attachment 0, and it leaves out the cull mode, stencil state, clip planes,
// multisampling and clear colour: a pass that changes those has to put them back itself.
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

void SetEnabled(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}
} // namespace

// Asks the driver once per kind and keeps the answer until the caches are reset. Vertex and index
// buffers return 0, which AlignUp takes as no padding.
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

// A bind made elsewhere must be reported through NoteBoundGpuBuffer, or this test compares with a
// stale name. The index buffer binding is part of the vertex array object, so its entry holds for
// the one that was bound at the time.
void BindGpuBuffer(uint32_t kind, uint32_t name)
{
    if (kind >= kGpuBufferKinds || g_State.boundBuffers[kind] == name)
        return;
    g_State.boundBuffers[kind] = name;
    glBindBuffer(kGpuBufferTargets[kind], name);
}

uint32_t GetBoundGpuBuffer(uint32_t kind)
{
    return kind < kGpuBufferKinds ? g_State.boundBuffers[kind] : 0;
}

void ResetStateCaches()
{
    // This also forgets the queried alignments, which are asked for again on next use. The
    // snapshot is not touched.
    g_State = SState{};
}

void NoteBoundGpuBuffer(uint32_t kind, uint32_t name)
{
    if (kind < kGpuBufferKinds)
        g_State.boundBuffers[kind] = name;
}

void NoteReadBuffer(uint32_t buffer)
{
    g_State.readBuffer = buffer;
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
    // glBindTexture acts on the active unit, so the unit has to be selected before either bind
    // below.
    SetActiveTextureUnit(unit);
    // Each unit has a separate binding per target. Without clearing the old one, a cube map would
    // stay bound beside a 2D texture that replaces it.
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

// Call this while the record still has its target, because BindTextureUnit needs it to unbind.
// Clearing the ids also matters when a slot is reused: the new texture would otherwise look
// already bound.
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
    // Read before the cache is overwritten, so that GL_BLEND is enabled only when coming from mode
    // 0.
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
    // Ordinary alpha blending: colour 0.8 with alpha 0.5 over 0.4 gives 0.4 + 0.2 = 0.6. The
    // separate alpha factors use ONE for the source, so its alpha is not multiplied by itself.
    case 1:
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    // Multiplies the target by the source colour; the source alpha does not affect the colour.
    case 2:
        glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    // Adds the source scaled by its alpha to the unchanged target colour.
    case 3:
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    // Same colour result as mode 3, but the target's alpha is kept as it is.
    case 4:
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        break;
    // For colours already multiplied by their alpha: 0.4 with alpha 0.5 over 0.4 gives 0.4 + 0.2 =
    // 0.6, as mode 1 does with 0.8.
    case 5:
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    default:
        break;
    }
}

// Code 0 turns the test off, 1 to 8 index the table, and larger codes are ignored. With the test
// off OpenGL writes no depth either, whatever SetDepthWrite was given.
void SetDepthFunc(uint32_t func)
{
    static const GLenum kFuncs[9] = {0,          GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                     GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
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

// OpenGL compares the reference with the stored value, in that order, so the mirrored table makes
// a code read as stored against reference. Mode 2 with reference 3 uses GL_GREATER: a stored 1
// passes because 3 > 1, and a stored 5 fails.
void SetStencilTest(uint32_t mode, uint32_t reference)
{
    // The stencil comparisons run in their own order, not the depth table's.
    static const GLenum kFuncs[9] = {0,       GL_NEVER,    GL_GREATER, GL_EQUAL, GL_GEQUAL,
                                     GL_LESS, GL_NOTEQUAL, GL_LEQUAL,  GL_ALWAYS};
    if (mode > 8)
        return;
    if (mode == 0)
    {
        if (g_State.stencilMode != 0)
            glDisable(GL_STENCIL_TEST);
        // The old reference stays cached, but mode 0 matches no enabled mode, so the next enabling
        // call sends the function again.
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

// Takes an OpenGL enum, not a small code. It applies when both the stencil and depth tests pass;
// either failure keeps the stored value.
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

// 0 culls front faces, 1 back faces, 2 none; larger values are ignored.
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
    // Culling is disabled in mode 2 alone, so only leaving that mode needs the enable; between 0
    // and 1 just the face changes.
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
    // A bias of 2 gives a slope factor of 0.002 and 2 constant units, so the constant part
    // dominates except on steep surfaces. The offset is enabled for filled polygons, so wireframe
    // drawing does not get it.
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
    // Equal rates have returned already, so a previous 0 means switching on and a new 0 switching
    // off. From 0.5 to 1 just the rate is sent.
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
    // Toggles just the planes that differ: going from 2 to 4 enables planes 2 and 3, and going
    // from 4 to 1 disables 1, 2 and 3.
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

// Answers from the cache without a query to OpenGL, so it gives zeros until SetViewport has been
// called.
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
    // The clear runs on each call; just the colour value is cached. It obeys the colour mask, so
    // masked channels keep their contents.
    glClear(GL_COLOR_BUFFER_BIT);
}

// glClear obeys the depth mask: with depth writes off, the depth buffer keeps its contents.
void ClearDepth()
{
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
}

// The clear obeys the stencil write mask, so bits outside the mask given to SetStencilMask
// survive.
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
        // The cache is updated with the zeros, so a later ClearColor with another colour knows it
        // has to send it.
        c[0] = c[1] = c[2] = c[3] = 0;
        glClearColor(0, 0, 0, 0);
    }
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A read buffer chosen elsewhere must be passed to NoteReadBuffer, otherwise this call may be
// skipped while another buffer is selected.
void SetReadBufferColor0()
{
    if (g_State.readBuffer == GL_COLOR_ATTACHMENT0)
        return;
    g_State.readBuffer = GL_COLOR_ATTACHMENT0;
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void UseProgram(uint32_t id)
{
    // Ids are pool indexes plus one: id 5 is record 4, and id 0 becomes -1, which has no record
    // and so unbinds the program.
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

// The bit names how the data will be used after the barrier, not how it was written. Kinds above 3
// do nothing.
void MemoryBarrier(uint32_t kind)
{
    static const GLbitfield kBits[4] = {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_TEXTURE_FETCH_BARRIER_BIT,
                                        GL_TEXTURE_UPDATE_BARRIER_BIT, GL_BUFFER_UPDATE_BARRIER_BIT};
    if (kind < 4)
        glMemoryBarrier(kBits[kind]);
}

void DispatchCompute(uint32_t x, uint32_t y)
{
    // The counts are work groups, not pixels; the shader's local size multiplies them.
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
    // Stored as an id rather than a pool index, ready to be given back to UseProgram.
    s.program = GetCurrentProgram();
    s.alphaToCoverage = g_State.alphaToCoverage;
    std::memcpy(s.units, g_State.units, sizeof s.units);
    s.sampleShading = g_State.sampleShading;
}

// Goes through the cached setters, so state the pass left unchanged costs no OpenGL call. The
// snapshot is not consumed and can be restored again.
void RestoreRenderState()
{
    const SSnapshot& s = g_Snapshot;
    SetRenderTargetCount(s.targetCount);
    if (s.targetCount != 0)
    {
        // -1 marks no attachment and is skipped, whereas id 0 is still passed on to
        // SetColorTarget.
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

// Keeps RestoreRenderState from attaching an id whose texture is gone or whose slot now holds
// another one.
void ForgetSnapshotTexture(uint32_t id)
{
    if (g_Snapshot.color.id == static_cast<int64_t>(id))
        g_Snapshot.color.id = 0;
}

// Hands out the cache entry itself, as the accessors below do. Writing to it makes no OpenGL call,
// so the caller must keep it in step with the real framebuffer. The index wraps: attachment 5
// reaches entry 1.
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
