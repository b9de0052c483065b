#pragma once
// Small nodes that produce or reshape values for other nodes: an F32 that approaches a target at
// a fixed speed, an F32 that an event charges and time drains, a component swizzle between two
// properties, and a seed writer.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstdint>

/// Node type `F32:Goto`: an F32 that moves toward `Target` at `Velocity` units per second of its
/// time base, never past it (pass "F32:Goto").
class CF32Goto : public CF32
{
public:
    /// Below this distance the value counts as arrived and stays where it is.
    static constexpr float kArrivedDistance = 9.9999997e-06f;

    explicit CF32Goto(const char16_t* name);
    ~CF32Goto() override;
    /// The per-frame step, on the delta of the time node that `Time` resolves to.
    void Update();
    /// `Value`: passed on to the children's `Cursor` (the node is not touched); the rest as `F32`.
    void OnPropertyChanged(CProperty* property) override;

    CTimeReference& TimeProperty() { return m_TimeProperty; }
    CPropertyF32& TargetProperty() { return m_TargetProperty; }
    CPropertyF32& VelocityProperty() { return m_VelocityProperty; }

private:
    CTimeReference m_TimeProperty;
    CPropertyF32 m_TargetProperty;
    CPropertyF32 m_VelocityProperty;
};

/// Node type `F32:Cooldown`: a raw value that the `Evaluate` event raises by `Increase` and every
/// frame lowers by `Decrease` per second, kept inside `Range`; `Value` reads raw / range width
/// (pass "F32:Cooldown").
class CF32Cooldown : public CF32
{
public:
    explicit CF32Cooldown(const char16_t* name);
    ~CF32Cooldown() override;
    /// The per-frame step on the engine's frame delta (not scaled by any time node).
    void Update();
    /// The per-frame step on a given frame delta in seconds (tools and tests run without frames).
    void Step(float frameDelta);
    /// Adds `Increase` once unless the node is Disabled (the `Evaluate` event's action).
    void Evaluate();
    /// Computes `ValueRaw` and `Value` from the raw value when they are read.
    void PullProperty(CProperty* property) override;
    /// `Range` clamps the raw value again; a `Value` written from outside becomes the raw value.
    void OnPropertyChanged(CProperty* property) override;

    float GetRaw() const { return m_Raw; }
    CPropertyF32X2& RangeProperty() { return m_RangeProperty; }
    CPropertyF32& DecreaseProperty() { return m_DecreaseProperty; }
    CPropertyF32& IncreaseProperty() { return m_IncreaseProperty; }
    CPropertyF32& ValueRawProperty() { return m_ValueRawProperty; }
    CPropertyEvent& EvaluateProperty() { return m_EvaluateProperty; }

private:
    /// Stores the raw value clamped to `Range` and marks `ValueRaw` and `Value` for recomputation.
    void SetRaw(float raw);

    CPropertyF32X2 m_RangeProperty;
    CPropertyF32 m_DecreaseProperty;
    CPropertyF32 m_IncreaseProperty;
    CPropertyF32 m_ValueRawProperty;
    CPropertyEvent m_EvaluateProperty;
    /// The stored raw value; not saved.
    float m_Raw = 0.0f;
};

/// The base of the nodes that write one property (`Output`); no type of its own.
class CFunctionOutput : public CNode
{
public:
    explicit CFunctionOutput(const char16_t* name);
    ~CFunctionOutput() override;

    CPropertyReference& OutputProperty() { return m_OutputProperty; }

protected:
    CPropertyReference m_OutputProperty;
};

/// Node type `Function:Swizzle`: copies chosen components of `Input` into `Output` whenever
/// either side or `Channel` changes.
class CFunctionSwizzle : public CFunctionOutput
{
public:
    explicit CFunctionSwizzle(const char16_t* name);
    ~CFunctionSwizzle() override;
    /// Reads `Input` and `Output` as three floats, replaces the output components that `Channel`
    /// selects and writes the output back (notifying it also when nothing changed).
    void Evaluate();
    /// A change of `Input` (message 0x800000 through its link) evaluates.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& InputProperty() { return m_InputProperty; }
    CPropertyS32X3& ChannelProperty() { return m_ChannelProperty; }

private:
    CPropertyReference m_InputProperty;
    /// Per output component x, y, z: the input component copied into it; any other number keeps
    /// the output's own component.
    CPropertyS32X3 m_ChannelProperty;
    /// Set while evaluating: an output that feeds back into the input (directly or through
    /// other swizzles) would otherwise recurse without end.
    bool m_Evaluating = false;
};

/// Node type `Function:Seed`: writes a 32-bit seed taken from the high-resolution clock into
/// `Output` each time the node becomes live and each time `Output` is re-pointed while it is live.
class CFunctionSeed : public CFunctionOutput
{
public:
    explicit CFunctionSeed(const char16_t* name);
    /// Writes the seed of the current clock reading.
    void Generate();
    void OnPropertyChanged(CProperty* property) override;

    /// The seed of a clock reading in microseconds (its low 32 bits): an integer hash that
    /// spreads neighbouring readings over the whole range.
    static uint32_t HashClock(uint32_t microseconds);
};
