#pragma once
// Orders: standing instructions to keep producing something (gather this, chop wood, fish,
// craft that), with an optional amount to hold in stock. An order instance is listed in its
// owner's task set (usually a work group's) like a job, but a worker never takes an order
// itself: the order keeps jobs of its own in a task set of its own, which the workers' search
// descends into. A visitor walks the orders a few at a time to keep their jobs in line with the
// limit. Main thread only.
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/work/Work.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityTrait;

/// The game minutes of an order visitor's walk before the speed scaling, and its speed factor.
inline constexpr float kOrderVisitMinutes = 2.0f;
inline constexpr float kOrderVisitSpeedFactor = 0.75f;

/// The base of the order kinds; the key (the target) is the whole-entity handle of what the
/// order produces. Per instance a production limit (0: without end) and the order's share of its
/// owner's workers. Saved after the keyed task's record: the visitor's walk, then the limits and
/// the share bytes as compressed arrays.
class COrder : public CTaskKeyed
{
public:
    explicit COrder(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~COrder() override;

    /// The task's set-up, then the own task set attached.
    void OnCreate() override;
    void Destroy() override;

    // ---- Task operations -----------------------------------------------------------------------
    /// Never a worker's goal itself.
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 0.0f; }
    /// The share of the row.
    uint8_t GetWorkerLimit(uint16_t id) override;

    // ---- Orders --------------------------------------------------------------------------------
    /// The task entities the order produces jobs of (no null entry).
    virtual const std::vector<CTask*>& GetTaskTypes() = 0;
    /// Recomputes the share and the "Limit" trait; what is left to produce: 0xFFFFFFFF without a
    /// limit, 0 when the reachable amount holds it (the row's jobs are then dropped), else the
    /// limit less the reachable amount.
    uint32_t UpdateOrder(uint16_t row);
    /// The order's share of its owner's workers: the owner row's vacancy limit divided among its
    /// busy orders, the remainder going round by the day counter; 0 while the row shows
    /// "Problem" or "Limit".
    uint8_t OrderShare(uint16_t row);
    /// UpdateOrder, then (when something is left to produce) DistributeTasks of the task types
    /// for the row's target; 1 when it distributed.
    uint32_t UpdateOrderAndDistribute(uint16_t row);
    /// The row's production limit (0: without end; 0 outside the rows).
    uint32_t GetLimit(uint16_t row) const;
    /// Sets it; false for a row outside the orders.
    bool SetLimit(uint16_t row, uint32_t limit);
    uint8_t GetShare(uint16_t row) const { return row < m_Share.size() ? m_Share[row] : 0; }
    /// The set listing each order instance's own jobs.
    CComponentTaskSet& GetOwnTaskSet() { return m_OwnSet; }

    /// The visitor's step: the visited operation of the row (kinds with an upkeep of their own
    /// replace it).
    virtual void VisitInstance(uint16_t id);
    CEntity* GetOwnerEntity() { return this; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    /// Before the keyed task: 11 (orders that distribute) clears every row's jobs; after it: 1
    /// sizes and 3 empties the limits and shares, 6 writes and 4 reads the record, 8 and 9
    /// advance the visitor.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 41 drops the row from the walk and from its work group's targets and clears its jobs; 40
    /// resets the limit and share; 43 runs the visited operation; 56, 58 and 59 drive the limit
    /// controls; then the keyed task's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The target's name, then " Tasks : %u" with the row's own jobs.
    void GetDebugText(uint16_t id, std::u16string& text) override;

protected:
    /// Whether the visit distributes jobs (UpdateOrderAndDistribute) and a new day drops them:
    /// the gather, chop and fish orders.
    virtual bool DistributesOnVisit() const { return false; }
    /// "Limit" and "Problem", looked up once.
    CEntityTrait* LimitTrait();
    CEntityTrait* ProblemTrait();

private:
    void FillLimitPanel(uint16_t id, CNode* panel, bool text);
    void OnLimitAction(uint16_t id, CNode* control);
    /// Takes the order's target out of its work group's selected targets.
    void EraseOwnerTarget(uint16_t id, uint32_t target);
    void RefreshOwnerPanels(uint16_t id);
    void WriteOrderRecord(void* payload);
    bool ReadOrderRecord(void* payload);

    CComponentTaskSet m_OwnSet;
    std::vector<CComponent*> m_Attached;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<COrder> m_Visitor;
    std::vector<uint32_t> m_Limit;
    std::vector<uint8_t> m_Share;
    std::vector<uint32_t> m_VisitTargets;
    CHandle m_LimitTrait;
    CHandle m_ProblemTrait;
    bool m_TraitsLookedUp = false;
};

/// The list of task types of an order kind: the task entity that the kind's single-instance
/// factory keeps, or empty while there is none.
template <class TTask>
const std::vector<CTask*>& KeptTaskTypes(std::vector<CTask*>& types)
{
    types.clear();
    if (auto* task = GetKeptNodeHandle<TTask>().template As<TTask>())
        types.push_back(task);
    return types;
}
