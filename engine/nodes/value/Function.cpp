/*
 * Computes the value of a function node from its input links, using an operator picked by index
 * from a name table. Input, operator and state changes run through MarkDirty, which only flags the
 * value. A later read reaches Evaluate through PullProperty, while the evaluation event calls
 * Evaluate directly. The numeric and Bool evaluators fetch operands with ReadInput, compute into a
 * local, and write and announce the stored value only if it differs. An operand that a
 * fixed-operand operator cannot read generally leaves the old value standing, whereas the folding
 * operators skip inputs that are left out.
 */
#include "engine/nodes/value/Function.h"

#include "engine/core/Convert.h"
#include "engine/core/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{
// Shared by the operand and setting properties of these nodes; the computed value itself gets only
// the Copied flag in the constructor.
constexpr uint32_t kFunctionSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kFunctionU32Max = 4294967295u;
// An input tells its value changes and its state changes.
constexpr uint32_t kInputMessages = kMessagePropertyChanged | kMessageStateGlobal;

// The position in this list is the operator number that CF32Function::Evaluate switches on, so
// inserting or reordering a name requires renumbering its operand ranges and cases. The closing
// null ends the list.
const char16_t* const g_F32Operators[] = {
    u"None", u"Random", u"Negate", u"Floor", u"Round", u"Counter", u"OneMinus", u"Sin",
    u"Cos", u"Abs", u"SmoothStep", u"Discretize", u"Pow", u"Mix", u"Clamp", u"Normalize",
    u"Add", u"Sub", u"Mult", u"Div", u"Min", u"Max", nullptr};
// Numbered separately from the F32 list: Add is 13 here but 16 there. CVectorFunction::Evaluate
// depends on these positions.
const char16_t* const g_VectorOperators[] = {
    u"None", u"Random", u"Negate", u"Floor", u"Round", u"Abs", u"Length", u"Normalize", u"Populate", u"Perp",
    u"Dot", u"Mix", u"Clamp", u"Add", u"Sub", u"Mult", u"Div", u"Min", u"Max", nullptr};
// Must keep the same order as the enum inside CBoolFunction::Evaluate, which is compared directly
// with the chosen index.
const char16_t* const g_BoolOperators[] = {
    u"None", u"Random", u"Negate", u"Odd", u"Equal", u"NotEqual", u"Or", u"And", u"Greater", u"GreaterEqual",
    u"Less", u"LessEqual", nullptr};
const char16_t* const g_StringOperators[] = {u"None", u"Concat", nullptr};
const char16_t* const g_RoundingOptions[] = {u"None", u"Round", u"Ceil", u"Floor", nullptr};

// Values are positions in g_RoundingOptions, so the two must change together.
enum ERounding : uint32_t
{
    kRoundNone = 0,
    kRoundNearest = 1,
    kRoundCeil = 2,
    kRoundFloor = 3
};

// Dividing by 65535 makes a draw of 0 give 0 and a draw of 65535 give exactly 1, so the upper end
// is included.
float DrawUnit()
{
    return static_cast<float>(NextRandom()) / 65535.0f;
}

template <uint32_t N>
constexpr uint32_t VectorType()
{
    return N == 2 ? ValueTypeF32X2 : N == 3 ? ValueTypeF32X3 : ValueTypeF32X4;
}

float FunctionLength(const float* a, uint32_t count)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += a[i] * a[i];
    return std::sqrt(sum);
}
} // namespace

float RoundToDecimals(float x, uint32_t decimals)
{
    static const double kPowers[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    // Past the table a float has no digits left to round, so the finest step stands in.
    const double p = kPowers[std::min<uint32_t>(decimals, 6u)];
    // A float has 24 significant bits and the largest factor needs 20, so the product is exact in
    // a double and only the final division and cast round. For example, 1.256 at 2 decimals
    // becomes 125.6, then 126, then 1.26.
    return static_cast<float>(std::round(static_cast<double>(x) * p) / p);
}

// ---- CFunctionNode ------------------------------------------------------------------------------

template <class TValueNode>
CFunctionNode<TValueNode>::CFunctionNode(const char16_t* name)
    : TValueNode(name), m_InputProperty(u"Input", nullptr, 0, u"Property", kFunctionSavedFlags, kInputMessages),
      m_InputStateProperty(u"InputState", true, kFunctionSavedFlags),
      m_EvaluateProperty(u"Evaluate", u"Function:Evaluate", &CFunctionNode::OnEvaluateEvent)
{
    // The value is computed, so it is neither saved nor pushed into from outside.
    this->m_ValueProperty.SetFlags(PropertyFlagCopied);
    // Input comes first because the destructor names it as the point down to which properties are
    // removed.
    this->AddProperties({&m_InputProperty, &m_InputStateProperty, &m_EvaluateProperty});
}

template <class TValueNode>
CFunctionNode<TValueNode>::~CFunctionNode()
{
    // Derived destructors have already run and removed their own properties, so removal mirrors
    // the order of construction.
    this->RemovePropertiesDownTo(&m_InputProperty);
}

template <class TValueNode>
void CFunctionNode<TValueNode>::MarkDirty()
{
    if (m_Marking)
        return;
    // Marking the value tells listeners, and one of them may destroy this node. The handle is
    // taken beforehand so that survival can be checked without touching the object.
    const CHandle self(this->GetHandle());
    m_Marking = true;
    this->m_ValueProperty.SetDirty(true);
    // The node is gone at this point, so not even m_Marking may be reset.
    if (!self.IsAlive())
        return;
    // Cleared before Touch, so a mark that arrives while the node is being touched is not
    // swallowed by the guard.
    m_Marking = false;
    this->Touch();
}

template <class TValueNode>
void CFunctionNode<TValueNode>::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Only messages that came through the Input property are handled here; the same message over
    // another link goes on to the value class.
    if (link.Get() == &m_InputProperty && (message == kMessagePropertyChanged || message == kMessageStateGlobal))
    {
        // A change ignored here while Disabled is made up for in OnPropertyChanged when the node
        // leaves that state.
        if (!IsOff())
            MarkDirty();
        return;
    }
    TValueNode::HandleMessage(message, sender, link);
}

// The only place where a read triggers the operator. Pulls of other properties go to the value
// class.
template <class TValueNode>
void CFunctionNode<TValueNode>::PullProperty(CProperty* property)
{
    if (property == &this->m_ValueProperty)
    {
        if (!IsOff())
            Evaluate();
        return;
    }
    TValueNode::PullProperty(property);
}

template <class TValueNode>
void CFunctionNode<TValueNode>::OnPropertyChanged(CProperty* property)
{
    if (property == &m_InputProperty || property == &m_InputStateProperty)
    {
        if (!IsOff())
            MarkDirty();
        return;
    }
    // Both halves are needed: the node must have been Disabled and must not be so now. Other state
    // transitions skip the extra mark because input changes were not ignored before them.
    if (property == &this->m_StateGlobalProperty && this->GetPreviousStateGlobal() == kStateDisabled &&
        this->m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
    {
        // Input changes were ignored while Disabled, so the held value may be stale.
        const CHandle self(this->GetHandle());
        MarkDirty();
        // Marking can end the node's life, and the base call below would then run on a destroyed
        // object. If it lives, the base class still gets the state change.
        if (!self.IsAlive())
            return;
    }
    TValueNode::OnPropertyChanged(property);
}

template <class TValueNode>
bool CFunctionNode<TValueNode>::ReadInput(size_t i, void* out, uint32_t type)
{
    std::vector<CPropertyLink>& links = m_InputProperty.GetLinks();
    if (i >= links.size())
        return false;
    CPropertyLink& link = links[i];
    const void* value = link.GetValuePointer();
    if (value == nullptr)
        return false;
    // The source type comes from the link, so operands need not share the node's own type as long
    // as a converter exists.
    return ConvertValue(out, type, value, link.GetPartType());
}

template <class TValueNode>
bool CFunctionNode<TValueNode>::IsLeftOut(size_t i)
{
    std::vector<CPropertyLink>& links = m_InputProperty.GetLinks();
    if (i >= links.size())
        return true;
    CNode* target = links[i].GetTargetNode().template As<CNode>();
    if (target == nullptr)
        return true;
    // InputState matters only to operators that call this: the numeric folds and Equal, NotEqual,
    // Or and And. Fixed-operand operators, the Bool relations and Concat read a Disabled input
    // like any other.
    return m_InputStateProperty.Get() && target->IsDisabledGlobally();
}

template <class TValueNode>
bool CFunctionNode<TValueNode>::OnEvaluateEvent(CEventPayload*, void* userData)
{
    if (userData == nullptr)
        return true;
    // The casts go back through CObject because a void pointer must first return to the type it
    // was made from; a direct cast to the node class could give a wrong address where base classes
    // sit at different offsets.
    auto* node = static_cast<CFunctionNode*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
    const CHandle self(node->GetHandle());
    // Evaluates whether or not the value is dirty, so each event makes Random draw again and
    // Counter take another step.
    if (self.IsAlive() && !node->IsOff())
        node->Evaluate();
    return true;
}

// The member bodies are visible only in this source file, and the header declares these
// instantiations extern. A further value type needs a line in both places.
template class CFunctionNode<CF32>;
template class CFunctionNode<CF32x2>;
template class CFunctionNode<CF32x3>;
template class CFunctionNode<CF32x4>;
template class CFunctionNode<CBool>;
template class CFunctionNode<CString>;

// ---- CNumericFunction ---------------------------------------------------------------------------

template <class TValueNode>
CNumericFunction<TValueNode>::CNumericFunction(const char16_t* name, const char16_t* const* options)
    : CFunctionNode<TValueNode>(name), m_FunctionProperty(u"Function", 0u, options, kFunctionSavedFlags),
      m_RoundingProperty(u"Rounding", kRoundNone, g_RoundingOptions, kFunctionSavedFlags),
      m_RoundingDecimalsProperty(u"RoundingDecimals", 0u, kFunctionU32Max, 0u, kFunctionSavedFlags)
{
    // Function must stay first in this list, as the destructor removes down to it.
    this->AddProperties({&m_FunctionProperty, &m_RoundingProperty, &m_RoundingDecimalsProperty});
}

template <class TValueNode>
CNumericFunction<TValueNode>::~CNumericFunction()
{
    this->RemovePropertiesDownTo(&m_FunctionProperty);
}

template <class TValueNode>
void CNumericFunction<TValueNode>::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FunctionProperty || property == &m_RoundingProperty)
    {
        if (!this->IsOff())
            this->MarkDirty();
        return;
    }
    if (property == &m_RoundingDecimalsProperty)
        return;
    CFunctionNode<TValueNode>::OnPropertyChanged(property);
}

// The decimals count applies to the nearest mode only. With one decimal, 1.26 becomes 1.3 under
// Round but 2 under Ceil and 1 under Floor.
template <class TValueNode>
float CNumericFunction<TValueNode>::Round(float c)
{
    switch (m_RoundingProperty.GetIndex())
    {
    case kRoundNearest:
    {
        const uint32_t decimals = m_RoundingDecimalsProperty.Get();
        return decimals != 0 ? RoundToDecimals(c, decimals) : std::round(c);
    }
    case kRoundCeil:
        return std::ceil(c);
    case kRoundFloor:
        return std::floor(c);
    default:
        return c;
    }
}

// ---- CF32Function -------------------------------------------------------------------------------

CF32Function::CF32Function(const char16_t* name) : CNumericFunction(name, g_F32Operators) {}
CF32Function::~CF32Function() = default;

void CF32Function::OnPropertyChanged(CProperty* property)
{
    CNumericFunction::OnPropertyChanged(property);
}

// Operands are read first, then the result is built in a local, rounded and compared with the old
// value. None and Random need no input at all.
void CF32Function::Evaluate()
{
    const uint32_t op = m_FunctionProperty.GetIndex();
    float x[3] = {0.0f, 0.0f, 0.0f};
    // Operands needed: 1 for 2..9, 2 for 10..12, 3 for 13..15, input 0 for the folding ones.
    uint32_t needed = 0;
    // These ranges follow the order of g_F32Operators.
    if (op >= 2 && op <= 9)
        needed = 1;
    else if (op >= 10 && op <= 12)
        needed = 2;
    else if (op >= 13 && op <= 15)
        needed = 3;
    else if (op >= 16 && op <= 21)
        needed = 1;
    // Leaves before anything is written, so a missing or unconvertible operand keeps the last
    // value. For the folding operators this means input 0 must be readable even if the fold then
    // leaves it out.
    for (uint32_t i = 0; i < needed; ++i)
        if (!ReadInput(i, &x[i], ValueTypeF32))
            return;

    float& stored = m_ValueProperty.GetStored();
    // Kept for three uses: Counter's running total, the result when a fold takes no input, and the
    // comparison at the end.
    const float old = stored;
    float v = old;
    switch (op)
    {
    case 0: v = 0.0f; break;
    case 1: v = DrawUnit(); break;
    case 2: v = -x[0]; break;
    case 3: v = std::floor(x[0]); break;
    // Halves go upward, so -2.5 gives -2, whereas the Rounding step's std::round would give -3.
    case 4: v = std::floor(x[0] + 0.5f); break;
    // Accumulates on the stored value, one step per evaluation rather than per input change. With
    // no rounding, a stored 3 and an input of 2 give 5, then 7.
    case 5: v = old + x[0]; break;
    case 6: v = 1.0f - x[0]; break;
    case 7: v = std::sin(x[0]); break;
    case 8: v = std::cos(x[0]); break;
    case 9: v = std::fabs(x[0]); break;
    // The input is not limited to 0..1: 0.5 gives 0.5, but 2 gives -4.
    case 10: v = (3.0f - 2.0f * x[0]) * x[0] * x[0]; break;
    case 11:
    {
        // Whole steps counted toward zero, so negative inputs step symmetrically to positive ones.
        const float step = 1.0f / x[1];
        v = std::trunc(x[0] / step) * step;
        break;
    }
    case 12: v = std::pow(x[0], x[1]); break;
    case 13: v = (1.0f - x[2]) * x[0] + x[2] * x[1]; break;
    // The upper limit is applied last and wins if the limits cross: value 5, lower 8, upper 3
    // gives 3.
    case 14: v = std::min(std::max(x[0], x[1]), x[2]); break;
    // Input 2 is placed within the range from input 0 to input 1: with 10, 20 and 15 the result is
    // 0.5.
    case 15: v = (x[2] - x[0]) / (x[1] - x[0]); break;
    case 16: case 17: case 18: case 19: case 20: case 21:
    {
        // The first input taken seeds the result, so no neutral start value is needed. Sub over
        // 10, 3, 2 gives 5; if the 10 is left out, it gives 3 - 2 = 1.
        bool first = true;
        for (size_t i = 0; i < GetInputCount(); ++i)
        {
            float in = 0.0f;
            if (IsLeftOut(i) || !ReadInput(i, &in, ValueTypeF32))
                continue;
            if (first)
            {
                v = in;
                first = false;
                continue;
            }
            switch (op)
            {
            case 16: v += in; break;
            case 17: v -= in; break;
            case 18: v *= in; break;
            case 19: v /= in; break;
            case 20: v = std::min(v, in); break;
            default: v = std::max(v, in); break;
            }
        }
        break;
    }
    default: break;
    }
    // Applies to every operator's result, including a Counter total, which therefore continues
    // from the rounded value.
    v = Round(v);
    if (v == old)
        return;
    stored = v;
    m_ValueProperty.NotifyChanged();
}

// ---- CVectorFunction ----------------------------------------------------------------------------

template <class TValueNode, class TValue>
CVectorFunction<TValueNode, TValue>::CVectorFunction(const char16_t* name)
    : CNumericFunction<TValueNode>(name, g_VectorOperators)
{
}

template <class TValueNode, class TValue>
void CVectorFunction<TValueNode, TValue>::Evaluate()
{
    // The component count comes from the size, and values are moved with memcpy, so TValue must be
    // nothing but packed floats.
    constexpr uint32_t N = sizeof(TValue) / sizeof(float);
    constexpr uint32_t kType = VectorType<N>();
    // The per-component operators and the rounding reach x, y, z only: w of an F32x4 is kept.
    constexpr uint32_t P = N == 4 ? 3 : N;
    const uint32_t op = this->m_FunctionProperty.GetIndex();

    uint32_t needed = 0;
    // The ranges follow g_VectorOperators. Perp needs one operand in two dimensions, where it is a
    // quarter turn, and two otherwise, where it is a cross product.
    if (op >= 2 && op <= 8)
        needed = 1;
    else if (op == 9)
        needed = N == 2 ? 1 : 2;
    else if (op == 10)
        needed = 2;
    else if (op == 11 || op == 12)
        needed = 3;
    else if (op >= 13 && op <= 18)
        needed = 1;
    float in[3][N] = {};
    for (uint32_t i = 0; i < needed; ++i)
    {
        TValue value{};
        if (!this->ReadInput(i, &value, kType))
            return;
        std::memcpy(in[i], &value, sizeof(TValue));
    }
    const float* a = in[0];
    const float* b = in[1];
    const float* t = in[2];

    TValue& stored = this->m_ValueProperty.GetStored();
    float old[N];
    std::memcpy(old, &stored, sizeof(TValue));
    float v[N];
    // Starting from the old value is what keeps w for the operators that write only x, y and z.
    std::memcpy(v, old, sizeof(TValue));

    switch (op)
    {
    case 0:
        std::fill(v, v + N, 0.0f);
        break;
    case 1:
        if constexpr (N == 2)
        {
            // Two-component nodes draw y before x, the others x first. The order decides which
            // number of the random sequence lands in which component.
            v[1] = DrawUnit();
            v[0] = DrawUnit();
        }
        else
            for (uint32_t i = 0; i < 3; ++i)
                v[i] = DrawUnit();
        break;
    case 2:
        for (uint32_t i = 0; i < N; ++i)
            v[i] = -a[i];
        break;
    case 3:
        for (uint32_t i = 0; i < P; ++i)
            v[i] = std::floor(a[i]);
        break;
    case 4:
        // The two-component type sends halves upward like the F32 operator, the others away from
        // zero: -2.5 gives -2 in an F32x2 but -3 in an F32x3.
        for (uint32_t i = 0; i < P; ++i)
            v[i] = N == 2 ? std::floor(a[i] + 0.5f) : std::round(a[i]);
        break;
    case 5:
        for (uint32_t i = 0; i < P; ++i)
            v[i] = std::fabs(a[i]);
        break;
    case 6:
        // The length goes into x and the other components up to z become 0, so (3, 4) gives (5,
        // 0). For an F32x4 the length includes w, while the stored w stays.
        v[0] = FunctionLength(a, N);
        for (uint32_t i = 1; i < P; ++i)
            v[i] = 0.0f;
        break;
    case 7:
    {
        const float length = FunctionLength(a, N);
        for (uint32_t i = 0; i < N; ++i)
            v[i] = a[i] / length;
        break;
    }
    case 8:
        for (uint32_t i = 0; i < P; ++i)
            v[i] = a[0];
        break;
    case 9:
        if constexpr (N == 2)
        {
            const float length = FunctionLength(a, 2);
            // A quarter turn of the unit vector, (x, y) to (y, -x): (3, 4) gives (0.8, -0.6).
            v[0] = a[1] / length;
            v[1] = -a[0] / length;
        }
        else
        {
            // Both operands are brought to unit length but the cross product is not, so the
            // result's length is the sine of the angle between them.
            const float la = FunctionLength(a, 3);
            const float lb = FunctionLength(b, 3);
            const float an[3] = {a[0] / la, a[1] / la, a[2] / la};
            const float bn[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
            v[0] = an[1] * bn[2] - an[2] * bn[1];
            v[1] = an[2] * bn[0] - an[0] * bn[2];
            v[2] = an[0] * bn[1] - an[1] * bn[0];
        }
        break;
    case 10:
    {
        // Dividing by both lengths makes the result the cosine of the angle: (2, 0) and (3, 0)
        // give 1, not 6. For an F32x4, w takes no part.
        const float la = FunctionLength(a, P);
        const float lb = FunctionLength(b, P);
        float dot = 0.0f;
        for (uint32_t i = 0; i < P; ++i)
            dot += (a[i] / la) * (b[i] / lb);
        v[0] = dot;
        for (uint32_t i = 1; i < P; ++i)
            v[i] = 0.0f;
        break;
    }
    case 11:
        // Each component has its own weight from input 2: 10 and 20 with weight 0.25 give 12.5.
        for (uint32_t i = 0; i < P; ++i)
            v[i] = (1.0f - t[i]) * a[i] + t[i] * b[i];
        break;
    case 12:
        // Input 0 limited to input 1 below and input 2 above, per component, as the F32 Clamp.
        for (uint32_t i = 0; i < P; ++i)
            v[i] = std::min(std::max(a[i], b[i]), t[i]);
        break;
    case 13: case 14: case 15: case 16: case 17: case 18:
    {
        // When every input is left out the result is zero, unlike the F32 fold, which keeps its
        // old value.
        std::fill(v, v + N, 0.0f);
        bool first = true;
        for (size_t k = 0; k < this->GetInputCount(); ++k)
        {
            TValue value{};
            if (this->IsLeftOut(k) || !this->ReadInput(k, &value, kType))
                continue;
            float x[N];
            std::memcpy(x, &value, sizeof(TValue));
            if (first)
            {
                // Copies all components, so under Min and Max the w of an F32x4 is that of the
                // first input taken.
                std::memcpy(v, x, sizeof(TValue));
                first = false;
                continue;
            }
            // Add, Sub, Mult and Div reach w as well; Min and Max stop at z.
            for (uint32_t i = 0; i < N; ++i)
            {
                switch (op)
                {
                case 13: v[i] += x[i]; break;
                case 14: v[i] -= x[i]; break;
                case 15: v[i] *= x[i]; break;
                case 16: v[i] /= x[i]; break;
                case 17: if (i < P) v[i] = std::min(v[i], x[i]); break;
                default: if (i < P) v[i] = std::max(v[i], x[i]); break;
                }
            }
        }
        break;
    }
    default:
        break;
    }
    for (uint32_t i = 0; i < P; ++i)
        v[i] = this->Round(v[i]);

    bool changed = false;
    // Compares w too, since Negate, Normalize and the folds can change it.
    for (uint32_t i = 0; i < N; ++i)
        changed = changed || v[i] != old[i];
    if (!changed)
        return;
    std::memcpy(&stored, v, sizeof(TValue));
    this->m_ValueProperty.NotifyChanged();
}

// Placed after all the template definitions, because an explicit instantiation only generates
// members whose bodies have already been seen.
template class CNumericFunction<CF32>;
template class CNumericFunction<CF32x2>;
template class CNumericFunction<CF32x3>;
template class CNumericFunction<CF32x4>;
template class CVectorFunction<CF32x2, F32X2>;
template class CVectorFunction<CF32x3, F32X3>;
template class CVectorFunction<CF32x4, F32X4>;

CF32x2Function::CF32x2Function(const char16_t* name) : CVectorFunction(name) {}
CF32x2Function::~CF32x2Function() = default;
void CF32x2Function::OnPropertyChanged(CProperty* property)
{
    CVectorFunction::OnPropertyChanged(property);
}

CF32x3Function::CF32x3Function(const char16_t* name) : CVectorFunction(name) {}
CF32x3Function::~CF32x3Function() = default;
void CF32x3Function::OnPropertyChanged(CProperty* property)
{
    CVectorFunction::OnPropertyChanged(property);
}

CF32x4Function::CF32x4Function(const char16_t* name) : CVectorFunction(name) {}
CF32x4Function::~CF32x4Function() = default;
void CF32x4Function::OnPropertyChanged(CProperty* property)
{
    CVectorFunction::OnPropertyChanged(property);
}

// ---- CBoolFunction ------------------------------------------------------------------------------

CBoolFunction::CBoolFunction(const char16_t* name)
    : CFunctionNode(name), m_FunctionProperty(u"Function", 0u, g_BoolOperators, kFunctionSavedFlags)
{
    AddProperty(&m_FunctionProperty);
}

CBoolFunction::~CBoolFunction()
{
    RemovePropertiesDownTo(&m_FunctionProperty);
}

void CBoolFunction::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FunctionProperty)
    {
        if (!IsOff())
            MarkDirty();
        return;
    }
    CFunctionNode::OnPropertyChanged(property);
}

void CBoolFunction::Evaluate()
{
    enum : uint32_t
    {
        kNone, kRandom, kNegate, kOdd, kEqual, kNotEqual, kOr, kAnd, kGreater, kGreaterEqual, kLess, kLessEqual
    };
    const uint32_t op = m_FunctionProperty.GetIndex();
    const size_t count = GetInputCount();
    if (op > kLessEqual)
        return;
    // Too few operands leave the value as it was, without an announcement. None and Random pass
    // both checks with no inputs.
    if ((op == kNegate || op == kOdd) && count < 1)
        return;
    if (op >= kEqual && count < 2)
        return;

    uint8_t& stored = m_ValueProperty.GetStored();
    const bool old = stored != 0;
    bool v = old;
    switch (op)
    {
    case kNone: v = false; break;
    case kRandom: v = DrawUnit() >= 0.5f; break;
    case kNegate:
    {
        uint8_t in = 0;
        if (!ReadInput(0, &in, ValueTypeBool))
            return;
        v = in == 0;
        break;
    }
    case kOdd:
    {
        int32_t in = 0;
        if (!ReadInput(0, &in, ValueTypeS32))
            return;
        // Tested against 0 rather than 1 because the remainder of a negative odd number is -1 in
        // C++.
        v = (in % 2) != 0;
        break;
    }
    case kEqual:
    case kNotEqual:
    {
        // Every further input taken must equal input 0; NotEqual is the negation. Inputs left out
        // do not count, and with none taken the value stays.
        bool taken = false;
        // Values are compared in their own types, not as Bools, and each against input 0. An input
        // without a value counts as unequal. For 5, 5, 6 Equal is false and NotEqual true.
        bool all = true;
        std::vector<CPropertyLink>& links = m_InputProperty.GetLinks();
        for (size_t i = 1; i < links.size(); ++i)
        {
            if (IsLeftOut(i))
                continue;
            taken = true;
            const void* second = links[i].GetValuePointer();
            const void* first = links[0].GetValuePointer();
            if (first == nullptr || second == nullptr ||
                !AreValuesEqual(first, links[0].GetPartType(), second, links[i].GetPartType()))
                all = false;
        }
        if (!taken)
            return;
        v = op == kEqual ? all : !all;
        break;
    }
    case kOr:
    case kAnd:
    {
        // The result is false when no input is taken; otherwise the first one taken seeds it, so
        // And does not start from this false.
        v = false;
        bool first = true;
        for (size_t i = 0; i < count; ++i)
        {
            uint8_t in = 0;
            // An input that cannot be read as a Bool is left out like a Disabled one.
            if (IsLeftOut(i) || !ReadInput(i, &in, ValueTypeBool))
                continue;
            if (first)
            {
                v = in != 0;
                first = false;
            }
            else if (op == kOr)
                v = v || in != 0;
            else
                v = v && in != 0;
        }
        break;
    }
    default:
    {
        // A relation with an input that cannot be read as a number does not hold.
        float x0 = 0.0f;
        v = ReadInput(0, &x0, ValueTypeF32);
        // Each further input is compared with input 0, not with its neighbour: Greater over 5, 3,
        // 4 holds. The loop ends at the first comparison that fails.
        for (size_t j = 1; v && j < count; ++j)
        {
            float xj = 0.0f;
            if (!ReadInput(j, &xj, ValueTypeF32))
                v = false;
            else if (op == kGreater)
                v = x0 > xj;
            else if (op == kGreaterEqual)
                v = x0 >= xj;
            else if (op == kLess)
                v = x0 < xj;
            else
                v = x0 <= xj;
        }
        break;
    }
    }
    if (v == old)
        return;
    stored = v ? 1 : 0;
    m_ValueProperty.NotifyChanged();
}

// ---- CStringFunction ----------------------------------------------------------------------------

CStringFunction::CStringFunction(const char16_t* name)
    : CFunctionNode(name), m_FunctionProperty(u"Function", 0u, g_StringOperators, kFunctionSavedFlags)
{
    AddProperty(&m_FunctionProperty);
}

CStringFunction::~CStringFunction()
{
    RemovePropertiesDownTo(&m_FunctionProperty);
}

void CStringFunction::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FunctionProperty)
    {
        if (!IsOff())
            MarkDirty();
        return;
    }
    CFunctionNode::OnPropertyChanged(property);
}

void CStringFunction::Evaluate()
{
    // A text of its own per evaluation: nothing is shared between instances or threads.
    std::u16string result;
    const bool concat = m_FunctionProperty.GetIndex() == 1;
    // Inputs that cannot be read as text are skipped and the rest are joined in link order. The
    // read comes before the operator test, so inputs are read under None too, although the result
    // is then empty.
    for (size_t i = 0; i < GetInputCount(); ++i)
    {
        std::u16string text;
        if (ReadInput(i, &text, ValueTypeString) && concat)
            result += text;
    }
    // Goes through Set with no comparison against the old text, unlike the other evaluators, which
    // write the stored value directly.
    m_ValueProperty.Set(result);
}

