#include "game/sim/creature/Stamina.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The category of the location components.
constexpr uint32_t kStaminaLocationCategory = 20;

/// The best value that every rest service shares.
float g_RestBestValue = 0.0f;

/// The daylight of the local map; a game without one counts as dark.
float StaminaDaylight()
{
    CEntityLocal* map = GetEntityLocal();
    return map != nullptr ? map->GetDaylight() : 0.0f;
}

/// Whether the actor row stands on the map (not inside a container); an actor without a
/// location stands nowhere and rests where it is.
bool IsActorPlaced(CEntity& actor, uint16_t row)
{
    auto* placement = dynamic_cast<CInstancePlacement*>(actor.GetComponent(kStaminaLocationCategory));
    return placement != nullptr && placement->IsPlaced(row);
}

/// The best rest place for the requester: over the entities with a rest service, the first usable
/// instance that accepts the requester with a strictly higher value above 0; -1 when none. Rest
/// places come with the buildings, so this is a plain look through the live instances.
uint32_t FindBestRestPlace(uint32_t requester)
{
    uint32_t best = kNoInstanceHandle;
    float bestScore = 0.0f;
    for (const CHandle& handle : GetEntityList())
    {
        CEntityBase* base = handle.As<CEntityBase>();
        CEntity* entity = base != nullptr ? base->AsInstanceEntity() : nullptr;
        auto* service =
            entity != nullptr ? FindComponentAs<CComponentService>(entity, kComponentKindServiceRest) : nullptr;
        if (service == nullptr)
            continue;
        const std::vector<uint16_t> ids = entity->GetUsedIds();
        for (const uint16_t id : ids)
        {
            if (!service->IsUsable(id) || !service->Accept(id, requester))
                continue;
            const float score = service->GetEffectiveValue(id);
            if (score > bestScore)
            {
                bestScore = score;
                best = entity->GetInstanceHandle(id);
            }
        }
    }
    return best;
}
} // namespace

// ---- Stamina ------------------------------------------------------------------------------------

CComponentStamina::CComponentStamina() : CComponentAttributeLevel(u"Stamina", kComponentKindStamina, 23) {}

void CComponentStamina::InitializeInstance(uint16_t id, uint32_t)
{
    m_Capacity[id] = 1.0f;
    m_Level[id] = std::clamp(DrawGameRandom(), 0.0f, 1.0f);
}

float CComponentStamina::Consume(uint16_t row, float effort)
{
    if (row >= m_Level.size())
        return 0.0f;
    if (!(m_Level[row] > 0.0f) || !(effort > 0.0f))
        return m_Level[row];
    return Consume(row, effort, StaminaDaylight());
}

float CComponentStamina::Consume(uint16_t row, float effort, float daylight)
{
    if (row >= m_Level.size())
        return 0.0f;
    float& level = m_Level[row];
    if (!(level > 0.0f) || !(effort > 0.0f))
        return level;
    const float c = std::max(GetEffectiveScale() * GetRawCapacity(row), 0.0f);
    if (!(c > 0.0f))
        return level;
    // Work in the dark costs up to a quarter more.
    const float dark = std::max(0.25f - (std::isfinite(daylight) ? daylight : 0.0f), 0.0f);
    const float next = level - (1.0f + dark) * effort / c;
    level = std::isfinite(next) ? std::clamp(next, 0.0f, 1.0f) : 0.0f;
    return level;
}

void CComponentStamina::Recover(uint16_t row, float factor)
{
    if (row >= m_Level.size() || !std::isfinite(factor))
        return;
    float& level = m_Level[row];
    if (!(level < 1.0f))
        return;
    // The more energy is left, the faster it comes back: from 0 at a tenth of the full rate.
    level = std::clamp(level + 0.25f * factor * std::min(level + 0.1f, 1.0f), 0.0f, 1.0f);
}

void CComponentStamina::SetLevel(uint16_t row, float level)
{
    if (row < m_Level.size() && std::isfinite(level))
        m_Level[row] = std::clamp(level, 0.0f, 1.0f);
}

// ---- Rest places --------------------------------------------------------------------------------

CComponentServiceRest::CComponentServiceRest() : CComponentService(u"Rest", kComponentKindServiceRest) {}

bool CComponentServiceRest::OnPropertyChanged(CProperty* property)
{
    const bool handled = CComponentService::OnPropertyChanged(property);
    if (property == &ScaleProperty())
        g_RestBestValue = std::max(g_RestBestValue, GetScale());
    return handled;
}

float CComponentServiceRest::GetBestValue()
{
    return g_RestBestValue;
}

// ---- The rest behaviour -------------------------------------------------------------------------

CEntityBehaviorStamina::CEntityBehaviorStamina(const char16_t* name) : CBehaviorService(name, 512) {}

void CEntityBehaviorStamina::SetRequest(float target, bool seek)
{
    m_RequestTarget = target;
    m_RequestSeek = seek;
}

bool CEntityBehaviorStamina::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus CEntityBehaviorStamina::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina);
    if (stamina == nullptr)
        return kBehaviorStatusDone;
    const CHandle keep(GetHandle());
    // A place that no longer takes the resting is given up.
    uint32_t place = GetService(id);
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        if (!(m_RequestTarget > stamina->GetLevel(actorRow)))
            return kBehaviorStatusDone;
        if (m_RequestSeek)
        {
            // With no rest place to be had the search would end in failure one think later, after
            // the wait had stopped the person for a minute; idle people would stand every other
            // minute. The caller goes on at once instead.
            if (IsActorPlaced(*actor, actorRow) &&
                FindBestRestPlace(actor->GetInstanceHandle(actorRow)) == kNoInstanceHandle)
            {
                SetStepState(id, kBehaviorStepMoveAround);
                return kBehaviorStatusFailed;
            }
            SetStepState(id, kBehaviorStepSearch);
            // A zero wait makes the actor stop what it did while the search follows next think.
            if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
            return kBehaviorStatusRunning;
        }
        SetStepState(id, kBehaviorStepEnable);
        break;
    case kBehaviorStepSearch:
    {
        const uint32_t found = FindBestRestPlace(actor->GetInstanceHandle(actorRow));
        if (!IsActorPlaced(*actor, actorRow))
        {
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        if (found == kNoInstanceHandle)
        {
            SetStepState(id, kBehaviorStepMoveAround);
            return kBehaviorStatusFailed;
        }
        place = SetService(id, found);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepDropLoad);
        [[fallthrough]];
    }
    case kBehaviorStepDropLoad:
        if (GetStepState(id) == kBehaviorStepDropLoad)
        {
            // Whatever is carried is put down first; a drop that answers anything but Running is
            // over (done, or nothing was carried).
            const uint32_t dropped = DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if ((dropped & 0xFFu) == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
        }
        [[fallthrough]];
    case kBehaviorStepMove:
        if (GetStepState(id) == kBehaviorStepMove)
        {
            if (place != kNoInstanceHandle)
            {
                const BehaviorStatus walked = WalkToPlace(*actor, actorRow, place);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                if (walked != kBehaviorStatusDone)
                    return walked;
            }
            SetStepState(id, kBehaviorStepEnable);
        }
        break;
    case kBehaviorStepEnable:
    case kBehaviorStepEnabled:
        break;
    default:
        return kBehaviorStatusFailed;
    }
    const uint8_t state = GetStepState(id);
    if (state != kBehaviorStepEnable && state != kBehaviorStepEnabled)
        return kBehaviorStatusFailed;
    if (!(stamina->GetLevel(actorRow) < 1.0f))
        return kBehaviorStatusDone;
    if (state == kBehaviorStepEnabled)
        stamina->Recover(actorRow, place == kNoInstanceHandle ? 1.0f : 0.1f);
    auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop");
    if (sequence == nullptr)
        return kBehaviorStatusFailed;
    const BehaviorStatus shown = StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Rest"), place);
    if (!keep.IsAlive())
        return kBehaviorStatusFailed;
    // A loop that ended at once found no animation to play: the rest goes on unseen.
    if (shown == kBehaviorStatusNotPossible || shown == kBehaviorStatusFailed)
        return kBehaviorStatusFailed;
    SetStepState(id, kBehaviorStepEnabled);
    return kBehaviorStatusRunning;
}

// ---- Starting a rest ------------------------------------------------------------------------------

uint64_t StaminaRequestKey(float target)
{
    return SaturateToU64(target * 1000.0f + 0.5f);
}

BehaviorStatus StartStaminaBehavior(CBehavior& behavior, CEntity& actor, uint16_t row, float target, bool seek)
{
    if (actor.GetComponentOfKind(kComponentKindStamina) == nullptr)
        return kBehaviorStatusDone;
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    const uint64_t key = StaminaRequestKey(target);
    const CHandle keep(behavior.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, behavior, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    if (auto* rest = dynamic_cast<CEntityBehaviorStamina*>(&behavior))
        rest->SetRequest(target, seek);
    return component->RunBehavior(row, behavior, id, key);
}

BehaviorStatus RestInPlace(CEntity& actor, uint16_t row, float target)
{
    auto* rest = FindBehaviorEntity<CEntityBehaviorStamina>();
    return rest != nullptr ? StartStaminaBehavior(*rest, actor, row, target, false) : kBehaviorStatusDone;
}

BehaviorStatus CEntityBehaviorStamina::WalkToPlace(CEntity& actor, uint16_t row, uint32_t place)
{
    // Without walking at all (a game without Goto) the rest begins where the person stands.
    auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
    if (walk == nullptr)
        return kBehaviorStatusDone;
    return StartGotoEntity(*walk, actor, row, place, 0, 0, 0.0f, true, 0.9f);
}
