#pragma once
// Location spots and the navigation entities, whose path finders move humans, animals and groups
// over the local and the region map.
#include "game/entity/Entity.h"

/// `Entity:Location`: the marked spots of the local map.
class CEntityLocation : public CEntity
{
public:
    explicit CEntityLocation(const char16_t* name) : CEntity(name) {}
};

/// The base of the navigation entities.
class CEntityNavigation : public CEntity
{
public:
    explicit CEntityNavigation(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Navigation:Region`: paths of groups on the region map.
class CEntityNavigationRegion : public CEntityNavigation
{
public:
    using CEntityNavigation::CEntityNavigation;
};

/// `Entity:Navigation:Human`: paths of humans on the local map.
class CEntityNavigationHuman : public CEntityNavigation
{
public:
    using CEntityNavigation::CEntityNavigation;
};

/// `Entity:Navigation:Animal`: paths of animals, and where people are.
class CEntityNavigationAnimal : public CEntityNavigation
{
public:
    using CEntityNavigation::CEntityNavigation;
};
