// What the plowing and sowing tests share: the storage tests' small map, people and carrying
// behaviours, with a real crop (`Entity:Vegetal:Plant` "Grain", sown in June from the resource
// "GrainSeed"), a farm area growing it, the plow and plant jobs and behaviours, the Agriculture
// knowledge and Neolithic culture at their paths, the traits the jobs read, and people who know,
// tire, hold tools and can learn.
#pragma once

#include "game/sim/behavior/Plant.h"
#include "game/sim/behavior/Plow.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <string>
#include <vector>

class PlowTestBase : public StoreTest
{
protected:
    /// The crop's seed month: June.
    static constexpr uint32_t kSeedMonth = 5;

    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        RegisterNodeType(u"Entity:Culture", u"", &CreateNewNode<CEntityCulture>, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateEntityVegetalPlantNode, true);
        RegisterNodeType(u"Entity:Task:Plow", u"", &CreateKeptNode<CEntityTaskPlow>, true);
        RegisterNodeType(u"Entity:Task:Plant", u"", &CreateKeptNode<CEntityTaskPlant>, true);
        RegisterNodeType(u"Entity:Behavior:Plow", u"", &CreateBehaviorNode<CEntityBehaviorPlow>, true);
        RegisterNodeType(u"Entity:Behavior:Plant", u"", &CreateBehaviorNode<CEntityBehaviorPlant>, true);
        m_Global = MakeEntity<CEntityGlobal>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"RequirementLack", u"ToolLack", u"Fail", u"Problem"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Agriculture = MakeEntity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Agriculture/Entity");
        m_Neolithic = MakeEntity<CEntityTrait>(u"Entity:Culture", u"Culture/List/Neolithic/Entity");

        m_Seed = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/GrainSeed");
        m_Grain = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Local/Vegetal/Grain/Entity", 16);
        m_Grain->GetAge().SeedMonthProperty().SetIndex(kSeedMonth);
        m_Grain->GetAge().SeedResourceProperty().SetNode(m_Seed->GetHandle());
        m_Weeds = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Local/Vegetal/Weed/Entity", 16);

        m_Farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Area/Farm", 4);
        m_Farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
        m_Farms->SetTarget(m_Farm, CropKey());
        m_Plows = MakeEntity<CEntityTaskPlow>(u"Entity:Task:Plow", u"Task/Plow", 32);
        m_Plants = MakeEntity<CEntityTaskPlant>(u"Entity:Task:Plant", u"Task/Plant", 32);
        m_Plow = MakeEntity<CEntityBehaviorPlow>(u"Entity:Behavior:Plow", u"Behavior/Plow", 16);
        m_Plant = MakeEntity<CEntityBehaviorPlant>(u"Entity:Behavior:Plant", u"Behavior/Plant", 16);

        // Plows and dibbles lie about; the people hold one at a time.
        m_PlowTool = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Plow");
        m_Dibble = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Dibble");
        Attach(m_Share, m_PlowTool);
        Attach(m_Point, m_Dibble);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Hands, &m_PersonTraits, &m_Knowledge})
            Attach(*component, m_People);
        SetMonth(kSeedMonth);
    }

    CEntityTrait* Trait(const char16_t* name) const
    {
        for (CEntityTrait* trait : m_Traits)
            if (trait->GetPathText().find(name) != std::u16string::npos)
                return trait;
        return nullptr;
    }
    void SetMonth(uint32_t month) { m_Global->MonthProperty().SetIndex(month); }
    /// The crop as the farm names it: the type as a whole.
    uint32_t CropKey() const { return MakeInstanceHandle(m_Grain->GetEntityTypeId(), kNoInstanceId); }
    uint32_t FarmHandle() const { return m_Farms->GetInstanceHandle(m_Farm); }
    CComponentMask& Furrows() { return Map()->GetMaskPlow(); }
    float FurrowsAt(uint32_t x, uint32_t y) { return Furrows().GetCell(int32_t(x), int32_t(y)); }
    /// Sets one cell's furrows exactly (the mask spreads a change to the neighbours).
    void SetFurrows(uint32_t x, uint32_t y, float value)
    {
        Furrows().SetCell(int32_t(x), int32_t(y), value, 0.0f, 1.0f);
    }
    /// The centre of a cell as a job's position record.
    static PlacementRecord CellCentre(uint32_t x, uint32_t y)
    {
        return PlacementRecord{float(x) + 0.5f, float(y) + 0.5f, 10.0f, 0.0f};
    }
    /// A plant of the species on the cell's centre.
    static uint16_t Sprout(CEntityVegetal& species, uint32_t x, uint32_t y)
    {
        return species.GetLocation().SpawnAt(float(x) + 0.5f, float(y) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle,
                                             kNoInstanceHandle);
    }
    /// The player's people lives by the culture and knows the knowledge (or not).
    void SetPeopleKnows(bool neolithic, bool agriculture)
    {
        SetTraitValue(m_Faction, 0, m_Neolithic, neolithic ? 1.0f : 0.0f, kNoInstanceHandle);
        SetTraitValue(m_Faction, 0, m_Agriculture, agriculture ? 1.0f : 0.0f, kNoInstanceHandle);
    }

    CEntityGlobal* m_Global = nullptr;
    std::vector<CEntityTrait*> m_Traits;
    CEntityTrait* m_Agriculture = nullptr;
    CEntityTrait* m_Neolithic = nullptr;
    CEntityResource* m_Seed = nullptr;
    CEntityVegetal* m_Grain = nullptr;
    CEntityVegetal* m_Weeds = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
    uint16_t m_Farm = kNoInstanceId;
    CEntityTaskPlow* m_Plows = nullptr;
    CEntityTaskPlant* m_Plants = nullptr;
    CEntityBehaviorPlow* m_Plow = nullptr;
    CEntityBehaviorPlant* m_Plant = nullptr;
    CEntityResource* m_PlowTool = nullptr;
    CEntityResource* m_Dibble = nullptr;
    CComponentToolAttribute m_Share{u"Plow", kComponentKindToolPlow};
    CComponentToolAttribute m_Point{u"Plant", kComponentKindToolPlant};
    CComponentTool m_Hands;
    CComponentTrait m_PersonTraits;
    CComponentKnowledge m_Knowledge;
    /// Attached by the tests that need them.
    CComponentAge m_Age;
    CComponentAttribute m_Fitness{u"Fitness", kComponentKindFitness};
    CComponentStamina m_Stamina;
};
