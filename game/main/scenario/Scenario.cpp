#include "game/main/scenario/Scenario.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/StringUtil.h"
#include "engine/render/Window.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/main/PlayerGame.h"
#include "game/main/scenario/Demo.h"
#include "game/sim/faction/FactionGroup.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "game/play/DeployTools.h"
#include "game/play/StatePlay.h"
#include "platform/Utf.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace
{
/// The scenarios made while the game had no sun of its own ran without daylight: the game's sun,
/// which follows the calendar, is held below the horizon for them.
bool PrepareWithoutSun()
{
    CNode* sun = FindNodeAtPath(u"/Tarvion/Environment/Light/Sun/HorizonValue").As<CNode>();
    if (sun == nullptr)
        return true;
    sun->SetState(kStateDisabled);
    if (CProperty* value = sun->FindProperty(CName(u"Value")).As<CProperty>())
        value->SetF32(0.0f);
    return true;
}

/// Every scenario, in the order --help lists them; a new scenario adds its line here.
const CScenario kScenarios[] = {
    {"Kernel", "200 humans and 5,000 trees: the entity kernel under load", &BuildKernelScenario, nullptr,
     &PrepareWithoutSun},
    {"Panels", "12 people listed with names, portraits and a person panel", &BuildPanelsScenario, &ShowPanelsScenario,
     &PrepareWithoutSun},
    {"Meadow", "a 128 x 128 meadow with a pond: oaks, hazels, ferns and grass that seed and age", &BuildMeadowScenario,
     &ShowMeadowScenario, &PrepareWithoutSun},
    {"Band", "12 grown people standing on the meadow's land, drawn as skinned figures", &BuildBandScenario,
     &ShowBandScenario, &PrepareWithoutSun},
    {"Walk", "20 people of all ages walking about a meadow with a pond and a ridge with one gap", &BuildWalkScenario,
     &ShowWalkScenario, &PrepareWalk},
    {"Village", "20 people living off a pile of 400 berries, with 8 deer, a flock of birds and 10 boulders",
     &BuildVillageScenario, &ShowVillageScenario, &PrepareVillage},
    {"Stores", "10 granaries of 10 berries each, decaying to nothing in two days, one granary's panel watched",
     &BuildStoresScenario, &ShowStoresScenario, &PrepareWalk},
    {"Haul", "5 people carrying 20 loose piles of 5 logs into a 4 x 4 stockpile", &BuildHaulScenario,
     &ShowHaulScenario, &PrepareWalk},
    {"Harvest", "4 gatherers and 4 choppers in June: 12 berry bushes and 10 trees into two stockpiles",
     &BuildHarvestScenario, &ShowHarvestScenario, &PrepareWalk},
    {"Build", "4 builders raise a house, a hut and a tomb from a log stockpile; the hut is taken apart, a villager buried",
     &BuildBuildScenario, &ShowBuildScenario, &PrepareWalk},
    {"Farm", "a farm of 4 x 4 cells plowed and sown with grain, fishers, herders with goats, a crafter and a drying rack",
     &BuildFarmScenario, &ShowFarmScenario, &PrepareWalk},
    {"Hunt", "4 hunters with spears hunt 6 deer and strip them; villagers pray at a shrine and dance at dusk",
     &BuildHuntScenario, &ShowHuntScenario, &PrepareVillage},
    {"Region", "a new game played on the region map around \"Game/Region\" (see --region)", &BuildRegionScenario, &ShowRegionScenario, nullptr, true},
    {"NewGame",
     "a new game as the menu starts it: the region around \"Game/Region\" (see --region), then its local map "
     "generated, eroded and played",
     &BuildNewGameScenario, &ShowNewGameScenario, nullptr, false, true},
    {"WorldMap", "NewGame until the local map is made, then a picture of it beside the region (needs --screenshot)",
     &BuildNewGameScenario, &ShowNewGameScenario, nullptr, false, true, &PollWorldMapScenario},
    {"Migrate",
     "NewGame, then the people break camp, walk to a fixed place of the region, settle and get a new local map",
     &BuildMigrateScenario, &ShowNewGameScenario, nullptr, false, true, &PollMigrateScenario},
    {"Menu", "the main menu, where the player starts or loads a game; --seed and --size apply to a game started there",
     nullptr, nullptr, nullptr, false, false, nullptr, true},
};

constexpr uint32_t kMinutesPerDay = 1440;

std::u16string Utf16(const std::string& text)
{
    return ToUtf16(text.c_str());
}

/// FNV-1a over the values in order: the pools' digest.
class CDigest
{
public:
    void Add(uint64_t value)
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            m_Value ^= (value >> (byte * 8)) & 0xFF;
            m_Value *= 0x100000001B3ull;
        }
    }
    std::u16string Hex() const
    {
        std::u16string text(16, u'0');
        for (int i = 0; i < 16; ++i)
            text[15 - i] = u"0123456789abcdef"[(m_Value >> (i * 4)) & 0xF];
        return text;
    }

private:
    uint64_t m_Value = 0xCBF29CE484222325ull;
};

/// The folder of the newest save of the name, empty when there is none.
std::u16string FindNewestSave(const std::u16string& name)
{
    if (!FindSaveLoader().IsAlive())
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no list of saved games");
        return std::u16string();
    }
    return FindNewestSaveFolder(name);
}

/// Saves the game under the name; false (logged) when the save was not written whole.
bool SaveUnderName(const std::u16string& name)
{
    if (!SaveGameToFolder(GetStateGameNode(), name))
    {
        PrintLog(kLogError, u"Scenario: the game could not be saved as \"%ls\"", name.c_str());
        return false;
    }
    PrintLog(kLogInfo, u"Scenario: saved as \"%ls\" in %ls", name.c_str(), GetLastSaveFolder().c_str());
    return true;
}
}

const CScenario* GetScenarios(size_t& count)
{
    count = std::size(kScenarios);
    return kScenarios;
}

const CScenario* FindScenario(const std::string& name)
{
    for (const CScenario& scenario : kScenarios)
    {
        if (name == scenario.name)
            return &scenario;
    }
    return nullptr;
}

std::string DescribeScenarios()
{
    std::string text;
    for (const CScenario& scenario : kScenarios)
    {
        std::string name = scenario.name;
        name.resize(std::max<size_t>(name.size() + 2, 14), ' ');
        text += "    " + name + scenario.summary + "\n";
    }
    return text;
}

std::u16string DescribeScenarioGame()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
        return u"no game";
    // Every listed entity's path, type id, live and free ids and link lists, in broadcast order:
    // equal digests mean that a load kept every id and every link.
    CDigest digest;
    uint32_t instances = 0;
    uint32_t links = 0;
    for (const CHandle& handle : GetEntityList())
    {
        // The list holds every enabled entity, the maps too: only pools count here.
        auto* entity = dynamic_cast<CEntity*>(handle.Get());
        if (entity == nullptr)
            continue;
        for (char16_t c : entity->GetPathText())
            digest.Add(c);
        digest.Add(entity->GetEntityTypeId());
        digest.Add(entity->GetUsedIds().size());
        for (uint16_t id : entity->GetUsedIds())
            digest.Add(id);
        digest.Add(entity->GetFreeIds().size());
        for (uint16_t id : entity->GetFreeIds())
            digest.Add(id);
        for (uint16_t id : entity->GetUsedIds())
        {
            if (id >= entity->GetLinkLists().size())
                continue;
            const std::vector<uint32_t>& list = entity->GetLinkLists()[id];
            digest.Add(list.size());
            for (uint32_t watcher : list)
                digest.Add(watcher);
            links += static_cast<uint32_t>(list.size());
        }
        instances += entity->GetInstanceCount();
    }
    std::u16string text;
    FormatString(text, 240,
                 u"minute %u (day %u, %02u:%02u), random cursor %u, seed %u, instances %u, links %u, pools %ls",
                 game->GetElapsedMinutes(), game->GetDay(), game->GetHour(), game->GetMinute(), game->GetRandomCursor(),
                 game->SeedProperty().Get(), instances, links, digest.Hex().c_str());
    return text;
}

CScenarioRunner::CScenarioRunner(const CScenarioOptions& options)
    : m_Options(options), m_Scenario(FindScenario(options.name))
{
    RegisterEventHandler(kStateSuccessEvent, &OnStateSuccess, this, nullptr, nullptr);
    RegisterEventHandler(kStateFailEvent, &OnStateFail, this, nullptr, nullptr);
    // A scenario's node file may use the runner's own types; they live while the runner does.
    RegisterDemoNodeTypes();
}

CScenarioRunner::~CScenarioRunner()
{
    UnregisterEventHandler(kStateFailEvent, &OnStateFail, this, nullptr, nullptr);
    UnregisterEventHandler(kStateSuccessEvent, &OnStateSuccess, this, nullptr, nullptr);
    UnregisterDemoNodeTypes();
    if (m_Phase >= kScenarioPlaying)
    {
        SetPlayClockScale(1.0);
        SetPlayClockStop(kNoPlayClockStop);
    }
}

// The answers are only noted: the states are switched from the frame, not from inside the
// event delivery that the answering state itself started.
bool CScenarioRunner::OnStateSuccess(CEventPayload*, void* userData)
{
    CScenarioRunner* runner = static_cast<CScenarioRunner*>(userData);
    const int32_t current = GetCurrentStateId();
    // The loading state's data leads on through the shader programs' state to the menu; the load
    // is done once the last of them answers (whichever hears it first), so that the chain has
    // settled before the game is started over it.
    if (runner->m_Phase == kScenarioWaitingForLoad && (current == kStateIdLoadShader || current == kStateIdMenu))
        runner->m_LoadDone = true;
    else if (runner->m_Phase == kScenarioStartingGame && (current == kStateIdGameCreate || current == kStateIdGameLoad))
        runner->m_GameStarted = true;
    return true;
}

bool CScenarioRunner::OnStateFail(CEventPayload*, void* userData)
{
    CScenarioRunner* runner = static_cast<CScenarioRunner*>(userData);
    const int32_t current = GetCurrentStateId();
    if (runner->m_Phase == kScenarioStartingGame && (current == kStateIdGameCreate || current == kStateIdGameLoad))
        runner->m_GameFailed = true;
    else if (runner->m_Phase == kScenarioMakingLand && current == kStateIdGameLocalCreate)
        runner->m_GameFailed = true;
    return true;
}

EScenarioStatus CScenarioRunner::Fail()
{
    m_Phase = kScenarioEnded;
    m_Status = kScenarioFailed;
    return m_Status;
}

EScenarioStatus CScenarioRunner::Update()
{
    switch (m_Phase)
    {
    case kScenarioWaitingForLoad:
        if (m_Scenario == nullptr)
        {
            PrintLog(kLogError, u"Scenario: there is no scenario \"%ls\"", Utf16(m_Options.name).c_str());
            return Fail();
        }
        if (m_LoadDone && m_Scenario->fromMenu)
        {
            CPlayerGameOptions player;
            player.seedGiven = true;
            player.seed = m_Options.seed;
            player.localSide = m_Options.localSizeGiven ? m_Options.localSize : 0;
            m_PlayerGame = std::make_unique<CPlayerGame>(player);
            m_Phase = kScenarioAtMenu;
            PrintLog(kLogInfo, u"Scenario %ls: at the menu, seed %u", Utf16(m_Options.name).c_str(), m_Options.seed);
        }
        else if (m_LoadDone && !StartGame())
            return Fail();
        break;
    case kScenarioAtMenu:
        m_PlayerGame->Update();
        break;
    case kScenarioLoadingLand:
    {
        const ELocalMapFileRead read = PollLocalMapFileRead(m_LandFile);
        if (read == kLocalMapFileFailed)
        {
            PrintLog(kLogError, u"Scenario: the local map's file %ls could not be read", kLocalMapFilePath);
            return Fail();
        }
        if (read == kLocalMapFileRead)
        {
            m_Phase = kScenarioStartingGame;
            PrintLog(kLogInfo, u"Scenario %ls: a new game with seed %u", Utf16(m_Options.name).c_str(), m_Options.seed);
            // The game's own size of land, which the map takes when the game is created.
            if (CStateGame* game = GetStateGameNode().As<CStateGame>())
                game->LocalSizeProperty().Set(m_Options.localSize);
            if (!EnableGameState(GetStateGameCreateNode(), u"State:Game:Create"))
                return Fail();
        }
        break;
    }
    case kScenarioStartingGame:
        if (m_GameFailed)
        {
            PrintLog(kLogError, u"Scenario: the game could not %ls",
                     m_Options.load.empty() ? u"be created" : (u"load \"" + m_Options.load + u"\"").c_str());
            return Fail();
        }
        if (m_GameStarted && (m_Scenario->makesLocal && m_Options.load.empty() ? !MakeLand() : !EnterPlay()))
            return Fail();
        break;
    case kScenarioMakingLand:
        if (m_GameFailed)
        {
            PrintLog(kLogError, u"Scenario: the local map could not be made");
            return Fail();
        }
        if (GetCurrentStateId() == kStateIdGamePlayLocal && !BeginPlay(true))
            return Fail();
        break;
    case kScenarioPlaying:
    {
        const CStateGame* game = GetStateGameNode().As<CStateGame>();
        if (game == nullptr)
        {
            PrintLog(kLogError, u"Scenario: the game ended before its days were over");
            return Fail();
        }
        if (m_Scenario->poll != nullptr)
        {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_PlayBegan).count();
            const EScenarioStatus status = m_Scenario->poll(m_Options, seconds);
            if (status == kScenarioFailed)
                return Fail();
            if (status == kScenarioDone)
            {
                m_Phase = kScenarioEnded;
                m_Status = kScenarioDone;
            }
            break;
        }
        if (m_Options.days != 0 && game->GetElapsedMinutes() >= static_cast<uint64_t>(m_StartMinutes) +
                                                                    m_Options.days * uint64_t{kMinutesPerDay})
            FinishDays();
        break;
    }
    case kScenarioWritingFrame:
    {
        CWindow* window = m_Window.As<CWindow>();
        if (window != nullptr && window->WasScreenshotWritten())
        {
            PrintLog(kLogInfo, u"Scenario: the last frame is in %ls", Utf16(m_Options.screenshot).c_str());
            m_Phase = kScenarioEnded;
            m_Status = kScenarioDone;
        }
        else if (window == nullptr || ++m_FrameWait > kFrameWaitLimit)
        {
            PrintLog(kLogError, u"Scenario: the last frame could not be written to %ls",
                     Utf16(m_Options.screenshot).c_str());
            return Fail();
        }
        break;
    }
    case kScenarioEnded:
        break;
    }
    return m_Status;
}

bool CScenarioRunner::StartGame()
{
    m_Phase = kScenarioStartingGame;
    // A player answers the menu's greeting of a first start before starting a game; the runner
    // starts from the menu as they would, so the box does not stay over the game.
    SendEvent(kMessageBoxCloseEvent, nullptr, nullptr);
    // The place is read when the region is created: it is set before, as the menu sets it.
    if (m_Options.regionGiven && !SetRegionSetting(m_Options.region[0], m_Options.region[1]))
        return false;
    // Only a new game made as for a player founds the player's tribe: the other scenarios bring
    // their own people.
    SetTribeFoundingEnabled(m_Scenario->makesLocal || m_Scenario->playsRegion);
    // The creation founds the tribe from the game's table: it must draw from the run's seed.
    if (CStateGame* game = GetStateGameNode().As<CStateGame>(); game != nullptr && m_Options.load.empty())
        game->AskNewGameSeed(m_Options.seed);
    if (m_Scenario->prepare != nullptr && !m_Scenario->prepare())
    {
        PrintLog(kLogError, u"Scenario %ls could not be prepared", Utf16(m_Options.name).c_str());
        return false;
    }
    if (m_Options.load.empty() && m_Scenario->makesLocal)
        return LoadLand();
    if (m_Options.load.empty())
    {
        PrintLog(kLogInfo, u"Scenario %ls: a new game with seed %u", Utf16(m_Options.name).c_str(), m_Options.seed);
        return EnableGameState(GetStateGameCreateNode(), u"State:Game:Create");
    }
    const std::u16string folder = FindNewestSave(m_Options.load);
    if (folder.empty())
    {
        PrintLog(kLogError, u"Scenario: there is no saved game named \"%ls\"", m_Options.load.c_str());
        return false;
    }
    CStateGameLoad* load = GetStateGameLoadNode().As<CStateGameLoad>();
    if (load == nullptr)
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no State:Game:Load state");
        return false;
    }
    PrintLog(kLogInfo, u"Scenario %ls: loading \"%ls\" from %ls", Utf16(m_Options.name).c_str(), m_Options.load.c_str(),
             folder.c_str());
    load->GameFileProperty().Set(folder);
    return EnableGameState(load->GetHandle(), u"State:Game:Load");
}

bool CScenarioRunner::EnterPlay()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no State:Game state");
        return false;
    }
    const bool newGame = m_Options.load.empty();
    bool local = !m_Scenario->playsRegion;
    if (!newGame)
    {
        CStateGameLoad* load = GetStateGameLoadNode().As<CStateGameLoad>();
        local = load == nullptr || load->GameStateProperty().GetIndex() == CStateGameLoad::kGameStateLocal;
    }
    if (!EnableGameState(local ? GetStateGamePlayLocalNode() : GetStateGamePlayRegionNode(),
                    local ? u"State:Game:Play:Local" : u"State:Game:Play:Region"))
        return false;
    return BeginPlay(newGame);
}

bool CScenarioRunner::LoadLand()
{
    m_Phase = kScenarioLoadingLand;
    return BeginLocalMapFileRead(m_LandFile);
}

bool CScenarioRunner::MakeLand()
{
    // The land and its history draw from the game's table: the run's seed goes in first. A small
    // land asked for by a test keeps the game's border around it.
    if (!PlaceNewLocalMap(&m_Options.seed, m_Options.localSizeGiven ? m_Options.localSize : 0))
        return false;
    m_Phase = kScenarioMakingLand;
    PrintLog(kLogInfo, u"Scenario %ls: the local map is made", Utf16(m_Options.name).c_str());
    return EnableGameState(GetStateGameLocalCreateNode(), u"State:Game:LocalCreate");
}

bool CScenarioRunner::BeginPlay(bool newGame)
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario: the game ended before play began");
        return false;
    }
    if (newGame)
    {
        // The game was created from the run's seed; it is applied again before the first draw
        // of play, so that two runs of a seed play alike whatever the creation drew (a game that
        // made its land took it before the land's first draw).
        if (!m_Scenario->makesLocal)
            game->SeedProperty().Set(m_Options.seed);
        if (!m_Scenario->build())
        {
            PrintLog(kLogError, u"Scenario %ls could not be built", Utf16(m_Options.name).c_str());
            return false;
        }
    }
    if (m_Scenario->show != nullptr && !m_Scenario->show())
    {
        PrintLog(kLogError, u"Scenario %ls could not be shown", Utf16(m_Options.name).c_str());
        return false;
    }
    // A new or loaded game stands paused; a run that plays its days, and a developer's
    // scenario, start the clock at once, at --speed game minutes a second day and night (no
    // faster nights).
    const bool asPlayer = m_Scenario->makesLocal || m_Scenario->playsRegion;
    if (!(m_Options.startsPaused && asPlayer && m_Options.days == 0))
    {
        if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        {
            const CHandle hold(play->GetHandle());
            play->TimeFastNightProperty().SetBool(false);
            // A new map waits paused for its people to be set down: the clock starts then.
            if (hold.IsAlive() && play->UserModeProperty().GetIndex() == kUserModeDeploy)
                SetSpeedAfterDeploy(kTimeSpeedNormal);
            else if (hold.IsAlive())
                play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
        }
        if (GetStateGameNode().As<CStateGame>() != game)
        {
            PrintLog(kLogError, u"Scenario: the game ended before play began");
            return false;
        }
    }
    m_StartMinutes = game->GetElapsedMinutes();
    SetPlayClockScale(m_Options.speed);
    SetPlayClockStop(m_Options.days != 0 ? m_StartMinutes + uint64_t{m_Options.days} * kMinutesPerDay
                                         : kNoPlayClockStop);
    m_Phase = kScenarioPlaying;
    m_PlayBegan = std::chrono::steady_clock::now();
    PrintLog(kLogInfo, u"Scenario %ls: play begins at %ls", Utf16(m_Options.name).c_str(),
             DescribeScenarioGame().c_str());
    return true;
}

void CScenarioRunner::FinishDays()
{
    PrintLog(kLogInfo, u"Scenario %ls: game days played %u, %ls", Utf16(m_Options.name).c_str(), m_Options.days,
             DescribeScenarioGame().c_str());
    if (!m_Options.save.empty() && !SaveUnderName(m_Options.save))
    {
        Fail();
        return;
    }
    if (m_Options.screenshot.empty())
    {
        m_Phase = kScenarioEnded;
        m_Status = kScenarioDone;
        return;
    }
    m_Window = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode());
    CWindow* window = m_Window.As<CWindow>();
    if (window == nullptr)
    {
        PrintLog(kLogError, u"Scenario: there is no window to take the last frame from");
        Fail();
        return;
    }
    window->RequestScreenshot(m_Options.screenshot);
    m_FrameWait = 0;
    m_Phase = kScenarioWritingFrame;
}
