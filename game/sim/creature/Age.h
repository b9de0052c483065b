#pragma once
// Age: how far each instance of a creature or plant is through its life. The level is the part of
// the life span lived (the scale, "Age", is the span in years); an instance sweep raises it every
// 240 game minutes, tells the other components of the step (message 30) and of a new stage of
// life (31: below Young, Young, Adult, Old), keeps the stage traits of people up to date, and lets
// creatures that neither have traits nor fitness (plants, wild animals, bodies) die of old age.
// Main thread only.
#include "game/sim/creature/Attribute.h"

#include <cstdint>

class CEntityTrait;

/// The length of an age step, in game minutes.
inline constexpr float kAgeStepMinutes = 240.0f;

/// The game minutes of one game year at a game speed (0 slowest to 2 fastest).
float GameYearMinutes(uint32_t speed);
/// `State:Game`'s "Speed" (0 without a game state), kept within 0..2.
uint32_t GetGameSpeedSetting();
/// `State:Game`'s "Difficulty", with Sandbox (3) counting as Beginner (0); 0 without a game state.
uint32_t GetGameDifficultySetting();

/// The stage fraction of an age: how far it is from `from` to `to`, at most 1 when capped. A span
/// of 0 or less (thresholds left at their default, or given out of order) counts as a stage
/// completed: 1.
float AgeStageSpanFraction(float age, float from, float to, bool capped);

/// "Age" (kind 24).
class CComponentAge : public CComponentAttributeCapacity, public CAgeQuery
{
public:
    CComponentAge();
    ~CComponentAge() override;

    // ---- Component operations -------------------------------------------------------------
    /// Moves "Age", "AgeStage" and "AgeMultiplier" onto the new owner.
    void SetOwner(CNode* node) override;
    /// The sweep's events and the record as the capacity layout; M, the largest age seen, counts
    /// in years.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 gives the start age (the capacity layout's creation), 43 puts the stage traits right,
    /// 30 and 31 are the component's own reports and change nothing here.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Age -------------------------------------------------------------------------------
    /// The per-instance visit of the sweep: one age step of kAgeStepMinutes.
    virtual void Step(uint16_t id);
    /// Sets the record's growth from its stages and fractions.
    virtual void FillGrowthRecord(CAgeChange& change);

    /// 0 below Young, 1 young, 2 adult, 3 old; a threshold belongs to the stage it opens.
    uint32_t GetStage(uint16_t id);
    /// How far the instance is through a stage: 0..1, past 1 only in stage 3.
    float GetStageFraction(uint16_t id, uint32_t stage);
    /// "Young", "Adult" or "Old" of the instance's stage as its stage fraction (at least 0.001);
    /// an old person of the player's faction without fitness left gets the notification
    /// "DeadAge". Only for owners with traits.
    void UpdateStageTraits(uint16_t id);

    /// The level: the part of the life span lived.
    float GetAgeLevel(uint16_t id) const { return GetRawCapacity(id); }
    /// Sets the level directly (birth, tools, tests); refreshes M.
    void SetAgeLevel(uint16_t id, float level);

    // ---- CAgeQuery --------------------------------------------------------------------------
    float GetAgeOf(uint16_t id) override { return GetEffectiveValue(id); }
    F32X3 GetAgeStageThresholds() override { return m_AgeStage.Get(); }

    CPropertyF32X3& AgeStageProperty() { return m_AgeStage; }
    CPropertyF32& AgeMultiplierProperty() { return m_AgeMultiplier; }

    /// The sweep's visit (TEntityInstanceVisitor).
    void VisitInstance(uint16_t id) { Step(id); }

protected:
    /// The age step with the given length in game minutes: old-age death, the rise of the level,
    /// messages 31 and 30, the stage traits. Answers false when the instance died.
    bool RunAgeStep(uint16_t id, float minutes);
    /// The old-age death rule of the step; answers true when the instance died.
    bool TryOldAgeDeath(uint16_t id);
    /// Whether the instance's cell belongs to a farm area on the local map's area layer, where
    /// crops die only when ripe.
    virtual bool StandsOnFarm(uint16_t id);

    void InitializeInstance(uint16_t id, uint32_t creator) override;
    CInstanceVisitor* GetSweepVisitor() override { return &m_Visitor; }
    float GetSweepPeriod() override { return kAgeStepMinutes; }
    bool MayStartSweep() override { return AgeMultiplier() > 0.0f; }

    /// "AgeMultiplier" within 0 and the largest float (a node file's NaN stops ageing).
    float AgeMultiplier();

private:
    /// The message to the owner's instance (or the whole entity for 0xFFFF).
    void Report(uint16_t id, uint32_t code, CAgeChange& change);

    CPropertyF32X3 m_AgeStage;
    CPropertyF32 m_AgeMultiplier;
    TEntityInstanceVisitor<CComponentAge> m_Visitor{*this};
    /// The stage traits, found when first needed and again when their nodes are gone.
    CHandle m_Young;
    CHandle m_Adult;
    CHandle m_Old;
};

/// The trait of a name in the category "Trait", held in a slot: found again only when the held
/// node is gone. Null when the definitions lack it.
CEntityTrait* FindHeldTrait(CHandle& slot, const char16_t* name);
