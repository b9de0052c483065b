// The distribution of species and peoples: density images and years, the suitability of a place,
// the placing of instances (its determinism in the creation states and its survival draw), the
// season sweep of map features and its saved record.
#include "game/sim/world/Distribution.h"

#include "engine/core/Random.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/sim/faction/Faction.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

#include <libnoise/noisegen.h>

#include <algorithm>
#include <set>
#include <utility>

namespace
{
int32_t g_DistributionStateId = -1;

/// Peoples placed on the map: the faction kind with a place, as the peoples' region locations
/// give them one.
class CPlacedPeoples : public CEntity
{
public:
    explicit CPlacedPeoples(const char16_t* name) : CEntity(name, 64) {}
    ~CPlacedPeoples() override { DetachEmbeddedComponents(*this, m_Attached); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &distribution}, m_Attached);
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::Destroy();
    }
    CComponentLocationVegetal location;
    CComponentDistribution distribution;

private:
    std::vector<CComponent*> m_Attached;
};

class DistributionTest : public PlantTest
{
protected:
    void SetUp() override
    {
        PlantTest::SetUp();
        RegisterNodeType(
            u"Entity:Feature", u"", [](const char16_t* name) -> CNode* { return new CEntityFeature(name); }, true)
            .Release();
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        g_DistributionStateId = -1;
        SetCurrentStateIdSource([] { return g_DistributionStateId; });
    }

    /// An R8 image "Distribution" in a folder the species' definitions are looked up in, w x h bytes row by row.
    CTexture2* MakeImage(const std::u16string& folder, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes)
    {
        const std::u16string path = folder + u"/Distribution";
        CHandle node = CreateNodeAtPath(CName(u"Texture2"), CName(path.c_str()), m_Root);
        m_Species.push_back(node);
        auto* texture = node.As<CTexture2>();
        texture->SizeProperty().Set(U32X2{w, h});
        texture->PixelFormatProperty().SetIndex(kPixelFormatR8);
        texture->BufferProperty().Set(bytes);
        m_Log.Take(u"can't be created");
        return texture;
    }

    /// Destroys every live instance (their cells freed), as a new game finds the species.
    static void Wipe(CEntity& species)
    {
        const std::vector<uint16_t> ids = species.GetUsedIds();
        for (uint16_t id : ids)
            species.DestroyInstance(id, nullptr, nullptr);
    }

    /// The positions of the species' live instances, in id order.
    static std::vector<std::pair<float, float>> Places(CEntityVegetal& species)
    {
        std::vector<std::pair<float, float>> places;
        for (uint16_t id : species.GetUsedIds())
        {
            const PlacementRecord& at = species.GetLocation().GetPosition(id);
            places.emplace_back(at.x, at.y);
        }
        return places;
    }
};

TEST_F(DistributionTest, DensityFollowsTheImageTheYearsAndTheHistory)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    CComponentDistribution& d = tree->GetDistribution();
    // No year yet: nothing anywhere.
    d.OnEvent(kGameMessageClear, nullptr);
    EXPECT_EQ(d.GetDensityAt(0.5f, 0.5f), 0.0f);
    d.SetYear(0.0f);
    // Without an image the type is everywhere it suits.
    EXPECT_EQ(d.GetDensityAt(0.5f, 0.5f), 1.0f);

    // A 4 x 1 image: 255, 64, 63, 0.
    MakeImage(u"Tarvion/Entity/Local/Vegetal", 4, 1, {255, 64, 63, 0});
    // A new game looks for the image again: definitions may have been loaded since.
    d.OnEvent(kGameMessageCreate, nullptr);
    d.SetYear(0.0f);
    struct
    {
        float u, density;
    } texels[] = {{0.125f, 1.0f}, {0.375f, (64.0f / 255.0f - 0.25f) * 1.3333334f}, {0.625f, 0.0f}, {0.875f, 0.0f}};
    for (const auto& c : texels)
        EXPECT_NEAR(d.GetDensityAt(c.u, 0.5f), c.density, 1e-6f) << c.u;
    EXPECT_NEAR(d.GetDensityAt(0.375f, 0.5f), 0.0013f, 1e-4f);
    // Beyond the image's edges its border texels hold: no read outside its pixels.
    EXPECT_EQ(d.GetDensityAt(-3.0f, 7.0f), 1.0f);
    EXPECT_EQ(d.GetDensityAt(9.0f, -2.0f), 0.0f);

    // Years outside the history range: 0 everywhere and in the average; years are truncated.
    d.HistoryRangeYearProperty().Set(S32X2{-5000, -1000});
    d.SetYear(-999.5f);
    EXPECT_EQ(d.GetDensityAt(0.125f, 0.5f), 0.0f);
    EXPECT_EQ(d.AverageDensity(F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, 16), 0.0f);
    d.SetYear(-1000.5f);
    EXPECT_EQ(d.GetDensityAt(0.125f, 0.5f), 1.0f);
    // The average samples l / (n + 1) of the spans: n = 1 looks at the rectangle's corner only.
    EXPECT_EQ(d.AverageDensity(F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, 1), 1.0f);
    EXPECT_EQ(d.AverageDensity(F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, 0), 0.0f);
}

TEST_F(DistributionTest, HumidityAndTemperatureFactors)
{
    CComponentDistribution distribution;
    distribution.HumidityProperty().Set(0.5f);
    struct
    {
        float w, inner, outer, factor;
    } humidity[] = {
        {0.5f, 0.25f, 1.0f, 1.0f},
        {0.6f, 0.25f, 1.0f, 1.0f},
        {0.75f, 0.25f, 1.0f, 1.0f - (0.125f / 0.375f) * (0.125f / 0.375f)},
        {0.25f, 0.0f, 1.0f, 1.0f - 0.25f},
        {1.0f, 0.0f, 1.0f, 0.0f},
        {1.1f, 0.25f, 1.0f, 0.0f},
        // Equal bounds: within them fully, beyond them not at all; nothing divides by 0.
        {0.5f, 0.5f, 0.5f, 1.0f},
        {0.9f, 0.5f, 0.5f, 0.0f},
    };
    for (const auto& c : humidity)
        EXPECT_NEAR(distribution.GetHumidityFactor(c.w, c.inner, c.outer), c.factor, 1e-6f) << c.w;
    distribution.HumidityProperty().Set(0.0f);
    EXPECT_EQ(distribution.GetHumidityFactor(0.9f, 0.25f, 1.0f), 1.0f);

    distribution.TemperatureRangeProperty().Set(F32X2{0.0f, 20.0f});
    struct
    {
        float t, edge, factor;
    } temperature[] = {
        {-1.0f, 0.2f, 0.0f},
        {0.0f, 0.2f, 0.0f},
        {2.0f, 0.2f, 0.5f},
        {10.0f, 0.2f, 1.0f},
        {18.0f, 0.2f, 0.5f},
        {20.0f, 0.2f, 0.0f},
        {21.0f, 0.2f, 0.0f},
        // No edge: the whole range suits, its ends included.
        {0.0f, 0.0f, 1.0f},
        {20.0f, 0.0f, 1.0f},
    };
    for (const auto& c : temperature)
        EXPECT_FLOAT_EQ(distribution.GetTemperatureFactor(c.t, c.edge), c.factor) << c.t << " " << c.edge;
    // A range of one temperature suits only it.
    distribution.TemperatureRangeProperty().Set(F32X2{5.0f, 5.0f});
    EXPECT_EQ(distribution.GetTemperatureFactor(5.0f, 0.3f), 1.0f);
    EXPECT_EQ(distribution.GetTemperatureFactor(5.1f, 0.3f), 0.0f);
}

TEST_F(DistributionTest, CollectsTheDefinitionsPresentAtAPlace)
{
    CEntityVegetal* oak = Vegetal(u"Entity:Vegetal:Tree", u"Oak/Entity");
    CEntityVegetal* fern = Vegetal(u"Entity:Vegetal:Plant", u"Fern/Entity");
    ASSERT_TRUE(oak != nullptr && fern != nullptr);
    // Oaks only in the planet's western half (the image's left column).
    MakeImage(u"Tarvion/Entity/Local/Vegetal/Oak", 2, 1, {255, 0});
    for (CEntityVegetal* species : {oak, fern})
        species->GetDistribution().OnEvent(kGameMessageCreate, nullptr);
    const std::vector<CHandle> definitions = {fern->GetHandle(), Global()->GetHandle(), oak->GetHandle()};
    std::vector<CHandle> found;
    std::vector<float> densities;
    // Longitude -20 lies in the western half of -30..60, 50 in the eastern.
    EXPECT_EQ(CollectDistributionsAt(definitions, F32X2{-20.0f, 40.0f}, found, densities), 2u);
    ASSERT_EQ(densities.size(), 2u);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const CHandle& a, const CHandle& b) {
        return reinterpret_cast<uintptr_t>(a.Get()) < reinterpret_cast<uintptr_t>(b.Get());
    }));
    EXPECT_EQ(densities, std::vector<float>({1.0f, 1.0f}));
    found.clear();
    densities.clear();
    EXPECT_EQ(CollectDistributionsAt(definitions, F32X2{50.0f, 40.0f}, found, densities), 1u);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], fern->GetHandle());
}

TEST_F(DistributionTest, NoiseSeedFoldsAsTheCoherentNoiseFoldsItsInputs)
{
    struct
    {
        float t0, t1, humidity;
        int32_t seed;
    } cases[] = {
        {0.0f, 50.0f, 0.5f, 25000},
        {0.0f, 1500000.0f, 1.0f, -221225472},
        {-1500000.0f, 0.0f, 1.0f, 221225472},
        {-50.0f, 50.0f, 0.7f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDistributionNoiseSeed(0.0f, 0.0f, 0.0f, 0.0f, c.t0, c.t1, c.humidity), c.seed) << c.t1;
    EXPECT_EQ(GetDistributionNoiseSeed(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, FLT_MAX, FLT_MAX), 0) << "no number, no seed";
}

TEST_F(DistributionTest, SuitabilityWeighsHeightsRelativeToTheSeaTemperaturesAndNoise)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    CComponentDistribution& d = tree->GetDistribution();
    // The map without a terrain shape has its ground at 0.
    ASSERT_EQ(Local()->SampleHeight(10.5f, 10.5f), 0.0f);
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});
    struct
    {
        F32X4 heights;
        float sea, suits;
    } cases[] = {
        // The default: from the current sea up, no ramp at the bottom.
        {{0.0f, 0.0f, 20000.0f, 20000.0f}, 0.0f, 1.0f},
        {{0.0f, 0.0f, 20000.0f, 20000.0f}, -3.0f, 1.0f},
        {{0.0f, 0.0f, 20000.0f, 20000.0f}, 5.0f, 0.0f},
        // Absolute bounds ignore the sea.
        {{10000.0f, 10000.0f, 20000.0f, 20000.0f}, -20000.0f, 0.0f},
        // A ramp from the sea (-5) to an absolute 10.
        {{0.0f, 10.0f, 20000.0f, 20000.0f}, -5.0f, 1.0f / 3.0f},
        // Bounds that leave no band skip the test.
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        d.HeightRangeProperty().Set(c.heights);
        Local()->SeaLevelProperty().Set(c.sea);
        EXPECT_NEAR(d.GetSuitability(10.5f, 10.5f, 0.1f), c.suits, 1e-6f) << c.heights.y << " " << c.sea;
    }
    Local()->SeaLevelProperty().Set(0.0f);
    d.HeightRangeProperty().Set(F32X4{0.0f, 0.0f, 20000.0f, 20000.0f});
    EXPECT_EQ(d.GetSuitability(std::nanf(""), 10.5f, 0.1f), 0.0f);
    // A climate the place never has.
    d.TemperatureRangeProperty().Set(F32X2{1000.0f, 2000.0f});
    EXPECT_EQ(d.GetSuitability(10.5f, 10.5f, 0.1f), 0.0f);
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});

    // Noise: a small scale thins the map in patches; a huge one is the same all over it.
    d.HumidityProperty().Set(0.5f);
    std::set<float> seen;
    for (int k = 0; k < 30; ++k)
        seen.insert(d.GetSuitability(4.5f + k, 20.5f, 0.1f));
    EXPECT_EQ(seen.size(), 1u) << "no noise test with DensityNoise 0";
    d.DensityNoiseProperty().Set(2.0f);
    const int32_t seed = GetDistributionNoiseSeed(0.0f, 0.0f, 20000.0f, 20000.0f, -1000.0f, 1000.0f, 0.5f);
    seen.clear();
    for (int k = 0; k < 30; ++k)
    {
        const float x = 4.5f + k, y = 20.5f;
        const double n = noise::ValueCoherentNoise3D(x / 2.0, y / 2.0, 0.0, seed, noise::QUALITY_FAST);
        const float suits = d.GetSuitability(x, y, 0.1f);
        EXPECT_EQ(suits, n > -0.25 ? 1.0f : 0.0f) << x;
        seen.insert(suits);
    }
    EXPECT_EQ(seen.size(), 2u) << "a scale of two cells leaves gaps and woods";
    d.DensityNoiseProperty().Set(1.0e7f);
    seen.clear();
    for (int k = 0; k < 30; ++k)
        seen.insert(d.GetSuitability(4.5f + k, 4.5f + k, 0.1f));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DistributionTest, PopulateRepeatsItsPlacesInTheCreationStatesAndKeepsByTheSurvivalDraw)
{
    CEntityVegetal* grass = Vegetal(u"Entity:Vegetal:Plant", u"Fern", 256);
    ASSERT_NE(grass, nullptr);
    CComponentDistribution& d = grass->GetDistribution();
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});

    // In `State:Game:Create` the generator starts from the species' seed: the same places again,
    // whatever was drawn before.
    g_DistributionStateId = 9;
    SetRandomSeed(1);
    EXPECT_EQ(d.Populate(20), 20u);
    EXPECT_EQ(GetRandomSeed(), 1u) << "the game's own sequence goes on where it was: saves do not hold it";
    const auto first = Places(*grass);
    Wipe(*grass);
    SetRandomSeed(777);
    g_DistributionStateId = 13;
    EXPECT_EQ(d.Populate(20), 20u);
    EXPECT_EQ(Places(*grass), first);
    // Another game seed, other places.
    Wipe(*grass);
    Game()->SeedProperty().Set(54321);
    d.Populate(20);
    EXPECT_NE(Places(*grass), first);
    // Every place lies in the playable square.
    const CMapBounds& bounds = Local()->GetMapBounds();
    for (const auto& [x, y] : Places(*grass))
    {
        EXPECT_GE(x, bounds.minX);
        EXPECT_LE(x, bounds.maxX);
    }

    // A third of suitability: every spawn counts, about a third survives.
    Wipe(*grass);
    g_DistributionStateId = 15;
    Local()->SeaLevelProperty().Set(-5.0f);
    d.HeightRangeProperty().Set(F32X4{0.0f, 10.0f, 20000.0f, 20000.0f});
    const uint32_t kept = d.Populate(150);
    EXPECT_EQ(kept, grass->GetInstanceCount());
    EXPECT_GT(kept, 30u);
    EXPECT_LT(kept, 70u);

    // Nothing suits: the failure budget ends the attempt.
    d.TemperatureRangeProperty().Set(F32X2{1000.0f, 2000.0f});
    const uint32_t before = grass->GetInstanceCount();
    EXPECT_EQ(d.Populate(10), 0u);
    EXPECT_EQ(grass->GetInstanceCount(), before);
}

TEST_F(DistributionTest, PeoplesAreNeverTakenBackByTheSurvivalDraw)
{
    RegisterNodeType(
        u"Entity:Faction", u"", [](const char16_t* name) -> CNode* { return new CPlacedPeoples(name); }, true)
        .Release();
    auto* peoples = Species<CPlacedPeoples>(u"Entity:Faction", u"Peoples", 64);
    ASSERT_NE(peoples, nullptr);
    ASSERT_EQ(peoples->GetKind(), kEntityKindFaction);
    CComponentDistribution& d = peoples->distribution;
    // A third of suitability everywhere: a species would keep about a third.
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});
    Local()->SeaLevelProperty().Set(-5.0f);
    d.HeightRangeProperty().Set(F32X4{0.0f, 10.0f, 20000.0f, 20000.0f});
    ASSERT_NEAR(d.GetSuitability(10.5f, 10.5f, 0.1f), 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(d.Populate(30), 30u);
    EXPECT_EQ(peoples->GetInstanceCount(), 30u);
}

TEST_F(DistributionTest, ALandSmallerThanTheShippedOneTakesItsShareOfThePreSimulation)
{
    CEntityVegetal* fern = Vegetal(u"Entity:Vegetal:Plant", u"Fern", 1024);
    ASSERT_NE(fern, nullptr);
    CComponentDistribution& d = fern->GetDistribution();
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});
    d.SetYear(0.0f);
    ASSERT_EQ(d.AverageDensity(Local()->GlobalAreaProperty().Get(), 16), 1.0f);
    // The test's land is 32 cells a side: 1 / 4096 of the shipped 2048's square.
    ASSERT_EQ(Local()->GetMapBounds().maxColumn - Local()->GetMapBounds().minColumn + 1, 32);
    struct
    {
        float density;
        uint32_t placed;
    } cases[] = {
        {4096.0f * 20.0f, 20u},
        // What the shipped land holds at least once, a small land holds once.
        {3.0f, 1u},
        {1.0f, 1u},
    };
    g_DistributionStateId = 13;
    for (const auto& c : cases)
    {
        Wipe(*fern);
        d.DensityProperty().Set(c.density);
        d.OnEvent(kGameMessagePreSimulationBegin, nullptr);
        EXPECT_EQ(fern->GetInstanceCount(), c.placed) << c.density;
    }
}

TEST_F(DistributionTest, PopulateExpectedPlacesAFractionByChance)
{
    CEntityVegetal* fern = Vegetal(u"Entity:Vegetal:Plant", u"Fern", 1024);
    ASSERT_NE(fern, nullptr);
    CComponentDistribution& d = fern->GetDistribution();
    d.TemperatureRangeProperty().Set(F32X2{-1000.0f, 1000.0f});
    EXPECT_EQ(d.PopulateExpected(0.0f), 0u);
    EXPECT_EQ(d.PopulateExpected(-2.0f), 0u);
    // 0.3: one instance when the table's draw is at most 0.3.
    uint32_t placed = 0;
    const int kTries = 400;
    for (int k = 0; k < kTries; ++k)
    {
        const bool expected = !(0.3f < NextDraw());
        const uint32_t got = d.PopulateExpected(0.3f);
        EXPECT_EQ(got, expected ? 1u : 0u);
        placed += got;
    }
    EXPECT_NEAR(static_cast<float>(placed) / kTries, 0.3f, 0.08f);
    EXPECT_EQ(d.PopulateExpected(2.6f), 3u);
}

TEST_F(DistributionTest, TheSeasonSweepOfFeaturesSavesAndReadsBack)
{
    CEntityFeature* feature = Species<CEntityFeature>(u"Entity:Feature", u"Dolmen", 16);
    CEntityVegetal* oak = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_TRUE(feature != nullptr && oak != nullptr);
    EXPECT_EQ(feature->GetKind(), kEntityKindFeature);
    CComponentDistribution& d = feature->GetDistribution();
    // Without a region map the features are held by something rather than placed.
    const uint16_t holder = Place(*oak, 10, 10);
    ASSERT_NE(holder, kNoInstanceId);
    for (int k = 0; k < 5; ++k)
        ASSERT_NE(feature->GetLocation().Spawn(oak->GetInstanceHandle(holder), kNoInstanceHandle), kNoInstanceId);
    feature->OnEvent(kGameMessageSeason, nullptr, kNoInstanceHandle);
    ASSERT_EQ(d.GetSweep().GetCount(), 5u);
    EXPECT_EQ(d.GetSweep().GetPeriod(), 12960.0f);
    feature->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    feature->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    // An instance still to come dies: it leaves the snapshot.
    feature->DestroyInstance(3, nullptr, nullptr);
    EXPECT_EQ(d.GetSweep().GetCount(), 4u);

    const std::vector<uint16_t> snapshot = d.GetSweep().GetSnapshot();
    const float elapsed = d.GetSweep().GetElapsed();
    const std::vector<uint8_t> record = Save(*feature);
    ASSERT_TRUE(Load(*feature, record));
    EXPECT_EQ(d.GetSweep().GetSnapshot(), snapshot);
    EXPECT_EQ(d.GetSweep().GetElapsed(), elapsed);
    EXPECT_EQ(d.GetSweep().GetPeriod(), 12960.0f);

    // Records before the sweep was saved hold none: the sweep starts afresh, nothing is read.
    const uint8_t nothing = 0;
    CMemoryReader empty(&nothing, 0);
    SetSavedGameReadVersion(kDistributionSweepVersion - 1);
    ClearSavedGameReadFailure();
    d.OnEvent(kGameMessageRead, &empty);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(d.GetSweep().GetCount(), 0u);
    EXPECT_EQ(d.GetSweep().GetPeriod(), 0.0f);

    // A damaged record (a snapshot larger than the entity) fails the read without a crash.
    std::vector<uint8_t> damaged = record;
    SetSavedGameReadVersion(kDistributionSweepVersion);
    ClearSavedGameReadFailure();
    CMemoryReader cut(damaged.data(), 7);
    d.OnEvent(kGameMessageRead, &cut);
    EXPECT_TRUE(HasSavedGameReadFailed());
    m_Log.Clear();
    SetSavedGameReadVersion(0);
    ClearSavedGameReadFailure();
}
} // namespace
