// What the processing tests share: the building tests' world (map, people, traits, game state)
// with a drying rack (a building with a process store, the process place, a task set and the load
// and unload places), the resources "Berry" (the input), "Dried" (3 Berry make one, "CraftWork" 2,
// by-product "Seeds") and "Seeds", each with piles of its own, and the fill, empty and process jobs
// and the process behaviour.
#pragma once

#include "game/sim/behavior/Process.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/ServiceProcess.h"
#include "game/sim/service/StorageProcess.h"
#include "game/sim/work/TaskProcess.h"
#include "game/sim/work/TaskStorage.h"
#include "tests/game/sim/work/BuildTestSupport.h"

#include <vector>

class ProcessTestBase : public BuildTestBase
{
protected:
    void SetUp() override
    {
        BuildTestBase::SetUp();
        RegisterNodeType(u"Entity:Store", u"", &CreateNewNode<CRadiusEntity>, true);
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateKeptNode<CEntityTaskEmpty>, true);
        RegisterNodeType(u"Entity:Task:Fill", u"", &CreateKeptNode<CEntityTaskFill>, true);
        RegisterNodeType(u"Entity:Task:Process", u"", &CreateKeptNode<CEntityTaskProcess>, true);
        RegisterNodeType(u"Entity:Behavior:Process", u"", &CreateBehaviorNode<CEntityBehaviorProcess>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>,
                         true);
        m_Empty = MakeEntity<CEntityTaskEmpty>(u"Entity:Task:Empty", u"Task/Empty", 32);
        m_Fill = MakeEntity<CEntityTaskFill>(u"Entity:Task:Fill", u"Task/Fill", 32);
        m_Jobs = MakeEntity<CEntityTaskProcess>(u"Entity:Task:Process", u"Task/Process", 32);
        m_Process = MakeEntity<CEntityBehaviorProcess>(u"Entity:Behavior:Process", u"Behavior/Process", 16);

        m_Berry = Resource(u"Berry", 1.0f);
        m_Dried = Resource(u"Dried", 1.0f);
        m_Seeds = Resource(u"Seeds", 1.0f);
        m_SeedPiles = dynamic_cast<CEntityPile*>(m_Seeds->GetPileEntity());
        m_SeedPiles->GetStorage().StorageWeightProperty().Set(4.0f);
        m_Recipe.SetOwner(m_Dried);
        m_Craft.SetOwner(m_Dried);
        SetConstitutionStages(m_Recipe, {{m_Berry, 3.0f}});
        m_Craft.WorkProperty().Set(2.0f);
        m_Craft.ByProductProperty().SetTargetNode(m_Seeds->GetHandle());

        m_Racks = MakeEntity<CRadiusEntity>(u"Entity:Store", u"Rack/Entity", 8);
        for (CComponent* component : RackComponents())
            component->SetOwner(m_Racks);
        m_Store.StorageVisibleProperty().GetStored() = 0;
        m_Store.StorageWeightProperty().Set(10.0f);
        m_Racks->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        for (CComponent* component : RackComponents())
            component->SetOwner(nullptr);
        m_Craft.SetOwner(nullptr);
        m_Recipe.SetOwner(nullptr);
        BuildTestBase::TearDown();
    }
    std::vector<CComponent*> RackComponents()
    {
        return {&m_Store, &m_Place, &m_RackTasks, &m_Load, &m_Unload, &m_RackTraits, &m_RackRequirement};
    }

    /// A resource of the unit weight under "Local/Resource/List/NAME", with a pile species of
    /// its own.
    CEntityResource* Resource(const std::u16string& name, float weight)
    {
        const std::u16string folder = u"Local/Resource/List/" + name;
        auto* resource = MakeEntity<CEntityResource>(u"Entity:Resource", folder + u"/Entity");
        resource->WeightProperty().Set(weight);
        MakeEntity<CEntityPile>(u"Entity:Pile", folder + u"/Pile/Entity", 16);
        return resource;
    }
    /// A rack on the cell, set to the product (null: none).
    uint16_t Rack(uint32_t column, uint32_t row, CEntityResource* product)
    {
        const uint16_t id = m_Racks->location.SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                      kNoInstanceHandle, 0);
        if (id != kNoInstanceId && product != nullptr)
            m_Store.SetProduct(id, product);
        return id;
    }
    uint32_t RackHandle(uint16_t id) const { return m_Racks->GetInstanceHandle(id); }
    /// The targets of the jobs of one task entity listed for the rack, in listing order.
    std::vector<uint32_t> Jobs(uint16_t rack, CGoal& task)
    {
        std::vector<uint32_t> targets;
        for (uint32_t index = 0; index < m_RackTasks.GetJobCount(rack); ++index)
        {
            const uint32_t job = m_RackTasks.GetJob(rack, index);
            if (ResolveEntityHandle(job) == &task)
                targets.push_back(task.GetTarget(HandleInstanceId(job)));
        }
        return targets;
    }
    /// The process job listed for the rack, 0xFFFF when none.
    uint16_t ProcessJob(uint16_t rack) { return m_Jobs->FindFor(*m_Racks, rack, RackHandle(rack)); }
    /// Game minutes of the store's visits.
    void RunMinutes(int minutes)
    {
        for (int minute = 0; minute < minutes; ++minute)
            m_Store.OnEvent(kGameMessageMinute, nullptr);
    }
    /// What lies in the seed piles.
    float SeedsOnPiles() const
    {
        float total = 0.0f;
        for (uint16_t id : m_SeedPiles->GetUsedIds())
            if (m_SeedPiles->IsInstanceLive(id))
                total += m_SeedPiles->GetStorage().GetAmount(id);
        return total;
    }

    CComponentStorageProcess m_Store;
    CComponentProcess m_Place;
    CComponentTaskSet m_RackTasks;
    CComponentServiceLoad m_Load;
    CComponentServiceUnload m_Unload;
    CComponentTrait m_RackTraits;
    CComponentRequirement m_RackRequirement;
    CComponentConstitution m_Recipe;
    CComponentCraft m_Craft;
    CEntityResource* m_Berry = nullptr;
    CEntityResource* m_Dried = nullptr;
    CEntityResource* m_Seeds = nullptr;
    CEntityPile* m_SeedPiles = nullptr;
    CRadiusEntity* m_Racks = nullptr;
    CEntityTaskEmpty* m_Empty = nullptr;
    CEntityTaskFill* m_Fill = nullptr;
    CEntityTaskProcess* m_Jobs = nullptr;
    CEntityBehaviorProcess* m_Process = nullptr;
};
