/*
 * Runs three map tools of the play state: setting the people down, disbanding constructions, and
 * assigning picked instances to the selected group. Each tool has an entering function that locks
 * the selection and subscribes a callback, the callback itself, and a leaving function that takes
 * both back. The callbacks filter events by name and by left click, then work out the target from
 * the picked node or from the pointer's place on the map. Deploying runs in two steps: the
 * camera's arrival must be heard before terrain picks are. It also pauses the game and keeps the
 * earlier speed in a file-wide variable until the tool is left.
 */
#include "game/play/DeployTools.h"

#include "engine/core/Event.h"
#include "engine/core/NodeType.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"
#include "game/play/Tutorial.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionGroup.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"

#include <cmath>
#include <string_view>

namespace
{
// Written by EnterDeployMode just before it pauses the game and read back by LeaveDeployMode.
// SetSpeedAfterDeploy can replace it in between. The normal speed stands until one of them writes
// it.
uint32_t g_SpeedBeforeDeploy = kTimeSpeedNormal;

constexpr const char16_t* kToolEscInput = u"/Tarvion/Input/Esc";
constexpr const char16_t* kToolPick2D = u"/Tarvion/Layer/Pick2D";
constexpr const char16_t* kToolMapCentre = u"/Tarvion/Entity/Local/Entity/Center";
constexpr const char16_t* kToolDeployMarker = u"/Tarvion/Entity/Local/UI3D/Property/Deploy";
constexpr const char16_t* kToolDeployTip = u"/Tarvion/Localization/InGameTip/LocalDeploy";
constexpr const char16_t* kToolSuccessScript = u"/Tarvion/Localization/InGameTip/SuccessInsert";
constexpr const char16_t* kToolWildAnimalTip = u"/Tarvion/Localization/InGameTip/WarningInsertAnimalWild";

// Pointer events of pick transforms (g_PointerEventOptions).
constexpr uint32_t kToolPickMove = 4;
constexpr uint32_t kToolPickClick = 7;

/// The events the pick tools hear, in the order they subscribe.
const char16_t* const g_ToolPickToolEvents[] = {u"Mouse:Button:Right", u"Entity:Pick", u"Terrain:Pick"};

// Looks the play state up anew on each call, so no pointer to it is kept between events. Callers
// must test for null.
CStateGamePlay* ToolPlay()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

void ToolSetNodeState(const char16_t* path, uint32_t state)
{
    if (CNode* node = FindNodeAtPath(path).As<CNode>())
        node->SetState(state);
}

void ToolSetUserMode(uint32_t mode)
{
    if (CStateGamePlay* play = ToolPlay())
        play->UserModeProperty().SetIndex(mode);
}

void ToolSetSelectionLock(bool locked)
{
    if (CStateGamePlay* play = ToolPlay())
        play->SetSelectionLock(locked);
}

void ToolSubscribe(const char16_t* name, EventCallback callback)
{
    // The name, the callback and the three nulls match those in ToolUnsubscribe, so the two calls
    // name the same registration.
    RegisterEventHandler(name, callback, nullptr, nullptr, nullptr);
}

void ToolUnsubscribe(const char16_t* name, EventCallback callback)
{
    UnregisterEventHandler(name, callback, nullptr, nullptr, nullptr);
}

/// The node an event came from.
CNode* ToolEventNode(CEventPayload* event)
{
    // The target goes before the source when an event carries both. The cast gives null for an
    // object that is not a node, which the callbacks handle.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

bool ToolIsLeftClick(CTxPick* pick)
{
    // Null is accepted so that callers can pass the result of a dynamic_cast straight in.
    return pick != nullptr && pick->EventProperty().GetIndex() == kToolPickClick && pick->ButtonProperty().Get() == 1;
}

bool ToolIsLocalMapReady()
{
    CEntityLocal* map = GetEntityLocal();
    return map != nullptr && map->IsMapReady();
}

/// The text of a localization node in the current language; empty when there is none.
std::u16string ToolLocalizedText(const char16_t* path)
{
    auto* text = dynamic_cast<CStringLocalization*>(FindNodeAtPath(path).As<CNode>());
    return text != nullptr ? text->GetText({}) : std::u16string();
}

/// The living people's entity, null when there is none.
CEntityHumanAlive* ToolLivingHumans()
{
    for (const CHandle& handle : GetEntityList())
        if (auto* humans = dynamic_cast<CEntityHumanAlive*>(handle.As<CEntityBase>()))
            return humans;
    return nullptr;
}

/// Whether the people may stand on the cell of a map point.
bool ToolIsDeployCellAllowed(const LocalPickRecord& record)
{
    CEntityHumanAlive* humans = ToolLivingHumans();
    CComponentLocation* location = humans != nullptr ? CComponentLocation::Of(humans) : nullptr;
    CEntityLocal* map = GetEntityLocal();
    // The negated comparisons turn away NaN as well as negative values. Without them -0.5 would
    // truncate to cell 0 and pass as a point on the map, and NaN has no defined conversion to an
    // integer.
    if (location == nullptr || map == nullptr || !(record.u >= 0.0f) || !(record.v >= 0.0f))
        return false;
    // A map point belongs to the cell of its whole part: u = 12.7 lies in column 12.
    const auto column = static_cast<int32_t>(std::trunc(record.u));
    const auto row = static_cast<int32_t>(std::trunc(record.v));
    if (!map->IsPlayable(column, row))
        return false;
    return location->IsCellAllowed(kNoInstanceId, static_cast<uint32_t>(column), static_cast<uint32_t>(row));
}

/// The point the camera shows first: the map's "Center" node, or the middle of the playable
/// square when the map has no such node.
bool ToolMapCentreRecord(LocalPickRecord& record)
{
    // When the node exists its answer is final, even a failure; the middle of the bounds is used
    // only when there is no such node.
    if (auto* centre = dynamic_cast<CTx*>(FindNodeAtPath(kToolMapCentre).As<CNode>()))
        return GetLocalTxRecord(*centre, record);
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr)
        return false;
    const CMapBounds& bounds = map->GetMapBounds();
    // The plain mean of the two ends: bounds from 10 to 20 give 15. The height is then sampled at
    // that very point.
    record.u = (bounds.minX + bounds.maxX) * 0.5f;
    record.v = (bounds.minY + bounds.maxY) * 0.5f;
    record.h = map->SampleHeight(record.u, record.v);
    record.yaw = 0.0f;
    return true;
}

CComponentGroupLink* ToolOwnerLinkOf(CEntity& entity)
{
    return dynamic_cast<CComponentGroupLink*>(entity.GetComponentOfKind(kComponentKindOwner));
}

/// The noun of what an area holds: the first kind a storage keeps, the crop a farm grows.
std::u16string ToolAreaContentNoun(CEntity& area, uint16_t id)
{
    // Of a storage's chosen kinds only the first is named. An empty selection, a farm without a
    // crop and any other sort of area give an empty noun.
    if (auto* storage = dynamic_cast<CEntityAreaStorage*>(&area))
    {
        const std::vector<uint32_t>& kinds = storage->GetSelection(id);
        return kinds.empty() ? std::u16string() : GetInstanceNoun(kinds.front());
    }
    if (auto* farm = dynamic_cast<CEntityAreaFarm*>(&area))
    {
        const uint32_t crop = farm->GetTarget(id);
        return crop == kNoInstanceHandle ? std::u16string() : GetInstanceNoun(crop);
    }
    return std::u16string();
}

// Puts the picked instance into the selected group through its owner component. An instance
// already in that group is left alone without a tip. One whose entity has no owner component
// cannot be assigned, and only animals then get a tip saying so.
void ToolOnAssignEntityPick(CNode* node, uint32_t selection)
{
    const uint32_t picked = GetBoundInstance(node);
    CEntity* entity = picked != kNoInstanceHandle ? ResolveLiveInstanceEntity(picked) : nullptr;
    if (entity == nullptr || !IsInstanceHandle(picked))
        return;
    const uint16_t id = HandleInstanceId(picked);
    if (CComponentGroupLink* owner = ToolOwnerLinkOf(*entity))
    {
        if (owner->GetGroup(id) == selection)
            return;
        // The kind and the entity's handle are taken before SetGroup, so that after the call the
        // entity pointer is not read again and the handle tells whether the entity still exists.
        const uint32_t kind = entity->GetKind();
        const CHandle hold(entity->GetHandle());
        owner->SetGroup(id, selection);
        // Only constructions and animals are confirmed with a tip; other kinds change group
        // silently.
        if (hold.IsAlive() && (kind == kEntityKindConstruction || kind == kEntityKindAnimal))
            ShowAssignSuccessTip(GetInstanceNoun(picked), std::u16string(), GetInstanceNoun(selection));
        return;
    }
    const CNodeType* animal = FindNodeType(CName(u"Entity:Animal")).As<CNodeType>();
    if (animal != nullptr && entity->IsKindOf(animal))
        ShowTip(u"", u"%ls", ToolLocalizedText(kToolWildAnimalTip).c_str());
}

void ToolOnAssignGroundPick(uint32_t selection)
{
    LocalPickRecord record;
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr || !GetLocalPointerRecord(record))
        return;
    // Ground clicks are resolved through the areas layer: the cell under the pointer gives the
    // handle of the area lying there, or kFreeCell.
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(std::trunc(record.u)),
                                           static_cast<int32_t>(std::trunc(record.v)));
    CEntity* entity = area != kFreeCell ? ResolveLiveInstanceEntity(area) : nullptr;
    if (entity == nullptr || !IsInstanceHandle(area))
        return;
    CComponentGroupLink* owner = ToolOwnerLinkOf(*entity);
    const uint16_t id = HandleInstanceId(area);
    if (owner == nullptr || owner->GetGroup(id) == selection)
        return;
    const CHandle hold(entity->GetHandle());
    // The tip comes before the change here, unlike for entity picks. Both the entity and the
    // instance are therefore tested again before the group is set.
    ShowAssignSuccessTip(GetInstanceNoun(area), ToolAreaContentNoun(*entity, id), GetInstanceNoun(selection));
    if (hold.IsAlive() && entity->IsInstanceLive(id))
        owner->SetGroup(id, selection);
}
}

uint32_t GetSpeedBeforeDeploy()
{
    return g_SpeedBeforeDeploy;
}

// Replaces the speed that LeaveDeployMode will set. Call it after EnterDeployMode, which
// overwrites the value whenever the play state exists.
void SetSpeedAfterDeploy(uint32_t speed)
{
    g_SpeedBeforeDeploy = speed;
}

// Gives an empty string when the handle is the null handle, when no entity resolves, or when the
// noun is of neither localization type, so callers can pass the result on untested.
std::u16string GetInstanceNoun(uint32_t handle)
{
    CEntity* entity = handle != kNoInstanceHandle ? ResolveInstanceEntity(handle) : nullptr;
    if (entity == nullptr)
        return std::u16string();
    CNode* localization = entity->GetLocalization(HandleInstanceId(handle), CName(u"Noun"), 0.0f);
    // A list of nouns holds the singular first.
    if (auto* list = dynamic_cast<CStringLocalizationVector*>(localization))
        return !list->GetLines().empty() && list->GetLines().front() != nullptr ? list->GetLines().front()
                                                                                : std::u16string();
    if (auto* text = dynamic_cast<CStringLocalization*>(localization))
        return text->GetText({});
    return std::u16string();
}

void ShowAssignSuccessTip(const std::u16string& picked, const std::u16string& content, const std::u16string& group)
{
    // The script receives three texts in a fixed order: picked, content, group. The content is
    // empty for entity picks. Without the script no tip is shown.
    const CHandle script = FindNodeAtPath(kToolSuccessScript);
    if (!script.IsAlive())
        return;
    const std::u16string text = RunLocalizationScript(
        script, LocalizationArguments{CLocalizationArgument::Text(picked), CLocalizationArgument::Text(content),
                                      CLocalizationArgument::Text(group)});
    // A script's output (and a mod's text) is shown as it stands, never read as a format.
    ShowTip(u"", u"%ls", text.c_str());
}

// ---- Deploy -------------------------------------------------------------------------------------

bool IsDeployPointAllowed(float u, float v)
{
    // Only u and v are filled in, because the cell test reads nothing else of the record.
    LocalPickRecord record;
    record.u = u;
    record.v = v;
    return ToolIsDeployCellAllowed(record);
}

// Searches square rings outwards from the cell of (u, v) and gives the centre of the first allowed
// cell. Ring 0 is the cell itself, ring 1 its 8 neighbours, ring 2 the next 16. Within a ring the
// scan goes row by row, so a corner can win over a nearer side cell. When nothing is found the
// outputs stay untouched.
bool FindDeployPointNear(float u, float v, uint32_t reach, float& outU, float& outV)
{
    // Converting an infinite or NaN coordinate to an integer is undefined, so such points are
    // refused first.
    if (!std::isfinite(u) || !std::isfinite(v))
        return false;
    const auto cu = static_cast<int32_t>(std::trunc(u)), cv = static_cast<int32_t>(std::trunc(v));
    // The cap keeps a huge reach from overflowing the signed type and bounds the number of rings.
    const auto limit = static_cast<int32_t>(std::min<uint32_t>(reach, kMaxMapSide));
    for (int32_t r = 0; r <= limit; ++r)
        for (int32_t dv = -r; dv <= r; ++dv)
            for (int32_t du = -r; du <= r; ++du)
            {
                // Skips the inside of the square, which smaller rings have already tested. For r =
                // 2, (du 1, dv 0) is skipped while (du 2, dv 0) is tested.
                if (std::abs(du) != r && std::abs(dv) != r)
                    continue;
                // The half moves the point to the cell's centre: column 40 with du = -1 gives
                // 39.5. Left of the map, column 0 with du = -1 gives -0.5, which the cell test
                // refuses.
                const float pu = float(cu + du) + 0.5f, pv = float(cv + dv) + 0.5f;
                if (IsDeployPointAllowed(pu, pv))
                {
                    outU = pu;
                    outV = pv;
                    return true;
                }
            }
    return false;
}

// Sets the contents of the player faction's instance 0 down at the point and selects that faction.
// All conditions are tested before anything changes, so false means that nothing was touched. The
// user mode is not changed here.
bool DeployTribeAt(float u, float v)
{
    if (!IsDeployPointAllowed(u, v))
        return false;
    CEntityFaction* faction = FindPlayerFaction();
    CEntityLocal* map = GetEntityLocal();
    if (faction == nullptr || map == nullptr || !faction->IsInstanceLive(0))
        return false;
    // Held across the calls that change the world, so the faction is asked for its instance handle
    // only if it still exists.
    const CHandle hold(faction->GetHandle());
    faction->GetContainer().DeployContents(0, *map, u, v);
    ToolSetNodeState(kToolDeployMarker, kStateDisabled);
    // The lock taken by EnterDeployMode is lifted before the new selection is made.
    ToolSetSelectionLock(false);
    if (hold.IsAlive())
        if (CStateGamePlay* play = ToolPlay())
            play->SetSelection(faction->GetInstanceHandle(0));
    return true;
}


void EnterDeployMode()
{
    ToolSetNodeState(kToolEscInput, kStateDisabled);
    ToolSetNodeState(kToolPick2D, kStateDisabled);
    ToolSetSelectionLock(true);
    // Subscribed before the camera is sent off, so that the arrival cannot be missed.
    ToolSubscribe(u"CameraFocus:End", &OnDeployEvent);
    if (CStateGamePlay* play = ToolPlay())
    {
        const CHandle hold(play->GetHandle());
        // The speed must be read before the pause is set; otherwise the pause itself would be kept
        // and the game would stay paused after the tool.
        g_SpeedBeforeDeploy = play->TimeSpeedProperty().GetIndex();
        play->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
        // If the play state did not survive the change of speed, there is nothing left to place
        // for and the camera is left alone.
        if (!hold.IsAlive())
            return;
    }
    LocalPickRecord centre;
    if (ToolMapCentreRecord(centre))
        FocusLocalMapPoint(centre);
    // The camera's arrival starts the placing, even when it could not be moved.
    if (auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayLocal>())
        local->ExpectCameraFocus();
    else
        PostEvent(u"CameraFocus:End", 0.0);
}

// Handles both steps of the tool. The camera's arrival swaps the subscription over to terrain
// picks; from then on a move updates the marker and a left click tries to set the people down.
bool OnDeployEvent(CEventPayload* event, void*)
{
    const std::u16string_view name(event->GetName() != nullptr ? event->GetName() : u"");
    if (name == u"CameraFocus:End")
    {
        // The arrival counts once. Were this left subscribed, a later camera focus would show the
        // tip again and subscribe the terrain picks a second time.
        ToolUnsubscribe(u"CameraFocus:End", &OnDeployEvent);
        CStateGamePlay* play = ToolPlay();
        // A guided tutorial suppresses the tip; without a play state it is still shown.
        if (play == nullptr || !play->TutorialGuidedProperty().Get())
            ShowTip(u"", u"%ls", ToolLocalizedText(kToolDeployTip).c_str());
        ToolSubscribe(u"Terrain:Pick", &OnDeployEvent);
        return true;
    }
    if (name != u"Terrain:Pick")
        return true;
    auto* pick = dynamic_cast<CTxPick*>(ToolEventNode(event));
    LocalPickRecord record;
    // The pick node tells what happened and the pointer record tells where, so both are needed.
    if (pick == nullptr || !GetLocalPointerRecord(record))
        return true;
    const uint32_t happening = pick->EventProperty().GetIndex();
    if (ToolIsLeftClick(pick))
    {
        // The answer is not needed: after a click on a refused cell the subscription stands and
        // the player can click elsewhere.
        DeployTribeAt(record.u, record.v);
        return true;
    }
    if (happening == kToolPickMove)
    {
        CNode* marker = FindNodeAtPath(kToolDeployMarker).As<CNode>();
        if (marker == nullptr)
            return true;
        // The marker is held across its own state change and its children are searched only if it
        // outlived it.
        const CHandle hold(marker->GetHandle());
        marker->SetState(kStateEnabled);
        if (!hold.IsAlive())
            return true;
        // The marker's "Check" child carries a bool that shows whether the cell under the pointer
        // is allowed. If the child or its value is absent, the marker simply appears without it.
        CNode* check = marker->FindChild(CName(u"Check")).As<CNode>();
        CProperty* value = check != nullptr ? check->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
        if (value != nullptr && value->GetType() == ValueTypeBool)
            value->SetBool(ToolIsDeployCellAllowed(record));
    }
    return true;
}

void LeaveDeployMode()
{
    // Both names are removed because the tool can be left before the camera arrives as well as
    // after.
    ToolUnsubscribe(u"Terrain:Pick", &OnDeployEvent);
    ToolUnsubscribe(u"CameraFocus:End", &OnDeployEvent);
    // The tip asked for the click that set the people down: it goes with the tool.
    HideTip();
    ToolSetSelectionLock(false);
    ToolSetNodeState(kToolPick2D, kStateEnabled);
    // Moves the camera to the first human among the members of the faction's instance 0. Members
    // of other kinds are passed over, and with no human the camera stays where it is.
    if (CEntityFaction* faction = FindPlayerFaction(); faction != nullptr && faction->IsInstanceLive(0))
    {
        if (const std::vector<uint32_t>* members = faction->GetGroup().GetMembers(0))
        {
            for (const uint32_t member : *members)
            {
                CEntity* entity = ResolveInstanceEntity(member);
                if (entity != nullptr && entity->GetKind() == kEntityKindHuman)
                {
                    FocusLocalInstance(member);
                    // Leaving the loop at once also means the member list is not read again after
                    // the focus call.
                    break;
                }
            }
        }
    }
    // Ends the pause with the speed kept on entering, or with the one SetSpeedAfterDeploy put in
    // its place.
    if (CStateGamePlay* play = ToolPlay())
        play->TimeSpeedProperty().SetIndex(g_SpeedBeforeDeploy);
    ToolSetNodeState(kToolEscInput, kStateEnabled);
}

// ---- Disband ------------------------------------------------------------------------------------

void EnterDisbandMode()
{
    // Without a ready local map the tool gives up before it locks or subscribes anything and hands
    // the mode back to selection.
    if (!ToolIsLocalMapReady())
    {
        ToolSetUserMode(kUserModeSelection);
        return;
    }
    if (CNode* local = GetStateGamePlayLocalNode().As<CNode>())
        local->SetState(kStateEnabled);
    ToolSetSelectionLock(true);
    for (const char16_t* name : g_ToolPickToolEvents)
        ToolSubscribe(name, &OnDisbandPickEvent);
}

// A right click ends the tool by switching the user mode. Terrain picks are subscribed through the
// shared event table but have no effect here.
bool OnDisbandPickEvent(CEventPayload* event, void*)
{
    const std::u16string_view name(event->GetName() != nullptr ? event->GetName() : u"");
    if (name == u"Mouse:Button:Right")
    {
        ToolSetUserMode(kUserModeSelection);
        return true;
    }
    if (name != u"Entity:Pick")
        return true;
    CNode* node = ToolEventNode(event);
    if (!ToolIsLeftClick(dynamic_cast<CTxPick*>(node)))
        return true;
    const uint32_t picked = GetBoundInstance(node);
    CEntity* entity = picked != kNoInstanceHandle ? ResolveLiveInstanceEntity(picked) : nullptr;
    // Disbanding by click is limited to live constructions; clicks on anything else are ignored
    // without a tip.
    if (entity == nullptr || !IsInstanceHandle(picked) || entity->GetKind() != kEntityKindConstruction)
        return true;
    // Only a request is made, through the construction's own disband component; a construction
    // without one is left as it is.
    if (auto* disband = dynamic_cast<CComponentDisband*>(entity->GetComponentOfKind(kComponentKindDisband)))
        disband->RequestDisband(HandleInstanceId(picked));
    return true;
}

void LeaveDisbandMode()
{
    for (const char16_t* name : g_ToolPickToolEvents)
        ToolUnsubscribe(name, &OnDisbandPickEvent);
    ToolSetSelectionLock(false);
}

// ---- Assign -------------------------------------------------------------------------------------

namespace
{
// Follows the chain from the play state through "Input" and "XRay" to "Value" and does nothing if
// a link is absent. The type is checked first so that a float is written only to a float property.
void ToolSetXRayInput(float value)
{
    CStateGamePlay* play = ToolPlay();
    CNode* input = play != nullptr ? play->FindChild(CName(u"Input")).As<CNode>() : nullptr;
    CNode* xray = input != nullptr ? input->FindChild(CName(u"XRay")).As<CNode>() : nullptr;
    CProperty* property = xray != nullptr ? xray->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (property != nullptr && property->GetType() == ValueTypeF32)
        property->SetF32(value);
}
}

// Enters as EnterDisbandMode does, with its own callback, and also raises the XRay input to 1,
// which LeaveAssignMode sets back to 0.
void EnterAssignMode()
{
    if (!ToolIsLocalMapReady())
    {
        ToolSetUserMode(kUserModeSelection);
        return;
    }
    if (CNode* local = GetStateGamePlayLocalNode().As<CNode>())
        local->SetState(kStateEnabled);
    ToolSetSelectionLock(true);
    for (const char16_t* name : g_ToolPickToolEvents)
        ToolSubscribe(name, &OnAssignEvent);
    ToolSetXRayInput(1.0f);
}

// Sends left clicks on entities and on the ground to their own handlers. The right button is
// checked before the selection, so the tool can be ended even with nothing selected.
bool OnAssignEvent(CEventPayload* event, void*)
{
    const std::u16string_view name(event->GetName() != nullptr ? event->GetName() : u"");
    if (name == u"Mouse:Button:Right")
    {
        ToolSetUserMode(kUserModeSelection);
        return true;
    }
    CStateGamePlay* play = ToolPlay();
    // The selection is read at each event, so a pick goes to the group selected at that moment,
    // not to the one selected on entering.
    const uint32_t selection = play != nullptr ? play->GetSelection() : kNoInstanceHandle;
    if (selection == kNoInstanceHandle)
        return true;
    CNode* node = ToolEventNode(event);
    if (!ToolIsLeftClick(dynamic_cast<CTxPick*>(node)))
        return true;
    if (name == u"Entity:Pick")
        ToolOnAssignEntityPick(node, selection);
    else if (name == u"Terrain:Pick")
        ToolOnAssignGroundPick(selection);
    return true;
}

// Takes the subscriptions off with the same event table that EnterAssignMode used, so a name added
// to the table is covered on both sides.
void LeaveAssignMode()
{
    for (const char16_t* name : g_ToolPickToolEvents)
        ToolUnsubscribe(name, &OnAssignEvent);
    ToolSetSelectionLock(false);
    ToolSetXRayInput(0.0f);
}
