// What the storage, search, pile, pick-up and drop tests share: the small local map of the
// location tests with a pile species of berries, the resources "Berries" (a food) and "Stone",
// the player's people and a computer people, and people who stand on the map, carry a storage,
// belong to a faction and run what the test hands their idle choice; and logs in piles of their
// own for the tests of the storage jobs.
#pragma once

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/TaskStorage.h"
#include "tests/game/sim/location/LocationTestSupport.h"

#include <functional>
#include <vector>

/// An actor whose idle choice is what the test sets; it notes each answer.
class CStoreTestActor final : public CComponentActor
{
public:
    bool ChooseIdle(uint16_t row) override
    {
        statuses.push_back(idle ? idle(row) : kBehaviorStatusNotPossible);
        return false;
    }
    std::function<BehaviorStatus(uint16_t)> idle;
    std::vector<BehaviorStatus> statuses;
};

/// The people: walkers of the local map, and the components the tests attach.
using CStoreTestPeople = TLocatedEntity<CComponentLocationMove>;

class StoreTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Pile", u"", &CreateNewNode<CEntityPile>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Faction:AI", u"", &CreateNewNode<CEntityFactionAI>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CStoreTestPeople>, true);
        RegisterNodeType(u"Entity:Behavior:PickLoad", u"", &CreateBehaviorNode<CEntityBehaviorPickLoad>, true);
        RegisterNodeType(u"Entity:Behavior:DropLoad", u"", &CreateBehaviorNode<CEntityBehaviorDropLoad>, true);
        RegisterNodeType(u"Entity:Behavior:DropTool", u"", &CreateBehaviorNode<CEntityBehaviorDropTool>, true);
        RegisterNodeType(u"Entity:Behavior:PickTool", u"", &CreateBehaviorNode<CEntityBehaviorPickTool>, true);

        m_Berries = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Berries");
        m_Food.SetOwner(m_Berries);
        m_Stone = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Stone");

        // A new game makes instance 0 of each people.
        m_Faction = MakeEntity<CEntityFaction>(u"Entity:Faction", u"Faction/Player", 4);
        m_Others = MakeEntity<CEntityFactionAI>(u"Entity:Faction:AI", u"Faction/Others", 4);
        m_OtherPeople = m_Others->IsInstanceLive(0) ? 0 : m_Others->CreateInstance(kNoInstanceHandle, 0);

        m_Pick = MakeEntity<CEntityBehaviorPickLoad>(u"Entity:Behavior:PickLoad", u"Behavior/PickLoad", 16);
        m_Drop = MakeEntity<CEntityBehaviorDropLoad>(u"Entity:Behavior:DropLoad", u"Behavior/DropLoad", 16);
        m_DropTool = MakeEntity<CEntityBehaviorDropTool>(u"Entity:Behavior:DropTool", u"Behavior/DropTool", 16);
        m_PickTool = MakeEntity<CEntityBehaviorPickTool>(u"Entity:Behavior:PickTool", u"Behavior/PickTool", 16);

        m_Piles = MakeEntity<CEntityPile>(u"Entity:Pile", u"Pile/Berries", 16);
        m_Piles->GetStorage().StorageWeightProperty().Set(400.0f);
        m_Piles->GetLoad().ScaleProperty().Set(2.0f);

        m_People = MakeEntity<CStoreTestPeople>(u"Entity:Human:Alive", u"Human/Alive", 8);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Actor, &m_Carried, &m_FactionLink})
            component->SetOwner(m_People);
        m_Carried.StorageWeightProperty().Set(20.0f);
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        for (auto at = m_Attached.rbegin(); at != m_Attached.rend(); ++at)
            (*at)->SetOwner(nullptr);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Actor, &m_Carried, &m_FactionLink,
                                                                        &m_Food})
            component->SetOwner(nullptr);
        LocationTest::TearDown();
    }

    /// Attaches a component to an entity for the test (detached, the last first, at the end).
    void Attach(CComponent& component, CEntity* entity)
    {
        component.SetOwner(entity);
        component.OnEvent(kGameMessageCreate, nullptr);
        m_Attached.push_back(&component);
    }

    /// A pile at the cell holding the units of the resource.
    uint16_t Pile(uint32_t column, uint32_t row, CEntityResource* resource, float units)
    {
        const uint16_t id = m_Piles->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                           kNoInstanceHandle, 0);
        if (id != kNoInstanceId && units > 0.0f)
            m_Piles->GetStorage().Add(id, resource, units);
        return id;
    }
    /// A person standing at the position, of the player's people or of the computer's.
    uint16_t Person(float x, float y, bool player = true)
    {
        const uint16_t id = m_People->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
            m_FactionLink.SetGroup(id, player ? m_Faction->GetInstanceHandle(0) : m_Others->GetInstanceHandle(
                                                                                      m_OtherPeople));
        return id;
    }
    uint32_t PileHandle(uint16_t id) const { return m_Piles->GetInstanceHandle(id); }
    uint32_t PersonHandle(uint16_t id) const { return m_People->GetInstanceHandle(id); }

    CEntityResource* m_Berries = nullptr;
    CEntityResource* m_Stone = nullptr;
    CComponentFood m_Food;
    CEntityFaction* m_Faction = nullptr;
    CEntityFactionAI* m_Others = nullptr;
    uint16_t m_OtherPeople = kNoInstanceId;
    CEntityBehaviorPickLoad* m_Pick = nullptr;
    CEntityBehaviorDropLoad* m_Drop = nullptr;
    CEntityBehaviorDropTool* m_DropTool = nullptr;
    CEntityBehaviorPickTool* m_PickTool = nullptr;
    CEntityPile* m_Piles = nullptr;
    CStoreTestPeople* m_People = nullptr;
    CStoreTestActor m_Actor;
    CComponentStorageSelection m_Carried;
    CComponentFactionLink m_FactionLink;
    /// What Attach gave an owner.
    std::vector<CComponent*> m_Attached;
};

/// The store tests with logs for the storage jobs to move: the resource "Log" and its pile
/// species, whose piles hold Log only, ten to a pile; and the storage jobs.
class LogStoreTest : public StoreTest
{
protected:
    /// Makes the resource and its pile species of the row limit (in the SetUp of the test).
    void MakeLogs(uint32_t pileRows)
    {
        m_Logs = MakeEntity<CEntityResource>(u"Entity:Resource", u"Log/Entity");
        m_LogPiles = MakeEntity<CEntityPile>(u"Entity:Pile", u"Log/Pile/Entity", pileRows);
        m_LogPiles->GetStorage().StorageResourceProperty().SetNode(m_Logs->GetHandle());
        m_LogPiles->GetStorage().StorageCountProperty().Set(10.0f);
    }
    /// The Empty, Level and Fill job kinds, each of the row limit.
    void MakeStorageTasks(uint32_t rows)
    {
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateKeptNode<CEntityTaskEmpty>, true);
        RegisterNodeType(u"Entity:Task:Level", u"", &CreateKeptNode<CEntityTaskLevel>, true);
        RegisterNodeType(u"Entity:Task:Fill", u"", &CreateKeptNode<CEntityTaskFill>, true);
        m_Empty = MakeEntity<CEntityTaskEmpty>(u"Entity:Task:Empty", u"Task/Empty", rows);
        m_Level = MakeEntity<CEntityTaskLevel>(u"Entity:Task:Level", u"Task/Level", rows);
        m_Fill = MakeEntity<CEntityTaskFill>(u"Entity:Task:Fill", u"Task/Fill", rows);
    }
    /// A log pile at the cell holding the units.
    uint16_t LogPile(uint32_t column, uint32_t row, float units)
    {
        const uint16_t id = m_LogPiles->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                              kNoInstanceHandle, 0);
        if (id != kNoInstanceId && units > 0.0f)
            m_LogPiles->GetStorage().AddResource(id, units, 0.0f);
        return id;
    }

    CEntityResource* m_Logs = nullptr;
    CEntityPile* m_LogPiles = nullptr;
    CEntityTaskEmpty* m_Empty = nullptr;
    CEntityTaskLevel* m_Level = nullptr;
    CEntityTaskFill* m_Fill = nullptr;
};
