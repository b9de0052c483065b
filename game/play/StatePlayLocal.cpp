/*
 * Runs play on the local map: it turns picks on the ground into selections and camera moves, draws
 * the arc from the selected walker to its destination, and reports when an expected camera move
 * has ended. Enter subscribes the state to its events, OnEvent sorts them by the node they came
 * from, and Update does the per-frame work as long as the state is not disabled globally. The free
 * functions reach the single state through g_LocalPlay and the rest of play through the play
 * state's node. Calls into other nodes are treated as able to destroy this state or replace the
 * map, so handles are checked or nodes looked up again afterwards.
 */
#include "game/play/StatePlayLocal.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Ui.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/DeployTools.h"
#include "game/play/Tutorial.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>

namespace
{
CHandle g_LocalPlay;
// Both hooks are null until SetLocalPlayFrameHooks sets them, and Update tests each one before the
// call.
LocalPlayFrameHook g_BuildingPreviewHook = nullptr;
LocalPlayFrameHook g_MapMarksHook = nullptr;

/// What Enter subscribes, in this order.
const char16_t* const g_LocalPlayEvents[] = {u"Mouse:Button:Right", u"User:Debug:Overlay", u"User:Blueprint",
                                             u"Terrain:Pick", u"Water:Pick"};

constexpr const char16_t* kLocalPlayArcTargetPath = u"/Tarvion/Entity/Local/UI3D/Property/Target";
/// A camera that never reaches its target (kept off it by its limits) still ends its focus.
constexpr double kLocalPlayFocusTimeoutSeconds = 2.0;
/// Within this distance of its target the camera has arrived.
constexpr float kLocalPlayFocusArrivedDistance = 0.5f;

// The overlay choices of "Layer".
constexpr uint32_t kLocalPlayLayerNone = 0;
constexpr uint32_t kLocalPlayLayerDebug = 1;

// The guided tutorial's steps around the new land: the place chosen, the land made (which leads
// into the deploy step).
constexpr int32_t kGuidedMigrationPlace = 5;
constexpr int32_t kGuidedLandMade = 8;
constexpr int32_t kGuidedDeployStep = 9;

// Pointer events of pick transforms (g_PointerEventOptions).
constexpr uint32_t kLocalPlayPickClick = 7;
constexpr uint32_t kLocalPlayPickDoubleClick = 8;

CEntityLocal* LocalPlayLocalMap()
{
    return GetEntityLocal();
}

CNode* LocalPlayChildOf(CNode* node, const char16_t* name)
{
    // A null node gives null, so lookups can be nested without a test at each level: a missing
    // "Input" makes the search for its "Pointer" return null as well.
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

float LocalPlayReadNodeF32(CNode* node)
{
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // The type test has to come before the static_cast, which is valid only for a float property.
    // A missing node or value reads as 0, which the arc takes as switched off.
    if (value == nullptr || value->GetType() != ValueTypeF32)
        return 0.0f;
    return static_cast<CPropertyF32*>(value)->Get();
}

/// The node the camera follows: "Target" beside the map camera. It is not the camera's own child,
/// since the camera writes its own transform and would carry a child target along.
CTx* LocalPlayCameraTargetOf(CNode* camera)
{
    if (camera == nullptr)
        return nullptr;
    // A target beside the camera wins; a child of that name is used only when there is none beside
    // it.
    if (auto* beside = dynamic_cast<CTx*>(LocalPlayChildOf(camera->GetParent(), u"Target")))
        return beside;
    return dynamic_cast<CTx*>(LocalPlayChildOf(camera, u"Target"));
}

/// Places the camera's target at a world point and lets the camera follow it.
bool LocalPlayAimCamera(CNode* camera, const F32X3& world)
{
    auto* radial = dynamic_cast<CTxCamera3Radial*>(camera);
    CTx* target = LocalPlayCameraTargetOf(camera);
    if (radial == nullptr || target == nullptr)
        return false;
    // Setting the target's position may run change handlers, so the camera is touched again only
    // if its handle is still alive.
    const CHandle hold(radial->GetHandle());
    target->PositionProperty().Set(world);
    if (!hold.IsAlive())
        return false;
    // The link is written only when the camera follows something else, so focusing twice in a row
    // just moves the target.
    if (radial->TargetProperty().GetTargetNode().As<CNode>() != target)
        radial->TargetProperty().SetTargetNode(target->GetHandle());
    return true;
}

/// Whether any work group exists: a live entity of the node type `Entity:Work`, or of a type
/// derived from it, with a used instance id.
bool LocalPlayAnyWorkGroupExists()
{
    const CNodeType* work = FindNodeType(CName(u"Entity:Work")).As<CNodeType>();
    if (work == nullptr)
        return false;
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity != nullptr && entity->IsKindOf(work) && entity->GetInstanceCount() != 0)
            return true;
    }
    return false;
}

/// The world position of an instance: its transform node's translation when it has one, else its
/// location position through the map.
bool LocalPlayInstanceWorldPosition(CEntity& entity, uint16_t id, F32X3& position)
{
    if (auto* tx = dynamic_cast<CComponent3DTx*>(entity.GetComponentOfKind(kComponentKind3DTx)))
    {
        // An instance without a node of its own falls through to its location below.
        if (CTx* node = tx->GetInstanceNode(id))
        {
            const F32X4X4 m = node->TxLocalProperty().Get();
            position = F32X3{m.m[12], m.m[13], m.m[14]};
            return true;
        }
    }
    // Without a location component or a local map the result is false and the position keeps the
    // value the caller gave it.
    CComponentLocation* location = CComponentLocation::Of(&entity);
    CEntityLocal* map = LocalPlayLocalMap();
    if (location == nullptr || map == nullptr)
        return false;
    const PlacementRecord& p = location->GetPosition(id);
    position = map->PositionToRender(CMapPosition{p.x, p.y, p.height});
    return true;
}
}

LocalPickRecord MakeLocalPickRecord(const F32X4X4& world, float lowerBound)
{
    LocalPickRecord record;
    record.u = world.m[14];
    record.v = world.m[12];
    // Worked example with a lower bound of -5: a translation of x 10, y 3, z 20 gives u = 20, v =
    // 10 and h = 2 * 3 - 5 = 1.
    record.h = 2.0f * world.m[13] + lowerBound;
    const float m5 = world.m[5];
    // Dividing both arguments by a positive m5 leaves the angle unchanged, while a negative m5
    // flips both signs and so turns it by half a turn. The test for 0 keeps infinities and NaN out
    // of atan2.
    record.yaw = m5 != 0.0f ? std::atan2(world.m[8] / m5, world.m[10] / m5) : 0.0f;
    return record;
}

F32X3 LocalPointToWorld(float u, float v, float h, float lowerBound)
{
    // Undoes MakeLocalPickRecord: with a lower bound of -5, u = 20, v = 10 and h = 1 give x = 10,
    // y = (1 + 5) * 0.5 = 3 and z = 20.
    return F32X3{v, (h - lowerBound) * 0.5f, u};
}

DestinationArc ComputeDestinationArc(const F32X3& start, const F32X3& end)
{
    const F32X3 gap{end.x - start.x, end.y - start.y, end.z - start.z};
    const float d = std::sqrt(gap.x * gap.x + gap.y * gap.y + gap.z * gap.z);
    DestinationArc arc;
    // The negated test also catches a distance that is NaN, which then returns the hidden arc
    // instead of a broken middle point.
    if (!(d > 3.0f))
        return arc;
    arc.shown = true;
    // From (0, 0, 0) to (20, 0, 0) d is 20, so the middle is (10, 10, 0). At a distance of 40 half
    // would be 20, and the lift stops at 15.
    arc.middle = F32X3{(start.x + end.x) * 0.5f, (start.y + end.y) * 0.5f + std::min(d * 0.5f, 15.0f),
                       (start.z + end.z) * 0.5f};
    return arc;
}

void SetLocalPlayFrameHooks(LocalPlayFrameHook buildingPreview, LocalPlayFrameHook mapMarks)
{
    // Both hooks are replaced together, so a caller that wants to change one has to pass the other
    // again.
    g_BuildingPreviewHook = buildingPreview;
    g_MapMarksHook = mapMarks;
}

bool GetLocalTxRecord(CTx& tx, LocalPickRecord& record)
{
    CEntityLocal* map = LocalPlayLocalMap();
    if (map == nullptr)
        return false;
    // The record is written only on success; a false result leaves the caller's values as they
    // were.
    record = MakeLocalPickRecord(tx.TxGlobalProperty().Get(), map->HeightRangeProperty().Get().x);
    return true;
}

bool GetLocalPointerRecord(LocalPickRecord& record)
{
    auto* local = g_LocalPlay.As<CNode>();
    auto* pointer = dynamic_cast<CTx*>(LocalPlayChildOf(LocalPlayChildOf(local, u"Input"), u"Pointer"));
    // A missing state, "Input" or "Pointer" ends up here as a null pointer, and the record is then
    // not touched.
    return pointer != nullptr && GetLocalTxRecord(*pointer, record);
}

bool FocusLocalMapPoint(const LocalPickRecord& record)
{
    CEntityLocal* map = LocalPlayLocalMap();
    if (map == nullptr || !map->IsMapReady())
        return false;
    // One focus for every caller: the play state's, which sets the target on the drawn ground.
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
    {
        play->FocusMapPoint(map, F32X2{record.u, record.v});
        // The map and its camera are fetched again because the focus may have changed them.
        // Success is judged by the outcome: the camera must now be following its own "Target".
        map = LocalPlayLocalMap();
        auto* radial = map != nullptr ? dynamic_cast<CTxCamera3Radial*>(map->GetCameraNode()) : nullptr;
        CTx* target = radial != nullptr ? LocalPlayCameraTargetOf(radial) : nullptr;
        return target != nullptr && radial->TargetProperty().GetTargetNode().As<CNode>() == target;
    }
    // Without a play state the focus is done here: local play is enabled and the camera's target
    // is put at the record's own height.
    if (auto* local = g_LocalPlay.As<CNode>())
        local->SetState(kStateEnabled);
    // Enabling the state may run handlers, so the map from before the call is not used again.
    map = LocalPlayLocalMap();
    if (map == nullptr)
        return false;
    return LocalPlayAimCamera(map->GetCameraNode(),
                     LocalPointToWorld(record.u, record.v, record.h, map->HeightRangeProperty().Get().x));
}

bool FocusLocalInstance(uint32_t handle)
{
    CEntity* entity = handle != kNoInstanceHandle ? ResolveLiveInstanceEntity(handle) : nullptr;
    CEntityLocal* map = LocalPlayLocalMap();
    if (entity == nullptr || map == nullptr || !map->IsMapReady())
        return false;
    const uint16_t id = HandleInstanceId(handle);
    CComponentLocation* location = CComponentLocation::Of(entity);
    // The instance has to stand on this very map. A live instance that is on another map, or not
    // placed at all, is refused before anything is changed.
    if (location == nullptr || location->GetMap() != map || !location->IsOnMap(id))
        return false;
    // The position is worked out before FocusOn and SetState run, since entity is not checked
    // again after them. A failure here leaves the selection of state and camera alone.
    F32X3 world{};
    if (!LocalPlayInstanceWorldPosition(*entity, id, world))
        return false;
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        play->FocusOn(handle);
    if (auto* local = g_LocalPlay.As<CNode>())
        local->SetState(kStateEnabled);
    map = LocalPlayLocalMap();
    return map != nullptr && LocalPlayAimCamera(map->GetCameraNode(), world);
}

CStateGamePlayLocal::CStateGamePlayLocal(const char16_t* name) : CStateGamePlayView(name)
{
}

CStateGamePlayLocal::~CStateGamePlayLocal()
{
    // The handlers were registered with this as their argument, so they must be gone before the
    // object is. After a normal Leave the flag is already clear and the call does nothing.
    Unsubscribe();
    BlueprintNode().Release();
    AreaTemplateNode().Release();
}

void CStateGamePlayLocal::OnPropertyChanged(CProperty* property)
{
    if (property == &LayerProperty())
        return;
    CStateGamePlayView::OnPropertyChanged(property);
}

void CStateGamePlayLocal::Subscribe()
{
    // The flag keeps it to one registration per event, however often Enter runs before the next
    // Leave.
    if (m_Subscribed)
        return;
    for (const char16_t* name : g_LocalPlayEvents)
        RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_Subscribed = true;
}

void CStateGamePlayLocal::Unsubscribe()
{
    if (!m_Subscribed)
        return;
    // Takes the same name, function and object as the registration did, so the two loops have to
    // stay alike.
    for (const char16_t* name : g_LocalPlayEvents)
        UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_Subscribed = false;
}

void CStateGamePlayLocal::Enter(const CHandle& previous)
{
    const CHandle self(GetHandle());
    Subscribe();
    CState* before = previous.As<CState>();
    // Only arriving from the local simulation starts the deploy tool; every other way in goes
    // straight to the common part.
    if (before != nullptr && before->GetStateId() == kStateIdGameLocalSimulate)
    {
        if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        {
            // Clearing the selection may run handlers that remove the play state, so each later
            // use of play in this block first asks the handle.
            const CHandle hold(play->GetHandle());
            play->SetSelection(kNoInstanceHandle);
            if (hold.IsAlive())
                play->UserModeProperty().SetIndex(kUserModeDeploy);
            // The tutorial moves on from its migration (the place chosen, the land being made) to
            // its deploy step; one still at an earlier step keeps it rather than skip the steps
            // between.
            const int32_t step = GetGuidedStep();
            // With the guided tutorial on and no work group, steps 5, 6 and 7 become 8, and 8 is
            // set again. Step 4 and below, and 9 and above, are left alone.
            if (hold.IsAlive() && play->TutorialGuidedProperty().Get() && step >= kGuidedMigrationPlace &&
                step < kGuidedDeployStep && !LocalPlayAnyWorkGroupExists())
                SetGuidedStep(kGuidedLandMade);
        }
        if (!self.IsAlive())
            return;
    }
    EnterCommon(previous);
}

void CStateGamePlayLocal::Leave(const CHandle& next)
{
    // Unsubscribing comes first, so the subscribed events no longer reach this state while the
    // common part takes it down.
    Unsubscribe();
    LeaveCommon(next);
}

void CStateGamePlayLocal::OnEvent(CEventPayload* event, const char16_t* name)
{
    // "State:Begin" is the base's.
    const CHandle self(GetHandle());
    CStateGamePlayView::OnEvent(event, name);
    if (!self.IsAlive())
        return;
    CEntityLocal* map = LocalPlayLocalMap();
    if (map == nullptr || map->GetCameraNode() == nullptr)
        return;
    // The target slot is preferred and the source is the fallback. The type of this node decides
    // below which branch handles the event.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    CNode* node = dynamic_cast<CNode*>(const_cast<CObject*>(from));
    const std::u16string_view eventName(name != nullptr ? name : u"");
    if (auto* overlay = dynamic_cast<CUiSwitch*>(node))
    {
        if (eventName != u"User:Debug:Overlay")
            return;
        // Choosing "None" clears the layer only if the debug layer is the one showing, and any
        // other choice turns the debug layer on.
        if (overlay->ValueProperty().Get() == u"None")
        {
            if (LayerProperty().GetIndex() == kLocalPlayLayerDebug)
                LayerProperty().SetIndex(kLocalPlayLayerNone);
        }
        else
            LayerProperty().SetIndex(kLocalPlayLayerDebug);
        return;
    }
    // An event that comes from a button ends here, so pressing a control is never taken for a pick
    // on the ground.
    if (dynamic_cast<CUiButton*>(node) != nullptr)
        return;
    if (eventName != u"Terrain:Pick" && eventName != u"Water:Pick")
        return;
    auto* pick = dynamic_cast<CTxPick*>(node);
    if (pick == nullptr)
        return;
    const uint32_t happening = pick->EventProperty().GetIndex();
    const int32_t button = pick->ButtonProperty().Get();
    // Moves, other buttons and the rest of the pick events are dropped here; what is left is a
    // click or a double click with button 1.
    if (button != 1 || (happening != kLocalPlayPickClick && happening != kLocalPlayPickDoubleClick))
        return;
    LocalPickRecord record;
    // The place comes from the pointer node and not from the picked node, which only tells what
    // happened and with which button.
    if (!GetLocalPointerRecord(record))
        return;
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    // A double click is handled before the test for the play state, because FocusLocalMapPoint can
    // do without one. It also works in every user mode, unlike the click below.
    if (happening == kLocalPlayPickDoubleClick)
    {
        FocusLocalMapPoint(record);
        return;
    }
    if (play == nullptr)
        return;
    const uint32_t mode = play->UserModeProperty().GetIndex();
    // A click selects in these four modes only; in any other mode it changes nothing here.
    if (mode != kUserModeNone && mode != kUserModeSelection && mode != kUserModeStore && mode != kUserModeBlueprint)
        return;
    // Truncation gives the cell: u = 12.7 and v = 3.2 ask for the occupant of cell (12, 3).
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(std::trunc(record.u)),
                                           static_cast<int32_t>(std::trunc(record.v)));
    // A free cell keeps the current selection, so a click on empty ground does not deselect.
    if (area != kFreeCell)
        play->SetSelection(area);
}

void CStateGamePlayLocal::ExpectCameraFocus()
{
    // Calling this while a focus is still pending restarts the clock, and one "CameraFocus:End"
    // then answers both requests.
    m_FocusPending = true;
    m_FocusSeconds = 0.0;
}

void CStateGamePlayLocal::UpdateCameraFocus()
{
    if (!m_FocusPending)
        return;
    const double seconds = GetFrameDeltaF64();
    // Only finite, positive frame times are added. A single NaN would stay in the sum and make the
    // timeout test false from then on.
    if (std::isfinite(seconds) && seconds > 0.0)
        m_FocusSeconds += seconds;
    CEntityLocal* map = LocalPlayLocalMap();
    auto* camera = map != nullptr ? dynamic_cast<CTxCamera3Radial*>(map->GetCameraNode()) : nullptr;
    // A missing camera or a used-up timeout counts as arrival, so tools waiting for the end event
    // are not left hanging.
    bool arrived = m_FocusSeconds >= kLocalPlayFocusTimeoutSeconds || camera == nullptr;
    if (!arrived)
    {
        auto* target = dynamic_cast<CTx*>(camera->TargetProperty().GetTargetNode().As<CNode>());
        const F32X3 point = camera->InterestPointProperty().Get();
        if (target == nullptr)
            arrived = true;
        else
        {
            const F32X3 t = target->PositionGlobalProperty().Get();
            // Only the ground distance counts, not the height. An offset of 0.3 in x and 0.3 in z
            // gives 0.18, which is within 0.5 * 0.5 = 0.25, so the camera has arrived.
            const float dx = t.x - point.x, dz = t.z - point.z;
            arrived = dx * dx + dz * dz <= kLocalPlayFocusArrivedDistance * kLocalPlayFocusArrivedDistance;
        }
    }
    if (!arrived)
        return;
    // The flag is cleared before the event goes out, so a new ExpectCameraFocus made in answer to
    // it is not wiped out.
    m_FocusPending = false;
    PostEvent(u"CameraFocus:End", 0.0);
}

void CStateGamePlayLocal::Update()
{
    const CHandle self(GetHandle());
    CEntityLocal* map = LocalPlayLocalMap();
    // An unready map is logged but does not end the frame; the arc and the camera focus test for a
    // missing map themselves.
    if (map == nullptr || !map->IsMapReady())
        PrintLog(kLogError, u"GamePlayLocal:Local entity should be ready");
    if (g_BuildingPreviewHook != nullptr)
    {
        g_BuildingPreviewHook();
        // A hook runs code from elsewhere that may destroy this state, so the handle is asked
        // before any member is used again.
        if (!self.IsAlive())
            return;
    }
    if (g_MapMarksHook != nullptr && GetStateGlobalIndex() == kStateEnabled)
    {
        g_MapMarksHook();
        if (!self.IsAlive())
            return;
    }
    UpdateDestinationArc();
    if (!self.IsAlive())
        return;
    UpdateCameraFocus();
}

void CStateGamePlayLocal::UpdateDestinationArc()
{
    CNode* target = FindNodeAtPath(kLocalPlayArcTargetPath).As<CNode>();
    if (target == nullptr)
        return;
    auto* spline = dynamic_cast<CShapeSpline*>(LocalPlayChildOf(target, u"Spline"));
    // Stays false unless every condition below holds, so a lost selection, a finished walk or a
    // short distance all lead to the arc being hidden at the end.
    bool shown = false;
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    const uint32_t selection = play != nullptr ? play->GetSelection() : kNoInstanceHandle;
    CEntity* entity = selection != kNoInstanceHandle ? ResolveLiveInstanceEntity(selection) : nullptr;
    CEntityLocal* map = LocalPlayLocalMap();
    // The arc needs a live selected instance with a 3D transform component, and a value other than
    // 0 at the play state's "Input/XRay".
    if (entity != nullptr && map != nullptr && spline != nullptr && IsInstanceHandle(selection) &&
        LocalPlayReadNodeF32(LocalPlayChildOf(LocalPlayChildOf(play, u"Input"), u"XRay")) != 0.0f &&
        entity->GetComponentOfKind(kComponentKind3DTx) != nullptr)
    {
        const uint16_t id = HandleInstanceId(selection);
        auto* actor = dynamic_cast<CComponentActor*>(entity->GetComponentOfKind(kComponentKindActor));
        const CNodeType* gotoType = FindNodeType(CName(u"Entity:Behavior:Goto")).As<CNodeType>();
        CEntityBehaviorGoto* walk = nullptr;
        uint16_t walkId = kNoInstanceId;
        if (actor != nullptr && gotoType != nullptr)
        {
            const std::vector<uint32_t>& stack = actor->GetStack(id);
            // Searches from the end of the stack towards its start and stops at the first match,
            // so the walk added last wins when there are several.
            for (auto it = stack.rbegin(); it != stack.rend() && walk == nullptr; ++it)
            {
                auto* behavior = dynamic_cast<CEntityBehaviorGoto*>(ResolveEntityHandle(*it));
                // The node type has to match exactly; a behaviour of a type derived from Goto is
                // passed over.
                if (behavior != nullptr && behavior->GetNodeType() == gotoType)
                {
                    walk = behavior;
                    walkId = HandleInstanceId(*it);
                }
            }
        }
        F32X3 start{};
        if (walk != nullptr && LocalPlayInstanceWorldPosition(*entity, id, start))
        {
            start.y += 2.0f;
            const PlacementRecord goal = walk->GetGoal(walkId);
            const float lower = map->HeightRangeProperty().Get().x;
            // A goal of x 20, y 10 and height 1 with a lower bound of -5 becomes (10, 3, 20), and
            // the next line lifts it to (10, 3.5, 20).
            F32X3 end = LocalPointToWorld(goal.x, goal.y, goal.height, lower);
            end.y += 0.5f;
            const DestinationArc arc = ComputeDestinationArc(start, end);
            if (arc.shown)
            {
                const CHandle hold(spline->GetHandle());
                // The three knots are written straight into the stored value. The change is
                // announced further down, once the end handles have been corrected, so that
                // listeners find the finished curve.
                spline->PositionProperty().GetStored() = {start, arc.middle, end};
                spline->ComputeControlPoints();
                if (!hold.IsAlive())
                    return;
                // The arc rises from the walker and drops onto the destination: the handles at
                // the two ends stand straight over their knots, at the heights computed.
                std::vector<F32X3>& out = spline->OutProperty().GetStored();
                std::vector<F32X3>& in = spline->InProperty().GetStored();
                if (!out.empty())
                    out.front() = F32X3{start.x, out.front().y, start.z};
                // Three knots should give three incoming handles, and the last one belongs to the
                // destination. With any other count the handle is left as computed.
                if (in.size() == 3)
                    in.back() = F32X3{end.x, in.back().y, end.z};
                spline->PositionProperty().NotifyChanged();
                shown = true;
            }
        }
    }
    // The node is looked up again because the work on the spline may have removed it.
    target = FindNodeAtPath(kLocalPlayArcTargetPath).As<CNode>();
    if (target != nullptr)
        target->SetState(shown ? kStateEnabled : kStateDisabled);
}

CNode* CreateStateGamePlayLocalNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayLocal>(g_LocalPlay, name);
}

const CHandle& GetStateGamePlayLocalNode()
{
    return g_LocalPlay;
}

void UpdateGamePlayLocal()
{
    auto* local = g_LocalPlay.As<CStateGamePlayLocal>();
    if (local != nullptr && !local->IsDisabledGlobally())
        local->Update();
    // Update may have removed or disabled the state, so it is resolved again before the overlay is
    // drawn with the local map's side.
    local = g_LocalPlay.As<CStateGamePlayLocal>();
    if (local != nullptr && !local->IsDisabledGlobally() && GetEntityLocal() != nullptr)
        UpdateDebugOverlay(u"/Tarvion/Entity/Local/UI3D/Overlay", GetEntityLocal()->GetSide());
}

void SetUpLocalPlayTool(uint32_t mode)
{
    switch (mode)
    {
    case kUserModeDeploy:
        EnterDeployMode();
        break;
    case kUserModeActionDisbandConstruction:
        EnterDisbandMode();
        break;
    case kUserModeActionAssign:
        EnterAssignMode();
        break;
    default:
        break;
    }
}

// Mirrors SetUpLocalPlayTool case by case. A mode added to one switch needs its partner in the
// other, or its tool would be entered and never left.
void TakeDownLocalPlayTool(uint32_t mode)
{
    switch (mode)
    {
    case kUserModeDeploy:
        LeaveDeployMode();
        break;
    case kUserModeActionDisbandConstruction:
        LeaveDisbandMode();
        break;
    case kUserModeActionAssign:
        LeaveAssignMode();
        break;
    default:
        break;
    }
}
