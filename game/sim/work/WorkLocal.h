#pragma once
// The two shapes of work groups: local groups on the local map (located at one of their
// members) and travelling groups on the region map with their expedition goals; and the group
// kinds that add nothing of their own.
#include "game/sim/work/WorkGroup.h"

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

/// A goal that sends a group of the region map on an expedition.
class CGoalExpedition : public CGoal
{
public:
    explicit CGoalExpedition(const char16_t* name) : CGoal(name) {}
};

/// `Entity:Goal:Raid`.
class CEntityGoalRaid : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;

    /// The `Entity:Task:Raid` node; the null holder while there is none.
    CHandle GetTaskNode() const;
};

/// `Entity:Goal:Trade`.
class CEntityGoalTrade : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;

    /// The `Entity:Task:Trade` node; the null holder while there is none.
    CHandle GetTaskNode() const;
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

    /// The task types the group offers: the `Entity:Task:Slaughter` node, then the
    /// `Entity:Task:Milk` node, found at the first use (again while one of them is missing).
    const std::vector<CHandle>& GetTaskTypes();

private:
    std::vector<CHandle> m_TaskTypes;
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
