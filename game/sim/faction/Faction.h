#pragma once
// Groups, factions, cultures and knowledge: the traits that people carry and the groups they
// form. These are the kinds' classes as far as the game's start needs them.
#include "game/entity/Entity.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/FactionGroup.h"
#include "game/sim/faction/Fame.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/faction/Player.h"
#include "game/sim/faction/Policy.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"

/// The saved-game version from which on the player's people write their names: an older game
/// reads none, and instance 0 is named after its seed when it is loaded.
inline constexpr uint32_t kFactionNameVersion = 180;

/// "Faction" (kind 46): the people a person (or a group) belongs to.
class CComponentFactionLink final : public CComponentGroupLink
{
public:
    CComponentFactionLink() : CComponentGroupLink(u"Faction", kComponentKindFactionGroup, kEntityKindFaction) {}

    // SetGroup: the link base moves a living person between faction chains; anything else only
    // stores the faction it works for.
    /// The link's handling; then 56 and 58 switch on the panel's "User" child for one of the
    /// player's people.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};

/// `Entity:Faction`: a people. Instance 0 is the player's people: the entity makes it when a new
/// game begins (or a loaded game lacks it), which founds the tribe; the tribe's stores are
/// spilled when the game's creation ends. "LaborTime" (one for
/// the entity, saved as one byte) tells whether it is working time; it is set each game minute
/// from the region map's daylight and the policy "LaborTime" of instance 0.
class CEntityFaction : public CEntity
{
public:
    explicit CEntityFaction(const char16_t* name);
    ~CEntityFaction() override;

    /// The entity base's reset, then the components attached in their order.
    void OnCreate() override;
    /// The components detached, then the entity base's destroy.
    void Destroy() override;

    /// The base's handling; then 1 and 5 make instance 0 when it is missing (5 also names it when
    /// the saved game held no name), 2 spills the new tribe's stores, 4 reads and 6 writes "LaborTime", 9 sets it, 27 refreshes instance 0's
    /// panels.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The base's handling (the components found the tribe and set the policies on 40); then 40
    /// gives the instance its "Difficulty" trait and 56 switches the panel's faction children.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Whether daylight d is working time under the policy value L: d > 0.65 - L x L x 0.55.
    static bool IsLaborTime(float daylight, float policy);
    /// The "Difficulty" trait of a new instance for the game's difficulty d: 1 / (3 - d) - 0.1;
    /// none (NaN) for a Sandbox game (3) or beyond.
    static float GetDifficultyTraitValue(uint32_t difficulty);
    /// Sets "LaborTime" from the region map's daylight (the local map's without a region) and
    /// instance 0's policy.
    void UpdateLaborTime();
    /// Makes instance 0 when it is not live; whether it is live after.
    bool EnsurePlayerInstance();

    bool GetLaborTime() { return m_LaborTime.Get(); }
    CPropertyBool& LaborTimeProperty() { return m_LaborTime; }

    CComponentTrait& GetTraits() { return m_Trait; }
    /// The people's task set: the jobs the people as a whole offer; the search for work goes on
    /// from it to the group's members, the work groups.
    CComponentTaskSet& GetTaskSet() { return m_TaskSet; }
    /// The people's group: its members are the tribe's people and the work groups the people made.
    CComponentGroupFaction& GetGroup() { return m_Group; }
    CComponentFactionContainer& GetContainer() { return m_Container; }
    /// Where peoples live on the region map, and in which years.
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    /// The people's place on the region map (the player's people's location).
    CComponentLocationFaction& GetLocation() { return m_Location; }
    /// The people's behaviour stacks: its migration's walks and camps.
    CComponentActorPeople& GetActor() { return m_Actor; }
    /// The peoples' names, drawn from the "Name" list of the definitions by each one's seed.
    CComponentName& GetNames() { return m_Name; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }

private:
    CPropertyBool m_LaborTime;
    CHandle m_LaborPolicy;
    CHandle m_DifficultyTrait;
    CComponentLocationFaction m_Location;
    CComponentUI m_Marker;
    CComponentFavorite m_Favorite;
    CComponentName m_Name;
    CComponentCulture m_Culture;
    CComponentPortrait m_Portrait;
    CComponentTrait m_Trait;
    CComponentGoalSet m_GoalSet;
    CComponentTaskSet m_TaskSet;
    CComponentActorPeople m_Actor;
    CComponentGroupFaction m_Group;
    CComponentFactionContainer m_Container;
    CComponentDistribution m_Distribution;
    CComponentFame m_Fame;
    CComponentFactionPolicy m_Policy;
    CComponentKnowledge m_Knowledge;
    std::vector<CComponent*> m_Attached;
};

/// The factory of `Entity:Faction`: the faction it made last while that lives, else a new one.
CNode* CreatePlayerFactionNode(const char16_t* name);

/// The live `Entity:Faction` of the player (not a computer people), null when none.
CEntityFaction* FindPlayerFaction();

/// `Entity:Feature`: features of the region map, placed by their distribution when a game
/// starts and taken off places that no longer suit them season by season.
class CEntityFeature : public CEntity
{
public:
    explicit CEntityFeature(const char16_t* name) : CEntity(name) {}
    ~CEntityFeature() override;

    void OnCreate() override;
    void Destroy() override;

    CComponentLocationVegetal& GetLocation() { return m_Location; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }

private:
    CComponentLocationVegetal m_Location{kLocationKindRegion};
    CComponentDistribution m_Distribution;
    std::vector<CComponent*> m_Attached;
};
