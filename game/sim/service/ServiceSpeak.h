#pragma once
// The speak and dance services of meeting places: a place scores by how many are already there,
// weighted by the newcomer's Charisma, so people gather where others already speak or dance.
// Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// What a meeting place (speak or dance) of the owner instance is worth to a requester of the
/// Charisma: Charisma x company x the service's value (0 counting as 1). The company is the
/// occupant count kept by the Vacant component of the instance that owns the place, plus the
/// newcomer; 1 when that owner keeps no Vacant component.
float GetMeetingPlaceScore(CComponentService& service, uint16_t id, CEntity& requester, uint16_t requesterRow);

/// "Speak" (kind 68).
class CComponentSpeak : public CComponentService
{
public:
    CComponentSpeak() : CComponentService(u"Speak", kComponentKindServiceSpeak) {}

    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override
    {
        return GetMeetingPlaceScore(*this, id, requester, requesterRow);
    }
};

/// "Dance" (kind 69).
class CComponentDance : public CComponentService
{
public:
    CComponentDance() : CComponentService(u"Dance", kComponentKindServiceDance) {}

    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override
    {
        return GetMeetingPlaceScore(*this, id, requester, requesterRow);
    }
};
