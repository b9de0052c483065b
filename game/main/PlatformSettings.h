#pragma once
// What the stand-in Steam client is told about this machine and user when the game starts it.
#include "platform/Steam.h"

#include <string>

/// The client language name for a LANG value: "es", "fr" and "de" (before any "_", "." or "@")
/// give "spanish", "french" and "german", anything else "english".
std::string SteamLanguageOfLocale(const char* lang);
/// The folder holding both "Qor" and "Tarvion": the nearest such folder above the working folder
/// (the program runs in Qor/Bin/x64); the working folder when none holds them.
std::u16string FindInstallFolder();
/// The client's settings: the install folder, the stats file "Stats.txt" and the workshop
/// "Workshop" in the user's folder, the login name as the player's name, the language from LANG.
SteamClientSettings MakePlatformSettings();
