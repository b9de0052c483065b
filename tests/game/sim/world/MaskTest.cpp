// The terrain masks as the ground material sees them: cells kept in the map's mask textures, the
// changed blocks, one upload a frame, the record's round trip, and what paths and fields do to
// the sweeps. (SetCell's spread, the 31-day regrowth and the sweep periods: WorldPartsTest.)
#include "tests/game/sim/world/WorldTestSupport.h"

#include "game/entity/Entity.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationTerrain.h"

#include <cstring>

namespace
{
const std::vector<float> kMaskFlat(16, 0.5f);

/// A construction standing on the terrain: a path when its location is navigable.
class CMaskTestConstruction : public CEntity
{
public:
    explicit CMaskTestConstruction(const char16_t* name) : CEntity(name) {}
    ~CMaskTestConstruction() override { DetachEmbeddedComponents(*this, {&location}); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location});
        CEntity::Destroy();
    }
    CComponentLocationFootprint location;
};

/// A crop type: all a farm's furrows ask of it is its seed month.
class CMaskTestCrop : public CEntity
{
public:
    explicit CMaskTestCrop(const char16_t* name) : CEntity(name) { AddProperty(&seedMonth); }
    ~CMaskTestCrop() override { RemoveProperty(&seedMonth); }
    CPropertyEnumeration seedMonth{u"SeedMonth", 3, g_SeedMonthOptions, 0};
};

void SetMaskTestBool(CPropertyBool& property, bool value)
{
    property.GetStored() = value ? 1 : 0;
    property.NotifyChanged();
}

/// The cells a texture's buffer holds.
std::vector<float> TextureCells(CTexture2& texture)
{
    const std::vector<uint8_t>& bytes = texture.BufferProperty().GetStored();
    std::vector<float> cells(bytes.size() / sizeof(float));
    std::memcpy(cells.data(), bytes.data(), cells.size() * sizeof(float));
    return cells;
}
} // namespace

class MaskTest : public WorldTest
{
protected:
    /// A mask texture at its place beside the map node, of no size yet.
    CTexture2* MakeMaskTexture(const char16_t* name)
    {
        const std::u16string path = std::u16string(u"Tarvion/Entity/Local/Terrain/Texture/Mask/") + name;
        return dynamic_cast<CTexture2*>(Make(u"Texture2", path.c_str()));
    }

    CEntityLocal* MakeMap()
    {
        CEntityLocal* local = MakeLocal(2, 4, kMaskFlat, kMaskFlat, F32X3{0.0f, 40.0f, 40.0f});
        local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // Without a render device the sized texture stays on the CPU.
        TakeLog(u"can't be created");
        return local;
    }

    template <class TEntity>
    TEntity* MakeEntity(const char16_t* type, const char16_t* path)
    {
        RegisterNodeType(type, u"", &CreateNewNode<TEntity>, true);
        auto* entity = dynamic_cast<TEntity*>(Make(type, path));
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(8);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
};

TEST_F(MaskTest, CellsLiveInTheMapsMaskTextureAndFallBackWithoutIt)
{
    CTexture2* cover = MakeMaskTexture(u"Cover");
    CEntityLocal* local = MakeMap();
    CComponentMask& tread = local->GetMaskTread();
    CComponentMask& plow = local->GetMaskPlow();
    ASSERT_EQ(tread.GetTexture(), cover);
    // One float a cell of the whole grid.
    EXPECT_EQ(cover->SizeProperty().Get().x, 4u);
    EXPECT_EQ(cover->SizeProperty().Get().y, 4u);
    EXPECT_EQ(cover->PixelFormatProperty().GetIndex(), kR32F);
    EXPECT_EQ(TextureCells(*cover), std::vector<float>(16, 1.0f));
    tread.SetCell(2, 1, 0.25f, 0.0f, 1.0f);
    EXPECT_EQ(TextureCells(*cover)[2 + 1 * 4], 0.25f);
    EXPECT_EQ(tread.GetValues().data(), reinterpret_cast<const float*>(cover->BufferProperty().GetStored().data()));

    // The map has no groove texture: the plough mask keeps its cells itself, and they move into
    // the texture once one turns up.
    EXPECT_EQ(plow.GetTexture(), nullptr);
    plow.SetCell(1, 2, 0.75f, 0.0f, 1.0f);
    EXPECT_EQ(plow.GetCell(1, 2), 0.75f);
    CTexture2* groove = MakeMaskTexture(u"Groove");
    plow.OnEvent(kGameMessageLocalMapCreated, nullptr);
    TakeLog(u"can't be created");
    ASSERT_EQ(plow.GetTexture(), groove);
    EXPECT_EQ(TextureCells(*groove)[1 + 2 * 4], 0.75f);
    EXPECT_EQ(plow.GetCell(1, 2), 0.75f);

    // Pre-simulation fills both with their initial values.
    local->OnEvent(kGameMessagePreSimulationBegin, nullptr, kNoInstanceHandle);
    EXPECT_EQ(TextureCells(*cover), std::vector<float>(16, 1.0f));
    EXPECT_EQ(TextureCells(*groove), std::vector<float>(16, 0.0f));
}

TEST_F(MaskTest, ChangedBlocksGoUpAtMostOnceAFrameWhileTheMapIsReady)
{
    MakeMaskTexture(u"Cover");
    CEntityLocal* local = MakeMap();
    CComponentMask& tread = local->GetMaskTread();
    auto frame = [&] { local->OnEvent(kGameMessageFrame, nullptr, kNoInstanceHandle); };
    frame();
    tread.OnEvent(kGameMessagePreSimulationBegin, nullptr);
    // Not ready: nothing goes up, the change waits.
    frame();
    EXPECT_EQ(tread.GetUploadCount(), 0u);
    EXPECT_TRUE(tread.IsDirty());
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    frame();
    frame();
    EXPECT_EQ(tread.GetUploadCount(), 1u);
    EXPECT_FALSE(tread.IsDirty());

    // A corner marks the 3 x 3 block from the cell's upper-left neighbour, clipped to the grid.
    tread.SetCell(0, 0, 0.5f, 0.0f, 1.0f);
    tread.SetCell(3, 3, 0.5f, 0.0f, 1.0f);
    ASSERT_EQ(tread.GetChangedSegments().size(), 2u);
    const CComponentMask::SSegment& first = tread.GetChangedSegments()[0];
    const CComponentMask::SSegment& second = tread.GetChangedSegments()[1];
    EXPECT_EQ((std::vector<uint32_t>{first.x, first.y, first.width, first.height}),
              (std::vector<uint32_t>{0, 0, 3, 3}));
    EXPECT_EQ((std::vector<uint32_t>{second.x, second.y, second.width, second.height}),
              (std::vector<uint32_t>{2, 2, 2, 2}));
    frame();
    frame();
    EXPECT_EQ(tread.GetUploadCount(), 2u);
    EXPECT_TRUE(tread.GetChangedSegments().empty());

    // A swept row marks its playable segment only when a cell changed.
    tread.UpdateRow(1);
    ASSERT_EQ(tread.GetChangedSegments().size(), 1u);
    EXPECT_EQ(tread.GetChangedSegments()[0].x, 1u);
    EXPECT_EQ(tread.GetChangedSegments()[0].y, 1u);
    EXPECT_EQ(tread.GetChangedSegments()[0].width, 2u);
    EXPECT_EQ(tread.GetChangedSegments()[0].height, 1u);
    // Once the row is full again, a sweep of it changes and marks nothing.
    for (int day = 0; day < 40; ++day)
        tread.UpdateRow(1);
    frame();
    tread.UpdateRow(1);
    EXPECT_FALSE(tread.IsDirty());
    EXPECT_EQ(tread.GetUploadCount(), 3u);

    // So many changes in one frame go up as the whole texture, still once.
    for (int i = 0; i < 300; ++i)
        tread.SetCell(i % 4, (i / 4) % 4, 0.5f, 0.0f, 1.0f);
    EXPECT_TRUE(tread.IsWholeChanged());
    frame();
    EXPECT_EQ(tread.GetUploadCount(), 4u);
    EXPECT_FALSE(tread.IsWholeChanged());
}

TEST_F(MaskTest, RecordRoundTripsThroughTheTextureAndRefusesAnotherGrid)
{
    CTexture2* cover = MakeMaskTexture(u"Cover");
    CEntityLocal* local = MakeMap();
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    CComponentMask& tread = local->GetMaskTread();
    CComponentMask& plow = local->GetMaskPlow();
    tread.SetCell(1, 1, 0.125f, 0.0f, 1.0f);
    plow.SetCell(2, 2, 0.875f, 0.0f, 1.0f);
    tread.OnEvent(kGameMessageDay, nullptr);
    for (int minute = 0; minute < 700; ++minute)
        tread.OnEvent(kGameMessageMinute, nullptr);
    const std::vector<float> treadCells(tread.GetValues().begin(), tread.GetValues().end());
    const std::vector<float> plowCells(plow.GetValues().begin(), plow.GetValues().end());
    const std::vector<uint8_t> record = Save(*local);

    local->OnEvent(kGameMessagePreSimulationBegin, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(Load(*local, record));
    EXPECT_EQ(TextureCells(*cover), treadCells);
    EXPECT_EQ(std::vector<float>(plow.GetValues().begin(), plow.GetValues().end()), plowCells);
    EXPECT_TRUE(tread.IsWholeChanged());
    // The sweep goes on where it was: the saved record is the same again.
    EXPECT_EQ(Save(*local), record);

    // A mask of another grid than the map's does not fit it.
    CVectorWriter writer;
    tread.OnEvent(kGameMessageWrite, &writer);
    std::vector<uint8_t> bytes = writer.data;
    const uint32_t side = 2, count = 16;
    std::memcpy(bytes.data() + 20, &side, 4);
    std::memcpy(bytes.data() + 24, &side, 4);
    std::memcpy(bytes.data() + 28, &count, 4);
    CMemoryReader reader(bytes.data(), bytes.size());
    CStreamFormReadScope scope;
    tread.OnEvent(kGameMessageRead, &reader);
    EXPECT_TRUE(HasSavedGameReadFailed());
    EXPECT_EQ(TakeLog(u"mask record out of range"), 1u);
    EXPECT_EQ(TextureCells(*cover), treadCells);
}

TEST_F(MaskTest, PathsStayBareAndFieldsKeepTheirFurrows)
{
    CEntityLocal* local = MakeMap();
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    auto* global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
    auto* paths = MakeEntity<CMaskTestConstruction>(u"Entity:Construction:Path", u"Tarvion/Entity/Path/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Tarvion/Entity/Farm/Entity");
    auto* crop = MakeEntity<CMaskTestCrop>(u"Entity:Vegetal:Plant", u"Tarvion/Entity/Crop/Entity");
    const uint16_t path = paths->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t field = farms->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t fallow = farms->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(path, kNoInstanceId);
    ASSERT_NE(field, kNoInstanceId);
    ASSERT_NE(fallow, kNoInstanceId);
    farms->SetTarget(field, MakeInstanceHandle(crop->GetEntityTypeId(), kNoInstanceId));
    // Row 1 of the playable square: column 1 a path, column 2 a wall; row 2: a sown field, then
    // a field without a crop.
    std::vector<uint32_t>& objects = local->GetOccupancyLayer(kOccupancyObjects);
    std::vector<uint32_t>& areas = local->GetOccupancyLayer(kOccupancyAreas);
    objects[1 + 1 * 4] = paths->GetInstanceHandle(path);
    areas[1 + 2 * 4] = farms->GetInstanceHandle(field);
    areas[2 + 2 * 4] = farms->GetInstanceHandle(fallow);

    CComponentMask& tread = local->GetMaskTread();
    SetMaskTestBool(paths->location.NavigableProperty(), true);
    for (int32_t column = 1; column <= 2; ++column)
        tread.SetCell(column, 1, 0.5f, 0.5f, 0.5f);
    for (int day = 0; day < 40; ++day)
        tread.UpdateRow(1);
    EXPECT_EQ(tread.GetCell(1, 1), 0.05f);
    EXPECT_EQ(tread.GetCell(2, 1), 1.0f);
    // A construction that is no path lets the grass grow.
    SetMaskTestBool(paths->location.NavigableProperty(), false);
    tread.UpdateRow(1);
    EXPECT_FLOAT_EQ(tread.GetCell(1, 1), 0.925f * 0.05f + 0.0825f);

    // Out of season the sown field fades to 0.25 like the fallow one; in season it holds.
    CComponentMask& plow = local->GetMaskPlow();
    for (int32_t column = 1; column <= 2; ++column)
        plow.SetCell(column, 2, 1.0f, 1.0f, 1.0f);
    plow.SetCell(1, 1, 1.0f, 1.0f, 1.0f);
    global->MonthProperty().SetIndex(0);
    plow.UpdateRow(2);
    plow.UpdateRow(1);
    EXPECT_EQ(plow.GetCell(1, 2), 1.0f);
    EXPECT_FLOAT_EQ(plow.GetCell(2, 2), 0.945f);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 1), 0.945f);
    global->MonthProperty().SetIndex(8);
    for (int period = 0; period < 30; ++period)
    {
        plow.UpdateRow(2);
        plow.UpdateRow(1);
    }
    EXPECT_EQ(plow.GetCell(1, 2), 0.25f);
    EXPECT_EQ(plow.GetCell(2, 2), 0.25f);
    EXPECT_EQ(plow.GetCell(1, 1), 0.0f);
}
