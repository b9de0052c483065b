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
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <string>
#include <vector>

/// The capacity of each sequence behaviour.
inline constexpr uint32_t kSequenceBehaviorCountLimit = 2048;

/// The base of the two sequence behaviours; they differ only in the main phase.
class CBehaviorSequence : public CBehavior
{
public:
    explicit CBehaviorSequence(const char16_t* name);
    ~CBehaviorSequence() override;

    /// The target links and names (1 sizes, 3 empties, 4 reads, 6 writes), then the base's.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The target links' handling, then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;

    /// Falls through the phases: "In", main, "Out"; Running while a phase plays, Done when "Out"
    /// ended; Failed in a state the sequence does not use.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// In "In" or main: moves to "Out" and answers whether it ended at once; else true.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// The main phase with the sequence's selector.
    virtual BehaviorStatus PlayMain(uint16_t id, CEntity& actor, uint16_t actorRow) = 0;

    const std::u16string& GetName(uint16_t id) const;
    uint32_t GetTargetHandle(uint16_t id) const { return m_Targets.Get(id); }
    /// The selector the main phase looks its animation up with (random until set).
    float GetSelector(uint16_t id) const;

    // What StartSequenceBehavior writes.
    void StoreRequest(uint16_t id, const CName& name, uint32_t target);
    void SetSelector(uint16_t id, float selector);

protected:
    CInstanceLinkArray m_Targets;
    std::vector<std::u16string> m_Names;
    /// Not saved: the starter sets it before every update, at every think.
    std::vector<float> m_Selectors;
};

/// `Entity:Behavior:Sequence:Once`.
class CEntityBehaviorSequenceOnce final : public CBehaviorSequence
{
public:
    using CBehaviorSequence::CBehaviorSequence;
    BehaviorStatus PlayMain(uint16_t id, CEntity& actor, uint16_t actorRow) override;
};

/// `Entity:Behavior:Sequence:Loop`.
class CEntityBehaviorSequenceLoop final : public CBehaviorSequence
{
public:
    using CBehaviorSequence::CBehaviorSequence;
    BehaviorStatus PlayMain(uint16_t id, CEntity& actor, uint16_t actorRow) override;
};

/// Finds or makes the sequence instance for (target, name) on the actor's stack, stores the
/// request when it is new, sets the main phase's selector to a random variant and runs it;
/// NotPossible when no instance can be made. Serves any behaviour entity of the sequences' layout.
BehaviorStatus StartSequenceBehavior(CBehavior& sequence, CEntity& actor, uint16_t row, const CName& name,
                                     uint32_t target);
