#include "game/sim/behavior/BehaviorTypes.h"

const CBehaviorTypeInfo* FindBehaviorTypeInfo(std::u16string_view type)
{
    for (const CBehaviorTypeInfo& info : kBehaviorCatalogue)
        if (type == info.type)
            return &info;
    return nullptr;
}

CEntityBehaviorRoute::CEntityBehaviorRoute(const char16_t* name) : TBehaviorLeast(name)
{
    // Routes saved before this version were kept differently: such a save starts them afresh.
    CountLimitVersionProperty().GetStored() = kRouteCountLimitVersion;
    CountLimitVersionProperty().ResetChangeStamp();
}
