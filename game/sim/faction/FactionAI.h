#pragma once
// The other tribes of the region map: each computer people is one instance that wanders the
// region, keeps a trade pair and can be visited by the player's raiding and trading parties. They
// are not simulated person by person. Main thread only.
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Distribution.h"

#include <cstdint>
#include <vector>

/// The default "CountLimit" of `Entity:Faction:AI`.
inline constexpr uint32_t kFactionAICountLimit = 16;

/// `Entity:Faction:AI` (kind 21): the computer peoples, one instance each. The entity tops its
/// instances up to "CountLimit" once a game day through its distribution; a new people starts to
/// migrate at once and draws its trade pair. Its panel offers the player one raid or one trade
/// party at a time.
class CEntityFactionAI : public CEntity
{
public:
    explicit CEntityFactionAI(const char16_t* name);
    ~CEntityFactionAI() override;

    /// The entity base's reset, then the fourteen components attached in their order.
    void OnCreate() override;
    /// The components detached, then the entity base's destroy.
    void Destroy() override;

    /// The base's handling; then 11 lets the distribution place the peoples missing to
    /// "CountLimit".
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The base's handling (40 takes over, 41 hands on, 56 fills the texts); then 43 starts the
    /// people's migration, 56 and 58 fill the raid-and-trade panel, 57 lets its buttons go, 59 of
    /// a "Create" button sends a party and selects it. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Whether the instance's link list holds an instance of the entity.
    bool IsLinkedToInstanceOf(uint16_t id, const CEntityBase* entity) const;
    /// Whether a raid or trade party of the player is bound to the instance.
    bool HasPartyBound(uint16_t id) const;
    /// How many peoples the day's top-up asks the distribution for: "CountLimit" less the live
    /// count, none when there are as many or more.
    uint32_t GetTopUpCount() const;

    /// Switches on "Faction" and its "Raid" and "Trade" children; their "Create" buttons are off
    /// while a party is bound to the instance, else they send 59 to it.
    void FillRaidTradePanel(uint16_t id, CNode* panel);

    CComponentLocationMove& GetLocation() { return m_Location; }
    CComponent3DTx& GetTx() { return m_Tx; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentUI& GetUI() { return m_UI; }
    CComponentName& GetNames() { return m_Name; }
    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentGoalSet& GetGoalSet() { return m_GoalSet; }
    CComponentActorPeople& GetActor() { return m_Actor; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentCulture& GetCulture() { return m_Culture; }
    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentFactionResource& GetTradeResources() { return m_Resource; }
    CComponentEffect& GetEffects() { return m_Effect; }

private:
    std::vector<CComponent*> GetEmbedded();

    CComponentLocationRegion m_Location;
    CComponent3DTx m_Tx;
    CComponentAnimation m_Animation;
    CComponentUI m_UI;
    CComponentName m_Name;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentPortrait m_Portrait;
    CComponentGoalSet m_GoalSet;
    CComponentActorPeople m_Actor;
    CComponentDistribution m_Distribution;
    CComponentCulture m_Culture;
    CComponentTrait m_Trait;
    CComponentFactionResource m_Resource;
    CComponentEffect m_Effect;
    std::vector<CComponent*> m_Attached;
};

/// Starts the migration of a computer people's new instance: its `Entity:Goal:Migrate` goal,
/// bound to no target. False when the game has no migration goal.
bool StartPeopleMigration(CEntity& people, uint16_t id);
