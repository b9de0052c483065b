#pragma once
// Work: tasks, orders, goals, work groups, areas and constructions. Each kind is one entity
// whose instances are the tasks, orders, groups ... of the running game. These are the kinds'
// classes as far as the game's start needs them.
#include "game/entity/Entity.h"
#include "game/sim/location/Area.h"

/// The base of the task kinds: work that a worker takes.
class CTask : public CEntity
{
public:
    explicit CTask(const char16_t* name) : CEntity(name) {}
};

/// A task done at a target that offers a service.
class CTaskTarget : public CTask
{
public:
    explicit CTaskTarget(const char16_t* name) : CTask(name) {}
};

/// A task done on a map cell.
class CTaskCell : public CTask
{
public:
    explicit CTaskCell(const char16_t* name) : CTask(name) {}
};

/// A task kept per key (an expedition's goal).
class CTaskKeyed : public CTask
{
public:
    explicit CTaskKeyed(const char16_t* name) : CTask(name) {}
};

/// The base of the order kinds: standing orders that make tasks.
class COrder : public CEntity
{
public:
    explicit COrder(const char16_t* name) : CEntity(name) {}
};

/// The base of the goal kinds: what an actor wants (needs included).
class CGoal : public CEntity
{
public:
    explicit CGoal(const char16_t* name) : CEntity(name) {}
};

/// A goal that sends a group of the region map on an expedition.
class CGoalExpedition : public CGoal
{
public:
    explicit CGoalExpedition(const char16_t* name) : CGoal(name) {}
};

/// The base of the work-group kinds.
class CWork : public CEntity
{
public:
    explicit CWork(const char16_t* name) : CEntity(name) {}
};

/// A work group of the local map.
class CWorkLocal : public CWork
{
public:
    explicit CWorkLocal(const char16_t* name) : CWork(name) {}
};

/// A travelling work group of the region map.
class CWorkRegion : public CWork
{
public:
    explicit CWorkRegion(const char16_t* name) : CWork(name) {}
};

/// `Entity:Construction:Structure` and `Entity:Construction:Gate`: built things.
class CEntityConstruction : public CEntity
{
public:
    explicit CEntityConstruction(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Task:Fish`.
class CEntityTaskFish : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Hunt`.
class CEntityTaskHunt : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Gather`.
class CEntityTaskGather : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Crop`.
class CEntityTaskCrop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Strip`.
class CEntityTaskStrip : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Chop`.
class CEntityTaskChop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Empty`.
class CEntityTaskEmpty : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Level`.
class CEntityTaskLevel : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Fill`.
class CEntityTaskFill : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Build`.
class CEntityTaskBuild : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Disband`.
class CEntityTaskDisband : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Process`.
class CEntityTaskProcess : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Bury`.
class CEntityTaskBury : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Slaughter`.
class CEntityTaskSlaughter : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Milk`.
class CEntityTaskMilk : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};

/// `Entity:Task:Craft`.
class CEntityTaskCraft : public CTask
{
public:
    using CTask::CTask;
};

/// `Entity:Task:Plant`.
class CEntityTaskPlant : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;
};

/// `Entity:Task:Plow`.
class CEntityTaskPlow : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;
};

/// `Entity:Task:Raid`.
class CEntityTaskRaid : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;
};

/// `Entity:Task:Trade`.
class CEntityTaskTrade : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;
};

/// `Entity:Order:Gather`.
class CEntityOrderGather : public COrder
{
public:
    using COrder::COrder;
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

/// `Entity:Order:Chop`.
class CEntityOrderChop : public COrder
{
public:
    using COrder::COrder;
};

/// `Entity:Goal:Raid`.
class CEntityGoalRaid : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;
};

/// `Entity:Goal:Trade`.
class CEntityGoalTrade : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;
};

/// `Entity:Work:Gather`.
class CEntityWorkGather : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Fish`.
class CEntityWorkFish : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Hunt`.
class CEntityWorkHunt : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Chop`.
class CEntityWorkChop : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Build`.
class CEntityWorkBuild : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Craft`.
class CEntityWorkCraft : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Farm`.
class CEntityWorkFarm : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Herd`.
class CEntityWorkHerd : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};

/// `Entity:Work:Trade`.
class CEntityWorkTrade : public CWorkRegion
{
public:
    using CWorkRegion::CWorkRegion;
};

/// `Entity:Work:Raid`.
class CEntityWorkRaid : public CWorkRegion
{
public:
    using CWorkRegion::CWorkRegion;
};

/// `Entity:Construction:Building`.
class CEntityConstructionBuilding : public CEntityConstruction
{
public:
    using CEntityConstruction::CEntityConstruction;
};
