#pragma once
// The numbers of the component kinds and categories: an attached component stands in its
// entity's 100-entry component table at its kind and at its category, and code everywhere finds
// a storage or a gathering service by reading that table at one of these numbers. A kind is
// unique per component family; a category is shared by a family (the 3D looks, the locations,
// the attributes, the groups, the storages, the tool attributes), so that the entry at a
// category holds the member of the family attached last. 0, 17, 78 and 79 are not used; 6, 20,
// 23 and 85 serve only as categories. The kinds of the entity layer's own components (3
// "Component:Property:Group", 14 "Component:Member") stand beside their classes there.
#include "game/entity/Component.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"

#include <cstdint>

// ---- Categories -----------------------------------------------------------------------------

inline constexpr uint32_t kComponentCategory3D = 6;
inline constexpr uint32_t kComponentCategoryLocation = 20;
/// Services, attributes, resources, the held tool and "Disband".
inline constexpr uint32_t kComponentCategoryAttribute = 23;
inline constexpr uint32_t kComponentCategoryGroup = 38;
inline constexpr uint32_t kComponentCategoryStorage = 49;
inline constexpr uint32_t kComponentCategoryTool = 85;

// ---- Kinds ----------------------------------------------------------------------------------

inline constexpr uint32_t kComponentKindRequirement = 1;
inline constexpr uint32_t kComponentKindSeed = 2;
inline constexpr uint32_t kComponentKindDisabled = 4;
inline constexpr uint32_t kComponentKindDisband = 5;
inline constexpr uint32_t kComponentKind3DTx = 7;
inline constexpr uint32_t kComponentKind3DEntity = 8;
inline constexpr uint32_t kComponentKindAnimation = 9;
inline constexpr uint32_t kComponentKindEffect = 10;
inline constexpr uint32_t kComponentKindUI = 11;
inline constexpr uint32_t kComponentKindFavorite = 12;
inline constexpr uint32_t kComponentKindTrait = 13;
inline constexpr uint32_t kComponentKindGoalSet = 15;
inline constexpr uint32_t kComponentKindTaskSet = 16;
inline constexpr uint32_t kComponentKindContainer = 18;
inline constexpr uint32_t kComponentKindConstitution = 19;
/// Locations keep their kind per map.
inline constexpr uint32_t kComponentKindLocationRegion = 21;
inline constexpr uint32_t kComponentKindLocationLocal = 22;
inline constexpr uint32_t kComponentKindAge = 24;
inline constexpr uint32_t kComponentKindStamina = 25;
inline constexpr uint32_t kComponentKindFitness = 26;
inline constexpr uint32_t kComponentKindIntelligence = 27;
inline constexpr uint32_t kComponentKindWill = 28;
inline constexpr uint32_t kComponentKindSkill = 29;
inline constexpr uint32_t kComponentKindCharisma = 30;
inline constexpr uint32_t kComponentKindHeight = 31;
/// The nutrition of people and of animals.
inline constexpr uint32_t kComponentKindNutrition = 32;
inline constexpr uint32_t kComponentKindSleep = 33;
inline constexpr uint32_t kComponentKindUnrest = 34;
inline constexpr uint32_t kComponentKindSex = 35;
inline constexpr uint32_t kComponentKindDead = 36;
inline constexpr uint32_t kComponentKindReproductionSeed = 37;
/// "Group", "Component:Group:Faction" and the other group components.
inline constexpr uint32_t kComponentKindGroup = 38;
inline constexpr uint32_t kComponentKindGroupSlot = 39;
inline constexpr uint32_t kComponentKindCulture = 40;
inline constexpr uint32_t kComponentKindKnowledge = 41;
inline constexpr uint32_t kComponentKindPolicy = 42;
inline constexpr uint32_t kComponentKindThought = 43;
/// "Work": the work group an instance belongs to.
inline constexpr uint32_t kComponentKindWork = 44;
/// "Owner": the group that owns an instance.
inline constexpr uint32_t kComponentKindOwner = 45;
/// "Faction": the faction an instance belongs to.
inline constexpr uint32_t kComponentKindFaction = 46;
inline constexpr uint32_t kComponentKindName = 47;
inline constexpr uint32_t kComponentKindPortrait = 48;
/// The plain, fixed and selection storages; also the category of every storage.
inline constexpr uint32_t kComponentKindStorage = 49;
inline constexpr uint32_t kComponentKindStorageProcess = 50;
inline constexpr uint32_t kComponentKindStorageDelivery = 51;
inline constexpr uint32_t kComponentKindProduction = 52;
inline constexpr uint32_t kComponentKindStorageMilk = 53;
/// "Tool": the tool a human holds.
inline constexpr uint32_t kComponentKindTool = 54;
inline constexpr uint32_t kComponentKindActor = 55;
/// "Build": the building work of a construction.
inline constexpr uint32_t kComponentKindBuild = 56;
inline constexpr uint32_t kComponentKindServiceGather = 57;
inline constexpr uint32_t kComponentKindServiceLoad = 58;
inline constexpr uint32_t kComponentKindServiceUnload = 59;
inline constexpr uint32_t kComponentKindServiceRest = 60;
inline constexpr uint32_t kComponentKindServiceEnter = 61;
inline constexpr uint32_t kComponentKindServiceExit = 62;
inline constexpr uint32_t kComponentKindServiceCrop = 63;
inline constexpr uint32_t kComponentKindServiceChop = 64;
inline constexpr uint32_t kComponentKindServiceStrip = 65;
inline constexpr uint32_t kComponentKindServiceNutrition = 66;
inline constexpr uint32_t kComponentKindServiceSleep = 67;
inline constexpr uint32_t kComponentKindServiceSpeak = 68;
inline constexpr uint32_t kComponentKindServiceDance = 69;
inline constexpr uint32_t kComponentKindServiceFish = 70;
inline constexpr uint32_t kComponentKindServiceProcess = 71;
inline constexpr uint32_t kComponentKindServiceHunt = 72;
inline constexpr uint32_t kComponentKindServicePray = 73;
inline constexpr uint32_t kComponentKindServiceContainer = 74;
inline constexpr uint32_t kComponentKindServiceSlaughter = 75;
inline constexpr uint32_t kComponentKindVacant = 76;
inline constexpr uint32_t kComponentKindServiceCraft = 77;
inline constexpr uint32_t kComponentKindDistribution = 80;
inline constexpr uint32_t kComponentKindFactionResource = 81;
inline constexpr uint32_t kComponentKindFame = 82;
/// What a resource is good for.
inline constexpr uint32_t kComponentKindFood = 83;
inline constexpr uint32_t kComponentKindResourceCraft = 84;
inline constexpr uint32_t kComponentKindResourceTrade = 86;
/// The tool attributes: what a tool resource is used for.
inline constexpr uint32_t kComponentKindToolFish = 87;
inline constexpr uint32_t kComponentKindToolCrop = 88;
inline constexpr uint32_t kComponentKindToolChop = 89;
inline constexpr uint32_t kComponentKindToolCut = 90;
inline constexpr uint32_t kComponentKindToolHunt = 91;
inline constexpr uint32_t kComponentKindToolPlant = 92;
inline constexpr uint32_t kComponentKindToolPlow = 93;
inline constexpr uint32_t kComponentKindHydrology = 94;
inline constexpr uint32_t kComponentKindWeather = 95;
inline constexpr uint32_t kComponentKindLandmark = 96;
inline constexpr uint32_t kComponentKindMaskTread = 97;
inline constexpr uint32_t kComponentKindMaskPlow = 98;
inline constexpr uint32_t kComponentKindThreat = 99;

// ---- Names the callers already use for some of the kinds above ---------------------------------

inline constexpr uint32_t kComponentKindConstitutionTx = kComponentKind3DTx;
inline constexpr uint32_t kComponentKindConstitutionStorage = kComponentKindStorage;
inline constexpr uint32_t kComponentKindAnimalFoodStorage = kComponentKindStorage;
inline constexpr uint32_t kComponentKindAnimalNutrition = kComponentKindNutrition;
inline constexpr uint32_t kComponentKindServiceBuild = kComponentKindBuild;
inline constexpr uint32_t kComponentKindWorkLink = kComponentKindWork;
inline constexpr uint32_t kComponentKindOwnerLink = kComponentKindOwner;
inline constexpr uint32_t kComponentKindFactionGroup = kComponentKindFaction;
inline constexpr uint32_t kComponentKindFactionLink = kComponentKindFaction;
inline constexpr uint32_t kComponentKindCrop = kComponentKindServiceCrop;
inline constexpr uint32_t kComponentCategoryDrawn = kComponentCategory3D;

/// The category of a kind as the kinds' table gives it (the kind itself outside the families).
constexpr uint32_t GetComponentKindCategory(uint32_t kind)
{
    if (kind == kComponentKind3DTx || kind == kComponentKind3DEntity)
        return kComponentCategory3D;
    if (kind == kComponentKindLocationRegion || kind == kComponentKindLocationLocal)
        return kComponentCategoryLocation;
    if (kind == kComponentKindDisband || kind == kComponentKindConstitution ||
        (kind >= kComponentKindAge && kind <= kComponentKindUnrest) || kind == kComponentKindTool)
        return kComponentCategoryAttribute;
    if ((kind >= kComponentKindBuild && kind <= kComponentKindServiceCraft) || kind == kComponentKindFood ||
        kind == kComponentKindResourceCraft || kind == kComponentKindResourceTrade)
        return kComponentCategoryAttribute;
    if (kind == kComponentKindGroupSlot)
        return kComponentCategoryGroup;
    if (kind == kComponentKindStorageProcess || kind == kComponentKindStorageDelivery ||
        kind == kComponentKindStorageMilk)
        return kComponentCategoryStorage;
    if (kind >= kComponentKindToolFish && kind <= kComponentKindToolPlow)
        return kComponentCategoryTool;
    return kind;
}
