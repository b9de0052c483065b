// What the fishing tests share: the gathering tests' map and people (with skill, fitness and
// stamina), fishing spots (a fixed storage of the resource "Fish" at its listed path, with the fish
// service), the Fishing knowledge and the "RequirementLack" trait at their listed paths, the fish
// job, order, group and behaviour entities, and a random table the test fills draw by draw.
#pragma once

#include "game/sim/behavior/Fish.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceFish.h"
#include "game/sim/work/Fishing.h"
#include "tests/game/sim/ScriptedDrawsTestSupport.h"
#include "tests/game/sim/service/GatherTestSupport.h"

#include <initializer_list>
#include <string>

class FishTest : public GatherTest, public ScriptedDraws
{
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        StartDraws(kFishTestIdleDraw);
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Fish", u"", &CreateKeptNode<CEntityTaskFish>, true);
        RegisterNodeType(u"Entity:Order:Fish", u"", &CreateKeptNode<CEntityOrderFish>, true);
        RegisterNodeType(u"Entity:Work:Fish", u"", &CreateKeptNode<CEntityWorkFish>, true);
        RegisterNodeType(u"Entity:Behavior:Fish", u"", &CreateBehaviorNode<CEntityBehaviorFish>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/RequirementLack");
        m_RequirementLack = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/RequirementLack/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Knowledge/List/Fishing");
        m_Fishing = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Knowledge/List/Fishing/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Local/Resource/List/Fish");
        m_FishResource = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Fish/Entity");
        m_FishResource->WeightProperty().Set(1.0f);

        m_Spots = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Pond/Spot", 8);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_SpotStock, &m_FishService})
            component->SetOwner(m_Spots);
        m_SpotStock.StorageResourceProperty().SetNode(m_FishResource->GetHandle());
        m_SpotStock.StorageCountProperty().Set(20.0f);
        m_Spots->location.RadiusProperty().Set(1.0f);
        m_Spots->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        m_Tasks = MakeEntity<CEntityTaskFish>(u"Entity:Task:Fish", u"Task/Fish", 16);
        m_Orders = MakeEntity<CEntityOrderFish>(u"Entity:Order:Fish", u"Order/Fish", 8);
        m_Fish = MakeEntity<CEntityBehaviorFish>(u"Entity:Behavior:Fish", u"Behavior/Fish", 16);
    }
    void TearDown() override
    {
        for (CComponent* component : std::initializer_list<CComponent*>{&m_SpotStock, &m_FishService})
            component->SetOwner(nullptr);
        StopDraws();
        GatherTest::TearDown();
    }

    /// A spot at the position holding the units of fish.
    uint16_t Spot(float x, float y, float units)
    {
        const uint16_t id = m_Spots->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
        {
            m_SpotStock.DecreaseAmount(id, m_SpotStock.GetAmount(id));
            if (units > 0.0f)
                m_SpotStock.AddResource(id, units, 0.0f);
        }
        return id;
    }
    uint32_t SpotHandle(uint16_t id) const { return m_Spots->GetInstanceHandle(id); }
    /// What the table answers once the test's draws are used up: no walk back, nothing learnt and,
    /// for any chance below it, no catch.
    static constexpr float kFishTestIdleDraw = 0.5f;

    CEntityTrait* m_RequirementLack = nullptr;
    CEntityTrait* m_Fishing = nullptr;
    CEntityResource* m_FishResource = nullptr;
    CRadiusEntity* m_Spots = nullptr;
    CComponentStorageFixed m_SpotStock;
    CComponentFish m_FishService;
    CEntityTaskFish* m_Tasks = nullptr;
    CEntityOrderFish* m_Orders = nullptr;
    CEntityBehaviorFish* m_Fish = nullptr;
};
