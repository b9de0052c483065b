// Point lists from node files made into shapes and meshes: polygon outlines cut by ear clipping,
// spline handles and arc lengths, the pipeline's path fit, sampling and tube, and height texels of
// each format. The first byte picks the reader; the rest are raw floats (NaN and infinities
// included) or texel bytes. Every answer must stay inside its lists and end.
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/PathFit.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/shape/ShapeSpline.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
std::vector<F32X3> Points(const uint8_t* data, size_t size, size_t limit)
{
    std::vector<F32X3> points(std::min(size / 12, limit));
    if (!points.empty())
        std::memcpy(points.data(), data, points.size() * 12);
    return points;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    switch (mode)
    {
    case 0:
    {
        // The cut takes about n log n: outlines as large as a big node file holds.
        const std::vector<F32X3> outline = Points(data, size, 100000);
        std::vector<uint32_t> index;
        TriangulateOutline(outline, index);
        if (index.size() % 3 != 0 || index.size() > 3 * outline.size())
            FuzzAbort("ear clipping writes whole triangles, at most one per point");
        for (uint32_t i : index)
            if (i >= outline.size())
                FuzzAbort("ear clipping names only the outline's points");
        break;
    }
    case 1:
    {
        if (size < 4)
            return 0;
        float chopiness;
        std::memcpy(&chopiness, data, 4);
        const std::vector<F32X3> knots = Points(data + 4, size - 4, 64);
        std::vector<F32X3> in, out;
        ComputeSplineHandles(knots, chopiness, in, out);
        if (knots.size() >= 2 && (in.size() != knots.size() || out.size() != knots.size()))
            FuzzAbort("one handle of each side per knot");
        for (size_t i = 0; i + 1 < knots.size() && i < 8; ++i)
            BezierLength(CBezier{knots[i], out[i], in[i + 1], knots[i + 1]});
        break;
    }
    case 2:
    {
        if (size < 12)
            return 0;
        float radius, tolerance;
        uint32_t resolution;
        std::memcpy(&radius, data, 4);
        std::memcpy(&tolerance, data + 4, 4);
        std::memcpy(&resolution, data + 8, 4);
        resolution = 3 + resolution % 32;
        const std::vector<F32X3> points = Points(data + 12, size - 12, 64);
        std::vector<uint32_t> index;
        std::vector<F32X3> position, normal;
        std::vector<F32X2> uv;
        if (GeneratePipeline(index, position, uv, normal, points, radius, tolerance, resolution, 1.0f, 1.0f))
        {
            if (normal.size() != position.size() || uv.size() != position.size() || index.size() % 3 != 0)
                FuzzAbort("a tube's lists agree");
            for (uint32_t i : index)
                if (i >= position.size())
                    FuzzAbort("a tube names only its own vertices");
        }
        break;
    }
    default:
    {
        if (size < 3)
            return 0;
        static const uint32_t kFormats[] = {1, 2, 18, 24, 6};
        const uint32_t format = kFormats[data[0] % 5];
        const uint64_t count = (uint64_t(data[1]) << 8 | data[2]) % 4096;
        const std::vector<uint8_t> bytes(data + 3, data + size);
        std::vector<float> grid;
        if (ConvertHeightTexels(format, bytes, count, grid) && grid.size() != count)
            FuzzAbort("one height per texel");
        break;
    }
    }
    return 0;
}
