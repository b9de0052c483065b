// Task distribution: keeping the own task sets of orders and work groups stocked with jobs for
// the nearest candidates, the lack flags, and one task type spread over an owner and its group.
#include "game/sim/work/Work.h"

#include "game/sim/work/Distribute.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
/// The region a navigation grid answers while it has none.
constexpr uint32_t kDistributeNoGrid = 0xFFFFu;

/// The working lists of one distribution. The static set is reused by every call so that the
/// regular order visits allocate nothing once it has grown; a distribution started from inside
/// another (a job's creation may reach one) works on lists of its own.
struct CDistributeLists
{
    std::vector<uint32_t> candidates;
    std::vector<float> distances;
    std::vector<uint8_t> typeFound;
    std::vector<uint8_t> targetFound;
    std::vector<uint32_t> jobs;
};

CDistributeLists g_DistributeLists;
bool g_DistributeBusy = false;

CHandle g_TaskLackTrait;
CHandle g_ProductionLackTrait;

CEntityTrait* DistributeTrait(CHandle& kept, const char16_t* name)
{
    if (auto* held = kept.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

uint32_t WholeEntityHandle(const CEntityBase& entity)
{
    return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId);
}

/// The service kind a task's target offers it; 0 for tasks that have no target service.
uint32_t DistributeServiceKind(CTask& task)
{
    auto* target = dynamic_cast<CTaskTarget*>(&task);
    return target != nullptr ? target->GetTargetServiceKind() : 0u;
}

/// Whether the handle may carry a job of the task; a task that is no target task takes any.
bool DistributeTargetUsable(CTask& task, CEntity& owner, uint16_t row, uint32_t target)
{
    auto* targetTask = dynamic_cast<CTaskTarget*>(&task);
    return targetTask == nullptr || targetTask->IsTargetUsable(owner, row, target);
}

/// The members the owner row's group component (kind 38) lists; null when none.
const std::vector<uint32_t>* DistributeGroupMembers(CEntity& owner, uint16_t row)
{
    const auto* group = dynamic_cast<const CGroupMembers*>(owner.GetComponentOfKind(kComponentKindGroup));
    return group != nullptr ? group->GetMembers(row) : nullptr;
}

/// The planar place of an instance; false when its entity has no location.
bool DistributePlace(CEntityBase& entity, uint16_t id, float& x, float& y)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (location == nullptr)
        return false;
    const PlacementRecord& place = location->GetPosition(id);
    x = place.x;
    y = place.y;
    return true;
}

/// Where the distribution looks from: the owner's place, or for a task or order the place of its
/// own owner.
bool DistributeOrigin(CEntity& owner, uint16_t row, float& x, float& y)
{
    if (owner.GetKind() == kEntityKindTask)
    {
        auto* task = dynamic_cast<CGoal*>(&owner);
        const uint32_t above = task != nullptr ? task->GetOwnerOf(row) : kNoInstanceHandle;
        CEntity* aboveEntity = above != kNoInstanceHandle ? ResolveInstanceEntity(above) : nullptr;
        return aboveEntity != nullptr && HandleInstanceId(above) != kNoInstanceId &&
               DistributePlace(*aboveEntity, HandleInstanceId(above), x, y);
    }
    return DistributePlace(owner, row, x, y);
}

/// The region of the cell under a place: 0 off the map, kDistributeNoGrid without a grid.
uint32_t DistributeRegionAt(CNavigation* navigation, float x, float y)
{
    if (navigation == nullptr || !navigation->HasRegionGridOnMainThread())
        return kDistributeNoGrid;
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return navigation->GetCellRegion(0xFFFFFFFFu, 0xFFFFFFFFu);
    return navigation->GetCellRegion(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

/// The group that the "Owner" link of a target names: the stored group, else the group of the
/// owner's kind found through the target's memberships; -1 when it names none.
uint32_t DistributeTargetGroup(uint32_t target, uint32_t ownerKind, bool& linked)
{
    linked = false;
    CEntity* entity = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
    auto* link = entity != nullptr
                     ? dynamic_cast<CComponentGroupLink*>(entity->GetComponentOfKind(kComponentKindOwnerLink))
                     : nullptr;
    if (link == nullptr)
        return kNoInstanceHandle;
    linked = true;
    const uint16_t id = HandleInstanceId(target);
    const uint32_t stored = link->GetStoredGroup(id);
    if (stored != kNoInstanceHandle)
        return stored;
    auto* member = dynamic_cast<CComponentMember*>(entity->GetComponentOfKind(kComponentKindMember));
    return member != nullptr ? member->FindGroupOfKind(id, ownerKind) : kNoInstanceHandle;
}

/// Whether two task entities come from one definition (their nodes share a parent).
bool SameTaskDefinition(CEntityBase& a, CEntityBase& b)
{
    if (&a == &b)
        return true;
    CNode* parentA = a.GetParent();
    return parentA != nullptr && parentA == b.GetParent();
}

/// The index of the target equal to the handle; -1 when none is.
int32_t FindTargetIndex(const std::vector<uint32_t>& targets, uint32_t handle)
{
    const auto at = std::lower_bound(targets.begin(), targets.end(), handle);
    if (at != targets.end() && *at == handle)
        return static_cast<int32_t>(at - targets.begin());
    // Targets come ascending, but a caller's unsorted list must not lose its match.
    const auto found = std::find(targets.begin(), targets.end(), handle);
    return found != targets.end() ? static_cast<int32_t>(found - targets.begin()) : -1;
}

/// The index of a target that is one of the resources the entity type is made of; -1 when none.
int32_t FindMadeOfTarget(CEntity& type, const std::vector<uint32_t>& targets)
{
    auto* constitution = dynamic_cast<CComponentConstitution*>(type.GetComponentOfKind(kComponentKindConstitution));
    if (constitution == nullptr)
        return -1;
    const uint32_t stages = constitution->GetStageCount();
    for (uint32_t stage = 0; stage < stages; ++stage)
    {
        CEntityResource* resource = constitution->GetStageResourceAt(stage);
        if (resource == nullptr)
            continue;
        const int32_t index = FindTargetIndex(targets, WholeEntityHandle(*resource));
        if (index >= 0)
            return index;
    }
    return -1;
}

/// The index of the target that the entity type's storage holds for the whole entity; -1.
int32_t FindStoredTarget(CEntity& type, const std::vector<uint32_t>& targets)
{
    CComponentStock* storage = FindStorage(&type);
    CEntityResource* resource = storage != nullptr ? storage->GetStoredResource(kNoInstanceId) : nullptr;
    return resource != nullptr ? FindTargetIndex(targets, WholeEntityHandle(*resource)) : -1;
}

/// Whether jobs of the service kind are matched by what their targets store (milk, gather, load,
/// unload, fish) rather than by what they are made of.
bool MatchesByStore(uint32_t kind)
{
    return kind == kComponentKindStorageMilk || kind == kComponentKindServiceGather ||
           kind == kComponentKindServiceLoad || kind == kComponentKindServiceUnload ||
           kind == kComponentKindServiceFish;
}

/// Ranks a candidate by its squared distance; a later candidate goes before an equal earlier one.
/// Answers the rank it would take, or -1 when it lies at or beyond the rank limit.
int32_t RankCandidate(const CDistributeLists& lists, float distance, uint32_t rankLimit)
{
    const auto at = std::lower_bound(lists.distances.begin(), lists.distances.end(), distance);
    const uint32_t rank = static_cast<uint32_t>(at - lists.distances.begin());
    return rank < rankLimit ? static_cast<int32_t>(rank) : -1;
}

void InsertCandidate(CDistributeLists& lists, int32_t rank, uint32_t handle, float distance, uint32_t rankLimit)
{
    lists.distances.insert(lists.distances.begin() + rank, distance);
    lists.candidates.insert(lists.candidates.begin() + rank, handle);
    if (lists.candidates.size() > rankLimit)
    {
        lists.candidates.pop_back();
        lists.distances.pop_back();
    }
}

void Distribute(CDistributeLists& lists, CEntity& owner, uint16_t row, const std::vector<CTask*>& types, bool fromGroup,
                const std::vector<uint32_t>& targets)
{
    lists.candidates.clear();
    lists.distances.clear();
    lists.typeFound.assign(types.size(), 0);
    lists.targetFound.assign(targets.size(), 0);
    CComponentTaskSet* set = FindTaskSet(&owner);
    if (set == nullptr || !owner.IsInstanceLive(row))
        return;
    const CHandle keepOwner(owner.GetHandle());
    const uint32_t ownerHandle = owner.GetInstanceHandle(row);
    const uint32_t wanted = GetDistributionTarget(set->GetBooked(row));
    uint32_t sum = 0;

    // The jobs already listed: a group job whose target went to another group goes; the others
    // mark their type (and the first target) as served and count their places.
    lists.jobs.clear();
    for (uint32_t index = 0, count = set->GetJobCount(row); index < count; ++index)
        lists.jobs.push_back(set->GetJob(row, index));
    for (size_t index = 0; index < lists.jobs.size(); ++index)
    {
        const uint32_t job = lists.jobs[index];
        auto* jobEntity = dynamic_cast<CGoal*>(ResolveEntityHandle(job));
        const uint16_t jobId = HandleInstanceId(job);
        if (jobEntity == nullptr || !jobEntity->IsInstanceLive(jobId))
            continue;
        bool destroyed = false;
        for (size_t type = 0; type < types.size() && !destroyed; ++type)
        {
            if (!SameTaskDefinition(*types[type], *jobEntity))
                continue;
            if (fromGroup)
            {
                bool linked = false;
                const uint32_t group = DistributeTargetGroup(jobEntity->GetTarget(jobId), owner.GetKind(), linked);
                if (linked && group != ownerHandle)
                {
                    jobEntity->DestroyInstance(jobId, nullptr, nullptr);
                    destroyed = true;
                    break;
                }
            }
            lists.typeFound[type] = 1;
            if (!targets.empty())
                lists.targetFound[0] = 1;
        }
        if (!keepOwner.IsAlive() || !owner.IsInstanceLive(row))
            return;
        if (!destroyed && jobEntity->IsInstanceLive(jobId))
            sum += jobEntity->GetWorkerLimit(jobId);
    }

    if (sum < wanted)
    {
        float originX = 0.0f, originY = 0.0f;
        if (!DistributeOrigin(owner, row, originX, originY))
            return;
        CNavigation* navigation = FindHumanNavigation();
        const uint32_t region = DistributeRegionAt(navigation, originX, originY);
        // A place outside every region has nothing within reach: nothing changes, flags included.
        if (region == 0)
            return;
        const bool checkRegion = region != kDistributeNoGrid;
        const uint32_t rankLimit = GetDistributionRankLimit(wanted);

        // Ranks one candidate that passed the task's own test; the surroundings are looked at
        // only for a place within the rank limit.
        auto offer = [&](CEntity& entity, CComponentLocation& location, uint16_t id, uint32_t handle, CTask& task) {
            const PlacementRecord& place = location.GetPosition(id);
            const float dx = place.x - originX;
            const float dy = place.y - originY;
            const float distance = dx * dx + dy * dy;
            const int32_t rank = RankCandidate(lists, distance, rankLimit);
            if (rank < 0 || !DistributeTargetUsable(task, owner, row, handle))
                return;
            if (checkRegion && !navigation->IsNearRegion(static_cast<int32_t>(region), entity, id))
                return;
            InsertCandidate(lists, rank, handle, distance, rankLimit);
        };

        if (fromGroup)
        {
            const std::vector<uint32_t>* members = DistributeGroupMembers(owner, row);
            const std::vector<uint32_t> copy = members != nullptr ? *members : std::vector<uint32_t>();
            for (uint32_t member : copy)
            {
                CEntity* entity = IsInstanceHandle(member) ? ResolveInstanceEntity(member) : nullptr;
                const uint16_t id = HandleInstanceId(member);
                CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
                if (location == nullptr || !entity->IsInstanceLive(id))
                    continue;
                // Only the lack flags of orders read what was found, and a group sets none.
                for (CTask* task : types)
                    offer(*entity, *location, id, member, *task);
                if (!keepOwner.IsAlive())
                    return;
            }
        }
        else
        {
            for (CEntityBase* base : GetEntityTypeTable())
            {
                CEntity* entity = base != nullptr ? base->AsInstanceEntity() : nullptr;
                if (entity == nullptr || entity->GetInstanceCount() == 0)
                    continue;
                int32_t madeOf = -1, stored = -1;
                if (!targets.empty())
                {
                    madeOf = FindMadeOfTarget(*entity, targets);
                    stored = FindStoredTarget(*entity, targets);
                    if (madeOf < 0 && stored < 0)
                        continue;
                }
                for (size_t type = 0; type < types.size(); ++type)
                {
                    CTask& task = *types[type];
                    const uint32_t kind = DistributeServiceKind(task);
                    if (!targets.empty())
                    {
                        const int32_t match = MatchesByStore(kind) ? stored : madeOf;
                        if (match < 0)
                            continue;
                        lists.targetFound[static_cast<size_t>(match)] = 1;
                    }
                    if (kind == 0 || entity->GetComponentOfKind(kind) == nullptr)
                        continue;
                    lists.typeFound[type] = 1;
                    CComponentLocation* location = CComponentLocation::Of(entity);
                    if (location == nullptr)
                        continue;
                    const uint16_t typeId = entity->GetEntityTypeId();
                    for (uint16_t id : entity->GetUsedIds())
                        offer(*entity, *location, id, MakeInstanceHandle(typeId, id), task);
                    if (!keepOwner.IsAlive())
                        return;
                }
            }
        }

        // One new job per candidate, nearest first, until the places are enough.
        for (size_t index = 0; index < lists.candidates.size() && sum < wanted; ++index)
        {
            const uint32_t candidate = lists.candidates[index];
            for (CTask* task : types)
            {
                if (task->FindFor(owner, row, candidate) != kNoInstanceId)
                    continue;
                const CHandle keepTask(task->GetHandle());
                const uint16_t made = task->CreateFor(owner, row, candidate);
                if (!keepOwner.IsAlive() || !owner.IsInstanceLive(row))
                    return;
                if (made == kNoInstanceId || !keepTask.IsAlive())
                    continue;
                sum += task->GetWorkerLimit(made);
                break;
            }
        }
    }

    if (fromGroup)
        return;
    const bool anyJob = set->GetJobCount(row) != 0;
    if (targets.empty())
    {
        CEntityTrait* lack = DistributeTrait(g_TaskLackTrait, u"TaskLack");
        for (size_t type = 0; type < types.size() && lack != nullptr; ++type)
        {
            const uint32_t key = WholeEntityHandle(*types[type]);
            if (lists.typeFound[type] == 0 && sum < wanted)
                SetTraitValue(&owner, row, lack, 1.0f, key);
            else
                RemoveTrait(&owner, row, lack, key);
        }
    }
    else
    {
        CEntityTrait* lack = DistributeTrait(g_ProductionLackTrait, u"ProductionLack");
        for (size_t target = 0; target < targets.size() && lack != nullptr; ++target)
        {
            if (lists.targetFound[target] == 0 || !anyJob)
                SetTraitValue(&owner, row, lack, 1.0f, targets[target]);
            else
                RemoveTrait(&owner, row, lack, targets[target]);
        }
    }
}
} // namespace

uint32_t GetDistributionTarget(uint32_t booked)
{
    return std::max(booked * 2u, 2u);
}

uint32_t GetDistributionRankLimit(uint32_t target)
{
    return target * 20u + 1u;
}

void DistributeTasks(CEntity& owner, uint16_t row, const std::vector<CTask*>& types, bool fromGroup,
                     const std::vector<uint32_t>& targets)
{
    if (g_DistributeBusy)
    {
        CDistributeLists own;
        Distribute(own, owner, row, types, fromGroup, targets);
        return;
    }
    g_DistributeBusy = true;
    Distribute(g_DistributeLists, owner, row, types, fromGroup, targets);
    g_DistributeBusy = false;
}

void ClearProductionTasks(CEntity& owner, uint16_t row, const std::vector<CTask*>* types, uint32_t key)
{
    CComponentTaskSet* set = FindTaskSet(&owner);
    const CHandle keepOwner(owner.GetHandle());
    if (types != nullptr && set != nullptr && set->GetJobCount(row) != 0)
    {
        std::vector<uint32_t> jobs;
        for (uint32_t index = 0, count = set->GetJobCount(row); index < count; ++index)
            jobs.push_back(set->GetJob(row, index));
        for (uint32_t job : jobs)
        {
            auto* entity = dynamic_cast<CTask*>(ResolveEntityHandle(job));
            if (entity == nullptr || std::find(types->begin(), types->end(), entity) == types->end())
                continue;
            if (entity->IsInstanceLive(HandleInstanceId(job)))
                entity->DestroyInstance(HandleInstanceId(job), nullptr, nullptr);
            if (!keepOwner.IsAlive())
                return;
        }
    }
    if (!owner.IsInstanceLive(row))
        return;
    if (CEntityTrait* lack = DistributeTrait(g_ProductionLackTrait, u"ProductionLack"))
        RemoveTrait(&owner, row, lack, key);
    if (CEntityTrait* lack = DistributeTrait(g_TaskLackTrait, u"TaskLack"))
        RemoveTrait(&owner, row, lack, kNoInstanceHandle);
}

// ---- One task type over an owner and its group ---------------------------------------------------

namespace
{
/// Calls `visit` with the owner row's own handle (self true), then with each member of its group,
/// over a copy of the members since a visit may change them; stops once the owner, the task or
/// the row is gone.
template <class TVisit>
void VisitOwnerAndMembers(CTask& task, CEntity& owner, uint16_t row, TVisit visit)
{
    if (!owner.IsInstanceLive(row))
        return;
    const CHandle keepOwner(owner.GetHandle());
    const CHandle keepSelf(task.GetHandle());
    const auto gone = [&] { return !keepOwner.IsAlive() || !keepSelf.IsAlive() || !owner.IsInstanceLive(row); };
    visit(owner.GetInstanceHandle(row), true);
    if (gone())
        return;
    const std::vector<uint32_t>* members = DistributeGroupMembers(owner, row);
    if (members == nullptr)
        return;
    const std::vector<uint32_t> copy = *members;
    for (uint32_t member : copy)
    {
        visit(member, false);
        if (gone())
            return;
    }
}
} // namespace

void CTask::AddToGroup(CEntity& owner, uint16_t row)
{
    VisitOwnerAndMembers(*this, owner, row, [&](uint32_t target, bool self) {
        if (!DistributeTargetUsable(*this, owner, row, target))
            return;
        if (self)
            GetOrCreateFor(owner, row, target);
        else if (FindFor(owner, row, target) == kNoInstanceId)
            CreateFor(owner, row, target);
    });
}

void CTask::RemoveFromGroup(CEntity& owner, uint16_t row)
{
    const uint32_t kind = DistributeServiceKind(*this);
    // A task that names no service takes any target, so every member's job goes.
    auto offers = [kind](CEntityBase* entity) {
        return entity != nullptr && (kind == 0 || entity->GetComponentOfKind(kind) != nullptr);
    };
    VisitOwnerAndMembers(*this, owner, row, [&](uint32_t target, bool self) {
        if (offers(self ? &owner : ResolveEntityHandle(target)))
            CancelFor(owner, row, target);
    });
}

bool CTask::HasTaskInGroup(CEntity& owner, uint16_t row)
{
    if (!owner.IsInstanceLive(row))
        return false;
    const uint32_t self = owner.GetInstanceHandle(row);
    if (FindFor(owner, row, self) != kNoInstanceId && DistributeTargetUsable(*this, owner, row, self))
        return true;
    const std::vector<uint32_t>* members = DistributeGroupMembers(owner, row);
    if (members == nullptr)
        return false;
    for (uint32_t member : *members)
        if (FindFor(owner, row, member) != kNoInstanceId && DistributeTargetUsable(*this, owner, row, member))
            return true;
    return false;
}
