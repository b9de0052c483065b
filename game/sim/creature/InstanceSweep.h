#pragma once
// The instance sweep: visits every live instance of an owner once per cycle of game minutes,
// spread evenly over the cycle's minutes and simulation steps instead of all at once. A cycle
// starts on the hour, takes a snapshot of the live ids, and visits its share of them at each
// minute and step; an instance destroyed before its visit leaves the snapshot. The visits go
// through the owner's CInstanceVisitor. The state is saved with the owner's record.
// Main thread only; a visit may create and destroy instances, also of the owner.
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <vector>

class CStreamReader;
class CStreamWriter;

class CInstanceSweep
{
public:
    /// Event 10: when the cycle is over (or none has begun), visits what is left of it, then
    /// starts a new one of `period` minutes over the live ids when mayStart and the period is a
    /// finite number above 0. Answers whether a cycle started.
    bool OnHour(CInstanceVisitor& visitor, float period, bool mayStart = true);
    /// Event 9: catches up with the minutes passed, then counts this one.
    void OnMinute(CInstanceVisitor& visitor);
    /// Event 8: catches up with the part of the current minute simulated so far.
    void OnStep(CInstanceVisitor& visitor, float stepMinutes);
    /// The two events of the clock that move a cycle on: OnStep for 8 (its payload the step's
    /// minutes), OnMinute for 9. Whether the code was one of them.
    bool OnClockMessage(CInstanceVisitor& visitor, uint32_t code, void* payload);
    /// Message 41: a dead instance that is still to be visited leaves the snapshot.
    void OnInstanceDestroyed(uint16_t id);
    /// A catch-up of the pre-simulation (game event 20): one whole cycle of `period` minutes over
    /// the live ids, visited at once; what was left of a running cycle is dropped. The cycle then
    /// counts as over, so the next hour starts a normal one.
    void CatchUp(CInstanceVisitor& visitor, float period);
    /// Called after every game minute by owners that start their cycles themselves (orders,
    /// areas): with factor 1 the period is `minutes`, else round(max(speed x factor, 1) x minutes).
    /// A cycle in progress is rescaled to the new period, keeping the share already done; a
    /// cycle that is over has what is left of it visited, and a new one begins over the live
    /// ids. A period that is not a finite number above 0 starts no cycle.
    void BeginPeriod(CInstanceVisitor& visitor, float minutes, float factor, float speed);
    /// Visits every live instance at once as one whole cycle of `minutes`, which is then over;
    /// answers how many were visited.
    uint32_t VisitAll(CInstanceVisitor& visitor, float minutes);
    /// Forgets the cycle (game events 1 and 3).
    void Clear();

    /// F32 period, F32 elapsed, F32 fraction, U16 next, U16 count, u32 n, n U16 ids.
    bool Write(CStreamWriter& writer) const;
    /// Reads the record above. A count above `limit`, an id at or above it, or a stream that ends
    /// early fail the read (the sweep is then cleared). A record that does not hold together (a
    /// period that is not a finite number above 0, a cursor or count beyond the snapshot, an
    /// elapsed time that is not a finite number) is repaired with a warning: a broken cycle is
    /// dropped and the next hour starts a fresh one; a cursor or count beyond the snapshot is cut
    /// to it. `what` names the owner in the warning.
    bool Read(CStreamReader& reader, uint32_t limit, const char16_t* what);
    /// Drops the entries still to visit whose id is not among the live ids (ascending): after a
    /// load, the owner's pool is read before the sweep, and a visit must only meet the living.
    void KeepLive(const std::vector<uint16_t>& liveIds);

    float GetPeriod() const { return m_Period; }
    float GetElapsed() const { return m_Elapsed; }
    float GetFraction() const { return m_Fraction; }
    uint32_t GetNext() const { return m_Next; }
    uint32_t GetCount() const { return m_Count; }
    const std::vector<uint16_t>& GetSnapshot() const { return m_Snapshot; }

private:
    /// Visits entries until `target` (cut to the count) are done.
    void VisitUpTo(CInstanceVisitor& visitor, float target);

    float m_Period = 0.0f;
    float m_Inverse = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Fraction = 0.0f;
    uint32_t m_Next = 0;
    uint32_t m_Count = 0;
    std::vector<uint16_t> m_Snapshot;
};
