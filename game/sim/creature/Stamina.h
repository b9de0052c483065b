#pragma once
// Stamina: the energy that work and walking spend and that resting and sleeping give back. The
// attribute keeps a level and a capacity per human; activities spend it through Consume, rests and
// sleep restore it through Recover. When the level runs low a caller starts the rest behaviour,
// which rests in place or at a rest place (a service of kind 60) until a target level is reached,
// playing the looped "Rest" sequence. Stamina has no periodic step of its own. Main thread only.
#include "game/sim/behavior/Behavior.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"

#include <cstdint>
#include <vector>

class CEntity;

/// The level below which a caller that spent stamina starts a rest, and the target it rests to.
inline constexpr float kStaminaExhausted = 0.01f;

/// "Stamina" (kind 25, category 23): a level in 0..1 and a capacity per instance; the scale
/// "Stamina" is the endurance that the capacity multiplies.
class CComponentStamina final : public CComponentAttributeLevel
{
public:
    CComponentStamina();

    /// Spends effort / c of the level, c = max(s' x capacity, 0), up to a quarter more in the dark
    /// (daylight of the local map below 0.25); nothing with a level or an effort of 0 or less, or
    /// a c of 0. Answers the level after it.
    float Consume(uint16_t row, float effort);
    /// The same under a given daylight in 0..1.
    float Consume(uint16_t row, float effort, float daylight);
    /// Below a full level: level += 0.25 x factor x min(level + 0.1, 1), kept within 0..1.
    void Recover(uint16_t row, float factor);

    /// Raw access for tests and the rest behaviour.
    void SetLevel(uint16_t row, float level);

protected:
    /// 40: capacity 1, the level a random draw.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
};

/// `Component:Service:Rest` (kind 60): the rest places. Its best value is one value shared by all
/// rest services, raised to the largest "Rest" scale whenever one changes.
class CComponentServiceRest final : public CComponentService
{
public:
    CComponentServiceRest();

    /// The base's handling; a changed scale raises the shared best value.
    bool OnPropertyChanged(CProperty* property) override;

    /// Rest places are searched for within this radius.
    static float GetSearchRadius() { return 50.0f; }
    /// What a rest place is expected to give beyond resting in place.
    static float GetExpectedQuality() { return 0.0f; }
    /// The largest "Rest" scale any rest service had.
    static float GetBestValue();
};

/// `Entity:Behavior:Stamina`: rests an actor row until its level reaches the target; in place, or
/// with the seek flag at the best rest place. The target and the flag of the request being run
/// are handed over through SetRequest just before the run.
class CEntityBehaviorStamina final : public CBehaviorService
{
public:
    explicit CEntityBehaviorStamina(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceRest; }
    /// TODO, SEARCH, DROP LOAD, MOVE, ENABLE and ENABLED as the rest's states.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// A rest stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The request that the next run hands to the instance it runs.
    void SetRequest(float target, bool seek);
    float GetRequestTarget() const { return m_RequestTarget; }
    bool GetRequestSeek() const { return m_RequestSeek; }

private:
    /// Walks the actor row to the rest place: Done once there.
    BehaviorStatus WalkToPlace(CEntity& actor, uint16_t row, uint32_t place);

    float m_RequestTarget = 0.0f;
    bool m_RequestSeek = false;
};

/// The rest's request key: the target level x 1000 + 0.5 as an unsigned 64-bit integer.
uint64_t StaminaRequestKey(float target);

/// Starts or continues the rest of the actor row toward the target level, seeking a rest place
/// when asked: Done when the actor has no Stamina component, NotPossible when no instance can be
/// had, else the run's status.
BehaviorStatus StartStaminaBehavior(CBehavior& behavior, CEntity& actor, uint16_t row, float target, bool seek);
/// A rest where the actor stands toward the target level through the game's rest behaviour, for
/// a worker too tired to go on: Done at once in a game without one, else StartStaminaBehavior's
/// answer.
BehaviorStatus RestInPlace(CEntity& actor, uint16_t row, float target);
