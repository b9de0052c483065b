#include "game/sim/service/ServiceGather.h"

CComponentGather::CComponentGather() : CComponentServiceSwitch(u"Gather", kComponentKindServiceGather, u"GatherOnProduction")
{
}

bool CComponentGather::IsUsable(uint16_t id)
{
    return CComponentServiceSwitch::IsUsable(id);
}

float CComponentGather::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    return CComponentServiceSwitch::GetScore(id, requester, requesterRow);
}

uint8_t CComponentGather::GetPlaceCapacity(uint16_t id)
{
    return CComponentServiceSwitch::GetPlaceCapacity(id);
}

bool CComponentGather::HasFreePlace(uint16_t id)
{
    return CComponentServiceSwitch::HasFreePlace(id);
}
