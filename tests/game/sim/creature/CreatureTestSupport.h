// What the creature tests share: the real living and dead human entities under
// "/Tarvion/Entity/Human", a `State:Game` whose random table the simulation draws from, saving
// and loading an entity's record through memory, and a log capture that fails any test leaving
// a warning or an error untaken.
#pragma once

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Control.h"
#include "engine/ui/Localization.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Creature.h"
#include "tests/support/EngineReset.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

/// The draws a living human's attributes take from the random table when it is made, between
/// the seed's draw (kind 2) and the name's (kind 47): four for the threshold trait of each of
/// Fitness, Intelligence, Will, Skill and Charisma, and three more for the age of one made from
/// nothing.
inline constexpr uint32_t kBirthAttributeDraws = 20;
inline constexpr uint32_t kSpawnAttributeDraws = kBirthAttributeDraws + 3;

class CreatureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        // The controls come with System:Ui, which these tests do without.
        RegisterUiControlTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CEntityHumanAlive>, true);
        RegisterNodeType(u"Entity:Human:Dead", u"", &CreateNewNode<CEntityHumanDead>, true);
        ClearEntityTypeTable();
        InstallStreamForms();
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
        // The localized string types come with the localization system.
        m_Localization = CreateNode(CName(u"System:Localization"), CName(u"Localization"), m_Root);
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
        m_Defs.clear();
        m_AliveNode.Release();
        m_DeadNode.Release();
        m_Game.Release();
        m_Localization.Release();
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

    CEntityHumanAlive* Alive() { return m_AliveNode.As<CEntityHumanAlive>(); }
    CEntityHumanDead* Dead() { return m_DeadNode.As<CEntityHumanDead>(); }
    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    /// The value the draw after `ahead` more draws of the random table gives.
    float NextDraw(uint32_t ahead = 0)
    {
        return Game()->GetRandomTable()[(Game()->GetRandomCursor() + ahead) % kRandomTableSize];
    }

    /// A node of the type at the path under "/Tarvion/Entity/Human" (folders made as groups).
    CNode* Def(const char16_t* type, const std::u16string& path)
    {
        const std::u16string full = u"Tarvion/Entity/Human/" + path;
        CHandle node = CreateNodeAtPath(CName(type), CName(full.c_str()), m_Root);
        m_Defs.push_back(node);
        return node.As<CNode>();
    }
    /// The humans' "Name" list.
    void NameList(const std::vector<std::u16string>& names)
    {
        auto* list = dynamic_cast<CStringLocalizationVector*>(Def(u"String:Localization:Vector", u"Localization/Name"));
        ASSERT_NE(list, nullptr);
        list->ListProperty().Set(names);
    }
    /// A panel sheet under "/Ui" with children of the given types and names.
    CNode* Sheet(const char16_t* name, std::initializer_list<std::pair<const char16_t*, const char16_t*>> children)
    {
        const std::u16string path = std::u16string(u"Ui/") + name;
        CHandle sheet = CreateNodeAtPath(CName(u"Group"), CName(path.c_str()), m_Root);
        m_Defs.push_back(sheet);
        for (const auto& [type, child] : children)
            CreateNode(CName(type), CName(child), sheet);
        return sheet.As<CNode>();
    }

    /// The entity's saved record (game message 6).
    static std::vector<uint8_t> Save(CEntity& entity) { return SaveEntityRecord(entity); }
    /// Clears the entity (3) and reads the record back (4, then 5) as a saved game of the
    /// version would; answers whether the read succeeded.
    static bool Load(CEntity& entity, const std::vector<uint8_t>& record, uint32_t version = kSavedGameVersion)
    {
        return LoadEntityRecord(entity, record, version);
    }

    /// Takes the lines logged so far that contain the part; answers how many.
    size_t TakeLog(const std::u16string& part) { return m_Log.Take(part); }

    CLogCapture m_Log;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Localization;
    CHandle m_AliveNode;
    CHandle m_DeadNode;
    std::vector<CHandle> m_Defs;
};
