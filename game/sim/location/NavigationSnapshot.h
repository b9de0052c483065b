#pragma once
// What a navigation's path searches read of a map that only the main thread may compute: the
// cell and water heights (the map converts its height shapes lazily on the main thread) and
// which entity types are piles (the entity-type table grows on the main thread). Snapshots are
// taken on the main thread and published per navigation; a search takes the navigation's current
// one at its reset. A snapshot is never written again, so a route job keeps the one it started
// with while the next is published.
#include <cstdint>
#include <memory>
#include <vector>

class CEntityMap;

struct CNavigationSnapshot
{
    /// The map it shows; only compared, never followed off the main thread.
    const CEntityMap* map = nullptr;
    /// The whole grid, in cells.
    uint32_t width = 0, height = 0;
    /// Ground and water heights of every cell, row after row.
    std::vector<float> ground;
    std::vector<float> water;
    /// One byte per entity-type id: 1 where the entity is a pile.
    std::vector<uint8_t> pileTypes;
};

/// A snapshot of the map as it is now; main thread only. Null without a map or a grid.
std::shared_ptr<const CNavigationSnapshot> TakeNavigationSnapshot(CEntityMap* map);

/// Publishes a fresh snapshot of the map for a navigation (owner: the navigation object) when
/// forced, or when it has none of this map and size. Main thread; the navigation does it
/// whenever it labels its regions, and a route job when it is made.
void RefreshNavigationSnapshot(const void* owner, CEntityMap* map, bool force);
/// The navigation's current snapshot of that map; null when none was published or it shows
/// another map or grid size. Any thread.
std::shared_ptr<const CNavigationSnapshot> FindNavigationSnapshot(const void* owner, const CEntityMap* map);
/// Drops the navigation's snapshot (when it dies or clears). Main thread.
void ForgetNavigationSnapshot(const void* owner);
