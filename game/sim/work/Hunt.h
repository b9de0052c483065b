#pragma once
// Hunting: the hunters' group keeps one hunt job per animal of the chosen species near it while
// the player's people know hunting and there is daylight; a kill leaves a carcass that the same
// group strips. Main thread only.
// Work.h first: its tail pulls in the kinds that build on the task bases.
#include "game/sim/work/Work.h"

#include "engine/core/MathUtil.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

/// The daylight at or below which the hunters drop their jobs.
inline constexpr float kHuntDaylightThreshold = 0.1f;
/// A species with this many live animals or fewer (but some) marks its hunt jobs "SpeciesLow".
inline constexpr uint32_t kHuntSpeciesLowCount = 3;

/// The Hunting knowledge at its listed path, found once and kept (again while it is missing).
CEntityTrait* FindHuntingKnowledge();

/// `Entity:Task:Hunt`: one job per hunted animal.
class CEntityTaskHunt : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Hunt service (kind 72).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceHunt; }
    /// The hunting tool (kind 91).
    uint32_t GetToolKind() override { return kComponentKindToolHunt; }
    /// The target job's score; 0 for a worker holding a hunting tool whose range reaches nowhere
    /// (it would stalk and throw without ever hitting).
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The worker's Hunting knowledge (0 without it).
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the hunt behaviour on the worker toward the job's animal.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// A hunters' group with species chosen takes only animals of those species; then the target
    /// job's rule.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;

    /// The task's events; 7 also looks at one live job a frame and marks it "SpeciesLow" while
    /// its species has 1 to 3 live animals, unmarking it otherwise.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '=' for the job's own animal with a successor (the carcass): the job's owner gets a strip
    /// job on it and it shows "BloodPuddle". Then the target job's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Marks or unmarks one job by how many animals its species has left.
    void UpdateSpeciesLow(uint16_t id);
};

/// `Entity:Work:Hunt`: the hunters' group, with the species the player chose. Per instance the
/// Size from the panel (kept and saved for the player) and the sorted list of chosen species
/// (whole-entity handles; empty: every huntable species).
class CEntityWorkHunt : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// The hunt job entity alone.
    const std::vector<CTask*>& GetTaskEntities() override;
    /// The chosen species.
    const std::vector<uint32_t>& GetTargetList(uint16_t row) override;
    /// Idle: the jobs dropped (false). The player's people know hunting: "RequirementLack"
    /// cleared, and jobs listed while there is daylight (true) or dropped in the dark (false).
    /// Otherwise "RequirementLack" under the knowledge and the jobs dropped (false).
    bool Update(uint16_t row) override;

    /// The group's events, then the sizes and species: 1 sizes them to "CountLimit" ((0, 0) and
    /// empty), 3 empties them, 6 writes and 4 reads them after the group's record.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' empties the species and sets the Size to (0, 1); 56 and 58 fill the species list of
    /// the panel, 57 lets it go; 59 takes the Size and the species switches. Then the group's
    /// handling, where an accepted disband request destroys the instance at once (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The instance's Size; (0, 0) for an id outside the rows.
    F32X2 GetSize(uint16_t id) const { return id < m_Sizes.size() ? m_Sizes[id] : F32X2{0.0f, 0.0f}; }
    /// Ignored for an id outside the rows or a value that is not finite.
    void SetSize(uint16_t id, F32X2 size);
    /// Adds (true) or takes out (false) a species of the instance, keeping the list sorted; then
    /// the jobs are dropped and the instance updated at once. False when nothing changed.
    bool ChooseSpecies(uint16_t id, uint32_t species, bool chosen);
    /// Whether a species may be hunted by the instance: the list is empty or holds it.
    bool IsSpeciesChosen(uint16_t id, uint32_t species) const;

    /// The animal species that carry a Hunt service, as whole-entity handles, ascending.
    static std::vector<uint32_t> CollectHuntableSpecies();

private:
    void FillSpeciesPanel(uint16_t id, CNode& panel);
    void UnbindSpeciesPanel(CNode& panel);
    void OnPanelControl(uint16_t id, CNode& control);
    void ClearHuntTasks(uint16_t row);

    std::vector<CTask*> m_TaskTypes;
    std::vector<F32X2> m_Sizes;
    std::vector<std::vector<uint32_t>> m_Species;
};
