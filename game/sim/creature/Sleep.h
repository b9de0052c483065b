#pragma once
// Sleep: people tire at night and sleep. Tiredness is the attribute "Sleep" (kind 33), looked at
// every 30 game minutes per person: after dark it grows by a quarter of the capacity per look, and
// when it reaches 1 the need `Entity:Need:Sleep` is raised for the person. The need's step runs
// `Entity:Behavior:Sleep`, which drops what is carried, finds a sleeping place (a service of kind
// 67 in a building) or else lies down on the ground nearby, and sleeps until rested, restoring
// stamina meanwhile. Where a person slept sets the thoughts "HappySleep", "AngrySleep" and
// "AngrySleepWait": a bed worse than the best the tribe could build, or the bare ground, makes
// people unhappy, the more so on harder settings. Main thread only.
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/Work.h"

#include <cstdint>

class CEntityTrait;

/// The length of the night-check cycle, in game minutes.
inline constexpr float kSleepCheckMinutes = 30.0f;

/// "Sleep" (kind 33, category 23): tiredness as a level in 0..1 and a capacity per person; the
/// scale "Sleep" is the length of sleep (a larger value makes sleeping take longer). A sweep of
/// 30 minutes, whose cycle is checked every minute rather than every hour, makes the night checks;
/// the debug god mode stops it.
class CComponentSleep final : public CComponentAttributeLevel
{
public:
    CComponentSleep();

    /// The sweep is driven here (8 steps, 9 counts the minute and starts a due cycle, 10 does
    /// nothing); the record and the panels as the level layout, the sweep saved first.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 takes the instance out of the sweep; the rest as the level layout.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The night check of one person (the sweep's visit).
    void Update(uint16_t row);
    /// The same under a given daylight and "DayTime" (0 Dawn .. 7 Latenight).
    void Update(uint16_t row, float daylight, uint32_t dayTime);

    /// The person's tiredness (0 for an id outside the record).
    float GetTiredness(uint16_t row) const { return row < m_Level.size() ? m_Level[row] : 0.0f; }
    /// Raw access for tests and the sleeping behaviour; kept within 0..1.
    void SetTiredness(uint16_t row, float tiredness);

    const CInstanceSweep& GetCheckSweep() const { return m_CheckSweep; }
    /// The sweep's visit (TEntityInstanceVisitor).
    void VisitInstance(uint16_t id) { Update(id); }

protected:
    /// 40: capacity 1, tiredness 0.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    /// The sweep record, then the levels, capacities and M of the level layout.
    bool WriteRecord(CStreamWriter& writer) override;
    bool ReadRecord(CStreamReader& reader, uint32_t limit) override;

private:
    CInstanceSweep m_CheckSweep;
    TEntityInstanceVisitor<CComponentSleep> m_Visitor{*this};
    /// The debug god mode as the last minute found it.
    bool m_GodMode = false;
};

/// `Component:Service:Sleep` (kind 67): a sleeping place; its scale ("Sleep") is the quality of
/// the place.
class CComponentServiceSleep final : public CComponentService
{
public:
    CComponentServiceSleep();
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }

    /// The base's usability, and false while the place's container holds a body: a house with
    /// a dead person in it is not slept in.
    bool IsUsable(uint16_t id) override;
    bool Accept(uint16_t id, uint32_t requester) override;

    /// Sleeping places are searched for within this radius.
    static float GetSearchRadius() { return 2000.0f; }
    /// What a sleeping place is expected to give against the best one.
    static float GetExpectedQuality() { return 0.7f; }
    /// The best sleeping quality the player's faction can have: the largest sleep scale of the
    /// construction kinds it may build (those it has, and those whose requirement it meets),
    /// computed when read while 0.
    static float GetBestQuality();
    /// Forgets the best quality so that the next read computes it again (load, every hour).
    static void ResetBestQuality();
};

/// `Entity:Need:Sleep`: tiredness as a goal, one per tired person (the owner).
class CEntityNeedSleep final : public CGoal
{
public:
    explicit CEntityNeedSleep(const char16_t* name) : CGoal(name, 512) {}

    /// The goal base's events; 2, 5 and 10 forget the best sleeping quality.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// True while the owner is tired at all.
    bool IsStillValid(uint16_t id) override;
    /// 1 while the actor is already sleeping (its current goal is this need), else its tiredness.
    float ScoreWorker(uint16_t id, CEntity& actor, uint16_t row) override;
    /// Runs the sleeping behaviour on the actor row (key 0); 3 when none can be had.
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t row) override;
    float GetBaseWeight() override { return kGoalBaseWeight; }
};

/// `Entity:Behavior:Sleep`: drops the load, finds a place or lies down nearby, sleeps until the
/// tiredness is gone.
class CEntityBehaviorSleep final : public CBehaviorService
{
public:
    explicit CEntityBehaviorSleep(const char16_t* name) : CBehaviorService(name, 512) {}

    uint32_t GetServiceKind() override { return kComponentKindServiceSleep; }
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Sleep stops at once.
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
};

/// How a night in a place of quality `scale` (0 counts as 1) against the best quality `best`
/// changes the thoughts: x = 0.7 - q with q = scale / best; a best of 0 counts as q = 1.
float SleepQualityShortfall(float scale, float best);
