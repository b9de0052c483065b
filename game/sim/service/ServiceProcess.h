#pragma once
#include "game/sim/service/Components.h"

/// "Process" (kind 71): "ProcessResouceShow" (so spelled in the game's files) shows the resource.
class CComponentProcess : public CComponentServiceSwitch
{
public:
    CComponentProcess() : CComponentServiceSwitch(u"Process", kComponentKindServiceProcess, u"ProcessResouceShow") {}
};
