#pragma once
// Function and noise nodes: value nodes whose `Value` is computed from other inputs.
#include "engine/nodes/value/ValueNode.h"

/// Node type `F32:Function`.
class CF32Function : public CF32
{
public:
    explicit CF32Function(const char16_t* name);
};

/// Node type `F32x2:Function`.
class CF32x2Function : public CF32x2
{
public:
    explicit CF32x2Function(const char16_t* name);
};

/// Node type `F32x3:Function`.
class CF32x3Function : public CF32x3
{
public:
    explicit CF32x3Function(const char16_t* name);
};

/// Node type `F32x4:Function`.
class CF32x4Function : public CF32x4
{
public:
    explicit CF32x4Function(const char16_t* name);
};

/// Node type `Bool:Function`.
class CBoolFunction : public CBool
{
public:
    explicit CBoolFunction(const char16_t* name);
};

/// Node type `String:Function`.
class CStringFunction : public CString
{
public:
    explicit CStringFunction(const char16_t* name);
};

/// Node type `Noise:F32`: octave noise over the time of its time base.
class CNoiseF32 : public CF32
{
public:
    explicit CNoiseF32(const char16_t* name);
};

/// Node type `Noise:F32x2`.
class CNoiseF32x2 : public CF32x2
{
public:
    explicit CNoiseF32x2(const char16_t* name);
};

/// Node type `Noise:F32x3`.
class CNoiseF32x3 : public CF32x3
{
public:
    explicit CNoiseF32x3(const char16_t* name);
};
