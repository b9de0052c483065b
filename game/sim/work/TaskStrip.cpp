/*
 * Starts the strip behaviour for a worker, and turns a carcass into a strip job with a blood
 * puddle, checking handles again after the job is made.
 */
#include "game/sim/work/TaskStrip.h"

#include "game/sim/behavior/Strip.h"
#include "game/sim/present/ComponentEffect.h"

#include <cfloat>

uint8_t CEntityTaskStrip::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* strip = FindBehaviorEntity<CEntityBehaviorStrip>();
    if (strip == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return strip->Start(worker, workerRow, GetTarget(id));
}

bool LeaveCarcassForStrip(const CHandle& keep, uint32_t owner, uint32_t carcass)
{
    CEntity* carcassEntity = ResolveLiveInstanceEntity(carcass);
    if (carcassEntity == nullptr)
        return keep.IsAlive();
    // Taken before the job is made, so that carcassEntity can be proved alive before it is
    // dereferenced further down.
    const CHandle keepCarcass(carcassEntity->GetHandle());
    CEntity* ownerEntity = ResolveLiveInstanceEntity(owner);
    auto* strip = GetKeptNodeHandle<CEntityTaskStrip>().As<CEntityTaskStrip>();
    // A missing strip task or a dead owner skips only the job; the puddle is still played.
    if (strip != nullptr && ownerEntity != nullptr)
        CTask::GetOrCreateFor(*strip, *ownerEntity, HandleInstanceId(owner), carcass);
    if (!keep.IsAlive())
        return false;
    // The job's making may have ended the carcass (or its whole node) already.
    if (keepCarcass.IsAlive() && ResolveLiveInstanceEntity(carcass) != nullptr)
        if (CComponentEffect* effects = GetEntityEffect(*carcassEntity))
            effects->PlayEffect(HandleInstanceId(carcass), CName(u"BloodPuddle"), false, FLT_MAX);
    return keep.IsAlive();
}
