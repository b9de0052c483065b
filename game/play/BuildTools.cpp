/*
 * Turns pointer, wheel and rotation events on the local map into building placements and the
 * preview that shows them. Entering the mode registers the handler and sets up a preview; picks
 * then move the cursor, add points to a stroke or order sites, and UpdateBuildingPreview redraws
 * from that state. The default mode orders one building per click, while the stream and circle
 * modes gather stroke points, plan placements from them and order the plan on a double click.
 * Cursor, angle, stroke, plan and cell set are shared state, so leaving the mode clears or resets
 * what the next tool would otherwise inherit.
 */
#include "game/play/BuildTools.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Random.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/app/Services.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/ActionPanels.h"
#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/play/WallPlanning.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/present/MapView.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace
{
// `Tx:Pick` events.
constexpr uint32_t kPickMove = 4;
constexpr uint32_t kPickClick = 7;
constexpr uint32_t kPickDoubleClick = 8;
// "Layer" of the map views.
constexpr uint32_t kLayerBuilding = 3;
// A height far below the map, which hides a preview while its pool instance stays enabled and can
// still be found by state.
constexpr float kOutOfSight = -9999.0f;
constexpr float kStepDegrees = 10.0f;

// Registering and unregistering both walk this list, so a name added here is also taken off again
// when the mode ends.
const char16_t* const kPreviewEvents[] = {u"Mouse:Button:Right",      u"Terrain:Pick",
                                          u"Mouse:Wheel:Down",        u"Mouse:Wheel:Up",
                                          u"User:RotateBuildingPlus", u"User:RotateBuildingMinus"};

// In degrees, whereas PlacementRecord angles are radians; convert at the border. Write it through
// SetPreviewAngle, which also passes the value to the planning code.
float g_PreviewAngle = 0.0f;
// In render axes: x is the map's y, z is the map's x, and y is half the height above the map's
// lowest point.
F32X3 g_Cursor{0.0f, 0.0f, 0.0f};
// The view layer found on entering the mode, put back by LeaveBuildMode.
uint32_t g_LayerBefore = 0;
// True while the handlers are registered; it keeps a second entry from registering them twice and
// a second leave from removing them twice.
bool g_Entered = false;

/// A node at a fixed path, kept once found and looked up again while missing or dead.
class CFixedNode
{
public:
    explicit CFixedNode(const char16_t* path) : m_Path(path) {}
    // Null when nothing stands at the path; the next call then searches again, so a node created
    // later is still found.
    CNode* Get()
    {
        if (!m_Node.IsAlive())
            m_Node = FindNodeFrom(CName(m_Path), true, GetRootNode());
        return m_Node.As<CNode>();
    }

private:
    // The pointer is kept, not the text, so the path must outlive this object, as string constants
    // do.
    const char16_t* m_Path;
    CHandle m_Node;
};

CFixedNode g_Preview(kBuildingPreviewPath);
CFixedNode g_WillBeBuilt(kWillBeBuiltTipPath);
CFixedNode g_LimitTip(kStructureLimitTipPath);

CStateGamePlay* PlayState()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

CStateGamePlayView* BuildLocalPlay()
{
    return GetStateGamePlayLocalNode().As<CStateGamePlayView>();
}

CEntity* Blueprint()
{
    CStateGamePlayView* local = BuildLocalPlay();
    return local != nullptr ? local->BlueprintNode().As<CEntity>() : nullptr;
}

// Null when there is no current local map or it is of another class; callers test for that.
CEntityLocal* LocalMap()
{
    return dynamic_cast<CEntityLocal*>(GetCurrentLocationMap(kLocationKindLocal));
}

CNode* PreviewChild(const char16_t* path)
{
    CNode* preview = g_Preview.Get();
    return preview != nullptr ? FindNodeFrom(CName(path), false, preview->GetHandle()).As<CNode>() : nullptr;
}

CGroupInstance* PreviewPool()
{
    return dynamic_cast<CGroupInstance*>(PreviewChild(u"Pool"));
}

CGroupInstance* SnapPool()
{
    return dynamic_cast<CGroupInstance*>(PreviewChild(u"Snap/Pool"));
}

// Null is accepted, so callers can pass the result of a lookup straight in.
void SetBuildNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

/// The wheel turns the preview while a building is placed, so the map camera's own wheel steps
/// (the "CameraInput" beside the camera) stand aside meanwhile: every notch would also move the
/// view away from the place the player is turning the building on.
void SetCameraWheel(bool enabled)
{
    CEntityLocal* map = LocalMap();
    CNode* camera = map != nullptr ? map->GetCameraNode() : nullptr;
    CNode* view = camera != nullptr ? camera->GetParent() : nullptr;
    CNode* input = view != nullptr ? view->FindChild(CName(u"CameraInput")).As<CNode>() : nullptr;
    if (input == nullptr)
        return;
    // Changing a wheel node's state may run other code, so the parent is checked through a handle
    // before each use.
    const CHandle hold(input->GetHandle());
    for (const char16_t* name : {u"WheelBackward", u"WheelForward"})
    {
        if (!hold.IsAlive())
            return;
        CNode* wheel = input->FindChild(CName(name)).As<CNode>();
        // Writes only on a real change: the node is disabled and should be enabled, or the
        // reverse.
        if (wheel != nullptr && (wheel->GetStateIndex() == kStateDisabled) == enabled)
            SetBuildNodeState(wheel, enabled);
    }
}

uint32_t PreviewBuildMode()
{
    CStateGamePlay* play = PlayState();
    return play != nullptr ? play->BuildModeProperty().GetIndex() : kBuildModeDefault;
}

void SetBuildUserMode(uint32_t mode)
{
    if (CStateGamePlay* play = PlayState())
        play->UserModeProperty().SetIndex(mode);
}

bool IsBuildModeActive()
{
    CStateGamePlay* play = PlayState();
    return play != nullptr && play->UserModeProperty().GetIndex() == kUserModeBuild;
}

/// A fresh preview instance at the angle, out of sight until the pointer moves.
void AcquirePreview(CGroupInstance& pool, const F32X3& position, float angle)
{
    auto* instance = pool.AcquireInstance(0).As<CTx>();
    if (instance == nullptr)
        return;
    instance->AngleProperty().Set(F32X3{0.0f, angle, 0.0f});
    instance->PositionProperty().Set(position);
    // Enabled last, once angle and position are set, so a reused instance does not show at its
    // former place. UpdateSinglePreview later finds the instance by this state.
    instance->SetState(kStateEnabled);
}

/// The display noun of an instance (the whole entity for 0xFFFF).
std::u16string NounOf(CEntity* entity, uint16_t id)
{
    if (entity == nullptr)
        return std::u16string();
    CNode* noun = entity->GetLocalization(id, CName(u"Noun"), 0.0f);
    return noun != nullptr ? CEntity::EvaluateScriptText(*noun) : std::u16string();
}

/// The "WillBeBuilt" tip for the construction type and who ordered it. Localized texts may hold
/// any characters: they go as an argument, never as the format.
void ShowWillBeBuilt(CEntity& type, CEntity* orderer, uint16_t ordererId)
{
    CNode* script = g_WillBeBuilt.Get();
    if (script == nullptr)
        return;
    const std::u16string text = RunLocalizationScript(
        script->GetHandle(), LocalizationArguments{CLocalizationArgument::Text(NounOf(&type, kNoInstanceId)),
                                                   CLocalizationArgument::Text(NounOf(orderer, ordererId))});
    ShowTip(u"", u"%ls", text.c_str());
}

// Called after ordering; the tip appears only when the count equals the limit exactly, so a type
// below its limit stays silent.
void CheckStructureLimit(CEntity& type)
{
    if (type.GetInstanceCount() != type.GetCountLimit())
        return;
    CNode* tip = g_LimitTip.Get();
    if (tip == nullptr)
        return;
    auto* value = dynamic_cast<CPropertyString*>(tip->FindProperty(CName(u"Value")).As<CProperty>());
    ShowTip(u"", u"%ls", value != nullptr ? value->Get().c_str() : u"");
}

void PlayTypeEffect(CEntity& type, uint16_t row, const char16_t* name)
{
    if (auto* effect = dynamic_cast<CComponentEffect*>(type.GetComponentOfKind(kComponentKindEffect)))
        effect->PlayEffect(row, CName(name), false, 0.0f);
}

// The handle is cached across calls and the entity list is scanned again once it is dead. The
// first entity with both the type name and the class wins; null when there is none.
CEntityAreaBuild* BuildArea()
{
    static CHandle s_Area;
    if (!s_Area.IsAlive())
    {
        s_Area = CHandle();
        static const CName type(u"Entity:Area:Build");
        for (CEntityBase* base : GetEntityListEntities())
            if (CNodeType* nodeType = base->GetNodeType(); nodeType != nullptr && nodeType->GetName() == type)
                if (auto* area = dynamic_cast<CEntityAreaBuild*>(base))
                {
                    s_Area = area->GetHandle();
                    break;
                }
    }
    return s_Area.As<CEntityAreaBuild>();
}

/// Orders one placement; the site's id or 0xFFFF.
uint16_t Order(CEntity& type, PlacementRecord placement)
{
    CEntityAreaBuild* area = BuildArea();
    CEntity* orderer = nullptr;
    uint16_t ordererId = 0;
    // Without a build area or an orderer nothing is created, and the caller sees the same
    // kNoInstanceId as for a missing site.
    if (area == nullptr || !GetBuildOrderer(orderer, ordererId))
        return kNoInstanceId;
    return area->CreateAt(orderer, ordererId, type, placement);
}

// If there is no orderer the pointer stays null, and NounOf turns that into an empty noun in the
// tip.
void ShowTipForOrder(CEntity& type)
{
    CEntity* orderer = nullptr;
    uint16_t ordererId = 0;
    GetBuildOrderer(orderer, ordererId);
    ShowWillBeBuilt(type, orderer, ordererId);
}

void OrderSingle(CEntity& type, PlacementRecord pick)
{
    // The angle turned by the player replaces the one read from the pointer's matrix.
    pick.angle = DegreesToRadians(g_PreviewAngle);
    // Ordering and resetting can run code that destroys the type, so the reference is used
    // afterwards only if this handle is still alive.
    const CHandle keep(type.GetHandle());
    const uint16_t site = Order(type, pick);
    ResetBuildingPreview();
    if (!keep.IsAlive())
        return;
    if (site != kNoInstanceId)
        ShowTipForOrder(type);
    // On failure the row is kNoInstanceId, as no site exists to play the effect on.
    PlayTypeEffect(type, site, site == kNoInstanceId ? u"Fail" : u"Create");
    CheckStructureLimit(type);
}

// Plans once more from the clicked points alone, since the last plan may have included the
// hovering pointer as an extra point. Orders are given only if the whole plan is valid; one
// blocked placement stops them all.
void ConfirmPlan(CEntity& type, uint32_t mode)
{
    if (CGroupInstance* pool = PreviewPool())
        pool->DisableAll();
    if (mode == kBuildModeStream)
        PlanStreamPlacements(type);
    else
        PlanRingPlacements(type);
    bool made = false;
    const CHandle keep(type.GetHandle());
    std::vector<PlacementRecord>& planned = GetPlannedPlacements();
    if (!planned.empty() && ArePlacementsValid())
    {
        // A copy: ordering a site may run code that plans again.
        const std::vector<PlacementRecord> placements = planned;
        for (const PlacementRecord& placement : placements)
        {
            if (!keep.IsAlive())
                return;
            // Order stands left of the ||, so it is called for each placement even after one has
            // succeeded; swapped, the short circuit would stop after the first site.
            made = Order(type, placement) != kNoInstanceId || made;
        }
    }
    // Comes after the orders because outside the default mode it empties the stroke and the plan.
    ResetBuildingPreview();
    if (!keep.IsAlive())
        return;
    // One created site is enough for the tip and the success sound, even if other orders of the
    // plan failed.
    if (made)
    {
        ShowTipForOrder(type);
        PlayGuiEffect(u"Create");
    }
    else
        PlayGuiEffect(u"Fail");
    CheckStructureLimit(type);
}

void MoveCursorMarker(CEntityLocal& map, const PlacementRecord& p)
{
    auto* cursor = dynamic_cast<CTx*>(PreviewChild(u"Cursor/Tx"));
    if (cursor == nullptr)
        return;
    // The ground height comes from the cell under the pointer, found by cutting off the fractions.
    // At (12.7, 5.2) that is cell (12, 5); with height 9 and lowest height 3 the marker goes to
    // (5.2, 3, 12.7).
    const float h = map.GetCellHeight(int32_t(std::trunc(p.x)), int32_t(std::trunc(p.y)));
    cursor->PositionProperty().Set(F32X3{p.y, (h - map.GetLowestHeight()) * 0.5f, p.x});
}

// Stores the pointer in render axes with the height halved, the reverse of what
// GetLocalPointerRecord does; change both together.
void FollowPointer(const PlacementRecord& p)
{
    CEntityLocal* map = LocalMap();
    const float lower = map != nullptr ? map->GetLowestHeight() : 0.0f;
    g_Cursor = F32X3{p.y, (p.height - lower) * 0.5f, p.x};
}

// Brings an angle back after a single ten-degree step: 180 plus 10 is 190, the same direction as
// the returned -170. It is no general modulo, so larger jumps must be split into steps.
float WrapAngle(float angle)
{
    if (angle > 180.0f)
        return -170.0f;
    if (angle < -180.0f)
        return 170.0f;
    return angle;
}

// Redraws stroke plans from scratch: the pool is emptied, then refilled from the planned
// placements.
void UpdatePlanPreview(CEntity& type, CEntityLocal* map)
{
    CGroupInstance* pool = PreviewPool();
    if (pool != nullptr)
        pool->DisableAll();
    const std::vector<PlacementRecord>& planned = GetPlannedPlacements();
    CComponentLocation* location = CComponentLocation::Of(&type);
    if (!planned.empty() && location != nullptr)
    {
        // Asked once for the whole plan: if one placement is blocked no building is shown, while
        // the footprints of all of them still go into the cell set.
        const bool valid = ArePlacementsValid();
        CellList& cells = GetPlayCellSet();
        cells.Clear();
        const float lower = map != nullptr ? map->GetLowestHeight() : 0.0f;
        for (const PlacementRecord& placement : planned)
        {
            if (valid && pool != nullptr &&
                location->CanPlaceAt(kNoInstanceId, placement.x, placement.y, placement.angle))
                AcquirePreview(*pool, F32X3{placement.y, (placement.height - lower) * 0.5f, placement.x},
                               RadiansToDegrees(placement.angle));
            location->GetCells(kNoInstanceId, cells, placement.x, placement.y, placement.angle);
        }
    }
    if (CGroupInstance* snap = SnapPool(); snap != nullptr && map != nullptr)
    {
        snap->DisableAll();
        const CMapBounds& b = map->GetMapBounds();
        for (const F32X2& p : GetSnapPoints())
        {
            const int32_t cu = int32_t(std::trunc(p.x)), cv = int32_t(std::trunc(p.y));
            // Snap points off the map are skipped before their cell height is read; the bounds are
            // inclusive at both ends.
            if (cu < b.minColumn || cu > b.maxColumn || cv < b.minRow || cv > b.maxRow)
                continue;
            AcquirePreview(*snap, F32X3{p.y, map->HeightToRender(map->GetCellHeight(cu, cv)), p.x}, 0.0f);
        }
        SetBuildNodeState(PreviewChild(u"Snap"), true);
    }
    SetBuildNodeState(PreviewChild(u"Cursor/Tx/Render"), true);
}

void UpdateSinglePreview(CEntity& type, CEntityLocal* map)
{
    CGroupInstance* pool = PreviewPool();
    // The instance that ResetBuildingPreview enabled. It may be missing, in which case the
    // footprint and the plan are still updated below.
    auto* instance = pool != nullptr ? FindChildWithState(pool, kStateEnabled).As<CTx>() : nullptr;
    CellList& cells = GetPlayCellSet();
    cells.Clear();
    CComponentLocation* location = CComponentLocation::Of(&type);
    if (map == nullptr || location == nullptr)
        return;
    // Swaps the axes back: the cursor's z is the map's x, its x the map's y. The height is filled
    // in below from the footprint.
    PlacementRecord r{g_Cursor.z, g_Cursor.x, 0.0f, DegreesToRadians(g_PreviewAngle)};
    const CMapBounds& b = map->GetMapBounds();
    // Written as a negated range test so that a NaN coordinate, which fails every comparison, is
    // rejected as well.
    if (!(r.x >= b.minX && r.x <= b.maxX && r.y >= b.minY && r.y <= b.maxY))
        return;
    location->GetCells(kNoInstanceId, cells, r.x, r.y, r.angle);
    // Also guards the average below against dividing by zero.
    if (cells.Empty())
        return;
    double sum = 0.0;
    for (const GridCell& cell : cells)
        sum += map->GetCellHeight(int32_t(cell.x), int32_t(cell.y));
    // The building sits at the mean ground height of its footprint: cells at 4, 4, 5 and 7 give 5.
    r.height = float(sum / double(cells.Size()));
    std::vector<PlacementRecord>& planned = GetPlannedPlacements();
    // The plan is replaced by this one placement, so ArePlacementsValid judges the spot now under
    // the cursor.
    planned.clear();
    planned.push_back(r);
    if (instance == nullptr)
        return;
    // Writing the matrix and showing the markers may run code that removes the instance, hence the
    // checks between the steps.
    const CHandle keep(instance->GetHandle());
    F32X4X4 local = instance->TxLocalProperty().Get();
    BuildYawScaleMatrix(map, local, r);
    instance->TxLocalProperty().Set(local);
    // Done before the out-of-sight matrix is written below, so a blocked spot does not drag the
    // service markers down with the preview.
    if (keep.IsAlive())
        ShowServiceMarkers(type, instance->TxGlobalProperty().GetStored());
    if (!keep.IsAlive())
        return;
    if (!location->CanPlaceAt(kNoInstanceId, r.x, r.y, r.angle))
    {
        // Out of sight where it cannot stand; its footprint marks stay.
        r.height = kOutOfSight;
        BuildYawScaleMatrix(map, local, r);
        instance->TxLocalProperty().Set(local);
    }
}
} // namespace

// ---- Globals -------------------------------------------------------------------------------------

float GetPreviewAngle()
{
    return g_PreviewAngle;
}

// The one place that writes the angle, so this code and the planning code do not drift apart.
void SetPreviewAngle(float degrees)
{
    g_PreviewAngle = degrees;
    SetPlanningPreviewAngle(degrees);
}

const F32X3& GetBuildCursorPosition()
{
    return g_Cursor;
}

void SetBuildCursorPosition(const F32X3& position)
{
    g_Cursor = position;
}


bool IsBuildModeEntered()
{
    return g_Entered;
}

// Reads the pointer's world matrix into map terms. On false the record is left untouched.
bool GetLocalPointerRecord(PlacementRecord& record)
{
    CStateGamePlayView* local = BuildLocalPlay();
    auto* pointer = dynamic_cast<CTx*>(local != nullptr ? GetPointerInput(local) : nullptr);
    if (pointer == nullptr)
        return false;
    const F32X4X4& m = pointer->TxGlobalProperty().Get();
    CEntityLocal* map = LocalMap();
    const float lower = map != nullptr ? map->GetLowestHeight() : 0.0f;
    // Elements 12 to 14 are the translation; render z becomes the map's x and render x its y.
    record.x = m.m[14];
    record.y = m.m[12];
    // Undoes the halved render height: a render y of 3 over a lowest height of 3 gives 9.
    record.height = 2.0f * m.m[13] + lower;
    // The yaw comes from the matrix's z axis, divided by the element m[5]; a zero there would
    // divide by zero, so the angle is then 0.
    record.angle = m.m[5] != 0.0f ? std::atan2(m.m[8] / m.m[5], m.m[10] / m.m[5]) : 0.0f;
    return true;
}

// A selected work group orders the building; with anything else selected, or nothing, the player's
// faction does, with id 0. False means that there is no faction either, and the orderer is then
// null.
bool GetBuildOrderer(CEntity*& orderer, uint16_t& id)
{
    const uint32_t selection = GetSelectedInstance();
    if (IsInstanceHandle(selection))
        if (CEntity* group = ResolveInstanceEntity(selection); group != nullptr && group->GetKind() == kEntityKindWork)
        {
            orderer = group;
            id = HandleInstanceId(selection);
            return true;
        }
    orderer = FindPlayerFaction();
    id = 0;
    return orderer != nullptr;
}

// ---- The mode ------------------------------------------------------------------------------------

void EnterBuildMode()
{
    CStateGamePlay* play = PlayState();
    CStateGamePlayView* local = BuildLocalPlay();
    if (play == nullptr)
        return;
    // Changing the layer below can run code that destroys the play state, so it is checked before
    // each later use.
    const CHandle keepPlay(play->GetHandle());
    if (local != nullptr)
    {
        // Must be read before the switch on the next line, or the former layer is lost.
        g_LayerBefore = local->LayerProperty().GetIndex();
        local->LayerProperty().SetIndex(kLayerBuilding);
    }
    CEntityLocal* map = LocalMap();
    // Without a ready map the mode is given up at once: the user mode falls back to the selection,
    // or to none, before any handler is registered.
    if (map == nullptr || !map->IsMapReady())
    {
        if (keepPlay.IsAlive())
            play->UserModeProperty().SetIndex(GetSelectedInstance() != kNoInstanceHandle ? kUserModeSelection
                                                                                         : kUserModeNone);
        return;
    }
    if (!keepPlay.IsAlive())
        return;
    // Faster time is brought down to normal; a setting at or below normal is left as the player
    // chose it.
    if (play->TimeSpeedProperty().GetIndex() > kTimeSpeedNormal)
        play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    if (CStateGamePlayView* view = BuildLocalPlay())
        view->SetState(kStateEnabled);
    if (!g_Entered)
        for (const char16_t* name : kPreviewEvents)
            RegisterEventHandler(name, &OnBuildPreviewEvent, nullptr, nullptr, nullptr);
    g_Entered = true;
    // The map's ordinary picking is off for as long as buildings are placed; LeaveBuildMode turns
    // it on again.
    SetLocalPickEnabled(false);
    ResetBuildingPreview();
}

// Can be called even when the mode was never fully entered: unregistering depends on g_Entered and
// the remaining steps tolerate missing nodes.
void LeaveBuildMode()
{
    if (g_Entered)
        for (const char16_t* name : kPreviewEvents)
            UnregisterEventHandler(name, &OnBuildPreviewEvent, nullptr, nullptr, nullptr);
    g_Entered = false;
    GetPlayBrushCells().clear();
    GetPlayCellSet().Clear();
    GetStrokePoints().clear();
    GetPlannedPlacements().clear();
    // With the blueprint gone, HandleBuildPick and UpdateBuildingPreview return early, so a late
    // event cannot bring the preview back.
    if (CStateGamePlayView* local = BuildLocalPlay())
        local->BlueprintNode() = CHandle();
    SetPreviewAngle(0.0f);
    if (CStateGamePlay* play = PlayState())
    {
        play->BuildModeProperty().SetIndex(kBuildModeDefault);
    }
    if (CGroupInstance* pool = PreviewPool())
        pool->DisableAll();
    HideServiceMarkers();
    SetBuildNodeState(PreviewChild(u"Snap"), false);
    SetBuildNodeState(PreviewChild(u"Cursor/Tx/Render"), false);
    SetLocalPickEnabled(true);
    SetCameraWheel(true);
    // The view is looked up again instead of kept from above, because the calls in between can run
    // code that removes it.
    if (CStateGamePlayView* local = BuildLocalPlay())
        local->LayerProperty().SetIndex(g_LayerBefore);
}

// Prepares the next placement of the current blueprint, on entering the mode and after each order.
// The build mode is taken from the type, so it is set before the parts below that depend on it.
void ResetBuildingPreview()
{
    GetPlayCellSet().Clear();
    CEntity* type = Blueprint();
    const uint32_t mode = GetPlainBuildMode(GetEntityBuildMode(type));
    if (CStateGamePlay* play = PlayState())
        play->BuildModeProperty().SetIndex(mode);
    // In "Stream" the wheel turns nothing and goes on zooming.
    SetCameraWheel(mode == kBuildModeStream);
    if (auto* mesh = dynamic_cast<CReference*>(PreviewChild(u"Mesh")))
    {
        static const CName meshType(u"Mesh");
        // Without a blueprint or a preview mesh this is null, and the reference is set to null so
        // that it does not keep the previous type's mesh.
        CNode* preview = type != nullptr ? type->FindDefinition(kNoInstanceId, CName(u"Mesh"), CName(u"Preview"),
                                                                FindNodeType(meshType), 0.0f)
                                         : nullptr;
        SetReferenceNode(mesh->ReferenceNodeProperty(), preview);
    }
    if (mode == kBuildModeDefault)
    {
        // A type with a RandomRotation range gets a new angle for each building. Without one the
        // angle is left alone, so the player's rotation carries over to the next placement.
        if (type != nullptr)
            if (CNode* rotation = type->FindChild(CName(u"RandomRotation")).As<CNode>())
                if (auto* range =
                        dynamic_cast<CPropertyF32X2*>(rotation->FindProperty(CName(u"Value")).As<CProperty>()))
                {
                    const F32X2 r = range->Get();
                    // Scales the draw into the range: for 0 to 90 degrees, a draw of 13107 is a
                    // fifth of 65535 and gives 18 degrees.
                    SetPreviewAngle(r.x + (r.y - r.x) * float(NextEffectRandom()) / 65535.0f);
                }
        // One preview: the one left where the last building was ordered goes.
        if (CGroupInstance* pool = PreviewPool())
        {
            pool->DisableAll();
            AcquirePreview(*pool, F32X3{0.0f, kOutOfSight, 0.0f}, g_PreviewAngle);
        }
    }
    else
    {
        // In the stroke modes no instance is acquired here; UpdatePlanPreview does that once there
        // is a plan.
        GetStrokePoints().clear();
        GetPlannedPlacements().clear();
        SetPreviewAngle(0.0f);
    }
}

// Positive steps add ten degrees each, negative ones subtract. The turn is made step by step
// because WrapAngle corrects one step at a time; zero steps change nothing.
void RotateBuildingPreview(int32_t steps)
{
    if (PreviewBuildMode() == kBuildModeStream)
        return;
    const int32_t sign = steps < 0 ? -1 : 1;
    for (int32_t i = 0; i != steps; i += sign)
        SetPreviewAngle(WrapAngle(g_PreviewAngle + kStepDegrees * float(sign)));
}

bool OnBuildPreviewEvent(CEventPayload* event, void*)
{
    // Events that arrive after the mode was left are ignored.
    if (event == nullptr || !g_Entered)
        return false;
    const std::u16string_view name(event->GetName());
    if (name == u"Mouse:Button:Right")
    {
        // The right button drops back to choosing a blueprint and orders nothing.
        SetBuildUserMode(kUserModeBlueprint);
        return true;
    }
    if (name == u"Mouse:Wheel:Down" || name == u"User:RotateBuildingPlus")
    {
        RotateBuildingPreview(1);
        return true;
    }
    if (name == u"Mouse:Wheel:Up" || name == u"User:RotateBuildingMinus")
    {
        RotateBuildingPreview(-1);
        return true;
    }
    if (name != u"Terrain:Pick")
        return false;
    // The pick node is the event's target if it has one, otherwise its source.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    auto* pick = dynamic_cast<CTxPick*>(const_cast<CObject*>(from));
    PlacementRecord record;
    if (pick == nullptr || !GetLocalPointerRecord(record))
        return false;
    HandleBuildPick(pick->EventProperty().GetIndex(), static_cast<uint32_t>(pick->ButtonProperty().Get()), record);
    return true;
}

// A move previews, a click adds a stroke point or orders a single building, and a double click
// confirms a stroke. The record is a copy, so snapping it does not affect the caller.
void HandleBuildPick(uint32_t happening, uint32_t button, PlacementRecord p)
{
    CEntity* type = Blueprint();
    if (type == nullptr)
        return;
    const uint32_t mode = PreviewBuildMode();
    if (mode == kBuildModeStream)
    {
        // Stream points lie on cell centres: 7.8 and 7.1 both become 7.5. This must come before
        // the point is taken from the record below.
        p.x = std::floor(p.x) + 0.5f;
        p.y = std::floor(p.y) + 0.5f;
    }
    std::vector<F32X2>& stroke = GetStrokePoints();
    F32X2 point{p.x, p.y};
    if (happening == kPickMove)
    {
        if (mode == kBuildModeStream)
        {
            SnapStreamPoint(type, point);
            p.x = point.x;
            p.y = point.y;
            FollowPointer(p);
            // A stream needs a clicked start; before that the cursor follows the pointer without
            // any plan.
            if (!stroke.empty())
            {
                // The hovering point joins the stroke just for the planning and is removed at
                // once, so the stroke keeps clicked points only.
                stroke.push_back(point);
                PlanStreamPlacements(*type);
                stroke.pop_back();
            }
        }
        else if (mode == kBuildModeCircle)
        {
            SnapStreamPoint(type, point);
            p.x = point.x;
            p.y = point.y;
            FollowPointer(p);
            // Unlike a stream, a ring is planned even before the first click, with the pointer as
            // its single point.
            stroke.push_back(point);
            PlanRingPlacements(*type);
            stroke.pop_back();
        }
        else
            FollowPointer(p);
        if (CEntityLocal* map = LocalMap())
            MoveCursorMarker(*map, p);
        return;
    }
    // Moves were handled above whatever the button; from here on only button 1 counts.
    if (button != 1)
        return;
    if (happening == kPickClick)
    {
        if (mode == kBuildModeStream)
        {
            // A click is refused while the hovering plan is blocked, so no stream point is added
            // that would already make the stroke invalid.
            if (!ArePlacementsValid())
                return;
            SnapStreamPoint(type, point);
            stroke.push_back(point);
        }
        else if (mode == kBuildModeCircle)
        {
            SnapStreamPoint(type, point);
            // A ring takes at most three points; a fourth click clears them and becomes the first
            // point of a new ring.
            if (stroke.size() > 2)
                stroke.clear();
            stroke.push_back(point);
        }
        else
            OrderSingle(*type, p);
        return;
    }
    // Confirming needs two points for a stream but only one for a ring. In the default mode a
    // double click does nothing here, as the single click has already ordered.
    if (happening == kPickDoubleClick &&
        ((mode == kBuildModeStream && stroke.size() > 1) || (mode == kBuildModeCircle && !stroke.empty())))
        ConfirmPlan(*type, mode);
}

// Tests the plan against the current blueprint, and one blocked placement is enough for false.
bool ArePlacementsValid()
{
    CComponentLocation* location = CComponentLocation::Of(Blueprint());
    const std::vector<PlacementRecord>& planned = GetPlannedPlacements();
    // An empty plan counts as valid, which lets the first stream click through; ConfirmPlan
    // therefore tests for emptiness itself.
    if (planned.empty())
        return true;
    if (location == nullptr)
        return false;
    for (const PlacementRecord& placement : planned)
        if (!location->CanPlaceAt(kNoInstanceId, placement.x, placement.y, placement.angle))
            return false;
    return true;
}

// Does nothing outside the build user mode or without a blueprint. The default mode follows the
// cursor with one building; the other modes draw the plan made by the last move.
void UpdateBuildingPreview()
{
    if (!IsBuildModeActive())
        return;
    CEntity* type = Blueprint();
    if (type == nullptr)
        return;
    CEntityLocal* map = LocalMap();
    if (PreviewBuildMode() == kBuildModeDefault)
        UpdateSinglePreview(*type, map);
    else
        UpdatePlanPreview(*type, map);
}
