// The perspective camera's debug drawing: its body, the quadtree cells it sees and its frustum.
#include "engine/render/SystemRender.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// The three colours share one hue and differ in alpha, so under the line draw's alpha blending the
// body is solid, the frustum slightly faint and the many cell boxes faintest.
const F32X4 kBodyColour{0.0f, 0.5f, 1.0f, 1.0f};
const F32X4 kCellColour{0.0f, 0.5f, 1.0f, 0.25f};
const F32X4 kFrustumColour{0.0f, 0.5f, 1.0f, 0.8f};
/// The debug frustum stops here whatever the camera's Far: a far plane of kilometres says nothing.
constexpr float kFrustumEnd = 10.0f;

// Rebuilt by each DrawDebug call and kept afterwards, so GetCameraDebugLines returns the list of
// the last camera that ran it.
CDebugLines g_CameraLines;
// Pending (level, index) pairs of the quadtree walk. It lives outside the function so that its
// storage is reused from call to call.
std::vector<std::pair<uint32_t, uint32_t>> g_CellStack;

// An index past the bitmap counts as not visible, so a level whose bitmap is still empty ends the
// walk instead of being read out of bounds.
bool Visible(const std::vector<uint8_t>& bitmap, uint32_t index)
{
    return index < bitmap.size() && bitmap[index] != 0;
}
} // namespace

const CDebugLines& GetCameraDebugLines()
{
    return g_CameraLines;
}

bool CTxCamera3::DrawDebug(const F32X4X4& viewProjection, float size)
{
    CDebugLines& lines = g_CameraLines;
    lines.Clear();
    const float q = size * 0.25f;
    // A square tube of half-width q from z = 0 back to z = 1.25, plus points 8 and 9 for a line
    // that marks the camera's up. With size 1, q is 0.25 and the tube 0.5 wide; its length does
    // not follow size.
    const F32X3 body[10] = {{q, q, 0},      {q, -q, 0},      {-q, -q, 0},    {-q, q, 0}, {q, q, 1.25f},
                            {q, -q, 1.25f}, {-q, -q, 1.25f}, {-q, q, 1.25f}, {0, q, 0},  {0, 1, 0}};
    for (const F32X3& point : body)
    {
        lines.positions.push_back(point);
        lines.colours.push_back(kBodyColour);
    }
    // These indices are absolute, which works because the body goes into a list that was just
    // cleared. Anything appended before it would shift its points.
    const uint32_t edges[13][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7},
                                   {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {8, 9}};
    for (const auto& edge : edges)
        lines.indices.insert(lines.indices.end(), {edge[0], edge[1]});

    // The visible cells, largest first: a cell whose four children are all visible stands for them.
    CSystemRender* render = GetRenderSystem();
    // The clamp keeps m_QuadTree[level] within its levels. Without a render system both values are
    // 0 and the cells are skipped.
    const uint32_t levels =
        std::min(render != nullptr ? render->QuadTreeMaxDeephProperty().Get() : 0u, kMaxQuadTreeLevels);
    const uint32_t gridSize = render != nullptr ? render->QuadTreeSizeProperty().Get() : 0u;
    if (levels != 0 && gridSize != 0)
    {
        const F32X4X4& toCamera = m_TxGlobalInverseProperty.Get();
        g_CellStack.clear();
        g_CellStack.emplace_back(0u, 0u);
        while (!g_CellStack.empty())
        {
            // Plain copies, not a structured binding: a lambda below reads the level, and clang 14 (which
            // builds the fuzz targets) cannot capture bindings.
            const uint32_t level = g_CellStack.back().first, index = g_CellStack.back().second;
            g_CellStack.pop_back();
            if (!Visible(m_QuadTree[level], index))
                continue;
            // A level is a grid of b by b cells stored row by row, and a child grid is twice as
            // wide. Level 1, index 3 gives b = 2, row 1, column 1 and first = 2 * 4 + 2 = 10, so
            // the children are 10, 11, 14 and 15.
            const uint32_t b = 1u << level;
            const uint32_t row = index / b, column = index % b;
            const uint32_t first = (2 * row) * (2 * b) + 2 * column;
            const uint32_t children[4] = {first, first + 1, first + 2 * b, first + 2 * b + 1};
            const bool deepest = level + 1 == levels;
            const bool allChildren =
                !deepest && std::all_of(std::begin(children), std::end(children),
                                        [&, next = level + 1](uint32_t child) { return Visible(m_QuadTree[next], child); });
            if (deepest || allChildren)
            {
                // Rows run along x and columns along z. With a grid size of 1000 at level 2, m is
                // 250, and row 1, column 0 is centred on (375, 0, 125).
                const float m = static_cast<float>(gridSize) / static_cast<float>(b);
                const uint32_t start = static_cast<uint32_t>(lines.positions.size());
                AppendDebugBox(
                    lines, F32X3{m, 4.0f, m}, kCellColour,
                    F32X3{static_cast<float>(row) * m + m * 0.5f, 0.0f, static_cast<float>(column) * m + m * 0.5f});
                // Only the box just added is moved into camera space, where the body and the
                // frustum already are, so one matrix can draw the whole list.
                TransformDebugPoints(lines, start, toCamera);
            }
            if (!deepest)
                for (uint32_t child : children)
                    g_CellStack.emplace_back(level + 1, child);
        }
    }

    // The width test guards the division for the aspect. Without a usable view the frustum is left
    // out and the rest is still drawn.
    if (auto* view = dynamic_cast<CViewBase*>(m_RenderView.Get()); view != nullptr && view->GetRenderWidth() != 0)
        AppendDebugFrustum(lines, m_Near.Get(), kFrustumEnd, m_Fov.Get(),
                           static_cast<float>(view->GetRenderHeight()) / static_cast<float>(view->GetRenderWidth()),
                           kFrustumColour);

    // Points pass through the camera's frame first and the view projection second. Scale is
    // removed so that a scaled camera does not stretch its drawing.
    F32X4X4 frame, matrix;
    RemoveMatrixScale(frame, m_TxGlobalProperty.Get());
    MultiplyMatrix4x4(matrix, frame, viewProjection);
    m_DebugMatrix = matrix;
    // The list and m_DebugMatrix are brought up to date even outside a debug pass; only the draw
    // depends on it.
    if (IsDebugLinePassActive())
        DrawDebugLines(matrix, lines);
    return true;
}
