/*
 * Runs play on the region map: picks on the ground or on landmarks move the camera or order a
 * migration, and each frame the marks showing where groups are heading are brought up to date.
 * OnEvent reads the user mode first and then branches on it, handing everything in migrate mode to
 * OnMigrateEvent. The "Migration" and "LocalArea" marks are shared: PreviewMigration sets them
 * while a target is being chosen, and UpdateMigrationMarks takes over once that mode is left.
 * m_MigrationOrdered bridges the time between giving an order and its goal becoming the current
 * one. Entering from game creation also selects the player's people and unlocks the start
 * achievements.
 */
#include "game/play/StatePlayRegion.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/play/CameraRadial.h"
#include "game/play/DebugTools.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/service/ComponentKinds.h"

#include <cfloat>

namespace
{
CHandle g_PlayRegion;

/// What region play listens to, in the order it subscribes.
const char16_t* const g_RegionEvents[] = {u"Terrain:Pick",       u"User:Landmark:Pick",    u"User:Debug:Overlay",
                                          u"Mouse:Button:Right", u"Game:Migration:Arrive", u"Game:Local:Create"};

constexpr const char16_t* kRegionOverlay = u"/Tarvion/Entity/Region/UI3D/Overlay";
constexpr const char16_t* kRegionMarks = u"/Tarvion/Entity/Region/UI3D/Property";
constexpr const char16_t* kTribeMarker = u"/Tarvion/Entity/Region/Human/List/Faction/Effect/User/Render";
constexpr const char16_t* kRegionRelief = u"/Tarvion/Entity/Region/Relief";
constexpr const char16_t* kStartSeason = u"/Tarvion/User/Configuration/Game/StartSeason";

// Tx:Pick's Event and Ui:Button's mouse buttons.
constexpr uint32_t kRegionPickMove = 4;
constexpr uint32_t kRegionPickClick = 7;
constexpr uint32_t kRegionPickDoubleClick = 8;
constexpr int32_t kLeftButton = 1;
// "CinematicMode".
constexpr uint32_t kCinematicNone = 0;
constexpr uint32_t kCinematicMigration = 1;
// "Layer" of the map views: region play draws only the debug view.
constexpr uint32_t kLayerNone = 0;
constexpr uint32_t kLayerDebug = 1;
/// Years before which a new game counts as starting in the age of Frimora.
constexpr int32_t kFrimoraYearLimit = -9998;

// These nodes are reached by path through Get, and the code below treats a null result as nothing
// to show or read.
CKeptNode g_Overlay(kRegionOverlay);
CKeptNode g_Marks(kRegionMarks);
CKeptNode g_TribeMarker(kTribeMarker);
CKeptNode g_Relief(kRegionRelief);
CKeptNode g_StartSeason(kStartSeason);

CNode* RegionChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CNode* RegionMark(const char16_t* name)
{
    return RegionChild(g_Marks.Get(), name);
}

void ShowRegionNode(CNode* node, bool shown)
{
    if (node == nullptr)
        return;
    const uint32_t state = shown ? kStateEnabled : kStateDisabled;
    // The state is set only when it differs. Several callers run every frame, and this keeps them
    // from setting the same state over and over.
    if (node->GetStateIndex() != state)
        node->SetState(state);
}

CStateGamePlay* RegionPlay()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

/// The node an event came from: the slot in which controls and event nodes put themselves.
CNode* RegionEventTrigger(CEventPayload* event)
{
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

uint32_t TribeHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    // The player's people are instance 0 of the player faction. Before that instance is live, or
    // without a faction, callers get kNoInstanceHandle and have to test for it.
    return faction != nullptr && faction->IsInstanceLive(0) ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

/// The map a people travels on: its location's, else the region map.
CEntityMap* MapOf(CEntity* entity)
{
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    // A location that is not on any map yet falls back to the region map as well.
    if (location != nullptr && location->GetMap() != nullptr)
        return location->GetMap();
    return GetEntityRegion();
}

/// A map point from a transform's global matrix (the pointer, a landmark's pick).
bool PointOfNode(CNode* node, CMapPosition& point, CEntityMap* map = GetEntityRegion())
{
    // A null node fails the cast too, so callers can pass a lookup result directly. On false the
    // point is not written. The default map is evaluated at each call, so it is the region map of
    // that moment.
    auto* tx = dynamic_cast<CTx*>(node);
    if (tx == nullptr || map == nullptr)
        return false;
    point = map->MatrixToPosition(tx->TxGlobalProperty().Get());
    return true;
}

CTx* PointerOf(CNode* state)
{
    return dynamic_cast<CTx*>(RegionChild(RegionChild(state, u"Input"), u"Pointer"));
}

/// Focuses the region camera on a region point (the play state's map focus: it shows the region
/// map and the camera's target takes the point).
void FocusRegionPoint(float x, float y)
{
    CStateGamePlay* play = RegionPlay();
    if (play != nullptr)
        play->FocusMapPoint(GetEntityRegion(), F32X2{y, x});
}

/// The first `Entity:Behavior:Goto` of an instance's behaviour stack, from the bottom up, that
/// passes the test; null when none.
template <typename Test>
CEntityBehaviorGoto* FindGoto(CEntity& entity, uint16_t id, uint16_t& gotoId, Test test)
{
    CComponentActor* actor = FindActor(&entity);
    if (actor == nullptr)
        return nullptr;
    // Runs from the start of the stack to its end, and the first match wins.
    for (uint32_t handle : actor->GetStack(id))
    {
        auto* walk = dynamic_cast<CEntityBehaviorGoto*>(ResolveLiveInstanceEntity(handle));
        // Entries that are not live Goto instances are skipped, so the test only sees a walk
        // together with a usable instance id.
        if (walk == nullptr || !IsInstanceHandle(handle))
            continue;
        const uint16_t candidate = HandleInstanceId(handle);
        if (test(*walk, candidate))
        {
            // Written only for a match; otherwise the caller's id keeps its starting value.
            gotoId = candidate;
            return walk;
        }
    }
    return nullptr;
}
} // namespace

F32X3 RegionPointToWorld(float x, float y, float height)
{
    CEntityRegion* region = GetEntityRegion();
    // Without a region entity the conversion is done by hand: y goes to world x, x to world z,
    // both scaled, and the height is taken over unscaled.
    const F32X3 p = region != nullptr ? region->PositionToRender(CMapPosition{x, y, height})
                                      : F32X3{y * CEntityRegion::kRenderScale, height, x * CEntityRegion::kRenderScale};
    auto* relief = dynamic_cast<CTx*>(g_Relief.Get());
    if (relief == nullptr)
        return p;
    const F32X4X4& m = relief->TxGlobalProperty().Get();
    // Multiplies the point as a row vector by the relief's global matrix, with the translation in
    // elements 12 to 14. A relief that is only moved up by 5 turns (2, 1, 3) into (2, 6, 3).
    return F32X3{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                 p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

void SetPathSpline(const std::vector<CPathPoint>& points, CNode* node)
{
    // A line needs two points. With fewer the node keeps both its old curve and its shown state,
    // so a caller that wants it hidden has to hide it.
    if (points.size() < 2 || node == nullptr)
        return;
    auto* spline = dynamic_cast<CShapeSpline*>(RegionChild(node, u"Spline"));
    if (spline == nullptr)
        return;
    std::vector<F32X3> knots;
    knots.reserve(points.size());
    // The knots lie flat at height 0: the height of the path points is dropped, y becomes x and x
    // becomes z.
    for (const CPathPoint& p : points)
        knots.push_back(F32X3{p.y * CEntityRegion::kRenderScale, 0.0f, p.x * CEntityRegion::kRenderScale});
    spline->PositionProperty().Set(std::move(knots));
    ShowRegionNode(node, true);
    // The control points are worked out from the knots, so this has to come after the knots have
    // been set.
    spline->ComputeControlPoints();
}

void UnlockStartAchievements(std::u16string_view culture, int32_t yearHistoryStart, uint32_t season)
{
    if (culture == u"Mesolithic")
        UnlockAchievement("QZ_START_MESOLITHIC");
    else if (culture == u"Neolithic")
        UnlockAchievement("QZ_START_NEOLITHIC");
    // The limit itself does not count: a start in -9999 unlocks this one, a start in -9998 does
    // not.
    if (yearHistoryStart < kFrimoraYearLimit)
        UnlockAchievement("QZ_START_FRIMORA");
    static const char* const s_Seasons[] = {"QZ_START_WINTER", "QZ_START_SPRING", "QZ_START_SUMMER", "QZ_START_AUTUMN"};
    // Guards the table of four names. Callers pass UINT32_MAX for an unknown season, which unlocks
    // nothing.
    if (season < 4)
        UnlockAchievement(s_Seasons[season]);
}

CStateGamePlayRegion::CStateGamePlayRegion(const char16_t* name) : CStateGamePlayView(name) {}

CStateGamePlayRegion::~CStateGamePlayRegion()
{
    // The registered handlers point at this object, so they have to go before it does. When Leave
    // has already run, this does nothing.
    Unsubscribe();
}

void CStateGamePlayRegion::Subscribe()
{
    // Entering again without a Leave in between does not register the handlers a second time.
    if (m_Subscribed)
        return;
    for (const char16_t* name : g_RegionEvents)
        RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_Subscribed = true;
}

void CStateGamePlayRegion::Unsubscribe()
{
    if (!m_Subscribed)
        return;
    for (const char16_t* name : g_RegionEvents)
        UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_Subscribed = false;
}

void CStateGamePlayRegion::Enter(const CHandle& previous)
{
    const CHandle self(GetHandle());
    Subscribe();
    auto* before = previous.As<CState>();
    // Only a newly created game gets this start: focus and selection of the player's people and
    // the achievements. Coming back from another state skips it.
    if (before != nullptr && before->GetStateId() == kStateIdGameCreate)
    {
        const uint32_t tribe = TribeHandle();
        CStateGamePlay* play = RegionPlay();
        // A selection that already exists is respected, and the camera is then not moved either.
        if (play != nullptr && tribe != kNoInstanceHandle && play->GetSelection() == kNoInstanceHandle)
        {
            play->FocusInstance(tribe);
            // Focusing may run handlers that destroy this state, so it is checked after the focus
            // and again after the selection.
            if (!self.IsAlive())
                return;
            play->SetSelection(tribe);
            if (!self.IsAlive())
                return;
        }
        std::u16string culture;
        // Each link may be missing: the faction, its live instance, the culture component or the
        // definition. The culture name then stays empty and no culture achievement is unlocked.
        if (CEntityFaction* faction = FindPlayerFaction(); faction != nullptr && faction->IsInstanceLive(0))
            if (auto* cultures = dynamic_cast<CComponentCulture*>(faction->GetComponentOfKind(kComponentKindCulture)))
                if (CEntityBase* definition = ResolveEntityHandle(cultures->GetCulture(0)))
                    culture = definition->GetDefinitionName();
        auto* game = GetStateGameNode().As<CStateGame>();
        uint32_t season = UINT32_MAX;
        if (CNode* setting = g_StartSeason.Get(); setting == nullptr || !ReadNodeValueU32(setting->GetHandle(), season))
            season = UINT32_MAX;
        // Without a game state there is no start year: Frimora is not claimed.
        UnlockStartAchievements(culture, game != nullptr ? game->YearHistoryStartProperty().Get() : 0, season);
    }
    EnterCommon(previous);
}

void CStateGamePlayRegion::Leave(const CHandle& next)
{
    // Done before the common part, so the subscribed events do not reach the state while it is
    // being left.
    Unsubscribe();
    LeaveCommon(next);
}

void CStateGamePlayRegion::OnPropertyChanged(CProperty* property)
{
    // A new layer is applied to the overlay at once and is not passed to the base class.
    if (property == &LayerProperty())
    {
        UpdateOverlay();
        return;
    }
    CStateGamePlayView::OnPropertyChanged(property);
}

void CStateGamePlayRegion::OnEvent(CEventPayload* event, const char16_t* name)
{
    const CHandle self(GetHandle());
    CState::OnEvent(event, name);
    CStateGamePlay* play = RegionPlay();
    if (!self.IsAlive() || event == nullptr || name == nullptr || play == nullptr)
        return;
    const std::u16string_view n(name);
    CNode* trigger = RegionEventTrigger(event);
    // The mode is read before anything below can change it, and this value picks the branch for
    // the whole event.
    const uint32_t mode = play->UserModeProperty().GetIndex();
    // Events from a button skip the overlay switch and the two game events, but they still reach
    // the handling by mode further down.
    const bool fromButton = dynamic_cast<CUiButton*>(trigger) != nullptr;
    if (!fromButton)
    {
        if (auto* toggle = dynamic_cast<CUiSwitch*>(trigger))
        {
            if (n == u"User:Debug:Overlay")
            {
                if (toggle->ValueProperty().Get() == u"None")
                {
                    // "None" clears the layer only if it is the debug layer; any other choice
                    // turns the debug layer on.
                    if (LayerProperty().GetIndex() == kLayerDebug)
                        LayerProperty().SetIndex(kLayerNone);
                }
                else
                    LayerProperty().SetIndex(kLayerDebug);
                if (!self.IsAlive())
                    return;
            }
        }
        else if (n == u"Game:Migration:Arrive")
        {
            play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
            // Going through None first makes the step to the cinematic mode a real change even if
            // that mode was already set.
            play->UserModeProperty().SetIndex(kUserModeNone);
            play->UserModeProperty().SetIndex(kUserModeCinematic);
            play->CinematicModeProperty().SetIndex(kCinematicMigration);
            return;
        }
        else if (n == u"Game:Local:Create")
        {
            play->CinematicModeProperty().SetIndex(kCinematicNone);
            // The cinematic ends in the mode that fits the selection: selection mode if something
            // is selected, none otherwise.
            play->UserModeProperty().SetIndex(play->GetSelection() != kNoInstanceHandle ? kUserModeSelection
                                                                                         : kUserModeNone);
            PostEvent(u"Settle:Success", 0.0);
            return;
        }
    }
    // The overlay change above may have replaced the play state, so it is fetched again before it
    // is used.
    if (!self.IsAlive() || (play = RegionPlay()) == nullptr)
        return;
    if (mode == kUserModeMigrate)
    {
        OnMigrateEvent(event, n);
        return;
    }
    auto* pick = dynamic_cast<CTxPick*>(trigger);
    if (mode == kUserModeDebugLocal)
    {
        // In this mode a double click puts the local map at the pointer, and a right click leaves
        // without moving it. Everything else is ignored.
        if (n == u"Terrain:Pick" && pick != nullptr && pick->EventProperty().GetIndex() == kRegionPickDoubleClick)
        {
            CMapPosition point;
            CEntityLocal* local = GetEntityLocal();
            CEntityRegion* region = GetEntityRegion();
            // If either map or the pointer is missing, nothing is placed and the mode stays on, so
            // the player can pick again.
            if (local != nullptr && region != nullptr && PointOfNode(PointerOf(this), point))
            {
                // The pointer gives a region cell, while the local map's place is stored as a
                // geographic position, hence the conversion.
                const F32X2 geo = region->CellToGeo(point.x, point.y);
                local->GlobalLocationProperty().Set(geo);
                PostEvent(u"Settle:Success", 0.0);
                if (self.IsAlive())
                    play->UserModeProperty().SetIndex(kUserModeNone);
            }
        }
        else if (n == u"Mouse:Button:Right")
            play->UserModeProperty().SetIndex(kUserModeNone);
        return;
    }
    if (n == u"Terrain:Pick")
    {
        if (pick == nullptr || pick->ButtonProperty().Get() != kLeftButton)
            return;
        const uint32_t happening = pick->EventProperty().GetIndex();
        // A single left click on the ground clears the selection, whatever lies under it.
        if (happening == kRegionPickClick)
            play->SetSelection(kNoInstanceHandle);
        else if (happening == kRegionPickDoubleClick)
        {
            CMapPosition point;
            // The place is taken from the pointer; the pick node only says what happened.
            if (PointOfNode(PointerOf(this), point))
                FocusRegionPoint(point.x, point.y);
        }
        return;
    }
    if (n == u"User:Landmark:Pick")
    {
        CMapPosition point;
        // Here the triggering node itself supplies the place, so the camera goes to the landmark
        // and not to the pointer.
        if (PointOfNode(trigger, point))
            FocusRegionPoint(point.x, point.y);
    }
}

uint32_t CStateGamePlayRegion::MigratingGroup() const
{
    CStateGamePlay* play = RegionPlay();
    const uint32_t selection = play != nullptr ? play->GetSelection() : kNoInstanceHandle;
    CEntity* selected = IsInstanceHandle(selection) ? ResolveLiveInstanceEntity(selection) : nullptr;
    // Only a live faction instance can migrate as the selection. If anything else is selected, or
    // nothing, the player's own people are meant.
    if (selected != nullptr && selected->GetKind() == kEntityKindFaction && selected->IsInstanceLive(HandleInstanceId(selection)))
        return selection;
    return TribeHandle();
}

void CStateGamePlayRegion::OnMigrateEvent(CEventPayload* event, std::u16string_view name)
{
    CStateGamePlay* play = RegionPlay();
    // The mode is checked afresh, because OnEvent read it before running code that may have
    // changed it.
    if (play == nullptr || play->UserModeProperty().GetIndex() != kUserModeMigrate)
        return;
    CNode* trigger = event != nullptr ? RegionEventTrigger(event) : nullptr;
    if (name == u"Terrain:Pick")
    {
        auto* pick = dynamic_cast<CTxPick*>(trigger);
        if (pick == nullptr)
            return;
        const uint32_t happening = pick->EventProperty().GetIndex();
        // Moving the pointer only previews, with any button state; the order itself takes a left
        // click.
        if (happening == kRegionPickMove)
            PreviewMigration();
        else if (happening == kRegionPickClick && pick->ButtonProperty().Get() == kLeftButton)
        {
            CMapPosition point;
            // The point is converted by the map the group travels on, so the target is in the same
            // coordinates as the group's own position.
            if (PointOfNode(PointerOf(this), point, MapOf(ResolveLiveInstanceEntity(MigratingGroup()))))
                OrderMigration(point.x, point.y);
        }
        return;
    }
    if (name == u"User:Landmark:Pick")
    {
        CMapPosition point;
        // A landmark is ordered directly at its own place, without looking at the pointer.
        if (PointOfNode(trigger, point, MapOf(ResolveLiveInstanceEntity(MigratingGroup()))))
            OrderMigration(point.x, point.y);
        return;
    }
    if (name == u"Mouse:Button:Right")
    {
        // A right click cancels the choice: both preview marks are hidden at once and the mode
        // returns to selection.
        ShowRegionNode(RegionMark(u"Migration"), false);
        ShowRegionNode(RegionMark(u"LocalArea"), false);
        play->UserModeProperty().SetIndex(kUserModeSelection);
    }
}

void CStateGamePlayRegion::PreviewMigration()
{
    // The pointer may move several times a frame; one route search a frame is enough to show.
    const uint32_t frame = GetFrameCount();
    // With three moves in frame 120 the first one searches and the other two return. The flag is
    // there for the very first preview, when m_PreviewFrame does not yet hold the frame of a real
    // search.
    if (m_PreviewSearched && frame == m_PreviewFrame)
        return;
    m_PreviewSearched = true;
    m_PreviewFrame = frame;
    m_PreviewRoute.clear();
    auto* pointer = PointerOf(this);
    const uint32_t group = MigratingGroup();
    CEntity* entity = group != kNoInstanceHandle ? ResolveLiveInstanceEntity(group) : nullptr;
    CEntityMap* map = MapOf(entity);
    CMapPosition point;
    // Without a pointer or a map the marks stay as the last preview left them.
    if (!PointOfNode(pointer, point, map))
        return;
    bool valid = false;
    if (entity != nullptr)
    {
        const uint16_t id = HandleInstanceId(group);
        auto* location = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(entity));
        CNavigation* navigation = location != nullptr ? location->GetNavigation() : nullptr;
        // The reachability test comes before the search, so an unreachable point costs no route
        // search and is shown as invalid.
        if (navigation != nullptr && IsRegionPointReachable(*entity, id, point.x, point.y))
        {
            ++m_PreviewSearches;
            // This is the group's current place and serves as the start; the goal takes its height
            // from the map at the pointed cell.
            const PlacementRecord& here = location->GetPosition(id);
            const CPathPoint goal{point.x, point.y, map->SampleHeight(point.x, point.y)};
            const CPathPoint start{here.x, here.y, here.height};
            // The goal is passed before the start, and only a result of exactly 1 counts as a
            // route found.
            valid = navigation->FindPath(0, m_PreviewRoute, goal, start, 1) == 1;
            // The start is added at the end of the route, so the drawn line reaches the group
            // itself.
            if (valid)
                m_PreviewRoute.push_back(start);
        }
    }
    CNode* area = RegionMark(u"LocalArea");
    // The area mark follows the pointer even without a valid route, so the player sees which place
    // is being refused.
    if (auto* position = dynamic_cast<CTx*>(RegionChild(area, u"Position")))
        position->PositionProperty().Set(pointer->PositionGlobalProperty().Get());
    if (CProperty* invalid = RegionChild(area, u"Invalid") != nullptr
                                 ? RegionChild(area, u"Invalid")->FindProperty(CName(u"Value")).As<CProperty>()
                                 : nullptr;
        invalid != nullptr && invalid->GetType() == ValueTypeBool)
        invalid->SetBool(!valid);
    ShowRegionNode(area, true);
    if (valid)
        SetPathSpline(m_PreviewRoute, RegionMark(u"Migration"));
    else
        ShowRegionNode(RegionMark(u"Migration"), false);
}

bool CStateGamePlayRegion::OrderMigration(float x, float y)
{
    const CHandle self(GetHandle());
    // Comes before the tests, so an order that is refused starts the sound as well.
    ShowRegionNode(RegionChild(RegionChild(this, u"Sound"), u"Migration"), true);
    if (!self.IsAlive())
        return false;
    const uint32_t group = MigratingGroup();
    CEntity* entity = group != kNoInstanceHandle ? ResolveLiveInstanceEntity(group) : nullptr;
    // Tested here again and not taken from the preview: a landmark can be ordered without any
    // preview, and the preview may belong to an earlier pointer position.
    if (entity == nullptr || !IsRegionPointReachable(*entity, HandleInstanceId(group), x, y))
    {
        ShowGameTip(kMigrationFailTip);
        return false;
    }
    // The target's height is the map's own: the pointer stands on the ground as it is drawn,
    // raised for show.
    CEntityMap* map = MapOf(entity);
    const float height = map != nullptr ? map->SampleHeight(x, y) : 0.0f;
    // No goal instance means the order was not accepted. The player gets the same tip as for an
    // unreachable point, and the mode stays on migrate for another try.
    if (CEntityGoalMigrate::StartForInstance(*entity, HandleInstanceId(group), F32X4{x, y, height, FLT_MAX}) ==
        kNoInstanceId)
    {
        ShowGameTip(kMigrationFailTip);
        return false;
    }
    if (!self.IsAlive())
        return false;
    FocusRegionPoint(x, y);
    if (!self.IsAlive())
        return false;
    // Set before the mode changes, since leaving migrate mode hands the marks to
    // UpdateMigrationMarks. Until the new goal is current, this flag stops them from being hidden.
    m_MigrationOrdered = true;
    if (CStateGamePlay* play = RegionPlay())
        play->UserModeProperty().SetIndex(kUserModeSelection);
    return true;
}

void CStateGamePlayRegion::UpdateMigrationMarks()
{
    CStateGamePlay* play = RegionPlay();
    // While a target is being chosen the marks belong to the preview; changing them here would
    // overwrite it every frame.
    if (play != nullptr && play->UserModeProperty().GetIndex() == kUserModeMigrate)
        return;
    CEntityFaction* faction = FindPlayerFaction();
    if (faction != nullptr && faction->IsInstanceLive(0))
    {
        const uint32_t goal = faction->GetActor().GetCurrentGoal(0);
        // Any other current goal gives null here, and then the marks are hidden below unless an
        // order is still waiting.
        auto* migrate = dynamic_cast<CEntityGoalMigrate*>(ResolveLiveInstanceEntity(goal));
        if (migrate != nullptr && IsInstanceHandle(goal))
        {
            // From here on the goal itself keeps the marks up. Clearing the flag lets them
            // disappear when the goal ends.
            m_MigrationOrdered = false;
            const F32X4 target = migrate->GetTargetPoint(HandleInstanceId(goal));
            CNode* area = RegionMark(u"LocalArea");
            // The preview put this mark at the pointer; now it moves to the target the goal really
            // has.
            if (auto* position = dynamic_cast<CTx*>(RegionChild(area, u"Position")))
                position->PositionProperty().Set(RegionPointToWorld(target.x, target.y, target.z));
            if (CNode* invalid = RegionChild(area, u"Invalid"))
                if (CProperty* value = invalid->FindProperty(CName(u"Value")).As<CProperty>();
                    value != nullptr && value->GetType() == ValueTypeBool)
                    value->SetBool(false);
            ShowRegionNode(area, true);
            uint16_t walkId = kNoInstanceId;
            CEntityBehaviorGoto* walk =
                FindGoto(*faction, 0, walkId, [&](CEntityBehaviorGoto& candidate, uint16_t id) {
                    const PlacementRecord to = candidate.GetGoal(id);
                    // The comparison is exact on purpose of picking one walk: only the Goto whose
                    // goal has the same three values as the migration target counts, and other
                    // walks on the stack are passed over.
                    return to.x == target.x && to.y == target.y && to.height == target.z;
                });
            // Without a matching walk, or while its path is empty, the line already shown stays as
            // it is.
            if (walk != nullptr && !walk->GetPath(walkId).empty())
            {
                m_Route = walk->GetPath(walkId);
                const PlacementRecord& here = faction->GetLocation().GetPosition(0);
                // The current position is added to a copy, not to the walk's own path, so the line
                // ends at the people and follows them as they move.
                m_Route.push_back(CPathPoint{here.x, here.y, here.height});
                SetPathSpline(m_Route, RegionMark(u"Migration"));
            }
            return;
        }
    }
    if (!m_MigrationOrdered)
    {
        // No migration goal and no order waiting for one: both marks go.
        ShowRegionNode(RegionMark(u"Migration"), false);
        ShowRegionNode(RegionMark(u"LocalArea"), false);
    }
}

void CStateGamePlayRegion::ShowSelectedGroupPath(uint32_t handle)
{
    CNode* path = RegionMark(u"Path");
    // Hidden first and shown again only by SetPathSpline at the end, so each early return below
    // leaves no old path standing.
    ShowRegionNode(path, false);
    // The player's own people are left out because UpdateMigrationMarks already draws their route
    // with another mark.
    if (handle == kNoInstanceHandle || handle == TribeHandle() || !IsInstanceHandle(handle))
        return;
    CEntity* entity = ResolveLiveInstanceEntity(handle);
    if (entity == nullptr || FindActor(entity) == nullptr)
        return;
    CComponentLocation* location = CComponentLocation::Of(entity);
    // Only a location on the region kind of map has positions that fit this drawing.
    if (location == nullptr || location->GetKind() != kLocationKindRegion)
        return;
    const uint16_t id = HandleInstanceId(handle);
    uint16_t walkId = kNoInstanceId;
    CEntityBehaviorGoto* walk =
        FindGoto(*entity, id, walkId, [](CEntityBehaviorGoto& candidate, uint16_t at) { return !candidate.GetPath(at).empty(); });
    if (walk == nullptr)
        return;
    // m_Route is a shared work buffer. UpdateMigrationMarks has finished with it by now, since
    // Update calls that one first.
    m_Route = walk->GetPath(walkId);
    const PlacementRecord& here = location->GetPosition(id);
    m_Route.push_back(CPathPoint{here.x, here.y, here.height});
    SetPathSpline(m_Route, path);
}

void CStateGamePlayRegion::UpdateOverlay()
{
    // While the state is not enabled, the overlay is not drawn or refreshed, but a change to no
    // layer still goes through so that it can be hidden.
    if (GetStateIndex() != kStateEnabled && LayerProperty().GetIndex() != kLayerNone)
        return;
    CEntityRegion* region = GetEntityRegion();
    if (LayerProperty().GetIndex() == kLayerNone || region == nullptr)
    {
        ShowRegionNode(g_Overlay.Get(), false);
        return;
    }
    UpdateDebugOverlay(kRegionOverlay, region->GetSide());
}

void CStateGamePlayRegion::Update()
{
    const CHandle self(GetHandle());
    CEntityRegion* region = GetEntityRegion();
    // Only logged: the rest of the step goes on, and the functions it uses test for a missing
    // region themselves.
    if (region == nullptr || !region->IsReady())
        PrintLog(kLogError, u"GamePlayRegion : Region entity should be ready");
    // The god mode switch is watched on every map's frames.
    WatchGodMode();
    if (GetStateIndex() == kStateEnabled)
        UpdateOverlay();
    CStateGamePlay* play = RegionPlay();
    if (!self.IsAlive() || play == nullptr)
        return;
    const uint32_t tribe = TribeHandle();
    // During the migration cinematic the camera focus and the game speed are put back every frame,
    // so a change made by other code lasts until the next step at most.
    if (play->UserModeProperty().GetIndex() == kUserModeCinematic &&
        play->CinematicModeProperty().GetIndex() == kCinematicMigration)
    {
        // Focuses only when something else has the focus, so the camera is not started anew each
        // frame.
        if (play->GetFocused() != tribe)
            play->FocusInstance(tribe);
        if (!self.IsAlive())
            return;
        if (play->TimeSpeedProperty().GetIndex() != kTimeSpeedNormal)
            play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
        if (!self.IsAlive())
            return;
    }
    if (auto* marker = dynamic_cast<CTx*>(g_TribeMarker.Get()))
    {
        CEntityFaction* faction = FindPlayerFaction();
        if (faction != nullptr && faction->IsInstanceLive(0))
        {
            const PlacementRecord& at = faction->GetLocation().GetPosition(0);
            // The marker is set from the people's position every frame, and stays where it was
            // while instance 0 is not live.
            marker->PositionProperty().Set(RegionPointToWorld(at.x, at.y, at.height));
        }
    }
    // This order matters: both calls fill m_Route, and each has handed it on to its spline before
    // the next one starts.
    UpdateMigrationMarks();
    ShowSelectedGroupPath(play->GetSelection());
}

CNode* CreateStateGamePlayRegionNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayRegion>(g_PlayRegion, name);
}

const CHandle& GetStateGamePlayRegionNode()
{
    return g_PlayRegion;
}

void UpdateGamePlayRegion()
{
    auto* region = g_PlayRegion.As<CStateGamePlayRegion>();
    // A state that is disabled globally gets no step, so its marks and the god mode watch rest
    // during that time.
    if (region != nullptr && !region->IsDisabledGlobally())
        region->Update();
}
