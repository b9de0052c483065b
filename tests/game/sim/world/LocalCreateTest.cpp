// The terrain of a new local map: the generation file loaded and switched through its stages by
// the map, the planet sampled into its two textures, the ready message heard only while awaited,
// the terrain's touch ending the creation, the end of the creation state making the map ready,
// a flat map, and the terrain's heights carried by the saved game. The tiny generation file here
// holds what the map needs of one (the switch and the two textures, disabled: without a device a
// texture is never ready, and the file must be); the test plays the generators' part by writing
// the terrain and touching it.
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/logic/Switch.h"
#include "game/app/StateGameCreate.h"
#include "tests/game/sim/world/WorldTestSupport.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace
{
constexpr uint32_t kCreateSide = 32;

int g_Successes = 0;
bool CountSuccess(CEventPayload*, void*)
{
    ++g_Successes;
    return true;
}

class LocalCreateTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        RegisterStateGameCreateTypes();
        g_Successes = 0;
        RegisterEventHandler(u"State:Success", &CountSuccess, nullptr, nullptr, nullptr);
        m_Folder = std::filesystem::temp_directory_path() /
                   ("LocalCreateTest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        WriteFileBytes(m_Folder / "Generation.qor", Utf16File(u"Switch: { Name:\"Terrain\" Group: { Name:\"None\" } "
                                                              u"Group: { Name:\"Erode\" } }\n"
                                                              u"Texture2: { Name:\"HeightGlobalFar\" State:\"Disabled\" }\n"
                                                              u"Texture2: { Name:\"HeightGlobal\" State:\"Disabled\" }\n"));
        m_State = CreateNodeAtPath(CName(u"State:Game:LocalCreate"), CName(u"Game/State/LocalCreate"), m_Root);
    }

    void TearDown() override
    {
        UnregisterEventHandler(u"State:Success", &CountSuccess, nullptr, nullptr, nullptr);
        m_State.Release();
        WorldTest::TearDown();
        UnregisterStateGameCreateTypes();
        std::filesystem::remove_all(m_Folder);
    }

    /// A map of kCreateSide cells whose terrain is a float texture of the terrain's own content, with
    /// the generation file as its child "Generation" (not loaded yet), over a planet when asked.
    CEntityLocal* MakeMap(bool planet, uint32_t createScale = 2)
    {
        if (planet)
            m_Global = Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity")->GetHandle();
        m_Terrain = MakeGrid(u"Tarvion/Entity/Local/Terrain/Texture/Height", kCreateSide, std::vector<float>(kCreateSide * kCreateSide, 0.0f));
        auto* shape = dynamic_cast<CShapeHeightmap*>(Make(u"Shape:Heightmap", u"Tarvion/Entity/Local/Terrain/Shape"));
        m_Shape = shape;
        shape->TextureProperty().SetNode(m_Terrain->GetHandle());
        auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
        auto* generation = dynamic_cast<CGroupFile*>(Make(u"Group:File", u"Tarvion/Entity/Local/Entity/Generation"));
        generation->AutoLoadProperty().SetBool(false);
        generation->SetFile((m_Folder / "Generation.qor").u16string());
        local->CreateScaleProperty().Set(createScale);
        local->SizeProperty().Set(U32X2{kCreateSide / 2, kCreateSide});
        local->TerrainHeightProperty().SetNode(shape->GetHandle());
        local->TerrainGenerationProperty().SetLinkText(u"./Generation");
        local->SetState(kStateEnabled);
        return local;
    }

    CNode* State() { return m_State.As<CNode>(); }

    template <class Predicate>
    bool PumpUntil(Predicate done)
    {
        for (int i = 0; i < 2000; ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static std::u16string Cursor(CNode* generation)
    {
        CNode* terrain = generation != nullptr ? generation->FindChild(CName(u"Terrain")).As<CNode>() : nullptr;
        auto* cursor = terrain != nullptr ? dynamic_cast<CPropertyString*>(terrain->FindProperty(CName(u"Cursor")).As<CProperty>())
                                          : nullptr;
        return cursor != nullptr ? cursor->Get() : u"(no switch)";
    }

    /// Runs the creation up to the erosion: the state begins its work and the file loads.
    bool BeginAndLoad(CEntityLocal& local)
    {
        BroadcastEntityEvent(kGameMessageStateBegin, State());
        return PumpUntil([&] { return local.TerrainHeightProperty().GetMessageMask() != 0; });
    }

    /// What the generators do when they finish: heights into the terrain texture, touched.
    void Erode(float high)
    {
        std::vector<float> heights(kCreateSide * kCreateSide, 0.0f);
        for (uint32_t row = 0; row < kCreateSide; ++row)
            for (uint32_t column = 0; column < kCreateSide; ++column)
                heights[column + row * kCreateSide] = high * static_cast<float>(column) / (kCreateSide - 1);
        std::vector<uint8_t> bytes(heights.size() * sizeof(float));
        std::memcpy(bytes.data(), heights.data(), bytes.size());
        m_Terrain->BufferProperty().Set(bytes);
        // The heightmap the map links is touched (with a device, the texture's own touch reaches
        // it through the shape; without one the texture is never ready and the shape would not
        // pass it on).
        m_Shape->Touch();
    }

    std::filesystem::path m_Folder;
    CHandle m_State;
    CHandle m_Global;
    CTexture2* m_Terrain = nullptr;
    CShapeHeightmap* m_Shape = nullptr;
};
} // namespace

TEST_F(LocalCreateTest, PlanetSamplingsSpanEightyKilometresAndTheMapByItsScale)
{
    struct Case
    {
        uint32_t scale;
        float farKm, nearKm;
    } cases[] = {{1, 80.0f, 4.096f}, {2, 160.0f, 8.192f}, {0, 80.0f, 4.096f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(GetTerrainAreaFar(c.scale).samples, 1024u);
        EXPECT_FLOAT_EQ(GetTerrainAreaFar(c.scale).SpanKm(), c.farKm);
        EXPECT_EQ(GetTerrainAreaNear(c.scale, 4096).samples, 4096u);
        EXPECT_FLOAT_EQ(GetTerrainAreaNear(c.scale, 4096).SpanKm(), c.nearKm);
    }
}

TEST_F(LocalCreateTest, StagesRunInOrderAndEndInAReadyMap)
{
    CEntityLocal* local = MakeMap(true);
    auto* global = m_Global.As<CEntityGlobal>();
    ASSERT_NE(global, nullptr);
    CHandle generation = local->GetGenerationNode()->GetHandle();
    EXPECT_EQ(local->TerrainGenerationProperty().GetMessageMask(), 0u);
    EXPECT_EQ(local->TerrainHeightProperty().GetMessageMask(), 0u);

    // Stage 1: paused, listening for the file's ready message, loading.
    BroadcastEntityEvent(kGameMessageStateBegin, State());
    EXPECT_EQ(generation.As<CNode>()->GetStateIndex(), kStatePaused);
    EXPECT_EQ(local->TerrainGenerationProperty().GetMessageMask(), uint32_t{kMessageReady});
    EXPECT_FALSE(local->IsMapReady());

    // Stage 2, on the ready message: the planet sampled, the generators switched to erode.
    ASSERT_TRUE(PumpUntil([&] { return local->TerrainHeightProperty().GetMessageMask() != 0; }))
        << "the generation file never reported ready";
    EXPECT_EQ(local->TerrainGenerationProperty().GetMessageMask(), 0u);
    EXPECT_EQ(local->TerrainHeightProperty().GetMessageMask(), uint32_t{kMessageTouched});
    EXPECT_EQ(generation.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Cursor(generation.As<CNode>()), u"Erode");
    auto* far = dynamic_cast<CTexture2*>(generation.As<CNode>()->FindChild(CName(u"HeightGlobalFar")).Get());
    auto* near = dynamic_cast<CTexture2*>(generation.As<CNode>()->FindChild(CName(u"HeightGlobal")).Get());
    ASSERT_TRUE(far != nullptr && near != nullptr);
    EXPECT_EQ(far->SizeProperty().Get().x, 1024u);
    EXPECT_EQ(near->SizeProperty().Get().x, kCreateSide);
    const F32X3 range = local->HeightRangeProperty().Get();
    EXPECT_LT(range.x, range.y);
    EXPECT_FLOAT_EQ(range.z, range.y - range.x);
    EXPECT_FLOAT_EQ(local->GetSeaLevel(), global->GetSeaLevel() * 1000.0f);
    EXPECT_FLOAT_EQ(local->NormalizedSeaLevelProperty().Get(), (local->GetSeaLevel() - range.x) / range.z);

    // The file's ready message once more: no longer awaited, so nothing starts again.
    local->HeightRangeProperty().Set(F32X3{1.0f, 2.0f, 1.0f});
    generation.As<CNode>()->SetOwnReady(false);
    generation.As<CNode>()->GetReady();
    generation.As<CNode>()->SetOwnReady(true);
    generation.As<CNode>()->GetReady();
    EXPECT_EQ(local->HeightRangeProperty().Get().x, 1.0f);
    local->HeightRangeProperty().Set(range);
    EXPECT_EQ(g_Successes, 0);

    // Stage 3, on the terrain's touch: the creation state is told it succeeded.
    Erode(1.0f);
    EXPECT_EQ(local->TerrainHeightProperty().GetMessageMask(), 0u);
    EXPECT_TRUE(local->IsTerrainGenerated());
    PumpEvents();
    EXPECT_EQ(g_Successes, 1);
    EXPECT_FALSE(local->IsMapReady());
    // The water is laid on the finished terrain: this small map has no water texture or pools.
    EXPECT_EQ(TakeLog(u"the sea is not laid"), 1u);
    EXPECT_EQ(TakeLog(u"rivers are not shown"), 1u);

    // Stage 4, when the state ends: the file dropped, fresh layers, slopes, and ready (26).
    local->GetOccupancyLayer(kOccupancyObjects).assign(4, 7u);
    BroadcastEntityEvent(kGameMessageStateLeft, State());
    EXPECT_EQ(generation.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(generation.As<CNode>()->GetChildCount(), 0u);
    EXPECT_EQ(local->GetOccupancyLayer(kOccupancyObjects).size(), size_t{kCreateSide} * kCreateSide);
    EXPECT_EQ(local->GetOccupant(kOccupancyObjects, 3, 3), kFreeCell);
    EXPECT_NEAR(local->GetSlope(5, 5), range.z / (kCreateSide - 1), range.z * 1e-3f);
    EXPECT_TRUE(local->IsMapReady());
}

TEST_F(LocalCreateTest, OtherStatesLeaveTheGenerationAlone)
{
    CEntityLocal* local = MakeMap(true);
    CHandle other = CreateNodeAtPath(CName(u"State:Game:LocalSimulate"), CName(u"Game/State/LocalSimulate"), m_Root);
    BroadcastEntityEvent(kGameMessageStateBegin, other.As<CNode>());
    BroadcastEntityEvent(kGameMessageStateLeft, other.As<CNode>());
    EXPECT_EQ(local->TerrainGenerationProperty().GetMessageMask(), 0u);
    EXPECT_EQ(local->GetGenerationNode()->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(local->IsMapReady());
}

TEST_F(LocalCreateTest, ACreationEndedBeforeTheTerrainLeavesTheMapNotReady)
{
    CEntityLocal* local = MakeMap(true);
    ASSERT_TRUE(BeginAndLoad(*local));
    // The generators never touch the terrain; the state fails and ends.
    BroadcastEntityEvent(kGameMessageStateLeft, State());
    EXPECT_EQ(TakeLog(u"ended before its terrain was made"), 1u);
    EXPECT_EQ(local->TerrainHeightProperty().GetMessageMask(), 0u);
    EXPECT_EQ(local->GetGenerationNode()->GetStateIndex(), kStateDisabled);
    EXPECT_FALSE(local->IsMapReady());
    // A touch after the end is not taken for the terrain's completion.
    Erode(1.0f);
    PumpEvents();
    EXPECT_EQ(g_Successes, 0);
}

TEST_F(LocalCreateTest, AFlatMapIsMadeWithItsSeaAtTheBottomOfTheRange)
{
    // No planet: nothing to sample, every height the same.
    CEntityLocal* local = MakeMap(false);
    ASSERT_TRUE(BeginAndLoad(*local));
    EXPECT_EQ(TakeLog(u"no planet"), 1u);
    const F32X3 range = local->HeightRangeProperty().Get();
    EXPECT_EQ(range.x, range.y);
    EXPECT_EQ(local->NormalizedSeaLevelProperty().Get(), 0.0f);
    EXPECT_TRUE(std::isfinite(local->VisualSeaLevelProperty().Get().y));
    // The flat terrain's touch still ends the creation.
    Erode(0.0f);
    PumpEvents();
    EXPECT_EQ(g_Successes, 1);
    EXPECT_EQ(TakeLog(u"the sea is not laid"), 1u);
    TakeLog(u"rivers are not shown");
    BroadcastEntityEvent(kGameMessageStateLeft, State());
    EXPECT_TRUE(local->IsMapReady());
    EXPECT_EQ(local->GetSlope(5, 5), 0.0f);
}

TEST_F(LocalCreateTest, AGenerationLinkToNothingIsLoggedAndNeverReady)
{
    CEntityLocal* local = MakeMap(true);
    local->TerrainGenerationProperty().SetLinkText(u"./Missing");
    TakeLog(u"Missing");
    BroadcastEntityEvent(kGameMessageStateBegin, State());
    EXPECT_EQ(TakeLog(u"names no node file"), 1u);
    EXPECT_EQ(local->TerrainGenerationProperty().GetMessageMask(), 0u);
}

TEST_F(LocalCreateTest, SavedTerrainHeightsReadBackAndALoadedGameIsReadyWithoutCreation)
{
    CEntityLocal* local = MakeMap(true);
    ASSERT_TRUE(BeginAndLoad(*local));
    Erode(1.0f);
    BroadcastEntityEvent(kGameMessageStateLeft, State());
    ASSERT_TRUE(local->IsMapReady());
    const std::vector<uint8_t> heights = m_Terrain->BufferProperty().Get();
    const F32X3 range = local->HeightRangeProperty().Get();
    const std::vector<uint8_t> record = Save(*local);

    // Another land in its place, not ready: the load brings the saved one back, ready.
    Erode(0.5f);
    local->HeightRangeProperty().Set(F32X3{0.0f, 1.0f, 1.0f});
    local->SetMapReady(false);
    ASSERT_TRUE(Load(*local, record));
    EXPECT_EQ(m_Terrain->BufferProperty().Get(), heights);
    EXPECT_EQ(local->HeightRangeProperty().Get().y, range.y);
    EXPECT_TRUE(local->IsMapReady());
    EXPECT_NEAR(local->GetSlope(5, 5), range.z / (kCreateSide - 1), range.z * 1e-3f);
    EXPECT_EQ(Save(*local), record);
}

TEST_F(LocalCreateTest, DamagedTerrainHeightsFailTheLoadAndLeaveTheTexture)
{
    CEntityLocal* local = MakeMap(true);
    Erode(1.0f);
    const std::vector<uint8_t> heights = m_Terrain->BufferProperty().Get();
    // A record claiming a larger texture than its bytes fill.
    CVectorWriter writer;
    std::vector<uint8_t> few(16, 1);
    WriteNodeData(writer, uint64_t{kR32F} | uint64_t{64} << 16 | uint64_t{64} << 40, few);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    EXPECT_FALSE(ReadHeightmapNodeData(reader, local->GetTerrainShape()));
    EXPECT_EQ(TakeLog(u"do not fill their size"), 1u);
    EXPECT_EQ(m_Terrain->BufferProperty().Get(), heights);
}
