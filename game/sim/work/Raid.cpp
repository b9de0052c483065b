#include "game/sim/work/Raid.h"

CHandle CEntityGoalRaid::GetTaskNode() const
{
    return FindTaskTypeNode<CEntityTaskRaid>();
}

CEntity* CEntityGoalRaid::GetTripTaskEntity()
{
    return GetTaskNode().As<CEntity>();
}

void CEntityGoalRaid::OnArrival(uint16_t, CEntity&, uint16_t)
{
    // The new trade pair of the raided people is drawn by the people's own component, which
    // the computer factions do not carry yet.
}

CEntity* CEntityWorkRaid::GetExpeditionGoalEntity()
{
    return FindTaskTypeNode<CEntityGoalRaid>().As<CEntity>();
}
