/*
 * Decides whether a processing place can be used and how a worker scores there. Usability runs
 * from the instance through its owner handle to that owner's storage, which must be a processing
 * store with a product set. Scoring looks at the requester's attributes and the base service
 * score, not at the store.
 */
#include "game/sim/service/ServiceProcess.h"

#include "game/sim/creature/Attribute.h"
#include "game/sim/service/Storage.h"

namespace
{
float ProcessWorkerAttribute(CEntity& entity, uint16_t row, uint32_t kind, bool ratio, bool& found)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    // Tells a missing attribute apart from a real value of 1.
    found = attribute != nullptr;
    if (attribute == nullptr)
        return 1.0f;
    return ratio ? attribute->GetRatio(row) : attribute->GetEffectiveValue(row);
}
} // namespace

CComponentStorageProcess* CComponentProcess::FindBatchStore(uint16_t id, uint16_t& row)
{
    row = kNoInstanceId;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return nullptr;
    const uint32_t handle = owner->GetOwnerHandle(id);
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    if (entity == nullptr || !entity->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    auto* store = dynamic_cast<CComponentStorageProcess*>(FindStorage(entity));
    // Set only with a store, so row stays kNoInstanceId whenever null is returned.
    if (store != nullptr)
        row = HandleInstanceId(handle);
    return store;
}

bool CComponentProcess::IsUsable(uint16_t id)
{
    uint16_t row = kNoInstanceId;
    CComponentStorageProcess* store = FindBatchStore(id, row);
    return store != nullptr && store->GetProduct(row) != nullptr && CComponentService::IsUsable(id);
}

float CComponentProcess::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    bool found = false;
    // The call writes found, so it must stay left of the test that reads it. A Fitness of exactly
    // 0.5 passes.
    if (ProcessWorkerAttribute(requester, requesterRow, kComponentKindFitness, false, found) < kProcessMinimumFitness &&
        found)
        return 0.0f;
    if (ProcessWorkerAttribute(requester, requesterRow, kComponentKindHeight, true, found) < kProcessMinimumHeight && found)
        return 0.0f;
    // A Skill of 2 adds 5 to the service score; a worker without Skill counts as 1 and adds 2.5.
    const float skill = ProcessWorkerAttribute(requester, requesterRow, kComponentKindSkill, false, found);
    return CComponentService::GetScore(id, requester, requesterRow) + kProcessSkillWeight * skill;
}
