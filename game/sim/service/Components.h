#pragma once
// The component classes that the `Component:` node types attach to entities: services that
// actors use, resource properties, tool attributes, storages, containers and production.
// These are the classes as far as the game's start needs them: each knows its type name and
// component kind, and carries the attribute base's value named after it ("Rest", "Plow" ...).
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

/// A tool's attribute (what it is used for): one per tool kind, in the tool category 85; its
/// definitions stand among the attributes.
class CComponentToolAttribute : public CComponentAttribute
{
public:
    CComponentToolAttribute(const char16_t* typeName, uint32_t kind)
        : CComponentAttribute(typeName, kind, kComponentCategoryTool)
    {}
    const char16_t* GetDefinitionCategory() const override { return u"Attribute"; }
};

#define QOR_FIXED_COMPONENT(Class, Base, TypeName, Kind)                                                              \
    class Class : public Base                                                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        Class() : Base(TypeName, Kind) {}                                                                              \
    }

/// Services with their own operations.
QOR_FIXED_COMPONENT(CComponentCrop, CComponentService, u"Crop", kComponentKindServiceCrop);
QOR_FIXED_COMPONENT(CComponentStrip, CComponentService, u"Strip", kComponentKindServiceStrip);
QOR_FIXED_COMPONENT(CComponentChop, CComponentService, u"Chop", kComponentKindServiceChop);
QOR_FIXED_COMPONENT(CComponentSpeak, CComponentService, u"Speak", kComponentKindServiceSpeak);
QOR_FIXED_COMPONENT(CComponentDance, CComponentService, u"Dance", kComponentKindServiceDance);
QOR_FIXED_COMPONENT(CComponentFish, CComponentService, u"Fish", kComponentKindServiceFish);
QOR_FIXED_COMPONENT(CComponentProcess, CComponentService, u"Process", kComponentKindServiceProcess);
QOR_FIXED_COMPONENT(CComponentGather, CComponentService, u"Gather", kComponentKindServiceGather);
/// What a resource is good for.
QOR_FIXED_COMPONENT(CComponentCraft, CComponentResourceProperty, u"Craft", kComponentKindResourceCraft);
QOR_FIXED_COMPONENT(CComponentTrade, CComponentResourceProperty, u"Trade", kComponentKindResourceTrade);
/// Groups and containers.
QOR_FIXED_COMPONENT(CComponentGroupSlot, CComponent, u"Component:Group:Slot", kComponentKindGroupSlot);
/// Production.
QOR_FIXED_COMPONENT(CComponentProduction, CComponent, u"Production", kComponentKindProduction);

#undef QOR_FIXED_COMPONENT

/// "Pray" (kind 73): its definitions stand among the services.
class CComponentPray : public CComponentService
{
public:
    CComponentPray() : CComponentService(u"Pray", kComponentKindServicePray) {}
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }
};
