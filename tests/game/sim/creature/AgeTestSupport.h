// What the age and trait-attribute tests share: a world of definitions whose random draws the
// test sets, trait definitions found by name, a `State:Game` stand-in that answers "Speed" and
// "Difficulty", and a component that records the age reports an entity hears.
#pragma once

#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/WillLeave.h"
#include "tests/game/entity/DefinitionTestSupport.h"

#include <cfloat>
#include <utility>
#include <vector>

/// Records the age reports (30 and 31) an entity's instances hear, in order.
class CAgeReportProbe : public CComponent
{
public:
    CAgeReportProbe() : CComponent(u"AgeProbe", 60) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second) override
    {
        if (code == kInstanceMessageAged || code == kInstanceMessageAgeStage)
            reports.push_back({id, code, *reinterpret_cast<const CAgeChange*>(second)});
        return true;
    }
    struct CReport
    {
        uint16_t id;
        uint32_t code;
        CAgeChange change;
    };
    std::vector<CReport> reports;
};

class AgeWorldTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        // Bare entities of the animal types: the tests attach the age they measure themselves,
        // which the animal classes would hold already.
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Animal:Dead", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Will:Leave", u"", &CreateNewNode<CEntityWillLeave>, true);
        Entity(u"Entity:Global", u"Global/Entity");
        m_Game = CreateNode(CName(u"Group"), CName(u"GameSettings"), m_Root);
        m_Game.As<CNode>()->AddProperty(&m_Speed);
        m_Game.As<CNode>()->AddProperty(&m_Difficulty);
        GameNode() = m_Game;
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? GameNode() : CHandle(); });
    }
    void TearDown() override
    {
        if (CNode* game = m_Game.As<CNode>())
        {
            game->RemoveProperty(&m_Difficulty);
            game->RemoveProperty(&m_Speed);
        }
        GameNode() = CHandle();
        m_Game.Release();
        SetGameStateSlotSource(nullptr);
        DefinitionTest::TearDown();
    }

    static CHandle& GameNode()
    {
        static CHandle node;
        return node;
    }

    /// A trait definition found by name in the category "Trait".
    CEntityTrait* TraitDef(const std::u16string& name)
    {
        auto* trait = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/" + name + u"/Entity");
        Def(u"Group:File", u"Trait/List/" + name);
        return trait;
    }
    /// The next draws of the random table, in order.
    static void SetDraws(std::initializer_list<float> draws) { Draws().assign(draws.begin(), draws.end()); }

    CPropertyU32 m_Speed{u"Speed", 0, 2, 0, 0};
    CPropertyU32 m_Difficulty{u"Difficulty", 0, 3, 0, 0};
    CHandle m_Game;
};
