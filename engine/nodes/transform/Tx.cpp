#include "engine/nodes/transform/Tx.h"

#include <cfloat>

namespace
{
const char16_t* const g_AABBTestOptions[4] = {u"None", u"Full", u"IgnoreY", nullptr};

/// Computed values: copied by clones, never saved, never pushed into.
constexpr uint32_t kComputedFlags = PropertyFlagCopied;
/// Messages of the parent transform that concern this one: its state and its transform.
constexpr uint32_t kParentMask = kMessageStateGlobal | kMessageTransform;
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kS32Max = 2147483647;
} // namespace

F32X4X4 IdentityMatrix4x4()
{
    F32X4X4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

CTx::CTx(const char16_t* name)
    : CNode(name), m_ParentProperty(u"Parent", u"", u"Tx", kTxSavedFlags, kParentMask),
      m_InheritProperty(u"Inherit", BoolX3{1, 1, 1}, kTxSavedFlags),
      m_TxGlobalProperty(u"TxGlobal", IdentityMatrix4x4(), kComputedFlags),
      m_TxGlobalInverseProperty(u"TxGlobalInverse", IdentityMatrix4x4(), kComputedFlags),
      m_TxLocalProperty(u"TxLocal", IdentityMatrix4x4(), kComputedFlags),
      m_PositionProperty(u"Position", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kTxSavedFlags),
      m_AngleProperty(u"Angle", -360.0f, 360.0f, F32X3{0, 0, 0}, kTxSavedFlags),
      m_ScaleProperty(u"Scale", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kTxSavedFlags),
      m_ZOffsetProperty(u"ZOffset", -FLT_MAX, FLT_MAX, 0.0f, kTxSavedFlags),
      m_ZLayerProperty(u"ZLayer", kS32Min, kS32Max, 0, kTxSavedFlags),
      m_ZLayerGlobalProperty(u"ZLayerGlobal", kS32Min, kS32Max, 0, kComputedFlags),
      m_PositionGlobalProperty(u"PositionGlobal", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kComputedFlags),
      m_QuaternionProperty(u"Quaternion", -1.0f, 1.0f, F32X4{0, 0, 0, 1},
                           PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_QuaternionGlobalProperty(u"QuaternionGlobal", -1.0f, 1.0f, F32X4{0, 0, 0, 1}, kComputedFlags),
      m_ScaleGlobalProperty(u"ScaleGlobal", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kComputedFlags),
      m_AABBOffsetProperty(u"AABBOffset", -FLT_MAX, FLT_MAX, F32X3{-0.5f, -0.5f, -0.5f}, kComputedFlags),
      m_AABBSizeProperty(u"AABBSize", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kComputedFlags),
      m_AABBTestProperty(u"AABBTest", 1, g_AABBTestOptions, kTxSavedFlags)
{
    // Parent comes first: the links of attached nodes and the clone code rely on its place.
    AddProperty(&m_ParentProperty);
    AddProperty(&m_InheritProperty);
    AddProperty(&m_TxGlobalProperty);
    AddProperty(&m_TxGlobalInverseProperty);
    AddProperty(&m_TxLocalProperty);
    AddProperty(&m_PositionProperty);
    AddProperty(&m_AngleProperty);
    AddProperty(&m_ScaleProperty);
    AddProperty(&m_ZOffsetProperty);
    AddProperty(&m_ZLayerProperty);
    AddProperty(&m_ZLayerGlobalProperty);
    AddProperty(&m_PositionGlobalProperty);
    AddProperty(&m_QuaternionProperty);
    AddProperty(&m_QuaternionGlobalProperty);
    AddProperty(&m_ScaleGlobalProperty);
    AddProperty(&m_AABBOffsetProperty);
    AddProperty(&m_AABBSizeProperty);
    AddProperty(&m_AABBTestProperty);
}

CTx::~CTx()
{
    RemoveProperty(&m_AABBTestProperty);
    RemoveProperty(&m_AABBSizeProperty);
    RemoveProperty(&m_AABBOffsetProperty);
    RemoveProperty(&m_ScaleGlobalProperty);
    RemoveProperty(&m_QuaternionGlobalProperty);
    RemoveProperty(&m_QuaternionProperty);
    RemoveProperty(&m_PositionGlobalProperty);
    RemoveProperty(&m_ZLayerGlobalProperty);
    RemoveProperty(&m_ZLayerProperty);
    RemoveProperty(&m_ZOffsetProperty);
    RemoveProperty(&m_ScaleProperty);
    RemoveProperty(&m_AngleProperty);
    RemoveProperty(&m_PositionProperty);
    RemoveProperty(&m_TxLocalProperty);
    RemoveProperty(&m_TxGlobalInverseProperty);
    RemoveProperty(&m_TxGlobalProperty);
    RemoveProperty(&m_InheritProperty);
    RemoveProperty(&m_ParentProperty);
}

void CTx::DrawDebugFor(const CHandle& target, const CHandle& camera, float extra)
{
    if (target.Get() != this || !camera.IsAlive())
        return;
    // The camera's view matrix comes with the camera nodes; until then the view is the identity.
    (void)extra;
    DrawDebug(IdentityMatrix4x4(), 1.0f);
}

bool CTx::DrawDebug(const F32X4X4&, float)
{
    return true;
}

CTxMesh::CTxMesh(const char16_t* name) : CTx(name) {}
CTxHeading::CTxHeading(const char16_t* name) : CTx(name) {}
CTxFollow::CTxFollow(const char16_t* name) : CTx(name) {}

void CTxFollow::Update() {}
