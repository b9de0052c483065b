#pragma once
// Link nodes: copy property values from sources to targets when the sources change.
#include "engine/core/Node.h"

/// Node type `Link`.
class CLink : public CNode
{
public:
    explicit CLink(const char16_t* name);
};

/// Node type `Link:Vector`.
class CLinkVector : public CNode
{
public:
    explicit CLinkVector(const char16_t* name);
};

/// Node type `Link:Sync`.
class CLinkSync : public CNode
{
public:
    explicit CLinkSync(const char16_t* name);
};
