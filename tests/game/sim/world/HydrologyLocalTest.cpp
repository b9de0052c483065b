// The local map's water: where a catalogue point lands on the map and how a river's heights run,
// the distance scan behind the two water sounds, the saved water and flow textures (and the byte
// older saves carry), the sea laid over a flat map, and on the software driver the sea and a
// river drawn into the textures.
#include "tests/game/sim/world/WorldTestSupport.h"

#include "engine/nodes/value/ValueNode.h"
#include "engine/render/mesh/Mesh.h"
#include "game/sim/creature/Objects.h"
#include "game/sim/world/HydrologyLocal.h"
#include "tests/support/GlHarness.h"

#include <cmath>

namespace
{
// 40 metres from the lowest to the highest ground; the sea at 10,000 m, a quarter of the way up.
constexpr F32X3 kWaterRange{9990.0f, 10030.0f, 40.0f};
constexpr float kSea = 10000.0f;
constexpr uint32_t kSide = 64;

float Fraction(float metres)
{
    return (metres - kWaterRange.x) / kWaterRange.z;
}

/// A grid of kSide x kSide cells whose value at (column, row) the function gives.
template <class F>
std::vector<float> Grid(F at)
{
    std::vector<float> values(size_t{kSide} * kSide);
    for (uint32_t row = 0; row < kSide; ++row)
        for (uint32_t column = 0; column < kSide; ++column)
            values[size_t{row} * kSide + column] = at(column, row);
    return values;
}

/// The listener's render position over a map position at a height (metres).
F32X3 Listener(float column, float row, float metres)
{
    return {row, (metres - kWaterRange.x) * 0.5f, column};
}
} // namespace

class HydrologyLocalTest : public WorldTest
{
protected:
    CEntityLocal* MakeWaterMap(const std::vector<float>& terrain, const std::vector<float>& water)
    {
        CEntityLocal* local = MakeLocal(kSide / 2, kSide, terrain, water, kWaterRange);
        local->SeaLevelProperty().Set(kSea);
        for (const char16_t* name : {u"SeaGain", u"WaterGain"})
            Make(u"F32", (std::u16string(u"Tarvion/Entity/Local/Water/Property/") + name).c_str());
        return local;
    }
    float Gain(const char16_t* name)
    {
        const std::u16string text = std::u16string(u"/Tarvion/Entity/Local/Water/Property/") + name;
        CName path(text.c_str());
        return dynamic_cast<CF32*>(FindNode(m_Root.As<CNode>(), path, false).Get())->ValueProperty().Get();
    }
};

TEST_F(HydrologyLocalTest, GainsFollowTheNearestSeaAndFreshWater)
{
    // The sea fills the first ten columns (ground at 9,994 m); a pond stands a metre deep at 10,014 m
    // around column 30, row 32; the rest is dry land at 10,010 m (its water below the ground).
    const std::vector<float> terrain = Grid([](uint32_t column, uint32_t row) {
        if (column < 10)
            return Fraction(9994.0f);
        const bool pond = column >= 29 && column <= 31 && row >= 31 && row <= 33;
        return Fraction(pond ? 10013.0f : 10010.0f);
    });
    const std::vector<float> water = Grid([](uint32_t column, uint32_t row) {
        if (column < 10)
            return Fraction(kSea);
        const bool pond = column >= 29 && column <= 31 && row >= 31 && row <= 33;
        return Fraction(pond ? 10014.0f : kSea);
    });
    CEntityLocal* local = MakeWaterMap(terrain, water);
    CComponentHydrologyLocal& hydrology = local->GetHydrology();

    // Far from both (the sea 54 cells away, the pond 41): silence.
    hydrology.MeasureGains(Listener(63.5f, 5.5f, 10010.0f));
    EXPECT_EQ(hydrology.GetSeaGain(), 0.0f);
    EXPECT_EQ(hydrology.GetWaterGain(), 0.0f);

    // Floating on the sea: the listener's own cell is never sampled, the nearest sea point is a
    // cell away, so the gain falls just short of 1.
    hydrology.MeasureGains(Listener(5.5f, 60.5f, kSea));
    EXPECT_NEAR(hydrology.GetSeaGain(), 1.0f - 1.0f / 50.0f, 1e-3f);
    EXPECT_LT(hydrology.GetSeaGain(), 1.0f);
    EXPECT_EQ(hydrology.GetWaterGain(), 0.0f);
    EXPECT_EQ(Gain(u"SeaGain"), hydrology.GetSeaGain());

    // Ten cells east of the pond's middle at its surface: fresh water at 9 cells, (1 - 9 / 37.5)^2;
    // the sea 31 cells away and 14 m below.
    hydrology.MeasureGains(Listener(40.5f, 32.5f, 10014.0f));
    const float near = 1.0f - 9.0f / 37.5f;
    EXPECT_NEAR(hydrology.GetWaterGain(), near * near, 1e-3f);
    EXPECT_NEAR(Gain(u"WaterGain"), near * near, 1e-3f);
    EXPECT_NEAR(hydrology.GetSeaGain(), 1.0f - std::sqrt(31.0f * 31.0f + 14.0f * 14.0f) / 50.0f, 1e-3f);

    // The surface's colour: clear over dry land, blue over the sea, deeper blue and more opaque
    // over the deep sea than over the shallow pond.
    auto* colour = dynamic_cast<CTexture2*>(Make(u"Texture2", u"Tarvion/Entity/Local/Water/Texture/Color"));
    hydrology.PaintWaterColour();
    TakeLog(u"can't be created");
    ASSERT_EQ(colour->SizeProperty().Get().x, kSide);
    const std::vector<uint8_t>& painted = colour->BufferProperty().Get();
    ASSERT_EQ(painted.size(), size_t{kSide} * kSide * 4);
    auto texel = [&](uint32_t column, uint32_t row) { return &painted[(size_t{row} * kSide + column) * 4]; };
    EXPECT_EQ(texel(50, 10)[3], 0);
    const uint8_t* sea = texel(5, 20);
    const uint8_t* pond = texel(30, 32);
    EXPECT_GT(sea[3], 0);
    EXPECT_GT(sea[2], sea[0]);
    EXPECT_GT(pond[3], 0);
    EXPECT_GT(sea[3], pond[3]);
    EXPECT_LT(sea[2], pond[2]);

    // Leaving the map silences both.
    local->OnEvent(kGameMessagePlayInput, nullptr, 0);
    EXPECT_EQ(Gain(u"SeaGain"), 0.0f);
    EXPECT_EQ(Gain(u"WaterGain"), 0.0f);
}

TEST_F(HydrologyLocalTest, WaterLevelWithTheGroundIsDryAndUnheard)
{
    // Water exactly at the ground everywhere, sea-low or not: nothing to hear.
    const std::vector<float> ground = Grid([](uint32_t column, uint32_t) { return column < 10 ? 0.1f : 0.5f; });
    CEntityLocal* local = MakeWaterMap(ground, ground);
    local->GetHydrology().MeasureGains(Listener(5.5f, 20.5f, 9994.0f));
    EXPECT_EQ(local->GetHydrology().GetSeaGain(), 0.0f);
    EXPECT_EQ(local->GetHydrology().GetWaterGain(), 0.0f);
}

TEST_F(HydrologyLocalTest, WaterRecordRoundTripsAndOldSavesDropOneByte)
{
    const std::vector<float> flat(size_t{kSide} * kSide, 0.5f);
    CEntityLocal* local = MakeWaterMap(flat, flat);
    auto* flow = dynamic_cast<CTexture2*>(Make(u"Texture2", u"Tarvion/Entity/Local/Water/Texture/Flow"));
    CComponentHydrologyLocal& hydrology = local->GetHydrology();
    // The sea over the whole map (on the CPU: no device here), then a stripe of flow.
    hydrology.BuildWater();
    TakeLog(u"can't be created");
    TakeLog(u"rivers are not shown");
    ASSERT_EQ(flow->SizeProperty().Get().x, kSide);
    std::vector<uint8_t> flowPixels = flow->BufferProperty().Get();
    ASSERT_EQ(flowPixels.size(), size_t{kSide} * kSide * 2);
    for (size_t i = 0; i < flowPixels.size(); i += 7)
        flowPixels[i] = static_cast<uint8_t>(i);
    flow->BufferProperty().Set(flowPixels);
    const std::vector<uint8_t> waterPixels = hydrology.GetWaterTexture()->BufferProperty().Get();

    CVectorWriter writer;
    hydrology.WriteRecord(writer);
    const std::vector<uint8_t> record = writer.data;
    // What follows the record in the stream: the byte of older saves, then a marker.
    std::vector<uint8_t> stream = record;
    stream.push_back(0xAB);
    stream.push_back(0xCD);

    struct SCase
    {
        uint32_t version;
        uint8_t next;
    };
    for (const SCase c : {SCase{161, 0xCD}, SCase{162, 0xAB}, SCase{kSavedGameVersion, 0xAB}})
    {
        SCOPED_TRACE(c.version);
        hydrology.GetWaterTexture()->BufferProperty().Set(std::vector<uint8_t>(waterPixels.size(), 0));
        flow->BufferProperty().Set(std::vector<uint8_t>(flowPixels.size(), 0));
        SetSavedGameReadVersion(c.version);
        CMemoryReader reader(stream.data(), stream.size());
        ASSERT_TRUE(hydrology.ReadRecord(reader));
        uint8_t next = 0;
        ASSERT_TRUE(ReadStreamBytes(reader, &next, 1));
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(hydrology.GetWaterTexture()->BufferProperty().Get(), waterPixels);
        EXPECT_EQ(flow->BufferProperty().Get(), flowPixels);
    }
    TakeLog(u"can't be created");

    // Cut short, the load fails; a texture record that does not describe its bytes keeps the
    // pixels there.
    SetSavedGameReadVersion(kSavedGameVersion);
    CMemoryReader cut(record.data(), record.size() - 3);
    EXPECT_FALSE(hydrology.ReadRecord(cut));
    ClearSavedGameReadFailure();
    TakeLog(u"cut short");
    TakeLog(u"larger than the stream");
    CVectorWriter hostile;
    WriteNodeData(hostile, (uint64_t{2} << 32) | (uint64_t{4096} << 16) | 4096, {1, 2, 3});
    WriteNodeData(hostile, 0, {});
    CMemoryReader hostileReader(hostile.data.data(), hostile.data.size());
    EXPECT_TRUE(hydrology.ReadRecord(hostileReader));
    EXPECT_EQ(TakeLog(u"damaged"), 1u);
    EXPECT_EQ(hydrology.GetWaterTexture()->SizeProperty().Get().x, kSide);
    EXPECT_EQ(hydrology.GetWaterTexture()->BufferProperty().Get(), waterPixels);
}

TEST_F(HydrologyLocalTest, FlatMapLaysItsSeaAtTheBottomAndDrawsNoRiver)
{
    const std::vector<float> flat(size_t{kSide} * kSide, 0.0f);
    CEntityLocal* local = MakeLocal(kSide / 2, kSide, flat, flat, F32X3{10000.0f, 10000.0f, 0.0f});
    local->SeaLevelProperty().Set(10000.0f);
    CComponentHydrologyLocal& hydrology = local->GetHydrology();
    hydrology.BuildWater();
    TakeLog(u"can't be created");
    TakeLog(u"rivers are not shown");
    for (const float at : {0.5f, 20.0f, 63.5f})
    {
        EXPECT_TRUE(std::isfinite(local->SampleWaterHeight(at, at)));
        EXPECT_EQ(local->SampleWaterHeight(at, at), 10000.0f);
    }
    CNode* clone = Make(u"Group", u"Tarvion/Test/River");
    clone->SetState(kStateEnabled);
    hydrology.RiverBuilt(clone);
    EXPECT_EQ(hydrology.GetRiversDrawn(), 0u);
}

TEST_F(HydrologyLocalTest, GivenHeightsStayAndAPointLandsInItsCell)
{
    Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity");
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_NE(global, nullptr);
    const std::vector<float> flat(size_t{kSide} * kSide, 0.5f);
    CEntityLocal* local = MakeWaterMap(flat, flat);
    local->GlobalLocationProperty().Set(F32X2{15.5f, 40.25f});
    CComponentHydrologyLocal& hydrology = local->GetHydrology();
    const float d = global->LatitudeDegreesPerKm();
    for (const F32X2 cell : {F32X2{32.0f, 32.0f}, F32X2{10.5f, 50.25f}, F32X2{60.0f, 3.0f}})
    {
        // The conversion moves a point a quarter kilometre north and east: start there.
        const F32X2 place = local->CellToGeo(cell.x, cell.y);
        const float west = 90.0f / (std::cos(place.y * 0.017453292f) * global->GetCircumference());
        const F32X3 p = hydrology.ToMapPosition(F32X2{place.x - west, place.y - 0.25f * d}, 10020.0f);
        EXPECT_NEAR(p.z, cell.x, 1.0f) << cell.x;
        EXPECT_NEAR(p.x, cell.y, 1.0f) << cell.y;
        EXPECT_EQ(p.y, 10020.0f);
    }
}

// ---- On the software driver -------------------------------------------------------------------

class HydrologyLocalDrawTest : public HydrologyLocalTest
{
protected:
    void SetUp() override
    {
        HydrologyLocalTest::SetUp();
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        RegisterNodeType(u"Mesh", u"", &CreateMeshNode, true).Release();
    }

    /// The flow texture at its fixed path, and a river profile eight texels across: no bed at
    /// the banks, the full depth over the middle half, the ground taking the bed everywhere.
    CTexture2* MakeFlowAndProfile()
    {
        auto* flow = dynamic_cast<CTexture2*>(Make(u"Texture2", u"Tarvion/Entity/Local/Water/Texture/Flow"));
        flow->PixelFormatProperty().SetIndex(3);
        flow->SizeProperty().Set(U32X2{4, 4});
        auto* profile =
            dynamic_cast<CTexture2*>(Make(u"Texture2", u"Tarvion/Entity/Local/River/Resource/RiverProfile"));
        profile->PixelFormatProperty().SetIndex(3);
        profile->FilterProperty().SetIndex(1);
        profile->SizeProperty().Set(U32X2{8, 1});
        profile->BufferProperty().Set({0, 255, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255, 128, 255, 0, 255});
        return flow;
    }

    /// A river clone running down column 32 from row 8 to row 56, 8 cells wide, its surface at
    /// `surface` metres.
    CNode* MakeRiver(const std::u16string& path, float surface)
    {
        CNode* clone = Make(u"Group", path.c_str());
        auto* mesh = dynamic_cast<CMesh*>(Make(u"Mesh", (path + u"/Render/Mesh").c_str()));
        const float y = (surface - kWaterRange.x) * 0.5f;
        mesh->PositionProperty().Set({{8.0f, y, 28.0f}, {8.0f, y, 36.0f}, {56.0f, y, 36.0f}, {56.0f, y, 28.0f}});
        mesh->UVProperty().Set({{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}});
        mesh->IndexProperty().Set({0, 1, 2, 0, 2, 3});
        clone->SetState(kStateEnabled);
        return clone;
    }

    /// The flow texel's two channels (0..255); -1 when the texture holds no such texel.
    std::pair<int, int> FlowAt(CTexture2& flow, uint32_t column, uint32_t row)
    {
        const std::vector<uint8_t>& pixels = flow.BufferProperty().Get();
        const size_t at = (size_t{row} * kSide + column) * 2;
        return at + 1 < pixels.size() ? std::pair<int, int>{pixels[at], pixels[at + 1]} : std::pair<int, int>{-1, -1};
    }
    static void ExpectFlow(std::pair<int, int> flow, int x, int y)
    {
        EXPECT_NEAR(flow.first, x, 1);
        EXPECT_NEAR(flow.second, y, 1);
    }
};

TEST_F(HydrologyLocalDrawTest, SeaEverywhereThenARiverCarvesItsBedAndRuns)
{
    // Ground at 10,014 m everywhere; the river's surface at 10,012 m.
    const std::vector<float> ground(size_t{kSide} * kSide, Fraction(10014.0f));
    CEntityLocal* local = MakeWaterMap(ground, ground);
    CTexture2* flow = MakeFlowAndProfile();
    CComponentHydrologyLocal& hydrology = local->GetHydrology();
    hydrology.BuildWater();
    TakeLog(u"rivers are not shown");
    for (const F32X2 at : {F32X2{0.5f, 0.5f}, F32X2{32.0f, 40.0f}, F32X2{63.5f, 10.0f}})
        EXPECT_NEAR(local->SampleWaterHeight(at.x, at.y), kSea, 0.01f);
    ExpectFlow(FlowAt(*flow, 10, 10), 128, 128);

    hydrology.RiverBuilt(MakeRiver(u"Tarvion/Test/River", 10012.0f));
    EXPECT_EQ(hydrology.GetRiversDrawn(), 1u);
    // Mid-stream the bed lies 2 m below the surface, the water at the surface, running down the
    // rows: flow (0.5, 1).
    EXPECT_NEAR(local->GetCellHeight(32, 30), 10010.0f, 0.05f);
    EXPECT_NEAR(local->GetCellWaterHeight(32, 30), 10012.0f, 0.05f);
    ExpectFlow(FlowAt(*flow, 32, 30), 128, 255);
    // At the banks the ground is cut to just under the surface, the water a shallow edge; beside
    // the river nothing changed.
    EXPECT_LE(local->GetCellHeight(28, 30), 10012.0f);
    EXPECT_GT(local->GetCellHeight(28, 30), 10011.75f);
    EXPECT_NEAR(local->GetCellWaterHeight(28, 30), 10012.0f, 0.05f);
    EXPECT_NEAR(local->GetCellHeight(20, 30), 10014.0f, 0.05f);
    EXPECT_NEAR(local->GetCellWaterHeight(20, 30), kSea, 0.05f);
    ExpectFlow(FlowAt(*flow, 20, 30), 128, 128);

    // A dry bed (its Water flag false) cuts the terrain only.
    CNode* dry = MakeRiver(u"Tarvion/Test/Dry", 10011.0f);
    Make(u"Bool", u"Tarvion/Test/Dry/Property/Water");
    hydrology.RiverBuilt(dry);
    EXPECT_NEAR(local->GetCellHeight(32, 30), 10009.0f, 0.05f);
    EXPECT_NEAR(local->GetCellWaterHeight(32, 30), 10012.0f, 0.05f);
}

TEST_F(HydrologyLocalDrawTest, WithoutAGivenHeightARiverNeverRises)
{
    // Ground rising and falling along the columns: a river across it keeps to its lowest yet.
    const std::vector<float> terrain =
        Grid([](uint32_t column, uint32_t) { return 0.5f + 0.4f * std::sin(static_cast<float>(column) * 0.3f); });
    Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity");
    CEntityLocal* local = MakeWaterMap(terrain, terrain);
    local->GlobalLocationProperty().Set(F32X2{15.5f, 40.25f});
    CComponentHydrologyLocal& hydrology = local->GetHydrology();
    CShapeHeightmap* shape = local->GetTerrainShape();
    ASSERT_NE(shape, nullptr);
    for (int pass = 0; pass < 2; ++pass)
    {
        hydrology.BeginRiver();
        EXPECT_EQ(hydrology.GetRunningMinimum(), FLT_MAX);
        float last = FLT_MAX;
        bool rose = false, fell = false;
        for (float column = 2.0f; column < 62.0f; column += 1.5f)
        {
            // Where the conversion's quarter kilometre north and east lands on this column.
            const F32X2 place = local->CellToGeo(column, 32.0f);
            const float west = 90.0f / (std::cos(place.y * 0.017453292f) * GetEntityGlobal()->GetCircumference());
            const F32X3 p = hydrology.ToMapPosition(
                F32X2{place.x - west, place.y - 0.25f * GetEntityGlobal()->LatitudeDegreesPerKm()}, 0.0f);
            EXPECT_NEAR(p.z, column, 1.0f);
            EXPECT_LE(p.y, last) << column;
            fell = fell || p.y < last;
            const float ground =
                shape->SampleHeight(std::clamp(p.z, 0.0f, float(kSide)), std::clamp(p.x, 0.0f, float(kSide)));
            rose = rose || ground > p.y;
            last = p.y;
        }
        // The ground rose again under the river, which kept its height.
        EXPECT_TRUE(fell);
        EXPECT_TRUE(rose);
    }
}

// ---- Springs --------------------------------------------------------------------------------------

namespace
{
/// The water component with springs of its own choosing (a river display gives them otherwise).
class CSpringHydrology : public CComponentHydrologyLocal
{
public:
    void SetSprings(const std::vector<F32X3>& springs) { m_RiverSources = springs; }
};
} // namespace

TEST_F(HydrologyLocalTest, TheMapBecomingReadyPlantsASpringAtEachRiverSource)
{
    RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEntityObject>, true).Release();
    const std::vector<float> flat(size_t{kSide} * kSide, 0.5f);
    CEntityLocal* local = MakeWaterMap(flat, flat);
    local->ClearOccupancyLayers();
    local->ComputeSlopeGrid();
    CSpringHydrology hydrology;
    // Without the spring entity: one line, nothing planted.
    hydrology.SetSprings({{10.5f, 20.5f, 0.0f}});
    hydrology.OnEvent(kGameMessageLocalMapCreated, nullptr);
    EXPECT_EQ(TakeLog(u"springs are not marked"), 1u);

    auto* springs = dynamic_cast<CEntityObject*>(
        Make(u"Entity:Object", u"Tarvion/Entity/Local/Object/List/SpringRiver/Entity"));
    ASSERT_NE(springs, nullptr);
    springs->CountLimitProperty().Set(8);
    springs->SetState(kStateEnabled);
    springs->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    hydrology.SetSprings({{20.5f, 30.5f, 0.0f}, {40.5f, 44.5f, 0.0f}});
    hydrology.OnEvent(kGameMessageLocalMapCreated, nullptr);
    ASSERT_EQ(springs->GetInstanceCount(), 2u);
    const PlacementRecord& first = springs->GetLocation().GetPosition(springs->GetUsedIds()[0]);
    const PlacementRecord& second = springs->GetLocation().GetPosition(springs->GetUsedIds()[1]);
    EXPECT_FLOAT_EQ(first.x, 20.5f);
    EXPECT_FLOAT_EQ(first.y, 30.5f);
    EXPECT_FLOAT_EQ(second.x, 40.5f);
    EXPECT_FLOAT_EQ(second.y, 44.5f);
    // On the ground there.
    EXPECT_NEAR(first.height, local->SampleHeight(20.5f, 30.5f), 1e-3f);
}
