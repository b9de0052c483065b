#pragma once
// Spatial measures between transforms: the closest member of a set (`Nearest:Tx`), the closest
// point of a mesh surface (`Nearest`) and the distance between two objects (`Range`).
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// The point of the closed triangle (a, b, c) closest to p. Zero-area triangles fall back to
/// the closest point of their edges, so the result is always finite for finite input.
void ClosestPointOnTriangle(F32X3& out, const F32X3& a, const F32X3& b, const F32X3& c, const F32X3& p);

/// Node type `Nearest:Tx`: each frame, finds the `Target` set's member transform closest to `Tx`
/// within `Range` and moves the parent onto it.
class CNearestTx : public CTxAttachedNode
{
public:
    explicit CNearestTx(const char16_t* name);
    ~CNearestTx() override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// The per-frame search of the pass "Nearest:Tx".
    void Update();

    CPropertyReference& TxProperty() { return m_TxProperty; }
    CPropertyReference& TargetProperty() { return m_TargetProperty; }
    CPropertyF32& RangeProperty() { return m_RangeProperty; }
    /// Closeness of the nearest member: 1 at `Tx`, 0 at `Range` (and when there is none).
    CPropertyF32& DistanceProperty() { return m_DistanceProperty; }
    /// The nearest member, or an empty link.
    CPropertyReference& ValueProperty() { return m_ValueProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

private:
    CPropertyReference m_TxProperty;
    CPropertyReference m_TargetProperty;
    CPropertyF32 m_RangeProperty;
    CPropertyF32 m_DistanceProperty;
    CPropertyReference m_ValueProperty;
    CHandle m_Nearest;
    float m_BestSquared = 3.4028235e38f;
};

/// Node type `Nearest`: after `Tx` or `Target` changed, finds the point of `Tx`'s mesh surface
/// closest to `Target` and moves the parent there.
class CNearest : public CTxAttachedNode
{
public:
    explicit CNearest(const char16_t* name);
    ~CNearest() override;
    /// Transform changes and touches arriving through `Tx` or `Target` mark the node.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// The step of the pass "Nearest"; searches only when the node is marked.
    void Update();

    CPropertyReference& TxProperty() { return m_TxProperty; }
    CPropertyReference& TargetProperty() { return m_TargetProperty; }
    CPropertyF32& RangeProperty() { return m_RangeProperty; }
    /// Squared distance to the surface over `Range`, limited to 0 to 1; 1 when `Range` <= 0.
    CPropertyF32& DistanceProperty() { return m_DistanceProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

private:
    /// Searches the mesh of t for the point closest to q (t's space); false without a usable
    /// mesh or a whole triangle.
    bool SearchMesh(CNode* t, const F32X3& q, F32X3& closest);

    CPropertyReference m_TxProperty;
    CPropertyReference m_TargetProperty;
    CPropertyF32 m_RangeProperty;
    CPropertyF32 m_DistanceProperty;
    float m_BestSquared = 3.4028235e38f;
};

/// Node type `Range`: the distance between `Target0` and `Target1`, computed when read.
class CRange : public CNode
{
public:
    explicit CRange(const char16_t* name);
    ~CRange() override;
    /// Transform changes and touches of either target mark the outputs dirty.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& Target0Property() { return m_Target0Property; }
    CPropertyReference& Target1Property() { return m_Target1Property; }
    CPropertyF32& RangeProperty() { return m_RangeProperty; }
    CPropertyF32& DistanceProperty() { return m_DistanceProperty; }
    CPropertyBool& TargetInRangeProperty() { return m_TargetInRangeProperty; }
    /// `Distance` over `Range`, limited to 0 to 1.
    CPropertyF32& ValueProperty() { return m_ValueProperty; }

private:
    void MarkOutputsDirty();

    CPropertyReference m_Target0Property;
    CPropertyReference m_Target1Property;
    CPropertyF32 m_RangeProperty;
    CPropertyF32 m_DistanceProperty;
    CPropertyBool m_TargetInRangeProperty;
    CPropertyF32 m_ValueProperty;
};
