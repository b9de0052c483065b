#include "game/sim/behavior/FillEmpty.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/service/ComponentKinds.h"

namespace
{
/// The parameters of the next fill or empty update: the job's step hands them over right before
/// the behaviour runs, so no instance keeps them.
struct CFillEmptyArguments
{
    uint32_t source = kNoInstanceHandle;
    uint32_t destination = kNoInstanceHandle;
    bool level = false;
};
CFillEmptyArguments g_FillEmptyArguments;
} // namespace

CEntityBehaviorFill::CEntityBehaviorFill(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorFill::GetServiceKind()
{
    return kComponentKindServiceUnload;
}

BehaviorStatus CEntityBehaviorFill::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorFill::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorFill::SetArguments(uint32_t target)
{
    g_FillEmptyArguments = {target, kNoInstanceHandle, false};
}

CEntityBehaviorEmpty::CEntityBehaviorEmpty(const char16_t* name) : CBehavior(name, 256) {}

BehaviorStatus CEntityBehaviorEmpty::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorEmpty::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorEmpty::SetArguments(uint32_t source, uint32_t destination, bool level)
{
    g_FillEmptyArguments = {source, destination, level};
}

uint32_t StartActorAction(CBehavior&, CEntity&, uint16_t, uint32_t, uint32_t, bool)
{
    return kBehaviorStatusNotPossible;
}

uint32_t StartFillBehavior(CBehavior&, CEntity&, uint16_t, uint32_t)
{
    return kBehaviorStatusNotPossible;
}
