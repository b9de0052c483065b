/*
 * Plays a named animation on an actor, and on the instance it is aimed at, as one step of a
 * behaviour chain. Play or PlayKeyed stores the request in arrays indexed by instance id, and the
 * first Update puts the instance on the active list. From then on Step drives RunSteps: Enable
 * starts channels and effects, AdvanceAnimation moves time and changes the state at the end, and
 * EndPlaying makes the actor think again. Update itself only reports how far that went. The Create
 * message must come before any request, because it gives the arrays their size.
 */
#include "game/sim/behavior/AnimationBehavior.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"

#include <cfloat>
#include <string_view>

namespace
{
// An actor that has a component of this kind is stopped at once by Cancel instead of playing on to
// the end.
constexpr uint32_t kRegionLocationKind = 21;
// A target with this component is neither given an animation nor kept in phase, though Enable
// still starts its effect.
constexpr uint32_t kDeadComponentKind = 36;
/// Steps shorter than this (in game minutes) do not advance an animation.
constexpr float kAnimationMinimumStep = 0.00001f;

// GetName and GetPhase return references, so an id outside the arrays needs an empty string that
// outlives the call.
const std::u16string kNoText;

// The view points into the name's own text and must not outlive it.
std::u16string_view ViewOf(const CName& name)
{
    return std::u16string_view(name.text, static_cast<size_t>(name.length));
}

CName NameOf(const std::u16string& text)
{
    return CName(text.c_str(), static_cast<int32_t>(text.size()));
}

bool IsWait(const std::u16string& name)
{
    return name == u"Wait";
}

// RunSteps passes a null entity here when there is no target, and tests only the answer.
CComponentAnimation* AnimationOf(CEntity* entity)
{
    return FindComponentAs<CComponentAnimation>(entity, kAnimationComponentKind);
}

/// The instance a target stands for when followed: a spot's group, else the target itself.
uint32_t FollowedHandle(uint32_t target)
{
    // The stored target may have gone since the request was made; an entity that no longer
    // resolves counts as no target.
    CEntity* entity = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
    return entity != nullptr ? entity->GetOwnerHandle(HandleInstanceId(target)) : kNoInstanceHandle;
}

/// An effect held by its behaviour is one that never ends by itself.
bool IsEndlessEffect(const CHandle& effect)
{
    CNode* node = effect.As<CNode>();
    if (node == nullptr)
        return false;
    // The type is checked before the static cast, and a node without a float Duration counts as
    // timed.
    CProperty* duration = node->FindProperty(CName(u"Duration")).As<CProperty>();
    return duration != nullptr && duration->GetType() == ValueTypeF32 &&
           static_cast<CPropertyF32*>(duration)->Get() >= FLT_MAX;
}
} // namespace

// The string and selector vectors stay empty until the Create message; until then the size checks
// in Play and PlayKeyed answer NotPossible.
CBehaviorAnimation::CBehaviorAnimation(const char16_t* name)
    : CBehavior(name, kAnimationBehaviorCountLimit), m_Targets(this), m_TargetAnimations(this), m_TargetEffects(this),
      m_OwnEffects(this)
{}

CBehaviorAnimation::~CBehaviorAnimation() = default;

// ---- Starting -------------------------------------------------------------------------------------

BehaviorStatus CBehaviorAnimation::Play(CBehavior& animation, CEntity& actor, uint16_t row, const CName& name,
                                        uint32_t target, const CName& phase, float selector)
{
    CComponentActor* component = FindActor(&actor);
    auto* self = dynamic_cast<CBehaviorAnimation*>(&animation);
    if (component == nullptr || self == nullptr)
        return kBehaviorStatusNotPossible;
    // Target, name and phase together identify the request, so the same animation in another phase
    // gets its own instance, while repeating a call finds the running one.
    const uint64_t key = AnimationRequestKey(target, ViewOf(name), ViewOf(phase));
    const uint16_t id = component->FindOrCreateBehavior(row, animation, key);
    if (id == kNoInstanceId || id >= self->m_Names.size())
        return kBehaviorStatusNotPossible;
    // Only an instance that has not started takes the request; a running one was found by the same
    // key and must keep its strings, which Enable reads again at each restart.
    if (self->GetStepState(id) == kBehaviorStepTodo)
    {
        self->m_Names[id] = name.ToString();
        self->m_Targets.SetLink(id, target);
        self->m_Phases[id] = phase.ToString();
    }
    // Stored on every call, outside the check above: a running loop picks its animation with the
    // new selector at its next restart.
    self->m_Selectors[id] = selector;
    return static_cast<BehaviorStatus>(component->RunBehavior(row, animation, id, key));
}

BehaviorStatus CBehaviorAnimation::PlayKeyed(CBehavior& animation, CEntity& actor, uint16_t row, const CName& name,
                                             uint64_t key)
{
    CComponentActor* component = FindActor(&actor);
    auto* self = dynamic_cast<CBehaviorAnimation*>(&animation);
    if (component == nullptr || self == nullptr)
        return kBehaviorStatusNotPossible;
    const uint16_t id = component->FindOrCreateBehavior(row, animation, key);
    if (id == kNoInstanceId || id >= self->m_Names.size())
        return kBehaviorStatusNotPossible;
    if (self->GetStepState(id) == kBehaviorStepTodo)
    {
        self->m_Names[id] = name.ToString();
        self->m_Targets.SetLink(id, kNoInstanceHandle);
        self->m_Phases[id].clear();
    }
    return static_cast<BehaviorStatus>(component->RunBehavior(row, animation, id, key));
}

// ---- Entity operations ----------------------------------------------------------------------------

void CBehaviorAnimation::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The frame-step pass runs inside the base's handling of the step message.
    if (const float* minutes = GameMessageMinutes(code, payload); minutes != nullptr && code == kGameMessageStep)
        m_StepLength = *minutes;
    CBehavior::OnEvent(code, payload, argument);
    const uint32_t limit = GetCountLimit();
    // The calls and the two switches below follow the order of the saved data: targets, names,
    // phases, target animations, selectors. Reading and writing must keep the same order, or a
    // load takes one array's bytes for another's.
    m_Targets.OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
        m_Names.assign(limit, std::u16string());
        m_Phases.assign(limit, std::u16string());
        break;
    case kGameMessageClear:
        m_Names.clear();
        m_Phases.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Names.clear();
            m_Phases.clear();
            if (ReadStringVector(*reader, m_Names, limit))
                ReadStringVector(*reader, m_Phases, limit);
            // Restores full size whatever was read, since Play indexes these vectors by instance
            // id. When the names cannot be read, the phases are not tried and stay empty.
            m_Names.resize(limit);
            m_Phases.resize(limit);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteStringVector(*writer, m_Names);
            WriteStringVector(*writer, m_Phases);
        }
        break;
    default:
        break;
    }
    m_TargetAnimations.OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
        m_Selectors.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_Selectors.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Selectors.clear();
            ReadCompressedVector(*reader, m_Selectors, true, limit);
            // A shorter saved array is filled up with 0, so each id below the limit has a
            // selector.
            m_Selectors.resize(limit, 0.0f);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_Selectors);
        break;
    default:
        break;
    }
    // The write message is left out because held effects are not saved; after a load none is held
    // until Enable runs again.
    if (code == kGameMessageCreate || code == kGameMessageClear || code == kGameMessageRead)
    {
        m_TargetEffects.OnEvent(code);
        m_OwnEffects.OnEvent(code);
    }
}

bool CBehaviorAnimation::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_Targets.OnInstanceMessage(id, code, argument);
    if (code == kInstanceMessageDestroyed)
    {
        // The target animation and effects are let go before the base handles the message, so a
        // later instance with this id does not inherit them.
        m_TargetAnimations.Set(id, CHandle());
        m_TargetEffects.Release(id);
        m_OwnEffects.Release(id);
    }
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CBehaviorAnimation::GetDebugText(uint16_t id, std::u16string& text)
{
    CBehavior::GetDebugText(id, text);
    text += GetName(id);
}

uint32_t CBehaviorAnimation::GetTarget(uint16_t id, uint32_t& single)
{
    // This is the target as requested, not the one FollowedHandle derives from it.
    const uint32_t target = m_Targets.Get(id);
    single = IsInstanceHandle(target) ? 1 : 0;
    return target;
}

const std::u16string& CBehaviorAnimation::GetName(uint16_t id) const
{
    return id < m_Names.size() ? m_Names[id] : kNoText;
}

const std::u16string& CBehaviorAnimation::GetPhase(uint16_t id) const
{
    return id < m_Phases.size() ? m_Phases[id] : kNoText;
}

float CBehaviorAnimation::GetSelector(uint16_t id) const
{
    return id < m_Selectors.size() ? m_Selectors[id] : 0.0f;
}

// ---- Driving --------------------------------------------------------------------------------------

BehaviorStatus CBehaviorAnimation::Update(uint16_t id, CEntity*, uint16_t)
{
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        // Nothing plays yet: the animation starts when the frame-step pass reaches the instance
        // and finds ENABLE.
        AddActive(id);
        SetStepState(id, kBehaviorStepEnable);
        return kBehaviorStatusRunning;
    case kBehaviorStepEnable:
    case kBehaviorStepEnabled:
    case kBehaviorStepCancel:
        return kBehaviorStatusRunning;
    // RunSteps has already taken the instance off the active list, so only the state is left to
    // close.
    case kBehaviorStepDisable:
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

bool CBehaviorAnimation::Cancel(uint16_t id, CEntity* actor, uint16_t)
{
    const uint8_t state = GetStepState(id);
    if (state == kBehaviorStepCancel)
        return false;
    // "Wait" is excluded because a looping one never finishes by itself: in CANCEL it would wait
    // for an end that does not come. Otherwise CANCEL lets AdvanceAnimation reach the end and set
    // DONE, and further calls answer false until then.
    if (state == kBehaviorStepEnabled && actor != nullptr && actor->GetComponentOfKind(kRegionLocationKind) == nullptr &&
        !IsWait(GetName(id)))
    {
        SetStepState(id, kBehaviorStepCancel);
        return false;
    }
    RemoveActive(id);
    return true;
}

void CBehaviorAnimation::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    RunSteps(id, actor, actorRow, m_StepLength);
}

// Runs the states until one has to wait for the next frame. For a loop that finishes a cycle:
// ENABLED advances and becomes ENABLE, the next pass starts the animation anew and sets ENABLED,
// and the pass after that returns because the step is now 0.
void CBehaviorAnimation::RunSteps(uint16_t id, CEntity* actor, uint16_t actorRow, float step)
{
    for (;;)
    {
        uint8_t state = GetStepState(id);
        if (state == kBehaviorStepEnable)
        {
            // Without an actor there is nothing to play on, so the instance goes straight to DONE
            // and is ended below.
            if (actor != nullptr)
                Enable(id, *actor, actorRow);
            else
                SetStepState(id, kBehaviorStepDone);
            state = GetStepState(id);
        }
        if (state == kBehaviorStepEnabled || state == kBehaviorStepCancel)
        {
            if (step < kAnimationMinimumStep || actor == nullptr)
                return;
            const float t = AdvanceAnimation(id, *actor, actorRow, AnimationOf(actor), step);
            // The target follows the actor's phase.
            const uint32_t target = FollowedHandle(m_Targets.Get(id));
            CEntity* targetEntity = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
            CComponentAnimation* targetAnimation = AnimationOf(targetEntity);
            if (targetAnimation != nullptr && m_TargetAnimations.Get(id).IsAlive() &&
                targetEntity->GetComponentOfKind(kDeadComponentKind) == nullptr)
                targetAnimation->SetTime(HandleInstanceId(target), t);
            // An unchanged state means the animation is still under way and the rest waits for the
            // next frame.
            if (GetStepState(id) == state)
                return;
            // The step is used up. Clearing it keeps a restarted loop at time 0 and stops a very
            // short animation from restarting endlessly within one call.
            step = 0.0f;
            continue;
        }
        if (state == kBehaviorStepDisable || state == kBehaviorStepDone)
            EndPlaying(id);
        return;
    }
}

void CBehaviorAnimation::EndPlaying(uint16_t id)
{
    // The instance leaves the active list before its actor thinks again, so the ended animation is
    // not stepped any more.
    RemoveActive(id);
    RethinkActor(id);
}

void CBehaviorAnimation::Enable(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    const uint32_t stored = m_Targets.Get(id);
    const CName name = NameOf(GetName(id));
    const CName phase = NameOf(GetPhase(id));
    const float selector = GetSelector(id);
    CComponentAnimation* own = AnimationOf(&actor);
    // The search gets the target as stored, not the followed one, and so does the target's own
    // search below; both sides therefore choose by the same name, target, phase and selector.
    const CHandle animation =
        own != nullptr ? own->FindAnimationPhase(actorRow, name, stored, phase, selector) : CHandle();
    CNode* node = animation.As<CNode>();
    if (node == nullptr)
    {
        // RunSteps reads the state again after this call and ends the instance in the same frame,
        // so a missing animation does not hold up the actor.
        SetStepState(id, kBehaviorStepDone);
        return;
    }
    // A negative channel means none was given; the time is then left alone, but the instance still
    // becomes ENABLED.
    const int32_t channel = own->AddAnimation(actorRow, node);
    if (channel >= 0)
    {
        own->SetChannelTime(actorRow, static_cast<uint32_t>(channel), 0.0f);
        own->UploadChannels(actorRow);
    }
    // An endless effect of a loop goes on through its restarts.
    if (!(IsLoop() && m_OwnEffects.Get(id).IsAlive()))
    {
        // A one-shot, or a loop whose effect is gone, drops the old handle first, since setting
        // the new one would lose the only reference through which the old effect can be disabled.
        DisableEffect(m_OwnEffects, id);
        m_OwnEffects.Set(id, PlayEffect(actor, actorRow, node, id));
    }
    const uint32_t target = FollowedHandle(stored);
    CEntity* targetEntity = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
    if (targetEntity != nullptr)
    {
        const uint16_t targetRow = HandleInstanceId(target);
        CComponentAnimation* other = AnimationOf(targetEntity);
        const CHandle played =
            other != nullptr ? other->FindAnimationPhase(targetRow, name, stored, phase, selector) : CHandle();
        // Kept even for a dead target. RunSteps checks both this handle and the dead component
        // before it sets the target's time.
        m_TargetAnimations.Set(id, played);
        CNode* playedNode = played.As<CNode>();
        if (playedNode != nullptr && targetEntity->GetComponentOfKind(kDeadComponentKind) == nullptr)
        {
            const int32_t c = other->AddAnimation(targetRow, playedNode);
            if (c >= 0)
            {
                other->SetChannelTime(targetRow, static_cast<uint32_t>(c), 0.0f);
                other->UploadChannels(targetRow);
            }
        }
        if (!(IsLoop() && m_TargetEffects.Get(id).IsAlive()))
        {
            DisableEffect(m_TargetEffects, id);
            m_TargetEffects.Set(id, PlayEffect(*targetEntity, targetRow, playedNode, id));
        }
    }
    SetStepState(id, kBehaviorStepEnabled);
}

void CBehaviorAnimation::DisableEffect(CInstanceNodeArray& effects, uint16_t id)
{
    if (effects.Get(id).IsNull())
        return;
    CComponentEffect::DisableEffectNode(effects.Get(id));
    effects.Set(id, CHandle());
}

// An "Effect" child of the animation comes first and is told whether this is a loop. Without one,
// the effect named like the animation is tried, but only for a request without a phase; a phase
// with no such child plays none.
CHandle CBehaviorAnimation::PlayEffect(CEntity& entity, uint16_t row, CNode* animation, uint16_t id)
{
    auto* effects = dynamic_cast<CComponentEffect*>(entity.GetComponentOfKind(kComponentKindEffect));
    if (effects == nullptr || animation == nullptr)
        return CHandle();
    CHandle played;
    CNode* definition = animation->FindChild(CName(u"Effect")).As<CNode>();
    if (definition != nullptr)
        played = effects->PlayEffectDefinition(row, definition, IsLoop(), kSelectionRandom);
    else if (GetPhase(id).empty())
        played = effects->PlayEffect(row, NameOf(GetName(id)), false, kSelectionRandom);
    // A timed effect ends by itself and is not held.
    return IsEndlessEffect(played) ? played : CHandle();
}

// ---- The two kinds ------------------------------------------------------------------------------

float CEntityBehaviorAnimationOnce::AdvanceAnimation(uint16_t id, CEntity&, uint16_t actorRow,
                                                     CComponentAnimation* animation, float step)
{
    // An actor without the animation component counts as finished, so the chain moves on. With it,
    // 0.97 leaves the state alone, while 1.0 turns ENABLED into DISABLE and CANCEL into DONE.
    const float t = animation != nullptr ? animation->AdvanceClamped(actorRow, step) : 1.0f;
    if (t >= 1.0f)
        SetStepState(id, GetStepState(id) == kBehaviorStepEnabled ? kBehaviorStepDisable : kBehaviorStepDone);
    return t;
}

float CEntityBehaviorAnimationLoop::AdvanceAnimation(uint16_t id, CEntity& actor, uint16_t actorRow,
                                                     CComponentAnimation* animation, float step)
{
    float t = 0.0f;
    // A missing component counts as a finished cycle at time 0. If the state then returns to
    // ENABLE, Enable finds no animation and sets DONE.
    const bool finished = animation != nullptr ? animation->Step(actorRow, step, t) : true;
    // "Wait" leaves here even at the end of a cycle, so its state changes only from outside,
    // through Cancel or removal.
    if (!finished || IsWait(GetName(id)))
        return t;
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        // Found again at every cycle, so that variants alternate; an undrawn actor keeps cycling.
        const auto* tx = dynamic_cast<CComponent3DTx*>(actor.GetComponentOfKind(kVisualKindTx));
        if (tx != nullptr && tx->GetNode(actorRow).IsAlive())
            SetStepState(id, kBehaviorStepEnable);
    }
    else
        SetStepState(id, kBehaviorStepDone);
    return t;
}
