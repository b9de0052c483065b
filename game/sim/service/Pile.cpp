#include "game/sim/service/Pile.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/location/LocationMap.h"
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
/// The widest ring a pile search walks: beyond it the spiral table would grow for nothing, as no
/// drop carries goods that far.
constexpr uint32_t kPileSearchRingLimit = 128;
/// How far around a dying carrier (no container) its goods are spread.
constexpr float kPileSpillRadius = 5.0f;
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
    return FindOrCreatePileFor(carried != nullptr ? carried->GetStoredResource(row) : nullptr, x, y, outer, inner);
}

uint16_t CEntityPile::FindOrCreatePileFor(CEntityResource* resource, float x, float y, float outer, float inner)
{
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f) || !(outer >= 0.0f) || std::isnan(inner))
        return kNoInstanceId;
    // Rings are whole cells out from the centre; the first one walked lies wholly beyond `inner`.
    const uint32_t last = static_cast<uint32_t>(std::min(std::floor(outer), float(kPileSearchRingLimit)));
    const uint32_t first =
        inner > 0.0f ? static_cast<uint32_t>(std::min(std::floor(inner) + 1.0f, float(last) + 1.0f)) : 0u;
    if (first > last)
        return kNoInstanceId;
    const uint32_t begin = (2 * first - (first > 0 ? 1 : 0)) * (2 * first - (first > 0 ? 1 : 0));
    const uint32_t end = (2 * last + 1) * (2 * last + 1);
    EnsureSpiralOffsets(end);
    const F32X2* offsets = GetSpiralOffsets();
    const int32_t column = static_cast<int32_t>(x);
    const int32_t line = static_cast<int32_t>(y);
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr)
        return kNoInstanceId;
    const uint16_t typeId = GetEntityTypeId();
    bool haveFree = false;
    GridCell free;
    m_Placing = resource;
    for (uint32_t entry = begin; entry < end; ++entry)
    {
        const int32_t cx = column + static_cast<int32_t>(offsets[entry].x);
        const int32_t cy = line + static_cast<int32_t>(offsets[entry].y);
        if (!map->IsOnGrid(cx, cy))
            continue;
        const uint32_t occupant = map->GetOccupant(kOccupancyObjects, cx, cy);
        if (occupant == kFreeCell)
        {
            if (!haveFree && m_Location.IsCellAllowed(kNoInstanceId, uint32_t(cx), uint32_t(cy)))
            {
                haveFree = true;
                free = {uint32_t(cx), uint32_t(cy)};
            }
            continue;
        }
        if (!IsInstanceHandle(occupant) || HandleTypeId(occupant) != typeId)
            continue;
        const uint16_t id = HandleInstanceId(occupant);
        if (IsInstanceLive(id) && m_Vacant.GetCount(id) < m_Vacant.GetPlaceCount(id) &&
            m_Storage.CanAccept(id, resource))
        {
            m_Placing = nullptr;
            return id;
        }
    }
    m_Placing = nullptr;
    if (!haveFree)
        return kNoInstanceId;
    // Made without a creator, the pile starts empty: the goods come with the drop that follows.
    return m_Location.SpawnAt(float(free.x) + 0.5f, float(free.y) + 0.5f, FLT_MAX, FLT_MAX, kNoInstanceHandle,
                              0xFFFFFFFFu);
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
    // No container: the goods go down around where the instance stands.
    CComponentLocation* location = CComponentLocation::Of(&container);
    if (location == nullptr || !location->IsPlaced(containerRow))
        return kNoInstanceId;
    const PlacementRecord& at = location->GetPosition(containerRow);
    if (resource == nullptr)
        if (const CComponentStock* carried = FindStorage(&container))
            resource = carried->GetStoredResource(containerRow);
    return FindOrCreatePileFor(resource, at.x, at.y, kPileSpillRadius, 0.0f);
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
