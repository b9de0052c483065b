#pragma once
// The road from the main menu into a game, as a player takes it. The state files lead from the
// local map's creation through its history into local play, and from the in-game menu back; the
// steps they cannot express live here:
// - "Menu:UI:Map:Start" reads the shipped local map's node file afresh, then creates the game,
//   places the new land at the middle of the chosen region and makes it (State:Game:LocalCreate);
// - a loaded game goes on into local or region play, whichever it was saved in;
// - entering local or region play shows that map through its camera with the play panels over it;
// - Escape in play opens the in-game menu (not while a tool is in use), and in that menu goes back
//   a page, or to the game from its first page.
// The scenarios that make their land as a player does share the reading, the placing and the
// showing. Main thread only; one player game at a time.
#include "engine/core/Object.h"

#include <cstdint>

class CEventPayload;

/// Enables a game state's node; false (logged with what) when the data holds no such state.
bool EnableGameState(const CHandle& node, const char16_t* what);
/// Reads the shipped local map's node file afresh (the map takes the file's settings again);
/// false (logged) when the data holds no such file or it cannot be read.
bool BeginLocalMapFileRead(CHandle& file);
/// The state of a read begun by BeginLocalMapFileRead.
enum ELocalMapFileRead : int32_t
{
    kLocalMapFileReading = 0,
    kLocalMapFileRead = 1,
    kLocalMapFileFailed = 2,
};
ELocalMapFileRead PollLocalMapFileRead(const CHandle& file);
/// Before State:Game:LocalCreate of a new game: the land lies at the middle of the region until the
/// people choose where to settle; the founded tribe is given its camp where it stands. A seed
/// given (non-null) goes into the game first, since the land and its history draw from the game's
/// table; a side given (non-zero) makes a smaller land with a border of as much again around it.
/// False (logged) when the data holds no local map.
bool PlaceNewLocalMap(const uint32_t* seed, uint32_t side);
/// The window shows the local map through its camera, with the map's picks, the markers, the play
/// panels and the notifications over it; false (logged) without a window or a local map scene.
bool ShowLocalPlay();
/// The same for the region map.
bool ShowRegionPlay();
/// Puts the scene of the local (or region) map under the layers the window shows now, so that a
/// menu opened during play lies over the game.
void ShowMapUnderMenu(bool local);

/// What a player game does now.
enum EPlayerGamePhase : int32_t
{
    /// At a menu, or in a game that was not begun here.
    kPlayerGameIdle = 0,
    /// Start was pressed: until the local map's file is read.
    kPlayerGameReadingLand = 1,
    /// State:Game:Create entered; until it answers.
    kPlayerGameCreating = 2,
    /// State:Game:LocalCreate entered; until the state files reach local play.
    kPlayerGameMakingLand = 3,
    /// State:Game:Load entered (by the menu); until it answers.
    kPlayerGameLoading = 4,
    /// In play, or in the in-game menu.
    kPlayerGamePlaying = 5,
};

/// Choices a developer or a test gives a player's new game; by default the game draws its own seed
/// and makes a land of the game's own size.
struct CPlayerGameOptions
{
    bool seedGiven = false;
    uint32_t seed = 0;
    /// The local map's side; 0 keeps the game's own.
    uint32_t localSide = 0;
};

class CPlayerGame
{
public:
    explicit CPlayerGame(const CPlayerGameOptions& options = {});
    ~CPlayerGame();
    CPlayerGame(const CPlayerGame&) = delete;
    CPlayerGame& operator=(const CPlayerGame&) = delete;

    /// One call per main-loop pass, after the game's frame: the states are switched from here, not
    /// from inside the event delivery that the answering state started.
    void Update();
    EPlayerGamePhase GetPhase() const { return m_Phase; }
    /// Whether a saved game may be read: the local map's file, which it is read over, has been read
    /// (or its read failed) and no new game is reading it again.
    bool IsLandReadForLoad() const;

private:
    static bool OnStart(CEventPayload* event, void* userData);
    static bool OnStateSuccess(CEventPayload* event, void* userData);
    static bool OnStateFail(CEventPayload* event, void* userData);
    static bool OnEscape(CEventPayload* event, void* userData);

    void BeginNewGame();
    /// A step failed (logged): back to the main menu.
    void BackToMenu();
    void HandleEscape(int32_t current);

    CPlayerGameOptions m_Options;
    EPlayerGamePhase m_Phase = kPlayerGameIdle;
    CHandle m_LandFile;
    /// Heard since the last frame.
    bool m_StartAsked = false;
    bool m_Succeeded = false;
    bool m_Failed = false;
    bool m_EscapeAsked = false;
    /// Whether the local map's file was read since the program started.
    bool m_LandReadOnce = false;
    /// Whether a game was made or loaded over the nodes of the last read.
    bool m_LandUsed = false;
    /// The state whose map the window shows, so that a return from the in-game menu shows it again.
    int32_t m_ShownState = -1;
    /// The play tool in use at the end of the last frame: Escape that leaves a tool does not also
    /// open the menu.
    uint32_t m_LastUserMode = 0;
};
