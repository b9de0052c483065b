#include "game/sim/work/Trade.h"

CHandle CEntityGoalTrade::GetTaskNode() const
{
    return FindTaskTypeNode<CEntityTaskTrade>();
}

CEntity* CEntityGoalTrade::GetTripTaskEntity()
{
    return GetTaskNode().As<CEntity>();
}

CEntity* CEntityWorkTrade::GetExpeditionGoalEntity()
{
    return FindTaskTypeNode<CEntityGoalTrade>().As<CEntity>();
}
