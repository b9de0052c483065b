/*
 * Connects a node to its attached components, to the entity-type table and list, and to a single
 * debug selection. Messages and property changes go to the components first, and the node's own
 * rule follows if none claims them. Changes of m_StateGlobalProperty drive Register and
 * UnregisterTypeSlot. AttachComponent and DetachComponent keep two lookup tables and two parallel
 * sorted lists in step, and m_ComponentGeneration tells a running loop to look again. Since a
 * component may destroy the entity during a call, loop guards and a handle to self are checked
 * afterwards.
 */
#include "game/entity/EntityBase.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"

#include <algorithm>

const char16_t* const g_EntityUiGroupOptions[13] = {
    u"Default", u"Hidden",   u"Grouped", u"Unlisted", u"Color",  u"Positive", u"Negative",
    u"Neutral", u"Critical", u"Low",     u"High",     u"Choice", nullptr,
};

namespace
{
CHandle g_DebuggedEntity;
}

CEntityLoopGuard* g_EntityLoopGuardTop = nullptr;

void MarkEntityGuardsDead(const CEntityBase* entity)
{
    // Nested loops can guard the same entity, so the walk goes through the whole chain instead of
    // stopping at the first match.
    for (CEntityLoopGuard* guard = g_EntityLoopGuardTop; guard != nullptr; guard = guard->previous)
        if (guard->entity == entity)
            guard->alive = false;
}

const CHandle& GetDebuggedEntity()
{
    return g_DebuggedEntity.IsAlive() ? g_DebuggedEntity : GetNullHandle();
}

CEntityBase::CEntityBase(const char16_t* name)
    : CNode(name), m_UiGroup(u"UIGroup", 0, g_EntityUiGroupOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddProperties({&m_UiGroup});
}

CEntityBase::~CEntityBase()
{
    // Comes first so that a ForEachSlot still on the stack finds its guard dead and returns
    // without reading the freed members.
    MarkEntityGuardsDead(this);
    // An entity deleted without Destroy must not stay behind in the table or the list.
    UnregisterType();
    // Both tables are walked because they can differ: if kind 5 is attached and then a component
    // of kind 3 with category 5, m_Components[5] holds the latter and only m_ByKind[5] still holds
    // the former.
    for (CComponent* component : m_ByKind)
        if (component != nullptr && component->GetOwner() == this)
            component->ForgetOwner();
    for (CComponent* component : m_Components)
        if (component != nullptr && component->GetOwner() == this)
            component->ForgetOwner();
    if (g_DebuggedEntity.Get() == this)
        g_DebuggedEntity.Release();
    RemovePropertiesDownTo(&m_UiGroup);
}

void CEntityBase::OnCreate()
{
    CNode::OnCreate();
    std::fill(std::begin(m_Components), std::end(m_Components), nullptr);
    std::fill(std::begin(m_ByKind), std::end(m_ByKind), nullptr);
    m_AttachedKinds.clear();
    m_Slots.clear();
    PublishSlots();
    // The slots were just emptied, so a loop in progress has to reload its pointer and count.
    ++m_ComponentGeneration;
    // Disabled and unregistered until a node file or code enables it; nobody hears this.
    m_StateProperty.GetStoredIndex() = kStateDisabled;
    m_StateGlobalProperty.GetStoredIndex() = kStateDisabled;
    m_StateProperty.ResetChangeStamp();
    m_StateGlobalProperty.ResetChangeStamp();
    m_LastState = kStateDisabled;
    // OnPropertyChanged registers only when the previous state is disabled, so this start value
    // lets the first enable register the entity.
    m_PreviousStateGlobal = kStateDisabled;
    // The id is the node's for its life; the slot waits until the node is enabled.
    if (m_EntityTypeId == kNoEntityTypeId)
        AssignEntityTypeId(*this);
    UnregisterTypeSlot();
}

void CEntityBase::Destroy()
{
    UnregisterType();
    if (g_DebuggedEntity.Get() == this)
        g_DebuggedEntity.Release();
    CNode::Destroy();
}

void CEntityBase::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Taken before the loop because a component may delete this entity; afterwards only the local
    // handle may be asked. The loop can answer true even though the entity died in its last call,
    // so the answer alone is not enough.
    CHandle self(GetHandle());
    const bool unhandled =
        ForEachComponent(false, [&](CComponent& component) { return !component.HandleMessage(message, sender, link); });
    if (!unhandled || !self.IsAlive())
        return;
    CNode::HandleMessage(message, sender, link);
}

void CEntityBase::OnPropertyChanged(CProperty* property)
{
    CHandle self(GetHandle());
    const bool unhandled =
        ForEachComponent(false, [&](CComponent& component) { return !component.OnPropertyChanged(property); });
    if (!unhandled || !self.IsAlive())
        return;

    if (property == &m_StateGlobalProperty)
    {
        const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
        if (now == kStateDisabled)
        {
            // The clear event goes out while the entity still holds its slot and list place; only
            // then are they given up. The id stays, so enabling again returns to the same slot.
            if (IsRegistered() && IsGameRunningState())
            {
                OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
                if (!self.IsAlive())
                    return;
            }
            UnregisterTypeSlot();
        }
        else if (m_PreviousStateGlobal == kStateDisabled && !IsRegistered())
        {
            Register();
            // Register does nothing when the id is none or beyond the table, so the result is
            // tested before the create event is sent.
            if (IsRegistered() && IsGameRunningState())
            {
                OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
                if (!self.IsAlive())
                    return;
            }
        }
    }
    else if (property == &m_DebugProperty)
    {
        if (m_DebugProperty.GetStored() != 0)
        {
            CHandle previous(GetDebuggedEntity());
            if (CEntityBase* other = dynamic_cast<CEntityBase*>(previous.As<CNode>());
                other != nullptr && other != this)
            {
                // g_DebuggedEntity still names the other entity here, so its own pass through this
                // branch can release the selection and call OnDebugDeselect. Assigning self first
                // would make that test fail.
                other->m_DebugProperty.GetStored() = 0;
                other->m_DebugProperty.NotifyChanged();
                if (!self.IsAlive())
                    return;
            }
            g_DebuggedEntity = self;
            OnDebugSelect();
        }
        else if (g_DebuggedEntity.Get() == this)
        {
            g_DebuggedEntity.Release();
            OnDebugDeselect();
        }
        // A debug change ends here, whereas a state change goes on to CNode::OnPropertyChanged
        // below.
        return;
    }
    else if (property == &m_PathProperty && IsRegistered())
    {
        // The list is sorted by path: a renamed or moved entity takes its new place.
        CNode::OnPropertyChanged(property);
        if (!self.IsAlive())
            return;
        RemoveFromEntityList(self);
        AddToEntityList(self);
        return;
    }
    CNode::OnPropertyChanged(property);
}

uint32_t CEntityBase::GetKind()
{
    // A node without a type yet leaves the cache unknown, so the next call tries again.
    if (m_CachedKind == kEntityKindUnknown)
    {
        if (CNodeType* type = GetNodeType())
        {
            const CName& name = type->GetName();
            m_CachedKind = FindEntityKindOfTypeName(std::u16string_view(name.text, static_cast<size_t>(name.length)));
        }
    }
    return m_CachedKind;
}

std::u16string CEntityBase::GetDefinitionName()
{
    CNode* parent = GetParent();
    return parent != nullptr ? parent->GetNameText() : std::u16string();
}

void CEntityBase::OnEvent(uint32_t code, void* payload, uint32_t)
{
    SendEventToComponents(code, payload);
}

void CEntityBase::SendEventToComponents(uint32_t code, void* payload)
{
    if (code == kGameMessageClear)
    {
        // Descending, the reverse of the order in which create is sent: kinds 2, 5 and 9 are
        // cleared as 9, 5, 2.
        ForEachComponent(true, [&](CComponent& component) {
            component.OnEvent(code, payload);
            return true;
        });
        return;
    }
    if (code == kGameMessageRead)
    {
        // With a read version of 7, a component of version 8 gets create with no payload, while
        // one of version 7 or lower gets the read message itself.
        ForEachComponent(false, [&](CComponent& component) {
            // A component newer than the saved game wrote nothing into it: it starts fresh.
            if (GetSavedGameReadVersion() < component.GetVersion())
                component.OnEvent(kGameMessageCreate, nullptr);
            else
                component.OnEvent(code, payload);
            return true;
        });
        return;
    }
    if (IsTickFiltered(code))
    {
        // Uses ForEachSlot because the switch is looked up by the attached kind, which the slot
        // key already carries.
        ForEachSlot(false, [&](CComponent& component, uint32_t kind) {
            if (IsTickSwitchOn(kind))
                component.OnEvent(code, payload);
            return true;
        });
        return;
    }
    // The common case, a tick while every switch is on, with nothing in the loop but the call.
    ForEachComponent(false, [&](CComponent& component) {
        component.OnEvent(code, payload);
        return true;
    });
}

void CEntityBase::Register()
{
    const std::vector<CEntityBase*>& table = GetEntityTypeTable();
    if (m_EntityTypeId == kNoEntityTypeId || m_EntityTypeId >= table.size())
        return;
    SetEntityTypeSlot(m_EntityTypeId, this);
    AddToEntityList(GetHandle());
}

void CEntityBase::UnregisterTypeSlot()
{
    const std::vector<CEntityBase*>& table = GetEntityTypeTable();
    // The slot is emptied only if it holds this entity, so another entity stored there keeps its
    // place.
    if (m_EntityTypeId < table.size() && table[m_EntityTypeId] == this)
        SetEntityTypeSlot(m_EntityTypeId, nullptr);
    RemoveEntityFromEntityList(*this);
}

void CEntityBase::UnregisterType()
{
    // The slot is found through m_EntityTypeId, so it must be emptied before the id is released.
    UnregisterTypeSlot();
    ReleaseEntityTypeId(*this);
}

bool CEntityBase::IsRegistered() const
{
    const std::vector<CEntityBase*>& table = GetEntityTypeTable();
    return m_EntityTypeId < table.size() && table[m_EntityTypeId] == this;
}

void CEntityBase::AttachComponent(CComponent& component)
{
    const uint32_t kind = component.GetKind();
    const uint32_t category = component.GetCategory();
    if (kind >= kComponentKindCount)
        return;
    // The last attached component wins an entry here, whether it came by kind or by category.
    // m_ByKind is written by kind alone.
    m_Components[kind] = &component;
    if (category < kComponentKindCount)
        m_Components[category] = &component;
    m_ByKind[kind] = &component;
    // One index serves both lists: with kinds 2, 5 and 9 attached, kind 7 goes in at index 2 of
    // each. A kind already present has its slot overwritten instead.
    const auto at = std::lower_bound(m_AttachedKinds.begin(), m_AttachedKinds.end(), kind);
    const auto slot = m_Slots.begin() + (at - m_AttachedKinds.begin());
    const uint64_t serial = CurrentMessageLoopSerial();
    // With serial 10 and kind 7 the key is 10 * 256 + 7 = 2567. A loop of serial 10 compares with
    // 2560 and skips it; one of serial 11 compares with 2816 and visits it.
    const CComponentSlot entry{&component, MakeSlotKey(serial, kind)};
    if (at == m_AttachedKinds.end() || *at != kind)
    {
        m_Slots.insert(slot, entry);
        m_AttachedKinds.insert(at, kind);
    }
    else
        *slot = entry;
    PublishSlots();
    component.SetJoinSerial(serial);
    ++m_ComponentGeneration;
}

void CEntityBase::DetachComponent(CComponent& component)
{
    const uint32_t kind = component.GetKind();
    const uint32_t category = component.GetCategory();
    if (kind >= kComponentKindCount)
        return;
    // Only entries that hold this component: a later one of the same kind keeps its place.
    if (m_Components[kind] == &component)
        m_Components[kind] = nullptr;
    if (category < kComponentKindCount && m_Components[category] == &component)
        m_Components[category] = nullptr;
    if (m_ByKind[kind] == &component)
    {
        m_ByKind[kind] = nullptr;
        const auto at = std::lower_bound(m_AttachedKinds.begin(), m_AttachedKinds.end(), kind);
        if (at != m_AttachedKinds.end() && *at == kind)
        {
            // Erased before the kind, because the index is computed from an iterator that the
            // erase on the next line invalidates.
            m_Slots.erase(m_Slots.begin() + (at - m_AttachedKinds.begin()));
            m_AttachedKinds.erase(at);
            PublishSlots();
        }
    }
    // Also makes FindComponentAs drop its remembered cast for this entity.
    ++m_ComponentGeneration;
}

// Must follow each change of m_Slots, since growth can move its array and leave m_SlotData
// dangling. Six slots are copied in place; a seventh makes the loops read the vector's own array.
void CEntityBase::PublishSlots()
{
    m_SlotCount = static_cast<uint32_t>(m_Slots.size());
    if (m_Slots.size() <= kInlineSlots)
    {
        std::copy(m_Slots.begin(), m_Slots.end(), m_InlineSlots);
        m_SlotData = m_InlineSlots;
    }
    else
        m_SlotData = m_Slots.data();
}
