#include "engine/nodes/value/Set.h"

CSet::CSet(const char16_t* name) : CNode(name) {}
CSet2D::CSet2D(const char16_t* name) : CSet(name) {}

CNodeStack& GetSetWalkStack()
{
    static CNodeStack* stack = [] {
        // Never destroyed: set nodes may walk while static destruction releases other nodes.
        auto* made = new CNodeStack();
        made->Resize(1);
        made->top = -1;
        return made;
    }();
    return *stack;
}
