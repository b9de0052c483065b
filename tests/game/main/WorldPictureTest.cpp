// The picture of the world drawn from a known map: the Meadow scenario's land (a 128-cell map
// from height images, with a pond) and its plants. Water is drawn exactly on the cells where the
// water stands above the ground, a dot wherever a plant, bush, tree or heap stands, snow only
// above the weather's 0-degree line, the local square on the region, and the same bytes twice.
// The WorldMap scenario's step is checked here on the same ready map.
#include "game/main/scenario/WorldPicture.h"
#include "tests/support/ScenarioMeadow.h"

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>

namespace
{
bool IsDotColour(const uint8_t* p)
{
    for (const CWorldDotColour& c : {kWorldDotPlant, kWorldDotBush, kWorldDotTree, kWorldDotHeap})
        if (p[0] == c.r && p[1] == c.g && p[2] == c.b)
            return true;
    return false;
}

const uint8_t* LeftPixel(const CWorldPicture& picture, uint32_t column, uint32_t row)
{
    return &picture.rgba[(size_t{row} * picture.width + column) * 4];
}

class WorldPictureTest : public ScenarioMeadowFixture
{
protected:
    void SetUp() override
    {
        ScenarioMeadowFixture::SetUp();
        ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
        m_Local = GetEntityLocal();
        ASSERT_NE(m_Local, nullptr);
        ASSERT_TRUE(m_Local->IsMapReady());
    }

    void TearDown() override
    {
        // A line the test gave the map leaves it before the map goes.
        if (m_OwnSnowLine != nullptr && m_OwnSnowLine->GetOwner().As<CNode>() != nullptr)
            m_OwnSnowLine->GetOwner().As<CNode>()->RemoveProperty(m_OwnSnowLine.get());
        ScenarioMeadowFixture::TearDown();
    }

    /// Sets the weather's 0-degree line on the map's node; a map whose weather keeps none is
    /// given one for the test.
    void SetSnowLine(float height)
    {
        auto* property = m_Local->FindProperty(CName(u"ZeroDegreeHeight")).As<CProperty>();
        if (property == nullptr)
        {
            m_OwnSnowLine = std::make_unique<CPropertyF32>(u"ZeroDegreeHeight", -FLT_MAX, FLT_MAX, 0.0f,
                                                           PropertyFlagCopied | PropertyFlagAcceptsValues);
            m_Local->AddProperty(m_OwnSnowLine.get());
            property = m_OwnSnowLine.get();
        }
        ASSERT_EQ(property->GetType(), ValueTypeF32);
        static_cast<CPropertyF32*>(property)->Set(height);
    }

    /// The picture kept beside the test program for a person to see.
    static void Keep(const CWorldPicture& picture, const char* name)
    {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "artefacts";
        std::filesystem::create_directories(folder, error);
        if (!error)
            WriteWorldPicture(picture, (folder / name).string());
    }

    CEntityLocal* m_Local = nullptr;
    std::unique_ptr<CPropertyF32> m_OwnSnowLine;
};
} // namespace

TEST_F(WorldPictureTest, WaterLiesExactlyWhereItStandsAboveTheGroundAndEveryPlantIsADot)
{
    // Nothing white from the weather: the land's own colours only.
    SetSnowLine(m_Local->GetHighestHeight() + 1000.0f);
    // The Meadow's land lies wherever its file put it: here it is set in the region's middle.
    CEntityRegion* region = GetEntityRegion();
    if (region != nullptr)
        m_Local->GlobalLocationProperty().Set(region->GlobalLocationProperty().Get());
    CWorldPicture picture;
    ASSERT_TRUE(DrawWorldPicture(*m_Local, region, picture));
    Keep(picture, "WorldPicture-Meadow.png");
    ASSERT_EQ(picture.width, 2 * kWorldPictureSide);
    ASSERT_EQ(picture.height, kWorldPictureSide);
    ASSERT_EQ(picture.rgba.size(), size_t{2048} * 1024 * 4);

    const uint32_t side = m_Local->GetSide();
    ASSERT_GT(side, 0u);
    ASSERT_LE(side, kWorldPictureSide) << "the Meadow is smaller than the picture: a pixel shows one cell";
    size_t wetPixels = 0, dryWater = 0, wetLand = 0;
    std::string first;
    for (uint32_t row = 0; row < kWorldPictureSide; ++row)
        for (uint32_t column = 0; column < kWorldPictureSide; ++column)
        {
            // North up: the picture's top row shows the map's last row.
            const int32_t x = int32_t(uint64_t{column} * side / kWorldPictureSide);
            const int32_t y = int32_t(uint64_t{kWorldPictureSide - 1 - row} * side / kWorldPictureSide);
            const bool wet = m_Local->GetCellWaterHeight(x, y) > m_Local->GetCellHeight(x, y);
            const uint8_t* p = LeftPixel(picture, column, row);
            const bool water = IsWorldWaterColour(p);
            wetPixels += wet ? 1 : 0;
            if (wet && !water && !IsDotColour(p))
                ++wetLand;
            if (!wet && water)
                ++dryWater;
            if (wet != water && !IsDotColour(p) && first.empty())
                first = "pixel " + std::to_string(column) + "," + std::to_string(row) + " cell " + std::to_string(x) +
                        "," + std::to_string(y) + (wet ? " wet" : " dry");
        }
    EXPECT_GT(wetPixels, 0u) << "the Meadow's pond is gone: nothing tests the water";
    EXPECT_EQ(wetLand, 0u) << "water drawn as land: " << first;
    EXPECT_EQ(dryWater, 0u) << "dry ground drawn as water: " << first;

    // Each placed plant of the meadow is a dot of its kind's colour (a later dot may cover it
    // with another kind's).
    std::map<uint32_t, size_t> placed;
    size_t undotted = 0;
    for (size_t s = 0; s < std::size(kMeadowSpecies); ++s)
    {
        CEntity* entity = Species(s);
        CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
        ASSERT_NE(location, nullptr) << SpeciesName(s);
        const uint32_t kind = entity->GetKind();
        const bool dotted = kind >= kEntityKindPlant && kind <= kEntityKindHeap;
        for (uint16_t id : entity->GetUsedIds())
        {
            if (!location->IsOnMap(id))
                continue;
            uint32_t column = 0, row = 0;
            ASSERT_TRUE(LocalPositionToWorldPixel(*m_Local, location->GetPosition(id).x, location->GetPosition(id).y,
                                                  kWorldPictureSide, column, row));
            const bool dot = IsDotColour(LeftPixel(picture, column, row));
            // Grass is no plant, bush, tree or heap: it is drawn as its ground.
            if (dotted)
            {
                ++placed[kind];
                undotted += dot ? 0 : 1;
            }
        }
    }
    EXPECT_GT(placed[kEntityKindTree], 0u);
    EXPECT_GT(placed[kEntityKindBush], 0u);
    EXPECT_GT(placed[kEntityKindPlant], 0u);
    EXPECT_EQ(undotted, 0u) << "placed instances drawn without a dot";

    // The region half marks the local map's place, its middle, and nothing far from it.
    if (region != nullptr)
    {
        size_t near = 0, far = 0;
        for (uint32_t row = 0; row < kWorldPictureSide; ++row)
            for (uint32_t column = kWorldPictureSide; column < 2 * kWorldPictureSide; ++column)
            {
                const uint8_t* p = LeftPixel(picture, column, row);
                if (p[0] != kWorldLocalSquare.r || p[1] != kWorldLocalSquare.g || p[2] != kWorldLocalSquare.b)
                    continue;
                const int32_t dx = int32_t(column) - int32_t(kWorldPictureSide * 3 / 2);
                const int32_t dy = int32_t(row) - int32_t(kWorldPictureSide / 2);
                (dx * dx + dy * dy <= 20 * 20 ? near : far) += 1;
            }
        EXPECT_GT(near, 0u) << "the local map's place is not marked on the region";
        EXPECT_EQ(far, 0u) << "marks of the local map's place far from it";
    }
}

TEST_F(WorldPictureTest, SnowCoversOnlyDryGroundAboveTheZeroDegreeLine)
{
    auto countSnow = [&](const CWorldPicture& picture, size_t& water) {
        size_t snow = 0;
        water = 0;
        for (uint32_t row = 0; row < kWorldPictureSide; ++row)
            for (uint32_t column = 0; column < kWorldPictureSide; ++column)
            {
                const uint8_t* p = LeftPixel(picture, column, row);
                water += IsWorldWaterColour(p) ? 1 : 0;
                // Snow is white, greyed by the shade: its three channels stay within a few steps.
                snow += !IsDotColour(p) && std::abs(p[0] - p[2]) <= 6 && std::abs(p[1] - p[2]) <= 6 && p[2] > 50;
            }
        return snow;
    };
    CWorldPicture high, low;
    size_t waterHigh = 0, waterLow = 0;
    SetSnowLine(m_Local->GetHighestHeight() + 1.0f);
    ASSERT_TRUE(DrawWorldPicture(*m_Local, GetEntityRegion(), high));
    SetSnowLine(m_Local->GetLowestHeight() - 1.0f);
    ASSERT_TRUE(DrawWorldPicture(*m_Local, GetEntityRegion(), low));
    const size_t snowHigh = countSnow(high, waterHigh), snowLow = countSnow(low, waterLow);
    EXPECT_EQ(snowHigh, 0u);
    // Below the lowest ground every dry pixel that is no dot is snow; the pond stays water.
    EXPECT_EQ(waterLow, waterHigh);
    EXPECT_GT(waterLow, 0u);
    size_t dots = 0;
    for (uint32_t row = 0; row < kWorldPictureSide; ++row)
        for (uint32_t column = 0; column < kWorldPictureSide; ++column)
            dots += IsDotColour(LeftPixel(low, column, row)) ? 1 : 0;
    EXPECT_EQ(snowLow + waterLow + dots, size_t{kWorldPictureSide} * kWorldPictureSide);
}

TEST_F(WorldPictureTest, TwoPicturesOfOneGameAreTheSameBytes)
{
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "WorldPicture";
    std::filesystem::create_directories(folder);
    CWorldPicture first, second;
    ASSERT_TRUE(DrawWorldPicture(*m_Local, GetEntityRegion(), first));
    ASSERT_TRUE(WriteWorldPicture(first, (folder / "first.png").string()));
    ASSERT_TRUE(DrawWorldPicture(*m_Local, GetEntityRegion(), second));
    ASSERT_TRUE(WriteWorldPicture(second, (folder / "second.png").string()));
    const std::string a = ReadFileBytes(folder / "first.png"), b = ReadFileBytes(folder / "second.png");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "two pictures of one game differ";
    // What was written is the picture drawn, upright.
    const CPicture read = ReadPicture(folder / "first.png");
    ASSERT_EQ(read.width, first.width);
    ASSERT_EQ(read.height, first.height);
    for (const uint32_t pixel : {0u, 1u, 2047u, 2048u * 500u + 300u, 2048u * 1024u - 1u})
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(read.pixels[size_t{pixel} * read.channels + c], first.rgba[size_t{pixel} * 4 + c]) << pixel;
}

TEST_F(WorldPictureTest, TheScenarioWaitsForTheReadyMapWritesThePictureAndGivesUpAfterItsLimit)
{
    const std::filesystem::path path = std::filesystem::path(std::getenv("HOME")) / "WorldMapStep.png";
    std::filesystem::remove(path);
    CScenarioOptions options = SeededScenarioOptions("WorldMap", 7);
    options.screenshot = path.string();

    // Nowhere to write: refused at once.
    CScenarioOptions nowhere = options;
    nowhere.screenshot.clear();
    EXPECT_EQ(PollWorldMapScenario(nowhere, 0.0), kScenarioFailed);

    m_Local->SetMapReady(false);
    EXPECT_EQ(PollWorldMapScenario(options, 1.0), kScenarioRunning);
    EXPECT_EQ(PollWorldMapScenario(options, kWorldMapReadyLimit + 1.0), kScenarioFailed);
    EXPECT_FALSE(std::filesystem::exists(path));
    CWorldPicture unready;
    EXPECT_FALSE(DrawWorldPicture(*m_Local, GetEntityRegion(), unready));
    EXPECT_TRUE(unready.rgba.empty());

    m_Local->SetMapReady(true);
    ASSERT_EQ(PollWorldMapScenario(options, 2.0), kScenarioDone);
    const CPicture written = ReadPicture(path);
    EXPECT_EQ(written.width, 2 * kWorldPictureSide);
    EXPECT_EQ(written.height, kWorldPictureSide);

    // A file that cannot be written fails the run.
    options.screenshot = (std::filesystem::path(std::getenv("HOME")) / "no such folder" / "w.png").string();
    EXPECT_EQ(PollWorldMapScenario(options, 2.0), kScenarioFailed);
}
