#pragma once
// Cultures: the culture each instance of a people lives by. The definition lookups read it first
// (culture folders, game/entity/Definition.h). Every instance that can have one keeps its chosen
// culture here and its mix of cultures as trait entries (values summing to 1, key -1); groups
// take the culture of most of their adults, newborns that of their parents, newcomers that of the
// land they appear on. Main thread only.
#include "game/entity/Definition.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/Distribution.h"

#include <vector>

/// `Entity:Culture`: a culture definition (family 5); its distribution says where and when
/// peoples live by it.
class CEntityCulture : public CEntityTrait
{
public:
    explicit CEntityCulture(const char16_t* name) : CEntityTrait(name) {}
    ~CEntityCulture() override;

    void OnCreate() override;
    void Destroy() override;

    CComponentDistribution& GetDistribution() { return m_Distribution; }

    /// The trait's entry operations; a change of the player's people announces the definitions
    /// it makes available or takes away (cultures are requirements too).
    int32_t CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key) override;
    void DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column) override;
    int32_t ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta) override;
    bool HasPlainDelta() override { return false; }

private:
    CComponentDistribution m_Distribution;
    std::vector<CComponent*> m_Attached;
};

/// The "AgeStage" test of a group's recount: an age at or above both the first and the second
/// threshold.
bool IsCultureAdult(float age, const F32X3& thresholds);

/// Makes the instance's culture entries the tallies normalised: entries of cultures not listed
/// go, the others are moved to (or made at) their share. Answers the index of the largest tally
/// (the first on ties), -1 for an empty list (the entries are then all gone).
int32_t SetCultureProportions(CEntityBase* entity, uint16_t id, const std::vector<uint32_t>& cultures,
                              const std::vector<float>& tallies);
/// The instance's culture entries (cultures as trait handles) and their values in column order;
/// answers the index of the largest value (the first on ties), -1 when there is none.
int32_t GetCultureProportions(CEntityBase* entity, uint16_t id, std::vector<uint32_t>& cultures,
                              std::vector<float>& values);
/// Every live culture definition, ascending by the first year of its "HistoryRangeYear" (the
/// table's order on equal years): the order the new-game menus list them in.
std::vector<CEntityCulture*> ListCulturesByStartYear();

/// A count of people per culture, kept in ascending order of the culture's handle so that ties go
/// the same way on every count.
class CCultureTally
{
public:
    /// Adds to the culture's count (a culture not met before joins in its place).
    void Add(uint32_t culture, float amount);
    const std::vector<uint32_t>& GetCultures() const { return m_Cultures; }
    const std::vector<float>& GetCounts() const { return m_Counts; }
    bool IsEmpty() const { return m_Cultures.empty(); }

private:
    std::vector<uint32_t> m_Cultures;
    std::vector<float> m_Counts;
};

/// "Culture" (kind 40): per instance the handle of its culture entity (-1: none).
class CComponentCulture : public CComponent, public CInstanceCultureSource
{
public:
    CComponentCulture();

    void SetOwner(CNode* node) override;
    /// 1 sizes (all -1), 3 empties, 4 reads and 6 writes the handles; 13 on the player's people
    /// recounts the culture of instance 0 from its adults.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 chooses the first culture (false refuses a creation that finds none at all), 41 forgets
    /// it, 32 and 33 recount a group from its adults, 42 recounts after loading, 31 recounts the
    /// player's people when one of them comes of age, 56 and 58 fill
    /// the panel's "Culture", 57 lets it go.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The instance's culture; without one, that of its people (the faction link's group), and so
    /// on up. -1 when none is found.
    uint32_t GetCulture(uint16_t id) const;
    /// The culture set on the instance itself, -1 when none.
    uint32_t GetOwnCulture(uint16_t id) const { return m_Cultures.Get(id); }
    /// Sets the culture (a culture entity, or null for none).
    void SetCulture(uint16_t id, CEntityBase* culture);
    /// Sets the culture by handle (-1 for none).
    void SetCultureHandle(uint16_t id, uint32_t culture) { m_Cultures.Set(id, culture); }
    uint32_t GetCultureHandle(uint16_t id) const override { return GetCulture(id); }

    /// Recounts a group instance from its adult members: the mix of their cultures becomes the
    /// group's, and the culture most of them hold its culture. A group without adults keeps its
    /// culture but loses its mix. Nothing for an owner without a group component.
    void UpdateFromMembers(uint16_t id);
    /// The cultures that may live where the instance stands (or its outermost holder), in the
    /// current year, with their densities there as weights summing to 1. Answers how many.
    uint32_t CollectCulturesAt(uint16_t id, std::vector<uint32_t>& cultures, std::vector<float>& weights);
    /// Chooses the first culture of a new instance (creator: the creator's handle or -1); false
    /// when none can be found and the player's people have no instance 0.
    bool ChooseInitialCulture(uint16_t id, uint32_t creator);

    /// A person who has come of age joins the count of the player's people's culture.
    void RecountPeopleOfNewAdult(uint16_t id);

    /// Shows the instance's culture in the panel's "Culture" child.
    void FillPanel(uint16_t id, CNode* panel);
    /// Lets the "Culture" child's portrait and rows go.
    void ClearPanel(CNode* panel);

private:
    CInstanceArray m_Cultures;
};
