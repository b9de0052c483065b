#include "game/sim/service/ServiceChop.h"

bool CComponentChop::IsUsable(uint16_t id)
{
    return CComponentService::IsUsable(id);
}

float CComponentChop::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    return CComponentService::GetScore(id, requester, requesterRow);
}

bool CComponentChop::HasFreePlace(uint16_t id)
{
    return GetOccupants(id) == 0;
}
