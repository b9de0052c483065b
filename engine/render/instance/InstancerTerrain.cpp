/*
 * Covers a heightmap with square patches that get smaller near the window's camera and culls them
 * for each drawing node. BuildPatches works out the level distances and the camera's point above
 * the ground, then runs Subdivide over a grid of root cells; Near measures and Emit appends. Those
 * three read m_Distances and m_CameraGround, so both must be set before the walk. CullPatches
 * later turns the stored patches into instance entries, while AddDefines and BindUniforms give the
 * shader its switches, sizes and heights. Each number in m_Visible[0] indexes m_Positions and
 * m_Rotations, so the three are filled and cleared together.
 */
#include "engine/render/instance/InstancerTerrain.h"

#include "engine/core/NodePath.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Texture2.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/shape/ShapeHeightmap.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kInstancerTerrainSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

const char16_t* const kDefineTerrain = u"INSTANCER_TERRAIN";
const char16_t* const kDefineMorph = u"INSTANCER_TERRAIN_MORPH";
const char16_t* const kDefineDebug = u"INSTANCER_TERRAIN_DEBUG";

// The camera behind the window's `Camera3`, or null.
CTx* FindWindowCamera()
{
    CNode* window = FindNodeFrom(CName(u"System/Window"), false, GetRootNode()).As<CNode>();
    if (window == nullptr)
        return nullptr;
    auto* camera3 = dynamic_cast<CPropertyReference*>(window->GetProperty(u"Camera3").As<CProperty>());
    if (camera3 == nullptr)
        return nullptr;
    // A target of another node type fails the cast and counts as no camera, and BuildPatches then
    // does nothing.
    return dynamic_cast<CTxCamera*>(camera3->GetTargetNode().Get());
}

// A float size as the whole number of units it covers; sizes below one unit (or not numbers)
// cover none, and sizes beyond the counter's range stop at its top.
uint32_t WholeUnits(float size)
{
    if (!(size >= 1.0f))
        return 0;
    // As a float the literal rounds up to 2^32, so whatever passes below it fits the cast;
    // converting a larger float would be undefined. 1536.7 gives 1536.
    return size >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(size);
}

} // namespace

CInstancerTerrain::CInstancerTerrain(const char16_t* name)
    : CInstancer(name), m_Heightmap(u"Heightmap", u"", u"", kInstancerTerrainSaved, kMessageTouched),
      m_GridResolution(u"GridResolution", 0u, UINT32_MAX, 32u, kInstancerTerrainSaved),
      m_LODSizeMax(u"LODSizeMax", 0u, UINT32_MAX, 4096u, kInstancerTerrainSaved),
      m_LODSizeMin(u"LODSizeMin", 0u, UINT32_MAX, 128u, kInstancerTerrainSaved),
      m_LODMorph(u"LODMorph", 0.0f, 1.0f, 0.3f, kInstancerTerrainSaved),
      m_MaxVisibleDistance(u"MaxVisibleDistance", -FLT_MAX, FLT_MAX, 256.0f, kInstancerTerrainSaved)
{
    // The levels come from the terrain's own sizes: the split's band and scale are not the
    // terrain's to save or copy.
    m_LODTransition.Set(0.0f);
    for (CProperty* property : {static_cast<CProperty*>(&m_LODTransition), static_cast<CProperty*>(&m_LODSize)})
    {
        property->ClearFlags(kInstancerTerrainSaved);
        property->ResetChangeStamp();
    }
    // The destructor removes down to m_Heightmap, so that one stays first in this list and a new
    // property goes after it.
    AddProperties({&m_Heightmap, &m_GridResolution, &m_LODSizeMax, &m_LODSizeMin, &m_LODMorph, &m_MaxVisibleDistance});
}

CInstancerTerrain::~CInstancerTerrain()
{
    RemovePropertiesDownTo(&m_Heightmap);
}

void CInstancerTerrain::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty && m_StateGlobalProperty.GetStoredIndex() == kStateDisabled &&
        GetPreviousStateGlobal() != kStateDisabled)
    {
        // Read before the base class runs, as its handling may change the arrays. Without patches
        // there is nothing to announce and the touch is skipped.
        const bool had = !m_Visible[0].empty() || !m_Positions.empty();
        // The base call may end in this node's destruction; the handle is how to tell before a
        // member is used again.
        const CHandle self(GetHandle());
        CInstancer::OnPropertyChanged(property);
        if (!self.IsAlive())
            return;
        m_Visible[0].clear();
        m_Positions.clear();
        m_Rotations.clear();
        if (had)
            Touch();
        return;
    }
    CInstancer::OnPropertyChanged(property);
}

CShapeHeightmap* CInstancerTerrain::GetHeightmap() const
{
    return dynamic_cast<CShapeHeightmap*>(m_Heightmap.GetTargetNode().Get());
}

void CInstancerTerrain::GetSlotData(uint32_t, float& type, float& maskLimit, F32X4& colorMask)
{
    type = 0.0f;
    maskLimit = 1.0f;
    colorMask = F32X4{1, 1, 1, 1};
}

void CInstancerTerrain::AddDefines(std::vector<std::u16string>& defines)
{
    defines.emplace_back(kDefineTerrain);
    if (m_LODMorph.Get() > 0.0f)
        defines.emplace_back(kDefineMorph);
    if (m_DebugProperty.Get())
        defines.emplace_back(kDefineDebug);
}

void CInstancerTerrain::BindUniforms()
{
    const F32X4 camera{m_CameraGround.x, m_CameraGround.y, m_CameraGround.z, m_LODMorph.Get()};
    if (GetUniformLocation("TerrainCameraPosition") >= 0)
        SetUniform("TerrainCameraPosition", kUniformVec4, &camera, 1);
    // The property is unsigned and the uniform signed, so values above INT32_MAX are held at it
    // rather than turning negative.
    const int32_t resolution = static_cast<int32_t>(std::min<uint32_t>(m_GridResolution.Get(), INT32_MAX));
    if (GetUniformLocation("TerrainGridResolution") >= 0)
        SetUniform("TerrainGridResolution", kUniformInt, &resolution, 1);
    // The heights as the shader samples them: texel coordinates (column along z, row along x)
    // from the heightmap's own scale and `Offset`, and the height range.
    CShapeHeightmap* heightmap = GetHeightmap();
    if (heightmap == nullptr)
        return;
    const F32X3 offset = heightmap->OffsetProperty().Get();
    const F32X2 scale = heightmap->GetTexelScale();
    // Columns run along z, so the z offset comes before the x offset, in the same order as the two
    // scales.
    const F32X4 texels{scale.x, scale.y, offset.z, offset.x};
    const F32X4 grid{static_cast<float>(heightmap->GridWidth()), static_cast<float>(heightmap->GridHeight()),
                     heightmap->HeightProperty().Get(), offset.y};
    SetUniform("TerrainTexels", kUniformVec4, &texels, 1);
    SetUniform("TerrainHeights", kUniformVec4, &grid, 1);
    auto* texture = dynamic_cast<CTexture2*>(heightmap->TextureProperty().GetTargetNode().Get());
    // Without a usable texture 0 is bound, so the unit does not keep one from an earlier draw.
    BindTexture(kTerrainHeightUnit, texture != nullptr ? texture->GetDeviceTexture() : 0);
}

// Takes the distance from the camera point to the nearest point of the cube, zero on an axis where
// the camera lies within it, and compares squares to avoid a root. For a cell of edge 256 centred
// on x 128, a camera at x 300 that is inside on y and z is 300 - 256 = 44 away: within a level
// distance of 64, but not within 32.
bool CInstancerTerrain::Near(uint32_t level, float x, float z, float edge) const
{
    const float half = edge * 0.5f;
    auto outside = [](float p, float lo, float hi) { return p < lo ? lo - p : p > hi ? p - hi : 0.0f; };
    const float dx = outside(m_CameraGround.x, x - half, x + half);
    const float dy = outside(m_CameraGround.y, -half, half);
    const float dz = outside(m_CameraGround.z, z - half, z + half);
    const float limit = m_Distances[level];
    return dx * dx + dy * dy + dz * dz <= limit * limit;
}

void CInstancerTerrain::Emit(uint32_t level, float x, float z, float edge)
{
    // The index is the size before the push below, so this line must come before m_Positions
    // grows.
    m_Visible[0].push_back(static_cast<uint32_t>(m_Positions.size()));
    m_Rotations.push_back(F32X4{0, 0, 0, 1});
    m_Positions.push_back(F32X4{x, m_Distances[level], z, edge});
}

// A cell within its own level's distance is kept whole unless it also lies within the next finer
// one, in which case it is split. The result tells the caller whether the area is covered: after
// false nothing has been emitted. The level falls by one per call, so the recursion ends at level
// 0.
bool CInstancerTerrain::Subdivide(uint32_t level, float x, float z, float edge)
{
    if (!Near(level, x, z, edge))
        return false;
    if (level > 0 && Near(level - 1, x, z, edge))
    {
        // Children have half the edge and sit a quarter of it from the centre: edge 256 around 128
        // gives edge 128 around 64 and 192.
        const float e = edge * 0.5f;
        const float q = edge * 0.25f;
        // The children's order is the one the patch lists are drawn in: (+, +), (-, -), (+, -),
        // (-, +) by the signs of x and z.
        static constexpr float kSigns[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
        for (const auto& sign : kSigns)
        {
            const float cx = x + sign[0] * q;
            const float cz = z + sign[1] * q;
            // A child too far for its own level is still emitted at that level, since its parent
            // has been split and would otherwise leave a hole.
            if (!Subdivide(level - 1, cx, cz, e))
                Emit(level - 1, cx, cz, e);
        }
        return true;
    }
    Emit(level, x, z, edge);
    return true;
}

void CInstancerTerrain::BuildPatches()
{
    // This and the returns below come before the lists are cleared, so the patches of the last
    // full pass stay as they are.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    CShapeHeightmap* heightmap = GetHeightmap();
    if (heightmap == nullptr || !heightmap->GetReady())
        return;
    CTx* camera = FindWindowCamera();
    if (camera == nullptr)
        return;
    const F32X2 size = heightmap->SizeProperty().Get();
    const uint32_t minimum = m_LODSizeMin.Get();
    // The root edge is the largest whole size that fits both sides of the field and the allowed
    // maximum.
    const uint32_t g = std::min({WholeUnits(size.x), WholeUnits(size.y), m_LODSizeMax.Get()});
    if (g == minimum)
        return;
    uint32_t n = 0;
    // Counts the levels by halving down to the minimum, which itself gets no level: 4096 with a
    // minimum of 128 counts 4096, 2048, 1024, 512 and 256, so n is 5 and the finest edge is 256. A
    // minimum that the halving does not hit lets it run on to 0.
    for (uint32_t v = g; v != minimum && v != 0; v /= 2)
        ++n;
    if (n == 0)
        return;

    const float farthest = m_MaxVisibleDistance.Get();
    m_Distances.resize(n);
    // The coarsest level reaches the full distance and each finer one half of the one above: 256
    // over five levels gives 16, 32, 64, 128 and 256 from level 0 up.
    for (uint32_t k = 0; k < n; ++k)
        m_Distances[k] = std::ldexp(farthest, -static_cast<int>(n - 1 - k));
    m_LODData.Set(m_Distances);

    // size.x lies along z and size.y along x. A field with size.x 1024 and size.y 2048 and a root
    // edge of 1024 has cz 1 and cx 2, with centres at x 512 and 1536.
    const uint32_t cz = static_cast<uint32_t>(size.x / static_cast<float>(g));
    const uint32_t cx = static_cast<uint32_t>(size.y / static_cast<float>(g));
    const float m = cz > 0 ? size.x / static_cast<float>(cz) : 0.0f;

    const F32X3 eye = camera->PositionGlobalProperty().Get();
    const F32X3 offset = heightmap->OffsetProperty().Get();
    // The clamped pair serves the height sample alone, and the inner max keeps the upper bound
    // from falling below the lower, which std::clamp requires. m_CameraGround keeps the eye's own
    // x and z, so a camera beyond the border is still measured from where it is.
    const float z = std::clamp(eye.z, 0.0f, std::max(0.0f, size.x - offset.x));
    const float x = std::clamp(eye.x, 0.0f, std::max(0.0f, size.y - offset.y));
    m_CameraGround = F32X3{eye.x, eye.y - heightmap->SampleHeight(z, x), eye.z};

    m_Visible[0].clear();
    m_Positions.clear();
    m_Rotations.clear();
    m_VisibleTotal = 0;
    const float edge = static_cast<float>(g);
    // The result for a root is ignored: one beyond the farthest distance is simply not drawn.
    for (uint32_t j = 0; j < cx; ++j)
        for (uint32_t k = 0; k < cz; ++k)
            Subdivide(n - 1, (static_cast<float>(j) + 0.5f) * m, (static_cast<float>(k) + 0.5f) * m, edge);

    const CHandle self(GetHandle());
    m_VisibleTotal = static_cast<uint32_t>(m_Visible[0].size());
    m_InstanceCount.Set(m_VisibleTotal);
    const F32X3 boxOffset{0.0f, offset.y, 0.0f};
    const F32X3 boxSize{size.y, heightmap->HeightProperty().Get(), size.x};
    // The old box is read before the new one is set; the comparison below then keeps an unchanged
    // terrain from touching its users on every pass.
    const F32X3 oldOffset = m_AABBOffset.Get();
    const F32X3 oldSize = m_AABBSize.Get();
    if (!self.IsAlive())
        return;
    m_AABBOffset.Set(boxOffset);
    m_AABBSize.Set(boxSize);
    // A drawing node bounds itself by this box: it learns of a new box through the touch.
    const bool moved = oldOffset.x != boxOffset.x || oldOffset.y != boxOffset.y || oldOffset.z != boxOffset.z ||
                       oldSize.x != boxSize.x || oldSize.y != boxSize.y || oldSize.z != boxSize.z;
    if (moved && self.IsAlive())
        Touch();
}

void CInstancerTerrain::CullPatches(std::vector<SInstanceEntry>& entries, uint32_t level, const SInstanceCullView& view,
                                    bool wantDepth)
{
    CShapeHeightmap* heightmap = GetHeightmap();
    if (heightmap == nullptr)
        return;
    const float top = heightmap->HeightProperty().Get() + heightmap->OffsetProperty().Get().y;
    const F32X4* planes[2] = {&view.rightPlane, &view.leftPlane};
    const uint32_t count = static_cast<uint32_t>(m_Positions.size());
    // The mask keeps the list number within 0 to 3. Emit fills list 0 alone.
    for (uint32_t i : m_Visible[level & 3])
    {
        if (i >= count)
            continue;
        const F32X4& p = m_Positions[i];
        const float half = p.w * 0.5f;
        bool inside = true;
        // A point is inside when its plane value is at least 0. With plane (1, 0, 0, -100), a
        // patch of edge 64 centred on x 50 reaches 82 and is dropped, while one centred on 80
        // reaches 112 and stays. The box runs from y 0 to top because p.y holds a level distance
        // and not a height.
        for (const F32X4* plane : planes)
        {
            // The box corner farthest along the plane's normal: outside only when even it is.
            const float px = plane->x >= 0.0f ? p.x + half : p.x - half;
            const float py = plane->y >= 0.0f ? top : 0.0f;
            const float pz = plane->z >= 0.0f ? p.z + half : p.z - half;
            if (plane->x * px + plane->y * py + plane->z * pz < -plane->w)
            {
                inside = false;
                break;
            }
        }
        if (!inside)
            continue;
        SInstanceEntry entry{i, 0.0f};
        // Without depth the key is never read: it stays as it is.
        if (wantDepth)
            entry.depth = view.nearPlane.x * p.x + view.nearPlane.y * p.y + view.nearPlane.z * p.z + view.nearPlane.w;
        entries.push_back(entry);
    }
}

void CInstancerTerrain::CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing,
                                      bool wantDepth)
{
    if (GetHeightmap() == nullptr)
        return;
    SInstanceCullView view;
    // Without a view for this drawing node nothing is appended, and entries already in the list
    // stay.
    if (!TakeCullView(view, drawing))
        return;
    CullPatches(entries, level, view, wantDepth);
}

CNode* CreateInstancerTerrainNode(const char16_t* name)
{
    return new CInstancerTerrain(name);
}

void UpdateInstancerTerrainNode(CNode* node)
{
    RunPassUpdate<CInstancerTerrain, &CInstancerTerrain::BuildPatches>(node);
}
