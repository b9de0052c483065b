#include "game/sim/behavior/Route.h"

#include "game/sim/behavior/BehaviorTypes.h"

struct CEntityBehaviorRoute::CRequest
{
    std::vector<CPathPoint>* output = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    float height = 0.0f;
    uint32_t speedClass = 0;
};

CEntityBehaviorRoute::CEntityBehaviorRoute(const char16_t* name) : CBehavior(name, 98)
{
    // Routes saved before this version were kept differently: such a save starts them afresh.
    CountLimitVersionProperty().GetStored() = kRouteCountLimitVersion;
    CountLimitVersionProperty().ResetChangeStamp();
}

CEntityBehaviorRoute::~CEntityBehaviorRoute() = default;

void CEntityBehaviorRoute::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehavior::OnEvent(code, payload, argument);
}

bool CEntityBehaviorRoute::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

BehaviorStatus CEntityBehaviorRoute::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorRoute::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorRoute::Step(uint16_t, CEntity*, uint16_t) {}

void CEntityBehaviorRoute::SetRequest(uint16_t, std::vector<CPathPoint>*, const CPathPoint&, uint32_t) {}

CEntityBehaviorLook::CEntityBehaviorLook(const char16_t* name) : CBehavior(name, 256) {}

void CEntityBehaviorLook::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehavior::OnEvent(code, payload, argument);
}

bool CEntityBehaviorLook::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorLook::GetTarget(uint16_t id, uint32_t& single)
{
    return CBehavior::GetTarget(id, single);
}

BehaviorStatus CEntityBehaviorLook::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorLook::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorLook::Step(uint16_t, CEntity*, uint16_t) {}

void CEntityBehaviorLook::SetTargetHandle(uint16_t, uint32_t) {}

uint64_t RouteRequestKey(float, float, float)
{
    return 0;
}

BehaviorStatus StartRouteBehavior(CBehavior&, CEntity&, uint16_t, const CPathPoint&, std::vector<CPathPoint>&, uint32_t)
{
    return kBehaviorStatusNotPossible;
}

BehaviorStatus StartLookBehavior(CBehavior&, CEntity&, uint16_t, uint32_t)
{
    return kBehaviorStatusNotPossible;
}

float AngleToDirection(float, float, float)
{
    return 0.0f;
}
