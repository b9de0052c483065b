#pragma once
// The entity base: the node class behind the type "Entity". It gives the node its entity-type id
// (EntityTypeTable.h), keeps it in EntityList while it is enabled, and holds the table through
// which its components (Component.h) hear its messages. Entities that are one thing only derive
// from it directly; entities that keep instances derive from CEntity (Entity.h).
// Main thread only.
#include "engine/core/Node.h"
#include "game/entity/Component.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/MessageLoop.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

/// "UIGroup" options.
extern const char16_t* const g_EntityUiGroupOptions[13];

/// The base of every `Entity:` node type.
class CEntityBase : public CNode
{
public:
    explicit CEntityBase(const char16_t* name);
    ~CEntityBase() override;

    // ---- Node operations ------------------------------------------------------------------
    /// Clears the component table, disables the node quietly and assigns the entity-type id.
    /// Classes that embed components call it first, then attach them.
    void OnCreate() override;
    /// Leaves the table and the list (the id becomes none), then the node's own destroy.
    void Destroy() override;
    /// Components first (a true answer ends it); then the node's rule.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Components first; then registration on StateGlobal and the "Debug" rule.
    void OnPropertyChanged(CProperty* property) override;

    // ---- Entity operations ----------------------------------------------------------------
    /// The entity kind (EEntityKind); by default the kind of the node type's name.
    virtual uint32_t GetKind();
    /// -1; the trait entities answer 5.
    virtual int32_t GetFamily() { return -1; }
    /// The name of the parent node (the definition folder the entity lives in).
    virtual std::u16string GetDefinitionName();
    /// A game message to the whole entity: by default SendEventToComponents.
    virtual void OnEvent(uint32_t code, void* payload, uint32_t argument);
    /// The number of live instances; 0 for entities that keep none.
    virtual uint32_t GetInstanceCount() { return 0; }
    /// This entity as one that keeps instances; null for entities that keep none (and while
    /// the CEntity part is not built or already gone). Handles are resolved many times a think,
    /// and this spares them a cast across the whole hierarchy.
    CEntity* AsInstanceEntity() const { return m_InstanceEntity; }
    virtual void OnDebugSelect() {}
    virtual void OnDebugDeselect() {}
    virtual void DrawDebug() {}

    /// The components' share of a game message: ascending kinds (descending for 3), kinds whose
    /// tick switch is off skip 8 to 14, 4 becomes 1 for a component newer than the saved game.
    /// Components attached while it runs hear the next message; detached ones are skipped.
    void SendEventToComponents(uint32_t code, void* payload);

    // ---- Table and list -------------------------------------------------------------------
    uint16_t GetEntityTypeId() const { return m_EntityTypeId; }
    /// Sets the id without touching the table (the table's own steps and the saved-game reader).
    void SetEntityTypeId(uint16_t id) { m_EntityTypeId = id; }
    /// Stores the entity in its slot, then AddToEntityList.
    void Register();
    /// Empties the slot and leaves EntityList; the id stays.
    void UnregisterTypeSlot();
    /// As UnregisterTypeSlot, then the id becomes none.
    void UnregisterType();
    /// Whether the slot holds this entity.
    bool IsRegistered() const;
    /// The message-loop serial at which the entity last joined EntityList (MessageLoop.h).
    uint64_t GetListJoinSerial() const { return m_ListJoinSerial; }
    void SetListJoinSerial(uint64_t serial) { m_ListJoinSerial = serial; }

    // ---- Components -----------------------------------------------------------------------
    /// Stores the component at its kind and category entries and its kind in the attached list.
    void AttachComponent(CComponent& component);
    /// Clears the component's kind and category entries and removes its kind from the list.
    void DetachComponent(CComponent& component);
    /// The component at a table entry (a kind or a category); null when none or out of range.
    CComponent* GetComponent(uint32_t kindOrCategory) const
    {
        return kindOrCategory < kComponentKindCount ? m_Components[kindOrCategory] : nullptr;
    }
    /// The component attached under its kind (not a category entry); null when none.
    CComponent* GetComponentOfKind(uint32_t kind) const
    {
        return kind < kComponentKindCount ? m_ByKind[kind] : nullptr;
    }
    /// Calls visit(component) for each attached component, ascending kinds (descending when
    /// reverse). Components attached meanwhile hear the next loop, detached ones are skipped.
    /// visit answering false ends the loop, which answers false; a loop whose entity died ends
    /// there without touching it.
    template <class TVisit>
    bool ForEachComponent(bool reverse, TVisit&& visit);
    /// The attached kinds, ascending; the order in which components hear messages.
    const std::vector<uint32_t>& GetAttachedKinds() const { return m_AttachedKinds; }
    /// Asks the memory for what a game message reads of the entity, ahead of the message:
    /// a broadcast walks many entities that lie apart, and overlapping their loads is most of
    /// its speed. The first stage asks for the entity's own lines (with the slots held in place),
    /// the second for slots that did not fit there, the third for its components; each stage
    /// reads what the ones before asked for.
    void PrefetchForMessage(int stage) const
    {
        if (stage == 0)
        {
            // The virtual table pointer, then the two lines of the fields a message reads.
            Prefetch(this);
            Prefetch(&m_ListJoinSerial);
            Prefetch(&m_InlineSlots[kInlineSlots - 1]);
        }
        else if (stage == 1)
        {
            // Only slots that did not fit in place lie elsewhere.
            if (m_SlotCount > kInlineSlots)
            {
                Prefetch(m_SlotData);
                Prefetch(m_SlotData + m_SlotCount - 1);
            }
        }
        else
        {
            const CComponentSlot* slots = m_SlotData;
            for (uint32_t i = 0; i < m_SlotCount; ++i)
                Prefetch(slots[i].component);
        }
    }
    /// Counts attachments and detachments, so that a running loop sees that it must look again.
    uint64_t GetComponentGeneration() const { return m_ComponentGeneration; }

    CPropertyEnumeration& UiGroupProperty() { return m_UiGroup; }

protected:
    /// CEntity names itself here from its constructor to its destructor.
    void SetInstanceEntity(CEntity* entity) { m_InstanceEntity = entity; }

private:
    /// A read ahead that the compiler keeps: GCC deletes __builtin_prefetch when nothing else
    /// uses the loads that lead to it, which dropped every stage but the first.
    static void Prefetch(const void* address)
    {
#if defined(__x86_64__)
        if (address != nullptr)
            asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
        __builtin_prefetch(address);
#endif
    }

    /// Low bits of a slot's key that hold the kind (kinds are below kComponentKindCount).
    static constexpr uint32_t kSlotKindBits = 8;
    static_assert(kComponentKindCount <= (1u << kSlotKindBits));
    /// One attached component as the loops read it, in one small array that a message walks
    /// from start to end: 16 bytes, so that four components share a cache line.
    struct CComponentSlot
    {
        CComponent* component;
        /// The component's join serial above the kind it is attached under: the loop need not
        /// touch the component before calling it, and one comparison with the loop's own serial
        /// shifted alike tells whether the component joined before the loop began.
        uint64_t key;
        uint32_t Kind() const { return static_cast<uint32_t>(key & ((1u << kSlotKindBits) - 1)); }
    };
    static uint64_t MakeSlotKey(uint64_t serial, uint32_t kind) { return serial << kSlotKindBits | kind; }
    /// The loop behind ForEachComponent; visit(component, kind) also gets the attached kind.
    template <class TVisit>
    bool ForEachSlot(bool reverse, TVisit&& visit);

    /// Slots an entity holds in place, on the two lines that start its own fields.
    static constexpr uint32_t kInlineSlots = 6;
    /// Copies the slots where the loops read them: in place when they fit, else the list's own.
    void PublishSlots();

    // What every message reads stands together at the front, on the two lines the base's end
    // starts (CNode ends on a line): a broadcast over many entities reads the entity, then its
    // components, and no block of its own lies between.
    uint64_t m_ListJoinSerial = 0;
    uint64_t m_ComponentGeneration = 0;
    /// The slots as the loops read them: m_InlineSlots, or m_Slots' own array when they do not
    /// fit there. Changed only with m_ComponentGeneration.
    const CComponentSlot* m_SlotData = m_InlineSlots;
    uint32_t m_SlotCount = 0;
    CComponentSlot m_InlineSlots[kInlineSlots] = {};
    /// The components by kind alone, ascending kinds.
    std::vector<CComponentSlot> m_Slots;
    CPropertyEnumeration m_UiGroup;
    uint16_t m_EntityTypeId = kNoEntityTypeId;
    /// Set by CEntity for its own lifetime (AsInstanceEntity).
    CEntity* m_InstanceEntity = nullptr;
    /// The kind from the type name, looked up once.
    uint32_t m_CachedKind = kEntityKindUnknown;
    std::vector<uint32_t> m_AttachedKinds;
    /// The table by kind and category that lookups read.
    CComponent* m_Components[kComponentKindCount] = {};
    /// The components by kind alone, which the loops read: a category entry may hold a
    /// component of another kind, which must not hear a message twice.
    CComponent* m_ByKind[kComponentKindCount] = {};
};

template <class TVisit>
bool CEntityBase::ForEachComponent(bool reverse, TVisit&& visit)
{
    return ForEachSlot(reverse, [&](CComponent& component, uint32_t) { return visit(component); });
}

template <class TVisit>
bool CEntityBase::ForEachSlot(bool reverse, TVisit&& visit)
{
    size_t count = m_SlotCount;
    if (count == 0)
        return true;
    // A slot whose key is below this joined before the loop began.
    const uint64_t joinedBefore = MakeSlotKey(BeginMessageLoop(), 0);
    CEntityLoopGuard guard(this);
    uint64_t generation = m_ComponentGeneration;
    // Held in locals: the array moves only when the generation changes, and the compiler would
    // otherwise read it again from the entity after every call.
    const CComponentSlot* slots = m_SlotData;
    size_t position = reverse ? count : 0;
    while (reverse ? position > 0 : position < count)
    {
        const CComponentSlot slot = slots[reverse ? position - 1 : position];
        position = reverse ? position - 1 : position + 1;
        if (slot.key >= joinedBefore)
            continue;
        const bool answer = visit(*slot.component, slot.Kind());
        if (!guard.alive)
            return answer;
        if (!answer)
            return false;
        if (m_ComponentGeneration == generation)
            continue;
        // The list changed under the loop: go on from the kind just served.
        generation = m_ComponentGeneration;
        slots = m_SlotData;
        count = m_SlotCount;
        const uint32_t kind = slot.Kind();
        const auto byKind = [](const CComponentSlot& a, uint32_t k) { return a.Kind() < k; };
        const CComponentSlot* at = std::lower_bound(slots, slots + count, kind, byKind);
        position = static_cast<size_t>(at - slots);
        if (!reverse && position < count && at->Kind() == kind)
            ++position;
    }
    return true;
}

/// The entity a handle names as class T; null when it names none or another class. Main thread
/// only. The cast is made once per table slot and remembered while the table stays the same: a
/// cast across the entity hierarchy cost as much as the rest of an actor's think.
template <class T>
T* ResolveEntityHandleAs(uint32_t handle)
{
    struct CSlotCast
    {
        bool known = false;
        T* cast = nullptr;
    };
    static uint64_t generation = ~uint64_t(0);
    static std::vector<CSlotCast> slots;
    if (generation != GetEntityTypeTableGeneration())
    {
        generation = GetEntityTypeTableGeneration();
        slots.assign(GetEntityTypeTable().size(), CSlotCast{});
    }
    const uint32_t typeId = handle >> 16;
    if (typeId < slots.size() && slots[typeId].known)
        return slots[typeId].cast;
    CEntityBase* entity = GetEntityOfTypeId(typeId);
    if (entity == nullptr)
        return nullptr;
    if (typeId >= slots.size())
        slots.resize(typeId + 1u);
    slots[typeId] = CSlotCast{true, dynamic_cast<T*>(entity)};
    return slots[typeId].cast;
}

/// The component an entity holds under a kind as class T; null when none or another class. Main
/// thread only. The last answer is remembered while the entity table and the entity's components
/// stay the same (an entity in the table cannot go, nor another take its place, without changing
/// the table); an entity outside the table is cast each time.
template <class T>
T* FindComponentAs(CEntityBase* entity, uint32_t kind)
{
    struct CLastCast
    {
        const CEntityBase* entity = nullptr;
        uint64_t generation = 0;
        uint64_t componentGeneration = 0;
        uint32_t kind = kComponentKindCount;
        CComponent* component = nullptr;
        T* cast = nullptr;
    };
    static CLastCast last;
    if (entity == nullptr)
        return nullptr;
    CComponent* component = entity->GetComponentOfKind(kind);
    if (component == nullptr)
        return nullptr;
    if (entity == last.entity && component == last.component && kind == last.kind &&
        last.generation == GetEntityTypeTableGeneration() &&
        last.componentGeneration == entity->GetComponentGeneration())
        return last.cast;
    T* cast = dynamic_cast<T*>(component);
    if (GetEntityOfTypeId(entity->GetEntityTypeId()) == entity)
    {
        const uint64_t generation = GetEntityTypeTableGeneration();
        last = CLastCast{entity, generation, entity->GetComponentGeneration(), kind, component, cast};
    }
    return cast;
}
