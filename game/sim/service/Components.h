#pragma once
// The component classes that the `Component:` node types attach to entities: services that
// actors use, resource properties, tool attributes, storages, containers and production.
// These are the classes as far as the game's start needs them: each knows its type name, kind,
// category and definitions category, carries the attribute base's value named after it ("Rest",
// "Plow" ...) and the properties its node type publishes, with their defaults; what the later
// work does with them lands with that work.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

/// A tool's attribute (what it is used for): one per tool kind, in the tool category 85; its
/// definitions stand among the attributes, and each tool kind keeps its own class maximum.
class CComponentToolAttribute : public CComponentAttribute
{
public:
    CComponentToolAttribute(const char16_t* typeName, uint32_t kind)
        : CComponentAttribute(typeName, kind, kComponentCategoryTool)
    {}
    const char16_t* GetDefinitionCategory() const override { return u"Attribute"; }
    /// A changed value raises the tool kind's maximum; the owner goes on handling it.
    bool OnPropertyChanged(CProperty* property) override;
    float GetMaximum() override { return GetComponentClassMaximum(GetToolClassMaximumGroup(GetKind())); }
    float* GetClassMaximum() override { return GetComponentClassMaximumSlot(GetToolClassMaximumGroup(GetKind())); }
};

/// "Hunt" of a hunting tool (kind 91): also the range it reaches ("HuntRange", two floats).
class CComponentToolHunt : public CComponentToolAttribute
{
public:
    CComponentToolHunt();
    ~CComponentToolHunt() override;
    void SetOwner(CNode* node) override;

    CPropertyF32X2& RangeProperty() { return m_Range; }

private:
    CPropertyF32X2 m_Range;
};

/// A service with one switch of its own, published before its value ("ChopAuto", "Chop").
class CComponentServiceSwitch : public CComponentService
{
public:
    CComponentServiceSwitch(const char16_t* typeName, uint32_t kind, const char16_t* switchName);
    ~CComponentServiceSwitch() override;
    void SetOwner(CNode* node) override;

    CPropertyBool& SwitchProperty() { return m_Switch; }
    bool IsSwitchedOn() { return m_Switch.Get(); }

private:
    CPropertyBool m_Switch;
};

#define QOR_FIXED_COMPONENT(Class, Base, TypeName, Kind)                                                              \
    class Class : public Base                                                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        Class() : Base(TypeName, Kind) {}                                                                              \
    }

/// What a resource is good for.
QOR_FIXED_COMPONENT(CComponentTrade, CComponentResourceProperty, u"Trade", kComponentKindResourceTrade);

#undef QOR_FIXED_COMPONENT

// The components that have files of their own; they include this header first.
#include "game/sim/service/Production.h"
#include "game/sim/service/ServiceBuild.h"
#include "game/sim/service/ServiceCrop.h"
#include "game/sim/service/ServiceStrip.h"
#include "game/sim/service/ServiceFish.h"
#include "game/sim/service/ServiceSlaughter.h"
#include "game/sim/service/ServiceProcess.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/ServiceChop.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/service/ServiceGather.h"
#include "game/sim/service/ServiceHunt.h"
#include "game/sim/service/ServicePray.h"
#include "game/sim/service/ServiceSpeak.h"
