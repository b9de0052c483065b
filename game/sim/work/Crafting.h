#pragma once
// Crafting: the crafters' work group, its orders (one per picked resource) and their jobs.
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

/// `Entity:Task:Craft`.
class CEntityTaskCraft : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;
};

/// `Entity:Order:Craft`: its jobs are `Entity:Task:Craft`.
class CEntityOrderCraft : public COrder
{
public:
    using COrder::COrder;
    const std::vector<CTask*>& GetTaskTypes() override { return KeptTaskTypes<CEntityTaskCraft>(m_Types); }

private:
    std::vector<CTask*> m_Types;
};

/// `Entity:Work:Craft`.
class CEntityWorkCraft : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
