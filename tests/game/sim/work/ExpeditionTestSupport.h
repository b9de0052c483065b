// What the raid and trade tests share: the gathering tests' map and people (with skill, fitness,
// height and stamina, an actor and a carried storage), the player's people and a computer people
// whose trade pair offers Flint and wants Log (each with a pile species of ten to a pile and a
// trade component), the traits the parties use, the raid and trade groups, goals and tasks, and a
// random table the test fills draw by draw.
#pragma once

#include "game/sim/faction/Expedition.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/work/Raid.h"
#include "game/sim/work/Trade.h"
#include "tests/game/sim/ScriptedDrawsTestSupport.h"
#include "tests/game/sim/service/GatherTestSupport.h"

#include <initializer_list>
#include <string>

class ExpeditionTest : public GatherTest, public ScriptedDraws
{
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        StartDraws(kIdleDraw);
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Work:Raid", u"", &CreateKeptNode<CEntityWorkRaid>, true);
        RegisterNodeType(u"Entity:Work:Trade", u"", &CreateKeptNode<CEntityWorkTrade>, true);
        RegisterNodeType(u"Entity:Goal:Raid", u"", &CreateKeptNode<CEntityGoalRaid>, true);
        RegisterNodeType(u"Entity:Goal:Trade", u"", &CreateKeptNode<CEntityGoalTrade>, true);
        RegisterNodeType(u"Entity:Task:Raid", u"", &CreateKeptNode<CEntityTaskRaid>, true);
        RegisterNodeType(u"Entity:Task:Trade", u"", &CreateKeptNode<CEntityTaskTrade>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        // The parties stand on the region map, as flat as the local one.
        CTestLocal* region = m_Region.As<CTestLocal>();
        region->ClearOccupancyLayers();
        region->ground.assign(kSide * kSide, 10.0f);
        region->water.assign(kSide * kSide, 0.0f);
        region->ComputeSlopeGrid();
        for (const char16_t* name : {u"Fear", u"Wounded", u"Problem", u"ResourceLack", u"ToolAvailable", u"Leader",
                                     u"Baby", u"Pregnant", u"MemberLack"})
        {
            MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/" + std::u16string(name));
            MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/" + std::u16string(name) + u"/Entity");
        }

        m_Logs = Good(u"Log", 1.0f);
        m_Flint = Good(u"Flint", 0.1f);
        for (CComponentTrade* trade : {&m_LogTrade, &m_FlintTrade})
            trade->ScaleProperty().Set(1.0f);
        m_LogTrade.SetOwner(m_Logs);
        m_FlintTrade.SetOwner(m_Flint);

        m_Raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid", 8);
        m_Traders = MakeEntity<CEntityWorkTrade>(u"Entity:Work:Trade", u"Work/Trade", 8);
        m_RaidGoals = MakeEntity<CEntityGoalRaid>(u"Entity:Goal:Raid", u"Goal/Raid", 8);
        m_TradeGoals = MakeEntity<CEntityGoalTrade>(u"Entity:Goal:Trade", u"Goal/Trade", 8);
        m_RaidTasks = MakeEntity<CEntityTaskRaid>(u"Entity:Task:Raid", u"Task/Raid", 16);
        m_TradeTasks = MakeEntity<CEntityTaskTrade>(u"Entity:Task:Trade", u"Task/Trade", 16);
    }
    void TearDown() override
    {
        m_LogTrade.SetOwner(nullptr);
        m_FlintTrade.SetOwner(nullptr);
        StopDraws();
        GatherTest::TearDown();
    }

    /// A tradeable resource at "<name>/Entity" of the unit weight, with its pile species
    /// ("<name>/Pile/Entity") of ten to a pile.
    CEntityResource* Good(const std::u16string& name, float weight)
    {
        auto* resource = MakeEntity<CEntityResource>(u"Entity:Resource", name + u"/Entity");
        resource->WeightProperty().Set(weight);
        auto* piles = MakeEntity<CEntityPile>(u"Entity:Pile", name + u"/Pile/Entity", 16);
        piles->GetStorage().StorageResourceProperty().SetNode(resource->GetHandle());
        piles->GetStorage().StorageCountProperty().Set(10.0f);
        return resource;
    }
    static uint32_t Key(CEntityResource* resource)
    {
        return MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId);
    }
    CEntityTrait* Trait(const char16_t* name) { return FindTrait(CName(name), CName(u"Trait")); }

    uint32_t People() const { return m_Others->GetInstanceHandle(m_OtherPeople); }
    CComponentFactionResource& Pair() { return m_Others->GetTradeResources(); }
    /// v of the computer people: its seed as a fraction of 2^32.
    float PeopleSeed() const
    {
        return static_cast<float>(static_cast<double>(m_Others->GetInstanceSeed(m_OtherPeople)) / 4294967296.0);
    }

    /// A travelling group at home in the player's people, going to the computer people.
    uint16_t Party(CWorkRegion& groups)
    {
        const uint16_t row = groups.GetRegionLocation().SpawnAt(12.5f, 12.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
        if (row == kNoInstanceId)
            return row;
        groups.GetRegionLocation().SetContainer(row, m_Faction->GetInstanceHandle(0));
        groups.SetTarget(row, People());
        return row;
    }
    /// Gives the group's actor its goal as the one it runs, in the trip state.
    uint16_t RunTrip(CWorkRegion& groups, CGoalExpedition& goals, uint16_t row, uint8_t state)
    {
        const uint16_t goal = goals.GetOrCreateFor(groups, row, kNoInstanceHandle);
        if (goal == kNoInstanceId)
            return goal;
        groups.GetActor().Think(row);
        goals.SetStepState(goal, state);
        return goal;
    }
    /// The units of the resource in piles inside the group.
    float PartyPiles(CWorkRegion& groups, uint16_t row, CEntityResource* resource)
    {
        float units = 0.0f;
        const std::vector<uint32_t>* contents = groups.GetContainer().GetContents(row);
        for (uint32_t item : contents != nullptr ? *contents : std::vector<uint32_t>{})
            if (auto* piles = dynamic_cast<CEntityPile*>(ResolveLiveInstanceEntity(item)))
                if (piles->GetStorage().GetStoredResource(HandleInstanceId(item)) == resource)
                    units += piles->GetStorage().GetAmount(HandleInstanceId(item));
        return units;
    }

    static constexpr float kIdleDraw = 0.5f;

    CEntityResource* m_Logs = nullptr;
    CEntityResource* m_Flint = nullptr;
    CComponentTrade m_LogTrade;
    CComponentTrade m_FlintTrade;
    CEntityWorkRaid* m_Raiders = nullptr;
    CEntityWorkTrade* m_Traders = nullptr;
    CEntityGoalRaid* m_RaidGoals = nullptr;
    CEntityGoalTrade* m_TradeGoals = nullptr;
    CEntityTaskRaid* m_RaidTasks = nullptr;
    CEntityTaskTrade* m_TradeTasks = nullptr;
};
