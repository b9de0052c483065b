#pragma once
// Function nodes: value nodes whose `Value` is computed by one named operator from a list of input
// properties anywhere in the tree. Evaluation is lazy: an input change only marks `Value` dirty
// (and tells whoever reads this node), and the operator runs when `Value` is read or when the
// event "Function:Evaluate" is sent for the node, so an unread chain costs nothing per frame.
#include "engine/core/Event.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstddef>
#include <cstdint>

/// round(x x 10^decimals) / 10^decimals in double precision, half away from zero. Counts above 6
/// round at 6 decimals, the finest a float's seven digits can still show.
float RoundToDecimals(float x, uint32_t decimals);

/// The shared mechanism of the six function node types over the value node class TValueNode:
/// the operands (`Input`), whether Disabled operands count (`InputState`) and the evaluation
/// event (`Evaluate`). The concrete classes add `Function` and implement Evaluate.
template <class TValueNode>
class CFunctionNode : public TValueNode
{
public:
    explicit CFunctionNode(const char16_t* name);
    ~CFunctionNode() override;

    /// A value or state change of an input marks the node dirty (unless it is Disabled).
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Evaluates on a read of the dirty `Value`; a Disabled node answers its last value.
    void PullProperty(CProperty* property) override;
    /// Operand changes and leaving Disabled mark dirty; `Value` changes go to the value class.
    void OnPropertyChanged(CProperty* property) override;
    /// Runs the operator and writes `Value`, announcing it only when it changed.
    virtual void Evaluate() = 0;

    CPropertyReferenceVector& InputProperty() { return m_InputProperty; }
    CPropertyBool& InputStateProperty() { return m_InputStateProperty; }
    CPropertyEvent& EvaluateProperty() { return m_EvaluateProperty; }

protected:
    /// `Value` dirty (which tells its listeners) and the node touched.
    void MarkDirty();
    bool IsOff() { return this->IsDisabledGlobally(); }
    size_t GetInputCount() const { return m_InputProperty.GetLinks().size(); }
    /// Input i converted to type into out; false when it is missing, unbound or has no converter
    /// to that type (out is then untouched).
    bool ReadInput(size_t i, void* out, uint32_t type);
    /// Whether a folding operator leaves input i out: no target node, or (with `InputState`)
    /// a Disabled one.
    bool IsLeftOut(size_t i);
    /// The handler of "Function:Evaluate"; userData is the node.
    static bool OnEvaluateEvent(CEventPayload* event, void* userData);

    CPropertyReferenceVector m_InputProperty;
    CPropertyBool m_InputStateProperty;
    CPropertyEvent m_EvaluateProperty;

private:
    /// Set while MarkDirty runs, so that nodes reading one another in a ring stop going round.
    bool m_Marking = false;
};

extern template class CFunctionNode<CF32>;
extern template class CFunctionNode<CF32x2>;
extern template class CFunctionNode<CF32x3>;
extern template class CFunctionNode<CF32x4>;
extern template class CFunctionNode<CBool>;
extern template class CFunctionNode<CString>;

/// The numeric function nodes' common tail: `Function`, and the rounding applied after it.
template <class TValueNode>
class CNumericFunction : public CFunctionNode<TValueNode>
{
public:
    /// options: the operator names of the concrete class, ended by null.
    CNumericFunction(const char16_t* name, const char16_t* const* options);
    ~CNumericFunction() override;
    /// `Function` and `Rounding` mark dirty; a new `RoundingDecimals` waits for the next evaluation.
    void OnPropertyChanged(CProperty* property) override;

    CPropertyEnumeration& FunctionProperty() { return m_FunctionProperty; }
    CPropertyEnumeration& RoundingProperty() { return m_RoundingProperty; }
    CPropertyU32& RoundingDecimalsProperty() { return m_RoundingDecimalsProperty; }

protected:
    /// c after the `Rounding` step.
    float Round(float c);

    CPropertyEnumeration m_FunctionProperty;
    CPropertyEnumeration m_RoundingProperty;
    CPropertyU32 m_RoundingDecimalsProperty;
};

/// Node type `F32:Function`: simple math over F32 inputs.
class CF32Function : public CNumericFunction<CF32>
{
public:
    explicit CF32Function(const char16_t* name);
    ~CF32Function() override;
    void OnPropertyChanged(CProperty* property) override;
    void Evaluate() override;
};

/// The operators of the three vector function types; TValue is F32X2, F32X3 or F32X4.
template <class TValueNode, class TValue>
class CVectorFunction : public CNumericFunction<TValueNode>
{
public:
    explicit CVectorFunction(const char16_t* name);
    void Evaluate() override;
};

/// Node type `F32x2:Function`.
class CF32x2Function : public CVectorFunction<CF32x2, F32X2>
{
public:
    explicit CF32x2Function(const char16_t* name);
    ~CF32x2Function() override;
    void OnPropertyChanged(CProperty* property) override;
};

/// Node type `F32x3:Function`.
class CF32x3Function : public CVectorFunction<CF32x3, F32X3>
{
public:
    explicit CF32x3Function(const char16_t* name);
    ~CF32x3Function() override;
    void OnPropertyChanged(CProperty* property) override;
};

/// Node type `F32x4:Function`; w takes part only in the operators that span all four components.
class CF32x4Function : public CVectorFunction<CF32x4, F32X4>
{
public:
    explicit CF32x4Function(const char16_t* name);
    ~CF32x4Function() override;
    void OnPropertyChanged(CProperty* property) override;
};

/// Node type `Bool:Function`: logic and comparisons over the inputs.
class CBoolFunction : public CFunctionNode<CBool>
{
public:
    explicit CBoolFunction(const char16_t* name);
    ~CBoolFunction() override;
    void OnPropertyChanged(CProperty* property) override;
    void Evaluate() override;

    CPropertyEnumeration& FunctionProperty() { return m_FunctionProperty; }

private:
    CPropertyEnumeration m_FunctionProperty;
};

/// Node type `String:Function`: the inputs' texts joined ("Concat").
class CStringFunction : public CFunctionNode<CString>
{
public:
    explicit CStringFunction(const char16_t* name);
    ~CStringFunction() override;
    void OnPropertyChanged(CProperty* property) override;
    /// Announces `Value` every time, so the children get their `Cursor` even for the same text.
    void Evaluate() override;

    CPropertyEnumeration& FunctionProperty() { return m_FunctionProperty; }

private:
    CPropertyEnumeration m_FunctionProperty;
};
