// What the milking and slaughter tests share: the real livestock of a species "Goat" on the
// creatures' small flat map with its milk store (`Component:Service:Milk`, made through its
// component node) and its carcass beside it, the milk resource at the path the store names, real
// people to milk and slaughter, a knife to cut with, the herders' group, and the behaviour and
// job entities of milking, slaughter and stripping.
#pragma once

#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Milk.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Slaughter.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSlaughter.h"
#include "game/sim/service/StorageMilk.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskMilk.h"
#include "game/sim/work/TaskStrip.h"
#include "game/sim/work/WorkHerd.h"
#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

#include <cfloat>
#include <string>

class MilkTestBase : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Animal:Dead", u"", &CreateNewNode<CEntityAnimalDead>, true);
        RegisterNodeType(u"Component:Service:Milk", u"", &CreateComponentNode<EComponentNodeType::ServiceMilk>, true);
        RegisterNodeType(u"Entity:Task:Milk", u"", &CreateKeptNode<CEntityTaskMilk>, true);
        RegisterNodeType(u"Entity:Task:Slaughter", u"", &CreateKeptNode<CEntityTaskSlaughter>, true);
        RegisterNodeType(u"Entity:Task:Strip", u"", &CreateKeptNode<CEntityTaskStrip>, true);
        RegisterNodeType(u"Entity:Work:Herd", u"", &CreateNewNode<CEntityWorkHerd>, true);
        RegisterNodeType(u"Entity:Behavior:Milk", u"", &CreateBehaviorNode<CEntityBehaviorMilk>, true);
        RegisterNodeType(u"Entity:Behavior:Slaughter", u"", &CreateBehaviorNode<CEntityBehaviorSlaughter>, true);
        RegisterNodeType(u"Entity:Behavior:DropLoad", u"", &CreateBehaviorNode<CEntityBehaviorDropLoad>, true);
        RegisterNodeType(u"Entity:Behavior:PickTool", u"", &CreateBehaviorNode<CEntityBehaviorPickTool>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Once", u"", &CreateBehaviorNode<CEntityBehaviorSequenceOnce>, true);
        RegisterNodeType(u"Entity:Behavior:Animation:Loop", u"", &CreateBehaviorNode<CEntityBehaviorAnimationLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Animation:Once", u"", &CreateBehaviorNode<CEntityBehaviorAnimationOnce>, true);
        for (const char16_t* type : {u"Wait", u"Stand", u"Sequence:Loop", u"Animation:Loop", u"Animation:Once", u"Milk",
                                     u"Slaughter", u"DropLoad", u"PickTool"})
            Node((std::u16string(u"Entity:Behavior:") + type).c_str(), std::u16string(u"Behavior/") + type);
        m_MilkBehavior = FindBehaviorEntity<CEntityBehaviorMilk>();
        m_SlaughterBehavior = FindBehaviorEntity<CEntityBehaviorSlaughter>();

        Node(u"Group:File", u"Local/Resource/List/Milk");
        m_MilkResource = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Local/Resource/List/Milk/Entity"));
        m_MilkResource->WeightProperty().Set(1.0f);
        m_Knife = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Local/Resource/List/Knife/Entity"));
        m_Edge.SetOwner(m_Knife);
        m_Edge.OnEvent(kGameMessageCreate, nullptr);

        m_Goats = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat/Entity");
        m_Carcasses = Species<CEntityAnimalDead>(u"Entity:Animal:Dead", u"Goat/Dead/Entity");
        Node(u"Component:Service:Milk", u"Animal/Goat/Entity/Milk");
        m_Milk = dynamic_cast<CComponentMilk*>(m_Goats->GetComponentOfKind(kComponentKindStorageMilk));
        ASSERT_NE(m_Milk, nullptr);
        m_Milk->StorageCountProperty().Set(3.0f);
        // The store came after the species was made: its rows are sized with a new game.
        m_Goats->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // A goat is young from 1 year, adult from 2 and old from 8.
        m_Goats->GetAge().AgeStageProperty().Set(F32X3{1.0f, 2.0f, 8.0f});

        m_Herds = dynamic_cast<CEntityWorkHerd*>(Node(u"Entity:Work:Herd", u"Work/Herd", 4));
        m_MilkTasks = dynamic_cast<CEntityTaskMilk*>(Node(u"Entity:Task:Milk", u"Task/Milk", 8));
        m_SlaughterTasks = dynamic_cast<CEntityTaskSlaughter*>(Node(u"Entity:Task:Slaughter", u"Task/Slaughter", 8));
        m_StripTasks = dynamic_cast<CEntityTaskStrip*>(Node(u"Entity:Task:Strip", u"Task/Strip", 8));
        Alive()->GetStorage().StorageWeightProperty().Set(2.0f);
        // People are young from 10 years, adult from 16 and old from 60.
        Alive()->GetAge().AgeStageProperty().Set(F32X3{10.0f, 16.0f, 60.0f});
    }
    void TearDown() override
    {
        m_Edge.SetOwner(nullptr);
        AnimalLifeTest::TearDown();
    }

    /// A goat at the cell of the given age in years and sex (2 female), its milk store holding
    /// `milk`.
    uint16_t Goat(uint32_t col, uint32_t row, float years = 4.0f, uint8_t sex = 2, float milk = 0.0f)
    {
        const uint16_t id = At(*m_Goats, col, row);
        if (id == kNoInstanceId)
            return id;
        SetYears(m_Goats->GetAge(), id, years);
        m_Goats->GetSex().SetSex(id, sex);
        if (milk > 0.0f)
            m_Milk->AddResource(id, milk, 0.0f);
        return id;
    }
    /// Sets the age level so that the effective age is the given number of years.
    static void SetYears(CComponentAge& age, uint16_t id, float years)
    {
        age.SetAgeLevel(id, 1.0f);
        const float full = age.GetAgeOf(id);
        age.SetAgeLevel(id, full > 0.0f ? years / full : 0.0f);
    }
    /// A grown person standing at the position, facing along +x.
    uint16_t Person(float x, float y)
    {
        const uint16_t id = Alive()->GetLocation().SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, kNoInstanceHandle);
        if (id == kNoInstanceId)
            return id;
        CComponentAge& age = Alive()->GetAge();
        const F32X3 stages = age.GetAgeStageThresholds();
        SetYears(age, id, stages.y + 1.0f);
        SetEffective(Alive()->GetFitness(), id, 1.0f);
        SetEffective(Alive()->GetSkill(), id, 1.0f);
        return id;
    }
    /// Sets the level so that the effective value is the given one (within the level's range).
    static void SetEffective(CComponentAttributeLevel& attribute, uint16_t id, float value)
    {
        attribute.AddLevel(id, 1.0f - attribute.GetLevel(id));
        const float full = attribute.GetEffectiveValue(id);
        attribute.AddLevel(id, (full > 0.0f ? value / full : 0.0f) - attribute.GetLevel(id));
    }
    uint32_t GoatHandle(uint16_t id) { return m_Goats->GetInstanceHandle(id); }
    uint32_t PersonHandle(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    CComponentStorageSelection& Load() { return Alive()->GetStorage(); }

    CComponentToolAttribute m_Edge{u"Cut", kComponentKindToolCut};
    CEntityResource* m_MilkResource = nullptr;
    CEntityResource* m_Knife = nullptr;
    CEntityAnimalLivestock* m_Goats = nullptr;
    CEntityAnimalDead* m_Carcasses = nullptr;
    CComponentMilk* m_Milk = nullptr;
    CEntityWorkHerd* m_Herds = nullptr;
    CEntityTaskMilk* m_MilkTasks = nullptr;
    CEntityTaskSlaughter* m_SlaughterTasks = nullptr;
    CEntityTaskStrip* m_StripTasks = nullptr;
    CEntityBehaviorMilk* m_MilkBehavior = nullptr;
    CEntityBehaviorSlaughter* m_SlaughterBehavior = nullptr;
};
