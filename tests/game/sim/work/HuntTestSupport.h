// What the hunting tests share: the milking tests' map, people, carcass entity and strip job,
// plus two huntable wild species ("Deer" and "Boar", each with a real hunt service) and one that
// is not ("Fox"), spears of a good and of an empty range, the Hunting knowledge at its listed
// path, the traits the hunt reads, the player's faction, the daylight, and the hunt job and group
// entities.
#pragma once

#include "game/sim/service/ServiceHunt.h"
#include "game/sim/work/Hunt.h"
#include "game/sim/world/Global.h"
#include "tests/game/sim/work/MilkTestSupport.h"

#include <cfloat>
#include <initializer_list>

class HuntTestBase : public MilkTestBase
{
protected:
    void SetUp() override
    {
        MilkTestBase::SetUp();
        RegisterNodeType(u"Entity:Task:Hunt", u"", &CreateKeptNode<CEntityTaskHunt>, true);
        RegisterNodeType(u"Entity:Work:Hunt", u"", &CreateNewNode<CEntityWorkHunt>, true);

        ASSERT_NO_FATAL_FAILURE(MakePlayerMapInDaylight());

        m_RequirementLack = TraitDef(u"RequirementLack");
        m_SpeciesLow = TraitDef(u"SpeciesLow");
        m_Female = TraitDef(u"Female");
        m_Pregnant = TraitDef(u"Pregnant");
        m_Baby = TraitDef(u"Baby");
        Node(u"Group:File", u"Knowledge/List/Hunting");
        m_Hunting = dynamic_cast<CEntityTrait*>(Node(u"Entity:Trait", u"Knowledge/List/Hunting/Entity"));

        m_Deer = WildSpecies(u"Deer", m_DeerHunt);
        m_Boar = WildSpecies(u"Boar", m_BoarHunt);
        m_Fox = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Fox/Entity");

        m_Spear = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Local/Resource/List/Spear/Entity"));
        m_Stick = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Local/Resource/List/Stick/Entity"));
        m_SpearHunt.SetOwner(m_Spear);
        m_SpearHunt.RangeProperty().Set(F32X2{5.0f, 40.0f});
        m_StickHunt.SetOwner(m_Stick);

        m_HuntTasks = dynamic_cast<CEntityTaskHunt*>(Node(u"Entity:Task:Hunt", u"Task/Hunt", 16));
        m_Hunters = dynamic_cast<CEntityWorkHunt*>(Node(u"Entity:Work:Hunt", u"Work/Hunt", 4));
        ASSERT_TRUE(m_Deer && m_Boar && m_Fox && m_HuntTasks && m_Hunters && m_Hunting);
    }
    void TearDown() override
    {
        for (CComponent* component : std::initializer_list<CComponent*>{&m_DeerHunt, &m_BoarHunt, &m_SpearHunt,
                                                                          &m_StickHunt})
            component->SetOwner(nullptr);
        MilkTestBase::TearDown();
    }

    /// A wild species with the hunt service, young from 1 year, adult from 2 and old from 8.
    CEntityAnimalWild* WildSpecies(const char16_t* name, CComponentServiceHunt& service)
    {
        auto* species = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", (std::u16string(name) + u"/Entity").c_str());
        if (species == nullptr)
            return nullptr;
        service.SetOwner(species);
        // The service came after the species was made: its rows are sized with a new game.
        species->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        species->GetAge().AgeStageProperty().Set(F32X3{1.0f, 2.0f, 8.0f});
        return species;
    }
    /// An animal of the species at the cell, of the age in years (a grown one by default).
    uint16_t Animal(CEntityAnimalWild& species, uint32_t col, uint32_t row, float years = 4.0f)
    {
        const uint16_t id = At(species, col, row);
        if (id != kNoInstanceId)
            SetYears(species.GetAge(), id, years);
        return id;
    }
    static uint32_t SpeciesKey(const CEntity& species) { return uint32_t(species.GetEntityTypeId()) << 16 | 0xFFFFu; }
    /// The person holds one unit of the tool.
    void Hold(uint16_t person, CEntityResource* tool)
    {
        CComponentTool& tools = Alive()->GetTool();
        tools.SetStoredResource(person, tool);
        if (tool != nullptr)
            tools.AddResource(person, 1.0f, 0.0f);
    }

    CEntityTrait* m_RequirementLack = nullptr;
    CEntityTrait* m_SpeciesLow = nullptr;
    CEntityTrait* m_Female = nullptr;
    CEntityTrait* m_Pregnant = nullptr;
    CEntityTrait* m_Baby = nullptr;
    CEntityTrait* m_Hunting = nullptr;
    CComponentServiceHunt m_DeerHunt;
    CComponentServiceHunt m_BoarHunt;
    CEntityAnimalWild* m_Deer = nullptr;
    CEntityAnimalWild* m_Boar = nullptr;
    CEntityAnimalWild* m_Fox = nullptr;
    CComponentToolHunt m_SpearHunt;
    CComponentToolHunt m_StickHunt;
    CEntityResource* m_Spear = nullptr;
    CEntityResource* m_Stick = nullptr;
    CEntityTaskHunt* m_HuntTasks = nullptr;
    CEntityWorkHunt* m_Hunters = nullptr;
};
