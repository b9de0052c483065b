/*
 * Decides which map cells can be walked, groups connected cells into numbered regions and uses
 * those regions to refuse hopeless path searches early. On a minute event the main thread
 * snapshots the rules (PrepareSnapshot), a region job labels them row by row (Label with
 * CRegionBuilder), and a later step event publishes the finished grid under m_PublishLock.
 * Registered route jobs and region jobs requested between BeginNavigationChanges and
 * EndNavigationChanges are held until the outermost end; the next outermost begin waits for what
 * was launched. The worker reads the snapshot and writes the builder's tables, so the region job
 * must be finished or cancelled before either is touched.
 */
#include "game/sim/location/Navigation.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/location/NavigationSnapshot.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"
#include "platform/Thread.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kNavigationFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kNavigationKindHeight = 31;
/// What stands at least this tall stops walkers.
constexpr float kNavigationBlockingHeight = 0.75f;
/// The cells around an instance of radius up to 0.5: the 3 x 3 square.
constexpr uint32_t kNavigationNearSpiral = 9;

// Tells whether a coordinate can become a cell index. 4294967296 is 2^32, the first value uint32_t
// cannot hold, and converting it or NaN would be undefined behaviour. NaN fails both comparisons;
// -0.5, which would truncate to cell 0, is refused too.
bool IsNavigationCellCoordinate(float v)
{
    return v >= 0.0f && v < 4294967296.0f;
}

/// The build component of a construction, found among its components; null when it has none.
const CInstanceBuildState* FindBuildState(CEntity& entity)
{
    // The snapshot asks for every instance of an entity in turn: the last answer holds while the
    // entity keeps its place in the table and its components (main thread only).
    struct CLast
    {
        const CEntity* entity = nullptr;
        uint64_t generation = 0;
        uint64_t componentGeneration = 0;
        const CInstanceBuildState* state = nullptr;
    };
    static CLast last;
    if (&entity == last.entity && last.generation == GetEntityTypeTableGeneration() &&
        last.componentGeneration == entity.GetComponentGeneration())
        return last.state;
    // A search that finds nothing is remembered as null, so an entity without a build component is
    // not searched again for each of its instances.
    const CInstanceBuildState* found = nullptr;
    for (uint32_t kind : entity.GetAttachedKinds())
        if (const auto* state = dynamic_cast<const CInstanceBuildState*>(entity.GetComponentOfKind(kind)))
        {
            found = state;
            break;
        }
    // Only the entity that the type table lists under its own id is remembered. For one outside
    // the table, the table's generation would not tell when its address has passed to another
    // entity.
    if (GetEntityOfTypeId(entity.GetEntityTypeId()) == &entity)
        last = CLast{&entity, GetEntityTypeTableGeneration(), entity.GetComponentGeneration(), found};
    return found;
}

bool IsDefenseCategory(CEntity& entity)
{
    return entity.CategoryProperty().GetIndex() == kEntityCategoryDefense;
}

bool IsGateEntity(CEntity& entity)
{
    static const CHandle& gateType = FindNodeType(CName(u"Entity:Construction:Gate"));
    return !gateType.IsNull() && entity.GetTypeHandle() == gateType;
}

/// Calls visit(col, row) for the cells around an instance: its own cell when its radius is 0,
/// else the first spiral offsets around its snapped position. Stops when visit answers true and
/// answers whether one did.
template <class TVisit>
bool VisitCellsAround(CEntityBase& entity, uint16_t id, TVisit&& visit)
{
    // The position and radius come from the location component, so an entity without one has no
    // cells to visit and the answer is false.
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (location == nullptr)
        return false;
    const PlacementRecord& place = location->GetPosition(id);
    float x = place.x, y = place.y;
    const float r = location->GetRadius(id);
    // A radius of 0 takes the cell under the unsnapped position. A negative coordinate is refused
    // here, whereas the spiral below clamps it to 0.
    if (r == 0.0f)
        return IsNavigationCellCoordinate(x) && IsNavigationCellCoordinate(y) &&
               visit(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    // The spiral offsets are relative to the snapped centre, so snapping has to come before they
    // are added.
    location->SnapToGrid(x, y, 0.0f);
    uint32_t wanted = kNavigationNearSpiral;
    if (!(r <= 0.5f))
    {
        // The square spans the diameter plus one cell on either side: a radius of 1.5 gives
        // round(3) + 2 = 5, so 25 offsets, and a radius of 2 gives 6 and 36. The cap of 4096 keeps
        // side * side at 4098 * 4098, well inside uint32_t.
        const float side = std::min(std::round(2.0f * r), 4096.0f) + 2.0f;
        wanted = static_cast<uint32_t>(side * side);
    }
    const uint32_t count = EnsureSpiralOffsets(wanted);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t at = 0; at < count; ++at)
    {
        // Offsets that fall left of or above the map are clamped to column or row 0, so a visitor
        // near those borders can be given the same cell more than once and must tolerate it.
        const float cx = std::max(x + offsets[at].x, 0.0f), cy = std::max(y + offsets[at].y, 0.0f);
        if (IsNavigationCellCoordinate(cx) && IsNavigationCellCoordinate(cy) &&
            visit(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)))
            return true;
    }
    return false;
}
} // namespace

// ---- Labelling --------------------------------------------------------------------------------

CRegionBuilder::CRegionBuilder() : m_Sizes(kRegionLabelLimit + 1, 0), m_Parents(kRegionLabelLimit + 1, 0),
                                   m_Final(kRegionLabelLimit + 1, 0)
{
}

// Prepares the tables for a new run. Sizes are cleared up to m_HighestUsed and not m_LabelCount,
// because LabelRow can hand labels back and lower the count while higher entries have been
// written. Entry 0 is cleared as well, since cells that got no label are counted there.
void CRegionBuilder::Begin(const CRegionBounds& bounds)
{
    m_Bounds = bounds;
    const size_t cells = size_t(bounds.width) * bounds.height;
    // Only the scanned rectangle is read back, and each run writes all of it first.
    if (m_Provisional.size() != cells)
        m_Provisional.assign(cells, 0);
    std::fill(m_Sizes.begin(), m_Sizes.begin() + m_HighestUsed + 1, 0u);
    m_Parents[0] = 0;
    m_LabelCount = 0;
    m_HighestUsed = 0;
    m_OutOfLabels = false;
    unitCounter.store(0, std::memory_order_relaxed);
}

// Swapping with an empty vector gives the cell buffer's memory back, which clear() would not do.
// Begin allocates it again because its size no longer matches.
void CRegionBuilder::Clear()
{
    std::vector<uint16_t>().swap(m_Provisional);
    std::fill(m_Sizes.begin(), m_Sizes.begin() + m_HighestUsed + 1, 0u);
    m_LabelCount = 0;
    m_HighestUsed = 0;
}

// Follows the parent links down to the label that is its own parent. It ends because a parent is
// never larger than its label: with 5 -> 3 -> 1 and 1 -> 1, FindRoot(5) answers 1.
uint16_t CRegionBuilder::FindRoot(uint16_t label) const
{
    while (m_Parents[label] < label)
        label = m_Parents[label];
    return label;
}

// Hands out the next label as its own root with no cells. Labels start at 1, as 0 stands for a
// cell in no region. The parent and size are set here because the number may have been used and
// handed back earlier in the run.
uint16_t CRegionBuilder::NewLabel()
{
    if (m_LabelCount >= kRegionLabelLimit)
    {
        // The tables hold no further label: what is found from here on joins no region.
        m_OutOfLabels = true;
        return 0;
    }
    const uint16_t label = static_cast<uint16_t>(++m_LabelCount);
    m_Parents[label] = label;
    m_Sizes[label] = 0;
    m_HighestUsed = std::max(m_HighestUsed, m_LabelCount);
    return label;
}

// Labels one row from the labels to the left and above, so rows must come in ascending order, and
// diagonal neighbours do not connect. With row 0 passable as 1 0 1, its cells get 1 0 2. If row 1
// is 1 1 1, its last cell meets label 2 above and 1 on the left: 2 gets parent 1, and the cell
// takes 1. Flatten later adds the single cell of label 2 to the four of label 1, giving 5.
void CRegionBuilder::LabelRow(uint32_t row, const uint8_t* passable)
{
    const uint32_t width = m_Bounds.width;
    uint16_t* cur = m_Provisional.data() + size_t(row) * width;
    // The first scanned row has no row above it: the buffer there was not written in this run and
    // may hold labels of an earlier one.
    const uint16_t* up = row > m_Bounds.minRow ? cur - width : nullptr;
    uint32_t* sizes = m_Sizes.data();
    uint16_t left = 0;
    const uint32_t last = std::min(m_Bounds.maxCol, width - 1);
    for (uint32_t col = m_Bounds.minCol; col <= last; ++col)
    {
        if (passable[col] == 0)
        {
            cur[col] = 0;
            left = 0;
            continue;
        }
        const uint16_t above = up != nullptr ? up[col] : uint16_t(0);
        uint16_t label;
        if (above != 0)
        {
            if (left == 0 || left == above)
                label = above;
            else
            {
                // Two labels meet: their roots are united under the smaller one, so that every
                // label of the area ends at one root whatever the labels' own parents were.
                const uint16_t rootAbove = FindRoot(above), rootLeft = FindRoot(left);
                // Taking the smaller root keeps each parent at or below its label, which FindRoot
                // and the single ascending pass in Flatten rely on.
                label = std::min(rootAbove, rootLeft);
                m_Parents[rootAbove] = label;
                m_Parents[rootLeft] = label;
                m_Parents[above] = label;
                m_Parents[left] = label;
                if (left != label)
                {
                    // The run to the left takes the united label; a label it empties that was
                    // the latest handed out is handed out again.
                    uint32_t moved = 0;
                    // Walks back from col - 1 to minCol while the cells carry the old label. With
                    // row 0 as 0 1 and row 1 as 1 1, the first cell of row 1 gets label 2 and the
                    // second meets label 1 above: the first is rewritten to 1, size 2 drops to 0
                    // and label 2 is free again. Testing x before decrementing it keeps the
                    // unsigned index from wrapping when minCol is 0.
                    for (uint32_t x = col; x-- > m_Bounds.minCol && cur[x] == left;)
                    {
                        cur[x] = label;
                        ++moved;
                    }
                    sizes[left] -= moved;
                    sizes[label] += moved;
                    if (sizes[left] == 0 && left == m_LabelCount)
                        --m_LabelCount;
                }
            }
        }
        else if (left != 0)
            label = left;
        else
            label = NewLabel();
        cur[col] = label;
        ++sizes[label];
        left = label;
    }
}

// Resolves each label to its root, gathers the cell counts at the roots and fills m_Final, the
// table FinishRow translates with. Run it only after the last LabelRow, since a later row could
// still unite labels.
void CRegionBuilder::Flatten()
{
    uint16_t* parents = m_Parents.data();
    uint32_t* sizes = m_Sizes.data();
    // Parents are smaller than their labels: in ascending order a parent is already its root.
    for (uint32_t label = 2; label <= m_LabelCount; ++label)
    {
        // With parents 3 -> 2 and 2 -> 1, label 2 resolves to 1 first; label 3 then reads
        // parents[2], already 1, and lands on the root in one step.
        const uint16_t root = parents[parents[label]];
        parents[label] = root;
        // Only the other labels' cells join the root's: its own are counted already.
        if (root != label)
            sizes[root] += sizes[label];
    }
    uint16_t* final = m_Final.data();
    final[0] = 0;
    final[1] = m_LabelCount >= 1 ? 1 : 0;
    for (uint32_t label = 2; label <= m_LabelCount; ++label)
    {
        const uint16_t root = parents[label];
        // Regions smaller than kRegionMinCells become 0, as if impassable. The region of label 1
        // is kept whatever its size. The surviving numbers are root labels, so they can have gaps
        // and must not be used as a count of regions.
        final[label] = root == 1 || sizes[root] >= kRegionMinCells ? root : uint16_t(0);
    }
}

// Writes the final region of each scanned cell of the row. Columns outside the bounds are left
// alone, so the caller must have zeroed them, as Label does when it sizes a new grid.
void CRegionBuilder::FinishRow(uint32_t row, uint16_t* out) const
{
    const uint16_t* cur = m_Provisional.data() + size_t(row) * m_Bounds.width;
    const uint16_t* final = m_Final.data();
    const uint32_t last = std::min(m_Bounds.maxCol, m_Bounds.width - 1);
    for (uint32_t col = m_Bounds.minCol; col <= last; ++col)
        out[col] = final[cur[col]];
}

namespace
{
bool IsSameRegionBounds(const CRegionBounds& a, const CRegionBounds& b)
{
    return a.width == b.width && a.height == b.height && a.minCol == b.minCol && a.maxCol == b.maxCol &&
           a.minRow == b.minRow && a.maxRow == b.maxRow;
}
} // namespace

// ---- Passability snapshot ---------------------------------------------------------------------

/// What the region job reads in place of the map: the terrain's verdict per cell, the rule of
/// each occupant (by entity type, then by instance), the gate-edge cells, and the objects' layer,
/// whose words it loads relaxed.
class CNavigation::CPassability
{
public:
    CRegionBounds bounds;
    std::vector<uint8_t> terrain;
    /// The objects' layer (width x height words), null without local rules.
    uint32_t* objects = nullptr;
    /// Per entity-type id: kOccupantPasses, kOccupantBlocks or kOccupantByInstance.
    std::vector<uint8_t> typeRules;
    /// Per entity-type id with kOccupantByInstance: the rule per instance id.
    std::vector<std::vector<uint8_t>> instanceRules;
    /// Cells on the edge of a built gate, ascending.
    std::vector<uint32_t> gateEdges;

    // Applies the rules in the same order as IsCellPassable does on the live map, but from the
    // copied tables, as entities must not be asked from a worker. A change to one has to be made
    // in the other, or the regions will disagree with the cell test.
    bool IsOccupantPassable(uint32_t word, uint32_t cell) const
    {
        const uint16_t type = HandleTypeId(word);
        // What was put there after the snapshot is judged by the next labelling.
        if (type >= typeRules.size())
            return true;
        const uint8_t rule = typeRules[type];
        if (rule != kOccupantByInstance)
            return rule != kOccupantBlocks;
        const std::vector<uint8_t>& rules = instanceRules[type];
        const uint16_t id = HandleInstanceId(word);
        if (id >= rules.size())
            return true;
        // Of a built gate only the edge cells block, and the cells between them stay open.
        if (rules[id] == kOccupantGateEdge)
            return !std::binary_search(gateEdges.begin(), gateEdges.end(), cell);
        return rules[id] != kOccupantBlocks;
    }

    // Writes 1 for each passable cell of the row and 0 for the others, indexed by map column. Only
    // the scanned columns are written. Occupants are looked up only where the terrain already
    // passes, since no occupant makes bad terrain passable.
    void FillRow(uint32_t row, uint8_t* bytes) const
    {
        const size_t base = size_t(row) * bounds.width;
        const uint8_t* terrainRow = terrain.data() + base;
        const uint32_t last = std::min(bounds.maxCol, bounds.width - 1);
        for (uint32_t col = bounds.minCol; col <= last; ++col)
        {
            uint8_t passable = terrainRow[col];
            if (passable != 0 && objects != nullptr)
            {
                // The builtin is the same relaxed load as atomic_ref's, without its calls in an
                // unoptimised build: this loop reads every cell of the map each minute.
                const uint32_t word = __atomic_load_n(&objects[base + col], __ATOMIC_RELAXED);
                if (word != kFreeCell)
                    passable = IsOccupantPassable(word, static_cast<uint32_t>(base + col)) ? 1 : 0;
            }
            bytes[col] = passable;
        }
    }
};

// ---- Navigation ---------------------------------------------------------------------------------

namespace
{
// Every live navigation in the order made, for the clock's changes to settle and set off.
std::vector<CNavigation*>& LiveNavigations()
{
    // A function-local static exists from the first call on, so a navigation constructed during
    // static initialisation still finds the list ready.
    static std::vector<CNavigation*> live;
    return live;
}
uint32_t g_NavigationChangeDepth = 0;
} // namespace

CNavigation::CNavigation(const char16_t* name)
    : CEntityBase(name), m_Medium(u"Medium", kLocationMediumLand, g_LocationMediumOptions, kNavigationFlags),
      m_Deep(u"Deep", 0.0f, FLT_MAX, F32X2{0.0f, 0.0f}, kNavigationFlags), m_Finders(kMaxFinderSlots)
{
    AddProperties({&m_Medium, &m_Deep});
    LiveNavigations().push_back(this);
}

// The region job holds a reference to this object and the live list holds its address, so both
// ties are cut before the members go.
CNavigation::~CNavigation()
{
    std::vector<CNavigation*>& live = LiveNavigations();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    CancelJobs();
    ForgetNavigationSnapshot(this);
    RemovePropertiesDownTo(&m_Medium);
}

void CNavigation::Destroy()
{
    CancelJobs();
    ForgetNavigationSnapshot(this);
    CEntityBase::Destroy();
}

// A property can decide which terrain passes, so any change makes the next PrepareSnapshot test
// the terrain of all cells again. The published regions stay as they are until that labelling is
// done.
void CNavigation::OnPropertyChanged(CProperty* property)
{
    m_TerrainDirty = true;
    CEntityBase::OnPropertyChanged(property);
}

uint32_t CNavigation::GetMapKind() const
{
    return kLocationKindLocal;
}

uint32_t CEntityNavigationRegion::GetMapKind() const
{
    return kLocationKindRegion;
}

// Takes the map that is current for this navigation's kind. A different map makes the kept terrain
// verdicts worthless even when its size is the same, hence the dirty flag.
void CNavigation::BindMap()
{
    CEntityMap* map = GetCurrentLocationMap(GetMapKind());
    if (map != m_Map)
        m_TerrainDirty = true;
    m_Map = map;
}

bool CNavigation::IsMapWaiting() const
{
    return m_Map != nullptr && m_Map->GetLocationKind() == kLocationKindLocal && !m_Map->IsMapReady();
}

void CNavigation::OnEvent(uint32_t code, void* payload, uint32_t)
{
    // A component may destroy this entity while it handles the event. The handle shows that
    // afterwards, before a member is touched.
    CHandle self(GetHandle());
    if (code == kGameMessageClear)
    {
        // Nothing may read the grids while they go.
        CancelJobs();
        // The published grid, the snapshot and the last labelled bytes all describe the map that
        // is going. Dropping m_LabelledGrid also keeps Label from answering with the old regions
        // when the next map happens to give equal bytes.
        Publish(nullptr);
        m_Passability.reset();
        m_Builder.Clear();
        m_LabelledGrid.reset();
        std::vector<uint8_t>().swap(m_LabelledBytes);
        ForgetNavigationSnapshot(this);
        SendEventToComponents(code, payload);
        return;
    }
    SendEventToComponents(code, payload);
    if (!self.IsAlive())
        return;
    if (code == kGameMessageCreate || code == kGameMessageRead || code == kGameMessageLoaded ||
        code == kGameMessagePreSimulationEnd)
    {
        // Route jobs read the map binding too.
        CancelJobs();
        BindMap();
    }
    else if (m_Map == nullptr)
        BindMap();
    if (m_Map == nullptr || IsMapWaiting())
        return;
    switch (code)
    {
    case kGameMessageLocalMapCreated:
        // The new local map's heights are final now.
        m_TerrainDirty = true;
        break;
    // The local map is rebuilt from scratch here, just as on creation. A region navigation leaves
    // the switch with its regions unchanged.
    case kGameMessagePreSimulationEnd:
        if (m_Map->GetLocationKind() != kLocationKindLocal)
            break;
        [[fallthrough]];
    case kGameMessageCreate:
        CancelJobs();
        ClearFinderFlags();
        m_TerrainDirty = true;
        RebuildRegions();
        break;
    // Unlike creation, loading leaves the finder flags alone: clearing them would free the slots
    // that ReadRecord restored for their owners.
    case kGameMessageLoaded:
        m_TerrainDirty = true;
        RebuildRegions();
        break;
    // The minute only starts the labelling; the step events look for its result. The regions in
    // use therefore lag behind the map by the time the job takes.
    case kGameMessageMinute:
        StartRegionJob();
        break;
    case kGameMessageStep:
        PollRegionJob();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadRecord(*reader);
        break;
    default:
        break;
    }
}

// Writes five words, the bits of three floats and then two unit counters, followed by one byte per
// finder slot. ReadRecord expects the same order and count.
void CNavigation::WriteRecord(CStreamWriter& writer)
{
    const float floats[3] = {m_Builder.period, m_Builder.minutes, m_Builder.fraction};
    uint32_t words[5];
    std::memcpy(words, floats, sizeof(floats));
    if (m_RegionJob != nullptr && m_Passability != nullptr)
    {
        // A held region job is written as it will finish: its live counters say only how far a
        // worker happened to get, and a save must not depend on how busy the machine was. No
        // worker writes the counters once the job is released.
        words[3] = words[4] = CRegionBuilder::GetUnitCount(m_Passability->bounds);
    }
    else
    {
        words[3] = m_Builder.unitCounter.load(std::memory_order_relaxed);
        words[4] = m_Builder.unitCount.load(std::memory_order_relaxed);
    }
    for (uint32_t word : words)
        WriteStreamU32(writer, word);
    const uint32_t count = std::min(GetFinderCount(), kMaxFinderSlots);
    WriteStreamBytes(writer, m_SlotInUse.data(), count);
}

// Restores what WriteRecord wrote. The flags are cleared first, so a record that breaks off leaves
// all slots free. Restored slots count as in use but not initialised, which makes FindPath reset
// their finder before its first search.
void CNavigation::ReadRecord(CStreamReader& reader)
{
    ClearFinderFlags();
    uint32_t words[5] = {};
    for (uint32_t& word : words)
        if (!ReadStreamU32(reader, word))
            return;
    float floats[3];
    std::memcpy(floats, words, sizeof(floats));
    m_Builder.period = floats[0];
    m_Builder.minutes = floats[1];
    m_Builder.fraction = floats[2];
    // The reciprocal is not in the record and is derived here. A period that is zero, negative or
    // not finite gives 0, so nothing divides by it.
    m_Builder.reciprocal = std::isfinite(floats[0]) && floats[0] > 0.0f ? 1.0f / floats[0] : 0.0f;
    m_Builder.unitCounter.store(words[3], std::memory_order_relaxed);
    m_Builder.unitCount.store(words[4], std::memory_order_relaxed);
    // Older saves hold a different number of slot bytes. Exactly that many must be consumed, or
    // whatever follows in the stream would be read from the wrong place.
    const uint32_t count = std::min(GetSavedGameReadVersion() < kFinderSlotsSaveVersion ? GetLegacyFinderCount()
                                                                                         : GetFinderCount(),
                                    kMaxFinderSlots);
    // The bytes go into a local array first, so a short read fails without leaving half of the
    // slots reserved.
    std::array<uint8_t, kMaxFinderSlots> flags{};
    if (!ReadStreamBytes(reader, flags.data(), count))
    {
        FailStreamForm(u"finder slots cut short");
        return;
    }
    // Slot 0 is never reserved, and only the slots this kind has can be.
    for (uint32_t slot = 1; slot < count && slot < GetFinderCount(); ++slot)
        m_SlotInUse[slot] = flags[slot] != 0 ? 1 : 0;
}

// ---- Passability ------------------------------------------------------------------------------

bool CNavigation::IsTerrainPassable(uint32_t col, uint32_t row)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(m_Map, info))
        return false;
    // Refuses the outermost ring of the playable area: with minCol 0 and maxCol 99, columns 1 to
    // 98 remain. The sums are made in 64 bits, because col + 1 would wrap to 0 for the largest
    // uint32_t and pass the test.
    if (uint64_t(col) < uint64_t(info.minCol) + 1 || uint64_t(row) < uint64_t(info.minRow) + 1 ||
        uint64_t(col) + 1 > info.maxCol || uint64_t(row) + 1 > info.maxRow)
        return false;
    // Depth is water level minus ground, so it is negative on dry land. With Deep at (0.5, 2),
    // ground at 3 and water at 3.2, the depth of 0.2 is too shallow for a swimming medium but
    // passes for land, which has only the upper limit. The comparisons are written so that a NaN
    // depth is refused.
    const float depth = GetMapCellWaterHeight(*m_Map, col, row) - GetMapCellHeight(*m_Map, col, row);
    const F32X2 deep = m_Deep.Get();
    const uint32_t medium = m_Medium.GetIndex();
    if ((medium == kLocationMediumAmphibious || medium == kLocationMediumWater ||
         medium == kLocationMediumWaterSurface || medium == kLocationMediumWaterFloor) &&
        !(depth >= deep.x))
        return false;
    return depth <= deep.y;
}

uint8_t CNavigation::GetOccupantTypeRule(CEntity&)
{
    return kOccupantPasses;
}

uint8_t CNavigation::GetOccupantRule(CEntity&, uint16_t)
{
    return kOccupantPasses;
}

// Judges one cell from the live map and entities, where Label uses the snapshot. It therefore sees
// changes the published regions do not show yet, and it belongs on the main thread.
bool CNavigation::IsCellPassable(uint32_t col, uint32_t row)
{
    if (m_Map == nullptr)
        BindMap();
    if (!IsTerrainPassable(col, row))
        return false;
    if (!HasLocalRules())
        return true;
    const uint32_t word = m_Map->GetOccupant(kOccupancyObjects, int32_t(col), int32_t(row));
    if (word == kFreeCell)
        return true;
    CEntity* entity = ResolveInstanceEntity(word);
    // A word that no longer resolves to an entity does not block, matching the snapshot, which
    // lets unknown types and instances pass.
    if (entity == nullptr)
        return true;
    uint8_t rule = GetOccupantTypeRule(*entity);
    const uint16_t id = HandleInstanceId(word);
    if (rule == kOccupantByInstance)
        rule = GetOccupantRule(*entity, id);
    if (rule == kOccupantGateEdge)
    {
        auto* footprint = dynamic_cast<CComponentLocationFootprint*>(CComponentLocation::Of(entity));
        return footprint == nullptr || !footprint->IsCellOnEdge(id, col, row);
    }
    return rule != kOccupantBlocks;
}

CNavigationLocal::CNavigationLocal(const char16_t* name)
    : CNavigation(name), m_Slope(u"Slope", 0.0f, FLT_MAX, 0.0f, kNavigationFlags),
      m_Gate(u"Gate", true, kNavigationFlags)
{
    AddProperties({&m_Slope, &m_Gate});
}

bool CNavigationLocal::IsTerrainPassable(uint32_t col, uint32_t row)
{
    if (!CNavigation::IsTerrainPassable(col, row))
        return false;
    const float limit = m_Slope.Get();
    // A limit of 0 switches the slope rule off; it does not demand flat ground.
    return limit == 0.0f || !(GetMapCellSlope(*GetMap(), col, row) > limit);
}

// Settles the question for a whole entity type where it can, which spares PrepareSnapshot the walk
// over its instances. A navigable location passes before the kind is considered.
uint8_t CNavigationLocal::GetOccupantTypeRule(CEntity& entity)
{
    if (auto* terrain = dynamic_cast<CComponentLocationTerrain*>(CComponentLocation::Of(&entity)))
        if (terrain->NavigableProperty().Get())
            return kOccupantPasses;
    const uint32_t kind = entity.GetKind();
    if (kind == kEntityKindGrass || kind == kEntityKindPlant || kind == kEntityKindHeap)
        return kOccupantPasses;
    return kOccupantByInstance;
}

// Judges one instance. A construction outside the defence category blocks as soon as its build
// value is above 0. A defence with a threshold of 100 blocks at 100, or only along its edge if it
// is a gate and Gate is set; at 40 it falls through to the height test. A build value of 0 also
// leaves the decision to the height.
uint8_t CNavigationLocal::GetOccupantRule(CEntity& entity, uint16_t id)
{
    if (entity.GetKind() == kEntityKindConstruction)
        if (const CInstanceBuildState* build = FindBuildState(entity))
        {
            const float value = build->GetBuildValue(id);
            if (value > 0.0f)
            {
                if (!IsDefenseCategory(entity))
                    return kOccupantBlocks;
                if (value >= build->GetBuildThreshold(id))
                    return IsGateEntity(entity) && m_Gate.Get() ? kOccupantGateEdge : kOccupantBlocks;
                // A defence still being built lets walkers through: the height rule decides.
            }
        }
    if (auto* height = FindComponentAs<CComponentAttribute>(&entity, kNavigationKindHeight))
        if (height->GetEffectiveValue(id) >= kNavigationBlockingHeight)
            return kOccupantBlocks;
    return kOccupantPasses;
}

// ---- Snapshot and labelling ---------------------------------------------------------------------

void CNavigation::PrepareSnapshot()
{
    // Copies what the labelling needs from map and entities, so that the worker calls into
    // neither. It overwrites tables the worker reads, so no region job may be running. Without map
    // information it returns with the former snapshot unchanged.
    CLocationMapInfo info;
    if (!GetLocationMapInfo(m_Map, info))
        return;
    if (m_Passability == nullptr)
        m_Passability = std::make_unique<CPassability>();
    CPassability& snapshot = *m_Passability;
    CRegionBounds bounds;
    bounds.width = info.width;
    bounds.height = info.height;
    bounds.minCol = info.minCol;
    bounds.maxCol = std::min(info.maxCol, info.width > 0 ? info.width - 1 : 0);
    bounds.minRow = info.minRow;
    bounds.maxRow = std::min(info.maxRow, info.height > 0 ? info.height - 1 : 0);
    const size_t cells = size_t(bounds.width) * bounds.height;
    if (m_TerrainDirty || snapshot.terrain.size() != cells || snapshot.bounds.width != bounds.width)
    {
        // Terrain verdicts are costly and seldom change, so they are kept between runs until
        // m_TerrainDirty or a new grid size asks for them again. Occupant rules are gathered anew
        // each time.
        snapshot.terrain.assign(cells, 0);
        for (uint32_t row = bounds.minRow; row <= bounds.maxRow && row < bounds.height; ++row)
            for (uint32_t col = bounds.minCol; col <= bounds.maxCol && col < bounds.width; ++col)
                snapshot.terrain[size_t(row) * bounds.width + col] = IsTerrainPassable(col, row) ? 1 : 0;
        m_TerrainDirty = false;
    }
    snapshot.bounds = bounds;
    snapshot.objects = nullptr;
    snapshot.typeRules.clear();
    snapshot.instanceRules.clear();
    snapshot.gateEdges.clear();
    if (!HasLocalRules())
        return;
    std::vector<uint32_t>& layer = m_Map->GetOccupancyLayer(kOccupancyObjects);
    if (layer.size() < cells)
        return;
    // This points into the map's own layer and is no copy: the worker sees later moves of
    // occupants, and the layer must neither be freed nor resized while a job runs.
    snapshot.objects = layer.data();
    const std::vector<CEntityBase*>& table = GetEntityTypeTable();
    snapshot.typeRules.assign(table.size(), kOccupantPasses);
    snapshot.instanceRules.resize(table.size());
    for (size_t type = 0; type < table.size(); ++type)
    {
        CEntity* entity = table[type] != nullptr ? table[type]->AsInstanceEntity() : nullptr;
        if (entity == nullptr)
            continue;
        CComponentLocation* location = CComponentLocation::Of(entity);
        // Types that claim no cells on the objects' layer cannot appear in its words, so their
        // rule stays at passing and their instances are not walked.
        if (location == nullptr || location->GetOccupancyLayer() != int32_t(kOccupancyObjects))
            continue;
        const uint8_t rule = GetOccupantTypeRule(*entity);
        snapshot.typeRules[type] = rule;
        if (rule != kOccupantByInstance)
            continue;
        const std::vector<uint16_t>& ids = entity->GetUsedIds();
        std::vector<uint8_t>& rules = snapshot.instanceRules[type];
        // The ids are taken to be ascending, so the last one gives the size: ids 0, 3 and 7 make 8
        // entries, and the unused ones between them pass.
        rules.assign(ids.empty() ? 0 : size_t(ids.back()) + 1, kOccupantPasses);
        auto* footprint = dynamic_cast<CComponentLocationFootprint*>(location);
        for (uint16_t id : ids)
        {
            uint8_t own = GetOccupantRule(*entity, id);
            if (own == kOccupantGateEdge)
            {
                // A gate without a footprint has no edge to block and passes. For the others,
                // cells off the grid are skipped, because their index would land on another row:
                // with width 100, column 100 of row 2 gives 300, which is column 0 of row 3.
                if (footprint == nullptr)
                    own = kOccupantPasses;
                else
                    for (const GridCell& cell : footprint->GetCellsAtPosition(id).Cells())
                        if (cell.x < bounds.width && cell.y < bounds.height &&
                            footprint->IsCellOnEdge(id, cell.x, cell.y))
                            snapshot.gateEdges.push_back(cell.y * bounds.width + cell.x);
            }
            rules[id] = own;
        }
    }
    // IsOccupantPassable looks cells up by binary search, which needs them in ascending order.
    std::sort(snapshot.gateEdges.begin(), snapshot.gateEdges.end());
}

std::shared_ptr<CRegionGrid> CNavigation::Label(const std::atomic<bool>* cancel)
{
    // Runs on a worker for the region job, or on the main thread from RebuildRegions and when no
    // worker takes the job. It uses m_Builder and the kept bytes without a lock, so two runs must
    // not overlap. Null means there is no snapshot or the run was cancelled.
    if (m_Passability == nullptr)
        return nullptr;
    const CPassability& snapshot = *m_Passability;
    const CRegionBounds& bounds = snapshot.bounds;
    const size_t cells = size_t(bounds.width) * bounds.height;
    const uint32_t last = std::min(bounds.maxCol, bounds.width > 0 ? bounds.width - 1 : 0);
    // The number of scanned bytes per row, 0 when the bounds are empty. Comparing and copying only
    // this part leaves out the columns that FillRow does not write.
    const size_t span = cells != 0 && bounds.minCol <= last ? size_t(last - bounds.minCol) + 1 : 0;
    // Most minutes nothing a walker minds has changed: the bytes are compared with the last run's
    // first, which costs a fraction of labelling them again.
    if (m_LabelledGrid != nullptr && m_LabelledBytes.size() == cells && IsSameRegionBounds(m_LabelledBounds, bounds))
    {
        std::vector<uint8_t> bytes(bounds.width, 0);
        bool same = true;
        for (uint32_t row = bounds.minRow; row <= bounds.maxRow && row < bounds.height && same; ++row)
        {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
                return nullptr;
            snapshot.FillRow(row, bytes.data());
            same = std::memcmp(bytes.data() + bounds.minCol,
                               m_LabelledBytes.data() + size_t(row) * bounds.width + bounds.minCol, span) == 0;
        }
        if (same)
        {
            // As a finished run leaves them.
            m_Builder.unitCount.store(CRegionBuilder::GetUnitCount(bounds), std::memory_order_relaxed);
            m_Builder.unitCounter.store(CRegionBuilder::GetUnitCount(bounds), std::memory_order_relaxed);
            // The same grid object is handed out again, so a grid must not be modified once Label
            // has returned it.
            return m_LabelledGrid;
        }
    }
    // The kept grid goes before its bytes are overwritten. If the run is cancelled halfway, the
    // null pointer makes the next call label everything instead of comparing with half-written
    // bytes.
    m_LabelledGrid.reset();
    m_LabelledBytes.assign(cells, 0);
    // Each labelling fills a new grid, since route jobs may still be reading the previous one
    // through their own shared pointer.
    auto grid = std::make_shared<CRegionGrid>();
    grid->width = bounds.width;
    grid->height = bounds.height;
    grid->cells.resize(cells);
    uint8_t* kept = m_LabelledBytes.data();
    const bool done = m_Builder.Run(
        bounds,
        [&snapshot, &bounds, kept, span](uint32_t row, uint8_t* bytes) {
            snapshot.FillRow(row, bytes);
            std::memcpy(kept + size_t(row) * bounds.width + bounds.minCol, bytes + bounds.minCol, span);
        },
        grid->cells.data(), cancel);
    if (!done)
        return nullptr;
    m_LabelledBounds = bounds;
    m_LabelledGrid = grid;
    return grid;
}

std::shared_ptr<const CRegionGrid> CNavigation::GetRegionGrid() const
{
    // The copy made under the lock keeps the grid alive for the caller, even if Publish replaces
    // it a moment later.
    CLockGuard<CLock> guard(m_PublishLock);
    return m_Published;
}

void CNavigation::Publish(std::shared_ptr<const CRegionGrid> grid)
{
    if (grid != nullptr)
    {
        // The warning appears when the labels first run out and not again for each labelling that
        // does so; one that fits re-arms it. Publishing null leaves this state as it was.
        const bool ranOut = m_Builder.HasRunOutOfLabels();
        if (ranOut && !m_LabelsRanOut)
            PrintLog(kLogWarning, u"%ls : more than %u areas to label, the rest join no region", GetPathText().c_str(),
                     kRegionLabelLimit);
        m_LabelsRanOut = ranOut;
    }
    std::shared_ptr<const CRegionGrid> old;
    {
        CLockGuard<CLock> guard(m_PublishLock);
        old = std::move(m_Published);
        m_Published = std::move(grid);
    }
    // The old grid goes outside the lock (a route job may still hold it).
}

uint32_t CNavigation::GetCellRegion(uint32_t col, uint32_t row) const
{
    // Reads m_Published without the lock, which holds only on the thread that publishes. Other
    // threads have to use GetRegionGrid.
    const CRegionGrid* grid = m_Published.get();
    if (grid == nullptr || grid->cells.empty())
        return 0xFFFF;
    return grid->At(col, row);
}

// Labels at once on the calling thread and publishes before it returns. Cancelling comes first,
// because the worker would share the snapshot and the builder. On failure the grid published
// before stays in place.
bool CNavigation::RebuildRegions()
{
    CancelJobs();
    BindMap();
    m_Builder.unitCounter.store(0, std::memory_order_relaxed);
    m_Builder.unitCount.store(0, std::memory_order_relaxed);
    if (m_Map == nullptr || IsMapWaiting())
        return false;
    RefreshNavigationSnapshot(this, m_Map, true);
    PrepareSnapshot();
    std::shared_ptr<CRegionGrid> grid = Label(nullptr);
    if (grid == nullptr)
        return false;
    Publish(std::move(grid));
    return true;
}

// ---- Region job -------------------------------------------------------------------------------

CNavigationRegionJob::CNavigationRegionJob(CNavigation& navigation)
    : CJob(navigation.GetHandle(), ThreadPriorityNormal, false), m_Navigation(navigation)
{
}

bool CNavigationRegionJob::Run()
{
    if (m_Cancel.load(std::memory_order_relaxed))
        return false;
    std::shared_ptr<CRegionGrid> grid = m_Navigation.Label(&m_Cancel);
    // The flag is tested again after the labelling, since a cancellation may arrive after Label's
    // last look at it. The grid is stored only for a job that was not cancelled.
    if (grid == nullptr || m_Cancel.load(std::memory_order_relaxed))
        return false;
    m_Grid = std::move(grid);
    return true;
}

void CNavigationRegionJob::Cancel()
{
    // The flag is raised first, so a labelling in progress can stop at its next check. Relaxed
    // order is enough because the flag guards no other data.
    m_Cancel.store(true, std::memory_order_relaxed);
    CJob::Cancel();
}

bool CNavigation::IsRegionJobBusy() const
{
    if (m_RegionJob == nullptr)
        return false;
    const int32_t state = m_RegionJob->GetState();
    // A job asked to cancel still counts as busy: its worker may be inside Label, using the
    // builder and the snapshot.
    return state == JobQueued || state == JobRunning || state == JobCancelRequested;
}

void CNavigation::ReleaseRegionJob()
{
    if (m_RegionJob == nullptr)
        return;
    CJob* job = m_RegionJob;
    // The member is cleared first, so that whatever asks during the cancellation and deletion
    // finds no region job.
    m_RegionJob = nullptr;
    CHandle handle = job->GetHandle();
    job->Cancel();
    DeleteNode(handle);
}

// Publishes the result of a finished job and then deletes the job. One that failed or was
// cancelled gives no grid, and the regions published before remain in use.
void CNavigation::PollRegionJob()
{
    if (m_RegionJob == nullptr || IsRegionJobBusy())
        return;
    if (m_RegionJob->GetState() == JobDone)
        if (std::shared_ptr<const CRegionGrid> grid = static_cast<CNavigationRegionJob*>(m_RegionJob)->TakeGrid())
            Publish(std::move(grid));
    ReleaseRegionJob();
}

void CNavigation::StartRegionJob()
{
    // While a job is still busy the request is dropped, not queued; a later minute asks again.
    if (IsRegionJobBusy())
        return;
    if (g_NavigationChangeDepth != 0)
    {
        // Labelled from the world as the change leaves it.
        m_RegionJobHeld = true;
        return;
    }
    m_RegionJobHeld = false;
    // A finished job nobody has collected is published and released here, before PrepareSnapshot
    // overwrites the snapshot and m_RegionJob takes the new job.
    PollRegionJob();
    if (m_Map == nullptr)
        BindMap();
    if (m_Map == nullptr || IsMapWaiting())
        return;
    RefreshNavigationSnapshot(this, m_Map, false);
    PrepareSnapshot();
    if (m_Passability == nullptr)
        return;
    auto* job = new CNavigationRegionJob(*this);
    ++m_RegionJobStarts;
    if (job->Start())
    {
        m_RegionJob = job;
        return;
    }
    // No worker to run it: the labelling runs here and now.
    const bool done = job->Run();
    std::shared_ptr<const CRegionGrid> grid = job->TakeGrid();
    CHandle handle = job->GetHandle();
    job->Cancel();
    DeleteNode(handle);
    if (done && grid != nullptr)
        Publish(std::move(grid));
}

// Keeps a plain pointer without owning the job. CancelJobs calls through it, so a job must be
// unregistered before it is deleted. Null and repeated registrations are ignored.
void CNavigation::RegisterRouteJob(CJob* job)
{
    if (job != nullptr && std::find(m_RouteJobs.begin(), m_RouteJobs.end(), job) == m_RouteJobs.end())
        m_RouteJobs.push_back(job);
}

// The job has to leave all three lists: a pointer left among the held jobs would be started later,
// and one among the launched jobs would be waited for.
void CNavigation::UnregisterRouteJob(CJob* job)
{
    m_RouteJobs.erase(std::remove(m_RouteJobs.begin(), m_RouteJobs.end(), job), m_RouteJobs.end());
    m_HeldRouteJobs.erase(std::remove(m_HeldRouteJobs.begin(), m_HeldRouteJobs.end(), job), m_HeldRouteJobs.end());
    m_LaunchedRouteJobs.erase(std::remove(m_LaunchedRouteJobs.begin(), m_LaunchedRouteJobs.end(), job),
                              m_LaunchedRouteJobs.end());
}

// During a change a registered job is only noted, and true then means accepted, not running. An
// unregistered job is started at once even then.
bool CNavigation::StartRouteJob(CJob* job)
{
    if (job == nullptr)
        return false;
    if (g_NavigationChangeDepth != 0 && std::find(m_RouteJobs.begin(), m_RouteJobs.end(), job) != m_RouteJobs.end())
    {
        m_HeldRouteJobs.push_back(job);
        return true;
    }
    return job->Start();
}

namespace
{
bool IsJobBusy(const CJob& job)
{
    // A job asked to cancel does not count here, unlike in IsRegionJobBusy, so WaitForJob does not
    // wait for it.
    const int32_t state = job.GetState();
    return state == JobQueued || state == JobRunning;
}

void WaitForJob(const CJob& job)
{
    // Nothing of the simulation may change before the job is through; a worker that has it
    // finishes it without the main thread.
    while (IsJobBusy(job))
        SleepMicroseconds(20);
}
} // namespace

void CNavigation::SettleJobs()
{
    // Only the jobs set off at the end of the last change: a job withdrawn from the queue since
    // (CancelJobs) reads as queued for ever.
    std::vector<CJob*> launched;
    // Swapping empties the member list before the waiting starts, so each launched job is waited
    // for once.
    launched.swap(m_LaunchedRouteJobs);
    for (CJob* job : launched)
        WaitForJob(*job);
    if (m_RegionJob != nullptr)
    {
        // Waiting and then polling puts the new regions in place before the change begins, so the
        // worker does not read the layer while it is altered.
        WaitForJob(*m_RegionJob);
        PollRegionJob();
    }
}

void CNavigation::LaunchHeldJobs()
{
    std::vector<CJob*> held;
    // The list is taken over as a whole, so a job held again while these are being started goes
    // into the next round and does not disturb this loop.
    held.swap(m_HeldRouteJobs);
    // A job no worker takes stays idle: its route searches when it next looks.
    for (CJob* job : held)
        if (job->Start())
            m_LaunchedRouteJobs.push_back(job);
    if (m_RegionJobHeld)
        StartRegionJob();
}

void BeginNavigationChanges()
{
    // Changes may nest, and only the outermost one settles the jobs. The depth is raised before
    // that, so a job requested during the settling is held.
    if (g_NavigationChangeDepth++ != 0)
        return;
    for (CNavigation* navigation : LiveNavigations())
        navigation->SettleJobs();
}

void EndNavigationChanges()
{
    // An end without a begin is ignored, which keeps the unsigned depth from wrapping. The depth
    // is back at 0 before the launch; otherwise StartRegionJob would hold its job again.
    if (g_NavigationChangeDepth == 0 || --g_NavigationChangeDepth != 0)
        return;
    // A navigation made or destroyed by a launch must not move the list under the loop.
    const std::vector<CNavigation*> live = LiveNavigations();
    for (CNavigation* navigation : live)
        if (std::find(LiveNavigations().begin(), LiveNavigations().end(), navigation) != LiveNavigations().end())
            navigation->LaunchHeldJobs();
}

// Forgets what is held or launched, drops the region job and cancels the route jobs. Those stay
// registered, so their owners can start them again and still have to unregister them.
void CNavigation::CancelJobs()
{
    m_HeldRouteJobs.clear();
    m_LaunchedRouteJobs.clear();
    m_RegionJobHeld = false;
    ReleaseRegionJob();
    for (CJob* job : m_RouteJobs)
        job->Cancel();
}

// ---- Finder slots and paths ---------------------------------------------------------------------

void CNavigation::ClearFinderFlags()
{
    m_SlotInUse.fill(0);
    for (std::atomic<uint8_t>& flag : m_SlotInitialised)
        flag.store(0, std::memory_order_relaxed);
}

// Reserves the lowest free slot from 1 upwards; slot 0 is left for searches without a reservation.
// Clearing the initialised flag makes the new owner's first FindPath reset the finder, which may
// still hold the previous owner's search.
uint8_t CNavigation::AcquireFinderSlot()
{
    const uint32_t count = std::min(GetFinderCount(), kMaxFinderSlots);
    for (uint32_t slot = 1; slot < count; ++slot)
        if (m_SlotInUse[slot] == 0)
        {
            m_SlotInUse[slot] = 1;
            m_SlotInitialised[slot].store(0, std::memory_order_relaxed);
            return static_cast<uint8_t>(slot);
        }
    return kNoFinderSlot;
}

// The caller's own variable is set to kNoFinderSlot, so it cannot go on searching in a slot that
// someone else may have acquired since.
void CNavigation::ReleaseFinderSlot(uint8_t& slot)
{
    if (slot < kMaxFinderSlots)
        m_SlotInUse[slot] = 0;
    slot = kNoFinderSlot;
}

uint32_t CNavigation::GetFinderSlotsInUse() const
{
    uint32_t count = 0;
    for (uint8_t flag : m_SlotInUse)
        count += flag != 0;
    return count;
}

CPathFinder* CNavigation::GetFinder(uint32_t slot)
{
    if (slot >= GetFinderCount() || slot >= kMaxFinderSlots)
        return nullptr;
    // Each slot is used by one thread at a time, and the slot array never moves: making a slot's
    // finder on its first use races with nobody.
    std::unique_ptr<CPathFinder>& finder = m_Finders[slot];
    if (finder == nullptr)
        finder = CreateFinder();
    return finder.get();
}

uint32_t CNavigation::FindPath(uint32_t slot, std::vector<CPathPoint>& out, const CPathPoint& goal,
                               const CPathPoint& start, uint32_t budget)
{
    // Start and goal in one cell need no search: from (3.2, 5.9) to (3.8, 5.1) both truncate to
    // (3, 5), and the goal is the whole path.
    if (std::trunc(start.x) == std::trunc(goal.x) && std::trunc(start.y) == std::trunc(goal.y))
    {
        out.push_back(goal);
        return kPathFound;
    }
    if (std::shared_ptr<const CRegionGrid> grid = GetRegionGrid())
    {
        const auto regionAt = [&grid](float x, float y) -> uint32_t {
            return IsNavigationCellCoordinate(x) && IsNavigationCellCoordinate(y)
                       ? grid->At(static_cast<uint32_t>(x), static_cast<uint32_t>(y))
                       : 0u;
        };
        // A goal in another region, or in none, cannot be reached, so the search is saved. A start
        // in region 0 proves nothing, for instance on a blocked cell or in an area too small to
        // keep its number, and the finder is left to decide.
        const uint32_t region = regionAt(start.x, start.y);
        if (region != 0 && regionAt(goal.x, goal.y) != region)
            return kPathNone;
    }
    CPathFinder* finder = GetFinder(slot);
    if (finder == nullptr)
        return kPathNone;
    if (slot == 0)
    {
        // Slot 0 keeps nothing between calls: the finder is reset each time, and a budget of 1
        // asks for a search without limit.
        finder->Reset(*this, goal, start.x, start.y);
        return finder->Search(out, goal, start, budget == 1 ? kBudgetUnlimited : budget);
    }
    // A reserved slot is reset only at its first search, so later calls find the finder as the
    // last one left it and a long search can be spread over several budgets.
    if (m_SlotInitialised[slot].load(std::memory_order_relaxed) == 0)
    {
        finder->Reset(*this, goal, start.x, start.y);
        m_SlotInitialised[slot].store(1, std::memory_order_relaxed);
    }
    // The product is made in 64 bits and capped at kBudgetUnlimited. In 32 bits, a large budget
    // times the factor could wrap round to a tiny one.
    const uint64_t scaled = uint64_t(budget) * GetBudgetFactor();
    return finder->Search(out, goal, start, static_cast<uint32_t>(std::min<uint64_t>(scaled, kBudgetUnlimited)));
}

std::unique_ptr<CPathFinder> CEntityNavigationHuman::CreateFinder()
{
    return std::make_unique<CPathFinderHuman>();
}

std::unique_ptr<CPathFinder> CEntityNavigationRegion::CreateFinder()
{
    return std::make_unique<CPathFinderRegion>();
}

// ---- Cells around an instance -------------------------------------------------------------------

bool CNavigation::CollectRegionsAround(std::vector<uint16_t>& regions, CEntityBase& entity, uint16_t id)
{
    // Fills the list in ascending order without duplicates, which the lower_bound insertion needs
    // and keeps. The visitor answers false throughout so that all cells are seen. The list is
    // emptied even when no grid is published.
    regions.clear();
    const CRegionGrid* grid = m_Published.get();
    if (grid == nullptr)
        return false;
    VisitCellsAround(entity, id, [&](uint32_t col, uint32_t row) {
        const uint16_t region = grid->At(col, row);
        if (region != 0)
        {
            const auto at = std::lower_bound(regions.begin(), regions.end(), region);
            if (at == regions.end() || *at != region)
                regions.insert(at, region);
        }
        return false;
    });
    return !regions.empty();
}

bool CNavigation::IsNearRegion(int32_t region, CEntityBase& entity, uint16_t id)
{
    const CRegionGrid* grid = m_Published.get();
    if (grid == nullptr)
        return false;
    return VisitCellsAround(entity, id, [&](uint32_t col, uint32_t row) {
        const uint16_t found = grid->At(col, row);
        // A negative region accepts any region at all. Cells of region 0 do not count in either
        // case.
        return found != 0 && (region < 0 || int32_t(found) == region);
    });
}

CEntityNavigationHuman* FindHumanNavigation()
{
    // The generation starts at a value no list is expected to have, so the first call searches.
    // The result, even a null one, then stands until the entity list changes or the navigation
    // found dies.
    static uint64_t generation = UINT64_MAX;
    static CHandle held;
    static CEntityNavigationHuman* found = nullptr;
    if (generation != GetEntityListGeneration() || (found != nullptr && !held.IsAlive()))
    {
        generation = GetEntityListGeneration();
        found = nullptr;
        held = CHandle();
        for (CEntityBase* entity : GetEntityListEntities())
            if (auto* navigation = dynamic_cast<CEntityNavigationHuman*>(entity))
            {
                found = navigation;
                held = CHandle(navigation->GetHandle());
                break;
            }
    }
    // The handle is tested once more because the kept pointer must not be given out after its
    // navigation has died.
    return found != nullptr && held.IsAlive() ? found : nullptr;
}
