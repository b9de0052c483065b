#include "game/sim/work/TaskStrip.h"

#include "game/sim/behavior/Strip.h"

uint8_t CEntityTaskStrip::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* strip = FindBehaviorEntity<CEntityBehaviorStrip>();
    if (strip == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return strip->Start(worker, workerRow, GetTarget(id));
}
