/*
 * Builds component nodes, each a TComponentNode around one component class, and gives each a form
 * that describes what it publishes. CreateComponentNodeOfType picks the class in a switch, then
 * points the node at its entry in a static table indexed by the type's value, so that table has to
 * keep the enum's order. Plain forms also point at a slot shared by their whole class, which holds
 * the largest value reported for it; tool attributes report theirs whenever their scale changes.
 * The component classes at the end tie their extra properties to their own construction,
 * destruction and change of owner.
 */
#include "game/sim/service/ComponentNode.h"

#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Components.h"

#include <array>
#include <cfloat>
#include <cmath>

namespace
{
// Shared by the hunt range and the switch properties below, so a change here alters how both
// behave.
constexpr uint32_t kPublishedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// One slot per group, all starting at 0. The array has static storage, so pointers to its slots
// stay valid for the whole run and forms can keep them.
std::array<float, static_cast<size_t>(EComponentClassMaximum::Count)> g_ClassMaxima{};

float* ClassMaximumSlot(EComponentClassMaximum group)
{
    // There is no range check here: Count or anything above it would point past the array. The
    // public functions below test or replace the group first.
    return &g_ClassMaxima[static_cast<size_t>(group)];
}

// Publishing orders of the types whose component publishes more than its value.
const char16_t* const kPublishChop[] = {u"ChopAuto", u"Chop", nullptr};
// Like the other lists, this ends in nullptr because only the pointer to its first name goes into
// the form, with no length beside it.
const char16_t* const kPublishProcess[] = {u"ProcessResouceShow", u"Process", nullptr};
const char16_t* const kPublishGather[] = {u"GatherOnProduction", u"Gather", nullptr};
const char16_t* const kPublishFood[] = {u"FoodCalorie", u"FoodType", u"Food", nullptr};
const char16_t* const kPublishCraft[] = {u"CraftTool", u"CraftWork", u"CraftList", u"ByProduct",
                                         u"ByProductCount", u"Craft", nullptr};
// "HuntRange" is the name CComponentToolHunt gives m_Range and "Hunt" the name it passes to its
// base, so renaming either there means renaming it here too. The range stands before the value.
const char16_t* const kPublishToolHunt[] = {u"HuntRange", u"Hunt", nullptr};
const char16_t* const kPublishStorageFixed[] = {u"StorageWeight", u"StorageElevation", u"Storage",
                                                u"StorageResource", u"StorageCount", nullptr};
const char16_t* const kPublishStorageProcess[] = {u"ProcessTaskCount", u"ProcessTaskWorkPercent", nullptr};
const char16_t* const kPublishProduction[] = {u"ProductionStart", u"ProductionDuration", nullptr};

// For types with a class maximum. The form stores the slot's address and not its value, so every
// node of the group sees a later raise without being given a new form.
CComponentNodeForm PlainForm(EComponentClassMaximum group, const char16_t* const* published = nullptr)
{
    CComponentNodeForm form;
    form.published = published;
    form.classMaximum = ClassMaximumSlot(group);
    return form;
}

// Sets forwarding and leaves classMaximum at its default. The separate flag is needed because a
// null list alone says little: PlainForm also leaves the list null for types without one, such as
// "Component:Service:Rest".
CComponentNodeForm ForwardingForm(const char16_t* const* published, bool nothing)
{
    CComponentNodeForm form;
    form.published = published;
    form.publishesNothing = nothing;
    form.forwarding = true;
    return form;
}

/// The forms by type, in registration order. Built on first use: the class maxima they point at
/// live in this file.
const std::array<CComponentNodeForm, kComponentNodeTypeCount>& Forms()
{
    using M = EComponentClassMaximum;
    // The position in this list is the type's numeric value: "Component:Service:Chop" stands
    // sixth, so it is read for the type whose value is 5. An entry put in the wrong place gives
    // every type after it its neighbour's form, and the compiler does not notice. With an entry
    // too few the code still compiles and the last type gets a default form, so extend the enum,
    // this list and the row table together.
    static const std::array<CComponentNodeForm, kComponentNodeTypeCount> forms = {
        PlainForm(M::Rest),                                  // Component:Service:Rest
        PlainForm(M::Attribute),                             // Component:Service:Enter
        PlainForm(M::Attribute),                             // Component:Service:Exit
        PlainForm(M::Attribute),                             // Component:Service:Crop
        PlainForm(M::Attribute),                             // Component:Service:Strip
        PlainForm(M::Attribute, kPublishChop),               // Component:Service:Chop
        PlainForm(M::Attribute),                             // Component:Service:Load
        PlainForm(M::Attribute),                             // Component:Service:Unload
        PlainForm(M::Attribute),                             // Component:Service:Nutrition
        PlainForm(M::Sleep),                                 // Component:Service:Sleep
        PlainForm(M::Attribute),                             // Component:Service:Speak
        PlainForm(M::Attribute),                             // Component:Service:Dance
        PlainForm(M::Attribute),                             // Component:Service:Fish
        PlainForm(M::Attribute),                             // Component:Service:Hunt
        PlainForm(M::Attribute),                             // Component:Service:Craft
        PlainForm(M::Attribute, kPublishProcess),            // Component:Service:Process
        PlainForm(M::Attribute, kPublishGather),             // Component:Service:Gather
        PlainForm(M::Pray),                                  // Component:Service:Pray
        PlainForm(M::Attribute),                             // Component:Service:Container
        PlainForm(M::Resource, kPublishFood),                // Component:Resource:Food
        PlainForm(M::Resource, kPublishCraft),               // Component:Resource:Craft
        PlainForm(M::Resource),                              // Component:Resource:Trade
        PlainForm(M::ToolFish),                              // Component:Tool:Fish
        PlainForm(M::ToolHunt, kPublishToolHunt),            // Component:Tool:Hunt
        PlainForm(M::ToolChop),                              // Component:Tool:Chop
        PlainForm(M::ToolCut),                               // Component:Tool:Cut
        PlainForm(M::ToolCrop),                              // Component:Tool:Crop
        PlainForm(M::ToolPlant),                             // Component:Tool:Plant
        PlainForm(M::ToolPlow),                              // Component:Tool:Plow
        ForwardingForm(nullptr, true),                       // Component:Group
        ForwardingForm(nullptr, true),                       // Component:Container
        PlainForm(M::StorageSelection),                      // Component:Storage:Selection
        PlainForm(M::Attribute, kPublishStorageProcess),     // Component:Storage:Process
        PlainForm(M::Attribute),                             // Component:Storage:Delivery
        ForwardingForm(kPublishStorageFixed, false),         // Component:Storage:Fixed
        [] {
            // No value property: property changes are the node base's.
            CComponentNodeForm form;
            // Neither helper fits here: PlainForm would attach a class maximum and ForwardingForm
            // would turn forwarding on. Both stay at their defaults.
            form.published = kPublishProduction;
            return form;
        }(),                                                 // Component:Production
        ForwardingForm(kPublishStorageFixed, false),         // Component:Service:Milk
    };
    return forms;
}

template <class TComponent, class... TArgs>
CComponentNode* MakeNode(const char16_t* name, TArgs&&... args)
{
    // The casts forward the arguments as std::forward would. The node comes back as a raw pointer
    // from new, and nothing in this file deletes it, so it belongs to whoever asked for it.
    return new TComponentNode<TComponent>(name, static_cast<TArgs&&>(args)...);
}

CComponentNode* MakeComponentNode(EComponentNodeType type, const char16_t* name)
{
    using T = EComponentNodeType;
    // There is no default label, which lets the compiler warn when a new type has no case. Count
    // and values outside the enum drop out of the switch to the null return, which the caller
    // relies on before it indexes the forms.
    switch (type)
    {
    case T::ServiceRest: return MakeNode<CComponentServiceRest>(name);
    case T::ServiceEnter: return MakeNode<CComponentServiceEnter>(name);
    case T::ServiceExit: return MakeNode<CComponentServiceExit>(name);
    case T::ServiceCrop: return MakeNode<CComponentCrop>(name);
    case T::ServiceStrip: return MakeNode<CComponentStrip>(name);
    case T::ServiceChop: return MakeNode<CComponentChop>(name);
    case T::ServiceLoad: return MakeNode<CComponentServiceLoad>(name);
    case T::ServiceUnload: return MakeNode<CComponentServiceUnload>(name);
    // Here and for "Craft" the general service class is enough, so the name and kind are given as
    // arguments. Classes created with the node name alone bring their own.
    case T::ServiceNutrition: return MakeNode<CComponentService>(name, u"Nutrition", kComponentKindServiceNutrition);
    case T::ServiceSleep: return MakeNode<CComponentServiceSleep>(name);
    case T::ServiceSpeak: return MakeNode<CComponentSpeak>(name);
    case T::ServiceDance: return MakeNode<CComponentDance>(name);
    case T::ServiceFish: return MakeNode<CComponentFish>(name);
    case T::ServiceHunt: return MakeNode<CComponentServiceHunt>(name);
    case T::ServiceCraft: return MakeNode<CComponentService>(name, u"Craft", kComponentKindServiceCraft);
    case T::ServiceProcess: return MakeNode<CComponentProcess>(name);
    case T::ServiceGather: return MakeNode<CComponentGather>(name);
    case T::ServicePray: return MakeNode<CComponentPray>(name);
    case T::ServiceContainer: return MakeNode<CComponentServiceContainer>(name);
    case T::ResourceFood: return MakeNode<CComponentFood>(name);
    case T::ResourceCraft: return MakeNode<CComponentCraft>(name);
    case T::ResourceTrade: return MakeNode<CComponentTrade>(name);
    // Six of the seven tool types share this class and differ only in name and kind. The kind also
    // decides which class maximum the tool raises, so a wrong one would report its scale to
    // another tool's group.
    case T::ToolFish: return MakeNode<CComponentToolAttribute>(name, u"Fish", kComponentKindToolFish);
    // Hunting needs a class of its own because it carries a range beside the scale.
    case T::ToolHunt: return MakeNode<CComponentToolHunt>(name);
    case T::ToolChop: return MakeNode<CComponentToolAttribute>(name, u"Chop", kComponentKindToolChop);
    case T::ToolCut: return MakeNode<CComponentToolAttribute>(name, u"Cut", kComponentKindToolCut);
    case T::ToolCrop: return MakeNode<CComponentToolAttribute>(name, u"Crop", kComponentKindToolCrop);
    case T::ToolPlant: return MakeNode<CComponentToolAttribute>(name, u"Plant", kComponentKindToolPlant);
    case T::ToolPlow: return MakeNode<CComponentToolAttribute>(name, u"Plow", kComponentKindToolPlow);
    case T::Group: return MakeNode<CComponentGroupSlot>(name);
    case T::Container: return MakeNode<CComponentContainer>(name);
    case T::StorageSelection: return MakeNode<CComponentStorageInventory>(name);
    case T::StorageProcess: return MakeNode<CComponentStorageProcess>(name);
    case T::StorageDelivery: return MakeNode<CComponentStorageDelivery>(name);
    case T::StorageFixed: return MakeNode<CComponentStorageFixed>(name);
    case T::Production: return MakeNode<CComponentProduction>(name);
    case T::ServiceMilk: return MakeNode<CComponentMilk>(name);
    case T::Count: break;
    }
    return nullptr;
}

template <EComponentNodeType Type>
constexpr CComponentNodeTypeRow Row(const char16_t* name, const char16_t* help)
{
    // The type is fixed as a template argument, so each row holds an ordinary function pointer and
    // whoever calls it need not pass the type.
    return {name, help, &CreateComponentNode<Type>};
}

using T = EComponentNodeType;
// The rows stand in the same order as the forms above.
const CComponentNodeTypeRow g_ComponentNodeTypes[] = {
    Row<T::ServiceRest>(u"Component:Service:Rest", u"Rest services"),
    Row<T::ServiceEnter>(u"Component:Service:Enter", u"Enter to container"),
    Row<T::ServiceExit>(u"Component:Service:Exit", u"Exit from container"),
    Row<T::ServiceCrop>(u"Component:Service:Crop", u"Cropeable"),
    Row<T::ServiceStrip>(u"Component:Service:Strip", u"Strippeable"),
    Row<T::ServiceChop>(u"Component:Service:Chop", u"Chopeable"),
    Row<T::ServiceLoad>(u"Component:Service:Load", u"Load from a storage"),
    Row<T::ServiceUnload>(u"Component:Service:Unload", u"Unload from a storage"),
    Row<T::ServiceNutrition>(u"Component:Service:Nutrition", u"Here you can eat"),
    Row<T::ServiceSleep>(u"Component:Service:Sleep", u"Here you can sleep"),
    Row<T::ServiceSpeak>(u"Component:Service:Speak", u"Here you can speak"),
    Row<T::ServiceDance>(u"Component:Service:Dance", u"Here you can dance"),
    Row<T::ServiceFish>(u"Component:Service:Fish", u"Here you can fish"),
    Row<T::ServiceHunt>(u"Component:Service:Hunt", u"You can hunt this"),
    Row<T::ServiceCraft>(u"Component:Service:Craft", u"Here you can craft"),
    Row<T::ServiceProcess>(u"Component:Service:Process", u"Here you can process"),
    Row<T::ServiceGather>(u"Component:Service:Gather", u"Here you can gather"),
    Row<T::ServicePray>(u"Component:Service:Pray", u"Here you can pray"),
    Row<T::ServiceContainer>(u"Component:Service:Container", u"Here you can store entities"),
    Row<T::ResourceFood>(u"Component:Resource:Food", u"This resource is food"),
    Row<T::ResourceCraft>(u"Component:Resource:Craft", u"This resource is craftable"),
    Row<T::ResourceTrade>(u"Component:Resource:Trade", u"This resource is tradeable"),
    Row<T::ToolFish>(u"Component:Tool:Fish", u"This tool is used for fishing"),
    Row<T::ToolHunt>(u"Component:Tool:Hunt", u"This tool is used for hunting"),
    Row<T::ToolChop>(u"Component:Tool:Chop", u"This tool is used for chopping"),
    Row<T::ToolCut>(u"Component:Tool:Cut", u"This tool is used for cutting"),
    Row<T::ToolCrop>(u"Component:Tool:Crop", u"This tool is used for cropping"),
    Row<T::ToolPlant>(u"Component:Tool:Plant", u"This tool is used for planting"),
    Row<T::ToolPlow>(u"Component:Tool:Plow", u"This tool is used for plowing"),
    Row<T::Group>(u"Component:Group", u"This instance conforms a group"),
    Row<T::Container>(u"Component:Container", u"Physical container for other instances"),
    Row<T::StorageSelection>(u"Component:Storage:Selection", u"This component inventoring resources"),
    Row<T::StorageProcess>(u"Component:Storage:Process", u"This component allow processing of a resource"),
    Row<T::StorageDelivery>(u"Component:Storage:Delivery", u"This component allows to distribute what is storaged"),
    Row<T::StorageFixed>(u"Component:Storage:Fixed", u"his component allow storaging of a resource"),
    Row<T::Production>(u"Component:Production", u"This component allows production of a resource"),
    Row<T::ServiceMilk>(u"Component:Service:Milk", u"Storage,production and collect of milk"),
};
// This catches a missing or surplus row, but not two rows that have changed places.
static_assert(std::size(g_ComponentNodeTypes) == kComponentNodeTypeCount, "one row per component node type");
}

std::span<const CComponentNodeTypeRow> GetComponentNodeTypes()
{
    // The span views the static table directly, so it stays valid for the whole run and nobody has
    // to free it.
    return g_ComponentNodeTypes;
}

CNode* CreateComponentNodeOfType(EComponentNodeType type, const char16_t* name)
{
    CComponentNode* node = MakeComponentNode(type, name);
    // The null test comes before the lookup because Count, the one named value without a node,
    // would index one past the end of the forms. The node gets a pointer into the static table,
    // shared by all nodes of its type, so a form must not be changed for the sake of a single
    // node.
    if (node != nullptr)
        node->SetForm(&Forms()[static_cast<size_t>(type)]);
    return node;
}

float* GetComponentClassMaximumSlot(EComponentClassMaximum group)
{
    // An out-of-range group falls back to the Attribute slot, so the result is never null and can
    // be written through. Such a write then counts for the Attribute class.
    return ClassMaximumSlot(group < EComponentClassMaximum::Count ? group : EComponentClassMaximum::Attribute);
}

float GetComponentClassMaximum(EComponentClassMaximum group)
{
    // Unlike the slot lookup above, an unknown group reads as 0 here, the same answer as for a
    // group that nothing has raised yet.
    return group < EComponentClassMaximum::Count ? *ClassMaximumSlot(group) : 0.0f;
}

void RaiseComponentClassMaximum(EComponentClassMaximum group, float x)
{
    if (group >= EComponentClassMaximum::Count)
        return;
    // A value of 0 counts as 1, so even a component without a value lifts an untouched slot.
    // Starting from 0, the calls 0, 0.4 and 3 leave the slot at 1, 1 and 3.
    if (x == 0.0f)
        x = 1.0f;
    float* slot = ClassMaximumSlot(group);
    // The slot only rises here: negative values never pass the starting 0, and a NaN fails the
    // comparison and changes nothing. Lowering or removing the component that set the maximum does
    // not bring it down again.
    if (x > *slot)
        *slot = x;
}

EComponentClassMaximum GetToolClassMaximumGroup(uint32_t kind)
{
    // Gives each tool kind its own group, so that a fishing tool is measured against fishing tools
    // and not against axes. Every other kind shares Attribute.
    switch (kind)
    {
    case kComponentKindToolFish: return EComponentClassMaximum::ToolFish;
    case kComponentKindToolCrop: return EComponentClassMaximum::ToolCrop;
    case kComponentKindToolChop: return EComponentClassMaximum::ToolChop;
    case kComponentKindToolCut: return EComponentClassMaximum::ToolCut;
    case kComponentKindToolHunt: return EComponentClassMaximum::ToolHunt;
    case kComponentKindToolPlant: return EComponentClassMaximum::ToolPlant;
    case kComponentKindToolPlow: return EComponentClassMaximum::ToolPlow;
    default: return EComponentClassMaximum::Attribute;
    }
}

// ---- Component classes of the node types ------------------------------------------------------

bool CComponentToolAttribute::OnPropertyChanged(CProperty* property)
{
    // Properties are told apart by address, so only this component's own scale counts, and a
    // change of the hunt range passes by. The group follows from the kind, which lets one class
    // serve all tools.
    if (property == &ScaleProperty())
        RaiseComponentClassMaximum(GetToolClassMaximumGroup(GetKind()), ScaleProperty().Get());
    return false;
}

CComponentToolHunt::CComponentToolHunt()
    : CComponentToolAttribute(u"Hunt", kComponentKindToolHunt),
      m_Range(u"HuntRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kPublishedFlags)
{
    // The base constructor has finished before m_Range exists, so the base cannot add it; the body
    // is the first place where its address refers to a built property.
    AddComponentProperties({&m_Range});
}

CComponentToolHunt::~CComponentToolHunt()
{
    // m_Range is destroyed right after this body and before the base destructor runs, so it has to
    // be released here, while it is still alive.
    ReleaseProperties({&m_Range});
}

void CComponentToolHunt::SetOwner(CNode* node)
{
    // The order matters: the range leaves while the component still has its previous owner, the
    // base then takes the new one, and only after that does the range join. Joining before the
    // base call would tie it to the owner being left.
    LeaveOwnerWith(node, {&m_Range});
    CComponentToolAttribute::SetOwner(node);
    JoinOwnerWith({&m_Range});
}

// Adds one boolean to a service, true at first, under a property name chosen by the deriving
// class. Each such class can therefore publish its switch under its own name.
CComponentServiceSwitch::CComponentServiceSwitch(const char16_t* typeName, uint32_t kind, const char16_t* switchName)
    : CComponentService(typeName, kind), m_Switch(switchName, true, kPublishedFlags)
{
    AddComponentProperties({&m_Switch});
}

CComponentServiceSwitch::~CComponentServiceSwitch()
{
    // As with the hunt range, the switch must be released before its own destructor runs, which
    // follows this body.
    ReleaseProperties({&m_Switch});
}

void CComponentServiceSwitch::SetOwner(CNode* node)
{
    // The same leave, change, join order as in CComponentToolHunt. A deriving class with further
    // properties has to wrap this call in the same way for its own.
    LeaveOwnerWith(node, {&m_Switch});
    CComponentService::SetOwner(node);
    JoinOwnerWith({&m_Switch});
}
