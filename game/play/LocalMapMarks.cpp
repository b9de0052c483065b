/*
 * Rebuilds the local map's coloured ground cells from one input record per update. An update first
 * stores "disabled" in the four target nodes without notifying, lets the routines of the current
 * layer fill cell lists and quietly re-enable the nodes they used, then announces every state
 * once. Entity marks come from a clone pool keyed by entity type: a change stamp is taken, areas
 * and constructions claim their clones, and those left untouched since the stamp are disabled. The
 * node lookups, a scratch footprint and a per-instance footprint cache are file-level state shared
 * by these routines and dropped together by `ResetLocalMapMarks`.
 */
#include "game/play/LocalMapMarks.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/TxRender.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/DebugTools.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/world/Map.h"

#include <cmath>

namespace
{
constexpr const char16_t* kOverlayPath = u"/Tarvion/Entity/Local/UI3D/Overlay";
constexpr const char16_t* kAltPath = u"/Tarvion/Input/Alt";

/// A node at a fixed path, looked up again while it does not resolve (data loaded later, a
/// test's tree).
class CMarkNode
{
public:
    // Keeps the pointer, not a copy of the text, so the path must outlive the object; the literals
    // used below do.
    explicit CMarkNode(const char16_t* path) : m_Path(path) {}
    CNode* Get()
    {
        if (!m_Node.IsAlive())
            m_Node = FindNodeAtPath(m_Path);
        return m_Node.As<CNode>();
    }
    // Forces a new search on the next `Get`, even when the old node is still alive in a tree that
    // has been replaced.
    void Reset() { m_Node.Release(); }

private:
    const char16_t* m_Path;
    CHandle m_Node;
};

CMarkNode g_Edition(u"/Tarvion/Entity/Local/UI3D/Area/Edition");
CMarkNode g_EditionWarning(u"/Tarvion/Entity/Local/UI3D/Area/EditionWarning");
CMarkNode g_EditionCritical(u"/Tarvion/Entity/Local/UI3D/Area/EditionCritical");
CMarkNode g_Pool(u"/Tarvion/Entity/Local/UI3D/Area/Pool");
CMarkNode g_MaterialDistance(u"/Tarvion/Entity/Local/UI3D/Area/MaterialDistance");
CMarkNode g_MarkOverlay(kOverlayPath);
CMarkNode g_Alt(kAltPath);

LocalMapMarkSource g_Source = nullptr;
/// The footprint of one construction at a time; kept so that its storage is reused.
CellList g_Footprint;

// Passes a null node through, so lookups can be chained without a check between the steps, as
// `AreaColor` does.
CNode* MarkChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CMeshQZCell* MeshOf(CNode* node)
{
    return dynamic_cast<CMeshQZCell*>(MarkChild(node, u"Mesh"));
}

/// Sets the state without telling anyone; the frame's end announces it once.
void SetStateQuiet(CNode* node, uint32_t state)
{
    // Writes the stored index directly, which skips the notification; each quiet change therefore
    // needs a later `AnnounceState`.
    if (node != nullptr)
        node->StateProperty().GetStoredIndex() = state;
}

// The second half of `SetStateQuiet`. A node disabled at the start of an update and enabled again
// while drawing is announced with its final state only, so listeners do not see it flicker.
void AnnounceState(CNode* node)
{
    if (node != nullptr)
        node->StateProperty().NotifyChanged();
}

/// The mark radius in cells: the second component of the distance material's "MaskDistance".
float ReadMarkRadius()
{
    CNode* material = g_MaterialDistance.Get();
    CProperty* property =
        material != nullptr ? material->FindProperty(CName(u"MaskDistance")).As<CProperty>() : nullptr;
    // Component 1 is read below through a raw float pointer, so the type and count must be checked
    // first. The fallback of 0 means "no radius limit" to the drawing routines, not "draw
    // nothing".
    if (property == nullptr || property->GetComponentType() != ValueTypeF32 || property->GetComponentCount() < 2)
        return 0.0f;
    property->Pull();
    return static_cast<const float*>(property->GetValuePointer())[1];
}

bool IsAltPressed()
{
    CNode* alt = g_Alt.Get();
    CProperty* status = alt != nullptr ? alt->FindProperty(CName(u"Status")).As<CProperty>() : nullptr;
    // The type test is what makes the unchecked cast below valid.
    if (status == nullptr || status->GetType() != ValueTypeEnumeration)
        return false;
    auto* enumeration = static_cast<CPropertyEnumeration*>(status);
    const char16_t* text = enumeration->GetOptionText(enumeration->GetIndex());
    // The null test must come first: a string view cannot be built from a null pointer.
    return text != nullptr && std::u16string_view(text) == u"Pressed";
}

/// Appends a cell as the mesh lists hold it: (b, a).
inline void AppendSwapped(std::vector<U32X2>& list, const GridCell& cell)
{
    // Cell x = 7, y = 3 is stored as {3, 7}.
    list.push_back(U32X2{cell.y, cell.x});
}

/// Whether the cell's centre lies within r of c (always when r is not above 0).
inline bool WithinRadius(const GridCell& cell, float r, F32X2 c)
{
    // Written as a negated "greater than" so that a NaN radius also counts as no limit.
    if (!(r > 0.0f))
        return true;
    // Measures from the cell's middle and includes the rim. With c = (4.5, 5.5) and r = 3, cell
    // (4, 2) has its centre at (4.5, 2.5), so 0 + 9 <= 9 and it is kept; cell (4, 1) gives 16 and
    // is dropped.
    const float dx = static_cast<float>(cell.x) + 0.5f - c.x;
    const float dy = static_cast<float>(cell.y) + 0.5f - c.y;
    return dx * dx + dy * dy <= r * r;
}

// Adds behind what the list already holds, so many instances can share one mesh list; the caller
// clears it beforehand.
void AppendCells(std::vector<U32X2>& list, const std::vector<GridCell>& cells, float r, F32X2 c)
{
    const size_t count = cells.size();
    const GridCell* in = cells.data();
    if (!(r > 0.0f))
    {
        // Sized once and written in place: the whole map's cells pass here every frame.
        const size_t start = list.size();
        list.resize(start + count);
        // Taken after the resize, which may move the storage; only the offset `start` survives
        // that.
        U32X2* out = list.data() + start;
        for (size_t i = 0; i < count; ++i)
            out[i] = U32X2{in[i].y, in[i].x};
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        if (WithinRadius(in[i], r, c))
            AppendSwapped(list, in[i]);
    }
}

/// A construction's footprint as last laid out, with what it was laid out from. Laying out a
/// footprint (a sorted insertion per cell, a mask lookup per cell) costs several times the copy of
/// its cells, and buildings seldom move, so each instance's cells are laid out again only when
/// its placement, size or mask differ, or after kFootprintRefreshFrames frames in any case (a
/// mask read again in place keeps its list).
struct CFootprintEntry
{
    PlacementRecord at;
    U32X2 size{0, 0};
    // Compared by address and never read through the entry, so an edit in place that keeps the
    // size goes unnoticed until the periodic refresh.
    const CellList* mask = nullptr;
    uint32_t maskSize = 0;
    uint64_t frame = 0;
    // False in a slot that has just been added, which forces its first layout.
    bool valid = false;
    std::vector<GridCell> cells;
};
// A footprint laid out at count 100 is reused up to 163 and laid out again at 164, when the
// difference reaches 64.
constexpr uint64_t kFootprintRefreshFrames = 64;
/// Indexed by entity type id, then instance id: bounded by the entities' CountLimits.
std::vector<std::vector<CFootprintEntry>> g_FootprintCache;
// Counts the passes of `DrawConstructionMarks` that find their pool and type, not rendered frames,
// so a footprint does not age while no marks are drawn.
uint64_t g_FootprintFrame = 0;

// Exact comparison on purpose: the slightest move or turn can change which cells are covered, and
// a needless layout costs only time.
bool SamePlacement(const PlacementRecord& a, const PlacementRecord& b)
{
    return a.x == b.x && a.y == b.y && a.height == b.height && a.angle == b.angle;
}

/// The clone of an entity: tagged with the whole-entity handle; emptied, coloured and given its
/// material. Null when the pool gives none.
CNode* PrepareClone(CGroupClone& pool, CEntity& entity, const F32X3& color, const char16_t* material)
{
    // The tag holds the entity type and no instance, so an entity asks for the same tag every
    // frame and all its instances share one clone.
    const int32_t tag = static_cast<int32_t>(MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId));
    CNode* clone = pool.AcquireByTag(tag).As<CNode>();
    if (clone == nullptr)
        return nullptr;
    // Tested only after the clone is acquired, so that the clone which showed the entity's last
    // instance is switched off here. The null result tells the caller to skip the entity.
    if (entity.GetUsedIds().empty())
    {
        clone->SetState(kStateDisabled);
        return nullptr;
    }
    // Emptied without notifying and keeping its capacity; `FinishClone` notifies once the new
    // cells are in.
    if (CMeshQZCell* mesh = MeshOf(clone))
        mesh->CellProperty().GetStored().clear();
    if (auto* render = dynamic_cast<CTxRender*>(MarkChild(clone, u"Render")))
        render->ColorProperty().Set(color);
    if (auto* type = dynamic_cast<CSwitch*>(MarkChild(clone, u"MaterialType")))
    {
        if (type->CursorProperty().Get() != material)
            type->CursorProperty().Set(material);
    }
    return clone;
}

// Call after the last cell is appended. The mesh is notified before the clone is enabled, so a
// clone that was hidden does not appear with its earlier cells.
void FinishClone(CNode* clone)
{
    if (CMeshQZCell* mesh = MeshOf(clone))
        mesh->CellProperty().NotifyChanged();
    if (clone->GetStateIndex() != kStateEnabled)
        clone->SetState(kStateEnabled);
}

/// The colour of an area entity: "Portrait/Color" beside it, else white.
F32X3 AreaColor(CEntity& entity)
{
    CNode* parent = entity.GetParent();
    CNode* color = MarkChild(MarkChild(parent, u"Portrait"), u"Color");
    CProperty* value = color != nullptr ? color->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // Covers a missing portrait, colour node or value as well as another value type, and guards
    // the cast below.
    if (value == nullptr || value->GetType() != ValueTypeF32X3)
        return F32X3{1.0f, 1.0f, 1.0f};
    return static_cast<CPropertyF32X3*>(value)->Get();
}

/// A construction's placement for its marks: its own, its container's when that stands on the same
/// map, else none.
PlacementRecord MarkPlacement(CComponentLocation& location, uint16_t id)
{
    // Follows one level of containment only: the holder's stored position is used even if the
    // holder is itself contained.
    const uint32_t container = location.GetContainer(id);
    if (container == kNoInstanceHandle)
        return location.GetPosition(id);
    CEntity* holder = ResolveLiveInstanceEntity(container);
    CComponentLocation* outer = holder != nullptr ? CComponentLocation::Of(holder) : nullptr;
    // Positions are relative to a map, so a holder on another map would put the marks at unrelated
    // cells.
    if (outer == nullptr || outer->GetMap() != location.GetMap())
        return PlacementRecord{};
    return outer->GetPosition(HandleInstanceId(container));
}

// Leaves its result in the shared `g_Footprint`, which the next call overwrites, so the caller
// must copy it first. The class-qualified call bypasses overrides of `GetCells` in derived
// location classes.
void FootprintCells(CComponentLocation& location, uint16_t id, const PlacementRecord& at)
{
    g_Footprint.Clear();
    // The plain footprint: marks show the whole of each building, also where it shares cells.
    if (auto* footprint = dynamic_cast<CComponentLocationFootprint*>(&location))
        footprint->CComponentLocationFootprint::GetCells(id, g_Footprint, at.x, at.y, at.angle);
    else
        location.GetCells(id, g_Footprint, at.x, at.y, at.angle);
}

// Gives the live list of the mesh for writing in place; changes stay unannounced until
// `NotifyCells` or `FinishClone` runs. Null without a "Mesh" child of the right type.
std::vector<U32X2>* StoredCells(CNode* node)
{
    CMeshQZCell* mesh = MeshOf(node);
    return mesh != nullptr ? &mesh->CellProperty().GetStored() : nullptr;
}

void NotifyCells(CNode* node)
{
    if (CMeshQZCell* mesh = MeshOf(node))
        mesh->CellProperty().NotifyChanged();
}

void DrawEntityMarks(float r, F32X2 c, uint32_t selection, uint32_t editedArea)
{
    // Must be taken before any clone is acquired, since clones are judged against it afterwards; a
    // later stamp would make this frame's clones look stale.
    const uint64_t stamp = NextChangeStamp();
    DrawAreaMarks(r, c, selection, editedArea);
    DrawConstructionMarks(r, c);
    // Areas and constructions share the pool, so this waits for both. Between the two draws it
    // would hide construction clones that are still needed.
    HideUntouchedAreaMarks(stamp);
    SetStateQuiet(g_Pool.Get(), kStateEnabled);
}

/// The footprint check of the building being placed.
void GradeFootprint(CLocalMapMarkInput& input)
{
    // The order matches the results 0, 1 and 2 of `GradeFootprintCell`, which index `lists`
    // directly.
    CNode* nodes[3] = {g_Edition.Get(), g_EditionWarning.Get(), g_EditionCritical.Get()};
    std::vector<U32X2>* lists[3] = {StoredCells(nodes[0]), StoredCells(nodes[1]), StoredCells(nodes[2])};
    for (std::vector<U32X2>* list : lists)
    {
        // Cleared before the map is looked up, so that without a map the nodes show nothing
        // instead of the last building's cells.
        if (list != nullptr)
            list->clear();
    }
    CComponentLocation* location = CComponentLocation::Of(input.blueprint);
    // The map the building would stand on: its location's (the local map).
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    if (map != nullptr)
    {
        float tolerance = 0.0f;
        // Half the slope value is allowed either way from the mean height; 0 or less, or a
        // location that is not terrain-based, turns the height test off.
        if (auto* terrain = dynamic_cast<CComponentLocationTerrain*>(location))
            tolerance = terrain->SlopeProperty().Get().x * 0.5f;
        float reference = 0.0f;
        if (tolerance > 0.0f)
        {
            double sum = 0.0;
            for (const GridCell& cell : *input.cellSet)
                sum += map->GetCellHeight(static_cast<int32_t>(cell.x), static_cast<int32_t>(cell.y));
            // The division relies on a non-empty cell set, which the caller checks. With a slope
            // value of 2 the tolerance is 1: heights 3, 4, 5 have mean 4 and all fit, while 1, 4,
            // 4 have mean 3 and the first cell, 2 away, fails.
            reference = static_cast<float>(sum / input.cellSet->Size());
        }
        for (const GridCell& cell : *input.cellSet)
        {
            const auto col = static_cast<int32_t>(cell.x), row = static_cast<int32_t>(cell.y);
            // Cells outside the playable part get no mark at all, although their heights have
            // counted in the mean.
            if (!map->IsPlayable(col, row))
                continue;
            const uint32_t object = map->GetOccupant(kOccupancyObjects, col, row);
            CEntity* occupant = object != kFreeCell ? ResolveInstanceEntity(object) : nullptr;
            // Clear means that no area claims the cell and no construction stands on it. Objects
            // of other kinds do not count against it, nor does an occupant whose handle no longer
            // resolves.
            const bool clear = map->GetOccupant(kOccupancyAreas, col, row) == kFreeCell &&
                               (occupant == nullptr || occupant->GetKind() != kEntityKindConstruction);
            // Asked without an instance id, as the check is for the blueprint and not for a
            // building already standing.
            bool fits = location->IsCellAllowed(kNoInstanceId, cell.x, cell.y);
            if (fits && tolerance > 0.0f)
                fits = std::fabs(map->GetCellHeight(col, row) - reference) <= tolerance;
            std::vector<U32X2>* list = lists[GradeFootprintCell(fits, clear, input.planPlaceable)];
            if (list != nullptr)
                AppendSwapped(*list, cell);
        }
    }
    for (CNode* node : nodes)
    {
        NotifyCells(node);
        SetStateQuiet(node, kStateEnabled);
    }
}

/// The cells of the area being drawn or edited, brush applied, into the cell set and "Edition".
void PreviewArea(CLocalMapMarkInput& input)
{
    // This is the play state's own set, rebuilt from nothing on each update: the area's stored
    // cells first, then the brush. Brush strokes thus do not pile up here; they last only once
    // they are in the area itself.
    CellList& cells = *input.cellSet;
    cells.Clear();
    if (input.editedArea != kNoInstanceHandle)
    {
        if (auto* area = dynamic_cast<CArea*>(ResolveLiveInstanceEntity(input.editedArea)))
        {
            for (const GridCell& cell : area->GetLocation().GetCellList(HandleInstanceId(input.editedArea)))
                cells.InsertCellSorted(cell);
        }
    }
    constexpr uint32_t kEditionBrush = 3;
    if (input.areaEdition == kEditionBrush && input.brushCells != nullptr && !input.brushCells->empty())
    {
        // Read once before the loop, so one pass of the brush either adds or removes throughout.
        const bool erase = IsAltPressed();
        for (const GridCell& cell : *input.brushCells)
        {
            if (erase)
                cells.RemoveCellSorted(cell);
            else
                cells.InsertCellSorted(cell);
        }
    }
    // "Edition" was disabled at the start of the update and stays so here, which keeps its old
    // list from showing.
    if (cells.Empty())
        return;
    CNode* edition = g_Edition.Get();
    if (std::vector<U32X2>* list = StoredCells(edition))
    {
        list->clear();
        for (const GridCell& cell : cells)
            AppendSwapped(*list, cell);
        NotifyCells(edition);
        SetStateQuiet(edition, kStateEnabled);
    }
}
}

// A cell that fits and is clear gets 0 whatever the plan says. Otherwise a placeable plan softens
// every problem to 1; in a failing plan a cell that fits but is taken gets 1, and one that does
// not fit gets 2 even when clear.
uint32_t GradeFootprintCell(bool fits, bool clear, bool planPlaceable)
{
    if (fits && clear)
        return 0;
    if (planPlaceable)
        return 1;
    return fits ? 1 : 2;
}

void DrawAreaMarks(float r, F32X2 c, uint32_t selection, uint32_t editedArea)
{
    auto* pool = dynamic_cast<CGroupClone*>(g_Pool.Get());
    CNodeType* type = FindNodeType(CName(u"Entity:Area")).As<CNodeType>();
    if (pool == nullptr || type == nullptr)
        return;
    const char16_t* material = r > 0.0f ? u"Distance" : u"_Default";
    // A copy: acquiring clones makes nodes, and no node may move the list under the walk.
    const std::vector<CHandle> entities = type->GetInstances();
    for (const CHandle& handle : entities)
    {
        auto* area = dynamic_cast<CArea*>(handle.As<CNode>());
        if (area == nullptr)
            continue;
        CNode* clone = PrepareClone(*pool, *area, AreaColor(*area), material);
        if (clone == nullptr)
            continue;
        std::vector<U32X2>* list = StoredCells(clone);
        if (list != nullptr)
        {
            for (uint16_t id : area->GetUsedIds())
            {
                const uint32_t instance = area->GetInstanceHandle(id);
                // Leaves the edited area to `PreviewArea`, which shows it with the brush applied;
                // drawn here too, erased cells would still appear covered.
                if (instance == selection || instance == editedArea)
                    continue;
                AppendCells(*list, area->GetLocation().GetCellList(id).Cells(), r, c);
            }
        }
        FinishClone(clone);
    }
}

void DrawConstructionMarks(float r, F32X2 c)
{
    auto* pool = dynamic_cast<CGroupClone*>(g_Pool.Get());
    CNodeType* type = FindNodeType(CName(u"Entity:Construction")).As<CNodeType>();
    if (pool == nullptr || type == nullptr)
        return;
    const char16_t* material = r > 0.0f ? u"Distance" : u"";
    // Advanced once per pass, before the walk, so all entries of a pass are aged against the same
    // count.
    ++g_FootprintFrame;
    const std::vector<CHandle> entities = type->GetInstances();
    for (const CHandle& handle : entities)
    {
        auto* entity = dynamic_cast<CEntity*>(handle.As<CNode>());
        if (entity == nullptr)
            continue;
        CNode* clone = PrepareClone(*pool, *entity, F32X3{0.5f, 0.5f, 0.5f}, material);
        if (clone == nullptr)
            continue;
        std::vector<U32X2>* list = StoredCells(clone);
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (list != nullptr && location != nullptr)
        {
            auto* footprint = dynamic_cast<CComponentLocationFootprint*>(location);
            auto* building = dynamic_cast<CComponentLocationBuilding*>(location);
            const U32X2 size = footprint != nullptr ? footprint->SizeProperty().Get() : U32X2{0, 0};
            const uint16_t typeId = entity->GetEntityTypeId();
            // The outer table grows before a reference into it is taken, because growing moves the
            // inner lists; the same order holds for `entries` and `entry` below.
            if (g_FootprintCache.size() <= typeId)
                g_FootprintCache.resize(size_t(typeId) + 1);
            std::vector<CFootprintEntry>& entries = g_FootprintCache[typeId];
            for (uint16_t id : entity->GetUsedIds())
            {
                if (entries.size() <= id)
                    entries.resize(size_t(id) + 1);
                CFootprintEntry& entry = entries[id];
                const PlacementRecord at = MarkPlacement(*location, id);
                // A building's mask belongs to the instance and takes precedence over the mask its
                // footprint component holds for all instances.
                const CellList* mask = building != nullptr    ? &building->GetFootprintMask(id)
                                       : footprint != nullptr ? &footprint->GetMaskCells()
                                                              : nullptr;
                const uint32_t maskSize = mask != nullptr ? mask->Size() : 0;
                // A location without a footprint component offers no size or mask to compare, so
                // its cells are laid out on every pass.
                if (!entry.valid || footprint == nullptr || !SamePlacement(entry.at, at) || entry.size.x != size.x ||
                    entry.size.y != size.y || entry.mask != mask || entry.maskSize != maskSize ||
                    g_FootprintFrame - entry.frame >= kFootprintRefreshFrames)
                {
                    FootprintCells(*location, id, at);
                    entry.cells.assign(g_Footprint.begin(), g_Footprint.end());
                    entry.at = at;
                    entry.size = size;
                    entry.mask = mask;
                    entry.maskSize = maskSize;
                    entry.frame = g_FootprintFrame;
                    entry.valid = true;
                }
                // The cache holds whole footprints and the radius is applied to the copy, so
                // moving the pointer does not invalidate any entry.
                AppendCells(*list, entry.cells, r, c);
            }
        }
        FinishClone(clone);
    }
}

void HideUntouchedAreaMarks(uint64_t stamp)
{
    if (auto* pool = dynamic_cast<CGroupClone*>(g_Pool.Get()))
        pool->DisableUntouched(stamp);
}

void UpdateLocalMapMarks(CLocalMapMarkInput& input)
{
    // Returns before any node is touched, so the marks keep the state of the last enabled update.
    if (!input.enabled)
        return;
    CNode* states[4] = {g_Edition.Get(), g_EditionCritical.Get(), g_EditionWarning.Get(), g_Pool.Get()};
    for (CNode* node : states)
        SetStateQuiet(node, kStateDisabled);

    // The debug overlay is not one of the four nodes above: it is switched off here on any other
    // layer, and only when it is not off already, to avoid repeated state changes.
    if (input.layer == kMarkLayerDebug)
    {
        CEntityLocal* map = GetEntityLocal();
        UpdateDebugOverlay(kOverlayPath, map != nullptr ? map->SizeProperty().Get().y : 0u);
    }
    else if (CNode* overlay = g_MarkOverlay.Get(); overlay != nullptr && overlay->GetStateIndex() != kStateDisabled)
        overlay->SetState(kStateDisabled);

    if (input.layer == kMarkLayerBuilding)
    {
        DrawEntityMarks(ReadMarkRadius(), input.centre, input.selection, input.editedArea);
        // The emptiness test also protects the mean height in `GradeFootprint`, which divides by
        // the number of cells.
        if (input.cellSet != nullptr && !input.cellSet->Empty() && input.blueprint != nullptr &&
            input.userMode == kUserModeBuild)
            GradeFootprint(input);
    }
    else if (input.layer == kMarkLayerArea)
    {
        DrawEntityMarks(ReadMarkRadius(), input.centre, input.selection, input.editedArea);
        if (input.cellSet != nullptr &&
            (input.userMode == kUserModeAreaCreation || input.userMode == kUserModeAreaEdition))
            PreviewArea(input);
    }

    // Runs on every layer, also when nothing was drawn, since the quiet disabling above must be
    // announced too.
    for (CNode* node : states)
        AnnounceState(node);
}

void UpdateLocalMapMarks()
{
    if (g_Source == nullptr)
        return;
    // A fresh record each time: whatever the source leaves unset has its default, and `enabled`
    // defaults to false.
    CLocalMapMarkInput input;
    g_Source(input);
    UpdateLocalMapMarks(input);
}

void SetLocalMapMarkSource(LocalMapMarkSource source)
{
    g_Source = source;
}

// The installed source is kept, so updates carry on and look their nodes up again.
void ResetLocalMapMarks()
{
    for (CMarkNode* node :
         {&g_Edition, &g_EditionWarning, &g_EditionCritical, &g_Pool, &g_MaterialDistance, &g_MarkOverlay, &g_Alt})
        node->Reset();
    g_Footprint.Clear();
    // The entries hold mask addresses from the old tree; a new mask at a reused address could
    // otherwise pass for the old one.
    g_FootprintCache.clear();
}
