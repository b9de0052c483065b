/*
 * Holds the two clone instantiations that Clone.h declares extern.
 */
#include "engine/nodes/logic/CloneImpl.h"

template class CCloneOf<CNode>;
template class CCloneOf<CTx>;
