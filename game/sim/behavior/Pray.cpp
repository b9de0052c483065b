/*
 * Sends a restless person to a shrine and raises the "Pray" thought a little with each update
 * until it reaches the shrine's cap. Every pass of Update first asks which shrine is still held,
 * and losing it sends the job back to the search from whichever later step it was in. The progress
 * lives in the person's trait value, not in the instance, so the search, the step formula and the
 * end test all work from that one number. The unrest threshold is shared by the whole entity, so
 * StartPrayIdle sets it just before the run.
 */
#include "game/sim/behavior/Pray.h"

#include "engine/core/NodeType.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ServicePray.h"
#include "game/sim/service/ServiceSearch.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The walk to the shrine: speed class 0, a random ring cell facing it, at the shrine's own
/// radius, keeping the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kPrayGotoSpeed = 0;
constexpr uint32_t kPrayGotoApproach = 2;
constexpr float kPrayGotoRetry = 0.9f;
/// More state changes than one update makes without answering.
constexpr uint32_t kPrayPassLimit = 8;

CHandle g_PrayThought;
CHandle g_UnrestTrait;

/// The node type every construction type is a kind of: its list holds them all.
CNodeType* ConstructionNodeType()
{
    // Only the name is kept between calls; the node type is looked up each time.
    static const CName name(u"Entity:Construction");
    return FindNodeType(name).As<CNodeType>();
}

/// The person's value of the thought; 0 without it, and for a value that is not a number.
float PrayerOf(CEntity& actor, uint16_t row)
{
    CEntityTrait* thought = FindPrayThought();
    const float value = thought != nullptr ? GetTraitValue(&actor, row, thought) : 0.0f;
    // NaN or infinity would otherwise spread through the step formula into the stored thought.
    return std::isfinite(value) ? value : 0.0f;
}

/// The effective Will; a person without one counts as wholly determined.
float WillOf(CEntity& actor, uint16_t row)
{
    auto* will = dynamic_cast<CComponentAttribute*>(actor.GetComponentOfKind(kComponentKindWill));
    return will != nullptr ? will->GetEffectiveValue(row) : 1.0f;
}

/// The cap of the held place; 0 when it is no shrine any more.
float PlaceCapOf(uint32_t place)
{
    CEntity* entity = ResolveInstanceEntity(place);
    auto* pray = entity != nullptr ? dynamic_cast<CComponentPray*>(FindServiceOfKind(*entity, kComponentKindServicePray))
                                   : nullptr;
    return pray != nullptr ? pray->GetPlaceCap() : 0.0f;
}

/// The walk's distance: the shrine instance's own radius.
float PlaceRadiusOf(uint32_t place)
{
    CEntity* entity = ResolveInstanceEntity(place);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (location == nullptr)
        return 0.0f;
    const float radius = location->GetRadius(HandleInstanceId(place));
    // A missing, negative or non-finite radius becomes 0, so the walk never gets an unusable
    // distance.
    return std::isfinite(radius) && radius > 0.0f ? radius : 0.0f;
}
} // namespace

CEntityTrait* FindPrayThought()
{
    if (auto* held = g_PrayThought.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"Pray"), CName(u"Thought"));
    // A failed lookup stores an empty handle, so the next call searches again.
    g_PrayThought = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

CEntityTrait* FindUnrestTrait()
{
    return FindHeldTrait(g_UnrestTrait, u"Unrest");
}

// Each ready house within reach adds its type's constitution total. Two houses with totals of 5000
// and 3000 give 1 + 8000 x 0.00001 = 1.08, so a prayer step gains 8 percent more.
float GetPrayReligiousBonus(CEntity& actor, uint16_t row)
{
    CComponentLocation* own = CComponentLocation::Of(&actor);
    CNodeType* type = ConstructionNodeType();
    if (own == nullptr || type == nullptr)
        return 1.0f;
    const PlacementRecord at = own->GetPosition(row);
    if (!at.IsPlaced())
        return 1.0f;
    // Summed in double so that many totals add up without float rounding, and narrowed once at the
    // end.
    double sum = 0.0;
    for (const CHandle& node : type->GetInstances())
    {
        auto* entity = node.As<CEntity>();
        // A type that offers the Pray service is a shrine itself and lends no weight, even in the
        // Religion category.
        if (entity == nullptr || entity->CategoryProperty().GetIndex() != kEntityCategoryReligion ||
            entity->GetComponentOfKind(kComponentKindServicePray) != nullptr)
            continue;
        auto* constitution = dynamic_cast<CComponentConstitution*>(entity->GetComponentOfKind(kComponentKindConstitution));
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (constitution == nullptr || location == nullptr)
            continue;
        const float total = constitution->GetTotal();
        // Written as a negation so that NaN is refused together with zero and negative totals.
        if (!(total > 0.0f))
            continue;
        for (const uint16_t id : entity->GetUsedIds())
        {
            const PlacementRecord there = location->GetPosition(id);
            if (!there.IsPlaced())
                continue;
            const float dx = there.x - at.x;
            const float dy = there.y - at.y;
            // The reach is 20 units, compared as a square with the height left out. The limit
            // itself is outside: offsets of 12 and 16 give 144 + 256 = 400 and do not count. The
            // negated form also drops NaN distances.
            if (!(dx * dx + dy * dy < kPrayReligiousReachSquared) || !constitution->IsReady(id))
                continue;
            sum += total;
        }
    }
    return static_cast<float>(1.0 + sum * double(kPrayReligiousWeight));
}

float GetPrayStepThought(float prayer, float bonus, float cap)
{
    const float v = std::isfinite(prayer) ? prayer : 0.0f;
    const float b = std::isfinite(bonus) ? bonus : 1.0f;
    // The cap limits p, not the result: for p between 0 and 1, 2p - p x p is at least p. From 0
    // with bonus 1, p is 1/2400 and the thought about 0.00083; from 0.4 under a cap of 0.5, p is
    // about 0.4004 and the thought about 0.64, already past the cap.
    const float p = std::min(v + b * kPrayStepGain, cap);
    return 2.0f * p - p * p;
}

CEntityBehaviorPray::CEntityBehaviorPray(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorPray::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorPray::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}

BehaviorStatus CEntityBehaviorPray::Kneel(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t place)
{
    // The state is set before the sequence starts, so the next update makes a prayer step. Nothing
    // of this object is touched after the start, which is why no check for life follows.
    SetStepState(id, kBehaviorStepEnabled);
    if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        StartSequenceBehavior(*loop, actor, actorRow, CName(u"Pray"), place);
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorPray::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    const CHandle keepActor(actor->GetHandle());
    // Calls below can run other code that ends the instance, this entity or the person. The
    // entity's handle is tested first, since IsInstanceLive needs the object; after a false answer
    // neither may be used.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id) && keepActor.IsAlive(); };
    for (uint32_t pass = 0; pass < kPrayPassLimit; ++pass)
    {
        // A shrine that stopped accepting the person is let go here: look again.
        const uint32_t place = GetService(id);
        if (!alive())
            return kBehaviorStatusNotPossible;
        if (place == kNoInstanceHandle && GetStepState(id) > kBehaviorStepTodo)
            SetStepState(id, kBehaviorStepSearch);
        const float prayer = PrayerOf(*actor, actorRow);

        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        {
            CEntityTrait* unrest = FindUnrestTrait();
            const float u = unrest != nullptr ? GetTraitValue(actor, actorRow, unrest) : 0.0f;
            // With Will 0.8 and threshold 0.5 the person needs Unrest of at least 0.4. The
            // negation makes NaN count as not restless. The test is made only here, so Unrest that
            // falls later does not break off the prayer.
            if (!(u >= WillOf(*actor, actorRow) * m_UnrestThreshold))
                return kBehaviorStatusDone;
            SetStepState(id, kBehaviorStepSearch);
            continue;
        }
        case kBehaviorStepSearch:
        {
            m_SearchPrayer = prayer;
            const float reached = prayer;
            auto filter = [reached](CEntity& candidate, uint32_t) {
                auto* pray = dynamic_cast<CComponentPray*>(FindServiceOfKind(candidate, kComponentKindServicePray));
                // The cap must lie strictly above the present prayer; at an equal cap the person
                // would have nothing left to gain on arrival.
                return pray != nullptr && pray->GetPlaceCap() > reached;
            };
            const uint32_t found = FindBestServiceInstance(*this, id, filter, ServiceInstanceScore());
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (found == kNoInstanceHandle)
                return kBehaviorStatusNotPossible;
            const uint32_t held = SetService(id, found);
            if (!alive())
                return kBehaviorStatusNotPossible;
            // The best place turned the person away: nothing else is to be had this time.
            if (held != found)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            // A new pass is needed here: place was read before the search and is still empty, and
            // the walk must see the shrine just taken.
            continue;
        }
        case kBehaviorStepMove:
        {
            // Starts as Done, so without a Goto behaviour the person kneels where it stands.
            BehaviorStatus walked = kBehaviorStatusDone;
            if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
                walked = StartGotoEntity(*walk, *actor, actorRow, place, kPrayGotoSpeed, kPrayGotoApproach,
                                         PlaceRadiusOf(place), true, kPrayGotoRetry);
            if (!alive())
                return kBehaviorStatusNotPossible;
            // A walk under way or a failed one is answered as it is; the state stays Move, so the
            // next update asks for the walk again.
            if (walked != kBehaviorStatusDone)
                return walked;
            return Kneel(id, *actor, actorRow, place);
        }
        case kBehaviorStepEnable:
            return Kneel(id, *actor, actorRow, place);
        case kBehaviorStepEnabled:
        {
            // Worked out anew for each step, so a house that becomes ready or is lost during the
            // prayer counts from the next one.
            const float bonus = GetPrayReligiousBonus(*actor, actorRow);
            const float cap = PlaceCapOf(place);
            // Without the thought, or without traits to hold it, no prayer can ever reach the
            // cap: the person would kneel for ever, so there is nothing to pray for.
            CEntityTrait* pray = FindPrayThought();
            if (pray == nullptr || GetTraitComponent(actor) == nullptr)
                return kBehaviorStatusDone;
            const float thought = GetPrayStepThought(prayer, bonus, cap);
            SetTraitValue(actor, actorRow, pray, thought, kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusNotPossible;
            // Compares the curved value just stored, not p, so the prayer can end although p
            // itself was still below the cap.
            if (thought >= cap)
                return kBehaviorStatusDone;
            return Kneel(id, *actor, actorRow, place);
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // The step state is kept in the instance, so the next update goes on from there.
    return kBehaviorStatusRunning;
}

BehaviorStatus StartPrayIdle(CEntityBehaviorPray& pray, CEntity& actor, uint16_t row)
{
    auto* placement = dynamic_cast<CInstancePlacement*>(actor.GetComponent(20));
    // Tested before an instance is asked for, so a person off the map leaves no idle prayer
    // behind.
    if (placement == nullptr || !placement->IsPlaced(row))
        return kBehaviorStatusNotPossible;
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(pray.GetHandle());
    // The key is the same for every idle prayer, so asking again finds the person's existing
    // instance instead of adding one.
    const uint16_t id = component->FindOrCreateBehavior(row, pray, kPrayIdleRequestKey);
    // The handle is checked because making the instance may have destroyed the behaviour entity,
    // which the next lines use.
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    pray.SetUnrestThreshold(kPrayIdleUnrestThreshold);
    return component->RunBehavior(row, pray, id, kPrayIdleRequestKey);
}
