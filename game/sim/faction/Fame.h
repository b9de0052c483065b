#pragma once
// Fame and population: how the player's tribe measures itself. Fame grows once a game day by the
// mass of the tribe's buildings, weighted by their state and by the tribe's happiness, and opens
// the fame achievements; the population counts fill the people's panel and open the population
// achievements. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceSweep.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntity;
class CEntityBase;
class CNode;

/// `Component:Fame` (kind and category 82): per instance the fame won, a U32 that only grows. A
/// daily sweep adds each instance's day of fame as the day passes; the record is the sweep's
/// state, then the fame array.
class CComponentFame : public CComponent
{
public:
    CComponentFame();

    void SetOwner(CNode* node) override;
    /// 1 sizes the array (0) and forgets the sweep, 3 empties both, 4 reads and 6 writes the
    /// record; 11 finishes the day's sweep, starts the next and unlocks the fame achievement of
    /// instance 0; 9 and 8 visit as the day passes; 13 reports the progress to the next one.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 sets the fame to 0, 41 takes the instance out of the sweep. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Fame:  %u\n".
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// Adds one day's fame to the instance (at most up to the U32 limit); answers the amount added.
    uint32_t AccumulateFame(uint16_t id);
    /// 0 outside the array.
    uint32_t GetFame(uint16_t id) const { return id < m_Fame.size() ? m_Fame[id] : 0u; }
    /// Ignored outside the array.
    void SetFame(uint16_t id, uint32_t fame);
    const std::vector<uint32_t>& GetFameValues() const { return m_Fame; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    // The sweep's visitor.
    CEntity* GetOwnerEntity() const { return CComponent::GetOwnerEntity(); }
    void VisitInstance(uint16_t id) { AccumulateFame(id); }

private:
    bool ReadRecord(CStreamReader& reader);

    std::vector<uint32_t> m_Fame;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentFame> m_Visitor{*this};
};

/// One day's fame before rounding: over every live building instance (`Entity:Construction` and
/// the types below it), its constitution level (1 for a type without a constitution total) x
/// (1 + happiness) x the type's constitution total.
double SumDailyFame(float happiness);
/// The fame achievement a fame unlocks ("QZ_FAME_0" .. "QZ_FAME_4"); null below 5,000.
const char* FameAchievementFor(uint32_t fame);
/// The next fame achievement to report progress to and its goal; null past 500,000.
const char* FameProgressFor(uint32_t fame, uint32_t& goal);

/// The people of the player's tribe: the living people of the people's instance 0 plus those of
/// them carrying a baby. 0 without the player's people.
uint32_t CountFactionPeople();
/// Unlocks or reports the population achievement for the number of people.
void UpdatePopulationAchievements(uint32_t people);

/// The counts the people's panel shows of a group instance's living members.
struct CPopulationCounts
{
    uint32_t male = 0;
    uint32_t female = 0;
    uint32_t young = 0;
    uint32_t adult = 0;
    uint32_t old = 0;
    uint32_t working = 0;
    uint32_t idle = 0;
    uint32_t pregnant = 0;
    uint32_t baby = 0;
    uint32_t total = 0;
};
/// Counts the living people of the group instance (the group component's human list).
CPopulationCounts CountPopulation(CEntityBase& group, uint16_t id);
/// Writes the counts into the panel's "Group/Faction" children ("Male", "Female", "Young",
/// "Adult", "Old", "Working", "Idle", "Pregnant", "Baby", "Total"); missing children are skipped.
void FillPopulationPanel(CEntityBase& group, uint16_t id, CNode* panel);
