#pragma once
// The developer's tools over a map: god mode and the debug marker pool (game/entity/EntityText.h,
// which the layers below the play state reach too) and the debug overlay, a texture laid over the
// local or region map that shows, for the selected instance, the cells it holds and can reach
// ("Block") or the route it follows ("Path"). The switch "/Tarvion/Debug/Property/Overlay" picks
// the view. The texture is square, its side the map's grid side; one band of 128 rows is painted
// and uploaded a frame, so a full refresh takes side / 128 frames. Main thread only; the band's
// rows are painted on the cores.
#include "game/entity/EntityText.h"

#include <cstdint>
#include <vector>

class CNode;
class CReachScan;

/// Rows painted and uploaded a frame.
inline constexpr uint32_t kOverlayBandRows = 128;

/// Overlay colours, RGBA bytes in memory order.
inline constexpr uint32_t OverlayColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
inline constexpr uint32_t kOverlayOwn = OverlayColor(0, 255, 0, 255);
inline constexpr uint32_t kOverlayReachableHeld = OverlayColor(255, 255, 0, 255);
inline constexpr uint32_t kOverlayClear = OverlayColor(0, 0, 0, 0);
inline constexpr uint32_t kOverlayUnreachable = OverlayColor(255, 0, 0, 255);
inline constexpr uint32_t kOverlayBorder = OverlayColor(0, 128, 128, 255);
inline constexpr uint32_t kOverlayRadius = OverlayColor(0, 255, 255, 255);
inline constexpr uint32_t kOverlayRouteMask = OverlayColor(0, 0, 64, 128);
inline constexpr uint32_t kOverlayRoutePoint = OverlayColor(0, 0, 255, 255);

/// The first row of the band painted at a frame: (frame mod (side / 128)) x 128. False for a side
/// below 128, which holds no whole band (a smaller texture shows no overlay).
bool GetOverlayBandRow(uint32_t side, uint32_t frame, uint32_t& firstRow);

/// What the "Block" view reads of the map for one band.
struct COverlayBlockSource
{
    /// The walkers' occupancy layer: layerSide x layerSide handles.
    const uint32_t* walkers = nullptr;
    uint32_t layerSide = 0;
    /// The selected instance's handle as the layer holds it.
    uint32_t selected = 0;
    /// The playable bounds, both ends included.
    int32_t minColumn = 0, minRow = 0, maxColumn = -1, maxRow = -1;
    /// Reachability: the location's scan, else a mask of layerSide x layerSide bytes (non-zero:
    /// reachable); neither: nothing is reachable.
    const CReachScan* scan = nullptr;
    const uint8_t* reachMask = nullptr;
};

/// Paints the "Block" cells of the band [firstRow, firstRow + 128) into side x side pixels:
/// the selected instance's cells green, cells it can reach yellow when another instance holds
/// them and clear when free, the rest red. Only cells inside the bounds, the layer and the
/// texture are written. threads 0 uses every core.
void PaintOverlayBlockBand(uint32_t* pixels, uint32_t side, uint32_t firstRow, const COverlayBlockSource& source,
                           uint32_t threads = 0);

/// Paints the radius marks around the grid cell (x, y) of an instance of radius r: the square
/// with its one-cell border in the border colour, then the square itself in the radius colour.
/// Negative coordinates land on the first row or column; cells past the right or bottom edge are
/// left out.
void PaintOverlayRadiusMarks(uint32_t* pixels, uint32_t side, int32_t x, int32_t y, float r);

/// Paints one band of the overlay texture (a `Texture2`) for the current selection and uploads
/// it. The answer tells the map sub-state whether to keep its overlay shown: false for "None",
/// for no selection, for an unknown view, for a texture that is not a square `Texture2` of at
/// least 128 a side; true otherwise ("Custom" paints nothing).
bool DrawDebugOverlay(CNode* texture);

/// The map sub-state's share of a frame: the `Texture` child of the overlay node (such as
/// "/Tarvion/Entity/Local/UI3D/Overlay") made square with the map's grid side, painted, and the
/// overlay node shown or hidden by the answer. Nothing without the node.
void UpdateDebugOverlay(const char16_t* overlayPath, uint32_t side);

/// Watches the god mode switch: when it changed since the last call, the build menus on screen
/// are filled again at once, offering all or only what the people may have. The first call only
/// notes the switch. Called every frame of a map's play (UpdateDebugOverlay).
void WatchGodMode();

/// The overlay's pixels as last painted (side x side RGBA words), for tests and tools.
const std::vector<uint32_t>& GetDebugOverlayPixels();
/// Forgets the kept switch nodes and the pixels (tests, a rebuilt tree).
void ResetDebugOverlay();
