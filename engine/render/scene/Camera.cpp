/*
 * Turns a camera's transform and lens settings into the matrices, frustum planes and visible grid
 * cells that later drawing reads. The UpdateProjection overrides save the last viewProjection,
 * build a new projection from the viewport and the properties, and combine it with the global
 * transform. PublishMatrices comes last, since it copies the results into the block
 * GetCameraMatrices hands out. The perspective camera also builds sky matrices without translation
 * or far limit and walks the quadtree; the parallel one reuses its plain matrices for the sky. The
 * grid's cell counts and the walk's stack are globals shared by the cameras.
 */
#include "engine/render/scene/Camera.h"

#include "engine/core/Log.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/View.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kCameraSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// Cells per side, indexed by level. While it is empty, UpdateQuadTreeVisibility leaves the bitmaps
// as they are.
std::vector<uint32_t> g_QuadTreeCellCounts;
/// The walk's stack of (level, index), shared by every camera and reused.
std::vector<std::pair<uint32_t, uint32_t>> g_QuadTreeStack;

F32X4X4 Identity()
{
    return IdentityMatrix4x4();
}

/// A default that is not a change: the stored value only, so node files that do not name it keep it.
void SetQuietly(CPropertyF32& property, float value)
{
    property.GetStored() = value;
}
} // namespace

// ---- CTxCamera --------------------------------------------------------------------------------

CTxCamera::CTxCamera(const char16_t* name, float fovMinimum, float fovMaximum)
    : CTx(name), projection(Identity()), projectionInverse(Identity()), viewProjection(Identity()),
      viewProjectionPrevious(Identity()), viewProjectionInverse(Identity()), skyViewProjection(Identity()),
      skyViewProjectionInverse(Identity()), infiniteProjectionInverse(Identity()), infiniteProjection(Identity()),
      rotationView(Identity()), viewPrevious(Identity()), projectionPrevious(Identity()), globalPrevious(Identity()),
      infiniteProjectionPrevious(Identity()), infiniteProjectionInversePrevious(Identity()),
      rotationViewPrevious(Identity()), m_Near(u"Near", 0.0f, FLT_MAX, 0.0f, kCameraSavedFlags),
      m_Far(u"Far", 0.0f, FLT_MAX, 1.0f, kCameraSavedFlags),
      m_Fov(u"Fov", fovMinimum, fovMaximum, 60.0f, kCameraSavedFlags)
{
    AddProperties({&m_Near, &m_Far, &m_Fov});
    // Gives readers of GetCameraMatrices identity matrices until the first projection.
    PublishMatrices();
}

CTxCamera::~CTxCamera()
{
    RemovePropertiesDownTo(&m_Near);
}

void CTxCamera::UpdateProjection(const CHandle& view)
{
    m_RenderView = view;
}

float CTxCamera::ViewportAspect(float& width, float& height)
{
    // Reads the current viewport, so the view must have set it, with a height above zero, before
    // asking for a projection. 800 by 600 gives 1.333.
    int32_t x = 0, y = 0, w = 0, h = 0;
    GetViewport(x, y, w, h);
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    return width / height;
}

void CTxCamera::PublishMatrices()
{
    m_Matrices.viewProjection = viewProjection;
    m_Matrices.viewProjectionInverse = viewProjectionInverse;
    m_Matrices.infiniteViewProjection = skyViewProjection;
    m_Matrices.infiniteViewProjectionInverse = skyViewProjectionInverse;
}

// Needs projection to be set first. Vectors are rows here, so the view matrix stands left of the
// projection, and the inverse is the two inverses in reverse order: projectionInverse times
// global. That way the product itself need not be inverted.
void CTxCamera::UpdateFrustum()
{
    const F32X4X4 global = m_TxGlobalProperty.Get();
    const F32X4X4 inverse = m_TxGlobalInverseProperty.Get();
    InvertMatrix4(projectionInverse, projection);
    MultiplyMatrix4x4(viewProjectionInverse, projectionInverse, global);
    MultiplyMatrix4x4(viewProjection, inverse, projection);
    BuildFrustumPlanes(m_CameraFrustum, viewProjectionInverse, viewProjection);
    // The transforms' per-view step reads the planes of the camera node's own cache too.
    std::memcpy(m_FrustumPlanes, m_CameraFrustum, sizeof m_FrustumPlanes);
}

void CTxCamera::UpdateQuadTreeVisibility()
{
    const std::vector<uint32_t>& counts = GetQuadTreeCellCounts();
    if (counts.empty())
        return;
    CSystemRender* render = GetRenderSystem();
    // Without a render system there are 0 levels, and the walk returns before it touches a bitmap.
    const uint32_t levels = render != nullptr ? render->QuadTreeMaxDeephProperty().Get() : 0;
    const uint32_t size = render != nullptr ? render->QuadTreeSizeProperty().Get() : 0;
    F32X4 planes[6];
    // Built from the current matrices, so these must be up to date before the call.
    BuildFrustumPlanes(planes, viewProjectionInverse, viewProjection);
    WalkQuadTree(m_QuadTree, levels, size, counts, planes);
}

// ---- CTxCamera3 -------------------------------------------------------------------------------

CTxCamera3::CTxCamera3(const char16_t* name)
    : CTxCamera(name, 0.0f, 180.0f), m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kCameraSavedFlags),
      m_CamAperture(u"CamAperture", 1.0f, 128.0f, 11.2f, kCameraSavedFlags),
      m_CamShutterSpeed(u"CamShutterSpeed", 1.0f, 128.0f, 8000.2f, kCameraSavedFlags),
      m_CamSensitivity(u"CamSensitivity", 1.0f, 128.0f, 11.2f, kCameraSavedFlags),
      m_CamAutoExposure(u"CamAutoExposure", true, kCameraSavedFlags)
{
    AddProperties({&m_Offset, &m_CamAperture, &m_CamShutterSpeed, &m_CamSensitivity, &m_CamAutoExposure});
    SetQuietly(m_Near, 0.1f);
    SetQuietly(m_Far, 1000.0f);
    // A camera never inherits scale: its inverse is the rigid one.
    m_InheritProperty.GetStored().z = 0;
}

CTxCamera3::~CTxCamera3()
{
    RemovePropertiesDownTo(&m_Offset);
}

void CTxCamera3::PullProperty(CProperty* property)
{
    // Only the inverse is handled here; other properties go to the base. The rigid inverse holds
    // only while the global transform has no scale. The result is written to the stored value, so
    // the change has to be announced by hand.
    if (property == &m_TxGlobalInverseProperty)
    {
        F32X4X4& out = m_TxGlobalInverseProperty.GetStored();
        out = IdentityMatrix4x4();
        InvertRigidMatrix(out, m_TxGlobalProperty.Get());
        m_TxGlobalInverseProperty.NotifyChanged();
        return;
    }
    CTxCamera::PullProperty(property);
}

void CTxCamera3::UpdateProjection(const CHandle& view)
{
    m_RenderView = view;
    const float farZ = m_Far.Get();
    const float nearZ = m_Near.Get();
    const float fov = m_Fov.Get();
    float width = 0.0f, height = 0.0f;
    const float aspect = ViewportAspect(width, height);
    // Must come before UpdateFrustum, which overwrites viewProjection. A second call within a
    // frame would replace last frame's matrix with this frame's.
    viewProjectionPrevious = viewProjection;
    MakePerspectiveProjection(projection, DegreesToRadians(fov), aspect, nearZ, farZ);
    UpdateFrustum();

    CViewBase* viewBase = dynamic_cast<CViewBase*>(view.Get());
    // The previous sky matrices are kept only for a view that has velocity switched on, and must
    // be copied before the lines below rebuild the current ones.
    if (viewBase != nullptr && viewBase->VelocityProperty().Get())
    {
        infiniteProjectionPrevious = infiniteProjection;
        infiniteProjectionInversePrevious = infiniteProjectionInverse;
        rotationViewPrevious = rotationView;
    }
    const float half = DegreesToRadians(fov) * 0.5f;
    // The cotangent of half the horizontal angle: 90 degrees gives 1. The vertical scale is this
    // times the aspect, so at 2:1 it is 2 and the vertical angle is the narrower one.
    const float c = std::cos(half) / std::sin(half);
    infiniteProjection = F32X4X4{};
    infiniteProjection.m[0] = c;
    infiniteProjection.m[5] = c * aspect;
    // Depth without a far plane. At z = -near, clip z is 0.99999 * near - 1.99999 * near = -near
    // and w is near, so depth is -1; as the distance grows it tends to 0.99999, just short of 1,
    // so the far limit clips nothing.
    infiniteProjection.m[10] = -0.99999f;
    infiniteProjection.m[11] = -1.0f;
    infiniteProjection.m[14] = -1.99999f * nearZ;
    InvertMatrix4(infiniteProjectionInverse, infiniteProjection);

    F32X4X4 rotation = m_TxGlobalProperty.Get();
    // Drops the camera's position, leaving rotation only, so the sky does not shift as the camera
    // moves.
    rotation.m[3] = rotation.m[7] = rotation.m[11] = 0.0f;
    rotation.m[12] = rotation.m[13] = rotation.m[14] = 0.0f;
    rotation.m[15] = 1.0f;
    InvertMatrix4(rotationView, rotation);
    MultiplyMatrix4x4(skyViewProjection, rotationView, infiniteProjection);
    InvertMatrix4(skyViewProjectionInverse, skyViewProjection);
    // The w of 0 makes this a direction, which the translation does not affect.
    TransformVector4(m_UpInView, F32X4{0, 1, 0, 0}, m_TxGlobalInverseProperty.Get());
    UpdateQuadTreeVisibility();
    PublishMatrices();
}

// ---- CTxCamera2 -------------------------------------------------------------------------------

CTxCamera2::CTxCamera2(const char16_t* name)
    : CTxCamera(name, -FLT_MAX, FLT_MAX), m_CenterFocus(u"CenterFocus", false, kCameraSavedFlags)
{
    AddProperty(&m_CenterFocus);
    SetQuietly(m_Near, 0.0f);
    SetQuietly(m_Far, 1000.0f);
    SetQuietly(m_Fov, 1.0f);
}

CTxCamera2::~CTxCamera2()
{
    RemovePropertiesDownTo(&m_CenterFocus);
}

void CTxCamera2::UpdateProjection(const CHandle& view)
{
    m_RenderView = view;
    viewProjectionPrevious = viewProjection;
    const bool centre = m_CenterFocus.Get();
    const float zoom = m_Fov.Get();
    const float farZ = m_Far.Get();
    // Slightly nearer than the property says: with near 0, far 1000 and zoom 1, a point at z = 0
    // gets depth -0.999999 instead of lying exactly on -1.
    const float n = m_Near.Get() - 0.001f;
    float width = 0.0f, height = 0.0f;
    ViewportAspect(width, height);
    projection = F32X4X4{};
    // At width 800 and zoom 1 the scale is 0.0025, so x from 0 to 800 spans 2 units of clip space;
    // zoom 2 halves the visible range to 400.
    projection.m[0] = 2.0f * zoom / width;
    projection.m[5] = 2.0f * zoom / height;
    projection.m[10] = -2.0f * zoom / (farZ - n);
    // Shifts the origin from the middle to a corner: at width 800, x = 0 lands on -1 and x = 800
    // on 1. With CenterFocus the range is -400 to 400.
    projection.m[12] = projection.m[13] = centre ? 0.0f : -1.0f;
    projection.m[14] = -(farZ + n) / farZ;
    projection.m[15] = 1.0f;
    // Done step by step rather than through UpdateFrustum, which would also fill m_FrustumPlanes;
    // this camera writes neither those nor the quadtree bitmaps.
    InvertMatrix4(projectionInverse, projection);
    MultiplyMatrix4x4(viewProjection, m_TxGlobalInverseProperty.Get(), projection);
    MultiplyMatrix4x4(viewProjectionInverse, projectionInverse, m_TxGlobalProperty.Get());
    // Objects measure their view depth from the near plane: without it every object of a 2D
    // layer would lie at depth 0 and the back-to-front order would fall back to the order the
    // objects joined in, so a large plane could paint over nearer ones.
    BuildFrustumPlanes(m_CameraFrustum, viewProjectionInverse, viewProjection);
    // No sky matrices: objects with ZInfinite under a parallel camera use the plain ones.
    skyViewProjection = viewProjection;
    skyViewProjectionInverse = viewProjectionInverse;
    PublishMatrices();
}

// ---- Quadtree ---------------------------------------------------------------------------------

void SetQuadTreeCellCounts(std::vector<uint32_t> counts)
{
    g_QuadTreeCellCounts = std::move(counts);
}

const std::vector<uint32_t>& GetQuadTreeCellCounts()
{
    return g_QuadTreeCellCounts;
}

// Depth-first from the single root cell, with an explicit stack. A cell is tested only if its
// parent passed, so a 0 means that the cell or one of its ancestors is outside.
bool WalkQuadTree(std::vector<uint8_t>* bitmaps, uint32_t levels, uint32_t size, const std::vector<uint32_t>& counts,
                  const F32X4 (&planes)[6])
{
    const uint32_t walked = std::min(levels, CTxCamera::kMaxQuadTreeLevels);
    // Level i holds 4^i bytes and its children are found by doubling the side: any count but
    // 2^i divides by zero or indexes past the bitmap.
    for (uint32_t i = 0; i < walked; ++i)
        if (i >= counts.size() || counts[i] != (1u << i))
        {
            // One line per run of the program, since the walk is repeated for each camera update.
            static bool logged = false;
            if (!logged)
                PrintLog(kLogWarning, u"Quadtree level %u has %u cells a side, not %u: visibility is not walked", i,
                         i < counts.size() ? counts[i] : 0u, 1u << i);
            logged = true;
            return false;
        }
    // Clears the marks of the last walk; level 3 gets 64 bytes. Levels from walked upwards keep
    // their old contents.
    for (uint32_t i = 0; i < walked; ++i)
        bitmaps[i].assign(size_t{1} << (2 * i), 0);
    // With no levels, counts may be empty, so the root must not be pushed.
    if (walked == 0)
        return true;
    g_QuadTreeStack.clear();
    g_QuadTreeStack.emplace_back(0u, 0u);
    while (!g_QuadTreeStack.empty())
    {
        const auto [level, index] = g_QuadTreeStack.back();
        g_QuadTreeStack.pop_back();
        const uint32_t c = counts[level];
        // Integer division: the cells cover the whole grid only if size is a multiple of c. 1024
        // with 4 cells a side gives 256.
        const float e = static_cast<float>(size / c);
        const uint32_t row = index / c;
        const uint32_t column = index % c;
        // Rows run along x and columns along z, from the world origin; the height is a fixed slab
        // from -10 to 10.
        const F32X3 lo{row * e, -10.0f, column * e};
        const F32X3 hi{row * e + e, 10.0f, column * e + e};
        // Skipping here drops the whole subtree, since its children are never pushed.
        if (!IsBoxInFrustum(planes, lo, hi))
            continue;
        bitmaps[level][index] = 1;
        if (level + 1 < walked)
        {
            // The next level has 2c cells a side, and a cell's children are a 2 by 2 block there.
            // For index 3 at c = 2, row and column are 1, so first is 2 * 4 + 2 = 10 and the
            // children are 10, 11, 14 and 15.
            const uint32_t first = (2 * row) * (2 * c) + 2 * column;
            for (uint32_t child : {first, first + 1, first + 2 * c, first + 2 * c + 1})
                g_QuadTreeStack.emplace_back(level + 1, child);
        }
    }
    return true;
}

CNode* CreateTxCamera3(const char16_t* name)
{
    return new CTxCamera3(name);
}

CNode* CreateTxCamera2(const char16_t* name)
{
    return new CTxCamera2(name);
}
