#pragma once
// Knowledge and requirements. What a person knows is a trait entry (key -1) of the person, what
// a people knows an entry of its instance, always the best of its members. The knowledge
// component keeps per instance the definitions known with a slowly following shown value for
// the panels, gives new people and the player's new people their first knowledge from where
// they live, and lets people learn by practice. The requirement component of a definition
// (a building, a task, a recipe) tells whether the player's people, or any instance, holds what
// the definition needs. When the player's people gain or lose knowledge, the definitions that
// become available or unavailable are announced. Main thread only.
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Distribution.h"

#include <cstdint>
#include <vector>

class CGroupClone;

/// The knowledge "/Tarvion/Entity/Knowledge/List/NAME/Entity"; null when it is missing or not a
/// trait.
CEntityTrait* FindKnowledge(const char16_t* name);
/// The culture "/Tarvion/Entity/Culture/List/NAME/Entity"; null likewise.
CEntityTrait* FindCultureTrait(const char16_t* name);
/// Whether the player's people (instance 0 of the player's faction) holds the knowledge or
/// culture with a value above 0; false without the faction, its instance 0 or the trait.
bool PlayerFactionKnows(CEntityTrait* trait);

/// The share of the gap between a shown value and the value closed each game day.
inline constexpr float kKnowledgeShownDailyStep = 0.084f;
/// Two values of a people and a member count as the same when they agree to 5 decimals.
bool KnowledgeValuesEqual(float a, float b);

/// `Entity:Knowledge` (kind 14): a trait whose entries keep the carrier's known list and the
/// people's best value in step, and whose changes on the player's people announce what became
/// available. Its distribution says where and when the knowledge is at home and how far a place
/// teaches it.
class CEntityKnowledge : public CEntityTrait
{
public:
    explicit CEntityKnowledge(const char16_t* name);
    ~CEntityKnowledge() override;

    void OnCreate() override;
    void Destroy() override;

    uint32_t GetPanelComponentKind() override { return kComponentKindKnowledge; }
    /// Snapshot, the trait's entry, announcement; then the carrier's known list takes the
    /// definition with a shown value 0.
    int32_t CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key) override;
    /// Snapshot, the trait's removal, announcement; then the known list lets go of it.
    void DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column) override;
    /// The trait's change (between snapshot and announcement when not 0), then the carrier's
    /// people follows its best member.
    int32_t ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta) override;
    bool HasPlainDelta() override { return false; }

    /// "Occurrence": how readily people acquire the knowledge, 0 to 1.
    float GetOccurrence() { return m_Occurrence.Get(); }
    CPropertyF32& OccurrenceProperty() { return m_Occurrence; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }

private:
    CPropertyF32 m_Occurrence;
    CComponentDistribution m_Distribution;
    std::vector<CComponent*> m_Attached;
};

/// The definitions (entity handles, ascending) whose requirements instance 0 of the player's
/// faction meets: every listed entity whose "UIGroup" is not "Hidden" and that has a
/// "Component:Requirement". Nothing for any other carrier or instance.
void SnapshotAvailableDefinitions(CEntityBase& carrier, uint16_t id, std::vector<uint32_t>& available);
/// Against a snapshot: posts "KnowledgeAcquired" for each definition met now and not before,
/// "KnowledgeLost" for each one met before and not now (animals are not announced). Only for
/// instance 0 of the player's faction. Answers how many were posted or would have been.
uint32_t AnnounceAvailabilityChanges(CEntityBase& carrier, uint16_t id, const std::vector<uint32_t>& available);

/// "Knowledge" (kind 41): the known lists and shown values, learning and first knowledge.
class CComponentKnowledge final : public CComponent
{
public:
    CComponentKnowledge();
    ~CComponentKnowledge() override;

    /// Takes the owner's trait component.
    void SetOwner(CNode* node) override;
    /// 1 sizes the lists and forgets the sweep, 3 empties both, 4 reads and 6 writes the record
    /// (lists, then the sweep); 8 and 9 step the daily sweep and 11 restarts it.
    void OnEvent(uint32_t code, void* payload) override;
    /// 32 and 33 keep a group at its best member, 40 empties the lists, 41 leaves the sweep,
    /// 43 gives the first knowledge; 56 and 58 list what the instance knows in the panel's
    /// "Knowledge/Pool", 57 lets the list go and 60 shows or drops one entry's item. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Learning by practice; the draws of the game's table are taken in turn (a chance to try,
    /// to acquire, to rise). noCatchUp keeps a learner behind its people where it is. Answers
    /// the instance's value after.
    float Learn(uint16_t id, CEntityTrait* knowledge, float amount, bool noCatchUp);
    /// The group instance's value becomes its best member's; none above 0 removes it.
    void RecomputeFromMembers(uint16_t group, CEntityTrait* knowledge);
    /// The same for any entity with traits and a group component.
    static void RecomputeGroupValue(CEntityBase& group, uint16_t id, CEntityTrait* knowledge);
    /// Each shown value becomes the current value of its knowledge.
    void CopyShownValues(uint16_t id);
    /// The daily visit: each shown value closes kKnowledgeShownDailyStep of its gap.
    void SmoothShownValues(uint16_t id);
    /// A new person's first knowledge from the knowledge at home where it lives.
    void GiveInitialKnowledge(uint16_t id);
    /// The player's new people: knowledge at home where it lives goes to its adult members.
    void GiveFactionInitialKnowledge(uint16_t id);

    /// The known definitions (handles, ascending) and their shown values; empty outside.
    const std::vector<uint32_t>& GetKnown(uint16_t id) const;
    const std::vector<float>& GetShown(uint16_t id) const;
    /// The shown value of a definition, 0 when it is not known.
    float GetShownValue(uint16_t id, const CEntityTrait* knowledge) const;
    /// The known list follows the entries (CEntityKnowledge).
    void InsertKnown(uint16_t id, uint32_t handle);
    void EraseKnown(uint16_t id, uint32_t handle);
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    // The sweep's visitor.
    CEntity* GetOwnerEntity() const { return CComponent::GetOwnerEntity(); }
    void VisitInstance(uint16_t id) { SmoothShownValues(id); }

private:
    void WriteRecord(CStreamWriter& writer);
    /// False (logged) on a damaged record.
    bool ReadRecord(CStreamReader& reader);
    void SizeLists();
    /// The panel's "Knowledge/Pool" ("Path" and "Reference" children followed); null when none.
    CGroupClone* FindPanelPool(CNode& panel) const;
    void OnPanelMessage(uint16_t id, uint32_t code, uint32_t argument, CNode& panel);
    /// The item of the entry at the column: shown with its value above the definition's
    /// "UIThreshold", else let go of. Entries of other traits are not listed.
    void ShowPanelItem(uint16_t id, int32_t column, CGroupClone& pool, CNode& panel);

    CComponentTrait* m_Traits = nullptr;
    std::vector<std::vector<uint32_t>> m_Known;
    std::vector<std::vector<float>> m_Shown;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentKnowledge> m_Visitor{*this};
};

/// "Component:Requirement" (kind 1): the trait-family definitions ("Requirement") its owner
/// needs held, each at a threshold ("RequirementPercent"). Culture requirements are
/// alternatives: one of them held is enough; every other requirement must be held. God mode
/// meets everything.
class CComponentRequirement : public CComponent
{
public:
    CComponentRequirement();
    ~CComponentRequirement() override;

    /// Moves "Requirement" and "RequirementPercent" onto the new owner's node.
    void SetOwner(CNode* node) override;
    /// 56 and 58 fill the panel's "Requirement" section (FillPanel), 57 lets its items go.
    /// Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The panel's "Requirement/Completed" (the player's people meets the list, or the panel shows
    /// a store) and one item of "Requirement/Pool" per pair with the people's value ("Current"),
    /// the threshold ("Need") and whether it is reached ("Completed").
    void FillPanel(CNode& panel);

    /// Adds a requirement at the threshold after those of the node (once; null is refused).
    bool AddRequired(CEntityTrait* trait, float threshold = 0.0f);
    /// The definitions of the pairs that take part, in order.
    std::vector<CEntityTrait*> GetRequired() const;
    /// The pairs that take part: the shorter of the two lists, then those added.
    uint32_t GetPairCount() const;
    /// The definition of pair i (null when its reference does not name a trait) and its threshold.
    CEntityTrait* GetDefinition(uint32_t i) const;
    float GetThreshold(uint32_t i) const;

    /// Against the trait entries of the entity's instance 0; a definition among the extras
    /// (ascending handles, parallel values) also counts as held when its extra value reaches the
    /// threshold. God mode: true.
    bool IsMet(CEntityBase* entity, const std::vector<uint32_t>& extraDefinitions = {},
               const std::vector<float>& extraValues = {}) const;
    /// Whether the instance meets the requirements: by its own entries for an entity with
    /// traits (a culture by its culture when it is no group), else by any of its members.
    bool IsMetFor(CEntityBase* entity, uint16_t id) const;
    /// The same with god mode already asked (callers that check many definitions at once).
    bool IsMetFor(CEntityBase* entity, uint16_t id, bool godMode) const;
    /// Whether the player may have the definition: it has live instances, needs nothing, or the
    /// player's people meets its requirements.
    static bool IsAvailableToPlayer(CEntityBase* definition, const std::vector<uint32_t>& extraDefinitions = {},
                                    const std::vector<float>& extraValues = {});
    /// Each required knowledge is learnt in order with (threshold + 1) x amount, the amount
    /// multiplied by factor after each.
    void TrainKnowledge(CEntityBase* creature, uint16_t row, float amount, float factor) const;
    /// How complete the instance is: the sum of its knowledge values and the largest of its
    /// other values, over their count (thresholds ignored); 0 without requirements.
    float GetCompletion(CEntityBase* creature, uint16_t row) const;
    /// Keeps one "RequirementLack" entry on the target instance, keyed by the last requirement
    /// the faction lacks, or none; count pairs are looked at (-1: all). Answers whether met.
    bool UpdateRequirementLack(CEntity* faction, CEntityBase* target, uint16_t row, uint32_t count) const;

    CPropertyReferenceVector& RequirementProperty() { return m_Requirement; }
    CPropertyF32Vector& RequirementPercentProperty() { return m_RequirementPercent; }

private:
    /// Whether the instance's first entry of the definition reaches the threshold.
    static bool Holds(CEntityBase* entity, uint16_t id, CEntityTrait* definition, float threshold);
    bool IsMetForOwnTraits(CEntityBase* entity, uint16_t id) const;

    CPropertyReferenceVector m_Requirement;
    CPropertyF32Vector m_RequirementPercent;
    std::vector<CHandle> m_Added;
    std::vector<float> m_AddedThresholds;
};
