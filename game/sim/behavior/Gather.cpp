/*
 * Takes goods from a source into the worker's load portion by portion, with steps to put down
 * tools and other goods, walk up and rest. Each pass of Update confirms the source and its goods,
 * acts on the step state and then either takes one portion or starts the work animation; a portion
 * is taken in a later update than the walk before it. An optional target amount per instance,
 * saved with the game, decides when the work is done and lets the worker look for another source.
 * That search gets its criteria through a shared slot, filled just before its callbacks run.
 */
#include "game/sim/behavior/Gather.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Returned by StartFor when no behaviour instance can be had (low byte: NotPossible).
constexpr uint32_t kGatherNoInstance = 0xFF03;
/// The passes of one update through the step states; each pass either returns or moves the state
/// on, so a round that comes back to where it began waits for the next think.
constexpr uint32_t kGatherUpdatePasses = 16;
/// A candidate source that covers less than this share of what is still wanted is not worth it.
constexpr float kGatherSourceShare = 0.05f;

/// What the new-source search compares candidates with: the resource the load held when the
/// update began and how much is still wanted. Filled right before the search.
struct CGatherSearchSlots
{
    // Null matches no candidate, so a worker whose load named no resource at the start of the
    // update finds no new source.
    CEntityResource* resource = nullptr;
    // The score divides by this, so it must be above 0 when the search starts.
    float wanted = 0.0f;
};
// The search callbacks receive only candidates and the requester, so what they compare with has to
// reach them through this slot.
CGatherSearchSlots g_GatherSearch;

/// The effective value of an attribute of the actor row; 1 without the component.
float GatherAttribute(CEntity& actor, uint16_t row, uint32_t kind)
{
    // A missing component counts as 1, but a present one with a negative or NaN value counts as 0,
    // which makes the portion 0 as well.
    auto* attribute = FindComponentAs<CComponentAttribute>(&actor, kind);
    if (attribute == nullptr)
        return 1.0f;
    const float value = attribute->GetEffectiveValue(row);
    return value > 0.0f ? value : 0.0f;
}

/// What one portion can hold at most before the game's speed: 0.1 x Skill for goods of weight
/// exactly 1, Fitness / weight for heavier goods, weight x Skill for lighter ones; never above 1.
float GatherRate(CEntity& actor, uint16_t row, CEntityResource& resource)
{
    // With Skill and Fitness at 1, a weight of 1 gives 0.1, a weight of 4 gives 0.25 and a weight
    // of 0.5 gives 0.5. The test is for exactly 1, so goods just above or below it follow a
    // different rule.
    const float weight = resource.GetWeight();
    float rate = 0.0f;
    if (weight == 1.0f)
        rate = 0.1f * GatherAttribute(actor, row, kComponentKindSkill);
    else if (weight > 1.0f)
        rate = GatherAttribute(actor, row, kComponentKindFitness) / weight;
    else
        rate = weight * GatherAttribute(actor, row, kComponentKindSkill);
    if (!(rate > 0.0f))
        return 0.0f;
    // The limit applies before the game speed multiplies the rate, so a portion can still be
    // larger than 1 at higher speeds.
    return std::min(rate, 1.0f);
}

} // namespace

const char16_t* GetGatherAnimation(uint32_t source, CEntity& actor, uint16_t row)
{
    CEntity* entity = ResolveInstanceEntity(source);
    auto* height = entity != nullptr ? FindComponentAs<CComponentAttribute>(entity, kComponentKindHeight) : nullptr;
    if (height == nullptr)
        return u"GatherLow";
    const float own = height->GetEffectiveValue(HandleInstanceId(source));
    auto* worker = FindComponentAs<CComponentAttribute>(&actor, kComponentKindHeight);
    // The source's height is measured against the worker's, or against 1 if the worker has none.
    // For a worker of height 2, a source of 3 gives 1.5 and the high animation, one of 1.5 gives
    // 0.75 and the middle one, and one of 1 gives exactly 0.5 and the low one.
    const float ratio = own / (worker != nullptr ? worker->GetEffectiveValue(row) : 1.0f);
    if (ratio > 1.0f)
        return u"GatherHigh";
    if (ratio > 0.5f)
        return u"Gather";
    return u"GatherLow";
}

namespace
{
/// Whether the load holds goods it cannot take more of here: other goods, or these up to its
/// capacity.
bool IsLoadInTheWay(CComponentStock& load, uint16_t row, CEntityResource* gathered)
{
    // An empty load is never in the way, even if it still names other goods, because the portion
    // step renames it.
    if (!(load.GetAmount(row) > 0.0f))
        return false;
    CEntityResource* held = load.GetStoredResource(row);
    return held != gathered || load.GetAmount(row) >= load.GetUnitCapacity(row);
}
} // namespace

CEntityBehaviorGather::CEntityBehaviorGather(const char16_t* name) : CBehaviorService(name, 512) {}

CEntityBehaviorGather::~CEntityBehaviorGather() = default;

void CEntityBehaviorGather::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base class handles the message first; the count limit is read after that, so the amounts
    // are sized by the limit as it stands then.
    CBehaviorService::OnEvent(code, payload, argument);
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        // One entry per possible instance id, so the amounts can be indexed directly by id.
        m_TargetAmounts.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_TargetAmounts.clear();
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        // Without a reader, or with a save older than the version that introduced the count limit,
        // nothing is read and the amounts stay as they are.
        if (reader == nullptr || GetSavedGameReadVersion() < CountLimitVersionProperty().Get())
            break;
        m_TargetAmounts.clear();
        if (!ReadCompressedVector32(*reader, m_TargetAmounts, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved target amounts are damaged; every gatherer fills its load",
                     GetPathText().c_str());
            // A failed read may have left some entries behind; they are dropped together, and the
            // resize below fills the whole list with 0.
            m_TargetAmounts.clear();
            ReportSavedGameReadFailure();
        }
        // A damaged amount would make every portion test meaningless: it means no target.
        for (float& amount : m_TargetAmounts)
            if (std::isnan(amount) || amount < 0.0f)
                amount = kGatherNoTarget;
        // A shorter saved list is padded, so that every id below the limit has an entry again.
        if (m_TargetAmounts.size() < limit)
            m_TargetAmounts.resize(limit, 0.0f);
        break;
    }
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_TargetAmounts);
        break;
    default:
        break;
    }
}

uint32_t CEntityBehaviorGather::GetTarget(uint16_t id, uint32_t& single)
{
    // The answer names the resource being gathered and not the source, so it stays the same when
    // the worker changes to another source of the same goods. It is empty once the source has no
    // storage or names no resource.
    single = 0;
    const uint32_t source = GetStoredService(id);
    if (source == kNoInstanceHandle)
        return kNoInstanceHandle;
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(source, ownerId);
    CEntityResource* resource = storage != nullptr ? storage->GetStoredResource(ownerId) : nullptr;
    return resource != nullptr ? resource->GetInstanceHandle(kNoInstanceId) : kNoInstanceHandle;
}

bool CEntityBehaviorGather::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}

float CEntityBehaviorGather::GetTargetAmount(uint16_t id) const
{
    // An id outside the list reads as having no target, just as writing to such an id has no
    // effect.
    return id < m_TargetAmounts.size() ? m_TargetAmounts[id] : kGatherNoTarget;
}

void CEntityBehaviorGather::SetTargetAmount(uint16_t id, float amount)
{
    // NaN and negative amounts become "no target" here as they do on loading, so Update never has
    // to compare with them.
    if (id < m_TargetAmounts.size())
        m_TargetAmounts[id] = std::isnan(amount) || amount < 0.0f ? kGatherNoTarget : amount;
}

uint32_t CEntityBehaviorGather::StartFor(CEntity& actor, uint16_t row, uint32_t service)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kGatherNoInstance;
    const uint64_t key = ServiceRequestKey(service);
    const CHandle keep(GetHandle());
    // Creating the instance may run other code, so the behaviour is checked for being alive before
    // its own members are used.
    const uint16_t id = component->FindOrCreateBehavior(row, *this, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kGatherNoInstance;
    // The result is not tested: if the place could not be taken, the first pass of Update finds no
    // source and answers NotPossible.
    SetService(id, service);
    if (!keep.IsAlive())
        return kGatherNoInstance;
    // An instance found under the same key may still hold an amount from an earlier order, which
    // would end this one too soon.
    SetTargetAmount(id, kGatherNoTarget);
    return component->RunBehavior(row, *this, id, key);
}

BehaviorStatus CEntityBehaviorGather::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    CComponentStock* load = FindStorage(actor);
    if (load == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    // Kept from before the loop, because the portion step below may give the load a new resource;
    // the search for another source compares with this earlier one.
    CEntityResource* heldAtEntry = load->GetStoredResource(actorRow);
    const float target = GetTargetAmount(id);
    // The source, its goods and the state of the load are checked anew in every pass, since the
    // step before may have changed them.
    for (uint32_t pass = 0; pass < kGatherUpdatePasses; ++pass)
    {
        // 1. The source must still serve.
        const uint32_t source = GetService(id);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (source == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        // 2. What it holds.
        uint16_t sourceId = kNoInstanceId;
        CComponentStock* store = FindOwnerStorage(source, sourceId);
        if (store == nullptr || !(store->GetAmount(sourceId) > 0.0f))
            return kBehaviorStatusFailed;
        CEntityResource* gathered = store->GetStoredResource(sourceId);
        if (gathered == nullptr)
            return kBehaviorStatusFailed;
        // 3. Goods in the way go down first.
        if (IsLoadInTheWay(*load, actorRow, gathered))
            SetStepState(id, kBehaviorStepDropLoad);

        // Set by the steps that begin a stroke: such a pass skips the portion and only starts the
        // animation, so the work is shown before goods are received.
        bool animate = false;
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropTool);
            [[fallthrough]];
        case kBehaviorStepDropTool:
        {
            const uint32_t dropped = DropAnywhere<CEntityBehaviorDropTool>(*actor, actorRow);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // Only a running drop holds the worker up. If the tool cannot be put down he walks to
            // the source with it.
            if ((dropped & 0xFFu) == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepDropLoad:
        {
            const uint32_t dropped = DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // Stricter than the tool: the load must really be down, so any other answer is
            // returned. A running drop leaves the state here and is continued by the next Update.
            if ((dropped & 0xFFu) != kBehaviorStatusDone)
                return static_cast<BehaviorStatus>(dropped & 0xFFu);
            // A load that says it is down but is still in the way would bring the worker back
            // here for ever.
            if (IsLoadInTheWay(*load, actorRow, gathered))
                return kBehaviorStatusNotPossible;
            // After the load the tool step follows and then the walk, which brings the worker back
            // to the source from wherever the drop led him.
            SetStepState(id, kBehaviorStepDropTool);
            continue;
        }
        case kBehaviorStepMove:
        {
            const BehaviorStatus walked = WalkUpTo(*actor, actorRow, source);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (walked != kBehaviorStatusDone)
                return walked;
            // The state already points to the portion step, which the next Update runs unless the
            // new-walk draw below changes it.
            SetStepState(id, kBehaviorStepEnabled);
            animate = true;
            break;
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            animate = true;
            break;
        case kBehaviorStepEnabled:
            break;
        case kBehaviorStepRest:
        {
            if (const StepStop stop = RestStep(*actor, actorRow, kGatherRestLevel, [&] { return keep.IsAlive(); }))
                return *stop;
            // Resting is followed by a walk, so the worker is at the source again before the next
            // stroke.
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }

        if (!animate)
        {
            // One portion.
            const float carried = load->GetAmount(actorRow);
            if (carried > 0.0f && load->GetStoredResource(actorRow) == gathered &&
                carried >= load->GetUnitCapacity(actorRow))
                return kBehaviorStatusNotPossible;
            // The load is renamed before its room is read and before goods are added, as the add
            // below is not told which resource it receives.
            if (load->GetStoredResource(actorRow) != gathered)
                load->SetStoredResource(actorRow, gathered);
            const float room = load->GetUnitCapacity(actorRow) - load->GetAmount(actorRow);
            // With a rate of 0.1 and a speed setting of 2 the portion is 0.1 * 3 = 0.3. A source
            // holding 0.2 cuts it to 0.2, and a target of 5 with 4.9 in the load cuts it to about
            // 0.1. The load's room does not limit it here; the add reports how much was really
            // accepted.
            float portion = GatherRate(*actor, actorRow, *gathered) * static_cast<float>(GetGameSpeedSetting() + 1);
            portion = std::min(portion, store->GetAmount(sourceId));
            if (target != kGatherNoTarget)
                portion = std::min(portion, std::max(target - load->GetAmount(actorRow), 0.0f));
            if (!(portion > 0.0f))
            {
                // Without a target, a worker who can take nothing more is finished; with one, he
                // is finished only once the load has reached it.
                if (target == kGatherNoTarget || load->GetAmount(actorRow) >= target)
                    return kBehaviorStatusDone;
                if (!(room > 0.0f))
                    return kBehaviorStatusNotPossible;
                g_GatherSearch.resource = heldAtEntry;
                // Above 0 for certain, because a load that had reached the target returned just
                // before.
                g_GatherSearch.wanted = target - load->GetAmount(actorRow);
                const uint32_t found = FindBestServiceInstance(*this, id, &GatherSourceFilter, &GatherSourceScore);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                // The source that gives nothing now cannot be the next one.
                if (found == kNoInstanceHandle || found == source)
                    return kBehaviorStatusNotPossible;
                const uint32_t held = SetService(id, found);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                if (held == kNoInstanceHandle)
                    return kBehaviorStatusNotPossible;
                // The new source is approached from the first step, so the worker puts his tool
                // down if needed and walks there before taking anything.
                SetStepState(id, kBehaviorStepTodo);
                continue;
            }
            // Only what the load receives leaves the source.
            const float taken = load->AddResource(actorRow, portion, store->GetDecay(sourceId));
            if (taken > 0.0f)
                store->DecreaseAmount(sourceId, taken);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // Tested before stamina is spent, so the portion that reaches the target costs the
            // worker nothing.
            if (target != kGatherNoTarget && load->GetAmount(actorRow) >= target)
                return kBehaviorStatusDone;
            if (SpendStrokeStamina(*actor, actorRow, kGatherEffort, kGatherRestLevel))
            {
                SetStepState(id, kBehaviorStepRest);
                // The next pass can begin the rest within this same update, provided the source
                // still holds goods.
                continue;
            }
        }

        // The animation step.
        if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        {
            // The start's answer is ignored: the state is already set for the next portion, which
            // is taken whether or not the animation could play.
            StartSequenceBehavior(*loop, *actor, actorRow, CName(GetGatherAnimation(source, *actor, actorRow)),
                                  kNoInstanceHandle);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
        }
        // Drawn after each stroke, also right after a walk, so the worker may walk again before
        // the next portion is taken.
        if (DrawGameRandom() < kGatherRewalkChance)
            SetStepState(id, kBehaviorStepMove);
        return kBehaviorStatusRunning;
    }
    return kBehaviorStatusRunning;
}

// ---- New-source search ----------------------------------------------------------------------------

bool GatherSourceFilter(CEntity& candidate, uint32_t)
{
    if (candidate.GetComponentOfKind(kComponentKindServiceGather) == nullptr)
        return false;
    CComponentStock* storage = FindStorage(&candidate);
    // Asked with kNoInstanceId, because the filter judges a candidate entity as a whole; amounts
    // of single instances are left to the score.
    return storage != nullptr && g_GatherSearch.resource != nullptr &&
           storage->GetStoredResource(kNoInstanceId) == g_GatherSearch.resource;
}

float GatherSourceScore(CEntity& candidate, uint16_t instance, uint32_t requester)
{
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(candidate.GetInstanceHandle(instance), ownerId);
    const float amount = storage != nullptr ? storage->GetAmount(ownerId) : 0.0f;
    // With 40 still wanted a source needs at least 2 units, since 2 / 40 is 0.05; one with 1.5
    // scores 0. The negated comparison gives 0 for a NaN ratio too.
    if (!(amount / g_GatherSearch.wanted >= kGatherSourceShare))
        return 0.0f;
    // Sources with enough goods are ranked by the general service score alone; a larger amount
    // earns nothing extra here.
    return GetServiceScoreFor(candidate, instance, requester);
}
