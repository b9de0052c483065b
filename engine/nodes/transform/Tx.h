#pragma once
// The transform node `Tx`, base of every positioned node: a place relative to the transform its
// `Parent` names (not its place in the tree), with local and global matrices kept as properties.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// Flags of a transform's saved inputs: copied, accepts pushed values, saved.
constexpr uint32_t kTxSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Node type `Tx`.
class CTx : public CNode
{
public:
    explicit CTx(const char16_t* name);
    ~CTx() override;

    /// Draws the transform's debug view when the target is this node and the camera is alive.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    /// Draws the transform's axes with the view-projection matrix at the size; answers true.
    virtual bool DrawDebug(const F32X4X4& viewProjection, float size);

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyBoolX3& InheritProperty() { return m_InheritProperty; }
    /// The global 4 x 4 matrix, rows as axes and row 3 the translation.
    CPropertyF32X4X4& TxGlobalProperty() { return m_TxGlobalProperty; }
    CPropertyF32X4X4& TxGlobalInverseProperty() { return m_TxGlobalInverseProperty; }
    CPropertyF32X4X4& TxLocalProperty() { return m_TxLocalProperty; }
    CPropertyF32X3& PositionProperty() { return m_PositionProperty; }
    CPropertyF32X3& AngleProperty() { return m_AngleProperty; }
    CPropertyF32X3& ScaleProperty() { return m_ScaleProperty; }
    CPropertyF32& ZOffsetProperty() { return m_ZOffsetProperty; }
    CPropertyS32& ZLayerProperty() { return m_ZLayerProperty; }
    CPropertyS32& ZLayerGlobalProperty() { return m_ZLayerGlobalProperty; }
    CPropertyF32X3& PositionGlobalProperty() { return m_PositionGlobalProperty; }
    CPropertyF32X4& QuaternionProperty() { return m_QuaternionProperty; }
    CPropertyF32X4& QuaternionGlobalProperty() { return m_QuaternionGlobalProperty; }
    CPropertyF32X3& ScaleGlobalProperty() { return m_ScaleGlobalProperty; }
    CPropertyF32X3& AABBOffsetProperty() { return m_AABBOffsetProperty; }
    CPropertyF32X3& AABBSizeProperty() { return m_AABBSizeProperty; }
    CPropertyEnumeration& AABBTestProperty() { return m_AABBTestProperty; }

protected:
    CPropertyReference m_ParentProperty;
    CPropertyBoolX3 m_InheritProperty;
    CPropertyF32X4X4 m_TxGlobalProperty;
    CPropertyF32X4X4 m_TxGlobalInverseProperty;
    CPropertyF32X4X4 m_TxLocalProperty;
    CPropertyF32X3 m_PositionProperty;
    CPropertyF32X3 m_AngleProperty;
    CPropertyF32X3 m_ScaleProperty;
    CPropertyF32 m_ZOffsetProperty;
    CPropertyS32 m_ZLayerProperty;
    CPropertyS32 m_ZLayerGlobalProperty;
    CPropertyF32X3 m_PositionGlobalProperty;
    CPropertyF32X4 m_QuaternionProperty;
    CPropertyF32X4 m_QuaternionGlobalProperty;
    CPropertyF32X3 m_ScaleGlobalProperty;
    CPropertyF32X3 m_AABBOffsetProperty;
    CPropertyF32X3 m_AABBSizeProperty;
    CPropertyEnumeration m_AABBTestProperty;
};

/// The identity matrix.
F32X4X4 IdentityMatrix4x4();

/// Node type `Tx:Mesh`: a transform bound to a mesh.
class CTxMesh : public CTx
{
public:
    explicit CTxMesh(const char16_t* name);
};

/// Node type `Tx:Heading`: a transform that turns along its direction of motion.
class CTxHeading : public CTx
{
public:
    explicit CTxHeading(const char16_t* name);
};

/// Node type `Tx:Follow`: a transform that chases another one every frame.
class CTxFollow : public CTx
{
public:
    explicit CTxFollow(const char16_t* name);
    /// The per-frame chase.
    void Update();
};
