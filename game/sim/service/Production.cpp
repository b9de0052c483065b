/*
 * Puts goods into the stock of an entity's instances, a daily share during the season and a random
 * first amount. OnEvent drives it: the day message has m_Cycle visit the instances, each visit
 * ending in ProduceDaily, and the end of the pre-simulation runs FillInitially over the owner's
 * ids. Both read what they need from m_Visit, which BeginVisits fills before a batch and which is
 * trusted only while its active flag is set; GetVisit refreshes it for calls outside a batch.
 * Amounts go through the stock's AddResource, whose results add up in m_Produced.
 */
#include "game/sim/service/Production.h"

#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Global.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kProductionFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMonthsInYear = 12;
/// The daily production covers one day's minutes.
constexpr float kProductionDayMinutes = 1440.0f;
/// The climate's temperature factor falls off over this share at either end of the range.
constexpr float kProductionTemperatureEdge = 0.4f;

// The position in this list is the month number the season test counts with, January being 0, so
// the order matters; the null entry closes the list.
const char16_t* const kProductionMonths[] = {u"January", u"February", u"March",     u"April",   u"May",
                                             u"June",    u"July",     u"August",    u"September", u"October",
                                             u"November", u"December", nullptr};
/// Whether an instance of this age is still too young to bear: below Adult, until a quarter of
/// the way from Young to Adult.
bool IsTooYoungToProduce(CAgeQuery& age, uint16_t id)
{
    const F32X3 stages = age.GetAgeStageThresholds();
    const float value = age.GetAgeOf(id);
    // Written as a negation so that an age that is not a number counts as old enough instead of
    // blocking production.
    if (!(value < stages.y))
        return false;
    const float span = stages.y - stages.x;
    // Thresholds left equal or out of order: only the young threshold itself counts.
    if (!(span > 0.0f))
        return value < stages.x;
    // d runs from 0 at the young threshold down to -1 at the adult one. With thresholds 2 and 10,
    // an age of 3 gives -0.125 and is too young, while an age of 4 gives exactly -0.25 and bears.
    const float d = (stages.x - value) / span;
    return std::max(d, -1.0f) > -0.25f;
}
} // namespace

float GetDifficultyOutputFactor(uint32_t difficulty)
{
    // Sandbox (3) plays with the beginner's plenty.
    const uint32_t level = difficulty == 3 ? 0 : difficulty;
    // Level 0 gives 1.25, level 1 gives 1.0 and level 2 gives 0.75.
    return 1.25f - 0.25f * static_cast<float>(level);
}

CComponentProduction::CComponentProduction()
    : CComponent(u"Production", kComponentKindProduction),
      m_Start(u"ProductionStart", 0, kProductionMonths, kProductionFlags),
      m_Duration(u"ProductionDuration", 0, 12, 0, kProductionFlags), m_Visitor(*this)
{
    AddComponentProperties({&m_Start, &m_Duration});
}

CComponentProduction::~CComponentProduction()
{
    ReleaseProperties({&m_Start, &m_Duration});
}

void CComponentProduction::SetOwner(CNode* node)
{
    // The properties leave while the old owner is still set and join once the base class has taken
    // the new one, so this order must stay.
    LeaveOwnerWith(node, {&m_Start, &m_Duration});
    CComponent::SetOwner(node);
    JoinOwnerWith({&m_Start, &m_Duration});
}

void CComponentProduction::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    // Cases that break go on to the base class at the end; those that return (step, minute, day,
    // end of pre-simulation) are handled here alone.
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
        m_Cycle.Clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(u"(detached)");
            if (!m_Cycle.Read(*reader, owner != nullptr ? owner->GetCountLimit() : 0, path.c_str()))
            {
                // A damaged record costs the cycle but not the component: the cycle is emptied,
                // the failure reported, and the base class still gets the message.
                PrintLog(kLogWarning, u"%ls: the saved production cycle is damaged", path.c_str());
                m_Cycle.Clear();
                ReportSavedGameReadFailure();
                break;
            }
            // The saved ids are matched against those the owner uses now, so that the rest of the
            // cycle does not visit instances that are gone.
            if (owner != nullptr)
                m_Cycle.KeepLive(owner->GetUsedIds());
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            m_Cycle.Write(*writer);
        break;
    case kGameMessageStep:
        // Only a cycle read from a save can still be running here: the day visits all at once.
        if (const float* minutes = GameMessageMinutes(code, payload); minutes != nullptr && HasCycleLeft())
            m_Cycle.OnStep(m_Visitor, *minutes);
        return;
    case kGameMessageMinute:
        if (HasCycleLeft())
            m_Cycle.OnMinute(m_Visitor);
        return;
    case kGameMessageDay:
        if (owner != nullptr && owner->GetInstanceCount() != 0 && IsInSeason())
        {
            BeginVisits();
            m_Cycle.VisitAll(m_Visitor, kProductionDayMinutes);
            // Ends the batch, so that a later call looks the components up again instead of using
            // pointers from this day.
            m_Visit.active = false;
        }
        return;
    case kGameMessagePreSimulationEnd:
        // Producers without a season are passed over here, since OnInstanceMessage fills theirs
        // when the instance is taken over.
        if (owner != nullptr && m_Duration.Get() != 0)
        {
            // A copy: a fill may create or destroy instances through the stock's visuals.
            const std::vector<uint16_t> ids = owner->GetUsedIds();
            BeginVisits();
            // The ids were copied before the first fill, so each one is checked again: an earlier
            // fill may have destroyed it.
            for (uint16_t id : ids)
                if (owner->IsInstanceLive(id))
                    FillInitially(id);
            m_Visit.active = false;
        }
        return;
    default:
        break;
    }
    CComponent::OnEvent(code, payload);
}

bool CComponentProduction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
        m_Cycle.OnInstanceDestroyed(id);
    else if (code == kInstanceMessageTakeOver && argument == kNoInstanceHandle)
    {
        // Seasonal producers start empty and fill in their season; flocks and stores that do not
        // produce by season start with goods.
        CEntity* owner = GetOwnerEntity();
        if (m_Duration.Get() == 0 || (owner != nullptr && owner->GetKind() == kEntityKindFlock))
            FillInitially(id);
    }
    CComponent::OnInstanceMessage(id, code, argument, second);
    return true;
}

bool CComponentProduction::HasCycleLeft() const
{
    // An empty cycle has both numbers at 0 and so has nothing left.
    return m_Cycle.GetNext() < m_Cycle.GetCount();
}

bool CComponentProduction::IsMonthInSeason(uint32_t month)
{
    const uint32_t duration = m_Duration.Get();
    if (duration == 0)
        return false;
    if (duration >= kMonthsInYear)
        return true;
    // With a start of October (9) and a duration of 5, January (0) gives (0 + 12 - 9) % 12 = 3 and
    // lies in the season, while March (2) gives 5 and does not. Adding 12 first keeps the unsigned
    // subtraction from wrapping below zero.
    const uint32_t start = static_cast<uint32_t>(m_Start.GetIndex()) % kMonthsInYear;
    // The months after the start, counted around the year.
    return (month % kMonthsInYear + kMonthsInYear - start) % kMonthsInYear < duration;
}

bool CComponentProduction::IsInSeason()
{
    CEntityGlobal* global = GetEntityGlobal();
    // Without a global entity the month counts as January.
    return IsMonthInSeason(global != nullptr ? global->GetMonth() : 0);
}

void CComponentProduction::BeginVisits()
{
    CEntity* owner = GetOwnerEntity();
    // Reset before the owner is tested: without an owner the stock stays null, which ProduceDaily
    // and FillInitially both take as nothing to do.
    m_Visit = CProductionVisit{};
    if (owner == nullptr)
        return;
    m_Visit.stock = FindStorage(owner);
    // Each of these lookups may come back null, for a missing component or one of another class,
    // so the visits test every pointer before use.
    m_Visit.age = dynamic_cast<CAgeQuery*>(owner->GetComponentOfKind(kComponentKindAge));
    m_Visit.member = dynamic_cast<CInstanceGroupList*>(owner->GetComponentOfKind(kComponentKindMember));
    m_Visit.distribution =
        dynamic_cast<CComponentDistribution*>(owner->GetComponentOfKind(kComponentKindDistribution));
    m_Visit.location = CComponentLocation::Of(owner);
    m_Visit.speed = GetGameSpeedSetting();
    m_Visit.difficulty = GetDifficultyOutputFactor(GetGameDifficultySetting());
    m_Visit.active = true;
}

const CProductionVisit& CComponentProduction::GetVisit()
{
    if (!m_Visit.active)
    {
        BeginVisits();
        // BeginVisits raises the flag; lowering it at once makes the next single call look
        // everything up again. The returned reference is overwritten by that next lookup.
        m_Visit.active = false;
    }
    return m_Visit;
}

void CComponentProduction::ProduceDaily(uint16_t id)
{
    const CProductionVisit& visit = GetVisit();
    CComponentStock* stock = visit.stock;
    const uint32_t duration = m_Duration.Get();
    if (stock == nullptr || duration == 0)
        return;
    // Full, or holding no resource (no capacity): nothing grows.
    float a = stock->GetUnitCapacity(id);
    if (!(a > 0.0f) || !(a > stock->GetAmount(id)))
        return;
    // An age component of the instance's own decides alone; the group it is a member of is asked
    // only when there is none.
    if (visit.age != nullptr)
    {
        if (IsTooYoungToProduce(*visit.age, id))
            return;
    }
    else if (const std::vector<uint32_t>* groups = visit.member != nullptr ? visit.member->GetGroups(id) : nullptr;
             groups != nullptr && !groups->empty() && IsInstanceHandle(groups->front()))
    {
        // A member (a herd's animal, a flock's bird) produces as old and as big as its group.
        CEntity* group = ResolveInstanceEntity(groups->front());
        const uint16_t row = HandleInstanceId(groups->front());
        if (group != nullptr)
        {
            auto* age = dynamic_cast<CAgeQuery*>(group->GetComponentOfKind(kComponentKindAge));
            if (age != nullptr && IsTooYoungToProduce(*age, row))
                return;
            // From here on a is no longer the plain capacity but the capacity scaled by the
            // group's height, and the factors below multiply into the same value.
            if (auto* height = dynamic_cast<CComponentAttribute*>(group->GetComponentOfKind(kComponentKindHeight)))
                a *= height->GetEffectiveValue(row);
        }
    }
    // Without a distribution component or a placement, a keeps its value: neither warmth, climate
    // nor difficulty is applied. On a farm the difficulty is left out too.
    if (visit.distribution != nullptr && visit.location != nullptr && visit.location->IsPlaced(id))
    {
        const PlacementRecord& at = visit.location->GetPosition(id);
        const uint32_t farm = FindFarmAt(at.x, at.y);
        if (farm != kNoInstanceHandle)
        {
            // A farm's own warmth takes the place of the climate.
            a *= GetTraitValue(ResolveInstanceEntity(farm), HandleInstanceId(farm),
                               FindTrait(CName(u"FarmTemperature"), CName(u"Trait")));
        }
        else
        {
            // Stays 1 when no climate factor can be read, so that just the difficulty scales the
            // goods.
            float climate = 1.0f;
            if (visit.distribution->GetClimateFactorAt(at.x, at.y, kProductionTemperatureEdge, climate))
                a *= climate;
            a *= visit.difficulty;
        }
    }
    const float period = m_Cycle.GetPeriod() > 0.0f ? m_Cycle.GetPeriod() : kProductionDayMinutes;
    const float month = GameMonthMinutes(visit.speed);
    // The first bracket is 0.05 + 0.95 x a, the goods of a whole season, so even an a of 0 yields
    // a little. With a = 100, three months of 4320 minutes and a period of 1440, a day brings
    // 95.05 x 1440 / 12960, about 10.56, and the nine days together 95.05.
    const float amount = ((1.0f - a) * 0.05f + a) * period / (month * static_cast<float>(duration));
    // The total takes what the stock reports back, not the amount offered, because a nearly full
    // store may accept less.
    if (std::isfinite(amount) && amount > 0.0f)
        m_Produced += stock->AddResource(id, amount, 0.0f);
}

void CComponentProduction::FillInitially(uint16_t id)
{
    const CProductionVisit& visit = GetVisit();
    CComponentStock* stock = visit.stock;
    if (stock == nullptr || stock->GetStoredResource(id) == nullptr)
        return;
    float b = 1.0f;
    if (const std::vector<uint32_t>* groups = visit.member != nullptr ? visit.member->GetGroups(id) : nullptr;
        groups != nullptr && !groups->empty() && IsInstanceHandle(groups->front()))
        if (CEntity* group = ResolveInstanceEntity(groups->front()))
            if (auto* height = dynamic_cast<CComponentAttribute*>(group->GetComponentOfKind(kComponentKindHeight)))
                b = height->GetEffectiveValue(HandleInstanceId(groups->front()));
    // Unlike the daily goods, the first fill looks at neither age nor climate; the group's height
    // is the one factor on the capacity.
    const float c = stock->GetUnitCapacity(id) * b;
    if (!std::isfinite(c) || !(c > 0.0f))
        return;
    const float r = DrawGameRandom();
    // With c = 20, r = 0.5 and a difficulty factor of 1.25 this is (5 + 7.5) x 1.25 = 15.625,
    // rounded up to 16. With r = 1 it is 25, which the next line cuts back to 20.
    const float f = (0.25f * c + 0.75f * c * std::min(r, 1.0f)) * visit.difficulty;
    const float amount = std::min(std::ceil(f), c);
    if (amount > 0.0f)
        m_Produced += stock->AddResource(id, amount, 0.0f);
}

float GameMonthMinutes(uint32_t speed)
{
    // Speed 0 gives 4320 minutes (three days), 1 gives 2880, and 2 or more gives 1440, so a month
    // is at least one day long.
    return 4320.0f - 1440.0f * static_cast<float>(std::min<uint32_t>(speed, 2));
}
