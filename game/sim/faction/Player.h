#pragma once
// `Entity:Player` (kind 4): one instance per player, with no components of its own. Main thread
// only.
#include "game/entity/Entity.h"

/// The default "CountLimit" of the player.
inline constexpr uint32_t kPlayerCountLimit = 2;

class CEntityPlayer : public CEntity
{
public:
    explicit CEntityPlayer(const char16_t* name) : CEntity(name, kPlayerCountLimit) {}
};
