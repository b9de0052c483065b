/*
 * Ties a target's "Disband" trait entry and its emptying job to the life of the disband job:
 * creating the job adds both, and its destroyed message takes both away. Both sides use the
 * target's own handle as the key, so the removal finds what the creation stored. A kept handle to
 * this entity is checked after the calls into other entities, before members are used again.
 */
#include "game/sim/work/TaskDisband.h"

#include "game/entity/GameMessages.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/TaskStorage.h"

namespace
{
CEntityTaskEmpty* DisbandKeptEmptyTask()
{
    return GetKeptNodeHandle<CEntityTaskEmpty>().As<CEntityTaskEmpty>();
}
} // namespace

CEntityTrait* CEntityTaskDisband::DisbandTrait()
{
    // A failed lookup leaves an empty handle, so the next call searches again.
    if (auto* trait = m_DisbandTrait.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"Disband"), CName(u"Trait"));
    m_DisbandTrait = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

bool CEntityTaskDisband::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
    {
        const uint32_t target = GetTarget(id);
        if (CEntity* entity = ResolveLiveInstanceEntity(target))
        {
            // The steps below call into other entities, so this entity and the target row are both
            // tested again before the emptying job is cancelled.
            const CHandle keep(GetHandle());
            const uint16_t row = HandleInstanceId(target);
            RemoveTrait(entity, row, DisbandTrait(), target);
            if (CEntityTaskEmpty* empty = DisbandKeptEmptyTask(); empty != nullptr && keep.IsAlive() &&
                                                           entity->IsInstanceLive(row))
                empty->CancelFor(*entity, row, target);
            // With this entity gone, the base class's handling must not run on it.
            if (!keep.IsAlive())
                return false;
        }
    }
    return CTaskTarget::OnInstanceMessage(id, code, argument, second);
}

uint16_t CEntityTaskDisband::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const CHandle keep(GetHandle());
    const uint16_t id = CTaskTarget::CreateFor(owner, ownerRow, key);
    // Without a job nothing may be attached to the target, as no destroyed message would come to
    // take it off again.
    if (id == kNoInstanceId || !keep.IsAlive())
        return id;
    CEntity* entity = ResolveLiveInstanceEntity(key);
    if (entity == nullptr)
        return id;
    const uint16_t row = HandleInstanceId(key);
    if (CEntityTrait* trait = DisbandTrait())
        if (auto* traits = FindComponentAs<CComponentTrait>(entity, kComponentKindTrait))
            traits->SetValue(row, trait, 1.0f, key);
    // Whatever the construction stores goes first.
    if (CEntityTaskEmpty* empty = DisbandKeptEmptyTask(); empty != nullptr && entity->IsInstanceLive(row))
        empty->GetOrCreateFor(*entity, row, key);
    // Attaching the trait or the emptying job may have ended the new job; the caller then gets
    // kNoInstanceId instead of a dead row.
    return keep.IsAlive() && IsInstanceLive(id) ? id : kNoInstanceId;
}

uint8_t CEntityTaskDisband::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* disband = FindBehaviorEntity<CEntityBehaviorDisband>();
    if (disband == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return disband->Start(worker, workerRow, GetTarget(id));
}

bool CEntityTaskDisband::IsTargetUsable(CEntity&, uint16_t, uint32_t target)
{
    CEntity* entity = ResolveLiveInstanceEntity(target);
    if (entity == nullptr)
        return false;
    const auto* flag = dynamic_cast<const CInstanceDisbandFlag*>(entity->GetComponentOfKind(kComponentKindDisband));
    return flag == nullptr || flag->IsDisbandRequested(HandleInstanceId(target));
}
