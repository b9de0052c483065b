#include "game/sim/work/TaskStorage.h"

uint8_t CEntityTaskFill::Step(uint16_t, CEntity&, uint16_t)
{
    return 3;
}

CEntityResource* CEntityTaskFill::GetNeededResource(uint16_t)
{
    return nullptr;
}

bool CEntityTaskFill::FlagsResourceLack(uint16_t)
{
    return true;
}

uint8_t CEntityTaskEmpty::GetWorkerLimit(uint16_t)
{
    return 1;
}

float CEntityTaskEmpty::ScoreWorker(uint16_t id, CEntity& worker, uint16_t row)
{
    return CTaskTarget::ScoreWorker(id, worker, row);
}

uint8_t CEntityTaskEmpty::Step(uint16_t, CEntity&, uint16_t)
{
    return 3;
}

uint8_t CEntityTaskLevel::GetWorkerLimit(uint16_t)
{
    return 1;
}

float CEntityTaskLevel::ScoreWorker(uint16_t id, CEntity& worker, uint16_t row)
{
    return CTaskTarget::ScoreWorker(id, worker, row);
}

uint8_t CEntityTaskLevel::Step(uint16_t, CEntity&, uint16_t)
{
    return 3;
}

bool CEntityTaskLevel::IsTargetOverCapacity(uint32_t)
{
    return false;
}

float GetWorkerFitness(CEntity&, uint16_t)
{
    return 1.0f;
}
