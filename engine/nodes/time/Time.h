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
    double GetDelta() const { return Fields().delta; }
    float GetDeltaF32() const { return static_cast<float>(Fields().delta); }
    /// Sum of all deltas since the node was made, in seconds.
    double GetTotal() const { return Fields().total; }
    float GetTotalF32() const { return static_cast<float>(Fields().total); }
    /// The scale the next step multiplies by (`Scale` as last announced).
    double GetScaleFactor() const { return static_cast<double>(Fields().scale); }

    CPropertyF32& ScaleProperty() { return m_ScaleProperty; }

private:
    /// What the step reads and writes, kept in the node's first line (CNode::StepFields), which
    /// the touch that ends each step writes anyway: a frame over a million time bases then
    /// brings one line per node from memory. The single-precision readings are converted on
    /// read, which gives the same bits as converting once per step.
    struct CStep
    {
        double delta = 0.0;
        double total = 0.0;
        /// `Scale` as it holds it, widened where the step multiplies.
        float scale = 1.0f;
        /// StateGlobal's index as last announced to this node. Every change of it is announced
        /// (the node recomputes it at once, and its pull does nothing), so the step reads this
        /// copy instead of the property's line.
        uint32_t state = kStateEnabled;
    };
    CStep& Fields() noexcept { return StepFields<CStep>(); }
    const CStep& Fields() const noexcept { return StepFields<CStep>(); }

    CPropertyF32 m_ScaleProperty;
};

/// The factory of `Time`.
CNode* CreateTimeNode(const char16_t* name);
