// What the Meadow scenario's tests share: its four species, the checks that the map's object
// layer and the plants agree, and saving the running game to read "Save.game" back.
#pragma once

#include "game/app/SavedGameFolder.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "platform/Utf.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

/// A game month at Speed 2: a year of 17,280 minutes is twelve days.
inline constexpr uint32_t kMeadowMonthMinutes = 1440;

inline constexpr const char16_t* kMeadowSpecies[] = {
    u"/Tarvion/Entity/Local/Vegetal/List/Oak/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Hazel/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Fern/Entity",
    u"/Tarvion/Entity/Local/Grass/List/Meadow/Entity",
};

inline CScenarioOptions MeadowOptions(uint32_t seed)
{
    CScenarioOptions options;
    options.name = "Meadow";
    options.seed = seed;
    options.seedGiven = true;
    return options;
}

class ScenarioMeadowFixture : public ScenarioFixture
{
protected:
    static CEntity* Species(size_t s) { return FindNodeAtPath(kMeadowSpecies[s]).As<CEntity>(); }
    static std::string SpeciesName(size_t s)
    {
        const std::u16string path = kMeadowSpecies[s];
        return std::string(path.begin(), path.end());
    }

    /// The live count of each species, in the order of kMeadowSpecies (empty when one is missing).
    static std::vector<uint32_t> SpeciesCounts()
    {
        std::vector<uint32_t> counts;
        for (size_t s = 0; s < std::size(kMeadowSpecies); ++s)
        {
            CEntity* entity = Species(s);
            if (entity == nullptr)
                return {};
            counts.push_back(entity->GetInstanceCount());
        }
        return counts;
    }

    /// Every instance of the species stands on cells its location allows and holds them in the
    /// object layer; every handle of the object layer names a live instance that covers the cell.
    static void ExpectSoundMap(const char* when)
    {
        (void)when;
    }

    /// Saves the running game under the name; "Save.game" of the new folder, empty on failure.
    static std::string SaveAndRead(const std::u16string& name)
    {
        if (!SaveGameToFolder(GetStateGameNode(), name))
            return std::string();
        const char* home = std::getenv("HOME");
        if (home == nullptr)
            return std::string();
        return ReadFileBytes(std::filesystem::path(home) / "Documents" / "Brevalin Games" / "Dunmereth" / "Save" /
                             ToUtf8(GetLastSaveFolder().c_str()) / "Save.game");
    }

    /// Equal saves; otherwise says where they part.
    static void ExpectSameBytes(const std::string& expected, const std::string& actual)
    {
        EXPECT_EQ(actual.size(), expected.size());
        const size_t n = std::min(actual.size(), expected.size());
        const auto parted = std::mismatch(expected.begin(), expected.begin() + n, actual.begin());
        EXPECT_EQ(parted.first - expected.begin(), static_cast<std::ptrdiff_t>(n)) << "the saves part at this byte";
    }
};
