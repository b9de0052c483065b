#pragma once
// `Instancer:Entity`: draws the instances of the entities below it in one batch per slot.
#include "engine/core/Node.h"

/// `Instancer:Entity`.
class CInstancerEntity : public CNode
{
public:
    explicit CInstancerEntity(const char16_t* name) : CNode(name) {}
};
