#pragma once
// Picking a load up: `Entity:Behavior:PickLoad` walks its actor to a store and moves an amount of
// what the store holds into the actor's own storage (what it carries). The caller names the store
// and the amount (SetRequest), or leaves the store to the behaviour's own search: the best store
// with a "Load" service that holds a resource of the wanted kind (a component kind of the
// resource, 83 for food; 0 any resource), scored by its service value over the distance. The
// store's "Load" place is taken only for the moment of the transfer, so that a crowd at one pile
// does not wait in line. Main thread only.
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/BehaviorTypes.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CEntity;

/// The amount that asks for as much as the store holds and the carrier takes.
inline constexpr float kPickAllAmount = FLT_MAX;

/// `Entity:Behavior:PickLoad`. Per instance the store (a link, so that its death clears it) and
/// the amount to pick, both saved; the wanted resource kind is one value for all instances.
/// Update answers Running while walking, Done when a load was picked, Failed when no store was
/// found, the walk failed, the store refused or nothing could be moved.
class CEntityBehaviorPickLoad final : public CBehaviorPick
{
public:
    explicit CEntityBehaviorPickLoad(const char16_t* name);

    uint32_t GetServiceKind() override;
    /// Its arrays first (1 sizes, 3 empties, 4 and 6 read and write), then the service base's.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 clears the request; 41 and 61 as every link array; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The store.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the store's place up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// id: the pick-up instance (FindOrCreateFor). The store to take from (-1: search it) and the
    /// units to take (kPickAllAmount: as much as possible); the step state returns to TODO.
    void SetRequest(uint16_t id, uint32_t storageHandle, float amount);
    /// The store of the pick-up instance id; -1 when none.
    uint32_t GetStorage(uint16_t id) const;
    /// The units the pick-up instance id is to take.
    float GetRequestedAmount(uint16_t id) const;

    /// The resource component kind the search wants (83 food; 0 any resource).
    static void SetWantedKind(uint32_t componentKind);
    static uint32_t GetWantedKind();

    /// The search's filter: an instance of an entity with a storage and a "Load" service that
    /// holds more than 0 of a resource with a component of the wanted kind.
    static bool Filter(CEntity& candidate, uint16_t instance);
    /// The search's score for the requester: GetServiceScoreFor the "Load" service, divided by
    /// 1 + the distance in cells; 0 when the store refuses the requester's access.
    static float Score(CEntity& requester, uint16_t row, CEntity& candidate, uint16_t instance);
    /// The best store for the actor row (FindBestServiceInstance with Filter and Score); -1.
    static uint32_t FindStore(CEntity& actor, uint16_t row);

    /// The pick-up instance of the actor row (request key 0), made when missing; 0xFFFF when none
    /// could be made.
    uint16_t FindOrCreateFor(CEntity& actor, uint16_t row);
    /// Runs the pick-up instance on the actor's stack (CComponentActor::RunBehavior, key 0).
    BehaviorStatus Run(CEntity& actor, uint16_t row, uint16_t id);

    /// Moves up to amount units from the store instance into the carrier row's storage (both of
    /// kind 49), the resource going along; answers the units moved. The store keeps what the
    /// carrier could not take.
    static float Transfer(uint32_t storage, CEntity& carrier, uint16_t row, float amount);

private:
    CInstanceLinkArray m_Storages;
    std::vector<float> m_Amounts;
};

/// The name the interface of the pick-up goes by.
using CEntityBehaviorPick = CEntityBehaviorPickLoad;
