/*
 * Builds vertex and index lists for flat, box-like and round primitives with plain grid
 * arithmetic. Except for the billboards and the frame, whose vertex counts are fixed, a generator
 * works out its vertex count, asks Fits, and resizes the lists only after that, so a refused build
 * leaves them as they were. Vertices are written in a fixed row or column order, and the index
 * loops that follow rebuild the same numbering from the same stride, so the two halves must change
 * together. Calls share no mutable state; the helpers at the top supply normals, offsets, angles
 * and index pushes.
 */
#include "engine/render/mesh/MeshGenerators.h"

#include <algorithm>
#include <cmath>

namespace
{
// Added to lengths before dividing by them, so a zero length gives a zero result instead of a
// division by zero.
constexpr float kMeshGeneratorsEpsilon = 1.1920929e-7f;
constexpr float kMeshGeneratorsPi = 3.14159265358979f;
constexpr float kMeshGeneratorsTwoPi = 6.2831855f;

// Scales a vector to length one, give or take the epsilon. The zero vector stays zero: its factor
// is large but finite, and the products are 0. A sphere of radius 0 relies on this.
F32X3 Unit(float x, float y, float z)
{
    const float f = 1.0f / (std::sqrt(x * x + y * y + z * z) + kMeshGeneratorsEpsilon);
    return {x * f, y * f, z * f};
}

// Takes the offset at the moment a position is stored, so callers can still use the unmoved
// coordinates for normals and texture coordinates.
F32X3 Moved(float x, float y, float z, const F32X3& offset)
{
    return {x + offset.x, y + offset.y, z + offset.z};
}

// Whether `added` more vertices still fit behind `base`.
bool Fits(size_t base, uint64_t added)
{
    // The first test bounds `added` before it is summed, so a huge count cannot wrap the sum round
    // to a small one that passes. Replacing generators pass 0 as the base because the old vertices
    // go away.
    return added <= kMaxGeneratedVertices && static_cast<uint64_t>(base) + added <= kMaxGeneratedVertices;
}

// Raising a count of 0 to at least 1 also keeps the later divisions by segments and rings away
// from zero.
uint32_t AtLeast(uint32_t value, uint32_t minimum)
{
    return value < minimum ? minimum : value;
}

// Appends two triangles exactly as given. Winding and the choice of diagonal belong to the caller,
// and some callers pass two triangles that do not share an edge, such as the pole caps of the
// sphere.
void PushQuad(MeshIndexList& index, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f)
{
    index.insert(index.end(), {a, b, c, d, e, f});
}

// Sine and cosine of i x 2pi / n for i = 0 .. n - 1.
void AngleTable(std::vector<F32X2>& table, uint32_t n)
{
    // The sine goes into x and the cosine into y, which callers use as X and Z. The walk therefore
    // starts at +Z and turns toward +X: for n = 4 the entries are about (0, 1), (1, 0), (0, -1),
    // (-1, 0). `n` must not be 0.
    table.resize(n);
    const float step = kMeshGeneratorsTwoPi / static_cast<float>(n);
    for (uint32_t i = 0; i < n; ++i)
        table[i] = {std::sin(static_cast<float>(i) * step), std::cos(static_cast<float>(i) * step)};
}

// Shared body of both billboards, which differ only in their normals. The corner order is top
// left, top right, bottom left, bottom right, and `normals` must follow it.
bool GenerateBillboard(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float sizeX,
                       float sizeY, float tileU, float tileV, const F32X3& offset, const F32X3 (&normals)[4])
{
    const float hx = sizeX / 2, hy = sizeY / 2;
    position = {Moved(-hx, hy, 0, offset), Moved(hx, hy, 0, offset), Moved(-hx, -hy, 0, offset),
                Moved(hx, -hy, 0, offset)};
    uv = {{0, tileV}, {tileU, tileV}, {0, 0}, {tileU, 0}};
    normal.resize(4);
    for (int i = 0; i < 4; ++i)
        normal[i] = Unit(normals[i].x, normals[i].y, normals[i].z);
    // Both triangles run counter-clockwise seen from +Z: top left, bottom left, bottom right, then
    // top left, bottom right, top right.
    index = {0, 2, 3, 0, 3, 1};
    return true;
}
} // namespace

bool GeneratePlane(float sizeX, float sizeY, uint32_t segmentsX, uint32_t segmentsY, MeshIndexList& index,
                   MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileU, float tileV,
                   const F32X2& uvOffset, const F32X3& offset)
{
    const uint32_t nx = AtLeast(segmentsX, 1), ny = AtLeast(segmentsY, 1);
    // A grid of n cells needs n + 1 vertices per direction. The product is taken in 64 bits: 65535
    // x 65535 segments give 65536 x 65536 = 2^32 vertices, which would wrap to 0 in 32 bits and
    // slip past Fits.
    const uint64_t count = (uint64_t(nx) + 1) * (uint64_t(ny) + 1);
    // Read before the resize below; it is both the first slot to write and the number added to the
    // new indices.
    const size_t base = position.size();
    if (!Fits(base, count))
        return false;
    position.resize(base + count);
    // The optional lists are sized to the position total, not grown by `count`, so entry v of each
    // list describes the same vertex.
    if (normal != nullptr)
        normal->resize(base + count);
    if (uv != nullptr)
        uv->resize(base + count);
    for (uint32_t k = 0; k <= ny; ++k)
        for (uint32_t c = 0; c <= nx; ++c)
        {
            const size_t v = base + size_t(k) * (nx + 1) + c;
            // Multiplying before dividing keeps the arithmetic in float, since `c` and `nx` are
            // integers and c / nx alone would truncate. With sizeX 4 and 2 segments the columns
            // lie at -2, 0 and 2.
            position[v] = Moved(-sizeX / 2 + c * sizeX / nx, sizeY / 2 - k * sizeY / ny, 0, offset);
            if (normal != nullptr)
                (*normal)[v] = {0, 0, 1};
            // Rows run downward while v runs upward, so row 0 gets tileV and the last row 0,
            // before the offset.
            if (uv != nullptr)
                (*uv)[v] = {c * tileU / nx + uvOffset.x, tileV - k * tileV / ny + uvOffset.y};
        }
    index.reserve(index.size() + size_t(nx) * ny * 6);
    const uint32_t b = static_cast<uint32_t>(base);
    for (uint32_t k = 0; k < ny; ++k)
        for (uint32_t c = 0; c < nx; ++c)
        {
            // `below` is the same column one row on, a stride of nx + 1. The stride must match the
            // one used to place the vertices above.
            const uint32_t v = b + k * (nx + 1) + c, below = v + nx + 1;
            PushQuad(index, v, below, below + 1, v, below + 1, v + 1);
        }
    return true;
}

// Same grid as GeneratePlane laid flat, with rows running from +Z to -Z. Note that `tileV` comes
// before `tileU` in the parameters; both are floats, so swapped arguments compile silently.
bool GeneratePlaneH(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float sizeX,
                    float sizeZ, uint32_t segmentsX, uint32_t segmentsZ, float tileV, float tileU,
                    const F32X2& uvOffset, const F32X3& offset)
{
    const uint32_t nx = AtLeast(segmentsX, 1), nz = AtLeast(segmentsZ, 1);
    const uint64_t count = (uint64_t(nx) + 1) * (uint64_t(nz) + 1);
    const size_t base = position.size();
    if (!Fits(base, count))
        return false;
    position.resize(base + count);
    normal.resize(base + count);
    uv.resize(base + count);
    for (uint32_t k = 0; k <= nz; ++k)
        for (uint32_t c = 0; c <= nx; ++c)
        {
            const size_t v = base + size_t(k) * (nx + 1) + c;
            position[v] = Moved(-sizeX / 2 + c * sizeX / nx, 0, sizeZ / 2 - k * sizeZ / nz, offset);
            normal[v] = {0, 1, 0};
            // The first coordinate follows the rows (along Z), the second the columns.
            uv[v] = {tileU * (1 - static_cast<float>(k) / nz) + uvOffset.x, c * tileV / nx + uvOffset.y};
        }
    index.reserve(index.size() + size_t(nx) * nz * 6);
    const uint32_t b = static_cast<uint32_t>(base);
    for (uint32_t k = 0; k < nz; ++k)
        for (uint32_t c = 0; c < nx; ++c)
        {
            const uint32_t v = b + k * (nx + 1) + c, below = v + nx + 1;
            // The order is reversed compared with GeneratePlane: here v, below, below + 1 would
            // face -Y, so the triangles go v, below + 1, below instead.
            PushQuad(index, v, below + 1, below, v, v + 1, below + 1);
        }
    return true;
}

bool GenerateGround(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float sizeX,
                    float sizeZ, uint32_t segmentsX, uint32_t segmentsZ, const F32X2& uvOffset, const F32X3& offset)
{
    const uint32_t nx = AtLeast(segmentsX, 1), nz = AtLeast(segmentsZ, 1);
    // Odd rows hold one vertex more than even ones, and among rows 0 to nz there are (nz + 1) / 2
    // odd ones. For nz = 3 these are rows 1 and 3, so 2 extra vertices.
    const uint64_t count = (uint64_t(nz) + 1) * (uint64_t(nx) + 1) + (uint64_t(nz) + 1) / 2;
    const size_t base = position.size();
    if (!Fits(base, count))
        return false;
    position.resize(base + count);
    normal.resize(base + count);
    uv.resize(base + count);
    // A strip between two rows has nx + 1 triangles of one kind and nx of the other, so 2nx + 1
    // triangles or 6nx + 3 indices.
    index.reserve(index.size() + size_t(nz) * (6 * size_t(nx) + 3));
    // Vertex numbers of the last row and of the row being written. Rows differ in length, so there
    // is no fixed stride to compute a neighbour from.
    std::vector<uint32_t> previous, current;
    uint32_t v = static_cast<uint32_t>(base);
    for (uint32_t k = 0; k <= nz; ++k)
    {
        const bool shifted = (k & 1) != 0;
        const float rowFraction = static_cast<float>(k) / nz;
        current.clear();
        // Writes the next vertex of the current row at a fraction of the width and records its
        // number. The first texture coordinate follows the rows along Z, the second the width.
        auto put = [&](float fraction) {
            position[v] = Moved(fraction * sizeX, 0, k * sizeZ / nz, offset);
            normal[v] = {0, 1, 0};
            uv[v] = {rowFraction + uvOffset.y, fraction + uvOffset.x};
            current.push_back(v++);
        };
        // Odd rows sit half a cell to the left, with the first point clamped to the edge; the
        // extra point at 1 then closes the right edge. For nx = 2 an even row has 0, 0.5, 1 and an
        // odd row 0, 0.25, 0.75, 1. Without the two edge points the border would be jagged.
        for (uint32_t c = 0; c <= nx; ++c)
            put(shifted ? std::clamp((static_cast<float>(c) - 0.5f) / nx, 0.0f, 1.0f) : static_cast<float>(c) / nx);
        if (shifted)
            put(1.0f);
        // Row 0 has nothing before it to join to, so strips start with the second row.
        if (k >= 1)
        {
            const std::vector<uint32_t>& p = previous;
            const std::vector<uint32_t>& q = current;
            for (uint32_t c = 0; c <= nx; ++c)
            {
                // The longer row gives the base of the nx + 1 triangles and the shorter one their
                // tips; the nx triangles between them point the other way. The longer row is the
                // current one when `shifted` is set and the previous one otherwise, so c + 1 stays
                // in range on it, while the shorter row needs the c < nx test.
                if (shifted)
                {
                    index.insert(index.end(), {q[c + 1], p[c], q[c]});
                    if (c < nx)
                        index.insert(index.end(), {p[c + 1], p[c], q[c + 1]});
                }
                else
                {
                    index.insert(index.end(), {q[c], p[c + 1], p[c]});
                    if (c < nx)
                        index.insert(index.end(), {q[c], q[c + 1], p[c + 1]});
                }
            }
        }
        // The finished row becomes the previous one; the old list is cleared and reused for the
        // next row.
        std::swap(previous, current);
    }
    return true;
}

bool GenerateSkirt(MeshIndexList& index, MeshF3List& position, float sizeX, float depth, float sizeZ,
                   uint32_t segmentsX, uint32_t segmentsZ, float tileV, float tileU, MeshF3List& normal, MeshF2List& uv,
                   const F32X3& offset)
{
    // Texture coordinates are positions over the sizes.
    if (sizeX == 0.0f || sizeZ == 0.0f)
        return false;
    const uint32_t nx = AtLeast(segmentsX, 1), nz = AtLeast(segmentsZ, 1);
    // Number of points along the closed border. Each point becomes two vertices, one at the top
    // and one `depth` lower.
    const uint64_t points = 2 * (uint64_t(nx) + nz);
    const size_t base = position.size();
    if (!Fits(base, 2 * points))
        return false;
    position.resize(base + 2 * points);
    normal.resize(base + 2 * points);
    uv.resize(base + 2 * points);
    size_t v = base;
    // Writes a top vertex and, directly after it, the bottom vertex below, so top vertices lie at
    // even distances from `base`. Both share the normal and the texture coordinates, so the
    // texture does not change down the band.
    auto put = [&](float x, float z, const F32X3& n) {
        position[v] = Moved(x, 0, z, offset);
        position[v + 1] = Moved(x, -depth, z, offset);
        normal[v] = normal[v + 1] = n;
        uv[v] = uv[v + 1] = {z * tileU / sizeZ, x * tileV / sizeX};
        v += 2;
    };
    const float stepX = sizeX / nx, stepZ = sizeZ / nz;
    // The start corner takes the normal of the side that closes the band onto it.
    put(0, 0, {-1, 0, 0});
    // The walk goes along X at z = 0, along Z at x = sizeX, back along X, and back along Z. A
    // corner is written once, with the normal of the side that arrives at it.
    for (uint32_t i = 1; i <= nx; ++i)
        put(i * stepX, 0, {0, 0, -1});
    for (uint32_t i = 1; i <= nz; ++i)
        put(sizeX, i * stepZ, {1, 0, 0});
    for (uint32_t i = 1; i <= nx; ++i)
        put(sizeX - i * stepX, sizeZ, {0, 0, 1});
    // Stops one step short, as the start corner is already there. In total 1 + nx + nz + nx + (nz
    // - 1) = 2(nx + nz) points, which matches `points`.
    for (uint32_t i = 1; i < nz; ++i)
        put(0, sizeZ - i * stepZ, {-1, 0, 0});
    index.reserve(index.size() + 6 * points);
    for (uint64_t j = 0; j < points; ++j)
    {
        const uint32_t t0 = static_cast<uint32_t>(base + 2 * j);
        // The modulo joins the last point back to the first. With one segment per side there are 4
        // points, and the fourth quad links point 3 to point 0.
        const uint32_t t1 = static_cast<uint32_t>(base + 2 * ((j + 1) % points));
        index.insert(index.end(), {t0, t1, t0 + 1, t0 + 1, t1, t1 + 1});
    }
    return true;
}

bool GeneratePlaneBillboard(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal,
                            float sizeX, float sizeY, float tileU, float tileV, const F32X3& offset)
{
    // Directions per corner, normalized later by Unit. The sideways part has length 1, the same as
    // the Z part, so the normals lean 45 degrees outward: the top right one becomes about (0.5,
    // 0.5, 0.707).
    static const F32X3 kNormals[4] = {{-0.70710677f, 0.70710677f, 1},
                                      {0.70710677f, 0.70710677f, 1},
                                      {-0.70710677f, -0.70710677f, 1},
                                      {0.70710677f, -0.70710677f, 1}};
    return GenerateBillboard(index, position, uv, normal, sizeX, sizeY, tileU, tileV, offset, kNormals);
}

bool GeneratePlaneBillboardY(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal,
                             float sizeX, float sizeY, float tileU, float tileV, const F32X3& offset)
{
    // The top corners point almost straight up and the bottom ones almost straight left and right;
    // the small Z part tips them slightly to the front.
    static const F32X3 kNormals[4] = {{-0.1f, 1, 0.01f}, {0.1f, 1, 0.01f}, {-1, 0.1f, 0.01f}, {1, 0.1f, 0.01f}};
    return GenerateBillboard(index, position, uv, normal, sizeX, sizeY, tileU, tileV, offset, kNormals);
}

bool GenerateSphere(float radius, uint32_t segments, uint32_t rings, MeshIndexList& index, MeshF3List& position,
                    MeshF3List* normal, MeshF2List* uv, float tileU, float tileV, const F32X3& offset)
{
    // Three rings leave at least one band of quads between the two pole caps.
    const uint32_t r = AtLeast(rings, 3), n = AtLeast(segments, 1);
    const uint64_t count = (uint64_t(n) + 1) * (uint64_t(r) + 1);
    const size_t base = position.size();
    if (!Fits(base, count))
        return false;
    // One half circle from the top pole (j = 0) to the bottom pole (j = r), as distance from the
    // axis and height. It is computed once and turned about Y for each column.
    std::vector<F32X2> profile(r + 1);
    for (uint32_t j = 0; j <= r; ++j)
    {
        const float phi = static_cast<float>(j) * kMeshGeneratorsPi / static_cast<float>(r);
        profile[j] = {radius * std::sin(phi), radius * std::cos(phi)};
    }
    position.resize(base + count);
    if (normal != nullptr)
        normal->resize(base + count);
    if (uv != nullptr)
        uv->resize(base + count);
    size_t v = base;
    for (uint32_t i = 0; i <= n; ++i)
    {
        const float theta = static_cast<float>(i) * kMeshGeneratorsTwoPi / static_cast<float>(n);
        const float c = std::cos(theta), s = std::sin(theta);
        // The seam needs its own column because u differs there: column 0 gets tileU and column n
        // gets 0 at the same place.
        const float u = tileU * (1 - static_cast<float>(i) / n);
        for (uint32_t j = 0; j <= r; ++j, ++v)
        {
            const float x = profile[j].x * c, y = profile[j].y, z = profile[j].x * s;
            position[v] = Moved(x, y, z, offset);
            // The normal comes from the position before the offset is added; the moved position
            // would tilt it.
            if (normal != nullptr)
                (*normal)[v] = Unit(x, y, z);
            if (uv != nullptr)
                (*uv)[v] = {u, tileV * (1 - static_cast<float>(j) / r)};
        }
    }
    // Per column r - 2 quads between the poles plus one triangle at each pole, which together take
    // the room of r - 1 quads.
    index.reserve(index.size() + size_t(r - 1) * n * 6);
    const uint32_t b = static_cast<uint32_t>(base), column = r + 1;
    // Vertices are stored column by column, r + 1 to a column, so a step of 1 goes down a ring and
    // a step of `column` goes around.
    auto at = [&](uint32_t i, uint32_t j) { return b + i * column + j; };
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 1; j + 1 < r; ++j)
            PushQuad(index, at(i + 1, j), at(i, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1), at(i + 1, j));
    // One triangle for the top pole and one for the bottom pole of this column, pushed together.
    // Full quads here would each contain a triangle with two corners on the pole and no area.
    for (uint32_t i = 0; i < n; ++i)
        PushQuad(index, at(i + 1, 1), at(i, 1), at(i, 0), at(i, r - 1), at(i + 1, r - 1), at(i, r));
    return true;
}

bool GenerateBox(float sizeX, float sizeY, float sizeZ, uint32_t segmentsX, uint32_t segmentsY, uint32_t segmentsZ,
                 MeshIndexList& index, MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileX,
                 float tileY, float tileZ, const F32X3& offset)
{
    const uint32_t nx = AtLeast(segmentsX, 1), ny = AtLeast(segmentsY, 1), nz = AtLeast(segmentsZ, 1);
    const uint64_t xy = (uint64_t(nx) + 1) * (ny + 1), xz = (uint64_t(nx) + 1) * (nz + 1),
                   yz = (uint64_t(ny) + 1) * (nz + 1);
    // Opposite faces have equal grids, hence the factor 2. Faces share no vertices because the
    // normals and texture coordinates differ at the edges: with one segment each way that makes 24
    // vertices.
    const uint64_t count = 2 * (xy + xz + yz);
    if (!Fits(0, count))
        return false;
    position.resize(count);
    if (normal != nullptr)
        normal->resize(count);
    if (uv != nullptr)
        uv->resize(count);
    const float hx = sizeX / 2, hy = sizeY / 2, hz = sizeZ / 2;
    size_t v = 0;
    // Appends one vertex and skips the lists that were not asked for. The running `v` makes the
    // loop order below the layout of the faces, on which the index offsets further down depend.
    auto put = [&](float x, float y, float z, const F32X3& n, float u, float w) {
        position[v] = Moved(x, y, z, offset);
        if (normal != nullptr)
            (*normal)[v] = n;
        if (uv != nullptr)
            (*uv)[v] = {u, w};
        ++v;
    };
    // The mirrored faces start at 1 rather than at the tile, so that tile 1 reads unmirrored.
    for (int side = 0; side < 2; ++side) // -Z, +Z
        for (uint32_t k = 0; k <= ny; ++k)
            for (uint32_t m = 0; m <= nx; ++m)
            {
                // The back face runs from 1 down to 1 - tileX: with tileX 2 and 2 segments the
                // coordinates are 1, 0, -1.
                const float a = m * tileX / nx, b = k * tileY / ny;
                put(-hx + m * sizeX / nx, -hy + k * sizeY / ny, side == 0 ? -hz : hz,
                    {0, 0, side == 0 ? -1.0f : 1.0f}, side == 0 ? 1 - a : a, b);
            }
    // Here X is the outer loop and Z the inner one, so a row is nz + 1 long, unlike the Z faces
    // with nx + 1.
    for (int side = 0; side < 2; ++side) // -Y, +Y
        for (uint32_t m = 0; m <= nx; ++m)
            for (uint32_t n = 0; n <= nz; ++n)
            {
                const float a = m * tileX / nx, d = n * tileZ / nz;
                put(-hx + m * sizeX / nx, side == 0 ? -hy : hy, -hz + n * sizeZ / nz,
                    {0, side == 0 ? -1.0f : 1.0f, 0}, a, side == 0 ? d : 1 - d);
            }
    for (int side = 0; side < 2; ++side) // -X, +X
        for (uint32_t k = 0; k <= ny; ++k)
            for (uint32_t n = 0; n <= nz; ++n)
            {
                const float b = k * tileY / ny, d = n * tileZ / nz;
                put(side == 0 ? -hx : hx, -hy + k * sizeY / ny, -hz + n * sizeZ / nz,
                    {side == 0 ? -1.0f : 1.0f, 0, 0}, side == 0 ? d : 1 - d, b);
            }

    index.clear();
    index.reserve(12 * (size_t(nx) * ny + size_t(nx) * nz + size_t(ny) * nz));
    // First vertex of each face, in the order the loops above wrote them. With one segment each
    // way these are 0, 4, 8, 12, 16 and 20.
    const uint32_t zMinus = 0, zPlus = static_cast<uint32_t>(xy), yMinus = static_cast<uint32_t>(2 * xy),
                   yPlus = static_cast<uint32_t>(2 * xy + xz), xMinus = static_cast<uint32_t>(2 * xy + 2 * xz),
                   xPlus = static_cast<uint32_t>(2 * xy + 2 * xz + yz);
    for (uint32_t k = 0; k < ny; ++k)
        for (uint32_t m = 0; m < nx; ++m)
        {
            auto at = [&](uint32_t face, uint32_t row, uint32_t col) { return face + row * (nx + 1) + col; };
            // Both faces use the same row and column layout but are seen from opposite sides, so
            // their triangles must wind in opposite directions. The same holds for the Y and X
            // pairs below.
            PushQuad(index, at(zMinus, k + 1, m + 1), at(zMinus, k, m + 1), at(zMinus, k, m), at(zMinus, k + 1, m),
                     at(zMinus, k + 1, m + 1), at(zMinus, k, m));
            PushQuad(index, at(zPlus, k, m), at(zPlus, k, m + 1), at(zPlus, k + 1, m + 1), at(zPlus, k, m),
                     at(zPlus, k + 1, m + 1), at(zPlus, k + 1, m));
        }
    for (uint32_t m = 0; m < nx; ++m)
        for (uint32_t n = 0; n < nz; ++n)
        {
            auto at = [&](uint32_t face, uint32_t row, uint32_t col) { return face + row * (nz + 1) + col; };
            PushQuad(index, at(yMinus, m, n), at(yMinus, m + 1, n), at(yMinus, m, n + 1), at(yMinus, m + 1, n),
                     at(yMinus, m + 1, n + 1), at(yMinus, m, n + 1));
            PushQuad(index, at(yPlus, m, n), at(yPlus, m, n + 1), at(yPlus, m + 1, n), at(yPlus, m + 1, n),
                     at(yPlus, m, n + 1), at(yPlus, m + 1, n + 1));
        }
    for (uint32_t k = 0; k < ny; ++k)
        for (uint32_t n = 0; n < nz; ++n)
        {
            auto at = [&](uint32_t face, uint32_t row, uint32_t col) { return face + row * (nz + 1) + col; };
            PushQuad(index, at(xMinus, k, n), at(xMinus, k, n + 1), at(xMinus, k + 1, n), at(xMinus, k, n + 1),
                     at(xMinus, k + 1, n + 1), at(xMinus, k + 1, n));
            PushQuad(index, at(xPlus, k, n), at(xPlus, k + 1, n), at(xPlus, k, n + 1), at(xPlus, k, n + 1),
                     at(xPlus, k + 1, n), at(xPlus, k + 1, n + 1));
        }
    return true;
}

bool GenerateCapsule(float radius, float length, uint32_t segments, uint32_t rings, MeshIndexList& index,
                     MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileU, float tileV,
                     const F32X3& offset)
{
    // The texture's v runs over the whole height.
    const float height = 2 * radius + length;
    if (height == 0.0f)
        return false;
    const uint32_t n = AtLeast(segments, 3), rs = AtLeast(rings, 1);
    // Each hemisphere has rs + 2 outline points, both its pole and its equator included, so the
    // equator appears twice.
    const uint64_t profileCount = 2 * (uint64_t(rs) + 2);
    const uint64_t count = (uint64_t(n) + 1) * profileCount;
    if (!Fits(0, count))
        return false;
    const uint32_t p = static_cast<uint32_t>(profileCount);
    // One point of the outline: distance from the axis and height, the two parts of its normal,
    // and its v coordinate.
    struct CPoint
    {
        float x, y, nx, ny, v;
    };
    std::vector<CPoint> profile(p);
    const float h = (kMeshGeneratorsPi / 2) / static_cast<float>(rs + 1);
    for (uint32_t m = 0; m < p; ++m)
    {
        // The second half steps back by one so that it begins at the equator angle again, now
        // shifted down by `length`. For rs = 1 the step is 45 degrees and the angles are 0, 45,
        // 90, 90, 135, 180; the quad between the two 90s is the straight band.
        const bool top = m <= rs + 1;
        const float alpha = static_cast<float>(top ? m : m - 1) * h;
        const float s = std::sin(alpha), c = std::cos(alpha);
        const float y = radius * c + (top ? length / 2 : -length / 2);
        const F32X3 unit = Unit(s, c, 0);
        // v is 0 at the top pole and falls to -tileV at the bottom pole.
        profile[m] = {radius * s, y, unit.x, unit.y, (y - length / 2 - radius) * tileV / height};
    }
    position.resize(count);
    if (normal != nullptr)
        normal->resize(count);
    if (uv != nullptr)
        uv->resize(count);
    size_t v = 0;
    for (uint32_t j = 0; j <= n; ++j)
    {
        const float theta = static_cast<float>(j) * kMeshGeneratorsTwoPi / static_cast<float>(n);
        const float c = std::cos(theta), s = std::sin(theta);
        for (uint32_t m = 0; m < p; ++m, ++v)
        {
            const CPoint& q = profile[m];
            // Z is negated, so columns turn from +X toward -Z. The normal must use the same sign,
            // and the winding below depends on it.
            position[v] = Moved(q.x * c, q.y, -q.x * s, offset);
            if (normal != nullptr)
                (*normal)[v] = {q.nx * c, q.ny, -q.nx * s};
            if (uv != nullptr)
                (*uv)[v] = {j * tileU / n, q.v};
        }
    }
    index.clear();
    index.reserve(size_t(n) * (p - 1) * 6);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t m = 0; m + 1 < p; ++m)
        {
            const uint32_t a = j * p + m, b = (j + 1) * p + m;
            // In the quads that touch a pole, one of the two triangles has two corners there and
            // covers no area; the other one closes the cap.
            PushQuad(index, a, a + 1, b + 1, a, b + 1, b);
        }
    return true;
}

bool GenerateCylinder(MeshIndexList& index, std::vector<F32X4>& boneWeight, std::vector<U8X4>& boneIndex,
                      MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius, float height,
                      uint32_t segments, uint32_t rings, float tileU, float tileV, float tileCap, bool caps,
                      const F32X3& offset)
{
    const uint32_t n = AtLeast(segments, 3), r = AtLeast(rings, 1);
    const uint64_t side = (uint64_t(r) + 1) * (uint64_t(n) + 1);
    // The caps add a centre and n rim vertices each. They cannot reuse the wall's rim, whose
    // normals point sideways.
    const uint64_t count = side + (caps ? 2 * uint64_t(n) + 2 : 0);
    const size_t base = position.size();
    if (!Fits(base, count))
        return false;
    std::vector<F32X2> angles;
    AngleTable(angles, n);
    const size_t total = base + count;
    position.resize(total);
    normal.resize(total);
    uv.resize(total);
    boneWeight.resize(total);
    boneIndex.resize(total);
    // The first weight belongs to bone 1 and the second to bone 0; the last two slots have weight
    // 0.
    const U8X4 bones{1, 0, 255, 255};
    size_t v = base;
    for (uint32_t k = 0; k <= r; ++k)
    {
        const float y = k * height / r - height / 2;
        // Share of bone 1, rising with height. With 4 rings, row 1 gets 0.25 for bone 1 and 0.75
        // for bone 0, and the two sum to 1 in each row.
        const float w = static_cast<float>(k) / r;
        for (uint32_t l = 0; l <= n; ++l, ++v)
        {
            // The modulo gives the seam column exactly the position of column 0, so no gap can
            // open from rounding; only its u differs, tileU instead of 0.
            const F32X2& a = angles[l % n];
            position[v] = Moved(radius * a.x, y, radius * a.y, offset);
            normal[v] = Unit(a.x, 0, a.y);
            uv[v] = {l == n ? tileU : l * tileU / n, k * tileV / r};
            boneWeight[v] = {w, 1 - w, 0, 0};
            boneIndex[v] = bones;
        }
    }
    // The cap vertices start right after the wall: top centre, its rim, bottom centre, its rim.
    const uint32_t topCentre = static_cast<uint32_t>(v);
    if (caps)
    {
        for (int cap = 0; cap < 2; ++cap)
        {
            const float y = cap == 0 ? height / 2 : -height / 2;
            const F32X3 up{0, cap == 0 ? 1.0f : -1.0f, 0};
            // A cap moves rigidly with the bone at its own end, matching the weights of the wall
            // row it meets.
            const F32X4 weight = cap == 0 ? F32X4{1, 0, 0, 0} : F32X4{0, 1, 0, 0};
            position[v] = Moved(0, y, 0, offset);
            normal[v] = up;
            uv[v] = {tileCap / 2, tileCap / 2};
            boneWeight[v] = weight;
            boneIndex[v] = bones;
            ++v;
            for (uint32_t i = 0; i < n; ++i, ++v)
            {
                const F32X2& a = angles[i];
                position[v] = Moved(radius * a.x, y, radius * a.y, offset);
                normal[v] = up;
                // The top cap is mirrored in u compared with the bottom one, as the two are seen
                // from opposite sides.
                const float u = cap == 0 ? (0.5f - 0.5f * a.x) * tileCap : (a.x + 1) / 2 * tileCap;
                uv[v] = {u, (a.y + 1) / 2 * tileCap};
                boneWeight[v] = weight;
                boneIndex[v] = bones;
            }
        }
    }
    index.reserve(index.size() + size_t(n) * r * 6 + (caps ? 6 * size_t(n) : 0));
    const uint32_t b = static_cast<uint32_t>(base);
    for (uint32_t k = 0; k < r; ++k)
        for (uint32_t l = 0; l < n; ++l)
        {
            const uint32_t a = b + k * (n + 1) + l, above = a + n + 1;
            PushQuad(index, a, a + 1, above + 1, a, above + 1, above);
        }
    if (caps)
    {
        // Skips the top centre and its n rim vertices.
        const uint32_t bottomCentre = topCentre + n + 1;
        for (uint32_t i = 0; i < n; ++i)
        {
            // Cap rims have no repeated seam vertex, so the last triangle wraps to rim vertex 0.
            // The bottom triangle is listed in reverse to face down.
            const uint32_t next = (i + 1) % n;
            PushQuad(index, topCentre, topCentre + 1 + i, topCentre + 1 + next, bottomCentre + 1 + next,
                     bottomCentre + 1 + i, bottomCentre);
        }
    }
    return true;
}

bool GenerateCone(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius,
                  float height, uint32_t segments, uint32_t rings, float tileU, float tileV, float tileCap,
                  const F32X3& offset)
{
    // A cone without height has no side to build.
    if (height == 0.0f)
        return false;
    const uint32_t n = AtLeast(segments, 3), r = AtLeast(rings, 1);
    // r + 1 rows of n + 1 side vertices, plus a base centre and n rim vertices, which are n + 1
    // again.
    const uint64_t count = (uint64_t(r) + 2) * (uint64_t(n) + 1);
    if (!Fits(0, count))
        return false;
    std::vector<F32X2> angles;
    AngleTable(angles, n);
    position.resize(count);
    normal.resize(count);
    uv.resize(count);
    // Doubles, because these cubic products get squared: a radius and height of 1e7 give 1e21, and
    // its square is beyond the range of a float.
    const double r2h = double(radius) * radius * height, rh2 = double(radius) * height * height;
    // Upward part of the side normals, before Unit scales them. Radius 3 and height 4 give 36 /
    // sqrt(36 x 36 + 48 x 48) = 0.6. With radius 0 the epsilon keeps this from being 0 / 0.
    const float slope = static_cast<float>(r2h / (std::sqrt(r2h * r2h + rh2 * rh2) + kMeshGeneratorsEpsilon));
    size_t v = 0;
    for (uint32_t j = 0; j <= r; ++j)
    {
        const float y = j * height / r - height / 2;
        // The radius shrinks linearly from full at the base to 0 at the tip. The tip row still has
        // n + 1 vertices in one place, each with the normal and u of its own column.
        const float f = 1 - static_cast<float>(j) / r;
        for (uint32_t k = 0; k <= n; ++k, ++v)
        {
            const F32X2& a = angles[k % n];
            position[v] = Moved(radius * f * a.x, y, radius * f * a.y, offset);
            normal[v] = Unit(a.x, slope, a.y);
            uv[v] = {k == n ? tileU : k * tileU / n, j * tileV / r};
        }
    }
    const uint32_t centre = static_cast<uint32_t>(v);
    position[v] = Moved(0, -height / 2, 0, offset);
    normal[v] = {0, -1, 0};
    uv[v] = {tileCap / 2, tileCap / 2};
    ++v;
    for (uint32_t k = 0; k < n; ++k, ++v)
    {
        const F32X2& a = angles[k];
        position[v] = Moved(radius * a.x, -height / 2, radius * a.y, offset);
        normal[v] = {0, -1, 0};
        uv[v] = {(a.x + 1) / 2 * tileCap, (a.y + 1) / 2 * tileCap};
    }
    index.clear();
    index.reserve(size_t(n) * (6 * size_t(r) + 3));
    for (uint32_t j = 0; j < r; ++j)
        for (uint32_t k = 0; k < n; ++k)
        {
            const uint32_t a = j * (n + 1) + k, above = a + n + 1;
            // In the topmost row the second triangle has two corners at the tip and covers no
            // area.
            PushQuad(index, a, a + 1, above + 1, a, above + 1, above);
        }
    // The base faces down, so the rim is walked backwards; the modulo closes it.
    for (uint32_t k = 0; k < n; ++k)
        index.insert(index.end(), {centre + 1 + (k + 1) % n, centre + 1 + k, centre});
    return true;
}

bool GenerateFrame(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float width,
                   float height, float borderScale, uint32_t textureWidth, uint32_t textureHeight, float left,
                   float right, float top, float bottom, bool centre, const F32X3& offset)
{
    // A texture size of 0 counts as 1, which keeps the divisions below finite.
    const float tw = static_cast<float>(AtLeast(textureWidth, 1)), th = static_cast<float>(AtLeast(textureHeight, 1));
    // `width` and `height` measure the middle cell; the borders are added outside it.
    // `borderScale` changes the border's size in the mesh but not the part of the texture it
    // shows.
    const float xs[4] = {-width / 2 - left * borderScale, -width / 2, width / 2, width / 2 + right * borderScale};
    const float ys[4] = {-height / 2 - bottom * borderScale, -height / 2, height / 2, height / 2 + top * borderScale};
    // Cuts the texture at the border widths: 64 pixels wide with left and right 16 gives 0, 0.25,
    // 0.75, 1.
    const float us[4] = {0, left / tw, 1 - right / tw, 1};
    const float vs[4] = {0, bottom / th, 1 - top / th, 1};
    position.resize(16);
    normal.assign(16, F32X3{0, 0, 1});
    uv.resize(16);
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 4; ++col)
        {
            position[row * 4 + col] = Moved(xs[col], ys[row], 0, offset);
            uv[row * 4 + col] = {us[col], vs[row]};
        }
    index.clear();
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t col = 0; col < 3; ++col)
        {
            // Without the centre the four inner vertices stay, as the border cells use them too;
            // just the middle quad's 6 indices are left out, 48 instead of 54.
            if (!centre && row == 1 && col == 1)
                continue;
            // Lower left corner of the cell: a + 1 is to its right, a + 4 above it and a + 5
            // diagonally opposite.
            const uint32_t a = row * 4 + col;
            PushQuad(index, a + 5, a + 4, a, a + 1, a + 5, a);
        }
    return true;
}
