#pragma once
// Knowledge, cultures and requirements: what a people knows and lives by is kept as trait values
// of its instance 0 (the player's people), what a person knows as trait values of the person;
// the knowledge component lets people learn, and the requirement component tells whether a
// people or a person meets what a task, a group or a recipe needs. These are the least forms the
// work code needs: learning by age and intelligence and the requirements' distributions come
// with the rest of the faction code. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

/// The knowledge "/Tarvion/Entity/Knowledge/List/NAME/Entity" ("Agriculture", "Hunting",
/// "Fishing"); null when it is missing or not a trait.
CEntityTrait* FindKnowledge(const char16_t* name);
/// The culture "/Tarvion/Entity/Culture/List/NAME/Entity" ("Neolithic"); null likewise.
CEntityTrait* FindCultureTrait(const char16_t* name);
/// Whether the player's people (instance 0 of the player's faction) holds the knowledge or
/// culture with a value above 0; false without the faction, its instance 0 or the trait.
bool PlayerFactionKnows(CEntityTrait* trait);

/// The chance that one learning call raises a knowledge.
inline constexpr float kKnowledgeLearnChance = 0.2f;
/// The gain of a successful call per unit of amount, at game "Speed" 0.
inline constexpr float kKnowledgeLearnStep = 0.01f;

/// "Knowledge" (kind 41): lets an instance of its owner learn; the knowledge itself is a trait
/// entry of the instance (the owner's Trait component).
class CComponentKnowledge final : public CComponent
{
public:
    CComponentKnowledge() : CComponent(u"Knowledge", kComponentKindKnowledge) {}

    /// Draws the game's chance and learns (LearnWithDraw); answers the instance's new value.
    float Learn(uint16_t id, CEntityTrait* knowledge, float amount, bool keepBelowGroup);
    /// Learning with the draw given (0 to 1): below kKnowledgeLearnChance the knowledge grows by
    /// amount x kKnowledgeLearnStep x (1 + game "Speed"), up to 1; a knowledge the instance lacks
    /// is first acquired at 0. With keepBelowGroup, a knowledge below the level the player's
    /// people holds is left where it is. Answers the value after.
    float LearnWithDraw(uint16_t id, CEntityTrait* knowledge, float amount, bool keepBelowGroup, float draw);
};

/// "Component:Requirement" (kind 1): the knowledge and cultures its owner (a task, a group, a
/// recipe) needs.
class CComponentRequirement : public CComponent
{
public:
    CComponentRequirement() : CComponent(u"Component:Requirement", kComponentKindRequirement) {}

    /// Adds a needed knowledge or culture (once; null is refused).
    bool AddRequired(CEntityTrait* trait);
    /// The needed traits that are still there.
    std::vector<CEntityTrait*> GetRequired() const;

    /// How far instance row of the creature meets the needs, 0 to 1: the mean of its values of
    /// the needed traits, each taken up to 1; 1 when nothing is needed.
    float GetCompletion(CEntityBase* creature, uint16_t row) const;
    /// Lets instance row of the creature learn every needed knowledge (amount x factor each).
    void TrainKnowledge(CEntityBase* creature, uint16_t row, float amount, float factor) const;
    /// Whether instance 0 of the faction holds every needed trait above 0.
    bool IsMet(CEntity* faction) const;
    /// IsMet for the faction; keeps "RequirementLack" of the owner's instance row under the key in
    /// step (1.0 when not met, removed when met). Answers IsMet.
    bool UpdateRequirementLack(CEntity* faction, CEntityBase* owner, uint16_t row, uint32_t key) const;

private:
    std::vector<CHandle> m_Required;
};
