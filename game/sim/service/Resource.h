#pragma once
// Resources: each `Entity:Resource` node is one resource (a food, a material, a tool ...).
#include "game/entity/Entity.h"

/// `Entity:Resource`.
class CEntityResource : public CEntity
{
public:
    explicit CEntityResource(const char16_t* name) : CEntity(name) {}
};
