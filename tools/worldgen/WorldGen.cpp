// Writes the world's relief and catalogues into the global entity's folder: two baked heightmap
// layers of one libnoise relief ("Menu" over the whole playable world at 10 samples a degree, and
// "Region" at 60 around the default region), their node files, and the landmark, lake and river
// catalogues placed on that relief (rivers traced downhill to the sea, lakes on land), with their
// English and German names.
//   worldgen FOLDER [SEED] [PREVIEW.ppm]
// FOLDER is data/Tarvion/Data/Tarvion/Entity/Global. Everything is made from the seed alone.
#include <libnoise/noise.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The playable world and the default region's place.
constexpr double kWestLon = -30.0, kSouthLat = 10.0, kEastLon = 60.0, kNorthLat = 70.0;
constexpr double kRegionLon = 15.0, kRegionLat = 40.0;
// Half the extent to either side of the centre, so the region spans longitudes 8 to 22 and
// latitudes 35 to 45.
constexpr double kRegionHalfLon = 7.0, kRegionHalfLat = 5.0;
// Kilometres in a degree of latitude, about 111.19. A degree of longitude is this times the cosine
// of the latitude, which the code below applies wherever it turns longitudes into distances or
// back.
constexpr double kKmPerDegree = 40030.176 / 360.0;
constexpr double kPi = 3.14159265358979;

/// The relief in metres at a place: a continent field whose sea level is chosen so that about a
/// third of the world is sea, rolling lowlands, and ridged mountain chains inland.
class CRelief
{
public:
    // The noise is sampled at longitude and latitude in degrees, so a frequency is in cycles per
    // degree: 0.035 gives continents some 29 degrees across, 0.4 gives hills of 2.5 degrees. The
    // four fields take consecutive seeds so that one seed fixes the whole relief; changing a
    // number here moves the coasts or heights and with them the rivers, lakes and landmark placed
    // on them.
    explicit CRelief(int seed)
    {
        m_Continent.SetSeed(seed);
        m_Continent.SetFrequency(0.035);
        m_Continent.SetOctaveCount(6);
        m_Continent.SetPersistence(0.5);
        m_Hills.SetSeed(seed + 1);
        m_Hills.SetFrequency(0.4);
        m_Hills.SetOctaveCount(5);
        m_Hills.SetPersistence(0.5);
        m_Ridges.SetSeed(seed + 2);
        m_Ridges.SetFrequency(0.12);
        m_Ridges.SetOctaveCount(6);
        m_Chains.SetSeed(seed + 3);
        m_Chains.SetFrequency(0.05);
        m_Chains.SetOctaveCount(3);
    }

    /// The continent field before the sea level is chosen.
    double Continent(double lon, double lat) const
    {
        // An open ocean to the west and south-west, land thickening to the north-east, and the
        // default region kept on land near a coast.
        const double east = (lon - kWestLon) / (kEastLon - kWestLon);
        // Like east, this runs from 0 at one border of the world to 1 at the other.
        const double north = (lat - kSouthLat) / (kNorthLat - kSouthLat);
        const double dx = (lon - kRegionLon) / 9.0, dy = (lat - kRegionLat) / 6.0;
        // A bump of 0.35 at the region's centre that fades with distance: 9 degrees to the east it
        // is down to 0.35 / e, about 0.13.
        const double home = 0.35 * std::exp(-(dx * dx + dy * dy));
        return m_Continent.GetValue(lon, lat, 0.5) * 0.8 + east * 0.9 + north * 0.25 + home;
    }

    // The level is in units of the continent field, not metres. It has to be set from Continent,
    // which does not depend on it, before Metres is first called, since it shifts every height.
    void SetSeaLevel(double level) { m_SeaLevel = level; }

    double Metres(double lon, double lat) const
    {
        // How far the field stands above the sea level. Its sign picks the sea or the land
        // formula, and both grow with it, so the sea deepens and the land rises away from the
        // coast. For example, e = -0.1 gives -920 m before the hill noise is added.
        const double e = Continent(lon, lat) - m_SeaLevel;
        if (e < 0.0)
            return std::max(-5000.0, e * 9000.0 - 20.0 + m_Hills.GetValue(lon, lat, 2.0) * 30.0);
        // Rises from 0 at the coast to 1 where e reaches 0.35. It scales both hills and mountains,
        // so they fade in behind the shore instead of standing on it as cliffs.
        const double inland = std::clamp(e / 0.35, 0.0, 1.0);
        // A mask for where mountains may stand: chain noise of -0.2 or less gives none, 0.425 or
        // more gives full height. Between the two the ridges are scaled down rather than cut off.
        const double chains = std::clamp((m_Chains.GetValue(lon, lat, 3.0) + 0.2) * 1.6, 0.0, 1.0);
        const double ridges = std::max(0.0, m_Ridges.GetValue(lon, lat, 1.0) + 0.2);
        const double hills = (m_Hills.GetValue(lon, lat, 0.0) + 1.0) * 0.5;
        // The 2 m base lifts the shore above 0, the height that the rest of the program tests for
        // sea. With e = 0.35, hills at 0.5 and no mountains the sum is 2 + 315 + 110 = 427 m.
        return 2.0 + e * 900.0 + hills * 220.0 * inland + ridges * 1900.0 * chains * inland;
    }

private:
    noise::module::Perlin m_Continent;
    noise::module::Perlin m_Hills;
    noise::module::RidgedMulti m_Ridges;
    noise::module::Perlin m_Chains;
    // Subtracted from the continent field in Metres; until SetSeaLevel is called the field's own
    // zero is the shore.
    double m_SeaLevel = 0.0;
};

/// Metres to the baked 16-bit encoding: (clamp(metres, -10000, 10000) + 10000) x 3.27675,
/// halves away from zero.
uint16_t Encode(double metres)
{
    // Without the clamp a height outside the range would not fit 16 bits. The ends map to 0 and
    // 65535, sea level maps to 32768, and one step is about 0.3 m.
    const double clamped = std::clamp(metres, -10000.0, 10000.0);
    return static_cast<uint16_t>(std::floor((clamped + 10000.0) * 65535.0 / 20000.0 + 0.5));
}

/// A grid of heights, row 0 north, sample centres at half steps.
struct SGrid
{
    // The bounds are the outer borders of the grid, not the centres of its outermost cells.
    double west, south, east, north, perDegree;
    int width, height;
    // Row by row, so cell (x, y) is at y * width + x. The flow tracing and the placing of lakes
    // and rivers pass cells around as this single index, which is valid for its own grid alone.
    std::vector<double> metres;

    // On the Menu grid, at 10 samples a degree, column 0 lies at -29.95 and row 0 at 69.95.
    double Lon(int x) const { return west + (x + 0.5) / perDegree; }
    double Lat(int y) const { return north - (y + 0.5) / perDegree; }
    double At(int x, int y) const { return metres[static_cast<size_t>(y) * width + x]; }
};

SGrid MakeGrid(const CRelief& relief, double west, double south, double east, double north, double perDegree)
{
    // Rounded rather than truncated, so that a product a hair below a whole number does not lose a
    // column or row. Menu comes out as 900 x 600 cells and Region as 840 x 600.
    SGrid grid{west, south, east, north, perDegree, static_cast<int>(std::lround((east - west) * perDegree)),
               static_cast<int>(std::lround((north - south) * perDegree)), {}};
    grid.metres.resize(static_cast<size_t>(grid.width) * grid.height);
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            grid.metres[static_cast<size_t>(y) * grid.width + x] = relief.Metres(grid.Lon(x), grid.Lat(y));
    return grid;
}

// Low byte first, whatever the machine's own order, and bits above the sixteenth are dropped. Both
// the TIFF and the UTF-16 writer rely on this order.
void Put16(std::string& out, uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

/// An uncompressed little-endian 16-bit grey TIFF of the encoded grid, in strips of rowsPerStrip.
std::string TiffOf(const SGrid& grid, int rowsPerStrip)
{
    const uint32_t width = static_cast<uint32_t>(grid.width), height = static_cast<uint32_t>(grid.height);
    // Capped at the height, so asking for as many rows as the grid has, or more, gives a single
    // strip. The count below is rounded up: 600 rows in strips of 60 make 10.
    const uint32_t rows = static_cast<uint32_t>(std::min(rowsPerStrip, grid.height));
    const uint32_t strips = (height + rows - 1) / rows;
    // Must equal the number of entry calls below, because the table and data offsets are computed
    // from it before anything is written.
    const uint32_t entries = 9;
    // The size of the header, the entry count, the entries of 12 bytes and the closing offset: 8 +
    // 2 + 108 + 4 = 122. The strip tables, if there are any, start here.
    const uint32_t tables = 8 + 2 + entries * 12 + 4;
    const bool many = strips > 1;
    // With several strips, two tables of 4-byte numbers come before the samples. Region's 10
    // strips take 80 bytes, so its samples start at 202.
    const uint32_t data = tables + (many ? strips * 8 : 0);
    std::string out = "II";
    Put16(out, 42);
    Put32(out, 8);
    Put16(out, entries);
    // Type 3 is a 16-bit and type 4 a 32-bit number. A 16-bit value can go through Put32 because
    // in little-endian order it fills the first two bytes of the field, where readers look for it.
    // TIFF wants the entries in ascending order of tag.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(out, tag);
        Put16(out, type);
        Put32(out, count);
        Put32(out, value);
    };
    const uint32_t stripBytes = rows * width * 2;
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 16);
    entry(259, 3, 1, 1);   // no compression
    entry(262, 3, 1, 1);   // black is zero
    // A single value sits in the entry itself, while several need an offset to a table. One strip
    // therefore stores its position directly, and more strips store where the list of positions
    // begins. The byte counts under tag 279 work the same way.
    entry(273, 4, strips, many ? tables : data);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rows);
    entry(279, 4, strips, many ? tables + strips * 4 : height * width * 2);
    // No further image directory follows.
    Put32(out, 0);
    if (many)
    {
        // Strips lie back to back. In Region a strip holds 60 * 840 * 2 = 100800 bytes, so the
        // second one starts at 202 + 100800 = 101002.
        for (uint32_t s = 0; s < strips; ++s)
            Put32(out, data + s * stripBytes);
        // The last strip holds just the rows that are left when the height is not a multiple of
        // rows.
        for (uint32_t s = 0; s < strips; ++s)
            Put32(out, std::min(stripBytes, (height - s * rows) * width * 2));
    }
    for (double m : grid.metres)
        Put16(out, Encode(m));
    return out;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // Binary mode keeps the library from altering line-end bytes, which would damage the images
    // and the UTF-16 text.
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, as writing to a failed stream leaves it
    // failed. The program then ends with status 1, and files written before it stay.
    if (!file)
    {
        std::fprintf(stderr, "worldgen: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

/// UTF-16LE of a UTF-8 text (the Basic Multilingual Plane is all these files use).
std::string Utf16(const std::string& text, bool byteOrderMark)
{
    std::string out;
    if (byteOrderMark)
        out += "\xFF\xFE";
    for (size_t i = 0; i < text.size();)
    {
        // Taken as unsigned because a plain char may be negative from 0x80 up, and the comparisons
        // below would then take a lead byte for ASCII.
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xE0)
        {
            // The lead byte gives the top 4 bits and the two bytes after it 6 bits each. The text
            // has to be well-formed UTF-8 of at most three bytes a character.
            code = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        }
        else if (c >= 0xC0)
        {
            // For example, the bytes C3 BC give (3 << 6) | 3C = FC, the letter ü.
            code = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        }
        Put16(out, code);
        i += length;
    }
    return out;
}

/// A node file: UTF-16LE after a byte-order mark.
void WriteNodeFile(const fs::path& path, const std::string& text)
{
    WriteBytes(path, Utf16(text, true));
}

/// The language files beside a node file: "#./key" lines, each followed by its text.
void WriteLanguageFiles(const fs::path& nodeFile, const std::vector<std::pair<std::string, std::string>>& english,
                        const std::vector<std::pair<std::string, std::string>>& german)
{
    // Callers pass as keys the names of the String/Localization entries in the node file, so a
    // renamed entry needs its key renamed here as well.
    auto write = [&](const char* iso, const std::vector<std::pair<std::string, std::string>>& texts) {
        std::string text;
        for (const auto& [key, value] : texts)
            text += "#./" + key + "\n" + value + "\n";
        fs::path path = nodeFile;
        // Swaps the node file's extension for the language and .loc, so Aldra.qor gets
        // Aldra.en.loc and Aldra.de.loc beside it.
        path.replace_extension(std::string(".") + iso + ".loc");
        // Unlike the node files, these are written without a byte-order mark.
        WriteBytes(path, Utf16(text, false));
    };
    write("en", english);
    write("de", german);
}

// Four decimals at most, which for a latitude is a step of about 11 m, with trailing zeros
// removed: 12.5000 becomes 12.5.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    // The decimal point stops this loop, so zeros of the whole part survive: 10.0000 is cut to
    // "10." and then to "10".
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

using Points = std::vector<std::pair<double, double>>;

// Gives "(lon,lat),(lon,lat)" in the order of the points, or an empty text for no points.
std::string PointList(const Points& points)
{
    std::string text;
    for (const auto& [lon, lat] : points)
        text += (text.empty() ? "(" : ",(") + Number(lon) + "," + Number(lat) + ")";
    return text;
}

// The bounding box as west, south, east, north, the order in which the node files give their
// areas. It expects at least one point, as the starting extremes would otherwise be written out.
std::string AreaOf(const Points& points)
{
    double w = 1e9, s = 1e9, e = -1e9, n = -1e9;
    for (const auto& [lon, lat] : points)
    {
        w = std::min(w, lon);
        e = std::max(e, lon);
        s = std::min(s, lat);
        n = std::max(n, lat);
    }
    return Number(w) + "," + Number(s) + "," + Number(e) + "," + Number(n);
}

/// Where water flows on a grid: a priority flood from the sea gives every land cell the
/// neighbour its water leaves by, on a surface whose pits are filled, so that every course
/// reaches the sea and never climbs above the pass it crosses.
struct SFlow
{
    // Land on the grid's border has -1 as well, since the flood does not enter it.
    std::vector<int> next; // cell index downstream; -1 for the sea and the edge
    std::vector<double> distanceKm; // along the course to the sea
    /// Depth of filled pits summed along the course: where it grows the course crosses a flat
    /// and runs straight, which a river should not.
    std::vector<double> pitMetres;
};

// Sea cells start the flood, and from the lowest open cell it spreads to neighbours not yet seen.
// A cell's downstream neighbour is the one that reached it first, so following next retraces the
// flood back to the sea. On a grid without sea nothing spreads and every next stays -1.
SFlow TraceFlow(const SGrid& grid)
{
    const int count = grid.width * grid.height;
    SFlow flow{std::vector<int>(count, -1), std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
    std::vector<double> filled(count, 0.0);
    std::vector<char> seen(count, 0);
    using Item = std::pair<double, int>;
    // Smallest height first. Equal heights are ordered by cell index, so the same grid gives the
    // same courses on each run.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    for (int i = 0; i < count; ++i)
    {
        const int x = i % grid.width, y = i / grid.width;
        const bool edge = x == 0 || y == 0 || x == grid.width - 1 || y == grid.height - 1;
        // Any cell below 0 m counts as sea, open ocean or not. Land on the border is marked as
        // seen but not queued, so that no course ends by leaving the map.
        if (grid.metres[i] < 0.0 || edge)
        {
            seen[i] = 1;
            filled[i] = grid.metres[i];
            if (grid.metres[i] < 0.0)
                open.push({grid.metres[i], i});
        }
    }
    // The north-south spacing of cells: about 11.1 km on Menu and 1.85 km on Region.
    const double stepKm = kKmPerDegree / grid.perDegree;
    while (!open.empty())
    {
        const auto [height, i] = open.top();
        open.pop();
        const int x = i % grid.width, y = i / grid.width;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const int nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= grid.width || ny >= grid.height)
                    continue;
                const int n = ny * grid.width + nx;
                if (seen[n])
                    continue;
                // Marked when queued, not when taken out, so that a cell enters the queue once and
                // its downstream neighbour is not replaced later.
                seen[n] = 1;
                // A cell lower than the one it drains into is raised just above it. The extra
                // centimetre keeps the filled surface rising even across a flat: a pit at 80 m
                // reached from 100 m is filled to 100.01 and adds 20.01 to the pit sum.
                filled[n] = std::max(grid.metres[n], height + 0.01);
                flow.next[n] = i;
                // East-west steps shrink with the cosine of the latitude. On Menu at 60 degrees
                // north a step sideways is about 5.6 km, one north 11.1 km and a diagonal one 12.4
                // km.
                const double along = stepKm * std::sqrt(double(dx * dx) * std::pow(std::cos(grid.Lat(y) * kPi / 180.0), 2) +
                                                        double(dy * dy));
                flow.distanceKm[n] = (grid.metres[i] < 0.0 ? 0.0 : flow.distanceKm[i]) + along;
                // Cell i was finished before it reached n, so its sum is complete and one addition
                // carries it upstream.
                flow.pitMetres[n] = flow.pitMetres[i] + (filled[n] - grid.metres[n]);
                open.push({filled[n], n});
            }
    }
    return flow;
}

/// The course from a cell to the sea, a point every `every` cells, source and mouth kept.
Points CourseFrom(const SGrid& grid, const SFlow& flow, int cell, int every)
{
    Points points;
    int step = 0;
    int last = cell;
    // Ends after the first sea cell, which is kept so that the river meets the water, or where
    // next is -1.
    for (int i = cell; i >= 0; i = flow.next[i])
    {
        last = i;
        // With every = 3, a course of 8 cells keeps cells 0, 3 and 6, and cell 7 is added below as
        // the mouth.
        if (step++ % every == 0)
            points.push_back({grid.Lon(i % grid.width), grid.Lat(i / grid.width)});
        if (grid.metres[i] < 0.0)
            break;
    }
    const std::pair<double, double> mouth{grid.Lon(last % grid.width), grid.Lat(last / grid.width)};
    // The mouth may already have been kept by the step above. Comparing doubles exactly works
    // because both points come from the same formula on the same cell.
    if (points.empty() || points.back() != mouth)
        points.push_back(mouth);
    return points;
}

/// The highest-scoring land cell inside a rectangle.
int BestCell(const SGrid& grid, double west, double south, double east, double north,
             const std::function<double(int)>& score)
{
    int best = -1;
    // Lower than any score the callers give, including the -1e9 they use for unsuitable cells. If
    // every land cell in the rectangle is unsuitable, the first of them is still returned; -1
    // means that the rectangle holds no land at all.
    double bestScore = -1e300;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
        {
            const double lon = grid.Lon(x), lat = grid.Lat(y);
            const int i = y * grid.width + x;
            if (lon < west || lon > east || lat < south || lat > north || grid.metres[i] <= 0.0)
                continue;
            const double s = score(i);
            // A tie keeps the earlier cell, which is the more northerly one, or the more westerly
            // within a row.
            if (s > bestScore)
            {
                bestScore = s;
                best = i;
            }
        }
    return best;
}

double CourseKm(const Points& points)
{
    // Treats each leg as flat, with the cosine taken at its later point. As it runs over the
    // thinned points, it cuts the corners of the cells left out between them.
    double km = 0.0;
    for (size_t i = 1; i < points.size(); ++i)
    {
        const double dx = (points[i].first - points[i - 1].first) * std::cos(points[i].second * kPi / 180.0);
        const double dy = points[i].second - points[i - 1].second;
        km += std::sqrt(dx * dx + dy * dy) * kKmPerDegree;
    }
    return km;
}

struct SNamed
{
    // The file name has no extension, and the catalogue's Group/File entry has to name the same
    // file.
    std::string file, english, german;
};

void WriteRiver(const fs::path& folder, const SNamed& name, const Points& course, bool alwaysVisible,
                const char* width)
{
    std::string text = "/* " + name.english + ": its course from the source to the mouth. */\n";
    text += "F32x2/Vector:{ Name:\"Point\" Value:\"" + PointList(course) + "\" }\n";
    text += "F32x4:{ Name:\"Area\" Value:\"" + AreaOf(course) + "\" }\n";
    // A null width leaves the entry out altogether.
    if (width != nullptr)
        text += std::string("F32x2/Vector:{ Name:\"Width\" Value:\"") + width + "\" }\n";
    text += std::string("Bool:{ Name:\"AlwaysVisible\" Value:\"") + (alwaysVisible ? "true" : "false") + "\" }\n";
    text += "String/Localization:{ Name:\"Name\" }\n";
    const fs::path path = folder / (name.file + ".qor");
    WriteNodeFile(path, text);
    WriteLanguageFiles(path, {{"Name", name.english}}, {{"Name", name.german}});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: worldgen FOLDER [SEED] [PREVIEW.ppm]\n");
        return 2;
    }
    const fs::path root = argv[1];
    // The preview is the third argument, so it needs a seed before it. Text that is no number
    // gives seed 0.
    const int seed = argc > 2 ? std::atoi(argv[2]) : 11;
    CRelief relief(seed);

    // The sea level: the third of the world's continent field that lies lowest is sea.
    std::vector<double> field;
    // Samples the field at the centres of the Menu cells, about 900 x 600 = 540000 values.
    for (double lat = kSouthLat + 0.05; lat < kNorthLat; lat += 0.1)
        for (double lon = kWestLon + 0.05; lon < kEastLon; lon += 0.1)
            field.push_back(relief.Continent(lon, lat));
    // Puts the value that sorting would place a third of the way along at its place, without
    // sorting the rest. The list's order is lost, which is fine as only that value is read.
    std::nth_element(field.begin(), field.begin() + field.size() / 3, field.end());
    relief.SetSeaLevel(field[field.size() / 3]);

    // Both grids are made after the sea level is set and from the same relief, so they agree on
    // where the coast lies and differ just in detail.
    const SGrid menu = MakeGrid(relief, kWestLon, kSouthLat, kEastLon, kNorthLat, 10.0);
    const SGrid region = MakeGrid(relief, kRegionLon - kRegionHalfLon, kRegionLat - kRegionHalfLat,
                                  kRegionLon + kRegionHalfLon, kRegionLat + kRegionHalfLat, 60.0);
    // Counted from the finished heights, where hill noise also acts on the sea floor, so it can
    // differ a little from the third chosen above.
    size_t sea = 0;
    for (double m : menu.metres)
        sea += m < 0.0 ? 1 : 0;
    std::printf("sea: %.1f%% of the world; the region centre lies at %.0f m\n", 100.0 * sea / menu.metres.size(),
                relief.Metres(kRegionLon, kRegionLat));

    // ---- Heightmap layers --------------------------------------------------------------------
    const fs::path heightmap = root / "Heightmap";
    WriteNodeFile(heightmap / "Heightmap.qor",
                  "/* The relief of the world: heightmap layers, each a folder with its Heightmap.tif (made by\n"
                  "   tools/worldgen). \"Menu\" covers the playable world for the planet on the menu; \"Region\" the\n"
                  "   default region, finer. */\n"
                  "Group/File:\n{\n\tName:\"Menu\"\n\tFile:\"Menu/Menu.qor\"\n}\n\n"
                  "Group/File:\n{\n\tName:\"Region\"\n\tFile:\"Region/Region.qor\"\n}\n");
    WriteNodeFile(heightmap / "Menu" / "Menu.qor",
                  "F32x4:{ Name:\"Area\" Value:\"" + Number(kWestLon) + "," + Number(kSouthLat) + "," +
                      Number(kEastLon) + "," + Number(kNorthLat) + "\" }\nBool:{ Name:\"Baked\" Value:\"true\" }\n");
    WriteBytes(heightmap / "Menu" / "Heightmap.tif", TiffOf(menu, menu.height));
    // The area is taken from the grid itself, so it stays in step with the image written below.
    WriteNodeFile(heightmap / "Region" / "Region.qor",
                  "F32x4:{ Name:\"Area\" Value:\"" + Number(region.west) + "," + Number(region.south) + "," +
                      Number(region.east) + "," + Number(region.north) +
                      "\" }\nBool:{ Name:\"Bathymetry\" Value:\"true\" }\nBool:{ Name:\"Baked\" Value:\"true\" }\n");
    WriteBytes(heightmap / "Region" / "Heightmap.tif", TiffOf(region, 60));

    // ---- Rivers ------------------------------------------------------------------------------
    const SFlow menuFlow = TraceFlow(menu);
    const SFlow regionFlow = TraceFlow(region);
    // The returned scorer holds references to the grid and the flow, so both have to outlive it.
    auto heightAndLength = [&](const SGrid& grid, const SFlow& flow) {
        return [&grid, &flow](int i) {
            // A kilometre of course weighs as much as 20 m of height or 2 m of filled pit. Past
            // 1400 km a longer course gains nothing, so height and a clean descent decide.
            return std::min(flow.distanceKm[i], 1400.0) + grid.metres[i] * 0.05 - flow.pitMetres[i] * 0.5;
        };
    };
    // The longest river of the world, from far inland.
    const int first = BestCell(menu, kWestLon, kSouthLat, kEastLon, kNorthLat, heightAndLength(menu, menuFlow));
    // Every third cell puts the points up to about 47 km apart on Menu, as cells there are some 11
    // km wide.
    const Points great = CourseFrom(menu, menuFlow, first, 3);
    // The river of the default region: from high ground near its centre to the sea.
    const int home = BestCell(region, kRegionLon - 3.0, kRegionLat - 2.5, kRegionLon + 3.0, kRegionLat + 2.5,
                              [&](int i) {
                                  // Length dominates up to 250 km, at 10 a kilometre against 0.2 a
                                  // metre of height. Pits cost 2 a metre, which steers away from
                                  // courses over filled flats.
                                  return std::min(regionFlow.distanceKm[i], 250.0) * 10.0 + region.metres[i] * 0.2 -
                                         regionFlow.pitMetres[i] * 2.0;
                              });
    const Points homeCourse = CourseFrom(region, regionFlow, home, 6);
    // A brook that reaches the sea within a few tens of kilometres.
    const int brookCell = BestCell(region, kRegionLon - 6.0, kRegionLat - 4.5, kRegionLon + 6.0, kRegionLat + 4.5,
                                   [&](int i) {
                                       const double km = regionFlow.distanceKm[i];
                                       // Within the window of 18 to 30 km the highest source wins,
                                       // less 5 for each metre of filled pit. Other cells get
                                       // -1e9, which any cell in the window is meant to beat.
                                       return km > 18.0 && km < 30.0 ? region.metres[i] - regionFlow.pitMetres[i] * 5.0
                                                                     : -1e9;
                                   });
    // Thinned less than the other rivers because a course this short has just some ten to twenty
    // cells.
    Points brook = CourseFrom(region, regionFlow, brookCell, 2);
    std::printf("rivers: %.0f km, %.0f km (home), %.0f km (brook, %zu points)\n", CourseKm(great),
                CourseKm(homeCourse), CourseKm(brook), brook.size());

    const fs::path rivers = root / "River";
    // The names and files listed must match those given to WriteRiver below.
    WriteNodeFile(rivers / "River.qor",
                  "/* The world's rivers, one node file each (made by tools/worldgen on the relief's slopes). */\n"
                  "Group/File:{ Name:\"Aldra\" File:\"Aldra.qor\" }\n"

                  "Group/File:{ Name:\"Silverrun\" File:\"Silverrun.qor\" }\n"
                  "Group/File:{ Name:\"Fernbrook\" File:\"Fernbrook.qor\" }\n");
    WriteRiver(rivers, {"Aldra", "Aldra", "Aldra"}, great, true, "(0,3),(0.5,25),(1,60)");
    WriteRiver(rivers, {"Silverrun", "Silverrun", "Silberlauf"}, homeCourse, true, "(0,2),(1,20)");
    WriteRiver(rivers, {"Fernbrook", "Fernbrook", "Farnbach"}, brook, false, nullptr);

    // ---- Lakes -------------------------------------------------------------------------------
    auto lakeOutline = [&](double lon, double lat, double radiusKm, double stretch) {
        // Fourteen points counter-clockwise from the east. The first is not repeated at the end.
        Points outline;
        for (int k = 0; k < 14; ++k)
        {
            const double a = 2.0 * kPi * k / 14.0;
            // Three bulges round the shore, 18 percent out and in. The seed shifts their phase, so
            // they turn with the world.
            const double wobble = 1.0 + 0.18 * std::sin(3.0 * a + seed);
            const double dLat = radiusKm * wobble * std::sin(a) / kKmPerDegree;
            // Dividing by the cosine keeps the width in true kilometres. At latitude 40, a radius
            // of 6 km stretched by 1.4 is 8.4 km, or about 0.099 degrees.
            const double dLon = radiusKm * wobble * stretch * std::cos(a) / (kKmPerDegree * std::cos(lat * kPi / 180.0));
            outline.push_back({lon + dLon, lat + dLat});
        }
        return outline;
    };
    // A lake on the region's lowland, and one in the hills of the wider world; both wholly on land.
    auto lakeScore = [&](const SGrid& grid, double radiusKm) {
        // The radius is copied because it is a parameter that is gone when the scorer runs; the
        // grid and the outline function live on in main.
        return [&grid, radiusKm, &lakeOutline](int i) {
            const double lon = grid.Lon(i % grid.width), lat = grid.Lat(i / grid.width);
            const double m = grid.metres[i];
            // Tests an outline 1.6 times as large as the lake, which leaves a margin of land
            // around the shore.
            for (const auto& [x, y] : lakeOutline(lon, lat, radiusKm * 1.6, 1.4))
            {
                // The inverse of Lon and Lat: the column and row of the cell that the shore point
                // falls into.
                const int cx = static_cast<int>((x - grid.west) * grid.perDegree);
                const int cy = static_cast<int>((grid.north - y) * grid.perDegree);
                // The bounds are tested first, as At does not check them. A shore point more than
                // 40 m below the centre or under 20 m rules the place out, which keeps the lake
                // off slopes and away from the sea.
                if (cx < 0 || cy < 0 || cx >= grid.width || cy >= grid.height || grid.At(cx, cy) < m - 40.0 ||
                    grid.At(cx, cy) < 20.0)
                    return -1e9;
            }
            // Closest to 200 m is best: a cell at 250 m scores -50 and beats one at 120 m with
            // -80.
            return m > 60.0 && m < 500.0 ? -std::abs(m - 200.0) : -1e9;
        };
    };
    const int lakeCell = BestCell(region, kRegionLon - 2.5, kRegionLat - 2.0, kRegionLon + 2.5, kRegionLat + 2.0,
                                  lakeScore(region, 6.0));
    // The remainder by the width is the column and the quotient the row.
    const double lakeLon = region.Lon(lakeCell % region.width), lakeLat = region.Lat(lakeCell / region.width);
    const Points lake = lakeOutline(lakeLon, lakeLat, 6.0, 1.4);
    const int tarnCell = BestCell(menu, 25.0, 45.0, 55.0, 65.0, lakeScore(menu, 15.0));
    const double tarnLon = menu.Lon(tarnCell % menu.width), tarnLat = menu.Lat(tarnCell / menu.width);
    // Stretched by 1.2 where the scorer tested 1.4, so the lake drawn is narrower than the outline
    // that was checked.
    const Points tarn = lakeOutline(tarnLon, tarnLat, 15.0, 1.2);
    std::printf("lakes at (%.2f, %.2f) %.0f m and (%.2f, %.2f) %.0f m\n", lakeLon, lakeLat, region.metres[lakeCell],
                tarnLon, tarnLat, menu.metres[tarnCell]);

    const fs::path lakes = root / "Lake";
    WriteNodeFile(lakes / "Lake.qor", "/* The world's lakes, one node file each (made by tools/worldgen). */\n"
                                      "Group/File:{ Name:\"Merrow\" File:\"Merrow.qor\" }\n"
                                      "Group/File:{ Name:\"Tarnholm\" File:\"Tarnholm.qor\" }\n");
    auto writeLake = [&](const SNamed& name, const Points& outline, double elevation, bool withArea) {
        std::string text = "/* " + name.english + ": its shore, once round. */\n";
        text += "F32x2/Vector:{ Name:\"Point\" Value:\"" + PointList(outline) + "\" }\n";
        if (withArea)
            text += "F32x4:{ Name:\"Area\" Value:\"" + AreaOf(outline) + "\" }\n";
        // Rounding to whole metres makes Number write no decimals: 198.4 becomes "198".
        text += "F32:{ Name:\"Elevation\" Value:\"" + Number(std::round(elevation)) + "\" }\n";
        text += "String/Localization:{ Name:\"Name\" }\n";
        const fs::path path = lakes / (name.file + ".qor");
        WriteNodeFile(path, text);
        WriteLanguageFiles(path, {{"Name", name.english}}, {{"Name", name.german}});
    };
    // The water lies 5 m below the ground at the lake's centre cell.
    writeLake({"Merrow", "Lake Merrow", "Merrowsee"}, lake, region.metres[lakeCell] - 5.0, true);
    // Its bounding area is left to the game, which fills it in once.
    writeLake({"Tarnholm", "Lake Tarnholm", "Tarnholmsee"}, tarn, menu.metres[tarnCell] - 5.0, false);

    // ---- Landmark ----------------------------------------------------------------------------
    const int stoneCell = BestCell(region, kRegionLon - 1.5, kRegionLat - 1.0, kRegionLon + 1.5, kRegionLat + 1.0,
                                   [&](int i) {
                                       const double m = region.metres[i];
                                       // The highest cell between 150 and 900 m, so the stones
                                       // stand on a hill rather than a mountain top.
                                       return m > 150.0 && m < 900.0 ? m : -1e9;
                                   });
    const double stoneLon = region.Lon(stoneCell % region.width), stoneLat = region.Lat(stoneCell / region.width);
    const fs::path landmarks = root / "Landmark";
    WriteNodeFile(landmarks / "Landmark.qor", "/* The world's landmarks, one node file each. */\n"
                                              "Group/File:{ Name:\"GreyStones\" File:\"GreyStones.qor\" }\n");
    const fs::path stones = landmarks / "GreyStones.qor";
    WriteNodeFile(stones, "/* A ring of standing stones on a hill, raised in the year given. */\n"
                          "F32x2:{ Name:\"Point\" Value:\"" +
                              Number(stoneLon) + "," + Number(stoneLat) +
                              "\" }\n"
                              "S32:{ Name:\"Year\" Value:\"-3200\" }\n"
                              "String/Localization:{ Name:\"Name\" }\n"
                              "String/Localization:{ Name:\"Description\" }\n");
    WriteLanguageFiles(stones,
                       {{"Name", "The Grey Stones"},
                        {"Description", "A ring of nineteen standing stones, raised by the first farmers to mark "
                                        "midsummer sunrise."}},
                       {{"Name", "Die Grauen Steine"},
                        {"Description", "Ein Kreis aus neunzehn aufrechten Steinen, von den ersten Bauern errichtet, "
                                        "um den Sonnenaufgang zur Sommersonnenwende zu zeigen."}});
    std::printf("landmark at (%.2f, %.2f)\n", stoneLon, stoneLat);

    // An optional picture of the world to look the relief over.
    if (argc > 3)
    {
        // A binary PPM: a text header, then three bytes a pixel from the north-west corner, the
        // same order as the grid's cells.
        std::string ppm = "P6\n" + std::to_string(menu.width) + " " + std::to_string(menu.height) + "\n255\n";
        for (double m : menu.metres)
        {
            if (m < 0.0)
            {
                // Sea darkens down to 4000 m, from (30, 90, 190) at the shore to (10, 30, 100).
                const double d = std::clamp(-m / 4000.0, 0.0, 1.0);
                ppm += static_cast<char>(30 - 20 * d);
                ppm += static_cast<char>(90 - 60 * d);
                ppm += static_cast<char>(190 - 90 * d);
            }
            else
            {
                // Land goes from green (70, 140, 60) at the coast to a pale (220, 110, 160) at
                // 2500 m and above.
                const double h = std::clamp(m / 2500.0, 0.0, 1.0);
                ppm += static_cast<char>(70 + 150 * h);
                ppm += static_cast<char>(140 - 30 * h);
                ppm += static_cast<char>(60 + 100 * h);
            }
        }
        auto mark = [&](const Points& points, char r, char g, char b) {
            for (const auto& [lon, lat] : points)
            {
                // The factor 10 is Menu's samples a degree. Points from the Region grid are placed
                // by longitude and latitude too, so several can share a pixel.
                const int x = static_cast<int>((lon - menu.west) * 10.0), y = static_cast<int>((menu.north - lat) * 10.0);
                if (x >= 0 && y >= 0 && x < menu.width && y < menu.height)
                {
                    // What is left of the size after three bytes a pixel is the header's length,
                    // 15 bytes here. This holds because all pixels are in place before the first
                    // mark and marking just overwrites bytes.
                    const size_t at = ppm.size() - menu.metres.size() * 3 + (static_cast<size_t>(y) * menu.width + x) * 3;
                    ppm[at] = r;
                    ppm[at + 1] = g;
                    ppm[at + 2] = b;
                }
            }
        };
        // The great river is blue, the home river cyan, the brook magenta, the lakes yellow and
        // the stones red. Where marks meet, the later one shows.
        mark(great, 0, 0, static_cast<char>(255));
        mark(homeCourse, 0, static_cast<char>(255), static_cast<char>(255));
        mark(brook, static_cast<char>(255), 0, static_cast<char>(255));
        mark(lake, static_cast<char>(255), static_cast<char>(255), 0);
        mark(tarn, static_cast<char>(255), static_cast<char>(255), 0);
        mark({{stoneLon, stoneLat}}, static_cast<char>(255), 0, 0);
        WriteBytes(argv[3], ppm);
    }
    return 0;
}
