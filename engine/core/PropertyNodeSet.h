#pragma once
// The node-set property: a list of counted node handles.
#include "engine/core/Property.h"

#include <vector>

/// Counted node handles, empty after construction; its elements are Node values. Default while
/// unchanged or empty. Not cloned.
class CPropertyNodeSet final : public CProperty
{
public:
    CPropertyNodeSet(const char16_t* name, uint32_t flags);
    /// Releases the handles.
    ~CPropertyNodeSet() override;

    /// The vector of handles.
    void* GetValuePointer() override { return &m_Nodes; }
    uint32_t GetType() const override { return ValueTypeNodeSet; }
    uint32_t GetElementType() const override { return ValueTypeNode; }
    uint32_t GetElementCount() const override { return static_cast<uint32_t>(m_Nodes.size()); }
    /// The address of handle i; null past the end.
    void* GetElement(uint32_t element) override;
    bool IsDefault() const override { return m_ChangeStamp == 0 || m_Nodes.empty(); }

    const std::vector<CHandle>& Get()
    {
        Pull();
        return m_Nodes;
    }
    std::vector<CHandle>& GetStored() { return m_Nodes; }
    /// Clears the dirty flag, writes and notifies.
    void Set(const std::vector<CHandle>& nodes);

private:
    std::vector<CHandle> m_Nodes;
};
