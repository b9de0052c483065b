#pragma once
// The two shapes of work groups: local groups on the local map (located at one of their
// members, their representative) and travelling groups on the region map, which carry their
// members in a container to a computer people's settlement, with the expedition goals that run
// their trips; and the group kinds that add nothing of their own. Main thread only.
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/location/LocationLinked.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/service/Container.h"
#include "game/sim/work/WorkGroup.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

/// `Component:Location:Group:Local` (kind 22): a local work group stands where its representative
/// stands. The representative is one of the group instance's human members, drawn from the game's
/// shared random table when the one kept has left the group; a group without human members stands
/// at the leader of the player's people. The representative is kept with a back-link, so that its
/// death clears it.
class CComponentLocationGroupLocal final : public CComponentLocationLinked
{
public:
    CComponentLocationGroupLocal() : CComponentLocationLinked(u"Component:Location:Group:Local") {}

    /// The kept representative while it is still a member of the group instance; otherwise a new
    /// one drawn and kept (its back-link moved); -1 when the group has no human member and the
    /// player's people no leader.
    uint32_t GetRepresentative(uint16_t id);
    /// The instance whose place the group takes: the representative.
    uint32_t GetAnchor(uint16_t id);
    /// The representative as kept, without a new draw.
    uint32_t GetKeptRepresentative(uint16_t id) const { return GetLinkedHandle(id); }

    /// The index a draw u in [0, 1) picks among n members: min(n - 1, trunc(u x (n - 1 + 0.9999))).
    static uint32_t PickIndex(float u, uint32_t n);

    /// The linked location's events; a damaged saved list of representatives is logged and read
    /// as none (each group draws anew).
    void OnEvent(uint32_t code, void* payload) override;

protected:
    /// Every query is answered at the representative, found on demand.
    uint32_t ResolveLinked(uint16_t id) const override;
};

/// A work group of the local map: the group location joins the group's own components.
class CWorkLocal : public CWork
{
public:
    explicit CWorkLocal(const char16_t* name);
    ~CWorkLocal() override;

    /// The group's set-up, then the group location attached after the group's own components
    /// (and detached with them).
    void OnCreate() override;

    CComponentLocationGroupLocal& GetGroupLocation() { return m_Location; }
    /// The group instance's representative (the location's answer).
    uint32_t GetRepresentative(uint16_t id) { return m_Location.GetRepresentative(id); }

protected:
    /// The base's answer to an instance message, for a group whose disbanding needs no wind-down:
    /// an accepted '.' ends the instance at once (its people simply go back to the pool) and
    /// answers false.
    bool EndOnDisband(uint16_t id, uint32_t code, uint32_t argument, MessageWord second);
    /// Whether the local map's daylight is above `threshold` (false without a local map): the
    /// hours a daylight work goes on.
    static bool HasLocalDaylight(float threshold);
    /// The panel child reached through the names, null where one is missing.
    static CNode* FindPanelPath(CNode* node, std::initializer_list<const char16_t*> names);

private:
    CComponentLocationGroupLocal m_Location;
};

/// A travelling work group of the region map: its place and movement, body, animations, marker,
/// actor (whose current goal is the trip), culture and the container its members travel in; and
/// per instance the Target, the computer people's instance the trip goes to (-1 none), kept with
/// a back-link. The entity is listed as "Hidden".
class CWorkRegion : public CWork
{
public:
    explicit CWorkRegion(const char16_t* name);
    ~CWorkRegion() override;

    /// The group's set-up, then its components attached in order after the group's own (and
    /// detached with them), and "UIGroup" set to "Hidden".
    void OnCreate() override;
    /// The Target array lets go of the entity, then the group's tear-down.
    void Destroy() override;

    /// The group's events, then the Target follows: 1 sizes it (-1), 3 empties it, 6 writes and
    /// 4 reads it (u32 n, u32 s, s zlib bytes), after the group's record.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The group's handling first (a refusal refuses); then 41 clears the Target, 61 of the
    /// Target clears it, 33 ends a group left without members outside a container ("Wait"), 43
    /// hands the group to the player's people, 46 ends an idle or gathering group at once, 56 and
    /// 57 bind and unbind the panel's "Target".
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The Target of the instance, -1 when none.
    uint32_t GetTarget(uint16_t id) const { return m_Target.Get(id); }
    /// Sets the Target (-1 clears), moving the back-link; false for an id outside the rows.
    bool SetTarget(uint16_t id, uint32_t handle);

    /// The expedition goal entity the group instance gets when the player's people take it over;
    /// null for a group kind without one.
    virtual CEntity* GetExpeditionGoalEntity() { return nullptr; }

    CComponentLocationMove& GetRegionLocation() { return m_Location; }
    CComponent3DTx& GetTx() { return m_Tx; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentUI& GetUI() { return m_UI; }
    CComponentActor& GetActor() { return m_Actor; }
    CComponentCulture& GetCulture() { return m_Culture; }
    CComponentContainer& GetContainer() { return m_Container; }

private:
    CComponentLocationMove m_Location;
    CComponent3DTx m_Tx;
    CComponentAnimation m_Animation;
    CComponentUI m_UI;
    CComponentActor m_Actor;
    CComponentCulture m_Culture;
    CComponentContainer m_Container;
    CInstanceLinkArray m_Target;
};

/// The first saved-game version whose expedition goals carry the parties' stays at their targets.
inline constexpr uint32_t kExpeditionStayVersion = 179;

/// The base of the expedition goals (entity kind 7, default "CountLimit" 8): the goal a
/// travelling group's actor runs for its trip. Per instance the owner (the group instance), the
/// step state and the game minutes the party has stayed near its target (saved after the goal's
/// record); its Trait component holds "MemberLack".
///
/// The trip: 0 starts it; 17 gathers (the jobs topped up or trimmed to the group's job count,
/// "MemberLack" while fewer are filled, on to 14 once every listed job's worker is ready); 14 packs
/// the members in and leaves the container; 2 follows the target; 5 acts there ("Arrive" and the
/// arrival) once the party stands farther than 2.5 off, has no jobs, or has stayed a game hour;
/// 6 withdraws the jobs, follows the player's people home and unpacks ("Return"); 7 waits for
/// "Latenight" and starts again. A party that is disbanded or loses its target turns home and is
/// removed there. A follow whose walk is refused (no route to the target, as across water) turns
/// the party home with a log line; one refused on the way home counts as home.
class CGoalExpedition : public CGoal
{
public:
    explicit CGoalExpedition(const char16_t* name);
    ~CGoalExpedition() override;

    /// The goal's set-up, then the Trait component attached.
    void OnCreate() override;
    /// The Trait component detached, then the goal's tear-down.
    void Destroy() override;
    /// The goal's events, then the stays: 1 sizes them, 3 empties them, 9 counts a minute for
    /// each party at its target, 6 writes and 4 reads them (u32 n, u32 s, s zlib bytes).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 and 41 clear the instance's stay, then the goal's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Goal operations, in slot order -------------------------------------------------------
    /// 1.0: the trip is always wanted.
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    /// The trip's state machine (above); 2 once a party away from home is removed, 4 for a state
    /// it does not know or a group gone.
    uint8_t Step(uint16_t id, CEntity& group, uint16_t groupRow) override;
    /// 0: the trip does not rank against the actor's needs.
    float GetBaseWeight() override { return 0.0f; }
    /// The task entity each member works on the trip; null when the game has none.
    virtual CEntity* GetTripTaskEntity() { return nullptr; }
    /// What happens at the target (the group instance's Target).
    virtual void OnArrival(uint16_t, CEntity&, uint16_t) {}

    /// Keeps exactly `jobs` expedition tasks listed for the group instance: new ones while fewer,
    /// the surplus cancelled. A creation or cancel that changes nothing (the task entity full,
    /// nothing to cancel) ends this step's rounds. Answers how many are listed after.
    uint32_t KeepTripTasks(CEntity& group, uint16_t groupRow, uint32_t jobs);
    /// The trip tasks listed for the group instance; with readyOnly those whose worker waits
    /// with the party.
    uint32_t CountTripTasks(CEntity& group, uint16_t groupRow, bool readyOnly);
    /// "MemberLack" (keyed by the goal instance) while fewer jobs than `jobs` are filled; every
    /// entry removed otherwise.
    void UpdateMemberLack(uint16_t id, CEntity& group, uint16_t groupRow, uint32_t jobs);

    /// The game minutes the instance's party has stayed at its target.
    float GetStayMinutes(uint16_t id) const;
    void SetStayMinutes(uint16_t id, float minutes);

    CComponentTrait& GetTraits() { return m_Trait; }

private:
    CComponentTrait m_Trait;
    std::vector<CComponent*> m_Attached;
    CHandle m_MemberLack;
    std::vector<float> m_StayMinutes;
};

/// `Entity:Work:Build`.
class CEntityWorkBuild : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
