#include "game/sim/behavior/Pick.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The resource component kind the pick-ups look for; 0 any.
uint32_t g_PickWantedKind = 0;
/// The pick-up's request key on the actor's stack.
constexpr uint64_t kPickRequestKey = 0;

/// The live store instance a handle names, with its storage; null when there is none.
CComponentStock* PickStoreOf(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    if (entity == nullptr || !IsInstanceHandle(handle) || !entity->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    return FindStorage(entity);
}
} // namespace

CEntityBehaviorPickLoad::CEntityBehaviorPickLoad(const char16_t* name) : CBehaviorPick(name, 256), m_Storages(this) {}

uint32_t CEntityBehaviorPickLoad::GetServiceKind()
{
    return kComponentKindServiceLoad;
}

void CEntityBehaviorPickLoad::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Storages.OnEvent(code, payload);
        m_Amounts.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_Storages.OnEvent(code, payload);
        m_Amounts.clear();
        break;
    case kGameMessageRead:
        // A save from before this entity's record: the pool's handling starts it afresh (1).
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            m_Storages.OnEvent(code, payload);
            m_Amounts.clear();
            if (!ReadCompressedVector32(*reader, m_Amounts, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved pick-ups are damaged; none has a store", GetPathText().c_str());
                m_Storages.Values().assign(limit, kNoInstanceHandle);
                m_Amounts.clear();
                ReportSavedGameReadFailure();
            }
            for (float& amount : m_Amounts)
                if (std::isnan(amount) || amount < 0.0f)
                    amount = 0.0f;
            m_Amounts.resize(limit, 0.0f);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            m_Storages.OnEvent(code, payload);
            WriteCompressedVector32(*writer, m_Amounts);
        }
        break;
    default:
        break;
    }
    CBehaviorPick::OnEvent(code, payload, argument);
}

bool CEntityBehaviorPickLoad::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Amounts.size())
    {
        m_Storages.SetLink(id, kNoInstanceHandle);
        m_Amounts[id] = kPickAllAmount;
    }
    m_Storages.OnInstanceMessage(id, code, argument);
    return CBehaviorPick::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorPickLoad::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return m_Storages.Get(id);
}

void CEntityBehaviorPickLoad::SetRequest(uint16_t id, uint32_t storageHandle, float amount)
{
    if (id >= m_Amounts.size() || !IsInstanceLive(id))
        return;
    m_Storages.SetLink(id, storageHandle);
    m_Amounts[id] = std::isnan(amount) || amount < 0.0f ? 0.0f : amount;
    SetStepState(id, kBehaviorStepTodo);
}

uint32_t CEntityBehaviorPickLoad::GetStorage(uint16_t id) const
{
    return m_Storages.Get(id);
}

float CEntityBehaviorPickLoad::GetRequestedAmount(uint16_t id) const
{
    return id < m_Amounts.size() ? m_Amounts[id] : 0.0f;
}

void CEntityBehaviorPickLoad::SetWantedKind(uint32_t componentKind)
{
    g_PickWantedKind = componentKind;
}

uint32_t CEntityBehaviorPickLoad::GetWantedKind()
{
    return g_PickWantedKind;
}

bool CEntityBehaviorPickLoad::Filter(CEntity& candidate, uint16_t instance)
{
    CComponentStock* stock = ::FindStorage(&candidate);
    if (stock == nullptr || candidate.GetComponentOfKind(kComponentKindServiceLoad) == nullptr ||
        !(stock->GetAmount(instance) > 0.0f))
        return false;
    CEntityResource* resource = stock->GetStoredResource(instance);
    return resource != nullptr && (g_PickWantedKind == 0 || resource->GetComponentOfKind(g_PickWantedKind) != nullptr);
}

float CEntityBehaviorPickLoad::Score(CEntity& requester, uint16_t row, CEntity& candidate, uint16_t instance)
{
    const float value = GetServiceScoreFor(candidate, instance, requester, row, kComponentKindServiceLoad);
    if (!(value > 0.0f))
        return 0.0f;
    // The nearest of equal stores wins; one whose distance is unknown still counts, last.
    const float distanceSquared = GetPlacedDistanceSquared(requester, row, candidate, instance);
    const float distance = distanceSquared < FLT_MAX ? std::sqrt(distanceSquared) : 1e6f;
    return value / (1.0f + distance);
}

uint32_t CEntityBehaviorPickLoad::FindStore(CEntity& actor, uint16_t row)
{
    return FindBestServiceInstance(actor, row, kComponentKindServiceLoad, &CEntityBehaviorPickLoad::Filter,
                                   [&actor, row](CEntity& candidate, uint16_t instance) {
                                       return Score(actor, row, candidate, instance);
                                   });
}

uint16_t CEntityBehaviorPickLoad::FindOrCreateFor(CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    return component != nullptr ? component->FindOrCreateBehavior(row, *this, kPickRequestKey) : kNoInstanceId;
}

BehaviorStatus CEntityBehaviorPickLoad::Run(CEntity& actor, uint16_t row, uint16_t id)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, *this, id, kPickRequestKey);
}

float CEntityBehaviorPickLoad::Transfer(uint32_t storage, CEntity& carrier, uint16_t row, float amount)
{
    CComponentStock* store = PickStoreOf(storage);
    CComponentStock* carried = ::FindStorage(&carrier);
    if (store == nullptr || carried == nullptr || store == carried || !(amount > 0.0f))
        return 0.0f;
    const uint16_t storeId = HandleInstanceId(storage);
    CEntityResource* resource = store->GetStoredResource(storeId);
    if (resource == nullptr)
        return 0.0f;
    const float room = carried->GetRoomFor(row, resource);
    // The goods keep their age on the way.
    const float decay = store->GetDecay(storeId);
    const float taken = store->Remove(storeId, std::min({amount, store->GetAmount(storeId), room}));
    const float put = carried->Add(row, resource, taken, decay);
    // What the carrier refused (another resource in hand) goes back where it came from.
    if (put < taken)
        store->Add(storeId, resource, taken - put, decay);
    return put;
}

BehaviorStatus CEntityBehaviorPickLoad::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || ::FindStorage(actor) == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    uint32_t storage = m_Storages.Get(id);
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        if (PickStoreOf(storage) == nullptr)
        {
            storage = FindStore(*actor, actorRow);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            m_Storages.SetLink(id, storage);
        }
        if (storage == kNoInstanceHandle)
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepMove);
        [[fallthrough]];
    case kBehaviorStepMove:
    {
        if (PickStoreOf(storage) == nullptr)
            return kBehaviorStatusFailed;
        // Without walking at all (a game without Goto) the load is taken where the actor stands.
        if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
        {
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, storage, 0, 2, 0.0f, false, 0.9f);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (walked == kBehaviorStatusRunning)
                return walked;
            if (walked != kBehaviorStatusDone)
                return kBehaviorStatusFailed;
        }
        SetStepState(id, kBehaviorStepEnable);
        [[fallthrough]];
    }
    case kBehaviorStepEnable:
    {
        // The store's place is held only for the transfer: a refusal (another people's store, no
        // free place) ends the pick-up.
        if (PickStoreOf(storage) == nullptr || SetService(id, storage) != storage)
            return kBehaviorStatusFailed;
        const float moved = Transfer(storage, *actor, actorRow, GetRequestedAmount(id));
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        SetService(id, kNoInstanceHandle);
        SetStepState(id, kBehaviorStepDone);
        return moved > 0.0f ? kBehaviorStatusDone : kBehaviorStatusFailed;
    }
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

bool CEntityBehaviorPickLoad::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}
