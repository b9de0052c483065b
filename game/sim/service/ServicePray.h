#pragma once
// The pray service of shrines: what a place can give a praying person falls with the game's
// difficulty. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// What a place of the value can give a person who prays there, at the difficulty (3, the
/// sandbox, counting as 0): (1.25 - 0.25 x difficulty) x value, never above 1. A value that is
/// not a number gives 0.
float GetPrayPlaceCap(float value, uint32_t difficulty);

/// "Pray" (kind 73): its definitions stand among the services. People pray at a place only while
/// the place's cap stands above what their prayer has already reached.
class CComponentPray : public CComponentService
{
public:
    CComponentPray() : CComponentService(u"Pray", kComponentKindServicePray) {}
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }

    /// People look for a shrine nearer than for most places.
    float GetSearchRadius(uint16_t id) override;

    /// The place cap of the component's value at the game's difficulty.
    float GetPlaceCap();
};
