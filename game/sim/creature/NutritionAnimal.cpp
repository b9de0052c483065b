// Animal hunger, grazing and the eating behaviour.
#include "game/sim/creature/NutritionAnimal.h"

#include <algorithm>

namespace
{
const char16_t* const kNutritionTypeOptions[4] = {u"Herbivore", u"Carnivore", u"Omnivore", nullptr};
}

CComponentNutritionAnimal::CComponentNutritionAnimal()
    : CComponentAttributeLevel(u"Nutrition", 32, 23),
      m_NutritionType(u"NutritionType", kNutritionHerbivore, kNutritionTypeOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_NutritionType});
}

void CComponentNutritionAnimal::OnEvent(uint32_t code, void* payload)
{
    CComponentAttributeLevel::OnEvent(code, payload);
}

bool CComponentNutritionAnimal::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CComponentAttributeLevel::OnInstanceMessage(id, code, argument, second);
}

void CComponentNutritionAnimal::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentAttributeLevel::AppendDebugText(id, text);
}

void CComponentNutritionAnimal::CheckGrazing(uint16_t)
{
}

void CComponentNutritionAnimal::SetHunger(uint16_t row, float hunger)
{
    if (row < m_Level.size())
        m_Level[row] = hunger;
}

float CComponentNutritionAnimal::GetDailyNeed(uint16_t row)
{
    return std::max(GetEffectiveScale() * GetRawCapacity(row), 0.0f);
}

void CComponentNutritionAnimal::InitializeInstance(uint16_t id, uint32_t creator)
{
    CComponentAttributeLevel::InitializeInstance(id, creator);
}

void CComponentNutritionAnimal::ClearRecord()
{
    CComponentAttributeLevel::ClearRecord();
    m_Grazing.Clear();
}

bool CComponentNutritionAnimal::WriteRecord(CStreamWriter& writer)
{
    return CComponentAttributeLevel::WriteRecord(writer);
}

bool CComponentNutritionAnimal::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    return CComponentAttributeLevel::ReadRecord(reader, limit);
}

CEntityBehaviorNutritionAnimal::CEntityBehaviorNutritionAnimal(const char16_t* name) : CBehaviorService(name, 1024)
{
}

BehaviorStatus CEntityBehaviorNutritionAnimal::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorNutritionAnimal::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

bool CEntityBehaviorNutritionAnimal::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument,
                                                       MessageWord second)
{
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

bool CEntityBehaviorNutritionAnimal::Filter(CEntity&, uint16_t, CEntity&, uint16_t)
{
    return false;
}

float CEntityBehaviorNutritionAnimal::Score(CEntity&, uint16_t, CEntity&, uint16_t)
{
    return 0.0f;
}

BehaviorStatus CEntityBehaviorNutritionAnimal::EatFrom(CEntity&, uint16_t, uint32_t)
{
    return kBehaviorStatusNotPossible;
}

float GetFoodPreference(CEntityResource*, CEntity&)
{
    return 0.0f;
}

BehaviorStatus StartAnimalNutritionBehavior(CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
