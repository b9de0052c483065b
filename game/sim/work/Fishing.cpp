/*
 * Keeps a fishers' group supplied with a fishing order while the player's faction knows how to
 * fish. Each update of an active group either requests the order under the fish resource's key or
 * marks the group with the missing knowledge and drops its orders. The job itself keeps no
 * progress: it rates workers by their fishing trait and hands each step to the fish behavior.
 */
#include "game/sim/work/Fishing.h"

#include "game/entity/GameMessages.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Fish.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/Distribute.h"

namespace
{
CEntityTrait* FishRequirementLack()
{
    // Kept between calls and searched again once the trait is gone or was not found.
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"RequirementLack"), CName(u"Trait"));
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

/// The whole-entity key of a kind; -1 for none.
uint32_t FishWholeKey(CEntityBase* entity)
{
    const uint32_t type = entity != nullptr ? entity->GetEntityTypeId() : 0xFFFFu;
    // Type 5 gives 0x0005FFFF; no entity gives 0xFFFFFFFF, which is -1.
    return (type & 0xFFFFu) << 16 | 0xFFFFu;
}
} // namespace

// ---- Job --------------------------------------------------------------------------------------------

float CEntityTaskFish::GetJobValue(uint16_t, CEntity& worker, uint16_t workerRow)
{
    CEntityTrait* fishing = FindFishingKnowledge();
    return fishing != nullptr ? GetTraitValue(&worker, workerRow, fishing) : 0.0f;
}

uint8_t CEntityTaskFish::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* fish = FindBehaviorEntity<CEntityBehaviorFish>();
    // The behavior may be missing and the job may have ended, and either one makes the step
    // impossible.
    if (fish == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(fish->Start(worker, workerRow, GetTarget(id)));
}

// ---- Fishers' group ---------------------------------------------------------------------------------

const std::vector<CTask*>& CEntityWorkFish::GetTaskEntities()
{
    return KeptTaskTypes<CEntityTaskFish>(m_TaskTypes);
}

uint32_t CEntityWorkFish::GetFishKey()
{
    return FishWholeKey(FindFishResource());
}

void CEntityWorkFish::DropFishOrders(uint16_t row)
{
    if (auto* order = GetKeptNodeHandle<CEntityOrderFish>().As<CEntityOrderFish>())
        order->DestroyTasksOf(*this, row);
}

bool CEntityWorkFish::Update(uint16_t row)
{
    if (!IsInstanceLive(row))
        return false;
    // An inactive group gives up its orders but keeps its lack mark as it was.
    if (!IsActive(row))
    {
        DropFishOrders(row);
        return false;
    }
    CEntityTrait* fishing = FindFishingKnowledge();
    if (PlayerFactionKnows(fishing))
    {
        if (CEntityTrait* lack = FishRequirementLack())
            RemoveTrait(this, row, lack, kNoInstanceHandle);
        if (auto* order = GetKeptNodeHandle<CEntityOrderFish>().As<CEntityOrderFish>())
            order->GetOrCreateFor(*this, row, GetFishKey());
        return true;
    }
    // The mark carries the knowledge's key, so it names what is missing.
    if (CEntityTrait* lack = FishRequirementLack())
        ReplaceTraitValue(this, row, lack, 1.0f, FishWholeKey(fishing));
    DropFishOrders(row);
    return false;
}

bool CEntityWorkFish::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageDestroyed:
        // The order is listed under the fish key, not under -1: every fish order of the row goes.
        DropFishOrders(id);
        break;
    case kInstanceMessageLoaded:
        ClearProductionTasks(*this, id, &GetTaskEntities(), GetFishKey());
        break;
    default:
        break;
    }
    // Every message goes on to the disband handling, including those dealt with above.
    return EndOnDisband(id, code, argument, second);
}
