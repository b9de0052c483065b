#pragma once
// The entity-type table and the entity list. Every entity node gets a small number, its
// entity-type id, at creation: its index in EntityTypeTable, and the high half of every handle
// of its instances. EntityList holds the enabled entities sorted by kind, then by node path;
// that order fixes every broadcast and the saved game's record order, so it must not depend on
// creation order or addresses. Main thread only; neither has a lock.
#include "engine/core/Object.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CEntityBase;
class CEntity;

/// No entity-type id, no instance id (also: the whole entity), no instance handle.
inline constexpr uint16_t kNoEntityTypeId = 0xFFFF;
inline constexpr uint16_t kNoInstanceId = 0xFFFF;
inline constexpr uint32_t kNoInstanceHandle = 0xFFFFFFFFu;
/// The highest id an entity can get: 0xFFFF means none.
inline constexpr uint32_t kMaxEntityTypeId = 0xFFFE;

/// An entity instance handle: entity-type id in the high half, instance id in the low half.
inline constexpr uint32_t MakeInstanceHandle(uint16_t typeId, uint16_t id)
{
    return static_cast<uint32_t>(typeId) << 16 | id;
}
inline constexpr uint16_t HandleTypeId(uint32_t handle)
{
    return static_cast<uint16_t>(handle >> 16);
}
inline constexpr uint16_t HandleInstanceId(uint32_t handle)
{
    return static_cast<uint16_t>(handle & 0xFFFFu);
}
/// A handle of one instance (not -1, not a whole entity).
inline constexpr bool IsInstanceHandle(uint32_t handle)
{
    return handle != kNoInstanceHandle && HandleInstanceId(handle) != kNoInstanceId;
}

/// Entity kinds (CEntityBase::GetKind): the first key of EntityList's order.
enum EEntityKind : uint32_t
{
    kEntityKindGlobal = 0,
    kEntityKindRegion = 1,
    kEntityKindLocal = 2,
    kEntityKindNavigation = 3,
    kEntityKindPlayer = 4,
    kEntityKindTrait = 5,
    kEntityKindBehavior = 6,
    kEntityKindGoal = 7,
    kEntityKindTask = 8,
    kEntityKindLocation = 9,
    kEntityKindResource = 10,
    kEntityKindCulture = 13,
    kEntityKindKnowledge = 14,
    kEntityKindPolicy = 15,
    kEntityKindThought = 16,
    kEntityKindRole = 17,
    kEntityKindCity = 18,
    kEntityKindHuman = 19,
    kEntityKindAnimal = 20,
    kEntityKindFaction = 21,
    kEntityKindMigrant = 22,
    kEntityKindFeature = 23,
    kEntityKindWork = 24,
    kEntityKindArea = 25,
    kEntityKindObject = 26,
    kEntityKindPile = 27,
    kEntityKindConstruction = 28,
    kEntityKindGrass = 29,
    kEntityKindPlant = 30,
    kEntityKindBush = 31,
    kEntityKindTree = 32,
    kEntityKindHeap = 33,
    kEntityKindFlock = 34,
    kEntityKindNotificationTarget = 35,
    kEntityKindUnknown = 0xFFFFFFFFu,
};

/// The kind of an entity node type by its name ("Entity:Vegetal:Tree" -> 32); types of a family
/// ("Entity:Behavior:...", "Entity:Task:...") share their family's kind. kEntityKindUnknown for
/// other names.
uint32_t FindEntityKindOfTypeName(std::u16string_view typeName);

/// The table: index = entity-type id; slot 0 always empty; a slot holds its entity only while
/// the entity is enabled. Slots are never reused and the table never shrinks while a game runs.
const std::vector<CEntityBase*>& GetEntityTypeTable();
/// The entity of a table slot; null for an empty slot or an id outside the table.
CEntityBase* GetEntityOfTypeId(uint32_t typeId);
/// The entity a handle names (its high half); null when it names none.
CEntityBase* ResolveEntityHandle(uint32_t handle);
/// The same, when that entity keeps instances.
CEntity* ResolveInstanceEntity(uint32_t handle);
/// The entity of a handle that names a live instance of it; null for any other handle.
CEntity* ResolveLiveInstanceEntity(uint32_t handle);

/// Gives the entity the next id and appends it to the table (slot 0 is made first). Ids past
/// kMaxEntityTypeId are refused: the entity keeps no id (kNoEntityTypeId), is logged once, and
/// answers kNoEntityTypeId.
uint16_t AssignEntityTypeId(CEntityBase& entity);
/// Appends an empty slot (the saved-game reader's empty entries).
void AppendEmptyEntityTypeSlot();
/// Takes the entity's id away (it is destroyed); its slot stays as it is.
void ReleaseEntityTypeId(CEntityBase& entity);
/// Hands every entity that holds an id a new one, 1 upward in the order of their paths, and
/// moves the enabled ones to their new slots; the table then ends after the last of them.
/// Ids are given at creation, and the definition files finish loading on the file workers in an
/// order that changes from run to run: this makes them one fixed order for the same files. Only
/// while nothing holds an id or a handle yet (the end of loading): every held one would then
/// name another entity.
void RenumberEntityTypeIds();
/// Puts an entity into (or, with null, takes it out of) an existing slot.
void SetEntityTypeSlot(uint16_t typeId, CEntityBase* entity);
/// Changes whenever a slot is filled, emptied or added, or the table is cleared: what was learnt
/// about a slot's entity holds while it stays the same. Only EntityTypeTable.cpp writes it.
extern uint64_t g_EntityTypeTableGeneration;
inline uint64_t GetEntityTypeTableGeneration()
{
    return g_EntityTypeTableGeneration;
}
/// Empties the table and the list and sets no id on every entity that had one in the table
/// (the saved-game reader rebuilds both in saved order).
void ClearEntityTypeTable();

/// The enabled entities in broadcast order.
const std::vector<CHandle>& GetEntityList();
/// Less when a's kind is smaller; equal kinds: less when a's path sorts first as CName does
/// (UTF-16 code units in order over the shorter length, then the shorter first).
bool CompareEntityTypes(CEntityBase& a, CEntityBase& b);
/// Inserts the entity at its sorted place unless it stands there; answers the position.
int32_t AddToEntityList(const CHandle& entity);
/// Removes the entity; answers its position, or -1 when it was not listed.
int32_t RemoveFromEntityList(const CHandle& entity);
/// The same for an entity in hand (a dying entity's handle may already read dead).
int32_t RemoveEntityFromEntityList(CEntityBase& entity);
/// The lower-bound position of the entity's (kind, path); 0 for an empty list.
int32_t FindInEntityList(const CHandle& entity);
/// Changes of the list, counted so that a running broadcast sees that it must look again.
uint64_t GetEntityListGeneration();
/// The entities of EntityList, in its order: the same entries as plain pointers, which a
/// broadcast walks without going through each node's handle block.
const std::vector<CEntityBase*>& GetEntityListEntities();

/// A walk's place in EntityList that the list's own insertions and removals keep right, so that
/// a broadcast need not look its place up again after each handler. `remaining` counts the
/// entries still to visit: forward, the walk visits `size - remaining` next; reverse, it visits
/// `remaining - 1` next. Cursors live on the stack of the walk that owns them.
class CEntityListCursor
{
public:
    explicit CEntityListCursor(bool reverse);
    ~CEntityListCursor();
    CEntityListCursor(const CEntityListCursor&) = delete;
    CEntityListCursor& operator=(const CEntityListCursor&) = delete;

    /// The next entry to visit, stepping past it; null when the walk is done. Reverse is the
    /// direction the cursor was made with, a constant at the walk, so that the step costs no
    /// test of it.
    template <bool Reverse>
    CEntityBase* Next()
    {
        const std::vector<CEntityBase*>& list = *m_List;
        if (m_Remaining == 0)
            return nullptr;
        --m_Remaining;
        return Reverse ? list[m_Remaining] : list[list.size() - 1 - m_Remaining];
    }
    CEntityBase* Next() { return m_Reverse ? Next<true>() : Next<false>(); }

    /// The entry `steps` places beyond the next one in the walk's direction, null past the end;
    /// only a hint for reading ahead, since a handler may change the list before the walk
    /// gets there.
    template <bool Reverse>
    CEntityBase* Ahead(size_t steps) const
    {
        const std::vector<CEntityBase*>& list = *m_List;
        if (steps >= m_Remaining)
            return nullptr;
        return Reverse ? list[m_Remaining - 1 - steps] : list[list.size() - m_Remaining + steps];
    }
    CEntityBase* Ahead(size_t steps) const { return m_Reverse ? Ahead<true>(steps) : Ahead<false>(steps); }

    /// The list's own steps tell the running walks: an entry inserted or removed at a position,
    /// or the list emptied.
    static void OnInserted(size_t position);
    static void OnRemoved(size_t position);
    static void OnCleared();

private:
    /// EntityList's entries, held so that a step of the walk calls nothing.
    const std::vector<CEntityBase*>* m_List;
    bool m_Reverse;
    size_t m_Remaining;
    CEntityListCursor* m_Previous;
};

/// The first index at or after start whose handle resolves to the entity (a handle outside the
/// table matches a null entity); -1 when none or start is past the end.
int32_t FindHandleOfEntity(const std::vector<uint32_t>& handles, const CEntityBase* entity, size_t start);
/// The first index at or after start whose handle's entity is of the node type or derives from
/// it; start itself for a null type; -1 when none.
int32_t FindHandleOfType(const std::vector<uint32_t>& handles, const CHandle& nodeType, size_t start);

/// The one entity whose "Debug" is on, or the null holder.
const CHandle& GetDebuggedEntity();
