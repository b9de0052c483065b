#pragma once
// The actor component: what makes the instances of an entity act. For every instance (row) it
// keeps a stack of running behaviour instances with their request keys, the goal the row works
// for, its workplace, a pending death and a wait target. About once per game minute, and at once
// when a behaviour asks, a row thinks: it finishes cancellations, scores its goals and the tasks
// offered to it, runs them best first, and makes its stack equal to the plan they re-issued.
// The scoring of goals and tasks lives in Scoring.cpp.
// Main thread only. The plan being built and the candidate list are one scratch shared by every
// actor: a think asked for while another runs is queued and runs when that one ends.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <string>
#include <vector>

class CStreamReader;
class CStreamWriter;

/// The four values handed to `Entity:Behavior:Wait`.
struct CWaitRecord
{
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;
};

/// How far an idle row may step aside before it stands; the stand lasts while the row is idle.
inline constexpr float kIdleStandDistance = 25.0f;
/// The most entries a row's saved stack may hold; a deeper one is a damaged save.
inline constexpr uint32_t kMaxBehaviorStackDepth = 256;

/// `Component:Actor` (kind 55, category 55): the base variant; the human and animal variants
/// override the four hooks.
class CComponentActor : public CComponent, public CInstanceDeathKeeper
{
public:
    CComponentActor();
    ~CComponentActor() override;

    // ---- Component operations ---------------------------------------------------------------
    /// The link arrays follow the owner.
    void SetOwner(CNode* node) override;
    /// 1 sizes every row array to "CountLimit" and zeroes the pacing, 3 empties them, 6 writes
    /// and 4 reads the record, 9 and 8 pace the thinks.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 forgets a pending death, 41 tears the row's stack down, 56 to 58 bind the behaviour
    /// panel, 61 drops a dead candidate; then the link arrays' own handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// PrintDebug: the current goal and the stack.
    void AppendDebugText(uint16_t id, std::u16string& text) override;
    void PrintDebug(uint16_t row, std::u16string& text) { AppendDebugText(row, text); }

    // ---- Delayed deaths ---------------------------------------------------------------------
    void RecordDeath(uint16_t id, uint32_t successor, const char16_t* cause) override;
    bool IsDeathPending(uint16_t id) const override;

    // ---- Variant hooks ----------------------------------------------------------------------
    /// Decides whether the row works and seeks tasks; nothing for the base.
    virtual void CheckLabor(uint16_t) {}
    /// Whether the row considers its goals at all.
    virtual bool MayPursueGoals(uint16_t) { return true; }
    /// With nothing to run: true makes the row stand.
    virtual bool ChooseIdle(uint16_t) { return true; }
    /// After the plan was committed.
    virtual void AfterCommit(uint16_t) {}

    // ---- The think step ---------------------------------------------------------------------
    /// The think step of one row; queued when a think is running.
    void Think(uint16_t row);
    /// In path mode the stack's instance at the plan's depth when it is the same behaviour
    /// under the same key on the same path below; else a new instance created for the row.
    /// 0xFFFF when none could be made.
    uint16_t FindOrCreateBehavior(uint16_t row, CBehavior& behavior, uint64_t key);
    /// Puts the instance on the plan (path mode) or the stack (commit mode) and updates it;
    /// the behaviour's status.
    BehaviorStatus RunBehavior(uint16_t row, CBehavior& behavior, uint16_t instance, uint64_t key);
    /// FindOrCreateBehavior, then RunBehavior; NotPossible when the behaviour is missing, can
    /// never run, or no instance could be had.
    BehaviorStatus FindAndRunBehavior(uint16_t row, CBehavior* behavior, uint64_t key);
    /// Makes the row's stack equal to the plan, cancelling what the plan no longer holds.
    void CommitBehaviorPath(uint16_t row);
    /// While a think chooses, the goal being run; else the stored current goal.
    uint32_t GetCurrentGoal(uint16_t row) const;
    /// The sweep's visit: the row thinks.
    void VisitInstance(uint16_t row) { Think(row); }

    // ---- Goals and workplaces (Scoring.cpp) -------------------------------------------------
    /// A current goal that is a task stays valid while the row belongs to the group that owns it.
    bool IsGoalValid(uint16_t row);
    /// Moves the row's worker count to the owner of its current task.
    void UpdateWorkplace(uint16_t row);
    /// Takes the row's worker count off its workplace.
    void ClearWorkplace(uint16_t row);
    /// Ends everything the row was doing: its behaviours are destroyed from the top of the stack
    /// down, and the stack and its request keys are emptied.
    void ClearBehaviorStack(uint16_t row);

    // ---- Row data -----------------------------------------------------------------------------
    const std::vector<uint32_t>& GetStack(uint16_t row) const;
    const std::vector<uint64_t>& GetKeyStack(uint16_t row) const;
    uint32_t GetStoredGoal(uint16_t row) const { return m_CurrentGoal.Get(row); }
    uint32_t GetWorkplace(uint16_t row) const { return m_Workplace.Get(row); }
    const std::u16string& GetDeathCause(uint16_t row) const;
    uint32_t GetDeathSuccessor(uint16_t row) const;
    uint32_t GetWaitTarget(uint16_t row) const { return m_WaitTarget.Get(row); }
    CWaitRecord GetWaitRecord(uint16_t row) const;
    /// While the target is set the row only waits, with the record; -1 ends it.
    void SetWaitTarget(uint16_t row, uint32_t target, const CWaitRecord& record);

    // ---- Pacing -------------------------------------------------------------------------------
    float GetPeriod() const { return m_Period; }
    float GetElapsed() const { return m_Elapsed; }
    float GetCarry() const { return m_Carry; }
    uint32_t GetVisited() const { return m_Visited; }
    uint32_t GetTotal() const { return m_Total; }
    const std::vector<uint16_t>& GetVisitList() const { return m_VisitList; }

    /// Whether a think is running (the shared scratch is in use).
    static bool IsThinking();
    /// Whether the shared plan is in path mode (false: commit mode).
    static bool IsPathMode();

protected:
    CEntity* Owner() const { return GetOwnerEntity(); }

private:
    void RunThink(uint16_t row);
    void OnMinute();
    void OnStep(float minutes);
    void VisitUpTo(uint32_t target);
    void SizeRows(uint32_t limit);
    void ClearRows();
    bool WriteRecord(CStreamWriter& writer);
    bool ReadRecord(CStreamReader& reader);
    void DropDeadStackEntries();

    float m_Period = 0.0f;
    float m_Inverse = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Carry = 0.0f;
    uint32_t m_Visited = 0;
    uint32_t m_Total = 0;
    std::vector<uint16_t> m_VisitList;

    std::vector<std::vector<uint32_t>> m_Stacks;
    std::vector<std::vector<uint64_t>> m_Keys;
    CInstanceLinkArray m_CurrentGoal;
    CInstanceLinkArray m_Workplace;
    CInstanceLinkArray m_WaitTarget;
    std::vector<std::u16string> m_DeathCause;
    std::vector<uint32_t> m_DeathSuccessor;
    std::vector<CWaitRecord> m_WaitRecord;
    CHandle m_PanelBehavior;
};

/// The actor component of an entity, null when it has none.
CComponentActor* FindActor(CEntityBase* entity);

// ---- Scoring (Scoring.cpp) --------------------------------------------------------------------
/// Puts the holder row's active goals that the actor may take into the candidate list.
void CollectGoals(CEntity& actor, uint16_t row, CEntity& holder, uint16_t holderRow, uint32_t currentGoal);
/// Puts the tasks an offering instance (and its member groups) hold for the worker into the
/// candidate list; whether any was put.
bool SeekTaskForWorker(CEntity& worker, uint16_t row, CEntity& offering, uint16_t offeringId);
/// Scores one task for the worker under the group priority x; index is the task loop's, taken
/// back by one when the task is destroyed here.
bool ScoreTaskForWorker(CEntity& worker, uint16_t row, uint32_t task, float x, int32_t& index);
/// Inserts a candidate in front of the candidates of equal score and links it to the actor row.
void InsertCandidate(CEntity& actor, uint16_t row, uint32_t goal, float score);
/// Unlinks every candidate still listed from the actor row and empties the list (the end of a
/// think; also for a scoring done outside one).
void ReleaseCandidates(CEntity& actor, uint16_t row);
/// The candidates of the running think, ascending scores (-1 marks an entry no longer valid).
const std::vector<uint32_t>& GetCandidateGoals();
const std::vector<float>& GetCandidateScores();
