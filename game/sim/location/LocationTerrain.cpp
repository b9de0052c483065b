/*
 * Keeps one placement record per instance and the grid cells those instances hold on the map. A
 * spawn takes an id and sends the creation message; the handling picks a place from the record, a
 * dead predecessor or a container, tests it cell by cell, clears what stands there and ends in
 * SetPosition, which releases the old cells before it claims the new ones. The radius, footprint
 * and plant classes change which cells a place covers and which are allowed, and the shared
 * placement code calls them through GetCells and IsCellAllowed. A position of (0, 0) means nowhere
 * throughout.
 */
#include "game/sim/location/LocationTerrain.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/MessageLoop.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// The property's index is compared with the kLocationMedium constants, so the order of these names
// must stay that of the constants. The null closes the list.
const char16_t* const g_LocationMediumOptions[7] = {u"Land",       u"Amphibious", u"Water", u"WaterSurface",
                                                    u"WaterFloor", u"Air",        nullptr};

namespace
{
constexpr uint32_t kPlacementFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The largest angle a placement takes: 2 pi as a float.
constexpr float kFullTurn = 6.2831855f;
/// Containers nest; a loop of them (a damaged save) must not recurse for ever.
constexpr int kMaxContainerDepth = 32;

// Returned by reference in place of a missing record, so it has to outlive every caller.
const PlacementRecord& Nowhere()
{
    static const PlacementRecord nowhere{};
    return nowhere;
}

/// Whether a float lies where a grid cell index can come from it.
bool IsCellCoordinate(float v)
{
    // 4294967296 is 2 to the 32nd: a float at or above it, or below zero, has no defined
    // conversion to uint32_t. NaN fails both comparisons and is refused too.
    return v >= 0.0f && v < 4294967296.0f;
}

// Null when the handle resolves to no entity or the entity has no container component, so callers
// test the result before they use it.
CInstanceContainer* ContainerOf(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr ? dynamic_cast<CInstanceContainer*>(entity->GetComponentOfKind(kComponentKindContainer))
                             : nullptr;
}

/// A construction placed along a line or a circle: it neither snaps nor samples like a block.
bool IsFreeBuildMode(CEntityBase* owner)
{
    if (owner == nullptr || owner->GetKind() != kEntityKindConstruction)
        return false;
    const CHandle& property = owner->FindProperty(CName(u"BuildMode"));
    auto* mode = dynamic_cast<CPropertyEnumeration*>(property.As<CProperty>());
    // Index 0 is the ordinary block mode; every other index counts as free building. A missing
    // property reads as ordinary.
    return mode != nullptr && mode->GetIndex() != 0;
}
} // namespace

// ---- Terrain --------------------------------------------------------------------------------------

CComponentLocationTerrain::CComponentLocationTerrain(uint32_t kind, const char16_t* typeName)
    : CComponentLocation(typeName, kind),
      m_Medium(u"LocationMedium", kLocationMediumLand, g_LocationMediumOptions, kPlacementFlags),
      m_Deep(u"LocationDeep", 0.0f, FLT_MAX, F32X2{0.0f, 0.0f}, kPlacementFlags),
      m_Slope(u"LocationSlope", 0.0f, FLT_MAX, F32X2{0.0f, 0.0f}, kPlacementFlags),
      m_Sea(u"LocationSea", false, kPlacementFlags), m_Navigable(u"Navigable", false, kPlacementFlags)
{
    AddComponentProperties({&m_Medium, &m_Deep, &m_Slope, &m_Sea, &m_Navigable});
}

// The base class takes the owner first, because GetOwnerEntity is asked for it on the next line.
void CComponentLocationTerrain::SetOwner(CNode* node)
{
    CComponentLocation::SetOwner(node);
    m_Containers.SetOwner(GetOwnerEntity());
}

// An id beyond the table, as before the create event or after the clear event, reads as nowhere
// instead of failing.
const PlacementRecord& CComponentLocationTerrain::GetStoredPosition(uint16_t id) const
{
    return id < m_Positions.size() ? m_Positions[id] : Nowhere();
}

const PlacementRecord& CComponentLocationTerrain::GetClaimPosition(uint16_t id)
{
    return GetStoredPosition(id);
}

// Sends the creation message for an id that was just allocated and gives the id back, or
// kNoInstanceId when a handler refuses. A refused id is destroyed here, so callers have nothing to
// undo.
uint16_t CComponentLocationTerrain::SpawnRecord(uint16_t id, uint32_t creator, const CreationRecord& record)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return kNoInstanceId;
    CEntityLoopGuard guard(owner);
    bool accepted = false;
    {
        // The record lives on the caller's stack and is announced for the length of this message;
        // HandleCreation gets it back through FindCreationRecord. No handler may keep a pointer to
        // it.
        CCreationRecordScope scope(record);
        accepted = owner->OnInstanceMessage(id, kInstanceMessageCreated, creator, MessageWordOf(&record));
    }
    if (accepted)
        return id;
    // The handlers of the message may have removed the owner or already ended the instance, so
    // both are asked before the owner is touched again.
    if (guard.alive && owner->IsInstanceLive(id))
        owner->DestroyInstance(id, nullptr, nullptr);
    return kNoInstanceId;
}

// FLT_MAX as the angle asks for a random one, which is drawn here so that the record carries a
// definite angle. FLT_MAX as the height passes through unchanged and is replaced by the surface
// height in SetPosition.
uint16_t CComponentLocationTerrain::SpawnAt(float x, float y, float angle, float height, uint32_t creator,
                                            uint32_t extra)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return kNoInstanceId;
    const uint16_t id = owner->AllocateInstanceId();
    if (id == kNoInstanceId)
        return kNoInstanceId;
    if (angle == FLT_MAX)
        angle = std::min(DrawGameRandom() * 7.2830853f, kFullTurn);
    CreationRecord record;
    record.placement = {x, y, height, angle};
    record.extra = extra;
    return SpawnRecord(id, creator, record);
}

// The record names a container and no placement: the instance gets its place when the creation
// handling makes it enter the container.
uint16_t CComponentLocationTerrain::Spawn(uint32_t container, uint32_t creator)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return kNoInstanceId;
    const uint16_t id = owner->AllocateInstanceId();
    if (id == kNoInstanceId)
        return kNoInstanceId;
    CreationRecord record;
    record.container = container;
    return SpawnRecord(id, creator, record);
}

// Moves an instance in a fixed order: the cells are released while the old record still stands,
// then the record is replaced, then the new cells are claimed. Writing the record first would lose
// the place whose cells have to be freed. Inside a container neither step touches the cells.
void CComponentLocationTerrain::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    if (id >= m_Positions.size())
        return;
    if (IsPlaced(id))
    {
        if (GetContainer(id) == kNoInstanceHandle)
            ReleaseCells(id);
        OnPlacementChanged();
    }
    PlacementRecord& place = m_Positions[id];
    place = {x, y, 0.0f, 0.0f};
    // Moving to nowhere ends here: the old cells are already free, none are claimed, and the drawn
    // object is not told.
    if (x == 0.0f && y == 0.0f)
        return;
    // FLT_MAX asks for the height of the surface the medium stands on; any other value is taken as
    // given.
    if (height == FLT_MAX)
        height = GetSurfaceHeight(id, x, y);
    m_Positions[id].height = height;
    // Each FLT_MAX angle takes one draw from the game's random sequence, so an added or dropped
    // call shifts the draws that follow. A draw of 0.25 gives about 1.57, a quarter turn.
    if (angle == FLT_MAX)
        angle = std::min(DrawGameRandom() * kFullTurn, kFullTurn);
    m_Positions[id].angle = angle;
    if (GetContainer(id) == kNoInstanceHandle)
        ClaimCells(id);
    OnPlacementChanged();
    CEntityBase* owner = GetOwner();
    auto* drawn = owner != nullptr
                      ? dynamic_cast<CInstanceTransformTarget*>(owner->GetComponent(kComponentCategoryDrawn))
                      : nullptr;
    // The drawn object gets the stored record, in which height and angle are already resolved, and
    // not the arguments, which may have been FLT_MAX.
    if (drawn != nullptr && id < m_Positions.size())
        drawn->SetTransform(id, m_Positions[id]);
}

// The place where an instance shows on this map: its own record when it is free, else that of its
// holder, which may be contained in turn. A holder whose location has another kind stands on
// another map, so the answer is nowhere.
const PlacementRecord& CComponentLocationTerrain::GetPositionOutside(uint16_t id)
{
    // Static because the nesting runs through the location components of different entities, and
    // one count has to cover the whole chain. At 32 levels the answer is nowhere.
    static int depth = 0;
    const uint32_t container = GetContainer(id);
    if (container == kNoInstanceHandle)
        return GetStoredPosition(id);
    CComponentLocation* holder = Of(ResolveInstanceEntity(container));
    if (holder == nullptr || holder->GetKind() != GetKind() || depth >= kMaxContainerDepth)
        return Nowhere();
    ++depth;
    const PlacementRecord& place = holder->GetPosition(HandleInstanceId(container));
    --depth;
    return place;
}

// With ground at 3 and water at 5, the amphibious, water and water surface media stand at 5; with
// water at 2 they stand at 3. The other media, the water floor among them, take the ground.
// Without a map the height is 0.
float CComponentLocationTerrain::GetSurfaceHeight(uint16_t id, float x, float y)
{
    CEntityMap* map = GetMap();
    if (map == nullptr)
        return 0.0f;
    const float ground = SampleMapHeight(*map, x, y);
    const uint32_t medium = m_Medium.GetIndex();
    if (medium == kLocationMediumAmphibious || medium == kLocationMediumWater || medium == kLocationMediumWaterSurface)
    {
        const float water = SampleMapWaterHeight(*map, x, y);
        if (water >= ground)
            return water;
    }
    (void)id;
    return ground;
}

// Trees may use the whole map except a margin, other owners the inner bounds less one cell on each
// side. On a map 100 cells wide a tree gets columns 2 to 98.
bool CComponentLocationTerrain::IsInsideBorder(uint32_t col, uint32_t row)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    CEntityBase* owner = GetOwner();
    // The sums are made in 64 bits: column 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and pass
    // as inside.
    if (owner != nullptr && owner->GetKind() == kEntityKindTree)
        return col >= 2 && row >= 2 && uint64_t(col) + 2 <= info.width && uint64_t(row) + 2 <= info.height;
    return uint64_t(col) >= uint64_t(info.minCol) + 1 && uint64_t(row) >= uint64_t(info.minRow) + 1 &&
           uint64_t(col) + 1 <= info.maxCol && uint64_t(row) + 1 <= info.maxRow;
}

// Tests one cell against the depth, sea and slope properties. The depth is the water height less
// the ground, so it is negative on dry land. The comparisons are written as negated conditions so
// that a NaN height refuses the cell.
bool CComponentLocationTerrain::IsTerrainCellAllowed(uint32_t col, uint32_t row)
{
    CEntityMap* map = GetMap();
    if (map == nullptr)
        return false;
    const float ground = GetMapCellHeight(*map, col, row);
    const float depth = GetMapCellWaterHeight(*map, col, row) - ground;
    const F32X2 deep = m_Deep.Get();
    const float sea = GetMapSeaLevel(*map);
    const bool inSea = m_Sea.Get();
    const uint32_t medium = m_Medium.GetIndex();
    switch (medium)
    {
    // The depth must lie between deep.x and deep.y, and LocationSea chooses the side of the sea
    // level. With the sea at 10 and deep.x at 2, the flag set accepts ground up to 8, the flag
    // clear accepts ground from 8 upwards.
    case kLocationMediumAmphibious:
        if (!(depth >= deep.x) || !(inSea ? ground <= sea - deep.x : ground >= sea - deep.x) || !(depth <= deep.y))
            return false;
        break;
    case kLocationMediumWater:
    case kLocationMediumWaterSurface:
    case kLocationMediumWaterFloor:
        if (!(depth >= deep.x && depth <= deep.y) || !(inSea ? ground <= sea - deep.x : ground >= sea - deep.x))
            return false;
        break;
    // Land and air have only the upper limit: with the default of 0, dry ground at depth -3 passes
    // and a cell under 0.1 of water does not.
    default:
        if (!(depth <= deep.y))
            return false;
        break;
    }
    // The x of the slope property is the steepest slope allowed and y the least one required. Both
    // at 0 mean no rule, and x at 0 alone means no upper limit. The water surface and water floor
    // media are still tested, unlike water and air.
    const F32X2 slope = m_Slope.Get();
    if ((slope.x == 0.0f && slope.y == 0.0f) || medium == kLocationMediumWater || medium == kLocationMediumAir)
        return true;
    const float s = GetMapCellSlope(*map, col, row);
    if (slope.x != 0.0f && s > slope.x)
        return false;
    return !(s < slope.y);
}

// The border goes first: it refuses cells off the map before their heights are read.
bool CComponentLocationTerrain::IsCellAllowed(uint16_t, uint32_t col, uint32_t row)
{
    return IsInsideBorder(col, row) && IsTerrainCellAllowed(col, row);
}

// One refused cell refuses the whole place. A footprint of several cells must then also pass a
// test of its relief as a whole, which the slope of each single cell cannot show.
bool CComponentLocationTerrain::CanPlaceAt(uint16_t id, float x, float y, float angle)
{
    if (IsSingleCell(id))
        return IsCellCoordinate(x) && IsCellCoordinate(y) &&
               IsCellAllowed(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    // The negated form refuses a NaN position as well as one outside the bounds.
    if (!(x >= info.minX && x <= info.maxX && y >= info.minY && y <= info.maxY))
        return false;
    // One list is reused by every call, so an IsCellAllowed override must not call CanPlaceAt: it
    // would empty the list while the loop below walks it.
    static CellList cells;
    cells.Clear();
    // A place that covers no cell at all is refused, which also keeps the mean below from dividing
    // by zero.
    if (GetCells(id, cells, x, y, angle) == 0)
        return false;
    for (const GridCell& cell : cells)
        if (!IsCellAllowed(id, cell.x, cell.y))
            return false;
    const F32X2 slope = m_Slope.Get();
    if (slope.x == 0.0f && slope.y == 0.0f)
        return true;
    CEntityMap& map = *GetMap();
    double sum = 0.0;
    float highest = -FLT_MAX, lowest = FLT_MAX;
    for (const GridCell& cell : cells)
    {
        const float h = GetMapCellHeight(map, cell.x, cell.y);
        sum += h;
        highest = std::max(highest, h);
        lowest = std::min(lowest, h);
    }
    // The highest and lowest cells may each lie up to half of slope.x from the mean. With slope.x
    // at 1 and heights 4, 4.2 and 5, the mean is 4.4 and the top is 0.6 above it, more than 0.5,
    // so the place is refused. A non-zero slope.y demands the opposite: both must lie at least
    // half of it away.
    const float mean = static_cast<float>(sum / cells.Size());
    const float above = highest - mean, below = mean - lowest;
    if (slope.x != 0.0f && (above > slope.x * 0.5f || below > slope.x * 0.5f))
        return false;
    if (slope.y != 0.0f && (above < slope.y * 0.5f || below < slope.y * 0.5f))
        return false;
    return true;
}

// Moves an instance between containers, or out of one with kNoInstanceHandle. The old holder
// forgets it, the leaving message goes out, and only then does the link change, so a handler of
// that message can still ask which container is being left. Setting the container it already has
// does nothing.
void CComponentLocationTerrain::SetContainer(uint16_t id, uint32_t container)
{
    const uint32_t old = GetContainer(id);
    if (old == container)
        return;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const uint32_t own = GetInstanceHandle(id);
    if (old != kNoInstanceHandle)
    {
        if (CInstanceContainer* holder = ContainerOf(old))
            holder->RemoveContained(HandleInstanceId(old), own);
        // With kNoInstanceId the entity as a whole is what was contained, so its leaving goes out
        // as an event.
        if (id == kNoInstanceId)
            owner->OnEvent(kInstanceMessageLeft, nullptr, old);
        else
            owner->OnInstanceMessage(id, kInstanceMessageLeft, old, 0);
    }
    if (container == kNoInstanceHandle)
        m_Containers.SetLink(id, kNoInstanceHandle);
    else
    {
        // The link is set after this message. The handler therefore still finds no container for
        // an instance that comes from the open map, and by that knows it has cells to release.
        // Setting the link first would leave those cells claimed.
        owner->OnInstanceMessage(id, kInstanceMessageEntered, container, 0);
        m_Containers.SetLink(id, container);
        if (CInstanceContainer* holder = ContainerOf(container))
            holder->AddContained(HandleInstanceId(container), own);
    }
    RefreshPanels(id);
}

// Decides the place of a new instance; false refuses the creation. A given record has precedence,
// then the place and container of a dead predecessor, else it starts from nowhere. The stored
// record is reset first because the id may have belonged to an earlier instance.
bool CComponentLocationTerrain::HandleCreation(uint16_t id, uint32_t creator, const CreationRecord* record)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Positions.size())
        return false;
    m_Positions[id] = PlacementRecord{};
    PlacementRecord target = record != nullptr ? record->placement : PlacementRecord{};
    uint32_t container = record != nullptr ? record->container : kNoInstanceHandle;
    const int32_t layer = GetOccupancyLayer();

    bool fromPredecessor = false;
    if (creator != kNoInstanceHandle && HandleInstanceId(creator) != kNoInstanceId)
    {
        CEntity* other = ResolveInstanceEntity(creator);
        const uint16_t otherId = HandleInstanceId(creator);
        // A creator counts as a predecessor when it belongs to another entity and is no longer
        // live. Its location still answers because destruction leaves the position record
        // standing. A live creator has no say in the place.
        CComponentLocation* before =
            other != nullptr && other != owner && !other->IsInstanceLive(otherId) ? Of(other) : nullptr;
        if (before != nullptr)
        {
            if (record == nullptr)
            {
                container = before->GetContainer(otherId);
                target = before->GetPosition(otherId);
            }
            // The successor takes the cells of the one it replaces.
            if (before->GetContainer(otherId) == kNoInstanceHandle && before->GetOccupancyLayer() == layer)
                before->ReleaseCells(otherId);
            // Keeps the place from being snapped again below, so a successor stands exactly where
            // the old one did, even off the grid.
            fromPredecessor = true;
        }
    }

    if (container == kNoInstanceHandle)
    {
        // A construction is neither snapped nor tested against the terrain here; what can refuse
        // it is another construction found in its cells by ClearObjectsUnder.
        if (owner->GetKind() != kEntityKindConstruction)
        {
            if (!fromPredecessor && layer == kOccupancyObjects)
                SnapToGrid(target.x, target.y, 0.0f);
            // Tested with kNoInstanceId, so the size is that of the type: a radius is taken
            // without the height factor of the instance.
            if (!CanPlaceAt(kNoInstanceId, target.x, target.y, target.angle))
                return false;
        }
        // This comes after the terrain test, so a creation refused by the ground destroys nothing.
        // Heaps skip it and leave what stands there alone.
        if (layer == kOccupancyObjects && owner->GetKind() != kEntityKindHeap && !ClearObjectsUnder(id, target))
            return false;
    }
    else
    {
        SetContainer(id, container);
        // Entering took the container's place (or none, for a container of the other map); a
        // record without a place must not overwrite it, or the cells claimed on entering
        // would stay claimed with no record to release them by.
        if (!target.IsPlaced())
            return true;
    }
    // Reached with a container too when the target has a place of its own, which then replaces the
    // one taken on entering.
    SetPosition(id, target.x, target.y, target.height, target.angle);
    return true;
}

// Works in two passes: the first collects what stands in the cells and gives up at a construction,
// the second destroys. A refusal therefore leaves every object standing.
bool CComponentLocationTerrain::ClearObjectsUnder(uint16_t id, const PlacementRecord& target)
{
    CellList cells;
    GetCells(id, cells, target.x, target.y, target.angle);
    // An object covering several cells is met once per cell: collect each handle once.
    std::vector<uint32_t> found;
    const uint32_t own = GetInstanceHandle(id);
    for (const GridCell& cell : cells)
    {
        const uint32_t* entry = GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
        if (entry == nullptr || *entry == kNoInstanceHandle || *entry == own)
            continue;
        if (std::find(found.begin(), found.end(), *entry) != found.end())
            continue;
        CEntity* entity = ResolveInstanceEntity(*entry);
        if (entity != nullptr && entity->GetKind() == kEntityKindConstruction)
            return false;
        found.push_back(*entry);
    }
    for (auto at = found.rbegin(); at != found.rend(); ++at)
    {
        // A destruction may take others with it, and their ids may live again elsewhere: only
        // an instance still holding one of the cells goes.
        CEntity* entity = ResolveInstanceEntity(*at);
        const uint16_t otherId = HandleInstanceId(*at);
        if (entity == nullptr || !entity->IsInstanceLive(otherId))
            continue;
        const bool holds = std::any_of(cells.begin(), cells.end(), [&](const GridCell& cell) {
            const uint32_t* entry = GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
            return entry != nullptr && *entry == *at;
        });
        if (holds)
            entity->DestroyInstance(otherId, nullptr, nullptr);
    }
    return true;
}

// The stream holds the base class's part, then the positions, then the containers. Reading and
// writing both follow the order of the calls here, so moving one of them breaks saved games.
void CComponentLocationTerrain::OnEvent(uint32_t code, void* payload)
{
    CComponentLocation::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        // One record for each possible id, so that an id indexes the table directly.
        m_Positions.assign(owner != nullptr ? owner->GetCountLimit() : 0, PlacementRecord{});
        break;
    case kGameMessageClear:
        m_Positions.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
            uint32_t count = 0;
            if (ReadFormCount(*reader, count, std::max<uint32_t>(limit, 1), sizeof(PlacementRecord)))
            {
                // Read into a separate vector, so a record that breaks off leaves the current
                // positions untouched.
                std::vector<PlacementRecord> read(count);
                if (ReadStreamBytes(*reader, read.data(), read.size() * sizeof(PlacementRecord)))
                {
                    // A save with fewer records than the limit is filled up with nowhere: 60
                    // records read under a limit of 100 give 100. Ids above the saved count stay
                    // valid indices that way.
                    read.resize(std::max<size_t>(read.size(), limit));
                    m_Positions = std::move(read);
                }
            }
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteStreamU32(*writer, static_cast<uint32_t>(m_Positions.size()));
            // The records are written as raw memory, so the layout of PlacementRecord is part of
            // the save format.
            WriteStreamBytes(*writer, m_Positions.data(), m_Positions.size() * sizeof(PlacementRecord));
        }
        break;
    default:
        break;
    }
    m_Containers.OnEvent(code, payload);
}

// The location acts first, then the container links, then the base class. A refused creation
// returns at once and neither of the other two hears of it.
bool CComponentLocationTerrain::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (!HandleCreation(id, argument, FindCreationRecord(second)))
            return false;
        break;
    case kInstanceMessageEntered:
    {
        // A holder of the same location kind is on the same map, and the instance takes over its
        // place. Any other holder takes the instance off this map, so its cells are freed and its
        // record becomes nowhere.
        CComponentLocation* holder = Of(ResolveInstanceEntity(argument));
        if (holder != nullptr && holder->GetKind() == GetKind())
        {
            if (GetContainer(id) == kNoInstanceHandle && IsPlaced(id))
                ReleaseCells(id);
            const PlacementRecord place = holder->GetPosition(HandleInstanceId(argument));
            SetPosition(id, place.x, place.y, place.height, place.angle);
        }
        else
        {
            if (GetContainer(id) == kNoInstanceHandle && IsPlaced(id))
            {
                // Called before the record is cleared, while the old place can still be read.
                OnPlacementChanged();
                ReleaseCells(id);
            }
            if (id < m_Positions.size())
                m_Positions[id] = PlacementRecord{};
        }
        break;
    }
    case kInstanceMessageDestroyed:
    {
        // The cells are released without asking for a container: entering runs SetPosition before
        // the link is set, so a contained instance may hold cells as well. The record itself
        // stays, because a successor reads it in HandleCreation.
        if (IsPlaced(id))
        {
            OnPlacementChanged();
            ReleaseCells(id);
        }
        const uint32_t container = GetContainer(id);
        if (container != kNoInstanceHandle)
            if (CInstanceContainer* holder = ContainerOf(container))
                holder->RemoveContained(HandleInstanceId(container), GetInstanceHandle(id));
        break;
    }
    // The record came from the stream and not through SetPosition, so the change of placement is
    // announced here.
    case kInstanceMessageLoaded:
        if (IsPlaced(id))
            OnPlacementChanged();
        break;
    default:
        break;
    }
    m_Containers.OnInstanceMessage(id, code, argument);
    return CComponentLocation::OnInstanceMessage(id, code, argument, second);
}

// ---- Radius ---------------------------------------------------------------------------------------

CComponentLocationRadius::CComponentLocationRadius(uint32_t kind, const char16_t* typeName)
    : CComponentLocationTerrain(kind, typeName), m_Radius(u"LocationRadius", 0.0f, FLT_MAX, 0.5f, kPlacementFlags)
{
    AddComponentProperties({&m_Radius});
}

// Goes by the property and not by the scaled radius: an instance with radius 0.5 and a height
// factor of 3 still covers one cell.
bool CComponentLocationRadius::IsSingleCell(uint16_t)
{
    return m_Radius.Get() <= 0.5f;
}

// The effective value of the height component scales the radius: 2 with a value of 1.5 gives 3.
// For kNoInstanceId, or an owner without that component, the factor is 1.
float CComponentLocationRadius::GetRadius(uint16_t id)
{
    float factor = 1.0f;
    CEntityBase* owner = GetOwner();
    if (owner != nullptr && id != kNoInstanceId)
        if (auto* height = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindHeight)))
            factor = height->GetEffectiveValue(id);
    return m_Radius.Get() * factor;
}

F32X2 CComponentLocationRadius::GetExtent(uint16_t id)
{
    const float d = 2.0f * GetRadius(id);
    return {d * d, d * d};
}

// Takes the cells whose centres lie within the radius, edge included. At (10.5, 10.5) with radius
// 1 these are the cell itself and its four direct neighbours; a diagonal one has a squared
// distance of 2 and is left out. The cells are added to the list as it stands, and the result is
// the size of the whole list.
uint32_t CComponentLocationRadius::GetCells(uint16_t id, CellList& cells, float x, float y, float)
{
    if (IsSingleCell(id))
    {
        if (IsCellCoordinate(x) && IsCellCoordinate(y))
            cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
        return cells.Size();
    }
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return cells.Size();
    const float r = GetRadius(id);
    const float width = static_cast<float>(info.width), height = static_cast<float>(info.height);
    for (float v = std::max(y - r, 0.0f); v <= std::min(y + r, height); v += 1.0f)
        for (float u = std::max(x - r, 0.0f); u <= std::min(x + r, width); u += 1.0f)
        {
            const float dx = std::floor(u) + 0.5f - x, dy = std::floor(v) + 0.5f - y;
            const uint32_t col = static_cast<uint32_t>(u), row = static_cast<uint32_t>(v);
            // The loops may reach the far edge of the map exactly, where the index equals the
            // width or height, so the index is tested again here.
            if (dx * dx + dy * dy <= r * r && col < info.width && row < info.height)
                cells.InsertCellSorted({col, row});
        }
    return cells.Size();
}

// ---- Footprint ------------------------------------------------------------------------------------

CComponentLocationFootprint::CComponentLocationFootprint(const char16_t* typeName)
    : CComponentLocationTerrain(kLocationKindLocal, typeName),
      m_Size(u"LocationSize", 0, 0xFFFFFFFFu, U32X2{1, 1}, kPlacementFlags),
      m_Grid(u"LocationGrid", true, kPlacementFlags)
{
    AddComponentProperties({&m_Size, &m_Grid});
}

// A side of 0 counts as 1, which keeps the division in UpdateInnerRadius and the centring defined.
U32X2 CComponentLocationFootprint::GetSides()
{
    const U32X2 size = m_Size.Get();
    return {std::max<uint32_t>(size.x, 1), std::max<uint32_t>(size.y, 1)};
}

void CComponentLocationFootprint::UpdateInnerRadius()
{
    const U32X2 size = m_Size.Get();
    if (size.x < 1 || size.y < 1)
    {
        CEntityBase* owner = GetOwner();
        PrintLog(kLogWarning, u"LocationSize (%u, %u) of %s : a side below 1 is read as 1", size.x, size.y,
                 owner != nullptr ? owner->GetPathText().c_str() : u"?");
    }
    const U32X2 sides = GetSides();
    // A whole-number division: 4 by 4 gives 1 and a radius of 2, 5 by 2 gives 2 and a radius of 1,
    // while 6 by 2 gives 3 and a radius of 1 plus 0.25.
    const uint32_t quotient = sides.x / sides.y;
    m_InnerRadius = static_cast<float>(std::min(sides.x, sides.y)) * 0.5f;
    if (quotient != 1 && quotient != 2)
        m_InnerRadius += 0.25f;
}

bool CComponentLocationFootprint::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Size)
        return CComponentLocationTerrain::OnPropertyChanged(property);
    UpdateInnerRadius();
    return true;
}

bool CComponentLocationFootprint::IsSingleCell(uint16_t)
{
    const U32X2 size = m_Size.Get();
    return size.x <= 1 && size.y <= 1;
}

F32X2 CComponentLocationFootprint::GetExtent(uint16_t)
{
    const U32X2 sides = GetSides();
    return {static_cast<float>(sides.x), static_cast<float>(sides.y)};
}

void CComponentLocationFootprint::SnapToGrid(float& x, float& y, float blend)
{
    // The mask goes first because reading it sets the size from the image, and the snapping
    // depends on the sides.
    EnsureMask();
    SnapSides(x, y, blend, GetSides());
}

// Turned by a quarter, a 3 by 2 footprint snaps x by 2, to a grid line, and y by 3, to a cell
// centre.
void CComponentLocationFootprint::SnapTurned(float& x, float& y, float angle)
{
    // Near a quarter turn the width lies along y: each axis snaps by the side that lies along it,
    // or an odd side would sit on grid lines and every cell would spill into its neighbours.
    const U32X2 sides = GetSides();
    if (std::fabs(std::sin(angle)) > std::fabs(std::cos(angle)))
        SnapSides(x, y, 0.0f, {sides.y, sides.x});
    else
        SnapToGrid(x, y, 0.0f);
}

void CComponentLocationFootprint::SnapSides(float& x, float& y, float blend, U32X2 sides)
{
    // The exemption for shapes one cell wide goes by the unturned sides, because the ones passed
    // in may have been swapped by SnapTurned.
    const U32X2 own = GetSides();
    if (IsFreeBuildMode(GetOwner()) || (own.x == 1 && own.y > 1))
        return;
    // An odd side centres on a cell, an even one on the nearest grid line: 7.3 becomes 7.5 for
    // side 3 and 7 for side 2, where 7.6 becomes 8. The blend is the share of the offset that is
    // kept: 0 snaps fully, and 0.5 takes 7.3 to 7.4 for side 3.
    const auto snap = [blend](float& v, uint32_t n) {
        const float floor = std::floor(v);
        float c = floor + 0.5f;
        if (n % 2 == 0)
            c = v - floor >= 0.5f ? floor + 1.0f : floor;
        v = c + (v - c) * blend;
    };
    snap(x, sides.x);
    snap(y, sides.y);
}

// Turns each cell of the footprint about the snapped centre and takes the map cells that lie under
// four points near its middle. The result is trimmed on its own before it joins the caller's list,
// and the return value is the size of that whole list.
uint32_t CComponentLocationFootprint::GetCells(uint16_t id, CellList& cells, float x, float y, float angle)
{
    EnsureMask();
    if (IsSingleCell(id))
    {
        if (IsCellCoordinate(x) && IsCellCoordinate(y))
            cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
        return cells.Size();
    }
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return cells.Size();
    CEntityBase* owner = GetOwner();
    const U32X2 sides = GetSides();
    const float w = static_cast<float>(sides.x), h = static_cast<float>(sides.y);
    // Looked up each time: a slot of the type registry may hold another type after a reset.
    static const CName gateName(u"Entity:Construction:Gate");
    const CHandle& gateType = FindNodeType(gateName);
    const bool gate = owner != nullptr && !gateType.IsNull() && owner->GetTypeHandle() == gateType;
    const CellList& mask = GetMaskFor(id);
    // Without the mask the full rectangle of the sides is used. That holds for gates, and during
    // ReleaseCells, which sets m_Releasing for the purpose.
    const bool useMask = !mask.Empty() && !m_Releasing && !gate;
    // A square without a mask covers the same cells at every angle, so its angle is ignored. With
    // a mask the shape matters and is turned.
    const bool turn = sides.x != sides.y || useMask;
    const float c = turn ? std::cos(angle) : 1.0f, s = turn ? std::sin(angle) : 0.0f;
    SnapTurned(x, y, turn ? angle : 0.0f);
    // The distance of the four points from the middle of a cell, growing with the square of the
    // side: 0.049 for side 3, 0.14 for side 10. A free-built piece one cell wide and 5 long
    // samples wider, at 0.174 and 0.27. Once turned, the points of one cell may fall into several
    // map cells.
    float gx = w * w * 0.001f + 0.04f, gy = h * h * 0.001f + 0.04f;
    if (IsFreeBuildMode(owner) && sides.x == 1 && sides.y > 1)
    {
        gx = w * w * 0.004f + 0.17f;
        gy = h * h * 0.004f + 0.17f;
    }
    const bool ownSpots = id != kNoInstanceId && owner != nullptr && owner->GetComponentOfKind(kComponentKindGroupSlot);
    const uint32_t own = GetInstanceHandle(id);

    CellList mine;
    const auto addCell = [&](uint32_t i, uint32_t j) {
        // Offsets from the centre of the footprint: with a width of 3, columns 0, 1 and 2 lie at
        // -1, 0 and 1.
        const float u0 = static_cast<float>(i) + 0.5f - w * 0.5f, v0 = static_cast<float>(j) + 0.5f - h * 0.5f;
        const float offsets[4][2] = {{gx, gy}, {-gx, -gy}, {gx, -gy}, {-gx, gy}};
        for (const auto& offset : offsets)
        {
            const float u = u0 + offset[0], v = v0 + offset[1];
            const float wx = x + u * c - v * s, wy = y + u * s + v * c;
            // Points off the map are dropped one by one, which also keeps negative values out of
            // the conversion to cell indices.
            if (!(wx > 0.0f && wy > 0.0f && wx < info.size && wy < info.size))
                continue;
            const GridCell cell{static_cast<uint32_t>(wx), static_cast<uint32_t>(wy)};
            if (ownSpots)
            {
                // A building's own spots stand inside it but are not its footprint.
                const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, cell.x, cell.y);
                if (spot != nullptr && *spot != kNoInstanceHandle && ResolveLocationHandle(*spot) == own &&
                    *spot != own)
                    continue;
            }
            mine.InsertCellSorted(cell);
        }
    };
    if (useMask)
        for (const GridCell& cell : mask)
            addCell(cell.x, cell.y);
    else
        for (uint32_t j = 0; j < sides.y; ++j)
            for (uint32_t i = 0; i < sides.x; ++i)
                addCell(i, j);

    if (sides.x > 2 && sides.y > 2)
    {
        // Corners that a turn left hanging by one edge are not part of the footprint.
        const CellList copy = mine;
        // Neighbours are counted in the untouched copy. Counting in the list being trimmed would
        // let one removal strip the next cell as well. Narrow footprints are exempt, since a strip
        // one cell wide would lose its ends.
        for (const GridCell& cell : copy)
        {
            // At row or column 0 the subtraction wraps to 0xFFFFFFFF, which is not found in the
            // list and so counts as no neighbour.
            const GridCell around[4] = {
                {cell.x, cell.y + 1}, {cell.x + 1, cell.y}, {cell.x, cell.y - 1}, {cell.x - 1, cell.y}};
            int neighbours = 0;
            for (const GridCell& next : around)
                if (copy.FindCellSorted(next) != kCellNotFound)
                    ++neighbours;
            if (neighbours < 2)
                mine.RemoveCellSorted(cell);
        }
    }
    for (const GridCell& cell : mine)
        cells.InsertCellSorted(cell);
    return cells.Size();
}

// The flag is up just for the base class's call, in which GetCells leaves the mask aside.
void CComponentLocationFootprint::ReleaseCells(uint16_t id)
{
    m_Releasing = true;
    CComponentLocationTerrain::ReleaseCells(id);
    m_Releasing = false;
}

// Turns the middle of the cell back into the unturned footprint and asks whether it lies in the
// outermost row or column. Without a mask every cell counts as an edge.
bool CComponentLocationFootprint::IsCellOnEdge(uint16_t id, uint32_t col, uint32_t row)
{
    if (m_Mask.Empty())
        return true;
    const PlacementRecord& place = GetPosition(id);
    float x = place.x, y = place.y;
    const U32X2 sides = GetSides();
    SnapTurned(x, y, sides.x == sides.y ? 0.0f : place.angle);
    const float w = static_cast<float>(sides.x), h = static_cast<float>(sides.y);
    const float dx = static_cast<float>(col) + 0.5f - x, dy = static_cast<float>(row) + 0.5f - y;
    const float a = sides.x == sides.y ? 0.0f : -place.angle;
    const float p = dx * std::cos(a) - dy * std::sin(a) + w * 0.5f;
    const float q = dx * std::sin(a) + dy * std::cos(a) + h * 0.5f;
    // In a footprint 4 wide the cell centres lie at 0.5, 1.5, 2.5 and 3.5, and the limits 0.51 and
    // 3.49 pick the first and last; the 0.01 absorbs rounding. A side of 1 is not tested, or every
    // cell would be an edge.
    if (sides.x > 1 && (p > w - 0.51f || p < 0.51f))
        return true;
    if (sides.y < 2)
        return false;
    return q > h - 0.51f || q < 0.51f;
}

// Reads the footprint from the LocationMask image, one pixel to a cell. When the image is absent,
// still loading or too short, the present size and mask stay as they are.
void CComponentLocationFootprint::RebuildMask()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // Looked up each time: a kept handle would outlive the type table of an engine started again.
    static const CName imageName(u"Image");
    const CHandle& imageType = FindNodeType(imageName);
    CNode* node = owner->FindDefinition(kNoInstanceId, CName(u"LocationMask"), CName(), imageType, FLT_MIN);
    auto* image = dynamic_cast<CImage*>(node);
    // An image still loading is read again when a placement needs the footprint.
    m_MaskLoading = image != nullptr && !image->GetReady();
    if (image == nullptr || !image->GetReady())
        return;
    const U32X2 size = image->SizeProperty().Get();
    const std::vector<uint8_t>& bytes = image->BufferProperty().Get();
    // Block-compressed formats have no byte per pixel to read a mask from.
    const uint64_t pixelSize = GetPixelFormatBits(image->PixelFormatProperty().GetIndex()) / 8;
    const uint64_t pixels = uint64_t(size.x) * size.y;
    if (pixels == 0 || pixelSize == 0 || bytes.size() < pixels * pixelSize)
    {
        PrintLog(kLogWarning, u"LocationMask of %s : %u x %u pixels in %u bytes, no mask", owner->GetPathText().c_str(),
                 size.x, size.y, static_cast<uint32_t>(bytes.size()));
        return;
    }
    // The image's size replaces LocationSize: a mask of 4 by 3 pixels makes the footprint 4 by 3
    // cells.
    m_Size.Set(size);
    m_Mask.Clear();
    for (uint32_t j = 0; j < size.y; ++j)
        for (uint32_t i = 0; i < size.x; ++i)
            if (bytes[(uint64_t(i) + uint64_t(size.x) * j) * pixelSize] > 128)
                m_Mask.InsertCellSorted({i, j});
}

void CComponentLocationFootprint::OnEvent(uint32_t code, void* payload)
{
    if (code == kGameMessageClear)
        RebuildMask();
    CComponentLocationTerrain::OnEvent(code, payload);
}

// ---- Plants, grass and map features ------------------------------------------------------------

bool CComponentLocationVegetal::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    // Any other object in the cell refuses the plant. CanPlaceAt asks this before
    // ClearObjectsUnder runs, so a plant does not push out what already stands there.
    const uint32_t* standing = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (standing != nullptr && *standing != kFreeCell && *standing != GetInstanceHandle(id))
        return false;
    CEntityBase* owner = GetOwner();
    // Grass may share a cell with a spot; other plants may not.
    if (owner == nullptr || owner->GetKind() != kEntityKindGrass)
        if (const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row); spot != nullptr && *spot != kFreeCell)
            return false;
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

// Covers the one cell under the position, whatever size or angle the instance has.
uint32_t CComponentLocationVegetal::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    if (x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}
