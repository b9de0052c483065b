// The scenario "Kernel": the entity kernel under a town's load. 200 humans and 5,000 trees of one
// species, each human watching a tree (a link), and the pool of trees with freed ids among the
// live ones, so that a save and its load carry every kind of pool record. Trees stand on the
// map, so they are planted in rows on the Meadow's map; the species neither ages nor seeds, so
// that nothing but the scenario makes or ends instances.
#include "engine/core/Log.h"
#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"

#include <cfloat>

namespace
{
constexpr const char16_t* kHumanPath = u"/Tarvion/Entity/Local/Human/Alive";
constexpr const char16_t* kTreePath = u"/Tarvion/Entity/Local/Vegetal/List/Pine/Entity";
constexpr uint32_t kHumans = 200;
constexpr uint32_t kTrees = 5000;
/// Trees made beyond the 5,000 and destroyed again, leaving their ids free.
constexpr uint32_t kFelledTrees = 50;

CEntity* FindEntity(const char16_t* path)
{
    CEntity* entity = FindNodeAtPath(path).As<CEntity>();
    if (entity == nullptr)
        PrintLog(kLogError, u"Scenario Kernel: the game's data holds no entity %ls", path);
    return entity;
}

/// Plants count trees one a cell, row by row over the cells their location allows.
bool PlantTrees(CEntity& trees, CEntityLocal& map, uint32_t count)
{
    CComponentLocation* location = CComponentLocation::Of(&trees);
    if (location == nullptr)
    {
        PrintLog(kLogError, u"Scenario Kernel: %ls has no location", kTreePath);
        return false;
    }
    const int32_t side = static_cast<int32_t>(map.GetSide());
    uint32_t planted = 0;
    for (int32_t row = 0; row < side && planted < count; ++row)
        for (int32_t column = 0; column < side && planted < count; ++column)
        {
            const float x = static_cast<float>(column) + 0.5f;
            const float y = static_cast<float>(row) + 0.5f;
            if (location->CanPlaceAt(kNoInstanceId, x, y, 0.0f) &&
                location->SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu) != kNoInstanceId)
                ++planted;
        }
    if (planted < count)
        PrintLog(kLogError, u"Scenario Kernel: room for %u of %u trees", planted, count);
    return planted == count;
}
}

bool BuildKernelScenario()
{
    CEntity* humans = FindEntity(kHumanPath);
    CEntity* trees = FindEntity(kTreePath);
    if (humans == nullptr || trees == nullptr)
        return false;
    CEntityLocal* map = PrepareMeadowMap();
    if (map == nullptr)
        return false;
    // People are made with a place: they stand in the rows at the far edge, the trees from the
    // near one.
    if (!SpawnPeopleInRows(*humans, *map, kHumans) || !PlantTrees(*trees, *map, kTrees + kFelledTrees))
        return false;
    // Which trees fall and which tree each human watches come from the instance seeds, so that
    // they follow the game's seed as the rest of a game does.
    for (uint32_t felled = 0; felled < kFelledTrees;)
    {
        const std::vector<uint16_t>& live = trees->GetUsedIds();
        const uint16_t id = live[humans->GetInstanceSeed(static_cast<uint16_t>(felled)) % live.size()];
        trees->DestroyInstance(id, nullptr, nullptr);
        ++felled;
    }
    const std::vector<uint16_t> people = humans->GetUsedIds();
    for (uint16_t person : people)
    {
        const std::vector<uint16_t>& live = trees->GetUsedIds();
        const uint16_t tree = live[humans->GetInstanceSeed(person) % live.size()];
        CEntity::AddLink(trees, tree, humans, person);
    }
    PrintLog(kLogInfo, u"Scenario Kernel: %u humans and %u trees", humans->GetInstanceCount(),
             trees->GetInstanceCount());
    return humans->GetInstanceCount() == kHumans && trees->GetInstanceCount() == kTrees;
}
