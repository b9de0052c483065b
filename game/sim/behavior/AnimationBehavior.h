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
#include "game/sim/creature/InstanceHandleArray.h"
#include "game/sim/location/Behavior.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentAnimation;

/// The base of the two animation behaviours; they differ only in how the animation advances.
class CBehaviorAnimation : public CBehavior
{
public:
    explicit CBehaviorAnimation(const char16_t* name);
    ~CBehaviorAnimation() override;

    /// Finds or makes the instance for (target, name, phase) on the actor's stack, stores the
    /// request when it is new and the selector always, and runs it; 3 when no instance can be
    /// made.
    static uint8_t Play(CBehavior& animation, CEntity& actor, uint16_t row, const CName& name, uint32_t target,
                        const CName& phase, float selector);

    /// TODO enters the active list (ENABLE); playing states answer 0; DISABLE and DONE answer 2.
    virtual uint32_t Update(uint16_t instance, CEntity* actor, uint16_t row);
    /// Plays to the end (false) while enabled on the local map; else stops at once (true).
    virtual bool Cancel(uint16_t instance, CEntity* actor, uint16_t row);
    /// The per-frame state machine.
    virtual void Step(uint16_t instance, CEntity* actor, uint16_t row);
    /// Advances the actor's animation by the step and answers the new time; moves the state on
    /// when the animation ended.
    virtual float Advance(uint16_t instance, CEntity* actor, uint16_t row, float step) = 0;

    /// The stored request of an instance (empty / -1 outside the arrays).
    const std::u16string& GetName(uint16_t instance) const;
    const std::u16string& GetPhase(uint16_t instance) const;
    uint32_t GetTargetHandle(uint16_t instance) const { return m_Targets.Get(instance); }
    float GetSelector(uint16_t instance) const;
    /// The endless effects held for the actor and for the target.
    const CHandle& GetOwnEffect(uint16_t instance) const { return m_OwnEffects.Get(instance); }
    const CHandle& GetTargetEffect(uint16_t instance) const { return m_TargetEffects.Get(instance); }
    const CHandle& GetTargetAnimation(uint16_t instance) const { return m_TargetAnimations.Get(instance); }

protected:
    /// Whether this is the looping kind (its endless effects survive restarts).
    virtual bool IsLoop() const = 0;

    CInstanceLinkArray m_Targets;
    std::vector<std::u16string> m_Names;
    std::vector<std::u16string> m_Phases;
    CInstanceStringArray m_TargetAnimations;
    std::vector<float> m_Selectors;
    CInstanceNodeArray m_TargetEffects;
    CInstanceNodeArray m_OwnEffects;
};

/// `Entity:Behavior:Animation:Once`.
class CBehaviorAnimationOnce final : public CBehaviorAnimation
{
public:
    using CBehaviorAnimation::CBehaviorAnimation;
    /// Stops at the end; the state becomes DISABLE from ENABLED, else DONE.
    float Advance(uint16_t instance, CEntity* actor, uint16_t row, float step) override;

protected:
    bool IsLoop() const override { return false; }
};

/// `Entity:Behavior:Animation:Loop`.
class CBehaviorAnimationLoop final : public CBehaviorAnimation
{
public:
    using CBehaviorAnimation::CBehaviorAnimation;
    /// Wraps around; a finished cycle restarts (ENABLE) while enabled and drawn, else ends
    /// (DONE). "Wait" never ends by itself.
    float Advance(uint16_t instance, CEntity* actor, uint16_t row, float step) override;

protected:
    bool IsLoop() const override { return true; }
};
