/*
 * Copies a map's ground and water heights and the pile flags of the entity types into a snapshot,
 * and keeps the latest one for each owner in a table. A refresh builds a new snapshot when the
 * stored one no longer matches, or when forced, and puts it in place of the old. Lookups hand out
 * shared ownership, so a search can go on with a snapshot that has since been replaced or
 * forgotten. One lock guards each access to the table, but the copying is done outside it.
 */
#include "game/sim/location/NavigationSnapshot.h"

#include "game/entity/EntityBase.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/world/Map.h"
#include "platform/Lock.h"

#include <unordered_map>

namespace
{
// Pairs a snapshot with the type table's generation, so that a refresh notices when the pile flags
// are out of date even though the map is the same.
struct CPublishedNavigationSnapshot
{
    std::shared_ptr<const CNavigationSnapshot> snapshot;
    uint64_t typeGeneration = 0;
};

/// Guards the table: workers look snapshots up while the main thread publishes new ones.
CLock& NavigationSnapshotLock()
{
    static CLock lock;
    return lock;
}

// Callers must hold NavigationSnapshotLock for as long as they use the returned reference or an
// iterator into it.
std::unordered_map<const void*, CPublishedNavigationSnapshot>& NavigationSnapshots()
{
    static std::unordered_map<const void*, CPublishedNavigationSnapshot> snapshots;
    return snapshots;
}
} // namespace

std::shared_ptr<const CNavigationSnapshot> TakeNavigationSnapshot(CEntityMap* map)
{
    if (map == nullptr)
        return nullptr;
    const CMapBounds& bounds = map->GetMapBounds();
    if (bounds.sideX == 0 || bounds.sideY == 0)
        return nullptr;
    auto snapshot = std::make_shared<CNavigationSnapshot>();
    snapshot->map = map;
    snapshot->width = bounds.sideX;
    snapshot->height = bounds.sideY;
    // Widened before multiplying, so the cell count isn't computed in 32 bits where size_t is
    // larger.
    const size_t cells = size_t{bounds.sideX} * bounds.sideY;
    snapshot->ground.resize(cells);
    snapshot->water.resize(cells);
    size_t at = 0;
    // The loops must run row by row, because cells are found as row * width + column. On a map 100
    // wide, column 5 of row 2 is index 205.
    for (uint32_t row = 0; row < bounds.sideY; ++row)
    {
        for (uint32_t column = 0; column < bounds.sideX; ++column, ++at)
        {
            snapshot->ground[at] = map->GetCellHeight(static_cast<int32_t>(column), static_cast<int32_t>(row));
            snapshot->water[at] = map->GetCellWaterHeight(static_cast<int32_t>(column), static_cast<int32_t>(row));
        }
    }
    const std::vector<CEntityBase*>& types = GetEntityTypeTable();
    snapshot->pileTypes.assign(types.size(), 0);
    for (size_t type = 0; type < types.size(); ++type)
    {
        if (types[type] != nullptr && types[type]->GetKind() == kEntityKindPile)
            snapshot->pileTypes[type] = 1;
    }
    return snapshot;
}

void RefreshNavigationSnapshot(const void* owner, CEntityMap* map, bool force)
{
    if (owner == nullptr)
        return;
    // Taken before the snapshot is built: if the type table changed in between, the older number
    // stored would make the next refresh build again.
    const uint64_t generation = GetEntityTypeTableGeneration();
    if (!force)
    {
        CLockGuard guard(NavigationSnapshotLock());
        const auto found = NavigationSnapshots().find(owner);
        // Heights aren't compared, so after a change of terrain on the same map only a forced
        // refresh brings new ones.
        if (found != NavigationSnapshots().end() && found->second.snapshot != nullptr && map != nullptr &&
            found->second.snapshot->map == map && found->second.typeGeneration == generation &&
            found->second.snapshot->width == map->GetMapBounds().sideX &&
            found->second.snapshot->height == map->GetMapBounds().sideY)
            return;
    }
    // Built before the lock is taken, so that lookups on other threads don't wait while the whole
    // map is copied.
    std::shared_ptr<const CNavigationSnapshot> snapshot = TakeNavigationSnapshot(map);
    CLockGuard guard(NavigationSnapshotLock());
    // A missing map or an empty grid also removes the old entry, so no search picks up a snapshot
    // of a map that is gone.
    if (snapshot == nullptr)
        NavigationSnapshots().erase(owner);
    else
        NavigationSnapshots()[owner] = {std::move(snapshot), generation};
}

std::shared_ptr<const CNavigationSnapshot> FindNavigationSnapshot(const void* owner, const CEntityMap* map)
{
    CLockGuard guard(NavigationSnapshotLock());
    const auto found = NavigationSnapshots().find(owner);
    if (found == NavigationSnapshots().end() || found->second.snapshot == nullptr ||
        found->second.snapshot->map != map)
        return nullptr;
    return found->second.snapshot;
}

void ForgetNavigationSnapshot(const void* owner)
{
    // Must be declared before the guard: locals are destroyed in reverse order, so the guard
    // unlocks first and the large arrays are freed afterwards.
    std::shared_ptr<const CNavigationSnapshot> dropped;
    CLockGuard guard(NavigationSnapshotLock());
    const auto found = NavigationSnapshots().find(owner);
    if (found == NavigationSnapshots().end())
        return;
    // Freed after the lock is left.
    dropped = std::move(found->second.snapshot);
    NavigationSnapshots().erase(found);
}
