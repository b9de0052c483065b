/*
 * Starts the milk and slaughter behaviours for livestock jobs and decides which animals a
 * slaughter job may take and who gets the carcass. Both steps go through one helper that finds the
 * behaviour entity and starts it on the job's target. The slaughter target test is stricter when
 * the herders' work asks than for another owner. When the job's animal dies, its carcass is handed
 * on for stripping before the base handles the message.
 */
#include "game/sim/work/TaskMilk.h"

#include "game/entity/GameMessages.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/work/TaskStrip.h"
#include "game/sim/work/WorkHerd.h"

namespace
{
/// The age stage from which the herders pick an animal for slaughter (old).
constexpr uint32_t kSlaughterOldStage = 3;

template <class TBehavior>
uint8_t StartServiceBehavior(CTask& task, uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // The job must be live before its target is read; a missing behaviour entity gives the same
    // answer as a dead job.
    auto* behavior = FindBehaviorEntity<TBehavior>();
    if (behavior == nullptr || !task.IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return behavior->Start(worker, workerRow, task.GetTarget(id));
}
} // namespace

uint8_t CEntityTaskMilk::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    return StartServiceBehavior<CEntityBehaviorMilk>(*this, id, worker, workerRow);
}

uint8_t CEntityTaskSlaughter::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    return StartServiceBehavior<CEntityBehaviorSlaughter>(*this, id, worker, workerRow);
}

bool CEntityTaskSlaughter::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    // What the player marks goes whatever its state; the herders keep the young and the pregnant.
    if (dynamic_cast<CEntityWorkHerd*>(&owner) != nullptr)
    {
        CEntity* animal = ResolveLiveInstanceEntity(target);
        if (animal == nullptr)
            return false;
        const uint16_t row = HandleInstanceId(target);
        static CHandle pregnant;
        // Without a definition of the trait this test is skipped, not failed.
        if (CEntityTrait* trait = FindHeldTrait(pregnant, u"Pregnant"); trait != nullptr && HasTrait(animal, row, trait))
            return false;
        // Stage 2 is refused and stage 3 goes on to the base test; an animal without an age
        // component is not held back.
        if (auto* age = FindComponentAs<CComponentAge>(animal, kComponentKindAge);
            age != nullptr && age->GetStage(row) < kSlaughterOldStage)
            return false;
    }
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

bool CEntityTaskSlaughter::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // A watched death that is not the job's own target goes straight to the base.
    if (code == kInstanceMessageWatchedDestroyed && argument != kNoInstanceHandle && IsInstanceLive(id) &&
        GetTarget(id) == argument)
    {
        const uint32_t carcass = static_cast<uint32_t>(second);
        CEntity* carcassEntity = ResolveLiveInstanceEntity(carcass);
        CEntity* animalEntity = ResolveInstanceEntity(argument);
        if (carcassEntity != nullptr)
        {
            const CHandle keep(GetHandle());
            // The carcass belongs to whoever owned the animal; the animal itself (whose mark
            // made the job) dies now and can list nothing.
            uint32_t owner = GetOwnerOf(id);
            // The job's owner stands unless the animal's owner link names a group that is still
            // live.
            if (animalEntity != nullptr)
                if (auto* link = dynamic_cast<CInstanceGroupLink*>(animalEntity->GetComponentOfKind(kComponentKindOwnerLink)))
                    if (const uint32_t group = link->GetGroup(HandleInstanceId(argument));
                        ResolveLiveInstanceEntity(group) != nullptr)
                        owner = group;
            if (!LeaveCarcassForStrip(keep, owner, carcass))
                return false;
        }
    }
    return CTaskTarget::OnInstanceMessage(id, code, argument, second);
}
