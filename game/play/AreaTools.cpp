/*
 * Turns pointer strokes on the local map into sets of grid cells and applies them, either as work
 * orders on what occupies the cells or as cells added to or removed from an area. A press starts
 * the brush, moves reshape the brush and the lasso outline, and the release converts the brush
 * into cells that go to `ApplyActionToCells` or `ApplyCellsToArea` by user mode. `SetUpAreaTools`
 * and `TakeDownAreaTools` must be paired around a mode, as they hold the event subscriptions and
 * switch local picking off and on. The brush, the cell set, the edited area and the destroy flag
 * are shared by these steps.
 */
#include "game/play/AreaTools.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Ui.h"
#include "game/app/State.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/play/BuildTools.h"
#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/play/WatchedInstance.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Task.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// Set by an Alt press and cleared by its release or by entering the tool. Work orders read it to
// cancel instead of create; the area modes read the Alt key itself when the stroke is applied.
bool g_Destroy = false;
// The shape the current stroke was begun in. `OnTerrainPick` compares it with the play state's
// shape on each pick and drops the stroke when they differ.
uint32_t g_StrokeShape = kAreaShapePoly;
/// Kept for the process: a static object's destructor would reach into entities already gone.
CWatchedInstance& EditedArea()
{
    static CWatchedInstance* s_Area = new CWatchedInstance();
    return *s_Area;
}

// These two limits apply only when the world has no U32 property at the limit's path; see
// `ReadU32Limit`.
constexpr uint32_t kDefaultCircleRadiusMax = 8;
constexpr uint32_t kDefaultSquareSideMax = 16;
// In cells, measured from the middle of the pressed cell: while the pointer is no farther away
// than this, a circle stroke changes neither brush nor outline.
constexpr float kCircleDeadZone = 0.25f;
/// Keeps the rim direction finite when the pointer sits on the centre.
constexpr float kRimEpsilon = 1.0f / 8388608.0f;
// Tied to the step of pi / 8 in `AppendRing`: 16 steps of pi / 8 make the full turn of 2 pi.
// Changing one without the other leaves the ring open or overlapping.
constexpr uint32_t kRingPoints = 16;

constexpr const char16_t* kTipTaskCountLimit = u"/Tarvion/Localization/InGameTip/WarningTaskCountLimit";
constexpr const char16_t* kTipNoSuitableCell = u"/Tarvion/Localization/InGameTip/WarningAreaNoSuitableCell";
constexpr const char16_t* kTipCellLimit = u"/Tarvion/Localization/InGameTip/WarningAreaCellLimit";

// Pointer happenings of `Tx:Pick` and `Input` ("None", "Press", "Release", "Enter", "Move", ...).
constexpr uint32_t kLassoPress = 1;
constexpr uint32_t kLassoRelease = 2;
constexpr uint32_t kLassoMove = 4;

// Accepts a null parent and returns null for it, so lookups can be chained without a test between
// them.
CNode* Child(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CNode* LassoModeNode()
{
    static CKeptNode s_Node(u"/Tarvion/GUI/Property/Main/LassoMode");
    return s_Node.Get();
}

CNode* LassoNode()
{
    static CKeptNode s_Node(u"/Tarvion/Entity/Local/UI3D/Property/Lasso");
    return s_Node.Get();
}

CShapeSpline* LassoSpline()
{
    return dynamic_cast<CShapeSpline*>(Child(LassoNode(), u"Spline"));
}

CTx* CursorMarker()
{
    static CKeptNode s_Node(u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Cursor/Tx");
    return dynamic_cast<CTx*>(s_Node.Get());
}

CInput* KeyInput(const char16_t* path)
{
    return dynamic_cast<CInput*>(FindNodeAtPath(path).As<CNode>());
}

bool IsKeyHeld(const char16_t* path)
{
    CInput* input = KeyInput(path);
    return input != nullptr && input->StatusProperty().GetIndex() == InputStatusPressed;
}

void SetNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

// Falls back when the node is missing, has no `Value` property or holds another type than U32. A
// stored 0 is returned as it is, so callers that cannot work with 0 must raise it themselves.
uint32_t ReadU32Limit(const char16_t* path, uint32_t otherwise)
{
    CNode* node = FindNodeAtPath(path).As<CNode>();
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (value == nullptr || value->GetType() != ValueTypeU32)
        return otherwise;
    return static_cast<CPropertyU32*>(value)->Get();
}

// Copies `g_Destroy` into the lasso's `Destroy` node. The flag and the property are separate
// values, so code that changes the flag has to call this afterwards.
void WriteDestroyFlag()
{
    CNode* node = Child(LassoNode(), u"Destroy");
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (value != nullptr && value->GetType() == ValueTypeBool)
        value->SetBool(g_Destroy);
}

CStateGamePlay* LassoPlay()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

uint32_t CurrentMode()
{
    CStateGamePlay* play = LassoPlay();
    return play != nullptr ? play->UserModeProperty().GetIndex() : kUserModeNone;
}

uint32_t CurrentShape()
{
    CStateGamePlay* play = LassoPlay();
    return play != nullptr ? play->AreaEditionProperty().GetIndex() : kAreaShapePoly;
}

uint32_t CurrentSelection()
{
    CStateGamePlay* play = LassoPlay();
    return play != nullptr ? play->GetSelection() : kNoInstanceHandle;
}

void SetUserMode(uint32_t mode)
{
    if (CStateGamePlay* play = LassoPlay())
        play->UserModeProperty().SetIndex(mode);
}

/// Selection with a selection, else None: where a tool that cannot start falls back to.
void FallBackFromTool()
{
    SetUserMode(CurrentSelection() != kNoInstanceHandle ? kUserModeSelection : kUserModeNone);
}

/// The local map, as the locations find it.
CEntityLocal* LassoMap()
{
    return dynamic_cast<CEntityLocal*>(GetCurrentLocationMap(kLocationKindLocal));
}

bool IsLassoMapReady()
{
    CEntityLocal* local = LassoMap();
    return local != nullptr && local->IsMapReady();
}

CStateGamePlayView* LocalPlay()
{
    return GetStateGamePlayLocalNode().As<CStateGamePlayView>();
}

void EnableLocalPlay()
{
    if (CNode* local = GetStateGamePlayLocalNode().As<CNode>())
        local->SetState(kStateEnabled);
}

// Only lowers the speed: one at or below normal is left as it is, so entering a tool never speeds
// the game up.
void SlowToNormal()
{
    CStateGamePlay* play = LassoPlay();
    if (play != nullptr && play->TimeSpeedProperty().GetIndex() > kTimeSpeedNormal)
        play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
}

void SetLocalLayer(const char16_t* layer)
{
    if (CStateGamePlayView* local = LocalPlay())
        local->LayerProperty().SetIndex(local->LayerProperty().FindOptionIndex(layer));
}

/// The node behind an event: the slot in which controls and event nodes put themselves.
CNode* LassoEventTrigger(CEventPayload* event)
{
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

// The event may come from the input node itself or from a direct child of it, so the parent is
// tried second. Null in gives null out.
CInput* LassoInput(CNode* node)
{
    if (auto* input = dynamic_cast<CInput*>(node))
        return input;
    return node != nullptr ? dynamic_cast<CInput*>(node->GetParent()) : nullptr;
}

bool IsEvent(CEventPayload* event, const char16_t* name)
{
    return event != nullptr && event->GetName() != nullptr && std::u16string_view(event->GetName()) == name;
}

/// The first live entity of a node type, null when none.
CEntity* FindLassoEntityOfType(const char16_t* typeName)
{
    const CNodeType* type = FindNodeType(CName(typeName)).As<CNodeType>();
    if (type == nullptr)
        return nullptr;
    for (const CHandle& handle : type->GetInstances())
    {
        auto* base = handle.As<CEntityBase>();
        if (CEntity* entity = base != nullptr ? base->AsInstanceEntity() : nullptr)
            return entity;
    }
    return nullptr;
}

/// The party that orders: the selected work group's instance, else the player's faction (0).
bool FindOrderer(uint32_t selection, CEntity*& entity, uint16_t& id)
{
    CEntity* selected = IsInstanceHandle(selection) ? ResolveLiveInstanceEntity(selection) : nullptr;
    if (selected != nullptr && selected->GetKind() == kEntityKindWork)
    {
        entity = selected;
        id = HandleInstanceId(selection);
        return true;
    }
    entity = FindPlayerFaction();
    id = 0;
    return entity != nullptr;
}

// Grid and world axes are crossed: u (cell.x) runs along world z and v (cell.y) along world x. The
// grid point u = 3, v = 5 therefore becomes world x = 5, z = 3. Mixing the two mirrors the outline
// across the diagonal.
F32X3 WorldPoint(CEntityLocal& map, float u, float v)
{
    return F32X3{v, GetMapSurfaceHeight(map, v, u), u};
}

// Appends 17 points to what `outline` already holds: 16 around the centre, starting on the +v
// side, and a repeat of the first to close the ring. With `clamp`, points beyond the map bounds
// slide onto the border, which flattens the ring there.
void AppendRing(CEntityLocal& map, std::vector<F32X3>& outline, float cu, float cv, float radius, bool clamp)
{
    const CMapBounds& bounds = map.GetMapBounds();
    for (uint32_t k = 0; k < kRingPoints; ++k)
    {
        const float angle = static_cast<float>(k) * std::numbers::pi_v<float> / 8.0f;
        float v = cv + std::cos(angle) * radius;
        float u = cu + std::sin(angle) * radius;
        if (clamp)
        {
            u = std::clamp(u, bounds.minX, bounds.maxX);
            v = std::clamp(v, bounds.minY, bounds.maxY);
        }
        outline.push_back(WorldPoint(map, u, v));
    }
    // After 16 points on an empty outline the size is 16, so index 16 - 16 = 0 is the ring's first
    // point. Counting from the end keeps this right when the outline held points before.
    outline.push_back(outline[outline.size() - kRingPoints]);
}

float Distance3(const F32X3& a, const F32X3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Needs `cells` sorted already, as the place is found by binary search. A cell that is present is
// not added again, so the vector stays sorted and free of duplicates.
void InsertSorted(std::vector<GridCell>& cells, const GridCell& cell)
{
    const auto at = std::lower_bound(cells.begin(), cells.end(), cell);
    if (at == cells.end() || !(*at == cell))
        cells.insert(at, cell);
}

/// The lower end of a square's side range on one axis: side - 1 cells below, not below 0.
uint32_t RangeLow(uint32_t first, uint32_t reach)
{
    // The test comes before the subtraction because the values are unsigned: first = 20 with reach
    // = 15 gives 5, while first = 5 gives 0 instead of wrapping to a huge number.
    return first > reach ? first - reach : 0;
}

// The map takes signed coordinates, so values above INT32_MAX are refused before the casts could
// turn them negative.
bool IsPlayableCell(CEntityLocal& map, uint32_t x, uint32_t y)
{
    return x <= static_cast<uint32_t>(INT32_MAX) && y <= static_cast<uint32_t>(INT32_MAX) &&
           map.IsPlayable(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void CopyCells(const std::vector<S32X2>& from, std::vector<GridCell>& to)
{
    to.clear();
    to.reserve(from.size());
    for (const S32X2& cell : from)
        to.push_back(GridCell{static_cast<uint32_t>(cell.x), static_cast<uint32_t>(cell.y)});
}

// Tries the owner, work and faction link kinds in that order and returns the first component that
// is a group link, or null when the entity has none of them.
CComponentGroupLink* OwnerLinkOf(CEntity& entity)
{
    for (uint32_t kind : {kComponentKindOwnerLink, kComponentKindWorkLink, kComponentKindFactionLink})
        if (auto* link = dynamic_cast<CComponentGroupLink*>(entity.GetComponentOfKind(kind)))
            return link;
    return nullptr;
}

/// Shows the outline as it stands: hidden with at most one point.
void ShowOrHide(CShapeSpline* spline)
{
    CNode* lasso = LassoNode();
    if (spline == nullptr || spline->PositionProperty().GetStored().size() <= 1)
    {
        SetNodeState(lasso, false);
        return;
    }
    // Callers edit the stored points through a plain vector reference, which announces nothing by
    // itself; the change is made known here, once the outline is complete.
    spline->PositionProperty().NotifyChanged();
    SetNodeState(lasso, true);
    spline->ComputeControlPoints();
}

void EmptySpline()
{
    if (CShapeSpline* spline = LassoSpline())
    {
        spline->PositionProperty().GetStored().clear();
        spline->PositionProperty().NotifyChanged();
    }
}

/// The pointer of local play: its world position.
bool ReadPointer(F32X3& world)
{
    CStateGamePlayView* local = LocalPlay();
    auto* pointer = dynamic_cast<CTx*>(GetPointerInput(local));
    if (pointer == nullptr)
        return false;
    const F32X4X4& m = pointer->TxGlobalProperty().Get();
    world = F32X3{m.m[12], m.m[13], m.m[14]};
    // A NaN or infinite position is refused here because the caller converts the coordinates to
    // integers, which is undefined for such values.
    return std::isfinite(world.x) && std::isfinite(world.y) && std::isfinite(world.z);
}

// Handles one pick: it moves the cursor marker, then treats the happening as press, move or
// release. Presses and releases count only for button 1, moves for any. Nothing happens without a
// pick node, a local map and a finite pointer position.
void OnTerrainPick(CEventPayload* event)
{
    auto* pick = dynamic_cast<CTxPick*>(LassoEventTrigger(event));
    CEntityLocal* map = LassoMap();
    F32X3 world;
    if (pick == nullptr || map == nullptr || !ReadPointer(world))
        return;
    const uint32_t happening = pick->EventProperty().GetIndex();
    const int32_t button = pick->ButtonProperty().Get();
    // A stroke begun in one shape is not finished in another.
    const uint32_t shape = CurrentShape();
    // Once the brush is emptied here, moves draw the hover outline until the next press, and a
    // release before that press commits just the cell under the pointer.
    if (shape != g_StrokeShape)
    {
        ClearAreaStroke();
        g_StrokeShape = shape;
    }
    const CMapBounds& bounds = map->GetMapBounds();
    const float lower = map->GetLowestHeight();

    // The cursor marker stands on the ground of the pointer's cell.
    const int32_t cursorU = static_cast<int32_t>(world.z), cursorV = static_cast<int32_t>(world.x);
    // With a cell height of 10 and a lowest height of 4 the marker stands at (10 - 4) * 0.5 = 3.
    // Its x and z are the pointer's own, not the middle of the cell.
    const F32X3 cursorAt{world.x, (map->GetCellHeight(cursorU, cursorV) - lower) * 0.5f, world.z};
    SetBuildCursorPosition(cursorAt);
    if (CTx* cursor = CursorMarker())
        cursor->PositionProperty().Set(cursorAt);

    // World z gives u and world x gives v, both held inside the map bounds. The later raise to 0
    // is needed because converting a negative float to an unsigned integer is undefined. A pointer
    // at z = 12.7, x = 4.2 yields cell (12, 4).
    const float u = std::clamp(world.z, bounds.minX, bounds.maxX);
    const float v = std::clamp(world.x, bounds.minY, bounds.maxY);
    const GridCell c{static_cast<uint32_t>(std::max(0.0f, u)), static_cast<uint32_t>(std::max(0.0f, v))};
    CShapeSpline* spline = LassoSpline();
    std::vector<GridCell>& brush = GetPlayBrushCells();
    CellList& cellSet = GetPlayCellSet();

    if (happening == kLassoPress && button == 1)
    {
        // A plain press starts a new area; Ctrl or Alt go on with the one edited.
        if (!IsKeyHeld(u"/Tarvion/Input/Ctrl") && !IsKeyHeld(u"/Tarvion/Input/Alt"))
            SetEditedArea(kNoInstanceHandle);
        brush.push_back(c);
        // The spline still holds the nine points of the hover outline. Left in place, they would
        // become the start of a freehand trail.
        EmptySpline();
        return;
    }
    if (happening == kLassoMove)
    {
        // Stands in for the spline's points when there is no spline, so that the brush still
        // collects its cells and the release can commit them.
        std::vector<F32X3> scratch;
        std::vector<F32X3>& outline = spline != nullptr ? spline->PositionProperty().GetStored() : scratch;
        if (brush.empty())
        {
            BuildHoverOutline(*map, c, outline);
            ShowOrHide(spline);
            return;
        }
        switch (MoveStroke(*map, shape, c, F32X2{u, v}, brush, outline, cellSet.Storage()))
        {
        case kLassoHide:
            // `MoveStroke` may have added or removed points in place. The show case announces that
            // in `ShowOrHide`; the hide case has to do it here.
            if (spline != nullptr)
                spline->PositionProperty().NotifyChanged();
            SetNodeState(LassoNode(), false);
            break;
        case kLassoShow:
            ShowOrHide(spline);
            break;
        case kLassoKeep:
            break;
        }
        return;
    }
    if (happening == kLassoRelease && button == 1)
    {
        // The brush is read before it is cleared. An empty brush afterwards is what sends the
        // following moves to the hover outline.
        CommitStroke(*map, shape, brush, c, cellSet.Storage());
        brush.clear();
        SetNodeState(LassoNode(), false);
        const uint32_t mode = CurrentMode();
        // The commit may change the mode and so empty the lists: it works on its own copy.
        const std::vector<GridCell> cells = cellSet.Cells();
        if (mode >= kUserModeActionGather && mode <= kUserModeActionHunt)
            ApplyActionToCells(cells);
        else if (mode == kUserModeAreaCreation || mode == kUserModeAreaEdition)
            ApplyCellsToArea(cells);
        // The list is fetched again and emptied so that the next stroke starts without these
        // cells, whatever the commit did to the mode.
        GetPlayCellSet().Clear();
    }
}

void OnAltKey(CEventPayload* event)
{
    CInput* alt = LassoInput(LassoEventTrigger(event));
    if (alt == nullptr)
        return;
    const uint32_t happening = alt->EventProperty().GetIndex();
    // Tests the current flag as well as the happening, so a repeated press or a release without a
    // press changes nothing. The property is written in either case.
    if (!g_Destroy && happening == InputEventPress)
        g_Destroy = true;
    else if (g_Destroy && happening == InputEventRelease)
        g_Destroy = false;
    WriteDestroyFlag();
}

// `EnterAreaMode` and `LeaveAreaMode` walk this same list, so an event added here is both
// subscribed and unsubscribed.
const char16_t* const g_AreaModeEvents[] = {u"Key:Ctrl", u"Key:Alt", u"Mouse:Button:Right", u"Terrain:Pick"};
// Each of these three flags records whether its own group of handlers is registered. Entering
// twice then registers once, and leaving without having entered unregisters nothing.
bool g_ToolSubscribed = false;
bool g_ActionSubscribed = false;
bool g_AreaModeSubscribed = false;
} // namespace

// Empties both lists: the brush with the raw stroke and the cell set with the committed result.
void ClearAreaStroke()
{
    GetPlayBrushCells().clear();
    GetPlayCellSet().Clear();
}

uint32_t GetEditedArea()
{
    return EditedArea().Get();
}

void SetEditedArea(uint32_t handle)
{
    EditedArea().Set(handle);
}

bool IsAreaDestroyFlagSet()
{
    return g_Destroy;
}

uint32_t GetCircleRadiusMax()
{
    return ReadU32Limit(u"/Tarvion/Entity/Local/Area/Property/CircleRadiusMax", kDefaultCircleRadiusMax);
}

// At least 1, because `MoveStroke` subtracts 1 from it in unsigned arithmetic: a configured 0
// would otherwise turn into a reach of 4294967295 cells.
uint32_t GetSquareSideMax()
{
    return std::max<uint32_t>(1, ReadU32Limit(u"/Tarvion/Entity/Local/Area/Property/SquareSideMax", kDefaultSquareSideMax));
}

// Takes the higher of ground and water, so outlines lie on the surface of a lake and not on its
// bed. The map is sampled as (z, x), its own axis order, and the result is converted to render
// height.
float GetMapSurfaceHeight(CEntityLocal& map, float x, float z)
{
    const float h = std::max(map.SampleHeight(z, x), map.SampleWaterHeight(z, x));
    return map.HeightToRender(h);
}

// Replaces `outline` with nine points, the last equal to the first so that the loop closes. Cell
// (3, 5) covers world x 5 to 6 and z 3 to 4, and its loop starts and ends at x = 6, z = 4. Each
// point takes its own surface height, so the outline bends with a slope.
void BuildHoverOutline(CEntityLocal& map, const GridCell& cell, std::vector<F32X3>& outline)
{
    const float a = static_cast<float>(cell.x), b = static_cast<float>(cell.y);
    // (world x, world z) around the cell, corners and edge middles.
    const F32X2 points[] = {{b + 1.0f, a + 1.0f}, {b + 0.5f, a + 1.0f}, {b, a + 1.0f}, {b, a + 0.5f},   {b, a},
                            {b + 0.5f, a},        {b + 1.0f, a},        {b + 1.0f, a + 0.5f}, {b + 1.0f, a + 1.0f}};
    outline.clear();
    for (const F32X2& p : points)
        outline.push_back(F32X3{p.x, GetMapSurfaceHeight(map, p.x, p.y), p.y});
}

// Updates brush and outline for one move and returns whether the lasso is shown. What the brush
// holds depends on the shape, and `CommitStroke` relies on it: the cells in visiting order for a
// polygon, the start cell and the far cell for a circle or a square, a sorted set for the freehand
// brush. `point` is the exact position as (u, v), `c` the cell it lies in.
ELassoShow MoveStroke(CEntityLocal& map, uint32_t shape, const GridCell& c, F32X2 point, std::vector<GridCell>& brush,
                      std::vector<F32X3>& outline, std::vector<GridCell>& cellSet)
{
    if (brush.empty())
        return kLassoKeep;
    const F32X3 stroke = WorldPoint(map, point.x, point.y);
    switch (shape)
    {
    case kAreaShapePoly:
        // Only a repeat of the last cell is skipped. A cell visited again later is kept, as the
        // order of the cells is the outline of the polygon.
        if (!(brush.back() == c))
            brush.push_back(c);
        // The first two moves only lay down the fixed start and the moving end, so the trail
        // appears with the third. From then on `outline.size() - 2` below is a valid index.
        if (outline.size() < 2)
        {
            outline.push_back(stroke);
            return kLassoHide;
        }
        // The last point follows the pointer; a point stays behind each unit it travels.
        outline.back() = stroke;
        if (Distance3(stroke, outline[outline.size() - 2]) > 1.0f)
            outline.push_back(stroke);
        return kLassoShow;
    case kAreaShapeCircle:
    {
        // The circle is centred on the middle of the pressed cell, hence the added half.
        const float cu = static_cast<float>(brush[0].x) + 0.5f, cv = static_cast<float>(brush[0].y) + 0.5f;
        const float du = point.x - cu, dv = point.y - cv;
        const float d = std::sqrt(du * du + dv * dv);
        if (d > kCircleDeadZone)
        {
            // With a limit of 8, a centre of (10.5, 10.5) and the pointer at (20.5, 10.5), d is 10
            // and r becomes 8. The rim lands at about (18.5, 10.5), so the brush holds (10, 10)
            // and (18, 10).
            const float r = std::min(d, static_cast<float>(GetCircleRadiusMax()));
            const float rimU = cu + du / (d + kRimEpsilon) * r, rimV = cv + dv / (d + kRimEpsilon) * r;
            const GridCell rim{static_cast<uint32_t>(std::max(0.0f, rimU)), static_cast<uint32_t>(std::max(0.0f, rimV))};
            // Keeps the centre and replaces the former rim, so the brush has exactly two cells
            // however many moves the stroke takes.
            brush.resize(1);
            brush.push_back(rim);
            outline.clear();
            AppendRing(map, outline, cu, cv, r, true);
        }
        return outline.size() <= 1 ? kLassoHide : kLassoShow;
    }
    case kAreaShapeSquare:
    {
        if (!(c == brush[0]))
        {
            const GridCell first = brush[0];
            const uint32_t reach = GetSquareSideMax() - 1;
            GridCell second = c;
            // The reach is the side less one because both end cells count. With a side of 16 and a
            // first x of 20, the second x is held within 5 to 35; a pointer at 50 gives 35, which
            // is 16 cells from 20 to 35. The upper end is not cut to the map here, but `c` comes
            // from a pointer already held inside it.
            second.x = std::clamp(second.x, RangeLow(first.x, reach), first.x + reach);
            second.y = std::clamp(second.y, RangeLow(first.y, reach), first.y + reach);
            brush.resize(1);
            brush.push_back(second);
            std::vector<S32X2> line;
            const auto f = [](uint32_t x, uint32_t y) { return F32X2{static_cast<float>(x), static_cast<float>(y)}; };
            // The four sides share their corners and so form one loop. For first (2, 3) and second
            // (5, 7) the pairs are (5, 3)-(2, 3), (5, 7)-(5, 3), (2, 7)-(5, 7) and (2, 3)-(2, 7).
            // The order matters, because the outline is drawn through the cells in sequence.
            map.LineCells(line, f(second.x, first.y), f(first.x, first.y));
            map.LineCells(line, f(second.x, second.y), f(second.x, first.y));
            map.LineCells(line, f(first.x, second.y), f(second.x, second.y));
            map.LineCells(line, f(first.x, first.y), f(first.x, second.y));
            outline.clear();
            for (const S32X2& cell : line)
                outline.push_back(WorldPoint(map, static_cast<float>(cell.x) + 0.5f, static_cast<float>(cell.y) + 0.5f));
        }
        return outline.size() <= 1 ? kLassoHide : kLassoShow;
    }
    case kAreaShapeBrush:
    default:
    {
        const GridCell first = *std::min_element(brush.begin(), brush.end());
        if (c == first)
            return kLassoHide;
        // The press left a single cell in the brush, which counts as sorted, and this insertion
        // keeps it so; `InsertSorted` depends on that.
        InsertSorted(brush, c);
        outline.clear();
        // The outline is only a ring of half a cell around the pointer, one cell wide in all. The
        // cells painted so far are in the brush, not in the outline.
        AppendRing(map, outline, point.x, point.y, 0.5f, false);
        cellSet.clear();
        return kLassoShow;
    }
    }
}

// Replaces `cells` with the result of the stroke, reading the brush as `MoveStroke` left it for
// the same shape. `c` matters only when the brush is empty. The result may be empty, which the
// functions that apply it treat as nothing to do.
void CommitStroke(CEntityLocal& map, uint32_t shape, const std::vector<GridCell>& brush, const GridCell& c,
                  std::vector<GridCell>& cells)
{
    cells.clear();
    // A click without a drag, or a release without a press, means one cell in every shape.
    // Returning here also guarantees that `brush[1]` exists for the circle and the square.
    if (brush.size() <= 1)
    {
        const GridCell only = brush.empty() ? c : brush[0];
        if (IsPlayableCell(map, only.x, only.y))
            cells.push_back(only);
        return;
    }
    std::vector<S32X2> found;
    switch (shape)
    {
    case kAreaShapePoly:
    {
        std::vector<F32X2> polygon;
        polygon.reserve(brush.size());
        for (const GridCell& cell : brush)
            polygon.push_back(F32X2{static_cast<float>(cell.x), static_cast<float>(cell.y)});
        map.PolygonCells(found, polygon);
        CopyCells(found, cells);
        return;
    }
    case kAreaShapeCircle:
    {
        const float dx = static_cast<float>(brush[1].x) - static_cast<float>(brush[0].x);
        const float dy = static_cast<float>(brush[1].y) - static_cast<float>(brush[0].y);
        // The distance between the two cells is cut to whole cells: (10, 10) to (13, 14) gives 5,
        // and (10, 10) to (12, 12) gives 2.83 and so 2.
        const float radius = std::trunc(std::sqrt(dx * dx + dy * dy));
        map.DiscCells(found, F32X2{static_cast<float>(brush[0].x), static_cast<float>(brush[0].y)}, radius);
        CopyCells(found, cells);
        std::sort(cells.begin(), cells.end());
        return;
    }
    case kAreaShapeSquare:
    {
        // The second corner may lie on any side of the first, so both axes are put in order.
        // Corners (4, 7) and (2, 9) give x 2 to 4 and y 7 to 9, ends included: nine cells, less
        // those that are not playable.
        const uint32_t x0 = std::min(brush[0].x, brush[1].x), x1 = std::max(brush[0].x, brush[1].x);
        const uint32_t y0 = std::min(brush[0].y, brush[1].y), y1 = std::max(brush[0].y, brush[1].y);
        for (uint32_t x = x0; x <= x1; ++x)
            for (uint32_t y = y0; y <= y1; ++y)
                if (IsPlayableCell(map, x, y))
                    cells.push_back(GridCell{x, y});
        return;
    }
    case kAreaShapeBrush:
    default:
        for (const GridCell& cell : brush)
            if (IsPlayableCell(map, cell.x, cell.y))
                InsertSorted(cells, cell);
        return;
    }
}

// The task node types a mode orders. Clearing combines crop, chop, strip and gather. Any other
// mode gets an empty list, which makes `ApplyWorkOrder` return without effect.
std::vector<const char16_t*> GetWorkOrderTaskTypes(uint32_t mode)
{
    switch (mode)
    {
    case kUserModeActionGather:
        return {u"Entity:Task:Gather", u"Entity:Task:Strip"};
    case kUserModeActionCrop:
        return {u"Entity:Task:Crop"};
    case kUserModeActionChop:
        return {u"Entity:Task:Chop"};
    case kUserModeActionClear:
        return {u"Entity:Task:Crop", u"Entity:Task:Chop", u"Entity:Task:Strip", u"Entity:Task:Gather"};
    case kUserModeActionFish:
        return {u"Entity:Task:Fish"};
    case kUserModeActionHunt:
        return {u"Entity:Task:Hunt"};
    default:
        return {};
    }
}

// Orders, or with `cancel` withdraws, the mode's tasks for whatever occupies the given cells, in
// the name of the selected work group or else the player's faction. Cells without an occupant are
// passed over.
void ApplyWorkOrder(CEntityLocal& map, uint32_t mode, const std::vector<GridCell>& cells, bool cancel,
                    uint32_t selection)
{
    if (cells.empty())
        return;
    CEntity* orderer = nullptr;
    uint16_t ordererId = 0;
    if (!FindOrderer(selection, orderer, ordererId))
        return;
    // Calls on tasks may lead to the orderer being destroyed, so its handle is tested before each
    // cell and each task and not only once at the start.
    const CHandle hold(orderer->GetHandle());
    // The task entities, looked up once: a type without a live entity orders nothing.
    std::vector<CHandle> tasks;
    std::vector<bool> counts;
    for (const char16_t* type : GetWorkOrderTaskTypes(mode))
    {
        if (CEntity* task = FindLassoEntityOfType(type))
        {
            tasks.push_back(task->GetHandle());
            // "ActionGather" warns for its gather task alone; the strip task rides along.
            counts.push_back(mode != kUserModeActionGather || std::u16string_view(type) == u"Entity:Task:Gather");
        }
    }
    if (tasks.empty())
        return;
    // Objects and walkers sit in separate occupancy layers, so every cell is looked up in both.
    // The limit tip waits until a layer is finished and is shown at most once for it, not once per
    // cell.
    for (uint32_t layer : {static_cast<uint32_t>(kOccupancyObjects), static_cast<uint32_t>(kOccupancyWalkers)})
    {
        bool full = false;
        for (const GridCell& cell : cells)
        {
            if (!hold.IsAlive())
                return;
            // Such a cell would turn negative in the signed casts below.
            if (cell.x > static_cast<uint32_t>(INT32_MAX) || cell.y > static_cast<uint32_t>(INT32_MAX))
                continue;
            const uint32_t occupant = map.GetOccupant(layer, static_cast<int32_t>(cell.x), static_cast<int32_t>(cell.y));
            if (occupant == kFreeCell)
                continue;
            for (size_t i = 0; i < tasks.size(); ++i)
            {
                auto* task = tasks[i].As<CEntity>();
                if (task == nullptr || !hold.IsAlive())
                    continue;
                if (cancel)
                {
                    if (auto* goal = dynamic_cast<CGoal*>(task))
                        goal->CancelFor(*orderer, ordererId, occupant);
                    continue;
                }
                CTask::GetOrCreateFor(*task, *orderer, ordererId, occupant);
                // Counted after the order, so the order that fills the last place already raises
                // the warning. The handle is tested again because the task entity is used after a
                // call that may have ended it.
                if (counts[i] && tasks[i].IsAlive() && task->GetInstanceCount() >= task->GetCountLimit())
                    full = true;
            }
        }
        if (full)
            ShowGameTip(kTipTaskCountLimit);
    }
}

void ApplyActionToCells(const std::vector<GridCell>& cells)
{
    if (CEntityLocal* map = LassoMap())
        ApplyWorkOrder(*map, CurrentMode(), cells, g_Destroy, CurrentSelection());
}

namespace
{
CArea* AreaBlueprint()
{
    CStateGamePlayView* local = LocalPlay();
    return local != nullptr ? dynamic_cast<CArea*>(local->AreaTemplateNode().As<CNode>()) : nullptr;
}

// The selection owns the new area when it is a work group; otherwise instance 0 of the player's
// faction does. Without a faction no handle is returned, and `CreateArea` then leaves the owner
// link unset.
uint32_t AreaOwner(uint32_t selection)
{
    CEntity* selected = selection != kNoInstanceHandle ? ResolveInstanceEntity(selection) : nullptr;
    const CNodeType* work = FindNodeType(CName(u"Entity:Work")).As<CNodeType>();
    if (selected != nullptr && work != nullptr && selected->IsKindOf(work))
        return selection;
    CEntity* faction = FindPlayerFaction();
    return faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

// Creates an area from the cells the blueprint allows, and makes it the edited one so that a
// following Ctrl or Alt stroke goes on with it. `cells` is taken by value because the refused ones
// are erased from it.
void CreateArea(CArea& blueprint, std::vector<GridCell> cells, uint32_t selection)
{
    // Walked from the last cell to the first, as removing shifts what follows.
    for (size_t i = cells.size(); i-- > 0;)
        if (!blueprint.GetLocation().IsCellAllowed(kNoInstanceId, cells[i].x, cells[i].y))
            cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(i));
    if (cells.empty())
    {
        ShowGameTip(kTipNoSuitableCell);
        return;
    }
    // Creating the instance, linking it and adding cells may each end the entity or the instance,
    // so both are tested again between the steps before the reference or the id is used.
    const CHandle hold(blueprint.GetHandle());
    const uint32_t owner = AreaOwner(selection);
    const uint16_t id = blueprint.CreateInstance(owner, 0);
    if (id == kNoInstanceId || !hold.IsAlive())
    {
        PlayGuiEffect(u"Fail");
        return;
    }
    // The link is set before the cells are added, so the area already has its owner when its
    // ground is assigned.
    if (CComponentGroupLink* link = OwnerLinkOf(blueprint); link != nullptr && owner != kNoInstanceHandle)
        link->SetGroup(id, owner);
    if (!hold.IsAlive() || !blueprint.IsInstanceLive(id))
        return;
    blueprint.AddCells(id, cells);
    if (!hold.IsAlive())
        return;
    PlayGuiEffect(u"Create");
    if (!blueprint.IsInstanceLive(id))
        return;
    SetEditedArea(blueprint.GetInstanceHandle(id));
    if (blueprint.GetLocation().GetCellList(id).Size() >= blueprint.GetCellLimit())
        ShowGameTip(kTipCellLimit);
}
} // namespace

// In creation mode a new area is made when none is being edited or when neither Alt nor Ctrl is
// held. Otherwise the stroke changes an existing area: the edited one in creation mode, the
// selected one in edition mode. Alt removes the cells and wins over Ctrl; without Alt they are
// added.
void ApplyAreaStroke(uint32_t mode, const std::vector<GridCell>& cells, bool alt, bool ctrl, uint32_t selection)
{
    if (cells.empty())
        return;
    if (mode == kUserModeAreaCreation && (GetEditedArea() == kNoInstanceHandle || (!alt && !ctrl)))
    {
        if (CArea* blueprint = AreaBlueprint())
            CreateArea(*blueprint, cells, selection);
        return;
    }
    const uint32_t target = mode == kUserModeAreaCreation ? GetEditedArea()
                            : mode == kUserModeAreaEdition ? selection
                                                           : kNoInstanceHandle;
    // A target that has died, or that is not an area, ends the stroke without effect.
    auto* area = IsInstanceHandle(target) ? dynamic_cast<CArea*>(ResolveLiveInstanceEntity(target)) : nullptr;
    if (area == nullptr)
        return;
    const CHandle hold(area->GetHandle());
    const uint16_t id = HandleInstanceId(target);
    bool limit = false;
    if (alt)
        area->RemoveCells(id, cells);
    else
    {
        area->AddCells(id, cells);
        // Read right after adding, while the instance is known to be live; the tip itself waits
        // until the effect has been played.
        limit = hold.IsAlive() && area->IsInstanceLive(id) &&
                area->GetLocation().GetCellList(id).Size() >= area->GetCellLimit();
    }
    if (!hold.IsAlive())
        return;
    PlayGuiEffect(u"Edit");
    // Removing the last cell destroys the area, so no area without cells stays behind.
    if (hold.IsAlive() && area->IsInstanceLive(id) && area->GetLocation().GetCellList(id).Empty())
        area->DestroyInstance(id, nullptr, nullptr);
    if (limit)
        ShowGameTip(kTipCellLimit);
}

void ApplyCellsToArea(const std::vector<GridCell>& cells)
{
    ApplyAreaStroke(CurrentMode(), cells, IsKeyHeld(u"/Tarvion/Input/Alt"), IsKeyHeld(u"/Tarvion/Input/Ctrl"),
                    CurrentSelection());
}

// ---- Modes and events -----------------------------------------------------------------------------

bool OnAreaToolEvent(CEventPayload* event, void*)
{
    if (IsEvent(event, u"Key:Alt"))
        OnAltKey(event);
    else if (IsEvent(event, u"Terrain:Pick"))
        OnTerrainPick(event);
    return true;
}

// Puts the shared stroke state back to its start before any event can arrive. The clearing is
// needed because leaving the tool does not empty the brush: a stroke cut off by a mode change
// would otherwise go on here.
void EnterAreaTool()
{
    SetLocalPickEnabled(false);
    ClearAreaStroke();
    SetNodeState(LassoModeNode(), true);
    SetNodeState(LassoNode(), false);
    g_Destroy = false;
    WriteDestroyFlag();
    EmptySpline();
    if (!g_ToolSubscribed)
    {
        RegisterEventHandler(u"Terrain:Pick", &OnAreaToolEvent, nullptr, nullptr, nullptr);
        RegisterEventHandler(u"Key:Alt", &OnAreaToolEvent, nullptr, nullptr, nullptr);
        g_ToolSubscribed = true;
    }
}

// Undoes `EnterAreaTool`. Local picking comes back last, after the tool has stopped listening to
// the terrain.
void LeaveAreaTool()
{
    SetNodeState(LassoModeNode(), false);
    SetNodeState(LassoNode(), false);
    if (g_ToolSubscribed)
    {
        UnregisterEventHandler(u"Terrain:Pick", &OnAreaToolEvent, nullptr, nullptr, nullptr);
        UnregisterEventHandler(u"Key:Alt", &OnAreaToolEvent, nullptr, nullptr, nullptr);
        g_ToolSubscribed = false;
    }
    SetLocalPickEnabled(true);
}

bool OnActionCancelEvent(CEventPayload* event, void*)
{
    if (IsEvent(event, u"Mouse:Button:Right"))
        FallBackFromTool();
    return true;
}

// The map is tested before anything is switched on, so falling back leaves no subscription behind.
// The right button, which drops the tool, is subscribed apart from the stroke events because the
// area modes answer it differently.
void EnterActionMode(uint32_t)
{
    if (!IsLassoMapReady())
    {
        FallBackFromTool();
        return;
    }
    EnableLocalPlay();
    SlowToNormal();
    EnterAreaTool();
    if (!g_ActionSubscribed)
    {
        RegisterEventHandler(u"Mouse:Button:Right", &OnActionCancelEvent, nullptr, nullptr, nullptr);
        g_ActionSubscribed = true;
    }
}

void LeaveActionMode()
{
    if (g_ActionSubscribed)
    {
        UnregisterEventHandler(u"Mouse:Button:Right", &OnActionCancelEvent, nullptr, nullptr, nullptr);
        g_ActionSubscribed = false;
    }
    GetPlayCellSet().Clear();
    LeaveAreaTool();
}

void LeaveActionModeFor(uint32_t kind)
{
    if (kind == 1 || kind == 4)
        LeaveActionMode();
}

// The right button leads from edition back to the selection, and from creation to the blueprints.
// Releasing Ctrl or Alt also ends edition, so that mode lasts only as long as the key is held; in
// creation the release changes nothing.
bool OnAreaModeEvent(CEventPayload* event, void*)
{
    const uint32_t mode = CurrentMode();
    if (IsEvent(event, u"Mouse:Button:Right"))
        SetUserMode(mode == kUserModeAreaEdition ? kUserModeSelection : kUserModeBlueprint);
    else if (IsEvent(event, u"Key:Ctrl") || IsEvent(event, u"Key:Alt"))
    {
        CInput* key = LassoInput(LassoEventTrigger(event));
        if (key != nullptr && key->EventProperty().GetIndex() == InputEventRelease && mode == kUserModeAreaEdition)
            SetUserMode(kUserModeSelection);
    }
    return true;
}

void EnterAreaMode(uint32_t mode)
{
    if (!IsLassoMapReady())
    {
        FallBackFromTool();
        return;
    }
    CStateGamePlayView* local = LocalPlay();
    // In edition the selected entity becomes the area template. This has to come before
    // `AreaBlueprint` is read below, since the area mode shown is looked up by that template's
    // definition name.
    if (mode == kUserModeAreaEdition && local != nullptr)
    {
        const uint32_t selection = CurrentSelection();
        CEntity* selected = selection != kNoInstanceHandle ? ResolveInstanceEntity(selection) : nullptr;
        AssignNodeHandle(local->AreaTemplateNode(), selected);
    }
    SlowToNormal();
    EnableLocalPlay();
    if (CStateGamePlay* play = LassoPlay())
    {
        CArea* blueprint = AreaBlueprint();
        CPropertyEnumeration& areaMode = play->AreaModeProperty();
        areaMode.SetIndex(blueprint != nullptr ? areaMode.FindOptionIndex(blueprint->GetDefinitionName()) : 0);
    }
    // Forgets the area of an earlier visit, so that the first stroke in creation mode makes a new
    // one even with Ctrl or Alt held.
    SetEditedArea(kNoInstanceHandle);
    EnterAreaTool();
    if (!g_AreaModeSubscribed)
    {
        for (const char16_t* name : g_AreaModeEvents)
            RegisterEventHandler(name, &OnAreaModeEvent, nullptr, nullptr, nullptr);
        g_AreaModeSubscribed = true;
    }
    SetLocalLayer(u"Area");
}

// Undoes `EnterAreaMode`: besides the subscriptions it clears the area mode, the template and the
// edited area, so creation mode needs its template set again before it is next entered.
void LeaveAreaMode()
{
    if (g_AreaModeSubscribed)
    {
        for (const char16_t* name : g_AreaModeEvents)
            UnregisterEventHandler(name, &OnAreaModeEvent, nullptr, nullptr, nullptr);
        g_AreaModeSubscribed = false;
    }
    if (CStateGamePlay* play = LassoPlay())
        play->AreaModeProperty().SetIndex(0);
    GetPlayCellSet().Clear();
    if (CStateGamePlayView* local = LocalPlay())
        AssignNodeHandle(local->AreaTemplateNode(), nullptr);
    SetEditedArea(kNoInstanceHandle);
    LeaveAreaTool();
    SetLocalLayer(u"None");
}

// The action modes are recognised by range, here, in `TakeDownAreaTools` and in `OnTerrainPick`. A
// new one must be numbered between gather and hunt, or all three places need to change. Modes
// outside both groups are ignored.
void SetUpAreaTools(uint32_t mode)
{
    if (mode >= kUserModeActionGather && mode <= kUserModeActionHunt)
        EnterActionMode(mode);
    else if (mode == kUserModeAreaCreation || mode == kUserModeAreaEdition)
        EnterAreaMode(mode);
}

// Takes the mode being left, which has to be the one given to `SetUpAreaTools`; with another mode
// the handlers and the disabled local picking would stay in force.
void TakeDownAreaTools(uint32_t mode)
{
    if (mode >= kUserModeActionGather && mode <= kUserModeActionHunt)
        LeaveActionMode();
    else if (mode == kUserModeAreaCreation || mode == kUserModeAreaEdition)
        LeaveAreaMode();
}
