#pragma once
// "Component:Location:Animal": the walking location of animals. Animals keep off build sites and
// farm fields, keep their distance from other kinds of walkers and from cells that people are
// near, and wild ones trample the crops of fields they cross. Main thread only.
#include "game/sim/location/LocationMove.h"

#include <cstdint>

class CEntityTrait;

/// The trait a farm gets when an animal trampled its crop.
inline constexpr const char16_t* kFenceLackTraitName = u"FenceLack";

class CComponentLocationAnimal : public CComponentLocationMove
{
public:
    CComponentLocationAnimal() : CComponentLocationMove(kLocationKindLocal, u"Component:Location:Animal") {}

    /// A wild animal on a farm cell wears its furrows down (0.2 x its height, to 0.25) and, once
    /// at 0.25, destroys the plant or object there and marks the farm "FenceLack"; then the
    /// placement of the walking location.
    void SetPosition(uint16_t id, float x, float y, float height, float angle) override;
    /// No build or farm area, the walking cell rule, the cell centre not blocked, and no walker
    /// of another entity within the animal's distance (living people allowed near livestock).
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    /// The walking reachability, and, for animals that fear people, no person near the cell at
    /// the last threat round.
    bool IsCellReachable(uint16_t id, uint32_t col, uint32_t row) override;
    /// The walking scan, with the threat grid of the last round for animals that fear people.
    CReachScan MakeReachScan(uint16_t id) override;

    /// The count of spiral offsets the distance rule walks: (round(2h) + 2)^2, h = max(3 x the
    /// entity's "Height" scale, 2).
    uint32_t GetKeepOffCount();
    /// Wears the furrows of a farm cell as a wild animal of that height would.
    void TrampleCell(uint16_t id, uint32_t col, uint32_t row);

    /// Whether people near a cell keep the animal off it: wild animals, not livestock.
    bool FearsPeople();

private:
    CEntityTrait* FenceLackTrait();

    CHandle m_FenceLack;
};
