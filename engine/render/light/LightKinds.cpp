/*
 * Implements the concrete light nodes of the scene, apart from the cascade and cubemap kinds, and
 * registers them with the render module. A change of emission, falloff or shape rewrites the
 * stored range where the light has one and marks the bounding box dirty; the box itself is
 * computed later, when it is pulled. The view update reports whether a light takes part, and for
 * spot and directional lights it also builds the projection, then the shadow matrices, then
 * renders the shadow map. Debug drawing collects points and line indices in buffers shared by the
 * lights here, so one shape must be finished before the next is begun.
 */
#include "engine/render/light/LightKinds.h"

#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/light/LightCascade.h"
#include "engine/render/light/LightProbes.h"

#include "engine/core/Frame.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/scene/MaterialFull.h"
#include "engine/render/scene/SceneMath.h"

#include <cfloat>
#include <cmath>

namespace
{
// Flags for the properties that are set from outside and saved. The derived `EmissionSurface`
// takes only `PropertyFlagCopied`, since it is recomputed from other properties.
constexpr uint32_t kLightKindsSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kLightKindsDegrees = 0.017453294f;
constexpr float kLightKindsTwoPi = 6.2831855f;
constexpr uint32_t kTransformChanged = 0x40000;

// The null entry ends the list. The order must match the `kShape` values below, which are compared
// with the option's index.
const char16_t* const g_FalloffShapeOptions[4] = {u"None", u"Sphere", u"Box", nullptr};

enum : uint32_t
{
    kShapeNone = 0,
    kShapeSphere = 1,
    kShapeBox = 2,
};

// While this is null, `FinishShape` draws nothing and `DrawDebug` returns false.
LightDebugLineDrawer g_LineDrawer = nullptr;
// Positions and colours run in parallel, one of each per point; the indices refer to them in
// pairs, one pair per line. The contents stay after drawing, until the next `BeginShape`.
std::vector<F32X3> g_Positions;
std::vector<F32X4> g_Colors;
std::vector<uint32_t> g_Indices;

/// The bias matrix from clip space to texture space (x, y, z times 0.5 plus 0.5).
F32X4X4 ShadowBias()
{
    // The offset sits in elements 12 to 14, so with this matrix as the second factor it is added
    // after the projection. A clip x of -1 becomes -0.5 + 0.5 = 0, and 1 becomes 1.
    F32X4X4 b = IdentityMatrix4x4();
    b.m[0] = b.m[5] = b.m[10] = 0.5f;
    b.m[12] = b.m[13] = b.m[14] = 0.5f;
    return b;
}

// False when the reference has no target or the target is not a node, when that node is disabled
// globally, and while it is not yet ready.
bool ImageUsable(CPropertyReference& reference)
{
    CNode* image = reference.GetTargetNode().As<CNode>();
    return image != nullptr && !image->IsDisabledGlobally() && image->ReadyProperty().Get();
}

// ---- Debug shapes -------------------------------------------------------------------------------

void BeginShape()
{
    // Must run before the first point of a shape: leftover points would be drawn again and would
    // shift the literal indices that the area light uses.
    g_Positions.clear();
    g_Colors.clear();
    g_Indices.clear();
}

// Returns the point's index for use in `AddLine`. Points go in through here so that positions and
// colours keep the same length.
uint32_t AddPoint(const F32X3& p, const F32X4& color)
{
    g_Positions.push_back(p);
    g_Colors.push_back(color);
    return static_cast<uint32_t>(g_Positions.size() - 1);
}

void AddLine(uint32_t a, uint32_t b)
{
    g_Indices.push_back(a);
    g_Indices.push_back(b);
}

/// A closed circle in the plane of two axes (0 x, 1 y, 2 z) around the centre.
void AddCircle(const F32X3& centre, float radius, uint32_t axisA, uint32_t axisB, uint32_t segments,
               const F32X4& color)
{
    // Indices are offset by the points already present, so circles can be appended to a shape. The
    // last line wraps to the start: with 64 segments, i = 63 joins point 63 to point 0. A line may
    // name a point that is only added in the next round.
    const uint32_t first = static_cast<uint32_t>(g_Positions.size());
    for (uint32_t i = 0; i < segments; ++i)
    {
        const float angle = kLightKindsTwoPi * static_cast<float>(i) / static_cast<float>(segments);
        float p[3] = {centre.x, centre.y, centre.z};
        p[axisA] += radius * std::cos(angle);
        p[axisB] += radius * std::sin(angle);
        AddPoint(F32X3{p[0], p[1], p[2]}, color);
        AddLine(first + i, first + (i + 1) % segments);
    }
}

// One circle in each coordinate plane, which together read as a wireframe sphere around the
// origin.
void AddThreeCircles(float radius, uint32_t segments, const F32X4& color)
{
    AddCircle(F32X3{0, 0, 0}, radius, 0, 1, segments, color);
    AddCircle(F32X3{0, 0, 0}, radius, 1, 2, segments, color);
    AddCircle(F32X3{0, 0, 0}, radius, 0, 2, segments, color);
}

void AddBox(const F32X3& lo, const F32X3& hi, const F32X4& color)
{
    uint32_t c[8];
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary
    // 101) is hi.x, lo.y, hi.z.
    for (uint32_t i = 0; i < 8; ++i)
        c[i] = AddPoint(F32X3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}, color);
    // Joined corners differ in exactly one bit: the first four edges run along x, the next four
    // along y and the last four along z. Changing the bit order above would break this table.
    const uint32_t edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges)
        AddLine(c[e[0]], c[e[1]]);
}

/// Hands the shape to the line draw under model x viewProjection.
bool FinishShape(const F32X4X4& model, const F32X4X4& viewProjection)
{
    if (g_LineDrawer == nullptr)
        return false;
    F32X4X4 mvp;
    MultiplyMatrix4x4(mvp, model, viewProjection);
    return g_LineDrawer(mvp, g_Positions, g_Colors, g_Indices);
}

/// diag(scale + 2^-23) x scaleFreeGlobal: the icon follows the node but not its scale.
F32X4X4 IconMatrix(const F32X4X4& scaleFree, float size)
{
    F32X4X4 scale = IdentityMatrix4x4();
    // The small addend keeps the matrix from collapsing to zero when size is 0.
    const float s = size + 1.1920929e-7f;
    scale.m[0] = scale.m[5] = scale.m[10] = s;
    F32X4X4 out;
    MultiplyMatrix4x4(out, scale, scaleFree);
    return out;
}

F32X4 WithAlpha(const F32X3& color, float alpha)
{
    return F32X4{color.x, color.y, color.z, alpha};
}

// Gives each light class a plain function that fits the `NodeFactory` column of the registration
// table. The new node is handed to the caller as a raw pointer.
template <class T>
CNode* MakeLightKinds(const char16_t* name)
{
    return new T(name);
}
} // namespace

// Solves emission / (d * d + 1) = cutoff for d, the distance at which the light has faded to the
// cutoff. Emission 10 with cutoff 0.1 gives sqrt(100 - 1), about 9.95. A cutoff of zero or less
// would never be reached, so the range becomes the 1e6 cap; emission at or below the cutoff gives
// 0. The negated comparisons also send NaN into these early returns.
float PointLightRange(float emission, float cutoff)
{
    if (!(cutoff > 0.0f))
        return 1e6f;
    const float ratio = emission / cutoff - 1.0f;
    if (!(ratio > 0.0f))
        return 0.0f;
    return std::min(std::sqrt(ratio), 1e6f);
}

// Raises the emission for narrow cones before taking the point light's range. 0.15915494 is 1 / (2
// pi), so the factor is 2 - theta / (2 pi): 1 for a full turn, nearly 2 for a very thin cone. At
// 90 degrees it is 1.75, so emission 10 counts as 17.5 and cutoff 0.1 gives sqrt(174), about 13.2.
float SpotLightRange(float emission, float cutoff, float coneDegrees)
{
    const float theta = coneDegrees * kLightKindsDegrees;
    return PointLightRange((kLightKindsTwoPi - theta) * emission * 0.15915494f + emission, cutoff);
}

// Passing null turns the debug drawing of these lights off again.
void SetLightDebugLineDrawer(LightDebugLineDrawer drawer)
{
    g_LineDrawer = drawer;
}

// A reference to the shared buffer, not a copy: it shows the shape built last and changes with the
// next debug draw.
const std::vector<F32X3>& GetLightDebugPositions()
{
    return g_Positions;
}

const std::vector<uint32_t>& GetLightDebugIndices()
{
    return g_Indices;
}

// ---- Point --------------------------------------------------------------------------------------

CTxLightPoint::CTxLightPoint(const char16_t* name) : CTxLight(name) {}

namespace
{
/// The corner of the cube of +-r around the light.
F32X3 RangeCorner(float r)
{
    return F32X3{-r, -r, -r};
}
/// The side of that cube.
F32X3 RangeSide(float r)
{
    return F32X3{2 * r, 2 * r, 2 * r};
}
} // namespace

void CTxLightPoint::PullProperty(CProperty* property)
{
    // Size and offset come from the same corner and side, so a request for either one takes this
    // path. The box is the cube around the range: a far of 5 gives corner -5 and side 10.
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        StoreBounds(RangeCorner(m_Far.Get()), RangeSide(m_Far.Get()));
        return;
    }
    CTxLight::PullProperty(property);
}

void CTxLightPoint::OnPropertyChanged(CProperty* property)
{
    // `m_Falloff.x` is the cutoff. The box is derived from `m_Far`, so the range is written first
    // and both box properties are then marked for recomputation. The change ends here and does not
    // reach the base handler.
    if (property == &m_Emission || property == &m_Falloff)
    {
        WriteFar(PointLightRange(m_Emission.Get(), m_Falloff.Get().x));
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
        return;
    }
    CTxLight::OnPropertyChanged(property);
}

bool CTxLightPoint::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X3 color = m_Color.Get();
    AddThreeCircles(0.05f, 64, WithAlpha(color, 1.0f));
    AddThreeCircles(m_Far.Get(), 64, WithAlpha(color, 0.25f));
    // The value is dropped on purpose: the read brings a dirty global transform up to date before
    // `scaleFreeGlobal` is used in the next line.
    m_TxGlobalProperty.Get();
    return FinishShape(IconMatrix(scaleFreeGlobal, size), viewProjection);
}

// ---- Omni ---------------------------------------------------------------------------------------

CTxLightOmni::CTxLightOmni(const char16_t* name)
    : CTxLight(name), m_Radius(u"Radius", 0.001f, FLT_MAX, 0.1f, kLightKindsSavedFlags),
      m_EmissionSurface(u"EmissionSurface", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperties({&m_Radius, &m_EmissionSurface});
}

CTxLightOmni::~CTxLightOmni()
{
    // Derived members are destroyed before the base class, so the properties are taken off the
    // node while they still exist.
    RemoveProperty(&m_EmissionSurface);
    RemoveProperty(&m_Radius);
}

void CTxLightOmni::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Falloff || property == &m_Emission || property == &m_Radius)
    {
        WriteFar(PointLightRange(m_Emission.Get(), m_Falloff.Get().x));
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
        const float radius = m_Radius.Get();
        // The value is pushed from here, as `PullProperty` below has no case for it. It goes
        // straight into storage, so the dirty flag has to be cleared and the change announced by
        // hand.
        m_EmissionSurface.ClearFlags(PropertyFlagDirty);
        // The falloff of `PointLightRange` evaluated at the sphere's radius. Emission 10 with
        // radius 3 gives 10 / (9 + 1) = 1. The added 1 keeps the divisor from nearing zero for
        // tiny radii.
        m_EmissionSurface.GetStored() = m_Emission.Get() / (radius * radius + 1.0f);
        m_EmissionSurface.NotifyChanged();
        return;
    }
    CTxLight::OnPropertyChanged(property);
}

void CTxLightOmni::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        StoreBounds(RangeCorner(m_Far.Get()), RangeSide(m_Far.Get()));
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightOmni::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X3 color = m_Color.Get();
    const float radius = m_Radius.Get();
    // The solid sphere shows the real radius but never shrinks below 0.05, so that a tiny light
    // can still be seen.
    AddThreeCircles(radius > 0.05f ? radius : 0.05f, 64, WithAlpha(color, 1.0f));
    AddThreeCircles(m_Far.Get(), 64, WithAlpha(color, 0.25f));
    m_TxGlobalProperty.Get();
    return FinishShape(IconMatrix(scaleFreeGlobal, size), viewProjection);
}

// ---- Fill ---------------------------------------------------------------------------------------

CTxLightFill::CTxLightFill(const char16_t* name)
    : CTxLight(name), m_FalloffShape(u"FalloffShape", kShapeSphere, g_FalloffShapeOptions, kLightKindsSavedFlags)
{
    // This light casts no shadows, so the shadow settings and map references are taken out of
    // sight; they still exist as members of the base class.
    HideProperties({&m_Map, &m_MapTx, &m_LightComponent, &m_ShadowBias, &m_ShadowBlur});
    AddProperty(&m_FalloffShape);
}

CTxLightFill::~CTxLightFill()
{
    RemoveProperty(&m_FalloffShape);
}

void CTxLightFill::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Goes directly to `CTx`, so any handling that `CTxLight` adds is skipped for this light.
    CTx::HandleMessage(message, sender, link);
}

void CTxLightFill::OnPropertyChanged(CProperty* property)
{
    // A sphere needs one radius, so y and z are made to follow x: a scale of (2, 3, 4) becomes (2,
    // 2, 2). This also happens when the shape is switched to sphere later. The comparison avoids
    // dirtying the transform when the scale is already uniform.
    if ((property == &m_ScaleProperty || property == &m_FalloffShape) && m_FalloffShape.GetIndex() == kShapeSphere)
    {
        F32X3& scale = m_ScaleProperty.GetStored();
        if (scale.y != scale.x || scale.z != scale.x)
        {
            scale.y = scale.x;
            scale.z = scale.x;
            // The rewrite is not announced, but the matrices built from the old scale must go.
            m_TxGlobalProperty.SetDirty(true);
        }
    }
    // Unlike the point light, there is no early return: the base handler still sees these changes.
    // The box here depends on the falloff and shape rather than on `m_Far`.
    if (property == &m_Falloff || property == &m_FalloffShape)
    {
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
    CTxLight::OnPropertyChanged(property);
}

void CTxLightFill::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        StoreFalloffBounds(m_FalloffShape.GetIndex());
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightFill::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X3 color = m_Color.Get();
    // The icon size is applied by hand because the shape is drawn with `scaleFreeGlobal` alone.
    // Using `IconMatrix` would also stretch the falloff outlines below, which must keep their true
    // extent.
    const float h = 0.025f * size;
    AddBox(F32X3{-h, -h, -h}, F32X3{h, h, h}, WithAlpha(color, 1.0f));
    const F32X3 s = m_ScaleGlobalProperty.Get();
    const F32X2 falloff = m_Falloff.Get();
    if (m_FalloffShape.GetIndex() == kShapeSphere)
    {
        // The inner radius scales with the node, while the width of the fade is added unscaled.
        // Scale 2 with falloff (1, 0.5) draws circles of radius 2 and 2.5.
        AddThreeCircles(s.x * falloff.x, 64, WithAlpha(color, 0.5f));
        AddThreeCircles(s.x * falloff.x + falloff.y, 64, WithAlpha(color, 0.25f));
    }
    else if (m_FalloffShape.GetIndex() == kShapeBox)
    {
        // Half extents, since the box is centred on the light. Scale (2, 4, 6) with falloff (1,
        // 0.5) gives (1, 2, 3) inside and (1.5, 2.5, 3.5) outside.
        const F32X3 inner{s.x * falloff.x / 2, s.y * falloff.x / 2, s.z * falloff.x / 2};
        AddBox(F32X3{-inner.x, -inner.y, -inner.z}, inner, WithAlpha(color, 0.5f));
        const F32X3 outer{inner.x + falloff.y, inner.y + falloff.y, inner.z + falloff.y};
        AddBox(F32X3{-outer.x, -outer.y, -outer.z}, outer, WithAlpha(color, 0.25f));
    }
    m_TxGlobalProperty.Get();
    return FinishShape(scaleFreeGlobal, viewProjection);
}

// ---- Spot ---------------------------------------------------------------------------------------

CTxLightSpot::CTxLightSpot(const char16_t* name)
    : CTxLight(name), m_Radius(u"Radius", 0.001f, FLT_MAX, 0.1f, kLightKindsSavedFlags),
      m_Cone(u"Cone", 0.0f, 175.0f, F32X2{90, 90}, kLightKindsSavedFlags),
      m_ConeFalloff(u"ConeFalloff", 0.0f, 1.0f, 0.0f, kLightKindsSavedFlags),
      m_SpecularOvershot(u"SpecularOvershot", false, kLightKindsSavedFlags)
{
    AddProperties({&m_Radius, &m_Cone, &m_ConeFalloff, &m_SpecularOvershot});
}

CTxLightSpot::~CTxLightSpot()
{
    for (CProperty* property : std::initializer_list<CProperty*>{&m_SpecularOvershot, &m_ConeFalloff, &m_Cone,
                                                                 &m_Radius})
        RemoveProperty(property);
}

void CTxLightSpot::SetRange()
{
    // Only the horizontal angle enters the range; the vertical one affects the box and the
    // projection.
    WriteFar(SpotLightRange(m_Emission.Get(), m_Falloff.Get().x, m_Cone.Get().x));
}

void CTxLightSpot::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Falloff || property == &m_Emission || property == &m_Cone)
    {
        SetRange();
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
        return;
    }
    // The cone's falloff does not enter the range, but it decides which vertical angle the box
    // uses, so only the box is invalidated.
    if (property == &m_ConeFalloff)
    {
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
        return;
    }
    CTxLight::OnPropertyChanged(property);
}

void CTxLightSpot::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        const F32X2 cone = m_Cone.Get();
        const float a = cone.x * kLightKindsDegrees;
        // Any nonzero `ConeFalloff` makes the cone round, and the horizontal angle then serves for
        // both directions. A cone of (90, 45) gives a 90 by 45 degree box without falloff and 90
        // by 90 with it. `UpdateView` makes the same choice through its aspect, and the two must
        // agree.
        const float b = m_ConeFalloff.Get() != 0.0f ? a : cone.y * kLightKindsDegrees;
        F32X3 corner, size;
        MakeConeBox(corner, size, a, b, m_Near.Get(), m_Far.Get());
        StoreBounds(corner, size);
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightSpot::UpdateView(const CHandle& camera)
{
    if (!CTxLight::UpdateView(camera))
        return false;
    const F32X2 cone = m_Cone.Get();
    // A zero vertical angle would divide by zero: such a cone is taken as square.
    const float aspect = m_ConeFalloff.Get() != 0.0f || !(cone.y > 0.0f) ? 1.0f : cone.x / cone.y;
    // The aspect is a ratio of angles: a cone of (90, 45) gives 2. Keep the order that follows:
    // projection, frustum, published matrices, and only then the shadow matrices made from
    // `viewProjection`.
    MakePerspectiveProjection(projection, cone.x * kLightKindsDegrees, aspect, m_Near.Get(), m_Far.Get());
    UpdateFrustum();
    PublishMatrices();
    MultiplyMatrix4x4(shadowMatrix, viewProjection, ShadowBias());
    // Chains camera space to world space to shadow texture space. If the handle is empty or its
    // node has no transform, `cameraToShadow` keeps its previous value.
    if (auto* cameraTx = dynamic_cast<CTx*>(camera.Get()))
        MultiplyMatrix4x4(cameraToShadow, cameraTx->TxGlobalProperty().Get(), shadowMatrix);
    // Elements 8 to 10 are where the model-view matrix sends the light's local z axis; they may
    // carry scale, hence the normalization. The cone opens along -z, so this vector points back
    // against the light.
    F32X3 axis{m_ModelView.m[8], m_ModelView.m[9], m_ModelView.m[10]};
    NormalizeVector3(axis);
    cameraDirection = axis;
    // Comes last because rendering the shadow map needs the matrices set above. Skipping a shadow
    // frame does not change the result: the light still takes part in the view.
    if (TakeShadowFrame())
        RenderShadow(camera);
    return true;
}

bool CTxLightSpot::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X4 solid = WithAlpha(m_Color.Get(), 1.0f);
    const F32X4 faint = WithAlpha(m_Color.Get(), 0.25f);
    const float coneX = m_Cone.Get().x;
    // Half the horizontal angle. Cone 90 gives h = 45 degrees and s = c = 0.707, so the rim points
    // below lie at distance 1 from the apex; d places the diagonal ones on the same circle.
    const float h = coneX * 0.5f * kLightKindsDegrees;
    const float s = std::sin(h), c = std::cos(h), d = 0.707f * s;
    const uint32_t apex = AddPoint(F32X3{0, 0, 0}, solid);
    const F32X3 edge[8] = {{0, s, -c}, {-d, d, -c}, {-s, 0, -c}, {-d, -d, -c},
                           {0, -s, -c}, {d, -d, -c}, {s, 0, -c}, {d, d, -c}};
    for (const F32X3& p : edge)
        AddLine(apex, AddPoint(p, solid));
    AddCircle(F32X3{0, 0, -c}, s, 0, 1, 32, solid);
    AddCircle(F32X3{0, 0, 0}, m_Radius.Get(), 0, 1, 32, solid);
    for (const float distance : {m_Near.Get(), m_Far.Get()})
    {
        // Near and far are measured along the cone's side: the circle lies at depth c * distance
        // with radius s * distance, so it meets the ends of the arcs drawn below.
        AddCircle(F32X3{0, 0, -c * distance}, s * distance, 0, 1, 128, faint);
        // Arcs of the cone's angle around -z in the xz and yz planes.
        for (uint32_t plane = 0; plane < 2; ++plane)
        {
            const uint32_t first = static_cast<uint32_t>(g_Positions.size());
            // 129 points make 128 lines. The arc is open, so the first point gets no line; without
            // that check it would be joined to the shape before it.
            for (uint32_t i = 0; i <= 128; ++i)
            {
                const float angle = -h + 2.0f * h * static_cast<float>(i) / 128.0f;
                const float across = distance * std::sin(angle), along = -distance * std::cos(angle);
                AddPoint(plane == 0 ? F32X3{across, 0, along} : F32X3{0, across, along}, faint);
                if (i > 0)
                    AddLine(first + i - 1, first + i);
            }
        }
    }
    m_TxGlobalProperty.Get();
    return FinishShape(IconMatrix(scaleFreeGlobal, size), viewProjection);
}

// ---- Directional --------------------------------------------------------------------------------

CTxLightDirectional::CTxLightDirectional(const char16_t* name)
    : CTxLight(name), m_Radius(u"Radius", 0.0f, FLT_MAX, 0.001f, kLightKindsSavedFlags)
{
    AddProperty(&m_Radius);
    // Matches the fixed depth range that `UpdateView` projects with. The negative near plane puts
    // the light in the middle of its volume rather than at the front.
    m_Near.GetStored() = -0.5f;
    m_Far.GetStored() = 0.5f;
}

CTxLightDirectional::~CTxLightDirectional()
{
    RemoveProperty(&m_Radius);
}

bool CTxLightDirectional::UpdateView(const CHandle& camera)
{
    if (!CTxLight::UpdateView(camera))
        return false;
    // A unit cube centred on the light, with no perspective, so half of the volume lies behind the
    // node's position.
    MakeOrthoProjection(projection, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f);
    UpdateFrustum();
    PublishMatrices();
    MultiplyMatrix4x4(shadowMatrix, viewProjection, ShadowBias());
    if (auto* cameraTx = dynamic_cast<CTx*>(camera.Get()))
        MultiplyMatrix4x4(cameraToShadow, cameraTx->TxGlobalProperty().Get(), shadowMatrix);
    if (TakeShadowFrame())
        RenderShadow(camera);
    return true;
}

bool CTxLightDirectional::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X4 solid = WithAlpha(m_Color.Get(), 1.0f);
    AddBox(F32X3{-0.25f, -0.25f, -0.5f}, F32X3{0.25f, 0.25f, 0.5f}, solid);
    uint32_t square[4];
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (uint32_t i = 0; i < 4; ++i)
        square[i] = AddPoint(F32X3{corners[i][0], corners[i][1], -0.5f}, solid);
    // The square and this tip form an arrowhead towards -z, the direction of the light. The short
    // line added after the loop marks the light's up side.
    const uint32_t tip = AddPoint(F32X3{0, 0, -1}, solid);
    for (uint32_t i = 0; i < 4; ++i)
    {
        AddLine(square[i], square[(i + 1) % 4]);
        AddLine(square[i], tip);
    }
    AddLine(AddPoint(F32X3{0, 0.5f, -0.5f}, solid), AddPoint(F32X3{0, 1, -0.5f}, solid));
    const float radius = m_Radius.Get();
    AddThreeCircles(radius > 0.05f ? radius : 0.05f, 64, solid);
    m_TxGlobalProperty.Get();
    return FinishShape(IconMatrix(scaleFreeGlobal, size), viewProjection);
}

// ---- Map ----------------------------------------------------------------------------------------

CTxLightMap::CTxLightMap(const char16_t* name) : CTxLight(name)
{
    HideProperties({&m_MapTx, &m_ShadowBias, &m_ShadowBlur, &m_Falloff, &m_Near, &m_Far, &m_Overshoot});
}

bool CTxLightMap::UpdateView(const CHandle& /*camera*/)
{
    // A baked map does not depend on the camera: no matrices or shadows are made, and the light
    // takes part exactly when its image is usable.
    return ImageUsable(m_Map);
}

// ---- Map-directional ----------------------------------------------------------------------------

CTxLightMapDirectional::CTxLightMapDirectional(const char16_t* name)
    : CTxLight(name), m_MapY(u"MapY", u"", u"Image", kLightKindsSavedFlags, 0),
      m_MapZ(u"MapZ", u"", u"Image", kLightKindsSavedFlags, 0)
{
    HideProperties({&m_MapTx, &m_ShadowBias, &m_ShadowBlur, &m_Falloff, &m_Near, &m_Far, &m_Overshoot});
    AddProperties({&m_MapY, &m_MapZ});
}

CTxLightMapDirectional::~CTxLightMapDirectional()
{
    RemoveProperty(&m_MapZ);
    RemoveProperty(&m_MapY);
}

bool CTxLightMapDirectional::UpdateView(const CHandle& /*camera*/)
{
    return ImageUsable(m_Map) && ImageUsable(m_MapY) && ImageUsable(m_MapZ);
}

// Appends the three images in the order `Map`, `MapY`, `MapZ`, or nothing at all. If only two are
// usable, a list of 5 grows to 7 and is cut back to 5, and 0 is returned, so the list never holds
// an incomplete set.
uint32_t CTxLightMapDirectional::AddToList(std::vector<CHandle>& list)
{
    const size_t start = list.size();
    for (CPropertyReference* reference : {&m_Map, &m_MapY, &m_MapZ})
        if (ImageUsable(*reference))
            list.push_back(reference->GetTargetNode());
    if (list.size() - start == 3)
        return 3;
    list.resize(start);
    return 0;
}

// ---- Area ---------------------------------------------------------------------------------------

CTxLightArea::CTxLightArea(const char16_t* name)
    : CTxLight(name), m_EmissionSurface(u"EmissionSurface", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperty(&m_EmissionSurface);
    // Starts dirty so that the first read computes the value from the transform and emission.
    m_EmissionSurface.SetDirty(true);
}

CTxLightArea::~CTxLightArea()
{
    RemoveProperty(&m_EmissionSurface);
}

void CTxLightArea::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A parent's transform can change the plane's world size, and with it the surface emission,
    // without any property of this node changing.
    if (message == kTransformChanged && link.Get() == &m_ParentProperty)
        m_EmissionSurface.SetDirty(true);
    CTx::HandleMessage(message, sender, link);
}

void CTxLightArea::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Emission || property == &m_ScaleProperty)
    {
        m_EmissionSurface.SetDirty(true);
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
    CTxLight::OnPropertyChanged(property);
}

void CTxLightArea::PullProperty(CProperty* property)
{
    const F32X4X4& global = m_TxGlobalProperty.Get();
    // Squared lengths of the world x and y axes, which are the squared width and height of the
    // unit plane, with the scale of its parents included.
    const float w2 = global.m[0] * global.m[0] + global.m[1] * global.m[1] + global.m[2] * global.m[2];
    const float h2 = global.m[4] * global.m[4] + global.m[5] * global.m[5] + global.m[6] * global.m[6];
    if (property == &m_EmissionSurface)
    {
        const float area = std::sqrt(h2 * w2);
        m_EmissionSurface.ClearFlags(PropertyFlagDirty);
        // Spreads the emission over the plane's area, divided by 2 pi. A 2 by 3 plane with
        // emission 10 gives 10 / (6.283 * 6), about 0.265. A plane scaled to nothing gets 0
        // instead of a division by zero.
        m_EmissionSurface.GetStored() = area > 0.0f ? 0.15915494f / area * m_Emission.Get() : 0.0f;
        m_EmissionSurface.NotifyChanged();
        return;
    }
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        // The half angle of the plane's width seen from 0.01 behind its centre, as 0.0001 is 0.01
        // squared. A width of 0.02 gives 45 degrees, doubled to 90 below; a width of 1 gives
        // nearly 178. The small offset also avoids 0 / 0 for zero width, and the clamp keeps
        // rounding from pushing `asin` past 1.
        const float a = std::asin(std::min(1.0f, std::sqrt(w2) * 0.5f / std::sqrt(w2 * 0.25f + 0.0001f)));
        const float b = std::asin(std::min(1.0f, std::sqrt(h2) * 0.5f / std::sqrt(h2 * 0.25f + 0.0001f)));
        F32X3 corner, size;
        MakeConeBox(corner, size, 2 * a, 2 * b, m_Near.Get(), m_Far.Get());
        StoreBounds(corner, size);
        return;
    }
    CTxLight::PullProperty(property);
}

bool CTxLightArea::UpdateView(const CHandle& camera)
{
    // The base update runs for its effects only. Its result is ignored, so an area light takes
    // part even where the base would leave it out.
    CTxLight::UpdateView(camera);
    return true;
}

bool CTxLightArea::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!DebugProperty().Get())
        return false;
    BeginShape();
    const F32X4 solid = WithAlpha(m_Color.Get(), 1.0f);
    const F32X3 scale = m_ScaleProperty.Get();
    const F32X3 points[11] = {{-0.5f, -0.5f, 0},         {0.5f, -0.5f, 0},         {0.5f, 0.5f, 0},
                              {-0.5f, 0.5f, 0},          {0, 0, 0.5f},             {0, 0.5f, 0},
                              {0, 1, 0},                 {-scale.x / 2, -scale.y / 2, 0}, {scale.x / 2, -scale.y / 2, 0},
                              {scale.x / 2, scale.y / 2, 0}, {-scale.x / 2, scale.y / 2, 0}};
    for (const F32X3& p : points)
        AddPoint(p, solid);
    // Literal indices into the table above, valid because the buffers were just cleared. Points 0
    // to 3 are the icon's square, 4 its apex, 5 and 6 the up mark, and 7 to 10 the outline at the
    // node's own scale.
    const uint32_t lines[13][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {4, 1}, {4, 2},
                                   {4, 3}, {5, 6}, {7, 8}, {8, 9}, {9, 10}, {10, 7}};
    for (const auto& l : lines)
        AddLine(l[0], l[1]);
    m_TxGlobalProperty.Get();
    return FinishShape(IconMatrix(scaleFreeGlobal, size), viewProjection);
}

// ---- Registration -------------------------------------------------------------------------------

void RegisterLightNodeTypes()
{
    struct SRow
    {
        const char16_t* name;
        const char16_t* help;
        NodeFactory factory;
    };
    static const SRow kRows[] = {
        {u"Tx:Light:Directional", u"Directional light", MakeLightKinds<CTxLightDirectional>},
        {u"Tx:Light:Point",
         u"Point Light: Light coming form a perfect point. Mathematically beautiful but impossible in "
         u"real life. Very handy anyway.",
         MakeLightKinds<CTxLightPoint>},
        {u"Tx:Light:Fill",
         u"Fill Light: Only diffuse light coming form a perfect point. Very handy anyway. Does not "
         u"support shadows.",
         MakeLightKinds<CTxLightFill>},
        {u"Tx:Light:Spot", u"Spot Light: The typical light with a cone shape, like the light produced by a flashlight.",
         MakeLightKinds<CTxLightSpot>},
        {u"Tx:Light:Area",
         u"Area Light: Do you want a plane producing light?. Now you can. But be careful, this light "
         u"is as pretty as performance costly.",
         MakeLightKinds<CTxLightArea>},
        {u"Tx:Light:Omni", u"Sphere Light: Spherical area light. Oh my god, Its a glowing globe!",
         MakeLightKinds<CTxLightOmni>},
        {u"Tx:Light:Map",
         u"Light Map. Do you have all that nice lighting baked into a texture?. Use this. Remember, this map is going "
         u"to be applied in the object's light uv map chanel.",
         MakeLightKinds<CTxLightMap>},
        {u"Tx:Light:MapDirectional",
         u"Light Map. Do you have all that nice lighting baked into a texture in tree directional maps? Use this. "
         u"Remember, this map is going to be applied in the object's light uv map chanel.",
         MakeLightKinds<CTxLightMapDirectional>},
        {u"Tx:Light:Cascade", u"Directional light with cascaded shadows", CreateTxLightCascade},
        {u"Tx:Light:Environment",
         u"Very fast light that uses a cubemap proxy to cast specular and diffuse light everywhere",
         CreateTxLightEnvironment},
        {u"Tx:Light:Reflection",
         u"This light uses a cube map buffer proxy to mimic static local reflections. It is just cool!",
         CreateTxLightReflection},
        {u"Tx:Light:Irradiance",
         u"Irradiance Light: A light that illuminates from everywhere in the scene. Think about it the typical an "
         u"ambient light with only difusse component.",
         CreateTxLightIrradiance},
    };
    // The returned value is released at once, as nothing here needs to hold on to the registered
    // type.
    for (const SRow& row : kRows)
        ProvideRenderNodeType(row.name, row.help, row.factory, true).Release();
    // The lit material the lights are for.
    ProvideRenderNodeType(u"Render:Full",
                          u"Contains the render properties of an Tx:Render and can support different material layers.",
                          CreateRenderFull, true)
        .Release();
    // The step is tied to the type by name, so this string must match the one registered just
    // above.
    SetTypePassStep(u"Render:Full", AddMaterialDefinesStep);
}
