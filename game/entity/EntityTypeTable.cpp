/*
 * Keeps two registries of entities: a table indexed by entity-type id, which resolves instance
 * handles, and a list sorted by kind and path, which walks follow. Ids are handed out by appending
 * to the table, while a parallel holder array remembers who owns each id even when the table slot
 * is empty. The list is stored twice, as handles and as plain pointers, and both copies change
 * together. Each list change also corrects the cursors of running walks and raises a generation
 * counter. Cursors form a chain through the stack frames that own them, so they must end in
 * reverse order of their creation.
 */
#include "game/entity/EntityTypeTable.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/MessageLoop.h"

#include <algorithm>
#include <string_view>

uint64_t g_EntityTypeTableGeneration = 0;

namespace
{
std::vector<CEntityBase*> g_Table;
/// Parallel to g_Table: the entity that holds each id, enabled or not (g_Table keeps only the
/// enabled ones), so that the ids can be handed out again in a fixed order.
std::vector<CEntityBase*> g_Holders;
std::vector<CHandle> g_List;
/// g_List's entities; every step that changes g_List changes it alike.
std::vector<CEntityBase*> g_ListEntities;
// The innermost running cursor; the others follow through m_Previous.
CEntityListCursor* g_CursorTop = nullptr;
uint64_t g_ListGeneration = 0;
bool g_TableFullLogged = false;

// The names view string literals, which live as long as the program, so the rows own nothing.
struct CKindRow
{
    std::u16string_view name;
    uint32_t kind;
};

// A type name takes the kind of the longest row it equals or extends by ":" (the registry's
// naming rule makes "Entity:Task:Chop" a kind of "Entity:Task").
const CKindRow g_KindRows[] = {
    {u"Entity:Global", kEntityKindGlobal},
    {u"Entity:Region", kEntityKindRegion},
    {u"Entity:Local", kEntityKindLocal},
    {u"Entity:Navigation", kEntityKindNavigation},
    {u"Entity:Player", kEntityKindPlayer},
    {u"Entity:Trait", kEntityKindTrait},
    {u"Entity:Behavior", kEntityKindBehavior},
    {u"Entity:Goal", kEntityKindGoal},
    {u"Entity:Need", kEntityKindGoal},
    {u"Entity:Will", kEntityKindGoal},
    {u"Entity:Task", kEntityKindTask},
    {u"Entity:Order", kEntityKindTask},
    {u"Entity:Location", kEntityKindLocation},
    {u"Entity:Resource", kEntityKindResource},
    {u"Entity:Culture", kEntityKindCulture},
    {u"Entity:Knowledge", kEntityKindKnowledge},
    {u"Entity:Policy", kEntityKindPolicy},
    {u"Entity:Thought", kEntityKindThought},
    {u"Entity:Role", kEntityKindRole},
    {u"Entity:City", kEntityKindCity},
    {u"Entity:Human", kEntityKindHuman},
    {u"Entity:Animal", kEntityKindAnimal},
    {u"Entity:Faction", kEntityKindFaction},
    {u"Entity:Migrant", kEntityKindMigrant},
    {u"Entity:Feature", kEntityKindFeature},
    {u"Entity:Work", kEntityKindWork},
    {u"Entity:Area", kEntityKindArea},
    {u"Entity:Object", kEntityKindObject},
    {u"Entity:Pile", kEntityKindPile},
    {u"Entity:Construction", kEntityKindConstruction},
    {u"Entity:Grass", kEntityKindGrass},
    {u"Entity:Vegetal:Plant", kEntityKindPlant},
    {u"Entity:Vegetal:Bush", kEntityKindBush},
    {u"Entity:Vegetal:Tree", kEntityKindTree},
    {u"Entity:Heap", kEntityKindHeap},
    {u"Entity:Flock", kEntityKindFlock},
    {u"Entity:Notification:Target", kEntityKindNotificationTarget},
};

/// Compares an entity with another as EntityList orders them: negative, 0 or positive.
int32_t CompareEntities(CEntityBase& a, CEntityBase& b)
{
    // The kinds are compared rather than subtracted because they are unsigned: kEntityKindUnknown
    // minus 0 would read as -1 in an int32_t and sort unknown kinds first instead of last.
    const uint32_t ka = a.GetKind();
    const uint32_t kb = b.GetKind();
    if (ka != kb)
        return ka < kb ? -1 : 1;
    return a.GetPathKey().Compare(b.GetPathKey());
}

// Both vectors must shrink before the cursors are told, since OnRemoved works out the old size as
// the present size plus one.
int32_t EraseListEntry(size_t i)
{
    g_List.erase(g_List.begin() + static_cast<std::ptrdiff_t>(i));
    g_ListEntities.erase(g_ListEntities.begin() + static_cast<std::ptrdiff_t>(i));
    CEntityListCursor::OnRemoved(i);
    ++g_ListGeneration;
    return static_cast<int32_t>(i);
}

size_t LowerBoundOf(CEntityBase& entity)
{
    // The binary search finds the first entry not less than the entity, so among equal keys it
    // stops at the first. The answer may be the list's size, which is no valid index.
    size_t low = 0;
    size_t high = g_List.size();
    while (low < high)
    {
        const size_t mid = (low + high) / 2;
        if (CompareEntities(*g_ListEntities[mid], entity) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}
}

uint32_t FindEntityKindOfTypeName(std::u16string_view typeName)
{
    uint32_t kind = kEntityKindUnknown;
    size_t best = 0;
    for (const CKindRow& row : g_KindRows)
    {
        // Rows no longer than the best match so far are skipped, so the longest match wins
        // whatever the order of the rows.
        if (row.name.size() <= best || typeName.size() < row.name.size())
            continue;
        if (typeName.substr(0, row.name.size()) != row.name)
            continue;
        // The match must end at a ":" or at the end of the name. "Entity:Task:Chop" takes the Task
        // row, but "Entity:Taskmaster" does not, as an "m" follows the prefix. "Entity:Vegetal"
        // alone matches no row and stays unknown.
        if (typeName.size() != row.name.size() && typeName[row.name.size()] != u':')
            continue;
        kind = row.kind;
        best = row.name.size();
    }
    return kind;
}

const std::vector<CEntityBase*>& GetEntityTypeTable()
{
    return g_Table;
}

CEntityBase* GetEntityOfTypeId(uint32_t typeId)
{
    return typeId < g_Table.size() ? g_Table[typeId] : nullptr;
}

CEntityBase* ResolveEntityHandle(uint32_t handle)
{
    // The table never grows past 0xFFFF slots, so the high half of kNoInstanceHandle, 0xFFFF, is
    // always out of range and gives null.
    return GetEntityOfTypeId(handle >> 16);
}

CEntity* ResolveInstanceEntity(uint32_t handle)
{
    CEntityBase* entity = ResolveEntityHandle(handle);
    return entity != nullptr ? entity->AsInstanceEntity() : nullptr;
}

CEntity* ResolveLiveInstanceEntity(uint32_t handle)
{
    // Whole-entity handles are refused first, so IsInstanceLive is never asked about
    // kNoInstanceId. A disabled entity has an empty slot and fails in the next step.
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) ? entity : nullptr;
}

uint16_t AssignEntityTypeId(CEntityBase& entity)
{
    // Slot 0 is filled with null before the first entity, so real ids begin at 1.
    if (g_Table.empty())
        g_Table.push_back(nullptr);
    // 0xFFFF is no id: a table that long would hand out an id that names no entity, and every
    // handle of its instances would read as "none".
    if (g_Table.size() > kMaxEntityTypeId)
    {
        if (!g_TableFullLogged)
            PrintLog(kLogError, u"Entity type table is full (%u entities): %ls gets no id",
                     static_cast<uint32_t>(kMaxEntityTypeId), entity.GetPathText().c_str());
        g_TableFullLogged = true;
        entity.SetEntityTypeId(kNoEntityTypeId);
        return kNoEntityTypeId;
    }
    const uint16_t id = static_cast<uint16_t>(g_Table.size());
    g_Table.push_back(&entity);
    // The holders are padded up to the new id before the entity is pushed, which keeps both arrays
    // the same length. For the first entity the table has two slots, the holders are resized to
    // one, and the push lands at index 1.
    g_Holders.resize(g_Table.size() - 1, nullptr);
    g_Holders.push_back(&entity);
    ++g_EntityTypeTableGeneration;
    entity.SetEntityTypeId(id);
    return id;
}

void AppendEmptyEntityTypeSlot()
{
    // On an empty table this makes only slot 0. On a full one nothing is added.
    if (g_Table.empty())
        g_Table.push_back(nullptr);
    else if (g_Table.size() <= kMaxEntityTypeId)
        g_Table.push_back(nullptr);
    g_Holders.resize(g_Table.size(), nullptr);
    ++g_EntityTypeTableGeneration;
}

void ReleaseEntityTypeId(CEntityBase& entity)
{
    const uint16_t id = entity.GetEntityTypeId();
    // The holder is cleared only if it is still this entity. An entity without an id carries
    // 0xFFFF, which lies outside the array.
    if (id < g_Holders.size() && g_Holders[id] == &entity)
        g_Holders[id] = nullptr;
    entity.SetEntityTypeId(kNoEntityTypeId);
}

void RenumberEntityTypeIds()
{
    std::vector<CEntityBase*> holders;
    holders.reserve(g_Holders.size());
    for (CEntityBase* entity : g_Holders)
        if (entity != nullptr)
            holders.push_back(entity);
    // Ties (two entities of one path) keep their old order: the path is all a run can rely on.
    std::stable_sort(holders.begin(), holders.end(),
                     [](CEntityBase* a, CEntityBase* b) { return a->GetPathKey().Compare(b->GetPathKey()) < 0; });
    // Who was enabled must be read before the table is wiped, because the old ids index the old
    // table.
    std::vector<bool> registered(holders.size(), false);
    for (size_t i = 0; i < holders.size(); ++i)
    {
        const uint16_t old = holders[i]->GetEntityTypeId();
        registered[i] = old < g_Table.size() && g_Table[old] == holders[i];
    }
    // Both arrays restart with the empty slot 0, and unowned slots drop out. If "/a" had id 3 and
    // was enabled, and "/b" had id 1 and was disabled, then "/a" gets 1, "/b" gets 2, and slot 2
    // stays null.
    g_Table.assign(1, nullptr);
    g_Holders.assign(1, nullptr);
    for (size_t i = 0; i < holders.size(); ++i)
    {
        const uint16_t id = static_cast<uint16_t>(g_Table.size());
        g_Table.push_back(registered[i] ? holders[i] : nullptr);
        g_Holders.push_back(holders[i]);
        holders[i]->SetEntityTypeId(id);
    }
    ++g_EntityTypeTableGeneration;
}

void SetEntityTypeSlot(uint16_t typeId, CEntityBase* entity)
{
    // Writing the same value again leaves the generation alone, so what was learnt about the slots
    // stays valid. The holder array is not touched, so an entity taken out of its slot still owns
    // its id.
    if (typeId >= g_Table.size() || g_Table[typeId] == entity)
        return;
    g_Table[typeId] = entity;
    ++g_EntityTypeTableGeneration;
}

void ClearEntityTypeTable()
{
    for (CEntityBase* entity : g_Table)
        if (entity != nullptr)
            entity->SetEntityTypeId(kNoEntityTypeId);
    // The list is walked as well because a listed entity need not stand in the table. The handle
    // lookup passes over entities that no longer resolve.
    for (const CHandle& handle : g_List)
        if (CEntityBase* entity = handle.As<CEntityBase>())
            entity->SetEntityTypeId(kNoEntityTypeId);
    g_Table.clear();
    g_Holders.clear();
    ++g_EntityTypeTableGeneration;
    g_List.clear();
    g_ListEntities.clear();
    // Running walks are set to nothing left, so they do not index into the emptied list.
    CEntityListCursor::OnCleared();
    g_TableFullLogged = false;
    ++g_ListGeneration;
}

const std::vector<CHandle>& GetEntityList()
{
    return g_List;
}

const std::vector<CEntityBase*>& GetEntityListEntities()
{
    return g_ListEntities;
}

// A new cursor has the whole list ahead of it and puts itself on top of the chain.
CEntityListCursor::CEntityListCursor(bool reverse)
    : m_List(&g_ListEntities), m_Reverse(reverse), m_Remaining(g_ListEntities.size()), m_Previous(g_CursorTop)
{
    g_CursorTop = this;
}

CEntityListCursor::~CEntityListCursor()
{
    // This takes the top off the chain and relies on this cursor being the top.
    g_CursorTop = m_Previous;
}

// An entry that joins or leaves the part still to visit changes what remains; one that joins or
// leaves the part already visited only moves the rest, which counting from the far end absorbs.
void CEntityListCursor::OnInserted(size_t position)
{
    for (CEntityListCursor* cursor = g_CursorTop; cursor != nullptr; cursor = cursor->m_Previous)
    {
        // With 5 entries and 2 remaining, a forward walk visits index 3 next. An insertion at 3
        // raises the remainder to 3, and the new entry is visited next. One at 1 leaves it at 2,
        // and 6 - 2 = 4 finds the same entry at its new place.
        const size_t next = g_ListEntities.size() - 1 - cursor->m_Remaining; // the size before
        if (cursor->m_Reverse ? position < cursor->m_Remaining : position >= next)
            ++cursor->m_Remaining;
    }
}

void CEntityListCursor::OnRemoved(size_t position)
{
    for (CEntityListCursor* cursor = g_CursorTop; cursor != nullptr; cursor = cursor->m_Previous)
    {
        // With 5 entries and 2 remaining, a handler that removes the entry just visited, index 2,
        // leaves the remainder at 2. The next index is then 4 - 2 = 2, where the following entry
        // has moved, so none is skipped.
        const size_t next = g_ListEntities.size() + 1 - cursor->m_Remaining; // the size before
        if (cursor->m_Reverse ? position < cursor->m_Remaining : position >= next)
            --cursor->m_Remaining;
    }
}

void CEntityListCursor::OnCleared()
{
    for (CEntityListCursor* cursor = g_CursorTop; cursor != nullptr; cursor = cursor->m_Previous)
        cursor->m_Remaining = 0;
}

bool CompareEntityTypes(CEntityBase& a, CEntityBase& b)
{
    return CompareEntities(a, b) < 0;
}

int32_t AddToEntityList(const CHandle& handle)
{
    CEntityBase* entity = handle.As<CEntityBase>();
    if (entity == nullptr)
        return -1;
    // A new entry goes in front of those with an equal key. An entity already listed returns its
    // position below without changing the list, its join serial or the generation.
    size_t position = LowerBoundOf(*entity);
    // Entities of equal key stand side by side: look among them for this one.
    for (size_t i = position; i < g_ListEntities.size(); ++i)
    {
        CEntityBase* other = g_ListEntities[i];
        if (other == entity)
            return static_cast<int32_t>(i);
        if (CompareEntities(*other, *entity) != 0)
            break;
    }
    g_List.insert(g_List.begin() + static_cast<std::ptrdiff_t>(position), handle);
    g_ListEntities.insert(g_ListEntities.begin() + static_cast<std::ptrdiff_t>(position), entity);
    // The entry must already be in the list here, since OnInserted takes one off the size to get
    // the old one.
    CEntityListCursor::OnInserted(position);
    // The entity is stamped with the message loop serial current at the moment it joins.
    entity->SetListJoinSerial(CurrentMessageLoopSerial());
    ++g_ListGeneration;
    return static_cast<int32_t>(position);
}

int32_t RemoveFromEntityList(const CHandle& handle)
{
    CEntityBase* entity = handle.As<CEntityBase>();
    if (entity == nullptr)
        return -1;
    return RemoveEntityFromEntityList(*entity);
}

int32_t RemoveEntityFromEntityList(CEntityBase& entity)
{
    // The sorted place is tried first and costs few comparisons; only an entity not found among
    // its equals leads to the search of the whole list by address.
    size_t position = LowerBoundOf(entity);
    for (size_t i = position; i < g_ListEntities.size(); ++i)
    {
        CEntityBase* other = g_ListEntities[i];
        if (other == &entity)
            return EraseListEntry(i);
        if (CompareEntities(*other, entity) != 0)
            break;
    }
    // A renamed or moved entity no longer sorts where it stands.
    const auto at = std::find(g_ListEntities.begin(), g_ListEntities.end(), &entity);
    if (at != g_ListEntities.end())
        return EraseListEntry(static_cast<size_t>(at - g_ListEntities.begin()));
    return -1;
}

int32_t FindInEntityList(const CHandle& handle)
{
    CEntityBase* entity = handle.As<CEntityBase>();
    if (entity == nullptr)
        return 0;
    // The position does not tell whether the entity is listed, only where its key belongs. A
    // handle that gives no entity also answers 0.
    return static_cast<int32_t>(LowerBoundOf(*entity));
}

uint64_t GetEntityListGeneration()
{
    return g_ListGeneration;
}

int32_t FindHandleOfEntity(const std::vector<uint32_t>& handles, const CEntityBase* entity, size_t start)
{
    for (size_t i = start; i < handles.size(); ++i)
    {
        // The slot is compared directly, so a null entity matches handles of empty slots as well
        // as those beyond the table, such as kNoInstanceHandle.
        const uint32_t typeId = handles[i] >> 16;
        if (typeId >= g_Table.size())
        {
            if (entity == nullptr)
                return static_cast<int32_t>(i);
            continue;
        }
        if (g_Table[typeId] == entity)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t FindHandleOfType(const std::vector<uint32_t>& handles, const CHandle& nodeType, size_t start)
{
    // The range test comes before the null type test, so a null type answers start only when a
    // handle stands there. That handle need not resolve to an entity.
    if (start >= handles.size())
        return -1;
    if (nodeType.IsNull())
        return static_cast<int32_t>(start);
    for (size_t i = start; i < handles.size(); ++i)
    {
        CEntityBase* entity = ResolveEntityHandle(handles[i]);
        if (entity != nullptr && entity->IsKindOf(nodeType))
            return static_cast<int32_t>(i);
    }
    return -1;
}
