#pragma once
// The game's Steam layer: starts and stops the client library, holds the stats callbacks (stats
// received, stored, achievement stored) and the achievements-off flag, and pumps the callbacks
// once per frame. Main thread only.
#include <cstdint>

/// Starts the client, registers the three stats callbacks and requests the user's stats. The
/// game runs without the client when it does not start (logged); answers whether it runs.
bool StartSteamLayer();
/// Shuts the client down, then removes the stats callbacks and frees their holder.
void ShutdownSteamLayer();
/// The per-frame callback pump.
void RunSteamCallbacks();
/// Whether the stats callbacks are registered (between start and shutdown).
bool IsSteamLayerStarted();
/// Whether the user's stats have been received.
bool AreSteamStatsReceived();

/// The simulation's achievement reports, which the start installs (Achievements.h): nothing
/// while the client is not running or achievements are off; else the stats are changed and
/// stored at once. The stats are kept in "Stats.txt" of the game's Documents folder.
void UnlockSteamAchievement(const char* achievement);
/// A value above the stat's raises it and shows the player the progress of the achievement; a
/// value at or below it changes nothing.
void UpdateSteamAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum);

/// Achievements are off for the hardest difficulty and while an enabled mod carries node files.
bool AreAchievementsOff();
/// The difficulty's share: off for true; false keeps them off when a mod switched them off.
void SetAchievementsOffByDifficulty(bool off);
/// The mod list's share (an enabled mod carries node files).
void SetAchievementsOffByMods(bool off);
