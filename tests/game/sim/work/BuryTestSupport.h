// What the burial tests share: the creature tests' real living and dead humans on a flat map, the
// player's people with a task set, the bury job and behaviour entities, the traits they read, and
// tombs: constructions of the category "Religion" with a footprint on the map, a container place
// (kind 74) for three and the container that holds what is laid inside. No walking, sequence or
// drop behaviour exists here, so walks and prayers end at once and one update carries a whole
// burial.
#pragma once

#include "game/sim/behavior/Bury.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/TaskBury.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>
#include <string>
#include <vector>

/// Tombs: a 2 x 2 footprint, a container place and the container.
class CBuryTestTombs final : public CEntity
{
public:
    explicit CBuryTestTombs(const char16_t* name) : CEntity(name) {}
    ~CBuryTestTombs() override { DetachEmbeddedComponents(*this, m_Attached); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &place, &contents}, m_Attached);
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::Destroy();
    }

    CComponentLocationFootprint location;
    CComponentServiceContainer place;
    CComponentContainer contents;

private:
    std::vector<CComponent*> m_Attached;
};

class BuryTestBase : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CBuryTestTombs>, true);
        RegisterNodeType(u"Entity:Task:Bury", u"", &CreateKeptNode<CEntityTaskBury>, true);
        RegisterNodeType(u"Entity:Behavior:Bury", u"", &CreateBehaviorNode<CEntityBehaviorBury>, true);
        Keep(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root));
        m_TombLack = Trait(u"TombLack");
        m_Problem = Trait(u"Problem");
        m_Faction = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity");
        m_Task = Make<CEntityTaskBury>(u"Entity:Task:Bury", u"Tarvion/Entity/Task/Bury");
        m_Bury = Make<CEntityBehaviorBury>(u"Entity:Behavior:Bury", u"Tarvion/Entity/Behavior/Bury");
        m_Tombs = Make<CBuryTestTombs>(u"Entity:Construction:Building", u"Tarvion/Entity/Tomb/Entity");
        m_Tombs->CategoryProperty().SetIndex(kEntityCategoryReligion);
        m_Tombs->location.SizeProperty().Set(U32X2{2, 2});
        m_Tombs->place.ScaleProperty().Set(3.0f);
        // Adults from 20 years of 100.
        Alive()->GetAge().ScaleProperty().Set(100.0f);
        Alive()->GetAge().AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    }
    void TearDown() override
    {
        CEntityBehaviorBury::SetBodySlot(kNoInstanceHandle);
        CreatureTest::TearDown();
    }

    CHandle Keep(CHandle node)
    {
        m_Defs.push_back(node);
        return node;
    }
    CEntityTrait* Trait(const char16_t* name)
    {
        const std::u16string folder = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
        Keep(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        CHandle node = Keep(CreateNodeAtPath(CName(u"Entity:Trait"), CName((folder + u"/Entity").c_str()), m_Root));
        node.As<CEntityTrait>()->SetState(kStateEnabled);
        return node.As<CEntityTrait>();
    }
    /// An entity of the type at the path, enabled and created for a new game.
    template <class TEntity>
    TEntity* Make(const char16_t* type, const char16_t* path, uint32_t countLimit = 16)
    {
        CHandle node = Keep(CreateNodeAtPath(CName(type), CName(path), m_Root));
        auto* entity = node.As<TEntity>();
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(countLimit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }

    /// A grown worker of the player's people on the first free cell.
    uint16_t Worker()
    {
        const uint16_t id = SpawnPerson();
        if (id != kNoInstanceId)
        {
            Alive()->GetAge().SetAgeLevel(id, 0.3f);
            Alive()->GetFactionLink().SetGroup(id, m_Faction->GetInstanceHandle(0));
        }
        return id;
    }
    /// A body on the first free cell.
    uint16_t Body() { return SpawnOnLand(*Dead()); }
    uint32_t BodyHandle(uint16_t id) { return Dead()->GetInstanceHandle(id); }
    /// A tomb standing with its footprint's corner at the grid point.
    uint16_t Tomb(uint32_t column, uint32_t row)
    {
        return m_Tombs->location.SpawnAt(float(column), float(row), 0.0f, FLT_MAX, kNoInstanceHandle,
                                         kNoInstanceHandle);
    }
    uint32_t TombHandle(uint16_t id) { return m_Tombs->GetInstanceHandle(id); }
    /// The player's bury job for the body (a new body asks for it itself).
    uint16_t Job(uint16_t body) { return m_Task->GetOrCreateFor(*m_Faction, 0, BodyHandle(body)); }
    uint32_t ContainerOf(uint16_t body) { return Dead()->GetLocation().GetContainer(body); }

    CEntityTrait* m_TombLack = nullptr;
    CEntityTrait* m_Problem = nullptr;
    CEntityFaction* m_Faction = nullptr;
    CEntityTaskBury* m_Task = nullptr;
    CEntityBehaviorBury* m_Bury = nullptr;
    CBuryTestTombs* m_Tombs = nullptr;
};
