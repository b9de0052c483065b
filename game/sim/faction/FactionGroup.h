#pragma once
// The components that make the player's faction a people: its group (the tribe, founded when the
// faction instance is made, lost when it has no leader or no living person), its container (what
// the faction holds while it travels, and the storage summary of its panel), its policies, and the
// least forms of the culture, knowledge and fame components that later work fills. Main thread
// only.
#include "game/entity/Component.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Policy.h"
#include "game/sim/service/Container.h"

#include <cstdint>
#include <vector>

class CEntityBase;
class CEntityTrait;

/// The event the play state answers by enabling the lose state.
inline constexpr const char16_t* kGameLoseEvent = u"Game:Lose";
/// The most spawns a founding makes while waiting for a grown first member.
inline constexpr uint32_t kFoundingAdultTries = 64;
/// Frames between refreshes of the faction's panels and storage summaries.
inline constexpr uint32_t kFactionPanelFrames = 30;

/// The resources a new tribe starts with, by node path, each spilled into piles of the faction.
inline constexpr const char16_t* kFoundingFishPath = u"/Tarvion/Entity/Local/Resource/List/DryFish/Entity";
inline constexpr const char16_t* kFoundingLeatherPath = u"/Tarvion/Entity/Local/Resource/List/Pelt/List/Leather/Entity";
inline constexpr const char16_t* kFoundingSticksPath = u"/Tarvion/Entity/Local/Resource/List/StickFine/Entity";

/// Whether a new player's faction instance founds its tribe (on unless switched off): set for the
/// whole process, by those that start games bringing people of their own.
void SetTribeFoundingEnabled(bool enabled);
bool IsTribeFoundingEnabled();

/// How many people a tribe is founded with: trunc(average x 64 x density + 0.5), 0 for anything
/// not a finite positive product.
uint32_t FoundingMemberCount(float averageDensity, float density);
/// The founding's stores for m members at difficulty d (0..2; Sandbox counts as 0): dry fish
/// (7.5 - 2.5 d) x max(m, 1), leather 6 x ceil(m / 7), fine sticks 15 x ceil(m / 7).
struct FoundingStores
{
    float fish = 0.0f;
    float leather = 0.0f;
    float sticks = 0.0f;
};
FoundingStores GetFoundingStores(uint32_t members, uint32_t difficulty);

/// Sets the instance's entry of the policy named to the policy's "Default" (key -1) when the
/// entity has traits and the policy exists; that value, else 0.
float SetPolicyDefault(CEntityBase& faction, uint16_t id, const char16_t* policyName);

/// `Component:Group:Faction` (kind and category 38): the faction's group with a leader. Its
/// instance 0 is the tribe: the humans among its members are the people.
class CComponentGroupFaction final : public CComponentGroupWithLeader
{
public:
    CComponentGroupFaction();

    /// The group's events; 7 refreshes instance 0's panels every 30th frame, 10 runs the hourly
    /// steps.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 destroys the instance's work groups first; then the group's handling; 32 and 33 follow
    /// the camp, 43 founds the tribe. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The group's removal; the last living person leaving the player's tribe loses the game.
    void RemoveMember(uint16_t id, uint32_t handle) override;
    /// The group's choice; none loses the game, else the policies are clamped.
    uint32_t UpdateLeaderTrait(uint16_t id) override;

    /// Founds the tribe of the size the people's density over the region gives.
    void Found(uint16_t id);
    /// Spawns `count` people into the instance (the first grown, waiting at most 64 spawns for
    /// one), chooses the leader and spills the stores.
    void Found(uint16_t id, uint32_t count);
    /// The tribe's size for a founding: trunc(A x 64 x D + 0.5) of the living people's
    /// distribution over the region map; 0 without them or the map.
    static uint32_t GetFoundingCount();
    /// The hourly needs and mood of the player's tribe at the game's hour of the day
    /// (RunFactionHourlySteps).
    void RunHourlySteps(uint16_t id);
    /// Brings the camp's look in step with the tribe's size.
    void RefreshCamp(uint16_t id);
    /// Whether any member of the instance is a living person.
    bool HasLivingHuman(uint16_t id) const;
    /// While set, a founding keeps its stores to spill later: a new game founds its tribe while
    /// the entities are still being sized, before the piles can take anything.
    void SetStoresDeferred(bool deferred) { m_DeferStores = deferred; }
    /// Spills the stores kept back for live instances.
    void SpillDeferredStores();

private:
    /// Whether the owner is the player's faction and the instance its tribe.
    bool IsPlayerTribe(uint16_t id) const;
    /// Sends "Game:Lose" unless the tribe is going (its instance dying, the game being cleared).
    void Lose(uint16_t id);

    /// Spills the founding's stores of the instance for its tribe's size.
    void SpillStores(uint16_t id);

    bool m_Dying = false;
    bool m_DeferStores = false;
    std::vector<uint16_t> m_StoresPending;
};

/// `Component:Container` (kind 18) of the faction: what the faction holds, with a storage
/// summary of everything the faction owns in its panel.
class CComponentFactionContainer final : public CComponentContainer
{
public:
    /// The container's lists; 7 fills the bound storage summaries every 30th frame (staggered by
    /// the entity's seed).
    void OnEvent(uint32_t code, void* payload) override;
    /// 36 and 37 refresh the panels; 41 tells every content it left; 56 and 58 fill the summary.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The storage summary: every store of the map and what the faction holds and its people
    /// carry. False for the "TabResume" panel or without "Storage"/"Pool"; else whether "Storage"
    /// is shown.
    bool FillStoragePanel(uint16_t id, CNode* panel);
};

/// "Policy" (kind 42) of the player's faction: the policy panel and range, and a new faction
/// instance gets the policies' defaults.
class CComponentFactionPolicy final : public CComponentPolicy
{
public:
    /// 40 sets "Rationing", "LaborTime", "LaborAge" and "LaborCommon" to their defaults; then
    /// the policy panel's messages. True.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};

/// A component that only holds its kind, where later work puts the faction's culture, knowledge
/// or fame.
class CComponentFactionPlaceholder final : public CComponent
{
public:
    CComponentFactionPlaceholder(const char16_t* typeName, uint32_t kind) : CComponent(typeName, kind) {}
};
