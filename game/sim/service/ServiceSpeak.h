#pragma once
// The speak and dance services of meeting places: a place scores by how many are already there,
// weighted by the newcomer's Charisma, so people gather where others already speak or dance.
// Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// "Speak" (kind 68).
class CComponentSpeak : public CComponentService
{
public:
    CComponentSpeak() : CComponentService(u"Speak", kComponentKindServiceSpeak) {}
};

/// "Dance" (kind 69).
class CComponentDance : public CComponentService
{
public:
    CComponentDance() : CComponentService(u"Dance", kComponentKindServiceDance) {}
};
