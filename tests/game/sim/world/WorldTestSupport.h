// What the world tests share: a `State:Game` whose random table and calendar the world reads,
// the world singletons as the game registers them, a local map over two small height grids that
// a test writes, saving and loading an entity's record through memory, and a log capture that
// fails any test leaving a warning untaken.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/main/Engine.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/ui/Control.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/World.h"
#include "tests/support/EngineReset.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class WorldTest : public testing::Test
{
protected:
    /// The pixel format of 32-bit float texels.
    static constexpr uint32_t kR32F = 24;

    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterUiControlTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        // The height grids the maps read: textures and heightmaps, which the render module
        // brings in the program.
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        RegisterNodeType(u"Shape:Heightmap", u"", FindRenderNodeFactory(u"Shape:Heightmap"), true).Release();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateEntityLocalNode, true);
        RegisterNodeType(u"Entity:Region", u"", &CreateEntityRegionNode, true);
        ClearEntityTypeTable();
        InstallStreamForms();
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"Game"), m_Root);
        Game()->SeedProperty().Set(12345);
        SetGameRandomSource([] {
            auto* game = s_Game.As<CStateGame>();
            return game != nullptr ? game->DrawRandom() : 0.0f;
        });
        s_Game = m_Game;
    }

    void TearDown() override
    {
        SetGameRandomSource(nullptr);
        s_Game.Release();
        m_Nodes.clear();
        m_Game.Release();
        m_Root.Release();
        DestroyEngineTree();
        UnregisterUiControlTypes();
        ClearEntityTypeTable();
        ClearStateTable();
        SetPoolRecordForms({});
        SetByteRecordForms({});
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Log.ExpectNoUntakenWarnings();
    }

    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    CNode* Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    /// A float texture of side x side texels holding the values row by row.
    CTexture2* MakeGrid(const char16_t* path, uint32_t side, const std::vector<float>& values)
    {
        auto* texture = dynamic_cast<CTexture2*>(Make(u"Texture2", path));
        texture->SizeProperty().Set(U32X2{side, side});
        texture->PixelFormatProperty().SetIndex(kR32F);
        std::vector<uint8_t> bytes(values.size() * sizeof(float));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        texture->BufferProperty().Set(bytes);
        // Without a render device the texture stays on the CPU, which is all the map reads.
        TakeLog(u"can't be created");
        return texture;
    }

    /// The local map at "/Tarvion/Entity/Local" with a playable side inside a grid of `side`,
    /// heights and water from the two grids (0..1) over the height range, enabled.
    CEntityLocal* MakeLocal(uint32_t playable, uint32_t side, const std::vector<float>& terrain,
                            const std::vector<float>& water, F32X3 range)
    {
        CTexture2* terrainImage = MakeGrid(u"Tarvion/Entity/Local/TerrainImage", side, terrain);
        CTexture2* waterImage = MakeGrid(u"Tarvion/Entity/Local/WaterImage", side, water);
        auto* terrainShape =
            dynamic_cast<CShapeHeightmap*>(Make(u"Shape:Heightmap", u"Tarvion/Entity/Local/Land/Terrain"));
        auto* waterShape = dynamic_cast<CShapeHeightmap*>(Make(u"Shape:Heightmap", u"Tarvion/Entity/Local/Land/Water"));
        terrainShape->TextureProperty().SetNode(terrainImage->GetHandle());
        waterShape->TextureProperty().SetNode(waterImage->GetHandle());
        auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
        local->SizeProperty().Set(U32X2{playable, side});
        local->HeightRangeProperty().Set(range);
        local->TerrainHeightProperty().SetNode(terrainShape->GetHandle());
        local->WaterHeightProperty().SetNode(waterShape->GetHandle());
        local->SetState(kStateEnabled);
        return local;
    }

    /// The entity's saved record (game message 6).
    static std::vector<uint8_t> Save(CEntityBase& entity) { return SaveEntityRecord(entity); }
    /// Clears the entity (3) and reads the record back (4, then 5); answers whether the read
    /// succeeded.
    static bool Load(CEntityBase& entity, const std::vector<uint8_t>& record)
    {
        return LoadEntityRecord(entity, record, kSavedGameVersion);
    }

    /// The value the draw after `ahead` more draws of the random table gives.
    float NextDraw(uint32_t ahead = 0)
    {
        return Game()->GetRandomTable()[(Game()->GetRandomCursor() + ahead) % kRandomTableSize];
    }

    size_t TakeLog(const std::u16string& part) { return m_Log.Take(part); }

    CLogCapture m_Log;
    CHandle m_Root;
    CHandle m_Game;
    std::vector<CHandle> m_Nodes;
    static inline CHandle s_Game;
};
