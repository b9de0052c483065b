/*
 * Decides where buildings may stand, which cells they take beside their neighbours, and whether
 * people can reach them. A placement test collects the footprint, strikes out cells left to larger
 * neighbours, checks the remaining cells and their share of the whole, and then tests the places
 * of the slots. When a building is destroyed, those near it are placed again, so that they can
 * take cells they had left to it. Step and minute events drive the visits kept in m_Sweep, while
 * UpdateInaccessible turns a reach test into a trait. Build mode, slot definition and default mask
 * are cached, and the clear message renews them.
 */
#include "game/sim/location/LocationBuilding.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t kBuildingFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The slot of `State:Game:Play`, whose "Time" child gives the simulation's speed factor.
constexpr int32_t kBuildingPlaySlot = 15;
/// The visiting period in game minutes, and how much of the speed stretches it.
constexpr float kAccessMinutes = 10.0f;
constexpr float kAccessSpeedFactor = 0.5f;
/// The ground under a building: worn for a navigable one, half worn for the others, and what it
/// is left at when the building goes.
constexpr float kGroundNavigable = 0.05f;
constexpr float kGroundBuilt = 0.5f;
constexpr float kGroundReleased = 0.75f;

/// The living people: the entity of node type `Entity:Human:Alive`.
CEntity* FindLivingHumans()
{
    // The first entity whose node type has this name decides. Without one the result is null, and
    // UpdateInaccessible then takes the building as unreachable.
    static const CName living(u"Entity:Human:Alive");
    for (CEntityBase* base : GetEntityListEntities())
        if (CNodeType* type = base->GetNodeType(); type != nullptr && type->GetName() == living)
            return dynamic_cast<CEntity*>(base);
    return nullptr;
}

/// The cells of an image whose first byte per pixel exceeds 128; false (with a warning) for an
/// image that holds no such bytes.
bool ReadMaskImage(CEntityBase& owner, CImage& image, CellList& cells, U32X2& size)
{
    size = image.SizeProperty().Get();
    const std::vector<uint8_t>& bytes = image.BufferProperty().Get();
    // Whole bytes per pixel: a format of fewer than 8 bits gives 0 and is turned away below,
    // together with empty images and buffers that are too short.
    const uint64_t pixelSize = GetPixelFormatBits(image.PixelFormatProperty().GetIndex()) / 8;
    const uint64_t pixels = uint64_t(size.x) * size.y;
    if (pixels == 0 || pixelSize == 0 || bytes.size() < pixels * pixelSize)
    {
        PrintLog(kLogWarning, u"DefaultMask of %s : %u x %u pixels in %u bytes, no mask", owner.GetPathText().c_str(),
                 size.x, size.y, static_cast<uint32_t>(bytes.size()));
        return false;
    }
    // Cleared only after the checks, so a refused image leaves the caller's list as it was.
    cells.Clear();
    // Only the first byte of each pixel counts. With 4 bytes per pixel and a width of 10, pixel
    // (3, 2) is read at byte (3 + 20) * 4 = 92.
    for (uint32_t j = 0; j < size.y; ++j)
        for (uint32_t i = 0; i < size.x; ++i)
            if (bytes[(uint64_t(i) + uint64_t(size.x) * j) * pixelSize] > 128)
                cells.InsertCellSorted({i, j});
    return true;
}

/// The size and overlap permission of another construction's location, as the overlap rule
/// reads them: a location that is no building location never shares its cells.
struct COverlapFacts
{
    uint64_t area = 1;
    bool single = true;
    bool overlap = false;
};

COverlapFacts GetOverlapFacts(CComponentLocation* location)
{
    // The defaults stand for a missing location or one without a footprint: a single cell that
    // shares nothing, which CheckOverlapWith refuses outside a release.
    COverlapFacts facts;
    auto* footprint = dynamic_cast<CComponentLocationFootprint*>(location);
    if (footprint == nullptr)
        return facts;
    const U32X2 size = footprint->SizeProperty().Get();
    facts.area = uint64_t(size.x) * size.y;
    // Sides of 0 count as single too, so such a neighbour is treated like one of 1 x 1.
    facts.single = size.x <= 1 && size.y <= 1;
    if (auto* building = dynamic_cast<CComponentLocationBuilding*>(location))
        facts.overlap = building->PermitsOverlap();
    return facts;
}
} // namespace

CComponentLocationBuilding::CComponentLocationBuilding()
    : CComponentLocationFootprint(u"Component:Location:Building"), m_Overlap(u"LocationOverlap", true, kBuildingFlags)
{
    AddComponentProperties({&m_Overlap});
}

CComponentLocationBuilding::~CComponentLocationBuilding()
{
    ReleaseProperties({&m_Overlap});
}

// The order brackets the change: m_Overlap leaves before the base takes the new owner and joins
// after it. The cached build mode is a property of the old owner, so it is dropped and the next
// IsDefaultBuildMode looks it up again.
void CComponentLocationBuilding::SetOwner(CNode* node)
{
    m_BuildModeLooked = false;
    m_BuildMode = CHandle();
    LeaveOwnerWith(node, {&m_Overlap});
    CComponentLocationFootprint::SetOwner(node);
    JoinOwnerWith({&m_Overlap});
}

// ---- Masks and modes ------------------------------------------------------------------------------

void CComponentLocationBuilding::RebuildDefaultMask()
{
    // Emptied first, so that a missing owner, an image that is absent or not ready, and unusable
    // pixels all end without a default mask. GetFootprintMask then falls back to the location's
    // own mask cells.
    m_DefaultMask.Clear();
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    static const CName imageName(u"Image");
    const CHandle& imageType = FindNodeType(imageName);
    CNode* node = owner->FindDefinition(kNoInstanceId, CName(u"DefaultMask"), CName(), imageType, FLT_MIN);
    auto* image = dynamic_cast<CImage*>(node);
    if (image == nullptr || !image->GetReady())
        return;
    U32X2 size{0, 0};
    CellList cells;
    if (ReadMaskImage(*owner, *image, cells, size))
        m_DefaultMask = std::move(cells);
}

// The default mask holds only for a live instance that is ready or has no constitution to ask;
// planned placements and unfinished buildings use the location's mask. Since the answer changes
// with readiness, OnInstanceMessage places the building again on the constitution messages. The
// reference points into this component, and RebuildDefaultMask changes the list behind it.
const CellList& CComponentLocationBuilding::GetFootprintMask(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (id == kNoInstanceId || owner == nullptr || !owner->IsInstanceLive(id) || m_DefaultMask.Empty())
        return GetMaskCells();
    auto* constitution = dynamic_cast<CComponentConstitution*>(owner->GetComponentOfKind(kComponentKindConstitution));
    if (constitution != nullptr && !constitution->IsReady(id))
        return GetMaskCells();
    return m_DefaultMask;
}

uint64_t CComponentLocationBuilding::GetFootprintArea()
{
    const U32X2 size = SizeProperty().Get();
    // Widened before multiplying, because the product of two large 32-bit sides would wrap.
    return uint64_t(size.x) * size.y;
}

bool CComponentLocationBuilding::HasEmptySide()
{
    const U32X2 size = SizeProperty().Get();
    if (size.x != 0 && size.y != 0)
        return false;
    // Placement tests are repeated often, so the flag keeps the warning to the first one.
    if (!m_WarnedEmptySide)
    {
        m_WarnedEmptySide = true;
        CEntityBase* owner = GetOwner();
        PrintLog(kLogWarning, u"LocationSize (%u, %u) of %s : a building with a side of 0 cannot be placed", size.x,
                 size.y, owner != nullptr ? owner->GetPathText().c_str() : u"?");
    }
    return true;
}

// Without an owner, or without a BuildMode property that is an enumeration, the building counts as
// being in the default mode. Otherwise only index 0 does.
bool CComponentLocationBuilding::IsDefaultBuildMode()
{
    CEntityBase* owner = GetOwner();
    if (owner == nullptr)
        return true;
    // Looked up once per game (and again should the property leave the owner): placement tests
    // ask for it many times.
    auto* mode = dynamic_cast<CPropertyEnumeration*>(m_BuildMode.As<CProperty>());
    if (!m_BuildModeLooked || (mode != nullptr && mode->GetOwner().As<CNode>() != owner))
    {
        static const CName name(u"BuildMode");
        const CHandle& found = owner->FindProperty(name);
        mode = dynamic_cast<CPropertyEnumeration*>(found.As<CProperty>());
        // A search without result is remembered as well: the handle stays empty while the flag is
        // set, so buildings without this property do not search again at each test.
        m_BuildMode = mode != nullptr ? found : CHandle();
        m_BuildModeLooked = true;
    }
    return mode == nullptr || mode->GetIndex() == 0;
}

// Tells whether OnEvent may begin a new visiting period. Navigable buildings, decorations and
// buildings outside the default build mode get none.
bool CComponentLocationBuilding::KeepsAccessCycle()
{
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr && !NavigableProperty().Get() && IsDefaultBuildMode() &&
           owner->CategoryProperty().GetIndex() != kEntityCategoryDecoration;
}

void CComponentLocationBuilding::SnapToGrid(float& x, float& y, float blend)
{
    EnsureMask();
    const U32X2 size = SizeProperty().Get();
    // Strips one cell wide, such as 1 x 5, keep the position they were given, and so does a
    // building outside the default build mode. One of 1 x 1 is still snapped.
    if (!IsDefaultBuildMode() || (size.x == 1 && size.y > 1) || (size.y == 1 && size.x > 1))
        return;
    CComponentLocationFootprint::SnapToGrid(x, y, blend);
}

// ---- Placement ------------------------------------------------------------------------------------

int CComponentLocationBuilding::CheckOverlapWith(CComponentLocation* other, uint64_t threshold)
{
    // The verdict is for one cell: 1 refuses the whole footprint, 2 leaves the cell to the other
    // building, and 0 lets this one have it.
    const COverlapFacts facts = GetOverlapFacts(other);
    // A release skips the refusal. Otherwise a neighbour that shares nothing would make
    // GetCellsCounted return an empty list just when the cells are to be given up.
    if (!s_Releasing && (facts.single || !facts.overlap))
        return 1;
    // The threshold is a third of this building's area. A 6 x 6 building has 36 / 3 = 12, so a 4 x
    // 4 neighbour (16) keeps the cell, while a 3 x 3 one (9) does not.
    return facts.area > threshold ? 2 : 0;
}

bool CComponentLocationBuilding::GetPlainRectangle(uint16_t id, CellList& cells, float x, float y, float angle)
{
    // Only the common case of a placement still to be made: an unturned rectangle without a
    // mask, snapped to the grid, wholly on the map. Everything else takes the footprint's way.
    if (id != kNoInstanceId || !cells.Empty() || !std::isfinite(x) || !std::isfinite(y))
        return false;
    const U32X2 sides = SizeProperty().Get();
    // SnapToGrid leaves strips one cell wide where they are, so the snapped rectangle below would
    // not fit them. An angle matters only where the sides differ; a square goes on with any.
    if (sides.x < 2 || sides.y < 2 || sides.x > 20 || sides.y > 20 || (sides.x != sides.y && angle != 0.0f))
        return false;
    // A mask would cut cells out of the rectangle, and outside the default build mode positions
    // are not snapped, whereas the code below always snaps.
    if (!GetMaskCells().Empty() || !IsDefaultBuildMode())
        return false;
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    // An odd side centres on the middle of a cell, an even one on the nearest grid line. At 10.7 a
    // side of 3 centres on 10.5 and covers cells 9 to 11; a side of 4 centres on 11 and covers 9
    // to 12. Either way the left edge is a whole number.
    const auto snap = [](float v, uint32_t n) {
        const float floor = std::floor(v);
        if (n % 2 != 0)
            return floor + 0.5f;
        return v - floor >= 0.5f ? floor + 1.0f : floor;
    };
    const float w = static_cast<float>(sides.x), h = static_cast<float>(sides.y);
    const float left = snap(x, sides.x) - w * 0.5f, top = snap(y, sides.y) - h * 0.5f;
    // The footprint samples each cell a little either side of its centre (less than half a
    // cell for sides up to 20): every sample must lie on the map.
    const float gx = w * w * 0.001f + 0.04f, gy = h * h * 0.001f + 0.04f;
    // At side 20 the margin is 0.4 + 0.04 = 0.44, still below half a cell, so a rectangle flush
    // with the map's edge passes and one that is a cell over does not. Passing also means that
    // left and top are not negative, which the casts below need.
    if (!(left + 0.5f - gx > 0.0f && top + 0.5f - gy > 0.0f && left + w - 0.5f + gx < info.size &&
          top + h - 0.5f + gy < info.size))
        return false;
    // The list is known to be empty here, so the cells are written row by row straight into its
    // storage instead of being inserted one at a time.
    std::vector<GridCell>& storage = cells.Storage();
    storage.reserve(size_t(sides.x) * sides.y);
    const uint32_t column = static_cast<uint32_t>(left), row = static_cast<uint32_t>(top);
    for (uint32_t j = 0; j < sides.y; ++j)
        for (uint32_t i = 0; i < sides.x; ++i)
            storage.push_back({column + i, row + j});
    return true;
}

uint32_t CComponentLocationBuilding::GetCells(uint16_t id, CellList& cells, float x, float y, float angle)
{
    uint32_t plain = 0;
    return GetCellsCounted(id, cells, x, y, angle, plain);
}

uint32_t CComponentLocationBuilding::GetCellsCounted(uint16_t id, CellList& cells, float x, float y, float angle,
                                                     uint32_t& plain)
{
    // A building that does not overlap keeps its footprint whole. The list may already hold cells,
    // so the plain count is the difference, and nothing is struck out that the share test in
    // CanPlaceAt could find missing.
    if (!m_Overlap.Get())
    {
        const uint32_t before = cells.Size();
        const uint32_t after = CComponentLocationFootprint::GetCells(id, cells, x, y, angle);
        plain = after - before;
        return after;
    }
    // Placement tests ask for cells many times a frame: the list is kept between calls (the
    // walk below calls nothing that asks for cells again).
    static CellList footprint;
    footprint.Clear();
    if (!GetPlainRectangle(id, footprint, x, y, angle))
        CComponentLocationFootprint::GetCells(id, footprint, x, y, angle);
    plain = footprint.Size();
    const uint64_t threshold = GetFootprintArea() / 3;
    // Lets a building that already stands ignore its own cells when they are worked out again.
    const uint32_t own = GetInstanceHandle(id);
    for (const GridCell& cell : footprint)
    {
        const uint32_t* occupant = GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
        CEntity* other = occupant != nullptr && *occupant != kNoInstanceHandle && *occupant != own
                             ? ResolveInstanceEntity(*occupant)
                             : nullptr;
        // Cells stay with this building unless something objects. Only constructions are judged in
        // the object layer; trees, goods and the like keep the verdict at 0 and are left to
        // IsCellAllowed. Pending sites are asked only for a placement still to be made, not for an
        // instance that has its place.
        int verdict = 0;
        if (other != nullptr && other->GetKind() == kEntityKindConstruction)
            verdict = CheckOverlapWith(Of(other), threshold);
        else if (id == kNoInstanceId)
        {
            // A pending site counts as the building it will put there.
            const uint32_t* owner = GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
            auto* site = owner != nullptr && *owner != kNoInstanceHandle
                             ? dynamic_cast<CEntityAreaBuild*>(ResolveInstanceEntity(*owner))
                             : nullptr;
            if (site != nullptr)
            {
                CEntityBase* type = ResolveEntityHandle(site->GetBuildingType(HandleInstanceId(*owner)));
                if (type != nullptr)
                    verdict = CheckOverlapWith(Of(type), threshold);
            }
        }
        if (verdict == 1)
        {
            // One refusal voids everything: the list is emptied, including cells the caller had
            // put in before, and CanPlaceAt reads the 0 as no place.
            cells.Clear();
            return 0;
        }
        // A cell above a smaller construction also stays in the list, and IsCellAllowed then
        // refuses it in a placement test. Verdict 2 drops the cell without comment, and only the
        // plain count still remembers it.
        if (verdict == 0)
            cells.InsertCellSorted(cell);
    }
    return cells.Size();
}

bool CComponentLocationBuilding::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    // After the base rule, three layers can each forbid the cell: objects, spots and areas. A
    // handle that no longer resolves to an entity does not block in any of them.
    if (!CComponentLocationFootprint::IsCellAllowed(id, col, row))
        return false;
    const uint32_t own = GetInstanceHandle(id);
    const uint32_t* occupant = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (occupant != nullptr && *occupant != kNoInstanceHandle && *occupant != own)
        if (CEntity* other = ResolveInstanceEntity(*occupant))
        {
            // With overlap permitted, GetCellsCounted has already struck the cells left to larger
            // buildings, so a construction met on a remaining cell is really in the way.
            if (other->GetKind() == kEntityKindConstruction)
                return false;
            // What the site can clear away does not stand in the way.
            const bool clearable = other->GetComponentOfKind(kComponentKindServiceChop) != nullptr ||
                                   other->GetComponentOfKind(kComponentKindServiceCrop) != nullptr ||
                                   other->GetComponentOfKind(kComponentKindServiceLoad) != nullptr ||
                                   other->GetComponentOfKind(kComponentKindServiceGather) != nullptr;
            if (!clearable)
                return false;
        }
    // A spot blocks only if the first group of its member is a construction. Spots without a
    // group, or whose first group is something else, may be built over.
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    if (spot != nullptr && *spot != kNoInstanceHandle)
        if (CEntity* other = ResolveInstanceEntity(*spot))
            if (const auto* members =
                    dynamic_cast<const CInstanceGroupList*>(other->GetComponentOfKind(kComponentKindMember)))
                if (const std::vector<uint32_t>* groups = members->GetGroups(HandleInstanceId(*spot));
                    groups != nullptr && !groups->empty())
                {
                    CEntity* group = ResolveInstanceEntity(groups->front());
                    if (group != nullptr && group->GetKind() == kEntityKindConstruction)
                        return false;
                }
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    // Of the areas only a pending build site forbids the cell at this step; a farm, for instance,
    // does not.
    return area == nullptr || *area == kNoInstanceHandle ||
           dynamic_cast<CEntityAreaBuild*>(ResolveInstanceEntity(*area)) == nullptr;
}

bool CComponentLocationBuilding::CanPlaceAt(uint16_t id, float x, float y, float angle)
{
    if (HasEmptySide())
        return false;
    const F32X2 slope = SlopeProperty().Get();
    // Kept between calls; the slot test at the end may place again through another building, so
    // the list is not read after it.
    static CellList cells;
    cells.Clear();
    uint32_t plain = 0;
    if (IsSingleCell(id) || slope.x != 0.0f || slope.y != 0.0f)
    {
        // The terrain's own test, slopes and all; then the cells once more for the share left.
        if (!CComponentLocationFootprint::CanPlaceAt(id, x, y, angle))
            return false;
        // Fills the list for the share test below; the base test keeps its cells to itself.
        GetCellsCounted(id, cells, x, y, angle, plain);
    }
    else
    {
        // Without slope limits the terrain's test is the bounds and the cells: one pass serves
        // both it and the share left.
        CLocationMapInfo info;
        if (!GetLocationMapInfo(GetMap(), info))
            return false;
        // Written as a negated inclusion, so that a NaN coordinate is refused as well.
        if (!(x >= info.minX && x <= info.maxX && y >= info.minY && y <= info.maxY))
            return false;
        GetCellsCounted(id, cells, x, y, angle, plain);
        // If the footprint was refused, the list is empty and this loop passes without a test; the
        // check for 0 cells below catches that case.
        for (const GridCell& cell : cells)
            if (!IsCellAllowed(id, cell.x, cell.y))
                return false;
    }
    const uint32_t left = cells.Size();
    if (left == 0)
        return false;
    // In the default build mode more than two thirds of the footprint must remain: of 36 cells, 24
    // are too few and 25 are enough. The division rounds down, so of 10 cells 7 suffice. In other
    // modes one remaining cell is enough here.
    if (IsDefaultBuildMode() && uint64_t(left) <= uint64_t(plain) * 2 / 3)
        return false;
    return CanPlaceSlots(x, y, angle);
}

CNode* CComponentLocationBuilding::GetSlotDefinition()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return nullptr;
    // The flag is separate from the handle so that a building without a Slot definition is
    // searched only once; the clear message resets both.
    if (!m_SlotsLooked)
    {
        m_SlotsLooked = true;
        CNode* slots = owner->FindDefinition(kNoInstanceId, CName(u"Slot"), CName(), GetNullHandle(), FLT_MIN);
        m_Slots = slots != nullptr ? slots->GetHandle() : CHandle();
    }
    return m_Slots.As<CNode>();
}

bool CComponentLocationBuilding::CanPlaceSlots(float x, float y, float angle)
{
    CEntity* owner = GetOwnerEntity();
    // A building without the group slot component has no slots to place and passes, as does one
    // whose Slot definition is missing.
    if (owner == nullptr || owner->GetComponentOfKind(kComponentKindGroupSlot) == nullptr)
        return true;
    CNode* slots = GetSlotDefinition();
    if (slots == nullptr)
        return true;
    // A copy: a placement test runs no node code, but the list must not move under the walk.
    const std::vector<CHandle> children = slots->GetChildren();
    const float c = std::cos(angle), s = std::sin(angle);
    for (const CHandle& handle : children)
    {
        CNode* slot = handle.As<CNode>();
        // A slot that is not enabled or has no child is passed over, not counted as a failure. The
        // same goes for a target without a location.
        if (slot == nullptr || slot->GetStateIndex() != kStateEnabled || slot->GetChildCount() == 0)
            continue;
        CNode* target = CEntity::ResolveTypedNode(slot->GetChild(0).As<CNode>(), GetNullHandle());
        CComponentLocation* location = Of(dynamic_cast<CEntityBase*>(target));
        if (location == nullptr)
            continue;
        // The slot's offset in the building's frame: the render frame's z runs along the map's x
        // and its x along the map's y.
        float u = 0.0f, v = 0.0f;
        if (auto* tx = dynamic_cast<CTx*>(slot))
        {
            const F32X4X4& local = tx->TxLocalProperty().Get();
            u = local.m[14];
            v = local.m[12];
        }
        // The offset turns with the building: at a quarter turn c is 0 and s is 1, so u = 3 and v
        // = 1 land at x - 1, y + 3. The target is tested as a placement still to be made, and one
        // that does not fit refuses the whole building.
        if (!location->CanPlaceAt(kNoInstanceId, x + u * c - v * s, y + u * s + v * c, angle))
            return false;
    }
    return true;
}

// ---- Cells ----------------------------------------------------------------------------------------

bool CComponentLocationBuilding::ClaimCell(uint16_t id, uint32_t col, uint32_t row)
{
    // The ground changes only after the base has taken the cell, so a refused claim leaves it
    // untouched.
    if (!CComponentLocationFootprint::ClaimCell(id, col, row))
        return false;
    if (GetKind() == kLocationKindLocal && GetMap() != nullptr)
        SetMapTreadCell(*GetMap(), col, row, NavigableProperty().Get() ? kGroundNavigable : kGroundBuilt, 0.0f, 1.0f);
    return true;
}

bool CComponentLocationBuilding::ReleaseCell(uint16_t id, uint32_t col, uint32_t row)
{
    if (!CComponentLocationFootprint::ReleaseCell(id, col, row))
        return false;
    // The ground from before the claim is not stored anywhere here, so a released cell gets the
    // same fixed value whether the building was navigable or not.
    if (GetKind() == kLocationKindLocal && GetMap() != nullptr)
        SetMapTreadCell(*GetMap(), col, row, kGroundReleased, 0.0f, 1.0f);
    return true;
}

void CComponentLocationBuilding::ReleaseCells(uint16_t id)
{
    // Releases nest (a release may place neighbours again): the outermost one ends the mode.
    const bool outer = !s_Releasing;
    s_Releasing = true;
    CComponentLocationFootprint::ReleaseCells(id);
    if (outer)
        s_Releasing = false;
}

void CComponentLocationBuilding::PlaceAgain(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    // Callers may pass ids whose instance has died or left the map in the meantime; these are left
    // alone.
    if (owner == nullptr || !owner->IsInstanceLive(id) || !IsOnMap(id))
        return;
    const PlacementRecord place = GetStoredPosition(id);
    // The building stays where it is. Setting the same position again lets its cells follow a
    // changed mask or the loss of a neighbour.
    SetPosition(id, place.x, place.y, place.height, place.angle);
}

void CComponentLocationBuilding::PlaceNeighboursAgain(uint16_t id, const PlacementRecord& where)
{
    const U32X2 size = SizeProperty().Get();
    const float own = static_cast<float>(std::max(size.x, size.y));
    // A copy: placing again may run code that changes the entity list.
    const std::vector<CEntityBase*> entities = GetEntityListEntities();
    CEntity* self = GetOwnerEntity();
    for (CEntityBase* base : entities)
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction)
            continue;
        auto* location = dynamic_cast<CComponentLocationBuilding*>(Of(entity));
        if (location == nullptr)
            continue;
        const U32X2 other = location->SizeProperty().Get();
        // The longest sides of both are added without halving: 4 x 6 beside 3 x 3 gives 6 + 3 = 9
        // cells between the centres. This is more than touching buildings need at any angle, so it
        // may place some again for nothing but misses none that shared cells.
        const float reach = static_cast<float>(std::max(other.x, other.y)) + own;
        // Copied like the entity list, because PlaceAgain may change the ids in use; each one is
        // therefore checked for life again before it is used.
        const std::vector<uint16_t> ids = entity->GetUsedIds();
        for (uint16_t other_id : ids)
        {
            // The building that is going must not claim its cells anew; other instances of the
            // same entity are still treated as neighbours.
            if (entity == self && other_id == id)
                continue;
            if (!entity->IsInstanceLive(other_id) || !location->IsOnMap(other_id))
                continue;
            // A reference into the stored positions: it is read before PlaceAgain sets that
            // position, and not afterwards.
            const PlacementRecord& place = location->GetStoredPosition(other_id);
            const float dx = place.x - where.x, dy = place.y - where.y;
            if (dx * dx + dy * dy <= reach * reach)
                location->PlaceAgain(other_id);
        }
    }
}

// ---- Reachability ---------------------------------------------------------------------------------

void CComponentLocationBuilding::UpdateInaccessible(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    auto* trait = m_Inaccessible.As<CEntityTrait>();
    // The trait is kept by handle, so it is searched again only while it has not been found or
    // once it has gone.
    if (trait == nullptr)
    {
        trait = FindTrait(CName(u"Inaccessible"), CName(u"Trait"));
        m_Inaccessible = trait != nullptr ? trait->GetHandle() : CHandle();
    }
    // Unfinished, damaged or to be taken apart, it is reached as a building site.
    uint32_t mode = 0;
    const auto* disband = dynamic_cast<const CInstanceDisbandFlag*>(owner->GetComponentOfKind(kComponentKindDisband));
    auto* constitution = dynamic_cast<CComponentConstitution*>(owner->GetComponentOfKind(kComponentKindConstitution));
    if ((disband != nullptr && disband->IsDisbandRequested(id)) ||
        (constitution != nullptr && !constitution->IsReady(id)))
        mode = kComponentKindBuild;
    CEntity* people = FindLivingHumans();
    CComponentLocation* walkers = Of(people);
    // Without living people or a location for them, the building counts as unreachable.
    const bool reachable =
        walkers != nullptr && CanReach(*walkers, kNoInstanceId, owner->GetInstanceHandle(id), mode);
    // The trait is set through a replacing call, so repeated visits do not pile it up. Once the
    // building is reachable, removal repeats until the call reports that nothing was left to take.
    if (!reachable)
        ReplaceTraitValue(owner, id, trait, 1.0f, kNoInstanceHandle);
    else
        while (RemoveTrait(owner, id, trait, kNoInstanceHandle))
        {
        }
}

// ---- Events and messages --------------------------------------------------------------------------

void CComponentLocationBuilding::OnEvent(uint32_t code, void* payload)
{
    CComponentLocationFootprint::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        m_Sweep.Clear();
        m_BuildModeLooked = false;
        break;
    // Beyond what a create message forgets, clear also renews what comes from the definitions: the
    // mask is rebuilt at once, the slots are looked up when a placement next asks for them.
    case kGameMessageClear:
        m_Sweep.Clear();
        m_BuildModeLooked = false;
        RebuildDefaultMask();
        m_SlotsLooked = false;
        m_Slots = CHandle();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            m_Sweep.Write(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && owner != nullptr)
        {
            const std::u16string path = owner->GetPathText();
            // The read gets the entity's count limit along with the stream. Damaged data is logged
            // and reported as a failed load; after a good read, only visits for ids in use are
            // kept.
            if (!m_Sweep.Read(*reader, owner->GetCountLimit(), path.c_str()))
            {
                PrintLog(kLogWarning, u"%ls: the saved reachability visits are damaged", path.c_str());
                ReportSavedGameReadFailure();
            }
            else
                m_Sweep.KeepLive(owner->GetUsedIds());
        }
        break;
    case kGameMessageStep:
        if (const float* minutes = GameMessageMinutes(code, payload))
            m_Sweep.OnStep(m_Visitor, *minutes);
        break;
    case kGameMessageMinute:
    {
        if (owner == nullptr)
            break;
        // The visits may run code that ends the owner, so its handle is held across the call and
        // checked before KeepsAccessCycle reads the owner again.
        const CHandle keep(owner->GetHandle());
        m_Sweep.OnMinute(m_Visitor);
        // Visits already begun go on in OnMinute even for a building that no longer keeps the
        // cycle; only a new period is withheld.
        if (!keep.IsAlive() || !KeepsAccessCycle())
            break;
        const float speed = GetTimeSpeed(GetGameStateSlot(kBuildingPlaySlot).As<CNode>());
        m_Sweep.BeginPeriod(m_Visitor, kAccessMinutes, kAccessSpeedFactor, speed);
        break;
    }
    default:
        break;
    }
}

bool CComponentLocationBuilding::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    PlacementRecord where{};
    const bool destroyed = code == kInstanceMessageDestroyed;
    // Position and presence on the map are read before the base handles the destruction, because
    // they may be gone afterwards and PlaceNeighboursAgain depends on them.
    if (destroyed)
    {
        m_Sweep.OnInstanceDestroyed(id);
        where = GetStoredPosition(id);
    }
    else if (code == kInstanceMessageConstitutionLow || code == kInstanceMessageConstitutionFull)
        PlaceAgain(id);
    CEntity* owner = GetOwnerEntity();
    const CHandle keep(owner != nullptr ? owner->GetHandle() : CHandle());
    const bool wasOnMap = destroyed && IsOnMap(id);
    // If the base reports false, the work ends here and no neighbour is placed again.
    if (!CComponentLocationFootprint::OnInstanceMessage(id, code, argument, second))
        return false;
    // Neighbours come last, when the base has dealt with the destruction, so that they no longer
    // have to leave cells to this building. The handle check covers an owner that went with its
    // instance.
    if (wasOnMap && keep.IsAlive())
        PlaceNeighboursAgain(id, where);
    return true;
}
