/*
 * Decides which storage jobs are worth doing, how well a worker suits them, and which behaviour
 * then does the carrying. Scoring starts from the target task's score and adds or multiplies in
 * the worker's fitness, while each Step looks up the shared fill or empty behaviour and hands it
 * the job's target. Questions about stored amounts go through StorageJobStock, which resolves the
 * handle afresh on each call, so no storage pointer is held between calls. The one piece of
 * lasting state is the cached resource in AnyResourceEntity, tied to the entity table's
 * generation.
 */
#include "game/sim/work/TaskStorage.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

#include <cfloat>

namespace
{
/// The storage of the instance a target handle stands for (its owner handle) and that instance's
/// id; null when there is none.
CComponentStock* StorageJobStock(uint32_t target, uint16_t& id)
{
    // The storage is looked for on the handle that ResolveLocationHandle gives back, not on the
    // target as passed. The id is written even when the result is null, so callers must test the
    // pointer before using it.
    const uint32_t owner = ResolveLocationHandle(target);
    CEntity* entity = ResolveInstanceEntity(owner);
    id = HandleInstanceId(owner);
    if (entity == nullptr || id == kNoInstanceId || !entity->IsInstanceLive(id))
        return nullptr;
    return FindStorage(entity);
}

/// The target's "Vacant" places, 1 without the component.
uint8_t StorageJobVacancy(uint32_t target)
{
    // The place count is read from the target itself, unlike the storage, which is found through
    // its location owner.
    CEntity* entity = ResolveInstanceEntity(target);
    const uint16_t id = HandleInstanceId(target);
    auto* vacant = entity != nullptr ? dynamic_cast<CComponentVacant*>(entity->GetComponentOfKind(kComponentKindVacant))
                                     : nullptr;
    return vacant != nullptr && id != kNoInstanceId ? vacant->GetPlaceCount(id) : 1;
}

/// Any resource: what the fill kind answers when asked whether it needs resources at all.
CEntityResource* AnyResourceEntity()
{
    // Asked for every worker a task scores: the table is walked again only once it changed (an
    // entity in it cannot go without changing it).
    static uint64_t generation = UINT64_MAX;
    // A failed search is remembered as well: with no resource in the table the answer stays null,
    // without another walk, until the generation changes.
    static CEntityResource* found = nullptr;
    if (generation != GetEntityTypeTableGeneration())
    {
        generation = GetEntityTypeTableGeneration();
        found = nullptr;
        for (CEntityBase* entity : GetEntityTypeTable())
            if (auto* resource = dynamic_cast<CEntityResource*>(entity))
            {
                found = resource;
                break;
            }
    }
    return found;
}

/// A real score: above 0 and not the "out of reach" mark.
bool IsRealScore(float score)
{
    // Callers pass a score that fails this test through unchanged. Adding a bonus to a 0 would
    // turn a refused worker into a candidate.
    return score != 0.0f && score != FLT_MAX;
}
} // namespace

float GetWorkerFitness(CEntity& worker, uint16_t row)
{
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    // A worker without the component counts as average: 1 leaves the level job's product unchanged
    // and gives the empty job its full 1.75.
    return fitness != nullptr ? fitness->GetEffectiveValue(row) : 1.0f;
}

// ---- Fill -----------------------------------------------------------------------------------------

uint8_t CEntityTaskFill::Step(uint16_t id, CEntity& worker, uint16_t row)
{
    auto* fill = FindBehaviorEntity<CEntityBehaviorFill>();
    if (fill == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(StartFillBehavior(*fill, worker, row, GetTarget(id)));
}

// CTaskTarget::ScoreWorker takes null to mean that no resource is needed and then skips the
// availability check, so each null return here also lifts that condition.
CEntityResource* CEntityTaskFill::GetNeededResource(uint16_t id)
{
    if (id == kNoInstanceId)
        return AnyResourceEntity();
    const uint32_t target = GetTarget(id);
    if (target == kNoInstanceHandle)
        return nullptr;
    const uint32_t owner = ResolveLocationHandle(target);
    CEntity* entity = ResolveInstanceEntity(owner);
    if (entity == nullptr)
        return nullptr;
    // Only a construction that produces or serves keeps what it is filled with in use.
    if (entity->GetKind() == kEntityKindConstruction)
    {
        const uint32_t category = entity->CategoryProperty().GetIndex();
        if (category != kEntityCategoryProduction && category != kEntityCategoryService)
            return nullptr;
    }
    uint16_t stockId = kNoInstanceId;
    // The target is passed rather than the owner found above, since StorageJobStock resolves the
    // owner itself.
    CComponentStock* stock = StorageJobStock(target, stockId);
    return stock != nullptr ? stock->GetStoredResource(stockId) : nullptr;
}

bool CEntityTaskFill::FlagsResourceLack(uint16_t id)
{
    uint16_t stockId = kNoInstanceId;
    CComponentStock* stock = StorageJobStock(GetTarget(id), stockId);
    // The comparison is exact: a storage still holding 0.25 is not flagged, and neither is a
    // target without a storage.
    return stock != nullptr && stock->GetAmount(stockId) == 0.0f;
}

// ---- Empty ----------------------------------------------------------------------------------------

uint8_t CEntityTaskEmpty::GetWorkerLimit(uint16_t id)
{
    return StorageJobVacancy(GetTarget(id));
}

float CEntityTaskEmpty::ScoreWorker(uint16_t id, CEntity& worker, uint16_t row)
{
    const float s = CTaskTarget::ScoreWorker(id, worker, row);
    if (!IsRealScore(s))
        return s;
    // With a base score of 0.5 and a fitness of 0.8 this gives 0.5 + 1.75 x 0.8 = 1.9.
    return s + kEmptyFitnessWeight * GetWorkerFitness(worker, row);
}

uint8_t CEntityTaskEmpty::Step(uint16_t id, CEntity& worker, uint16_t row)
{
    auto* empty = FindBehaviorEntity<CEntityBehaviorEmpty>();
    if (empty == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(StartActorAction(*empty, worker, row, GetTarget(id), GetOwnerOf(id), false));
}

// ---- Level ----------------------------------------------------------------------------------------

uint8_t CEntityTaskLevel::GetWorkerLimit(uint16_t id)
{
    return StorageJobVacancy(GetTarget(id));
}

float CEntityTaskLevel::ScoreWorker(uint16_t id, CEntity& worker, uint16_t row)
{
    const float s = CTaskTarget::ScoreWorker(id, worker, row);
    if (!IsRealScore(s))
        return s;
    // With a base score of 0.5 and a fitness of 0.4 this gives 0.2 + 1.5 = 1.7. The bonus is added
    // after the product, so a fitness of 0 still leaves 1.5.
    return s * GetWorkerFitness(worker, row) + kLevelScoreBonus;
}

uint8_t CEntityTaskLevel::Step(uint16_t id, CEntity& worker, uint16_t row)
{
    auto* empty = FindBehaviorEntity<CEntityBehaviorEmpty>();
    if (empty == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    // Levelling shares the empty behaviour; the missing destination and the final true are what
    // set it apart from the empty job's call.
    return static_cast<uint8_t>(StartActorAction(*empty, worker, row, GetTarget(id), kNoInstanceHandle, true));
}

bool CEntityTaskLevel::IsTargetOverCapacity(uint32_t target)
{
    uint16_t stockId = kNoInstanceId;
    CComponentStock* stock = StorageJobStock(target, stockId);
    // A capacity of 10 with 12 stored gives -2 and counts as over; exactly 10 stored gives 0 and
    // does not.
    return stock != nullptr && stock->GetUnitCapacity(stockId) - stock->GetAmount(stockId) < 0.0f;
}

bool CEntityTaskLevel::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    // Both CreateFor and IsStillValid ask this, so a level job stops being valid once the surplus
    // is gone.
    return IsTargetOverCapacity(target) && CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}
