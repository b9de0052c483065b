/*
 * Keeps the map cells that belong to each area instance and spreads the updates of those instances
 * over time. A held cell is recorded twice, in the instance's sorted list and as the instance's
 * handle in the areas occupancy layer, so edits have to change both. Batches enter through
 * AddCells or RemoveCells, pass cell by cell to the embedded location, and end in one
 * UpdateInstance call when anything changed. Freeing a cell also destroys the tasks listed under
 * it. Separately, StartVisitCycle takes a snapshot of the instance ids, and the step and minute
 * messages work through it in proportion to the time passed.
 */
#include "game/sim/location/Area.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// A farm cell must be at least half a unit dry.
constexpr float kFarmDepthLimit = -0.5f;
/// The tread mask value of an area cell.
constexpr float kAreaTread = 0.5f;
/// The most cells one saved list may hold: every cell of the largest grid.
constexpr uint32_t kMaxSavedAreaCells = 4096u * 4096u;

const CellList& EmptyCells()
{
    // Shared and static so that GetCellList can return a reference even for an id outside the
    // array.
    static const CellList empty;
    return empty;
}

/// The live area instance a layer-1 handle names; null for a stale one.
CArea* LiveArea(uint32_t handle)
{
    // A handle that resolves to an entity of another kind gives null as well, so callers treat
    // such a cell like one with a stale handle.
    auto* area = dynamic_cast<CArea*>(ResolveInstanceEntity(handle));
    return area != nullptr && area->IsInstanceLive(HandleInstanceId(handle)) ? area : nullptr;
}

/// Asks the task entities that clear objects from areas, in their order.
bool CanTaskClear(CArea& area, uint16_t id, uint32_t object)
{
    CEntityBase* tasks[3] = {GetKeptNodeHandle<CEntityTaskChop>().As<CEntityBase>(),
                             GetKeptNodeHandle<CEntityTaskGather>().As<CEntityBase>(),
                             GetKeptNodeHandle<CEntityTaskStrip>().As<CEntityBase>()};
    // The first task entity that agrees ends the search. A null task, or one that is not a
    // clearer, fails the cast and is passed over.
    for (CEntityBase* task : tasks)
        if (auto* clearer = dynamic_cast<CAreaObjectClearer*>(task))
            if (clearer->CanClearAreaObject(area, id, object))
                return true;
    return false;
}
} // namespace

// ---- Area location --------------------------------------------------------------------------------

CComponentLocationArea::CComponentLocationArea()
    : CComponentLocation(u"Component:Location:Area", kLocationKindLocal),
      m_Slope(u"LocationSlope", 0.0f, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddComponentProperties({&m_Slope});
}

CArea* CComponentLocationArea::GetArea() const
{
    return dynamic_cast<CArea*>(GetOwner());
}

const CellList& CComponentLocationArea::GetCellList(uint16_t id) const
{
    return id < m_Cells.size() ? m_Cells[id] : EmptyCells();
}

const CellList& CComponentLocationArea::GetCellsAtPosition(uint16_t id)
{
    return GetCellList(id);
}

// Returns a reference to one static record that each call overwrites, so a caller that needs two
// positions must copy the first. An instance without cells gets the default record.
const PlacementRecord& CComponentLocationArea::GetPosition(uint16_t id)
{
    static PlacementRecord shared;
    shared = PlacementRecord{};
    const CellList& cells = GetCellList(id);
    if (cells.Empty())
        return shared;
    // Summed in double because a large area's total can exceed what a float holds exactly.
    double sumX = 0.0, sumY = 0.0;
    for (const GridCell& cell : cells)
    {
        sumX += cell.x;
        sumY += cell.y;
    }
    // Half a cell is added because cell coordinates name a corner: cells (2,3) and (3,3) average
    // to (2.5, 3), which gives the centre (3.0, 3.5).
    const float x = static_cast<float>(sumX / cells.Size()) + 0.5f;
    const float y = static_cast<float>(sumY / cells.Size()) + 0.5f;
    const float height = GetSurfaceHeight(id, x, y);
    CArea* area = GetArea();
    shared = {x, y, height, area != nullptr ? area->GetAreaAngle(id) : 0.0f};
    return shared;
}

// Every kind of area is held to the build site and slope checks; only farms and storage areas go
// on to the spot, water and object checks. The question changes nothing, so a cell held by another
// area that is not a build site may still be allowed: AddCell does the taking over.
bool CComponentLocationArea::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    CEntityMap* map = GetMap();
    const uint32_t* held = GetOccupancyEntry(kOccupancyAreas, col, row);
    if (map == nullptr || held == nullptr)
        return false;
    // Build sites keep their cells: no area paints over them.
    if (*held != kFreeCell && dynamic_cast<CEntityAreaBuild*>(LiveArea(*held)) != nullptr)
        return false;
    // A slope limit of 0, the default, switches this check off.
    const float slope = m_Slope.Get();
    if (slope > 0.0f && GetMapCellSlope(*map, col, row) > slope)
        return false;
    CArea* area = GetArea();
    const bool farm = dynamic_cast<CEntityAreaFarm*>(area) != nullptr;
    if (!farm && dynamic_cast<CEntityAreaStorage*>(area) == nullptr)
        return true;
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    if (spot == nullptr || *spot != kFreeCell)
        return false;
    // Compares the water height with the ground height: ground at 3.0 with water at 2.5 gives -0.5
    // and passes, water at 2.6 gives about -0.4 and is refused. The negated comparison also
    // refuses a NaN.
    if (farm && !(GetMapCellWaterHeight(*map, col, row) - GetMapCellHeight(*map, col, row) <= kFarmDepthLimit))
        return false;
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (object == nullptr || *object == kFreeCell)
        return true;
    // A handle left in the layer by an object that no longer resolves does not block the cell.
    CEntity* entity = ResolveInstanceEntity(*object);
    if (entity == nullptr)
        return true;
    if (entity->GetKind() == kEntityKindConstruction)
        return false;
    // Piles and crops may stay on a farm or storage cell without any task being asked; whatever
    // else stands there must be clearable by one of the task entities.
    if (entity->GetKind() == kEntityKindPile || entity->GetComponentOfKind(kComponentKindCrop) != nullptr)
        return true;
    return area != nullptr && CanTaskClear(*area, id, *object);
}

// Refuses a full instance before anything else is touched, then checks the rule, frees the cell
// from its previous holder and only then records it in list and layer. It does not call
// UpdateInstance; AddCells does that once for the whole batch.
bool CComponentLocationArea::AddCell(uint16_t id, const GridCell& cell)
{
    CArea* area = GetArea();
    if (area == nullptr || id >= m_Cells.size() || m_Cells[id].Size() >= area->GetCellLimit())
        return false;
    // Checked here for all areas, since IsCellAllowed looks at constructions only for farms and
    // storage areas.
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
    if (object != nullptr && *object != kFreeCell)
    {
        CEntity* entity = ResolveInstanceEntity(*object);
        if (entity != nullptr && entity->GetKind() == kEntityKindConstruction)
            return false;
    }
    if (!IsCellAllowed(id, cell.x, cell.y))
        return false;
    uint32_t* held = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
    const uint32_t own = GetInstanceHandle(id);
    // A cell the instance already holds counts as not added, so a duplicate in a batch neither
    // enters the list twice nor triggers an update by itself.
    if (held == nullptr || *held == own)
        return false;
    if (*held != kFreeCell)
    {
        // Taken over from another area, which goes when this was its last cell.
        const uint32_t other = *held;
        if (CArea* owner = LiveArea(other))
        {
            const uint16_t otherId = HandleInstanceId(other);
            // Goes through the other area's virtual RemoveCell, so that a kind with its own
            // clean-up, such as the farm, gets to run it.
            owner->RemoveCell(otherId, cell);
            if (owner->IsInstanceLive(otherId) && owner->GetLocation().GetCellList(otherId).Empty())
                owner->DestroyInstance(otherId, nullptr, nullptr);
        }
        // Removing the cell and destroying the other instance run further code, so the layer entry
        // is fetched again. If a live area still holds the cell it is left alone, while a stale
        // handle is simply overwritten.
        held = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
        if (held == nullptr)
            return false;
        if (*held != kFreeCell && LiveArea(*held) != nullptr)
            return false;
    }
    // The same calls may have affected this instance too, so its id is checked again before its
    // list is indexed.
    if (id >= m_Cells.size() || !area->IsInstanceLive(id))
        return false;
    m_Cells[id].InsertCellSorted(cell);
    *held = own;
    if (CEntityMap* map = GetMap())
        SetMapTreadCell(*map, cell.x, cell.y, kAreaTread, 0.0f, 1.0f);
    return true;
}

// Leaves the layer alone unless this instance holds the cell, so another area's claim is not
// wiped. The instance's list is not touched: callers take the cell out of it first.
void CComponentLocationArea::FreeCell(uint16_t id, const GridCell& cell)
{
    uint32_t* held = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
    if (held == nullptr || *held != GetInstanceHandle(id))
        return;
    *held = kFreeCell;
    // The key packs the row above the column: cell x 5, y 3 gives 3 * 65536 + 5 = 196613. It must
    // match the key under which the cell's jobs were listed.
    if (CArea* area = GetArea())
        area->GetTaskSet().DestroyTasksUnder(id, (cell.y << 16) | cell.x);
}

// An instance that loses its last cell here stays alive; AddCell destroys it itself when it takes
// that cell over.
bool CComponentLocationArea::RemoveCell(uint16_t id, const GridCell& cell)
{
    const uint32_t* held = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
    if (id >= m_Cells.size() || held == nullptr || *held != GetInstanceHandle(id))
        return false;
    m_Cells[id].RemoveCellSorted(cell);
    FreeCell(id, cell);
    return true;
}

void CComponentLocationArea::OnEvent(uint32_t code, void* payload)
{
    CComponentLocation::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        // One list per possible instance id, so an id below the count limit can index the array
        // directly.
        m_Cells.assign(limit, CellList{});
        break;
    case kGameMessageClear:
        for (CellList& cells : m_Cells)
            cells.Clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // Saved as the number of lists, then for each its cell count and the raw cells. The
            // read case relies on this order.
            WriteStreamU32(*writer, static_cast<uint32_t>(m_Cells.size()));
            for (const CellList& cells : m_Cells)
            {
                WriteStreamU32(*writer, cells.Size());
                WriteStreamBytes(*writer, cells.Cells().data(), cells.Size() * sizeof(GridCell));
            }
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            uint32_t count = 0;
            if (!ReadFormCount(*reader, count, std::max<uint32_t>(limit, 1), sizeof(uint32_t)))
                break;
            // Filled aside and moved in only when every list was read, so a failed read leaves the
            // present cells as they were. The array is at least as long as the count limit even if
            // fewer lists were saved.
            std::vector<CellList> lists(std::max(count, limit));
            for (uint32_t i = 0; i < count; ++i)
            {
                uint32_t n = 0;
                if (!ReadFormCount(*reader, n, kMaxSavedAreaCells, sizeof(GridCell)))
                    return;
                std::vector<GridCell>& cells = lists[i].Storage();
                cells.resize(n);
                if (!ReadStreamBytes(*reader, cells.data(), n * sizeof(GridCell)))
                    return;
                // The lists are searched by halves: a damaged save must not break their order.
                std::sort(cells.begin(), cells.end());
                cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
            }
            m_Cells = std::move(lists);
        }
        break;
    default:
        break;
    }
}

// The cells are freed before the base class hears of the destruction. A newly created instance
// starts with an empty list, whatever its id held before.
bool CComponentLocationArea::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Cells.size())
        m_Cells[id].Clear();
    else if (code == kInstanceMessageDestroyed && id < m_Cells.size())
    {
        while (!m_Cells[id].Empty())
        {
            // Copied, because removing the cell from the list would invalidate a reference to it.
            // Taking the last one each time spares moving the rest.
            const GridCell cell = m_Cells[id][m_Cells[id].Size() - 1];
            m_Cells[id].RemoveCellSorted(cell);
            FreeCell(id, cell);
            // FreeCell destroys tasks, which runs other code, so the array's size is checked again
            // before the loop reads the list.
            if (id >= m_Cells.size())
                break;
        }
    }
    return CComponentLocation::OnInstanceMessage(id, code, argument, second);
}

// ---- Area entity ----------------------------------------------------------------------------------

CArea::CArea(const char16_t* name) : CEntity(name) {}

CArea::~CArea()
{
    // The components are members and die before the CEntity base does, so they must be unlinked
    // before the base destructor runs.
    DetachEmbeddedComponents(*this, {&m_Location, &m_TaskSet, &m_Disabled});
}

void CArea::OnCreate()
{
    // Detached first so that components still linked from an earlier call are not attached twice.
    DetachEmbeddedComponents(*this, {&m_Location, &m_TaskSet, &m_Disabled});
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_TaskSet, &m_Disabled});
}

void CArea::Destroy()
{
    // Unlinked in the order they were attached.
    for (CComponent* component : {static_cast<CComponent*>(&m_Location), static_cast<CComponent*>(&m_TaskSet),
                                  static_cast<CComponent*>(&m_Disabled)})
        DetachEmbeddedComponents(*this, {component});
    CEntity::Destroy();
}

bool CArea::AddCell(uint16_t id, const GridCell& cell)
{
    return m_Location.AddCell(id, cell);
}

bool CArea::RemoveCell(uint16_t id, const GridCell& cell)
{
    return m_Location.RemoveCell(id, cell);
}

bool CArea::AddCells(uint16_t id, const std::vector<GridCell>& cells)
{
    bool added = false;
    // The call stands left of the || on purpose: the other way round, the first success would skip
    // all remaining cells.
    for (const GridCell& cell : cells)
        added = AddCell(id, cell) || added;
    if (added)
        UpdateInstance(id);
    return added;
}

bool CArea::RemoveCells(uint16_t id, const std::vector<GridCell>& cells)
{
    bool removed = false;
    for (const GridCell& cell : cells)
        removed = RemoveCell(id, cell) || removed;
    if (removed)
        UpdateInstance(id);
    return removed;
}

bool CArea::UpdateInstance(uint16_t id)
{
    return !m_Disabled.IsDisabled(id);
}

float CArea::GetAreaRadius(uint16_t id)
{
    // 100 cells give 0.5 * 10 = 5, while 3 cells give about 0.87 and are raised to 1.
    return std::max(1.0f, 0.5f * std::sqrt(static_cast<float>(m_Location.GetCellList(id).Size())));
}

// A period of 0 or less stores an inverse of 0, with which VisitUpTo reaches no instance.
void CArea::SetVisitPeriod(float minutes)
{
    m_Period = minutes;
    m_PeriodInverse = minutes > 0.0f ? 1.0f / minutes : 0.0f;
}

// Copies the ids because visits may destroy instances while the list is being worked through.
// Instances created later wait for the next cycle.
void CArea::StartVisitCycle()
{
    const std::vector<uint16_t>& ids = GetUsedIds();
    m_VisitIds.assign(ids.begin(), ids.end());
    m_VisitTotal = static_cast<uint16_t>(m_VisitIds.size());
    m_Visited = 0;
    m_Minutes = 0.0f;
    m_Fraction = 0.0f;
}

// The share is in minutes since the cycle began. With a period of 2 and 10 instances, 0.5 minutes
// gives 0.5 * 0.5 * 10 + 0.5 = 3, so visits go on until three are done; at 2 minutes all ten are.
// Visits already made count, so a repeated or smaller share does nothing.
void CArea::VisitUpTo(float share)
{
    const float target = std::trunc(share * m_PeriodInverse * m_VisitTotal + 0.5f);
    const uint32_t limit = target > 0.0f ? static_cast<uint32_t>(std::min<float>(target, 65535.0f)) : 0;
    // A visit may destroy instances still waiting (41 takes them out and lowers the total).
    while (m_Visited < std::min<uint32_t>(m_VisitTotal, limit) && m_Visited < m_VisitIds.size())
    {
        // The counter moves on before the visit, so an instance that destroys itself during its
        // update is no longer among the waiting ones and does not lower the total.
        const uint16_t id = m_VisitIds[m_Visited++];
        UpdateInstance(id);
    }
}

void CArea::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CEntity::OnEvent(code, payload, argument);
    switch (code)
    {
    case kGameMessageCreate:
        m_Period = 0.0f;
        m_Minutes = 0.0f;
        m_Visited = 0;
        m_VisitTotal = 0;
        m_VisitIds.clear();
        break;
    case kGameMessageClear:
        m_VisitIds.clear();
        m_Visited = 0;
        m_VisitTotal = 0;
        break;
    case kGameMessageMinute:
        // Steps count their fraction from the last minute message, so it restarts here. Visits due
        // for the minutes counted so far are made before the count goes up.
        m_Fraction = 0.0f;
        if (m_Minutes > 0.0f)
            VisitUpTo(m_Minutes);
        m_Minutes += 1.0f;
        break;
    case kGameMessageStep:
        if (m_Visited < m_VisitTotal && m_Fraction < 1.0f)
        {
            const float* minutes = GameMessageMinutes(code, payload);
            // Capped at 1 so that steps cannot run past the current minute before the minute
            // message arrives.
            m_Fraction = std::min(m_Fraction + (minutes != nullptr ? *minutes : 0.0f), 1.0f);
            VisitUpTo(m_Fraction + m_Minutes);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteStreamBytes(*writer, &m_Period, 4);
            WriteStreamBytes(*writer, &m_Minutes, 4);
            WriteStreamBytes(*writer, &m_Fraction, 4);
            WriteStreamBytes(*writer, &m_Visited, 2);
            WriteStreamBytes(*writer, &m_VisitTotal, 2);
            WriteStreamU32(*writer, static_cast<uint32_t>(m_VisitIds.size()));
            WriteStreamBytes(*writer, m_VisitIds.data(), m_VisitIds.size() * 2);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            // Everything is read into locals first, so a short or refused form leaves the present
            // schedule in place.
            float period = 0.0f, minutes = 0.0f, fraction = 0.0f;
            uint16_t visited = 0, total = 0;
            uint32_t count = 0;
            if (!ReadStreamBytes(*reader, &period, 4) || !ReadStreamBytes(*reader, &minutes, 4) ||
                !ReadStreamBytes(*reader, &fraction, 4) || !ReadStreamBytes(*reader, &visited, 2) ||
                !ReadStreamBytes(*reader, &total, 2) || !ReadFormCount(*reader, count, kMaxCountLimit, 2))
                break;
            std::vector<uint16_t> ids(count);
            if (!ReadStreamBytes(*reader, ids.data(), ids.size() * 2))
                break;
            // The counters index the list: they must stay within it.
            if (total > count || visited > total)
            {
                FailStreamForm(u"an area visit count is beyond its list");
                break;
            }
            // The inverse is not saved, so the period goes through the setter, which derives it
            // again.
            SetVisitPeriod(period);
            m_Minutes = minutes;
            m_Fraction = fraction;
            m_Visited = visited;
            m_VisitTotal = total;
            m_VisitIds = std::move(ids);
        }
        break;
    default:
        break;
    }
}

bool CArea::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Answered here alone: the instance is destroyed and the base class does not see the message.
    if (code == kInstanceMessageDisband)
    {
        if (IsInstanceLive(id))
            DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    if (!CEntity::OnInstanceMessage(id, code, argument, second))
        return false;
    switch (code)
    {
    case kInstanceMessageDestroyed:
    {
        // Searches only the ids not yet visited. Erasing an earlier one would shift the list under
        // m_Visited and make the cycle skip an instance.
        const auto waiting =
            std::find(m_VisitIds.begin() + std::min<size_t>(m_Visited, m_VisitIds.size()), m_VisitIds.end(), id);
        if (waiting != m_VisitIds.end())
        {
            m_VisitIds.erase(waiting);
            if (m_VisitTotal > 0)
                --m_VisitTotal;
        }
        break;
    }
    case kInstanceMessageEnabled:
    case kInstanceMessageDisabled:
        RefreshPanels(*this, id);
        break;
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
            if (CNode* areaPanel = panel->FindChild(CName(u"Area")).As<CNode>())
            {
                areaPanel->SetState(kStateEnabled);
                const std::u16string name = GetDefinitionName();
                // The panel has a child named after each area kind's definition; one without a
                // match is left as it is.
                if (CNode* kind = areaPanel->FindChild(CName(name.c_str())).As<CNode>())
                    kind->SetState(kStateEnabled);
            }
        break;
    default:
        break;
    }
    return true;
}
