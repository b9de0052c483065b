#pragma once
// The pray service of shrines: what a place can give a praying person falls with the game's
// difficulty. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// "Pray" (kind 73): its definitions stand among the services.
class CComponentPray : public CComponentService
{
public:
    CComponentPray() : CComponentService(u"Pray", kComponentKindServicePray) {}
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }
};
