/*
 * Answers whether a human can work a raiding or trading party's task. The party is the task's
 * owner; the human's container is compared first with the party itself, then with the container
 * the party stands in. Place is tested first, then the tool, then age and traits, and the first
 * failed test ends the check with 0. Traits found by name stay in handles between calls, so
 * repeated checks skip the name search.
 */
#include "game/sim/faction/Expedition.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/Task.h"

namespace
{
/// The container an instance stands in; -1 when none (or no location).
uint32_t ContainerOf(uint32_t handle)
{
    CEntity* entity = ResolveLiveInstanceEntity(handle);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    return location != nullptr ? location->GetContainer(HandleInstanceId(handle)) : kNoInstanceHandle;
}

/// The player's people as a handle (instance 0 of `Entity:Faction`); -1 when there is none.
uint32_t PlayerPeopleHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr && faction->IsInstanceLive(0) ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}
} // namespace

CEntityTrait* FindKeptTrait(CHandle& kept, const char16_t* name)
{
    // An empty handle and one whose trait is gone both fail this cast and lead to a new search. A
    // miss leaves the handle empty, so the next call searches again.
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

float IsMemberEligibleForTask(CTask& task, uint16_t taskId, CEntity& human, uint16_t humanRow)
{
    if (!task.IsInstanceLive(taskId) || !human.IsInstanceLive(humanRow))
        return 0.0f;
    const uint32_t group = task.GetOwnerOf(taskId);
    CComponentLocation* location = CComponentLocation::Of(&human);
    const uint32_t container = location != nullptr ? location->GetContainer(humanRow) : kNoInstanceHandle;
    const bool inside = group != kNoInstanceHandle && container == group;
    // The party's own container is only asked about for those outside it.
    const uint32_t groupContainer = !inside && group != kNoInstanceHandle ? ContainerOf(group) : kNoInstanceHandle;
    // Two missing containers would compare equal, so a human in none is sent to the map test
    // instead of passing as the party's neighbour.
    if (!inside && (container == kNoInstanceHandle || container != groupContainer))
    {
        const bool placed = location != nullptr && location->IsPlaced(humanRow);
        const uint32_t player = PlayerPeopleHandle();
        if (!placed || player == kNoInstanceHandle || groupContainer != player)
            return 0.0f;
    }
    // Members of the party take this test too; only the age and trait bars below are waived for
    // them.
    if (task.GetToolKind() != 0 && !task.CheckWorkerTool(taskId, human, humanRow))
        return 0.0f;
    if (inside)
        return 1.0f;
    // Only stage 2 passes; a human at any other stage is turned away.
    if (auto* age = FindComponentAs<CComponentAge>(&human, kComponentKindAge); age != nullptr &&
                                                                               age->GetStage(humanRow) != 2)
        return 0.0f;
    if (const CComponentTrait* traits = GetTraitComponent(&human))
    {
        static CHandle baby;
        static CHandle pregnant;
        static CHandle leader;
        // One walk over the human's entries for the three barring traits.
        uint32_t barring[3];
        // Counts only the traits that were found, so an undefined one bars nobody and the unset
        // slots are never read.
        uint32_t count = 0;
        for (CEntityTrait* trait :
             {FindKeptTrait(baby, u"Baby"), FindKeptTrait(pregnant, u"Pregnant"), FindKeptTrait(leader, u"Leader")})
            if (trait != nullptr)
                barring[count++] = trait->GetTraitHandle();
        for (const CTraitEntry& entry : traits->GetRow(humanRow))
            for (uint32_t i = 0; i < count; ++i)
                if (entry.trait == barring[i])
                    return 0.0f;
    }
    return 1.0f;
}
