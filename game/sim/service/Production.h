#pragma once
// Production: an entity's storage that fills by itself once a day in its season (fruit on plants,
// milk in animals). Each day of the season every live instance of the owner receives a share of
// its capacity scaled by its age, its climate and the game's difficulty, so that a whole season
// about fills it; new instances and, after the pre-simulation, all instances start with a random
// part of their capacity. Main thread only.
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/service/Components.h"

class CAgeQuery;
class CComponentDistribution;
class CComponentLocation;
class CComponentStock;
class CInstanceGroupList;

/// What every visit of one day's production reads alike, looked up once per day rather than once
/// per instance.
struct CProductionVisit
{
    CComponentStock* stock = nullptr;
    CAgeQuery* age = nullptr;
    CInstanceGroupList* member = nullptr;
    CComponentDistribution* distribution = nullptr;
    CComponentLocation* location = nullptr;
    uint32_t speed = 0;
    float difficulty = 1.25f;
    bool active = false;
};

/// "Production" (kind 52): the season in which an instance's storage fills ("ProductionStart", a
/// month, and "ProductionDuration", in months: 0 no season, 12 all year).
/// Saved: the daily cycle (F32 period, F32 elapsed, F32 fraction, u16 next, u16 count, u32 n and
/// n u16 ids), as a storage saves its decay cycle.
class CComponentProduction : public CComponent
{
public:
    CComponentProduction();
    ~CComponentProduction() override;
    void SetOwner(CNode* node) override;

    /// 1 and 3 forget the cycle, 4 and 6 its record, 8 and 9 visit what is left of it, 11 produces
    /// for every live instance in season, 17 fills every instance of a seasonal producer.
    void OnEvent(uint32_t code, void* payload) override;
    /// ')' takes the dying id out of the cycle; '+' without a creator fills the new instance,
    /// except a seasonal producer's that is no flock. Always answered true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Whether the calendar month lies in the season: never with a duration of 0, always with 12,
    /// else start .. start + duration - 1 counted around the year.
    bool IsInSeason();
    /// Whether `month` (0..11) lies in the season, for a given calendar.
    bool IsMonthInSeason(uint32_t month);
    /// One day's goods for the instance: its capacity scaled by age, climate and difficulty,
    /// spread over the season's days. Nothing when it is full or too young.
    void ProduceDaily(uint16_t id);
    /// The instance's first goods: a random part (a quarter at least) of its capacity, scaled by
    /// the difficulty and rounded up, never above the capacity. Nothing without a resource.
    void FillInitially(uint16_t id);
    /// The cycle's visit: ProduceDaily.
    void VisitInstance(uint16_t id) { ProduceDaily(id); }

    CPropertyEnumeration& StartProperty() { return m_Start; }
    CPropertyU32& DurationProperty() { return m_Duration; }
    const CInstanceSweep& GetCycle() const { return m_Cycle; }
    /// The units this component has put into its stores since it was made (daily and initial
    /// goods, as far as they fitted); not saved. What the goods' bookkeeping checks against.
    double GetProducedTotal() const { return m_Produced; }

private:
    /// Looks up what the visits of a batch share.
    void BeginVisits();
    /// The batch's lookups, or fresh ones for a call outside a batch.
    const CProductionVisit& GetVisit();
    /// Whether a cycle read from a save still has instances to visit.
    bool HasCycleLeft() const;

    CPropertyEnumeration m_Start;
    CPropertyU32 m_Duration;
    CInstanceSweep m_Cycle;
    TEntityInstanceVisitor<CComponentProduction> m_Visitor;
    CProductionVisit m_Visit;
    double m_Produced = 0.0;
};

/// The game minutes of a game month at a game speed (0 slowest to 2 fastest).
float GameMonthMinutes(uint32_t speed);

/// The factor of several outputs for the game's difficulty: 1.25 - 0.25 x Difficulty, the value 3
/// counting as 0.
float GetDifficultyOutputFactor(uint32_t difficulty);
