#pragma once
#include "game/sim/service/Components.h"

/// "Craft" of a resource (kind 84): how it is crafted ("CraftTool", "CraftWork"), whether the
/// craft list shows it, and what crafting it leaves besides ("ByProduct", "ByProductCount").
class CComponentCraft : public CComponentResourceProperty
{
public:
    CComponentCraft();
    ~CComponentCraft() override;
    void SetOwner(CNode* node) override;

    CPropertyEnumeration& ToolProperty() { return m_Tool; }
    CPropertyF32& WorkProperty() { return m_Work; }
    CPropertyBool& ListProperty() { return m_List; }
    CPropertyReference& ByProductProperty() { return m_ByProduct; }
    CPropertyF32& ByProductCountProperty() { return m_ByProductCount; }

    /// The tool component kind "CraftTool" asks for: 0 for "None", 90 (cutting) for "Cut".
    uint32_t GetToolKind() { return m_Tool.GetIndex() == 1 ? 90u : 0u; }

private:
    CPropertyEnumeration m_Tool;
    CPropertyF32 m_Work;
    CPropertyBool m_List;
    CPropertyReference m_ByProduct;
    CPropertyF32 m_ByProductCount;
};

/// The craft component of a resource entity; null when it has none (or is not an entity).
CComponentCraft* FindCraftComponent(CEntityBase* entity);
