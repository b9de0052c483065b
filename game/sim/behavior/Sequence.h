#pragma once
// Sequence behaviours: an activity shown as a named animation sequence on its actor ("Dance",
// "Eat", "Stand", "Die" ...), in three phases: "In", the main animation, "Out".
// `Entity:Behavior:Sequence:Once` plays the main phase once, `Entity:Behavior:Sequence:Loop` until
// the sequence is cancelled. Each phase is an animation behaviour one level deeper on the actor's
// stack; the sequence itself never steps per frame: its phases make the actor think when they
// end, and that think re-issues the sequence, which moves on.
// Main thread only.
#include "engine/core/Name.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/location/Behavior.h"

#include <cstdint>
#include <string>
#include <vector>

/// The base of the two sequence behaviours; they differ only in the main phase.
class CBehaviorSequence : public CBehavior
{
public:
    explicit CBehaviorSequence(const char16_t* name);
    ~CBehaviorSequence() override;

    /// Falls through the phases: "In", main, "Out"; 0 while a phase plays, 2 when "Out" ended.
    virtual uint32_t Update(uint16_t instance, CEntity* actor, uint16_t row);
    /// In "In" or main: moves to "Out" and answers whether it ended at once; else true.
    virtual bool Cancel(uint16_t instance, CEntity* actor, uint16_t row);
    /// The main phase with the sequence's selector.
    virtual uint32_t PlayMain(uint16_t instance, CEntity* actor, uint16_t row) = 0;

    const std::u16string& GetName(uint16_t instance) const;
    uint32_t GetTargetHandle(uint16_t instance) const { return m_Targets.Get(instance); }
    /// The selector the main phase looks its animation up with.
    float GetSelector(uint16_t instance) const;

    // For StartSequenceBehavior, which serves any entity of this layout.
    void StoreRequest(uint16_t instance, const CName& name, uint32_t target);
    void SetSelector(uint16_t instance, float selector);

protected:
    CInstanceLinkArray m_Targets;
    std::vector<std::u16string> m_Names;
    /// Not saved: the starter sets it at every think before the update reads it.
    std::vector<float> m_Selectors;
};

/// `Entity:Behavior:Sequence:Once`.
class CBehaviorSequenceOnce final : public CBehaviorSequence
{
public:
    using CBehaviorSequence::CBehaviorSequence;
    uint32_t PlayMain(uint16_t instance, CEntity* actor, uint16_t row) override;
};

/// `Entity:Behavior:Sequence:Loop`.
class CBehaviorSequenceLoop final : public CBehaviorSequence
{
public:
    using CBehaviorSequence::CBehaviorSequence;
    uint32_t PlayMain(uint16_t instance, CEntity* actor, uint16_t row) override;
};

/// Finds or makes the sequence instance for (target, name) on the actor's stack, stores the
/// request when it is new, sets the main phase's selector to a random variant and runs it; 3 when
/// no instance can be made. Serves any behaviour entity of the sequences' layout.
uint8_t StartSequenceBehavior(CBehavior& sequence, CEntity& actor, uint16_t row, const CName& name, uint32_t target);
