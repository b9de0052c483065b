// What the crafting tests share: the building tests' map, people, piles, traits and houses, where
// a house is also a craft place; a spear whose recipe is one Log and one Stone (with the
// knowledge "Masonry" required and "CraftWork" 1); the craft job, order and behaviour entities;
// and a craft job of the spear owned by house 0.
#pragma once

#include "game/sim/behavior/Craft.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/work/Crafting.h"
#include "tests/game/sim/work/BuildTestSupport.h"

#include <vector>

class CraftTestBase : public BuildTestBase
{
protected:
    void SetUp() override
    {
        BuildTestBase::SetUp();
        RegisterNodeType(u"Entity:Task:Craft", u"", &CreateKeptNode<CEntityTaskCraft>, true);
        RegisterNodeType(u"Entity:Order:Craft", u"", &CreateKeptNode<CEntityOrderCraft>, true);
        RegisterNodeType(u"Entity:Behavior:Craft", u"", &CreateBehaviorNode<CEntityBehaviorCraft>, true);

        m_CraftPlace.SetOwner(m_Houses);
        m_Houses->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        m_Spear = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Spear/Entity");
        m_Spear->WeightProperty().Set(1.0f);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Craft, &m_Recipe, &m_SpearNeeds})
            component->SetOwner(m_Spear);
        SetConstitutionStages(m_Recipe, {{m_Log, 1.0f}, {m_Stone, 1.0f}});
        m_Craft.WorkProperty().Set(1.0f);
        ASSERT_TRUE(m_SpearNeeds.AddRequired(Trait(u"Masonry")));

        m_Jobs = MakeEntity<CEntityTaskCraft>(u"Entity:Task:Craft", u"Task/Craft", 16);
        m_Orders = MakeEntity<CEntityOrderCraft>(u"Entity:Order:Craft", u"Order/Craft", 8);
        m_Crafting = MakeEntity<CEntityBehaviorCraft>(u"Entity:Behavior:Craft", u"Behavior/Craft", 8);
        m_Workshop = House(20, 20, 1.0f, 0);
        ASSERT_NE(m_Workshop, kNoInstanceId);
    }
    void TearDown() override
    {
        for (CComponent* component : std::initializer_list<CComponent*>{&m_SpearNeeds, &m_Recipe, &m_Craft})
            component->SetOwner(nullptr);
        m_CraftPlace.SetOwner(nullptr);
        BuildTestBase::TearDown();
    }

    uint32_t SpearKey() const { return KeyOf(*m_Spear); }
    /// A craft job of the spear owned by the workshop house.
    uint16_t Job()
    {
        return m_Jobs->CreateFor(*m_Houses, m_Workshop, SpearKey());
    }
    uint32_t JobHandle(uint16_t job) const { return m_Jobs->GetInstanceHandle(job); }
    /// A craft behaviour instance of the person for the job, in the step state, at the workshop.
    uint16_t Crafting(uint16_t person, uint16_t job, uint8_t state)
    {
        m_Actor.idle = [this, job](uint16_t row) {
            return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row));
        };
        const uint16_t id = m_Crafting->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Crafting->SetJob(id, JobHandle(job));
        m_Crafting->SetService(id, HouseHandle(m_Workshop));
        m_Crafting->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Run(uint16_t id, uint16_t person) { return m_Crafting->Update(id, m_People, person); }
    float Carried(uint16_t person, CEntityResource* resource) const
    {
        return m_Carried.GetStoredResource(person) == resource ? m_Carried.GetAmount(person) : 0.0f;
    }
    /// The units of the resource in every pile of the test.
    float InPiles(CEntityResource* resource) const
    {
        float total = 0.0f;
        for (uint16_t id : m_Piles->GetUsedIds())
            if (m_Piles->GetStorage().GetStoredResource(id) == resource)
                total += m_Piles->GetStorage().GetAmount(id);
        return total;
    }

    CComponentService m_CraftPlace{u"Craft", kComponentKindServiceCraft};
    CComponentCraft m_Craft;
    CComponentConstitution m_Recipe;
    CComponentRequirement m_SpearNeeds;
    CEntityResource* m_Spear = nullptr;
    CEntityTaskCraft* m_Jobs = nullptr;
    CEntityOrderCraft* m_Orders = nullptr;
    CEntityBehaviorCraft* m_Crafting = nullptr;
    uint16_t m_Workshop = kNoInstanceId;
};
