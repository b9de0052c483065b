// Herding: finding the leader and following it.
#include "game/sim/behavior/Herd.h"

#include "engine/core/Name.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"

namespace
{
// Each number must name the component its helper casts to. Where the cast fails, the helpers fall
// back to not young, no owner link and height 0.
constexpr uint32_t kHerdAgeKind = 24;
constexpr uint32_t kHerdHeightKind = 31;
constexpr uint32_t kHerdOwnerLinkKind = 45;
/// The age stage of the young.
constexpr uint32_t kHerdYoungStage = 1;

bool IsYoungAnimal(CEntity& animal, uint16_t row)
{
    auto* age = dynamic_cast<CComponentAge*>(animal.GetComponentOfKind(kHerdAgeKind));
    return age != nullptr && age->GetStage(row) == kHerdYoungStage;
}

/// The owner group of an instance (-1 none), and whether its entity has an owner link at all.
uint32_t HerdOwnerGroupOf(CEntity& entity, uint16_t row, bool& hasLink)
{
    auto* link = dynamic_cast<CInstanceGroupLink*>(entity.GetComponentOfKind(kHerdOwnerLinkKind));
    // Reported apart from the group, because -1 alone could mean an entity without owner links or
    // a linked animal that belongs to nobody. The search treats the two differently.
    hasLink = link != nullptr;
    return link != nullptr ? link->GetGroup(row) : kNoInstanceHandle;
}

// A missing height counts as 0, and the search wants more than 0, so such an animal is not chosen
// as the tallest.
float HerdHeightOf(CEntity& entity, uint16_t row)
{
    auto* height = dynamic_cast<CComponentAttribute*>(entity.GetComponentOfKind(kHerdHeightKind));
    return height != nullptr ? height->GetEffectiveValue(row) : 0.0f;
}

// Stays squared to spare the root, so limits compared with it must be squared too. Height
// differences do not count.
float HerdSquaredDistance(const PlacementRecord& a, const PlacementRecord& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

/// Whether the instance stands on the map itself.
bool IsHerdOnTheMap(CComponentLocation& location, uint16_t row)
{
    return location.IsPlaced(row) && location.GetContainer(row) == kNoInstanceHandle;
}
} // namespace

CEntityBehaviorHerd::CEntityBehaviorHerd(const char16_t* name) : CBehavior(name, 1024) {}

// The handle is kept between calls and looked up again once it no longer resolves; a failed lookup
// is retried on the next call.
CEntityTrait* CEntityBehaviorHerd::LeaderTrait()
{
    auto* trait = m_LeaderTrait.As<CEntityTrait>();
    if (trait == nullptr)
    {
        trait = FindTrait(CName(kLeaderTraitName), CName(u"Trait"));
        m_LeaderTrait = trait != nullptr ? trait->GetHandle() : CHandle();
    }
    return trait;
}

// Settles whom an animal follows, in three stages: keep the present leader if it still qualifies,
// else give a young animal a parent, else take the tallest candidate. The result is written to the
// herd link, and the leader trait is set or removed to match. Answers -1 when the animal has
// nobody to follow.
uint32_t CEntityBehaviorHerd::SearchLeader(CEntity& animal, uint16_t row)
{
    auto* herd = dynamic_cast<CEntityAnimalWild*>(&animal);
    CComponentLocation* location = CComponentLocation::Of(&animal);
    if (herd == nullptr || location == nullptr)
        return kNoInstanceHandle;
    const float r = location->GetRadius(kNoInstanceId);
    // The square of 50 radii: a radius of 0.5 gives 0.25 * 2500 = 625, a distance of 25.
    const float reach = r * r * 2500.0f;
    const PlacementRecord self = location->GetPosition(row);
    bool hasOwnerLink = false;
    const uint32_t ownGroup = HerdOwnerGroupOf(animal, row, hasOwnerLink);

    uint32_t leader = herd->GetHerdLink(row);
    if (leader != kNoInstanceHandle)
    {
        CEntity* leaderEntity = ResolveInstanceEntity(leader);
        const uint16_t leaderRow = HandleInstanceId(leader);
        CComponentLocation* leaderLocation = leaderEntity != nullptr ? CComponentLocation::Of(leaderEntity) : nullptr;
        bool drop = leaderEntity == nullptr || leaderLocation == nullptr || !leaderEntity->IsInstanceLive(leaderRow);
        // A present leader may be up to twice the squared reach away, about 1.41 times the
        // distance. With radius 0.5 that is 1250, or some 35 units against the 25 at which an
        // animal without owner links picks a leader, so small movements do not break the link.
        if (!drop)
            drop = !CanReach(*location, row, leader, 0) ||
                   HerdSquaredDistance(self, leaderLocation->GetPosition(leaderRow)) > reach * 2.0f;
        if (!drop && hasOwnerLink)
        {
            bool leaderHasLink = false;
            drop = HerdOwnerGroupOf(*leaderEntity, leaderRow, leaderHasLink) != ownGroup;
        }
        if (drop)
        {
            herd->SetHerdLink(row, kNoInstanceHandle);
            leader = kNoInstanceHandle;
        }
    }
    // The mother is tried before the father. A parent must be a live instance of the same entity;
    // distance and path are not tested here, but the next search tests them on the link.
    if (leader == kNoInstanceHandle && IsYoungAnimal(animal, row))
    {
        // The young keep to their parents, whoever those follow.
        if (auto* family = dynamic_cast<CInstanceFamily*>(animal.GetComponentOfKind(kComponentKindSex)))
            for (uint32_t parent : {family->GetMother(row), family->GetFather(row)})
                if (parent != kNoInstanceHandle && ResolveInstanceEntity(parent) == &animal &&
                    animal.IsInstanceLive(HandleInstanceId(parent)))
                {
                    herd->SetHerdLink(row, parent);
                    leader = parent;
                    break;
                }
    }
    if (leader == kNoInstanceHandle)
    {
        uint32_t best = kNoInstanceHandle;
        float tallest = 0.0f;
        // The animal itself is among the candidates. If it is the tallest, no link is set and it
        // leads. Equal heights do not replace the best so far, so the first one in the list wins.
        for (uint16_t other : animal.GetUsedIds())
        {
            if (hasOwnerLink)
            {
                bool otherHasLink = false;
                if (HerdOwnerGroupOf(animal, other, otherHasLink) != ownGroup)
                    continue;
            }
            if (!IsHerdOnTheMap(*location, other))
                continue;
            // Distance limits only animals without owner links; those with one are matched by
            // owner group instead. At radius 0.5 a neighbour 24 units away passes with 576 < 625,
            // one at exactly 25 does not.
            if (!hasOwnerLink && !(HerdSquaredDistance(self, location->GetPosition(other)) < reach))
                continue;
            const float height = HerdHeightOf(animal, other);
            if (!(height > tallest))
                continue;
            const uint32_t handle = animal.GetInstanceHandle(other);
            // Tested last, so only a new tallest costs a reach test. An unreachable animal leaves
            // the tallest height alone, and a shorter one that can be reached may still win.
            if (other != row && !CanReach(*location, row, handle, 0))
                continue;
            tallest = height;
            best = handle;
        }
        if (best != kNoInstanceHandle && best != animal.GetInstanceHandle(row))
        {
            herd->SetHerdLink(row, best);
            leader = best;
        }
    }
    CEntityTrait* trait = LeaderTrait();
    if (leader == kNoInstanceHandle)
    {
        // An animal that finds no other candidate also ends here and carries the trait.
        SetTraitValue(&animal, row, trait, 1.0f, kNoInstanceHandle);
        return kNoInstanceHandle;
    }
    RemoveTrait(&animal, row, trait, kNoInstanceHandle);
    return leader;
}

BehaviorStatus CEntityBehaviorHerd::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    auto* herd = dynamic_cast<CEntityAnimalWild*>(actor);
    CComponentLocation* location = actor != nullptr ? CComponentLocation::Of(actor) : nullptr;
    if (herd == nullptr || location == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    uint32_t leader = herd->GetHerdLink(actorRow);
    if (leader != kNoInstanceHandle && !IsYoungAnimal(*actor, actorRow))
    {
        // An adult does not trail a leader that trails another.
        auto* leaderHerd = dynamic_cast<CEntityAnimalWild*>(ResolveInstanceEntity(leader));
        // If C follows B and B starts to follow A, C drops its link and searches again, which
        // keeps adults from forming chains. The young are exempt, since their parents may well
        // follow somebody.
        if (leaderHerd != nullptr && leaderHerd->GetHerdLink(HandleInstanceId(leader)) != kNoInstanceHandle)
        {
            herd->SetHerdLink(actorRow, kNoInstanceHandle);
            SetStepState(id, kBehaviorStepSearch);
        }
    }
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepSearch);
    const float r = location->GetRadius(kNoInstanceId);
    switch (GetStepState(id))
    {
    case kBehaviorStepSearch:
        leader = SearchLeader(*actor, actorRow);
        // The state stays at search, so a later update of this instance looks for a leader again.
        if (leader == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepEnable);
        [[fallthrough]];
    case kBehaviorStepEnable:
    {
        leader = herd->GetHerdLink(actorRow);
        CEntity* leaderEntity = ResolveInstanceEntity(leader);
        CComponentLocation* leaderLocation = leaderEntity != nullptr ? CComponentLocation::Of(leaderEntity) : nullptr;
        if (leaderLocation == nullptr)
            return kBehaviorStatusDone;
        const float distance =
            HerdSquaredDistance(location->GetPosition(actorRow), leaderLocation->GetPosition(HandleInstanceId(leader)));
        // Within 15 radii the animal is near enough and does not walk: radius 0.5 gives 0.25 * 225
        // = 56.25, a distance of 7.5.
        if (!(distance >= r * r * 225.0f))
            return kBehaviorStatusDone;
        SetStepState(id, kBehaviorStepEnabled);
        [[fallthrough]];
    }
    case kBehaviorStepEnabled:
    {
        auto* follow = FindBehaviorEntity<CEntityBehaviorFollow>();
        if (follow == nullptr)
            return kBehaviorStatusNotPossible;
        // While the follow has not answered Done its status is passed on and the state stays
        // ENABLED, so the next update comes back here without a new search or distance test,
        // unless the leader check above resets it.
        const BehaviorStatus status =
            StartFollowBehavior(*follow, *actor, actorRow, herd->GetHerdLink(actorRow), 1, 3, 2.0f, 3.75f * r);
        if (status != kBehaviorStatusDone)
            return status;
        // The follow may have ended this behaviour entity, and its step state must not be written
        // then.
        if (keep.IsAlive())
            SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

// Agrees at once and leaves the herd link in place, so the animal still has its leader when
// herding runs again.
bool CEntityBehaviorHerd::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// Uses request key 0 for both finding and running the instance. The behaviour entity is tested
// again after the instance is obtained, before it is run, and the first run's status is the
// answer.
BehaviorStatus StartHerdBehavior(CEntity& animal, uint16_t row)
{
    auto* herd = FindBehaviorEntity<CEntityBehaviorHerd>();
    auto* actor = FindActor(&animal);
    if (herd == nullptr || actor == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(herd->GetHandle());
    const uint16_t id = actor->FindOrCreateBehavior(row, *herd, 0);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return actor->RunBehavior(row, *herd, id, 0);
}
