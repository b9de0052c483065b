/*
 * Publishes the five crafting settings of a resource as properties on its entity, and finds the
 * component that holds them from the entity.
 */
#include "game/sim/service/ServiceCraft.h"

#include "game/sim/service/ComponentKinds.h"

#include <cfloat>

namespace
{
constexpr uint32_t kCraftPublishedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// GetToolKind compares the index with 1, so "Cut" must stay the second option.
const char16_t* const kCraftToolOptions[] = {u"None", u"Cut", nullptr};
} // namespace

CComponentCraft::CComponentCraft()
    : CComponentResourceProperty(u"Craft", kComponentKindResourceCraft),
      m_Tool(u"CraftTool", 0, kCraftToolOptions, kCraftPublishedFlags),
      m_Work(u"CraftWork", -FLT_MAX, FLT_MAX, 0.0f, kCraftPublishedFlags),
      m_List(u"CraftList", true, kCraftPublishedFlags),
      m_ByProduct(u"ByProduct", u"", u"Entity:Resource", kCraftPublishedFlags, 0),
      m_ByProductCount(u"ByProductCount", -FLT_MAX, FLT_MAX, 1.0f, kCraftPublishedFlags)
{
    AddComponentProperties({&m_Tool, &m_Work, &m_List, &m_ByProduct, &m_ByProductCount});
}

CComponentCraft::~CComponentCraft()
{
    ReleaseProperties({&m_Tool, &m_Work, &m_List, &m_ByProduct, &m_ByProductCount});
}

void CComponentCraft::SetOwner(CNode* node)
{
    // The constructor, the destructor and this method list the same properties; one added to the
    // class must join each list. They leave before the base switches owner and join after it.
    LeaveOwnerWith(node, {&m_Tool, &m_Work, &m_List, &m_ByProduct, &m_ByProductCount});
    CComponentResourceProperty::SetOwner(node);
    JoinOwnerWith({&m_Tool, &m_Work, &m_List, &m_ByProduct, &m_ByProductCount});
}

CComponentCraft* FindCraftComponent(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentCraft*>(entity->GetComponentOfKind(kComponentKindResourceCraft))
                             : nullptr;
}
