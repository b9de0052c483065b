// What the route, look, enter and exit tests share: the location tests' real local map, people
// who walk on it with a real actor whose idle choice a test scripts, and the behaviour entities
// the movement behaviours run (stand, wait, route, look, enter, exit).
#pragma once

#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/EnterExit.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/location/LocationMove.h"

#include <cfloat>
#include <cmath>

#include <functional>

/// An actor whose idle choice runs what the test scripts, and counts the thinks.
class CScriptedActor final : public CComponentActor
{
public:
    bool ChooseIdle(uint16_t row) override
    {
        ++thinks;
        if (onIdle)
            onIdle(row);
        return false;
    }

    int thinks = 0;
    std::function<void(uint16_t)> onIdle;
};

using CWalkingPeople = TLocatedEntity<CComponentLocationMove>;

class MovementBehaviorTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CWalkingPeople>, true);
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateNewNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateNewNode<CEntityBehaviorWait>, true);
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateNewNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Entity:Behavior:Look", u"", &CreateNewNode<CEntityBehaviorLook>, true);
        RegisterNodeType(u"Entity:Behavior:Enter", u"", &CreateNewNode<CEntityBehaviorEnter>, true);
        RegisterNodeType(u"Entity:Behavior:Exit", u"", &CreateNewNode<CEntityBehaviorExit>, true);
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? s_Game : CHandle(); });
        s_Game = m_Game;

        m_Stand = MakeEntity<CEntityBehaviorStand>(u"Entity:Behavior:Stand", u"Behavior/Stand", 16);
        m_Wait = MakeEntity<CEntityBehaviorWait>(u"Entity:Behavior:Wait", u"Behavior/Wait", 16);
        m_People = MakeEntity<CWalkingPeople>(u"Entity:Human:Alive", u"People/Entity", 16);
        m_Actor.SetOwner(m_People);
        // The actor joined after the entity was made: size its rows as a new game does.
        m_Actor.OnEvent(kGameMessageCreate, nullptr);
        m_People->location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 36.0f, 1.0f});
    }

    void TearDown() override
    {
        m_Actor.SetOwner(nullptr);
        SetGameStateSlotSource(nullptr);
        s_Game.Release();
        LocationTest::TearDown();
    }

    /// A person standing at the cell centre, facing the heading.
    uint16_t PersonAt(float x, float y, float angle = 0.5f)
    {
        return m_People->location.SpawnAt(x, y, angle, FLT_MAX, kNoInstanceHandle, 0);
    }
    uint32_t HandleOf(uint16_t person) { return m_People->GetInstanceHandle(person); }
    void Step(float minutes) { BroadcastEntityEvent(kGameMessageStep, &minutes); }

    static inline CHandle s_Game;
    CEntityBehaviorStand* m_Stand = nullptr;
    CEntityBehaviorWait* m_Wait = nullptr;
    CWalkingPeople* m_People = nullptr;
    CScriptedActor m_Actor;
};
