// What the chopping tests share: the storage tests' small map, people and carrying behaviours, with
// real trees (`Entity:Vegetal:Tree`) of a species "Oak" whose node file also holds its stump, the
// resource "Log" at the path the choppers' group orders, the chop job, order, area and behaviour
// entities, and the traits the chop service and the jobs read.
#pragma once

#include "game/sim/behavior/Chop.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceChop.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskChop.h"
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <string>
#include <vector>

class ChopTestBase : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateEntityVegetalTreeNode, true);
        RegisterNodeType(u"Entity:Task:Chop", u"", &CreateKeptNode<CEntityTaskChop>, true);
        RegisterNodeType(u"Entity:Order:Chop", u"", &CreateKeptNode<CEntityOrderChop>, true);
        RegisterNodeType(u"Entity:Behavior:Chop", u"", &CreateBehaviorNode<CEntityBehaviorChop>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"Baby", u"Pregnant"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        MakeNode(u"Group:File", u"Tarvion/Entity/Local/Resource/List/Log");
        m_LogResource = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Log/Entity");
        m_LogResource->WeightProperty().Set(1.0f);
        // The species' node file holds the tree and, beside it, its stump.
        MakeNode(u"Group:File", u"Tarvion/Entity/Local/Vegetal/Oak");
        m_Trees = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Local/Vegetal/Oak/Entity", 16);
        m_Stumps = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Local/Vegetal/Oak/Stump/Entity", 16);
        SetStages(*m_Trees, {{m_LogResource, 5.0f}, {m_LogResource, 5.0f}});
        m_Tasks = MakeEntity<CEntityTaskChop>(u"Entity:Task:Chop", u"Task/Chop", 32);
        m_Orders = MakeEntity<CEntityOrderChop>(u"Entity:Order:Chop", u"Order/Chop", 8);
        m_Chop = MakeEntity<CEntityBehaviorChop>(u"Entity:Behavior:Chop", u"Behavior/Chop", 16);
        m_Carried.StorageWeightProperty().Set(20.0f);
        // The people hold their tools; an axe chops with the strength its "Chop" scale gives.
        m_Axe = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Axe");
        Attach(m_Edge, m_Axe);
        Attach(m_Hands, m_People);
    }

    /// The constitution stages as (resource, count) pairs.
    static void SetStages(CEntityVegetal& species, std::initializer_list<std::pair<CEntityResource*, float>> stages)
    {
        SetConstitutionStages(species.GetConstitution(), stages);
    }

    /// A grown tree at the cell (age level 0.5 of its span), whole.
    uint16_t Tree(uint32_t column, uint32_t row, float ageLevel = 0.5f)
    {
        const uint16_t id = m_Trees->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                                           kNoInstanceHandle, kNoInstanceHandle);
        if (id != kNoInstanceId)
        {
            m_Trees->GetAge().SetAgeLevel(id, ageLevel);
            m_Trees->GetConstitution().SetProgress(id, 1.0f);
        }
        return id;
    }
    CComponentChop& TreeChop()
    {
        return *dynamic_cast<CComponentChop*>(m_Trees->GetComponentOfKind(kComponentKindServiceChop));
    }
    uint32_t TreeHandle(uint16_t id) const { return m_Trees->GetInstanceHandle(id); }
    CEntityTrait* Trait(const char16_t* name) const
    {
        for (CEntityTrait* trait : m_Traits)
            if (trait->GetPathText().find(name) != std::u16string::npos)
                return trait;
        return nullptr;
    }

    CComponentTool m_Hands;
    CComponentToolAttribute m_Edge{u"Chop", kComponentKindToolChop};
    CEntityResource* m_Axe = nullptr;
    std::vector<CEntityTrait*> m_Traits;
    CEntityResource* m_LogResource = nullptr;
    CEntityVegetal* m_Trees = nullptr;
    CEntityVegetal* m_Stumps = nullptr;
    CEntityTaskChop* m_Tasks = nullptr;
    CEntityOrderChop* m_Orders = nullptr;
    CEntityBehaviorChop* m_Chop = nullptr;
};
