/*
 * Finds a type's catalogue row by linear scan.
 */
#include "game/sim/behavior/BehaviorTypes.h"

const CBehaviorTypeInfo* FindBehaviorTypeInfo(std::u16string_view type)
{
    // Only whole names match: "Entity:Behavior:Sequence" finds no row.
    for (const CBehaviorTypeInfo& info : kBehaviorCatalogue)
        if (type == info.type)
            return &info;
    return nullptr;
}
