/*
 * Keeps, for each row of its owner, a list of jobs sorted by key, a priority setting and a count
 * of booked workers. Jobs enter and leave through registration; vacancy tests weigh the bookings
 * against a limit worked out from the kind of owner, and may let a better worker in past it.
 * Composed priorities come from walking up the memberships to a work group. Entity events size,
 * save and load the rows, so they must come before a row is used, while instance messages set up
 * new rows, destroy jobs and fill the panels.
 */
#include "game/sim/work/TaskSet.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "engine/core/ChangeStamp.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityText.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/work/Task.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_set>

namespace
{
/// The membership component's kind (the groups an instance belongs to).
constexpr uint32_t kTaskSetMemberKind = 14;
/// The group slot component (kind 39) whose listed instances' jobs join the task panel.
constexpr uint32_t kTaskSetGroupSlotKind = 39;
/// The priority walk's longest chain: a walk this deep has met a circle.
constexpr uint32_t kTaskSetMaxWalk = 256;
/// The properties every node has before its own: a UI node's value is the next one.
constexpr size_t kTaskSetBaseNodeProperties = 6;
/// Lowest composed priority: a row is never quite worthless.
constexpr float kTaskSetMinPriority = 0.01f;
/// The "UIGroup" options the task panel reads.
constexpr uint32_t kTaskSetUiGroupHidden = 1;
// A job with another index than this or the hidden one gets a panel entry of its own.
constexpr uint32_t kTaskSetUiGroupGrouped = 2;

/// round(x), halves away from zero, saturated to the u32 range (a float beyond it, or not a
/// number, has no integer to convert to).
uint32_t RoundToU32(float value)
{
    if (!(value > 0.0f))
        return 0;
    const float rounded = std::round(value);
    // 4294967040 is the largest float below 2^32; from there on the result is clamped instead of
    // cast. Below it 2.5 gives 3.
    if (rounded >= 4294967040.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(rounded);
}

// Keeps a computed limit from closing a row altogether: 0.3 rounds to 0 and comes out as 1.
uint32_t AtLeastOne(uint32_t value)
{
    return value == 0 ? 1u : value;
}

CNode* TaskSetChild(CNode* node, const char16_t* name)
{
    // A null node gives null, so lookups can be nested without a test at each level.
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The value property of a UI node (its first own property), null when none.
CProperty* TaskSetValueOf(CNode* node)
{
    if (node == nullptr || node->GetPropertyCount() <= kTaskSetBaseNodeProperties)
        return nullptr;
    return node->GetPropertyAt(kTaskSetBaseNodeProperties).As<CProperty>();
}

void SetTaskSetNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

/// The owner's membership list of a row, null when none.
const std::vector<uint32_t>* FirstGroups(CEntityBase& entity, uint16_t row)
{
    const auto* members = dynamic_cast<const CInstanceGroupList*>(entity.GetComponentOfKind(kTaskSetMemberKind));
    return members != nullptr ? members->GetGroups(row) : nullptr;
}

/// The group link (the work link, the owner link) of an instance; -1 without that component.
uint32_t LinkedGroupOf(CEntityBase& entity, uint32_t kind, uint16_t row)
{
    const auto* link = dynamic_cast<const CInstanceGroupLink*>(entity.GetComponentOfKind(kind));
    return link != nullptr ? link->GetGroup(row) : kNoInstanceHandle;
}

/// What a work group tells the task set of an instance: its job count and its limit.
const CWorkGroupJobs* JobsOf(CEntityBase& entity)
{
    // The entity itself is asked first, and its group component only when it does not tell the
    // counts.
    if (const auto* jobs = dynamic_cast<const CWorkGroupJobs*>(&entity))
        return jobs;
    return dynamic_cast<const CWorkGroupJobs*>(entity.GetComponentOfKind(kComponentKindGroup));
}

/// min(job count, JobLimit) of a work group row; unlimited while the group tells neither.
uint32_t EffectiveJobLimit(CEntityBase& group, uint16_t row)
{
    const CWorkGroupJobs* jobs = JobsOf(group);
    if (jobs == nullptr)
        return kTaskSetUnlimited;
    // Seven jobs under a limit of 5 give 5; two jobs under the same limit give 2.
    return std::min(jobs->GetJobCount(row), jobs->GetJobLimit());
}
} // namespace

CComponentTaskSet* FindTaskSet(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentTaskSet*>(entity->GetComponentOfKind(kComponentKindTaskSet))
                             : nullptr;
}

namespace
{
// Adds up what the worker is worth at the jobs below a row, going down through jobs that have task
// sets and through group members. The priority and the disabled state only decide whether a row
// counts; they do not scale the sum. The visited set and the depth are shared by the whole
// recursion.
float SumJobValueOnce(CEntityBase& entity, uint16_t row, CEntity& worker, uint16_t workerRow, uint32_t& count,
                      std::unordered_set<uint32_t>& visited, uint32_t depth)
{
    CComponentTaskSet* set = FindTaskSet(&entity);
    // A chain deeper than any the game makes is a damaged save too, and is not followed.
    if (set == nullptr || depth > kTaskSetMaxWalk)
        return 0.0f;
    // Each instance is summed once: a job or member that leads back to one already summed (a
    // damaged save) would otherwise recurse for ever.
    if (auto* instances = dynamic_cast<CEntity*>(&entity);
        instances != nullptr && !visited.insert(instances->GetInstanceHandle(row)).second)
        return 0.0f;
    const float priority = set->ComputePriority(row);
    if (!(priority != 0.0f) || std::isnan(priority))
        return 0.0f;
    // A disabled row contributes neither its own jobs nor those of its members.
    if (const auto* disabled = dynamic_cast<const CComponentDisabled*>(entity.GetComponentOfKind(4)))
        if (disabled->IsDisabled(row))
            return 0.0f;
    float sum = 0.0f;
    const uint32_t jobs = set->GetJobCount(row);
    for (uint32_t at = 0; at < jobs; ++at)
    {
        const uint32_t job = set->GetJob(row, at);
        auto* task = ResolveEntityHandleAs<CGoal>(job);
        if (task == nullptr || !task->IsInstanceLive(HandleInstanceId(job)))
            continue;
        // A job with a task set is gone into instead of being valued itself, so the count holds
        // just the jobs at the ends. The caller's average is taken over those.
        if (FindTaskSet(task) != nullptr)
            sum += SumJobValueOnce(*task, HandleInstanceId(job), worker, workerRow, count, visited, depth + 1);
        else
        {
            sum += task->GetJobValue(HandleInstanceId(job), worker, workerRow);
            ++count;
        }
    }
    if (const auto* group = dynamic_cast<const CGroupMembers*>(entity.GetComponentOfKind(kComponentKindGroup)))
        if (const std::vector<uint32_t>* members = group->GetMembers(row))
        {
            // The recursion calls into other entities, so the walk uses a copy that a change of
            // the group's list cannot invalidate.
            const std::vector<uint32_t> copy = *members;
            for (uint32_t member : copy)
                if (CEntity* memberEntity = ResolveInstanceEntity(member);
                    memberEntity != nullptr && HandleInstanceId(member) != kNoInstanceId)
                    sum += SumJobValueOnce(*memberEntity, HandleInstanceId(member), worker, workerRow, count,
                                           visited, depth + 1);
        }
    return sum;
}
} // namespace

// The count is added to and not reset, so a caller that wants an average must pass it in as 0.
float SumJobValue(CEntityBase& entity, uint16_t row, CEntity& worker, uint16_t workerRow, uint32_t& count)
{
    std::unordered_set<uint32_t> visited;
    return SumJobValueOnce(entity, row, worker, workerRow, count, visited, 0);
}

// ---- Construction ---------------------------------------------------------------------------------

CComponentTaskSet::CComponentTaskSet()
    : CComponentSet(u"TaskSet", kComponentKindTaskSet, kComponentKindTaskSet),
      m_VacantLimit(u"TaskVacantLimit", 0u, 0xFFFFFFFFu, 0u, PropertyFlagCopied | PropertyFlagSaved)
{
    // The same property is named here, in the destructor and in the owner change; one added here
    // belongs in those places too.
    AddComponentProperties({&m_VacantLimit});
}

CComponentTaskSet::~CComponentTaskSet()
{
    ReleaseProperties({&m_VacantLimit});
}

void CComponentTaskSet::SetOwner(CNode* node)
{
    // The property leaves the old owner before the base switches owners and joins the new one
    // after it, since both helpers work on the owner of the moment.
    LeaveOwnerWith(node, {&m_VacantLimit});
    CComponentSet::SetOwner(node);
    JoinOwnerWith({&m_VacantLimit});
}

// ---- The set --------------------------------------------------------------------------------------

int32_t CComponentTaskSet::Register(uint16_t row, uint32_t job, uint32_t key)
{
    // Keys and entries are parallel arrays: index n of one belongs to index n of the other, and
    // the keys stay sorted for the binary searches. With keys 2, 5, 5, 9 a new 5 goes in at index
    // 1.
    if (row >= m_Keys.size())
        return -1;
    // Before equal keys: among jobs under one key the newest is found first.
    std::vector<uint32_t>& keys = m_Keys[row];
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    // The index is taken before the insert, which invalidates the iterator.
    const auto index = at - keys.begin();
    keys.insert(at, key);
    m_Entries[row].insert(m_Entries[row].begin() + index, {HandleInstanceId(job), HandleTypeId(job)});
    return static_cast<int32_t>(index);
}

int32_t CComponentTaskSet::Unregister(uint16_t row, uint32_t job, uint32_t key)
{
    const int32_t at = CComponentSet::Unregister(row, job, key);
    // Panels are refreshed only when an entry was really taken out.
    if (at >= 0)
        RefreshPanels(row);
    return at;
}

uint32_t CComponentTaskSet::GetJobCount(uint16_t row) const
{
    return row < m_Entries.size() ? static_cast<uint32_t>(m_Entries[row].size()) : 0u;
}

uint32_t CComponentTaskSet::GetJob(uint16_t row, uint32_t index) const
{
    if (row >= m_Entries.size() || index >= m_Entries[row].size())
        return kNoInstanceHandle;
    const CComponentSetEntry& entry = m_Entries[row][index];
    return MakeInstanceHandle(entry.typeId, entry.id);
}

// Walks from the back, where `kept` counts the tail entries already stepped over: with 4 entries
// and 1 kept, index 2 is next. The sizes are read afresh on each pass because a death can remove
// more than its own entry.
template <class TPick>
void CComponentTaskSet::DestroyTasksWhere(uint16_t row, TPick destroy)
{
    // Each job takes its own entry out as it dies. An entry that stays (its entity is gone, or
    // the job does not find itself under its key) is stepped over, so the walk always ends.
    size_t kept = 0;
    while (row < m_Entries.size() && kept < m_Entries[row].size())
    {
        const size_t before = m_Entries[row].size();
        const CComponentSetEntry entry = m_Entries[row][before - 1 - kept];
        CEntity* entity = ResolveInstanceEntity(MakeInstanceHandle(entry.typeId, entry.id));
        if (entity == nullptr || entry.id == kNoInstanceId || !entity->IsInstanceLive(entry.id) || !destroy(*entity))
        {
            ++kept;
            continue;
        }
        // A job's death may take the owner, and this component with it, so the owner's handle is
        // tested before the members are read again.
        const CHandle keep(GetOwner() != nullptr ? GetOwner()->GetHandle() : CHandle());
        entity->DestroyInstance(entry.id, nullptr, nullptr);
        if (!keep.IsAlive() || GetOwner() == nullptr)
            return;
        // An unchanged size means the dead job left its entry behind; without this step the same
        // entry would be picked for ever.
        if (row < m_Entries.size() && m_Entries[row].size() == before)
            ++kept;
    }
}

void CComponentTaskSet::DestroyAllTasks(uint16_t row)
{
    DestroyTasksWhere(row, [](CEntity&) { return true; });
}

void CComponentTaskSet::DestroyTasksUnder(uint16_t row, uint32_t key)
{
    if (row >= m_Keys.size())
        return;
    // The jobs under the key are picked first: each death changes the row.
    std::vector<uint32_t> jobs;
    const std::vector<uint32_t>& keys = m_Keys[row];
    // The search lands on the first of the equal keys, and the walk ends at the first different
    // one.
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
        jobs.push_back(GetJob(row, static_cast<uint32_t>(at - keys.begin())));
    const CHandle keep(GetOwner() != nullptr ? GetOwner()->GetHandle() : CHandle());
    // Going backwards destroys the job registered first under the key before the newer ones. An
    // earlier death can take a later job or the owner along, hence the tests on each pass.
    for (auto job = jobs.rbegin(); job != jobs.rend() && keep.IsAlive(); ++job)
        if (CEntity* entity = ResolveInstanceEntity(*job);
            entity != nullptr && entity->IsInstanceLive(HandleInstanceId(*job)))
            entity->DestroyInstance(HandleInstanceId(*job), nullptr, nullptr);
}

// ---- Vacancies ------------------------------------------------------------------------------------

uint32_t CComponentTaskSet::ComputeOverrideLimit(float priority, uint32_t limit)
{
    // The factors 2 and 0.5 cancel out, so the limit is scaled by the priority itself: 4 at
    // priority 0.5 gives 2, at 1.0 gives 4.
    const float v = std::max(priority, kTaskSetPriorityFloor);
    return AtLeastOne(RoundToU32(v * 2.0f * static_cast<float>(limit) * 0.5f));
}

// Gives the number of workers a row takes. It uses the row's own setting, not the priority
// composed from the memberships above it.
uint32_t CComponentTaskSet::GetVacancyLimit(uint16_t row)
{
    const float v = std::max(GetPriorityValue(row), kTaskSetPriorityFloor);
    // A set limit goes before the rules for the owner's kind; 0 means that none is set.
    if (const uint32_t limit = m_VacantLimit.Get(); limit != 0)
        return ComputeOverrideLimit(v, limit);
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return kTaskSetUnlimited;
    switch (owner->GetKind())
    {
    case kEntityKindTask:
        // A job's own worker limit is taken as it is, without the priority.
        if (auto* task = dynamic_cast<CGoal*>(owner))
            return task->GetWorkerLimit(row);
        return kTaskSetUnlimited;
    case kEntityKindFaction:
    {
        // A faction row has one place for each member, and none when it has no member list.
        const auto* group = dynamic_cast<const CGroupMembers*>(owner->GetComponentOfKind(kComponentKindGroup));
        const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(row) : nullptr;
        return members != nullptr ? static_cast<uint32_t>(members->size()) : 0u;
    }
    case kEntityKindWork:
        return EffectiveJobLimit(*owner, row);
    case kEntityKindArea:
    {
        auto* area = dynamic_cast<CArea*>(owner);
        if (area == nullptr)
            return kTaskSetUnlimited;
        // Farms grow with the number of cells, the other areas with its square root. At 100 cells
        // and priority 0.5, where the last line multiplies by 1, a farm takes 3 workers (3.1
        // rounded), a chop area 2 and another area 5. The lower bound of 1 keeps tiny areas from
        // shrinking further.
        const float n = static_cast<float>(area->GetLocation().GetCellList(row).Size());
        float z = 1.0f;
        if (dynamic_cast<CEntityAreaFarm*>(area) != nullptr)
            z = std::max(n * 0.031f, 1.0f);
        else if (dynamic_cast<CEntityAreaChop*>(area) != nullptr)
            z = std::max(std::sqrt(n) * 0.2f, 1.0f);
        else
            z = std::max(std::sqrt(n) * 0.5f, 1.0f);
        return AtLeastOne(RoundToU32(z * v * 2.0f));
    }
    case kEntityKindConstruction:
    {
        // The diagonal of the footprint sets the size: 6 by 8 has a diagonal of 10, which at
        // priority 0.5 gives 3 workers. An owner without a footprint counts as 1 by 1.
        auto* footprint = dynamic_cast<CComponentLocationFootprint*>(CComponentLocation::Of(owner));
        const U32X2 size = footprint != nullptr ? footprint->SizeProperty().Get() : U32X2{1, 1};
        const float w = static_cast<float>(size.x);
        const float h = static_cast<float>(size.y);
        return AtLeastOne(RoundToU32(v * 2.0f * std::max(std::sqrt(w * w + h * h) * 0.3f, 1.0f)));
    }
    default:
        return kTaskSetUnlimited;
    }
}

// Below the limit the answer is yes at once. At a full row the rest decides whether this worker
// may still come in, by rules that differ between work groups and other owners.
bool CComponentTaskSet::HasVacancyFor(uint16_t row, CEntity& worker, uint16_t workerRow)
{
    const uint32_t limit = GetVacancyLimit(row);
    if (limit == kTaskSetUnlimited || GetBooked(row) < limit)
        return true;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    const uint32_t self = owner->GetInstanceHandle(row);
    if (owner->GetKind() == kEntityKindWork)
    {
        if (worker.GetComponentOfKind(kComponentKindWorkLink) == nullptr)
            return false;
        // A worker who already belongs to this group keeps the place, however full the group is.
        if (LinkedGroupOf(worker, kComponentKindWorkLink, workerRow) == self)
            return true;
        uint32_t counted = 0;
        const float sum = SumJobValue(*owner, row, worker, workerRow, counted);
        // No job to count, or no value in them, refuses the worker before the members are
        // compared.
        const float average = counted != 0 ? sum / static_cast<float>(counted) : 0.0f;
        if (!(average > 0.0f))
            return false;
        // The weakest member: the smallest average job value among the row's members.
        float weakest = FLT_MAX;
        const auto* group = dynamic_cast<const CGroupMembers*>(owner->GetComponentOfKind(kComponentKindGroup));
        const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(row) : nullptr;
        if (members != nullptr)
        {
            const std::vector<uint32_t> copy = *members;
            for (uint32_t member : copy)
            {
                CEntity* memberEntity = ResolveInstanceEntity(member);
                if (memberEntity == nullptr || HandleInstanceId(member) == kNoInstanceId)
                    continue;
                uint32_t n = 0;
                // The members are measured at the same row's jobs as the newcomer, so the averages
                // can be compared.
                const float s = SumJobValue(*owner, row, *memberEntity, HandleInstanceId(member), n);
                weakest = std::min(weakest, n != 0 ? s / static_cast<float>(n) : 0.0f);
            }
        }
        // A member worth nothing at these jobs gives way to anybody with a value above 0. Without
        // members the weakest stays at FLT_MAX, and the test below refuses.
        if (weakest == 0.0f)
            return true;
        // The margin stops workers of nearly equal value from displacing each other: against a
        // weakest member of 0.40 an average of 0.50 gets in, one of 0.44 does not.
        return weakest + 0.05f < average;
    }
    // A worker whose workplace is this row is already part of it and is not turned away by the
    // full count.
    if (const CComponentActor* actor = FindActor(&worker); actor != nullptr && actor->GetWorkplace(workerRow) == self)
        return true;
    if (worker.GetComponentOfKind(kComponentKindWorkLink) == nullptr)
        return false;
    uint32_t group = kNoInstanceHandle;
    if (owner->GetKind() == kEntityKindTask)
    {
        // A job names its group through its owner; areas, constructions and the like name it
        // through their owner link.
        auto* task = dynamic_cast<CGoal*>(owner);
        group = task != nullptr ? task->GetOwnerOf(row) : kNoInstanceHandle;
    }
    else
        group = LinkedGroupOf(*owner, kComponentKindOwnerLink, row);
    CEntity* groupEntity = ResolveInstanceEntity(group);
    if (groupEntity == nullptr || HandleInstanceId(group) == kNoInstanceId || groupEntity->GetKind() != kEntityKindWork)
        return false;
    // A member of the owning group gets no extra place at a full row; the last test is for workers
    // from outside it.
    if (LinkedGroupOf(worker, kComponentKindWorkLink, workerRow) == group)
        return false;
    CComponentTaskSet* groupSet = FindTaskSet(groupEntity);
    const uint16_t groupRow = HandleInstanceId(group);
    const uint32_t booked = groupSet != nullptr ? groupSet->GetBooked(groupRow) : 0u;
    // An outsider is let in just when the group's own bookings equal its effective limit. A group
    // without a task set counts as having 0 booked.
    return booked == EffectiveJobLimit(*groupEntity, groupRow);
}

// ---- Priorities -----------------------------------------------------------------------------------

float CComponentTaskSet::ComposePriority(const std::vector<float>& outermostFirst)
{
    // With no set met, the row counts as neutral.
    if (outermostFirst.empty())
        return 1.0f;
    // The outermost setting gives the base, doubled so that 0.5 means 1. Inner settings shift it
    // by their distance from 0.5, with less weight the deeper they lie: 0.5 then 1.0 gives 1 +
    // 0.25 = 1.25, and a further 1.0 adds 0.125 for 1.375.
    const float x = std::max(outermostFirst[0], kTaskSetPriorityFloor) * 2.0f;
    float sum = 0.0f;
    for (size_t i = 1; i < outermostFirst.size(); ++i)
        sum += (outermostFirst[i] - 0.5f) * 0.5f / static_cast<float>(i) * x;
    return std::max(x + sum, kTaskSetMinPriority);
}

// Collects the settings of the levels above a row and composes them into one priority. The walk
// follows the first group of each level and ends at a work group, at a level without groups or at
// a handle that does not resolve.
float CComponentTaskSet::ComputePriority(uint16_t row)
{
    CEntity* entity = GetOwnerEntity();
    if (entity == nullptr)
        return 1.0f;
    uint32_t level = entity->GetInstanceHandle(row);
    // A job starts at its owner, so a setting of its own is not part of the result.
    if (entity->GetKind() == kEntityKindTask)
        if (auto* task = dynamic_cast<CGoal*>(entity))
            level = task->GetOwnerOf(row);
    // The walk collects the settings innermost first; a chain that comes back to a level it
    // passed (a damaged save or mod) stops there.
    std::vector<float> values;
    std::unordered_set<uint32_t> visited;
    while (level != kNoInstanceHandle)
    {
        CEntity* levelEntity = ResolveInstanceEntity(level);
        const uint16_t levelRow = HandleInstanceId(level);
        if (levelEntity == nullptr || levelRow == kNoInstanceId)
            break;
        if (!visited.insert(level).second || visited.size() > kTaskSetMaxWalk)
        {
            // The warning is given once per component, since this can run often and would repeat
            // the same message.
            if (!m_WarnedCycle)
            {
                m_WarnedCycle = true;
                PrintLog(kLogWarning, u"%ls: the memberships above instance %u come back on themselves",
                         entity->GetPathText().c_str(), static_cast<uint32_t>(row));
            }
            break;
        }
        if (CComponentTaskSet* set = FindTaskSet(levelEntity))
            values.push_back(set->GetPriorityValue(levelRow));
        // The work group's setting has been taken by now; what lies above it does not count.
        if (levelEntity->GetKind() == kEntityKindWork)
            break;
        const std::vector<uint32_t>* groups = FirstGroups(*levelEntity, levelRow);
        level = groups != nullptr && !groups->empty() ? groups->front() : kNoInstanceHandle;
    }
    // The composition gives the first value the greatest weight, so the order must be turned round
    // to outermost first.
    std::reverse(values.begin(), values.end());
    return ComposePriority(values);
}

float CComponentTaskSet::GetScaledPriority(uint16_t row) const
{
    // This is the row's own setting on the composed scale, without the walk through the
    // memberships.
    return std::max(GetPriorityValue(row), kTaskSetPriorityFloor) * 2.0f;
}

// Common labour has its full priority until daylight passes a threshold, then falls evenly to 0 at
// full daylight. The labour time policy lowers that threshold from 0.65 at 0 to 0.10 at 1.
float CComponentTaskSet::ComputeLaborPriority(float laborTime, float laborCommon, float daylight)
{
    const float c = 0.65f - laborTime * laborTime * 0.55f;
    // A policy that moves the threshold to 1 leaves no working day to fall over.
    if (!(c < 1.0f))
        return laborCommon * 2.5f;
    // With a labour time of 0 and daylight 0.825 the share is 0.175 / 0.35 = 0.5; a common labour
    // of 0.4 then gives 0.4 * 0.5 * 2.5 = 0.5.
    const float share = (std::min(std::max(c, daylight), 1.0f) - c) / (1.0f - c);
    return laborCommon * (1.0f - share) * 2.5f;
}

void CComponentTaskSet::UpdateLaborPriority()
{
    CEntity* owner = GetOwnerEntity();
    // Other kinds of owner keep the setting the player or the creator gave them.
    if (owner == nullptr || owner->GetKind() != kEntityKindFaction || m_Priority.empty())
        return;
    CEntityFaction* player = FindPlayerFaction();
    const bool live = player != nullptr && player->IsInstanceLive(0);
    CEntityTrait* laborTime = FindTrait(CName(u"LaborTime"), CName(u"Policy"));
    CEntityTrait* laborCommon = FindTrait(CName(u"LaborCommon"), CName(u"Policy"));
    // Without the policies' definitions there is nothing to work the priority out from: the
    // people's jobs keep the priority they have.
    if (laborTime == nullptr || laborCommon == nullptr)
        return;
    // Without a live player faction both policies read as 0, which makes the priority 0. Without a
    // local map the daylight is 0, so the full value applies.
    const float t = live ? GetTraitValue(player, 0, laborTime) : 0.0f;
    const float c = live ? GetTraitValue(player, 0, laborCommon) : 0.0f;
    CEntityLocal* map = GetEntityLocal();
    const float d = map != nullptr ? map->GetDaylight() : 0.0f;
    SetPriorityValue(0, ComputeLaborPriority(t, c, d));
}

// ---- Booking and the setting ----------------------------------------------------------------------

void CComponentTaskSet::Book(uint16_t row)
{
    if (row >= m_Booked.size())
        return;
    // The count stops at its largest value instead of wrapping to 0, which would make a full row
    // look empty.
    if (m_Booked[row] != 0xFFFFFFFFu)
        ++m_Booked[row];
    RefreshPanels(row);
}

void CComponentTaskSet::Unbook(uint16_t row)
{
    if (row >= m_Booked.size())
        return;
    // A release without a booking (a worker counted before a load) must not wrap the count.
    if (m_Booked[row] != 0)
        --m_Booked[row];
    RefreshPanels(row);
}

void CComponentTaskSet::SetBooked(uint16_t row, uint32_t count)
{
    // Unlike booking and releasing, this leaves the panels as they are.
    if (row < m_Booked.size())
        m_Booked[row] = count;
}

float CComponentTaskSet::GetPriorityValue(uint16_t row) const
{
    return row < m_Priority.size() ? m_Priority[row] : kTaskSetNeutralPriority;
}

bool CComponentTaskSet::SetPriorityValue(uint16_t row, float value)
{
    if (row >= m_Priority.size())
        return false;
    // A NaN would pass through the std::max calls, which keep their first argument when the
    // comparison is false, and so spread into every limit and priority built on it.
    if (!std::isfinite(value))
    {
        CEntity* owner = GetOwnerEntity();
        PrintLog(kLogWarning, u"%ls: a priority that is not a finite number is refused",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
        return false;
    }
    m_Priority[row] = value;
    return true;
}

// ---- Events ---------------------------------------------------------------------------------------

void CComponentTaskSet::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
    {
        // The base sizes the job lists first; the priorities and bookings get the same number of
        // rows. The 0 written here is replaced by a real setting when an instance is created.
        CComponentSet::OnEvent(code, payload);
        CEntity* owner = GetOwnerEntity();
        const size_t rows = owner != nullptr ? owner->GetCountLimit() : 0;
        m_Priority.assign(rows, 0.0f);
        m_Booked.assign(rows, 0u);
        break;
    }
    case kGameMessageClear:
        CComponentSet::OnEvent(code, payload);
        m_Priority.clear();
        m_Booked.clear();
        break;
    case kGameMessageWrite:
        // The record is written and read whole by this class, so these two codes are not passed on
        // to the base as they arrive.
        WriteRecord(payload);
        break;
    case kGameMessageRead:
        ReadRecord(payload);
        break;
    case kGameMessageMinute:
        UpdateLaborPriority();
        break;
    default:
        break;
    }
}

void CComponentTaskSet::WriteRecord(void* payload)
{
    CStreamWriter* writer = GameMessageWriter(kGameMessageWrite, payload);
    if (writer == nullptr)
        return;
    // Entries are saved as full handles, type and id in one number, in the order of the keys that
    // follow them.
    std::vector<std::vector<uint32_t>> handles(m_Entries.size());
    for (size_t row = 0; row < m_Entries.size(); ++row)
        for (const CComponentSetEntry& entry : m_Entries[row])
            handles[row].push_back(MakeInstanceHandle(entry.typeId, entry.id));
    // The reader takes these four parts in the same order, so a change here needs the same change
    // there. The chain stops at the first write that fails.
    WriteCompressedVector32(*writer, m_Priority) && WriteCompressedVector32(*writer, m_Booked) &&
        WriteVectorList32(*writer, handles) && WriteVectorList32(*writer, m_Keys);
}

void CComponentTaskSet::ReadRecord(void* payload)
{
    CStreamReader* reader = GameMessageReader(kGameMessageRead, payload);
    if (reader == nullptr)
        return;
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    // The rows come back sized and empty, then filled in saved order.
    CComponentSet::OnEvent(kGameMessageCreate, nullptr);
    m_Priority.assign(limit, 0.0f);
    m_Booked.assign(limit, 0u);
    // The parts are read into locals, so a record that turns out damaged halfway leaves no mixture
    // of old and new rows.
    std::vector<float> priority;
    std::vector<uint32_t> booked;
    std::vector<std::vector<uint32_t>> handles;
    std::vector<std::vector<uint32_t>> keys;
    bool read = ReadCompressedVector32Inline(*reader, priority, limit) &&
                ReadCompressedVector32Inline(*reader, booked, limit) && ReadVectorList32(*reader, handles, limit) &&
                ReadVectorList32(*reader, keys, limit);
    const char16_t* fault = nullptr;
    // A count that differs would leave keys without jobs, and unsorted keys would break the binary
    // searches. Such a record is refused whole rather than repaired.
    if (read && handles.size() != keys.size())
        fault = u"the task lists' handles and keys do not pair up";
    for (size_t row = 0; read && fault == nullptr && row < handles.size(); ++row)
    {
        if (handles[row].size() != keys[row].size())
            fault = u"the task lists' handles and keys do not pair up";
        else if (!std::is_sorted(keys[row].begin(), keys[row].end()))
            fault = u"a task list's keys are out of order";
        else
            for (uint32_t handle : handles[row])
                if (HandleInstanceId(handle) == kNoInstanceId)
                    fault = u"a task list names no instance";
    }
    if (read && fault != nullptr)
        read = FailStreamForm(fault);
    if (!read)
    {
        PrintLog(kLogWarning, u"%ls: the saved task set is damaged",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
        ReportSavedGameReadFailure();
        // The lists go back to empty, while the priorities and bookings still hold the zeros
        // assigned above.
        CComponentSet::OnEvent(kGameMessageCreate, nullptr);
        return;
    }
    // Rows beyond the end of a shorter saved array keep their 0.
    std::copy(priority.begin(), priority.end(), m_Priority.begin());
    std::copy(booked.begin(), booked.end(), m_Booked.begin());
    // A priority saved before non-finite values were refused reads as neutral.
    for (float& value : m_Priority)
        if (!std::isfinite(value))
            value = kTaskSetNeutralPriority;
    for (size_t row = 0; row < handles.size(); ++row)
    {
        m_Keys[row] = std::move(keys[row]);
        m_Entries[row].clear();
        for (uint32_t handle : handles[row])
            m_Entries[row].push_back({HandleInstanceId(handle), HandleTypeId(handle)});
    }
}

// ---- Instance messages ----------------------------------------------------------------------------

bool CComponentTaskSet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // This code is handled ahead of the range test below. The jobs are destroyed before the base
    // gets the message, while the row's list can still be walked.
    if (code == kInstanceMessageDestroyed)
    {
        DestroyAllTasks(id);
        return CComponentSet::OnInstanceMessage(id, code, argument, second);
    }
    // Relies on the numeric order of the message codes: a code outside this range is accepted
    // without any effect.
    if (code < kInstanceMessageCreated || code > kInstanceMessageControlChanged)
        return true;
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        // The priorities and bookings have the same number of rows, so this one test covers both
        // writes.
        if (id >= m_Priority.size())
            return true;
        m_Booked[id] = 0;
        float value = kTaskSetNeutralPriority;
        CEntity* creator = ResolveInstanceEntity(argument);
        // A new row takes over the setting of the instance that made it: a creator at 0.8 gives
        // 0.8. Without a live creator that has a task set it starts neutral.
        if (CComponentTaskSet* set = FindTaskSet(creator);
            set != nullptr && HandleInstanceId(argument) != kNoInstanceId && creator->IsInstanceLive(HandleInstanceId(argument)))
            value = set->GetPriorityValue(HandleInstanceId(argument));
        m_Priority[id] = std::isfinite(value) ? value : kTaskSetNeutralPriority;
        return true;
    }
    case kInstanceMessageDisabled:
        // Orders keep their jobs: they have task sets of their own.
        DestroyTasksWhere(id, [](CEntity& job) { return FindTaskSet(&job) == nullptr; });
        return true;
    case kInstanceMessageConstitutionLow:
        // Build and disband jobs stay on the row; the others go, including a job whose entity has
        // no node type.
        DestroyTasksWhere(id, [](CEntity& job) {
            const CNodeType* type = job.GetNodeType();
            return type == nullptr ||
                   (type->GetName() != CName(u"Entity:Task:Build") && type->GetName() != CName(u"Entity:Task:Disband"));
        });
        return true;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        FillTaskPanel(id, second);
        return true;
    case kInstanceMessagePanelUnbound:
        // The nested lookup gives null when the panel lacks either node, and then there is nothing
        // to unbind.
        if (CNode* pool = TaskSetChild(TaskSetChild(MessageNode(second), u"Task"), u"Pool"))
            UnbindPoolPanels(pool);
        return true;
    case kInstanceMessageControlChanged:
    {
        CNode* control = MessageNode(second);
        CNode* parent = control != nullptr ? control->GetParent() : nullptr;
        // The message can come from any control in the panel, so both the node's name and its
        // parent's must match before a value is taken as a priority.
        if (control == nullptr || parent == nullptr || control->GetNameText() != u"Priority" ||
            parent->GetNameText() != u"Task")
            return true;
        CProperty* value = TaskSetValueOf(control);
        if (value != nullptr && value->GetType() == ValueTypeF32)
            SetPriorityValue(id, static_cast<CPropertyF32*>(value)->Get());
        // The refresh also runs when the value was refused, so the panel shows the setting that is
        // kept.
        RefreshPanels(id);
        return true;
    }
    case kInstanceMessageTakeOver:
        RefreshPanels(id);
        return true;
    default:
        return true;
    }
}

// ---- Panel and debug text -------------------------------------------------------------------------

void CComponentTaskSet::FillTaskPanel(uint16_t row, MessageWord word)
{
    CNode* panel = MessageNode(word);
    CEntity* owner = GetOwnerEntity();
    if (panel == nullptr || owner == nullptr || row == kNoInstanceId)
        return;
    // Filling entries and setting text reach into other nodes and may take the panel down, so the
    // handle is tested again before each further part.
    const CHandle keep(panel->GetHandle());
    if (CNode* task = TaskSetChild(panel, u"Task"))
    {
        // The section is switched off for a row without jobs, and also when the pool ends up with
        // nothing to show, for example because the jobs are hidden ones.
        const bool any = GetJobCount(row) != 0;
        SetTaskSetNodeState(task, any);
        if (any)
            if (CNode* pool = TaskSetChild(task, u"Pool"))
                if (!FillPoolPanel(row, *pool))
                    SetTaskSetNodeState(task, false);
    }
    if (!keep.IsAlive())
        return;
    if (CNode* vacant = TaskSetChild(panel, u"Vacant"))
    {
        const uint32_t kind = owner->GetKind();
        const bool shown = kind == kEntityKindArea || kind == kEntityKindConstruction;
        SetTaskSetNodeState(vacant, shown);
        if (shown)
        {
            // Shows booked against allowed: two workers at a limit of 5 read "2/5".
            std::u16string text;
            FormatString(text, 64, u"%u/%u", GetBooked(row), GetVacancyLimit(row));
            SetUiText(*vacant, text);
        }
    }
    if (!keep.IsAlive())
        return;
    if (CNode* priority = TaskSetChild(TaskSetChild(panel, u"Task"), u"Priority");
        priority != nullptr && owner->GetKind() != kEntityKindFaction)
    {
        // A row without a faction counts as the player's own here. With a faction but no player
        // entity it counts as foreign, and the control is switched off.
        const uint32_t faction = LinkedGroupOf(*owner, kComponentKindFactionGroup, row);
        CEntityFaction* player = FindPlayerFaction();
        const bool foreign = faction != kNoInstanceHandle &&
                             (player == nullptr || faction != player->GetInstanceHandle(0));
        if (foreign)
            SetTaskSetNodeState(priority, false);
        else
        {
            // Showing the value must not come back as the player's change.
            priority->SetChangeCallback(nullptr, nullptr);
            if (CProperty* value = TaskSetValueOf(priority); value != nullptr && value->GetType() == ValueTypeF32)
                static_cast<CPropertyF32*>(value)->Set(GetPriorityValue(row));
            // The callback goes back on after the value is set, so that from here a change comes
            // from the player.
            SetPanelCallback(*owner, row, priority->GetHandle(), &PanelClickCallback);
        }
    }
    if (!keep.IsAlive())
        return;
    if (CNode* modified = TaskSetChild(panel, u"Modified"))
    {
        CProperty* value = TaskSetValueOf(modified);
        // An exact comparison is enough, because an untouched row holds the very constant it was
        // given. A node with a bool value gets the flag; another one is switched on or off
        // instead.
        const bool changed = GetPriorityValue(row) != kTaskSetNeutralPriority;
        if (value != nullptr && value->GetType() == ValueTypeBool)
            static_cast<CPropertyBool*>(value)->SetBool(changed);
        else
            SetTaskSetNodeState(modified, changed);
    }
}

// Lists the row's jobs as entries of the panel's pool, one for each job or one for each grouped
// type, and answers whether the section should stay shown.
bool CComponentTaskSet::FillPoolPanel(uint16_t row, CNode& poolNode)
{
    auto* pool = dynamic_cast<CGroupClone*>(&poolNode);
    CEntity* owner = GetOwnerEntity();
    // A node that is no clone pool cannot be filled, so the answer rests on the job count alone.
    if (pool == nullptr || owner == nullptr)
        return GetJobCount(row) != 0;
    const CHandle keepPool(pool->GetHandle());
    // Entries touched from here on stay; the rest are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    // The handles are gathered before anything is bound, so that binding cannot disturb the walk
    // through the lists. Jobs of the instances in the group slot follow the row's own.
    std::vector<uint32_t> jobs;
    for (uint32_t at = 0; at < GetJobCount(row); ++at)
        jobs.push_back(GetJob(row, at));
    if (const auto* slot = dynamic_cast<const CGroupMembers*>(owner->GetComponentOfKind(kTaskSetGroupSlotKind)))
        if (const std::vector<uint32_t>* listed = slot->GetMembers(row))
            for (uint32_t handle : *listed)
                if (CComponentTaskSet* set = FindTaskSet(ResolveInstanceEntity(handle)))
                    for (uint32_t at = 0; at < set->GetJobCount(HandleInstanceId(handle)); ++at)
                        jobs.push_back(set->GetJob(HandleInstanceId(handle), at));
    // Grouped task entities count their jobs in one entry, in the order they were first met.
    std::vector<std::pair<uint16_t, uint32_t>> grouped;
    std::vector<uint32_t> single;
    for (uint32_t job : jobs)
    {
        CEntity* entity = ResolveInstanceEntity(job);
        // A list may still hold a job that is gone, and such a handle must not become an entry.
        if (entity == nullptr || !entity->IsInstanceLive(HandleInstanceId(job)))
            continue;
        const uint32_t group = entity->UiGroupProperty().GetIndex();
        if (group == kTaskSetUiGroupHidden)
            continue;
        if (group != kTaskSetUiGroupGrouped)
        {
            single.push_back(job);
            continue;
        }
        const uint16_t type = HandleTypeId(job);
        // Jobs of types A, B, A give two entries, A with 2 and B with 1. The linear search keeps
        // that order, which a sorted map would lose.
        auto at = std::find_if(grouped.begin(), grouped.end(), [type](const auto& e) { return e.first == type; });
        if (at == grouped.end())
            grouped.push_back({type, 1u});
        else
            ++at->second;
    }
    const CHandle set = GetPanelSet(pool->GetParent(), false);
    const uint32_t self = owner->GetInstanceHandle(row);
    // The tag ties an entry to a job or a type, so the two uses below must pass tags that do not
    // collide. The pool is tested on each call because an earlier binding may have removed it.
    const auto bind = [&](CEntity& entity, uint16_t id, int32_t tag) -> CNode* {
        if (!keepPool.IsAlive())
            return nullptr;
        const CHandle item = pool->AcquireByTag(tag);
        if (!item.IsAlive())
            return nullptr;
        BindEntityPanel(entity, id, pool, item, set, CHandle());
        CNode* node = item.As<CNode>();
        if (node != nullptr)
            SetPanelHandle(*node, self);
        return node;
    };
    for (const auto& [type, count] : grouped)
    {
        CEntity* entity = ResolveInstanceEntity(MakeInstanceHandle(type, kNoInstanceId));
        if (entity == nullptr)
            continue;
        // A grouped entry stands for no single job, so it is bound without an instance, and its
        // tag is the type's handle with the empty id.
        if (CNode* item = bind(*entity, kNoInstanceId, static_cast<int32_t>(MakeInstanceHandle(type, kNoInstanceId))))
            if (CNode* shown = TaskSetChild(TaskSetChild(item, u"Property"), u"Count"))
            {
                std::u16string text;
                FormatString(text, 16, u"%u", count);
                SetUiText(*shown, text);
            }
    }
    for (uint32_t job : single)
        if (CEntity* entity = ResolveInstanceEntity(job))
            bind(*entity, HandleInstanceId(job), static_cast<int32_t>(job));
    if (!keepPool.IsAlive())
        return false;
    // Entries not touched since the stamp are let go. The answer decides whether the caller leaves
    // the section on.
    return UnbindPoolPanelsFrom(pool, stamp);
}

void CComponentTaskSet::AppendDebugText(uint16_t id, std::u16string& text)
{
    std::u16string line;
    // The priority shown is the composed one, while the limit beside it comes from the row's own
    // setting, so the two need not move together.
    FormatString(line, 128, u"Priority: %.2f Vacants: ( %u / %u )\n", static_cast<double>(ComputePriority(id)),
                 GetBooked(id), GetVacancyLimit(id));
    text += line;
    if (GetJobCount(id) == 0)
        return;
    text += GetTypeName();
    text += u" :\n";
    for (uint32_t at = 0; at < GetJobCount(id); ++at)
    {
        text += u"-";
        // A job whose entity is gone still gets its dash and line, which makes a stale entry
        // visible in the text.
        const uint32_t job = GetJob(id, at);
        // The entity's text starts afresh: it is made apart and appended.
        if (CEntity* entity = ResolveInstanceEntity(job))
        {
            std::u16string own;
            entity->GetDebugText(HandleInstanceId(job), own);
            text += own;
        }
        text += u"\n";
    }
}
