#pragma once
// Scenarios: a developer's tool that starts the real program straight into a game built for one
// purpose (a load to measure, a case to watch), runs it a given number of game days at a chosen
// speed, and may save it and write its last frame. The runner takes the place of the menu: once
// State:Load has loaded the game's files it starts a new game through the real states
// (State:Game:Create, then State:Game:Play:Local) and lets the scenario make its instances, or
// loads a saved game through State:Game:Load. Each scenario lives in a file of its own in this
// folder and is listed in Scenario.cpp. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEntity;
class CEventPayload;
class CEntity;
struct CScenarioOptions;
class CPlayerGame;
enum EScenarioStatus : int32_t;

/// What the command line asks of a scenario run.
struct CScenarioOptions
{
    /// The scenario's name; empty: no scenario (the game starts as for a player).
    std::string name;
    /// State:Game's Seed for a new game.
    uint32_t seed = 1;
    bool seedGiven = false;
    /// Game minutes per real second (the play clock's scale).
    double speed = 1.0;
    /// Game days to play before the run ends; 0: until the player quits.
    uint32_t days = 0;
    /// Whether a game started as the menu starts one (NewGame, Region) begins paused as for a
    /// player when no days are asked for; the command line's runs do. Otherwise play begins at
    /// the Normal speed.
    bool startsPaused = false;
    /// The name to save under when the days are over; empty: no save.
    std::u16string save;
    /// The name of the saved game to continue (its newest save); empty: a new game.
    std::u16string load;
    /// Where to write the last frame (PNG); empty: no picture.
    std::string screenshot;
    /// The new game's region ("Game/Region"): fractions of the planet's map from the west and
    /// from the north; the configured place unless given.
    float region[2] = {0.5f, 0.5f};
    bool regionGiven = false;
    /// The playable side, in cells, of the local map a new game makes (State:Game's LocalSize);
    /// tests ask for small ones. The map's grid stays 4096 unless the side asks for less.
    uint32_t localSize = 2048;
    bool localSizeGiven = false;
};

/// The bounds of the options' values.
inline constexpr double kMaxScenarioSpeed = 1000000.0;
inline constexpr uint32_t kMaxScenarioDays = 100000;
/// Save names are at most this many characters.
inline constexpr size_t kMaxScenarioSaveName = 64;

/// One scenario: its name, one line saying what it makes, the function that makes it in a new
/// game that has just entered play (false, logged, when what it needs is missing), the one
/// (may be null) that shows it when play begins, for a new game after the build and for a
/// loaded one, and the one (may be null) that readies what the game's own data does not say
/// before the game is made or loaded (a map's land).
struct CScenario
{
    const char* name;
    const char* summary;
    bool (*build)();
    bool (*show)() = nullptr;
    bool (*prepare)() = nullptr;
    /// Whether play begins on the region map rather than the local map.
    bool playsRegion = false;
    /// Whether the new game makes its local map as for a player: the shipped map's file is read
    /// (kLocalMapFilePath), and after State:Game:Create the game goes through
    /// State:Game:LocalCreate and State:Game:LocalSimulate (their state files lead on) to the
    /// local play state, where the scenario is built.
    bool makesLocal = false;
    /// For a scenario that ends by itself rather than after --days (may be null): asked after each
    /// frame of play with the real seconds since play began; kScenarioRunning while it waits,
    /// kScenarioDone once it has written what it makes, kScenarioFailed (logged) when it cannot.
    EScenarioStatus (*poll)(const CScenarioOptions& options, double seconds) = nullptr;
    /// Whether the run waits at the main menu for the player (or a test's clicks) to start or
    /// load a game, as the program does without a scenario; --seed and --size apply to a game
    /// started there. Such a run ends only with the program.
    bool fromMenu = false;
};

/// The scenarios, in the order --help lists them.
const CScenario* GetScenarios(size_t& count);
/// The scenario of the name (exact, case-sensitive), or null.
const CScenario* FindScenario(const std::string& name);
/// The list printed by --help and for an unknown name: one line a scenario.
std::string DescribeScenarios();

/// Sets "/Tarvion/User/Configuration/Game/Region" (u, v); false (logged) when the data holds no
/// such setting.
bool SetRegionSetting(float u, float v);
/// Region: a new game played on the region map; shown through the region's camera.
bool BuildRegionScenario();
bool ShowRegionScenario();
/// NewGame: a new game as the menu starts it: the region, then the generated local map.
bool BuildNewGameScenario();
/// Shows the generated local map through its camera.
bool ShowNewGameScenario();
/// WorldMap: NewGame until the local map is ready (game event 26), then the picture of the world
/// (WorldPicture.h) written to --screenshot in place of the last frame. Waiting longer than
/// kWorldMapReadyLimit real seconds fails the run (logged).
EScenarioStatus PollWorldMapScenario(const CScenarioOptions& options, double seconds);
inline constexpr double kWorldMapReadyLimit = 300.0;
/// Migrate: NewGame, then the player's people sent to a fixed place of the region (FindMigrate-
/// ScenarioTarget); the run ends once the move's three events came, the new local map was made
/// and play is back on it waiting for the people to be set down ("Deploy"), and fails after
/// kMigrateReadyLimit real seconds.
bool BuildMigrateScenario();
EScenarioStatus PollMigrateScenario(const CScenarioOptions& options, double seconds);
inline constexpr double kMigrateReadyLimit = 600.0;
/// The place Migrate sends the people to: 6 cells east and 4 south of them, or the first place
/// around it along the spiral that a camp could stand on and the people reach.
bool FindMigrateScenarioTarget(CEntity& faction, F32X4& point);
/// The move's events as the Migrate run heard them, in order.
const std::vector<std::u16string>& GetMigrateScenarioEvents();
/// Where the region map's content lies.
inline constexpr const char16_t* kRegionContentPath = u"/Tarvion/Entity/Region";
/// The node file of the shipped, generated local map and where the map and its view then lie.
/// The file is read only on the road of a new game that makes its land: the local map is a single
/// node, and the scenarios that bring their own land bring their own `Entity/Local`.
inline constexpr const char16_t* kLocalMapFilePath = u"/Tarvion/Entity/Local/Map";
inline constexpr const char16_t* kLocalMapPath = u"/Tarvion/Entity/Local/Entity";

/// The scenarios' build functions, one file each.
bool BuildKernelScenario();
bool BuildPanelsScenario();
bool BuildMeadowScenario();
class CEntityLocal;
/// Makes the Meadow's map the game's local map (size, heights, climate) and completes it (game
/// event 26); null (logged) when the data holds no local map. Other scenarios stand on it too.
CEntityLocal* PrepareMeadowMap();
/// Places count people of the entity on free cells of the map that their location allows, row by
/// row from the map's far edge (a person can only be made with a place); false (logged) when
/// the map has no room for them. The new ids go to `made` when it is given.
bool SpawnPeopleInRows(CEntity& people, CEntityLocal& map, uint32_t count, std::vector<uint16_t>* made = nullptr);
/// Gives the window the Meadow's layer and camera.
bool ShowMeadowScenario();
/// Where the Meadow scenario's view, layer and land lie.
inline constexpr const char16_t* kMeadowPath = u"/Tarvion/Scenario/Meadow";
bool BuildBandScenario();
/// Shows the band through its own camera over the Meadow's land, the people drawn.
bool ShowBandScenario();
/// Where the Band scenario's view and layer lie, and whom it makes.
inline constexpr const char16_t* kBandPath = u"/Tarvion/Scenario/Band";
inline constexpr const char16_t* kBandHumanPath = u"/Tarvion/Entity/Local/Human/Alive";
inline constexpr uint32_t kBandPeople = 12;
/// The Band's game Speed: the Meadow's.
inline constexpr uint32_t kBandSpeed = 2;
class CComponentLocation;
class CStateGame;
/// The people the Band and the Walk make; null (logged under the scenario's name) when the data
/// holds none.
CEntity* FindBandPeople(const char16_t* scenario);
/// Sets the game to the Band's speed and makes the Meadow's map the people stand on; false
/// (logged under the scenario's name) when there is no map or the people have no location.
bool PrepareBandGround(CStateGame& game, CEntity& people, const char16_t* scenario, CEntityLocal*& map,
                       CComponentLocation*& location);
/// Holds a steady sun high in the sky (the game's own sun, when the data has one, stops there)
/// and then PrepareWalkGround.
bool PrepareWalk();
/// Points the local map's heights at the Walk's land (its terrain and water shapes); false
/// (logged) when the data holds no map or no such land.
bool PrepareWalkGround();
bool BuildWalkScenario();
/// Shows the Walk's land and people through its camera.
bool ShowWalkScenario();
/// Where the Walk scenario's view, layer and land lie, and how many people it makes (of
/// kBandHumanPath).
inline constexpr const char16_t* kWalkPath = u"/Tarvion/Scenario/Walk";
inline constexpr uint32_t kWalkPeople = 20;
/// The Village: the Walk's land with grown people of the player's faction, a pile of berries,
/// deer, a flock of birds and boulders, under a sun that rises and sets with the clock.
bool PrepareVillage();
bool BuildVillageScenario();
/// Shows the Village through its camera over the Walk's land.
bool ShowVillageScenario();
/// Where the Village's view, layer and sun lie, and what it makes.
inline constexpr const char16_t* kVillagePath = u"/Tarvion/Scenario/Village";
inline constexpr const char16_t* kVillagePilePath = u"/Tarvion/Entity/Resource/List/Berries/Pile/Entity";
inline constexpr const char16_t* kVillageDeerPath = u"/Tarvion/Entity/Local/Animal/List/Deer/Entity";
inline constexpr const char16_t* kVillageFlockPath = u"/Tarvion/Entity/Local/Flock/List/Birds/Entity";
inline constexpr const char16_t* kVillageBoulderPath = u"/Tarvion/Entity/Local/Object/List/Boulder/Entity";
inline constexpr const char16_t* kVillageBerriesPath = u"/Tarvion/Entity/Resource/List/Berries/Entity";
inline constexpr uint32_t kVillagePeople = 20;
inline constexpr float kVillageBerries = 400.0f;
inline constexpr uint32_t kVillageDeer = 8;
inline constexpr uint32_t kVillageBoulders = 10;
/// The Stores: ten granaries of ten berries each on the Meadow's land at the slowest game speed,
/// made by the node file data/Tarvion/Data/Demo/Stores.qor; the berries decay to nothing within
/// two days, and one granary's storage panel is watched.
bool BuildStoresScenario();
/// Shows the granaries through the Stores' camera and binds the watched panel (again after a load).
bool ShowStoresScenario();
/// Where the Stores' view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kStoresPath = u"/Tarvion/Scenario/Stores";
inline constexpr const char16_t* kStoresDemo = u"Stores";
inline constexpr const char16_t* kStoresGranaryPath = u"/Tarvion/Entity/Local/Object/List/Granary/Entity";
inline constexpr const char16_t* kStoresBerriesPath = u"/Tarvion/Entity/Resource/List/Berries/Entity";
inline constexpr uint32_t kStoresGranaries = 10;
inline constexpr float kStoresBerries = 10.0f;
/// The watched panel (a sheet below the Stores' interface set) and the panel set it joins.
inline constexpr const char16_t* kStoresPanelPath = u"/Tarvion/Scenario/Stores/Interface/Watch";
/// The Haul: five people of the player's faction carry twenty loose piles of five logs each into a
/// stockpile of 4 x 4 cells that has Log chosen, on the Walk's land; the loose piles, the people
/// and the stockpile are made by the node file data/Tarvion/Data/Demo/Haul.qor.
bool BuildHaulScenario();
/// Shows the stockpile and the loose piles through the Haul's camera.
bool ShowHaulScenario();
/// Where the Haul's view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kHaulPath = u"/Tarvion/Scenario/Haul";
inline constexpr const char16_t* kHaulDemo = u"Haul";
inline constexpr const char16_t* kHaulLogPath = u"/Tarvion/Entity/Resource/List/Log/Entity";
inline constexpr const char16_t* kHaulPilePath = u"/Tarvion/Entity/Resource/List/Log/Pile/Entity";
inline constexpr const char16_t* kHaulAreaPath = u"/Tarvion/Entity/Local/Area/Storage/Entity";
inline constexpr uint32_t kHaulPeople = 5;
inline constexpr uint32_t kHaulLoosePiles = 20;
inline constexpr float kHaulLogsPerPile = 5.0f;
/// The stockpile's cells (left, top, right, bottom, inclusive).
inline constexpr uint32_t kHaulAreaLeft = 101;
inline constexpr uint32_t kHaulAreaTop = 50;
inline constexpr uint32_t kHaulAreaSide = 4;
/// The Harvest: in June on the Walk's land, four gatherers with a Berries order carry what twelve
/// berry bushes grow into a stockpile for Berries, four choppers fell ten trees into their stumps
/// and carry the logs into a stockpile for Log; the bushes, trees, people, stockpiles and the two
/// work groups are made by the node file data/Tarvion/Data/Demo/Harvest.qor, which also watches the
/// gatherers' group panel.
bool BuildHarvestScenario();
/// Shows the bushes, trees and stockpiles through the Harvest's camera.
bool ShowHarvestScenario();
/// Where the Harvest's view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kHarvestPath = u"/Tarvion/Scenario/Harvest";
inline constexpr const char16_t* kHarvestDemo = u"Harvest";
inline constexpr const char16_t* kHarvestBushPath = u"/Tarvion/Entity/Local/Vegetal/List/Raspberry/Entity";
inline constexpr const char16_t* kHarvestTreePath = u"/Tarvion/Entity/Local/Vegetal/List/Birch/Entity";
inline constexpr const char16_t* kHarvestStumpPath = u"/Tarvion/Entity/Local/Vegetal/List/Birch/Stump/Entity";
inline constexpr const char16_t* kHarvestGatherersPath = u"/Tarvion/Entity/Local/Work/Gather/Entity";
inline constexpr const char16_t* kHarvestChoppersPath = u"/Tarvion/Entity/Local/Work/Chop/Entity";
inline constexpr const char16_t* kHarvestBerriesPath = u"/Tarvion/Entity/Resource/List/Berries/Entity";
inline constexpr const char16_t* kHarvestLogPath = u"/Tarvion/Entity/Resource/List/Log/Entity";
inline constexpr uint32_t kHarvestBushes = 12;
inline constexpr uint32_t kHarvestTrees = 10;
inline constexpr uint32_t kHarvestPeople = 8;
/// Each group's members and its "JobLimit".
inline constexpr uint32_t kHarvestGroupMembers = 4;
inline constexpr uint32_t kHarvestJobLimit = 4;
/// The month the game starts in (0 January): June, the bushes' first month of fruit.
inline constexpr uint32_t kHarvestMonth = 5;
/// The watched panel of the gatherers' group.
inline constexpr const char16_t* kHarvestPanelPath = u"/Tarvion/Scenario/Harvest/Interface/Group";
/// The Build: on the Walk's land in June, four builders in a builders' group and four villagers
/// by a stockpile of logs, a stone axe and a grown birch; sites for a house over the birch, a
/// storage hut and a tomb, laid out as the building tool does; on the second day the hut is taken
/// apart and a villager dies, to be buried in the tomb. Made by the node file
/// data/Tarvion/Data/Demo/Build.qor.
bool BuildBuildScenario();
/// Shows the camp through the Build's camera.
bool ShowBuildScenario();
/// Where the Build's view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kBuildPath = u"/Tarvion/Scenario/Build";
inline constexpr const char16_t* kBuildDemo = u"Build";
inline constexpr const char16_t* kBuildHousePath = u"/Tarvion/Entity/Local/Construction/List/House/Entity";
inline constexpr const char16_t* kBuildHutPath = u"/Tarvion/Entity/Local/Construction/List/Hut/Entity";
inline constexpr const char16_t* kBuildTombPath = u"/Tarvion/Entity/Local/Construction/List/Tomb/Entity";
inline constexpr const char16_t* kBuildSitePath = u"/Tarvion/Entity/Local/Area/Build/Entity";
inline constexpr const char16_t* kBuildBuildersPath = u"/Tarvion/Entity/Local/Work/Build/Entity";
inline constexpr const char16_t* kBuildTreePath = u"/Tarvion/Entity/Local/Vegetal/List/Birch/Entity";
inline constexpr const char16_t* kBuildDeadPath = u"/Tarvion/Entity/Local/Human/Dead";
inline constexpr const char16_t* kBuildLogPath = u"/Tarvion/Entity/Resource/List/Log/Entity";
/// Builders and villagers.
inline constexpr uint32_t kBuildPeople = 8;
inline constexpr uint32_t kBuildBuilders = 4;
/// The logs on the stockpile when play begins.
inline constexpr float kBuildStartLogs = 60.0f;
/// The Band's speed; June (0 January).
inline constexpr uint32_t kBuildSpeed = kBandSpeed;
inline constexpr uint32_t kBuildMonth = 5;
/// The Farm: on the Walk's land in March (Speed 0), a farm of 4 x 4 cells whose crop is grain,
/// two farmers with two plows and 20 units of seed grain on a stockpile, two fishers by two fishing
/// spots of 20 fish at the pond, two herders with three goats, a crafter who makes spears of the
/// logs and flints lying by a craft place, and a drying rack set to dried berries that holds 6
/// berries; the people's faction knows farming (Neolithic, Agriculture) and fishing. Made by the
/// node file data/Tarvion/Data/Demo/Farm.qor.
bool BuildFarmScenario();
/// Shows the farm, the pond's shore and the camp through the Farm's camera.
bool ShowFarmScenario();
/// Where the Farm's view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kFarmPath = u"/Tarvion/Scenario/Farm";
inline constexpr const char16_t* kFarmDemo = u"Farm";
inline constexpr const char16_t* kFarmAreaPath = u"/Tarvion/Entity/Local/Area/Farm/Entity";
inline constexpr const char16_t* kFarmGrainPath = u"/Tarvion/Entity/Local/Vegetal/List/Grain/Entity";
inline constexpr const char16_t* kFarmSeedPath = u"/Tarvion/Entity/Resource/List/GrainSeed/Entity";
inline constexpr const char16_t* kFarmGoatPath = u"/Tarvion/Entity/Local/Animal/List/Goat/Entity";
inline constexpr const char16_t* kFarmSpotPath = u"/Tarvion/Entity/Local/Object/List/FishingSpot/Entity";
inline constexpr const char16_t* kFarmRackPath = u"/Tarvion/Entity/Local/Object/List/DryingRack/Entity";
inline constexpr const char16_t* kFarmFishPath = u"/Tarvion/Entity/Local/Resource/List/Fish/Entity";
inline constexpr const char16_t* kFarmSpearPath = u"/Tarvion/Entity/Resource/List/Spear/Entity";
inline constexpr const char16_t* kFarmLogPath = u"/Tarvion/Entity/Resource/List/Log/Entity";
inline constexpr const char16_t* kFarmFlintPath = u"/Tarvion/Entity/Resource/List/Flint/Entity";
inline constexpr const char16_t* kFarmBerriesPath = u"/Tarvion/Entity/Resource/List/Berries/Entity";
inline constexpr const char16_t* kFarmDriedBerriesPath = u"/Tarvion/Entity/Resource/List/DriedBerries/Entity";
/// Farmers, fishers, herders and the crafter.
inline constexpr uint32_t kFarmPeople = 7;
inline constexpr uint32_t kFarmGoats = 3;
/// The farm's cells (left, top, right, bottom, inclusive).
inline constexpr uint32_t kFarmLeft = 100;
inline constexpr uint32_t kFarmTop = 44;
inline constexpr uint32_t kFarmSide = 4;
/// The slowest game Speed (a month of three days); March (0 January), in the grain's sowing months.
inline constexpr uint32_t kFarmSpeed = 0;
inline constexpr uint32_t kFarmMonth = 2;
/// The Hunt: at dawn in June on the Walk's land (Speed 2), four hunters with spears who know
/// hunting make a hunters' group; six grown deer (three stags) graze beyond the camp; six villagers,
/// two of them restless, idle by a shrine, a dance ground and a speaking place. The sun rises and
/// sets with the clock. Made by the node file data/Tarvion/Data/Demo/Hunt.qor.
bool BuildHuntScenario();
/// Shows the camp and the meadow through the Hunt's camera.
bool ShowHuntScenario();
/// Where the Hunt's view and layer lie, its node file's name, and what it makes.
inline constexpr const char16_t* kHuntPath = u"/Tarvion/Scenario/Hunt";
inline constexpr const char16_t* kHuntDemo = u"Hunt";
inline constexpr const char16_t* kHuntDeerPath = u"/Tarvion/Entity/Local/Animal/List/Deer/Entity";
inline constexpr const char16_t* kHuntCarcassPath = u"/Tarvion/Entity/Local/Animal/List/Deer/Carcass";
inline constexpr const char16_t* kHuntHuntersPath = u"/Tarvion/Entity/Local/Work/Hunt/Entity";
inline constexpr const char16_t* kHuntTaskPath = u"/Tarvion/Entity/Goal/Hunt";
inline constexpr const char16_t* kHuntMeatPath = u"/Tarvion/Entity/Resource/List/Meat/Entity";
inline constexpr const char16_t* kHuntSpearPath = u"/Tarvion/Entity/Resource/List/Spear/Entity";
inline constexpr const char16_t* kHuntShrinePath = u"/Tarvion/Entity/Local/Construction/List/Shrine/Entity";
inline constexpr const char16_t* kHuntDanceGroundPath = u"/Tarvion/Entity/Local/Construction/List/DanceGround/Entity";
inline constexpr const char16_t* kHuntSpeakingPlacePath =
    u"/Tarvion/Entity/Local/Construction/List/SpeakingPlace/Entity";
/// Hunters and villagers; the deer, of which the first are stags; the restless villagers.
inline constexpr uint32_t kHuntHunters = 4;
inline constexpr uint32_t kHuntPeople = 10;
inline constexpr uint32_t kHuntDeer = 6;
inline constexpr uint32_t kHuntStags = 3;
inline constexpr uint32_t kHuntRestless = 2;
/// What each carcass holds: two stages of five meat.
inline constexpr float kHuntCarcassMeat = 10.0f;
/// The Band's speed; June (0 January), long days.
inline constexpr uint32_t kHuntSpeed = kBandSpeed;
inline constexpr uint32_t kHuntMonth = 5;
/// Shows the Panels scenario's list and person panel, bound to the game's people.
bool ShowPanelsScenario();
/// Logs each listed row of the Panels scenario: its tag (the person's id), name, noun,
/// description and portrait colour, as the rows' nodes hold them.
void LogPanelsRows();
/// Where the Panels scenario's UI lies.
inline constexpr const char16_t* kPanelsUiPath = u"/Tarvion/Scenario/Panels";

/// How a run stands after a frame.
enum EScenarioStatus : int32_t
{
    kScenarioRunning = 0,
    /// The days are over and whatever was asked (save, picture) was done: the program ends with 0.
    kScenarioDone = 1,
    /// A step failed (the game could not start or load, the save or the picture failed; logged):
    /// the program ends with 1.
    kScenarioFailed = 2,
};

/// The phases of a run, in order.
enum EScenarioPhase : int32_t
{
    /// Until State:Load answers "State:Success".
    kScenarioWaitingForLoad = 0,
    /// A scenario that makes its local map: until the shipped map's file is read.
    kScenarioLoadingLand = 1,
    /// State:Game:Create or State:Game:Load entered; until it answers.
    kScenarioStartingGame = 2,
    /// State:Game:LocalCreate entered; until the state files reach the local play state.
    kScenarioMakingLand = 3,
    /// In play: the clock runs until the days are over.
    kScenarioPlaying = 4,
    /// The last frame asked for; until it is written.
    kScenarioWritingFrame = 5,
    kScenarioEnded = 6,
    /// A run from the menu: the player's road into a game (CPlayerGame) goes on until the end.
    kScenarioAtMenu = 7,
};

/// One scenario run in the program (or in a test that runs the program's frames).
class CScenarioRunner
{
public:
    /// The options must name a known scenario.
    explicit CScenarioRunner(const CScenarioOptions& options);
    ~CScenarioRunner();
    CScenarioRunner(const CScenarioRunner&) = delete;
    CScenarioRunner& operator=(const CScenarioRunner&) = delete;

    /// One call per main-loop pass, after the game's frame.
    EScenarioStatus Update();
    /// For a further run in a program whose game files State:Load has loaded already (it answers
    /// only once): the run goes on as if it had just heard that answer.
    void SkipWaitForLoad() { m_LoadDone = true; }

    EScenarioPhase GetPhase() const { return m_Phase; }
    EScenarioStatus GetStatus() const { return m_Status; }
    /// State:Game's elapsed minutes when play began.
    uint32_t GetStartMinutes() const { return m_StartMinutes; }

    /// The frames the last picture may take to appear before the run counts as failed.
    static constexpr uint32_t kFrameWaitLimit = 60;

private:
    static bool OnStateSuccess(CEventPayload* event, void* userData);
    static bool OnStateFail(CEventPayload* event, void* userData);

    /// Enters State:Game:Create, or State:Game:Load with the newest save of the name.
    bool StartGame();
    /// Enters the play state, seeds and builds a new game, starts the clock.
    bool EnterPlay();
    /// Reads the shipped local map's file; false (logged) when the data holds none.
    bool LoadLand();
    /// Seeds the new game and enters State:Game:LocalCreate.
    bool MakeLand();
    /// In the local play state that the state files reached: builds, shows, starts the clock.
    bool BeginPlay(bool newGame);
    /// The days are over: the summary, the save, then the picture.
    void FinishDays();
    EScenarioStatus Fail();

    CScenarioOptions m_Options;
    const CScenario* m_Scenario = nullptr;
    EScenarioPhase m_Phase = kScenarioWaitingForLoad;
    EScenarioStatus m_Status = kScenarioRunning;
    /// Answers heard since the last frame, with the state they came from.
    bool m_LoadDone = false;
    bool m_GameStarted = false;
    bool m_GameFailed = false;
    CHandle m_LandFile;
    uint32_t m_StartMinutes = 0;
    uint32_t m_FrameWait = 0;
    CHandle m_Window;
    /// The player's road into a game, in a run from the menu.
    std::unique_ptr<CPlayerGame> m_PlayerGame;
    /// When play began, for a scenario that waits in real time.
    std::chrono::steady_clock::time_point m_PlayBegan;
};

/// The line logged when play begins and when the days are over, from which two runs are compared:
/// the calendar, the random cursor and what the game's entities hold.
std::u16string DescribeScenarioGame();
