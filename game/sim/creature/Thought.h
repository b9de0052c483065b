#pragma once
// The thought list of people: the person's panel lists, in its "Thought" pool, the thoughts whose
// value is above their display threshold. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>

/// The saved-game version the thoughts of people are written from.
inline constexpr uint32_t kThoughtVersion = 160;

/// "Thought" (kind 43): marks the version of the thought records people carry.
class CComponentThought final : public CComponent
{
public:
    CComponentThought();
};
