/*
 * Takes a group into and out of a camp on the region map, with two behaviours that advance by a
 * stored step. The camp is the group's container, an instance of the city entity: pitching spawns
 * it and puts the group inside, breaking takes the group out and destroys it. Breaking packs the
 * player's goods first and ends with an animation, while pitching starts with its animation and
 * then makes the camp. An update that finds the animation unfinished returns its status, and the
 * stored step lets the next one resume there. Handles and rows are tested again after calls that
 * create, move or destroy instances.
 */
#include "game/sim/behavior/GroupCamp.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace
{
/// The step bytes of the two behaviours.
constexpr uint8_t kCampStart = 0;
// Accepted only when breaking camp, where it is treated as 5; pitching camp answers Failed for it.
constexpr uint8_t kCampBreakAgain = 4;
constexpr uint8_t kCampWork = 5;
constexpr uint8_t kCampDepart = 6;
constexpr uint8_t kCampOver = 7;

// Null for a null actor, for one without a location and for one whose location is not of the
// terrain kind, so callers need a single test.
CComponentLocationTerrain* GroupLocationOf(CEntity* actor)
{
    return actor != nullptr ? dynamic_cast<CComponentLocationTerrain*>(CComponentLocation::Of(actor)) : nullptr;
}

CEntityBehaviorAnimationOnce* OnceAnimationBehavior()
{
    return dynamic_cast<CEntityBehaviorAnimationOnce*>(FindBehaviorOfType(u"Entity:Behavior:Animation:Once"));
}

/// Plays the group's one-shot animation; NotPossible when no instance can be had.
BehaviorStatus PlayGroupAnimation(CEntity& actor, uint16_t row, std::u16string_view name)
{
    // Looked up on each call rather than cached, so no pointer outlives the behaviour entity.
    CEntityBehaviorAnimationOnce* once = OnceAnimationBehavior();
    if (once == nullptr)
        return kBehaviorStatusNotPossible;
    // The key depends on the name alone, so repeated updates ask with the same key, while "Arrive"
    // and "Depart" get keys of their own unless their hashes collide.
    return CBehaviorAnimation::PlayKeyed(*once, actor, row, CName(std::u16string(name).c_str()), GroupAnimationKey(name));
}

// One of the three components is enough; an empty stock, whose resource is null, is not packed.
bool IsPackedResource(CEntityResource* resource)
{
    return resource != nullptr && (resource->GetComponentOfKind(kComponentKindFood) != nullptr ||
                                   resource->GetComponentOfKind(kComponentKindResourceCraft) != nullptr ||
                                   resource->GetComponentOfKind(kComponentKindResourceTrade) != nullptr);
}
} // namespace

uint64_t GroupAnimationKey(std::u16string_view name)
{
    // Both parts are widened before the addition. A hash of 4294967295 gives 5106794332, which a
    // 32-bit sum would have wrapped.
    return uint64_t(NameHash(name)) + uint64_t(kGroupAnimationKeyBase);
}

// Fills pile after pile until less than the minimum is left. With 25 units and piles that take 10,
// 10 and 5, three rounds run and 25 is returned. The decay is read once and handed to every pile,
// so the goods keep their state of decay.
float PackStockIntoPiles(CEntity& stockEntity, uint16_t stockRow, CEntity& faction, uint16_t factionRow)
{
    CComponentStock* stock = FindStorage(&stockEntity);
    CEntityResource* resource = stock != nullptr ? stock->GetStoredResource(stockRow) : nullptr;
    auto* piles = dynamic_cast<CEntityPile*>(resource != nullptr ? GetPileEntity(resource) : nullptr);
    if (piles == nullptr)
        return 0.0f;
    const CHandle keepStock(stockEntity.GetHandle()), keepPiles(piles->GetHandle());
    const float decay = stock->GetDecay(stockRow);
    float left = stock->GetAmount(stockRow);
    float moved = 0.0f;
    while (left >= kPackMinimumAmount)
    {
        const uint16_t pile = piles->FindPileFor(faction, factionRow, resource);
        CComponentStock* into = keepPiles.IsAlive() && pile != kNoInstanceId ? FindStorage(piles) : nullptr;
        const float taken = into != nullptr ? into->Add(pile, resource, left, decay) : 0.0f;
        // No pile to be had, or one that takes nothing: the search would only find it again.
        if (!(taken > 0.0f))
        {
            PrintLog(kLogWarning, u"%ls: %g units of %ls found no pile of the people and stay behind",
                     stockEntity.GetPathText().c_str(), static_cast<double>(left), resource->GetPathText().c_str());
            break;
        }
        left -= taken;
        moved += taken;
    }
    // The stock is reduced once, by the sum the piles really took, so a remainder without a pile
    // stays in it. The entity and the row must still exist, as the piles were changed in between.
    if (moved > 0.0f && keepStock.IsAlive() && stockEntity.IsInstanceLive(stockRow))
        stock->DecreaseAmount(stockRow, moved);
    return moved;
}

void PackFactionStocks(CEntity& faction, uint16_t factionRow)
{
    const CHandle keep(faction.GetHandle());
    // Walks a copy of the entity list, because packing can create instances and so must not
    // disturb the loop.
    for (const CHandle& handle : std::vector<CHandle>(GetEntityList()))
    {
        auto* entity = dynamic_cast<CEntity*>(handle.As<CEntityBase>());
        if (entity == nullptr || (entity->GetKind() != kEntityKindPile && entity->GetKind() != kEntityKindConstruction))
            continue;
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (location == nullptr || location->GetKind() != kComponentKindLocationLocal ||
            location->GetOccupancyLayer() == int32_t(kOccupancyWalkers) || FindStorage(entity) == nullptr)
            continue;
        const CHandle held(entity->GetHandle());
        // The piles the packing makes are new instances inside the people: not in this copy.
        for (uint16_t row : std::vector<uint16_t>(entity->GetUsedIds()))
        {
            // Tested before each row, since packing the previous one may have ended the people or
            // this entity; without the people there is nowhere to pack to.
            if (!keep.IsAlive() || !held.IsAlive())
                return;
            if (!entity->IsInstanceLive(row) || !location->IsOnMap(row))
                continue;
            if (!IsPackedResource(FindStorage(entity)->GetStoredResource(row)))
                continue;
            PackStockIntoPiles(*entity, row, faction, factionRow);
        }
    }
}

// Tests the ground before spawning, so a blocked place leaves nothing behind. The group's position
// is read first, and the group is looked at again after the spawn before it is put into the new
// camp.
bool PitchCampWhereStanding(CEntity& group, uint16_t row)
{
    CComponentLocationTerrain* location = GroupLocationOf(&group);
    CEntityCity* city = FindCityEntity();
    if (location == nullptr || city == nullptr || !group.IsInstanceLive(row))
        return false;
    const PlacementRecord here = location->GetPosition(row);
    if (!city->GetLocation().CanPlaceAt(kNoInstanceId, here.x, here.y, 0.0f))
        return false;
    const CHandle keep(group.GetHandle());
    const uint16_t camp = city->GetLocation().SpawnAt(here.x, here.y, FLT_MAX, FLT_MAX, kNoInstanceHandle, 0);
    if (camp == kNoInstanceId || !keep.IsAlive() || !group.IsInstanceLive(row))
        return false;
    location->SetContainer(row, city->GetInstanceHandle(camp));
    return true;
}

// ---- Breaking camp --------------------------------------------------------------------------------

CEntityBehaviorGroupUncamp::CEntityBehaviorGroupUncamp(const char16_t* name) : CBehavior(name, 17) {}

BehaviorStatus CEntityBehaviorGroupUncamp::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationTerrain* location = GroupLocationOf(actor);
    if (location == nullptr)
        return kBehaviorStatusNotPossible;
    // Read before the group leaves, because clearing the container would lose the handle needed to
    // destroy the camp.
    const uint32_t camp = location->GetContainer(actorRow);
    uint8_t step = GetStepState(id);
    if (step == kCampStart)
    {
        if (camp == kNoInstanceHandle)
            return kBehaviorStatusDone;
        step = kCampWork;
    }
    if (step == kCampBreakAgain)
        step = kCampWork;
    if (step == kCampWork)
    {
        const CHandle keep(actor->GetHandle());
        CEntityFaction* player = FindPlayerFaction();
        // Only row 0 of the player's faction packs people and goods; other groups go straight to
        // leaving the camp. The members are loaded before the stocks are packed.
        if (player == actor && actorRow == 0)
        {
            player->GetContainer().LoadGroupMembers(actorRow, player->GetInstanceHandle(actorRow));
            if (keep.IsAlive())
                PackFactionStocks(*player, actorRow);
        }
        if (!keep.IsAlive() || !actor->IsInstanceLive(actorRow))
            return kBehaviorStatusFailed;
        // The group leaves before the camp is destroyed, so it is not inside an instance that is
        // going away.
        location->SetContainer(actorRow, kNoInstanceHandle);
        if (CEntity* city = ResolveLiveInstanceEntity(camp))
            city->DestroyInstance(HandleInstanceId(camp), nullptr, nullptr);
        if (!keep.IsAlive() || !actor->IsInstanceLive(actorRow))
            return kBehaviorStatusFailed;
        // Stored before the animation starts, so later updates continue with "Depart" and do not
        // pack or destroy a second time.
        step = kCampDepart;
        SetStepState(id, step);
    }
    if (step == kCampDepart)
    {
        const BehaviorStatus status = PlayGroupAnimation(*actor, actorRow, u"Depart");
        if (status != kBehaviorStatusDone)
            return status;
        SetStepState(id, kCampOver);
        return kBehaviorStatusDone;
    }
    if (step == kCampOver)
        return kBehaviorStatusDone;
    return kBehaviorStatusFailed;
}

// ---- Pitching camp --------------------------------------------------------------------------------

CEntityBehaviorGroupCamp::CEntityBehaviorGroupCamp(const char16_t* name) : CBehavior(name, 17) {}

BehaviorStatus CEntityBehaviorGroupCamp::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationTerrain* location = GroupLocationOf(actor);
    CEntityCity* city = FindCityEntity();
    if (location == nullptr || city == nullptr)
        return kBehaviorStatusNotPossible;
    // The place is tested on every update, so ground that becomes blocked while "Arrive" plays
    // ends the behaviour with NotPossible before a camp is made.
    const PlacementRecord here = location->GetPosition(actorRow);
    if (!city->GetLocation().CanPlaceAt(kNoInstanceId, here.x, here.y, 0.0f))
        return kBehaviorStatusNotPossible;
    uint8_t step = GetStepState(id);
    if (step == kCampStart)
    {
        const BehaviorStatus status = PlayGroupAnimation(*actor, actorRow, u"Arrive");
        if (status != kBehaviorStatusDone)
            return status;
        // Stored at once, so an update that comes after a failed attempt to make the camp does not
        // play "Arrive" again.
        step = kCampWork;
        SetStepState(id, step);
    }
    if (step == kCampWork)
    {
        if (!PitchCampWhereStanding(*actor, actorRow))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kCampOver);
        return kBehaviorStatusDone;
    }
    if (step == kCampOver)
        return kBehaviorStatusDone;
    return kBehaviorStatusFailed;
}
