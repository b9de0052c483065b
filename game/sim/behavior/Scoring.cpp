// The scoring of an actor row's goals and of the tasks offered to a worker, the candidate list
// they end in, and the checks around the current goal: whether it is still valid and which
// workplace counts the row. Main thread only.
#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cfloat>

namespace
{
/// The chance that a worker with a group looks at another group's tasks.
constexpr float kOtherGroupChance = 0.02f;
/// The chance that a busy worker looks at a task other than its current one.
constexpr float kOtherTaskChance = 0.2f;

std::vector<uint32_t> g_ScoringGoals;
std::vector<float> g_ScoringScores;

CGoal* ResolveScoredGoal(uint32_t handle)
{
    return ResolveEntityHandleAs<CGoal>(handle);
}

uint32_t EntityKindOf(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr ? entity->GetKind() : kEntityKindUnknown;
}

/// The group a link component (the work link, the owner link) gives for an instance; -1 when
/// the entity has none.
uint32_t LinkedGroup(CEntityBase& entity, uint32_t kind, uint16_t id)
{
    const auto* link = FindComponentAs<CInstanceGroupLink>(&entity, kind);
    return link != nullptr ? link->GetGroup(id) : kNoInstanceHandle;
}

/// The task set of an entity.
CComponentTaskSet* OfferOf(CEntityBase& entity)
{
    return FindComponentAs<CComponentTaskSet>(&entity, kComponentKindTaskSet);
}

/// Moves one worker on or off a workplace that counts its workers (work groups do not).
void ChangeWorkplaceCount(uint32_t workplace, int32_t delta)
{
    CEntity* entity = ResolveInstanceEntity(workplace);
    const uint16_t id = HandleInstanceId(workplace);
    if (entity == nullptr || id == kNoInstanceId || entity->GetKind() == kEntityKindWork)
        return;
    if (CComponentTaskSet* offer = OfferOf(*entity))
    {
        if (delta > 0)
            offer->Book(id);
        else if (delta < 0)
            offer->Unbook(id);
    }
}
} // namespace

std::vector<uint32_t>& ActorCandidateGoals()
{
    return g_ScoringGoals;
}

std::vector<float>& ActorCandidateScores()
{
    return g_ScoringScores;
}

const std::vector<uint32_t>& GetCandidateGoals()
{
    return g_ScoringGoals;
}

const std::vector<float>& GetCandidateScores()
{
    return g_ScoringScores;
}

void ReleaseCandidates(CEntity& actor, uint16_t row)
{
    for (uint32_t goal : g_ScoringGoals)
        if (goal != kNoInstanceHandle)
            if (CEntity* entity = ResolveInstanceEntity(goal))
                CEntity::RemoveLink(entity, HandleInstanceId(goal), &actor, row);
    g_ScoringGoals.clear();
    g_ScoringScores.clear();
}

void InsertCandidate(CEntity& actor, uint16_t row, uint32_t goal, float score)
{
    // In front of equal scores: the list runs from its end, so the first inserted runs first.
    const int32_t at = InsertSortedFloat(g_ScoringScores, score);
    g_ScoringGoals.insert(g_ScoringGoals.begin() + at, goal);
    if (CEntity* entity = ResolveInstanceEntity(goal))
        CEntity::AddLink(entity, HandleInstanceId(goal), &actor, row);
}

void CollectGoals(CEntity& actor, uint16_t row, CEntity& holder, uint16_t holderRow, uint32_t currentGoal)
{
    auto* set = FindComponentAs<CComponentSet>(&holder, kComponentKindGoalSet);
    if (set == nullptr || holderRow >= set->GetRowCount())
        return;
    // A goal's answers may change the set (a goal that ends itself leaves it): walk a copy. The
    // copies are kept from think to think, one per nesting level, so that a think allocates none.
    static std::vector<std::vector<CComponentSetEntry>> copies;
    static size_t depth = 0;
    if (copies.size() <= depth)
        copies.resize(depth + 1);
    copies[depth].assign(set->GetEntries(holderRow).begin(), set->GetEntries(holderRow).end());
    const size_t level = depth++;
    struct CLevelGuard
    {
        size_t& depth;
        ~CLevelGuard() { --depth; }
    } guard{depth};
    for (size_t at = 0; at < copies[level].size(); ++at)
    {
        const CComponentSetEntry entry = copies[level][at];
        const uint32_t handle = MakeInstanceHandle(entry.typeId, entry.id);
        CGoal* goal = ResolveScoredGoal(handle);
        if (goal == nullptr || !goal->IsInstanceLive(entry.id) || !goal->IsStillValid(entry.id))
            continue;
        const bool current = handle == currentGoal;
        if (!current && !goal->HasFreePlace(entry.id))
            continue;
        const float p = goal->ScoreWorker(entry.id, actor, row);
        if (!(p > 0.0f))
            continue;
        InsertCandidate(actor, row, handle, goal->GetBaseWeight() + (current ? 2.0f * p : p));
    }
}

bool SeekTaskForWorker(CEntity& worker, uint16_t row, CEntity& offering, uint16_t offeringId)
{
    const uint32_t offeringHandle = offering.GetInstanceHandle(offeringId);
    if (offering.GetKind() == kEntityKindWork && worker.GetComponentOfKind(kComponentKindWorkLink) != nullptr)
    {
        const uint32_t group = LinkedGroup(worker, kComponentKindWorkLink, row);
        if (group != kNoInstanceHandle && group != offeringHandle && DrawGameRandom() > kOtherGroupChance)
            return false;
    }
    CComponentTaskSet* offer = OfferOf(offering);
    if (offer == nullptr || !offer->HasVacancyFor(offeringId, worker, row))
        return false;
    const CHandle keep(offering.GetHandle());
    bool found = false;
    const float x = offer->ComputePriority(offeringId);
    if (x > 0.0f)
    {
        for (int32_t index = 0;; ++index)
        {
            if (!keep.IsAlive())
                return found;
            if (index < 0 || static_cast<uint32_t>(index) >= offer->GetJobCount(offeringId))
                break;
            found |= ScoreTaskForWorker(worker, row, offer->GetJob(offeringId, static_cast<uint32_t>(index)), x, index);
        }
    }
    if (!keep.IsAlive())
        return found;
    if (const auto* disabled = dynamic_cast<const CComponentDisabled*>(offering.GetComponentOfKind(4)))
        if (disabled->IsDisabled(offeringId))
            return false;
    const auto* group = dynamic_cast<const CGroupMembers*>(offering.GetComponentOfKind(kComponentKindGroup));
    if (group == nullptr)
        return found;
    const std::vector<uint32_t>* members = group->GetMembers(offeringId);
    const std::vector<uint32_t> copy = members != nullptr ? *members : std::vector<uint32_t>();
    for (uint32_t member : copy)
        if (CEntity* entity = ResolveInstanceEntity(member);
            entity != nullptr && HandleInstanceId(member) != kNoInstanceId)
            found |= SeekTaskForWorker(worker, row, *entity, HandleInstanceId(member));
    return found;
}

bool ScoreTaskForWorker(CEntity& worker, uint16_t row, uint32_t task, float x, int32_t& index)
{
    CGoal* entity = ResolveScoredGoal(task);
    const uint16_t id = HandleInstanceId(task);
    if (entity == nullptr || !entity->IsInstanceLive(id))
        return false;
    if (!entity->IsStillValid(id))
    {
        entity->DestroyInstance(id, nullptr, nullptr);
        --index;
        return false;
    }
    if (OfferOf(*entity) != nullptr)
        return SeekTaskForWorker(worker, row, *entity, id);
    CComponentActor* actor = FindActor(&worker);
    const uint32_t stored = actor != nullptr ? actor->GetStoredGoal(row) : kNoInstanceHandle;
    const bool isCurrent = stored == task;
    if (stored != kNoInstanceHandle && !isCurrent && DrawGameRandom() > kOtherTaskChance)
        return false;
    if (!isCurrent && !entity->HasFreePlace(id))
        return false;
    float s = entity->ScoreWorker(id, worker, row);
    if (!(s > 0.0f))
        return false;
    const uint32_t owner = entity->GetOwnerOf(id);
    if (x == FLT_MAX)
    {
        CEntity* ownerEntity = ResolveInstanceEntity(owner);
        CComponentTaskSet* offer = ownerEntity != nullptr ? OfferOf(*ownerEntity) : nullptr;
        x = offer != nullptr ? offer->ComputePriority(HandleInstanceId(owner)) : 0.0f;
    }
    if (EntityKindOf(owner) == kEntityKindArea)
        s *= 2.0f;
    if (stored != kNoInstanceHandle && HandleTypeId(stored) == HandleTypeId(task))
        s *= 1.25f;
    if (stored != kNoInstanceHandle && actor != nullptr && owner == actor->GetWorkplace(row))
        s *= 1.5f;
    const float a = entity->GetJobValue(id, worker, row);
    if (a > 0.0f)
        s *= 2.0f + a;
    if (isCurrent)
        x *= 2.5f;
    InsertCandidate(worker, row, task, s + entity->GetBaseWeight() * (x * 0.1f + 1.0f));
    return true;
}

bool CComponentActor::IsGoalValid(uint16_t row)
{
    const uint32_t goal = m_CurrentGoal.Get(row);
    if (EntityKindOf(goal) != kEntityKindTask)
        return true;
    CGoal* task = ResolveScoredGoal(goal);
    uint32_t o = task != nullptr ? task->GetOwnerOf(HandleInstanceId(goal)) : kNoInstanceHandle;
    if (EntityKindOf(o) == kEntityKindTask)
    {
        CGoal* ownerTask = ResolveScoredGoal(o);
        o = ownerTask != nullptr ? ownerTask->GetOwnerOf(HandleInstanceId(o)) : kNoInstanceHandle;
    }
    // Up the owner links until a work group or a faction owns it; a bounded walk, since a
    // damaged save could link owners in a circle.
    for (uint32_t steps = 0; steps < 64; ++steps)
    {
        const uint32_t kind = EntityKindOf(o);
        if (kind == kEntityKindWork || kind == kEntityKindFaction)
        {
            CEntity* owner = Owner();
            const auto* members =
                owner != nullptr
                    ? dynamic_cast<const CInstanceGroupList*>(owner->GetComponentOfKind(kComponentKindMember))
                    : nullptr;
            const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(row) : nullptr;
            if (groups != nullptr && std::find(groups->begin(), groups->end(), o) != groups->end())
                return true;
            // A person's faction link stands for the membership, as it does for the labour check.
            return kind == kEntityKindFaction && owner != nullptr &&
                   LinkedGroup(*owner, kComponentKindFactionGroup, row) == o;
        }
        CEntity* entity = ResolveInstanceEntity(o);
        if (entity == nullptr || entity->GetComponentOfKind(kComponentKindOwnerLink) == nullptr)
            return false;
        o = LinkedGroup(*entity, kComponentKindOwnerLink, HandleInstanceId(o));
        if (o == kNoInstanceHandle)
            return false;
    }
    return false;
}

void CComponentActor::UpdateWorkplace(uint16_t row)
{
    const uint32_t goal = m_CurrentGoal.Get(row);
    uint32_t w = kNoInstanceHandle;
    if (EntityKindOf(goal) == kEntityKindTask)
        if (CGoal* task = ResolveScoredGoal(goal))
            w = task->GetOwnerOf(HandleInstanceId(goal));
    const uint32_t old = m_Workplace.Get(row);
    if (w == old)
        return;
    if (old != kNoInstanceHandle)
        ChangeWorkplaceCount(old, -1);
    m_Workplace.SetLink(row, w);
    if (w != kNoInstanceHandle)
        ChangeWorkplaceCount(w, 1);
}

void CComponentActor::ClearWorkplace(uint16_t row)
{
    const uint32_t old = m_Workplace.Get(row);
    if (old == kNoInstanceHandle)
        return;
    ChangeWorkplaceCount(old, -1);
    m_Workplace.SetLink(row, kNoInstanceHandle);
}
