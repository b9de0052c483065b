/*
 * Implements what the location classes share: binding the map of their kind, writing instance
 * handles into its occupancy layers, and following containers outwards to find where a held
 * instance really is. Claiming and releasing both work out their cells from GetClaimPosition, so a
 * release must run while that record still holds the values used for the claim. Until OnEvent has
 * bound a map, cell lookups fail and heights and geographic positions come out as zero.
 */
#include "game/sim/location/ComponentLocation.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/StringUtil.h"
#include "game/entity/ComponentCast.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/location/LocationMap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace
{
/// The list behind GetCellsAtPosition, shared by every location.
CellList& SharedCells()
{
    static CellList cells;
    return cells;
}
void AppendNarrow(std::u16string& text, const char* line)
{
    std::u16string wide;
    NarrowToWide(wide, line);
    text += wide;
}
} // namespace

// The category is fixed for the whole family while the kind varies, which lets Of find a location
// of either kind with one lookup.
CComponentLocation::CComponentLocation(const char16_t* typeName, uint32_t kind)
    : CComponent(typeName, kind, kLocationCategory)
{}

// The base creates nothing and answers with no id; a class that can create instances overrides
// this.
uint16_t CComponentLocation::SpawnAt(float, float, float, float, uint32_t, uint32_t)
{
    return kNoInstanceId;
}

uint16_t CComponentLocation::Spawn(uint32_t, uint32_t)
{
    return kNoInstanceId;
}

float CComponentLocation::GetSurfaceHeight(uint16_t, float x, float y)
{
    return m_Map != nullptr ? SampleMapHeight(*m_Map, x, y) : 0.0f;
}

const CellList& CComponentLocation::GetCellsAtPosition(uint16_t id)
{
    CellList& cells = SharedCells();
    cells.Clear();
    // Starts from the claim record rather than the current position, so that a release finds the
    // cells that were claimed even if a container has carried the instance elsewhere.
    const PlacementRecord place = GetClaimPosition(id);
    GetCells(id, cells, place.x, place.y, place.angle);
    return cells;
}

uint32_t CComponentLocation::GetInstanceHandle(uint16_t id) const
{
    CEntityBase* owner = GetOwner();
    // The entity type is part of the handle, so instances of different entities that share an id
    // stay distinct in an occupancy layer.
    return owner != nullptr ? MakeInstanceHandle(owner->GetEntityTypeId(), id) : kNoInstanceHandle;
}

uint32_t* CComponentLocation::GetOccupancyEntry(int32_t layer, uint32_t col, uint32_t row) const
{
    if (m_Map == nullptr || layer < 0)
        return nullptr;
    uint32_t stride = 0;
    std::vector<uint32_t>* cells = GetMapOccupancyLayer(*m_Map, layer, stride);
    // The column needs its own check because the layer is one flat array: with a stride of 100,
    // column 100 of row 2 would give index 300, which is column 0 of row 3.
    if (cells == nullptr || col >= stride)
        return nullptr;
    // Widened to 64 bits so that a huge row cannot wrap round to a valid index.
    const uint64_t at = uint64_t(row) * stride + col;
    return at < cells->size() ? &(*cells)[at] : nullptr;
}

bool CComponentLocation::ClaimCell(uint16_t id, uint32_t col, uint32_t row)
{
    uint32_t* entry = GetOccupancyEntry(GetOccupancyLayer(), col, row);
    // A cell this instance already holds is not free either, so claiming it a second time answers
    // false.
    if (entry == nullptr || *entry != kNoInstanceHandle)
        return false;
    *entry = GetInstanceHandle(id);
    return true;
}

bool CComponentLocation::ReleaseCell(uint16_t id, uint32_t col, uint32_t row)
{
    uint32_t* entry = GetOccupancyEntry(GetOccupancyLayer(), col, row);
    // Where footprints overlap, the cell may belong to a neighbour; comparing handles leaves that
    // claim intact.
    if (entry == nullptr || *entry != GetInstanceHandle(id))
        return false;
    *entry = kNoInstanceHandle;
    return true;
}

bool CComponentLocation::ClaimCells(uint16_t id)
{
    if (GetOccupancyLayer() == kOccupancyNone)
        return false;
    if (IsSingleCell(id))
    {
        // The casts cut off the fraction, so a position of (12.7, 5.2) claims cell (12, 5).
        const PlacementRecord& place = GetClaimPosition(id);
        return ClaimCell(id, static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y));
    }
    // Another instance's cell is skipped: footprints may overlap, first come first served.
    bool claimed = false;
    const CellList& cells = GetCellsAtPosition(id);
    // ClaimCell stands to the left of || so that it runs for every cell; the other way round, the
    // first success would stop all further claims.
    for (const GridCell& cell : cells)
        claimed = ClaimCell(id, cell.x, cell.y) || claimed;
    return claimed;
}

void CComponentLocation::ReleaseCells(uint16_t id)
{
    if (GetOccupancyLayer() == kOccupancyNone)
        return;
    if (IsSingleCell(id))
    {
        const PlacementRecord& place = GetClaimPosition(id);
        ReleaseCell(id, static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y));
        return;
    }
    // This is the shared list, so nothing called inside the loop may ask for another instance's
    // cells through GetCellsAtPosition.
    const CellList& cells = GetCellsAtPosition(id);
    for (const GridCell& cell : cells)
        ReleaseCell(id, cell.x, cell.y);
}

void CComponentLocation::SnapToGrid(float& x, float& y, float blend)
{
    const float cx = std::floor(x) + 0.5f;
    const float cy = std::floor(y) + 0.5f;
    // Scales the offset from the centre: x = 12.9 has its centre at 12.5, so a blend of 0.5 gives
    // 12.5 + 0.4 * 0.5 = 12.7.
    x = cx + (x - cx) * blend;
    y = cy + (y - cy) * blend;
}

CComponentLocation* CComponentLocation::Of(CEntityBase* entity)
{
    return entity != nullptr ? CastComponent<CComponentLocation>(entity->GetComponent(kLocationCategory)) : nullptr;
}

uint32_t CComponentLocation::GetRootContainer(uint16_t id) const
{
    uint32_t root = GetContainer(id);
    if (root == kNoInstanceHandle)
        return kNoInstanceHandle;
    // Containers in a circle (a damaged save or mod) would walk for ever: each is met once.
    std::vector<uint32_t> visited{root};
    for (;;)
    {
        CEntityBase* entity = ResolveInstanceEntity(root);
        const CComponentLocation* location = Of(entity);
        const uint16_t row = HandleInstanceId(root);
        // A holder that has no location, or a handle without an instance id, cannot be followed
        // further and counts as the outermost.
        if (location == nullptr || row == kNoInstanceId)
            return root;
        const uint32_t next = location->GetContainer(row);
        if (next == kNoInstanceHandle)
            return root;
        // If the instance is in B, B in C and C in B, the walk visits B, then C, meets B again and
        // answers C.
        if (std::find(visited.begin(), visited.end(), next) != visited.end())
        {
            if (!m_WarnedContainerCycle)
            {
                m_WarnedContainerCycle = true;
                CEntityBase* owner = GetOwner();
                PrintLog(kLogWarning, u"%ls: the containers around instance %u hold each other in a circle",
                         owner != nullptr ? owner->GetPathText().c_str() : u"?", static_cast<uint32_t>(id));
            }
            return root;
        }
        visited.push_back(next);
        root = next;
    }
}

F32X2 CComponentLocation::GetGeoPosition(uint16_t id)
{
    CComponentLocation* location = this;
    uint16_t row = id;
    const uint32_t root = GetRootContainer(id);
    if (root != kNoInstanceHandle)
    {
        // If the outermost container has no location of its own, the instance's own record and map
        // are used instead.
        CComponentLocation* holder = Of(ResolveInstanceEntity(root));
        if (holder != nullptr && HandleInstanceId(root) != kNoInstanceId)
        {
            // Location and id change together, because an id only has meaning within its own
            // entity.
            location = holder;
            row = HandleInstanceId(root);
        }
    }
    CEntityMap* map = location->GetMap();
    if (map == nullptr)
        return F32X2{0.0f, 0.0f};
    const PlacementRecord& at = location->GetPosition(row);
    return map->CellToGeo(at.x, at.y);
}

void CComponentLocation::BindMap()
{
    m_Map = GetCurrentLocationMap(GetKind());
}

void CComponentLocation::OnEvent(uint32_t code, void*)
{
    if (code == kGameMessageCreate || code == kGameMessageRead)
        BindMap();
    else if (code == kGameMessagePlayInput && GetKind() == kLocationKindLocal)
    {
        // Each id from the copied list is tested again before use, since destroying one instance
        // may already have ended another.
        CEntity* owner = GetOwnerEntity();
        if (owner == nullptr)
            return;
        // A copy: every destruction changes the live list.
        const std::vector<uint16_t> ids = owner->GetUsedIds();
        // Held instances keep their container's place in their record: only those on the map go.
        for (auto at = ids.rbegin(); at != ids.rend(); ++at)
            if (owner->IsInstanceLive(*at) && IsOnMap(*at))
                owner->DestroyInstance(*at, nullptr, nullptr);
    }
}

bool CComponentLocation::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    if (code == kInstanceMessageVisible)
    {
        // An owner without a component 6 that implements the transform interface leaves the target
        // null, and the message then has no effect.
        CEntityBase* owner = GetOwner();
        auto* target =
            owner != nullptr ? dynamic_cast<CInstanceTransformTarget*>(owner->GetComponent(6)) : nullptr;
        if (target != nullptr)
            target->SetTransform(id, GetPosition(id));
    }
    else if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
    {
        CNode* panel = MessageNode(second);
        CNode* location = panel != nullptr ? panel->FindChild(CName(u"Location")).As<CNode>() : nullptr;
        if (location != nullptr)
        {
            if (CNode* local = location->FindChild(CName(u"Local")).As<CNode>())
            {
                const bool placed = IsPlaced(id);
                // A local location shows the node when the instance is placed. A region location
                // shows it when the instance is held or not placed, so only one standing free on
                // the region map hides it.
                const bool shown =
                    GetKind() == kLocationKindLocal ? placed : GetContainer(id) != kNoInstanceHandle || !placed;
                local->SetState(shown ? kStateEnabled : kStateDisabled);
            }
            // The parent node is enabled even when it has no "Local" child.
            location->SetState(kStateEnabled);
        }
    }
    return true;
}

void CComponentLocation::AppendDebugText(uint16_t id, std::u16string& text)
{
    const PlacementRecord& place = GetPosition(id);
    char line[160];
    // snprintf stops at the buffer's size, so extreme coordinates shorten the line instead of
    // overrunning it.
    std::snprintf(line, sizeof line, "Location (%.2f,%.2f,%.2f,%.2f)\n", place.x, place.y, place.height, place.angle);
    AppendNarrow(text, line);
    const uint32_t container = GetContainer(id);
    if (container == kNoInstanceHandle)
        return;
    CEntity* holder = ResolveInstanceEntity(container);
    text += u"Contained in ";
    // A container that no longer resolves is still listed, by its instance id alone.
    if (holder != nullptr)
        text += holder->GetNameText();
    std::snprintf(line, sizeof line, " #%u\n", unsigned(HandleInstanceId(container)));
    AppendNarrow(text, line);
}
