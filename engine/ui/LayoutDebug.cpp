// The box outlines of debug drawing: the box, its margin box and the corner marks of its padding
// box, in the box's own pixel frame, handed to the renderer's line drawer.
#include "engine/core/MathUtil.h"
#include "engine/ui/Layout.h"

#include <algorithm>
#include <cmath>

namespace
{
void AddLine(CDebugLines& lines, float x0, float y0, float x1, float y1, const F32X4& color)
{
    const uint32_t base = static_cast<uint32_t>(lines.positions.size());
    lines.positions.push_back(F32X3{x0, y0, 0.0f});
    lines.positions.push_back(F32X3{x1, y1, 0.0f});
    lines.colours.push_back(color);
    lines.colours.push_back(color);
    lines.indices.push_back(base);
    lines.indices.push_back(base + 1);
}

void AddOutline(CDebugLines& lines, float cx, float cy, float w, float h, const F32X4& color)
{
    const float l = cx - w / 2, r = cx + w / 2, b = cy - h / 2, t = cy + h / 2;
    AddLine(lines, l, b, r, b, color);
    AddLine(lines, r, b, r, t, color);
    AddLine(lines, r, t, l, t, color);
    AddLine(lines, l, t, l, b, color);
}

void AddCorners(CDebugLines& lines, float cx, float cy, float w, float h, const F32X4& color)
{
    const float l = cx - w / 2, r = cx + w / 2, b = cy - h / 2, t = cy + h / 2;
    const float m = std::min(std::fabs(w), std::fabs(h)) / 10.0f;
    AddLine(lines, l, b, l + m, b, color);
    AddLine(lines, l, b, l, b + m, color);
    AddLine(lines, r, b, r - m, b, color);
    AddLine(lines, r, b, r, b + m, color);
    AddLine(lines, r, t, r - m, t, color);
    AddLine(lines, r, t, r, t - m, color);
    AddLine(lines, l, t, l + m, t, color);
    AddLine(lines, l, t, l, t - m, color);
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
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    AddOutline(lines, 0.0f, 0.0f, scale.x, scale.y, F32X4{color.x, color.y, color.z, 1.0f});
    AddOutline(lines, (r.margin.y - r.margin.x) / 2, (r.margin.z - r.margin.w) / 2, r.margin.x + r.margin.y + scale.x,
               r.margin.z + r.margin.w + scale.y, F32X4{color.x, color.y, color.z, 0.4f});
    AddCorners(lines, (r.padding.x - r.padding.y) / 2, (r.padding.w - r.padding.z) / 2,
               scale.x - r.padding.x - r.padding.y, scale.y - r.padding.z - r.padding.w,
               F32X4{color.x, color.y, color.z, 0.25f});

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
    // Drawn by the renderer's line drawer during a layer's debug drawing.
    SubmitDebugLines(mvp, lines);
    return true;
}
