#pragma once
// The task set ("TaskSet", kind 16): what an owner of work (a construction, an area, an order, a
// work group, the player's faction, a herd) offers the workers. Per owner instance it lists the
// jobs offered under their keys, counts the workers booked on them and keeps the player's
// priority setting; from these it answers the workers' task search: how many may come (the
// vacancy limit), whether this one may, and how urgent the jobs are. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/ComponentSet.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntity;
class CEntityBase;

/// The neutral priority setting of a row.
inline constexpr float kTaskSetNeutralPriority = 0.5f;
/// The lowest priority setting the composed priority and the vacancy rules count with.
inline constexpr float kTaskSetPriorityFloor = 0.125f;
/// The vacancy limit that means no limit.
inline constexpr uint32_t kTaskSetUnlimited = 0xFFFFFFFFu;

/// What a work group tells its task set of an instance: how many jobs the player gave it and the
/// group kind's "JobLimit". The work-group entity (or its group component) answers it.
class CWorkGroupJobs
{
public:
    virtual uint32_t GetJobCount(uint16_t row) const = 0;
    virtual uint32_t GetJobLimit() const = 0;

protected:
    ~CWorkGroupJobs() = default;
};

/// The task set. Rows are the owner's instances; each lists job handles (task entity type index
/// << 16 | instance id) under ascending keys, where among equal keys the last registered comes
/// first.
class CComponentTaskSet : public CComponentSet
{
public:
    CComponentTaskSet();
    ~CComponentTaskSet() override;

    /// Moves "TaskVacantLimit" to the new owner with the component.
    void SetOwner(CNode* node) override;
    /// 1 sizes, 3 empties, 6 writes and 4 reads the record (priorities, booked counts, handle
    /// lists, key lists); 9 sets a faction's labour priority.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 resets the row (priority copied from a creator with a task set), 41 destroys its jobs,
    /// 45 and 48 destroy some of them, 56/58 fill the task panel, 57 unbinds it, 59 takes the
    /// "Priority" control's value, 43 refreshes the panels.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Priority: %.2f Vacants: ( %u / %u )" and the listed jobs' own texts.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- The set --------------------------------------------------------------------------------
    /// Lists the job under the key before any equal keys; its position, -1 for a row outside
    /// the set.
    int32_t Register(uint16_t row, uint32_t job, uint32_t key) override;
    /// Takes the job listed under the key out and refreshes the row's panels; its former
    /// position, -1 when it was not listed.
    int32_t Unregister(uint16_t row, uint32_t job, uint32_t key) override;
    /// The row's number of listed jobs, and the handle at a position (-1 outside).
    uint32_t GetJobCount(uint16_t row) const;
    uint32_t GetJob(uint16_t row, uint32_t index) const;
    /// Destroys the row's jobs, the last listed first, until the row is empty (or no job that
    /// is still listed can be destroyed).
    void DestroyAllTasks(uint16_t row);
    /// Destroys the row's jobs listed under the key, the last listed first (an area's jobs on a
    /// cell it gives up).
    void DestroyTasksUnder(uint16_t row, uint32_t key);

    // ---- What the workers' search asks ----------------------------------------------------------
    /// How many workers the row takes; kTaskSetUnlimited for no limit.
    virtual uint32_t GetVacancyLimit(uint16_t row);
    /// Whether the worker may take one of the row's jobs.
    virtual bool HasVacancyFor(uint16_t row, CEntity& worker, uint16_t workerRow);
    /// The row's priority composed up its memberships to the owning work group; at least 0.01.
    virtual float ComputePriority(uint16_t row);
    /// max(priority setting, 0.125) x 2.
    float GetScaledPriority(uint16_t row) const;

    // ---- Booking and the priority setting -------------------------------------------------------
    /// One worker more (fewer) on the row's jobs; the row's panels are refreshed. Unbook stops
    /// at 0.
    void Book(uint16_t row);
    void Unbook(uint16_t row);
    uint32_t GetBooked(uint16_t row) const { return row < m_Booked.size() ? m_Booked[row] : 0u; }
    /// Sets the booked count (work groups count their human members).
    void SetBooked(uint16_t row, uint32_t count);
    /// The row's priority setting (0.5 neutral; 0.5 outside the rows).
    float GetPriorityValue(uint16_t row) const;
    /// Sets it; false, with the setting unchanged, for a value that is not finite or a row
    /// outside the set.
    bool SetPriorityValue(uint16_t row, float value);

    /// "TaskVacantLimit": 0 keeps the per-kind vacancy rule, any other value replaces it.
    CPropertyU32& VacantLimitProperty() { return m_VacantLimit; }

    // ---- Rules, as numbers ----------------------------------------------------------------------
    /// round(v x 2 x L x 0.5), halves away from zero, at least 1; v = max(priority, 0.125).
    static uint32_t ComputeOverrideLimit(float priority, uint32_t limit);
    /// The composed priority of settings listed from the outermost level to the starting one;
    /// 1.0 for an empty list.
    static float ComposePriority(const std::vector<float>& outermostFirst);
    /// The faction's labour priority for the policies "LaborTime" T and "LaborCommon" C at
    /// daylight d: C x (1 - (min(max(c, d), 1) - c) / (1 - c)) x 2.5, c = 0.65 - T x T x 0.55.
    static float ComputeLaborPriority(float laborTime, float laborCommon, float daylight);

private:
    /// The faction's labour priority on row 0 (game minute).
    void UpdateLaborPriority();
    /// The task panel of a row (messages 56 and 58).
    void FillTaskPanel(uint16_t row, MessageWord panel);
    /// Rebuilds the "Task/Pool" entries of a row: its jobs and those of the instances its group
    /// slot lists; a "Grouped" task entity is one entry counting its jobs, "Hidden" ones none.
    /// False when no entry is left.
    bool FillPoolPanel(uint16_t row, CNode& pool);
    /// Destroys the row's jobs that `destroy` picks, the last listed first.
    template <class TPick>
    void DestroyTasksWhere(uint16_t row, TPick destroy);
    void WriteRecord(void* payload);
    void ReadRecord(void* payload);

    CPropertyU32 m_VacantLimit;
    std::vector<float> m_Priority;
    std::vector<uint32_t> m_Booked;
    /// Whether the priority walk's cycle warning was given (once per run).
    bool m_WarnedCycle = false;
};

/// The task set of an entity, null when it has none (or the kind-16 component is another class).
CComponentTaskSet* FindTaskSet(CEntityBase* entity);

/// The sum of the worker's job values over an instance's jobs, descending into jobs that offer
/// jobs of their own and into the instance's group members; `count` grows by the jobs counted.
/// 0 for an entity without a task set, an instance of priority 0 or one switched off. An instance
/// met a second time in one sum (jobs and members that lead back, as a damaged save may have
/// them) adds nothing again.
float SumJobValue(CEntityBase& entity, uint16_t row, CEntity& worker, uint16_t workerRow, uint32_t& count);
