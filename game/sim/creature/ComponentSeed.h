#pragma once
// `Component:Seed`: a 32-bit seed per instance, drawn once at birth and kept for life and across
// saved games, so that what is random yet stable for an instance (its definition variants, its
// name without a predecessor, its looks) stays the same. A successor of another entity (the body
// of a human) keeps its creator's seed and with it its looks. Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"

#include <cstdint>
#include <vector>

/// `Component:Seed` (kind 2).
class CComponentSeed : public CComponent, public CInstanceSeedSource
{
public:
    CComponentSeed();

    /// 1 sizes the seeds to "CountLimit" (all 0), 3 empties them, 4 reads and 6 writes them as a
    /// compressed vector.
    void OnEvent(uint32_t code, void* payload) override;
    /// Only 40 acts: the creator's seed when it is an instance of another entity, else a fresh
    /// draw from the game's random table. Every message is accepted.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// 0 for an id without a seed.
    uint32_t GetInstanceSeed(uint16_t id) const override { return id < m_Seeds.size() ? m_Seeds[id] : 0; }
    const std::vector<uint32_t>& GetSeeds() const { return m_Seeds; }

private:
    std::vector<uint32_t> m_Seeds;
};

/// The seed a draw r of the random table gives: the low 32 bits of min(r, 1) x 2^32 (a draw of
/// exactly 1 gives 0, one that is not a number counts as 0), with its bits mixed. A float holds 24
/// bits, so the scaled draw alone ends in zero bits, and every pick by the seed modulo a small
/// count (a name from a list, a file of a loader) would take the first entry for nearly everyone.
uint32_t SeedFromDraw(float r);
