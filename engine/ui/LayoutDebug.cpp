// The box outlines of debug drawing: the box, its margin box and the corner marks of its padding
// box, in the box's own pixel frame, drawn as lines with the current program.
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/scene/Material.h"
#include "engine/ui/Layout.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kVertexF32X3 = 3;
constexpr uint32_t kVertexF32X4 = 4;
constexpr uint32_t kPrimitiveLines = 2;
constexpr uint32_t kBlendAdditiveAlpha = 3;

// Shared line buffers, emptied at the start of each drawing.
std::vector<F32X3> g_Positions;
std::vector<F32X4> g_Colors;
std::vector<uint32_t> g_Indices;

// The program whose "TxModelViewProjection" location was looked up last, and that location.
uint32_t g_LocationProgram = 0xFFFFFFFFu;
int32_t g_Location = -1;

void AddLine(float x0, float y0, float x1, float y1, const F32X4& color)
{
    const uint32_t base = static_cast<uint32_t>(g_Positions.size());
    g_Positions.push_back(F32X3{x0, y0, 0.0f});
    g_Positions.push_back(F32X3{x1, y1, 0.0f});
    g_Colors.push_back(color);
    g_Colors.push_back(color);
    g_Indices.push_back(base);
    g_Indices.push_back(base + 1);
}

void AddOutline(float cx, float cy, float w, float h, const F32X4& color)
{
    const float l = cx - w / 2, r = cx + w / 2, b = cy - h / 2, t = cy + h / 2;
    AddLine(l, b, r, b, color);
    AddLine(r, b, r, t, color);
    AddLine(r, t, l, t, color);
    AddLine(l, t, l, b, color);
}

void AddCorners(float cx, float cy, float w, float h, const F32X4& color)
{
    const float l = cx - w / 2, r = cx + w / 2, b = cy - h / 2, t = cy + h / 2;
    const float m = std::min(std::fabs(w), std::fabs(h)) / 10.0f;
    AddLine(l, b, l + m, b, color);
    AddLine(l, b, l, b + m, color);
    AddLine(r, b, r - m, b, color);
    AddLine(r, b, r, b + m, color);
    AddLine(r, t, r - m, t, color);
    AddLine(r, t, r, t - m, color);
    AddLine(l, t, l + m, t, color);
    AddLine(l, t, l, t - m, color);
}
} // namespace

bool CTxLayout::DrawDebug(const F32X4X4& viewProjection, float)
{
    // Only the node the own reference names: the default rules draw no outlines.
    m_Layout.Pull();
    auto* layout = dynamic_cast<CLayout*>(m_Layout.GetTargetNode().As<CNode>());
    if (layout == nullptr)
        return true;
    const F32X3 color = layout->ColorGlobalProperty().Get();
    const F32X3 scale = m_ScaleProperty.Get();
    const CLayoutRecord& r = m_Record;
    g_Positions.clear();
    g_Colors.clear();
    g_Indices.clear();
    AddOutline(0.0f, 0.0f, scale.x, scale.y, F32X4{color.x, color.y, color.z, 1.0f});
    AddOutline((r.margin.y - r.margin.x) / 2, (r.margin.z - r.margin.w) / 2, r.margin.x + r.margin.y + scale.x,
               r.margin.z + r.margin.w + scale.y, F32X4{color.x, color.y, color.z, 0.4f});
    AddCorners((r.padding.x - r.padding.y) / 2, (r.padding.w - r.padding.z) / 2, scale.x - r.padding.x - r.padding.y,
               scale.y - r.padding.z - r.padding.w, F32X4{color.x, color.y, color.z, 0.25f});

    // The box's frame without its scale: the outlines are in pixels already.
    F32X4X4 frame = m_TxGlobalProperty.Get();
    for (int row = 0; row < 3; ++row)
    {
        float* m = &frame.m[row * 4];
        const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (length > 0.0f)
            for (int c = 0; c < 3; ++c)
                m[c] /= length;
    }
    F32X4X4 mvp;
    MultiplyMatrix4x4(mvp, frame, viewProjection);
    const uint32_t program = GetCurrentProgram();
    if (program != g_LocationProgram)
    {
        g_LocationProgram = program;
        g_Location = GetUniformLocation("TxModelViewProjection");
    }
    SetUniformAt(g_Location, kUniformMat4, mvp.m, 1);
    SetVertexStream(0, g_Positions.data(), kVertexF32X3, static_cast<uint32_t>(g_Positions.size()));
    SetVertexStream(2, g_Colors.data(), kVertexF32X4, static_cast<uint32_t>(g_Colors.size()));
    SetDepthFunc(0);
    SetWireframe(true);
    SetBlendMode(kBlendAdditiveAlpha);
    DrawElementsFrom(kPrimitiveLines, g_Indices.data(), static_cast<uint32_t>(g_Indices.size()), 1);
    SetWireframe(false);
    return true;
}
