/*
 * Implements fog volume nodes: their properties, the linear colour derived from the authored one,
 * and their debug lines. A colour change marks ColorLinear dirty, and PullProperty computes it
 * when it is wanted. The sphere and ambient fogs fill the transform's debug line buffers in node
 * space and pass them to DrawFogLines, which applies the global matrix. The sphere also supplies
 * fixed bounds, while the ambient fog overrides UpdateView to take part in each view.
 */
#include "engine/render/scene/Fog.h"

#include "engine/render/scene/DebugLines.h"

#include <cfloat>
#include <cmath>

namespace
{
// For authored properties. ColorLinear carries only the copy flag, since it is computed from Color
// and would be redundant in a file.
constexpr uint32_t kFogSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Rounds to the same float as the two pi in the arc builder, so a sweep of this value passes its
// full circle test.
constexpr float kFogTwoPi = 6.2831853f;
} // namespace

const char16_t* const kFogAmbientHelp =
    u"Ambient fog. There is a parameter in this node, that if you increase it a lot, you will see nothing! To use "
    u"this fog in your scene, simply add this object node to your object list in your 3D layer.";
const char16_t* const kFogSphereHelp =
    u"Volumetric spheric fog. Fog with spherical shape. People think they will never need something like this... "
    u"until the day they need it.";
const char16_t* const kFogBoxHelp = u"Volumetric box fog.";

// ---- Fog base -------------------------------------------------------------------------------------

CTxFog::CTxFog(const char16_t* name)
    : CTx(name), m_Density(u"Density", 0.0f, FLT_MAX, 1.0f, kFogSavedFlags),
      m_DensityBias(u"DensityBias", 0.0f, 1.0f, 1.0f, kFogSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kFogSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, PropertyFlagCopied),
      m_Emission(u"Emission", 0.0f, FLT_MAX, 1.0f, kFogSavedFlags),
      m_Light(u"Light", u"", u"Tx:Light", kFogSavedFlags, 0),
      m_LightScattering(u"LightScattering", 0.0f, 10.0f, 5.0f, kFogSavedFlags)
{
    // Density must stay first here, because the destructor removes properties down to it.
    AddProperties({&m_Density, &m_DensityBias, &m_Color, &m_ColorLinear, &m_Emission, &m_Light, &m_LightScattering});
    m_ColorLinear.SetDirty(true);
}

CTxFog::~CTxFog()
{
    // Takes out this class's properties while its members still exist; those of CTx are left to
    // its own destructor.
    RemovePropertiesDownTo(&m_Density);
}

void CTxFog::PullProperty(CProperty* property)
{
    if (property == &m_ColorLinear)
    {
        const F32X3 c = m_Color.Get();
        // Written to the stored value directly, followed by a change notice. A channel of 0.5
        // becomes about 0.218, while 0 and 1 stay as they are.
        m_ColorLinear.GetStored() = F32X3{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
        m_ColorLinear.NotifyChanged();
        return;
    }
    CTx::PullProperty(property);
}

void CTxFog::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Color)
    {
        // Nothing is computed yet: several colour changes in a row cost one conversion at the next
        // pull. The base class is not told about a colour change.
        m_ColorLinear.SetDirty(true);
        return;
    }
    CTx::OnPropertyChanged(property);
}

const float* CTxFog::GetDebugColor() const
{
    // Get is not const because reading may pull the value, hence the cast. The returned pointer
    // refers to a member of this fog: it lasts as long as the node, and the next call overwrites
    // its contents.
    const F32X3 c = const_cast<CPropertyF32X3&>(m_Color).Get();
    m_DebugColor[0] = c.x;
    m_DebugColor[1] = c.y;
    m_DebugColor[2] = c.z;
    return m_DebugColor;
}

bool CTxFog::DrawFogLines(const F32X4X4& viewProjection, float size)
{
    // The lines show the real volume: the full global matrix, scale included.
    F32X4X4 scale = IdentityMatrix4x4();
    // The small addition keeps the matrix from collapsing to zero scale when size is 0.
    const float s = size + 1.1920929e-7f;
    scale.m[0] = scale.m[5] = scale.m[10] = s;
    F32X4X4 model;
    // The order matters: points are scaled in node space, then placed by the node's global matrix
    // and last projected. Swapping the first two would scale the node's position as well.
    MultiplyMatrix4x4(model, scale, m_TxGlobalProperty.Get());
    F32X4X4 mvp;
    MultiplyMatrix4x4(mvp, model, viewProjection);
    return DrawDebugLines(mvp, GetDebugLineBuffers());
}

// ---- Sphere ---------------------------------------------------------------------------------------

CTxFogSphere::CTxFogSphere(const char16_t* name) : CTxFog(name)
{
    // Marked dirty so that the sphere's own box replaces whatever bounds the base class set up.
    m_AABBSizeProperty.SetDirty(true);
    m_AABBOffsetProperty.SetDirty(true);
}

void CTxFogSphere::PullProperty(CProperty* property)
{
    // A pull of either property fills both, so size and offset cannot disagree. Offset -1 with
    // size 2 spans -1 to 1 on each axis, the unit sphere's box in node space.
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        m_AABBOffsetProperty.GetStored() = F32X3{-1, -1, -1};
        m_AABBOffsetProperty.NotifyChanged();
        m_AABBSizeProperty.GetStored() = F32X3{2, 2, 2};
        m_AABBSizeProperty.NotifyChanged();
        return;
    }
    CTxFog::PullProperty(property);
}

void CTxFogSphere::OnPropertyChanged(CProperty* property)
{
    // The box has the same numbers at any scale, but its extent in the world changes. Marking it
    // dirty sends its change notices out again at the next pull.
    if (property == &m_ScaleProperty)
    {
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
    CTxFog::OnPropertyChanged(property);
}

bool CTxFogSphere::DrawDebug(const F32X4X4& viewProjection, float size)
{
    (void)size;
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    const F32X3 c = m_Color.Get();
    const F32X4 colour{c.x, c.y, c.z, 1.0f};
    // One unit circle in each of the three coordinate planes. The radius is fixed and the size
    // argument ignored, because the node's matrix already gives the true extent.
    for (uint32_t axis = 0; axis < 3; ++axis)
        AppendDebugArc(lines, 64, 1.0f, colour, axis, kFogTwoPi, 0.0f, F32X3{0, 0, 0});
    return DrawFogLines(viewProjection, 1.0f);
}

// ---- Ambient --------------------------------------------------------------------------------------

bool CTxFogAmbient::UpdateView(const CHandle& camera)
{
    // The base runs first so that the matrices computed below are the ones that remain.
    CTx::UpdateView(camera);
    // The transform's update keeps matrices only for nodes it sees: an ambient fog needs them always.
    if (auto* eye = dynamic_cast<CTx*>(camera.Get()))
    {
        // The inverse is built from the two opposite matrices in reversed order, which avoids
        // inverting a product. If the handle gives no transform, both keep their last values.
        MultiplyMatrix4x4(m_ModelView, m_TxGlobalProperty.Get(), eye->TxGlobalInverseProperty().Get());
        MultiplyMatrix4x4(m_ModelViewInverse, eye->TxGlobalProperty().Get(), m_TxGlobalInverseProperty.Get());
    }
    // The base's answer is dropped: the fog joins the view even where the transform's own test
    // would leave it out.
    return true;
}

bool CTxFogAmbient::DrawDebug(const F32X4X4& viewProjection, float size)
{
    (void)size;
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    const F32X3 c = m_Color.Get();
    const F32X4 colour{c.x, c.y, c.z, 1.0f};
    // An ambient fog has no shape to outline, so this is a marker: a unit square on the node's
    // ground plane with both diagonals and a line of 0.5 up from its centre.
    const F32X3 points[6] = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 0, 0.5f},
                             {-0.5f, 0, 0.5f},  {0, 0, 0},        {0, 0.5f, 0}};
    for (const F32X3& p : points)
    {
        lines.positions.push_back(p);
        lines.colours.push_back(colour);
    }
    // The numbers are absolute, so the list must have been cleared before the points went in.
    const uint32_t edges[7][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 3}, {4, 5}};
    for (const auto& e : edges)
    {
        lines.indices.push_back(e[0]);
        lines.indices.push_back(e[1]);
    }
    return DrawFogLines(viewProjection, 1.0f);
}

// ---- Factories ------------------------------------------------------------------------------------

CNode* CreateTxFogAmbient(const char16_t* name)
{
    return new CTxFogAmbient(name);
}

CNode* CreateTxFogSphere(const char16_t* name)
{
    return new CTxFogSphere(name);
}

CNode* CreateTxFogBox(const char16_t* name)
{
    return new CTxFogBox(name);
}
