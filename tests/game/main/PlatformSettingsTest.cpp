// What the program tells the stand-in Steam client: the language from LANG, the install folder
// above the run folder, the stats file and the workshop in the user's folder, the login name.
#include "game/main/PlatformSettings.h"

#include "game/app/Services.h"
#include "game/platform/SteamLayer.h"
#include "platform/File.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlatformSettings, TheLanguageIsTheLocalesLanguagePart)
{
    const std::pair<const char*, const char*> cases[] = {
        {"es_ES.UTF-8", "spanish"}, {"es", "spanish"},    {"fr_CA", "french"},   {"de_AT@euro", "german"},
        {"de.UTF-8", "german"},     {"C.UTF-8", "english"}, {"est_EE", "english"}, {"pt_BR", "english"},
        {"ES_es", "english"},       {"", "english"},       {nullptr, "english"},
    };
    for (const auto& [lang, language] : cases)
        EXPECT_EQ(SteamLanguageOfLocale(lang), language) << (lang != nullptr ? lang : "null");
}

TEST(PlatformSettings, TheProgramsSettingsReachTheLayer)
{
    const fs::path previous = fs::current_path();
    const char* lang = std::getenv("LANG");
    const std::string keptLang = lang != nullptr ? lang : "";
    setenv("LANG", "fr_FR.UTF-8", 1);

    // Run in the data's run folder, as the program does: the install folder holds Qor and Tarvion.
    fs::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
    const SteamClientSettings settings = MakePlatformSettings();
    EXPECT_EQ(fs::path(PathToNative(settings.installFolder.c_str())), fs::canonical(SourceTree() / "data"));
    EXPECT_EQ(settings.statsFile, GetGameDocumentsPath() + u"/Stats.txt");
    EXPECT_EQ(settings.workshopFolder, GetGameDocumentsPath() + u"/Workshop");
    EXPECT_EQ(settings.language, "french");
    if (const passwd* user = getpwuid(geteuid()))
        EXPECT_EQ(settings.personaName, user->pw_name);

    ASSERT_TRUE(StartPlatform(settings));
    EXPECT_EQ(GetGameLanguageCode(), u"fr");
    ASSERT_NE(GetGameInstallFolder(), nullptr);
    EXPECT_EQ(std::u16string(GetGameInstallFolder()), settings.installFolder);
    ShutdownPlatform();

    // Outside the game's folders the working folder stands in.
    const fs::path elsewhere = fs::path(std::getenv("HOME")) / "Elsewhere";
    fs::create_directories(elsewhere);
    fs::current_path(elsewhere);
    EXPECT_EQ(fs::path(PathToNative(FindInstallFolder().c_str())), fs::canonical(elsewhere));

    fs::current_path(previous);
    if (lang != nullptr)
        setenv("LANG", keptLang.c_str(), 1);
    else
        unsetenv("LANG");
}
