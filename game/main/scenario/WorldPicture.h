#pragma once
// A picture of the world for a person to look at: the local map seen from straight above beside
// the region map around it. The left half is the local map averaged (or, for a small map, spread)
// to a square of pixels, hill-shaded, its water blue by depth where the water surface stands above
// the ground, its dry ground white above the local weather's 0-degree line, and every placed plant,
// bush, tree and heap a dot. The right half is the region: the sea blue by depth, the land coloured
// by height, the coast drawn dark, the catalogues' lakes and rivers in blue, and the local map's
// square outlined where it lies. North is up and east to the right in both halves. The picture
// depends only on the maps and their instances: two runs of one seed give the same bytes. Main
// thread only.
#include <cstdint>
#include <string>
#include <vector>

class CEntityLocal;
class CEntityRegion;

/// The side of each half of the picture in pixels.
inline constexpr uint32_t kWorldPictureSide = 1024;

/// A picture of 8-bit RGBA pixels, rows top (north) first.
struct CWorldPicture
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

/// The dot colours of the instances, by what they are; none of them is a water blue.
struct CWorldDotColour
{
    uint8_t r, g, b;
};
inline constexpr CWorldDotColour kWorldDotPlant = {196, 214, 72};
inline constexpr CWorldDotColour kWorldDotBush = {232, 148, 40};
inline constexpr CWorldDotColour kWorldDotTree = {16, 64, 20};
inline constexpr CWorldDotColour kWorldDotHeap = {168, 72, 36};
/// The outline of the local map's square on the region.
inline constexpr CWorldDotColour kWorldLocalSquare = {230, 40, 30};

/// Whether a pixel's colour is one the picture gives water (the local map's water, the sea, lakes
/// and rivers): blue well above red and above green. No land, snow or dot colour is.
inline bool IsWorldWaterColour(const uint8_t* rgb)
{
    return rgb[2] > rgb[0] + 40 && rgb[2] > rgb[1] + 12;
}

/// Draws the picture of side 2 x `side` by `side`: the local map on the left, the region on the
/// right (a dark grey half, logged, without a region). False (logged, the picture emptied) when
/// the local map is not ready or has no heights to read.
bool DrawWorldPicture(CEntityLocal& local, CEntityRegion* region, CWorldPicture& picture,
                      uint32_t side = kWorldPictureSide);

/// Writes the picture as a PNG; false (logged) when it is empty or the file cannot be written.
bool WriteWorldPicture(const CWorldPicture& picture, const std::string& path);

/// The pixel column and row (of the left half of side `side`) that a position of the local map
/// falls on; false when it lies off the map.
bool LocalPositionToWorldPixel(CEntityLocal& local, float x, float y, uint32_t side, uint32_t& column,
                               uint32_t& row);
