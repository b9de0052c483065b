/*
 * Paints a square debug texture for the selected instance, showing either the cells around it or
 * the routes on its behavior stack, and switches the overlay node on or off to match. The
 * per-frame entry finds and sizes the texture, then the draw step picks a view by name and paints
 * a CPU pixel buffer. One band of rows is uploaded per call, chosen from the frame count, so a
 * full picture builds up over several frames. The node handles, pixel buffer and last god mode
 * value live in one static state, which a reset empties.
 */
#include "game/play/DebugTools.h"

#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/StatePlay.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/faction/GroupPanels.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
struct COverlayState
{
    // Handle of the node at "/Tarvion/Debug/Property", kept so that the path is walked again only
    // after that node is gone.
    CHandle property;
    CHandle overlay;
    /// The pixels of the texture last painted: its side x side words.
    std::vector<uint32_t> pixels;
    uint32_t side = 0;
    // Compared together with the side: a different texture or size makes the draw step start again
    // from a clear buffer.
    CHandle texture;
    /// The god mode switch as last seen, once seen.
    bool godModeSeen = false;
    bool godMode = false;
};

COverlayState& Overlay()
{
    // Built on first use and then shared by the view lookup, the painting and the god mode watch.
    static COverlayState state;
    return state;
}

/// The view the switch selects; empty without the switch.
std::u16string OverlayView()
{
    COverlayState& state = Overlay();
    if (!state.property.IsAlive())
    {
        CName path(u"/Tarvion/Debug/Property");
        state.property = FindNode(GetRootNode().As<CNode>(), path, false);
        // The child was found under the old parent, so it is dropped and looked up again below the
        // node just found.
        state.overlay.Release();
    }
    if (!state.overlay.IsAlive())
        if (CNode* property = state.property.As<CNode>())
            state.overlay = property->FindChild(CName(u"Overlay"));
    CNode* overlay = state.overlay.As<CNode>();
    // The value is read afresh on each call, so a changed switch takes effect at the next draw; a
    // missing node or property ends in an empty view.
    CProperty* value = overlay != nullptr ? overlay->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    std::u16string text;
    if (value == nullptr || !value->GetAsString(text))
        return {};
    return text;
}

/// Stores a pixel at (x, y): negative coordinates on the first row or column, nothing past the
/// right or bottom edge.
inline void PutPixel(uint32_t* pixels, uint32_t side, int64_t x, int64_t y, uint32_t color)
{
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    if (x >= int64_t(side) || y >= int64_t(side))
        return;
    pixels[uint64_t(y) * side + uint64_t(x)] = color;
}

/// A float cell coordinate as a whole cell; far-off or non-finite values go off the texture.
inline int64_t CellOf(float v)
{
    // The test is negated so that NaN fails it too. NaN and large positive values become a huge
    // coordinate that PutPixel drops, while large negative ones become -1 and land on the first
    // row or column.
    if (!(std::fabs(v) < 1.0e9f))
        return v < 0.0f ? -1 : INT64_MAX / 2;
    // Rounds down rather than toward zero, so -0.5 gives cell -1 and not cell 0.
    return static_cast<int64_t>(std::floor(v));
}

/// The rows of the band that lie inside [low, high] (both included) and the texture.
bool BandRows(uint32_t side, uint32_t firstRow, int64_t low, int64_t high, int64_t& begin, int64_t& end)
{
    begin = std::max<int64_t>(firstRow, std::max<int64_t>(low, 0));
    // Adding 1 to the inclusive high row makes an exclusive end. With low 5 and high 5 inside the
    // band the result is 5 to 6, one row; limits outside the band give begin >= end and answer
    // false.
    end = std::min<int64_t>({int64_t(firstRow) + kOverlayBandRows, high + 1, int64_t(side)});
    return begin < end;
}

void PaintRoute(uint32_t* pixels, uint32_t side, uint32_t firstRow, const CPathFinder& finder)
{
    // The cells the search went through, then the path from the goal (or, while it is still
    // searching, from its current node) back to the start.
    const int64_t count = finder.GetNodeCount();
    // Rows outside this band must stay untouched, because the caller has cleared this band alone
    // and uploads nothing else.
    const int64_t bandEnd = std::min<int64_t>(int64_t(firstRow) + kOverlayBandRows, side);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < count; ++i)
    {
        const PathNode& node = finder.GetNode(uint32_t(i));
        // Clamped the same way as in PutPixel, so that a node at row -1 is tested as row 0 and is
        // painted with the band that holds row 0.
        const int64_t y = std::max<int64_t>(CellOf(node.y), 0);
        if (y >= int64_t(firstRow) && y < bandEnd)
            PutPixel(pixels, side, CellOf(node.x), y, kOverlayRouteMask);
    }
    int32_t at = finder.GetGoalNode() >= 0 ? finder.GetGoalNode() : finder.GetCurrentNode();
    std::vector<int32_t> path;
    // A negative parent ends the chain. The bound on the path length stops the walk should parent
    // links form a loop, since a proper chain cannot hold more nodes than the search has.
    while (at >= 0 && uint32_t(at) < finder.GetNodeCount() && path.size() < finder.GetNodeCount())
    {
        path.push_back(at);
        at = finder.GetNode(uint32_t(at)).parent;
    }
    const int64_t points = int64_t(path.size());
#pragma omp parallel for schedule(static)
    // Following parents is serial, so the path is gathered first and painted here in parallel.
    // Running after the first loop lets path points replace the search colour on shared cells.
    for (int64_t i = 0; i < points; ++i)
    {
        const PathNode& node = finder.GetNode(uint32_t(path[size_t(i)]));
        const int64_t y = std::max<int64_t>(CellOf(node.y), 0);
        if (y >= int64_t(firstRow) && y < bandEnd)
            PutPixel(pixels, side, CellOf(node.x), y, kOverlayRoutePoint);
    }
}

/// One row of the "Block" view.
template <class TReach>
inline void PaintBlockRow(uint32_t* out, const uint32_t* held, int64_t colBegin, int64_t colEnd, uint32_t selected,
                          const TReach& reach)
{
    for (int64_t col = colBegin; col < colEnd; ++col)
    {
        const uint32_t holder = held[col];
        // The order of the tests decides the colour: the selected instance's own cells win without
        // asking for reach, and an unreachable cell looks the same whether it is held or free.
        out[col] = holder == selected ? kOverlayOwn
                   : reach(col)       ? (holder != kFreeCell ? kOverlayReachableHeld : kOverlayClear)
                                      : kOverlayUnreachable;
    }
}

void UploadBand(CTexture2& texture, const std::vector<uint32_t>& pixels, uint32_t side, uint32_t firstRow)
{
    // Without a device texture the painted pixels simply stay in the buffer.
    const uint32_t id = texture.GetDeviceTexture();
    if (id == 0)
        return;
    // The subtraction is unsigned and relies on firstRow being below side, which GetOverlayBandRow
    // ensures for the rows it answers.
    const uint32_t rows = std::min(kOverlayBandRows, side - firstRow);
    UploadTextureRegion(id, 0, int32_t(firstRow), side, rows, 0, pixels.data() + size_t(firstRow) * side,
                        kPixelFormatRGBA8);
}
}

bool GetOverlayBandRow(uint32_t side, uint32_t frame, uint32_t& firstRow)
{
    // Counts whole bands only, so a side smaller than one band answers false and rows past the
    // last whole band get no turn. With 4 bands, frame 6 selects band 2 and frame 8 starts over at
    // band 0.
    const uint32_t bands = side / kOverlayBandRows;
    if (bands == 0)
        return false;
    firstRow = (frame % bands) * kOverlayBandRows;
    return true;
}

void PaintOverlayBlockBand(uint32_t* pixels, uint32_t side, uint32_t firstRow, const COverlayBlockSource& source,
                           uint32_t threads)
{
    if (pixels == nullptr || source.walkers == nullptr)
        return;
    // Cells map one to one onto pixels, so painting stops at the smaller of the two sides. Rows
    // still advance by each buffer's own side, which may differ.
    const int64_t limit = std::min<int64_t>(side, source.layerSide);
    int64_t rowBegin = 0;
    int64_t rowEnd = 0;
    if (!BandRows(uint32_t(limit), firstRow, source.minRow, source.maxRow, rowBegin, rowEnd))
        return;
    const int64_t colBegin = std::max<int64_t>(source.minColumn, 0);
    // The map's last column is inclusive, hence the 1 added; it is widened to 64 bits first so
    // that the sum cannot overflow.
    const int64_t colEnd = std::min<int64_t>(int64_t(source.maxColumn) + 1, limit);
    if (colBegin >= colEnd)
        return;
    const int threadCount = threads == 0 ? 0 : int(threads);
    if (source.scan != nullptr)
    {
        // An exact scan takes precedence over the mask. The same scan object is called from
        // several threads at once, so its call operator must not modify shared state.
        const CReachScan& scan = *source.scan;
#pragma omp parallel for schedule(static) num_threads(threadCount) if (threadCount != 1)
        for (int64_t row = rowBegin; row < rowEnd; ++row)
            PaintBlockRow(pixels + size_t(row) * side, source.walkers + size_t(row) * source.layerSide, colBegin, colEnd,
                          source.selected, [&scan, row](int64_t col) { return scan(uint32_t(col), uint32_t(row)); });
    }
    else if (source.reachMask != nullptr)
    {
#pragma omp parallel for schedule(static) num_threads(threadCount) if (threadCount != 1)
        for (int64_t row = rowBegin; row < rowEnd; ++row)
        {
            // The mask has the layout of the occupancy layer, so its rows advance by the layer's
            // side and not the texture's.
            const uint8_t* mask = source.reachMask + size_t(row) * source.layerSide;
            PaintBlockRow(pixels + size_t(row) * side, source.walkers + size_t(row) * source.layerSide, colBegin, colEnd,
                          source.selected, [mask](int64_t col) { return mask[col] != 0; });
        }
    }
    else
    {
        // With neither a scan nor a mask no cell counts as reachable: own cells keep their colour
        // and the rest is painted unreachable.
        for (int64_t row = rowBegin; row < rowEnd; ++row)
            PaintBlockRow(pixels + size_t(row) * side, source.walkers + size_t(row) * source.layerSide, colBegin, colEnd,
                          source.selected, [](int64_t) { return false; });
    }
}

void PaintOverlayRadiusMarks(uint32_t* pixels, uint32_t side, int32_t x, int32_t y, float r)
{
    if (pixels == nullptr)
        return;
    // A radius from node data may be anything; the spiral table is bounded anyway.
    const float radius = std::isfinite(r) ? std::clamp(r, 0.0f, 512.0f) : 0.0f;
    const uint32_t border = EnsureSpiralForRadiusWithBorder(radius);
    uint32_t inner = 1;
    if (radius > 0.5f)
    {
        // The number of inner cells is the square of the rounded diameter: a radius of 1.5 gives k
        // = 3 and 9 offsets. Radii up to 0.5 keep the single offset set above.
        const uint64_t k = uint64_t(std::lround(2.0f * radius));
        inner = uint32_t(std::min<uint64_t>(k * k, kSpiralOffsetLimit));
    }
    inner = EnsureSpiralOffsets(inner);
    // Fetched after both Ensure calls, so the pointer is not older than either request for
    // offsets.
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t i = 0; i < border; ++i)
        PutPixel(pixels, side, int64_t(x) + int64_t(offsets[i].x), int64_t(y) + int64_t(offsets[i].y), kOverlayBorder);
    // Painted second so that the inner cells replace the border colour laid down by the first
    // loop.
    for (uint32_t i = 0; i < inner; ++i)
        PutPixel(pixels, side, int64_t(x) + int64_t(offsets[i].x), int64_t(y) + int64_t(offsets[i].y), kOverlayRadius);
}

// The answer tells the caller whether to show the overlay, not whether something was painted:
// several paths below return true without touching a pixel.
bool DrawDebugOverlay(CNode* node)
{
    const std::u16string view = OverlayView();
    if (view.empty() || view == u"None")
        return false;
    const uint32_t selection = GetSelectedInstance();
    CEntity* entity = selection != kNoInstanceHandle ? ResolveInstanceEntity(selection) : nullptr;
    if (entity == nullptr)
        return false;
    const uint16_t id = HandleInstanceId(selection);
    auto* texture = dynamic_cast<CTexture2*>(node);
    if (texture == nullptr)
        return false;
    const U32X2 size = texture->SizeProperty().Get();
    uint32_t firstRow = 0;
    if (size.x != size.y || !GetOverlayBandRow(size.x, GetFrameCount(), firstRow))
        return false;
    // The overlay is shown with whatever the texture holds; nothing is painted or uploaded for
    // this view.
    if (view == u"Custom")
        return true;
    if (view != u"Block" && view != u"Path")
        return false;

    const uint32_t side = size.x;
    COverlayState& state = Overlay();
    if (state.texture != texture->GetHandle() || state.side != side)
    {
        state.texture = texture->GetHandle();
        state.side = side;
        // The product is formed in size_t, so a large side does not overflow 32 bits before the
        // buffer is sized.
        state.pixels.assign(size_t(side) * side, kOverlayClear);
    }
    uint32_t* pixels = state.pixels.data();
    CComponentLocation* location = CComponentLocation::Of(entity);
    if (location == nullptr)
        return true;

    if (view == u"Block")
    {
        CEntityMap* map = location->GetMap();
        // Cells are painted only for an instance on the walkers layer; for others the radius marks
        // below are still drawn.
        if (location->GetOccupancyLayer() == int32_t(kOccupancyWalkers) && map != nullptr)
        {
            const std::vector<uint32_t>& walkers = map->GetOccupancyLayer(kOccupancyWalkers);
            const CMapBounds& bounds = map->GetMapBounds();
            COverlayBlockSource source;
            source.layerSide = map->GetSide();
            // The painting reads the layer through a raw pointer, so its size is checked against
            // the full square first.
            if (walkers.size() >= size_t(source.layerSide) * source.layerSide && source.layerSide > 0)
            {
                source.walkers = walkers.data();
                source.selected = location->GetInstanceHandle(id);
                source.minColumn = bounds.minColumn;
                source.minRow = bounds.minRow;
                source.maxColumn = bounds.maxColumn;
                source.maxRow = bounds.maxRow;
                auto* move = dynamic_cast<CComponentLocationMove*>(location);
                CReachScan scan;
                if (move != nullptr)
                {
                    scan = move->MakeReachScan(id);
                    // The source keeps a pointer to this local scan, so the painting has to finish
                    // within this block.
                    source.scan = &scan;
                }
                PaintOverlayBlockBand(pixels, side, firstRow, source);
            }
        }
        const PlacementRecord& place = location->GetPosition(id);
        // Far-off cells can exceed 32 bits. Clamping keeps them at the extremes instead of letting
        // the cast below wrap them back into the texture.
        const int64_t x = std::clamp<int64_t>(CellOf(place.x), INT32_MIN, INT32_MAX);
        const int64_t y = std::clamp<int64_t>(CellOf(place.y), INT32_MIN, INT32_MAX);
        // Drawn after the block rows so that the marks stay on top. They may reach buffer rows
        // outside the band, but just the band is uploaded.
        PaintOverlayRadiusMarks(pixels, side, int32_t(x), int32_t(y), location->GetRadius(id));
        UploadBand(*texture, state.pixels, side, firstRow);
        return true;
    }

    auto* actor = dynamic_cast<CComponentActor*>(entity->GetComponentOfKind(kComponentKindActor));
    if (actor == nullptr)
        return true;
    // Routes touch scattered cells, so last turn's pixels in this band must be wiped first. The
    // cleared band is uploaded even when no route is found, which removes old routes.
    std::fill(pixels + size_t(firstRow) * side, pixels + size_t(std::min(firstRow + kOverlayBandRows, side)) * side,
              kOverlayClear);
    auto* move = dynamic_cast<CComponentLocationMove*>(location);
    CNavigation* navigation = move != nullptr ? move->GetNavigation() : nullptr;
    const std::vector<uint32_t>& stack = actor->GetStack(id);
    // Walks from the back of the stack to the front, so routes nearer the front paint over later
    // ones. For three entries it visits 2, 1, 0; for an empty stack the test fails at once.
    for (size_t at = stack.size(); at-- > 0 && navigation != nullptr;)
    {
        auto* route = dynamic_cast<CEntityBehaviorRoute*>(ResolveInstanceEntity(stack[at]));
        if (route == nullptr)
            continue;
        const uint8_t slot = route->GetSlot(HandleInstanceId(stack[at]));
        CPathFinder* finder = slot != kRouteNoSlot ? navigation->GetFinder(slot) : nullptr;
        if (finder != nullptr)
            PaintRoute(pixels, side, firstRow, *finder);
    }
    UploadBand(*texture, state.pixels, side, firstRow);
    return true;
}

void WatchGodMode()
{
    COverlayState& state = Overlay();
    const bool on = IsGodModeOn();
    // The first call merely records the value, so a switch that is already on at the start does
    // not count as a change.
    const bool changed = state.godModeSeen && on != state.godMode;
    state.godModeSeen = true;
    state.godMode = on;
    if (changed)
        RefreshBuildMenus();
}

void UpdateDebugOverlay(const char16_t* overlayPath, uint32_t side)
{
    // Runs before the texture lookup so that the build menus follow the switch even when there is
    // no overlay to draw.
    WatchGodMode();
    CNode* overlay = FindNodeAtPath(overlayPath).As<CNode>();
    auto* texture = overlay != nullptr ? dynamic_cast<CTexture2*>(overlay->FindChild(CName(u"Texture")).As<CNode>()) : nullptr;
    if (texture == nullptr)
        return;
    if (texture->SizeProperty().Get().x != side || texture->SizeProperty().Get().y != side)
    {
        texture->SizeProperty().Set(U32X2{side, side});
        // The device texture is recreated at the new size before drawing, because the band upload
        // writes into it during the same call.
        texture->CreateGpuTexture();
    }
    const bool shown = DrawDebugOverlay(texture);
    // The state is set only when it differs, so an overlay that stays shown or hidden is not
    // switched again each frame.
    if (shown != (overlay->GetStateIndex() == kStateEnabled))
        overlay->SetState(shown ? kStateEnabled : kStateDisabled);
}

const std::vector<uint32_t>& GetDebugOverlayPixels()
{
    // Refers to the live buffer: a later draw can repaint or resize it, and a reset leaves it
    // empty.
    return Overlay().pixels;
}

void ResetDebugOverlay()
{
    // Besides the handles and pixels this forgets the recorded god mode value, so the next watch
    // records again without refreshing the menus.
    Overlay() = COverlayState();
}
