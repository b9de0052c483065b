/*
 * Turns the state of the player's tribe into traits on its faction entity, from mood and work to
 * housing, livestock, weather and food. The functions at the top are plain arithmetic, where an
 * empty result means that the trait is to be removed. RunFactionHourlySteps drives the rest: it
 * tallies the members' trait rows once and hands the tally to the Apply functions, some of which
 * run every third or eighth hour. The Update functions can be called alone. Trait definitions are
 * found on first use and kept in shared handles, and the faction's life is checked between steps.
 */
#include "game/sim/faction/FactionSteps.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/RegionComponents.h"
#include "game/sim/world/Weather.h"

#include <cfloat>
#include <cmath>
#include <vector>

// ---- The arithmetic ---------------------------------------------------------------------------

uint32_t GetUnrestBucket(float unrest, float threshold)
{
    // Cuts the range from the threshold to 1 into four steps. With a threshold of 0.5 a step is
    // 0.125 and the upper bounds are 0.5, 0.625, 0.75 and 0.875: an unrest of 0.7 falls into
    // bucket 2, and 0.9 gives 4. NaN fails each comparison and also gives 4. TallyMembers counts
    // buckets 0 to 3.
    const float step = (1.0f - threshold) * 0.25f;
    for (uint32_t i = 0; i < 4; ++i)
        if (unrest <= threshold + static_cast<float>(i) * step)
            return i;
    return 4;
}

// Goes from the worst level down and asks whether the calmer buckets together are no more than the
// next one, so a tie goes to the worse level. {2, 1, 3, 1} fails 6 <= 1 but meets 3 <= 3 and gives
// 2. Four zeros give 3, which is how a tribe reads whose members all lie above the last bucket.
uint32_t GetUnrestLevel(const std::array<uint32_t, 4>& b)
{
    if (b[0] + b[1] + b[2] <= b[3])
        return 3;
    if (b[0] + b[1] <= b[2])
        return 2;
    if (b[0] <= b[1])
        return 1;
    return 0;
}

CFactionMood ComputeFactionMood(const std::array<uint32_t, 4>& b, uint32_t members)
{
    CFactionMood mood;
    // An empty tribe has four zeros as well and would otherwise read as level 3.
    if (members == 0)
        return mood;
    const uint32_t level = GetUnrestLevel(b);
    if (level >= 1)
    {
        // Levels 1, 2 and 3 become 0.101, 0.401 and 0.701.
        mood.unrest = static_cast<float>(level - 1) * 0.3f + 0.101f;
        return mood;
    }
    // Level 0 alone does not make the tribe happy: bucket 0 must hold at least as many as the
    // other three together. {6, 2, 1, 0} of 10 members gives 0.6, while {4, 3, 2, 0} fails with 4
    // against 5 and leaves both values unset. The share is of the members passed in, not of those
    // in the buckets.
    if (b[0] >= b[1] + b[2] + b[3])
        mood.happy = static_cast<float>(b[0]) / static_cast<float>(members);
    return mood;
}

std::optional<float> ComputeHousingValue(uint32_t places, uint32_t members, bool settled)
{
    // With no members the first test holds for whatever number of places, so the division below
    // has no zero divisor. 6 places for 8 members give 0.25, and no places at all give 1.
    if (places >= members || !settled)
        return std::nullopt;
    return 1.0f - static_cast<float>(places) / static_cast<float>(members);
}

std::optional<float> ComputeShareValue(uint32_t count, uint32_t total)
{
    // A count of zero gives no value rather than a value of 0, so that the trait goes away instead
    // of staying on at nothing. 2 of 8 give 0.25.
    if (count == 0 || total == 0)
        return std::nullopt;
    return static_cast<float>(count) / static_cast<float>(total);
}

std::optional<float> ComputeFoodValue(float food, uint32_t members)
{
    // Without members the ratio is 0 / 0 (or food for nobody): a trait left at NaN would stay for
    // the rest of the game, so the tribe simply has no food need.
    if (members == 0 || !std::isfinite(food))
        return std::nullopt;
    // Food of 10 for 5 members gives g = 1 and a need of 0.5. An empty store gives the full need
    // of 1, and from 4 units a head g reaches 2 and the need is gone. Negative food counts as an
    // empty store.
    const float g = 0.5f / static_cast<float>(members) * std::max(food, 0.0f);
    if (g >= 2.0f)
        return std::nullopt;
    return 1.0f - g * 0.5f;
}

bool IsGrazingPoor(const CGrazingWeather& weather)
{
    // Each case reads just its own fields. On the move a temperature from 1 to 30, both included,
    // is good enough; when settled, one of the three readings beyond its bound is enough to make
    // the grazing poor.
    if (!weather.settled)
        return weather.regionTemperature < 1.0f || weather.regionTemperature > 30.0f;
    return weather.humidity < 0.4f || weather.cover.y > 0.25f || weather.cover.x > 0.75f;
}

// ---- The definitions --------------------------------------------------------------------------

namespace
{
// The values index both kStepTraitNames and g_StepTraits, so a new entry needs its name at the
// same place in the table, and kStepTraitCount must stay last.
enum EFactionStepTrait : uint32_t
{
    kStepFactionHappy,
    kStepFactionUnrest,
    kStepUnrest,
    kStepFactionWork,
    kStepFactionLivestock,
    kStepAnimalStarved,
    kStepHumidity,
    kStepGrazeLack,
    kStepFactionFood,
    kStepFactionNutrition,
    kStepFactionHousing,
    kStepAngryWork,
    kStepAngryNutrition,
    kStepTraitCount
};

struct CStepTraitName
{
    const char16_t* name;
    const char16_t* category;
};
constexpr CStepTraitName kStepTraitNames[kStepTraitCount] = {
    {u"FactionHappy", u"Trait"},     {u"FactionUnrest", u"Trait"},    {u"Unrest", u"Trait"},
    {u"FactionWork", u"Trait"},      {u"FactionLivestock", u"Trait"}, {u"AnimalStarved", u"Trait"},
    {u"Humidity", u"Trait"},         {u"GrazeLack", u"Trait"},        {u"FactionFood", u"Trait"},
    {u"FactionNutrition", u"Trait"}, {u"FactionHousing", u"Trait"},   {u"AngryWork", u"Thought"},
    {u"AngryNutrition", u"Thought"},
};

/// The definitions found so far; one that is gone (the data unloaded) is looked up again.
CHandle g_StepTraits[kStepTraitCount];
CHandle g_FoodType;
bool g_FoodTypeMissingLogged = false;

constexpr const char16_t* kFoodTypePath = u"/Tarvion/Entity/Local/Resource/Type/List/Food/Entity";

CEntityTrait* StepTrait(EFactionStepTrait which)
{
    // The handle gives null once its node is gone, and a failed lookup stores a null handle. In
    // both cases the next call searches again, until the definition turns up.
    auto* trait = g_StepTraits[which].As<CEntityTrait>();
    if (trait == nullptr)
    {
        trait = FindTrait(CName(kStepTraitNames[which].name), CName(kStepTraitNames[which].category));
        g_StepTraits[which] = trait != nullptr ? trait->GetHandle() : CHandle();
    }
    return trait;
}

float StepThreshold(EFactionStepTrait which)
{
    CEntityTrait* trait = StepTrait(which);
    // A missing definition and a threshold that is not finite both count as 0, since each
    // comparison with NaN in the tally would fail.
    const float threshold = trait != nullptr ? trait->GetUIThreshold() : 0.0f;
    return std::isfinite(threshold) ? threshold : 0.0f;
}

/// Sets the trait of the faction instance to the value, or removes every entry of it for none.
void SetOrRemoveStepTrait(CEntity& faction, uint16_t id, EFactionStepTrait which, const std::optional<float>& value)
{
    // Without the definition or the faction's trait component nothing happens, so a trait already
    // there is not removed either.
    CEntityTrait* trait = StepTrait(which);
    CComponentTrait* traits = GetTraitComponent(&faction);
    if (trait == nullptr || traits == nullptr)
        return;
    if (value.has_value())
        traits->SetValue(id, trait, *value, kNoInstanceHandle);
    else
        RemoveTrait(&faction, id, trait, kNoInstanceHandle);
}

/// What the steps of an hour read of the members, gathered in one pass over their trait rows.
struct CTribeTally
{
    // buckets[i] counts the living members in unrest bucket i. Those above the last bound are in
    // none, so the sum can be smaller than the number of members.
    std::array<uint32_t, 4> buckets{0, 0, 0, 0};
    uint32_t angryWork = 0;
    uint32_t hungry = 0;
};

/// One pass over the members: each one's entity and trait component are resolved only when the
/// entity changes (a tribe's people share one), the dead (an entity with a "Dead" component) are
/// skipped, and each living member's row is walked once for the first entries of the unrest and
/// the two thoughts the hour asks for.
CTribeTally TallyMembers(const std::vector<uint32_t>& members, bool mood, bool work, bool nutrition)
{
    CTribeTally tally;
    // Looks up just the definitions asked for; a null thought switches its count off below. Mood
    // goes on even without its definition: each living member then has an unrest of 0 against a
    // threshold of 0 and lands in bucket 0.
    CEntityTrait* unrest = mood ? StepTrait(kStepUnrest) : nullptr;
    CEntityTrait* angryWork = work ? StepTrait(kStepAngryWork) : nullptr;
    CEntityTrait* angryNutrition = nutrition ? StepTrait(kStepAngryNutrition) : nullptr;
    if (members.empty() || (!mood && angryWork == nullptr && angryNutrition == nullptr))
        return tally;
    // No handle of an entry is the null handle's 0: a missing definition matches nothing.
    const uint32_t unrestHandle = unrest != nullptr ? unrest->GetTraitHandle() : 0;
    const uint32_t workHandle = angryWork != nullptr ? angryWork->GetTraitHandle() : 0;
    const uint32_t nutritionHandle = angryNutrition != nullptr ? angryNutrition->GetTraitHandle() : 0;
    const float unrestThreshold = StepThreshold(kStepUnrest);
    // The limit for work lies 0.1 above the threshold, the one for nutrition right on it. With
    // both thresholds at 0.3, a value of 0.35 counts as hungry but not as angry about work.
    const float workLimit = StepThreshold(kStepAngryWork) + 0.1f;
    const float nutritionLimit = StepThreshold(kStepAngryNutrition);

    // The upper 16 bits of a member can't reach this value, so the first member gets its entity
    // resolved. Members of one entity that follow each other share the lookup; a mixed order gives
    // the same tally with more lookups.
    uint32_t type = 0xFFFFFFFFu;
    CComponentTrait* traits = nullptr;
    bool dead = true;
    const size_t count = members.size();
    for (size_t at = 0; at < count; ++at)
    {
        const uint32_t member = members[at];
        if ((member >> 16) != type)
        {
            type = member >> 16;
            CEntity* entity = ResolveInstanceEntity(member);
            // Death is a matter of the entity, not of the row, so one test decides for all its
            // members. Members whose entity does not resolve are skipped in the same way.
            dead = entity == nullptr || entity->GetComponentOfKind(kComponentKindDead) != nullptr;
            traits = entity != nullptr ? GetTraitComponent(entity) : nullptr;
        }
        if (dead)
            continue;
        // A living member without a trait component, or without one of the entries, keeps these
        // zeros and is still sorted into a mood bucket.
        float u = 0.0f;
        float w = 0.0f;
        float n = 0.0f;
        if (traits != nullptr)
        {
            // The first entry of a trait is its newest: the one read.
            bool seenU = false, seenW = false, seenN = false;
            for (const CTraitEntry& entry : traits->GetRow(HandleInstanceId(member)))
            {
                if (entry.trait == unrestHandle && !seenU)
                {
                    u = entry.value;
                    seenU = true;
                }
                else if (entry.trait == workHandle && !seenW)
                {
                    w = entry.value;
                    seenW = true;
                }
                else if (entry.trait == nutritionHandle && !seenN)
                {
                    n = entry.value;
                    seenN = true;
                }
            }
        }
        // The array has no place for bucket 4, so the test on the bucket also guards the write.
        if (mood)
            if (const uint32_t bucket = GetUnrestBucket(u, unrestThreshold); bucket < 4)
                ++tally.buckets[bucket];
        if (angryWork != nullptr && w > workLimit)
            ++tally.angryWork;
        if (angryNutrition != nullptr && n > nutritionLimit)
            ++tally.hungry;
    }
    return tally;
}

bool IsPlayerFactionEntity(CEntity& faction)
{
    // Compares identity, so the result is false when there is no player faction.
    return &faction == FindPlayerFaction();
}
} // namespace

// ---- The walks --------------------------------------------------------------------------------

bool IsFactionSettled(CEntity& faction, uint16_t id)
{
    // The faction is settled when its location component gives the instance a container. Without
    // that component it counts as travelling.
    CComponentLocation* location = CComponentLocation::Of(&faction);
    return location != nullptr && location->GetContainer(id) != kNoInstanceHandle;
}

uint32_t CountHousingPlaces(uint32_t enough)
{
    // Callers pass the number of members, since ComputeHousingValue has no use for a surplus. For
    // 10 members and houses of 4 places the walk ends at 12, with the third house, so the result
    // is exact just below the limit. A limit of 0 skips the walk.
    uint32_t places = 0;
    if (places >= enough)
        return places;
    for (CEntityBase* base : GetEntityListEntities())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        // A building must pass each of these tests and have the vacant component below, which is
        // where the number of places comes from.
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction ||
            entity->CategoryProperty().GetIndex() != kEntityCategoryHousing ||
            entity->GetComponentOfKind(kComponentKindServiceSleep) == nullptr)
            continue;
        auto* vacant = dynamic_cast<CComponentVacant*>(entity->GetComponentOfKind(kComponentKindVacant));
        if (vacant == nullptr)
            continue;
        auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
        const float ready = constitution != nullptr ? constitution->GetReady() : 0.0f;
        for (uint16_t row : entity->GetUsedIds())
        {
            if (!entity->IsInstanceLive(row))
                continue;
            // A building without a constitution component has no state or level to test, so each
            // of its live rows counts.
            if (constitution != nullptr)
            {
                const uint8_t state = constitution->GetState(row);
                // Houses being built or removed give no places, nor do those with a level below
                // the ready mark. The comparison is negated so that a level of NaN is left out
                // too.
                if (state == kConstitutionBuilding || state == kConstitutionRemoving ||
                    !(constitution->GetLevel(row) >= ready))
                    continue;
            }
            // Each house counts its own places: its size scales them.
            places += vacant->GetPlaceCount(row);
            if (places >= enough)
                return places;
        }
    }
    return places;
}

float CountFactionFood(CEntity& faction, uint16_t id)
{
    // The cached handle saves the search by path on later calls. When it no longer gives a
    // resource, the path is searched again and the handle replaced.
    auto* food = g_FoodType.As<CEntityResource>();
    if (food == nullptr)
    {
        food = FindNodeFrom(CName(kFoodTypePath), true, GetRootNode()).As<CEntityResource>();
        g_FoodType = food != nullptr ? food->GetHandle() : CHandle();
    }
    CResourceFilterArgument argument;
    if (food != nullptr)
    {
        argument.type = food;
        return CountAccessibleResource(faction, id, &IsResourceOrSubtypeFilter, argument, FLT_MAX, false);
    }
    // Without the type every good would pass the type filter: count what feeds instead.
    if (!g_FoodTypeMissingLogged)
    {
        // The flag is not reset here, so the warning comes once and does not fill the log each
        // time the food is counted.
        g_FoodTypeMissingLogged = true;
        PrintLog(kLogWarning, u"%ls is missing: the tribe's food is counted by the goods that feed", kFoodTypePath);
    }
    argument.kind = kComponentKindFood;
    return CountAccessibleResource(faction, id, &HasComponentOfKindFilter, argument, FLT_MAX, false);
}

// ---- The steps --------------------------------------------------------------------------------

namespace
{
void ApplyMood(CEntity& faction, uint16_t id, const CTribeTally& tally, uint32_t members)
{
    const CFactionMood mood = ComputeFactionMood(tally.buckets, members);
    if (mood.unrest.has_value())
    {
        // The opposite trait goes before the new one is set, so that this step does not leave the
        // faction both happy and in unrest. With neither value set, the two calls further down
        // remove both.
        SetOrRemoveStepTrait(faction, id, kStepFactionHappy, std::nullopt);
        SetOrRemoveStepTrait(faction, id, kStepFactionUnrest, mood.unrest);
        return;
    }
    SetOrRemoveStepTrait(faction, id, kStepFactionUnrest, std::nullopt);
    SetOrRemoveStepTrait(faction, id, kStepFactionHappy, mood.happy);
}

void ApplyWork(CEntity& faction, uint16_t id, const CTribeTally& tally, uint32_t members)
{
    // Needs a tally made with its work flag on; otherwise the count is 0 and the trait would be
    // removed. 3 angry members of 12 set it to 0.25.
    SetOrRemoveStepTrait(faction, id, kStepFactionWork, ComputeShareValue(tally.angryWork, members));
}

void ApplyFood(CEntity& faction, uint16_t id, const CTribeTally& tally, uint32_t m)
{
    // Counting the stores and setting traits can reach other entities, so the faction is checked
    // through its handle before it is used again.
    const CHandle keep(faction.GetHandle());
    // The count is only needed with members: without them the trait goes whatever is stored.
    const float food = m > 0 ? CountFactionFood(faction, id) : 0.0f;
    if (!keep.IsAlive())
        return;
    SetOrRemoveStepTrait(faction, id, kStepFactionFood, ComputeFoodValue(food, m));
    if (!keep.IsAlive())
        return;
    // Needs a tally made with its nutrition flag on, as a count left at 0 gives no value and
    // removes the trait.
    const std::optional<float> nutrition = ComputeShareValue(tally.hungry, m);
    SetOrRemoveStepTrait(faction, id, kStepFactionNutrition, nutrition);
    // Hunger already felt says more than the stores: the food warning gives way to it.
    if (nutrition.has_value() && keep.IsAlive())
        SetOrRemoveStepTrait(faction, id, kStepFactionFood, std::nullopt);
}
} // namespace

void UpdateFactionMood(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id)
{
    // Makes its own tally with just the mood flag on. Neither the life of the instance nor whether
    // the faction is the player's is tested here, as RunFactionHourlySteps does; the same goes for
    // the other Update functions that take a faction.
    ApplyMood(faction, id, TallyMembers(members, true, false, false), static_cast<uint32_t>(members.size()));
}

void UpdateFactionHousingTrait(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id)
{
    const uint32_t m = static_cast<uint32_t>(members.size());
    // The number of members is the limit, so the walk over the houses can end as soon as each of
    // them has a place.
    const uint32_t places = CountHousingPlaces(m);
    SetOrRemoveStepTrait(faction, id, kStepFactionHousing, ComputeHousingValue(places, m, IsFactionSettled(faction, id)));
}

void UpdateFactionWorkTrait(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id)
{
    ApplyWork(faction, id, TallyMembers(members, false, true, false), static_cast<uint32_t>(members.size()));
}

void UpdateFactionLivestockAndGrazing(CEntity& faction, uint16_t id)
{
    // The handle outlives the faction, so it can tell after each change of a trait whether the
    // reference may still be used.
    const CHandle keep(faction.GetHandle());
    // Livestock: the animals of the player's people, by their faction link or their groups.
    const uint32_t player = FindPlayerFaction() != nullptr ? FindPlayerFaction()->GetInstanceHandle(0) : kNoInstanceHandle;
    CEntityTrait* starved = StepTrait(kStepAnimalStarved);
    uint32_t livestock = 0;
    uint32_t starving = 0;
    for (CEntityBase* base : GetEntityListEntities())
    {
        auto* animals = dynamic_cast<CEntityAnimalLivestock*>(base);
        // Without a player faction no animal is counted: both totals stay 0 and the livestock
        // trait is removed.
        if (animals == nullptr || player == kNoInstanceHandle)
            continue;
        CComponentTrait* traits = GetTraitComponent(animals);
        for (uint16_t row : animals->GetUsedIds())
        {
            // The group is compared with instance 0 of the player's faction, not with the faction
            // and id passed in.
            if (!animals->IsInstanceLive(row) || animals->GetFactionLink().GetGroup(row) != player)
                continue;
            ++livestock;
            // An animal counts as livestock even if its traits or the definition can't be read,
            // but then not as starving. 3 starving of 12 give the trait 0.25.
            if (traits != nullptr && starved != nullptr && traits->GetValue(row, starved) > 0.25f)
                ++starving;
        }
    }
    SetOrRemoveStepTrait(faction, id, kStepFactionLivestock, ComputeShareValue(starving, livestock));
    if (!keep.IsAlive())
        return;

    // Humidity and grazing: the local map's weather while settled, the region's while travelling.
    CGrazingWeather weather;
    weather.settled = IsFactionSettled(faction, id);
    // Filled on the settled path alone, so the humidity trait is removed while the tribe travels
    // or when there is no local map.
    std::optional<float> humidity;
    bool known = false;
    if (weather.settled)
    {
        if (CEntityLocal* local = GetEntityLocal())
        {
            CComponentWeatherLocal& climate = local->GetWeather();
            weather.humidity = climate.HumidityProperty().Get();
            weather.cover = climate.PrecipitationCoverProperty().Get();
            humidity = weather.humidity;
            known = true;
        }
    }
    else if (CEntityRegion* region = GetEntityRegion())
    {
        weather.regionTemperature = region->GetWeather().TemperatureProperty().Get();
        known = true;
    }
    SetOrRemoveStepTrait(faction, id, kStepHumidity, humidity);
    if (!keep.IsAlive())
        return;
    // This trait is not set from one reading like the others but moved by a fixed amount on each
    // run, so earlier weather stays in its value. The rise is applied together with a limit.
    CEntityTrait* grazeLack = StepTrait(kStepGrazeLack);
    if (grazeLack == nullptr)
        return;
    // A map that is not there says nothing of the pastures: they are not counted as failing.
    if (known && IsGrazingPoor(weather))
        ChangeTraitValueClamped(&faction, id, grazeLack, kGrazeLackRise, kGrazeLackLimit);
    else if (CComponentTrait* traits = GetTraitComponent(&faction))
        traits->ChangeTrait(id, grazeLack, kGrazeLackFall, kNoInstanceHandle);
}

void UpdateFactionFoodTraits(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id)
{
    // Gathers just the hunger count from the members; the stores are counted inside ApplyFood.
    ApplyFood(faction, id, TallyMembers(members, false, false, true), static_cast<uint32_t>(members.size()));
}

void RunFactionHourlySteps(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id, uint32_t hour)
{
    // The steps below rely on a live instance with a trait component, and factions other than the
    // player's get none of these traits from here.
    if (!IsPlayerFactionEntity(faction) || !faction.IsInstanceLive(id) || GetTraitComponent(&faction) == nullptr)
        return;
    // A step may reach other entities through the traits it sets; one that ends the faction ends
    // the hour.
    const CHandle keep(faction.GetHandle());
    // The handle is asked first: once it is dead the reference must not be used, and the short
    // circuit sees to that.
    const auto alive = [&] { return keep.IsAlive() && faction.IsInstanceLive(id); };
    // The members are read once for the steps of the hour: the steps change only the faction.
    const bool third = hour % 3 == 0;
    // Hour 6 runs the work and livestock steps, hour 8 the food step, hours 0 and 24 all of them.
    // The same two flags steer the tally, so each Apply function finds its count filled in the
    // hour it runs.
    const bool eighth = hour % 8 == 0;
    const CTribeTally tally = TallyMembers(members, true, third, eighth);
    const uint32_t m = static_cast<uint32_t>(members.size());
    ApplyMood(faction, id, tally, m);
    if (!alive())
        return;
    // Housing takes nothing from the tally: it needs just the size of the member list and the
    // houses themselves, and it runs every hour like the mood.
    UpdateFactionHousingTrait(faction, members, id);
    if (third)
    {
        if (!alive())
            return;
        ApplyWork(faction, id, tally, m);
        if (!alive())
            return;
        UpdateFactionLivestockAndGrazing(faction, id);
    }
    if (eighth)
    {
        if (!alive())
            return;
        // Goes last and uses the tally made before the other steps, so hunger and mood describe
        // the same moment.
        ApplyFood(faction, id, tally, m);
    }
}

void UpdatePlayerHousingTrait()
{
    // Runs the housing step alone for instance 0, outside the hourly round, and so repeats the
    // checks on life and trait component that the round makes.
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0) || GetTraitComponent(faction) == nullptr)
        return;
    // A missing member list is treated as an empty one: with 0 members ComputeHousingValue gives
    // no value and the housing trait is removed.
    const std::vector<uint32_t>* members = faction->GetGroup().GetHumanMembers(0);
    UpdateFactionHousingTrait(*faction, members != nullptr ? *members : std::vector<uint32_t>(), 0);
}
