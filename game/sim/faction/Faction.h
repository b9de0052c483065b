#pragma once
// Groups, factions, cultures and knowledge: the traits that people carry and the groups they
// form. These are the kinds' classes as far as the game's start needs them.
#include "game/entity/Entity.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Player.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/work/Work.h"

/// `Entity:Knowledge`.
class CEntityKnowledge : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
};

/// `Entity:Role`.
class CEntityRole : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
};

/// `Entity:Policy`.
class CEntityPolicy : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
};

/// `Entity:Thought`.
class CEntityThought : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
};

/// `Entity:Faction`: a people.
class CEntityFaction : public CEntity
{
public:
    explicit CEntityFaction(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Migrant`: newcomers asking to join.
class CEntityMigrant : public CEntity
{
public:
    explicit CEntityMigrant(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Feature`: features of the region map.
class CEntityFeature : public CEntity
{
public:
    explicit CEntityFeature(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Will:Leave`: people who want to leave, a goal of each.
class CEntityWillLeave : public CGoal
{
public:
    explicit CEntityWillLeave(const char16_t* name) : CGoal(name, 256) {}
};

/// `Entity:Faction:AI`: a people the computer plays.
class CEntityFactionAI : public CEntityFaction
{
public:
    using CEntityFaction::CEntityFaction;
};

/// `Entity:Goal:Migrate`: a group's migration to a region-map target.
class CEntityGoalMigrate : public CGoal
{
public:
    using CGoal::CGoal;
};

/// `Entity:Goal:Mockup`.
class CEntityGoalMockup : public CGoal
{
public:
    using CGoal::CGoal;
};
