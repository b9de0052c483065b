#include "engine/nodes/logic/Link.h"

CLink::CLink(const char16_t* name) : CNode(name) {}
CLinkVector::CLinkVector(const char16_t* name) : CNode(name) {}
CLinkSync::CLinkSync(const char16_t* name) : CNode(name) {}
