#pragma once
// Orders: standing instructions to keep producing something (gather this, chop wood, fish,
// craft that). A worker never takes an order itself; the order keeps jobs of its own.
#include "game/sim/work/Work.h"

/// The base of the order kinds: standing orders that make tasks; the key is the entity handle
/// of what the order produces.
class COrder : public CTaskKeyed
{
public:
    explicit COrder(const char16_t* name) : CTaskKeyed(name) {}
};

/// `Entity:Order:Craft`.
class CEntityOrderCraft : public COrder
{
public:
    using COrder::COrder;
};

/// `Entity:Order:Fish`.
class CEntityOrderFish : public COrder
{
public:
    using COrder::COrder;
};
