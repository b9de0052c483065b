/*
 * Loads a binary table of stars on first request and keeps it in one process-wide vector that
 * callers get by reference. GetStarCatalogue reads the file named by g_File into memory, hands the
 * bytes to ParseStarCatalogue and logs the reason if either step refuses. g_Read marks that an
 * attempt was made, whether or not it worked, and SetStarCatalogueFile clears it so that the next
 * request reads again.
 */
#include "engine/render/mesh/StarCatalogue.h"

#include "engine/core/Log.h"
#include "engine/files/Crc32.h"
#include "engine/files/FileSystem.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr size_t kChecksumSize = 4;
// The size of a file with the full number of rows: 12 + 5017 * 20 + 4 = 100356 bytes.
constexpr size_t kLargestFile = kStarFileHeaderSize + size_t(kMaxStarFileRows) * kStarFileRowSize + kChecksumSize;

std::u16string g_File = u"../../Data/System/Sky/Stars.bin";
std::vector<SStarRow> g_Rows;
bool g_Read = false;

uint32_t ReadU32(const uint8_t* p)
{
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02
    // 00 00 gives 0x0201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float ReadF32(const uint8_t* p)
{
    const uint32_t bits = ReadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::u16string Number(uint64_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

/// The whole file, refused before reading when it is larger than any catalogue.
bool ReadCatalogueFile(const std::u16string& path, std::vector<uint8_t>& bytes, std::u16string& why)
{
    std::unique_ptr<CStreamReader> stream = GetNativeFileSystem()->OpenRead(path.c_str());
    if (!stream)
    {
        why = u"cannot be opened";
        return false;
    }
    const uint64_t size = stream->Size();
    if (size > kLargestFile)
    {
        why = u"is " + Number(size) + u" bytes, more than " + Number(kMaxStarFileRows) + u" rows take";
        return false;
    }
    // An empty file passes here with no bytes; ParseStarCatalogue then refuses it as cut short.
    bytes.resize(static_cast<size_t>(size));
    if (size != 0 && stream->Read(bytes.data(), bytes.size()) != bytes.size())
    {
        why = u"cannot be read to its end";
        return false;
    }
    return true;
}
} // namespace

bool ParseStarCatalogue(const uint8_t* bytes, size_t size, std::vector<SStarRow>& rows, std::u16string& why)
{
    rows.clear();
    // At least 16 bytes, so that the header reads and the checksum read below stay inside the
    // buffer.
    if (size < kStarFileHeaderSize + kChecksumSize)
    {
        why = u"is cut short at " + Number(size) + u" bytes";
        return false;
    }
    if (std::memcmp(bytes, kStarFileMagic, sizeof kStarFileMagic) != 0)
    {
        why = u"is not a star catalogue";
        return false;
    }
    const uint32_t version = ReadU32(bytes + 4);
    if (version != kStarFileVersion)
    {
        why = u"has version " + Number(version) + u", not " + Number(kStarFileVersion);
        return false;
    }
    const uint32_t count = ReadU32(bytes + 8);
    if (count > kMaxStarFileRows)
    {
        why = u"claims " + Number(count) + u" rows, more than the " + Number(kMaxStarFileRows) + u" a field places";
        return false;
    }
    // The count is checked against the length before anything rests on it.
    const size_t expected = kStarFileHeaderSize + size_t(count) * kStarFileRowSize + kChecksumSize;
    // An exact match, so trailing bytes are refused too: 2 rows need 12 + 40 + 4 = 56 bytes.
    if (size != expected)
    {
        why = u"claims " + Number(count) + u" rows in " + Number(expected) + u" bytes but is " + Number(size) +
              u" bytes long";
        return false;
    }
    const size_t body = size - kChecksumSize;
    const uint32_t stored = ReadU32(bytes + body);
    const uint32_t computed = UpdateCrc32(0, bytes, body);
    if (stored != computed)
    {
        why = u"fails its checksum";
        return false;
    }
    // Decoded aside and moved over at the end, so a bad value in a late row leaves rows empty
    // rather than half filled.
    std::vector<SStarRow> decoded(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* p = bytes + kStarFileHeaderSize + size_t(i) * kStarFileRowSize;
        SStarRow& row = decoded[i];
        row = {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8), ReadF32(p + 12), ReadF32(p + 16)};
        if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z) || !std::isfinite(row.magnitude) ||
            !std::isfinite(row.colorIndex))
        {
            why = u"holds a value that is not a finite number in row " + Number(i);
            return false;
        }
    }
    rows = std::move(decoded);
    return true;
}

const std::vector<SStarRow>& GetStarCatalogue()
{
    if (g_Read)
        return g_Rows;
    // Set before the attempt: after a failure, later calls return the empty rows without reading
    // or logging again.
    g_Read = true;
    std::vector<uint8_t> bytes;
    std::u16string why;
    if (!ReadCatalogueFile(g_File, bytes, why) || !ParseStarCatalogue(bytes.data(), bytes.size(), g_Rows, why))
        PrintLog(kLogError, u"Star catalogue %ls %ls: real-sky star fields have no stars", g_File.c_str(), why.c_str());
    return g_Rows;
}

void SetStarCatalogueFile(const std::u16string& path)
{
    g_File = path;
    // References handed out earlier stay bound to this vector: their holders see it empty until
    // the next GetStarCatalogue call fills it.
    g_Rows = {};
    g_Read = false;
}

const std::u16string& GetStarCatalogueFile()
{
    return g_File;
}
