// What the plant and seeding tests share: the real vegetation node types with their factories,
// a `State:Game` whose random table and "Speed" the simulation reads, the global entity whose
// month the plants read, species made under "/Tarvion/Entity/Local/Vegetal", the entity's saved
// record through memory, and a log capture that fails any test leaving a warning untaken.
#pragma once

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Control.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/world/World.h"
#include "tests/support/EngineReset.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

/// A node or property name as plain text for failure messages.
inline std::string PlantText(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class PlantTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterUiControlTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateEntityVegetalPlantNode, true);
        RegisterNodeType(u"Entity:Vegetal:Bush", u"", &CreateEntityVegetalBushNode, true);
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateEntityVegetalTreeNode, true);
        RegisterNodeType(u"Entity:Grass", u"", &CreateEntityGrassNode, true);
        ClearEntityTypeTable();
        InstallStreamForms();
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
        m_Localization = CreateNode(CName(u"System:Localization"), CName(u"Localization"), m_Root);
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"Game"), m_Root);
        Game()->SeedProperty().Set(12345);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root);
        RegisterNodeType(u"Entity:Local", u"", &CreateEntityLocalNode, true);
        m_Local = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), m_Root);
        ASSERT_NE(Local(), nullptr);
        // A flat 40 x 40 grid whose middle 32 x 32 is playable.
        Local()->SizeProperty().Set(U32X2{32, 40});
        Local()->SetState(kStateEnabled);
        Local()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }

    void TearDown() override
    {
        m_Species.clear();
        m_Local.Release();
        m_Global.Release();
        m_Game.Release();
        m_Localization.Release();
        m_Root.Release();
        DestroyEngineTree();
        UnregisterUiControlTypes();
        ClearEntityTypeTable();
        ClearStateTable();
        SetCurrentStateIdSource(nullptr);
        SetPoolRecordForms({});
        SetByteRecordForms({});
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Log.ExpectNoUntakenWarnings();
    }

    CStateGame* Game() { return m_Game.As<CStateGame>(); }
    CEntityGlobal* Global() { return m_Global.As<CEntityGlobal>(); }
    CEntityLocal* Local() { return m_Local.As<CEntityLocal>(); }

    /// Places an instance at a cell's centre of the local map; its id, or 0xFFFF when refused.
    template <class TEntity>
    static uint16_t Place(TEntity& entity, uint32_t column, uint32_t row)
    {
        return entity.GetLocation().SpawnAt(static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f, 0.0f,
                                            FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    }

    /// A species of the type under "/Tarvion/Entity/Local/Vegetal/<name>", enabled and set up for
    /// a game (message 1) with the given capacity.
    template <class TEntity>
    TEntity* Species(const char16_t* type, const std::u16string& name, uint32_t countLimit = 64)
    {
        const std::u16string path = u"Tarvion/Entity/Local/Vegetal/" + name;
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Species.push_back(node);
        auto* entity = node.As<TEntity>();
        if (entity == nullptr)
            return nullptr;
        entity->CountLimitProperty().Set(countLimit);
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    CEntityVegetal* Vegetal(const char16_t* type, const std::u16string& name, uint32_t countLimit = 64)
    {
        return Species<CEntityVegetal>(type, name, countLimit);
    }

    /// The value the draw after `ahead` more draws of the random table gives.
    float NextDraw(uint32_t ahead = 0)
    {
        return Game()->GetRandomTable()[(Game()->GetRandomCursor() + ahead) % kRandomTableSize];
    }

    /// The entity's saved record (game message 6).
    static std::vector<uint8_t> Save(CEntity& entity) { return SaveEntityRecord(entity); }
    /// Clears the entity (3) and reads the record back (4, then 5); answers whether it read.
    static bool Load(CEntity& entity, const std::vector<uint8_t>& record)
    {
        return LoadEntityRecord(entity, record, kSavedGameVersion);
    }

    CLogCapture m_Log;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Localization;
    CHandle m_Global;
    CHandle m_Local;
    std::vector<CHandle> m_Species;
};
