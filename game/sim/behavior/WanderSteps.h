#pragma once
// What the wandering behaviours share (Wander.cpp and WanderCompany.cpp): the walker of an
// actor, attributes and age stages with their defaults, the family hook, where things stand and
// are seen, and the child behaviours they start (Goto, Wait, Look). Main thread only.
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Age.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3D.h"

#include <cstdint>

namespace WalkAboutSteps
{
/// The capacity of each of the five kinds.
constexpr uint32_t kWalkAboutCountLimit = 512;
/// The play state's slot, whose "Time" scale is the simulation's speed factor.
constexpr int32_t kWalkAboutPlaySlot = 15;
/// The category of the drawn object (where the instance is presented).
constexpr uint32_t kWalkAboutDrawnCategory = 6;
/// Flee and MoveAround widen their search this many times before they give up.
constexpr uint32_t kWalkAboutPasses = 3;
/// Wander keeps its random points on the largest map.
constexpr float kWanderMaxCoordinate = 4095.0f;

/// The walking location of an actor, null when it has none.
inline CComponentLocationMove* WalkerOf(CEntityBase* actor)
{
    return actor != nullptr ? dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor)) : nullptr;
}

/// An attribute's effective value, 1 when the entity has no such attribute.
inline float WalkAboutAttribute(CEntity& actor, uint16_t row, uint32_t kind)
{
    auto* attribute = dynamic_cast<CComponentAttribute*>(actor.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// The age stage of a row: 0 baby, 1 young, 2 adult, 3 old; 2 without an Age component.
inline uint32_t WalkAboutStage(CEntityBase* entity, uint16_t row)
{
    auto* age =
        entity != nullptr ? dynamic_cast<CComponentAge*>(entity->GetComponentOfKind(kComponentKindAge)) : nullptr;
    return age != nullptr ? age->GetStage(row) : 2;
}

/// The family of a row, null when its entity keeps none.
inline CInstanceFamily* FamilyOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CInstanceFamily*>(entity->GetComponentOfKind(kComponentKindSex)) : nullptr;
}

/// Where an instance is drawn; where it stands without a drawn object.
inline PlacementRecord PresentedPosition(CEntity& entity, uint16_t row)
{
    if (auto* drawn = dynamic_cast<CComponent3D*>(entity.GetComponent(kWalkAboutDrawnCategory)))
        return drawn->GetPosition(row);
    if (CComponentLocation* location = CComponentLocation::Of(&entity))
        return location->GetPosition(row);
    return PlacementRecord{};
}

/// The map height at a point of the walker's map (0 without a map).
inline float WalkAboutHeight(CComponentLocationMove& location, float x, float y)
{
    CEntityMap* map = location.GetMap();
    return map != nullptr ? SampleMapHeight(*map, x, y) : 0.0f;
}

/// A point's cell when it lies on the walker's map.
inline bool WalkAboutCell(CComponentLocationMove& location, float x, float y, GridCell& cell)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(location.GetMap(), info) || !(x >= 0.0f) || !(y >= 0.0f) ||
        !(x < static_cast<float>(info.width)) || !(y < static_cast<float>(info.height)))
        return false;
    cell = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return true;
}

/// The walker's map size, looked up once for a scan of many points.
struct WalkAboutBounds
{
    bool valid = false;
    float width = 0.0f;
    float height = 0.0f;

    explicit WalkAboutBounds(CComponentLocationMove& location)
    {
        CLocationMapInfo info;
        valid = GetLocationMapInfo(location.GetMap(), info);
        width = static_cast<float>(info.width);
        height = static_cast<float>(info.height);
    }
};

/// Takes the point as the destination when it lies on the walker's map and its cell passes the test.
template <class Accepts>
bool TakeWalkAboutPoint(const WalkAboutBounds& bounds, float x, float y, Accepts&& accepts,
                        PlacementRecord& destination)
{
    if (!bounds.valid || !(x >= 0.0f) || !(y >= 0.0f) || !(x < bounds.width) || !(y < bounds.height) ||
        !accepts(static_cast<uint32_t>(x), static_cast<uint32_t>(y)))
        return false;
    destination.x = x;
    destination.y = y;
    return true;
}

inline bool IsOwnCellReachable(CComponentLocationMove& location, uint16_t row)
{
    const PlacementRecord& self = location.GetPosition(row);
    GridCell cell{};
    return WalkAboutCell(location, self.x, self.y, cell) && location.IsCellReachable(row, cell.x, cell.y);
}

/// Walks the actor to the destination through Goto; Failed when there is no Goto.
inline BehaviorStatus WalkTo(CEntity& actor, uint16_t row, const PlacementRecord& destination, uint32_t speedClass,
                             bool keepGoing)
{
    CBehavior* walk = FindBehaviorOfType(u"Entity:Behavior:Goto");
    return walk != nullptr ? StartGotoPosition(*walk, actor, row, destination, speedClass, keepGoing)
                           : kBehaviorStatusFailed;
}

/// Waits with the zero record: one think without walking.
inline BehaviorStatus WaitOnce(CEntity& actor, uint16_t row)
{
    auto* wait = FindBasicBehavior<CEntityBehaviorWait>();
    return wait != nullptr ? StartWaitBehavior(*wait, actor, row, CWaitRecord{}) : kBehaviorStatusFailed;
}

/// Turns the actor toward the target; Done when there is no Look.
inline BehaviorStatus LookAt(CEntity& actor, uint16_t row, uint32_t target)
{
    CBehavior* look = FindBehaviorOfType(u"Entity:Behavior:Look");
    return look != nullptr ? StartLookBehavior(*look, actor, row, target) : kBehaviorStatusDone;
}

/// The entity of a live instance handle and its id; null when the handle names no live instance.
inline CEntity* LiveInstance(uint32_t handle, uint16_t& id)
{
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    id = HandleInstanceId(handle);
    return entity != nullptr && entity->IsInstanceLive(id) ? entity : nullptr;
}

/// The first live entity of a class in the entity list.
template <class TEntity>
TEntity* FindWalkAboutEntity()
{
    for (CEntityBase* entity : GetEntityListEntities())
        if (auto* found = dynamic_cast<TEntity*>(entity))
            return found;
    return nullptr;
}
} // namespace WalkAboutSteps
