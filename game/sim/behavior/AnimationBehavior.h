#pragma once
// Animation behaviours: `Entity:Behavior:Animation:Once` plays one named animation of an actor to
// its end, `Entity:Behavior:Animation:Loop` plays it until cancelled. They are the leaves of most
// behaviour chains (the sequences play their phases through them). While playing they start the
// effect that belongs to the animation and, toward an animated target (the animal milked, the
// partner of a talk), play the matching animation on the target and keep its phase in step with
// the actor's. An animation that ends makes its actor think again at once, so that the next step
// of the activity follows without waiting for the next scheduled think.
// Main thread only.
#include "engine/core/Name.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/creature/InstanceHandleArray.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentAnimation;

/// The capacity of each animation behaviour.
inline constexpr uint32_t kAnimationBehaviorCountLimit = 2048;

/// The base of the two animation behaviours; they differ only in how the animation advances.
class CBehaviorAnimation : public CBehavior
{
public:
    explicit CBehaviorAnimation(const char16_t* name);
    ~CBehaviorAnimation() override;

    /// Finds or makes the instance for (target, name, phase) on the actor's stack, stores the
    /// request when it is new and the selector always, and runs it; NotPossible when no instance
    /// can be made.
    static BehaviorStatus Play(CBehavior& animation, CEntity& actor, uint16_t row, const CName& name, uint32_t target,
                               const CName& phase, float selector);
    /// Play toward no target under the caller's own request key (the travelling groups' one-shot
    /// animations, keyed by name alone); NotPossible when no instance can be made.
    static BehaviorStatus PlayKeyed(CBehavior& animation, CEntity& actor, uint16_t row, const CName& name,
                                    uint64_t key);

    /// The base's handling, then the target links, names, phases, target animations, selectors
    /// (1 sizes, 3 empties, 4 and 6 read and write) and the effect arrays (not saved); 8 keeps the
    /// step length for the frame-step pass.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The target links' handling; 41 lets the target animation and both effects go; then the
    /// base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The base's text and the animation's name.
    void GetDebugText(uint16_t id, std::u16string& text) override;
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;

    /// TODO enters the active list (ENABLE); playing states answer Running; DISABLE and DONE
    /// answer Done.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Plays to the end (false) while enabled off the region map; else stops at once (true).
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// The per-frame state machine, with the step length of the current simulation step.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Advances the actor's animation and answers the new time; moves the state on when the
    /// animation ended.
    virtual float AdvanceAnimation(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentAnimation* animation,
                                   float step) = 0;

    /// The stored request of an instance (empty / -1 / 0 outside the arrays).
    const std::u16string& GetName(uint16_t id) const;
    const std::u16string& GetPhase(uint16_t id) const;
    uint32_t GetTargetHandle(uint16_t id) const { return m_Targets.Get(id); }
    float GetSelector(uint16_t id) const;
    /// The endless effects held for the actor and for the target, and the target's animation.
    const CHandle& GetOwnEffect(uint16_t id) const { return m_OwnEffects.Get(id); }
    const CHandle& GetTargetEffect(uint16_t id) const { return m_TargetEffects.Get(id); }
    const CHandle& GetTargetAnimation(uint16_t id) const { return m_TargetAnimations.Get(id); }
    /// The step length the frame-step pass runs with (the last step message's).
    float GetStepLength() const { return m_StepLength; }
    void SetStepLength(float minutes) { m_StepLength = minutes; }

protected:
    /// Whether this is the looping kind (its endless effects survive restarts).
    virtual bool IsLoop() const = 0;

private:
    void RunSteps(uint16_t id, CEntity* actor, uint16_t actorRow, float step);
    /// Finds and starts the animation on the actor (and the target); DONE when none is found.
    void Enable(uint16_t id, CEntity& actor, uint16_t actorRow);
    /// The effect of an animation on an instance, held only when endless.
    CHandle PlayEffect(CEntity& entity, uint16_t row, CNode* animation, uint16_t id);
    static void DisableEffect(CInstanceNodeArray& effects, uint16_t id);
    void EndPlaying(uint16_t id);

    CInstanceLinkArray m_Targets;
    std::vector<std::u16string> m_Names;
    std::vector<std::u16string> m_Phases;
    CInstanceStringArray m_TargetAnimations;
    std::vector<float> m_Selectors;
    CInstanceNodeArray m_TargetEffects;
    CInstanceNodeArray m_OwnEffects;
    float m_StepLength = 0.0f;
};

/// `Entity:Behavior:Animation:Once`.
class CEntityBehaviorAnimationOnce final : public CBehaviorAnimation
{
public:
    using CBehaviorAnimation::CBehaviorAnimation;
    /// Stops at the end; the state becomes DISABLE from ENABLED, else DONE.
    float AdvanceAnimation(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentAnimation* animation,
                           float step) override;

protected:
    bool IsLoop() const override { return false; }
};

/// `Entity:Behavior:Animation:Loop`.
class CEntityBehaviorAnimationLoop final : public CBehaviorAnimation
{
public:
    using CBehaviorAnimation::CBehaviorAnimation;
    /// Wraps around; a finished cycle restarts (ENABLE) while enabled and drawn, else ends
    /// (DONE). "Wait" never ends by itself.
    float AdvanceAnimation(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentAnimation* animation,
                           float step) override;

protected:
    bool IsLoop() const override { return true; }
};
