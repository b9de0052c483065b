#pragma once
// The "Threat" component of `Entity:Navigation:Animal`: where people are, for the animals. A round
// of a few game minutes visits every living person once and counts, for every cell of the local
// map's playable rectangle, the people whose square of 32 x 32 cells covers it. The counts build
// up in a working grid; when the round ends it is published whole and a fresh working grid starts.
//
// Threads. The main thread runs the schedule and paints. The animal route jobs read the published
// grid on workers: it is handed over by swapping a shared pointer under a lock, and a published
// grid is never written again, so a job keeps reading the grid it started with while a newer one
// is published. Nothing of the component is saved.
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"
#include "platform/Lock.h"

#include <cstdint>
#include <memory>
#include <vector>

class CEntity;

/// The saved-game version of "Threat" (it writes nothing; the version only gates a fresh start).
inline constexpr uint32_t kThreatVersion = 160;
/// The side of the square of cells each person marks.
inline constexpr uint32_t kThreatSide = 32;
/// The cells each person marks: the first kThreatSide^2 offsets of the square spiral.
inline constexpr uint32_t kThreatOffsets = kThreatSide * kThreatSide;

/// The people near each cell of the playable rectangle, as counted by one finished round.
struct CThreatGrid
{
    /// The playable rectangle, inclusive.
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    /// x1 - x0 + 1 and y1 - y0 + 1 (0 for an empty rectangle).
    uint32_t width = 0, height = 0;
    /// Row by row from (x0, y0).
    std::vector<uint16_t> counts;
    /// The cells of the rectangle at 0, counted when the grid is published; -1 not counted.
    int64_t clearCells = -1;

    /// The count at a cell; 0 outside the rectangle.
    uint16_t At(int32_t col, int32_t row) const
    {
        if (col < x0 || col > x1 || row < y0 || row > y1)
            return 0;
        const size_t at = size_t(row - y0) * width + size_t(col - x0);
        return at < counts.size() ? counts[at] : 0;
    }
    /// Whether the rectangle holds the cell.
    bool Covers(int32_t col, int32_t row) const
    {
        return col >= x0 && col <= x1 && row >= y0 && row <= y1 && !counts.empty();
    }
};

/// How one person's square is painted. One loop is the default: a square is a thousand
/// increments, less than handing ranges to the workers and waiting for them costs (ThreatBench).
enum class EThreatPaint : uint8_t
{
    /// One loop on the main thread.
    kSerial,
    /// The offsets split over the worker pool (each offset is its own cell).
    kParallel,
};

/// "Threat" (kind 99): the schedule of threat rounds and the two grids.
class CComponentThreat final : public CComponent
{
public:
    CComponentThreat();
    ~CComponentThreat() override;

    /// 1 and 4 clear the schedule; 5 and 26 take the playable rectangle and rebuild the grid at
    /// once; 8 and 9 spread the visits over the round; after 9 a finished round is published and
    /// the next starts (while the local map is ready). 3 drops both grids. Nothing is written on 6.
    void OnEvent(uint32_t code, void* payload) override;

    // ---- Threat operations ------------------------------------------------------------------
    /// The grid of the last finished round; null before the first. Any thread.
    std::shared_ptr<const CThreatGrid> GetPublished() const;
    /// The published grid for readers on the main thread, which alone publishes: no lock, no
    /// count taken. Null before the first round.
    const CThreatGrid* GetPublishedOnMainThread() const { return m_Published.get(); }
    /// Visit k of a round: the k-th living person, when placed and not contained, adds 1 to every
    /// cell of its square that lies in the rectangle. Nothing for k past the living.
    void PaintAround(uint32_t index);
    /// Sizes the working grid to the playable rectangle and zeroes it.
    void Clear();
    /// The number of living people (the visits of a round).
    uint32_t GetVisitCount();
    /// At the end of a round: publishes it and starts the next; during one: fits it to the play
    /// speed, keeping its progress as a fraction of its length.
    void CheckRound();
    /// CheckRound at a given play speed factor.
    void CheckRound(float speed);
    /// Takes the playable rectangle of the local map, clears the schedule and, with people on the
    /// map, paints them all and publishes the grid at once.
    void Rebuild();

    // ---- Schedule figures -------------------------------------------------------------------
    /// Round length in game minutes (0: no round yet).
    uint32_t GetPeriod() const { return m_Period; }
    uint32_t GetElapsed() const { return m_Elapsed; }
    float GetFraction() const { return m_Fraction; }
    /// Visits done in this round.
    uint32_t GetCursor() const { return m_Cursor; }
    /// Visits this round makes.
    uint32_t GetCount() const { return m_Count; }
    /// The grid being painted (main thread).
    const CThreatGrid& GetWorking() const { return m_Working; }

    /// The round length at a play speed factor: round(max(0.75 v, 1) x 10) game minutes.
    static uint32_t GetRoundLength(float speed);
    /// How a person's square is painted (one loop unless set).
    static void SetPaintMode(EThreatPaint mode);
    static EThreatPaint GetPaintMode();
    /// The people the rounds visit; null finds `Entity:Human:Alive` among the enabled entities.
    /// Tools and benches that hold an entity of their own install it here.
    static void SetPeopleSource(CEntity* (*source)());

private:
    /// The living people's entity, or null.
    CEntity* FindPeople();
    /// Visits from the cursor up to the target (cut to the count).
    void VisitUpTo(uint32_t target);
    /// Starts a working grid on the playable rectangle, zeroed.
    void StartWorking();
    /// Hands the working grid to the readers; the working grid starts empty.
    void Publish();
    /// Forgets the schedule.
    void ClearSchedule();
    /// Takes the local map's playable rectangle.
    void TakeRectangle();

    CThreatGrid m_Working;
    /// Whether the working grid belongs to the round under way (a round with nobody to visit
    /// publishes nothing: the last grid stays).
    bool m_WorkingReady = false;
    /// The rectangle new working grids take.
    int32_t m_X0 = 0, m_Y0 = 0, m_X1 = -1, m_Y1 = -1;
    uint32_t m_Period = 0;
    uint32_t m_Elapsed = 0;
    float m_Inverse = 0.0f;
    float m_Fraction = 0.0f;
    uint32_t m_Cursor = 0;
    uint32_t m_Count = 0;
    /// The people found last, and the entity list's generation then.
    CEntity* m_People = nullptr;
    uint64_t m_PeopleGeneration = ~uint64_t(0);
    mutable CLock m_PublishLock;
    std::shared_ptr<const CThreatGrid> m_Published;
};
