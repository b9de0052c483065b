// What the creature tests share: the real living and dead human entities under
// "/Tarvion/Entity/Human", a `State:Game` whose random table the simulation draws from, saving
// and loading an entity's record through memory, and a log capture that fails any test leaving
// a warning or an error untaken.
#pragma once

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Creature.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class CreatureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CEntityHumanAlive>, true);
        RegisterNodeType(u"Entity:Human:Dead", u"", &CreateNewNode<CEntityHumanDead>, true);
        ClearEntityTypeTable();
        InstallStreamForms();
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"Game"), m_Root);
        Game()->SeedProperty().Set(12345);
        m_AliveNode = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/Human/Alive"), m_Root);
        m_DeadNode = CreateNodeAtPath(CName(u"Entity:Human:Dead"), CName(u"Tarvion/Entity/Human/Dead"), m_Root);
        for (CEntity* entity : {static_cast<CEntity*>(Alive()), static_cast<CEntity*>(Dead())})
        {
            entity->SetState(kStateEnabled);
            entity->CountLimitProperty().Set(16);
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
    }

    void TearDown() override
    {
        m_AliveNode.Release();
        m_DeadNode.Release();
        m_Game.Release();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
        ClearStateTable();
        SetPoolRecordForms({});
        SetByteRecordForms({});
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        GatherLog();
        for (const CLogCapture::SLine& line : m_Pending)
            if (line.level == kLogWarning || line.level == kLogError)
                ADD_FAILURE() << "untaken log line: " << Narrow(line.text);
    }

    CEntityHumanAlive* Alive() { return m_AliveNode.As<CEntityHumanAlive>(); }
    CEntityHumanDead* Dead() { return m_DeadNode.As<CEntityHumanDead>(); }
    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    /// The value the next draw of the random table gives.
    float NextDraw() { return Game()->GetRandomTable()[Game()->GetRandomCursor() % kRandomTableSize]; }

    /// The entity's saved record (game message 6).
    static std::vector<uint8_t> Save(CEntity& entity)
    {
        CVectorWriter writer;
        entity.OnEvent(kGameMessageWrite, &writer, kNoInstanceHandle);
        return writer.data;
    }
    /// Clears the entity (3) and reads the record back (4, then 5) as a saved game of the
    /// version would; answers whether the read succeeded.
    static bool Load(CEntity& entity, const std::vector<uint8_t>& record, uint32_t version = kSavedGameVersion)
    {
        entity.OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
        CMemoryReader reader(record.data(), record.size());
        CStreamFormReadScope scope;
        SetSavedGameReadVersion(version);
        entity.OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
        const bool read = !HasSavedGameReadFailed();
        entity.OnEvent(kGameMessageLoaded, &reader, kNoInstanceHandle);
        SetSavedGameReadVersion(0);
        return read;
    }

    /// Takes the lines logged so far that contain the part; answers how many.
    size_t TakeLog(const std::u16string& part)
    {
        GatherLog();
        const size_t before = m_Pending.size();
        std::erase_if(m_Pending,
                      [&](const CLogCapture::SLine& line) { return line.text.find(part) != std::u16string::npos; });
        return before - m_Pending.size();
    }

    void GatherLog()
    {
        m_Log.Pump();
        m_Pending.insert(m_Pending.end(), m_Log.Lines().begin(), m_Log.Lines().end());
        m_Log.Clear();
    }

    CLogCapture m_Log;
    std::vector<CLogCapture::SLine> m_Pending;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_AliveNode;
    CHandle m_DeadNode;
};
