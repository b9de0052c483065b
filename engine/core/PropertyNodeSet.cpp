/*
 * Holds node handles in a vector, gives out their addresses by index and replaces the whole list
 * with a notification.
 */
#include "engine/core/PropertyNodeSet.h"

CPropertyNodeSet::CPropertyNodeSet(const char16_t* name, uint32_t flags) : CProperty(name, flags)
{
}

CPropertyNodeSet::~CPropertyNodeSet() = default;

void* CPropertyNodeSet::GetElement(uint32_t element)
{
    if (element >= m_Nodes.size())
        return nullptr;
    // Points into the vector, so replacing the list can invalidate it.
    return &m_Nodes[element];
}

void CPropertyNodeSet::Set(const std::vector<CHandle>& nodes)
{
    ClearFlags(PropertyFlagDirty);
    m_Nodes = nodes;
    NotifyChanged();
}
