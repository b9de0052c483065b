/*
 * Ties components to the entities they serve, either through component nodes placed below an
 * entity or as components embedded directly in an owner node. A component node searches its
 * parents for the nearest entity, puts the component's published properties on it and then sets
 * the component's owner; moving or destroying the node first undoes both. The lists hold plain
 * pointers to properties that live inside the components, so these ties must be cut before a
 * component dies. The last part is a concrete component that keeps one disabled byte per instance,
 * driven by game messages for the whole array and instance messages for single ids.
 */
#include "game/entity/Component.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/files/XmlDocument.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"

#include <algorithm>

namespace
{
// Both functions are tested for null before use, so a write or read message leaves the stream and
// the bytes alone while its function is not installed.
CByteRecordForms g_ByteForms;
}

// A kind outside the groups is its own category: 60 gives 23, 90 gives 85 and 12 stays 12. The
// number that names a group also maps to itself, so applying the function to a category changes
// nothing.
uint32_t GetDefaultComponentCategory(uint32_t kind)
{
    // The kinds that share a category (the table of component kinds).
    if (kind == 5 || kind == 19 || (kind >= 24 && kind <= 34) || kind == 54)
        return 23;
    // 85 is left out of this list because it heads the next group; 78 to 82 match no group and
    // keep their own number.
    if ((kind >= 56 && kind <= 77) || kind == 83 || kind == 84 || kind == 86)
        return 23;
    if (kind >= 87 && kind <= 93)
        return 85;
    if (kind == 50 || kind == 51 || kind == 53)
        return 49;
    if (kind == 39)
        return 38;
    if (kind == 7 || kind == 8)
        return 6;
    // Locations keep their kind per map and share one category.
    if (kind == 21 || kind == 22)
        return 20;
    return kind;
}

CComponent::CComponent(const char16_t* typeName, uint32_t kind)
    : CComponent(typeName, kind, GetDefaultComponentCategory(kind))
{}

CComponent::CComponent(const char16_t* typeName, uint32_t kind, uint32_t category)
    : m_TypeName(typeName), m_Kind(kind), m_Category(category),
      m_Version(u"Version", 0, UINT32_MAX, kDefaultRecordVersion, PropertyFlagCopied | PropertyFlagSaved)
{
    // `Version` goes in first, before what derived classes add, so every component's list starts
    // with it.
    m_Properties.push_back(&m_Version);
}

CComponent::~CComponent()
{
    // The derived part is already destroyed here, so the owner can use only the base of this
    // component during the call.
    if (m_Owner != nullptr)
        m_Owner->DetachComponent(*this);
    m_Owner = nullptr;
    m_OwnerEntity = nullptr;
}

// Null simply detaches. The old tie is cut before the new node is looked at, so a node that is not
// an entity leaves the component without an owner, and naming the present owner again detaches and
// attaches once more.
void CComponent::SetOwner(CNode* node)
{
    if (m_Owner != nullptr)
        m_Owner->DetachComponent(*this);
    m_Owner = nullptr;
    m_OwnerEntity = nullptr;
    // Only an entity can own a component; anything else leaves it unattached, unlogged.
    CEntityBase* entity = dynamic_cast<CEntityBase*>(node);
    if (entity == nullptr)
        return;
    m_Owner = entity;
    // Stays null for an owner that is a `CEntityBase` but not a `CEntity`. Both pointers are set
    // before the attach call, so the entity sees a component that already knows its owner.
    m_OwnerEntity = dynamic_cast<CEntity*>(entity);
    entity->AttachComponent(*this);
}

void CComponent::AddComponentProperties(std::initializer_list<CProperty*> properties)
{
    m_Properties.insert(m_Properties.end(), properties.begin(), properties.end());
}

// Must run before `SetOwner`, because the old owner is read from `m_Owner`. Properties go in
// reverse order, and one that has moved to another node meanwhile is left there.
void CComponent::LeaveOwnerWith(CNode* next, CProperty* const* properties, size_t count)
{
    CEntityBase* old = m_Owner;
    if (old == nullptr || old == next)
        return;
    for (size_t i = count; i-- > 0;)
        if (properties[i]->GetOwner().As<CNode>() == old)
            old->RemoveProperty(properties[i]);
}

// The counterpart for after `SetOwner`: it adds to the new owner what is not there yet, so a
// second call adds nothing twice.
void CComponent::JoinOwnerWith(CProperty* const* properties, size_t count)
{
    if (m_Owner == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        if (properties[i]->GetOwner().As<CNode>() != m_Owner)
            m_Owner->AddProperty(properties[i]);
}

// Asks each property for its holder instead of using `m_Owner`, so it also works when the
// component has no owner or its properties stand on different nodes.
void CComponent::ReleaseProperties(CProperty* const* properties, size_t count)
{
    for (size_t i = count; i-- > 0;)
        if (CNode* holder = properties[i]->GetOwner().As<CNode>())
            holder->RemoveProperty(properties[i]);
}

// ---- Component nodes ------------------------------------------------------------------------

namespace
{
/// The node type `Entity`, looked up on first use and again once it is gone (tests register and
/// remove the types).
const CHandle& EntityNodeType()
{
    static CHandle type;
    if (!type.IsAlive())
        type = FindNodeType(CName(u"Entity"));
    return type;
}

// The type test accepts nodes by their registered type; the class test still recognises entities
// while the type `Entity` is not registered.
bool IsEntityNode(const CNode& node, const CHandle& entityType)
{
    if (entityType.IsAlive() && node.IsKindOf(entityType))
        return true;
    return dynamic_cast<const CEntityBase*>(&node) != nullptr;
}
}

CComponentNode::~CComponentNode()
{
    // The held component detached itself (TComponentNode); only the entity handle is left.
    m_Entity.Release();
}

// `Version` stands on the component's own node and is left out of the published list. Otherwise
// two components of one entity would both put a `Version` on it.
void CComponentNode::OnCreate()
{
    CProperty& version = GetComponent().VersionProperty();
    if (version.GetOwner().As<CNode>() != this)
        AddProperty(&version);
}

// The detach comes first, while `m_Entity` still names the old entity. The move itself may end
// this node, hence the handle test before the search starts from the new parent.
void CComponentNode::SetParent(const CHandle& parent)
{
    CHandle self(GetHandle());
    CComponent& component = GetComponent();
    DetachFromEntity(component);
    CNode::SetParent(parent);
    if (!self.IsAlive())
        return;
    // A refused move leaves the parent as it was; the search then finds the same entity.
    if (CNode* owner = FindOwnerEntity())
        AttachToEntity(*owner);
}

// The ties are cut before the base class destroys the node, while the component and its entity can
// still be reached.
void CComponentNode::Destroy()
{
    CProperty& version = GetComponent().VersionProperty();
    if (version.GetOwner().As<CNode>() == this)
        RemoveProperty(&version);
    DetachFromEntity(GetComponent());
    CNode::Destroy();
}

// The component sees the message before the node does. Its handler may destroy this node, so the
// base is called only if the handle is still alive.
void CComponentNode::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (IsForwarding())
    {
        CHandle self(GetHandle());
        GetComponent().HandleMessage(message, sender, link);
        if (!self.IsAlive())
            return;
    }
    CNode::HandleMessage(message, sender, link);
}

// A forwarding node lets the component answer first and falls back to the base when it returns
// false. Otherwise a change of the value property raises the maximum shared by the class, which
// this method does not lower: with a maximum of 3, a value of 5 makes it 5, and a later 2 leaves
// it at 5.
void CComponentNode::OnPropertyChanged(CProperty* property)
{
    if (IsForwarding())
    {
        if (!GetComponent().OnPropertyChanged(property))
            CNode::OnPropertyChanged(property);
        return;
    }
    CProperty* value = GetValueProperty();
    // The order of the tests matters: without a form `value` is null, so the first two tests end
    // the condition before `m_Form` is read.
    if (property == nullptr || property != value || m_Form->classMaximum == nullptr)
    {
        CNode::OnPropertyChanged(property);
        return;
    }
    // A maximum supplied by the component takes precedence over the one in the form.
    float* maximum = GetComponent().GetClassMaximum();
    if (maximum == nullptr)
        maximum = m_Form->classMaximum;
    float x = static_cast<CPropertyF32*>(value)->Get();
    // Zero counts as 1, so such an instance can still raise a maximum that lies below 1.
    if (x == 0.0f)
        x = 1.0f;
    // A value that is not a number must not poison the maximum every instance is measured by.
    if (x > *maximum)
        *maximum = x;
}

// The value property is the published float that bears the component's type name; forms without a
// class maximum have none.
CProperty* CComponentNode::GetValueProperty()
{
    if (m_Form == nullptr || m_Form->classMaximum == nullptr)
        return nullptr;
    const char16_t* typeName = GetComponent().GetTypeName();
    for (CProperty* property : GetPublishedProperties())
        if (property->GetType() == ValueTypeF32 && std::u16string_view(property->GetName()) == typeName)
            return property;
    return nullptr;
}

// Built once and then kept, so the form and all component properties must be in place before the
// first call; later additions are not seen. Names listed in the form come first, in the form's
// order, then the rest as declared: properties Version, A, B, C with the form list C, A give C, A,
// B.
const std::vector<CProperty*>& CComponentNode::GetPublishedProperties()
{
    if (m_PublishedKnown)
        return m_Published;
    m_PublishedKnown = true;
    m_Published.clear();
    if (m_Form != nullptr && m_Form->publishesNothing)
        return m_Published;
    CComponent& component = GetComponent();
    std::vector<CProperty*> rest;
    for (CProperty* property : component.GetProperties())
        if (property != &component.VersionProperty())
            rest.push_back(property);
    if (m_Form != nullptr && m_Form->published != nullptr)
    {
        for (const char16_t* const* name = m_Form->published; *name != nullptr; ++name)
        {
            auto at = std::find_if(rest.begin(), rest.end(), [&](CProperty* property)
                                   { return std::u16string_view(property->GetName()) == *name; });
            // A listed name the component does not have is skipped. A found one is erased from
            // `rest`, so the final insert does not publish it twice.
            if (at == rest.end())
                continue;
            m_Published.push_back(*at);
            rest.erase(at);
        }
    }
    m_Published.insert(m_Published.end(), rest.begin(), rest.end());
    return m_Published;
}

// Starts at the parent, so the nearest entity above wins when entities are nested.
CNode* CComponentNode::FindOwnerEntity() const
{
    const CHandle& entityType = EntityNodeType();
    // A handle whose object is gone answers null: the search stops there with no owner.
    for (CNode* node = GetParent(); node != nullptr; node = node->GetParent())
        if (IsEntityNode(*node, entityType))
            return node;
    return nullptr;
}

bool CComponentNode::LoadProperties(CXmlElement* element)
{
    if (!CNode::LoadProperties(element))
        return false;
    // The component's properties stand on its entity, yet its node file names them here.
    CHandle self(GetHandle());
    for (CProperty* property : GetPublishedProperties())
    {
        // Setting a property can run handlers that destroy this node, so its life is tested before
        // each step.
        if (!self.IsAlive())
            break;
        // Properties standing on this node itself were left to the base class above. A missing
        // attribute keeps the present value.
        if (!property->HasFlags(PropertyFlagSaved) || property->GetOwner().As<CNode>() == this)
            continue;
        if (const CMarkupText* text = element->FindAttribute(property->GetName()))
            property->SetFromString(text->str());
    }
    return true;
}

bool CComponentNode::SaveProperties(CXmlElement* element)
{
    if (!CNode::SaveProperties(element))
        return false;
    for (CProperty* property : GetPublishedProperties())
    {
        // Default values are not written; loading keeps a property's value when its attribute is
        // missing.
        if (!property->HasFlags(PropertyFlagSaved) || property->IsDefault() || property->GetOwner().As<CNode>() == this)
            continue;
        std::u16string text;
        if (property->GetAsString(text))
            element->AddAttribute(property->GetName(), text);
    }
    return true;
}

// Cuts the ties to the entity and takes `Version` off this node, without destroying the node.
void CComponentNode::Detach(CComponent& component)
{
    DetachFromEntity(component);
    CProperty& version = component.VersionProperty();
    if (version.GetOwner().As<CNode>() == this)
        RemoveProperty(&version);
}

// The owner is set last, so the entity's attach call finds the published properties already on it.
// A name clash is only logged and the property is added all the same.
void CComponentNode::AttachToEntity(CNode& owner)
{
    CComponent& component = GetComponent();
    CNode* previous = m_Entity.As<CNode>();
    for (CProperty* property : GetPublishedProperties())
    {
        if (CNode* holder = property->GetOwner().As<CNode>(); holder != nullptr && holder == previous)
            holder->RemoveProperty(property);
        // Two components may publish one name (the "Hunt" service and the "Hunt" tool): a lookup
        // by name then finds the first only.
        if (owner.FindProperty(CName(property->GetName())).IsAlive())
            PrintLog(kLogWarning, u"%ls: %ls publishes \"%ls\", which %ls has already", GetPathText().c_str(),
                     component.GetTypeName(), property->GetName(), owner.GetPathText().c_str());
        owner.AddProperty(property);
    }
    // A handle and not a pointer, since the entity may be gone before this node; it then answers
    // null.
    m_Entity = owner.GetHandle();
    component.SetOwner(&owner);
}

void CComponentNode::DetachFromEntity(CComponent& component)
{
    CNode* entity = m_Entity.As<CNode>();
    // An unattached node leaves before `GetPublishedProperties`, so this call does not build the
    // kept list too early.
    if (entity == nullptr && component.GetOwner() == nullptr)
    {
        m_Entity.Release();
        return;
    }
    const std::vector<CProperty*>& published = GetPublishedProperties();
    // Each property is taken from its actual holder, in the reverse of the order in which it was
    // added; those on this node stay.
    for (auto at = published.rbegin(); at != published.rend(); ++at)
        if (CNode* holder = (*at)->GetOwner().As<CNode>(); holder != nullptr && holder != this)
            holder->RemoveProperty(*at);
    component.SetOwner(nullptr);
    m_Entity.Release();
}

// ---- Component:Disabled ---------------------------------------------------------------------

void SetByteRecordForms(const CByteRecordForms& forms)
{
    g_ByteForms = forms;
}

CComponentDisabled::CComponentDisabled() : CComponent(u"Component:Disabled", 4) {}

void CComponentDisabled::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        // One byte for each possible id, all enabled. Without an owner the array is empty, and
        // `Disable` and `Enable` then ignore every id.
        m_Disabled.assign(owner != nullptr ? owner->GetCountLimit() : 0, uint8_t{0});
        break;
    case kGameMessageClear:
        m_Disabled.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload); writer != nullptr && g_ByteForms.write != nullptr)
            g_ByteForms.write(*writer, m_Disabled);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && g_ByteForms.read != nullptr)
        {
            const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
            if (!g_ByteForms.read(*reader, m_Disabled, limit))
                ReportSavedGameReadFailure();
            // Runs after a failed read too, so that ids below the limit have a byte. With a limit
            // of 100 and 60 bytes read, ids 60 to 99 start enabled.
            if (m_Disabled.size() < limit)
                m_Disabled.resize(limit, uint8_t{0});
        }
        break;
    default:
        break;
    }
}

bool CComponentDisabled::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    if (code == kInstanceMessageCreated)
    {
        // A new instance starts enabled, whatever an earlier user of the id left here; no message
        // is sent.
        if (id < m_Disabled.size())
            m_Disabled[id] = 0;
        return true;
    }
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel || code == kInstanceMessagePanelUnbound)
    {
        CNode* panel = MessageNode(second);
        CNode* child = panel != nullptr ? panel->FindChild(CName(u"Disabled")).As<CNode>() : nullptr;
        if (child == nullptr)
            return true;
        // Our own write below must not come back as the player's click.
        child->SetChangeCallback(nullptr, nullptr);
        CEntity* owner = GetOwnerEntity();
        // An unbound panel needs only the callback removed, which has just been done.
        if (code == kInstanceMessagePanelUnbound || owner == nullptr)
            return true;
        const CHandle keep(child->GetHandle());
        CProperty* value = child->FindProperty(CName(u"Value")).As<CProperty>();
        if (value != nullptr && value->GetType() == ValueTypeBool)
            value->SetBool(IsDisabled(id));
        // Writing the value can destroy the control, so the callback is set again only while its
        // handle lives.
        if (keep.IsAlive())
            SetPanelCallback(*owner, id, keep, &PanelClickCallback);
        return true;
    }
    if (code == kInstanceMessageControlChanged)
    {
        CNode* control = MessageNode(second);
        if (control != nullptr && control->GetNameText() == u"Disabled")
        {
            CProperty* value = control->FindProperty(CName(u"Value")).As<CProperty>();
            // A control without a boolean `Value` counts as not ticked and enables the instance.
            if (value != nullptr && value->GetType() == ValueTypeBool && static_cast<CPropertyBool*>(value)->Get())
                Disable(id);
            else
                Enable(id);
        }
        return true;
    }
    return true;
}

// An id out of range or already disabled is ignored, so the message goes out only on a real
// change. The byte is written first, so that panels and receivers see the new state.
void CComponentDisabled::Disable(uint16_t id)
{
    if (id >= m_Disabled.size() || m_Disabled[id] == 1)
        return;
    m_Disabled[id] = 1;
    RefreshPanels(id);
    if (CEntity* owner = GetOwnerEntity())
        CEntity::Send(*owner, id, kInstanceMessageDisabled, kNoInstanceHandle, 0);
}

void CComponentDisabled::Enable(uint16_t id)
{
    if (id >= m_Disabled.size() || m_Disabled[id] == 0)
        return;
    m_Disabled[id] = 0;
    RefreshPanels(id);
    if (CEntity* owner = GetOwnerEntity())
        CEntity::Send(*owner, id, kInstanceMessageEnabled, kNoInstanceHandle, 0);
}

// Unlike component nodes, this puts every property on the owner, `Version` included. `attached`
// records the order for the detach, and its pointers must stay valid until then.
void AttachEmbeddedComponents(CNode& owner, const std::vector<CComponent*>& components,
                              std::vector<CComponent*>& attached)
{
    for (CComponent* component : components)
    {
        for (CProperty* property : component->GetProperties())
            owner.AddProperty(property);
        component->SetOwner(&owner);
        attached.push_back(component);
    }
}

void DetachEmbeddedComponents(CNode& owner, std::vector<CComponent*>& attached)
{
    for (auto at = attached.rbegin(); at != attached.rend(); ++at)
    {
        CComponent* component = *at;
        // A component that has moved to another owner meanwhile keeps it; its properties are still
        // taken off this node.
        if (component->GetOwner() == &owner)
            component->SetOwner(nullptr);
        const std::vector<CProperty*>& properties = component->GetProperties();
        for (auto property = properties.rbegin(); property != properties.rend(); ++property)
            owner.RemoveProperty(*property);
    }
    attached.clear();
}
