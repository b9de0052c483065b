#pragma once
// The behaviours that choose where an idle, social or frightened actor walks and then hand the
// walk to Goto: `Entity:Behavior:Follow` keeps an actor near another instance, `Meet` lets idle
// people seek company (or visit the dead), `Wander` sends idle creatures to random nearby spots,
// `MoveAround` steps an actor aside to a free spot and `Flee` runs an afraid actor far away.
// Their requests hand the parameters over through SetRequest right before the actor runs the
// instance (MoveAround forgets them after that run, so a run nobody asked for stays put). Family, herd and livestock rules ask the small
// interfaces below, found on the actor's components and entity with a class test: an actor
// that offers none has no partner, no parents and no herd. Main thread only.
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/location/Cells.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CComponentLocationMove;


/// What a sex component (kind 35) tells the company seekers of an instance's family.
class CInstanceFamily
{
public:
    /// 1 male, 2 female, 0 unknown.
    virtual uint32_t GetSex(uint16_t id) const = 0;
    /// Handles, -1 when none.
    virtual uint32_t GetPartner(uint16_t id) const = 0;
    virtual uint32_t GetFather(uint16_t id) const = 0;
    virtual uint32_t GetMother(uint16_t id) const = 0;
    /// Partner, parent, child or sibling (with the flag also grandchild).
    virtual bool IsFamily(uint16_t id, uint32_t other, bool grandparents) const = 0;

protected:
    ~CInstanceFamily() = default;
};

/// What an animal entity tells the wanderers of its herds and diet.
class CAnimalHerding
{
public:
    /// The herd leader's handle of an instance, -1 when it leads itself or has none.
    virtual uint32_t GetHerdLeader(uint16_t id) const = 0;
    /// Whether the species eats plants ("NutritionType" "Herbivore").
    virtual bool IsHerbivore() const = 0;
    /// Livestock only: a spot beside one of its herders (a placed living human of its groups,
    /// approached with the margin, facing it); false when none suits.
    virtual bool FindHerderSpot(uint16_t id, float margin, PlacementRecord& spot) = 0;

protected:
    ~CAnimalHerding() = default;
};

/// The parameters of a Follow request.
struct CFollowRequest
{
    uint32_t target = kNoInstanceHandle;
    uint32_t speedClass = 0;
    /// 0 to 3: 0 and 1 stand at the free cell nearest the follower, 2 and 3 at a random one; 0
    /// and 2 turn to face the leader.
    uint32_t mode = 0;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
};

/// The parameters of a MoveAround request.
struct CMoveAroundRequest
{
    float outerDistance = 0.0f;
    /// Never larger than the outer distance.
    float innerDistance = 0.0f;
    uint32_t speedClass = 0;
    /// 0: stay when the own cell is acceptable; else always move.
    uint8_t alwaysMove = 0;
    /// Set: face back toward the starting point at the destination; clear: face on.
    uint8_t faceBack = 0;
    /// Set: only free, reachable cells, and Goto keeps going toward them.
    uint8_t cellTest = 0;
};

/// The fixed flight of Flee's callers: inner and outer distances and the speed class.
inline constexpr float kFleeInnerDistance = 10.0f;
inline constexpr float kFleeOuterDistance = 60.0f;
inline constexpr uint32_t kFleeSpeedClass = 2;

/// The spiral entries of a square around a cell of a distance: round(2x)^2, 1 up to 0.5.
uint32_t WanderSpiralCount(float distance);

/// The shared base: one destination per instance, saved as a raw vector of 16-byte records.
class CBehaviorWalkAbout : public CBehavior
{
public:
    CBehaviorWalkAbout(const char16_t* name, uint32_t defaultCountLimit);

    /// The base's handling, then 1 sizes the destinations, 3 empties them, 6 writes and 4 reads
    /// them (a damaged record clears them, logged).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// Reports done at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    PlacementRecord GetDestination(uint16_t id) const;
    void SetDestination(uint16_t id, const PlacementRecord& destination);

protected:
    /// Raw form: u32 count, 16 bytes each; false (logged) on a damaged one.
    static bool ReadRecords(CStreamReader& reader, std::vector<PlacementRecord>& records, uint32_t limit);
    static bool WriteRecords(CStreamWriter& writer, const std::vector<PlacementRecord>& records);
    /// Sizes, empties, writes or reads one list of records for an event code; a damaged saved list
    /// is logged under its name ("destinations") and cleared.
    void OnRecordsEvent(uint32_t code, void* payload, std::vector<PlacementRecord>& records, const char16_t* name);

    std::vector<PlacementRecord> m_Destinations;
};

/// `Entity:Behavior:Follow`: keeps its actor within the far distance of a leader.
class CEntityBehaviorFollow final : public CBehaviorWalkAbout
{
public:
    explicit CEntityBehaviorFollow(const char16_t* name);

    /// The destinations, then the last leader points (raw, 16 bytes each).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 42 (after load) starts the instance over; 43 clears its destination.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The parameters of the next run.
    void SetRequest(uint32_t target, uint32_t speedClass, uint32_t mode, float nearDistance, float farDistance);
    const CFollowRequest& GetRequest() const { return m_Request; }
    /// The request's far distance (an update walks within the effective one: the far distance
    /// less the near one, at least 0.75, plus the near one and a quarter of the leader's radius).
    float GetFarDistance() const { return m_Request.farDistance; }

    PlacementRecord GetLeaderPoint(uint16_t id) const;
    /// Whether the instance's last walk toward the leader was refused short of its destination
    /// (no route there). The follow itself keeps searching; a caller that cannot wait for the
    /// leader to come within reach reads this to give up. Not saved: a loaded follow walks anew.
    bool WasWalkRefused(uint16_t id) const { return id < m_Refused.size() && m_Refused[id] != 0; }

private:
    /// Whether the actor stands in its destination's cell.
    bool IsAtDestination(uint16_t id, CComponentLocationMove& location, uint16_t row) const;

    CFollowRequest m_Request;
    std::vector<PlacementRecord> m_LeaderPoints;
    std::vector<uint8_t> m_Refused;
};

/// `Entity:Behavior:Meet`: an idle person seeks someone to stand with, or visits the dead.
class CEntityBehaviorMeet final : public CBehaviorWalkAbout
{
public:
    explicit CEntityBehaviorMeet(const char16_t* name);

    /// The destinations, then the visited links.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The base's handling, then the visited links' (a visited instance's death clears it).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;

    uint32_t GetVisited(uint16_t id) const { return m_Visited.Get(id); }

private:
    /// State 1: the company (or the dead) to seek and the spot beside it; false: none.
    bool ChooseCompany(uint16_t id, CEntity& actor, uint16_t row, CComponentLocationMove& location);

    CInstanceLinkArray m_Visited;
};

/// `Entity:Behavior:Wander`: an idle creature walks to a random spot nearby.
class CEntityBehaviorWander final : public CBehaviorWalkAbout
{
public:
    explicit CEntityBehaviorWander(const char16_t* name);

    /// The destinations, then the speed classes (compressed bytes).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The wander radius of the next run.
    void SetRequest(float radius) { m_Radius = radius; }
    float GetRadius() const { return m_Radius; }
    uint8_t GetSpeedClass(uint16_t id) const { return id < m_SpeedClasses.size() ? m_SpeedClasses[id] : 0; }

private:
    bool ChooseDestination(uint16_t id, CEntity& actor, uint16_t row, CComponentLocationMove& location, float f);

    float m_Radius = 0.0f;
    std::vector<uint8_t> m_SpeedClasses;
};

/// `Entity:Behavior:MoveAround`: steps aside to a free spot around the actor.
class CEntityBehaviorMoveAround final : public CBehaviorWalkAbout
{
public:
    explicit CEntityBehaviorMoveAround(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The parameters of the next run; the inner distance is kept within the outer. A run
    /// without a request (the dying's step aside) uses the zero request.
    void SetRequest(const CMoveAroundRequest& request);
    const CMoveAroundRequest& GetRequest() const { return m_Request; }

private:
    CMoveAroundRequest m_Request;
    /// Whether SetRequest came since the last run.
    bool m_RequestSet = false;
};

/// `Entity:Behavior:Flee`: an afraid (or stuck) actor runs to a distant reachable spot.
class CEntityBehaviorFlee final : public CBehaviorWalkAbout
{
public:
    explicit CEntityBehaviorFlee(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The distances of the first pass (its callers give 10 and 60).
    void SetRequest(float innerDistance, float outerDistance);

private:
    float m_Inner = kFleeInnerDistance;
    float m_Outer = kFleeOuterDistance;
};
