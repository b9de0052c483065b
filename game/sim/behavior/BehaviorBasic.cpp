#include "game/sim/behavior/BehaviorBasic.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Sequence.h"

#include <cfloat>
#include <cmath>

namespace
{
/// The default capacities of the three kinds.
constexpr uint32_t kStandCountLimit = 1024;
constexpr uint32_t kWaitCountLimit = 1024;
constexpr uint32_t kDestroyCountLimit = 256;
/// The category of the location components (whether a dying row stands on the map).
constexpr uint32_t kBasicLocationCategory = 20;

/// The rows of a per-instance float or byte vector, sized with the entity.
template <class T>
void SizeBasicRows(uint32_t code, std::vector<T>& values, uint32_t limit, const T& fill)
{
    if (code == kGameMessageCreate)
        values.assign(limit, fill);
    else if (code == kGameMessageClear)
        values.clear();
}
} // namespace

CBehavior* FindBehaviorOfType(const char16_t* typeName)
{
    static std::vector<std::pair<CName, CHandle>> kept;
    const CName name(typeName);
    for (const auto& [keptName, handle] : kept)
        if (keptName == name)
            if (auto* found = dynamic_cast<CBehavior*>(handle.Get());
                found != nullptr && found->GetEntityTypeId() != kNoEntityTypeId)
                return found;
    for (CEntityBase* entity : GetEntityListEntities())
    {
        auto* found = dynamic_cast<CBehavior*>(entity);
        if (found == nullptr || found->GetNodeType() == nullptr || !(found->GetNodeType()->GetName() == name))
            continue;
        for (auto& [keptName, handle] : kept)
            if (keptName == name)
            {
                handle = found->GetHandle();
                return found;
            }
        kept.emplace_back(name, found->GetHandle());
        return found;
    }
    return nullptr;
}

// ---- Stand ------------------------------------------------------------------------------------------

CEntityBehaviorStand::CEntityBehaviorStand(const char16_t* name) : CBehavior(name, kStandCountLimit) {}

void CEntityBehaviorStand::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    SizeBasicRows(code, m_Left, limit, 0.0f);
    SizeBasicRows<uint8_t>(code, m_Flags, limit, 0);
    if (code == kGameMessageMinute)
    {
        for (uint16_t id : GetUsedIds())
            if (id < m_Left.size())
                m_Left[id] -= 1.0f;
    }
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector32(*writer, m_Left) && WriteCompressedVector8(*writer, m_Flags);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Left.assign(limit, 0.0f);
        m_Flags.assign(limit, 0);
        if (!ReadCompressedVector32(*reader, m_Left, limit) || !ReadCompressedVector8(*reader, m_Flags, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved stands are damaged", GetPathText().c_str());
            m_Left.assign(limit, 0.0f);
            m_Flags.assign(limit, 0);
            ReportSavedGameReadFailure();
        }
        m_Left.resize(limit, 0.0f);
        m_Flags.resize(limit, 0);
    }
}

void CEntityBehaviorStand::SetRequest(uint16_t id, float duration, uint8_t flag)
{
    if (id >= m_Left.size() || GetStepState(id) != kBehaviorStepTodo)
        return;
    m_Left[id] = std::isfinite(duration) ? duration : FLT_MAX;
    m_Flags[id] = flag;
}

BehaviorStatus CEntityBehaviorStand::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || id >= m_Left.size())
        return kBehaviorStatusFailed;
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepEnabled);
    if (!(m_Left[id] > 0.0f))
        return kBehaviorStatusDone;
    // The figure plays "Stand" while it stands; without the sequence it stands all the same.
    if (auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
        StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Stand"), kNoInstanceHandle);
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorStand::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Wait -------------------------------------------------------------------------------------------

CEntityBehaviorWait::CEntityBehaviorWait(const char16_t* name) : CBehavior(name, kWaitCountLimit) {}

void CEntityBehaviorWait::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    SizeBasicRows(code, m_Records, limit, CWaitRecord{});
    if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector128(*writer, m_Records);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Records.assign(limit, CWaitRecord{});
        if (!ReadCompressedVector128(*reader, m_Records, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved waits are damaged", GetPathText().c_str());
            m_Records.assign(limit, CWaitRecord{});
            ReportSavedGameReadFailure();
        }
        m_Records.resize(limit);
    }
}

void CEntityBehaviorWait::SetRecord(uint16_t id, const CWaitRecord& record)
{
    if (id < m_Records.size())
        m_Records[id] = record;
}

BehaviorStatus CEntityBehaviorWait::Update(uint16_t id, CEntity* actor, uint16_t)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    // Waiting is all it does: it ends when its parent stops issuing it.
    SetStepState(id, kBehaviorStepWait);
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorWait::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Destroy ----------------------------------------------------------------------------------------

CEntityBehaviorDestroy::CEntityBehaviorDestroy(const char16_t* name) : CBehavior(name, kDestroyCountLimit) {}

BehaviorStatus CEntityBehaviorDestroy::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentActor* component = FindActor(actor);
    if (actor == nullptr || component == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepMoveAround);
    if (GetStepState(id) == kBehaviorStepMoveAround)
    {
        // Out of the way first; the walk aside answers at once until movement exists.
        BehaviorStatus moved = kBehaviorStatusNotPossible;
        if (auto* around = FindBehaviorOfType(u"Entity:Behavior:MoveAround"))
        {
            const uint16_t walk = component->FindOrCreateBehavior(actorRow, *around, kStandRequestKey);
            if (walk != kNoInstanceId)
                moved = component->RunBehavior(actorRow, *around, walk, kStandRequestKey);
        }
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (moved == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        SetStepState(id, kBehaviorStepEnable);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        BehaviorStatus played = kBehaviorStatusNotPossible;
        if (auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Once"))
            played = static_cast<BehaviorStatus>(
                StartSequenceBehavior(*sequence, *actor, actorRow,
                                      CName(component->GetDeathCause(actorRow).c_str(),
                                            static_cast<int32_t>(component->GetDeathCause(actorRow).size())),
                                      kNoInstanceHandle));
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (played == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        // The next simulation step lets the row go: not inside the think that runs this.
        SetStepState(id, kBehaviorStepDone);
        AddActive(id);
    }
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorDestroy::Cancel(uint16_t, CEntity*, uint16_t)
{
    return false;
}

void CEntityBehaviorDestroy::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (GetStepState(id) != kBehaviorStepDone)
        return;
    RemoveActive(id);
    CComponentActor* component = FindActor(actor);
    if (actor == nullptr || component == nullptr || !actor->IsInstanceLive(actorRow))
        return;
    CEntity* successor = ResolveInstanceEntity(component->GetDeathSuccessor(actorRow));
    // An unplaced row (inside a container) leaves nothing behind, unless it is an animal.
    const auto* placement = dynamic_cast<const CInstancePlacement*>(actor->GetComponent(kBasicLocationCategory));
    if (placement != nullptr && !placement->IsPlaced(actorRow) && actor->GetKind() != kEntityKindAnimal)
        successor = nullptr;
    // Without a cause the pool destroys at once; the row's 41 takes this instance with it.
    actor->DestroyInstance(actorRow, successor, nullptr);
}

// ---- Starters ---------------------------------------------------------------------------------------

BehaviorStatus StartStandBehavior(CBehavior& stand, CEntity& actor, uint16_t row, float duration, uint8_t flag)
{
    CComponentActor* component = FindActor(&actor);
    const uint16_t id =
        component != nullptr ? component->FindOrCreateBehavior(row, stand, kStandRequestKey) : kNoInstanceId;
    if (id == kNoInstanceId)
    {
        if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
            return StartWaitBehavior(*wait, actor, row, CWaitRecord{});
        return kBehaviorStatusNotPossible;
    }
    if (auto* basic = dynamic_cast<CEntityBehaviorStand*>(&stand))
        basic->SetRequest(id, duration, flag);
    return component->RunBehavior(row, stand, id, kStandRequestKey);
}

BehaviorStatus StartWaitBehavior(CBehavior& wait, CEntity& actor, uint16_t row, const CWaitRecord& record)
{
    const uint64_t key = WaitRequestKey(record.a, record.b, record.c, record.d);
    CComponentActor* component = FindActor(&actor);
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, wait, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusFailed;
    if (auto* basic = dynamic_cast<CEntityBehaviorWait*>(&wait))
        basic->SetRecord(id, record);
    return component->RunBehavior(row, wait, id, key);
}
