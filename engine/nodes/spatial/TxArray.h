#pragma once
// `Tx:Array`: a transform that fills a grid with copies of a master tree. Each copy is a
// `Tx:Clone` child named by its running number ("000", "001", ...) that instantiates the master
// below itself; the array only creates, names and places them. The copies are generated state:
// walks (saving, cloning, searches) treat the array as a leaf, so they are neither saved nor cloned.
#include "engine/nodes/transform/Tx.h"

/// Node type `Tx:Array`: a grid of `Tx:Clone` copies of the `ArrayNode` master.
class CTxArray : public CTx
{
public:
    /// The largest count of copies along one axis.
    static constexpr uint32_t kMaxResolution = 999;
    /// The largest count of copies in all; the grid is built in its order up to it.
    static constexpr uint32_t kMaxCopies = 65536;

    explicit CTxArray(const char16_t* name);
    ~CTxArray() override;

    /// Creates the missing copies and places all of them; with clear, every child is destroyed
    /// first. False (nothing touched) when ArrayNode resolves to no node.
    bool Rebuild(bool clear);

    /// Pops without pushing the children: the copies are the array's business.
    void WalkStep(CNodeStack& stack) override;
    /// The master becoming ready (2 through ArrayNode) rebuilds from scratch.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& ArrayNodeProperty() { return m_ArrayNodeProperty; }
    CPropertyU32X3& ArrayResolutionProperty() { return m_ArrayResolutionProperty; }
    CPropertyF32X3& ArrayDistanceProperty() { return m_ArrayDistanceProperty; }
    CPropertyF32X3& ArrayOffsetProperty() { return m_ArrayOffsetProperty; }
    CPropertyF32X3& ArrayAngleProperty() { return m_ArrayAngleProperty; }

private:
    /// Creates the missing copies of the master and places all of them.
    void BuildCopies(const CHandle& master);

    CPropertyReference m_ArrayNodeProperty;
    CPropertyU32X3 m_ArrayResolutionProperty;
    CPropertyF32X3 m_ArrayDistanceProperty;
    CPropertyF32X3 m_ArrayOffsetProperty;
    CPropertyF32X3 m_ArrayAngleProperty;
};
