#pragma once
// Humans, animals, plants and the other things that stand on the local map, and the needs of
// living beings. These are the kinds' classes as far as the game's start needs them.
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/ActorHuman.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/ComponentSeed.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/work/Work.h"

#include <vector>

/// An entity that holds some of its components as members: they join it when the node is
/// created (their properties move onto the node) and leave it when the node is destroyed.
class CEmbeddingEntity : public CEntity
{
public:
    using CEntity::CEntity;
    ~CEmbeddingEntity() override;

    /// The entity base's reset, then every embedded component attached in the class's order.
    void OnCreate() override;
    /// Every embedded component detached, then the entity base's destroy.
    void Destroy() override;

protected:
    /// The embedded components in their order of construction and attachment.
    virtual std::vector<CComponent*> GetEmbeddedComponents() = 0;
    /// Detaches the components and takes their properties back; the derived destructor calls
    /// it, while its members still live.
    void DetachEmbedded();

private:
    std::vector<CComponent*> m_Attached;
};

/// The location of a body: a disc of cells of the local map, held in the walkers' layer.
class CComponentLocationBody final : public CComponentLocationRadius
{
public:
    CComponentLocationBody() : CComponentLocationRadius(kLocationKindLocal, u"Location") {}

    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyWalkers); }
};

/// The location of the living: the walking location of people, which also tells the definition
/// lookups and the debug markers where a person stands and where the map's camera looks from.
class CComponentLocationPerson final : public CComponentLocationHuman, public CInstanceLocation
{
public:
    /// People carry no climate of their own yet: every map counts as warm.
    uint32_t GetTemperatureClass(uint16_t) const override { return 1; }
    /// Water depth matters on the region map only; people walk the local map.
    float GetWaterDepth(uint16_t) const override { return 0.0f; }
    bool GetWorldPlacement(uint16_t id, F32X3& position, float& angle) const override;
    bool GetViewCamera(F32X3& position, F32X4& frontPlane) const override;

private:
    /// The map's camera, found once and kept.
    mutable CHandle m_Camera;
};

/// `Entity:Human:Alive`: the living people.
class CEntityHumanAlive : public CEmbeddingEntity
{
public:
    explicit CEntityHumanAlive(const char16_t* name) : CEmbeddingEntity(name) {}
    ~CEntityHumanAlive() override { DetachEmbedded(); }

    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentName& GetNames() { return m_Name; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentUI& GetMarkers() { return m_UI; }
    CComponentFavorite& GetFavorite() { return m_Favorite; }
    CComponentSeed& GetSeed() { return m_Seed; }
    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentFitness& GetFitness() { return m_Fitness; }
    CComponentIntelligence& GetIntelligence() { return m_Intelligence; }
    CComponentWill& GetWill() { return m_Will; }
    CComponentSkill& GetSkill() { return m_Skill; }
    CComponentCharisma& GetCharisma() { return m_Charisma; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentGoalSet& GetGoals() { return m_Goals; }
    CComponentUnrest& GetUnrest() { return m_Unrest; }
    CComponentLocationPerson& GetLocation() { return m_Location; }
    CComponentCulture& GetCulture() { return m_Culture; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentActorHuman& GetActor() { return m_Actor; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentEffect& GetEffects() { return m_Effect; }
    CComponentStamina& GetStamina() { return m_Stamina; }
    CComponentFactionLink& GetFactionLink() { return m_FactionLink; }
    CComponentMember& GetMembers() { return m_Member; }
    CComponentWork& GetWorkLink() { return m_Work; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationPerson m_Location;
    CComponentTrait m_Trait;
    CComponentCulture m_Culture;
    CComponent3DTx m_Visual;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentActorHuman m_Actor;
    CComponentAnimation m_Animation;
    CComponentName m_Name;
    CComponentPortrait m_Portrait;
    CComponentStamina m_Stamina;
    CComponentFitness m_Fitness;
    CComponentIntelligence m_Intelligence;
    CComponentWill m_Will;
    CComponentSkill m_Skill;
    CComponentCharisma m_Charisma;
    CComponentAge m_Age;
    CComponentHeight m_Height;
    CComponentGoalSet m_Goals;
    CComponentUI m_UI;
    CComponentFavorite m_Favorite;
    CComponentFactionLink m_FactionLink;
    CComponentMember m_Member;
    CComponentWork m_Work;
    CComponentUnrest m_Unrest;
    CComponentEffect m_Effect;
    CComponentSeed m_Seed;
};

/// `Entity:Human:Dead`: the bodies of people.
class CEntityHumanDead : public CEmbeddingEntity
{
public:
    explicit CEntityHumanDead(const char16_t* name) : CEmbeddingEntity(name) {}
    ~CEntityHumanDead() override { DetachEmbedded(); }

    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentName& GetNames() { return m_Name; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentSeed& GetSeed() { return m_Seed; }
    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentLocationBody& GetLocation() { return m_Location; }
    CComponentCulture& GetCulture() { return m_Culture; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentEffect& GetEffects() { return m_Effect; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationBody m_Location;
    CComponentTrait m_Trait;
    CComponent3DTx m_Visual;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentAnimation m_Animation;
    CComponentAge m_Age;
    CComponentName m_Name;
    CComponentPortrait m_Portrait;
    CComponentHeight m_Height;
    CComponentSeed m_Seed;
    CComponentEffect m_Effect;
    CComponentCulture m_Culture;
};

/// `Entity:Animal:Wild`: one wild species.
class CEntityAnimalWild : public CEntity
{
public:
    explicit CEntityAnimalWild(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Animal:Livestock`: one kept species.
class CEntityAnimalLivestock : public CEntity
{
public:
    explicit CEntityAnimalLivestock(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Animal:Dead`: carcasses of one species.
class CEntityAnimalDead : public CEntity
{
public:
    explicit CEntityAnimalDead(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Animal:Skeleton`: remains of one species.
class CEntityAnimalSkeleton : public CEntity
{
public:
    explicit CEntityAnimalSkeleton(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Flock`: animated groups such as birds.
class CEntityFlock : public CEntity
{
public:
    explicit CEntityFlock(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Object`: placed props with a footprint.
class CEntityObject : public CEntity
{
public:
    explicit CEntityObject(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Heap`: heaps of a resource.
class CEntityHeap : public CEntity
{
public:
    explicit CEntityHeap(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Need:Sleep`: tiredness as a goal.
class CEntityNeedSleep : public CGoal
{
public:
    using CGoal::CGoal;
};
