/*
 * Scales a shrine's value by difficulty into a prayer cap between 0 and 1.
 */
#include "game/sim/service/ServicePray.h"

#include "game/sim/creature/Age.h"
#include "game/sim/service/Production.h"

#include <algorithm>

float GetPrayPlaceCap(float value, uint32_t difficulty)
{
    const float cap = GetDifficultyOutputFactor(difficulty) * value;
    // NaN fails the comparison, so it gives 0 as a negative cap does.
    return cap > 0.0f ? std::min(cap, 1.0f) : 0.0f;
}

float CComponentPray::GetSearchRadius(uint16_t)
{
    return 250.0f;
}

float CComponentPray::GetPlaceCap()
{
    return GetPrayPlaceCap(GetEffectiveScale(), GetGameDifficultySetting());
}
