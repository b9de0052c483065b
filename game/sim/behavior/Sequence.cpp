/*
 * Plays a named animation as three phases on an actor: "In", a main phase with an empty phase
 * name, then "Out". StartSequenceBehavior finds or creates the instance for a target and name,
 * stores the request and runs it; Update then carries the phases forward through the saved step
 * state, and Cancel jumps to the closing phase. The two subclasses differ only in whether the main
 * phase goes to the one-shot or the looping animation. Names, selectors and target links are
 * parallel per-instance data indexed by instance id.
 */
#include "game/sim/behavior/Sequence.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"

#include <cfloat>
#include <string_view>

namespace
{
// Has static lifetime because GetName returns a reference, which must stay valid even for an id
// outside the array.
const std::u16string kNoSequenceName;

CName SequenceNameOf(const std::u16string& text)
{
    return CName(text.c_str(), static_cast<int32_t>(text.size()));
}

/// One phase through the one-shot animation; a phase that cannot be played counts as ended.
BehaviorStatus PlayPhase(CBehavior* animation, CEntity& actor, uint16_t row, const std::u16string& name,
                         uint32_t target, const char16_t* phase, float selector)
{
    // NotPossible is not Running, so Update treats a missing animation behaviour like a phase that
    // has ended.
    if (animation == nullptr)
        return kBehaviorStatusNotPossible;
    return CBehaviorAnimation::Play(*animation, actor, row, SequenceNameOf(name), target, CName(phase), selector);
}
} // namespace

CBehaviorSequence::CBehaviorSequence(const char16_t* name)
    : CBehavior(name, kSequenceBehaviorCountLimit), m_Targets(this)
{}

CBehaviorSequence::~CBehaviorSequence() = default;

void CBehaviorSequence::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const uint32_t limit = GetCountLimit();
    m_Targets.OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
        // Sized to the full count limit up front, so that every id below it can index both arrays.
        m_Names.assign(limit, std::u16string());
        m_Selectors.assign(limit, FLT_MAX);
        break;
    case kGameMessageClear:
        // Names and selectors stay until the base has destroyed every instance.
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Names.clear();
            ReadStringVector(*reader, m_Names, limit);
            // The saved list may be shorter or longer than the limit; this brings it back to one
            // entry per possible id.
            m_Names.resize(limit);
            // Selectors are not written to the stream, so a loaded instance starts from FLT_MAX
            // again.
            m_Selectors.assign(limit, FLT_MAX);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteStringVector(*writer, m_Names);
        break;
    default:
        break;
    }
    CBehavior::OnEvent(code, payload, argument);
    if (code == kGameMessageClear)
    {
        m_Names.clear();
        m_Selectors.clear();
    }
}

bool CBehaviorSequence::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_Targets.OnInstanceMessage(id, code, argument);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

uint32_t CBehaviorSequence::GetTarget(uint16_t id, uint32_t& single)
{
    const uint32_t target = m_Targets.Get(id);
    // Set to 1 only when the link holds an instance handle; the target itself is returned in
    // either case.
    single = IsInstanceHandle(target) ? 1 : 0;
    return target;
}

const std::u16string& CBehaviorSequence::GetName(uint16_t id) const
{
    return id < m_Names.size() ? m_Names[id] : kNoSequenceName;
}

float CBehaviorSequence::GetSelector(uint16_t id) const
{
    return id < m_Selectors.size() ? m_Selectors[id] : FLT_MAX;
}

void CBehaviorSequence::StoreRequest(uint16_t id, const CName& name, uint32_t target)
{
    if (id >= m_Names.size())
        return;
    m_Names[id] = name.ToString();
    m_Targets.SetLink(id, target);
}

void CBehaviorSequence::SetSelector(uint16_t id, float selector)
{
    if (id < m_Selectors.size())
        m_Selectors[id] = selector;
}

BehaviorStatus CBehaviorSequence::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    CBehavior* once = FindBasicBehavior<CEntityBehaviorAnimationOnce>();
    // A reference into m_Names, held across the phase calls, so nothing they trigger may resize or
    // reassign that array.
    const std::u16string& name = GetName(id);
    const uint32_t target = m_Targets.Get(id);
    // Each call re-issues the current phase; an ended phase moves on within the same call.
    uint8_t state = GetStepState(id);
    if (state == kBehaviorStepTodo)
    {
        SetStepState(id, kBehaviorStepEnable);
        state = kBehaviorStepEnable;
    }
    if (state == kBehaviorStepEnable)
    {
        if (PlayPhase(once, *actor, actorRow, name, target, u"In", FLT_MAX) == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        // Stored before main is played, so that later calls do not replay In.
        SetStepState(id, kBehaviorStepEnabled);
        state = kBehaviorStepEnabled;
    }
    if (state == kBehaviorStepEnabled)
    {
        if (PlayMain(id, *actor, actorRow) == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        // Only the local copy changes here; the block below stores Disable at once, joining the
        // path a cancelled sequence takes.
        state = kBehaviorStepCancel;
    }
    if (state == kBehaviorStepCancel)
    {
        SetStepState(id, kBehaviorStepDisable);
        state = kBehaviorStepDisable;
    }
    if (state == kBehaviorStepDisable)
    {
        if (PlayPhase(once, *actor, actorRow, name, target, u"Out", FLT_MAX) == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        return kBehaviorStatusDone;
    }
    return kBehaviorStatusFailed;
}

// Before the first phase, or once Out has begun, there is nothing to redirect and the answer is
// true. Otherwise the Cancel state makes Update skip In and main and play Out; false means that
// Out is still running and the instance is needed for further updates.
bool CBehaviorSequence::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint8_t state = GetStepState(id);
    if (state != kBehaviorStepEnable && state != kBehaviorStepEnabled)
        return true;
    SetStepState(id, kBehaviorStepCancel);
    return Update(id, actor, actorRow) != kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorSequenceOnce::PlayMain(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    return PlayPhase(FindBasicBehavior<CEntityBehaviorAnimationOnce>(), actor, actorRow, GetName(id),
                     m_Targets.Get(id), u"", GetSelector(id));
}

BehaviorStatus CEntityBehaviorSequenceLoop::PlayMain(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    return PlayPhase(FindBasicBehavior<CEntityBehaviorAnimationLoop>(), actor, actorRow, GetName(id),
                     m_Targets.Get(id), u"", GetSelector(id));
}

BehaviorStatus StartSequenceBehavior(CBehavior& sequence, CEntity& actor, uint16_t row, const CName& name,
                                     uint32_t target)
{
    CComponentActor* component = FindActor(&actor);
    auto* self = dynamic_cast<CBehaviorSequence*>(&sequence);
    if (component == nullptr || self == nullptr)
        return kBehaviorStatusNotPossible;
    // Built from target and name alone, so the selector has no influence on which instance is
    // found.
    const uint64_t key = SequenceRequestKey(target, std::u16string_view(name.text, static_cast<size_t>(name.length)));
    const uint16_t id = component->FindOrCreateBehavior(row, sequence, key);
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    // Written only before the first step, so a sequence under way keeps the name and target it
    // began with.
    if (self->GetStepState(id) == kBehaviorStepTodo)
        self->StoreRequest(id, name, target);
    // A random variant of the main animation at every lookup.
    self->SetSelector(id, FLT_MAX);
    return static_cast<BehaviorStatus>(component->RunBehavior(row, sequence, id, key));
}
