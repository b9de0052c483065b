// What the disbanding tests share: the storage tests' small map and carrying people, with a
// construction entity (a footprint on the map, a task set, a constitution of two "Log" stages of
// 10, the disband component, traits, a storage with its "Load" service) that stands for the
// buildings, the "Disband" trait, the emptying job and the disband job and behaviour entities.
#pragma once

#include "game/sim/behavior/Disband.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/work/TaskDisband.h"
#include "game/sim/work/TaskStorage.h"
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <string>
#include <vector>

/// A construction (kind 28 by its node type) with the components the disbanding reads.
class CDisbandTestConstruction final : public CEmbeddingEntity
{
public:
    explicit CDisbandTestConstruction(const char16_t* name) : CEmbeddingEntity(name) {}
    ~CDisbandTestConstruction() override { DetachEmbedded(); }

    CTestRadiusLocation location;
    CComponentTaskSet tasks;
    CComponentConstitution constitution;
    CComponentDisband disband;
    CComponentTrait traits;
    CComponentStorageSelection storage;
    CComponentServiceLoad load;

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override
    {
        return {&location, &tasks, &constitution, &disband, &traits, &storage, &load};
    }
};

class DisbandTestBase : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CDisbandTestConstruction>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateKeptNode<CEntityTaskEmpty>, true);
        RegisterNodeType(u"Entity:Task:Disband", u"", &CreateKeptNode<CEntityTaskDisband>, true);
        RegisterNodeType(u"Entity:Behavior:Disband", u"", &CreateBehaviorNode<CEntityBehaviorDisband>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/Disband");
        m_DisbandTrait = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Disband/Entity");
        m_Logs = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Log");
        m_Logs->WeightProperty().Set(1.0f);
        m_Huts = MakeEntity<CDisbandTestConstruction>(u"Entity:Construction:Structure", u"Construction/Hut", 8);
        SetStages({{m_Logs, 10.0f}, {m_Logs, 10.0f}});
        m_Huts->storage.StorageWeightProperty().Set(100.0f);
        m_EmptyTasks = MakeEntity<CEntityTaskEmpty>(u"Entity:Task:Empty", u"Task/Empty", 16);
        m_DisbandTasks = MakeEntity<CEntityTaskDisband>(u"Entity:Task:Disband", u"Task/Disband", 16);
        m_Disband = MakeEntity<CEntityBehaviorDisband>(u"Entity:Behavior:Disband", u"Behavior/Disband", 16);
    }

    /// The constitution stages as (resource, count) pairs.
    void SetStages(std::initializer_list<std::pair<CEntityResource*, float>> stages)
    {
        SetConstitutionStages(m_Huts->constitution, stages);
    }
    /// A whole hut at the cell.
    uint16_t Hut(uint32_t column, uint32_t row)
    {
        const uint16_t id = m_Huts->location.SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                     kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
            m_Huts->constitution.SetProgress(id, 1.0f);
        return id;
    }
    uint32_t HutHandle(uint16_t id) const { return m_Huts->GetInstanceHandle(id); }
    float Level(uint16_t hut) { return m_Huts->constitution.GetLevel(hut); }

    CEntityTrait* m_DisbandTrait = nullptr;
    CEntityResource* m_Logs = nullptr;
    CDisbandTestConstruction* m_Huts = nullptr;
    CEntityTaskEmpty* m_EmptyTasks = nullptr;
    CEntityTaskDisband* m_DisbandTasks = nullptr;
    CEntityBehaviorDisband* m_Disband = nullptr;
};
