/*
 * Builds coloured line lists for boxes, frusta and arcs, and draws them with one shared shader
 * program. Builders append points with matching colours, then index pairs offset by the list's
 * size on entry, so shapes can be combined in one list. DrawDebugLines selects the program and its
 * gamma, DrawLineList sets the matrix, and DrawLines checks the indices and issues the draw.
 * BeginDebugLinePass and EndDebugLinePass bracket the drawing through a shared flag and gamma; the
 * hook drawers do nothing while the flag is down. InstallDebugLineDrawers connects those drawers
 * to the node code.
 */
#include "engine/render/scene/DebugLines.h"

#include "engine/core/Log.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/spatial/Flock.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/Shader.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDebugLinesTwoPi = 6.2831855f;
// Pi / 360: turns a full angle in degrees into half of it in radians, so 90 becomes 0.785.
constexpr float kHalfDegree = 0.008726646f;
constexpr uint32_t kPrimitiveLines = 2;
constexpr uint32_t kBlendAlpha = 1;

// Raised and lowered by the pass functions. The hook drawers test it themselves, whereas
// DrawDebugLines does not and can also draw outside a pass.
bool g_PassActive = false;
// Stays at 1 outside a pass, so a direct DrawDebugLines call there gets a neutral gamma.
float g_Gamma = 1.0f;

// Adds one colour per point to keep the two arrays the same length; DrawLines falls back to white
// when they differ.
void AddPoint(CDebugLines& lines, const F32X3& point, const F32X4& colour)
{
    lines.positions.push_back(point);
    lines.colours.push_back(colour);
}

/// The 12 edges shared by boxes and frusta: two rectangles of four points and their joins, which a
/// box lists from its back face and a frustum from its near end.
void AddBoxEdges(CDebugLines& lines, uint32_t b, bool joinsFromFront)
{
    // Points 0 to 3 must go around one rectangle and 4 to 7 around the other in the same sense, or
    // the sides would cross. With b = 8 the first pair becomes 8, 9.
    const uint32_t pairs[8][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    for (const auto& pair : pairs)
        lines.indices.insert(lines.indices.end(), {b + pair[0], b + pair[1]});
    for (uint32_t i = 0; i < 4; ++i)
    {
        // Both branches join the same corners and differ only in which end of the line comes
        // first.
        if (joinsFromFront)
            lines.indices.insert(lines.indices.end(), {b + i, b + 4 + i});
        else
            lines.indices.insert(lines.indices.end(), {b + 4 + i, b + i});
    }
}

/// The list's draw without the matrix (the caller's program state holds it).
void DrawLines(const CDebugLines& lines)
{
    const uint32_t points = static_cast<uint32_t>(lines.positions.size());
    if (points == 0 || lines.indices.size() < 2)
        return;
    // The indices are read straight from client memory, so one past the points would make the
    // driver read beyond the arrays. The whole list is refused.
    if (*std::max_element(lines.indices.begin(), lines.indices.end()) >= points)
    {
        // One flag serves all lists: after the first bad one, later ones are dropped silently
        // rather than logged at each draw.
        static bool logged = false;
        if (!logged)
            PrintLog(kLogWarning, u"A debug line list names a point past its %u points: it is not drawn", points);
        logged = true;
        return;
    }
    SetVertexStream(0, lines.positions.data(), 3, points);
    // A colour array of another length cannot be used as a stream, so attribute 2 gets constant
    // white instead.
    if (lines.colours.size() == points)
        SetVertexStream(2, lines.colours.data(), 4, points);
    else
        SetVertexAttrib4(2, 1, 1, 1, 1);
    // Wireframe and blending stay set after the draw; EndDebugLinePass puts them back.
    SetWireframe(true);
    SetBlendMode(kBlendAlpha);
    // Clearing the lowest bit drops an unpaired last index: 7 indices draw 3 lines.
    DrawElementsFrom(kPrimitiveLines, lines.indices.data(), static_cast<uint32_t>(lines.indices.size() & ~size_t{1}),
                     1);
}

} // namespace

bool UseDebugLineProgram()
{
    const ShaderDefines none;
    // The set of defines is empty, so the same program variant is asked for each time.
    const uint32_t program = GetShaderProgram(kDebugLineShader, {&none});
    if (program == 0)
        return false;
    if (GetCurrentProgram() != program)
        UseProgram(program);
    // Sent even when the program was already current, because the gamma can change from one pass
    // to the next.
    SetUniform("LineGamma", kUniformFloat, &g_Gamma, 1);
    return true;
}

namespace
{
// ---- Drawers of the node code's hooks -----------------------------------------------------------

void DrawSubmittedLines(const F32X4X4& modelViewProjection, const CDebugLines& lines)
{
    if (g_PassActive)
        DrawDebugLines(modelViewProjection, lines);
}

bool DrawLightShape(const F32X4X4& modelViewProjection, const std::vector<F32X3>& positions,
                    const std::vector<F32X4>& colors, const std::vector<uint32_t>& indices)
{
    if (!g_PassActive)
        return false;
    // Static to reuse its storage. No Clear is needed, since the three arrays are replaced as a
    // whole.
    static CDebugLines lines;
    lines.positions = positions;
    lines.colours = colors;
    lines.indices = indices;
    return DrawDebugLines(modelViewProjection, lines);
}

void DrawFlockDrawing(const CFlockDebugDrawing& drawing, const F32X4X4& viewProjection)
{
    if (!g_PassActive)
        return;
    static CDebugLines lines;
    lines.Clear();
    // The drawing's own points go in first because its indices count from 0. Boxes and circles
    // then append behind them with indices offset by the builders. A circle with axis 0 has x as
    // its normal and so becomes arc axis 2, the y-z plane.
    lines.positions = drawing.positions;
    lines.colours = drawing.colours;
    lines.indices = drawing.indices;
    for (const CFlockDebugDrawing::CBox& box : drawing.boxes)
        AppendDebugBox(lines, F32X3{box.size, box.size, box.size}, box.colour, box.centre);
    // The drawing's axis names the circle's normal; the arc's axis names its plane's pair.
    for (const CFlockDebugDrawing::CCircle& circle : drawing.circles)
        AppendDebugArc(lines, circle.segments, circle.radius, circle.colour,
                       circle.axis == 1   ? 1
                       : circle.axis == 0 ? 2
                                          : 0,
                       kDebugLinesTwoPi, 0.0f, circle.centre);
    DrawDebugLines(viewProjection, lines);
}

void DrawTxPath(const F32X4X4& modelViewProjection, const CTxPathBuffers& buffers)
{
    if (!g_PassActive)
        return;
    static CDebugLines lines;
    lines.Clear();
    // Positions are flat floats, three to a point, and an incomplete last point is dropped: 7
    // floats give 2 points.
    const size_t points = buffers.positions.size() / 3;
    for (size_t k = 0; k < points; ++k)
    {
        lines.positions.push_back(
            F32X3{buffers.positions[3 * k], buffers.positions[3 * k + 1], buffers.positions[3 * k + 2]});
        // With too few colour floats some points get no colour. Two points with 4 floats yield one
        // colour, and DrawLines then draws both points white.
        if (4 * k + 3 < buffers.colours.size())
            lines.colours.push_back(F32X4{buffers.colours[4 * k], buffers.colours[4 * k + 1],
                                          buffers.colours[4 * k + 2], buffers.colours[4 * k + 3]});
    }
    lines.indices = buffers.indices;
    DrawDebugLines(modelViewProjection, lines);
}

/// The mesh's triangle edges in the colour, with the matrix the caller set.
bool DrawMeshOutline(CNode& node, const float* rgb)
{
    // Fails for a node that is not a mesh and outside a pass, before any buffer is read.
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    if (mesh == nullptr || !g_PassActive)
        return false;
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    if (positions.empty() || indices.size() < 3)
        return false;
    static CDebugLines lines;
    lines.Clear();
    lines.positions = positions;
    lines.colours.assign(positions.size(), F32X4{rgb[0], rgb[1], rgb[2], 1.0f});
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        lines.indices.insert(lines.indices.end(),
                             {indices[t], indices[t + 1], indices[t + 1], indices[t + 2], indices[t + 2], indices[t]});
    // Goes to DrawLines directly because DrawDebugLines would replace the caller's program and
    // matrix.
    DrawLines(lines);
    return true;
}
} // namespace

void AppendDebugBox(CDebugLines& lines, const F32X3& size, const F32X4& colour, const F32X3& centre)
{
    const uint32_t b = static_cast<uint32_t>(lines.positions.size());
    const F32X3 h{size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
    // The corners of both faces go around in the same sense, as AddBoxEdges expects. For size 2 at
    // the origin they start at (-1, 1, 1) and the second face lies at z = -1.
    for (const float z : {centre.z + h.z, centre.z - h.z})
    {
        AddPoint(lines, F32X3{centre.x - h.x, centre.y + h.y, z}, colour);
        AddPoint(lines, F32X3{centre.x + h.x, centre.y + h.y, z}, colour);
        AddPoint(lines, F32X3{centre.x + h.x, centre.y - h.y, z}, colour);
        AddPoint(lines, F32X3{centre.x - h.x, centre.y - h.y, z}, colour);
    }
    AddBoxEdges(lines, b, false);
}

void AppendDebugFrustum(CDebugLines& lines, float nearDistance, float farDistance, float fov, float aspect,
                        const F32X4& colour)
{
    const uint32_t b = static_cast<uint32_t>(lines.positions.size());
    // With fov 90 and aspect 0.5, t is tan 45 = 1 and u is tan 22.5 = 0.414, so at distance 10 the
    // corners lie at x = ±10 and y = ±4.14. The aspect scales the angle, not the tangent.
    const float t = std::tan(fov * kHalfDegree);
    const float u = std::tan(fov * kHalfDegree * aspect);
    for (const float d : {nearDistance, farDistance})
    {
        AddPoint(lines, F32X3{t * d, u * d, -d}, colour);
        AddPoint(lines, F32X3{t * d, -u * d, -d}, colour);
        AddPoint(lines, F32X3{-t * d, -u * d, -d}, colour);
        AddPoint(lines, F32X3{-t * d, u * d, -d}, colour);
    }
    AddBoxEdges(lines, b, true);
}

void AppendDebugArc(CDebugLines& lines, uint32_t segments, float radius, const F32X4& colour, uint32_t axis,
                    float sweep, float start, const F32X3& centre)
{
    // Written as a negated comparison so that a NaN sweep is refused too. Zero segments would
    // divide by zero below.
    if (!(sweep > 0.0f) || segments == 0)
        return;
    const uint32_t b = static_cast<uint32_t>(lines.positions.size());
    const bool full = sweep >= kDebugLinesTwoPi;
    const float s = std::min(sweep, kDebugLinesTwoPi);
    // A partial arc is centred on start: a sweep of 90 degrees with start 0 runs from -45 to 45. A
    // full circle has no middle to centre and begins at start.
    const float a0 = full ? start : start - s * 0.5f;
    // The inclusive bound gives segments + 1 points, which the last k + 1 index below relies on.
    for (uint32_t k = 0; k <= segments; ++k)
    {
        const float a = a0 + static_cast<float>(k) * s / static_cast<float>(segments);
        const float sa = std::sin(a), ca = std::cos(a);
        F32X3 p;
        if (axis == 1)
            p = F32X3{centre.x + radius * sa, centre.y, centre.z + radius * ca};
        else if (axis == 2)
            p = F32X3{centre.x, centre.y + radius * ca, centre.z + radius * sa};
        else
            p = F32X3{centre.x + radius * ca, centre.y + radius * sa, centre.z};
        AddPoint(lines, p, colour);
    }
    for (uint32_t k = 0; k < segments; ++k)
        lines.indices.insert(lines.indices.end(), {b + k, b + k + 1});
    // The last point of a full circle falls on the first up to rounding, and this line closes what
    // gap is left. A circle of 64 segments has 65 points and 65 lines.
    if (full)
        lines.indices.insert(lines.indices.end(), {b + segments, b});
}

void AppendDebugFrustumFromMatrix(CDebugLines& lines, const F32X4X4& inverse, const F32X4& colour)
{
    const uint32_t b = static_cast<uint32_t>(lines.positions.size());
    F32X3 corners[8];
    // AddBoxEdges relies on the order of these corners: two rings of four, with matching corners
    // four apart.
    FrustumCorners(corners, inverse);
    for (const F32X3& corner : corners)
        AddPoint(lines, corner, colour);
    AddBoxEdges(lines, b, true);
}

void TransformDebugPoints(CDebugLines& lines, uint32_t first, const F32X4X4& matrix)
{
    // A first at or past the end moves nothing, so a builder that added no points needs no special
    // case.
    for (size_t k = first; k < lines.positions.size(); ++k)
    {
        F32X3 moved;
        TransformPoint3(moved, lines.positions[k], matrix);
        lines.positions[k] = moved;
    }
}

// Does not select a program: the caller must have made one current, or the matrix goes to the
// wrong one.
void DrawLineList(const F32X4X4& modelViewProjection, const CDebugLines& lines)
{
    SetUniform("TxModelViewProjection", kUniformMat4, modelViewProjection.m, 1);
    DrawLines(lines);
}

bool DrawDebugLines(const F32X4X4& modelViewProjection, const CDebugLines& lines)
{
    // The device is checked first because looking up the program needs it. True means the program
    // was ready; an empty or refused list still returns true.
    if (!IsRenderDeviceRunning() || !UseDebugLineProgram())
        return false;
    DrawLineList(modelViewProjection, lines);
    return true;
}

void BeginDebugLinePass(float gamma)
{
    g_PassActive = true;
    // A gamma of 0, below 0 or NaN is replaced by 1.
    g_Gamma = gamma > 0.0f ? gamma : 1.0f;
    // Depth and coverage state is set once here for the whole pass, while DrawLines sets wireframe
    // and blending at each draw.
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetAlphaToCoverage(false);
}

void EndDebugLinePass()
{
    // Undoes the flag, the gamma and what DrawLines set. Depth test, depth writes and coverage
    // stay as the pass left them, so code that draws next must set its own.
    g_PassActive = false;
    g_Gamma = 1.0f;
    SetWireframe(false);
    SetBlendMode(0);
}

bool IsDebugLinePassActive()
{
    return g_PassActive;
}

void InstallDebugLineDrawers()
{
    SetDebugLinesDrawHook(DrawSubmittedLines);
    SetFlockDebugDrawHook(DrawFlockDrawing);
    g_TxPathDrawHook = DrawTxPath;
    SetLightDebugLineDrawer(DrawLightShape);
    // The mesh hooks are one struct, so it is read, changed in one member and written back;
    // starting from an empty one would drop the hooks already installed.
    CTxMeshHooks hooks = GetTxMeshHooks();
    hooks.drawDebug = DrawMeshOutline;
    SetTxMeshHooks(hooks);
}
