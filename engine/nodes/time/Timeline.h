#pragma once
// Timelines: nodes that cut a segment out of a driving 0 to 1 cursor (a timer's or another
// timeline's `Value`), map it onto their own 0 to 1 `Value` and enable their subtree only while
// the cursor lies in the segment. Nested timelines make hierarchical sequences.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>

/// Node type `Timeline`: the segment `Range` of its driver's cursor mapped to 0 to 1. It has no
/// frame pass; it works through its `Cursor` and the driver's touched and state messages.
class CTimeline : public CNode
{
public:
    explicit CTimeline(const char16_t* name);
    ~CTimeline() override;

    /// Recomputes `Value` and the node's own `State` from `Cursor` and `Range`.
    void Evaluate();
    /// Disabled, Enabled or Paused: the state of the driver that decides whether the timeline may
    /// be active (a Disabled tree parent wins over the driver).
    uint32_t GetDriverState();

    /// Follows the driver: its touches bring the new cursor, its state changes re-evaluate.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Computes `Duration` from the driver's `Duration` when it is read.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Re-evaluates when `StateGlobal` must be recomputed (the tree parent's state changed).
    void OnPropertyDirty(CProperty* property) override;

    /// The driver: "../" (the tree parent) unless the node file names another node.
    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    /// Start and end of the segment on the driver's cursor, both inclusive.
    CPropertyF32X2& RangeProperty() { return m_RangeProperty; }
    /// Seconds the segment lasts, computed on read.
    CPropertyF32& DurationProperty() { return m_DurationProperty; }
    /// The driver's position.
    CPropertyF32& CursorProperty() { return m_CursorProperty; }
    /// The position inside the segment.
    CPropertyF32& ValueProperty() { return m_ValueProperty; }
    /// Kept and saved for node files; it does not change the evaluation.
    CPropertyF32& LoopProperty() { return m_LoopProperty; }
    /// The cursor of the last evaluation, or -1 when the driver was inactive then.
    float GetPreviousCursor() const { return m_PreviousCursor; }

private:
    /// The node that `Parent` resolves to, else the tree parent; may be null.
    CNode* GetDriver();

    CPropertyReference m_ParentProperty;
    CPropertyF32X2 m_RangeProperty;
    CPropertyF32 m_DurationProperty;
    CPropertyF32 m_CursorProperty;
    CPropertyF32 m_ValueProperty;
    CPropertyF32 m_LoopProperty;
    float m_PreviousCursor = 0.0f;
};
