#pragma once
// `Entity:Migrant` (kind 22): newcomers who turn up while the player's tribe lives in a camp and
// ask to join. A migrant instance is a small group of people (sometimes with livestock) waiting
// inside the player's faction; its notification "Migrant" carries an "Accept" and a "Reject"
// button. Accepting makes them the tribe's own and brings them onto the local map; rejecting
// sends them away (they are gone with the group). Main thread only.
#include "game/entity/Entity.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/faction/Group.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/service/Container.h"

#include <cstdint>
#include <vector>

/// The default "CountLimit" of `Entity:Migrant`: two groups may wait at a time.
inline constexpr uint32_t kMigrantCountLimit = 2;

/// A migrant group's spawn of people that keeps failing while the human entity is not full is
/// tried at most this many times per person wanted; a first person who is no adult is made again
/// at most kMigrantAdultTries times.
inline constexpr uint32_t kMigrantSpawnTriesPerPerson = 2;
inline constexpr uint32_t kMigrantAdultTries = 64;

/// Where a migrant group is on the region map: among the walkers, inside the player's faction
/// while it waits.
class CComponentLocationMigrant final : public CComponentLocationRadius
{
public:
    CComponentLocationMigrant() : CComponentLocationRadius(kLocationKindRegion, u"Location") {}

    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyWalkers); }
};

class CEntityMigrant : public CEntity
{
public:
    explicit CEntityMigrant(const char16_t* name);
    ~CEntityMigrant() override;

    /// The entity base's set-up, then the region location, the group, the portrait and the
    /// container attached in that order.
    void OnCreate() override;
    /// The components detached, then the entity base's tear-down.
    void Destroy() override;

    /// The base's handling; then 1 and 4 clear the due flag, 12 draws whether migrants are due
    /// this month, 10 brings them at the first Morning hour.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 43 gathers and announces the group; a group that ends up without people or whose
    /// announcement is not shown is refused at the end of its creation (40 answers false), so
    /// that it is destroyed once the creation is over and never inside it. 41 destroys everyone
    /// inside first; 56 shows and binds the "Migrant" buttons, 57 lets them go; 58 answers at
    /// once; 59 takes "Accept" and "Reject".
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- The draws, as pure formulas ----------------------------------------------------------
    /// The monthly chance that migrants come: 0.2 + 0.15 x happy, doubled in a Sandbox game.
    static float GetMonthlyChance(float happy, bool sandbox);
    /// The number of people of a group: e = trunc((0.025 + min(1.0249 u1, 0.025)) x members x
    /// (1 - fill^3)); l = 1 when e < 2, else e - 1; 1 + trunc(u2 (l + 0.9999)). fill is the human
    /// entity's live count over its capacity.
    static uint32_t GetGroupSize(uint32_t members, float fill, float u1, float u2);
    /// The number of animals of the species taken along: min(min(1 + trunc(1.9999 uN), 2),
    /// trunc(0.5 + max(people / 2, 1) x density x min(2.4999 uY, 1.5))); 0 or less: none.
    static int32_t GetLivestockCount(uint32_t people, float density, float uY, float uN);

    // ---- Operations ---------------------------------------------------------------------------
    /// Fills the group of a new instance: its people (the first one grown), perhaps one species
    /// of livestock, then the notification. Whether the group may stay (it has people, and its
    /// notification was shown or the game defines none).
    bool Populate(uint16_t id);
    /// The player took the group in: its people join the faction (each announced "MemberNew"),
    /// its animals are owned by it; they come onto the local map when it is in play, else into
    /// the faction; the group ends and the faction is selected.
    void Accept(uint16_t id);
    /// Spawns one group inside the player's faction; its id, or 0xFFFF.
    uint16_t SpawnGroup();

    bool AreMigrantsDue() const { return m_Due; }
    void SetMigrantsDue(bool due) { m_Due = due; }

    CComponentLocationMigrant& GetLocation() { return m_Location; }
    CComponentGroupWithLeader& GetGroup() { return m_Group; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentContainer& GetContainer() { return m_Container; }

private:
    /// The living people, and as many tries as the bound allows.
    uint32_t SpawnPeople(uint16_t id, uint32_t wanted);
    /// At most one species of livestock that lives at the faction's place.
    void SpawnLivestock(uint16_t id, uint32_t people);
    /// 56 and 57 on the "Migrant" part of a panel.
    void BindButtons(uint16_t id, CNode* panel);
    void ReleaseButtons(CNode* panel);

    CComponentLocationMigrant m_Location;
    CComponentGroupWithLeader m_Group;
    CComponentPortrait m_Portrait;
    CComponentContainer m_Container;
    std::vector<CComponent*> m_Attached;
    /// Not saved: a new month draws again.
    bool m_Due = false;
    /// The instance being made whose group may not stay.
    uint16_t m_Refused = 0xFFFF;
};
