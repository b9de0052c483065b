#pragma once
// Components: one aspect (a location, a look, an age, a service ...) of every instance of the
// entity that owns it. Components are objects, not nodes: an entity class may embed them, and
// each `Component:` node type holds one and attaches it to the nearest entity above it, moving
// its properties onto that entity. An entity holds at most one component of each kind; the
// kind fixes the order in which components hear messages. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/GameMessages.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityBase;
class CEntity;
class CInstancerSlotOwner;

/// The number of component kinds, and of entries in an entity's component table.
inline constexpr uint32_t kComponentKindCount = 100;

/// The category of a kind when its class does not say otherwise (services, "Vacant" and attributes
/// 23, storages 49, tools 85, group slots 38, looks 6, disband 23; else the kind itself).
uint32_t GetDefaultComponentCategory(uint32_t kind);

/// The base of every component object.
class CComponent
{
public:
    /// The type name is a constant text ("Rest", "Storage" ...); the kind is 0 to 99 and the
    /// category, unless given, GetDefaultComponentCategory(kind).
    CComponent(const char16_t* typeName, uint32_t kind);
    CComponent(const char16_t* typeName, uint32_t kind, uint32_t category);
    virtual ~CComponent();
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    /// A change of one of the owner's properties; true ends the owner's handling.
    virtual bool OnPropertyChanged(CProperty*) { return false; }
    /// A node message to the owner; true ends the owner's handling.
    virtual bool HandleMessage(uint32_t, const CHandle&, const CHandle&) { return false; }
    /// Leaves the old owner (when an entity) and joins the new one (when an entity, else none).
    virtual void SetOwner(CNode* node);
    virtual const char16_t* GetTypeName() const { return m_TypeName; }
    /// The category under which its definition is looked up; null means "Component".
    virtual const char16_t* GetDefinitionCategory() const { return nullptr; }
    virtual uint32_t GetKind() const { return m_Kind; }
    virtual uint32_t GetCategory() const { return m_Category; }
    /// The saved-game version from which on the component writes a record.
    virtual uint32_t GetVersion() { return m_Version.Get(); }
    /// A game message to the component; nothing by default.
    virtual void OnEvent(uint32_t, void*) {}
    /// An instance message; true by default (false refuses a creation and stops a message).
    virtual bool OnInstanceMessage(uint16_t, uint32_t, uint32_t, MessageWord) { return true; }
    virtual void AppendDebugText(uint16_t, std::u16string&) {}
    /// The maximum value the component's class (or family) has seen, which its node raises when
    /// the value property changes; null where the class keeps none of its own.
    virtual float* GetClassMaximum() { return nullptr; }
    /// The component as the owner of entity instancer slots (the `3D:Entity` visuals answer
    /// themselves): asked for every drawn slot, so it is a virtual call rather than a cast.
    virtual CInstancerSlotOwner* GetInstancerSlotOwner() { return nullptr; }

    /// The component's own definition (the "Group:File" named by its type name in its definition
    /// category), then the request resolved there and in each folder above it up to
    /// "/Tarvion/Entity"; null when none (Definition.cpp).
    CNode* FindDefinition(const CName& category, const CName& name, const CHandle& type);

    /// The entity the component is attached to; null while detached.
    CEntityBase* GetOwner() const { return m_Owner; }
    /// The owner when it keeps instances.
    CEntity* GetOwnerEntity() const { return m_OwnerEntity; }
    CPropertyU32& VersionProperty() { return m_Version; }
    /// The message-loop serial at which the component was last attached (MessageLoop.h).
    uint64_t GetJoinSerial() const { return m_JoinSerial; }
    void SetJoinSerial(uint64_t serial) { m_JoinSerial = serial; }
    // Panels (Panels.h): the panel messages to this component alone, for the sheets bound to
    // an instance (its OnEvent for 0xFFFF, its OnInstanceMessage otherwise).
    /// 58 for each sheet of the instance.
    void RefreshPanels(uint16_t id);
    /// RefreshPanels for every live instance of the owner.
    void RefreshAllPanels();
    /// 56 for each sheet of the instance.
    void SendNameToPanels(uint16_t id);
    /// 57 for each sheet of the instance.
    void SendClearToPanels(uint16_t id);

    /// Forgets a dying owner without touching it.
    void ForgetOwner()
    {
        m_Owner = nullptr;
        m_OwnerEntity = nullptr;
    }
    /// The properties the component carries onto its owner ("Version" first).
    const std::vector<CProperty*>& GetProperties() const { return m_Properties; }

protected:
    /// Adds properties the component carries (in the constructor, after "Version").
    void AddComponentProperties(std::initializer_list<CProperty*> properties);

    // A derived component's own properties sit on the node that owns it: its SetOwner calls
    // LeaveOwnerWith before the base's SetOwner and JoinOwnerWith after it, and its destructor
    // ReleaseProperties, so that they move with the component and never outlive it on a node.
    /// Takes the properties (last first) off the present owner when `next` is another node.
    void LeaveOwnerWith(CNode* next, std::initializer_list<CProperty*> properties)
    {
        LeaveOwnerWith(next, properties.begin(), properties.size());
    }
    void LeaveOwnerWith(CNode* next, const std::vector<CProperty*>& properties)
    {
        LeaveOwnerWith(next, properties.data(), properties.size());
    }
    /// Puts the properties (in order) onto the present owner where they are not yet.
    void JoinOwnerWith(std::initializer_list<CProperty*> properties)
    {
        JoinOwnerWith(properties.begin(), properties.size());
    }
    void JoinOwnerWith(const std::vector<CProperty*>& properties) { JoinOwnerWith(properties.data(), properties.size()); }
    /// Takes each property off whatever node holds it.
    static void ReleaseProperties(std::initializer_list<CProperty*> properties)
    {
        ReleaseProperties(properties.begin(), properties.size());
    }
    static void ReleaseProperties(const std::vector<CProperty*>& properties)
    {
        ReleaseProperties(properties.data(), properties.size());
    }

private:
    void LeaveOwnerWith(CNode* next, CProperty* const* properties, size_t count);
    void JoinOwnerWith(CProperty* const* properties, size_t count);
    static void ReleaseProperties(CProperty* const* properties, size_t count);

    const char16_t* m_TypeName;
    uint32_t m_Kind;
    uint32_t m_Category;
    CEntityBase* m_Owner = nullptr;
    /// The owner when it keeps instances, found once on attaching: components ask for it at
    /// every visit of an instance, and a cast there costs more than the visit.
    CEntity* m_OwnerEntity = nullptr;
    uint64_t m_JoinSerial = 0;
    CPropertyU32 m_Version;
    std::vector<CProperty*> m_Properties;
};

/// What distinguishes one `Component:` node type from another besides its component class: the
/// order in which the component's properties go onto the entity, whether node messages and
/// property changes reach the component first, and the class maximum its value raises.
struct CComponentNodeForm
{
    /// The names of the published properties in publishing order, ending with null; the
    /// component's other properties (but "Version") follow in their own order. Null: all of the
    /// component's properties but "Version", in their own order.
    const char16_t* const* published = nullptr;
    /// Publishes nothing at all (the container and the group slot).
    bool publishesNothing = false;
    /// Node messages and property changes are offered to the component first.
    bool forwarding = false;
    /// The class maximum that the value property raises (the property named like the component's
    /// type name) when the component names none (CComponent::GetClassMaximum); null where the node
    /// keeps no value rule.
    float* classMaximum = nullptr;
};

/// The node class of every `Component:` node type. "Version" stays on the node's own list; the
/// component's other properties stand on the nearest entity above the node while the component
/// is attached to it, and on no node while it is detached. Every move detaches the component and
/// attaches it again below its new place.
class CComponentNode : public CNode
{
public:
    explicit CComponentNode(const char16_t* name) : CNode(name) {}
    ~CComponentNode() override;
    /// The component object the node holds.
    virtual CComponent& GetComponent() = 0;

    /// Puts "Version" on the node's own list.
    void OnCreate() override;
    /// Detaches, moves (a refused move leaves the parent), then attaches below the parent.
    void SetParent(const CHandle& parent) override;
    /// Takes "Version" off the node and detaches before the node base's destruction.
    void Destroy() override;
    /// Forwarding form: the component's handler first (its answer unused), then the node's.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Forwarding form: the component's handler, then the node's when it did not handle it.
    /// Plain form: a change of the value property raises the class maximum (0 counting as 1) and
    /// ends there; others go to the node base.
    void OnPropertyChanged(CProperty* property) override;
    /// The component's properties stand on its entity, yet its node file names them under
    /// the component node: they are read and written here too.
    bool LoadProperties(CXmlElement* element) override;
    bool SaveProperties(CXmlElement* element) override;

    /// The entity the component's properties stand on now.
    const CHandle& GetAttachedEntity() const { return m_Entity; }
    /// The nearest node above this one (its parent first) whose type is `Entity` or derives from
    /// it, or that is an entity object; null past the root or at a node that is gone.
    CNode* FindOwnerEntity() const;
    /// The properties the component puts onto its entity, in publishing order.
    const std::vector<CProperty*>& GetPublishedProperties();
    /// The property whose changes raise the class maximum; null when none.
    CProperty* GetValueProperty();
    void SetForm(const CComponentNodeForm* form) { m_Form = form; }
    const CComponentNodeForm* GetForm() const { return m_Form; }
    bool IsForwarding() const { return m_Form != nullptr && m_Form->forwarding; }

protected:
    /// Detaches the component and takes its properties back from the entity; also takes
    /// "Version" off the node (a node dying without Destroy must not keep a dead property).
    void Detach(CComponent& component);

private:
    void AttachToEntity(CNode& owner);
    void DetachFromEntity(CComponent& component);

    CHandle m_Entity;
    const CComponentNodeForm* m_Form = nullptr;
    std::vector<CProperty*> m_Published;
    bool m_PublishedKnown = false;
};

/// A component node fixed to one component class, held by value.
template <class TComponent>
class TComponentNode final : public CComponentNode
{
public:
    template <class... TArgs>
    explicit TComponentNode(const char16_t* name, TArgs&&... args)
        : CComponentNode(name), m_Component(static_cast<TArgs&&>(args)...)
    {}
    /// Detaches before the member dies: the owner must keep neither it nor its properties.
    ~TComponentNode() override { Detach(m_Component); }
    TComponent& GetComponent() override { return m_Component; }

private:
    TComponent m_Component;
};

/// `Component:Disabled` (kind 4): one byte per instance, 1 when the player switched it off.
class CComponentDisabled : public CComponent
{
public:
    CComponentDisabled();

    void OnEvent(uint32_t code, void* payload) override;
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    bool IsDisabled(uint16_t id) const { return id < m_Disabled.size() && m_Disabled[id] != 0; }
    /// Switches the instance off and tells the owner (45); nothing when already off.
    void Disable(uint16_t id);
    /// Switches the instance on and tells the owner (44); nothing when already on.
    void Enable(uint16_t id);
    const std::vector<uint8_t>& GetBytes() const { return m_Disabled; }

private:
    std::vector<uint8_t> m_Disabled;
};

/// The saved-game forms of Component:Disabled's bytes, installed by the saved-game code.
struct CByteRecordForms
{
    bool (*write)(CStreamWriter& stream, const std::vector<uint8_t>& bytes) = nullptr;
    bool (*read)(CStreamReader& stream, std::vector<uint8_t>& bytes, uint32_t limit) = nullptr;
};
void SetByteRecordForms(const CByteRecordForms& forms);

/// Components that an entity class embeds (rather than component nodes below it) join the entity
/// node: their properties go onto its list, it becomes their owner, and they are appended to
/// `attached`, in the order given.
void AttachEmbeddedComponents(CNode& owner, const std::vector<CComponent*>& components,
                              std::vector<CComponent*>& attached);
/// Undoes it for everything in `attached`, last attached first, so that the properties leave the
/// node's list from its end; `attached` ends empty.
void DetachEmbeddedComponents(CNode& owner, std::vector<CComponent*>& attached);
