#pragma once
// The component classes that the `Component:` node types attach to entities: services that
// actors use, resource properties, tool attributes, storages, containers and production.
// These are the classes as far as the game's start needs them: each knows its type name and
// component kind, and carries the attribute base's value named after it ("Rest", "Plow" ...).
#include "game/entity/Component.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

/// A tool's attribute (what it is used for).
class CComponentToolAttribute : public CComponentAttribute
{
public:
    using CComponentAttribute::CComponentAttribute;
};

#define QOR_FIXED_COMPONENT(Class, Base, TypeName, Kind)                                                              \
    class Class : public Base                                                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        Class() : Base(TypeName, Kind) {}                                                                              \
    }

/// Services with their own operations.
QOR_FIXED_COMPONENT(CComponentCrop, CComponentService, u"Crop", 63);
QOR_FIXED_COMPONENT(CComponentStrip, CComponentService, u"Strip", 65);
QOR_FIXED_COMPONENT(CComponentChop, CComponentService, u"Chop", 64);
QOR_FIXED_COMPONENT(CComponentSpeak, CComponentService, u"Speak", 68);
QOR_FIXED_COMPONENT(CComponentDance, CComponentService, u"Dance", 69);
QOR_FIXED_COMPONENT(CComponentFish, CComponentService, u"Fish", 70);
QOR_FIXED_COMPONENT(CComponentProcess, CComponentService, u"Process", 71);
QOR_FIXED_COMPONENT(CComponentGather, CComponentService, u"Gather", 57);
QOR_FIXED_COMPONENT(CComponentPray, CComponentService, u"Pray", 73);
/// What a resource is good for.
QOR_FIXED_COMPONENT(CComponentCraft, CComponentAttribute, u"Craft", 84);
QOR_FIXED_COMPONENT(CComponentTrade, CComponentAttribute, u"Trade", 86);
/// Groups and containers.
QOR_FIXED_COMPONENT(CComponentGroupSlot, CComponent, u"Component:Group:Slot", 39);
/// Production.
QOR_FIXED_COMPONENT(CComponentProduction, CComponent, u"Production", 52);

#undef QOR_FIXED_COMPONENT
