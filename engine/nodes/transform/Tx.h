#pragma once
// The transform node `Tx`, base of every positioned node: a place relative to the transform its
// `Parent` names (not its place in the tree), with local and global matrices kept as properties.
#include "engine/core/CastCache.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// Flags of a transform's saved inputs: copied, accepts pushed values, saved.
constexpr uint32_t kTxSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Sent by a transform to its listeners when its local matrix goes dirty.
constexpr uint32_t kMessageTxLocalDirty = 0x200;

/// The matrices a camera keeps for the views that draw through it (its projection step updates
/// them). Row vectors: a global point times viewProjection gives clip coordinates.
struct CCameraMatrices
{
    F32X4X4 viewProjection;        ///< camera TxGlobalInverse x projection
    F32X4X4 viewProjectionInverse; ///< clip space to global space
    F32X4X4 infiniteViewProjection; ///< the camera's rotation only, far plane at infinity
    F32X4X4 infiniteViewProjectionInverse;
};

/// Node type `Tx`: a place relative to its `Parent` transform, with its matrices computed on read.
class CTx : public CNode
{
public:
    explicit CTx(const char16_t* name);
    ~CTx() override;

    /// Draws the transform's debug view when the target is this node and the camera is alive.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    /// Through Parent: 0x40000 marks TxGlobal dirty (not while disabled or already dirty), 1 marks
    /// StateGlobal dirty, anything else is ignored. Other messages go to the node base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;

    /// Draws the transform's axes with the view-projection matrix at the size; answers true.
    virtual bool DrawDebug(const F32X4X4& viewProjection, float size);
    /// Red, green, blue of the node's debug drawings; (1, 1, 1) for a plain transform.
    virtual const float* GetDebugColor() const;
    /// The ray (node space) against the node's box; on a hit the entry distance, triangle -1, the
    /// point and a zero normal. Derived types pass flags on as their face-culling mode.
    virtual bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                              const F32X3& direction, uint32_t flags);
    /// IntersectRay with the ray, point and normal in world space.
    virtual bool IntersectRayWorld(int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                                   const F32X3& direction, uint32_t flags);
    /// Prepares the per-view matrices for the camera; false when the node is culled (or the
    /// camera is gone or keeps no view matrices).
    virtual bool UpdateView(const CHandle& camera);
    /// The camera's view matrices; null for nodes that are not cameras.
    virtual const CCameraMatrices* GetCameraMatrices() { return nullptr; }

    /// Sets the debug box matrix (unit cube scaled to AABBSize, moved to AABBOffset, then mvp).
    bool DrawDebugBox(const F32X4X4& modelViewProjection);
    /// The parent's global matrix filtered by Inherit; false (out untouched) without a live Parent.
    bool GetParentTransform(F32X4X4& out);
    /// ZOffset summed along the Parent chain, as of the last GetParentTransform.
    float GetZOffsetGlobal() const { return m_ZOffsetGlobal; }
    /// The live Parent transform, or null.
    CTx* GetParentTx() const;

    // The per-view cache written by UpdateView.
    const F32X4X4& GetModelViewProjection() const { return m_ModelViewProjection; }
    /// Clip space to node space.
    const F32X4X4& GetModelViewProjectionInverse() const { return m_ModelViewProjectionInverse; }
    /// Node space to camera space.
    const F32X4X4& GetModelView() const { return m_ModelView; }
    /// The camera's global matrix in node space; row 3 is the camera position in node space.
    const F32X4X4& GetCameraInNode() const { return m_CameraInNode; }
    /// Left, right, bottom, top, near, far, in node space.
    const F32X4 (&GetFrustumPlanes() const)[6] { return m_FrustumPlanes; }
    const CHandle& GetLastCamera() const { return m_LastCamera; }
    /// Distance of the origin in front of the last camera; 0 when the last test culled the node.
    float GetViewDepth() const { return m_ViewDepth; }
    /// The matrix of the last DrawDebug or DrawDebugBox, as set for the device.
    const F32X4X4& GetDebugMatrix() const { return m_DebugMatrix; }

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyBoolX3& InheritProperty() { return m_InheritProperty; }
    /// The global 4 x 4 matrix, rows as axes and row 3 the translation.
    CPropertyF32X4X4& TxGlobalProperty() { return m_TxGlobalProperty; }
    CPropertyF32X4X4& TxGlobalInverseProperty() { return m_TxGlobalInverseProperty; }
    CPropertyF32X4X4& TxLocalProperty() { return m_TxLocalProperty; }
    CPropertyF32X3& PositionProperty() { return m_PositionProperty; }
    /// Bank, heading, attitude in degrees.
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
    /// Not in the property list of a plain Tx; render objects list it themselves.
    CPropertyF32& ZInfiniteProperty() { return m_ZInfiniteProperty; }

    /// A dirty flag of one of the node's properties was cleared without a notice (a refused
    /// conversion): the summary of its dirty global values may no longer hold.
    void ForgetGlobalsDirty() { m_GlobalsDirty = false; }

protected:
    /// TxGlobal's dependents dirty, then 0x40000 to the listeners (the Parent-children).
    void OnTxGlobalDirty();
    /// Asks for the memory of the properties a transform change and its reads touch.
    void PrefetchGlobals() const;
    /// The StateGlobal rule that also follows the Parent transform.
    void OnTxStateGlobalDirty();
    /// Marks StateGlobal dirty on every transform whose Parent names this node.
    /// Calls `visit` on each Tx whose Parent links here, alive through the call.
    template <class TVisit>
    void ForEachParentChild(TVisit&& visit);
    void MarkParentChildrenStateDirty();
    /// Marks ZLayerGlobal dirty on every transform whose Parent names this node.
    void MarkParentChildrenZLayerDirty();
    /// Quaternion from Angle, then the cached rotation rows.
    void QuaternionFromAngle();
    void PullAngle();
    void PullScaleGlobal();
    /// Whether TxGlobal and the four values read from it (inverse, position, scale, rotation) are
    /// all dirty; the five flags are read only when the summary word does not already say so.
    bool AreGlobalsDirty()
    {
        if (!m_GlobalsDirty)
            m_GlobalsDirty = m_TxGlobalProperty.IsDirty() && m_TxGlobalInverseProperty.IsDirty() &&
                             m_PositionGlobalProperty.IsDirty() && m_ScaleGlobalProperty.IsDirty() &&
                             m_QuaternionGlobalProperty.IsDirty();
        return m_GlobalsDirty;
    }

    float m_ZOffsetGlobal = 0.0f;
    /// Set only while TxGlobal and the four values read from it are all dirty (clear says
    /// nothing): a layout write, which marks the local matrix, then tests this one word instead of
    /// five flags on five lines the write never touches. Every way those values come clean clears
    /// it: their pulls and change notices here, and ForgetGlobalsDirty for the callers that clear
    /// a flag without a notice. It fills the gap before the Parent cast, so no member moves.
    bool m_GlobalsDirty = false;
    /// The Parent target last cast and the answer.
    mutable CCastCache<CTx> m_ParentCast;
    // Declared in the order a transform change touches them (the list order, which node files
    // and links see, is the one AddProperties gives): a change spreading down a Parent tree and
    // the reads after it then walk neighbouring memory rather than the whole node.
    CPropertyReference m_ParentProperty;
    CPropertyBoolX3 m_InheritProperty;
    CPropertyF32 m_ZOffsetProperty;
    CPropertyF32X4X4 m_TxGlobalProperty;
    CPropertyF32X3 m_PositionGlobalProperty;
    CPropertyF32X3 m_ScaleGlobalProperty;
    CPropertyF32X4 m_QuaternionGlobalProperty;
    CPropertyF32X4X4 m_TxGlobalInverseProperty;
    CPropertyF32X4X4 m_TxLocalProperty;
    CPropertyF32X3 m_PositionProperty;
    CPropertyF32X3 m_AngleProperty;
    CPropertyF32X3 m_ScaleProperty;
    CPropertyS32 m_ZLayerProperty;
    CPropertyS32 m_ZLayerGlobalProperty;
    CPropertyF32X4 m_QuaternionProperty;
    CPropertyF32X3 m_AABBOffsetProperty;
    CPropertyF32X3 m_AABBSizeProperty;
    CPropertyEnumeration m_AABBTestProperty;
    CPropertyF32 m_ZInfiniteProperty;

    /// The 3 x 3 rotation of Quaternion as rows 0-2 (fourth column 0), so TxLocal needs no trigonometry.
    F32X4X4 m_RotationRows;
    F32X4X4 m_ModelViewProjection;
    F32X4X4 m_ModelViewProjectionInverse;
    F32X4X4 m_ModelView;
    F32X4X4 m_CameraInNode;
    F32X4 m_FrustumPlanes[6] = {};
    CHandle m_LastCamera;
    float m_ViewDepth = 0.0f;
    F32X4X4 m_DebugMatrix;
};

/// The identity matrix.
F32X4X4 IdentityMatrix4x4();

/// For writers that clear a property's dirty flag without a notice (a value conversion refused
/// after the clear): keeps what the owning transform, when the owner is one, knows of its dirty
/// values true.
void ForgetTransformGlobalsDirty(CProperty& property);


// The transform variants, so that code including only this header keeps seeing them.
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/TxMesh.h"
