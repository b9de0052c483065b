// What the location tests share: a real local map (a small grid whose heights and water a test
// sets cell by cell), entities of the kinds the placement rules tell apart, each with the
// location class under test, and a `State:Game` whose random table the placements draw from.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/Image.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/Location.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "tests/support/EngineReset.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NarrowText.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/// The local map with heights held per cell, so that a test sets each cell's ground and water.
class CTestLocal : public CEntityLocal
{
public:
    using CEntityLocal::CEntityLocal;

    float SampleHeight(float x, float y) override { return GetCellHeight(int32_t(x), int32_t(y)); }
    float GetCellHeight(int32_t column, int32_t row) override { return At(ground, column, row, 10.0f); }
    float SampleWaterHeight(float x, float y) override { return GetCellWaterHeight(int32_t(x), int32_t(y)); }
    float GetCellWaterHeight(int32_t column, int32_t row) override { return At(water, column, row, 0.0f); }

    void SetGround(uint32_t column, uint32_t row, float height) { ground[column + row * GetSide()] = height; }
    void SetWater(uint32_t column, uint32_t row, float height) { water[column + row * GetSide()] = height; }

    std::vector<float> ground;
    std::vector<float> water;

private:
    float At(const std::vector<float>& grid, int32_t column, int32_t row, float otherwise)
    {
        const size_t at = size_t(column) + size_t(row) * GetSide();
        return IsOnGrid(column, row) && at < grid.size() ? grid[at] : otherwise;
    }
};

/// An entity that stands on the map with a location of the class given.
template <class TLocation>
class TLocatedEntity : public CEntity
{
public:
    explicit TLocatedEntity(const char16_t* name) : CEntity(name) {}
    ~TLocatedEntity() override { DetachEmbeddedComponents(*this, {&location}); }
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

    TLocation location;
};

/// A radius location in the objects' layer (as vegetation's are).
class CTestRadiusLocation : public CComponentLocationRadius
{
public:
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyObjects); }
};
/// A radius location of the region map that claims nothing.
class CTestRegionLocation : public CComponentLocationRadius
{
public:
    CTestRegionLocation() : CComponentLocationRadius(kLocationKindRegion) {}
    int32_t GetOccupancyLayer() override { return kOccupancyNone; }
};

using CFootprintEntity = TLocatedEntity<CComponentLocationFootprint>;
using CRadiusEntity = TLocatedEntity<CTestRadiusLocation>;
using CRegionEntity = TLocatedEntity<CTestRegionLocation>;

/// Counts what one kind of instance message an entity hears.
class CMessageCounter : public CComponent
{
public:
    explicit CMessageCounter(uint32_t kind = 90) : CComponent(u"Counter", kind) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord) override
    {
        heard.push_back({id, code});
        if (onMessage)
            onMessage(id, code);
        return true;
    }
    int Count(uint32_t code) const
    {
        int n = 0;
        for (const auto& [id, c] : heard)
            n += c == code;
        return n;
    }
    std::vector<std::pair<uint16_t, uint32_t>> heard;
    std::function<void(uint16_t, uint32_t)> onMessage;
};

class LocationTest : public testing::Test
{
protected:
    /// The grid is 32 cells a side, of which the centred 24 are playable (columns 4 to 27).
    static constexpr uint32_t kSide = 32;
    static constexpr uint32_t kPlayable = 24;

    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        ClearEntityTypeTable();
        InstallStreamForms();
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CTestLocal>, true);
        RegisterNodeType(
            u"Image", u"", [](const char16_t* name) -> CNode* { return new CImage(name); }, true);
        for (const char16_t* type : {u"Entity:Object", u"Entity:Construction:Structure", u"Entity:Vegetal:Bush",
                                     u"Entity:Heap", u"Entity:Pile"})
            RegisterNodeType(type, u"", &CreateNewNode<CFootprintEntity>, true);
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateNewNode<CRadiusEntity>, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateNewNode<CRadiusEntity>, true);
        RegisterNodeType(u"Entity:Animal", u"", &CreateNewNode<CRegionEntity>, true);
        RegisterNodeType(u"Entity:Location", u"", &CreateNewNode<CEntityLocation>, true);
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        RegisterNodeType(u"Entity:Area:Build", u"", &CreateNewNode<CEntityAreaBuild>, true);
        RegisterNodeType(u"Entity:Area:Storage", u"", &CreateNewNode<CEntityAreaStorage>, true);
        RegisterNodeType(u"Entity:Area:Chop", u"", &CreateNewNode<CEntityAreaChop>, true);
        m_Root = GetRootNode();
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"Game"), m_Root);
        Game()->SeedProperty().Set(12345);
        m_Map = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/World/Local"), m_Root);
        Map()->SizeProperty().Set(U32X2{kPlayable, kSide});
        Map()->ClearOccupancyLayers();
        Map()->ground.assign(kSide * kSide, 10.0f);
        Map()->water.assign(kSide * kSide, 0.0f);
        Map()->ComputeSlopeGrid();
        // The region map: a grid of the same size, for locations of the other kind.
        m_Region = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/World/Region"), m_Root);
        m_Region.As<CTestLocal>()->SizeProperty().Set(U32X2{kPlayable, kSide});
        g_TestMap = Map();
        g_TestRegion = m_Region.As<CTestLocal>();
        SetLocationMapSource(
            [](uint32_t kind) -> CEntityMap* { return kind == kLocationKindLocal ? g_TestMap : g_TestRegion; });
    }

    void TearDown() override
    {
        SetLocationMapSource(nullptr);
        g_TestMap = nullptr;
        g_TestRegion = nullptr;
        m_Nodes.clear();
        m_Region.Release();
        m_Map.Release();
        m_Game.Release();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
        ClearStateTable();
        SetPoolRecordForms({});
        SetByteRecordForms({});
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Log.ExpectNoUntakenWarnings();
    }

    CTestLocal* Map() { return m_Map.As<CTestLocal>(); }
    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    /// An entity of the type at "/Tarvion/Entity/<path>", enabled and created for a new game.
    template <class TEntity>
    TEntity* MakeEntity(const char16_t* type, const std::u16string& path, uint32_t countLimit = 64)
    {
        const std::u16string full = u"Tarvion/Entity/" + path;
        CHandle node = CreateNodeAtPath(CName(type), CName(full.c_str()), m_Root);
        m_Nodes.push_back(node);
        auto* entity = node.As<TEntity>();
        if (entity == nullptr)
            return nullptr;
        entity->SetState(kStateEnabled);
        // The planet keeps no instances.
        if constexpr (requires { entity->CountLimitProperty(); })
            entity->CountLimitProperty().Set(countLimit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// A node of the type at a path under the root.
    CNode* MakeNode(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    uint32_t Layer(int32_t layer, uint32_t column, uint32_t row)
    {
        return Map()->GetOccupancyLayer(uint32_t(layer))[column + row * kSide];
    }
    void SetLayer(int32_t layer, uint32_t column, uint32_t row, uint32_t handle)
    {
        Map()->GetOccupancyLayer(uint32_t(layer))[column + row * kSide] = handle;
    }
    /// The cells whose entry in a layer is the handle.
    std::vector<GridCell> CellsHeld(int32_t layer, uint32_t handle)
    {
        std::vector<GridCell> cells;
        for (uint32_t row = 0; row < kSide; ++row)
            for (uint32_t column = 0; column < kSide; ++column)
                if (Layer(layer, column, row) == handle)
                    cells.push_back({column, row});
        return cells;
    }

    /// The entity's saved record (game message 6).
    static std::vector<uint8_t> Save(CEntity& entity) { return SaveEntityRecord(entity); }
    /// Clears the entity and reads the record back; whether the read succeeded.
    static bool Load(CEntity& entity, const std::vector<uint8_t>& record)
    {
        return LoadEntityRecord(entity, record, kDefaultRecordVersion);
    }

    static inline CTestLocal* g_TestMap = nullptr;
    static inline CTestLocal* g_TestRegion = nullptr;
    CHandle m_Region;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Map;
    std::vector<CHandle> m_Nodes;
    CLogCapture m_Log;
};
