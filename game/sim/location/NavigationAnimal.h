#pragma once
// `Entity:Navigation:Animal`: where animals walk on the local map, and what keeps them off the
// paths of people. On top of the local rules animals stay a band of cells inside the playable
// area (a sixty-fourth of its side), and the embedded "Threat" component counts, per cell, the
// people near it; the animal finders and the animal location read the grid it published last.
//
// Threads: the main thread owns the entity. Route jobs read the published threat grid they took
// at their finder's reset; a published grid is never written again.
#include "game/sim/location/Navigation.h"

#include <cstdint>
#include <memory>
#include <vector>

class CComponent;
class CComponentThreat;
struct CThreatGrid;

class CEntityNavigationAnimal : public CNavigationLocal
{
public:
    explicit CEntityNavigationAnimal(const char16_t* name);
    ~CEntityNavigationAnimal() override;

    /// The base reset, then the threat component joins the entity.
    void OnCreate() override;
    /// The threat component leaves first, then the base's destroy.
    void Destroy() override;

    uint32_t GetBudgetFactor() const override { return 128; }
    uint32_t GetFinderCount() const override { return 32; }
    uint32_t GetLegacyFinderCount() const override { return 32; }

    /// The embedded "Threat" component.
    CComponentThreat& GetThreat() { return *m_Threat; }
    /// The threat grid published last; null before the first round. Any thread.
    std::shared_ptr<const CThreatGrid> GetThreatGrid() const;
    /// The number of people near a cell at the last round; 0 off the grid or without one.
    uint32_t GetThreatAt(int32_t col, int32_t row) const;

    /// The cells an animal keeps off the playable area's edge: its side / 64, rounded down.
    uint32_t GetEdgeBand() const;

protected:
    /// The local terrain rule, inside the edge band only.
    bool IsTerrainPassable(uint32_t col, uint32_t row) override;
    std::unique_ptr<CPathFinder> CreateFinder() override;

private:
    std::unique_ptr<CComponentThreat> m_Threat;
    std::vector<CComponent*> m_Attached;
};

/// The people near a cell in a threat grid (0 off it); for readers that know the grid only by name.
uint32_t ThreatGridAt(const CThreatGrid& grid, int32_t col, int32_t row);

/// The animal navigation an entity's location links to, null when it links to none of that kind.
CEntityNavigationAnimal* FindAnimalNavigation(CEntityBase* entity);
