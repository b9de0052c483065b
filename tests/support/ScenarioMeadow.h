// What the Meadow scenario's tests share: its four species, the checks that the map's object
// layer and the plants agree, saving the running game to read "Save.game" back, and where a
// world point falls in a camera's picture; what all the game's stores hold of a resource.
#pragma once

#include "engine/files/Stream.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/ImageFile.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "game/app/SavedGameFolder.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Instancer.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"
#include "platform/Utf.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Picture.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

/// Where a world point falls in a width x height picture of the camera at the path; false when
/// there is no such camera or the point lies behind it (a point beside the picture is answered
/// true, with its place outside).
inline bool ProjectThroughCamera(const std::u16string& cameraPath, const F32X3& p, uint32_t width, uint32_t height,
                                 int32_t& x, int32_t& y)
{
    CTx* camera = FindNodeAtPath(cameraPath.c_str()).As<CTx>();
    const CCameraMatrices* matrices = camera != nullptr ? camera->GetCameraMatrices() : nullptr;
    if (matrices == nullptr)
        return false;
    const float* m = matrices->viewProjection.m;
    const float cx = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float cy = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float cw = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    if (!(cw > 0.0f))
        return false;
    x = static_cast<int32_t>((cx / cw * 0.5f + 0.5f) * static_cast<float>(width));
    y = static_cast<int32_t>((0.5f - cy / cw * 0.5f) * static_cast<float>(height));
    return true;
}

/// What every store of the game holds of the resource: piles, plants, carried loads, anything
/// with a stock.
inline float HeldEverywhere(CEntityResource* resource)
{
    float sum = 0.0f;
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.Get());
        if (entity == nullptr)
            continue;
        for (uint32_t kind = 0; kind < kComponentKindCount; ++kind)
        {
            auto* stock = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kind));
            // A stock answers under its kind and its category: count it once.
            if (stock == nullptr || stock->GetKind() != kind)
                continue;
            for (uint16_t id : entity->GetUsedIds())
                if (stock->GetStoredResource(id) == resource)
                    sum += stock->GetAmount(id);
        }
    }
    return sum;
}

/// What still stands in the constitutions of the plants of the entity at the path (a tree's logs
/// before it is felled, none after), each by its size; 0 when there is no such entity.
inline float StandingInPlants(const char16_t* path)
{
    CEntity* plants = FindNodeAtPath(path).As<CEntity>();
    auto* constitution =
        plants != nullptr ? dynamic_cast<CComponentConstitution*>(plants->GetComponentOfKind(kComponentKindConstitution))
                          : nullptr;
    float sum = 0.0f;
    if (constitution == nullptr)
        return sum;
    for (uint16_t id : plants->GetUsedIds())
        sum += constitution->GetProgress(id) * constitution->GetTotal() * constitution->GetSizeFactor(id);
    return sum;
}

/// Whether a pixel of two pictures of one size differs by more than 8 in a colour channel.
inline bool PixelDiffers(const CPicture& a, const CPicture& b, size_t pixel)
{
    for (uint32_t c = 0; c < 3; ++c)
        if (std::abs(int(a.pixels[pixel * a.channels + c]) - int(b.pixels[pixel * b.channels + c])) > 8)
            return true;
    return false;
}

/// Whether two pictures of one size, taken through the camera at the path, differ within `reach`
/// pixels of where a body standing at p shows (its middle, 0.4 above its place): 1 they do, 0
/// they do not, -1 the body is out of the picture.
inline int BodyChangedBetween(const std::u16string& cameraPath, const CPicture& a, const CPicture& b, const F32X3& p,
                              int32_t reach)
{
    int32_t x = 0, y = 0;
    if (!ProjectThroughCamera(cameraPath, F32X3{p.x, p.y + 0.4f, p.z}, a.width, a.height, x, y) || x < 0 || y < 0 ||
        x >= int32_t(a.width) || y >= int32_t(a.height))
        return -1;
    for (int32_t py = std::max(y - reach, 0); py <= std::min(y + reach, int32_t(a.height) - 1); ++py)
        for (int32_t px = std::max(x - reach, 0); px <= std::min(x + reach, int32_t(a.width) - 1); ++px)
            if (PixelDiffers(a, b, size_t(py) * a.width + size_t(px)))
                return 1;
    return 0;
}

/// A game month at Speed 2: a year of 17,280 minutes is twelve days.
inline constexpr uint32_t kMeadowMonthMinutes = 1440;

inline constexpr const char16_t* kMeadowSpecies[] = {
    u"/Tarvion/Entity/Local/Vegetal/List/Oak/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Hazel/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Fern/Entity",
    u"/Tarvion/Entity/Local/Grass/List/Meadow/Entity",
};

/// The flat colours the species are drawn in (their node files' Tx:Render colours), 0 to 255.
struct CMeadowColour
{
    const char* what;
    uint8_t r, g, b;
};
inline constexpr CMeadowColour kMeadowSpeciesColours[] = {
    {"oak trunk", 102, 64, 31}, {"oak crown", 33, 102, 28}, {"hazel", 61, 133, 41},
    {"fern", 92, 219, 51},      {"grass", 204, 217, 117},
};
/// The pond's flat colour (the land template's "Pond").
inline constexpr CMeadowColour kMeadowPondColour = {"pond", 41, 92, 158};

/// A picture of the meadow, read for the species' and the pond's colours.
struct CMeadowPicture : CPicture
{

    bool Is(size_t pixel, const CMeadowColour& colour) const
    {
        const uint8_t* p = &pixels[pixel * channels];
        return std::abs(p[0] - colour.r) <= 2 && std::abs(p[1] - colour.g) <= 2 && std::abs(p[2] - colour.b) <= 2;
    }
    size_t Count(const CMeadowColour& colour) const
    {
        size_t n = 0;
        for (size_t i = 0; i < size_t{width} * height; ++i)
            n += Is(i, colour) ? 1 : 0;
        return n;
    }
    bool IsSpecies(size_t pixel) const
    {
        for (const CMeadowColour& colour : kMeadowSpeciesColours)
            if (Is(pixel, colour))
                return true;
        return false;
    }
};

/// The pixels of the colour within reach of where a world point shows in a picture taken through
/// the camera at the path; -1 when the point is out of the picture.
inline int CountColourNear(const CMeadowPicture& picture, const std::u16string& cameraPath, const F32X3& p,
                           int32_t reach, const CMeadowColour& colour)
{
    int32_t x = 0, y = 0;
    if (!ProjectThroughCamera(cameraPath, p, picture.width, picture.height, x, y) || x < 0 || y < 0 ||
        x >= int32_t(picture.width) || y >= int32_t(picture.height))
        return -1;
    int count = 0;
    for (int32_t py = std::max(y - reach, 0); py <= std::min(y + reach, int32_t(picture.height) - 1); ++py)
        for (int32_t px = std::max(x - reach, 0); px <= std::min(x + reach, int32_t(picture.width) - 1); ++px)
            count += picture.Is(size_t(py) * picture.width + size_t(px), colour) ? 1 : 0;
    return count;
}

/// Nobody of the people at the path is hungry: the camp's day is work, and nobody takes the goods
/// a test counts out of the stores to eat them.
inline void KeepPeopleFed(const char16_t* peoplePath)
{
    CEntity* people = FindNodeAtPath(peoplePath).As<CEntity>();
    auto* nutrition = people != nullptr ? dynamic_cast<CComponentNutrition*>(
                                              people->GetComponentOfKind(kComponentKindNutrition))
                                        : nullptr;
    if (nutrition == nullptr)
        return;
    for (uint16_t id : people->GetUsedIds())
        nutrition->SetHunger(id, 0.0f);
}

inline CMeadowPicture ReadMeadowPicture(const std::filesystem::path& path)
{
    return CMeadowPicture{ReadPicture(path)};
}

inline CScenarioOptions MeadowOptions(uint32_t seed)
{
    return SeededScenarioOptions("Meadow", seed);
}

class ScenarioMeadowFixture : public ScenarioFixture
{
protected:
    static CEntity* Species(size_t s) { return dynamic_cast<CEntity*>(FindNodeAtPath(kMeadowSpecies[s]).Get()); }
    static std::string SpeciesName(size_t s)
    {
        const std::u16string path = kMeadowSpecies[s];
        return std::string(path.begin(), path.end());
    }

    /// The slots of a species' instancer (its "Instancer" node beside the entity).
    static uint32_t SlotCount(size_t s)
    {
        CEntity* entity = Species(s);
        CNode* folder = entity != nullptr ? entity->GetParent() : nullptr;
        auto* instancer = folder != nullptr
                              ? dynamic_cast<CInstancerEntity*>(folder->FindChild(CName(u"Instancer")).As<CNode>())
                              : nullptr;
        return instancer != nullptr ? instancer->GetSlotCount() : 0;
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
        CEntityLocal* map = GetEntityLocal();
        ASSERT_NE(map, nullptr) << when;
        // Only the first offence of each kind is told: one broken claim tends to break many.
        size_t refused = 0, unclaimed = 0, unplaced = 0;
        std::string first;
        for (size_t s = 0; s < std::size(kMeadowSpecies); ++s)
        {
            CEntity* entity = Species(s);
            CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
            ASSERT_NE(location, nullptr) << SpeciesName(s);
            for (uint16_t id : entity->GetUsedIds())
            {
                if (!location->GetPosition(id).IsPlaced())
                {
                    ++unplaced;
                    continue;
                }
                const CellList cells = location->GetCellsAtPosition(id);
                const uint32_t handle = entity->GetInstanceHandle(id);
                for (const GridCell& cell : cells)
                {
                    const bool allowed = location->IsCellAllowed(id, cell.x, cell.y);
                    const bool held = map->GetOccupant(kOccupancyObjects, static_cast<int32_t>(cell.x),
                                                       static_cast<int32_t>(cell.y)) == handle;
                    refused += allowed ? 0 : 1;
                    unclaimed += held ? 0 : 1;
                    if ((!allowed || !held) && first.empty())
                        first = SpeciesName(s) + " " + std::to_string(id) + " at " + std::to_string(cell.x) + "," +
                                std::to_string(cell.y) + (allowed ? "" : " refused") + (held ? "" : " not held");
                }
            }
        }
        EXPECT_EQ(unplaced, 0u) << "instances off the map " << when;
        EXPECT_EQ(refused, 0u) << "cells their locations refuse " << when << ": " << first;
        EXPECT_EQ(unclaimed, 0u) << "cells whose plant the object layer does not hold " << when << ": " << first;

        size_t stale = 0;
        const int32_t side = static_cast<int32_t>(map->GetSide());
        for (int32_t row = 0; row < side; ++row)
            for (int32_t column = 0; column < side; ++column)
            {
                const uint32_t handle = map->GetOccupant(kOccupancyObjects, column, row);
                if (handle == kFreeCell)
                    continue;
                CEntity* entity = ResolveInstanceEntity(handle);
                const uint16_t id = HandleInstanceId(handle);
                CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
                bool covers = false;
                if (location != nullptr && entity->IsInstanceLive(id))
                {
                    const CellList& cells = location->GetCellsAtPosition(id);
                    covers = cells.FindCellSorted(
                                 GridCell{static_cast<uint32_t>(column), static_cast<uint32_t>(row)}) != kCellNotFound;
                }
                if (!covers && stale++ == 0)
                    first = "handle " + std::to_string(handle) + " at " + std::to_string(column) + "," +
                            std::to_string(row);
            }
        EXPECT_EQ(stale, 0u) << "object-layer handles that name no live instance covering the cell " << when << ": "
                             << first;
    }

    /// Runs frames until the window has written its next frame to the file; false when it did
    /// not within a few dozen frames.
    bool TakePicture(const std::filesystem::path& path)
    {
        auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
        if (window == nullptr)
            return false;
        // The developer console opens on an error line (a machine without sound logs one) and
        // would lie over the meadow.
        if (CNode* console = FindNodeAtPath(u"/System/Console/Console").As<CNode>())
            console->SetState(kStateDisabled);
        window->RequestScreenshot(path.string());
        for (int frame = 0; frame < 60; ++frame)
        {
            RunFrame();
            if (window->WasScreenshotWritten())
                return std::filesystem::is_regular_file(path);
        }
        return false;
    }

    /// The window's picture after three frames to settle, written to the path and read back;
    /// empty (width 0) when none was written.
    CMeadowPicture ShootPicture(const std::filesystem::path& path)
    {
        for (int frame = 0; frame < 3; ++frame)
            RunFrame();
        return TakePicture(path) ? ReadMeadowPicture(path) : CMeadowPicture{};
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

/// A scenario run that must play without a warning or an error of its own: the log is caught
/// from the start, and a machine without sound logs one of the sound device's, which is not the
/// scenario's. A failed run prints what the game logged on the way.
class ScenarioQuietFixture : public ScenarioMeadowFixture
{
protected:
    /// After the fixture's log reset, which forgets the handlers registered before it.
    void SetUp() override
    {
        ScenarioMeadowFixture::SetUp();
        m_Log = std::make_unique<CLogCapture>();
    }
    void TearDown() override
    {
        m_Log->Pump();
        if (HasFailure())
            for (const CLogCapture::SLine& line : m_Log->Lines())
                std::fprintf(stderr, "log: %s\n", ToUtf8(line.text.c_str()).c_str());
        m_Log->Take(u"sound");
        m_Log->Take(u"Sound");
        m_Log->ExpectNoUntakenWarnings();
        m_Log.reset();
        ScenarioMeadowFixture::TearDown();
    }

    std::unique_ptr<CLogCapture> m_Log;
};
