// The navigation entities: the region labelling over shapes that catch a wrong union or a wrong
// count (pockets of 63 and 64 cells, a diagonal-only join, a U, a comb, a label whose root is
// another), running out of labels, the grid that walkers read before and after the first
// labelling, the terrain and construction rules of passability, the region job (never two at a
// time, at most one per minute, published on the main thread), the finder slots in the saved game
// and the path query's refusals.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/core/Job.h"
#include "engine/render/PixelFormat.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace
{
/// Labels a shape drawn as rows of text ('.' impassable, anything else passable) over the whole
/// grid and answers the regions.
std::vector<uint16_t> LabelShape(const std::vector<std::string>& rows, CRegionBuilder& builder)
{
    CRegionBounds bounds;
    bounds.width = static_cast<uint32_t>(rows[0].size());
    bounds.height = static_cast<uint32_t>(rows.size());
    bounds.maxCol = bounds.width - 1;
    bounds.maxRow = bounds.height - 1;
    std::vector<uint16_t> regions(size_t(bounds.width) * bounds.height, 0xEEEE);
    const bool done = builder.Run(
        bounds,
        [&](uint32_t row, uint8_t* bytes) {
            for (uint32_t col = 0; col < bounds.width; ++col)
                bytes[col] = rows[row][col] != '.' ? 1 : 0;
        },
        regions.data());
    EXPECT_TRUE(done);
    return regions;
}

/// Checks the regions against the shape's letters: cells of one lower-case letter share one
/// region other than 0, different letters different regions; upper-case letters and '.' read 0.
void ExpectRegions(const std::vector<std::string>& rows, const std::vector<uint16_t>& regions, const char* name)
{
    const size_t width = rows[0].size();
    std::map<char, uint16_t> ofLetter;
    std::map<uint16_t, char> ofRegion;
    for (size_t row = 0; row < rows.size(); ++row)
        for (size_t col = 0; col < width; ++col)
        {
            const char letter = rows[row][col];
            const uint16_t region = regions[row * width + col];
            if (letter == '.' || (letter >= 'A' && letter <= 'Z'))
            {
                EXPECT_EQ(region, 0) << name << " at " << col << ", " << row;
                continue;
            }
            EXPECT_NE(region, 0) << name << " at " << col << ", " << row;
            const auto [at, fresh] = ofLetter.emplace(letter, region);
            EXPECT_EQ(at->second, region) << name << ": '" << letter << "' split at " << col << ", " << row;
            if (fresh)
            {
                const auto [other, unused] = ofRegion.emplace(region, letter);
                EXPECT_EQ(other->second, letter) << name << ": '" << letter << "' joined to '" << other->second << "'";
            }
        }
}

/// A shape of n rows of the same text.
std::vector<std::string> Repeat(const std::string& row, size_t n)
{
    return std::vector<std::string>(n, row);
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> rows;
    for (const auto& part : parts)
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

void SetBool(CPropertyBool& property, bool value)
{
    property.GetStored() = value ? 1 : 0;
    property.NotifyChanged();
}

/// A construction's build state, the same for every instance.
class CTestBuildState : public CComponent, public CInstanceBuildState
{
public:
    CTestBuildState() : CComponent(u"Build", 70) {}
    float GetBuildValue(uint16_t) const override { return value; }
    float GetBuildThreshold(uint16_t) const override { return threshold; }
    float value = 0.0f;
    float threshold = 1.0f;
};

/// A Height attribute with one value for every instance.
class CNavigationTestHeight : public CComponentAttribute
{
public:
    CNavigationTestHeight() : CComponentAttribute(u"Height", 31) {}
    float GetEffectiveValue(uint16_t) override { return value; }
    float value = 0.0f;
};

/// A footprint entity with a build state and a height: constructions and objects.
class CTestBuilt : public CEntity
{
public:
    explicit CTestBuilt(const char16_t* name) : CEntity(name) {}
    ~CTestBuilt() override { DetachEmbeddedComponents(*this, {&location, &build, &height}); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location, &build, &height});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &build, &height});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location, &build, &height});
        CEntity::Destroy();
    }

    CComponentLocationFootprint location;
    CTestBuildState build;
    CNavigationTestHeight height;
};

using CNavWalkerEntity = TLocatedEntity<CComponentLocationMove>;

/// Holds the one worker of a pool until released.
class CBlockerJob : public CJob
{
public:
    CBlockerJob() : CJob(GetNullHandle(), 0, false) {}
    bool Run() override
    {
        started.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
};

class NavigationTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        RegisterNodeType(u"Entity:Navigation:Region", u"", &CreateNewNode<CEntityNavigationRegion>, true);
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CTestBuilt>, true);
        RegisterNodeType(u"Entity:Construction:Gate", u"", &CreateNewNode<CTestBuilt>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CTestBuilt>, true);
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CNavWalkerEntity>, true);
        Map()->SetMapReady(true);
    }
    void TearDown() override
    {
        StopWorkerPool();
        LocationTest::TearDown();
    }

    /// The human navigation, not yet labelled (the tests send it the game messages).
    CEntityNavigationHuman* MakeNavigation()
    {
        CNode* node = MakeNode(u"Entity:Navigation:Human", u"Tarvion/Entity/Navigation/Human");
        return dynamic_cast<CEntityNavigationHuman*>(node);
    }
    /// Water over the cell: no land walker passes it.
    void Flood(uint32_t col, uint32_t row) { Map()->SetWater(col, row, 20.0f); }
    /// A row of water across the whole grid.
    void FloodRow(uint32_t row)
    {
        for (uint32_t col = 0; col < kSide; ++col)
            Flood(col, row);
    }
    static uint32_t Region(CNavigation& navigation, uint32_t col, uint32_t row)
    {
        return navigation.GetCellRegion(col, row);
    }
};

// ---- Labelling ----------------------------------------------------------------------------------

TEST(RegionBuilderTest, ShapesGetTheirRegions)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> rows;
    };
    // Region 1 is kept however small: the pockets come after a first region of their own.
    const std::vector<Case> cases = {
        {"pockets of 63 and 64 cells",
         Join({{"aaaaaaaaaaaaaaaaa", "................."}, Repeat("XXXXXXX.bbbbbbbb.", 8), {"XXXXXXX.........."}})},
        // Teeth joined below make a pocket of several labels: their cells must be counted once.
        {"comb pocket of 63 cells", Join({{"a........", "........."}, Repeat("X.X.X.X.X", 9), Repeat("XXXXXXXXX", 2)})},
        {"comb pocket of 64 cells",
         Join({{"a........", "........."}, Repeat("b.b.b.b.b", 9), Repeat("bbbbbbbbb", 2), {"b........"}})},
        {"diagonal-only join", Join({Repeat("aaaaaaaa........", 8), Repeat("........bbbbbbbb", 8)})},
        {"U from the top", Join({Repeat("aa....aa", 10), Repeat("aaaaaaaa", 2)})},
        {"comb from the top", Join({Repeat("a.a.a.a.a.a.a", 6), Repeat("aaaaaaaaaaaaa", 1)})},
        // The right tooth's lower part keeps a label whose root is the middle tooth's; the bottom
        // bar then meets it from the left tooth's side: all three teeth are one area.
        {"label whose root is another",
         Join({Repeat("a...a.bbbb", 3), {"a...aaa.aa"}, Repeat("a.......aa", 2), {"aaaaaaaaaa"}})},
        {"two areas side by side", Join({Repeat("aaaaaaaa.bbbbbbbb", 8)})},
    };
    CRegionBuilder builder;
    for (const Case& c : cases)
    {
        // A label-whose-root case letter 'b' marks the same area as 'a' there.
        std::vector<std::string> expected = c.rows;
        if (std::string(c.name) == "label whose root is another")
            for (std::string& row : expected)
                std::replace(row.begin(), row.end(), 'b', 'a');
        ExpectRegions(expected, LabelShape(c.rows, builder), c.name);
    }
}

TEST(RegionBuilderTest, PastTheLastLabelFurtherAreasJoinNoRegion)
{
    // 65,536 single cells, then a block: the tables hold 65,535 labels.
    const uint32_t width = 512, height = 520;
    std::vector<uint8_t> bytes(size_t(width) * height, 0);
    for (uint32_t row = 0; row < 512; row += 2)
        for (uint32_t col = 0; col < width; col += 2)
            bytes[size_t(row) * width + col] = 1;
    for (uint32_t row = 513; row < height; ++row)
        for (uint32_t col = 0; col < width; ++col)
            bytes[size_t(row) * width + col] = 1;
    CRegionBounds bounds{width, height, 0, width - 1, 0, height - 1};
    std::vector<uint16_t> regions(bytes.size(), 0xEEEE);
    CRegionBuilder builder;
    ASSERT_TRUE(builder.Run(
        bounds, [&](uint32_t row, uint8_t* out) { std::copy_n(&bytes[size_t(row) * width], width, out); },
        regions.data()));
    EXPECT_TRUE(builder.HasRunOutOfLabels());
    EXPECT_EQ(builder.GetLabelCount(), kRegionLabelLimit);
    EXPECT_EQ(regions[0], 1);
    EXPECT_EQ(regions[size_t(515) * width + 100], 0);
    // Two areas fewer leave the block the last label and its own region.
    bytes[size_t(510) * width + 510] = 0;
    bytes[size_t(510) * width + 508] = 0;
    ASSERT_TRUE(builder.Run(
        bounds, [&](uint32_t row, uint8_t* out) { std::copy_n(&bytes[size_t(row) * width], width, out); },
        regions.data()));
    EXPECT_FALSE(builder.HasRunOutOfLabels());
    EXPECT_GT(regions[size_t(515) * width + 100], 1);
}

TEST_F(NavigationTest, RunningOutOfLabelsIsLoggedOnce)
{
    // A map of 600 cells a side, flooded but for single cells two apart: more areas than labels.
    constexpr uint32_t kWide = 600;
    Map()->SizeProperty().Set(U32X2{580, kWide});
    Map()->ClearOccupancyLayers();
    Map()->ground.assign(kWide * kWide, 10.0f);
    Map()->water.assign(kWide * kWide, 20.0f);
    for (uint32_t row = 11; row < 589; row += 2)
        for (uint32_t col = 11; col < 589; col += 2)
            Map()->SetWater(col, row, 0.0f);
    Map()->ComputeSlopeGrid();
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(m_Log.Take(u"more than 65535 areas to label"), 1u);
    EXPECT_EQ(Region(*navigation, 11, 11), 1u);
    EXPECT_EQ(Region(*navigation, 587, 587), 0u);
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(m_Log.Take(u"more than 65535 areas to label"), 0u);
}

// ---- The navigation's grid ------------------------------------------------------------------------

TEST_F(NavigationTest, WalkersReadUnlabelledUntilTheFirstLabellingAndAfterAClear)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    auto* walkers = MakeEntity<CNavWalkerEntity>(u"Entity:Animal:Wild", u"Walker/Entity");
    ASSERT_NE(walkers, nullptr);
    walkers->location.NavigationProperty().SetTargetNode(navigation->GetHandle());
    ASSERT_EQ(walkers->location.GetNavigation(), navigation);
    EXPECT_FALSE(walkers->location.HasRegionGrid());
    for (uint32_t row = 0; row < kSide; ++row)
        for (uint32_t col = 0; col < kSide; ++col)
            ASSERT_EQ(walkers->location.GetCellRegion(col, row), kRegionUnlabelled);

    // A river across row 15 parts the playable land (columns and rows 5 to 26 pass).
    FloodRow(15);
    navigation->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(walkers->location.HasRegionGrid());
    EXPECT_EQ(walkers->location.GetCellRegion(5, 5), 1u);
    const uint32_t south = walkers->location.GetCellRegion(5, 16);
    EXPECT_NE(south, 0u);
    EXPECT_NE(south, 1u);
    EXPECT_EQ(walkers->location.GetCellRegion(26, 26), south);
    EXPECT_EQ(walkers->location.GetCellRegion(10, 15), 0u);
    EXPECT_EQ(walkers->location.GetCellRegion(4, 10), 0u);
    EXPECT_EQ(walkers->location.GetCellRegion(27, 10), 0u);

    navigation->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    EXPECT_EQ(navigation->GetRegionGrid(), nullptr);
    EXPECT_EQ(walkers->location.GetCellRegion(5, 5), kRegionUnlabelled);
}

TEST_F(NavigationTest, RegionsAroundAnInstance)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    FloodRow(15);
    ASSERT_TRUE(navigation->RebuildRegions());
    auto* walkers = MakeEntity<CNavWalkerEntity>(u"Entity:Animal:Wild", u"Walker/Entity");
    walkers->location.RadiusProperty().Set(1.5f);
    const uint16_t walker = walkers->location.SpawnAt(10.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(walker, kNoInstanceId);
    // Radius 1.5 reaches over the river.
    std::vector<uint16_t> regions{7};
    ASSERT_TRUE(navigation->CollectRegionsAround(regions, *walkers, walker));
    const uint16_t north = uint16_t(Region(*navigation, 10, 14)), south = uint16_t(Region(*navigation, 10, 16));
    EXPECT_EQ(regions, (std::vector<uint16_t>{std::min(north, south), std::max(north, south)}));
    EXPECT_TRUE(navigation->IsNearRegion(-1, *walkers, walker));
    EXPECT_TRUE(navigation->IsNearRegion(south, *walkers, walker));
    EXPECT_FALSE(navigation->IsNearRegion(south + 1, *walkers, walker));
    // Radius 0: its own cell only.
    walkers->location.RadiusProperty().Set(0.0f);
    ASSERT_TRUE(navigation->CollectRegionsAround(regions, *walkers, walker));
    EXPECT_EQ(regions, std::vector<uint16_t>{north});
    EXPECT_FALSE(navigation->IsNearRegion(south, *walkers, walker));
}

// ---- Passability ------------------------------------------------------------------------------------

TEST_F(NavigationTest, TerrainRules)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // The playable area less its outermost ring.
    EXPECT_TRUE(navigation->IsCellPassable(5, 5));
    EXPECT_TRUE(navigation->IsCellPassable(26, 26));
    EXPECT_FALSE(navigation->IsCellPassable(4, 10));
    EXPECT_FALSE(navigation->IsCellPassable(10, 27));
    // Land walkers keep out of water; amphibious ones need it at least as deep as the lower limit.
    Map()->SetWater(10, 10, 10.5f);
    EXPECT_FALSE(navigation->IsCellPassable(10, 10));
    navigation->DeepProperty().Set(F32X2{0.0f, 1.0f});
    EXPECT_TRUE(navigation->IsCellPassable(10, 10));
    navigation->MediumProperty().SetIndex(kLocationMediumAmphibious);
    navigation->DeepProperty().Set(F32X2{0.25f, 1.0f});
    EXPECT_TRUE(navigation->IsCellPassable(10, 10));
    EXPECT_FALSE(navigation->IsCellPassable(11, 10));
    navigation->MediumProperty().SetIndex(kLocationMediumLand);
    navigation->DeepProperty().Set(F32X2{0.0f, 0.0f});
    // Steep cells, once the slope is limited.
    Map()->SetGround(20, 20, 14.0f);
    Map()->ComputeSlopeGrid();
    EXPECT_TRUE(navigation->IsCellPassable(20, 21));
    navigation->SlopeProperty().Set(1.0f);
    EXPECT_FALSE(navigation->IsCellPassable(20, 21));
    EXPECT_TRUE(navigation->IsCellPassable(10, 21));
    // The labelling reads the same rules.
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(Region(*navigation, 20, 21), 0u);
    EXPECT_EQ(Region(*navigation, 10, 21), 1u);
}

TEST_F(NavigationTest, ConstructionsAndObjectsOnACell)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    auto* walls = MakeEntity<CTestBuilt>(u"Entity:Construction:Structure", u"Wall/Entity");
    auto* gates = MakeEntity<CTestBuilt>(u"Entity:Construction:Gate", u"Gate/Entity");
    auto* rocks = MakeEntity<CTestBuilt>(u"Entity:Object", u"Rock/Entity");
    ASSERT_TRUE(walls != nullptr && gates != nullptr && rocks != nullptr);
    ASSERT_EQ(walls->GetKind(), uint32_t(kEntityKindConstruction));
    walls->location.SizeProperty().Set(U32X2{1, 1});
    rocks->location.SizeProperty().Set(U32X2{1, 1});
    const uint16_t wall = walls->location.SpawnAt(8.5f, 8.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t rock = rocks->location.SpawnAt(8.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // A gate tells its edge by its mask: a full 4 x 4 one.
    auto* mask = dynamic_cast<CImage*>(MakeNode(u"Image", u"Tarvion/Entity/Gate/LocationMask"));
    ASSERT_NE(mask, nullptr);
    mask->PixelFormatProperty().SetIndex(kPixelFormatR8);
    mask->SizeProperty().Set(U32X2{4, 4});
    mask->BufferProperty().Set(std::vector<uint8_t>(16, 255));
    gates->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    gates->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t gate = gates->location.SpawnAt(20.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_TRUE(wall != kNoInstanceId && rock != kNoInstanceId && gate != kNoInstanceId);
    ASSERT_EQ(Layer(kOccupancyObjects, 8, 8), walls->GetInstanceHandle(wall));
    ASSERT_EQ(Layer(kOccupancyObjects, 19, 20), gates->GetInstanceHandle(gate));
    constexpr uint32_t kDefense = kEntityCategoryDefense;

    struct Case
    {
        const char* name;
        uint32_t category;
        float value;
        float threshold;
        bool passes;
    };
    for (const Case& c : {Case{"not begun", kDefense, 0.0f, 1.0f, true},
                          Case{"wall under construction", kDefense, 0.5f, 1.0f, true},
                          Case{"wall built", kDefense, 1.0f, 1.0f, false},
                          Case{"house under construction", 0, 0.5f, 1.0f, false}})
    {
        walls->CategoryProperty().SetIndex(c.category);
        walls->build.value = c.value;
        walls->build.threshold = c.threshold;
        EXPECT_EQ(navigation->IsCellPassable(8, 8), c.passes) << c.name;
    }
    // Built gates block their edge only, and only their edge while walkers may use gates.
    gates->CategoryProperty().SetIndex(kDefense);
    gates->build.value = 1.0f;
    EXPECT_TRUE(navigation->IsCellPassable(19, 20));
    EXPECT_FALSE(navigation->IsCellPassable(18, 20));
    EXPECT_FALSE(navigation->IsCellPassable(21, 21));
    SetBool(navigation->GateProperty(), false);
    EXPECT_FALSE(navigation->IsCellPassable(19, 20));
    SetBool(navigation->GateProperty(), true);
    // Tall objects stop walkers, unless their location lets them through.
    EXPECT_TRUE(navigation->IsCellPassable(8, 12));
    rocks->height.value = 0.75f;
    EXPECT_FALSE(navigation->IsCellPassable(8, 12));
    SetBool(rocks->location.NavigableProperty(), true);
    EXPECT_TRUE(navigation->IsCellPassable(8, 12));
    SetBool(rocks->location.NavigableProperty(), false);

    // The region job's snapshot reads the same rules: a built wall across the land parts it, the
    // gate's inside joins nothing to the outside through its edge.
    walls->CategoryProperty().SetIndex(kDefense);
    walls->build.value = 1.0f;
    for (uint32_t col = 5; col <= 26; ++col)
        SetLayer(kOccupancyObjects, col, 15, walls->GetInstanceHandle(wall));
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(Region(*navigation, 10, 15), 0u);
    EXPECT_EQ(Region(*navigation, 8, 12), 0u);
    EXPECT_NE(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
    EXPECT_NE(Region(*navigation, 10, 16), 0u);
    EXPECT_EQ(Region(*navigation, 18, 20), 0u);
    // The gate's four inner cells form a pocket below 64 cells.
    EXPECT_EQ(Region(*navigation, 19, 20), 0u);
    // An unfinished wall leaves one area.
    walls->build.value = 0.5f;
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
}

// ---- Region job -------------------------------------------------------------------------------------

TEST_F(NavigationTest, AnUnchangedMapKeepsItsGridAndEveryChangedCellIsLabelledAgain)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    auto* walls = MakeEntity<CTestBuilt>(u"Entity:Construction:Structure", u"Wall/Entity");
    ASSERT_NE(walls, nullptr);
    walls->location.SizeProperty().Set(U32X2{1, 1});
    const uint16_t wall = walls->location.SpawnAt(8.5f, 8.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(wall, kNoInstanceId);
    walls->CategoryProperty().SetIndex(kEntityCategoryDefense);
    walls->build.value = 1.0f;
    const uint32_t handle = walls->GetInstanceHandle(wall);
    for (uint32_t col = 0; col < kSide; ++col)
        SetLayer(kOccupancyObjects, col, 15, handle);
    ASSERT_TRUE(navigation->RebuildRegions());
    const std::shared_ptr<const CRegionGrid> parted = navigation->GetRegionGrid();
    ASSERT_NE(parted, nullptr);
    EXPECT_NE(Region(*navigation, 10, 14), Region(*navigation, 10, 16));

    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(navigation->GetRegionGrid(), parted);

    // A gap in the wall, a wall no longer built, then the wall again: each run follows the map.
    SetLayer(kOccupancyObjects, 20, 15, kFreeCell);
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_NE(navigation->GetRegionGrid(), parted);
    EXPECT_EQ(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
    EXPECT_NE(parted->At(10, 14), parted->At(10, 16));
    SetLayer(kOccupancyObjects, 20, 15, handle);
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_NE(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
    walls->build.value = 0.0f;
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_EQ(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
    walls->build.value = 1.0f;
    ASSERT_TRUE(navigation->RebuildRegions());
    EXPECT_NE(Region(*navigation, 10, 14), Region(*navigation, 10, 16));
}

TEST_F(NavigationTest, RegionJobNeverTwiceAtOnceAndPublishedOnTheMainThread)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    std::shared_ptr<const CRegionGrid> first = navigation->GetRegionGrid();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(navigation->GetRegionJobStarts(), 0u);

    // One worker, held: the region job waits in the queue.
    StartWorkerPool(2);
    ASSERT_EQ(GetWorkerPool().GetStartedCount(), 1);
    auto* blocker = new CBlockerJob();
    ASSERT_TRUE(blocker->Start());
    while (!blocker->started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FloodRow(15);
    navigation->InvalidateTerrain();
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(navigation->GetRegionJobStarts(), 1u);
    EXPECT_TRUE(navigation->IsRegionJobBusy());
    for (int minute = 0; minute < 3; ++minute)
    {
        navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
        navigation->OnEvent(kGameMessageStep, nullptr, kNoInstanceHandle);
    }
    EXPECT_EQ(navigation->GetRegionJobStarts(), 1u);
    EXPECT_EQ(navigation->GetRegionGrid(), first);

    blocker->release.store(true);
    while (navigation->IsRegionJobBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Done, but not published before the main thread's next step.
    EXPECT_EQ(navigation->GetRegionGrid(), first);
    navigation->OnEvent(kGameMessageStep, nullptr, kNoInstanceHandle);
    std::shared_ptr<const CRegionGrid> second = navigation->GetRegionGrid();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->At(10, 15), 0u);
    // The old grid is untouched for whoever still holds it.
    EXPECT_EQ(first->At(10, 15), 1u);
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(navigation->GetRegionJobStarts(), 2u);

    // A clear cancels a job still queued behind a held worker.
    while (navigation->IsRegionJobBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto* second_blocker = new CBlockerJob();
    ASSERT_TRUE(second_blocker->Start());
    while (!second_blocker->started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    navigation->OnEvent(kGameMessageStep, nullptr, kNoInstanceHandle);
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(navigation->IsRegionJobBusy());
    navigation->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(navigation->IsRegionJobBusy());
    EXPECT_EQ(navigation->GetRegionGrid(), nullptr);
    second_blocker->release.store(true);
    for (CJob* job : {static_cast<CJob*>(blocker), static_cast<CJob*>(second_blocker)})
    {
        CHandle handle = job->GetHandle();
        job->Cancel();
        DeleteNode(handle);
    }
}

// The game clock's change of the world holds the minute's region job until the change ends (it
// labels the world as the change left it), and the next change first waits for it and publishes
// its grid: the grid arrives at the same point of the game however fast the worker was.
TEST_F(NavigationTest, AClockChangeHoldsTheRegionJobAndTheNextChangePublishesItsGrid)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const std::shared_ptr<const CRegionGrid> first = navigation->GetRegionGrid();
    ASSERT_NE(first, nullptr);
    StartWorkerPool(2);
    ASSERT_EQ(GetWorkerPool().GetStartedCount(), 1);

    BeginNavigationChanges();
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    // Changed after the minute's message, in the same change: the job must still see it.
    FloodRow(15);
    navigation->InvalidateTerrain();
    EXPECT_EQ(navigation->GetRegionJobStarts(), 0u);
    EXPECT_FALSE(navigation->IsRegionJobBusy());
    EndNavigationChanges();
    EXPECT_EQ(navigation->GetRegionJobStarts(), 1u);
    EXPECT_EQ(navigation->GetRegionGrid(), first);

    BeginNavigationChanges();
    EXPECT_FALSE(navigation->IsRegionJobBusy());
    const std::shared_ptr<const CRegionGrid> second = navigation->GetRegionGrid();
    EndNavigationChanges();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->At(10, 15), 0u);
    EXPECT_EQ(first->At(10, 15), 1u);
}

TEST_F(NavigationTest, ARecordWrittenWhileARegionJobIsHeldCountsTheJobAsFinished)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const auto counters = [](const std::vector<uint8_t>& record) {
        const auto word = [&record](size_t at) {
            return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
                   uint32_t(record[at + 3]) << 24;
        };
        return record.size() < 20 ? std::pair<uint32_t, uint32_t>{} : std::pair{word(12), word(16)};
    };
    const std::pair<uint32_t, uint32_t> finished = counters(SaveEntityRecord(*navigation));
    ASSERT_GT(finished.second, 0u);
    EXPECT_EQ(finished.first, finished.second);

    StartWorkerPool(2);
    auto* blocker = new CBlockerJob();
    ASSERT_TRUE(blocker->Start());
    while (!blocker->started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(navigation->IsRegionJobBusy());
    // Where a worker part way through the run would leave the counter: how far it got depends on
    // the machine's load, so two saves of one game would differ there.
    navigation->GetRegionBuilder().unitCounter.store(finished.second / 3);
    EXPECT_EQ(counters(SaveEntityRecord(*navigation)), finished);

    blocker->release.store(true);
    while (navigation->IsRegionJobBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    navigation->OnEvent(kGameMessageStep, nullptr, kNoInstanceHandle);
    EXPECT_EQ(counters(SaveEntityRecord(*navigation)), finished);
    CHandle handle = blocker->GetHandle();
    blocker->Cancel();
    DeleteNode(handle);
}

TEST_F(NavigationTest, ResizingMessagesCancelTheRouteJobsFirst)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    StartWorkerPool(2);
    auto* blocker = new CBlockerJob();
    ASSERT_TRUE(blocker->Start());
    while (!blocker->started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A route job waiting behind the held worker, and one that let go of the navigation.
    auto* route = new CBlockerJob();
    auto* gone = new CBlockerJob();
    route->release.store(true);
    gone->release.store(true);
    ASSERT_TRUE(route->Start());
    ASSERT_TRUE(gone->Start());
    navigation->RegisterRouteJob(route);
    navigation->RegisterRouteJob(gone);
    navigation->UnregisterRouteJob(gone);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    blocker->release.store(true);
    for (CBlockerJob* job : {gone, blocker})
        while (job->GetState() != JobDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The cancelled one never ran.
    EXPECT_FALSE(route->started.load());
    navigation->UnregisterRouteJob(route);
    for (CJob* job : {static_cast<CJob*>(blocker), static_cast<CJob*>(route), static_cast<CJob*>(gone)})
    {
        CHandle handle = job->GetHandle();
        job->Cancel();
        DeleteNode(handle);
    }
}

TEST_F(NavigationTest, WithoutWorkersTheMinuteLabelsAtOnce)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    FloodRow(15);
    navigation->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(navigation->GetRegionJobStarts(), 1u);
    EXPECT_FALSE(navigation->IsRegionJobBusy());
    ASSERT_NE(navigation->GetRegionGrid(), nullptr);
    EXPECT_EQ(Region(*navigation, 10, 15), 0u);
}

TEST_F(NavigationTest, NothingHappensWhileTheLocalMapIsNotReady)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    Map()->SetMapReady(false);
    for (uint32_t code : {kGameMessageCreate, kGameMessageLoaded, kGameMessageMinute, kGameMessagePreSimulationEnd})
        navigation->OnEvent(code, nullptr, kNoInstanceHandle);
    EXPECT_EQ(navigation->GetRegionGrid(), nullptr);
    EXPECT_EQ(navigation->GetRegionJobStarts(), 0u);
    EXPECT_TRUE(SaveEntityRecord(*navigation).empty());
    Map()->SetMapReady(true);
    navigation->OnEvent(kGameMessagePreSimulationEnd, nullptr, kNoInstanceHandle);
    EXPECT_NE(navigation->GetRegionGrid(), nullptr);
}

// ---- Finder slots -----------------------------------------------------------------------------------

TEST_F(NavigationTest, FinderSlotsAndTheirSavedFlags)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    uint8_t a = navigation->AcquireFinderSlot(), b = navigation->AcquireFinderSlot();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    navigation->ReleaseFinderSlot(a);
    EXPECT_EQ(a, kNoFinderSlot);
    EXPECT_EQ(navigation->AcquireFinderSlot(), 1);
    for (uint32_t slot = 3; slot < 64; ++slot)
        ASSERT_EQ(navigation->AcquireFinderSlot(), slot);
    EXPECT_EQ(navigation->AcquireFinderSlot(), kNoFinderSlot);
    EXPECT_EQ(navigation->GetFinderSlotsInUse(), 63u);
    uint8_t last = 63;
    navigation->ReleaseFinderSlot(last);

    // Five words, then one byte per slot.
    const std::vector<uint8_t> record = SaveEntityRecord(*navigation);
    ASSERT_EQ(record.size(), 20u + 64u);
    EXPECT_EQ(record[20], 0);
    EXPECT_EQ(record[21], 1);
    EXPECT_EQ(record[20 + 63], 0);
    ASSERT_TRUE(LoadEntityRecord(*navigation, record, kFinderSlotsSaveVersion));
    EXPECT_EQ(navigation->GetFinderSlotsInUse(), 62u);
    EXPECT_TRUE(navigation->IsFinderSlotInUse(62));
    EXPECT_FALSE(navigation->IsFinderSlotInUse(63));
    // Searches restart after a load.
    for (uint32_t slot = 0; slot < 64; ++slot)
        ASSERT_FALSE(navigation->IsFinderSlotInitialised(slot));
    EXPECT_NE(navigation->GetRegionGrid(), nullptr);

    // Older saves hold the legacy count of flags.
    std::vector<uint8_t> legacy(record.begin(), record.begin() + 20 + 32);
    ASSERT_TRUE(LoadEntityRecord(*navigation, legacy, kFinderSlotsSaveVersion - 1));
    EXPECT_EQ(navigation->GetFinderSlotsInUse(), 31u);
    EXPECT_EQ(navigation->AcquireFinderSlot(), 32);

    // A record cut short fails the read and leaves no slot taken.
    std::vector<uint8_t> cut(record.begin(), record.begin() + 30);
    EXPECT_FALSE(LoadEntityRecord(*navigation, cut, kFinderSlotsSaveVersion));
    EXPECT_GE(m_Log.Take(u"Loading saved game"), 1u);
    EXPECT_EQ(navigation->GetFinderSlotsInUse(), 0u);
}

// ---- Path query -------------------------------------------------------------------------------------

TEST_F(NavigationTest, PathQueryAnswersTheSameCellAndRefusesOtherRegions)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    FloodRow(15);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    std::vector<CPathPoint> path;
    const CPathPoint goal{10.9f, 10.1f, 3.0f};
    EXPECT_EQ(navigation->FindPath(0, path, goal, CPathPoint{10.2f, 10.8f, 0.0f}, 0), kPathFound);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].x, goal.x);
    EXPECT_EQ(path[0].z, 3.0f);
    path.clear();
    // Across the river: refused before any search.
    EXPECT_EQ(navigation->FindPath(0, path, CPathPoint{10.5f, 20.5f, 0.0f}, CPathPoint{10.5f, 10.5f, 0.0f}, 1),
              kPathNone);
    EXPECT_TRUE(path.empty());
    // Off the grid, or past the finder slots.
    EXPECT_EQ(navigation->FindPath(0, path, CPathPoint{-5.0f, 10.5f, 0.0f}, CPathPoint{10.5f, 10.5f, 0.0f}, 1),
              kPathNone);
    EXPECT_EQ(navigation->GetFinder(64), nullptr);
    EXPECT_EQ(navigation->FindPath(64, path, CPathPoint{20.5f, 10.5f, 0.0f}, CPathPoint{10.5f, 10.5f, 0.0f}, 1),
              kPathNone);
}

TEST_F(NavigationTest, ReservedSlotsResetOnceAndSlotZeroAtEveryCall)
{
    CEntityNavigationHuman* navigation = MakeNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const CPathPoint start{6.5f, 6.5f, 0.0f}, goal{24.5f, 24.5f, 0.0f};
    std::vector<CPathPoint> path;
    // Slot 0: a budget of 1 is no limit, and every call starts afresh.
    EXPECT_EQ(navigation->FindPath(0, path, goal, start, 1), kPathFound);
    EXPECT_FALSE(path.empty());
    path.clear();
    EXPECT_EQ(navigation->FindPath(0, path, goal, start, 0), kPathBudgetSpent);
    EXPECT_EQ(navigation->FindPath(0, path, goal, start, 1), kPathFound);
    path.clear();
    // A reserved slot resets on its first call only, then goes on where it stopped.
    uint8_t slot = navigation->AcquireFinderSlot();
    ASSERT_NE(slot, kNoFinderSlot);
    EXPECT_FALSE(navigation->IsFinderSlotInitialised(slot));
    EXPECT_EQ(navigation->FindPath(slot, path, goal, start, 0), kPathBudgetSpent);
    EXPECT_TRUE(navigation->IsFinderSlotInitialised(slot));
    EXPECT_EQ(navigation->GetFinder(slot)->GetExpansionCount(), 0u);
    EXPECT_EQ(navigation->FindPath(slot, path, goal, start, 1), kPathFound);
    EXPECT_FALSE(path.empty());
    EXPECT_LE(navigation->GetFinder(slot)->GetExpansionCount(), 256u);
    // A new holder of the slot starts afresh.
    navigation->ReleaseFinderSlot(slot);
    EXPECT_EQ(navigation->AcquireFinderSlot(), 1);
    EXPECT_FALSE(navigation->IsFinderSlotInitialised(1));
}
} // namespace
