#include "game/main/PlayerGame.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/main/scenario/Scenario.h"
#include "game/platform/StateMenu.h"
#include "game/play/DeployTools.h"
#include "game/play/StatePlay.h"
#include "game/sim/behavior/GroupCamp.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionGroup.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <string>

namespace
{
constexpr const char16_t* kStartEvent = u"Menu:UI:Map:Start";
constexpr const char16_t* kSuccessEvent = u"State:Success";
constexpr const char16_t* kFailEvent = u"State:Fail";
/// Sent by "/Tarvion/Input/Esc" on every press of Escape.
constexpr const char16_t* kEscapeEvent = u"Esc";
constexpr const char16_t* kMainMenuState = u"/Tarvion/State/Menu";
constexpr const char16_t* kGameMenuState = u"/Tarvion/State/Game/State/Menu";

constexpr const char16_t* kPlayHud = u"/Tarvion/State/Game/State/Play/Hud";
constexpr const char16_t* kPlayLoseWindow = u"/Tarvion/State/Game/State/Play/State/Lose";
constexpr const char16_t* kMessageBox = u"/Tarvion/MsgBox";
constexpr const char16_t* kTutorialWindow = u"/Tarvion/GUI/TutorialGuided";
// The play windows: the selection's and the tribe's three.
constexpr const char16_t* kEntityWindow = u"/Tarvion/GUI/WindowEntity";
constexpr const char16_t* kGroupWindow = u"/Tarvion/GUI/WindowGroup";
constexpr const char16_t* kKnowledgeWindow = u"/Tarvion/GUI/WindowKnowledge";
constexpr const char16_t* kResourceWindow = u"/Tarvion/GUI/WindowResource";
// The selection's action panels and the in-game tip.
constexpr const char16_t* kSelectWindow = u"/Tarvion/GUI/WindowSelect";
constexpr const char16_t* kTipPanel = u"/Tarvion/GUI/Tip";
/// The area tool's hint, on while the tool is out.
constexpr const char16_t* kLassoHint = u"/Tarvion/GUI/LassoMode";
constexpr const char16_t* kPlayHudCamera = u"/Tarvion/State/Game/State/Play/Hud/Camera";
/// The developer's overlay switch of the region map (State/Game/PlayRegion.qor).
constexpr const char16_t* kRegionDebugBar = u"/Tarvion/State/Game/State/Play/State/Region/Debug";
/// The notification panels' layers (Entity/Trait/Notification.qor); they share the bar's screen
/// camera.
constexpr const char16_t* kNotificationLayers =
    u"'/Tarvion/Entity/Notification/Overlay','/Tarvion/Entity/Notification/Picking'";

/// ",'path'" for each of the node's layers that the data has.
std::u16string LayersOf(const char16_t* node, std::initializer_list<const char16_t*> layers)
{
    std::u16string text;
    const std::u16string path(node);
    for (const char16_t* layer : layers)
        if (FindNodeAtPath((path + layer).c_str()).IsAlive())
            text += u",'" + path + layer + u"'";
    return text;
}

/// The play state's own layers over the map (its speed bar), then the play windows, the area
/// tool's hint, the lose window, the tutorial's, the tip and the message box over the rest; each
/// draws only while on.
std::u16string PlayHudLayers()
{
    if (!FindNodeAtPath((std::u16string(kPlayHud) + u"/Overlay").c_str()).IsAlive())
        return std::u16string();
    std::u16string layers = LayersOf(kPlayHud, {u"/Overlay", u"/Picking"});
    for (const char16_t* window : {kEntityWindow, kGroupWindow, kKnowledgeWindow, kResourceWindow, kSelectWindow,
                                   kLassoHint, kPlayLoseWindow, kTutorialWindow, kTipPanel, kMessageBox})
        layers += LayersOf(window, {u"/Overlay", u"/Picking"});
    return layers;
}

/// The on-screen markers (GUI/Marker.qor), just over the map and under every panel; a click on
/// a people's marker picks the people before the ground under it.
std::u16string MarkerLayers()
{
    return LayersOf(u"/Tarvion/GUI/Marker", {u"/Overlay", u"/Picking"});
}

/// The people's toolbar (GUI/Toolbar.qor) at the top left.
std::u16string ToolbarLayers()
{
    if (!FindNodeAtPath(u"/Tarvion/GUI/Toolbarr/Overlay").IsAlive())
        return std::u16string();
    return LayersOf(u"/Tarvion/GUI/Toolbarr", {u"/Overlay", u"/Picking"});
}

CWindow* GameWindow()
{
    return dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
}

} // namespace

// ---- Shared steps ----------------------------------------------------------------------------

bool EnableGameState(const CHandle& node, const char16_t* what)
{
    CNode* state = node.As<CNode>();
    if (state == nullptr)
    {
        PrintLog(kLogError, u"Game: the game's data holds no %ls state", what);
        return false;
    }
    state->SetState(kStateEnabled);
    return true;
}

bool BeginLocalMapFileRead(CHandle& file)
{
    file = FindNodeAtPath(kLocalMapFilePath);
    auto* group = dynamic_cast<CGroupFile*>(file.As<CNode>());
    if (group == nullptr)
    {
        PrintLog(kLogError, u"Game: the game's data holds no local map file at %ls", kLocalMapFilePath);
        return false;
    }
    if (!group->Load(nullptr))
    {
        PrintLog(kLogError, u"Game: the local map's file %ls could not be read", kLocalMapFilePath);
        return false;
    }
    return true;
}

ELocalMapFileRead PollLocalMapFileRead(const CHandle& file)
{
    auto* group = dynamic_cast<CGroupFile*>(file.As<CNode>());
    if (group == nullptr || group->LastLoadFailed())
        return kLocalMapFileFailed;
    if (group->IsLoaded() && group->GetRunningLoadCount() == 0 && !group->IsLoading())
        return kLocalMapFileRead;
    return kLocalMapFileReading;
}

bool PlaceNewLocalMap(const uint32_t* seed, uint32_t side)
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Game: the game's data holds no State:Game state");
        return false;
    }
    // The founded tribe lives in a camp where it stands, as after settling: the monthly newcomers
    // and the first move start from a camp. It is pitched before the seed goes in, so that its
    // draw leaves a seed's land as it was.
    if (CEntityFaction* faction = FindPlayerFaction();
        faction != nullptr && faction->IsInstanceLive(0) && faction->GetLocation().GetContainer(0) == kNoInstanceHandle &&
        !PitchCampWhereStanding(*faction, 0))
        PrintLog(kLogWarning, u"Game: no camp can stand where the tribe was founded; it lives in none until it settles");
    if (seed != nullptr)
        game->SeedProperty().Set(*seed);
    CEntityLocal* local = FindNodeAtPath(kLocalMapPath).As<CEntityLocal>();
    if (local == nullptr)
    {
        PrintLog(kLogError, u"Game: the game's data holds no local map at %ls", kLocalMapPath);
        return false;
    }
    if (CEntityRegion* region = GetEntityRegion())
        local->GlobalLocationProperty().Set(region->GlobalLocationProperty().Get());
    // A smaller land keeps a border of as much again around it, so that its grid is not the full one.
    if (side != 0)
        local->SizeProperty().Set(U32X2{side, std::min(side * 2, kLocalGridSide)});
    return true;
}

bool ShowLocalPlay()
{
    const std::u16string map(kLocalMapFilePath);
    CWindow* window = GameWindow();
    if (window == nullptr || !FindNodeAtPath((map + u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Game: there is no window or no %ls/Scene", kLocalMapFilePath);
        return false;
    }
    // The ground's picks come right after the map, so every panel over it is asked first.
    window->LayerProperty().SetFromString(u"'" + map + u"/Scene'" + LayersOf(u"/Tarvion/Entity/Local/UI3D", {u"/Picking"}) +
                                          MarkerLayers() + PlayHudLayers() + ToolbarLayers() + u"," +
                                          kNotificationLayers);
    window->Camera3Property().SetLinkText((map + u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(kPlayHudCamera);
    return true;
}

bool ShowRegionPlay()
{
    const std::u16string region(kRegionContentPath);
    CWindow* window = GameWindow();
    if (window == nullptr || !FindNodeAtPath((region + u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Game: there is no window or no %ls/Scene", kRegionContentPath);
        return false;
    }
    // The region's ground pick (its pointer and the landmarks' picks) lies just over the map and
    // under every panel, so that a panel under the pointer takes the click first. The peoples'
    // markers answer only over their own plates, so the ground keeps the pointer everywhere else.
    window->LayerProperty().SetFromString(u"'" + region + u"/Scene'" +
                                          LayersOf(kRegionContentPath, {u"/UI3D/Pick/Picking"}) + MarkerLayers() +
                                          LayersOf(kRegionDebugBar, {u"/Overlay", u"/Picking"}) + PlayHudLayers() +
                                          u"," + kNotificationLayers);
    window->Camera3Property().SetLinkText((region + u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(kPlayHudCamera);
    return true;
}

void ShowMapUnderMenu(bool local)
{
    CWindow* window = GameWindow();
    const std::u16string scene = std::u16string(local ? kLocalMapFilePath : kRegionContentPath) + u"/Scene";
    if (window == nullptr || !FindNodeAtPath(scene.c_str()).IsAlive())
        return;
    std::u16string layers = u"'" + scene + u"'";
    for (const CPropertyLink& link : window->LayerProperty().GetLinks())
        layers += u",'" + std::u16string(link.GetText().text) + u"'";
    window->LayerProperty().SetFromString(layers);
}

// ---- CPlayerGame -----------------------------------------------------------------------------

namespace
{
CPlayerGame* g_PlayerGame = nullptr;

bool IsLandReadForLoad()
{
    return g_PlayerGame == nullptr || g_PlayerGame->IsLandReadForLoad();
}
} // namespace

CPlayerGame::CPlayerGame(const CPlayerGameOptions& options) : m_Options(options)
{
    g_PlayerGame = this;
    SetMenuLoadGate(&::IsLandReadForLoad);
    RegisterEventHandler(kStartEvent, &OnStart, this, nullptr, nullptr);
    RegisterEventHandler(kSuccessEvent, &OnStateSuccess, this, nullptr, nullptr);
    RegisterEventHandler(kFailEvent, &OnStateFail, this, nullptr, nullptr);
    RegisterEventHandler(kEscapeEvent, &OnEscape, this, nullptr, nullptr);
}

CPlayerGame::~CPlayerGame()
{
    if (g_PlayerGame == this)
    {
        g_PlayerGame = nullptr;
        SetMenuLoadGate(nullptr);
    }
    UnregisterEventHandler(kEscapeEvent, &OnEscape, this, nullptr, nullptr);
    UnregisterEventHandler(kFailEvent, &OnStateFail, this, nullptr, nullptr);
    UnregisterEventHandler(kSuccessEvent, &OnStateSuccess, this, nullptr, nullptr);
    UnregisterEventHandler(kStartEvent, &OnStart, this, nullptr, nullptr);
}

bool CPlayerGame::OnStart(CEventPayload*, void* userData)
{
    auto* self = static_cast<CPlayerGame*>(userData);
    // Only the main menu starts a game; a second press while one is being made changes nothing.
    if (GetCurrentStateId() == kStateIdMenu && self->m_Phase != kPlayerGameReadingLand)
        self->m_StartAsked = true;
    return true;
}

bool CPlayerGame::OnStateSuccess(CEventPayload*, void* userData)
{
    static_cast<CPlayerGame*>(userData)->m_Succeeded = true;
    return true;
}

bool CPlayerGame::OnStateFail(CEventPayload*, void* userData)
{
    static_cast<CPlayerGame*>(userData)->m_Failed = true;
    return true;
}

bool CPlayerGame::OnEscape(CEventPayload*, void* userData)
{
    static_cast<CPlayerGame*>(userData)->m_EscapeAsked = true;
    return true;
}

void CPlayerGame::BeginNewGame()
{
    // A game made by a player founds the player's people (the scenarios that bring their own
    // people turn it off).
    SetTribeFoundingEnabled(true);
    // The map takes the file's settings afresh for each new game; a read that no game has used
    // yet (the one begun at the menu, done or under way) serves as it is.
    const bool fresh = m_LandReadOnce && !m_LandUsed && PollLocalMapFileRead(m_LandFile) != kLocalMapFileFailed;
    m_LandReadOnce = true;
    m_LandUsed = true;
    if (!fresh && !BeginLocalMapFileRead(m_LandFile))
        return;
    m_Phase = kPlayerGameReadingLand;
    PrintLog(kLogInfo, u"Game: a new game; the local map's file is read");
}

bool CPlayerGame::IsLandReadForLoad() const
{
    // A read that failed lets the load go on: it reports what it lacks.
    return m_LandReadOnce && m_Phase != kPlayerGameReadingLand &&
           PollLocalMapFileRead(m_LandFile) != kLocalMapFileReading;
}

void CPlayerGame::BackToMenu()
{
    m_Phase = kPlayerGameIdle;
    EnableGameState(FindNodeAtPath(kMainMenuState), u"State:Menu");
}

void CPlayerGame::HandleEscape(int32_t current)
{
    if (current == kStateIdGamePlayLocal || current == kStateIdGamePlayRegion)
    {
        // Escape first leaves the tool in use; only with none does it open the menu.
        if (m_LastUserMode != kUserModeNone && m_LastUserMode != kUserModeSelection)
            return;
        EnableGameState(FindNodeAtPath(kGameMenuState), u"in-game State:Menu");
        return;
    }
    if (current != kStateIdMenuInGame)
        return;
    auto* menu = FindNodeAtPath(kGameMenuState).As<CStateMenu>();
    if (menu == nullptr)
        return;
    // Back a page, and from the first page back to the game.
    menu->SetMode(menu->ModeProperty().GetStoredIndex() == kMenuModeNone ? kMenuModeContinue : kMenuModeNone);
}

void CPlayerGame::Update()
{
    const int32_t current = GetCurrentStateId();
    const bool succeeded = m_Succeeded;
    const bool failed = m_Failed;
    const bool startAsked = m_StartAsked;
    const bool escape = m_EscapeAsked;
    m_Succeeded = m_Failed = m_StartAsked = m_EscapeAsked = false;

    if (escape)
        HandleEscape(current);
    if (startAsked)
        BeginNewGame();

    // A saved game is read over the local map's nodes: they are read once the game's files are,
    // before the menu can load a game.
    if (!m_LandReadOnce && m_Phase == kPlayerGameIdle && (current == kStateIdLoadShader || current == kStateIdMenu))
    {
        m_LandReadOnce = true;
        BeginLocalMapFileRead(m_LandFile);
    }

    RunWaitingMenuLoad();

    switch (m_Phase)
    {
    case kPlayerGameIdle:
    case kPlayerGamePlaying:
        // The menu enables State:Game:Load itself.
        if (current == kStateIdGameLoad)
        {
            m_Phase = kPlayerGameLoading;
            m_LandUsed = true;
        }
        break;
    case kPlayerGameReadingLand:
        switch (PollLocalMapFileRead(m_LandFile))
        {
        case kLocalMapFileFailed:
            PrintLog(kLogError, u"Game: the local map's file %ls could not be read", kLocalMapFilePath);
            BackToMenu();
            break;
        case kLocalMapFileRead:
            if (CStateGame* game = GetStateGameNode().As<CStateGame>())
            {
                if (m_Options.seedGiven)
                    game->AskNewGameSeed(m_Options.seed);
                if (m_Options.localSide != 0)
                    game->LocalSizeProperty().Set(m_Options.localSide);
            }
            m_Phase = kPlayerGameCreating;
            if (!EnableGameState(GetStateGameCreateNode(), u"State:Game:Create"))
                BackToMenu();
            break;
        case kLocalMapFileReading:
            break;
        }
        break;
    case kPlayerGameCreating:
        if (current != kStateIdGameCreate)
            break;
        if (failed)
        {
            PrintLog(kLogError, u"Game: the new game could not be created");
            BackToMenu();
        }
        else if (succeeded)
        {
            m_Phase = kPlayerGameMakingLand;
            if (!PlaceNewLocalMap(m_Options.seedGiven ? &m_Options.seed : nullptr, m_Options.localSide) ||
                !EnableGameState(GetStateGameLocalCreateNode(), u"State:Game:LocalCreate"))
                BackToMenu();
        }
        break;
    case kPlayerGameMakingLand:
        // The state files go on through the history into local play, or back to the menu.
        if (current == kStateIdMenu)
            m_Phase = kPlayerGameIdle;
        break;
    case kPlayerGameLoading:
        if (current != kStateIdGameLoad)
            break;
        if (failed)
        {
            PrintLog(kLogError, u"Game: the saved game could not be loaded");
            BackToMenu();
        }
        else if (succeeded)
        {
            CStateGameLoad* load = GetStateGameLoadNode().As<CStateGameLoad>();
            const bool local = load == nullptr || load->GameStateProperty().GetIndex() == CStateGameLoad::kGameStateLocal;
            m_Phase = kPlayerGamePlaying;
            if (!EnableGameState(local ? GetStateGamePlayLocalNode() : GetStateGamePlayRegionNode(),
                             local ? u"State:Game:Play:Local" : u"State:Game:Play:Region"))
                BackToMenu();
        }
        break;
    }

    // Whatever road led into play, the window shows that map (again after the in-game menu).
    const int32_t now = GetCurrentStateId();
    if (now != m_ShownState && (now == kStateIdGamePlayLocal || now == kStateIdGamePlayRegion))
    {
        const bool newLand = m_Phase == kPlayerGameMakingLand;
        if (now == kStateIdGamePlayLocal ? ShowLocalPlay() : ShowRegionPlay())
            m_ShownState = now;
        m_Phase = kPlayerGamePlaying;
        // A new land waits paused for its people to be set down; the clock starts then.
        CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
        if (newLand && play != nullptr && play->UserModeProperty().GetIndex() == kUserModeDeploy)
            SetSpeedAfterDeploy(kTimeSpeedNormal);
    }
    else if (now != kStateIdGamePlayLocal && now != kStateIdGamePlayRegion)
    {
        // The in-game menu's pages lie over the map the game was left on, as the game stands.
        if (now == kStateIdMenuInGame && m_ShownState != kStateIdMenuInGame && m_ShownState != -1)
            ShowMapUnderMenu(m_ShownState == kStateIdGamePlayLocal);
        m_ShownState = now == kStateIdMenuInGame && m_ShownState != -1 ? kStateIdMenuInGame : -1;
        if (now == kStateIdMenu && m_Phase == kPlayerGamePlaying)
            m_Phase = kPlayerGameIdle;
    }
    CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
    m_LastUserMode = play != nullptr ? play->UserModeProperty().GetIndex() : kUserModeNone;
}
