#include "game/sim/creature/Nutrition.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/service/Resource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The options of "FoodType".
const char16_t* const kFoodTypeOptions[] = {u"Vegetal", u"Animal", u"Fruit", nullptr};
/// The best "Food" of all foods.
float g_BestFood = 0.0f;
} // namespace

bool IsGodModeOn()
{
    return false;
}

bool IsHungerOn()
{
    return !IsGodModeOn();
}

CComponentNutrition::CComponentNutrition()
    : CComponentAttributeLevel(u"Nutrition", kComponentKindNutrition, kComponentCategoryAttribute),
      m_ReserveDays(u"NutritionReserve", -FLT_MAX, FLT_MAX, 6.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_ReserveDays});
}

CComponentNutrition::~CComponentNutrition() = default;

void CComponentNutrition::SetOwner(CNode* node)
{
    CComponentAttributeLevel::SetOwner(node);
}

void CComponentNutrition::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentAttributeLevel::AppendDebugText(id, text);
}

void CComponentNutrition::Digest(uint16_t) {}

float CComponentNutrition::AddToReserve(uint16_t row, float)
{
    return GetReserve(row);
}

void CComponentNutrition::CheckStarvation(uint16_t) {}

float CComponentNutrition::GetDailyNeed(uint16_t row) const
{
    auto& self = const_cast<CComponentNutrition&>(*this);
    return std::max(self.GetEffectiveScale() * GetRawCapacity(row), 0.0f);
}

float CComponentNutrition::GetReserveCapacity(uint16_t row)
{
    return GetDailyNeed(row) * GetReserveDays();
}

float CComponentNutrition::GetReserveDays()
{
    return m_ReserveDays.Get();
}

void CComponentNutrition::SetHunger(uint16_t row, float level)
{
    if (row < m_Level.size() && std::isfinite(level))
        m_Level[row] = std::clamp(level, 0.0f, 1.0f);
}

void CComponentNutrition::SetReserve(uint16_t row, float reserve)
{
    if (row < m_Reserve.size() && std::isfinite(reserve))
        m_Reserve[row] = std::clamp(reserve, 0.0f, 1.0f);
}

void CComponentNutrition::InitializeInstance(uint16_t id, uint32_t)
{
    m_Capacity[id] = 1.0f;
    m_Level[id] = 0.0f;
    if (id < m_Reserve.size())
        m_Reserve[id] = 1.0f;
}

void CComponentNutrition::SizeRecord(uint32_t limit)
{
    CComponentAttributeLevel::SizeRecord(limit);
    m_Reserve.assign(limit, 0.0f);
}

void CComponentNutrition::ClearRecord()
{
    CComponentAttributeLevel::ClearRecord();
    m_Reserve.clear();
}

bool CComponentNutrition::WriteRecord(CStreamWriter& writer)
{
    return CComponentAttributeLevel::WriteRecord(writer);
}

bool CComponentNutrition::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    return CComponentAttributeLevel::ReadRecord(reader, limit);
}

CComponentFood::CComponentFood()
    : CComponentAttribute(u"Food", kComponentKindFood, kComponentCategoryAttribute),
      m_Calorie(u"FoodCalorie", -FLT_MAX, FLT_MAX, 100.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Type(u"FoodType", 0, kFoodTypeOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Calorie, &m_Type});
}

CComponentFood::~CComponentFood() = default;

void CComponentFood::SetOwner(CNode* node)
{
    CComponentAttribute::SetOwner(node);
}

bool CComponentFood::OnPropertyChanged(CProperty* property)
{
    return CComponentAttribute::OnPropertyChanged(property);
}

float CComponentFood::GetQuality() const
{
    return const_cast<CComponentFood&>(*this).GetScale();
}

float CComponentFood::GetCalorie() const
{
    return const_cast<CPropertyF32&>(m_Calorie).Get();
}

uint32_t CComponentFood::GetFoodType() const
{
    return const_cast<CPropertyEnumeration&>(m_Type).GetIndex();
}

float CComponentFood::GetBestFood()
{
    return g_BestFood;
}

void CComponentFood::ResetBestFood()
{
    g_BestFood = 0.0f;
}

CComponentFood* GetFoodOf(CEntityResource* resource)
{
    return resource != nullptr ? FindComponentAs<CComponentFood>(resource, kComponentKindFood) : nullptr;
}

float GetRationing(CEntity&, uint16_t)
{
    return 0.0f;
}

float GetPortionFor(CEntityResource&, CEntity&, uint16_t)
{
    return 0.0f;
}

bool CEntityNeedNutrition::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CGoal::OnInstanceMessage(id, code, argument, second);
}

float CEntityNeedNutrition::GetPriority(uint16_t, CEntity&, uint16_t)
{
    return 0.0f;
}

uint8_t CEntityNeedNutrition::Step(uint16_t, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

BehaviorStatus CEntityBehaviorNutrition::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorNutrition::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

bool CEntityBehaviorNutrition::HasReachableFood(CEntity&, uint16_t)
{
    return false;
}
