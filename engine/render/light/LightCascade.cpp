/*
 * Fits a parallel light's shadow maps to a camera by cutting the view range into slices, each with
 * its own map. UpdateView picks the camera to fit to, calls ComputeCascades to find a bounding
 * sphere and matrix per slice, and then has RenderShadow draw them. The layers of one light form a
 * group of consecutive slots in the cascade array, taken, stamped and freed together. The fitted
 * cascades are kept in the light, where the next fitting, the shadow pass and DrawDebug read them.
 */
#include "engine/render/light/LightCascade.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/MathUtil.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kLightCascadeSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// One colour per cascade index, shared by the slices, spheres and light boxes in DrawDebug. The
// cascade count must not exceed kMaxCascades, as it indexes this table.
const F32X4 kCascadeColours[CTxLightCascade::kMaxCascades] = {
    {1, 0, 0, 0.8f}, {0, 1, 0, 0.8f}, {0, 0.5f, 1, 0.8f}, {1, 1, 0, 0.8f}};

/// Clip space to texture space: x, y and z times 0.5 plus 0.5.
F32X4X4 ShadowBias()
{
    F32X4X4 b = IdentityMatrix4x4();
    b.m[0] = b.m[5] = b.m[10] = 0.5f;
    // Elements 12 to 14 hold the translation, since points are multiplied as rows and products
    // read from left to right. A clip value of -1 becomes 0 and 1 stays 1.
    b.m[12] = b.m[13] = b.m[14] = 0.5f;
    return b;
}

// A slot can be taken by its own light, or by another once the holder is gone or globally
// disabled.
bool Takeable(const STextureSlot& slot, const CHandle& light)
{
    if (slot.node == light)
        return true;
    CNode* holder = slot.node.As<CNode>();
    return holder == nullptr || holder->IsDisabledGlobally();
}

/// Width / height of the view the camera last rendered for (1 without one).
float RenderAspect(const CTxCamera& camera, float& width, float& height)
{
    width = height = 1.0f;
    if (auto* view = dynamic_cast<CViewBase*>(camera.GetRenderView().Get());
        view != nullptr && view->GetRenderWidth() != 0 && view->GetRenderHeight() != 0)
    {
        width = static_cast<float>(view->GetRenderWidth());
        height = static_cast<float>(view->GetRenderHeight());
    }
    return width / height;
}

// Scratch buffer reused for each debug drawing, so it has to be cleared before every new set of
// lines.
CDebugLines g_CascadeLines;
} // namespace

uint32_t GetCascadeCount()
{
    CSystemRender* render = GetRenderSystem();
    return render != nullptr ? render->GetCascadeCount() : CTxLightCascade::kMaxCascades;
}

int32_t FindCascadeGroup(const CTextureArray& array, const CHandle& light, uint32_t count)
{
    const std::vector<STextureSlot>& slots = array.Slots();
    // Checked before the division that follows.
    if (count == 0)
        return -1;
    // Layers that do not fill a whole group are left out: 18 slots with 4 cascades make 4 groups,
    // and the last 2 slots stay unused.
    const size_t groups = slots.size() / count;
    // The light's own group is sought through the whole array first. With a single pass, a free
    // group further down would make the light move away from the one it already holds. Looking at
    // the first slot is enough, as groups are held whole.
    for (size_t g = 0; g < groups; ++g)
        if (slots[g * count].node == light)
            return static_cast<int32_t>(g);
    for (size_t g = 0; g < groups; ++g)
        if (Takeable(slots[g * count], light))
            return static_cast<int32_t>(g);
    return -1;
}

// Answers a layer index, where FindCascadeGroup answers a group index: group 2 of 4 cascades is
// layer 8. It never takes over a slot, and it wants a non-zero stamp, so a group that was not
// rendered is not found.
int32_t FindHeldCascadeLayer(const CTextureArray* array, const CHandle& light, uint32_t count)
{
    if (array == nullptr || light.IsNull() || count == 0)
        return -1;
    const std::vector<STextureSlot>& slots = array->Slots();
    for (size_t first = 0; first + count <= slots.size(); first += count)
        if (slots[first].node == light && slots[first].uploadStamp != 0)
            return static_cast<int32_t>(first);
    return -1;
}

CTxLightCascade::CTxLightCascade(const char16_t* name)
    : CTxLight(name), m_Radius(u"Radius", 0.0f, FLT_MAX, 0.001f, kLightCascadeSavedFlags),
      m_CascadeBias(u"CascadeBias", 0.0f, 1.0f, 0.5f, kLightCascadeSavedFlags),
      m_CascadeFar(u"CascadeFar", -FLT_MAX, FLT_MAX, 500.0f, kLightCascadeSavedFlags),
      m_DebugCamera(u"DebugCamera", u"", u"Tx:Camera3", kLightCascadeSavedFlags, 0),
      m_Stabilization(u"Stabilization", true, kLightCascadeSavedFlags)
{
    AddProperties({&m_Radius, &m_CascadeBias, &m_CascadeFar, &m_DebugCamera, &m_Stabilization});
    // The light sits at its parent's origin and follows only its rotation: where it is, and how
    // large, means nothing for parallel light, so neither is saved.
    m_InheritProperty.GetStored() = BoolX3{false, true, false};
    m_Near.GetStored() = -0.5f;
    m_Far.GetStored() = 0.5f;
    // The light shines beyond its own small box, so the base UpdateView has to carry on when its
    // view test fails.
    m_Overshoot.GetStored() = true;
    for (CProperty* property :
         std::initializer_list<CProperty*>{&m_InheritProperty, &m_PositionProperty, &m_ScaleProperty, &m_Overshoot})
        property->ClearFlags(kLightCascadeSavedFlags);
    // The stored values above were written without notification, so the global transform is marked
    // by hand to pick up the new inheritance.
    m_TxGlobalProperty.SetDirty(true);
}

CTxLightCascade::~CTxLightCascade()
{
    for (CProperty* property :
         std::initializer_list<CProperty*>{&m_Stabilization, &m_DebugCamera, &m_CascadeFar, &m_CascadeBias, &m_Radius})
        RemoveProperty(property);
    m_CascadeCamera.Release();
}

// A pull of the bounds only clears the dirty flag. Computing them here would overwrite what
// ComputeCascades stored.
void CTxLightCascade::PullProperty(CProperty* property)
{
    // The box is what the last fitting of the cascades made it.
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        static_cast<CProperty*>(property)->ClearFlags(PropertyFlagDirty);
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightCascade::UpdateView(const CHandle& camera)
{
    auto* view = dynamic_cast<CTxCamera*>(camera.Get());
    if (view == nullptr)
        return false;
    // With a debug camera the cascades are fitted to that one, so they can be looked at from
    // outside through the viewing camera.
    auto* debug = dynamic_cast<CTxCamera*>(m_DebugCamera.GetTargetNode().Get());
    if (debug != nullptr)
    {
        m_CascadeCamera = debug->GetHandle();
        if (debug != view)
            debug->SetRenderView(view->GetRenderView());
    }
    else
        m_CascadeCamera = camera;
    // Needs m_CascadeCamera to be set, and has to come before RenderShadow, which draws with the
    // matrices fitted here.
    ComputeCascades();

    if (m_Map.GetTargetNode().IsAlive())
    {
        // The projected image covers a unit cube around the light, so the light's origin lands at
        // 0.5 in the texture. cameraToShadow starts from the viewing camera and not from the debug
        // one.
        MakeOrthoProjection(projection, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f);
        MultiplyMatrix4x4(viewProjection, m_TxGlobalInverseProperty.Get(), projection);
        MultiplyMatrix4x4(shadowMatrix, viewProjection, ShadowBias());
        MultiplyMatrix4x4(cameraToShadow, view->TxGlobalProperty().Get(), shadowMatrix);
    }
    if (!CTxLight::UpdateView(m_CascadeCamera))
        return false;
    if (m_Shadow.Get())
        RenderShadow(camera);
    return true;
}

// Each slice of the view range is enclosed in a sphere, and the parallel projection is built
// around that sphere. Its radius does not change when the camera turns, so the size of a texel in
// the world stays the same.
void CTxLightCascade::ComputeCascades()
{
    // The box is written in place below, so the dirty flags go first; listeners are told once at
    // the end, when all cascades are in it.
    m_AABBSizeProperty.ClearFlags(PropertyFlagDirty);
    m_AABBOffsetProperty.ClearFlags(PropertyFlagDirty);
    F32X3& boxSize = m_AABBSizeProperty.GetStored();
    F32X3& boxCorner = m_AABBOffsetProperty.GetStored();
    boxSize = F32X3{0, 0, 0};
    boxCorner = F32X3{0, 0, 0};
    auto* k = dynamic_cast<CTxCamera*>(m_CascadeCamera.Get());
    const uint32_t count = GetCascadeCount();
    if (k != nullptr && count > 0)
    {
        const float n = k->NearProperty().Get();
        // CascadeFar caps the shadowed range: a camera reaching to 1000 with the default of 500 is
        // cut at 500.
        const float f = std::min(k->FarProperty().Get(), m_CascadeFar.Get());
        const float lambda = m_CascadeBias.Get();
        const float half = DegreesToRadians(k->FovProperty().Get()) * 0.5f;
        // The cotangent of half the field of view, which is 1 for 90 degrees.
        const float c = std::cos(half) / std::sin(half);
        float width = 1.0f, height = 1.0f;
        const float aspect = RenderAspect(*k, width, height);
        F32X2 offset{0, 0};
        if (auto* camera3 = dynamic_cast<CTxCamera3*>(k))
            offset = camera3->OffsetProperty().Get();
        const F32X4X4& kInverse = k->TxGlobalInverseProperty().Get();
        const F32X4X4& lightInverse = m_TxGlobalInverseProperty.Get();
        const float lightNear = m_Near.Get();
        const float lightFar = m_Far.Get();
        const uint32_t resolution =
            GetRenderSystem() != nullptr ? GetRenderSystem()->ShadowMapCascadeProperty().Get().x : 0u;
        for (uint32_t i = 0; i < count; ++i)
        {
            SCascade& cascade = m_Cascades[i];
            const float t = static_cast<float>(i + 1) / static_cast<float>(count);
            // Blends even and logarithmic spacing by CascadeBias. For a range of 1 to 100, 4
            // cascades and a bias of 0.5, the first split is 0.5 * 25.75 + 0.5 * 3.16, about 14.5.
            // The last split is set to f directly, so rounding cannot leave a gap. The near
            // distance must be above 0 because of f / n.
            const float split =
                i + 1 == count ? f : (1.0f - lambda) * (n + (f - n) * t) + lambda * n * std::pow(f / n, t);
            const float p = i == 0 ? n : m_Cascades[i - 1].splitFar;
            cascade.splitFar = split;

            // The box grows by the sphere of the previous fitting, so it lags one update behind.
            F32X3 centre;
            TransformPoint3(centre, cascade.sphereCentre, lightInverse);
            const float r0 = cascade.sphereRadius;
            // In z the box runs from a radius below the centre up to the centre minus the light's
            // near value, so a near of -0.5 ends it 0.5 above the centre.
            UniteBoxes(boxSize, boxCorner, boxSize, boxCorner, F32X3{2 * r0, 2 * r0, r0 - lightNear},
                       F32X3{centre.x - r0, centre.y - r0, centre.z - r0});

            // A perspective matrix for this slice alone, with the field of view measured across
            // the width. For a slice from 1 to 3, elements 10 and 14 are -2 and -3, which puts z =
            // -1 at depth -1 and z = -3 at depth 1.
            F32X4X4 slice{};
            slice.m[0] = c;
            slice.m[5] = c * aspect;
            slice.m[10] = (p + split) / (p - split);
            slice.m[11] = -1.0f;
            slice.m[14] = 2.0f * split * p / (p - split);
            if (offset.x != 0.0f || offset.y != 0.0f)
            {
                F32X4X4 shift = IdentityMatrix4x4();
                shift.m[12] = offset.x;
                shift.m[13] = offset.y;
                F32X4X4 shifted;
                // Multiplied after the projection, the shift is scaled by w and so moves the
                // picture by the same amount at every depth.
                MultiplyMatrix4x4(shifted, slice, shift);
                slice = shifted;
            }
            F32X4X4 sliceViewProjection, sliceInverse;
            MultiplyMatrix4x4(sliceViewProjection, kInverse, slice);
            // The inverse takes the corners of the clip cube back to the slice's corners in the
            // world, which the sphere is then fitted to.
            InvertMatrix4(sliceInverse, sliceViewProjection);
            F32X3 corners[8];
            FrustumCorners(corners, sliceInverse);
            BoundingSphere8(cascade.sphereCentre, cascade.sphereRadius, corners);

            const float r = cascade.sphereRadius;
            // The depth range goes from -r to -z in light space. With the default near and far
            // their sum is 0 and -z is about r, just the sphere. A far of 100.5 with a near of
            // -0.5 and r = 10 extends it to 90, to take in casters nearer the light.
            const float z = -std::max(r, lightFar + lightNear - r) - 1e-7f;
            F32X4X4 ortho{};
            // Negating both x and y turns the map by half a circle and keeps the winding of
            // triangles. The lookup uses the same matrix, so both sides agree.
            ortho.m[0] = ortho.m[5] = -1.0f / r;
            ortho.m[10] = -2.0f / (r - z);
            ortho.m[14] = -(z + r) / (r - z);
            ortho.m[15] = 1.0f;
            // Moving the sphere's centre to the origin before rotating lets the projection be
            // symmetric, from -r to r.
            F32X4X4 toCentre = IdentityMatrix4x4();
            toCentre.m[12] = -cascade.sphereCentre.x;
            toCentre.m[13] = -cascade.sphereCentre.y;
            toCentre.m[14] = -cascade.sphereCentre.z;
            F32X4X4 rotated;
            MultiplyMatrix4x4(rotated, toCentre, lightInverse);
            MultiplyMatrix4x4(cascade.viewProjection, rotated, ortho);
            if (m_Stabilization.Get() && resolution != 0)
            {
                // Whole texels only: a camera moving less than a texel leaves the map unchanged.
                const float texels = static_cast<float>(resolution) * 0.5f;
                cascade.viewProjection.m[12] = std::floor(cascade.viewProjection.m[12] * texels) / texels;
                cascade.viewProjection.m[13] = std::floor(cascade.viewProjection.m[13] * texels) / texels;
            }
            // Taken after the snapping, so that the inverse and the planes belong to the matrix
            // the map is really drawn with.
            InvertMatrix4(cascade.viewProjectionInverse, cascade.viewProjection);
            BuildFrustumPlanes(m_CascadePlanes[i], cascade.viewProjectionInverse, cascade.viewProjection);
        }
    }
    m_AABBSizeProperty.NotifyChanged();
    m_AABBOffsetProperty.NotifyChanged();
}

void CTxLightCascade::RenderShadow(const CHandle& camera)
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* array = render != nullptr ? render->GetShadowCascadeArray() : nullptr;
    auto* view = dynamic_cast<CTx*>(camera.Get());
    if (!m_Shadow.Get() || array == nullptr || view == nullptr)
        return;
    const uint32_t count = GetCascadeCount();
    // May take over the group of a light that is gone or disabled. If none is available the light
    // keeps no shadow this time.
    const int32_t group = FindCascadeGroup(*array, GetHandle(), count);
    if (group < 0)
        return;
    const int32_t first = group * static_cast<int32_t>(count);

    // The cascade matrices already start from world space.
    const F32X4X4 savedInverse = m_TxGlobalInverseProperty.Get();
    const F32X4X4 savedProjection = projection;
    const F32X4X4 savedProjectionInverse = projectionInverse;
    m_TxGlobalInverseProperty.GetStored() = IdentityMatrix4x4();
    const F32X4X4 bias = ShadowBias();
    bool rendered = false;
    for (uint32_t j = 0; j < count; ++j)
    {
        SCascade& cascade = m_Cascades[j];
        F32X4X4 toShadow;
        MultiplyMatrix4x4(toShadow, view->TxGlobalProperty().Get(), cascade.viewProjection);
        // Leads from the viewing camera's space through the world into texture space.
        MultiplyMatrix4x4(cascade.viewToShadow, toShadow, bias);
        // The light poses as a camera for each cascade in turn, so its own matrices are replaced
        // before they are published and before the casters are drawn.
        projection = viewProjection = cascade.viewProjection;
        projectionInverse = viewProjectionInverse = cascade.viewProjectionInverse;
        PublishMatrices();
        UpdateQuadTreeVisibility();
        rendered = RenderShadowMap(camera, *array, first + static_cast<int32_t>(j), j);
    }
    // The light's own inverse and projection come back, as lighting and the next fitting read
    // them.
    m_TxGlobalInverseProperty.GetStored() = savedInverse;
    projection = savedProjection;
    projectionInverse = savedProjectionInverse;

    // The layers are stamped or freed as a group, which is why the searches above need to look at
    // the first one only.
    for (uint32_t j = 0; j < count; ++j)
    {
        if (rendered)
            AssignStampedHandle(*array, first + static_cast<int32_t>(j), GetHandle());
        else
            ReleaseTextureArraySlot(*array, first + static_cast<int32_t>(j));
    }
}

void CTxLightCascade::ReleaseShadowSlot()
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* array = render != nullptr ? render->GetShadowCascadeArray() : nullptr;
    if (array == nullptr)
        return;
    const uint32_t count = GetCascadeCount();
    const std::vector<STextureSlot>& slots = array->Slots();
    // Goes by the holder alone and ignores the stamp, so a group that was never rendered is given
    // back too.
    for (size_t first = 0; first + count <= slots.size(); first += count)
        if (slots[first].node == GetHandle())
            for (uint32_t j = 0; j < count; ++j)
                ReleaseTextureArraySlot(*array, static_cast<int32_t>(first + j));
}

bool CTxLightCascade::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    auto* k = dynamic_cast<CTxCamera*>(m_CascadeCamera.Get());
    if (GetStateGlobalIndex() != kStateEnabled || k == nullptr)
        return false;
    // Decides only whether the lines are drawn; the answer is true either way once the light is
    // enabled and has a camera to show.
    const bool draw = IsDebugLinePassActive();
    const uint32_t count = GetCascadeCount();
    CDebugLines& lines = g_CascadeLines;

    lines.Clear();
    float width = 1.0f, height = 1.0f;
    RenderAspect(*k, width, height);
    const float lastFar = std::min(k->FarProperty().Get(), m_CascadeFar.Get());
    for (uint32_t i = 0; i < count; ++i)
    {
        // The same slice limits as in ComputeCascades, so the drawn frusta show the ranges that
        // were fitted.
        const float nearDistance = i == 0 ? k->NearProperty().Get() : m_Cascades[i - 1].splitFar;
        const float farDistance = i + 1 == count ? lastFar : m_Cascades[i].splitFar;
        AppendDebugFrustum(lines, nearDistance, farDistance, k->FovProperty().Get(), height / width,
                           kCascadeColours[i]);
    }
    F32X4X4 frame, matrix;
    // The slice distances are in world units, so the camera's scale must not stretch the lines.
    RemoveMatrixScale(frame, k->TxGlobalProperty().Get());
    MultiplyMatrix4x4(matrix, frame, viewProjection);
    if (draw)
        DrawDebugLines(matrix, lines);

    lines.Clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        const SCascade& cascade = m_Cascades[i];
        const F32X3& o = cascade.sphereCentre;
        const float r = cascade.sphereRadius;
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t base = static_cast<uint32_t>(lines.positions.size());
            for (uint32_t s = 0; s <= 64; ++s)
            {
                // The step is a 64th of a full turn, so point 64 falls on the starting point and
                // closes the circle. The three planes give one circle each around the sphere's
                // centre.
                const float a = 0.3f + 0.09817477f * static_cast<float>(s);
                const float u = std::cos(a) * r, v = std::sin(a) * r;
                lines.positions.push_back(plane == 0   ? F32X3{o.x + u, o.y + v, o.z}
                                          : plane == 1 ? F32X3{o.x + v, o.y, o.z + u}
                                                       : F32X3{o.x, o.y + u, o.z + v});
                lines.colours.push_back(kCascadeColours[i]);
                if (s > 0)
                    lines.indices.insert(lines.indices.end(), {base + s - 1, base + s});
            }
            lines.indices.insert(lines.indices.end(), {base + 64, base});
        }
    }
    // Sphere centres are already in world space, so no camera frame is put in front as for the
    // slices.
    if (draw)
        DrawDebugLines(viewProjection, lines);

    for (uint32_t i = 0; i < count; ++i)
    {
        lines.Clear();
        // The inverse turns the clip cube into the world-space box covered by the cascade's map,
        // after snapping.
        AppendDebugFrustumFromMatrix(lines, m_Cascades[i].viewProjectionInverse, kCascadeColours[i]);
        if (draw)
            DrawDebugLines(viewProjection, lines);
    }
    return true;
}

CNode* CreateTxLightCascade(const char16_t* name)
{
    return new CTxLightCascade(name);
}
