#pragma once
// Timers and timelines: nodes that turn a time base's delta into a 0 to 1 position (`Value`)
// which they hand on to the `Cursor` of their children.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// The common base of `Timer:Once` and `Timer:Loop` (no type of its own). A timer starts Disabled.
class CTimer : public CNode
{
public:
    explicit CTimer(const char16_t* name);
    ~CTimer() override;

    CTimeReference& TimeProperty() { return m_TimeProperty; }
    /// Position in the run, 0 to 1.
    CPropertyF32& ValueProperty() { return m_ValueProperty; }
    /// Length of one run in seconds.
    CPropertyF32& DurationProperty() { return m_DurationProperty; }

protected:
    CTimeReference m_TimeProperty;
    CPropertyF32 m_ValueProperty;
    CPropertyF32 m_DurationProperty;
};

/// Node type `Timer:Once`: runs 0 to 1 once.
class CTimerOnce : public CTimer
{
public:
    explicit CTimerOnce(const char16_t* name);
    /// The per-frame advance over the duration.
    void Update();
};

/// Node type `Timer:Loop`: runs 0 to 1 without end.
class CTimerLoop : public CTimer
{
public:
    explicit CTimerLoop(const char16_t* name);
    /// The per-frame advance, wrapping at 1.
    void Update();
};

/// Node type `Timeline`: a segment of its driver's cursor mapped to 0 to 1.
class CTimeline : public CNode
{
public:
    explicit CTimeline(const char16_t* name);
};
