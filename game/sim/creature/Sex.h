#pragma once
// `Component:Sex`: makes the instances of a living entity (people, animals) male or female, keeps
// each one's partner, father and mother, and lets the population grow. Adult females look for a
// mate they can reach and conceive with odds that depend on age, fitness, unrest and crowding;
// the pregnancy is the "Pregnant" trait. Entities with a young stage (people) first nurse a
// "Baby" trait and the child appears next to its mother when it has grown; the others drop a
// litter of up to "Brood" young at once. The component also answers family relations, shows the
// family in panels and moves the baby model on the mother. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/entity/Definition.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityHumanAlive;
class CEntityTrait;

/// Values of the per-instance sex.
inline constexpr uint8_t kSexNone = 0;
inline constexpr uint8_t kSexMale = 1;
inline constexpr uint8_t kSexFemale = 2;
/// While creation decides the sex.
inline constexpr uint8_t kSexUndecided = 255;

/// The conception odds' age factor d = min((age - adult) / (old - adult), 1): how far an adult is
/// towards old age. Thresholds that leave no span (old at or below adult, or not numbers) count as
/// old age reached: 1. Never NaN.
float ConceptionAgeFactor(float age, float adult, float old);
/// What a pregnancy's trait gains at a visit: M / ((3 - speed) x gestation), the speed kept within
/// 0..2. A gestation of 0 or less (or not a number) completes at once: 1.1, the trait's top; a
/// multiplier that is no number gains nothing.
float PregnancyStep(float multiplier, uint32_t speed, float gestation);
/// The size of a litter: 1 + min(B - 1, int(min((1 - (n / L)^3) x r, 1) x (B - 1 + 0.9999))), with
/// B = max(brood, 1): a brood of 0 counts as 1.
uint32_t LitterSize(uint32_t brood, uint32_t live, uint32_t limit, float r);
/// Sex from a draw of the random table: female at 0.48 and above, else male.
inline uint8_t SexFromDraw(float r)
{
    return r >= 0.48f ? kSexFemale : kSexMale;
}

/// `Component:Sex` (kind 35, category 35). The company seekers and the definition lookups ask it
/// through CInstanceFamily and CInstanceSexValue.
class CComponentSex : public CComponent, public CInstanceFamily, public CInstanceSexValue
{
public:
    CComponentSex();
    ~CComponentSex() override;

    // ---- Component operations -------------------------------------------------------------
    /// Moves "Gestation" and "Brood" onto the new owner; the link arrays follow the owner.
    void SetOwner(CNode* node) override;
    /// 1 sizes, 3 empties, 4 reads and 6 writes (the sweep, then the sexes), 8 to 10 drive the
    /// sweep; then the partner, father and mother arrays hear the event. On 5 a loaded record is
    /// made to hold together: sexes other than male and female, relations that name no live
    /// instance, pregnancies on men or out of their range are repaired, with one warning.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 decides sex and parents, 41 leaves the sweep, 61 hands a dead relative's place to its
    /// successor, 52 moves the baby model, 56 to 58 fill and clear the panel; then the link arrays.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Male " or "Female ", then the partner, father and mother that are set.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Relations -------------------------------------------------------------------------
    /// 1 male, 2 female, 0 outside the rows.
    uint32_t GetSex(uint16_t row) const override { return row < m_Sexes.size() ? m_Sexes[row] : kSexNone; }
    uint32_t GetSexValue(uint16_t row) const override { return GetSex(row); }
    /// The handles of the partner, father and mother; -1 when none.
    uint32_t GetPartner(uint16_t row) const override { return m_Partner.Get(row); }
    uint32_t GetFather(uint16_t row) const override { return m_Father.Get(row); }
    uint32_t GetMother(uint16_t row) const override { return m_Mother.Get(row); }
    /// Whether another instance is the row's parent, child, sibling (by a known father or mother)
    /// or partner; with grandparents also whether the row is a parent of the other's parents.
    bool IsFamily(uint16_t row, uint32_t other, bool withGrandparents) const override;
    /// Makes a couple of the row and the other (-1 parts the row from its partner). Nothing
    /// changes when the other already has a partner.
    void SetPartner(uint16_t row, uint32_t other);

    // ---- Births ------------------------------------------------------------------------------
    /// The per-instance visit of the sweep: nursing, pregnancy and conception of a female.
    void UpdatePregnancy(uint16_t row);
    /// Whether the candidate was accepted as a mate this time (the female may have conceived).
    bool TryConceive(uint16_t row, uint32_t candidate);
    /// Whether the candidate is a male of the same entity, not the female's brother by their
    /// mother, of her stage or older and of a fitting age.
    bool CanMate(uint16_t row, uint32_t candidate);
    /// A child of the mother, next to her or in her container; 0xFFFF when there is no room.
    uint16_t CreateChild(uint16_t motherRow);
    /// Points the mother's "Baby" slot at the baby model while she nurses.
    void UpdateBabyVisual(uint16_t row);

    // ---- Properties and raw access -------------------------------------------------------------
    CPropertyF32& GestationProperty() { return m_Gestation; }
    CPropertyU32& BroodProperty() { return m_Brood; }
    /// Tests and tools: sets the sex of a row.
    void SetSex(uint16_t row, uint8_t sex);
    /// Tests and tools: sets the father or mother of a row (with its link).
    void SetFather(uint16_t row, uint32_t handle) { m_Father.SetLink(row, handle); }
    void SetMother(uint16_t row, uint32_t handle) { m_Mother.SetLink(row, handle); }
    const std::vector<uint8_t>& GetSexes() const { return m_Sexes; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }
    /// The sweep's cycle in game minutes: 540 - 180 x speed.
    static float GetSweepPeriodMinutes();

    /// The sweep's visit (TEntityInstanceVisitor).
    void VisitInstance(uint16_t id) { UpdatePregnancy(id); }

private:
    /// The creation rule of message 40.
    void InitializeInstance(uint16_t row, uint32_t creator);
    /// The first population's parents: a mother one stage up and old enough, and a father.
    void FindFirstParents(uint16_t row);
    /// The step of a finished pregnancy; false when it waits for the next visit.
    bool CompletePregnancy(uint16_t row, CEntityTrait* pregnant);
    /// The step of a nursed baby that has grown.
    void CompleteNursing(uint16_t row);
    /// Walks the live ids from a random start, cyclically, until the visitor answers true.
    template <class TVisit>
    bool WalkFromRandomStart(TVisit&& visit);
    /// 61: a field naming the dead takes its successor (with the link moved).
    void ReplaceDead(uint16_t row, uint32_t dead, uint32_t successor);
    /// 56 and 58 on the panel's "Sex" child; 57 empties it.
    void FillPanel(uint16_t row, CNode* panel);
    void ClearPanel(uint16_t row, CNode* panel);
    /// Reads the sexes of a saved game: a value other than 0, 1 or 2 is repaired.
    bool ReadSexes(CStreamReader& reader, uint32_t limit);
    /// After a load: relations and pregnancies that do not hold together are repaired.
    void RepairLoaded();
    /// The living people, whose life span the conception odds of other kinds are measured by;
    /// null when the game has none.
    CEntityHumanAlive* FindLivingHumans();

    CPropertyF32 m_Gestation;
    CPropertyU32 m_Brood;
    std::vector<uint8_t> m_Sexes;
    CInstanceLinkArray m_Partner;
    CInstanceLinkArray m_Father;
    CInstanceLinkArray m_Mother;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentSex> m_Visitor{*this};
    /// The traits, found when first needed and again when their nodes are gone.
    CHandle m_PregnantTrait;
    CHandle m_BabyTrait;
    CHandle m_MaleTrait;
    CHandle m_FemaleTrait;
    CHandle m_UnrestTrait;
    CHandle m_LivingHumans;
};

/// The Sex component of an entity, null when it has none.
CComponentSex* GetSexComponent(CEntityBase* entity);
