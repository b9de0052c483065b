// The instance pool of CEntity: ids, creation and destruction, links and destroy watches, the
// instance seed, the repair of loaded id lists and the queries over live instances.
#include "engine/core/Log.h"
#include "game/entity/Entity.h"

#include <algorithm>

namespace
{
DestroyWatchCallback g_SelectionWatch = nullptr;

/// The watcher's handle as links store it: no watcher entity puts 0xFFFF in the high half.
uint32_t WatcherHandle(const CEntityBase* watcher, uint16_t watcherId)
{
    return MakeInstanceHandle(watcher != nullptr ? watcher->GetEntityTypeId() : kNoEntityTypeId, watcherId);
}

bool IsEnabled(CNode& node)
{
    return node.GetStateGlobalIndex() != kStateDisabled;
}
}

void SetSelectionDestroyWatch(DestroyWatchCallback callback)
{
    g_SelectionWatch = callback;
}

void CEntity::SetLiveFlag(uint16_t id, bool live)
{
    if (id >= m_LiveFlags.size())
    {
        if (!live)
            return;
        m_LiveFlags.resize(std::max<size_t>(id + 1u, GetCountLimit()), 0);
    }
    m_LiveFlags[id] = live ? 1 : 0;
}

void CEntity::RebuildLiveFlags()
{
    m_LiveFlags.assign(m_UsedIds.empty() ? 0 : std::max<size_t>(m_UsedIds.back() + 1u, GetCountLimit()), 0);
    for (uint16_t id : m_UsedIds)
        m_LiveFlags[id] = 1;
}

bool CEntity::IsInstanceGone(uint16_t id) const
{
    if (!IsInstanceLive(id))
        return true;
    const auto* keeper = dynamic_cast<const CInstanceDeathKeeper*>(GetComponentOfKind(kDeathKeeperComponentKind));
    return keeper != nullptr && keeper->IsDeathPending(id);
}

uint16_t CEntity::AllocateInstanceId()
{
    if (GetStateGlobalIndex() == kStateDisabled || QueryCurrentStateId() == kGameStateSlotExit)
        return kNoInstanceId;
    const uint32_t limit = GetCountLimit();
    // Per-instance lists exist before the first creation even when no game message 1 came.
    if (m_Links.size() < limit)
        SizePool();
    uint16_t id;
    if (!m_FreeIds.empty())
    {
        id = m_FreeIds.back();
        m_FreeIds.pop_back();
    }
    else
    {
        if (m_PoolSize >= limit)
            return kNoInstanceId;
        id = static_cast<uint16_t>(m_PoolSize++);
    }
    m_UsedIds.insert(std::lower_bound(m_UsedIds.begin(), m_UsedIds.end(), id), id);
    SetLiveFlag(id, true);
    return id;
}

uint16_t CEntity::CreateInstance(uint32_t creator, MessageWord argument)
{
    const uint16_t id = AllocateInstanceId();
    if (id == kNoInstanceId)
        return kNoInstanceId;
    CEntityLoopGuard guard(this);
    if (OnInstanceMessage(id, kInstanceMessageCreated, creator, argument))
        return id;
    if (guard.alive)
        DestroyInstance(id, nullptr, nullptr);
    return kNoInstanceId;
}

void CEntity::DestroyInstance(uint16_t id, CEntity* successor, const char16_t* cause)
{
    // Clearing destroys from the highest id down: the last entry needs no search.
    const auto at = !m_UsedIds.empty() && m_UsedIds.back() == id
                        ? m_UsedIds.end() - 1
                        : std::lower_bound(m_UsedIds.begin(), m_UsedIds.end(), id);
    if (at == m_UsedIds.end() || *at != id)
        return;
    const uint32_t successorHandle = successor != nullptr && successor->GetEntityTypeId() != kNoEntityTypeId
                                         ? MakeInstanceHandle(successor->GetEntityTypeId(), kNoInstanceId)
                                         : kNoInstanceHandle;
    // An actor lets its row die in its own time: the death sequence plays first.
    if (cause != nullptr && cause[0] != u'\0')
        if (auto* keeper = dynamic_cast<CInstanceDeathKeeper*>(GetComponentOfKind(kDeathKeeperComponentKind)))
        {
            keeper->RecordDeath(id, successorHandle, cause);
            return;
        }
    m_UsedIds.erase(at);
    SetLiveFlag(id, false);
    CEntityLoopGuard guard(this);
    OnInstanceMessage(id, kInstanceMessageDestroyed, successorHandle, 0);
    if (!guard.alive)
        return;
    InsertFreeId(id);
    // "Count" would go on answering the number from before the death.
    MarkCountDirty();
}

void CEntity::InsertFreeId(uint16_t id)
{
    // The list runs downwards, and ids mostly die from the highest down: then it goes last.
    if (m_FreeIds.empty() || m_FreeIds.back() > id)
    {
        m_FreeIds.push_back(id);
        return;
    }
    const auto at = std::lower_bound(m_FreeIds.begin(), m_FreeIds.end(), id, std::greater<uint16_t>());
    if (at == m_FreeIds.end() || *at != id)
        m_FreeIds.insert(at, id);
}

uint32_t MixSeedBits(uint32_t x)
{
    x = (x ^ 0xc761c23cu) ^ (x >> 19);
    x = (x + 0x165667b1u) + (x << 5);
    x = (x + 0xd3a2646cu) ^ (x << 9);
    x = (x + 0xfd7046c5u) + (x << 3);
    x = (x ^ 0xb55a4f09u) ^ (x >> 16);
    return x;
}

uint32_t CEntity::GetInstanceSeed(uint16_t id) const
{
    if (const auto* seeds = dynamic_cast<const CInstanceSeedSource*>(GetComponentOfKind(2)))
        return seeds->GetInstanceSeed(id);
    // The type id is the same for the same files in every run: the loading hands them out in
    // the order of the entities' paths once every file is in (RenumberEntityTypeIds).
    const uint32_t handle = MakeInstanceHandle(GetEntityTypeId(), id);
    return MixSeedBits(handle * GetGameSeed());
}

uint32_t CEntity::GetOwnerHandle(uint16_t id)
{
    const uint32_t own = GetInstanceHandle(id);
    if (GetKind() != kEntityKindLocation)
        return own;
    const auto* members = dynamic_cast<const CInstanceGroupList*>(GetComponentOfKind(kComponentKindMember));
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(id) : nullptr;
    return groups != nullptr && !groups->empty() ? groups->front() : own;
}

void CEntity::SendAfterLoad(CStreamReader* stream)
{
    const std::vector<uint16_t> ids = m_UsedIds;
    CEntityLoopGuard guard(this);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (!guard.alive)
            return;
        const uint16_t id = ids[i];
        // Unless a handler made or destroyed instances, the id still stands at its place, and
        // the search per id was much of the cost of a large load.
        const bool live = (i < m_UsedIds.size() && m_UsedIds[i] == id) || IsInstanceLive(id);
        if (live)
            OnInstanceMessage(id, kInstanceMessageLoaded, kNoInstanceHandle, MessageWordOf(stream));
    }
}

// ---- Repair -----------------------------------------------------------------------------------

namespace
{
/// Whether the lists hold every id below their joint length once, used ascending and free
/// descending: what every save written by this program holds, which needs no repair.
bool IsWholePool(const std::vector<uint16_t>& used, const std::vector<uint16_t>& freeIds)
{
    size_t u = 0;
    size_t f = freeIds.size();
    for (uint32_t expected = 0; u < used.size() || f > 0; ++expected)
    {
        if (u < used.size() && used[u] == expected)
            ++u;
        else if (f > 0 && freeIds[f - 1] == expected)
            --f;
        else
            return false;
    }
    return true;
}
} // namespace

void RepairInstanceIds(std::vector<uint16_t>& used, std::vector<uint16_t>& freeIds)
{
    // One merge instead of the marks over all 65,536 ids below.
    if (IsWholePool(used, freeIds))
        return;
    uint32_t n = static_cast<uint32_t>(used.size() + freeIds.size());
    size_t kept = 0;
    for (size_t i = 0; i < used.size(); ++i)
    {
        if (kept != 0 && used[kept - 1] == used[i])
        {
            PrintLog(kLogWarning, u"Corrupt game : Duplicated instance #%u : Fixed", static_cast<uint32_t>(used[i]));
            continue;
        }
        used[kept++] = used[i];
    }
    used.resize(kept);
    // Ids are 16 bits: marks over all of them keep the repair linear, since a hostile save may
    // list every id, and a search per id was most of a large load.
    std::vector<bool> isUsed(size_t(kMaxCountLimit) + 1);
    std::vector<bool> isFree(size_t(kMaxCountLimit) + 1);
    for (uint16_t id : used)
        isUsed[id] = true;
    // Beyond the saved game's own repair: a free id listed twice or also live would be handed
    // out while in use, so such ids leave the free list too.
    uint32_t highestFree = 0;
    bool anyFree = false;
    for (uint16_t id : freeIds)
    {
        if (isUsed[id] || isFree[id])
        {
            PrintLog(kLogWarning, u"Corrupt game : Duplicated instance #%u : Fixed", static_cast<uint32_t>(id));
            continue;
        }
        isFree[id] = true;
        highestFree = std::max<uint32_t>(highestFree, id);
        anyFree = true;
    }
    // Every id below the highest listed one must be used or free, or the pool would hand it out
    // twice once it reached it.
    if (!used.empty())
        n = std::max<uint32_t>(n, static_cast<uint32_t>(used.back()) + 1);
    if (anyFree)
        n = std::max<uint32_t>(n, highestFree + 1);
    n = std::min<uint32_t>(n, kMaxCountLimit);
    for (uint32_t id = 0; id < n; ++id)
    {
        if (isUsed[id] || isFree[id])
            continue;
        isFree[id] = true;
        PrintLog(kLogWarning, u"Corrupt game : Missing instance #%u : Fixed", id);
    }
    // The free list runs from the highest id down; n may have been capped below a free id.
    freeIds.clear();
    for (uint32_t id = anyFree ? std::max(n, highestFree + 1) : n; id-- > 0;)
        if (isFree[id])
            freeIds.push_back(static_cast<uint16_t>(id));
}

// ---- Links ------------------------------------------------------------------------------------

uint32_t CEntity::AddLink(CEntity* target, uint16_t targetId, CEntityBase* watcher, uint16_t watcherId)
{
    if (target == nullptr)
        return kNoInstanceHandle;
    if (targetId < target->m_Links.size())
    {
        std::vector<uint32_t>& links = target->m_Links[targetId];
        const uint32_t handle = WatcherHandle(watcher, watcherId);
        links.insert(std::upper_bound(links.begin(), links.end(), handle), handle);
    }
    return target->GetInstanceHandle(targetId);
}

void CEntity::RemoveLink(CEntity* target, uint16_t targetId, CEntityBase* watcher, uint16_t watcherId)
{
    if (target == nullptr || targetId == kNoInstanceId || targetId >= target->m_Links.size())
        return;
    std::vector<uint32_t>& links = target->m_Links[targetId];
    const uint32_t handle = WatcherHandle(watcher, watcherId);
    const auto at = std::lower_bound(links.begin(), links.end(), handle);
    if (at != links.end() && *at == handle)
        links.erase(at);
}

void CEntity::SetLinkField(CEntityBase* watcher, uint16_t watcherId, uint32_t& field, uint32_t handle)
{
    if (field == handle)
        return;
    if (IsInstanceHandle(field))
        RemoveLink(ResolveInstanceEntity(field), HandleInstanceId(field), watcher, watcherId);
    field = handle;
    if (IsInstanceHandle(handle))
        AddLink(ResolveInstanceEntity(handle), HandleInstanceId(handle), watcher, watcherId);
}

void CEntity::ClearLinkField(CEntityBase* watcher, uint16_t watcherId, uint32_t& field)
{
    if (field == kNoInstanceHandle)
        return;
    if (IsInstanceHandle(field))
        RemoveLink(ResolveInstanceEntity(field), HandleInstanceId(field), watcher, watcherId);
    field = kNoInstanceHandle;
}

uint32_t CEntity::AddBackLink(CEntityBase* watcher, uint16_t watcherId, uint32_t handle)
{
    if (IsInstanceHandle(handle))
        AddLink(ResolveInstanceEntity(handle), HandleInstanceId(handle), watcher, watcherId);
    return handle;
}

void CEntity::DestroyLinkedInstance(CEntityBase* watcher, uint16_t watcherId, uint32_t& field)
{
    if (!IsInstanceHandle(field))
    {
        field = kNoInstanceHandle;
        return;
    }
    const uint32_t handle = field;
    CEntity* target = ResolveInstanceEntity(handle);
    RemoveLink(target, HandleInstanceId(handle), watcher, watcherId);
    // Emptied first: the field may live in an array the destruction changes.
    field = kNoInstanceHandle;
    if (target != nullptr)
        target->DestroyInstance(HandleInstanceId(handle), nullptr, nullptr);
}

void CEntity::AddDestroyWatch(uint16_t id)
{
    if (g_SelectionWatch != nullptr)
        AddDestroyWatch(id, g_SelectionWatch, 0);
}

void CEntity::RemoveDestroyWatch(uint16_t id)
{
    if (g_SelectionWatch != nullptr)
        RemoveDestroyWatch(id, g_SelectionWatch, 0);
}

void CEntity::AddDestroyWatch(uint16_t id, DestroyWatchCallback callback, uintptr_t user)
{
    if (id >= m_DestroyWatches.size() || callback == nullptr)
        return;
    std::vector<CDestroyWatch>& watches = m_DestroyWatches[id];
    const auto byAddress = [](const CDestroyWatch& a, const CDestroyWatch& b) {
        return reinterpret_cast<uintptr_t>(a.callback) < reinterpret_cast<uintptr_t>(b.callback);
    };
    const CDestroyWatch watch{callback, user};
    watches.insert(std::upper_bound(watches.begin(), watches.end(), watch, byAddress), watch);
}

void CEntity::RemoveDestroyWatch(uint16_t id, DestroyWatchCallback callback, uintptr_t user)
{
    if (id >= m_DestroyWatches.size())
        return;
    std::vector<CDestroyWatch>& watches = m_DestroyWatches[id];
    const auto at = std::find_if(watches.begin(), watches.end(), [&](const CDestroyWatch& watch) {
        return watch.callback == callback && watch.user == user;
    });
    if (at != watches.end())
        watches.erase(at);
}

void CEntity::NotifyLinksOfDestroy(CEntity& entity, uint16_t id, uint32_t own, uint32_t successor)
{
    const bool anyLinks = id < entity.m_Links.size() && !entity.m_Links[id].empty();
    const bool anyWatches = id < entity.m_DestroyWatches.size() && !entity.m_DestroyWatches[id].empty();
    // Most instances die unwatched: nothing to copy then.
    if (!anyLinks && !anyWatches)
        return;
    // Copies: the handlers may change both lists, or destroy the entity.
    const std::vector<uint32_t> links = anyLinks ? entity.m_Links[id] : std::vector<uint32_t>();
    const std::vector<CDestroyWatch> watches = anyWatches ? entity.m_DestroyWatches[id] : std::vector<CDestroyWatch>();
    for (uint32_t watcher : links)
    {
        if (HandleInstanceId(watcher) == kNoInstanceId)
        {
            if (CEntityBase* whole = ResolveEntityHandle(watcher))
            {
                uint32_t dead = own;
                whole->OnEvent(kGameMessageWatchedDestroyed, &dead, successor);
            }
        }
        else if (CEntity* other = ResolveInstanceEntity(watcher))
            other->OnInstanceMessage(HandleInstanceId(watcher), kInstanceMessageWatchedDestroyed, own, successor);
    }
    for (const CDestroyWatch& watch : watches)
        watch.callback(kInstanceMessageWatchedDestroyed, own, successor, watch.user);
}

// ---- Queries ----------------------------------------------------------------------------------

bool CEntity::VisitReachable(uint16_t id, const EntityFilter& filter, const ReachVisitor& visitor)
{
    CEntityLoopGuard guard(this);
    const auto* placement = dynamic_cast<const CInstancePlacement*>(GetComponent(20));
    if (placement == nullptr || placement->IsPlaced(id))
    {
        const std::vector<CHandle> list = GetEntityList();
        for (const CHandle& handle : list)
        {
            CEntityBase* base = handle.As<CEntityBase>();
            CEntity* other = base != nullptr ? base->AsInstanceEntity() : nullptr;
            if (other == nullptr || other->m_UsedIds.empty() || (filter && !filter(*other)))
                continue;
            const std::vector<uint16_t> ids = other->m_UsedIds;
            for (uint16_t otherId : ids)
            {
                if (!guard.alive || !handle.IsAlive())
                    return false;
                if (visitor(*this, id, *other, otherId))
                    return true;
            }
        }
        return false;
    }
    const uint32_t container = placement->GetContainer(id);
    CEntity* holder = ResolveInstanceEntity(container);
    if (holder == nullptr || !IsInstanceHandle(container))
        return false;
    const auto* contents = dynamic_cast<const CInstanceContents*>(holder->GetComponentOfKind(18));
    const std::vector<uint32_t>* held =
        contents != nullptr ? contents->GetContents(HandleInstanceId(container)) : nullptr;
    if (held == nullptr)
        return false;
    const std::vector<uint32_t> handles = *held;
    for (uint32_t handle : handles)
    {
        if (!guard.alive)
            return false;
        CEntity* other = ResolveInstanceEntity(handle);
        if (other == nullptr || (filter && !filter(*other)))
            continue;
        if (visitor(*this, id, *other, HandleInstanceId(handle)))
            return true;
    }
    return false;
}

namespace
{
void ScoreEntity(CEntity& entity, CInstanceQuery& query, bool reachableOnly, float& best, uint32_t& found)
{
    const std::vector<uint16_t> ids = entity.GetUsedIds();
    for (uint16_t id : ids)
    {
        if (reachableOnly && !query.IsReachable(entity, id))
            continue;
        const float score = query.Score(entity, id);
        // A later instance wins only with a strictly higher score.
        if (score > best)
        {
            best = score;
            found = entity.GetInstanceHandle(id);
        }
    }
}
}

uint32_t FindBestScoredInstance(const CHandle& folder, CInstanceQuery& query)
{
    CNode* node = folder.As<CNode>();
    if (node == nullptr)
        return kNoInstanceHandle;
    float best = 0.0f;
    uint32_t found = kNoInstanceHandle;
    const std::vector<CHandle> children = node->GetChildren();
    for (const CHandle& child : children)
    {
        CEntity* entity = dynamic_cast<CEntity*>(child.As<CNode>());
        if (entity == nullptr || !IsEnabled(*entity) || !query.Accepts(*entity))
            continue;
        ScoreEntity(*entity, query, false, best, found);
    }
    return found;
}

uint32_t FindBestReachableInstance(const CEntity::EntityFilter& filter, CInstanceQuery& query)
{
    float best = 0.0f;
    uint32_t found = kNoInstanceHandle;
    const std::vector<CHandle> list = GetEntityList();
    for (const CHandle& handle : list)
    {
        CEntity* entity = dynamic_cast<CEntity*>(handle.As<CNode>());
        if (entity == nullptr || entity->GetUsedIds().empty() || (filter && !filter(*entity)) ||
            !query.Accepts(*entity))
            continue;
        ScoreEntity(*entity, query, true, best, found);
    }
    return found;
}
