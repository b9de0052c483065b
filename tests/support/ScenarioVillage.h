// What the Village scenario's tests read of a running game: its entities, the pile's amount, and
// a record of what a save must keep (every trait entry, the family and partner links, carried
// loads and herd links), with the comparison of two records.
#pragma once

#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "tests/support/ScenarioMeadow.h"

#include <map>
#include <tuple>
#include <vector>

inline CScenarioOptions VillageOptions(uint32_t seed)
{
    return SeededScenarioOptions("Village", seed);
}

template <class TEntity>
TEntity* FindVillageEntity(const char16_t* path)
{
    return dynamic_cast<TEntity*>(FindNodeAtPath(path).As<CNode>());
}

inline CEntityHumanAlive* VillagePeople()
{
    return FindVillageEntity<CEntityHumanAlive>(kBandHumanPath);
}

inline CEntityAnimalWild* VillageDeer()
{
    return FindVillageEntity<CEntityAnimalWild>(kVillageDeerPath);
}

inline CEntityPile* VillagePiles()
{
    return FindVillageEntity<CEntityPile>(kVillagePilePath);
}

/// The pile's amount (the scenario makes one pile); -1 without it.
inline float VillagePileAmount()
{
    CEntityPile* piles = VillagePiles();
    if (piles == nullptr || piles->GetUsedIds().empty())
        return -1.0f;
    return piles->GetStorage().GetAmount(piles->GetUsedIds().front());
}

/// An entity's sex component (kind 35), null without one.
inline CComponentSex* VillageSexOf(CEntity* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentSex*>(entity->GetComponentOfKind(35)) : nullptr;
}

/// What a save must keep of the people, the deer and the pile.
struct CVillageRecord
{
    using CTraits = std::vector<std::tuple<uint32_t, uint32_t, float>>;
    /// Per person and per deer: the trait entries (trait, key, value), partner, father and mother.
    std::map<uint16_t, CTraits> traits;
    std::map<uint16_t, std::tuple<uint32_t, uint32_t, uint32_t>> family;
    std::map<uint16_t, CTraits> deerTraits;
    std::map<uint16_t, std::tuple<uint32_t, uint32_t, uint32_t>> deerFamily;
    /// Per person: the carried instance, the carried units and their resource.
    std::map<uint16_t, std::tuple<uint32_t, float, CEntityResource*>> carried;
    std::map<uint16_t, uint32_t> herd;
    float pile = 0.0f;
};

inline void RecordVillageRow(CEntity& entity, CComponentTrait* traits, uint16_t id, CVillageRecord::CTraits& row,
                             std::tuple<uint32_t, uint32_t, uint32_t>& family)
{
    if (traits != nullptr)
        for (const CTraitEntry& entry : traits->GetRow(id))
            row.emplace_back(entry.trait, entry.key, entry.value);
    if (CComponentSex* sex = VillageSexOf(&entity))
        family = {sex->GetPartner(id), sex->GetFather(id), sex->GetMother(id)};
}

inline CVillageRecord RecordVillage()
{
    CVillageRecord record;
    CEntityHumanAlive* people = VillagePeople();
    CEntityAnimalWild* deer = VillageDeer();
    if (people == nullptr || deer == nullptr)
        return record;
    for (uint16_t id : people->GetUsedIds())
    {
        RecordVillageRow(*people, &people->GetTraits(), id, record.traits[id], record.family[id]);
        record.carried[id] = {people->GetCarried(id), people->GetStorage().GetAmount(id),
                              people->GetStorage().GetStoredResource(id)};
    }
    for (uint16_t id : deer->GetUsedIds())
    {
        RecordVillageRow(*deer, dynamic_cast<CComponentTrait*>(deer->GetComponentOfKind(13)), id,
                         record.deerTraits[id], record.deerFamily[id]);
        record.herd[id] = deer->GetHerdLink(id);
    }
    record.pile = VillagePileAmount();
    return record;
}

inline void ExpectSameVillageRecord(const CVillageRecord& saved, const CVillageRecord& loaded)
{
    EXPECT_EQ(loaded.traits, saved.traits) << "a person's trait was lost or changed";
    EXPECT_EQ(loaded.family, saved.family) << "a person's partner or parent was lost";
    EXPECT_EQ(loaded.deerTraits, saved.deerTraits) << "a deer's trait was lost or changed";
    EXPECT_EQ(loaded.deerFamily, saved.deerFamily) << "a deer's partner or parent was lost";
    EXPECT_EQ(loaded.carried.size(), saved.carried.size());
    for (const auto& [id, load] : saved.carried)
    {
        const auto found = loaded.carried.find(id);
        ASSERT_NE(found, loaded.carried.end()) << "person " << id;
        EXPECT_EQ(std::get<0>(found->second), std::get<0>(load)) << "person " << id << "'s carried slot";
        EXPECT_NEAR(std::get<1>(found->second), std::get<1>(load), 1e-3f) << "person " << id;
        EXPECT_EQ(std::get<2>(found->second), std::get<2>(load)) << "person " << id << "'s carried resource";
    }
    EXPECT_EQ(loaded.herd, saved.herd) << "a herd link was lost or changed";
    EXPECT_NEAR(loaded.pile, saved.pile, 1e-3f);
}
