// What the tests of the animals' herding, idle choice and hunger share: the real animal entities
// on the creatures' small flat map, the behaviour entities they start (kept, as the game's
// factories keep them), and trait definitions found by name.
#pragma once

#include "game/sim/behavior/ActorAnimal.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Herd.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/NutritionAnimal.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>
#include <string>
#include <vector>

class AnimalLifeTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CEntityAnimalWild>, true);
        RegisterNodeType(u"Entity:Animal:Livestock", u"", &CreateNewNode<CEntityAnimalLivestock>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Behavior:Herd", u"", &CreateBehaviorNode<CEntityBehaviorHerd>, true);
        RegisterNodeType(u"Entity:Behavior:Nutrition:Animal", u"", &CreateBehaviorNode<CEntityBehaviorNutritionAnimal>,
                         true);
        RegisterNodeType(u"Entity:Behavior:Follow", u"", &CreateBehaviorNode<CEntityBehaviorFollow>, true);
        RegisterNodeType(u"Entity:Behavior:Wander", u"", &CreateBehaviorNode<CEntityBehaviorWander>, true);
        RegisterNodeType(u"Entity:Behavior:Flee", u"", &CreateBehaviorNode<CEntityBehaviorFlee>, true);
        RegisterNodeType(u"Entity:Behavior:MoveAround", u"", &CreateBehaviorNode<CEntityBehaviorMoveAround>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateBehaviorNode<CEntityBehaviorWait>, true);
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateBehaviorNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateBehaviorNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateBehaviorNode<CEntityBehaviorMove>, true);
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateBehaviorNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>, true);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root);
    }
    void TearDown() override
    {
        m_Nodes.clear();
        m_Global.Release();
        CreatureTest::TearDown();
    }

    /// A node of the type at the path under "/Tarvion/Entity", enabled (an entity sized for a new game).
    CNode* Node(const char16_t* type, const std::u16string& path, uint32_t countLimit = 0)
    {
        const std::u16string full = u"Tarvion/Entity/" + path;
        CHandle node = CreateNodeAtPath(CName(type), CName(full.c_str()), m_Root);
        m_Nodes.push_back(node);
        if (auto* entity = dynamic_cast<CEntity*>(node.As<CNode>()))
        {
            entity->SetState(kStateEnabled);
            if (countLimit != 0)
                entity->CountLimitProperty().Set(countLimit);
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
        return node.As<CNode>();
    }
    /// The behaviour entities the animals start.
    void MakeBehaviors()
    {
        for (const char16_t* type : {u"Herd", u"Nutrition:Animal", u"Follow", u"Wander", u"Flee", u"MoveAround",
                                     u"Wait", u"Stand", u"Goto", u"Move", u"Route", u"Sequence:Loop"})
            Node((std::u16string(u"Entity:Behavior:") + type).c_str(), std::u16string(u"Behavior/") + type);
    }
    /// A trait definition of the category "Trait", found by name.
    CEntityTrait* TraitDef(const std::u16string& name)
    {
        Node(u"Group:File", u"Trait/List/" + name);
        return dynamic_cast<CEntityTrait*>(Node(u"Entity:Trait", u"Trait/List/" + name + u"/Entity"));
    }
    /// The player's faction on a ready local map, under a sun at its height (Sun moves it): for
    /// the groups that work only while their people know how and there is daylight.
    void MakePlayerMapInDaylight()
    {
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Local:Ready", u"", &CreateEntityLocalNode, true);
        m_Faction = dynamic_cast<CEntityFaction*>(Node(u"Entity:Faction", u"Faction", 4));
        ASSERT_TRUE(m_Faction != nullptr && m_Faction->EnsurePlayerInstance());
        m_Nodes.push_back(CreateNodeAtPath(CName(u"Entity:Local:Ready"), CName(u"Tarvion/World/Ready"), m_Root));
        GetEntityLocal()->SetMapReady(true);
        m_Sun = CreateNodeAtPath(CName(u"F32"), CName(u"Tarvion/Environment/Light/Sun/HorizonValue"), m_Root);
        m_Nodes.push_back(m_Sun);
        Sun(1.0f);
    }
    void Sun(float horizon) { m_Sun.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyF32>()->Set(horizon); }
    /// A species node of the type.
    template <class TEntity>
    TEntity* Species(const char16_t* type, const char16_t* name)
    {
        return dynamic_cast<TEntity*>(Node(type, std::u16string(u"Animal/") + name));
    }
    /// An animal standing at the cell's centre, of the given height.
    static uint16_t At(CEntityAnimalWild& entity, uint32_t col, uint32_t row, float height = 1.0f)
    {
        const uint16_t id = entity.GetLocation().SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                                         kNoInstanceHandle, kNoInstanceHandle);
        if (id != kNoInstanceId)
            SetHeight(entity, id, height);
        return id;
    }
    static void SetHeight(CEntityAnimalWild& entity, uint16_t id, float height)
    {
        CComponentHeight& component = entity.GetHeight();
        const float full = component.GetEffectiveScale() * component.GetRawCapacity(id);
        component.AddLevel(id, height / full - component.GetLevel(id));
    }

    CHandle m_Global;
    std::vector<CHandle> m_Nodes;
    CHandle m_Sun;
    CEntityFaction* m_Faction = nullptr;
};
