// What the building tests share: the storage tests' small map, people and carrying behaviours,
// the resources "Log" and "Stone", a construction type with a constitution of two Log stages of
// 10, a Build place, traits and requirements, the build job and behaviour entities, the traits
// the job reads and writes, and a `State:Game` whose "Speed" the test sets.
#pragma once

#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Build.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceBuild.h"
#include "game/sim/work/TaskBuild.h"
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <string>
#include <vector>

/// The construction's Build place, usable while the construction needs building work: not
/// disabled, not complete, not in the second not-ready state, and below the repair level unless
/// it is being built.
class CBuildTestPlace final : public CComponentBuild
{
public:
    bool HasBaseUsability() const override { return false; }
    bool IsUsable(uint16_t id) override
    {
        CEntity* owner = GetOwnerEntity();
        if (owner == nullptr || !owner->IsInstanceLive(id))
            return false;
        if (const auto* disabled = FindComponentAs<CComponentDisabled>(owner, kComponentKindDisabled);
            disabled != nullptr && disabled->IsDisabled(id))
            return false;
        auto* constitution = FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution);
        if (constitution == nullptr)
            return false;
        const float value = constitution->GetLevel(id);
        const float ready = constitution->GetReady();
        const uint8_t state = constitution->GetState(id);
        if (value >= 1.0f || state == kConstitutionRemoving)
            return false;
        return !(value >= ready + (1.0f - ready) * 0.25f && state != kConstitutionBuilding);
    }
};

/// A component attached to an entity for a test's scope (declared after the component).
class CScopedAttach
{
public:
    CScopedAttach(CComponent& component, CEntity* entity) : m_Component(component)
    {
        component.SetOwner(entity);
        component.OnEvent(kGameMessageCreate, nullptr);
    }
    ~CScopedAttach() { m_Component.SetOwner(nullptr); }
    CScopedAttach(const CScopedAttach&) = delete;
    CScopedAttach& operator=(const CScopedAttach&) = delete;

private:
    CComponent& m_Component;
};

class BuildTestBase : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        s_Game = m_Game;
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? s_Game : CHandle(); });
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Build", u"", &CreateKeptNode<CEntityTaskBuild>, true);
        RegisterNodeType(u"Entity:Behavior:Build", u"", &CreateBehaviorNode<CEntityBehaviorBuild>, true);
        RegisterNodeType(u"Entity:Behavior:Animation:Loop", u"",
                         &CreateBehaviorNode<CEntityBehaviorAnimationLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Empty", u"", &CreateBehaviorNode<CEntityBehaviorEmpty>, true);
        // Traits are found through the global entity's definitions.
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"Build", u"Repair", u"Built", u"Problem", u"ResourceLack", u"RequirementLack",
                                     u"Masonry"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Log = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Log/Entity");
        m_Log->WeightProperty().Set(1.0f);
        m_Stone->WeightProperty().Set(1.0f);

        m_Houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Construction/House/Entity", 16);
        for (CComponent* component :
             std::initializer_list<CComponent*>{&m_TaskSet, &m_Constitution, &m_Place, &m_HouseTraits, &m_Requirement})
            component->SetOwner(m_Houses);
        SetStages({{m_Log, 10.0f}, {m_Log, 10.0f}});
        m_Houses->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        m_Tasks = MakeEntity<CEntityTaskBuild>(u"Entity:Task:Build", u"Task/Build", 32);
        m_Build = MakeEntity<CEntityBehaviorBuild>(u"Entity:Behavior:Build", u"Behavior/Build", 16);
        m_Animation = MakeEntity<CEntityBehaviorAnimationLoop>(u"Entity:Behavior:Animation:Loop",
                                                                u"Behavior/Animation/Loop", 16);
        // The people keep their knowledge as traits.
        m_PeopleTraits.SetOwner(m_People);
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        m_PeopleTraits.SetOwner(nullptr);
        for (CComponent* component :
             std::initializer_list<CComponent*>{&m_Requirement, &m_HouseTraits, &m_Place, &m_Constitution, &m_TaskSet})
            component->SetOwner(nullptr);
        SetGameStateSlotSource(nullptr);
        s_Game = CHandle();
        StoreTest::TearDown();
    }

    /// The constitution stages as (resource, count) pairs; a null resource leaves its link empty.
    void SetStages(std::initializer_list<std::pair<CEntityResource*, float>> stages)
    {
        SetConstitutionStages(m_Constitution, stages);
    }
    /// A house on the cell at the progress, in the state (2: being built).
    uint16_t House(uint32_t column, uint32_t row, float progress, uint8_t state = kConstitutionBuilding)
    {
        const uint16_t id = m_Houses->location.SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                       kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
        {
            m_Constitution.SetProgress(id, progress);
            m_Constitution.SetState(id, state);
        }
        return id;
    }
    uint32_t HouseHandle(uint16_t id) const { return m_Houses->GetInstanceHandle(id); }
    CEntityTrait* Trait(const char16_t* name) const
    {
        const std::u16string wanted = std::u16string(u"/") + name + u"/";
        for (CEntityTrait* trait : m_Traits)
            if (trait->GetPathText().find(wanted) != std::u16string::npos)
                return trait;
        return nullptr;
    }
    void SetSpeed(uint32_t speed) { Game()->SpeedProperty().Set(speed); }
    /// The whole-entity key of a resource.
    static uint32_t KeyOf(CEntityBase& entity) { return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId); }

    static inline CHandle s_Game;
    CComponentTaskSet m_TaskSet;
    CComponentConstitution m_Constitution;
    CBuildTestPlace m_Place;
    CComponentTrait m_HouseTraits;
    CComponentRequirement m_Requirement;
    CComponentTrait m_PeopleTraits;
    std::vector<CEntityTrait*> m_Traits;
    CEntityResource* m_Log = nullptr;
    CFootprintEntity* m_Houses = nullptr;
    CEntityTaskBuild* m_Tasks = nullptr;
    CEntityBehaviorBuild* m_Build = nullptr;
    CEntityBehaviorAnimationLoop* m_Animation = nullptr;
};
