#include "game/sim/creature/Sex.h"

#include "game/entity/Entity.h"

#include <cfloat>

CComponentSex::CComponentSex()
    : CComponent(u"Component:Sex", kComponentKindSex, kComponentKindSex),
      m_Gestation(u"Gestation", -FLT_MAX, FLT_MAX, 9.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Brood(u"Brood", 0u, 0xFFFFFFFFu, 1u, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Gestation, &m_Brood});
}

CComponentSex::~CComponentSex()
{
    for (CProperty* property : {static_cast<CProperty*>(&m_Brood), static_cast<CProperty*>(&m_Gestation)})
        if (CNode* holder = property->GetOwner().As<CNode>())
            holder->RemoveProperty(property);
}

void CComponentSex::SetOwner(CNode* node)
{
    CEntityBase* old = GetOwner();
    for (CProperty* property : {static_cast<CProperty*>(&m_Brood), static_cast<CProperty*>(&m_Gestation)})
        if (old != nullptr && old != node && property->GetOwner().As<CNode>() == old)
            old->RemoveProperty(property);
    CComponent::SetOwner(node);
    CEntity* owner = GetOwnerEntity();
    for (CProperty* property : {static_cast<CProperty*>(&m_Gestation), static_cast<CProperty*>(&m_Brood)})
        if (GetOwner() != nullptr && property->GetOwner().As<CNode>() != GetOwner())
            GetOwner()->AddProperty(property);
    m_Partner.SetOwner(owner);
    m_Father.SetOwner(owner);
    m_Mother.SetOwner(owner);
}

void CComponentSex::OnEvent(uint32_t, void*) {}
bool CComponentSex::OnInstanceMessage(uint16_t, uint32_t, uint32_t, MessageWord) { return true; }
void CComponentSex::AppendDebugText(uint16_t, std::u16string&) {}
bool CComponentSex::IsFamily(uint16_t, uint32_t, bool) const { return false; }
void CComponentSex::SetPartner(uint16_t, uint32_t) {}
void CComponentSex::UpdatePregnancy(uint16_t) {}
bool CComponentSex::TryConceive(uint16_t, uint32_t) { return false; }
bool CComponentSex::CanMate(uint16_t, uint32_t) { return false; }
uint16_t CComponentSex::CreateChild(uint16_t) { return kNoInstanceId; }
void CComponentSex::UpdateBabyVisual(uint16_t) {}
void CComponentSex::SetSex(uint16_t row, uint8_t sex)
{
    if (row < m_Sexes.size())
        m_Sexes[row] = sex;
}
float CComponentSex::GetSweepPeriodMinutes() { return 540.0f; }
float ConceptionAgeFactor(float, float, float) { return 1.0f; }
float PregnancyStep(float, uint32_t, float) { return 0.0f; }
uint32_t LitterSize(uint32_t, uint32_t, uint32_t, float) { return 1; }
CComponentSex* GetSexComponent(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentSex*>(entity->GetComponentOfKind(kComponentKindSex)) : nullptr;
}
