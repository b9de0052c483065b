/*
 * Hands a crop job to the crop behaviour, passing on the worker row and the job's target handle.
 */
#include "game/sim/behavior/Crop.h"
#include "game/sim/work/TaskGather.h"

uint8_t CEntityTaskCrop::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* crop = FindBehaviorEntity<CEntityBehaviorCrop>();
    if (crop == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return crop->Start(worker, workerRow, GetTarget(id));
}
