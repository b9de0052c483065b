/*
 * Turns the pixels of a texture into a grid of float heights and answers bounds, ray tests, height
 * samples and debug drawings from it. A change of texture, size or height only runs `Evaluate`,
 * which checks the inputs, stores the grid dimensions and marks the grid stale. The first query
 * that needs heights then converts the pixels through `GetHeights`, and later queries reuse the
 * result. Texture columns run along local z and rows along local x, so `Size.x` is the extent in z
 * and `Size.y` the extent in x. Ray tests and debug drawings work in static buffers shared by all
 * heightmaps, so two such calls must not overlap.
 */
#include "engine/render/shape/ShapeHeightmap.h"

#include "engine/core/Log.h"
#include "engine/nodes/spatial/DockTx.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace shape_math;

namespace
{
constexpr uint32_t kShapeHeightmapSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Compared both with the texture's pixel format index and with its buffer format, so the two have
// to use the same numbering.
constexpr uint32_t kFormatR8 = 1, kFormatR16 = 2, kFormatR16F = 18, kFormatR32F = 24;

struct SBox
{
    F32X3 lo, hi;
};

// The ray test's box stack and patch vertices, shared by every heightmap.
std::vector<SBox>& BoxStack()
{
    // Allocated once and never deleted, so the buffer keeps its capacity between calls and stays
    // usable while other static objects are destroyed.
    static std::vector<SBox>* stack = new std::vector<SBox>();
    return *stack;
}
std::vector<F32X3>& PatchVertices()
{
    static std::vector<F32X3>* vertices = new std::vector<F32X3>();
    return *vertices;
}
// Hold the debug grid between building it and drawing it in `DrawDebug`; `BuildDebugGrid` clears
// them before each use.
std::vector<uint32_t>& ScratchIndices()
{
    static std::vector<uint32_t>* indices = new std::vector<uint32_t>();
    return *indices;
}
std::vector<F32X3>& ScratchPositions()
{
    static std::vector<F32X3>* positions = new std::vector<F32X3>();
    return *positions;
}

bool IsHeightFormat(uint32_t format)
{
    return format == kFormatR8 || format == kFormatR16 || format == kFormatR16F || format == kFormatR32F;
}

// Anything unlisted counts as 4 bytes, which is right only for R32F, so callers check
// `IsHeightFormat` first.
uint32_t BytesPerTexel(uint32_t format)
{
    switch (format)
    {
    case kFormatR8:
        return 1;
    case kFormatR16:
    case kFormatR16F:
        return 2;
    default:
        return 4;
    }
}

// Three-valued: zero and NaN both give 0.
float Sign(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// A texel index from a coordinate, held inside [0, limit]; NaN goes to 0.
int64_t TexelIndex(double value, int64_t limit)
{
    // Written as a negated comparison because NaN fails every comparison and so lands here too.
    if (!(value > 0.0))
        return 0;
    // Must come before the cast: converting a double that does not fit the integer type is
    // undefined.
    if (value > static_cast<double>(limit))
        return limit;
    return static_cast<int64_t>(value);
}

// Gives null for a null node as well as for a node of another type, so the hooks need just one
// check.
CShapeHeightmap* AsHeightmap(CNode* node)
{
    return dynamic_cast<CShapeHeightmap*>(node);
}

bool HookSize(CNode* node, F32X2& size)
{
    CShapeHeightmap* heightmap = AsHeightmap(node);
    if (heightmap == nullptr)
        return false;
    size = heightmap->SizeProperty().Get();
    return true;
}

bool HookSample(CNode* node, float z, float x, float& height)
{
    CShapeHeightmap* heightmap = AsHeightmap(node);
    // Asking for the grid first may convert the texture. It also lets the hook report failure,
    // where sampling alone would answer with the bare `Offset` height.
    if (heightmap == nullptr || heightmap->GetHeights() == nullptr)
        return false;
    height = heightmap->SampleHeight(z, x);
    return true;
}
} // namespace

// Expands a 16-bit half float. For 0x3C00 the exponent is 15 and the mantissa 0, so the result is
// 1024 * 2^(15 - 25) = 1.
float HalfBitsToFloat(uint16_t bits)
{
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1Fu;
    const uint32_t mantissa = bits & 0x3FFu;
    float magnitude;
    // Zero and subnormals have no implicit leading bit and a fixed scale, so 0x0001 becomes 2^-24.
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa == 0 ? INFINITY : NAN;
    else
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign != 0 ? -magnitude : magnitude;
}

// Integer formats are scaled so that their largest value becomes 1; float formats are taken as
// they are. Returns false for another format, too few bytes or a failed allocation.
bool ConvertHeightTexels(uint32_t format, const std::vector<uint8_t>& bytes, uint64_t count, std::vector<float>& out)
{
    // Dividing the byte count, rather than multiplying `count`, cannot overflow. Seven bytes of
    // R16 hold 3 whole texels, so a count of 4 is refused.
    if (!IsHeightFormat(format) || count > bytes.size() / BytesPerTexel(format))
        return false;
    try
    {
        out.resize(static_cast<size_t>(count));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const uint8_t* in = bytes.data();
    float* grid = out.data();
    switch (format)
    {
    case kFormatR8:
        for (uint64_t i = 0; i < count; ++i)
            grid[i] = static_cast<float>(in[i]) * (1.0f / 255.0f);
        break;
    case kFormatR16:
        for (uint64_t i = 0; i < count; ++i)
        {
            uint16_t v;
            // Copied byte by byte because the byte buffer promises no alignment for 16-bit reads.
            std::memcpy(&v, in + 2 * i, 2);
            grid[i] = static_cast<float>(v) * 1.5259022e-05f;
        }
        break;
    case kFormatR16F:
        for (uint64_t i = 0; i < count; ++i)
        {
            uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            grid[i] = HalfBitsToFloat(v);
        }
        break;
    // Only R32F gets here, since the format was checked above; its texels are already floats and
    // are copied in one go.
    default:
        if (count != 0)
            std::memcpy(grid, in, static_cast<size_t>(count) * 4);
        break;
    }
    return true;
}

// Registers plain function pointers, so that code holding only a `CNode` can ask for a heightmap's
// size and height.
void InstallHeightmapHooks()
{
    CHeightmapHooks hooks;
    hooks.getSize = HookSize;
    hooks.sampleHeight = HookSample;
    SetHeightmapHooks(hooks);
}

CShapeHeightmap::CShapeHeightmap(const char16_t* name)
    : CShape(name), m_Height(u"Height", 0.0f, FLT_MAX, 1.0f, kShapeHeightmapSaved),
      m_Size(u"Size", 0.0f, FLT_MAX, F32X2{0.0f, 0.0f}, kShapeHeightmapSaved),
      m_Texture(u"Texture", u"", u"Texture2", kShapeHeightmapSaved, kMessageTouched | kMessageReady)
{
    AddProperties({&m_Height, &m_Size, &m_Texture});
    // The default size is zero and no texture is set, so the shape starts out not ready until
    // `Evaluate` accepts its inputs.
    SetValid(false);
}

CShapeHeightmap::~CShapeHeightmap()
{
    // `m_Height` is the first property added by this class. The properties have to leave the node
    // here, before the members themselves are destroyed.
    RemovePropertiesDownTo(&m_Height);
}

void CShapeHeightmap::OnPropertyChanged(CProperty* property)
{
    // `Offset` goes to the base instead: the grid holds unplaced heights, so moving the shape
    // needs no new conversion.
    if (property == &m_Texture || property == &m_Size || property == &m_Height)
        Evaluate();
    else
        CShape::OnPropertyChanged(property);
}

void CShapeHeightmap::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Messages over the texture link end here and do not reach the base; of these, only a touch
    // leads to a new evaluation.
    if (link.Get() == &m_Texture)
    {
        if (message == kMessageTouched)
            Evaluate();
        return;
    }
    CShape::HandleMessage(message, sender, link);
}

// Decides whether the shape is ready and works out texels per unit of length, without reading a
// pixel. The old grid is given up in every case, so the next `GetHeights` starts afresh.
void CShapeHeightmap::Evaluate()
{
    m_Refresh = true;
    m_GridValid = false;
    CTexture2* texture = dynamic_cast<CTexture2*>(m_Texture.GetTargetNode().Get());
    const F32X2 size = m_Size.Get();
    const float height = m_Height.Get();
    bool valid = texture != nullptr && size.x > 0.0f && size.y > 0.0f && height > 0.0f;
    U32X2 texels{0, 0};
    if (valid)
    {
        const CHandle hold(texture->GetHandle());
        valid = texture->GetReady() && IsHeightFormat(texture->PixelFormatProperty().GetIndex());
        texels = texture->SizeProperty().Get();
        valid = valid && texels.x > 0 && texels.y > 0;
    }
    // With 256 texels over a `Size.x` of 64 the scale is 4 texels per unit. A zero size gives
    // infinity or NaN here, but `valid` is already false by then and the value is discarded.
    const F32X2 scale{static_cast<float>(texels.x) / size.x, static_cast<float>(texels.y) / size.y};
    // A size so small that the scale overflows places no texel anywhere.
    valid = valid && std::isfinite(scale.x) && std::isfinite(scale.y);
    if (valid)
    {
        m_GridWidth = texels.x;
        m_GridHeight = texels.y;
        m_TexelScale = scale;
        SetValid(true);
        // Comes after the fields are set, so whoever reacts to the touch finds the new dimensions
        // and scale. It also runs when the shape was ready before, since the heights may have
        // changed.
        Touch();
    }
    else
    {
        m_GridWidth = m_GridHeight = 0;
        m_TexelScale = {0.0f, 0.0f};
        SetValid(false);
    }
}

// Fills `m_Grid` from the texture's pixel buffer, using the dimensions `Evaluate` stored. On false
// the caller must treat the grid as unusable.
bool CShapeHeightmap::ConvertTexels(CTexture2& texture)
{
    CPropertyByteVector& buffer = texture.BufferProperty();
    const std::vector<uint8_t>* bytes = &buffer.Get();
    if (bytes->empty())
    {
        // An empty buffer is marked dirty so that the next `Get` fetches the pixels again.
        buffer.SetDirty(true);
        bytes = &buffer.Get();
    }
    const uint32_t format = texture.GetBufferFormat();
    // Widened before multiplying: 65536 x 65536 texels would wrap to 0 in 32 bits.
    const uint64_t count = static_cast<uint64_t>(m_GridWidth) * m_GridHeight;
    // `Evaluate` checked the texture's format property; the buffer reports its own format, which
    // is the one that decides how the bytes are read.
    if (!IsHeightFormat(format))
    {
        PrintLog(4, u"Heightmap %ls: texture %ls keeps its pixels in a format that holds no heights.",
                 GetPathText().c_str(), texture.GetPathText().c_str());
        return false;
    }
    if (bytes->size() < count * BytesPerTexel(format))
    {
        PrintLog(4, u"Heightmap %ls: texture %ls holds %llu bytes, fewer than its %u x %u texels.",
                 GetPathText().c_str(), texture.GetPathText().c_str(), static_cast<unsigned long long>(bytes->size()),
                 m_GridWidth, m_GridHeight);
        return false;
    }
    if (!ConvertHeightTexels(format, *bytes, count, m_Grid))
        return false;
    // The texture's CPU copy is not kept twice; only a texture that can read its pixels back from
    // the device lets go of it.
    if (texture.GetDeviceTexture() != 0)
    {
        // Swapping with an empty vector releases the memory, which `clear` would not have to do.
        // `bytes` refers to this buffer, so its contents must not be used past this point.
        std::vector<uint8_t>().swap(buffer.GetStored());
        buffer.SetDirty(true);
    }
    return true;
}

// Returns the converted grid, row by row, or null when there is none. The pointer leads into
// `m_Grid` and must not be kept across a later conversion.
const float* CShapeHeightmap::GetHeights()
{
    if (!m_Refresh)
        return m_GridValid ? m_Grid.data() : nullptr;
    // Cleared before the conversion, so a failure is not retried on every query; the next attempt
    // waits for `Evaluate` to set it again.
    m_Refresh = false;
    m_GridValid = false;
    CTexture2* texture = dynamic_cast<CTexture2*>(m_Texture.GetTargetNode().Get());
    if (!IsOwnReady() || texture == nullptr || m_GridWidth == 0 || m_GridHeight == 0)
        return nullptr;
    const CHandle self(GetHandle()), hold(texture->GetHandle());
    if (!ConvertTexels(*texture))
    {
        // The conversion runs code of the texture, during which this shape may go away, so members
        // are touched only after this check.
        if (self.IsAlive())
        {
            m_Grid.clear();
            SetValid(false);
        }
        return nullptr;
    }
    if (!self.IsAlive())
        return nullptr;
    m_GridValid = true;
    return m_Grid.data();
}

// Takes z before x, matching the texture's column and row order. `slope` may be null; it is scaled
// by `Height` just like the sample itself.
float CShapeHeightmap::SampleHeightAnywhere(float z, float x, F32X2* slope)
{
    const F32X3& offset = m_Offset.Get();
    const float* grid = !IsOwnReady() ? nullptr : (m_Refresh ? GetHeights() : (m_GridValid ? m_Grid.data() : nullptr));
    // Without a grid the surface counts as flat at the height of `Offset`.
    if (grid == nullptr)
    {
        if (slope != nullptr)
            *slope = {0.0f, 0.0f};
        return offset.y;
    }
    const float u = z * m_TexelScale.x + offset.z;
    const float v = x * m_TexelScale.y + offset.x;
    const float height = m_Height.Get();
    const float s = SampleFloatGridBilinear(grid, m_GridWidth, m_GridHeight, u, v, slope);
    if (slope != nullptr)
        *slope = {slope->x * height, slope->y * height};
    return s * height + offset.y;
}

// Takes the position directly in texels, column along z and row along x, so `Size` plays no part;
// only the vertical part of `Offset` is added.
float CShapeHeightmap::SampleHeightTexel(float column, float row)
{
    const F32X3 offset = m_Offset.Get();
    const float* grid = IsOwnReady() ? GetHeights() : nullptr;
    if (grid == nullptr)
        return offset.y;
    return SampleFloatGridBilinear(grid, m_GridWidth, m_GridHeight, column, row, nullptr) * m_Height.Get() + offset.y;
}

void CShapeHeightmap::GetBounds(F32X3& corner, F32X3& size)
{
    const F32X2 s = m_Size.Get();
    corner = m_Offset.Get();
    // The axes swap here: a `Size` of (100, 50) with a `Height` of 10 gives a box of 50 x 10 x 100
    // in x, y and z.
    size = {s.y, m_Height.Get(), s.x};
}

// Splits the bounding box into quarters, drops those the ray misses, and tests the triangles of
// the small patches that remain. The nearest hit wins. `point` and `normal` are written only on a
// hit, while `distance` is FLT_MAX after a completed search without one.
bool CShapeHeightmap::IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                                   const F32X3& direction)
{
    const bool debug = m_DebugProperty.Get();
    if (debug)
    {
        // Emptied before the readiness check, so patches of an earlier ray do not linger when this
        // test ends early.
        m_DebugPositions.clear();
        m_DebugIndices.clear();
    }
    if (!GetReady())
        return false;
    const float* grid = GetHeights();
    if (grid == nullptr)
        return false;
    const F32X3 offset = m_Offset.Get();
    const float height = m_Height.Get();
    const F32X2 s = m_Size.Get();
    const float sz = m_TexelScale.x, sx = m_TexelScale.y;
    const int64_t w = m_GridWidth, h = m_GridHeight;

    float best = FLT_MAX;
    distance = best;
    std::vector<SBox>& stack = BoxStack();
    std::vector<F32X3>& vertices = PatchVertices();
    stack.clear();
    stack.push_back({offset, offset + F32X3{s.y, height, s.x}});
    while (!stack.empty())
    {
        const SBox box = stack.back();
        stack.pop_back();
        float entry = 0.0f;
        // A box entered no nearer than the best hit cannot improve on it. Boxes are not visited in
        // order of distance, so this check is what saves work once a hit is found.
        if (!SlabTest(entry, origin, direction, box.lo, box.hi) || best <= entry)
            continue;
        // Rounds outward so that the patch covers the whole box: with 4 texels per unit, a box
        // from 0.3 to 0.6 past the offset spans 1.2 to 2.4 and takes rows 1 to 3. The limit is the
        // texel count itself, because the last vertex lies on the far edge of `Size`.
        const int64_t r0 = TexelIndex(std::floor((double(box.lo.x) - offset.x) * sx), h);
        const int64_t r1 = TexelIndex(std::ceil((double(box.hi.x) - offset.x) * sx), h);
        const int64_t c0 = TexelIndex(std::floor((double(box.lo.z) - offset.z) * sz), w);
        const int64_t c1 = TexelIndex(std::ceil((double(box.hi.z) - offset.z) * sz), w);
        // Counts vertices, not cells: 2 x 2 cells have 9 vertices and are tested directly, while 4
        // x 4 cells have 25 and are split into four such patches.
        const int64_t n = (c1 - c0 + 1) * (r1 - r0 + 1);
        if (n > 10)
        {
            const float mx = 0.5f * (box.lo.x + box.hi.x), mz = 0.5f * (box.lo.z + box.hi.z);
            // Where float spacing leaves no middle to split at, the box is tested as one patch.
            const bool splits = (mx > box.lo.x && mx < box.hi.x) || (mz > box.lo.z && mz < box.hi.z);
            if (splits)
            {
                // Each quarter keeps the full height range, so boxes are narrowed in x and z only.
                const float ylo = offset.y, yhi = offset.y + height;
                stack.push_back({{box.lo.x, ylo, box.lo.z}, {mx, yhi, mz}});
                stack.push_back({{mx, ylo, mz}, {box.hi.x, yhi, box.hi.z}});
                stack.push_back({{mx, ylo, box.lo.z}, {box.hi.x, yhi, mz}});
                stack.push_back({{box.lo.x, ylo, mz}, {mx, yhi, box.hi.z}});
                continue;
            }
        }
        const int64_t columns = c1 - c0 + 1;
        vertices.clear();
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c)
                vertices.push_back({static_cast<float>(r) / sx + offset.x,
                                    SampleFloatGridBilinear(grid, m_GridWidth, m_GridHeight, static_cast<float>(c),
                                                            static_cast<float>(r), nullptr) *
                                            height +
                                        offset.y,
                                    static_cast<float>(c) / sz + offset.z});
        // Patches are appended one after another to the debug list, so their indices must start
        // where this patch's vertices begin.
        const uint32_t base = static_cast<uint32_t>(m_DebugPositions.size());
        if (debug)
            m_DebugPositions.insert(m_DebugPositions.end(), vertices.begin(), vertices.end());
        // Intersects the ray with the triangle's plane, then accepts the point if it lies on the
        // same side of all three edges. Hits from above and below both count, and the normal
        // points towards +y either way because of the vertex order.
        auto test = [&](const F32X3& a, const F32X3& b, const F32X3& c) {
            const F32X3 nrm = Unit(Cross(b - a, c - a));
            const float den = Dot(nrm, direction);
            if (den == 0.0f)
                return;
            const float t = (Dot(nrm, a) - Dot(nrm, origin)) / den;
            // Rejects hits behind the origin or beyond the best so far; the negated form also
            // rejects a NaN distance.
            if (!(t >= 0.0f && t <= best))
                return;
            const F32X3 p = origin + direction * t;
            const float s0 = Sign(Dot(Cross(p - a, b - a), nrm));
            const float s1 = Sign(Dot(Cross(p - b, c - b), nrm));
            const float s2 = Sign(Dot(Cross(p - c, a - c), nrm));
            if (s0 != s1 || s1 != s2)
                return;
            best = t;
            distance = t;
            point = p;
            normal = nrm;
        };
        for (int64_t i = 0; i + 1 <= r1 - r0; ++i)
            for (int64_t k = 0; k + 1 <= c1 - c0; ++k)
            {
                // With 3 columns, the cell at i = 1, k = 0 has corners 3, 4, 6 and 7. Both
                // triangles share the diagonal from `ib` to `ic`, and the debug indices must
                // repeat the same split.
                const uint32_t ia = static_cast<uint32_t>(i * columns + k), ib = ia + 1;
                const uint32_t ic = static_cast<uint32_t>((i + 1) * columns + k), id = ic + 1;
                if (debug)
                    m_DebugIndices.insert(m_DebugIndices.end(),
                                          {base + ia, base + ib, base + ic, base + ib, base + id, base + ic});
                test(vertices[ia], vertices[ib], vertices[ic]);
                test(vertices[ib], vertices[id], vertices[ic]);
            }
    }
    return best < FLT_MAX;
}

// Builds a coarse version of the surface with about one cell per ten texels, stretched over the
// full `Size`. A width of 256 gives 25 cells and 26 vertices. Both lists stay empty when either
// side has fewer than 10 texels or there is no grid.
void CShapeHeightmap::BuildDebugGrid(std::vector<uint32_t>& indices, std::vector<F32X3>& positions)
{
    indices.clear();
    positions.clear();
    const uint32_t nc = m_GridWidth / 10, nr = m_GridHeight / 10;
    const float* grid = nc != 0 && nr != 0 ? GetHeights() : nullptr;
    if (grid == nullptr)
        return;
    const F32X3 offset = m_Offset.Get();
    const F32X2 s = m_Size.Get();
    const float height = m_Height.Get();
    for (uint32_t o = 0; o <= nr; ++o)
        for (uint32_t k = 0; k <= nc; ++k)
        {
            const float x = static_cast<float>(o) * s.y / static_cast<float>(nr);
            const float z = static_cast<float>(k) * s.x / static_cast<float>(nc);
            positions.push_back({x + offset.x,
                                 SampleFloatGridBilinear(grid, m_GridWidth, m_GridHeight, z * m_TexelScale.x,
                                                         x * m_TexelScale.y, nullptr) *
                                         height +
                                     offset.y,
                                 z + offset.z});
        }
    const uint32_t stride = nc + 1;
    for (uint32_t i = 0; i < nr; ++i)
        for (uint32_t k = 0; k < nc; ++k)
        {
            const uint32_t a = i * stride + k, b = a + 1, c = a + stride, d = c + 1;
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }
}

void CShapeHeightmap::DrawDebug(CTx& transform)
{
    BuildDebugGrid(ScratchIndices(), ScratchPositions());
    if (ScratchIndices().empty())
        return;
    // The positions already contain `Offset`, so the mesh must not be moved by it again.
    DrawDebugMesh(transform, ScratchIndices(), ScratchPositions(), false);
    // Adds the patches the last ray test visited. Clearing the indices afterwards means they are
    // drawn once, until another ray test fills them again.
    if (m_DebugProperty.Get() && !m_DebugIndices.empty())
    {
        DrawDebugMesh(transform, m_DebugIndices, m_DebugPositions, false);
        m_DebugIndices.clear();
    }
}

CNode* CreateShapeHeightmapNode(const char16_t* name)
{
    return new CShapeHeightmap(name);
}
