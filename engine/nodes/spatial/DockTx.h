#pragma once
// The docking and placement nodes: they steer or place a transform they do not own. `Dock:Tx`
// runs in its frame pass; `Heightmap:Tx`, `Space:Move` and `Polar:Tx` act when their inputs change.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

/// out = conjugate(b) x a (Hamilton product): the rotation that takes b to a. out may be a or b.
void RelativeQuaternion(F32X4& out, const F32X4& a, const F32X4& b);

/// What the mesh subsystem answers about a `Shape:Heightmap` node. Until it installs its own,
/// the size is read from the node's F32X2 property "Size" and no height can be sampled.
struct CHeightmapHooks
{
    /// The heightmap's extent (x along z, y along x); false when it has none.
    bool (*getSize)(CNode* heightmap, F32X2& size) = nullptr;
    /// The height at (z, x) inside the extent; false when the heightmap cannot be sampled.
    bool (*sampleHeight)(CNode* heightmap, float z, float x, float& height) = nullptr;
};
/// Replaces the hooks; null members fall back to the defaults above.
void SetHeightmapHooks(const CHeightmapHooks& hooks);

/// Node type `Dock:Tx`: moves and turns the transform named by `Tx` toward `Target` each frame;
/// `Value` tells whether it is docked.
class CDockTx : public CNode
{
public:
    explicit CDockTx(const char16_t* name);
    ~CDockTx() override;

    /// The per-frame step over the engine's frame delta (the "Dock:Tx" pass).
    void Update();
    /// One step over dt seconds.
    void Step(float dt);

    CPropertyReference& TxProperty() { return m_TxProperty; }
    CPropertyReference& TargetProperty() { return m_TargetProperty; }
    /// x: units per second; y: the fraction of the remaining rotation closed per frame.
    CPropertyF32X2& VelocityProperty() { return m_VelocityProperty; }
    /// x: docking distance; y: docking angle in degrees.
    CPropertyF32X2& RangeProperty() { return m_RangeProperty; }
    CPropertyBool& ValueProperty() { return m_ValueProperty; }

private:
    CPropertyReference m_TxProperty;
    CPropertyReference m_TargetProperty;
    CPropertyF32X2 m_VelocityProperty;
    CPropertyF32X2 m_RangeProperty;
    CPropertyBool m_ValueProperty;
};

/// Node type `Heightmap:Tx`: keeps its parent transform's global height on a heightmap.
class CHeightmapTx : public CTxAttachedNode
{
public:
    explicit CHeightmapTx(const char16_t* name);
    ~CHeightmapTx() override;

    void SetParent(const CHandle& parent) override;
    /// 128 through Heightmap and 0x40000 through Parent refit the parent.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Writes the sampled height into the parent's TxGlobal (row 3 y) when it differs.
    void Fit();

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyReference& HeightmapProperty() { return m_HeightmapProperty; }

private:
    CPropertyReference m_HeightmapProperty;
};

/// Node type `Space:Move`: gives its parent the pose of `SourceTx` as seen from `TargetSpace`.
class CSpaceMove : public CTxAttachedNode
{
public:
    explicit CSpaceMove(const char16_t* name);
    ~CSpaceMove() override;

    void SetParent(const CHandle& parent) override;
    /// 0x40000 through SourceTx or TargetSpace reapplies.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Writes the parent's TxLocal.
    void Apply();

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyReference& SourceTxProperty() { return m_SourceTxProperty; }
    CPropertyReference& TargetSpaceProperty() { return m_TargetSpaceProperty; }
    CPropertyBool& OnlyRotationProperty() { return m_OnlyRotationProperty; }

private:
    CPropertyReference m_SourceTxProperty;
    CPropertyReference m_TargetSpaceProperty;
    CPropertyBool m_OnlyRotationProperty;
    /// Set while Apply runs: a parent that is also the source would otherwise call back forever.
    bool m_Applying = false;
};

/// Node type `Polar:Tx`: places its parent by radius, longitude and latitude around the origin
/// of the parent's space, optionally facing the origin.
class CPolarTx : public CTxAttachedNode
{
public:
    explicit CPolarTx(const char16_t* name);
    ~CPolarTx() override;

    void SetParent(const CHandle& parent) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Writes the parent's Position, or its TxLocal when Oriented.
    void Apply();

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyF32& RadiusProperty() { return m_RadiusProperty; }
    /// Fraction of a full turn about Y.
    CPropertyF32& LongitudeProperty() { return m_LongitudeProperty; }
    /// Fraction of a quarter turn up (+1) or down (-1).
    CPropertyF32& LatitudeProperty() { return m_LatitudeProperty; }
    CPropertyBool& OrientedProperty() { return m_OrientedProperty; }

private:
    CPropertyF32 m_RadiusProperty;
    CPropertyF32 m_LongitudeProperty;
    CPropertyF32 m_LatitudeProperty;
    CPropertyBool m_OrientedProperty;
    /// Sines and cosines of the current angles, kept in step with Latitude and Longitude.
    float m_LatitudeSin = 0.0f;
    float m_LatitudeCos = 1.0f;
    float m_LongitudeSin = 0.0f;
    float m_LongitudeCos = 1.0f;
};
