#pragma once
// The relief of the planet: heightmap layers, each a folder under the global entity's
// "../Heightmap" holding a 16-bit TIFF "Heightmap.tif" over a longitude and latitude rectangle
// (`Area`), a `Bathymetry` flag and a `Baked` flag. Files hold signed metres until baked, then
// the unsigned encoding (metres + 10000) x 3.27675. Layers are kept finest first; a height is
// the coarsest layer under the place refined by every finer one, blended in over 0.2 degrees at
// their edges. Only the windows a fill needs are read from the files, and freed after it.
// Layers come from mods: every size and offset read from a file is checked against the file.
#include "engine/core/Object.h"
#include "engine/core/MathUtil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNode;
class CTexture2;

/// One usable layer.
struct CHeightLayer
{
    /// `Area`: longitude min, latitude min, longitude max, latitude max.
    F32X4 fileArea{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t fileWidth = 0, fileHeight = 0;
    /// The rectangle loaded into the window (zero when none was asked).
    F32X4 windowArea{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t windowWidth = 0, windowHeight = 0;
    /// Byte position of the first sample in the file.
    uint64_t dataOffset = 0;
    /// fileWidth / (longitude span); both axes.
    float samplesPerDegree = 0.0f;
    /// The loaded window, row 0 at its southern edge; empty when none is loaded.
    std::vector<uint16_t> window;
    std::u16string name;
    bool bathymetry = false;
    CHandle node;

    /// Reads the window for a rectangle (the intersection with the file's area) unless one is
    /// loaded. False (logged, nothing kept) when the file cannot give it.
    bool LoadWindow(const F32X4& rectangle);
};

/// The sorted layer list.
class CHeightLayers
{
public:
    /// Rebuilds the list from the layer folder's children (null: no layers); bakes unbaked
    /// files. Answers one "Layer %ls has been discarded.\n" line per unusable child.
    std::u16string Load(CNode* folder);
    /// Sorted insertion, finest first; an equal layer (resolution and area) is not inserted.
    /// Answers whether it was.
    bool InsertSorted(CHeightLayer&& layer);
    void FreeWindows();
    void Clear();

    uint32_t GetCount() const { return static_cast<uint32_t>(m_Layers.size()); }
    const CHeightLayer& Get(uint32_t index) const { return m_Layers[index]; }

    /// The encoded height at a place from the layers at the given list positions (ascending;
    /// the last is the base). 32768 (sea level) without a usable base window.
    float GetHeightAt(float longitude, float latitude, const uint32_t* indices, uint32_t count) const;

    /// Square R16 texture of a rectangle of extentKm x scale around a centre (size 0: the
    /// finest overlapping layer's resolution; odd sizes rounded up). circumference in km.
    bool BuildAreaHeightTexture(CTexture2* texture, uint32_t size, float centreLongitude, float centreLatitude,
                                float extentKm, float scale, F32X2* range, float margin, float circumference);
    /// Fills w x h encoded (or, with a range asked, range-normalised) heights, row 0 south,
    /// every row covering the same kilometres; rows spread over the cores.
    void FillAreaHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle,
                               float scale, F32X2* range, float margin, float circumference);
    /// The "Menu" layer alone, degrees on both axes.
    void FillMenuHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle);
    void BuildMenuHeightTexture(CTexture2* texture, uint32_t width, uint32_t height, const F32X4& rectangle);

private:
    /// Reads, bakes when needed and inserts one layer; why it was not inserted (null when it
    /// was, or when the reason is logged already).
    const char16_t* LoadLayer(CNode* child);

    std::vector<CHeightLayer> m_Layers;
};

/// Metres to the encoded 16-bit datum (clamped to +-10000 m, halves away from zero).
uint16_t EncodeHeightMetres(float metres);
/// The encoded datum back to metres.
float DecodeHeightMetres(float encoded);
/// Bicubic (Catmull-Rom) sample of a row-major u16 grid at (x, y) in samples, centres at .5.
float SampleHeightBicubic(const uint16_t* samples, uint32_t width, uint32_t height, float x, float y);
float CatmullRomInterpolate(float p0, float p1, float p2, float p3, float t);
/// How many threads the texture fills spread their rows over (1 or more).
void SetHeightFillThreadCount(uint32_t count);
