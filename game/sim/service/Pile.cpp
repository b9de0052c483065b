#include "game/sim/service/Pile.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The default "CountLimit" of a pile species.
constexpr uint32_t kPileCountLimit = 256;
/// The places of every pile.
constexpr float kPilePlaces = 32.0f;
/// The 4 x 4 square of spiral entries around a pile where a new one may go beside it.
constexpr uint32_t kPileNeighbourEntries = 16;
/// The farthest into its cell a new pile is put.
constexpr float kPileCellInside = 0.999f;
/// How far beyond its own radius an actor's goods go down.
constexpr float kPileNearbyRing = 3.0f;
/// The most piles one spill fills: a pile takes at least one unit, and no carrier holds more.
constexpr uint32_t kPileSpillLimit = 256;

/// The takers that may always take from a pile: the orders and tasks that make things.
constexpr const char16_t* kPileMakerTypes[] = {u"Entity:Order:Gather", u"Entity:Order:Craft", u"Entity:Order:Fish",
                                               u"Entity:Order:Chop",   u"Entity:Task:Plant",  u"Entity:Task:Craft",
                                               u"Entity:Task:Trade"};
/// The jobs whose workers may always take from a pile.
constexpr const char16_t* kPileMakerTasks[] = {u"Entity:Task:Plant", u"Entity:Task:Craft", u"Entity:Task:Trade"};

bool IsPileEntityOfType(CEntityBase* entity, const char16_t* const* names, size_t count)
{
    const CNodeType* type = entity != nullptr ? entity->GetNodeType() : nullptr;
    if (type == nullptr)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (type->GetName() == CName(names[i]))
            return true;
    return false;
}

/// The whole-entity handle areas list a resource under.
uint32_t PileResourceHandle(CEntityResource* resource)
{
    return resource != nullptr ? MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

bool AreaSelectsHandle(const CEntityAreaStorage& area, uint16_t row, uint32_t handle)
{
    const std::vector<uint32_t>& selection = area.GetSelection(row);
    return std::find(selection.begin(), selection.end(), handle) != selection.end();
}

/// The pile entity a location or storage component belongs to.
CEntityPile* OwningPile(const CComponent& component)
{
    return dynamic_cast<CEntityPile*>(component.GetOwnerEntity());
}
} // namespace

CEntityAreaStorage* FindStorageAreaAt(float x, float y, uint16_t& row)
{
    row = kNoInstanceId;
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr || !(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return nullptr;
    const uint32_t handle = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (handle == kFreeCell || !IsInstanceHandle(handle))
        return nullptr;
    auto* area = dynamic_cast<CEntityAreaStorage*>(ResolveInstanceEntity(handle));
    if (area == nullptr || !area->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    row = HandleInstanceId(handle);
    return area;
}

// ---- CComponentStoragePile ------------------------------------------------------------------------

void CComponentStoragePile::SetOwner(CNode* node)
{
    CComponentStorageHeap::SetOwner(node);
    // The resource's folder holds its pile: "Resource/List/<name>/Pile/Entity" beside
    // "Resource/List/<name>/Entity".
    if (node != nullptr)
        StorageResourceProperty().SetLinkText(u"../../Entity");
}

bool CComponentStoragePile::CanAccept(uint16_t id, CEntityResource* resource)
{
    if (IsFull(id))
        return false;
    if (resource != nullptr && !IsResourceOfType(resource, GetStoredResource(id)) &&
        !(GetStoredResource(id) == nullptr && NamesResourcePerInstance()))
        return false;
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = owner != nullptr ? CComponentLocation::Of(owner) : nullptr;
    if (location == nullptr || !location->IsOnMap(id))
        return true;
    const PlacementRecord& at = location->GetPosition(id);
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr ||
        map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y)) == kFreeCell)
        return true;
    uint16_t row = kNoInstanceId;
    CEntityAreaStorage* area = FindStorageAreaAt(at.x, at.y, row);
    if (area == nullptr || area->GetDisabled().IsDisabled(row))
        return false;
    if (resource == nullptr)
        return true;
    for (const uint32_t handle : area->GetSelection(row))
        if (IsResourceOfType(resource, dynamic_cast<CEntityResource*>(ResolveEntityHandle(handle))))
            return true;
    return false;
}

bool CComponentStoragePile::AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow)
{
    if (taker != nullptr)
    {
        if (IsPileEntityOfType(taker, kPileMakerTypes, std::size(kPileMakerTypes)))
            return true;
        if (auto* actor = FindComponentAs<CComponentActor>(taker, kComponentKindActor))
            if (IsPileEntityOfType(ResolveInstanceEntity(actor->GetCurrentGoal(takerRow)), kPileMakerTasks,
                                   std::size(kPileMakerTasks)))
                return true;
    }
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = owner != nullptr ? CComponentLocation::Of(owner) : nullptr;
    if (location == nullptr || !location->IsOnMap(id))
        return true;
    const PlacementRecord& at = location->GetPosition(id);
    uint16_t row = kNoInstanceId;
    CEntityAreaStorage* area = FindStorageAreaAt(at.x, at.y, row);
    // What the area keeps for itself stays while it is locked; what it does not select may go.
    if (area != nullptr && AreaSelectsHandle(*area, row, PileResourceHandle(GetStoredResource(id))))
        return !area->IsLocked(row);
    return true;
}

// ---- CComponentLocationPile -----------------------------------------------------------------------

uint32_t CComponentLocationPile::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    if (x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}

bool CComponentLocationPile::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    if (const CEntityNavigationHuman* navigation = FindHumanNavigation();
        navigation != nullptr && navigation->HasRegionGridOnMainThread() && navigation->GetCellRegion(col, row) == 0)
        return false;
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, col, row);
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    if (area == nullptr || object == nullptr || spot == nullptr)
        return false;
    if (*area != kFreeCell)
    {
        // Only a storage area that keeps this resource takes a pile.
        CEntityPile* pile = OwningPile(*this);
        CEntityResource* resource = pile != nullptr ? pile->GetStorage().GetStoredResource(kNoInstanceId) : nullptr;
        if (resource == nullptr && pile != nullptr)
            resource = pile->GetPlacingResource();
        auto* storageArea =
            IsInstanceHandle(*area) ? dynamic_cast<CEntityAreaStorage*>(ResolveInstanceEntity(*area)) : nullptr;
        if (storageArea == nullptr || resource == nullptr ||
            !AreaSelectsHandle(*storageArea, HandleInstanceId(*area), PileResourceHandle(resource)))
            return false;
    }
    if (*object != kFreeCell && (id == kNoInstanceId || *object != GetInstanceHandle(id)))
        return false;
    if (*spot != kFreeCell)
        return false;
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

// ---- CComponentVacantPile -------------------------------------------------------------------------

void CComponentVacantPile::SetOwner(CNode* node)
{
    CComponentVacant::SetOwner(node);
    if (node != nullptr)
        ScaleProperty().Set(kPilePlaces);
}

// ---- CEntityPile ----------------------------------------------------------------------------------

CEntityPile::CEntityPile(const char16_t* name) : CEmbeddingEntity(name, kPileCountLimit) {}

std::vector<CComponent*> CEntityPile::GetEmbeddedComponents()
{
    return {&m_Location, &m_Look, &m_Storage, &m_Unload, &m_Load, &m_Effect, &m_Vacant};
}

uint16_t CEntityPile::FindOrCreatePile(CEntity& requester, uint16_t row, float x, float y, float outer, float inner)
{
    const CComponentStock* carried = FindStorage(&requester);
    return FindOrCreatePileNear(&requester, row, carried != nullptr ? carried->GetStoredResource(row) : nullptr, x, y,
                                outer, inner);
}

uint16_t CEntityPile::FindOrCreatePileFor(CEntityResource* resource, float x, float y, float outer, float inner)
{
    return FindOrCreatePileNear(nullptr, kNoInstanceId, resource, x, y, outer, inner);
}

namespace
{
/// The cell under a spiral entry around a point, clamped at the grid's first row and column; false
/// past its far edges.
bool PileWalkCell(CEntityMap& map, float x, float y, const F32X2& offset, GridCell& cell)
{
    const float cx = std::max(x + offset.x, 0.0f);
    const float cy = std::max(y + offset.y, 0.0f);
    if (!(cx < 65536.0f) || !(cy < 65536.0f))
        return false;
    cell = {static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)};
    return map.IsOnGrid(static_cast<int32_t>(cell.x), static_cast<int32_t>(cell.y));
}
} // namespace

uint16_t CEntityPile::FindOrCreatePileNear(CEntity* requester, uint16_t row, CEntityResource* resource, float x,
                                           float y, float outer, float inner)
{
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f) || std::isnan(outer) || std::isnan(inner))
        return kNoInstanceId;
    // The first entries past the requester's own square plus a border; the walk goes on to four
    // times the outer square, ending early at a block boundary once it has a cell for a new pile.
    const uint32_t first = EnsureSpiralForRadiusWithBorder(inner);
    const uint32_t block = EnsureSpiralForRadius(outer);
    const uint64_t wanted = 4 * uint64_t(block);
    if (first >= wanted)
        return kNoInstanceId;
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr)
        return kNoInstanceId;
    // The table is capped: a walk that wants more takes what it holds. A spot beside a pile reads
    // the 4 x 4 square around it.
    const uint32_t end = EnsureSpiralOffsets(static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)));
    EnsureSpiralOffsets(kPileNeighbourEntries);
    const F32X2* offsets = GetSpiralOffsets();

    CComponentLocation* requesterPlace = requester != nullptr ? CComponentLocation::Of(requester) : nullptr;
    auto* mover = requesterPlace != nullptr && requesterPlace->GetOccupancyLayer() == int32_t(kOccupancyWalkers)
                      ? dynamic_cast<CComponentLocationMove*>(requesterPlace)
                      : nullptr;
    const auto reaches = [&](const GridCell& cell) {
        return mover == nullptr || mover->IsCellReachable(row, cell.x, cell.y);
    };
    const uint16_t typeId = GetEntityTypeId();
    m_Placing = resource;
    const auto placeable = [&](const GridCell& cell) {
        return m_Location.IsCellAllowed(kNoInstanceId, cell.x, cell.y);
    };

    bool haveFree = false, haveSpot = false;
    GridCell free{}, spot{};
    std::vector<GridCell> walked;
    for (uint32_t entry = first; entry < end; ++entry)
    {
        if (haveFree && entry % block == 0)
            break;
        GridCell cell;
        if (!PileWalkCell(*map, x, y, offsets[entry], cell))
            continue;
        const uint32_t occupant = map->GetOccupant(kOccupancyObjects, int32_t(cell.x), int32_t(cell.y));
        if (IsInstanceHandle(occupant) && HandleTypeId(occupant) == typeId &&
            IsInstanceLive(HandleInstanceId(occupant)))
        {
            const uint16_t id = HandleInstanceId(occupant);
            // Workers bring goods through "Unload": a pile whose places are all taken waits.
            if (m_Vacant.GetCount(id) < m_Vacant.GetPlaceCount(id))
            {
                // The storage area under a pile has its say for every requester, not only for
                // walkers: goods dropped by a building would otherwise end up in a locked store.
                const bool takes = m_Storage.CanAccept(id, resource) &&
                                   (mover == nullptr || m_Unload.IsReachableBy(id, *requester, row));
                if (takes)
                {
                    m_Placing = nullptr;
                    return id;
                }
                // Goods of a kind lie together: a new pile goes beside the one that cannot take them.
                if (!haveSpot)
                {
                    const float u = DrawGameRandom();
                    const uint32_t start = 1 + std::min<uint32_t>(14, static_cast<uint32_t>(u * 14.9999f));
                    // A pile that the next walk from here would not pass could never take goods
                    // from it: every walk that gets this far covers the whole block of this
                    // entry, so the spot must be one of its cells, outside the requester's square.
                    const uint32_t reach =
                        static_cast<uint32_t>(std::min<uint64_t>(end, (uint64_t(entry) / block + 1) * block));
                    walked.clear();
                    for (uint32_t seen = first; seen < reach; ++seen)
                    {
                        GridCell near;
                        if (PileWalkCell(*map, x, y, offsets[seen], near) && std::max(near.x, cell.x) - std::min(near.x, cell.x) <= 2 &&
                            std::max(near.y, cell.y) - std::min(near.y, cell.y) <= 2)
                            walked.push_back(near);
                    }
                    for (uint32_t n = 0; n < kPileNeighbourEntries && !haveSpot; ++n)
                    {
                        GridCell beside;
                        const float cx = float(cell.x) + 0.5f, cy = float(cell.y) + 0.5f;
                        if (PileWalkCell(*map, cx, cy, offsets[(start + n) % kPileNeighbourEntries], beside) &&
                            std::find(walked.begin(), walked.end(), beside) != walked.end() && reaches(beside) &&
                            placeable(beside))
                        {
                            haveSpot = true;
                            spot = beside;
                        }
                    }
                }
            }
        }
        if (!haveFree && reaches(cell) && placeable(cell))
        {
            haveFree = true;
            free = cell;
        }
    }
    m_Placing = nullptr;
    if (!haveSpot && !haveFree)
        return kNoInstanceId;
    const GridCell at = haveSpot ? spot : free;
    const float u1 = DrawGameRandom();
    const float u2 = DrawGameRandom();
    // A draw of exactly 1 would put the pile on the next cell, which nobody checked.
    const float dx = std::clamp(u2, 0.0f, kPileCellInside), dy = std::clamp(u1, 0.0f, kPileCellInside);
    // Made without a creator, the pile starts empty: the goods come with the drop that follows.
    return m_Location.SpawnAt(float(at.x) + dx, float(at.y) + dy, FLT_MAX, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu);
}

uint16_t CEntityPile::FindPileFor(CEntity& container, uint16_t containerRow, CEntityResource* resource)
{
    if (!container.IsInstanceLive(containerRow))
        return kNoInstanceId;
    if (auto* contents = dynamic_cast<CInstanceContents*>(container.GetComponentOfKind(kComponentKindContainer)))
    {
        if (const std::vector<uint32_t>* held = contents->GetContents(containerRow))
            for (const uint32_t handle : *held)
            {
                if (!IsInstanceHandle(handle) || HandleTypeId(handle) != GetEntityTypeId())
                    continue;
                const uint16_t id = HandleInstanceId(handle);
                if (!IsInstanceLive(id))
                    continue;
                if (resource != nullptr ? m_Storage.GetRoomFor(id, resource) > 0.0f : !m_Storage.IsFull(id))
                    return id;
            }
        return m_Location.Spawn(container.GetInstanceHandle(containerRow), kNoInstanceHandle);
    }
    // No container: the goods go down around where the instance stands, as an actor's do.
    CComponentLocation* location = CComponentLocation::Of(&container);
    if (location == nullptr || !location->IsPlaced(containerRow))
        return kNoInstanceId;
    const PlacementRecord& at = location->GetPosition(containerRow);
    if (resource == nullptr)
        if (const CComponentStock* carried = FindStorage(&container))
            resource = carried->GetStoredResource(containerRow);
    const float radius = std::max(location->GetRadius(containerRow), 0.0f);
    return FindOrCreatePileNear(&container, containerRow, resource, at.x, at.y, radius + kPileNearbyRing, radius);
}

bool CEntityPile::IsOnStorageArea(uint16_t id)
{
    if (!IsInstanceLive(id))
        return false;
    const PlacementRecord& at = m_Location.GetPosition(id);
    if (!at.IsPlaced())
        return false;
    uint16_t row = kNoInstanceId;
    return FindStorageAreaAt(at.x, at.y, row) != nullptr;
}

uint16_t PutIntoNearbyPile(CEntityPile& piles, CEntity& requester, uint16_t row, float& amount, float quality)
{
    CComponentLocation* location = CComponentLocation::Of(&requester);
    if (location == nullptr || !requester.IsInstanceLive(row) || !location->IsOnMap(row))
        return kNoInstanceId;
    const PlacementRecord& at = location->GetPosition(row);
    const float radius = std::max(location->GetRadius(row), 0.0f);
    const uint16_t pile = piles.FindOrCreatePile(requester, row, at.x, at.y, radius + kPileNearbyRing, radius);
    if (pile == kNoInstanceId || !(amount > 0.0f))
        return pile;
    CComponentStoragePile& storage = piles.GetStorage();
    CEntityResource* resource = storage.GetStoredResource(pile);
    if (resource == nullptr)
        if (const CComponentStock* carried = FindStorage(&requester))
            resource = carried->GetStoredResource(row);
    const float room = storage.GetRoomFor(pile, resource);
    const float moved = room > 0.0f ? storage.Add(pile, resource, std::min(room, amount), quality) : 0.0f;
    amount -= moved;
    return pile;
}

// ---- Spilling -------------------------------------------------------------------------------------

float SpillResourceToPiles(CEntity& entity, uint16_t row, CEntityResource* resource, float amount)
{
    if (!std::isfinite(amount) || !(amount > 0.0f))
        return 0.0f;
    auto* piles = resource != nullptr ? dynamic_cast<CEntityPile*>(resource->GetPileEntity()) : nullptr;
    uint32_t filled = 0;
    while (piles != nullptr && amount > 0.0f && filled < kPileSpillLimit)
    {
        const uint16_t pile = piles->FindPileFor(entity, row, resource);
        if (pile == kNoInstanceId)
            break;
        CComponentStoragePile& storage = piles->GetStorage();
        const float room = storage.GetRoomFor(pile, resource);
        const float moved = room > 0.0f ? storage.Add(pile, resource, std::min(room, amount), 0.0f) : 0.0f;
        if (!(moved > 0.0f))
        {
            // A pile that took nothing is not left lying empty.
            if (!(storage.GetAmount(pile) > 0.0f))
                piles->DestroyInstance(pile, nullptr, nullptr);
            break;
        }
        amount -= moved;
        ++filled;
    }
    if (amount > 0.0f)
        PrintLog(kLogWarning, u"%ls: %g of %ls found no pile and are lost", entity.GetPathText().c_str(), amount,
                 resource != nullptr ? resource->GetPathText().c_str() : u"(no resource)");
    return std::max(amount, 0.0f);
}
