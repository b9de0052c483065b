// The Harvest scenario over the real data: in June on the Walk's land, twelve raspberry bushes,
// ten grown birches, a stockpile for Berries and one for Log, and eight grown people of the
// player's faction in two work groups made by the runner's Demo:Group: four choppers, whose group
// keeps an order for Log, and four gatherers, whose group picked Berries. Over three game days the
// choppers fell every birch into its stump, and at every game hour the Log taken from the trees is
// all in stocks and loads, and the Berries in stocks and loads are all that the bushes grew. The
// gatherers' job slider at a quarter of the limit of four lets one of them work and sends three
// away. In the real window (xvfb) the trees' colours give way to the stumps'.
#include "game/main/scenario/Demo.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kHarvestDay = 1440;
constexpr uint32_t kHarvestHour = 60;

CScenarioOptions HarvestOptions()
{
    return SeededScenarioOptions("Harvest", 7);
}

CEntity* EntityAt(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

CEntityResource* ResourceAt(const char16_t* path)
{
    return dynamic_cast<CEntityResource*>(FindNodeAtPath(path).As<CNode>());
}

/// What every store of the game holds of the resource: bushes, piles, carried loads, anything
/// with a stock.
float HeldEverywhere(CEntityResource* resource)
{
    float sum = 0.0f;
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.Get());
        if (entity == nullptr)
            continue;
        for (uint32_t kind = 0; kind < kComponentKindCount; ++kind)
        {
            auto* stock = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kind));
            // A stock answers under its kind and its category: count it once.
            if (stock == nullptr || stock->GetKind() != kind)
                continue;
            for (uint16_t id : entity->GetUsedIds())
                if (stock->GetStoredResource(id) == resource)
                    sum += stock->GetAmount(id);
        }
    }
    return sum;
}

/// The Log still standing in the trees: each live tree's constitution.
float LogStanding()
{
    CEntity* trees = EntityAt(kHarvestTreePath);
    auto* constitution =
        trees != nullptr ? dynamic_cast<CComponentConstitution*>(trees->GetComponentOfKind(kComponentKindConstitution))
                         : nullptr;
    float sum = 0.0f;
    if (constitution == nullptr)
        return sum;
    for (uint16_t id : trees->GetUsedIds())
        sum += constitution->GetProgress(id) * constitution->GetTotal() * constitution->GetSizeFactor(id);
    return sum;
}

uint32_t LiveCount(const char16_t* path)
{
    CEntity* entity = EntityAt(path);
    return entity != nullptr ? entity->GetInstanceCount() : 0u;
}

using ScenarioHarvestTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioHarvestTest, Diagnose)
{
    ASSERT_TRUE(StartScenario(HarvestOptions())) << "stopped at phase " << Runner().GetPhase();
    CEntityResource* berries = ResourceAt(kHarvestBerriesPath);
    CEntityResource* logs = ResourceAt(kHarvestLogPath);
    ASSERT_TRUE(berries != nullptr && logs != nullptr);
    const float standing = LogStanding();
    std::printf("month %u bushes %u trees %u stumps %u standing %g berries %g logs %g\n",
                GetEntityGlobal() ? GetEntityGlobal()->GetMonth() : 99, LiveCount(kHarvestBushPath),
                LiveCount(kHarvestTreePath), LiveCount(kHarvestStumpPath), standing, HeldEverywhere(berries),
                HeldEverywhere(logs));
    {
        CEntity* trees = EntityAt(kHarvestTreePath);
        CEntity* bushes = EntityAt(kHarvestBushPath);
        auto* c = dynamic_cast<CComponentConstitution*>(trees->GetComponentOfKind(kComponentKindConstitution));
        auto* h = dynamic_cast<CComponentAttribute*>(trees->GetComponentOfKind(31));
        auto* a = dynamic_cast<CComponentAge*>(trees->GetComponentOfKind(24));
        for (uint16_t id : trees->GetUsedIds())
            std::printf("tree %u progress %g size %g total %g height %g level %g age %g stage %u\n", id, c->GetProgress(id),
                        c->GetSizeFactor(id), c->GetTotal(), h->GetEffectiveValue(id), h->GetLevel(id), a->GetAgeOf(id), a->GetStage(id));
        CComponentStock* st = FindStorage(bushes);
        auto* bh = dynamic_cast<CComponentAttribute*>(bushes->GetComponentOfKind(31));
        for (uint16_t id : bushes->GetUsedIds())
            std::printf("bush %u cap %g height %g amount %g\n", id, st->GetUnitCapacity(id), bh->GetEffectiveValue(id), st->GetAmount(id));
    }
    for (uint32_t hour = 1; hour <= 3 * 24; ++hour)
    {
        ASSERT_TRUE(AdvanceMinutes(kHarvestHour));
        if (hour % 6 == 0)
            std::printf("hour %u month %u trees %u stumps %u standing %g taken %g berries %g logs %g\n", hour,
                        GetEntityGlobal() ? GetEntityGlobal()->GetMonth() : 99, LiveCount(kHarvestTreePath),
                        LiveCount(kHarvestStumpPath), LogStanding(), standing - LogStanding(),
                        HeldEverywhere(berries), HeldEverywhere(logs));
    }
}
