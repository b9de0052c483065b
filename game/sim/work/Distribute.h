#pragma once
// Keeping an order's or a work group's own task set stocked: DistributeTasks looks around the
// owner for things to work on (instances of the right kind on the local map, in the owner's
// navigation region, or the owner's group members) and lists jobs for the nearest ones until
// there are twice as many worker places as booked workers; for orders it marks with "TaskLack"
// and "ProductionLack" which task types and which targets found nothing to do.
// ClearProductionTasks drops such jobs and flags again. Main thread only.
#include <cstdint>
#include <vector>

class CEntity;
class CTask;

/// Lists new jobs of the task types for the owner row (an order or work group instance whose
/// entity has a task set of its own): candidates are the row's group members (fromGroup) or the
/// live instances of the local map whose kind matches a task type and, with targets given
/// (ascending whole-entity handles), one of the targets; one new job per candidate, nearest
/// first, until the row's jobs offer max(2 x booked, 2) places. Jobs listed for a group member
/// that moved to another group are destroyed first. The working lists are reused by every call.
void DistributeTasks(CEntity& owner, uint16_t row, const std::vector<CTask*>& types, bool fromGroup,
                     const std::vector<uint32_t>& targets);

/// Destroys the row's jobs whose task entity is one of the types (none with null), then removes
/// the row's "ProductionLack" entry under the key and every "TaskLack" entry of the row.
void ClearProductionTasks(CEntity& owner, uint16_t row, const std::vector<CTask*>* types, uint32_t key);

/// The number of places DistributeTasks aims at for a row with `booked` workers: max(2 x booked, 2).
uint32_t GetDistributionTarget(uint32_t booked);
/// The rank beyond which DistributeTasks keeps no candidate: 20 x target + 1.
uint32_t GetDistributionRankLimit(uint32_t target);
