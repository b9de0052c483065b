#pragma once
#include "game/sim/service/Storage.h"

/// The milk store of livestock: a fixed storage of kind 53.
class CComponentMilk : public CComponentStorageFixed
{
public:
    CComponentMilk() : CComponentStorageFixed(u"Storage", kComponentKindStorageMilk) {}
};
