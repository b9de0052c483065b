#include "game/sim/location/Threat.h"

#include "engine/core/JobRanges.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
/// The slot of `State:Game:Play`, whose "Time" child gives the play speed factor.
constexpr int32_t kThreatPlaySlot = 15;
/// The fewest offsets a worker takes in the parallel paint.
constexpr uint32_t kThreatOffsetsPerRange = 128;

std::atomic<EThreatPaint> g_ThreatPaintMode{EThreatPaint::kSerial};
CEntity* (*g_ThreatPeopleSource)() = nullptr;

/// The square's offsets as whole cells (the spiral's first entries are whole numbers), with
/// their extent; made once on the main thread, read by the painting threads after.
struct CThreatOffsets
{
    std::vector<int32_t> dx, dy;
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
};

const CThreatOffsets& GetThreatOffsets()
{
    static CThreatOffsets table;
    if (table.dx.empty())
    {
        EnsureSpiralOffsets(kThreatOffsets);
        const F32X2* spiral = GetSpiralOffsets();
        for (uint32_t i = 0; i < kThreatOffsets; ++i)
        {
            const int32_t dx = static_cast<int32_t>(std::lround(spiral[i].x));
            const int32_t dy = static_cast<int32_t>(std::lround(spiral[i].y));
            table.dx.push_back(dx);
            table.dy.push_back(dy);
            table.minX = std::min(table.minX, dx);
            table.maxX = std::max(table.maxX, dx);
            table.minY = std::min(table.minY, dy);
            table.maxY = std::max(table.maxY, dy);
        }
    }
    return table;
}

/// Adds 1 to the cells of offsets first .. last around the cell (col, row) that lie in the grid.
/// A position at or above 0 truncates to its cell, and a whole offset moves it by whole cells,
/// so (int(x + dx), int(y + dy)) is (col + dx, row + dy) where that is not below 0; below 0 a
/// truncation would fold two offsets onto one cell, so those are left out. Every offset lands
/// on a cell of its own, and the ranges of a parallel paint never meet.
void PaintOffsets(CThreatGrid& grid, const CThreatOffsets& offsets, int32_t col, int32_t row, uint32_t first,
                  uint32_t last)
{
    uint16_t* counts = grid.counts.data();
    const int32_t* dx = offsets.dx.data();
    const int32_t* dy = offsets.dy.data();
    const int64_t width = grid.width;
    const int32_t low = std::max(grid.x0, 0), high = grid.x1, top = std::max(grid.y0, 0), bottom = grid.y1;
    if (col + offsets.minX >= low && col + offsets.maxX <= high && row + offsets.minY >= top &&
        row + offsets.maxY <= bottom)
    {
        // The whole square lies inside: no cell needs a test.
        uint16_t* centre = counts + (int64_t(row) - grid.y0) * width + (int64_t(col) - grid.x0);
        for (uint32_t i = first; i < last; ++i)
            ++centre[int64_t(dy[i]) * width + dx[i]];
        return;
    }
    for (uint32_t i = first; i < last; ++i)
    {
        const int32_t c = col + dx[i];
        const int32_t r = row + dy[i];
        if (c < low || c > high || r < top || r > bottom)
            continue;
        ++counts[(int64_t(r) - grid.y0) * width + (int64_t(c) - grid.x0)];
    }
}
} // namespace

CComponentThreat::CComponentThreat() : CComponent(u"Threat", kComponentKindThreat)
{
    VersionProperty().GetStored() = kThreatVersion;
    VersionProperty().ResetChangeStamp();
}

CComponentThreat::~CComponentThreat() = default;

// ---- Schedule ----------------------------------------------------------------------------------

void CComponentThreat::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        ClearSchedule();
        break;
    case kGameMessageClear:
    {
        ClearSchedule();
        m_Working = CThreatGrid();
        m_WorkingReady = false;
        std::shared_ptr<const CThreatGrid> old;
        {
            CLockGuard<CLock> guard(m_PublishLock);
            old = std::move(m_Published);
        }
        break;
    }
    case kGameMessageLoaded:
    case kGameMessageLocalMapCreated:
        Rebuild();
        break;
    case kGameMessageStep:
    {
        const float* minutes = GameMessageMinutes(code, payload);
        if (minutes == nullptr || m_Cursor >= m_Count || !(m_Fraction < 1.0f) || !(*minutes > 0.0f))
            break;
        m_Fraction = std::min(m_Fraction + *minutes, 1.0f);
        VisitUpTo(static_cast<uint32_t>(
            std::min((float(m_Elapsed) + m_Fraction) * m_Inverse * float(m_Count) + 0.5f, float(m_Count))));
        break;
    }
    case kGameMessageMinute:
    {
        m_Fraction = 0.0f;
        if (m_Elapsed > 0)
            VisitUpTo(static_cast<uint32_t>(
                std::min(float(m_Elapsed) * m_Inverse * float(m_Count) + 0.5f, float(m_Count))));
        ++m_Elapsed;
        CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
        if (map != nullptr && map->IsMapReady())
            CheckRound();
        break;
    }
    default:
        break;
    }
}

uint32_t CComponentThreat::GetRoundLength(float speed)
{
    const float length = std::round(std::max(0.75f * speed, 1.0f) * 10.0f);
    // A speed that is not a number, or absurdly large, plays as the normal speed.
    if (!(length >= 10.0f) || length > 1440.0f)
        return 10;
    return static_cast<uint32_t>(length);
}

void CComponentThreat::CheckRound()
{
    CheckRound(GetTimeSpeed(GetGameStateSlot(kThreatPlaySlot).As<CNode>()));
}

void CComponentThreat::CheckRound(float speed)
{
    const uint32_t length = GetRoundLength(speed);
    if (m_Elapsed < m_Period)
    {
        // The speed changed: the round keeps its progress as a share of its length.
        const float share = float(m_Elapsed) / float(m_Period);
        m_Elapsed = std::min(length, static_cast<uint32_t>(std::round(share * float(length))));
        m_Period = length;
        m_Inverse = 1.0f / float(length);
        if (m_Elapsed < m_Period)
            return;
    }
    if (m_Period != 0)
    {
        VisitUpTo(m_Count);
        Publish();
    }
    m_Elapsed = 0;
    m_Cursor = 0;
    m_Fraction = 0.0f;
    m_Period = length;
    m_Inverse = 1.0f / float(length);
    m_Count = GetVisitCount();
    m_WorkingReady = false;
    if (m_Count != 0)
        Clear();
}

void CComponentThreat::Rebuild()
{
    TakeRectangle();
    ClearSchedule();
    const uint32_t count = GetVisitCount();
    if (count == 0)
        return;
    Clear();
    for (uint32_t k = 0; k < count; ++k)
        PaintAround(k);
    Publish();
}

void CComponentThreat::VisitUpTo(uint32_t target)
{
    while (m_Cursor < std::min(m_Count, target))
        PaintAround(m_Cursor++);
}

void CComponentThreat::ClearSchedule()
{
    m_Period = 0;
    m_Elapsed = 0;
    m_Inverse = 0.0f;
    m_Fraction = 0.0f;
    m_Cursor = 0;
    m_Count = 0;
}

// ---- Grids -------------------------------------------------------------------------------------

void CComponentThreat::TakeRectangle()
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr)
        return;
    const CMapBounds& bounds = map->GetMapBounds();
    m_X0 = bounds.minColumn;
    m_Y0 = bounds.minRow;
    m_X1 = bounds.maxColumn;
    m_Y1 = bounds.maxRow;
}

void CComponentThreat::Clear()
{
    // A round that starts before any map event still needs a rectangle.
    if (m_X1 < m_X0 || m_Y1 < m_Y0)
        TakeRectangle();
    StartWorking();
}

void CComponentThreat::StartWorking()
{
    m_Working.x0 = m_X0;
    m_Working.y0 = m_Y0;
    m_Working.x1 = m_X1;
    m_Working.y1 = m_Y1;
    const bool empty = m_X1 < m_X0 || m_Y1 < m_Y0;
    m_Working.width = empty ? 0 : static_cast<uint32_t>(int64_t(m_X1) - m_X0 + 1);
    m_Working.height = empty ? 0 : static_cast<uint32_t>(int64_t(m_Y1) - m_Y0 + 1);
    if (empty || m_Working.width > kMaxMapSide || m_Working.height > kMaxMapSide)
    {
        m_Working.width = 0;
        m_Working.height = 0;
        m_Working.x1 = m_Working.x0 - 1;
        m_Working.y1 = m_Working.y0 - 1;
    }
    m_Working.counts.assign(size_t(m_Working.width) * m_Working.height, 0);
    m_WorkingReady = true;
}

void CComponentThreat::Publish()
{
    if (!m_WorkingReady)
        return;
    // The working grid moves into the published one: nothing is copied while a route job may
    // read, and the grid a job holds stays as it is.
    m_Working.clearCells = std::count(m_Working.counts.begin(), m_Working.counts.end(), uint16_t(0));
    auto grid = std::make_shared<const CThreatGrid>(std::move(m_Working));
    m_Working = CThreatGrid();
    m_WorkingReady = false;
    std::shared_ptr<const CThreatGrid> old;
    {
        CLockGuard<CLock> guard(m_PublishLock);
        old = std::move(m_Published);
        m_Published = std::move(grid);
    }
    // The old grid goes outside the lock (a route job may still hold it).
}

std::shared_ptr<const CThreatGrid> CComponentThreat::GetPublished() const
{
    CLockGuard<CLock> guard(m_PublishLock);
    return m_Published;
}

// ---- People ------------------------------------------------------------------------------------

void CComponentThreat::SetPeopleSource(CEntity* (*source)())
{
    g_ThreatPeopleSource = source;
}

void CComponentThreat::SetPaintMode(EThreatPaint mode)
{
    g_ThreatPaintMode.store(mode, std::memory_order_relaxed);
}

EThreatPaint CComponentThreat::GetPaintMode()
{
    return g_ThreatPaintMode.load(std::memory_order_relaxed);
}

CEntity* CComponentThreat::FindPeople()
{
    if (g_ThreatPeopleSource != nullptr)
        return g_ThreatPeopleSource();
    // Every visit asks: the list is searched again only when it changed (an entity that leaves
    // the list, destroyed or disabled, changes it).
    const uint64_t generation = GetEntityListGeneration();
    if (generation != m_PeopleGeneration)
    {
        m_People = nullptr;
        m_PeopleGeneration = generation;
        for (CEntityBase* entity : GetEntityListEntities())
            if (auto* people = dynamic_cast<CEntityHumanAlive*>(entity))
            {
                m_People = people;
                break;
            }
    }
    return m_People;
}

uint32_t CComponentThreat::GetVisitCount()
{
    CEntity* people = FindPeople();
    return people != nullptr ? people->GetInstanceCount() : 0;
}

void CComponentThreat::PaintAround(uint32_t index)
{
    CEntity* people = FindPeople();
    if (people == nullptr || !m_WorkingReady || m_Working.counts.empty())
        return;
    const std::vector<uint16_t>& live = people->GetUsedIds();
    if (index >= live.size())
        return;
    const uint16_t id = live[index];
    CComponentLocation* location = CComponentLocation::Of(people);
    if (location == nullptr || !location->IsPlaced(id) || location->GetContainer(id) != kNoInstanceHandle)
        return;
    const PlacementRecord& at = location->GetPosition(id);
    // Off the map's coordinates (or not a number) there is no cell to mark.
    if (!(at.x >= 0.0f) || !(at.y >= 0.0f) || at.x >= 1073741824.0f || at.y >= 1073741824.0f)
        return;
    const int32_t col = static_cast<int32_t>(at.x);
    const int32_t row = static_cast<int32_t>(at.y);
    const CThreatOffsets& offsets = GetThreatOffsets();
    if (GetPaintMode() == EThreatPaint::kParallel)
    {
        CThreatGrid& grid = m_Working;
        RunRanges(kThreatOffsets, kThreatOffsetsPerRange, [&grid, &offsets, col, row](uint32_t first, uint32_t last) {
            PaintOffsets(grid, offsets, col, row, first, last);
        });
        return;
    }
    PaintOffsets(m_Working, offsets, col, row, 0, kThreatOffsets);
}
