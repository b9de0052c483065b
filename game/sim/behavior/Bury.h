#pragma once
// The bury behaviour (`Entity:Behavior:Bury`): a worker finds the best tomb (a place offering the
// container service), puts down what it carries, walks to the body, prays over it, picks it up,
// carries it to the tomb, lays it inside and prays again. A worker that already carries a body
// goes straight to a tomb. Abandoned, the burial first gets rid of the body: into the building
// the worker stands in, or onto a free spot nearby the worker walks to. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

class CEntity;
class CEntityHumanAlive;

/// How many square-spiral offsets around the worker an abandoned body may be laid down at
/// (22 x 22, the centre skipped).
inline constexpr uint32_t kBurySpotOffsets = 22 * 22;

/// `Entity:Behavior:Bury`: occupies the tomb's container place (kind 74). Per instance the spot
/// where an abandoned body is laid down (x, y, height, angle), saved before the service's record
/// as u32 n and the compressed block of 16-byte records.
class CEntityBehaviorBury final : public CBehaviorService
{
public:
    explicit CEntityBehaviorBury(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceContainer; }
    /// The spots first (1 sizes and zeroes, 3 empties, 6 writes and 4 reads them), then the
    /// service's events.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 41 of an instance still walking off with an abandoned body gives the spot's cell back;
    /// then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The step machine over the body of the body slot: SEARCH, DROP LOAD, MOVE, WAIT (pray),
    /// ENABLE (pick up), ENABLED (to the tomb), DISABLE (lay down), DONE (pray).
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// True once the body is off the worker: at once when nothing is carried or it was laid down,
    /// into the worker's container when it stands in one, else after the walk to a free spot
    /// (CANCEL until then; a failed walk is tried again at the next think).
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The spot of an instance; the all-zero record for an id past the capacity.
    PlacementRecord GetSpot(uint16_t id) const { return id < m_Spots.size() ? m_Spots[id] : PlacementRecord{}; }
    const std::vector<PlacementRecord>& GetSpots() const { return m_Spots; }

    /// The body the next update works for; the start fills it right before it runs.
    static uint32_t GetBodySlot();
    static void SetBodySlot(uint32_t body);

    /// Where an abandoned body goes: the first spot around the worker, along the square spiral
    /// (centre skipped), whose cell the worker's location allows and where the body's location
    /// can place the body (angle 0); the last one tried when none does. Height and angle FLT_MAX.
    static PlacementRecord ChooseSpot(CEntity& actor, uint16_t actorRow, CEntity& body, uint16_t bodyRow);

private:
    /// The body's location claims (or gives back) the cell of the instance's spot.
    void ClaimSpot(uint16_t id, uint32_t body, bool claim);

    std::vector<PlacementRecord> m_Spots;
};

/// Finds or makes the bury instance of the worker row under the body's handle, fills the body
/// slot and runs it: NotPossible when the worker has no actor or no instance can be had, else the
/// run's status.
BehaviorStatus StartBuryBehavior(CEntityBehaviorBury& bury, CEntity& actor, uint16_t row, uint32_t body);
