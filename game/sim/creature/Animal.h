#pragma once
// The animals: one entity node per species and state, all of entity kind 20. Wild animals and
// livestock live on the local map, carcasses lie there to be stripped and skeletons to be
// gathered. The living keep one link per instance besides their components: the herd link, the
// instance each follows (herding reads and writes it); the leader's death clears it through the
// link array alone. Which successor a dying animal leaves is the node's "OnInstanceDestroy".
// Main thread only.
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/ActorAnimal.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/NutritionAnimal.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationAnimal.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Distribution.h"

#include <cstdint>
#include <vector>

/// The default "CountLimit" of each animal type.
inline constexpr uint32_t kAnimalCountLimit = 64;
inline constexpr uint32_t kAnimalDeadCountLimit = 32;
inline constexpr uint32_t kAnimalSkeletonCountLimit = 16;

/// A part of an animal whose class keeps nothing of its own yet (disband, requirement, the dead
/// mark): its type name and kind, so that the entity lists it where node files, definitions and
/// kind lookups expect it.
class CComponentAnimalPart final : public CComponent
{
public:
    CComponentAnimalPart(const char16_t* typeName, uint32_t kind) : CComponent(typeName, kind) {}
};

/// `Entity:Animal:Wild`: one wild species; also the base of livestock.
class CEntityAnimalWild : public CEmbeddingEntity
{
public:
    explicit CEntityAnimalWild(const char16_t* name);
    ~CEntityAnimalWild() override;

    uint32_t GetKind() override;
    /// The entity's handling, then the herd links' (sizing, clearing, saving after the
    /// components' records); after a load (5) the loaded links are checked.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The herd links' handling first (41 and 61 clear links), then the entity's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The herd link of every instance: the handle of the instance it follows (-1 none).
    CInstanceLinkArray& GetHerdLinks() { return m_Herd; }
    uint32_t GetHerdLink(uint16_t id) const { return m_Herd.Get(id); }
    /// Points the instance at a leader (-1 clears); the link moves with it.
    void SetHerdLink(uint16_t id, uint32_t leader) { m_Herd.SetLink(id, leader); }

    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentLocationAnimal& GetLocation() { return m_Location; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentSex& GetSex() { return m_Sex; }
    CComponentActorAnimal& GetActor() { return m_Actor; }
    CComponentGoalSet& GetGoals() { return m_Goals; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentEffect& GetEffects() { return m_Effect; }
    CComponentVacant& GetVacant() { return m_Vacant; }
    CComponentNutritionAnimal& GetNutrition() { return m_Nutrition; }

    /// Clears loaded herd links that name no other living instance (with one warning) and
    /// restores a leader's missing link to its follower.
    void CheckHerdLinks();

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;
    /// The living animal's components in their order (livestock appends its own).
    void AppendAnimalComponents(std::vector<CComponent*>& components);

private:
    CComponentTrait m_Trait;
    CComponentLocationAnimal m_Location;
    CComponent3DTx m_Visual;
    CComponentDistribution m_Distribution;
    CComponentPortrait m_Portrait;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentAge m_Age;
    CComponentHeight m_Height;
    CComponentSex m_Sex;
    CComponentActorAnimal m_Actor;
    CComponentGoalSet m_Goals;
    CComponentAnimation m_Animation;
    CComponentEffect m_Effect;
    CComponentVacant m_Vacant;
    CComponentNutritionAnimal m_Nutrition;
    CInstanceLinkArray m_Herd;
};

/// `Entity:Animal:Livestock`: one kept species: the living animal, owned by a faction, which
/// can be slaughtered and milked.
class CEntityAnimalLivestock final : public CEntityAnimalWild
{
public:
    explicit CEntityAnimalLivestock(const char16_t* name) : CEntityAnimalWild(name) {}
    ~CEntityAnimalLivestock() override { DetachEmbedded(); }

    CComponentMember& GetMembers() { return m_Member; }
    CComponentFactionLink& GetFactionLink() { return m_FactionLink; }
    CComponentOwnerLink& GetOwnerLink() { return m_Owner; }
    CComponent& GetDisband() { return m_Disband; }
    CComponentSlaughter& GetSlaughter() { return m_Slaughter; }
    CComponentTaskSet& GetTaskSet() { return m_TaskSet; }
    CComponentFitness& GetFitness() { return m_Fitness; }
    CComponent& GetRequirement() { return m_Requirement; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentMember m_Member;
    CComponentFactionLink m_FactionLink;
    CComponentOwnerLink m_Owner;
    CComponentAnimalPart m_Disband{u"Disband", 5};
    CComponentSlaughter m_Slaughter;
    CComponentTaskSet m_TaskSet;
    CComponentFitness m_Fitness;
    CComponentAnimalPart m_Requirement{u"Component:Requirement", 1};
};

/// `Entity:Animal:Dead`: the carcasses of one species, which decay and are stripped.
class CEntityAnimalDead final : public CEmbeddingEntity
{
public:
    explicit CEntityAnimalDead(const char16_t* name);
    ~CEntityAnimalDead() override { DetachEmbedded(); }

    uint32_t GetKind() override;

    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentLocationBody& GetLocation() { return m_Location; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentSex& GetSex() { return m_Sex; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentConstitutionDecaying& GetConstitution() { return m_Constitution; }
    CComponentStrip& GetStrip() { return m_Strip; }
    CComponentEffect& GetEffects() { return m_Effect; }
    CComponentVacant& GetVacant() { return m_Vacant; }
    CComponent& GetDead() { return m_Dead; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentTrait m_Trait;
    CComponentLocationBody m_Location;
    CComponent3DTx m_Visual;
    CComponentAnimation m_Animation;
    CComponentPortrait m_Portrait;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentSex m_Sex;
    CComponentAge m_Age;
    CComponentHeight m_Height;
    CComponentConstitutionDecaying m_Constitution;
    CComponentStrip m_Strip;
    CComponentEffect m_Effect;
    CComponentVacant m_Vacant;
    CComponentAnimalPart m_Dead;
};

/// `Entity:Animal:Skeleton`: the remains of one species, gathered for what they hold.
class CEntityAnimalSkeleton final : public CEmbeddingEntity
{
public:
    explicit CEntityAnimalSkeleton(const char16_t* name);
    ~CEntityAnimalSkeleton() override { DetachEmbedded(); }

    uint32_t GetKind() override;
    /// 56 sets the panel's "Dead" Bool when it has one; then the entity's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentLocationBody& GetLocation() { return m_Location; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }
    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentStorageHeap& GetStorage() { return m_Storage; }
    CComponentGather& GetGather() { return m_Gather; }
    CComponentSex& GetSex() { return m_Sex; }
    CComponent& GetDead() { return m_Dead; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentTrait m_Trait;
    CComponentLocationBody m_Location;
    CComponent3DTx m_Visual;
    CComponentAnimation m_Animation;
    CComponentPortrait m_Portrait;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentAge m_Age;
    CComponentHeight m_Height;
    CComponentStorageHeap m_Storage;
    CComponentGather m_Gather;
    CComponentSex m_Sex;
    CComponentAnimalPart m_Dead;
};
