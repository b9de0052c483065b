// What the creature tests share: the real living and dead human entities under
// "/Tarvion/Entity/Human", a small flat local map for them to stand on (a location refuses an
// instance it cannot place), a `State:Game` whose random table the simulation draws from, saving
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
#include "game/sim/location/LocationMap.h"
#include "tests/game/sim/world/FlatLocal.h"
#include "tests/support/EngineReset.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NarrowText.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

/// The draws the sex takes when an instance is made without a search for parents (a birth, or
/// one made from nothing whose age leaves no older stage to find them in): the sex, then three
/// for the strength of its "Male" or "Female" trait. A body keeps the sex and draws only the three.
inline constexpr uint32_t kSexDraws = 4;
inline constexpr uint32_t kBodySexDraws = 3;
/// The draws a living human's attributes take from the random table when it is made, between
/// the seed's draw (kind 2) and the name's (kind 47): the stamina's start level, four for the
/// threshold trait of each of Fitness, Intelligence, Will, Skill and Charisma, the sex's, and
/// three more for the age of one made from nothing.
inline constexpr uint32_t kBirthAttributeDraws = 21 + kSexDraws;
inline constexpr uint32_t kSpawnAttributeDraws = kBirthAttributeDraws + 3;
/// The draws placing a living human on the fixture's untrodden land takes: the person wears the
/// cell's ground cover, and the wear spreads to each of the cell's eight neighbours by a draw.
inline constexpr uint32_t kTreadDraws = 8;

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
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CFlatLocal>, true);
        m_Map = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/World/Local"), m_Root);
        Map()->SizeProperty().Set(U32X2{kPlayable, kSide});
        Map()->ClearOccupancyLayers();
        Map()->ComputeSlopeGrid();
        g_CreatureMap = Map();
        SetLocationMapSource(
            [](uint32_t kind) -> CEntityMap* { return kind == kLocationKindLocal ? g_CreatureMap : nullptr; });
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
        m_Made.clear();
        m_Defs.clear();
        m_AliveNode.Release();
        m_DeadNode.Release();
        SetLocationMapSource(nullptr);
        g_CreatureMap = nullptr;
        m_Map.Release();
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
    CFlatLocal* Map() { return m_Map.As<CFlatLocal>(); }

    /// Makes an instance of the entity on the first free cell of the land, taking the creator
    /// (a mother for a birth, a person for a body); its id, or 0xFFFF when refused. The place is
    /// given with its angle, so placing draws nothing from the random table.
    static uint16_t SpawnOnLand(CEntity& entity, uint32_t creator = kNoInstanceHandle)
    {
        CComponentLocation* location = CComponentLocation::Of(&entity);
        if (location == nullptr)
            return kNoInstanceId;
        for (uint32_t row = kFirstCell; row < kFirstCell + kPlayable - 2; ++row)
            for (uint32_t column = kFirstCell; column < kFirstCell + kPlayable - 2; ++column)
            {
                const float x = static_cast<float>(column) + 0.5f;
                const float y = static_cast<float>(row) + 0.5f;
                if (location->CanPlaceAt(kNoInstanceId, x, y, 0.0f))
                    return location->SpawnAt(x, y, 0.0f, FLT_MAX, creator, kNoInstanceHandle);
            }
        return kNoInstanceId;
    }
    /// A living human made from nothing, or born to the creator.
    uint16_t SpawnPerson(uint32_t creator = kNoInstanceHandle) { return SpawnOnLand(*Alive(), creator); }

    /// The value the draw after `ahead` more draws of the random table gives.
    float NextDraw(uint32_t ahead = 0)
    {
        return Game()->GetRandomTable()[(Game()->GetRandomCursor() + ahead) % kRandomTableSize];
    }

    /// An enabled entity of the type at the path under the root with the count limit, its
    /// instances made (game message 1); null when the type makes no such entity.
    template <class TEntity>
    TEntity* Make(const char16_t* type, const char16_t* path, uint32_t limit)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Made.push_back(node);
        auto* entity = node.As<TEntity>();
        if (entity == nullptr)
            return nullptr;
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(limit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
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

    /// The map is 32 cells a side, of which the centred 24 are playable; people stand on the
    /// inner ones, off the playable area's outermost ring.
    static constexpr uint32_t kSide = 32;
    static constexpr uint32_t kPlayable = 24;
    static constexpr uint32_t kFirstCell = (kSide - kPlayable) / 2 + 1;

    static inline CEntityMap* g_CreatureMap = nullptr;
    CLogCapture m_Log;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Map;
    CHandle m_Localization;
    CHandle m_AliveNode;
    CHandle m_DeadNode;
    std::vector<CHandle> m_Defs;
    /// The entities Make made, released before the definitions.
    std::vector<CHandle> m_Made;
};
