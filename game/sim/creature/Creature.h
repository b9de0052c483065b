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
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/HumanParts.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/creature/Sleep.h"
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
#include "game/sim/service/Components.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Distribution.h"

#include <functional>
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

/// What a group component (kind 38) answers when the leader of a group instance died: the new
/// leader's handle, -1 when none.
class CInstanceLeaderSuccession
{
public:
    virtual uint32_t GetNewLeader(uint16_t group) = 0;

protected:
    ~CInstanceLeaderSuccession() = default;
};

/// What "AngryWork" gains in half an hour at work for a difficulty (0..2) and the effective
/// "Will" and "Fitness": the stronger and more determined, the less.
float ComputeWorkMoodChange(uint32_t difficulty, float will, float fitness);

/// `Entity:Human:Alive`: the living people. Besides its components it keeps one carried slot per
/// person: the handle of the entity instance the person carries (-1: nothing), linked so that the
/// carried thing's death clears it.
class CEntityHumanAlive : public CEmbeddingEntity
{
public:
    explicit CEntityHumanAlive(const char16_t* name);
    ~CEntityHumanAlive() override { DetachEmbedded(); }

    uint32_t GetKind() override { return kEntityKindHuman; }
    /// The components first, then the carried slot (1 sizes, 3 clears, 4 reads, 6 writes). Before
    /// them: 5 destroys the people left in limbo by a broken save, 9 updates "AngryWork" every
    /// half hour.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The carried slot first (41 drops its link, 61 clears a dead carried thing); 31 tells the
    /// player of a new adult, 41 names a dead leader's successor, 56/58 mark a leader's panel, 52
    /// moves the carried visual along.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Carrying -----------------------------------------------------------------------------
    /// Makes the person carry a live instance of an entity with a location: the carried thing goes
    /// into the person (its container), links back to the person and shows in the person's hands.
    /// False when the handle names no such instance.
    bool Carry(uint16_t id, uint32_t carried);
    /// Puts what the person carries into the container (-1: out of every container); nothing when
    /// nothing is carried.
    void DropCarried(uint16_t id, uint32_t container);
    /// Takes what the person carries out of every container and sets it down at the record.
    void DropCarriedAt(uint16_t id, const PlacementRecord& at);
    /// Points the person's "LoadEntity" slot at the carried thing's "Load" instancer (or at
    /// nothing).
    void UpdateCarriedVisual(uint16_t id);
    /// The carried handle, -1 when none.
    uint32_t GetCarried(uint16_t id) const { return m_Carried.Get(id); }
    const CInstanceLinkArray& GetCarriedSlots() const { return m_Carried; }

    // ---- Mood ----------------------------------------------------------------------------------
    /// The half-hourly change of "AngryWork" for every person (game event 9 on a multiple of 30).
    void UpdateWorkMood();
    /// The same with the faction's "LaborTime" and the test of whether a person is at a task
    /// given.
    void UpdateWorkMood(bool laborTime, const std::function<bool(uint16_t)>& atWork);
    /// Destroys the live people placed nowhere and contained in nothing (game event 5).
    void RepairLimbo();
    /// Empties the carried slots of a loaded game that name no live instance, or belong to
    /// nobody (game event 5, after the slots were read).
    void RepairCarried();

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
    CComponentSleep& GetSleep() { return m_Sleep; }
    CComponentSex& GetSex() { return m_Sex; }
    CComponentNutrition& GetNutrition() { return m_Nutrition; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentStorageSelection& GetStorage() { return m_Storage; }
    CComponentThought& GetThought() { return m_Thought; }
    CComponentTool& GetTool() { return m_Tool; }
    CComponentKnowledge& GetKnowledge() { return m_Knowledge; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CInstanceLinkArray m_Carried;
    CComponentLocationPerson m_Location;
    CComponentTrait m_Trait;
    CComponentCulture m_Culture;
    CComponent3DTx m_Visual;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentDistribution m_Distribution;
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
    CComponentSex m_Sex;
    CComponentNutrition m_Nutrition;
    CComponentUI m_UI;
    CComponentFavorite m_Favorite;
    CComponentStorageSelection m_Storage;
    CComponentFactionLink m_FactionLink;
    CComponentMember m_Member;
    CComponentWork m_Work;
    CComponentSleep m_Sleep;
    CComponentUnrest m_Unrest;
    CComponentThought m_Thought;
    CComponentEffect m_Effect;
    CComponentTool m_Tool;
    CComponentKnowledge m_Knowledge;
    CComponentSeed m_Seed;
};

/// `Entity:Human:Dead`: the bodies of people. The living mourn their family's dead ("AngryDead")
/// until the body is brought into a house of worship; a body left outside asks for burial.
class CEntityHumanDead : public CEmbeddingEntity
{
public:
    explicit CEntityHumanDead(const char16_t* name);
    ~CEntityHumanDead() override { DetachEmbedded(); }

    uint32_t GetKind() override { return kEntityKindHuman; }
    /// The name of the node two levels above the entity node: bodies share their definitions
    /// with the living.
    std::u16string GetDefinitionName() override;
    /// The entity's handling first, then mourning: 38 into a house of worship ends everyone's
    /// mourning for the body; 43 (the body replaces the person) and 39 out of one ask for burial
    /// and start the family's mourning.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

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
    CComponentSex& GetSex() { return m_Sex; }
    CComponentFactionLink& GetFactionLink() { return m_FactionLink; }
    CComponentMember& GetMembers() { return m_Member; }
    CComponentStorageSelection& GetStorage() { return m_Storage; }
    CComponentServiceLoad& GetLoad() { return m_Load; }
    CComponentTool& GetTool() { return m_Tool; }
    CComponentDead& GetDeadMark() { return m_Dead; }
    CComponentConstitutionDecaying& GetConstitution() { return m_Constitution; }

    /// Whether the handle names an instance of a construction of the category "Religion".
    static bool IsReligiousContainer(uint32_t handle);

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    /// Nobody mourns the body any more: it lies in a house of worship.
    void EndMourning(uint32_t body);
    /// Burial is asked for, and the family mourns the body.
    void StartMourning(uint16_t id);

    CComponentLocationBody m_Location;
    CComponentTrait m_Trait;
    CComponent3DTx m_Visual;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentAnimation m_Animation;
    CComponentAge m_Age;
    CComponentName m_Name;
    CComponentPortrait m_Portrait;
    CComponentSex m_Sex;
    CComponentHeight m_Height;
    CComponentFactionLink m_FactionLink;
    CComponentMember m_Member;
    CComponentStorageSelection m_Storage;
    CComponentServiceLoad m_Load;
    CComponentSeed m_Seed;
    CComponentConstitutionDecaying m_Constitution;
    CComponentEffect m_Effect;
    CComponentCulture m_Culture;
    CComponentTool m_Tool;
    CComponentDead m_Dead;
};
