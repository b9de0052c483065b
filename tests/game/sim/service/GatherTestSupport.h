// What the gathering tests share: the store tests' map, people and piles, with berry bushes that
// offer the gather service (a fixed storage of berries, a radius location, and on demand a
// height and a production season), and people who also have a skill, a fitness, a height and a
// stamina. With no Goto and no sequence entity made, walks end at once and animations are not
// played.
#pragma once

#include "game/sim/behavior/Gather.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/ServiceGather.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <initializer_list>
#include <vector>

class GatherTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Behavior:Gather", u"", &CreateBehaviorNode<CEntityBehaviorGather>, true);
        m_Gather = MakeEntity<CEntityBehaviorGather>(u"Entity:Behavior:Gather", u"Behavior/Gather", 16);

        m_Bushes = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Vegetal/Bush", 16);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Stock, &m_Service})
            component->SetOwner(m_Bushes);
        m_Stock.StorageResourceProperty().SetNode(m_Berries->GetHandle());
        m_Stock.StorageCountProperty().Set(100.0f);
        m_Bushes->location.RadiusProperty().Set(1.0f);
        m_Bushes->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        for (CComponent* component : PersonComponents())
            component->SetOwner(m_People);
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        for (CComponent* component : PersonComponents())
            component->SetOwner(nullptr);
        for (CComponent* component :
             std::initializer_list<CComponent*>{&m_Stock, &m_Service, &m_BushHeight, &m_Production})
            component->SetOwner(nullptr);
        StoreTest::TearDown();
    }
    std::vector<CComponent*> PersonComponents()
    {
        return {&m_Skill, &m_Fitness, &m_PersonHeight, &m_Stamina};
    }

    /// A bush at the position holding the units of berries.
    uint16_t Bush(float x, float y, float units)
    {
        const uint16_t id = m_Bushes->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
        {
            m_Stock.DecreaseAmount(id, m_Stock.GetAmount(id));
            m_Stock.AddResource(id, units, 0.0f);
        }
        return id;
    }
    uint32_t BushHandle(uint16_t id) const { return m_Bushes->GetInstanceHandle(id); }
    /// A person of the player's people with the skill and fitness given (the components' scales,
    /// which every person shares; 0 a level of 0).
    uint16_t Worker(float skill = 1.0f, float fitness = 1.0f)
    {
        // Side by side: two people cannot spawn on one spot.
        const uint16_t id = Person(8.5f + float(m_Workers++ % 8), 10.5f);
        SetValue(m_Skill, id, skill);
        SetValue(m_Fitness, id, fitness);
        m_Stamina.SetLevel(id, 1.0f);
        return id;
    }
    static void SetValue(CComponentAttributeLevel& attribute, uint16_t id, float value)
    {
        SetLevel(attribute, id, value > 0.0f ? 1.0f : 0.0f);
        attribute.ScaleProperty().Set(value > 0.0f ? value : 1.0f);
    }
    static void SetLevel(CComponentAttributeLevel& attribute, uint16_t id, float level)
    {
        attribute.AddLevel(id, level - attribute.GetLevel(id));
    }

    uint32_t m_Workers = 0;
    CEntityBehaviorGather* m_Gather = nullptr;
    CRadiusEntity* m_Bushes = nullptr;
    CComponentStorageFixed m_Stock;
    CComponentGather m_Service;
    CComponentHeight m_BushHeight;
    CComponentProduction m_Production;
    CComponentSkill m_Skill;
    CComponentFitness m_Fitness;
    CComponentHeight m_PersonHeight;
    CComponentStamina m_Stamina;
};
