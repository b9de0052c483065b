/*
 * Implements three probe lights: environment and reflection, which are Ready only while their cube
 * image is, and irradiance, which blends a grid of stored coefficients. Per view, the first two
 * refresh the light's scale-free matrix by pulling the global transform, then derive the
 * view-to-light matrix from it; reflection adds the matrices of its parallax proxy. Irradiance
 * does its work per position instead, in PackShaderData, and leaves nine blended values in
 * sampledCoefficients. Property changes keep derived state in step: uniform sphere scale, falloff
 * bounds, readiness and coefficient count. The debug drawing of reflection and irradiance shares
 * one line buffer, so it must be cleared before being filled.
 */
#include "engine/render/light/LightProbes.h"

#include "engine/core/Log.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/Layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kLightProbesSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kLightProbesTwoPi = 6.2831855f;
constexpr float kLightProbesEpsilon = 1.1920929e-7f;

// The order of the names must match the index constants below, because the code compares
// GetIndex() with them.
const char16_t* const g_FalloffShapeOptions[4] = {u"None", u"Sphere", u"Box", nullptr};
const char16_t* const g_ParallaxShapeOptions[4] = {u"None", u"Depth", u"Volume", nullptr};

// Two separate sets of option indices: 2 is the box in the falloff list but the volume in the
// parallax list. Neither is the numbering of parallaxMode, where 2 is a sphere proxy and 3 a box
// proxy.
enum : uint32_t
{
    kShapeNone = 0,
    kShapeSphere = 1,
    kShapeBox = 2,
    kParallaxDepth = 1,
    kParallaxVolume = 2,
};

const F32X4 kInner{1, 1, 1, 0.5f};
const F32X4 kOuter{1, 1, 1, 0.25f};

// A node counts only if it exists and is not disabled globally; null is accepted and gives false.
bool Usable(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}

/// The cube probes are Ready exactly when their image is.
bool MapReady(CPropertyReference& map)
{
    CNode* image = map.GetTargetNode().As<CNode>();
    return image != nullptr && image->ReadyProperty().Get();
}

/// A sphere's falloff keeps one scale on all axes: y and z follow x, unannounced, and the matrices
/// built from the old scale go.
void MakeScaleUniform(CPropertyF32X3& scale, CPropertyF32X4X4& global)
{
    // Writing through GetStored sends no change notice, which matters because the callers are
    // themselves OnPropertyChanged handlers. A scale of (2, 3, 1) becomes (2, 2, 2); one that is
    // already uniform returns early and leaves the global matrix valid.
    F32X3& value = scale.GetStored();
    if (value.y == value.x && value.z == value.x)
        return;
    value.y = value.x;
    value.z = value.x;
    global.SetDirty(true);
}

/// Three full circles of 64 segments around the centre.
void AppendCircles(CDebugLines& lines, float radius, const F32X4& colour, const F32X3& centre = F32X3{0, 0, 0})
{
    for (uint32_t axis = 0; axis < 3; ++axis)
        AppendDebugArc(lines, 64, radius, colour, axis, kLightProbesTwoPi, 0.0f, centre);
}

/// The falloff sphere or box, inner and with its margin.
void AppendFalloff(CDebugLines& lines, uint32_t shape, const F32X3& s, const F32X2& falloff)
{
    // The sphere takes a radius and the box full edge lengths, so the margin is added once to the
    // radius but twice to an edge, for both sides. With scale 4, falloff 0.5 and margin 0.25, the
    // sphere radii are 2 and 2.25, the box edges 2 and 2.5. Shape None appends nothing.
    const float f = falloff.x, m = falloff.y;
    if (shape == kShapeSphere)
    {
        AppendCircles(lines, s.x * f, kInner);
        AppendCircles(lines, s.x * f + m, kOuter);
    }
    else if (shape == kShapeBox)
    {
        AppendDebugBox(lines, F32X3{s.x * f, s.y * f, s.z * f}, kInner, F32X3{0, 0, 0});
        AppendDebugBox(lines, F32X3{s.x * f + 2 * m, s.y * f + 2 * m, s.z * f + 2 * m}, kOuter, F32X3{0, 0, 0});
    }
}

/// The mesh of a live, enabled proxy `Tx:Mesh`, or null.
CNode* ProxyMesh(CPropertyReference& reference, CTxMesh*& proxy)
{
    // The cast gives null for an empty reference or a node of another class. `proxy` may be set
    // even when the function returns null, for instance when it is disabled, so callers test the
    // returned mesh; a non-null mesh implies a non-null proxy.
    proxy = dynamic_cast<CTxMesh*>(reference.GetTargetNode().Get());
    if (!Usable(proxy))
        return nullptr;
    return proxy->MeshProperty().GetTargetNode().As<CNode>();
}

// Compares the registered type name exactly, so a type with another name does not match, even if
// its class derives from the wanted one. A null node gives false.
bool TypeIs(CNode* node, const char16_t* name)
{
    const CNodeType* type = node != nullptr ? node->GetNodeType() : nullptr;
    return type != nullptr && type->GetName() == CName(name);
}

F32X4X4 Diagonal(const F32X3& d)
{
    F32X4X4 m = IdentityMatrix4x4();
    m.m[0] = d.x;
    m.m[5] = d.y;
    m.m[10] = d.z;
    return m;
}

// Holds for rotation and translation only, which is why callers pass scaleFreeGlobal and not the
// scaled global matrix.
F32X4X4 RigidInverse(const F32X4X4& m)
{
    F32X4X4 out = IdentityMatrix4x4();
    InvertRigidMatrix(out, m);
    return out;
}

// Outside the debug line pass this reports success without drawing. The model matrix comes first
// in the product, as vectors are multiplied from the left.
bool DrawLines(const F32X4X4& model, const F32X4X4& viewProjection, const CDebugLines& lines)
{
    if (!IsDebugLinePassActive())
        return true;
    F32X4X4 matrix;
    MultiplyMatrix4x4(matrix, model, viewProjection);
    return DrawDebugLines(matrix, lines);
}

// Shared by the DrawDebug methods and kept between calls, so it still holds the previous shape
// until Clear is called.
CDebugLines g_ProbeLines;
} // namespace

// ---- Environment --------------------------------------------------------------------------------

CTxLightEnvironment::CTxLightEnvironment(const char16_t* name)
    : CTxLight(name), lightInverse(IdentityMatrix4x4()),
      m_LightBakeLayer(u"LightBakeLayer", u"", u"Layer:3d", kLightProbesSavedFlags, 0),
      m_LightAutoUpdate(u"LightAutoUpdate", false, kLightProbesSavedFlags)
{
    HideProperties({&m_MapTx, &m_ShadowBias, &m_ShadowBlur, &m_Shadow, &m_Fov, &m_Near, &m_Far, &m_Falloff});
    AddProperties({&m_LightBakeLayer, &m_LightAutoUpdate});
    // Overshoot is fixed to true here: with these flags cleared it is neither saved nor copied and
    // takes no values from outside.
    m_Overshoot.GetStored() = true;
    m_Overshoot.ClearFlags(kLightProbesSavedFlags);
    SetOwnReady(false);
}

CTxLightEnvironment::~CTxLightEnvironment()
{
    // These members are destroyed before the CTxLight base, so they leave the property list first.
    RemoveProperty(&m_LightAutoUpdate);
    RemoveProperty(&m_LightBakeLayer);
}

void CTxLightEnvironment::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Any message that arrives through the map link re-reads the image's readiness, whatever the
    // message is. The message is then passed straight to CTx, not through CTxLight.
    if (link.Get() == &m_Map)
        SetOwnReady(MapReady(m_Map));
    CTx::HandleMessage(message, sender, link);
}

void CTxLightEnvironment::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Map)
    {
        // Returns before the base handler, so CTxLight does not see map changes and readiness is
        // decided here alone.
        SetOwnReady(MapReady(m_Map));
        return;
    }
    CTxLight::OnPropertyChanged(property);
}

bool CTxLightEnvironment::UpdateView(const CHandle& camera)
{
    auto* cameraTx = dynamic_cast<CTx*>(camera.Get());
    if (cameraTx == nullptr)
        return false;
    // The result is ignored on purpose of coverage: the environment is updated even when CTx
    // answers false, whereas the reflection light stops there unless Overshoot is set.
    CTx::UpdateView(camera);
    m_TxGlobalProperty.Get(); // scaleFreeGlobal follows TxGlobal
    lightInverse = RigidInverse(scaleFreeGlobal);
    // Goes from camera space to world space, then into the light's space without its scale.
    MultiplyMatrix4x4(viewToLight, cameraTx->TxGlobalProperty().Get(), lightInverse);
    return true;
}

// ---- Reflection ---------------------------------------------------------------------------------

CTxLightReflection::CTxLightReflection(const char16_t* name)
    : CTxLight(name), lightInverse(IdentityMatrix4x4()), lightToVolume(IdentityMatrix4x4()),
      volumeToLight(IdentityMatrix4x4()),
      m_FalloffShape(u"FalloffShape", kShapeSphere, g_FalloffShapeOptions, kLightProbesSavedFlags),
      m_ParallaxShape(u"ParallaxShape", 0, g_ParallaxShapeOptions, kLightProbesSavedFlags),
      m_ParallaxVolume(u"ParallaxVolume", u"", u"Tx:Mesh", kLightProbesSavedFlags, 0),
      m_LightBakeLayer(u"LightBakeLayer", u"", u"Layer:3d", kLightProbesSavedFlags, 0),
      m_LightAutoUpdate(u"LightAutoUpdate", false, kLightProbesSavedFlags)
{
    HideProperties({&m_MapTx, &m_ColorTemperature, &m_LightComponent, &m_ShadowBias, &m_ShadowBlur});
    AddProperties({&m_FalloffShape, &m_ParallaxShape, &m_ParallaxVolume, &m_LightBakeLayer, &m_LightAutoUpdate});
    // With no map assigned yet the light starts out not ready; a map change or a message from the
    // map updates this.
    SetOwnReady(false);
}

CTxLightReflection::~CTxLightReflection()
{
    for (CProperty* property : std::initializer_list<CProperty*>{&m_LightAutoUpdate, &m_LightBakeLayer,
                                                                 &m_ParallaxVolume, &m_ParallaxShape, &m_FalloffShape})
        RemoveProperty(property);
}

void CTxLightReflection::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Map)
        SetOwnReady(MapReady(m_Map));
    CTx::HandleMessage(message, sender, link);
}

void CTxLightReflection::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ParallaxShape || property == &m_ParallaxVolume)
        UpdateParallax();
    // Runs on a scale edit and also on a switch to the sphere, so a box scaled (2, 3, 1) becomes
    // uniform as soon as its shape changes.
    if ((property == &m_ScaleProperty || property == &m_FalloffShape) && m_FalloffShape.GetIndex() == kShapeSphere)
        MakeScaleUniform(m_ScaleProperty, m_TxGlobalProperty);
    if (property == &m_Falloff || property == &m_FalloffShape)
    {
        // The bounds depend on the falloff and its shape; marking them dirty makes the next read
        // go through PullProperty.
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
    if (property == &m_Map)
    {
        SetOwnReady(MapReady(m_Map));
        return;
    }
    CTxLight::OnPropertyChanged(property);
}

void CTxLightReflection::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        // Size and offset are both served by this one call, and returning keeps the base from
        // computing them its own way.
        StoreFalloffBounds(m_FalloffShape.GetIndex());
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightReflection::UpdateView(const CHandle& camera)
{
    auto* cameraTx = dynamic_cast<CTx*>(camera.Get());
    if (cameraTx == nullptr)
        return false;
    // CTx::UpdateView stands first so that it runs even with Overshoot on; Overshoot only
    // overrules its refusal.
    if (!CTx::UpdateView(camera) && !m_Overshoot.Get())
        return false;
    // Pulled for its side effect: it brings scaleFreeGlobal up to date before the inverse is
    // taken.
    m_TxGlobalProperty.Get();
    lightInverse = RigidInverse(scaleFreeGlobal);
    MultiplyMatrix4x4(viewToLight, cameraTx->TxGlobalProperty().Get(), lightInverse);
    // Repeated for every view that gets this far, because the proxy can move or change its mesh
    // without a property of this light changing.
    UpdateParallax();
    return true;
}

void CTxLightReflection::UpdateParallax()
{
    // Reset first, so that every early return below leaves parallax off, or at 1 for depth. The
    // two volume matrices then keep their earlier values and mean nothing.
    parallaxMode = 0;
    const uint32_t shape = m_ParallaxShape.GetIndex();
    if (shape == kParallaxDepth)
        parallaxMode = 1;
    if (shape != kParallaxVolume)
        return;
    CTxMesh* proxy = nullptr;
    CMesh* mesh = dynamic_cast<CMesh*>(ProxyMesh(m_ParallaxVolume, proxy));
    if (mesh == nullptr)
        return;
    // A mesh of any other type leaves the mode at 0, although the matrices are still computed.
    if (TypeIs(mesh, u"Mesh:Sphere"))
        parallaxMode = 2;
    else if (TypeIs(mesh, u"Mesh:Box"))
        parallaxMode = 3;
    const F32X3 s = mesh->AABBSizeProperty().Get();
    m_TxGlobalProperty.Get();
    F32X4X4 step;
    MultiplyMatrix4x4(step, scaleFreeGlobal, proxy->TxGlobalInverseProperty().Get());
    // Light space to world, to the proxy's local space, then divided by the mesh size. For a size
    // of 4 centred on the origin, a local x of 2 lands at about 0.5, so the volume spans -0.5 to
    // 0.5.
    MultiplyMatrix4x4(lightToVolume, step,
                      Diagonal(F32X3{1.0f / s.x + kLightProbesEpsilon, 1.0f / s.y + kLightProbesEpsilon,
                                     1.0f / s.z + kLightProbesEpsilon}));
    // The same path backwards: 0.5 is scaled by a size of 4 to about 2, placed by the proxy, then
    // brought into light space.
    MultiplyMatrix4x4(step,
                      Diagonal(F32X3{s.x + kLightProbesEpsilon, s.y + kLightProbesEpsilon, s.z + kLightProbesEpsilon}),
                      proxy->TxGlobalProperty().Get());
    MultiplyMatrix4x4(volumeToLight, step, RigidInverse(scaleFreeGlobal));
}

bool CTxLightReflection::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    if (!DebugProperty().Get())
        return false;
    CDebugLines& lines = g_ProbeLines;
    lines.Clear();
    AppendFalloff(lines, m_FalloffShape.GetIndex(), m_ScaleGlobalProperty.Get(), m_Falloff.Get());
    m_TxGlobalProperty.Get();
    // The line sizes already contain the global scale, so the scale-free matrix is used; the full
    // one would apply the scale twice.
    DrawLines(scaleFreeGlobal, viewProjection, lines);

    CTxMesh* proxy = nullptr;
    CNode* mesh = ProxyMesh(m_ParallaxVolume, proxy);
    // The falloff lines are already drawn and must not be drawn again under the proxy's matrix.
    lines.Clear();
    if (auto* box = dynamic_cast<CMeshBox*>(mesh))
        AppendDebugBox(lines, box->SizeProperty().Get(), F32X4{1, 1, 1, 1}, F32X3{0, 0, 0});
    else if (auto* sphere = dynamic_cast<CMeshSphere*>(mesh))
        AppendCircles(lines, sphere->SizeProperty().Get(), F32X4{1, 1, 1, 1});
    // The debug pass draws without depth testing, so the hidden part of the volume shows as
    // the rest does.
    if (!lines.indices.empty())
    {
        for (F32X4& colour : lines.colours)
            colour.w = 0.5f;
        // Lines exist here only if a mesh was found, so proxy is not null. Its sizes are local,
        // hence the full global matrix.
        DrawLines(proxy->TxGlobalProperty().Get(), viewProjection, lines);
    }
    return true;
}

// ---- Irradiance ---------------------------------------------------------------------------------

CTxLightIrradiance::CTxLightIrradiance(const char16_t* name)
    : CTxLight(name), m_FalloffShape(u"FalloffShape", kShapeSphere, g_FalloffShapeOptions, kLightProbesSavedFlags),
      m_Resolution(u"Resolution", 1u, 16u, U32X3{1, 1, 1}, kLightProbesSavedFlags),
      m_IrradianceCoeff(u"IrradianceCoeff", kLightProbesSavedFlags),
      m_LightBakeLayer(u"LightBakeLayer", u"", u"Layer:3d", kLightProbesSavedFlags, 0),
      m_LightAutoUpdate(u"LightAutoUpdate", false, kLightProbesSavedFlags)
{
    HideProperties({&m_Map, &m_MapTx, &m_LightComponent, &m_ShadowBias, &m_ShadowBlur, &m_Near, &m_Far});
    AddProperties({&m_FalloffShape, &m_Resolution, &m_IrradianceCoeff, &m_LightBakeLayer, &m_LightAutoUpdate});
    // Overshoot follows from the falloff shape, so it is not saved or set from outside, yet it is
    // still copied with the node.
    m_Overshoot.ClearFlags(kLightProbesSavedFlags);
    m_Overshoot.AddFlags(PropertyFlagCopied);
}

CTxLightIrradiance::~CTxLightIrradiance()
{
    for (CProperty* property : std::initializer_list<CProperty*>{&m_LightAutoUpdate, &m_LightBakeLayer,
                                                                 &m_IrradianceCoeff, &m_Resolution, &m_FalloffShape})
        RemoveProperty(property);
}

void CTxLightIrradiance::OnPropertyChanged(CProperty* property)
{
    if ((property == &m_ScaleProperty || property == &m_FalloffShape) && m_FalloffShape.GetIndex() == kShapeSphere)
        MakeScaleUniform(m_ScaleProperty, m_TxGlobalProperty);
    if (property == &m_Falloff || property == &m_FalloffShape)
    {
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
        // Overshoot is written directly, with its dirty flag cleared first so the stored value
        // counts as current. It is true exactly when the shape is None, and the change is then
        // announced by hand.
        m_Overshoot.ClearFlags(PropertyFlagDirty);
        m_Overshoot.GetStored() = m_FalloffShape.GetIndex() == kShapeNone;
        m_Overshoot.NotifyChanged();
    }
    if (property == &m_Resolution)
    {
        // New cells start dark.
        const U32X3 r = m_Resolution.Get();
        // Nine coefficients per cell: a resolution of 2 x 3 x 1 needs 54. Widening to size_t first
        // keeps the product out of 32-bit arithmetic, and a smaller grid drops the tail.
        m_IrradianceCoeff.GetStored().resize(size_t{r.x} * r.y * r.z * 9, F32X3{0, 0, 0});
    }
    // An edit to these may cure or alter the fault, so the next failure is logged afresh.
    if (property == &m_Falloff || property == &m_Resolution || property == &m_IrradianceCoeff)
        m_LoggedFault = 0;
    CTxLight::OnPropertyChanged(property);
}

void CTxLightIrradiance::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        StoreFalloffBounds(m_FalloffShape.GetIndex());
        return;
    }
    CTxLight::PullProperty(property);
}

// Blends the coefficients around a world position into sampledCoefficients. On false, that array
// is left as it was and must not be taken as belonging to this position.
bool CTxLightIrradiance::PackShaderData(const F32X3& position)
{
    const F32X3 scale = m_ScaleGlobalProperty.Get();
    const float falloff = m_Falloff.Get().x;
    const U32X3 r = m_Resolution.Get();
    const uint32_t res[3] = {std::max(r.x, 1u), std::max(r.y, 1u), std::max(r.z, 1u)};
    const std::vector<F32X3>& coefficients = m_IrradianceCoeff.Get();
    const size_t cells = size_t{res[0]} * res[1] * res[2];
    uint32_t fault = 0;
    // Written as negated comparisons so that NaN is rejected too. Passing this test is what makes
    // the divisions by the cell size below valid.
    if (!(falloff > 0.0f) || !(scale.x > 0.0f) || !(scale.y > 0.0f) || !(scale.z > 0.0f))
        fault = 1;
    else if (coefficients.size() < cells * 9)
        fault = 2;
    if (fault != 0)
    {
        // A lasting fault is logged once, not on every call; a different fault or a success in
        // between lets it be logged again.
        if (m_LoggedFault != fault && fault == 1)
            PrintLog(kLogWarning, u"Irradiance light %ls: its grid cells have no size (Falloff.x %g); not used",
                     GetPathText().c_str(), static_cast<double>(falloff));
        else if (m_LoggedFault != fault)
            PrintLog(kLogWarning, u"Irradiance light %ls: %u coefficients for %u cells of 9; not used",
                     GetPathText().c_str(), static_cast<uint32_t>(coefficients.size()), static_cast<uint32_t>(cells));
        m_LoggedFault = fault;
        return false;
    }
    m_LoggedFault = 0;

    const F32X3 origin = m_PositionGlobalProperty.Get();
    const float d[3] = {position.x - origin.x, position.y - origin.y, position.z - origin.z};
    const float extent[3] = {falloff * scale.x, falloff * scale.y, falloff * scale.z};
    uint32_t lo[3], hi[3];
    float w[3];
    for (uint32_t axis = 0; axis < 3; ++axis)
    {
        // Samples sit at cell centres, and t is the distance from the first centre, clamped to the
        // last. With extent 4 and 4 cells, the cell is 1 and the span 3: an offset of 0 gives t =
        // 1.5, so cells 1 and 2 at weight 0.5. An offset of 5 clamps to t = 3, and both indices
        // are 3.
        const float cell = extent[axis] / static_cast<float>(res[axis]);
        const float span = extent[axis] - cell;
        const float t = std::clamp(d[axis] + span * 0.5f, 0.0f, span);
        if (res[axis] > 1)
        {
            const uint32_t f = static_cast<uint32_t>(std::floor(t / cell));
            lo[axis] = std::min(f, res[axis] - 1);
            hi[axis] = std::min(f + 1, res[axis] - 1);
            w[axis] = std::min((t - static_cast<float>(lo[axis]) * cell) / cell, 1.0f);
        }
        else
        {
            // With one cell both ends are the same sample, so the weight has no effect.
            lo[axis] = hi[axis] = 0;
            w[axis] = 1.0f;
        }
    }
    // The x index runs fastest, then y, then z, with a cell's nine values side by side. In a 2 x 3
    // grid, cell (1, 2, 0) starts at (1 + 2 * 2) * 9 = 45.
    auto at = [&](uint32_t i, uint32_t j, uint32_t k, uint32_t q) -> const F32X3& {
        return coefficients[(size_t{i} + (size_t{j} + size_t{k} * res[1]) * res[0]) * 9 + q];
    };
    auto mix = [](const F32X3& a, const F32X3& b, float t) {
        return F32X3{a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t, a.z * (1 - t) + b.z * t};
    };
    // Trilinear blend for each coefficient: along y, then x, within two z layers, then between the
    // layers.
    for (uint32_t q = 0; q < 9; ++q)
    {
        F32X3 alongZ[2];
        for (uint32_t kz = 0; kz < 2; ++kz)
        {
            const uint32_t k = kz == 0 ? lo[2] : hi[2];
            const F32X3 x0 = mix(at(lo[0], lo[1], k, q), at(lo[0], hi[1], k, q), w[1]);
            const F32X3 x1 = mix(at(hi[0], lo[1], k, q), at(hi[0], hi[1], k, q), w[1]);
            alongZ[kz] = mix(x0, x1, w[0]);
        }
        sampledCoefficients[q] = mix(alongZ[0], alongZ[1], w[2]);
    }
    return true;
}

bool CTxLightIrradiance::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    CDebugLines& lines = g_ProbeLines;
    lines.Clear();
    // The marker size falls back to a quarter of `size`; a bake layer with a camera replaces it
    // with that camera's near distance.
    float edge = 0.25f * size;
    if (auto* layer = dynamic_cast<CLayerScene*>(m_LightBakeLayer.GetTargetNode().Get()))
        if (auto* camera = dynamic_cast<CTxCamera*>(layer->GetCameraHandle().Get()))
            edge = camera->NearProperty().Get();
    const F32X3 s = m_ScaleGlobalProperty.Get();
    const F32X2 falloff = m_Falloff.Get();
    const U32X3 r = m_Resolution.Get();
    const uint32_t res[3] = {std::max(r.x, 1u), std::max(r.y, 1u), std::max(r.z, 1u)};
    const F32X3 extent{falloff.x * s.x, falloff.x * s.y, falloff.x * s.z};
    const F32X3 cell{extent.x / static_cast<float>(res[0]), extent.y / static_cast<float>(res[1]),
                     extent.z / static_cast<float>(res[2])};
    // Boxes are placed at the same cell centres PackShaderData samples: extent 4 with 4 cells
    // gives -1.5, -0.5, 0.5 and 1.5.
    for (uint32_t k = 0; k < res[2]; ++k)
        for (uint32_t j = 0; j < res[1]; ++j)
            for (uint32_t i = 0; i < res[0]; ++i)
                AppendDebugBox(lines, F32X3{edge, edge, edge}, kOuter,
                               F32X3{static_cast<float>(i) * cell.x - (extent.x - cell.x) * 0.5f,
                                     static_cast<float>(j) * cell.y - (extent.y - cell.y) * 0.5f,
                                     static_cast<float>(k) * cell.z - (extent.z - cell.z) * 0.5f});
    AppendFalloff(lines, m_FalloffShape.GetIndex(), s, falloff);
    m_TxGlobalProperty.Get();
    DrawLines(scaleFreeGlobal, viewProjection, lines);
    return true;
}

// Returns a newly allocated node; no pointer to it is kept here.
CNode* CreateTxLightEnvironment(const char16_t* name)
{
    return new CTxLightEnvironment(name);
}

CNode* CreateTxLightReflection(const char16_t* name)
{
    return new CTxLightReflection(name);
}

CNode* CreateTxLightIrradiance(const char16_t* name)
{
    return new CTxLightIrradiance(name);
}
