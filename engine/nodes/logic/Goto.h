#pragma once
// Goto, cooldown, swizzle and seed nodes.
#include "engine/core/Node.h"
#include "engine/nodes/value/ValueNode.h"

/// Node type `F32:Goto`: an F32 that moves toward a target each frame.
class CF32Goto : public CF32
{
public:
    explicit CF32Goto(const char16_t* name);
    ~CF32Goto() override;
    /// The per-frame step.
    void Update();
    CTimeReference& TimeProperty() { return m_TimeProperty; }

private:
    CTimeReference m_TimeProperty;
};

/// Node type `F32:Cooldown`: an F32 that recovers over time.
class CF32Cooldown : public CF32
{
public:
    explicit CF32Cooldown(const char16_t* name);
    /// The per-frame step.
    void Update();
};

/// The base of the nodes that write one property (`Output`); no type of its own.
class CFunctionOutput : public CNode
{
public:
    explicit CFunctionOutput(const char16_t* name);
};

/// Node type `Function:Swizzle`.
class CFunctionSwizzle : public CFunctionOutput
{
public:
    explicit CFunctionSwizzle(const char16_t* name);
};

/// Node type `Function:Seed`.
class CFunctionSeed : public CFunctionOutput
{
public:
    explicit CFunctionSeed(const char16_t* name);
};
