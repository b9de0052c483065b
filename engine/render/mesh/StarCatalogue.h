#pragma once
// The built-in sky of `Mesh:Starfield`, read from a data file so that the table stays out of the
// program: rows of x, y, z (the star's direction, at any scale), its magnitude (smaller is
// brighter) and its colour index (larger is redder), the brightest first. scripts/make-star-catalogue
// writes the file. Main thread only: the loaded catalogue is kept in one place for every field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One catalogue row, in the order the file stores its five little-endian float32.
struct SStarRow
{
    float x, y, z;
    float magnitude;
    float colorIndex;
};

/// The file: magic, version and row count (uint32), the rows, then the CRC-32 of all before it.
inline constexpr char kStarFileMagic[4] = {'Q', 'S', 'K', 'Y'};
inline constexpr uint32_t kStarFileVersion = 1;
inline constexpr size_t kStarFileHeaderSize = 12;
inline constexpr size_t kStarFileRowSize = 20;
/// A field places at most this many stars, so a file may not ask for more rows.
inline constexpr uint32_t kMaxStarFileRows = 5017;

/// Checks and decodes a whole catalogue file. On failure answers false with why it was refused
/// (a phrase for the log line) and leaves the rows empty.
bool ParseStarCatalogue(const uint8_t* bytes, size_t size, std::vector<SStarRow>& rows, std::u16string& why);

/// The catalogue the star fields use, read from GetStarCatalogueFile on first use. A missing or
/// damaged file logs one error and gives an empty catalogue (real skies without stars) until the
/// file is set again.
const std::vector<SStarRow>& GetStarCatalogue();
/// Where the catalogue is read ("../../Data/System/Sky/Stars.bin" from the run folder, like the
/// system node file); setting it, even to the same path, drops the one read before.
void SetStarCatalogueFile(const std::u16string& path);
const std::u16string& GetStarCatalogueFile();
