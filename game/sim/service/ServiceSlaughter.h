#pragma once
// The slaughter service of livestock: how much a worker is worth for the kill, and the kill job
// that the player's mark on an animal makes and its withdrawal takes back. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// Below this effective Fitness a worker does not slaughter.
inline constexpr float kSlaughterMinimumFitness = 0.75f;

/// The slaughter service ("Slaughter", kind 75) embedded by `Entity:Animal:Livestock`.
class CComponentSlaughter : public CComponentService
{
public:
    CComponentSlaughter() : CComponentService(u"Slaughter", kComponentKindServiceSlaughter) {}

    /// 0 for a pregnant worker, one not yet adult, or one whose effective Fitness is below 0.75;
    /// else the service score + (1 - t) x 2 / (Fa + 1) x F x S, t the time of day (0 at
    /// midnight), F and S the worker's effective Fitness and Skill, Fa the animal's Fitness
    /// (each 1 without the component).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// '.' (the animal is marked to go) makes the slaughter job for the animal, '/' (the mark
    /// withdrawn) cancels it; then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};
