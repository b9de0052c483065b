#pragma once
// The time base: each frame turns the engine's frame delta into a clamped, scaled delta and a
// running total. Time-driven nodes reach one through their `Time` member (CTimeReference, by
// default "/System/Time") and read the fields directly, once per frame, without a lookup.
#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"

/// Answers the engine's frame delta in seconds.
using FrameDeltaSource = double (*)();

/// Replaces where CTime::Update reads the frame delta (null restores the engine's frame delta).
/// Lets code that runs without the engine frame, such as tests and tools, drive time bases.
void SetTimeFrameDeltaSource(FrameDeltaSource source);

/// Node type `Time`: a time base with its own speed (`Scale`); Paused freezes it, Disabled too.
class CTime : public CNode
{
public:
    /// The longest real time, in seconds, that one frame may add before scaling, so that a stall
    /// (a debugger break, a long load) does not throw every timer to its end.
    static constexpr double kMaxFrameDelta = 1.0;

    explicit CTime(const char16_t* name);
    ~CTime() override;

    /// The per-frame step, with the engine's frame delta (see SetTimeFrameDeltaSource).
    void Update();
    /// The per-frame step with a given real frame delta in seconds. Enabled: the delta becomes
    /// min(frameDelta, 1 s) x scale, the total grows by it and the node is touched (also for a
    /// delta of 0). Otherwise (Paused): the first such step zeroes the delta and touches once.
    void Step(double frameDelta);

    /// Keeps the scale copy in step with `Scale`; zeroes the delta when the node becomes Disabled.
    void OnPropertyChanged(CProperty* property) override;

    /// Scaled time of the last frame, in seconds.
    double GetDelta() const { return m_Delta; }
    float GetDeltaF32() const { return m_DeltaF32; }
    /// Sum of all deltas since the node was made, in seconds.
    double GetTotal() const { return m_Total; }
    float GetTotalF32() const { return m_TotalF32; }
    /// The scale the next step multiplies by (`Scale` as last announced).
    double GetScaleFactor() const { return m_Scale; }

    CPropertyF32& ScaleProperty() { return m_ScaleProperty; }

private:
    // The step's fields come first, on the line the frame walk asks for ahead of the step. A
    // derived class's first fields go into the base's tail padding, which would put the scale
    // on the node's last line and split the step over two lines; the alignment keeps them on
    // the line past the base.
    alignas(64) double m_Scale = 1.0;
    double m_Delta = 0.0;
    double m_Total = 0.0;
    float m_DeltaF32 = 0.0f;
    float m_TotalF32 = 0.0f;
    /// StateGlobal's index as last announced to this node. Every change of it is announced (the
    /// node recomputes it at once, and its pull does nothing), so the step reads this copy on
    /// its own line instead of the property's, a line fewer per node and frame.
    uint32_t m_StepState;
    CPropertyF32 m_ScaleProperty;
};

/// The factory of `Time`.
CNode* CreateTimeNode(const char16_t* name);
