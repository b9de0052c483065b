#pragma once
// Timers: nodes that turn a time base's delta into a 0 to 1 position (`Value`) over a `Duration`
// and hand every new position on to the `Cursor` of their children (animators, timelines).
#include "engine/core/Node.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <typeinfo>

class CAnimator;

/// "Forward", "Backward", then null.
extern const char16_t* const g_TimerDirectionOptions[3];

enum ETimerDirection : uint32_t
{
    kTimerForward = 0,
    kTimerBackward = 1
};

/// The common base of `Timer:Once` and `Timer:Loop` (no type of its own). A timer starts Disabled;
/// leaving Disabled restarts its run. Of its properties only `Second` is computed on read, so the
/// updates read the others stored: a pull of them would find nothing to compute, and the flag
/// test costs a cache line of its own per property.
class CTimer : public CNode
{
public:
    explicit CTimer(const char16_t* name);
    ~CTimer() override;

    /// Computes `Second` (`Value` x `Duration`) when it is read.
    void PullProperty(CProperty* property) override;
    /// Keeps `Value`, `Second` and `Duration` consistent, passes `Value` on to the children and
    /// restarts the run when the timer leaves Disabled.
    void OnPropertyChanged(CProperty* property) override;

    /// True when this update may advance `Value`: every `Downrate`-th call.
    bool DownrateTick();
    /// `Duration`, pulled when a link drives it.
    float GetDuration() { return m_DurationProperty.Get(); }
    /// Whether a `Timer:Once` rests at its end (its `Value` changes are then not passed on).
    bool IsAtEnd() const { return m_AtEnd; }
    /// Time-base seconds not yet applied to `Value` (kept between downrated updates).
    double GetAccumulatedTime() const { return m_AccumulatedTime; }

    CTimeReference& TimeProperty() { return m_TimeProperty; }
    /// Position in the run, 0 to 1.
    CPropertyF32& ValueProperty() { return m_ValueProperty; }
    /// Position in seconds, computed on read.
    CPropertyF32& SecondProperty() { return m_SecondProperty; }
    /// Length of one run in seconds.
    CPropertyF32& DurationProperty() { return m_DurationProperty; }
    CPropertyEnumeration& DirectionProperty() { return m_DirectionProperty; }
    /// Advance only on every n-th update, applying the skipped time in one step.
    CPropertyU32& DownrateProperty() { return m_DownrateProperty; }

protected:
    /// The double delta of the time node that `Time` resolves to; 0 when it resolves to none.
    double GetTimeDelta();
    /// Writes `Value` and notifies; false when the notification destroyed the node.
    bool SetValue(float value);
    /// Whether the node is exactly a `Timer:Once` or `Timer:Loop`, whose property callbacks are
    /// this class's: their effect is then known, and the hot paths run them directly.
    bool IsPlainTimer() const;
    /// What a change of `Value` does: keep it in the run, mark `Second`, touch, push to cursors.
    /// self watches this node; plain is IsPlainTimer().
    void OnValueChanged(const CAliveWatch& self, bool plain);
    /// `Second` as a read gives it. Every new `Value` marks it dirty, so an update would pull it
    /// each time; the pull's result (Value x Duration, stored quietly) is worked out in place.
    float ReadSecond();
    /// PushToNodes of `Value` into the children's `Cursor`, finding an animator's without a search;
    /// self watches this node.
    void PushToCursors(const CAliveWatch& self);
    /// Asks the first child, when it is an animator, for what its evaluation will read.
    void PrefetchChildEvaluation();
    /// The child as an animator whose `Cursor` member a push reaches, else null.
    CAnimator* AsCursorChild(CNode* child);
    /// Notes this timer as the one updated after the timer updated last (the pass walks the
    /// same timers in the same order frame after frame), then asks for what the update of the
    /// timer that came after this one last time will read past the lines the pass asks for
    /// itself: its own last lines and its animator's key lists and link target. The pass's own
    /// look-ahead reaches the nodes only, not the chains behind them. A timer whose chain was
    /// not asked for by the timer before it (the first of a pass) asks for its own.
    void PrefetchNextUpdate();
    bool IsForward() { return m_DirectionProperty.GetIndex() != kTimerBackward; }
    /// Asks for what an update reads past the first lines of the timer's own fields, which the
    /// pass asks for itself some nodes ahead: the `Direction` and `Time` it reads last.
    void PrefetchUpdateTail() const
    {
        m_DirectionProperty.PrefetchFlags();
        __builtin_prefetch(&const_cast<CPropertyEnumeration&>(m_DirectionProperty).GetStoredIndex());
        m_TimeProperty.PrefetchFlags();
        __builtin_prefetch(&m_TimeProperty.GetLink().GetTargetNode());
    }

    // What an update reads comes first, on the lines the pass asks for ahead of the node (the
    // properties are listed in their saving order by the constructor, not in this one).
    double m_AccumulatedTime = 0.0;
    bool m_AtEnd = false;
    uint32_t m_DownrateCounter = 0;
    /// The class of the last time node `Time` resolved to, known to be a CTime.
    const std::type_info* m_TimeClass = nullptr;
    /// A class known to be an animator whose `Cursor` member a push reaches (AsCursorAnimator).
    const std::type_info* m_CursorAnimatorClass = nullptr;
    /// The timer updated after this one last time; held, so that its block tells whether it lives.
    CHandle m_NextUpdated;

    CPropertyF32 m_ValueProperty;
    CPropertyF32 m_SecondProperty;
    CPropertyF32 m_DurationProperty;
    // `Direction` before `Downrate`: its flags and index, which every update reads, then share a
    // line (only the stored `Downrate` is read).
    CPropertyEnumeration m_DirectionProperty;
    CPropertyU32 m_DownrateProperty;
    CTimeReference m_TimeProperty;
};

/// Node type `Timer:Once`: runs 0 to 1 (or 1 to 0) once, then sets its own `State` to `End`.
class CTimerOnce : public CTimer
{
public:
    explicit CTimerOnce(const char16_t* name);
    ~CTimerOnce() override;

    /// The per-frame advance over the duration (pass "Timer:Once").
    void Update();

    /// The `State` the timer gives itself when it reaches the end ("Disabled" by default).
    CPropertyEnumeration& EndProperty() { return m_EndProperty; }

private:
    CPropertyEnumeration m_EndProperty;
};

/// Node type `Timer:Loop`: runs 0 to 1 (or 1 to 0) without end, wrapping around.
class CTimerLoop : public CTimer
{
public:
    /// At most this many wraps of one update are shown to the children (1 then 0 each); the rest
    /// are applied at once, so that a tiny `Duration` or a huge delta cannot stall the frame.
    static constexpr uint32_t kMaxShownWraps = 64;

    explicit CTimerLoop(const char16_t* name);
    ~CTimerLoop() override;

    /// The per-frame advance, wrapping at the ends (pass "Timer:Loop").
    void Update();
};

/// The node types' factories. The engine's own timers read the time node's delta in their pass
/// and their message handler does nothing with what a link brings, so their `Time` listens to
/// nothing and the time node's touch passes them by; a class derived from them keeps the mask of
/// 128 and hears every touch.
CNode* CreateTimerOnceNode(const char16_t* name);
CNode* CreateTimerLoopNode(const char16_t* name);
