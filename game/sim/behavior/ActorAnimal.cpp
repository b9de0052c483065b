// The animal actor's idle choice: flee, eat, herd, wander.
#include "game/sim/behavior/ActorAnimal.h"

#include "engine/core/Name.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Herd.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/NutritionAnimal.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"

// Each step goes through `ran`, which notes the step number and accepts only Running; any other
// status lets the next step try. A start may also destroy the row, and then the answer is false
// too, so that the caller does not make a dead row stand.
bool CComponentActorAnimal::ChooseIdle(uint16_t row)
{
    m_LastIdleStep = 0;
    CEntity* owner = Owner();
    if (owner == nullptr)
        return true;
    const CHandle keep(owner->GetHandle());
    auto ran = [&](uint32_t step, BehaviorStatus status) {
        if (status != kBehaviorStatusRunning)
            return false;
        m_LastIdleStep = step;
        return true;
    };
    // The handle is tested first, because `owner` is a raw pointer that may be read only while the
    // entity exists.
    auto alive = [&] { return keep.IsAlive() && owner->IsInstanceLive(row); };
    CComponentLocation* location = CComponentLocation::Of(owner);
    auto onTheMap = [&] {
        return location != nullptr && location->IsPlaced(row) && location->GetContainer(row) == kNoInstanceHandle;
    };

    if (onTheMap())
    {
        auto* flee = FindBehaviorEntity<CEntityBehaviorFlee>();
        if (flee != nullptr)
            flee->SetRequest(kAnimalFleeInner, kAnimalFleeOuter);
        // A missing flee behaviour needs no branch of its own: FindAndRunBehavior answers
        // NotPossible for null.
        if (ran(1, FindAndRunBehavior(row, flee, 0)) || !alive())
            return false;
    }
    auto* nutrition =
        dynamic_cast<CComponentNutritionAnimal*>(owner->GetComponentOfKind(kComponentKindAnimalNutrition));
    if (nutrition != nullptr)
    {
        // A handle that no longer resolves gives null here, and the trait is then looked up by
        // name again.
        auto* lack = m_FoodLack.As<CEntityTrait>();
        if (lack == nullptr)
        {
            lack = FindTrait(CName(kFoodLackTraitName), CName(u"Trait"));
            m_FoodLack = lack != nullptr ? lack->GetHandle() : CHandle();
        }
        if (lack == nullptr || !HasTrait(owner, row, lack))
            if (ran(2, StartAnimalNutritionBehavior(*owner, row)) || !alive())
                return false;
    }
    // An animal without a nutrition component counts as no carnivore, so it may still follow a
    // herd.
    const bool carnivore = nutrition != nullptr && nutrition->GetNutritionType() == kNutritionCarnivore;
    if (!carnivore && onTheMap())
        if (ran(3, StartHerdBehavior(*owner, row)) || !alive())
            return false;
    auto* wander = FindBehaviorEntity<CEntityBehaviorWander>();
    const BehaviorStatus wandered =
        wander != nullptr ? StartWanderBehavior(*wander, *owner, row, kAnimalWanderRadius) : kBehaviorStatusNotPossible;
    return !ran(4, wandered);
}
