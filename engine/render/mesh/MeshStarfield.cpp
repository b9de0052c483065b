/*
 * Fills a mesh with one triangle per star on a sphere of Radius, taken from the star catalogue or
 * scattered at random. Generate sizes the lists, seeds the second random generator and hands a
 * star's centre, size and colour to WriteStar, which writes its three vertices by index. The draws
 * come from one sequence, so their order is part of the result: a draw added or moved changes the
 * stars after it. The colour list is not among the four lists prepared as generated, so this class
 * marks it stale and pulls it itself.
 */
#include "engine/render/mesh/MeshStarfield.h"

#include "engine/core/Random.h"
#include "engine/render/mesh/StarCatalogue.h"
#include "engine/render/scene/SceneMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kMeshStarfieldSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kMeshStarfieldEpsilon = 1.1920929e-7f;
constexpr uint32_t kModeColorMask = 2;
static_assert(kMaxStarFileRows == kMaxPlacedStars, "a catalogue file holds no row a field could not place");

/// The second generator's next draw as 0 .. 1.
float Next01()
{
    // The factor is 1 / 65535, so a draw of 65535 gives 1: the upper end is included.
    return static_cast<float>(static_cast<double>(NextRandom2()) * 1.5259021896696422e-5);
}

F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

F32X3 Unit(const F32X3& v)
{
    // Through the epsilon a zero vector stays zero, which WriteStar counts on for a star on the y
    // axis.
    const float f = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + kMeshStarfieldEpsilon);
    return {v.x * f, v.y * f, v.z * f};
}

F32X4X4 Identity()
{
    F32X4X4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

/// A colour temperature as bytes.
U8X4 TemperatureBytes(float kelvin)
{
    F32X3 rgb{};
    ColorFromTemperature(rgb, kelvin);
    auto byte = [](float c) { return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f)); };
    return {byte(rgb.x), byte(rgb.y), byte(rgb.z), 255};
}
} // namespace

void BuildDistributionTable(float (&table)[100], float spread, float centre, float floor)
{
    // h acts as the variance of a bell curve over x = 0 to 0.99, and its lower limit keeps the
    // division below finite. The height a matters only against floor, since the sum is divided
    // out: a wider bell stands higher above it.
    const float h = std::max(spread, 0.0001f);
    const float a = std::sqrt(0.7853982f * h);
    float sum = 0.0f;
    for (int k = 0; k < 100; ++k)
    {
        const float x = 0.01f * static_cast<float>(k);
        table[k] = floor + a * std::pow(2.7182817f, -0.5f * (x - centre) * (x - centre) / h);
        sum += table[k];
    }
    if (sum > 0.0f)
        for (float& d : table)
            d /= sum;
}

void SampleDistribution(std::vector<float>& out, uint32_t count, float spread, float centre, float floor)
{
    float table[100];
    BuildDistributionTable(table, spread, centre, floor);
    out.assign(count, 0.0f);
    if (count == 0)
        return;
    const float share = 1.0f / static_cast<float>(count);
    float v = 0.0f, mode = 0.0f;
    uint64_t best = 0;
    size_t written = 0;
    for (int j = 0; j < 100; ++j, v += 0.01f)
    {
        // The expected number of samples at v. A fraction of at least 1 / count earns one more:
        // with a count of 100, an entry of 0.023 gives 2.3 and so three samples.
        const float g = table[j] * (1.0f / share);
        // Bounded by the count: the table sums to 1 or less, but a hostile floor may not.
        const double whole = std::floor(static_cast<double>(g));
        uint64_t k = whole > 0.0 ? static_cast<uint64_t>(std::min(whole, 4294967295.0)) : 0;
        if (g - static_cast<float>(whole) >= share && j < 99)
            ++k;
        if (k > best)
        {
            best = k;
            mode = v;
        }
        for (uint64_t i = 0; i < k && written < count; ++i)
            out[written++] = v;
    }
    // Rounding can leave places over; they take the most frequent value, the first one on a tie.
    // Apart from this tail the list ascends.
    for (; written < count; ++written)
        out[written] = mode;
}

CMeshStarfield::CMeshStarfield(const char16_t* name)
    : CMeshGenerated(name), m_RealSky(u"RealSky", false, kMeshStarfieldSaved),
      m_Radius(u"Radius", -FLT_MAX, FLT_MAX, 1.0f, kMeshStarfieldSaved),
      m_Seed(u"Seed", 0u, UINT32_MAX, 1u, kMeshStarfieldSaved),
      m_StarCount(u"StarCount", 0u, UINT32_MAX, 100u, kMeshStarfieldSaved),
      m_StarSize(u"StarSize", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshStarfieldSaved),
      m_StarHemisphere(u"StarHemisphere", false, kMeshStarfieldSaved),
      m_StarSizeDistrib(u"StarSizeDistrib", 0.0f, 1.0f, F32X3{0.25f, 0, 0}, kMeshStarfieldSaved),
      m_StarColor(u"StarColor", -FLT_MAX, FLT_MAX, F32X2{4000, 10000}, kMeshStarfieldSaved),
      m_StarColorDistrib(u"StarColorDistrib", 0.0f, 1.0f, F32X3{0.25f, 0, 0}, kMeshStarfieldSaved),
      m_BlinkUV(u"BlinkUV", false, kMeshStarfieldSaved)
{
    AddProperties({&m_RealSky, &m_Radius, &m_Seed, &m_StarCount, &m_StarSize, &m_StarHemisphere, &m_StarSizeDistrib,
                   &m_StarColor, &m_StarColorDistrib, &m_BlinkUV});
    m_ModeRGBA.SetIndex(kModeColorMask);
    m_ModeRGBA.SetFlags(PropertyFlagCopied);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
    m_ColorOpacity.SetDirty(true);
}

CMeshStarfield::~CMeshStarfield()
{
    RemovePropertiesDownTo(&m_RealSky);
}

bool CMeshStarfield::IsParameter(const CProperty* property) const
{
    return property == &m_RealSky || property == &m_Radius || property == &m_Seed || property == &m_StarCount ||
           property == &m_StarSize || property == &m_StarHemisphere || property == &m_StarSizeDistrib ||
           property == &m_StarColor || property == &m_StarColorDistrib || property == &m_BlinkUV;
}

void CMeshStarfield::PullProperty(CProperty* property)
{
    if (property == &m_ColorOpacity)
    {
        // One Generate fills the colours together with the other lists, so reading stale colours
        // rebuilds the whole mesh.
        Generate(property);
        return;
    }
    CMeshGenerated::PullProperty(property);
}

void CMeshStarfield::OnPropertyChanged(CProperty* property)
{
    if (IsParameter(property))
    {
        // Marking a property dirty can notify listeners, and one of them may release this node;
        // the handle is asked after each step, before a member is touched again.
        const CHandle self(GetHandle());
        m_ColorOpacity.SetDirty(true);
        if (!self.IsAlive())
            return;
        if (!m_UvCount.HasFlags(PropertyFlagPulling))
            m_UvCount.SetDirty(true);
        if (!self.IsAlive())
            return;
    }
    CMeshGenerated::OnPropertyChanged(property);
}

void CMeshStarfield::ComputeBounds()
{
    const float r = m_Radius.Get();
    // Comes from Radius alone, so the box needs no star built. The second vector is the extent:
    // radius 2 gives -2 and 4.
    SetBounds(F32X3{-r, -r, -r}, F32X3{2 * r, 2 * r, 2 * r});
}

void CMeshStarfield::WriteStar(uint32_t star, uint32_t vertexCount, const F32X3& centre, float size, const U8X4& color,
                               float alpha)
{
    // A frame facing the centre; on the y axis it is degenerate and the star shrinks to a point.
    const F32X3 forward{-centre.x, -centre.y, -centre.z};
    const F32X3 right = Unit(Cross(forward, F32X3{0, 1, 0}));
    const F32X3 up = Unit(Cross(right, forward));
    F32X4X4 place = Identity();
    // The first three rows hold the axes and the fourth the position. forward keeps the length of
    // centre, which does not reach the vertices because the corners have z = 0.
    const F32X3 rows[4] = {right, up, forward, centre};
    for (int r = 0; r < 4; ++r)
    {
        place.m[4 * r] = rows[r].x;
        place.m[4 * r + 1] = rows[r].y;
        place.m[4 * r + 2] = rows[r].z;
    }
    // The factor is pi / 65535, so a star rolls by anything from 0 to half a turn.
    const float roll = static_cast<float>(static_cast<double>(NextRandom2()) * 4.793763242561339e-5);
    F32X4X4 turn = Identity();
    EulerToMatrix(turn, 0.0f, 0.0f, roll);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            turn.m[4 * r + c] *= size + kMeshStarfieldEpsilon;
    F32X4X4 transform;
    MultiplyMatrix4x4(transform, turn, place);
    // A single triangle holds the square from -0.5 to 0.5, whose UVs run from 0 to 1; the square's
    // corner (0.5, 0.5) lies on the long edge. A UV is its corner plus 0.5.
    static const F32X3 kCorners[3] = {{-0.5f, 1.5f, 0}, {1.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    static const F32X2 kUvs[3] = {{0, 2}, {2, 0}, {0, 0}};
    const uint32_t first = 3 * star;
    // A catalogue magnitude outside -1.44 to 13.44 gives a brightness above 1: it must stay a byte.
    const auto opacity = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    for (uint32_t k = 0; k < 3; ++k)
    {
        TransformPoint3(position[first + k], kCorners[k], transform);
        uv[first + k] = kUvs[k];
        // The normals stay (0, 0, 0): the point (0, 0, 1) through the frame is P - P.
        m_ColorOpacity.GetStored()[first + k] = U8X4{color.x, color.y, color.z, opacity};
        m_Index.GetStored()[first + k] = first + k;
    }
    if (m_BlinkUV.Get())
    {
        // The second UV set follows the whole first set: with 100 stars, star 2 writes entries 306
        // to 308. Its triangle has legs of at most 0.002, so a star covers nearly a single point
        // of UV space. These three draws shift those of later stars, so switching BlinkUV
        // rearranges a random sky.
        const float w = Next01() * 0.001f;
        const float a = Next01();
        const float e = Next01();
        uv[vertexCount + first] = {a, e + 2 * w};
        uv[vertexCount + first + 1] = {a + 2 * w, e};
        uv[vertexCount + first + 2] = {a, e};
    }
}

bool CMeshStarfield::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal, &m_ColorOpacity};
    BeginBuild(lists);
    const bool realSky = m_RealSky.Get();
    const float radius = m_Radius.Get();
    uint32_t placed = std::min(m_StarCount.Get(), kMaxPlacedStars);
    // A catalogue that could not be read is empty: the real sky then has no stars.
    const std::vector<SStarRow>* catalogue = realSky ? &GetStarCatalogue() : nullptr;
    if (catalogue != nullptr)
        placed = std::min(placed, static_cast<uint32_t>(catalogue->size()));
    // Written as a negation so that a NaN radius also ends here, with empty lists and a successful
    // result.
    if (!(radius > 0.0f) || placed == 0)
    {
        FinishBuild(lists);
        return true;
    }
    // Room for the placed stars only: a large StarCount costs nothing past what is drawn.
    const uint32_t vertices = 3 * placed;
    const bool blink = m_BlinkUV.Get();
    // WriteStar assigns by index, so the lists need their full length before the first star.
    m_Position.GetStored().assign(vertices, F32X3{0, 0, 0});
    m_Normal.GetStored().assign(vertices, F32X3{0, 0, 0});
    m_ColorOpacity.GetStored().assign(vertices, U8X4{0, 0, 0, 0});
    m_Index.GetStored().assign(vertices, 0u);
    // The count is not in lists, so BeginBuild and FinishBuild are not told of it; it is cleared,
    // set and announced here.
    m_UvCount.ClearFlags(PropertyFlagDirty);
    m_UvCount.GetStored() = blink ? 2u : 1u;
    m_UvCount.NotifyChanged();
    m_UV.GetStored().assign(size_t(vertices) * (blink ? 2 : 1), F32X2{0, 0});
    SetRandomSeed2(m_Seed.Get());
    const F32X2 sizes = m_StarSize.Get();
    const F32X2 kelvins = m_StarColor.Get();
    if (realSky)
    {
        F32X4X4 tilt = Identity();
        EulerToMatrix(tilt, 23.5f * 0.017453294f, 0.0f, 0.0f);
        for (uint32_t i = 0; i < placed; ++i)
        {
            const SStarRow& row = (*catalogue)[i];
            F32X3 p{};
            // Turns the catalogue's z axis to y. A swap with one sign changed is a rotation, so
            // the constellations are not mirrored.
            TransformPoint3(p, F32X3{row.x, row.z, -row.y}, tilt);
            const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            const float scale = radius / (length + kMeshStarfieldEpsilon);
            const F32X3 centre{p.x * scale, p.y * scale, p.z * scale};
            // Magnitude -1.44 gives 1 and 6 gives 0; 2.28 gives 0.5 squared, or 0.25. The result
            // sets both the size mix and the opacity.
            const float brightness =
                (0.8064516f - 0.13440861f * row.magnitude) * (0.8064516f - 0.13440861f * row.magnitude);
            const float size = (1 - brightness) * sizes.x + brightness * sizes.y;
            // A lower index is hotter: index 0 gives 0.923 and, with StarColor (4000, 10000),
            // about 9536 kelvin.
            const float q = 0.92270803f - 0.28208745f * row.colorIndex;
            const float kelvin = (1 - q) * kelvins.x + q * kelvins.y;
            WriteStar(i, vertices, centre, size, TemperatureBytes(kelvin), brightness);
        }
    }
    else
    {
        const F32X3 sizeDistrib = m_StarSizeDistrib.Get();
        const F32X3 colorDistrib = m_StarColorDistrib.Get();
        std::vector<float> sizeFactors, colorFactors;
        // The power gives finer control of narrow spreads: 0.25 becomes about 0.047.
        SampleDistribution(sizeFactors, placed, std::pow(sizeDistrib.x, 2.2f), sizeDistrib.y, 2 * sizeDistrib.z);
        SampleDistribution(colorFactors, placed, std::pow(colorDistrib.x, 2.2f), colorDistrib.y, 2 * colorDistrib.z);
        const bool hemisphere = m_StarHemisphere.Get();
        for (uint32_t i = 0; i < placed; ++i)
        {
            float x, y, z;
            // Points outside the unit ball are drawn again; without that the directions towards
            // the cube's corners would be crowded.
            do
            {
                x = 2 * Next01() - 1;
                z = 2 * Next01() - 1;
                y = hemisphere ? Next01() : 2 * Next01() - 1;
            } while (x * x + y * y + z * z > 1.0f);
            const float scale = radius / (std::sqrt(x * x + y * y + z * z) + kMeshStarfieldEpsilon);
            const float f = sizeFactors[i], g = colorFactors[i];
            const float size = (1 - f) * sizes.x + f * sizes.y;
            const float kelvin = (1 - g) * kelvins.x + g * kelvins.y;
            WriteStar(i, vertices, F32X3{x * scale, y * scale, z * scale}, size, TemperatureBytes(kelvin), 1.0f);
        }
    }
    FinishBuild(lists);
    return true;
}

CNode* CreateMeshStarfieldNode(const char16_t* name)
{
    return new CMeshStarfield(name);
}
