#pragma once
// The `Component:` node types: a node of one of them, placed below an entity node in a node file,
// holds one component and attaches it to that entity with its published properties (the node
// class, CComponentNode, is the entity layer's). Here are the 37 types in registration order,
// each with its help text, its component class, the order in which it publishes its properties
// and whether it forwards node messages; and the class maxima that the value properties raise.
// Main thread only.
#include "engine/core/NodeType.h"

#include <cstdint>
#include <span>

class CNode;

/// The component node types, in registration order.
enum class EComponentNodeType : uint32_t
{
    ServiceRest,
    ServiceEnter,
    ServiceExit,
    ServiceCrop,
    ServiceStrip,
    ServiceChop,
    ServiceLoad,
    ServiceUnload,
    ServiceNutrition,
    ServiceSleep,
    ServiceSpeak,
    ServiceDance,
    ServiceFish,
    ServiceHunt,
    ServiceCraft,
    ServiceProcess,
    ServiceGather,
    ServicePray,
    ServiceContainer,
    ResourceFood,
    ResourceCraft,
    ResourceTrade,
    ToolFish,
    ToolHunt,
    ToolChop,
    ToolCut,
    ToolCrop,
    ToolPlant,
    ToolPlow,
    Group,
    Container,
    StorageSelection,
    StorageProcess,
    StorageDelivery,
    StorageFixed,
    Production,
    ServiceMilk,
    Count
};

inline constexpr uint32_t kComponentNodeTypeCount = static_cast<uint32_t>(EComponentNodeType::Count);

/// One row of the component node types.
struct CComponentNodeTypeRow
{
    const char16_t* name;
    const char16_t* help;
    NodeFactory factory;
};

/// The 37 rows in registration order.
std::span<const CComponentNodeTypeRow> GetComponentNodeTypes();

/// A new component node of the type with its component's defaults; the registry calls OnCreate
/// right after it.
CNode* CreateComponentNodeOfType(EComponentNodeType type, const char16_t* name);

template <EComponentNodeType Type>
CNode* CreateComponentNode(const char16_t* name)
{
    return CreateComponentNodeOfType(Type, name);
}

/// The class maxima: one value per group of component classes, shared by every instance and
/// every entity of those classes; it starts at 0 and is never lowered.
enum class EComponentClassMaximum : uint32_t
{
    /// The attribute base: the services and storages without one of their own.
    Attribute,
    Rest,
    Sleep,
    Pray,
    StorageSelection,
    /// "Food", "Craft" and "Trade" of resources share one.
    Resource,
    ToolFish,
    ToolCrop,
    ToolChop,
    ToolCut,
    ToolHunt,
    ToolPlant,
    ToolPlow,
    Count
};

float GetComponentClassMaximum(EComponentClassMaximum group);
/// Where the group's maximum is kept (never null: an unknown group answers the attribute base's).
float* GetComponentClassMaximumSlot(EComponentClassMaximum group);
/// Raises the group's maximum to x (0 counting as 1); values that are not numbers are ignored.
void RaiseComponentClassMaximum(EComponentClassMaximum group, float x);
/// The group of the tool attribute of that component kind (87 to 93); Attribute for others.
EComponentClassMaximum GetToolClassMaximumGroup(uint32_t kind);
