#pragma once
// The strip service of carcasses and of whatever a node file makes strippable: taken apart stage
// by stage by anyone, a worker with a cutting tool in hand counting double. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// How much a cutting tool in hand weighs in the strip score.
inline constexpr float kStripCuttingToolFactor = 2.0f;

/// The strip service (kind 65) of carcasses and other strippable things.
class CComponentStrip : public CComponentService
{
public:
    CComponentStrip() : CComponentService(u"Strip", kComponentKindServiceStrip) {}

    /// Always: what is left of a carcass can always be taken apart.
    bool IsUsable(uint16_t) override { return true; }
    bool HasBaseUsability() const override { return false; }
    /// d x Skill x Fitness + 2 x the service's score; d is 2 while the worker holds a tool with a
    /// cutting component, else 1; Skill and Fitness are the worker's effective values (1 without).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
};

/// Whether the holder row holds a tool that has a cutting component (kind 90), whatever its value.
bool HoldsCuttingTool(CEntity& holder, uint16_t row);
