// The render module's screen triangle and unit cube draws, and the switching of texture nodes by
// their usage.
#include "engine/core/Log.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/SystemRender.h"

namespace
{
// Both ids are a pool index plus one, so 0 means that no buffer has been made yet. They are shared
// by all callers of the static draws.
uint32_t g_ScreenTriangleBuffer = 0;
uint32_t g_CubeBuffer = 0;

// Four half floats a vertex; the triangle covers the whole clip-space square.
const uint16_t kScreenTriangle[12] = {0xBC00, 0xBC00, 0, 0, 0x4200, 0xBC00, 0, 0, 0xBC00, 0x4200, 0, 0};

// Position, face normal.
const float kCube[24][6] = {
    {0, 0, 0, 0, 0, -1}, {1, 0, 0, 0, 0, -1}, {0, 1, 0, 0, 0, -1}, {1, 1, 0, 0, 0, -1},
    {0, 0, 1, 0, 0, 1},  {1, 0, 1, 0, 0, 1},  {0, 1, 1, 0, 0, 1},  {1, 1, 1, 0, 0, 1},
    {0, 0, 0, 0, -1, 0}, {0, 0, 1, 0, -1, 0}, {1, 0, 0, 0, -1, 0}, {1, 0, 1, 0, -1, 0},
    {0, 1, 0, 0, 1, 0},  {0, 1, 1, 0, 1, 0},  {1, 1, 0, 0, 1, 0},  {1, 1, 1, 0, 1, 0},
    {0, 0, 0, -1, 0, 0}, {0, 0, 1, -1, 0, 0}, {0, 1, 0, -1, 0, 0}, {0, 1, 1, -1, 0, 0},
    {1, 0, 0, 1, 0, 0},  {1, 0, 1, 1, 0, 0},  {1, 1, 0, 1, 0, 0},  {1, 1, 1, 1, 0, 0},
};
// Two triangles for each run of four vertices in kCube, every one wound counter-clockwise seen
// from outside the cube. Keep that order when editing, or face culling would drop some faces.
const uint32_t kCubeIndices[36] = {3,  1,  0,  2,  3,  0,  4,  5,  7,  4,  7,  6,  8,  10, 9,  10, 11, 9,
                                   12, 13, 14, 14, 13, 15, 16, 17, 18, 17, 19, 18, 20, 22, 21, 21, 22, 23};

// Made once; a pool with no room is logged and the draw is skipped rather than made from a
// buffer that does not exist.
bool MakeBuffer(uint32_t& id, const void* data, uint64_t bytes)
{
    if (id != 0)
        return true;
    int32_t index = -1;
    CGpuBuffer* buffer = PopVertexBuffer(index);
    if (buffer == nullptr)
    {
        // The id stays 0 on this path, so each later draw tries the pool again.
        PrintLog(kLogError, u"No enough vertex buffers, prepare to crash...");
        return false;
    }
    buffer->Create(data, bytes, kStampAlways);
    // Pool index 0 is stored as id 1, which keeps it apart from the "not made" value tested at the
    // top.
    id = static_cast<uint32_t>(index + 1);
    return true;
}

struct SUsageSetting
{
    uint32_t usage;
    CPropertyBool& (CSystemRender::*setting)();
};
} // namespace

// The caller sets the viewport and makes its program current first, since the uniforms are
// computed from the viewport as it stands at this call.
void CSystemRender::DrawScreenTriangle()
{
    if (!MakeBuffer(g_ScreenTriangleBuffer, kScreenTriangle, sizeof kScreenTriangle))
        return;
    // Four half floats of two bytes each give the stride of 8.
    BindVertexAttribute(0, g_ScreenTriangleBuffer, 8, 0, 8, true);
    int32_t x = 0, y = 0, width = 0, height = 0;
    GetViewport(x, y, width, height);
    const int32_t frame[2] = {width, height};
    // A zero-sized viewport gives zeros here instead of a division by zero. At 1280 x 720,
    // FrameSize is (1280, 720), ViewSize (1, 1) and PixelSize (1/1280, 1/720).
    const float view[2] = {width != 0 ? 1.0f : 0.0f, height != 0 ? 1.0f : 0.0f};
    const float pixel[2] = {width != 0 ? 1.0f / static_cast<float>(width) : 0.0f,
                            height != 0 ? 1.0f / static_cast<float>(height) : 0.0f};
    const float offset[2] = {static_cast<float>(x), static_cast<float>(y)};
    SetUniform("FrameSize", 11, frame, 1);
    SetUniform("ViewSize", 2, view, 1);
    SetUniform("PixelSize", 2, pixel, 1);
    SetUniform("ViewOffset", 2, offset, 1);
    DrawScreenTriangleRaw();
}

void CSystemRender::DrawCube()
{
    if (!MakeBuffer(g_CubeBuffer, kCube, sizeof kCube))
        return;
    // The stride of 24 steps over six floats, position and normal; attribute 1 is then a constant,
    // so the stored normals are not fed to it.
    BindVertexAttribute(0, g_CubeBuffer, 3, 0, 24, false);
    SetVertexAttrib3(1, 0.0f, 0.0f);
    DrawElementsFrom(3, kCubeIndices, 36, 1);
}

// MakeBuffer uploads again only for an id of 0. The destructor calls this while the device is
// still running.
void CSystemRender::ReleaseDrawBuffers()
{
    DestroyVertexBuffer(g_ScreenTriangleBuffer);
    DestroyVertexBuffer(g_CubeBuffer);
}

// The state set here replaces whatever the node had, so turning a setting on also enables matching
// nodes that were disabled for another reason.
void CSystemRender::ApplyTextureUsageSwitches(const std::vector<CHandle>& nodes)
{
    static const SUsageSetting kSettings[] = {{2, &CSystemRender::TextureNormalProperty},
                                              {4, &CSystemRender::TextureCavityProperty},
                                              {5, &CSystemRender::TextureOcclusionProperty},
                                              {7, &CSystemRender::TextureHeightProperty}};
    static const CName kUsage(u"Usage");
    for (const CHandle& handle : nodes)
    {
        CNode* node = handle.As<CNode>();
        if (node == nullptr)
            continue;
        // Nodes without a "Usage" enumeration are passed over.
        auto* usage = dynamic_cast<CPropertyEnumeration*>(node->FindProperty(kUsage).As<CProperty>());
        if (usage == nullptr)
            continue;
        // A usage outside the table leaves the node's state alone. With usage 5 and
        // TextureOcclusion false, the third entry matches and the node is disabled.
        for (const SUsageSetting& entry : kSettings)
            if (entry.usage == usage->GetIndex())
                node->SetState((this->*entry.setting)().Get() ? kStateEnabled : kStateDisabled);
    }
}
