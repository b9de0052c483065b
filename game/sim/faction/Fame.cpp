/*
 * Adds up fame per instance and counts the people of a group, and turns both into achievement
 * calls and panel numbers. Clock messages enter through OnEvent and go to the sweep, which calls
 * back through the visitor into AccumulateFame; that adds the rounded result of SumDailyFame to
 * the instance's slot. The slots must first be sized by the create or read message, since ids
 * outside the array are ignored. The population half keeps no state: CountPopulation walks the
 * member list afresh on each call, and the panel and the tribe's total both come from it.
 */
#include "game/sim/faction/Fame.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Construction.h"

#include <cmath>
#include <limits>

namespace
{
// 24 x 60: the sweep is spread over one game day, matching the day message that restarts it.
constexpr float kFameSweepMinutes = 1440.0f;

// Passes null through, so lookups can be nested and a path with a missing step simply ends in
// null.
CNode* FameChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CEntityTrait* TraitNamed(const char16_t* name)
{
    return FindTrait(CName(name), CName(u"Trait"));
}
}

// ---- Fame -----------------------------------------------------------------------------------------

CComponentFame::CComponentFame() : CComponent(u"Component:Fame", kComponentKindFame, kComponentKindFame) {}

void CComponentFame::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
}

void CComponentFame::SetFame(uint16_t id, uint32_t fame)
{
    if (id < m_Fame.size())
        m_Fame[id] = fame;
}

double SumDailyFame(float happiness)
{
    // A happiness that is not finite counts as 0; otherwise it would spoil the whole sum.
    // Happiness 0.5 makes each building worth 1.5 times its level x total.
    const double weight = 1.0 + (std::isfinite(happiness) ? happiness : 0.0f);
    double sum = 0.0;
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* construction = dynamic_cast<CEntityConstruction*>(base);
        if (construction == nullptr)
            continue;
        auto* constitution =
            dynamic_cast<CComponentConstitution*>(construction->GetComponentOfKind(kComponentKindConstitution));
        // A missing constitution gives total 0 and is skipped just below, so the instance loop can
        // use the pointer without testing it again.
        const float total = constitution != nullptr ? constitution->GetTotal() : 0.0f;
        // A type that holds nothing adds nothing, whatever its state.
        if (!(total > 0.0f) || !std::isfinite(total))
            continue;
        for (uint16_t id : construction->GetUsedIds())
        {
            if (!construction->IsInstanceLive(id))
                continue;
            float level = constitution->GetLevel(id);
            if (!std::isfinite(level))
                level = 0.0f;
            sum += static_cast<double>(level) * weight * total;
        }
    }
    return sum;
}

uint32_t CComponentFame::AccumulateFame(uint16_t id)
{
    if (id >= m_Fame.size())
        return 0;
    // Happiness comes from the player's instance 0 whatever `id` is; without a live one the day is
    // weighted as neutral.
    float happiness = 0.0f;
    if (CEntityFaction* faction = FindPlayerFaction(); faction != nullptr && faction->IsInstanceLive(0))
        happiness = GetTraitValue(faction, 0, TraitNamed(u"FactionHappy"));
    // Adding 0.5 before the truncation rounds to the nearest whole number: 1234.6 becomes 1235.1
    // and adds 1235.
    const double sum = SumDailyFame(happiness) + 0.5;
    // The room left caps the gain, so the addition cannot wrap round: at 4294967290 a day worth 12
    // adds only 5. The cap also has to come before the cast, because converting an out-of-range
    // double to an integer is undefined. A negative sum, from happiness below -1, adds 0, so fame
    // does not fall.
    const double room = static_cast<double>(std::numeric_limits<uint32_t>::max() - m_Fame[id]);
    const uint32_t added =
        sum > 0.0 && std::isfinite(sum) ? static_cast<uint32_t>(std::min(std::trunc(sum), room)) : 0u;
    m_Fame[id] += added;
    return added;
}

// Tested from the top down, so only the highest tier reached is returned: 24999 gives "QZ_FAME_0",
// 25000 gives "QZ_FAME_1". The limits must stay in step with the goals in FameProgressFor.
const char* FameAchievementFor(uint32_t fame)
{
    if (fame > 499999)
        return "QZ_FAME_4";
    if (fame > 199999)
        return "QZ_FAME_3";
    if (fame > 99999)
        return "QZ_FAME_2";
    if (fame > 24999)
        return "QZ_FAME_1";
    if (fame >= 5000)
        return "QZ_FAME_0";
    return nullptr;
}

const char* FameProgressFor(uint32_t fame, uint32_t& goal)
{
    static constexpr struct
    {
        uint32_t goal;
        const char* achievement;
    } kSteps[] = {{5000, "QZ_FAME_0"},
                  {25000, "QZ_FAME_1"},
                  {100000, "QZ_FAME_2"},
                  {200000, "QZ_FAME_3"},
                  {500000, "QZ_FAME_4"}};
    // Goals ascend and the comparison is strict, so the first match is the next tier: exactly 5000
    // already aims at 25000. From 500000 on nothing matches and `goal` is set to 0.
    for (const auto& step : kSteps)
        if (fame < step.goal)
        {
            goal = step.goal;
            return step.achievement;
        }
    goal = 0;
    return nullptr;
}

void CComponentFame::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        m_Sweep.Clear();
        m_Fame.assign(owner != nullptr ? owner->GetCountLimit() : 0, 0u);
        break;
    case kGameMessageClear:
        m_Sweep.Clear();
        // Swapping with an empty temporary gives the memory back, which clear() would not promise.
        std::vector<uint32_t>().swap(m_Fame);
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // The order written here, sweep then fame, is the order ReadRecord relies on.
            m_Sweep.Write(*writer);
            WriteCompressedVector32(*writer, m_Fame);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadRecord(*reader))
            {
                // A failed read may have replaced part of the state, so both parts go back to what
                // a create message leaves.
                m_Sweep.Clear();
                m_Fame.assign(owner != nullptr ? owner->GetCountLimit() : 0, 0u);
                ReportSavedGameReadFailure();
            }
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageDay:
        m_Sweep.OnHour(m_Visitor, kFameSweepMinutes);
        // Read after the sweep call, so that fame added there already counts towards the
        // achievement.
        if (const char* achievement = FameAchievementFor(GetFame(0)))
            UnlockAchievement(achievement);
        break;
    case kGameMessageSeason:
    {
        uint32_t goal = 0;
        const uint32_t fame = GetFame(0);
        if (const char* achievement = FameProgressFor(fame, goal))
            UpdateAchievementProgress("QZ_FAME", achievement, fame, goal);
        break;
    }
    default:
        break;
    }
}

bool CComponentFame::ReadRecord(CStreamReader& reader)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(u"Component:Fame");
    SetStreamFormOwner(path);
    if (!m_Sweep.Read(reader, limit, path.c_str()))
        return false;
    if (owner != nullptr)
        m_Sweep.KeepLive(owner->GetUsedIds());
    if (!ReadCompressedVector32(reader, m_Fame, limit))
        return false;
    // A record with fewer entries than the owner's limit is padded with zeros; ids beyond the end
    // would otherwise never gain fame.
    if (m_Fame.size() < limit)
        m_Fame.resize(limit, 0u);
    return true;
}

bool CComponentFame::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    // The slot is zeroed on creation rather than destruction, so a reused id does not inherit its
    // predecessor's fame.
    if (code == kInstanceMessageCreated)
        SetFame(id, 0);
    else if (code == kInstanceMessageDestroyed)
        m_Sweep.OnInstanceDestroyed(id);
    return true;
}

void CComponentFame::AppendDebugText(uint16_t id, std::u16string& text)
{
    const std::string line = "Fame:  " + std::to_string(GetFame(id)) + "\n";
    text.append(line.begin(), line.end());
}

// ---- Population -----------------------------------------------------------------------------------

namespace
{
/// The living-people list of a group instance; null when the entity has no group component.
const std::vector<uint32_t>* HumanMembersOf(CEntityBase& group, uint16_t id)
{
    auto* component = dynamic_cast<CComponentGroup*>(group.GetComponentOfKind(kComponentKindGroup));
    return component != nullptr ? component->GetHumanMembers(id) : nullptr;
}

// Either sign is enough: membership of a work group, or a current goal that resolves to a task
// entity. A work component without a group still falls through to the goal.
bool IsWorking(CEntity& member, uint16_t id)
{
    if (auto* work = dynamic_cast<CInstanceGroupLink*>(member.GetComponentOfKind(kComponentKindWork)))
        if (work->GetGroup(id) != kNoInstanceHandle)
            return true;
    auto* actor = dynamic_cast<CComponentActor*>(member.GetComponentOfKind(kComponentKindActor));
    if (actor == nullptr)
        return false;
    const uint32_t goal = actor->GetCurrentGoal(id);
    CEntity* goalEntity = IsInstanceHandle(goal) ? ResolveInstanceEntity(goal) : nullptr;
    return goalEntity != nullptr && goalEntity->GetKind() == kEntityKindTask;
}
}

CPopulationCounts CountPopulation(CEntityBase& group, uint16_t id)
{
    CPopulationCounts counts;
    const std::vector<uint32_t>* members = HumanMembersOf(group, id);
    if (members == nullptr)
        return counts;
    CEntityTrait* pregnant = TraitNamed(u"Pregnant");
    CEntityTrait* baby = TraitNamed(u"Baby");
    uint32_t living = 0;
    for (uint32_t member : *members)
    {
        CEntity* entity = ResolveLiveInstanceEntity(member);
        if (entity == nullptr)
            continue;
        const uint16_t memberId = HandleInstanceId(member);
        ++living;
        auto* sex = dynamic_cast<CInstanceSexValue*>(entity->GetComponentOfKind(kComponentKindSex));
        // Anything but the value 1, including a missing component, counts as female, so male and
        // female always add up to the living.
        if (sex != nullptr && sex->GetSexValue(memberId) == 1)
            ++counts.male;
        else
            ++counts.female;
        if (auto* age = dynamic_cast<CAgeQuery*>(entity->GetComponentOfKind(kComponentKindAge)))
        {
            const float years = age->GetAgeOf(memberId);
            const F32X3 stages = age->GetAgeStageThresholds();
            // Checked from the oldest stage down. With thresholds of, say, 3, 15 and 50, age 20 is
            // adult, while age 2 falls in none of the three counts.
            if (years >= stages.z)
                ++counts.old;
            else if (years >= stages.y)
                ++counts.adult;
            else if (years >= stages.x)
                ++counts.young;
        }
        if (IsWorking(*entity, memberId))
            ++counts.working;
        if (pregnant != nullptr && HasTrait(entity, memberId, pregnant))
            ++counts.pregnant;
        if (baby != nullptr && HasTrait(entity, memberId, baby))
            ++counts.baby;
    }
    // Each living member adds at most one to `working`, so this cannot go below zero. Babies are
    // counted through the member with the trait: 20 living, 12 working and 3 with babies give 8
    // idle and a total of 23.
    counts.idle = living - counts.working;
    counts.total = living + counts.baby;
    return counts;
}

uint32_t CountFactionPeople()
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return 0;
    return CountPopulation(*faction, 0).total;
}

// Progress is reported only at some counts: even ones below 25, multiples of 5 below 50, multiples
// of 10 below 100. The other counts above a goal request the earlier unlock again, which covers a
// tribe that jumps from 24 to 26 without ever being exactly 25.
void UpdatePopulationAchievements(uint32_t people)
{
    if (people < 25)
    {
        if (people % 2 == 0)
            UpdateAchievementProgress("QZ_POPULATION", "QZ_POPULATION_0", people, 25);
    }
    else if (people == 25)
        UnlockAchievement("QZ_POPULATION_0");
    else if (people < 50)
    {
        if (people % 5 == 0)
            UpdateAchievementProgress("QZ_POPULATION", "QZ_POPULATION_1", people, 50);
        else
            UnlockAchievement("QZ_POPULATION_0");
    }
    else if (people == 50)
        UnlockAchievement("QZ_POPULATION_1");
    else if (people < 100)
    {
        if (people % 10 == 0)
            UpdateAchievementProgress("QZ_POPULATION", "QZ_POPULATION_2", people, 100);
        else
            UnlockAchievement("QZ_POPULATION_1");
    }
    else
        UnlockAchievement("QZ_POPULATION_2");
}

void FillPopulationPanel(CEntityBase& group, uint16_t id, CNode* panel)
{
    CNode* faction = FameChild(FameChild(panel, u"Group"), u"Faction");
    if (faction == nullptr)
        return;
    const CPopulationCounts counts = CountPopulation(group, id);
    const struct
    {
        const char16_t* name;
        uint32_t count;
    } kRows[] = {{u"Male", counts.male},       {u"Female", counts.female},   {u"Young", counts.young},
                 {u"Adult", counts.adult},     {u"Old", counts.old},         {u"Working", counts.working},
                 {u"Idle", counts.idle},       {u"Pregnant", counts.pregnant}, {u"Baby", counts.baby},
                 {u"Total", counts.total}};
    // `faction` is a raw pointer, so the handle is tested before each row; if the node goes away
    // between writes, the remaining rows are dropped.
    const CHandle keep(faction->GetHandle());
    for (const auto& row : kRows)
    {
        if (!keep.IsAlive())
            return;
        // Capped before the cast, as a larger count would turn negative in the signed panel value.
        if (CNode* child = FameChild(faction, row.name))
            SetPanelNodeInteger(child, static_cast<int32_t>(std::min<uint32_t>(row.count, INT32_MAX)));
    }
}
