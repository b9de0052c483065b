/*
 * Keeps the motion records and converted speeds of moving instances, and decides which cells they
 * may stand on and reach. Reach goes by the region labels of the linked navigation: a free walker
 * keeps to its own region, a contained one to the regions its holder opens to. MakeReachScan
 * gathers the same facts once so that CReachScan can test many cells cheaply, which means a change
 * to the reach rules has to be made in both. People add ground wear and a distance to other
 * walkers, while heaps take a radius that follows their fill. The motion array has its size from
 * the create event on.
 */
#include "game/sim/location/LocationMove.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/Location.h"
#include "game/sim/location/LocationAnimal.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/location/Threat.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <typeinfo>

namespace
{
constexpr uint32_t kMoveFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMoveKindHeight = 31;
constexpr uint32_t kMoveKindAge = 24;
constexpr uint32_t kMoveKindGroupSlot = 39;
constexpr uint32_t kMoveKindExit = 62;
constexpr uint32_t kMoveCategoryStorage = 49;
/// Km/h to map units a second on the local map.
constexpr float kLocalSpeedFactor = 0.2777778f;
/// The spiral's first ring around a cell: the 3 x 3 square.
constexpr uint32_t kNearSpiral = 9;

const MotionRecord& NoMotion()
{
    static const MotionRecord none{};
    return none;
}

bool IsMoveCellCoordinate(float v)
{
    // NaN fails both comparisons and is refused as well. Callers test with this before casting,
    // because casting a float outside the range of uint32_t is undefined.
    return v >= 0.0f && v < 4294967296.0f;
}

/// The cell of a spiral offset around a point, clamped onto the grid's low edges.
GridCell SpiralCell(float x, float y, const F32X2& offset)
{
    // Several offsets can fall on the same cell near a low edge, since what lies below 0 is pulled
    // up to cell 0. A coordinate that is NaN or too large gives 0xFFFFFFFF, which the bounds tests
    // refuse.
    const float cx = std::max(x + offset.x, 0.0f), cy = std::max(y + offset.y, 0.0f);
    return {IsMoveCellCoordinate(cx) ? static_cast<uint32_t>(cx) : 0xFFFFFFFFu,
            IsMoveCellCoordinate(cy) ? static_cast<uint32_t>(cy) : 0xFFFFFFFFu};
}

/// The square-spiral entries of a square of side round(d) + 2, or the 3 x 3 square for d up to 1.
uint32_t SpiralCountFor(float diameter)
{
    // Written as a negation so that NaN takes the small square too. A diameter of 3.4 rounds to 3,
    // gives a side of 5 and so 25 entries; the cap of 4096 keeps the product far inside 32 bits.
    if (!(diameter > 1.0f))
        return kNearSpiral;
    const float side = std::min(std::round(diameter), 4096.0f) + 2.0f;
    return static_cast<uint32_t>(side * side);
}

CComponentLocation* LocationOfHandle(uint32_t handle)
{
    return CComponentLocation::Of(ResolveInstanceEntity(handle));
}
} // namespace

// ---- Moving location ------------------------------------------------------------------------------

CComponentLocationMove::CComponentLocationMove(uint32_t kind, const char16_t* typeName)
    : CComponentLocationRadius(kind, typeName), m_Navigation(u"Navigation", u"", u"Entity:Navigation", kMoveFlags, 0),
      m_Speed(u"Speed", 0.0f, FLT_MAX, F32X4{0.0f, 0.0f, 0.0f, 0.0f}, kMoveFlags)
{
    AddComponentProperties({&m_Navigation, &m_Speed});
}

bool CComponentLocationMove::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Speed)
        return CComponentLocationRadius::OnPropertyChanged(property);
    // GetSpeed reads the converted copy, so a changed property has to be converted at once or the
    // old speeds would stay in use.
    ConvertSpeeds();
    return true;
}

void CComponentLocationMove::ConvertSpeeds()
{
    // Region travel goes by the game's pace: the setting is kept within 0..2, so the divisor
    // never reaches 0.
    const float k = GetKind() == kLocationKindLocal
                        ? kLocalSpeedFactor
                        : 0.125f / (3.0f - static_cast<float>(GetGameSpeedSetting()));
    // The fourth speed is taken over unscaled. Locally a set speed of 3.6 becomes about 1; on the
    // region map the factor is 0.125 / 3, about 0.042, at setting 0 and 0.125 at setting 2. The
    // factor is the one of this moment: a later change of the setting shows only after another
    // conversion.
    const F32X4 speed = m_Speed.Get();
    m_Speeds = {speed.x * k, speed.y * k, speed.z * k, speed.w};
}

float CComponentLocationMove::GetSpeed(uint32_t speedClass) const
{
    switch (speedClass)
    {
    case 0:
        return m_Speeds.x;
    case 1:
        return m_Speeds.y;
    case 2:
        return m_Speeds.z;
    case 3:
        return m_Speeds.w;
    default:
        return 0.0f;
    }
}

const MotionRecord& CComponentLocationMove::GetMotion(uint16_t id) const
{
    // Before the create event and after a clear the array is empty, so an id gets the shared
    // default record instead of reading past the end.
    return id < m_Motions.size() ? m_Motions[id] : NoMotion();
}

void CComponentLocationMove::SetMotion(uint16_t id, const MotionRecord& motion)
{
    if (id < m_Motions.size())
        m_Motions[id] = motion;
}

bool CComponentLocationMove::IsMoving(uint16_t id)
{
    const float speed = GetMotion(id).speed;
    // A NaN speed counts as moving, which the comparison alone would deny.
    return speed > 0.0f || std::isnan(speed);
}

float CComponentLocationMove::GetSurfaceHeight(uint16_t id, float x, float y)
{
    CEntityMap* map = GetMap();
    if (map == nullptr)
        return 0.0f;
    const float ground = SampleMapHeight(*map, x, y);
    CEntityBase* owner = GetOwner();
    auto* height = owner != nullptr && id != kNoInstanceId
                       ? dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kMoveKindHeight))
                       : nullptr;
    if (height == nullptr)
        return ground;
    // The instance stands on the ground until the water is three quarters of its height deep, then
    // floats with that much of it submerged. At height 2 the limit is 1.5: over ground at 10,
    // water at 11 leaves it at 10, and water at 12 lifts it to 10.5.
    const float depthNeeded = 0.75f * height->GetEffectiveValue(id);
    const float water = SampleMapWaterHeight(*map, x, y);
    return water - ground >= depthNeeded ? water - depthNeeded : ground;
}

bool CComponentLocationMove::CanPlaceAt(uint16_t id, float x, float y, float)
{
    return IsMoveCellCoordinate(x) && IsMoveCellCoordinate(y) &&
           IsCellAllowed(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

uint32_t CComponentLocationMove::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    // A walker covers the one cell under its point, whatever its radius. A point outside the cell
    // range adds nothing, and cells already in the list are counted in the answer.
    if (IsMoveCellCoordinate(x) && IsMoveCellCoordinate(y))
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}

bool CComponentLocationMove::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    // The walking rule has a method of its own because CComponentLocationHuman overrides this one
    // and calls that rule between its own tests.
    return IsWalkingCellAllowed(id, col, row);
}

bool CComponentLocationMove::IsWalkingCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    CEntityMap* map = GetMap();
    if (map == nullptr)
        return false;
    const uint32_t medium = MediumProperty().GetIndex();
    // Both mediums need dry ground, meaning water no higher than the surface; the negated
    // comparison refuses NaN as well.
    if (medium == kLocationMediumLand || medium == kLocationMediumAmphibious)
        if (!(GetMapCellWaterHeight(*map, col, row) - GetMapCellHeight(*map, col, row) <= 0.0f))
            return false;
    // A missing entry refuses the cell here and in the walkers' layer below, but not in the
    // objects' layer, where only a pile stands in the way.
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    if (spot == nullptr || *spot != kFreeCell)
        return false;
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (object != nullptr && *object != kFreeCell)
    {
        CEntity* entity = ResolveInstanceEntity(*object);
        if (entity != nullptr && entity->GetKind() == kEntityKindPile)
            return false;
    }
    // The instance's own handle is no obstacle, so it can be placed again on the cell it already
    // holds.
    const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, col, row);
    if (walker == nullptr || (*walker != kFreeCell && *walker != GetInstanceHandle(id)))
        return false;
    if (!IsCellReachable(id, col, row))
        return false;
    // Named with its class on purpose: the plain virtual call would lead back into this method
    // without end.
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

CNavigation* CComponentLocationMove::GetNavigation() const
{
    // Every reach question asks this, and the cast walks the class tree by name: it is made
    // once per target. The held handle keeps the target's block, so its object is the one
    // cast or gone, never another one at the same address.
    const CHandle& target = m_Navigation.GetTargetNode();
    if (target.Block() != m_NavigationHeld.Block())
    {
        m_NavigationHeld = target;
        m_NavigationCast = dynamic_cast<CNavigation*>(target.As<CObject>());
    }
    // The cached cast is handed out only while the held handle still resolves, since the pointer
    // by itself cannot tell that its object is gone.
    return m_NavigationHeld.Get() != nullptr ? m_NavigationCast : nullptr;
}

// Until the linked navigation has labelled its regions every cell reads as unlabelled, and the
// region rules below then let a walker reach every cell.
bool CComponentLocationMove::HasRegionGrid() const
{
    const CNavigation* navigation = GetNavigation();
    return navigation != nullptr && navigation->HasRegionGridOnMainThread();
}

uint32_t CComponentLocationMove::GetCellRegion(uint32_t col, uint32_t row) const
{
    const CNavigation* navigation = GetNavigation();
    return navigation != nullptr ? navigation->GetCellRegion(col, row) : kRegionUnlabelled;
}

// Bounds and immobile occupants come first, then the region labels decide. Without a region grid
// the cell passes; without an instance it needs a labelled region; a free walker needs its own
// region; a contained one needs a region its holder opens to. CReachScan repeats these tests up to
// the contained case.
bool CComponentLocationMove::IsCellReachable(uint16_t id, uint32_t col, uint32_t row)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info) || col >= info.width || row >= info.height)
        return false;
    const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, col, row);
    if (walker != nullptr && *walker != kFreeCell)
    {
        // Immobile occupants (a city) block; walkers pass one another.
        CEntity* occupant = ResolveInstanceEntity(*walker);
        if (occupant != nullptr && occupant->GetComponentOfKind(kComponentKindActor) == nullptr)
            return false;
    }
    if (!HasRegionGrid())
        return true;
    const uint32_t region = GetCellRegion(col, row);
    if (region == kRegionNone)
        return false;
    if (id == kNoInstanceId)
        return region != kRegionUnlabelled;
    const uint32_t container = GetContainer(id);
    if (container == kNoInstanceHandle)
    {
        const PlacementRecord& place = GetPosition(id);
        if (!IsMoveCellCoordinate(place.x) || !IsMoveCellCoordinate(place.y))
            return false;
        const uint32_t own = GetCellRegion(static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y));
        // A walker standing on a cell without a region is not held to one, otherwise it could
        // never leave that cell.
        return own == kRegionNone || own == region;
    }
    CEntity* holder = ResolveInstanceEntity(container);
    if (holder == nullptr)
        return false;
    const uint16_t holderId = HandleInstanceId(container);
    // Once the holder has an exit, exits alone decide. With exits in regions 4 and 7, cells of 4
    // and 7 pass and one of 5 is refused, even if the holder stands right beside region 5.
    // Nearness is asked only for a holder without exits.
    bool exits = false;
    if (const auto* slots = dynamic_cast<CInstanceSlotMembers*>(holder->GetComponentOfKind(kMoveKindGroupSlot)))
        if (const std::vector<uint32_t>* members = slots->GetSlotMembers(holderId))
            for (uint32_t member : *members)
            {
                CEntity* entity = ResolveInstanceEntity(member);
                if (entity == nullptr || entity->GetComponentOfKind(kMoveKindExit) == nullptr)
                    continue;
                // Set before the location is looked up, so that an exit without a location still
                // rules out the nearness test.
                exits = true;
                CComponentLocation* location = CComponentLocation::Of(entity);
                if (location == nullptr)
                    continue;
                const PlacementRecord& place = location->GetPosition(HandleInstanceId(member));
                if (IsMoveCellCoordinate(place.x) && IsMoveCellCoordinate(place.y) &&
                    GetCellRegion(static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y)) == region)
                    return true;
            }
    if (exits)
        return false;
    return IsRegionNear(region, holder, holderId);
}

// Takes the map size, the region grid and the walker's own region once instead of for each cell.
// These are a snapshot, valid while the instance stays put and the regions stay as they are; the
// walkers' layer is still read live by the scan.
CReachScan CComponentLocationMove::MakeReachScan(uint16_t id)
{
    CReachScan scan;
    scan.m_Location = this;
    scan.m_Id = id;
    // Only the rules written here are copied into the scan; a class that changes them is asked.
    if (typeid(*this) != typeid(CComponentLocationMove) && typeid(*this) != typeid(CComponentLocationHuman) &&
        typeid(*this) != typeid(CComponentLocationAnimal))
        return scan;
    // Only an exact match of the class gets this far. A class derived from one of the three has
    // already returned with a scan that asks IsCellReachable for each cell.
    scan.m_Cellwise = false;
    CLocationMapInfo info;
    scan.m_HasMap = GetLocationMapInfo(GetMap(), info);
    scan.m_Width = info.width;
    scan.m_Height = info.height;
    const CNavigation* navigation = GetNavigation();
    scan.m_Regions = navigation != nullptr ? navigation->GetRegionGrid() : nullptr;
    scan.m_HasRegions = scan.m_Regions != nullptr;
    // The own region settles the matter only for an instance outside a container. For a contained
    // one m_OwnKnown stays unset, and the scan sends each cell on to IsCellReachable, where the
    // holder's exits are examined.
    if (scan.m_HasRegions && id != kNoInstanceId && GetContainer(id) == kNoInstanceHandle)
    {
        scan.m_OwnKnown = true;
        const PlacementRecord& place = GetPosition(id);
        scan.m_OwnOnCell = IsMoveCellCoordinate(place.x) && IsMoveCellCoordinate(place.y);
        if (scan.m_OwnOnCell)
            scan.m_Own = GetCellRegion(static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y));
    }
    return scan;
}

// Lets a caller drop a search before visiting a cell. True is certain, while false promises
// nothing, since each cell may still be refused; a cellwise scan cannot be judged ahead.
bool CReachScan::AcceptsNone() const
{
    if (m_Location == nullptr)
        return true;
    if (m_Cellwise)
        return false;
    if (!m_HasMap || m_Width == 0 || m_Height == 0)
        return true;
    // A threat field without a clear cell rules out the whole map only if its rectangle covers it:
    // on a 256 x 256 grid x0 and y0 must be at most 0, and x1 and y1 at least 255. A smaller
    // rectangle says nothing of the cells outside it.
    return m_Threat != nullptr && m_Threat->clearCells == 0 && m_Threat->x0 <= 0 && m_Threat->y0 <= 0 &&
           int64_t(m_Threat->x1) >= int64_t(m_Width) - 1 && int64_t(m_Threat->y1) >= int64_t(m_Height) - 1;
}

bool CReachScan::operator()(uint32_t col, uint32_t row) const
{
    if (m_Location == nullptr)
        return false;
    if (m_Cellwise)
        return m_Location->IsCellReachable(m_Id, col, row);
    if (!m_HasMap || col >= m_Width || row >= m_Height)
        return false;
    if (m_Threat != nullptr && m_Threat->At(int32_t(col), int32_t(row)) != 0)
        return false;
    const uint32_t* walker = m_Location->GetOccupancyEntry(kOccupancyWalkers, col, row);
    if (walker != nullptr && *walker != kFreeCell)
    {
        CEntity* occupant = ResolveInstanceEntity(*walker);
        if (occupant != nullptr && occupant->GetComponentOfKind(kComponentKindActor) == nullptr)
            return false;
    }
    if (!m_HasRegions)
        return true;
    const uint32_t region = m_Regions->cells.empty() ? kRegionUnlabelled : m_Regions->At(col, row);
    if (region == kRegionNone)
        return false;
    if (m_Id == kNoInstanceId)
        return region != kRegionUnlabelled;
    // The contained case, which needs the holder. The qualified name picks the rule that this scan
    // copies, without a virtual call.
    if (!m_OwnKnown)
        return m_Location->CComponentLocationMove::IsCellReachable(m_Id, col, row);
    return m_OwnOnCell && (m_Own == kRegionNone || m_Own == region);
}

bool CComponentLocationMove::IsRegionNear(uint32_t region, CEntity* entity, uint16_t id)
{
    if (entity == nullptr)
        return false;
    // The navigation answers by itself when one is linked, with kRegionNone passed on as -1. The
    // spiral walk below serves only a location without one.
    if (CNavigation* navigation = GetNavigation())
        return navigation->IsNearRegion(region == kRegionNone ? -1 : int32_t(region), *entity, id);
    CComponentLocation* location = CComponentLocation::Of(entity);
    if (location == nullptr)
        return false;
    const PlacementRecord& place = location->GetPosition(id);
    float x = place.x, y = place.y;
    const float r = location->GetRadius(id);
    // With kRegionNone as the wanted region, a cell of whatever region will do; a cell that has
    // none does not match in either case.
    const auto matches = [&](const GridCell& cell) {
        const uint32_t found = GetCellRegion(cell.x, cell.y);
        return found != kRegionNone && (region == kRegionNone || found == region);
    };
    if (r == 0.0f)
        return IsMoveCellCoordinate(x) && IsMoveCellCoordinate(y) &&
               matches({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    location->SnapToGrid(x, y, 0.0f);
    // A radius of 1.2 gives a diameter of 2.4, rounded to 2, so a side of 4 and 16 offsets. The
    // loop runs to the count returned, not the one asked for, because the table is capped.
    const uint32_t count = EnsureSpiralOffsets(r <= 0.5f ? kNearSpiral : SpiralCountFor(2.0f * r));
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t at = 0; at < count; ++at)
        if (matches(SpiralCell(x, y, offsets[at])))
            return true;
    return false;
}

// Not the plain opposite of IsCellReachable: occupants and containers play no part, and an
// instance outside the cell range is not blocked. A walker of region 3 is blocked by a cell of
// region 5, while one whose own cell has no region is blocked by none.
bool CComponentLocationMove::IsCellBlocked(uint16_t id, uint32_t col, uint32_t row)
{
    if (!HasRegionGrid())
        return false;
    const uint32_t region = GetCellRegion(col, row);
    if (id == kNoInstanceId)
        return region == kRegionNone || region == kRegionUnlabelled;
    const PlacementRecord& place = GetPosition(id);
    if (!IsMoveCellCoordinate(place.x) || !IsMoveCellCoordinate(place.y))
        return false;
    const uint32_t own = GetCellRegion(static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y));
    return own != kRegionNone && region != own;
}

bool CComponentLocationMove::IsPositionBlocked(uint16_t id, float x, float y)
{
    const float r = GetRadius(id);
    // The first walk looks for cells of a foreign region, the second goes on from where it ended
    // and looks for walkers standing too close. At radius 1 the first runs up to
    // SpiralCountFor(2), 16 entries, and the second up to SpiralCountFor(5), 49.
    const uint32_t wantedNear = r > 0.5f ? SpiralCountFor(2.0f * r) : kNearSpiral;
    const uint32_t wantedFar = 2.5f * r > 0.5f ? SpiralCountFor(5.0f * r) : kNearSpiral;
    // The table is capped: a wider walk takes what it holds.
    const uint32_t far = EnsureSpiralOffsets(std::max(wantedNear, wantedFar));
    const uint32_t near = std::min(wantedNear, far);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t at = 1; at < near; ++at)
    {
        const GridCell cell = SpiralCell(x, y, offsets[at]);
        if (IsCellBlocked(id, cell.x, cell.y))
            return true;
    }
    const uint32_t own = GetInstanceHandle(id);
    for (uint32_t at = near; at < far; ++at)
    {
        const GridCell cell = SpiralCell(x, y, offsets[at]);
        const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, cell.x, cell.y);
        if (walker == nullptr || *walker == kFreeCell || *walker == own)
            continue;
        CComponentLocation* other = LocationOfHandle(*walker);
        if (other == nullptr)
            continue;
        const uint16_t otherId = HandleInstanceId(*walker);
        const PlacementRecord& place = other->GetPosition(otherId);
        const float dx = place.x - x, dy = place.y - y;
        // The circles have to overlap, touching is allowed: two walkers of radius 0.5 block each
        // other at a distance of 0.9 but not at 1.0.
        if (std::sqrt(dx * dx + dy * dy) < r + other->GetRadius(otherId))
            return true;
    }
    return false;
}

// Searches the four sides of the inner ring for the closest dry cell the instance can reach. Only
// a strictly smaller distance replaces the best, so the cell visited first wins a tie; the corners
// come up twice, which changes nothing. The record is written only on success.
bool CComponentLocationMove::FindEdgeCell(uint16_t id, PlacementRecord& record)
{
    CEntityMap* map = GetMap();
    CLocationMapInfo info;
    if (map == nullptr || !GetLocationMapInfo(map, info) || info.maxCol < info.minCol + 2 ||
        info.maxRow < info.minRow + 2)
        return false;
    // Kept as a copy because IsCellReachable asks for positions while the loops run, and a
    // location may answer from one shared record, as the linked ones do.
    const PlacementRecord place = GetPosition(id);
    bool found = false;
    GridCell best{};
    float bestDistance = 0.0f;
    const auto consider = [&](uint32_t col, uint32_t row) {
        if (!(GetMapCellWaterHeight(*map, col, row) - GetMapCellHeight(*map, col, row) <= 0.0f))
            return;
        if (!IsCellReachable(id, col, row))
            return;
        const float dx = place.x - static_cast<float>(col), dy = place.y - static_cast<float>(row);
        const float distance = dx * dx + dy * dy;
        if (!found || distance < bestDistance)
        {
            found = true;
            best = {col, row};
            bestDistance = distance;
        }
    };
    // The inner ring of the playable area: the outermost ring is out of bounds for walkers.
    const uint32_t firstCol = info.minCol + 1, lastCol = info.maxCol - 1;
    const uint32_t firstRow = info.minRow + 1, lastRow = info.maxRow - 1;
    for (uint32_t col = firstCol; col <= lastCol; ++col)
        consider(col, lastRow);
    for (uint32_t col = firstCol; col <= lastCol; ++col)
        consider(col, firstRow);
    for (uint32_t row = firstRow; row <= lastRow; ++row)
        consider(firstCol, row);
    for (uint32_t row = firstRow; row <= lastRow; ++row)
        consider(lastCol, row);
    if (!found)
        return false;
    // The angle is the direction from the cell's centre to the middle of the grid, which is taken
    // as square. At width 256, cell (1, 1) gives atan2(126.5, 126.5), about 0.785.
    const float half = static_cast<float>(info.width) * 0.5f;
    const float cx = static_cast<float>(best.x) + 0.5f, cy = static_cast<float>(best.y) + 0.5f;
    record = {cx, cy, FLT_MAX, std::atan2(-(cy - half), -(cx - half))};
    return true;
}

void CComponentLocationMove::OnEvent(uint32_t code, void* payload)
{
    // The base goes first for each code, so its part of a saved game comes before the motions both
    // in writing and in reading.
    CComponentLocationRadius::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Motions.assign(limit, MotionRecord{});
        ConvertSpeeds();
        break;
    case kGameMessageClear:
        m_Motions.clear();
        break;
    case kGameMessageRead:
        // The converted speeds are not part of the record, so they are worked out again even when
        // no motions can be read.
        ConvertSpeeds();
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            uint32_t count = 0;
            if (ReadFormCount(*reader, count, std::max<uint32_t>(limit, 1), sizeof(MotionRecord)))
            {
                // Read into a separate vector and moved over only once all bytes have arrived, so
                // a short stream leaves the old motions whole. Missing records are filled with
                // defaults: 10 saved ones under a limit of 64 are followed by 54 fresh ones.
                std::vector<MotionRecord> read(count);
                if (ReadStreamBytes(*reader, read.data(), read.size() * sizeof(MotionRecord)))
                {
                    read.resize(std::max<size_t>(read.size(), limit));
                    m_Motions = std::move(read);
                }
            }
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // The count and then the raw records, in the order the read case expects. As the bytes
            // go out unchanged, a new layout of MotionRecord changes the saved form.
            WriteStreamU32(*writer, static_cast<uint32_t>(m_Motions.size()));
            WriteStreamBytes(*writer, m_Motions.data(), m_Motions.size() * sizeof(MotionRecord));
        }
        break;
    default:
        break;
    }
}

bool CComponentLocationMove::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Ids are used again, so a new instance must not start with the motion its predecessor left
    // behind.
    if (code == kInstanceMessageCreated)
        SetMotion(id, MotionRecord{});
    return CComponentLocationRadius::OnInstanceMessage(id, code, argument, second);
}

// ---- Human location -------------------------------------------------------------------------------

void CComponentLocationHuman::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    // A position with 0 on either axis wears no ground. Each other call treads the cell of the new
    // position, even when the instance has not left that cell.
    if (x != 0.0f && y != 0.0f && IsMoveCellCoordinate(x) && IsMoveCellCoordinate(y))
        TreadCell(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    CComponentLocationMove::SetPosition(id, x, y, height, angle);
}

// Wears the cell's cover by one step, then destroys tender growth where the cover is thin. A step
// takes 0.025 and stops at 0.25, so bare treading needs about 30 steps from full cover.
void CComponentLocationHuman::TreadCell(uint32_t col, uint32_t row)
{
    auto* local = dynamic_cast<CEntityLocal*>(GetMap());
    if (local == nullptr || col > uint32_t(INT32_MAX) || row > uint32_t(INT32_MAX) ||
        !local->IsOnGrid(int32_t(col), int32_t(row)))
        return;
    CComponentMask& tread = local->GetMaskTread();
    const float cover = tread.GetCell(int32_t(col), int32_t(row));
    if (cover > 0.25f)
        tread.SetCell(int32_t(col), int32_t(row), cover - 0.025f, 0.25f, 1.0f);
    // The cover read before this step decides what dies: grass below 0.75, a plant below 0.5, a
    // bush below 0.3. At 0.6 grass is destroyed and a plant survives.
    if (!(cover < 0.75f))
        return;
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    // Growth inside a farm area is spared, however worn the ground is.
    if (area != nullptr && *area != kFreeCell && dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(*area)))
        return;
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (object == nullptr || *object == kFreeCell)
        return;
    CEntity* entity = ResolveInstanceEntity(*object);
    const uint16_t objectId = HandleInstanceId(*object);
    if (entity == nullptr || !entity->IsInstanceLive(objectId))
        return;
    const uint32_t kind = entity->GetKind();
    const bool tender = kind == kEntityKindGrass || (kind == kEntityKindPlant && cover < 0.5f) ||
                        (kind == kEntityKindBush && cover < 0.3f);
    if (!tender)
        return;
    // What has not sprouted yet (age 0) lies under the ground.
    if (auto* age = dynamic_cast<CAgeQuery*>(entity->GetComponentOfKind(kMoveKindAge)))
        if (!(age->GetAgeOf(objectId) > 0.0f))
            return;
    entity->DestroyInstance(objectId, nullptr, nullptr);
}

bool CComponentLocationHuman::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    // People may not be placed on a cell of an area, a rule the other walkers do not have; a
    // missing entry refuses too.
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    if (area == nullptr || *area != kFreeCell)
        return false;
    if (!IsWalkingCellAllowed(id, col, row))
        return false;
    // Measured from the middle of the cell, and left to the end because it walks a whole spiral of
    // cells while the tests above look at one.
    return !IsPositionBlocked(id, static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f);
}

// ---- Heap location --------------------------------------------------------------------------------

CComponentLocationHeap::CComponentLocationHeap() : CComponentLocationRadius(kLocationKindLocal, u"Location")
{
}

// A missing stock, a missing instance and a capacity that is not positive all read as empty. There
// is no upper limit, so a heap holding more than its capacity answers above 1.
float CComponentLocationHeap::GetFill(uint16_t id)
{
    CEntityBase* owner = GetOwner();
    auto* stock = owner != nullptr ? dynamic_cast<CHeapStock*>(owner->GetComponent(kMoveCategoryStorage)) : nullptr;
    if (stock == nullptr || id == kNoInstanceId)
        return 0.0f;
    const float capacity = stock->GetHeapCapacity(id);
    if (!(capacity > 0.0f))
        return 0.0f;
    const float fill = stock->GetHeapAmount(id) / capacity;
    return std::isfinite(fill) ? std::max(fill, 0.0f) : 0.0f;
}

// The radius grows with the square of the fill: at a set radius of 2 an empty heap has 0.5, a half
// full one 1.0 and a full one 2.5. Without an instance the full size is answered.
float CComponentLocationHeap::GetRadius(uint16_t id)
{
    const float radius = RadiusProperty().Get();
    if (id == kNoInstanceId)
        return radius + 0.5f;
    const float q = GetFill(id);
    const float own = radius * q * q + 0.5f;
    // A heap may have shrunk since its cells were claimed. While it releases them the radius is at
    // least that of a full heap, so that the outer cells are covered too; an overfull heap keeps
    // its larger one.
    return m_Releasing ? std::max(own, radius + 0.5f) : own;
}

bool CComponentLocationHeap::CanPlaceAt(uint16_t id, float x, float y, float angle)
{
    // One usable cell is enough to place a heap, even if the rest of its circle is taken.
    CellList cells;
    GetCells(id, cells, x, y, angle);
    for (const GridCell& cell : cells)
    {
        const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
        const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
        if (object != nullptr && *object == kFreeCell && area != nullptr && *area == kFreeCell &&
            CComponentLocationTerrain::IsCellAllowed(id, cell.x, cell.y))
            return true;
    }
    return false;
}

bool CComponentLocationHeap::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    for (const int32_t layer : {int32_t(kOccupancyAreas), int32_t(kOccupancyObjects)})
        if (const uint32_t* entry = GetOccupancyEntry(layer, col, row); entry != nullptr && *entry != kFreeCell)
            return false;
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

bool CComponentLocationHeap::ClaimCell(uint16_t id, uint32_t col, uint32_t row)
{
    // Objects are not tested here, unlike in IsCellAllowed; areas and the terrain rule are settled
    // before the base claims the cell.
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    if (area == nullptr || *area != kFreeCell || !CComponentLocationTerrain::IsCellAllowed(id, col, row))
        return false;
    return CComponentLocationRadius::ClaimCell(id, col, row);
}

void CComponentLocationHeap::ReleaseCells(uint16_t id)
{
    // The flag belongs to the component, not to one instance, so it has to be lowered again right
    // after the base call; otherwise GetRadius would keep answering the full size for each heap.
    m_Releasing = true;
    CComponentLocationRadius::ReleaseCells(id);
    m_Releasing = false;
}
