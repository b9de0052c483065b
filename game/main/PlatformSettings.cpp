/*
 * Collects the Steam client's settings from the working folder, the user's documents path, the
 * password database and the environment. MakePlatformSettings draws on the other functions here,
 * and each of them falls back to a plain value when its source yields nothing.
 */
#include "game/main/PlatformSettings.h"

#include "game/app/Services.h"
#include "platform/File.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string LoginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, so both are tested; pw_name points
    // into buffer and is copied out on return.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != 0)
        return found->pw_name;
    for (const char* variable : {"LOGNAME", "USER"})
        if (const char* name = std::getenv(variable); name != nullptr && name[0] != 0)
            return name;
    return std::string(); // the client's own default
}
} // namespace

std::string SteamLanguageOfLocale(const char* lang)
{
    if (lang == nullptr)
        return "english";
    // Cuts at the first separator, so "es_ES.UTF-8" gives "es", while "C.UTF-8" gives "C" and ends
    // as English.
    const std::string code(lang, std::strcspn(lang, "_.@"));
    if (code == "es")
        return "spanish";
    if (code == "fr")
        return "french";
    if (code == "de")
        return "german";
    return "english";
}

std::u16string FindInstallFolder()
{
    const std::u16string working = GetPlatformCurrentFolder();
    std::error_code error;
    std::filesystem::path folder(PathToNative(working.c_str()));
    for (; !folder.empty(); folder = folder.parent_path())
    {
        // With the error argument, a folder that can't be examined counts as absent instead of
        // throwing.
        if (std::filesystem::is_directory(folder / "Qor", error) && std::filesystem::is_directory(folder / "Tarvion", error))
            return PathFromNative(folder.string().c_str());
        // The root is its own parent, so without this stop the loop would never end.
        if (folder == folder.parent_path())
            break;
    }
    return working;
}

SteamClientSettings MakePlatformSettings()
{
    SteamClientSettings settings;
    settings.installFolder = FindInstallFolder();
    const std::u16string& user = GetGameDocumentsPath();
    if (!user.empty())
    {
        settings.statsFile = user + u"/Stats.txt";
        settings.workshopFolder = user + u"/Workshop";
    }
    settings.personaName = LoginName();
    settings.language = SteamLanguageOfLocale(std::getenv("LANG"));
    return settings;
}
