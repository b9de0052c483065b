#pragma once
// The string list node: a list of texts of which one, chosen by an index, is the node's `Value`.
// Every change of the index is handed to the `Index` of the children, so lists placed below one
// another (names, descriptions, ...) stay on the same entry.
#include "engine/core/Event.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/value/ValueNode.h"

/// Node type `String:Vector`: `Value` is text number `Index` of `Data` (the first text when the
/// index is out of range), computed when read; "Prev", "Next" and "Random" step the index.
class CStringVector : public CString
{
public:
    explicit CStringVector(const char16_t* name);
    ~CStringVector() override;

    /// Computes the selected text when `Value` is read dirty.
    void PullProperty(CProperty* property) override;
    /// `Data` and `Index` make `Value` dirty; `Index` is also handed to the children.
    void OnPropertyChanged(CProperty* property) override;

    // The event handlers: false (nothing done) when the node is Disabled or `Data` is empty.
    bool Prev();
    bool Next();
    bool Random();

    CPropertyStringVector& DataProperty() { return m_DataProperty; }
    CPropertyU32& IndexProperty() { return m_IndexProperty; }

protected:
    /// Whether the events may act, and the number of texts.
    bool CanStep(uint32_t& count);
    void StepTo(uint32_t index);

    CPropertyStringVector m_DataProperty;
    CPropertyU32 m_IndexProperty;
    CPropertyEvent m_PrevProperty;
    CPropertyEvent m_NextProperty;
    CPropertyEvent m_RandomProperty;
};
