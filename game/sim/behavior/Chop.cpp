/*
 * Runs a worker's chopping job as a state machine kept per behaviour instance. Update moves
 * through the states until one has to wait, and Stroke, BeginFall and Fell do the work on the
 * target and choose what comes next. A tall target goes through two drivers: Update starts its
 * fall and then only waits, while the frame step lowers it and, at the bottom, sets the state that
 * lets the next think replace it. The held service names the target throughout, so it is released
 * only when the target is gone or about to be destroyed. Calls into other entities can end this
 * behaviour or its instance, hence the liveness checks after them.
 */
#include "game/sim/behavior/Chop.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskChop.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The walk to the target: speed class 0, a random ring cell facing it, 0.25 units off, keeping
/// the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kChopGotoSpeed = 0;
constexpr uint32_t kChopGotoApproach = 2;
constexpr float kChopGotoDistance = 0.25f;
constexpr float kChopGotoRetry = 0.9f;
/// The step back before the fall: up to 5 units, at least 3, at speed class 2, always moving.
constexpr float kChopStepBackOuter = 5.0f;
constexpr float kChopStepBackInner = 3.0f;
constexpr uint32_t kChopStepBackSpeed = 2;
/// A stroke without a known resource takes this much of the stage, times (tool + 1).
constexpr float kChopPlainStroke = -1.0f / 60.0f;
/// A stroke on a resource takes this much weight, times (tool + 1).
constexpr float kChopWeightStroke = -0.05f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kChopPassLimit = 16;

/// The effective Height of an instance; 1 without a Height component.
float ChopTargetHeight(CEntity& entity, uint16_t row)
{
    auto* height = FindComponentAs<CComponentAttribute>(&entity, kComponentKindHeight);
    return height != nullptr ? height->GetEffectiveValue(row) : 1.0f;
}

} // namespace

CEntityBehaviorChop::CEntityBehaviorChop(const char16_t* name) : CBehaviorService(name, 512), m_Effects(this) {}

// ---- Events -------------------------------------------------------------------------------------------

void CEntityBehaviorChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handling may end this entity; the handle lets the code below find out before it
    // touches a member.
    const CHandle keep(GetHandle());
    CBehaviorService::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_StartHeights.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_StartHeights.clear();
        break;
    case kGameMessageRead:
        // A save older than the version bound holds no heights, so nothing is taken from the
        // stream and the array stays as it is.
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            std::vector<float> heights;
            if (!ReadCompressedVector(*reader, heights, true, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved start heights are damaged; falling trees end their fall",
                         GetPathText().c_str());
                heights.clear();
                ReportSavedGameReadFailure();
            }
            // One slot per possible instance, whatever length was saved. After damaged data each
            // start is 0, so a fall then ends at one target height below ground level.
            heights.resize(limit, 0.0f);
            m_StartHeights = std::move(heights);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_StartHeights);
        break;
    default:
        break;
    }
    // Writing is left out: the effect handles get no stream and are not part of the save.
    if (code == kGameMessageCreate || code == kGameMessageClear || code == kGameMessageRead)
        m_Effects.OnEvent(code);
}

bool CEntityBehaviorChop::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The effect node is released before the service's handling of the destroyed instance. A
    // created instance starts at height 0, so a reused id does not inherit the start of an earlier
    // fall.
    if (code == kInstanceMessageDestroyed)
        m_Effects.Release(id);
    else if (code == kInstanceMessageCreated && id < m_StartHeights.size())
        m_StartHeights[id] = 0.0f;
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorChop::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

// ---- The step machine -----------------------------------------------------------------------------

BehaviorStatus CEntityBehaviorChop::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = GetService(id);
    if (target == kNoInstanceHandle)
        return kBehaviorStatusNotPossible;
    // The target ended while it was held: the stale handle is dropped so that later updates stop
    // at the check above.
    if (actor == nullptr || ResolveLiveInstanceEntity(target) == nullptr)
    {
        SetService(id, kNoInstanceHandle);
        return kBehaviorStatusNotPossible;
    }
    const CHandle keep(GetHandle());
    // To be asked after each sub-behaviour and before the next use of a member: a nested start may
    // destroy this entity or free the instance.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    // Leaving the switch by break handles the new state in the same update; a return ends the
    // think, and the stored state is where the next one resumes.
    for (uint32_t pass = 0; pass < kChopPassLimit; ++pass)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        case kBehaviorStepPickTool:
        {
            // Stored before the fetch, so a fetch that takes several thinks comes back to this
            // case. An empty stop means the step is finished; otherwise it carries the status to
            // answer with.
            SetStepState(id, kBehaviorStepPickTool);
            if (const StepStop stop = FetchToolStep(*actor, actorRow, kComponentKindToolChop, alive))
                return *stop;
            SetStepState(id, kBehaviorStepDropLoad);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, target, kChopGotoSpeed,
                                                          kChopGotoApproach, kChopGotoDistance, true, kChopGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // Running keeps the state, so the next think asks for the same walk again. A walk that
            // fails hands its status on and ends the chopping.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
        {
            // Stamina is charged on arrival as well as before each stroke. A worker sent to rest
            // afterwards passes through the walk again and so starts over with the opening swing.
            if (SpendStrokeStamina(*actor, actorRow, kChopStrokeEffort, kChopRestLevel))
            {
                SetStepState(id, kBehaviorStepRest);
                break;
            }
            // The first swing only plays: the state moves on without touching the target, and the
            // stroke is taken at the next update.
            if (GetStepState(id) == kBehaviorStepEnable)
            {
                SetStepState(id, kBehaviorStepEnabled);
                return PlayChop(*actor, actorRow);
            }
            const BehaviorStatus struck = Stroke(id, *actor, actorRow, target);
            if (!alive())
                return kBehaviorStatusFailed;
            if (struck != kBehaviorStatusRunning)
                return struck;
            // An unchanged state means the target and the load can both take more, so another
            // swing is played. Otherwise Stroke chose a new state, which the next pass handles at
            // once.
            if (GetStepState(id) == kBehaviorStepEnabled)
                return PlayChop(*actor, actorRow);
            break;
        }
        case kBehaviorStepDisable:
        {
            CEntity* entity = ResolveLiveInstanceEntity(target);
            // The comparison is strict: a target of height 1.5 is felled on the spot, one of 1.6
            // makes the worker step back first. A target that is gone also goes to the final
            // state, where Fell answers NotPossible.
            if (entity != nullptr && ChopTargetHeight(*entity, HandleInstanceId(target)) > kChopTallHeight)
                SetStepState(id, kBehaviorStepMoveAround);
            else
            {
                SetStepState(id, kBehaviorStepDone);
                break;
            }
            [[fallthrough]];
        }
        case kBehaviorStepMoveAround:
        {
            auto* around = FindBehaviorEntity<CEntityBehaviorMoveAround>();
            BehaviorStatus moved = kBehaviorStatusNotPossible;
            if (around != nullptr)
                moved = StartMoveAroundBehavior(*around, *actor, actorRow, kChopStepBackOuter, kChopStepBackSpeed, 1,
                                                kChopStepBackInner, 0, 0);
            if (!alive())
                return kBehaviorStatusFailed;
            // Only a step back still under way delays the fall. One that is done, refused or
            // without a behaviour entity lets it begin, so a boxed-in worker cannot keep the
            // target standing.
            if (moved == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            return BeginFall(id, *actor, actorRow, target);
        }
        case kBehaviorStepDropLoad:
        {
            if (const StepStop stop = DropLoadStep(*actor, actorRow, alive))
                return *stop;
            // Putting the load down may have led the worker away, so it walks to the target again
            // before the next stroke.
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepRest:
        {
            if (const StepStop stop = RestStep(*actor, actorRow, kChopRestLevel, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepWait:
            // The worker only stands here. The frame step ends this state by setting the next one
            // and asking the actor to think.
            if (auto* stand = FindBehaviorEntity<CEntityBehaviorStand>())
                StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0);
            return kBehaviorStatusRunning;
        case kBehaviorStepDone:
            return Fell(id, target);
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Every state change above is bounded by the trips it leads to; ending here means the
    // next think goes on where this one stopped.
    return kBehaviorStatusRunning;
}

// Takes one stroke's amount off the target and puts the same amount into the load. The Running
// status covers both outcomes; the step state tells whether to strike again, drop the load or
// fell.
BehaviorStatus CEntityBehaviorChop::Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t target)
{
    CEntity* entity = ResolveLiveInstanceEntity(target);
    if (entity == nullptr)
        return kBehaviorStatusNotPossible;
    const uint16_t row = HandleInstanceId(target);
    auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
    CEntityResource* resource = constitution != nullptr ? constitution->GetStageResource(row) : nullptr;
    CComponentStock* load = FindStorage(&actor);
    if (resource != nullptr)
    {
        // The wood goes into the load: without one it would be lost.
        if (load == nullptr)
            return kBehaviorStatusNotPossible;
        CEntityResource* held = load->GetStoredResource(actorRow);
        // The load holds one kind at a time, so other goods must be put down first. An empty load
        // still marked with another kind is simply marked anew below.
        if (held != nullptr && held != resource && load->GetAmount(actorRow) > 0.0f)
        {
            SetStepState(id, kBehaviorStepDropLoad);
            return kBehaviorStatusRunning;
        }
        load->SetStoredResource(actorRow, resource);
    }
    // Without stages there is nothing to wear down, so the target is felled at the first stroke.
    if (constitution == nullptr || constitution->GetStageCount() == 0)
    {
        SetStepState(id, kBehaviorStepDisable);
        return kBehaviorStatusRunning;
    }
    const float tool = GetHeldToolValue(actor, actorRow, kComponentKindToolChop);
    // Negative, as it is taken away. With tool value 1 and a resource of weight 2 the step is 2 *
    // -0.05 / 2 = -0.05; the same tool without a resource gives 2 * -1/60 = -1/30.
    const float step = resource != nullptr ? (tool + 1.0f) * kChopWeightStroke / resource->GetWeight()
                                           : (tool + 1.0f) * kChopPlainStroke;
    const float speed = static_cast<float>(GetGameSpeedSetting());
    const float remaining = constitution->GetRemainingAmount(row);
    // The larger of two negative numbers is the smaller removal, so a stroke cannot take more than
    // remains: at speed setting 1 a step of -0.05 becomes -0.1, but with 0.03 left only -0.03 is
    // asked for.
    float amount = std::max((speed + 1.0f) * step, -remaining);
    float room = FLT_MAX;
    if (resource != nullptr)
    {
        // Only what the load takes leaves the target: the rest stays on the tree.
        room = std::max(load->GetRoomFor(actorRow, resource), 0.0f);
        // An empty load without room cannot be helped by dropping it, so the job ends here instead
        // of going back and forth. With goods in the load the full test below sends the worker to
        // put them down.
        if (room <= 0.0f && load->GetAmount(actorRow) <= 0.0f)
            return kBehaviorStatusNotPossible;
        amount = std::max(amount, -room);
    }
    // The load receives what the target reports as taken, not what was asked for, so the two stay
    // in balance.
    const float taken = amount < 0.0f ? constitution->AddProgress(row, amount) : 0.0f;
    if (resource != nullptr && taken < 0.0f)
        load->AddResource(actorRow, -taken, 0.0f);
    // Nothing left and nothing taken means used up even if the level has not sunk below the limit.
    // The room test keeps a stroke that was stopped by a full load from counting as one.
    const bool usedUp = !(remaining > 0.0f) && !(taken < 0.0f) && room > 0.0f;
    // Tested before the full load: a last stroke that fills the load still fells the target, and
    // the worker keeps what it carries.
    if (constitution->GetLevel(row) < kChopUsedUpLevel || usedUp)
        SetStepState(id, kBehaviorStepDisable);
    else if (load != nullptr && load->IsFull(actorRow))
        SetStepState(id, kBehaviorStepDropLoad);
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorChop::PlayChop(CEntity& actor, uint16_t actorRow)
{
    if (auto* sequence = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        StartSequenceBehavior(*sequence, actor, actorRow, CName(u"Chop"), kNoInstanceHandle);
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorChop::BeginFall(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t target)
{
    CEntity* entity = ResolveLiveInstanceEntity(target);
    if (entity == nullptr)
        return kBehaviorStatusNotPossible;
    const uint16_t row = HandleInstanceId(target);
    const CHandle keep(GetHandle());
    // An effect left from an earlier fall of this instance is released before its slot is filled
    // again.
    m_Effects.Release(id);
    if (CComponentEffect* effects = GetEntityEffect(*entity))
        m_Effects.Set(id, effects->PlayEffect(row, CName(u"Stump"), true, 0.0f));
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return kBehaviorStatusFailed;
    // Playing the effect may have ended the target, so it is resolved again before its visual is
    // used.
    CComponent3D* visual = ResolveLiveInstanceEntity(target) != nullptr ? GetEntityVisual(*entity) : nullptr;
    // The fall is measured from here, so the start must be stored before the instance joins the
    // active list. Without a visual the marker value ends the fall at its first frame.
    if (id < m_StartHeights.size())
        m_StartHeights[id] = visual != nullptr ? visual->GetHeightAboveGround(row) : kNoHeightAboveGround;
    AddActive(id);
    SetStepState(id, kBehaviorStepWait);
    if (auto* stand = FindBehaviorEntity<CEntityBehaviorStand>())
        StartStandBehavior(*stand, actor, actorRow, 0.0f, 0);
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorChop::Fell(uint16_t id, uint32_t target)
{
    // Taken off the list first, so no frame step sinks a target that is being replaced.
    RemoveActive(id);
    CEntity* entity = ResolveLiveInstanceEntity(target);
    if (entity == nullptr)
    {
        SetService(id, kNoInstanceHandle);
        return kBehaviorStatusNotPossible;
    }
    // The successor is looked up while the target still has its place in the node tree, and the
    // service is given up before the instance behind it is destroyed. A null successor means
    // nothing takes the target's place.
    CEntity* successor = FindStumpSuccessor(*entity);
    SetService(id, kNoInstanceHandle);
    entity->DestroyInstance(HandleInstanceId(target), successor, nullptr);
    return kBehaviorStatusDone;
}

CEntity* CEntityBehaviorChop::FindStumpSuccessor(CEntity& target)
{
    static const CName stumpName(u"Stump");
    static const CName entityName(u"Entity");
    static const CName fileType(u"Group:File");
    CNode* parent = target.GetParent();
    // A stump is felled without a successor of its own.
    if (parent == nullptr || parent->GetNameKey() == stumpName)
        return nullptr;
    for (CNode* at = parent; at != nullptr; at = at->GetParent())
    {
        CNodeType* type = at->GetNodeType();
        if (type == nullptr || !(type->GetName() == fileType))
            continue;
        // The nearest file group decides: if it has no stump, the search ends with null and does
        // not go on to groups further up.
        CNode* stump = at->FindChild(stumpName).As<CNode>();
        return stump != nullptr ? stump->FindChild(entityName).As<CEntity>() : nullptr;
    }
    return nullptr;
}

// ---- Cancel and the fall ------------------------------------------------------------------------

bool CEntityBehaviorChop::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (IsActive(id))
    {
        // The fall ends first; the frame step then asks the actor to think, which asks again.
        SetStepState(id, kBehaviorStepCancel);
        return false;
    }
    switch (GetStepState(id))
    {
    case kBehaviorStepMoveAround:
        SetStepState(id, kBehaviorStepDone);
        // The update runs the final state and fells the target at once. Its answer does not
        // matter, as the cancel is complete either way.
        Update(id, actor, actorRow);
        return true;
    case kBehaviorStepDone:
    case kBehaviorStepCancel:
    {
        // A fall that ended during the cancel still leaves its stump.
        const uint32_t target = GetStoredService(id);
        if (ResolveLiveInstanceEntity(target) != nullptr)
            Fell(id, target);
        return true;
    }
    default:
        return true;
    }
}

void CEntityBehaviorChop::Step(uint16_t id, CEntity*, uint16_t)
{
    StepFallingInstance(id, GetFrameDelta());
}

void CEntityBehaviorChop::StepFalling(float seconds)
{
    // A copy: an ended fall makes its actor think, which may end other instances.
    const std::vector<uint16_t> falling = GetActiveList();
    const CHandle keep(GetHandle());
    for (uint16_t id : falling)
    {
        if (!keep.IsAlive())
            return;
        if (IsActive(id))
            StepFallingInstance(id, seconds);
    }
}

bool CEntityBehaviorChop::StepFallingInstance(uint16_t id, float seconds)
{
    const uint32_t target = GetStoredService(id);
    if (CEntity* entity = ResolveLiveInstanceEntity(target))
    {
        const uint16_t row = HandleInstanceId(target);
        CComponent3D* visual = GetEntityVisual(*entity);
        const float height = ChopTargetHeight(*entity, row);
        const float y = visual != nullptr ? visual->GetHeightAboveGround(row) : kNoHeightAboveGround;
        const float start = GetStartHeight(id);
        // The fall covers one target height: from a start of 0, a target of height 4 sinks until
        // it is at -4 or lower, about 1.6 seconds at 2.5 units a second. A valid y also proves
        // that the visual exists.
        if (y != kNoHeightAboveGround && y > start - height)
        {
            // A zero, negative or non-finite frame length moves nothing but keeps the instance
            // falling.
            const float drop = std::isfinite(seconds) && seconds > 0.0f ? kChopFallSpeed * seconds : 0.0f;
            visual->SetHeightAboveGround(row, y - drop);
            return true;
        }
    }
    // Reached at the bottom, without a visual and when the target is gone. The instance leaves the
    // list before the actor thinks, because Cancel refuses to finish while it is active.
    RemoveActive(id);
    // A cancel asked for during the fall keeps its state, so the repeated Cancel does the felling;
    // otherwise the next Update does.
    if (GetStepState(id) != kBehaviorStepCancel)
        SetStepState(id, kBehaviorStepDone);
    RethinkActor(id);
    return false;
}

uint32_t StartChopForTask(CEntityTaskChop& task, uint16_t id, CEntity& worker, uint16_t row)
{
    auto* chop = FindBehaviorEntity<CEntityBehaviorChop>();
    // The job must still be live, since its target is read for the start.
    if (chop == nullptr || !task.IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return chop->Start(worker, row, task.GetTarget(id));
}
