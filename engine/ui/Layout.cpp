/*
 * Resolves shareable layout rules, ties boxes to them and tells the solver's system what changed.
 * A CLayout holds its own settings beside Global twins, which are worked out on read along the
 * chain of Layout links. A CTxLayout is a transform that uses one CLayout, learns its child boxes
 * from incoming Parent links, relays pick and drag messages and tests rays against its ancestors'
 * clipping. CSystemLayout keeps the boxes that have no enabled parent box as roots. Changes either
 * ask only for another solve or also drop the solver's plan, its working copy of boxes and rules.
 */
#include "engine/ui/Layout.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/render/SystemRender.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// In all seven lists index 0 is "Inherit", which ResolveEnumeration relies on, and a null pointer
// ends the list. The indexes are compared with constants elsewhere, so the order must not change.
const char16_t* const g_LayoutPixelOptions[4] = {u"Inherit", u"None", u"Fit", nullptr};
const char16_t* const g_LayoutFloatOptions[11] = {u"Inherit", u"Top Left",     u"Top",   u"Top Right",
                                                  u"Left",    u"Center",       u"Right", u"Bottom Left",
                                                  u"Bottom",  u"Bottom Right", nullptr};
const char16_t* const g_LayoutFlowBreakOptions[4] = {u"Inherit", u"None", u"Right", nullptr};
const char16_t* const g_LayoutPositionModeOptions[5] = {u"Inherit", u"Flow", u"Absolute", u"Relative", nullptr};
const char16_t* const g_LayoutClipOptions[6] = {u"Inherit", u"None", u"XY", u"X", u"Y", nullptr};
const char16_t* const g_LayoutContentAlignHOptions[6] = {u"Inherit", u"None", u"Center", u"Left", u"Right", nullptr};
const char16_t* const g_LayoutContentAlignVOptions[6] = {u"Inherit", u"None", u"Center", u"Top", u"Bottom", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// For results that are worked out from other properties and so need neither copying nor saving.
constexpr uint32_t kComputed = 0;
// The default for SizeMax, large enough to stand for no upper limit.
constexpr float kNoMaximum = 999999.0f;

const char16_t* const g_PickStateOptions[4] = {u"Released", u"Pressed", u"Over", nullptr};
const char16_t* const g_PickEventOptions[12] = {u"None",  u"Press", u"Release",  u"Enter", u"Move", u"Leave",
                                                u"Loose", u"Click", u"DBLClick", u"Next",  u"Prev", nullptr};

// Both are handles, so a node that has been deleted can be noticed: CreateTxLayoutNode tests the
// default rules before each use and makes them again if they are gone.
CHandle g_SystemLayout;
CHandle g_DefaultLayout;
/// How deep the current chain of `Layout` pulls runs.
uint32_t g_PullDepth = 0;

// A disabled rules node counts as no node at all. Inheritance stops in front of it, and a box that
// names it falls back to the default rules.
CLayout* UsableLayout(const CHandle& node)
{
    auto* layout = dynamic_cast<CLayout*>(node.As<CNode>());
    if (layout == nullptr || layout->IsDisabledGlobally())
        return nullptr;
    return layout;
}

// Orders handles by the address of their object. The order has no meaning of its own, but the root
// list and the child lists are searched by halving and must be kept in exactly this order.
bool IsLess(const CHandle& a, const CHandle& b)
{
    return a.Get() < b.Get();
}
} // namespace

// ---- CLayout ------------------------------------------------------------------------------------

CLayout::CLayout(const char16_t* name)
    : CNode(name), m_Layout(u"Layout", u"", u"Layout", kSavedFlags, kMessageStateGlobal | kMessageTouched),
      m_Pixel(u"Pixel", 0, g_LayoutPixelOptions, kSavedFlags),
      m_PixelGlobal(u"PixelGlobal", 1, g_LayoutPixelOptions, kSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{}, kSavedFlags),
      m_ColorGlobal(u"ColorGlobal", -FLT_MAX, FLT_MAX, F32X3{}, kComputed),
      m_Float(u"Float", 0, g_LayoutFloatOptions, kSavedFlags),
      m_FloatGlobal(u"FloatGlobal", 1, g_LayoutFloatOptions, kComputed),
      m_FlowBreak(u"FlowBreak", 0, g_LayoutFlowBreakOptions, kSavedFlags),
      m_FlowBreakGlobal(u"FlowBreakGlobal", 1, g_LayoutFlowBreakOptions, kComputed),
      m_Size(u"Size", 0.0f, FLT_MAX, F32X2{}, kSavedFlags),
      m_SizeGlobal(u"SizeGlobal", -FLT_MAX, FLT_MAX, F32X2{}, kComputed),
      m_SizeUnit(u"SizeUnit", 0, 4, U32X2{}, kSavedFlags),
      m_SizeUnitGlobal(u"SizeUnitGlobal", 0, 0xFFFFFFFFu, U32X2{}, kComputed),
      m_SizeMin(u"SizeMin", 0.0f, FLT_MAX, F32X2{}, kSavedFlags),
      m_SizeMinGlobal(u"SizeMinGlobal", -FLT_MAX, FLT_MAX, F32X2{}, kComputed),
      m_SizeMinUnit(u"SizeMinUnit", 0, 4, U32X2{}, kSavedFlags),
      m_SizeMinUnitGlobal(u"SizeMinUnitGlobal", 0, 0xFFFFFFFFu, U32X2{}, kComputed),
      m_SizeMax(u"SizeMax", 0.0f, FLT_MAX, F32X2{kNoMaximum, kNoMaximum}, kSavedFlags),
      m_SizeMaxGlobal(u"SizeMaxGlobal", -FLT_MAX, FLT_MAX, F32X2{kNoMaximum, kNoMaximum}, kComputed),
      m_SizeMaxUnit(u"SizeMaxUnit", 0, 4, U32X2{}, kSavedFlags),
      m_SizeMaxUnitGlobal(u"SizeMaxUnitGlobal", 0, 0xFFFFFFFFu, U32X2{}, kComputed),
      m_PositionMode(u"PositionMode", 0, g_LayoutPositionModeOptions, kSavedFlags),
      m_PositionModeGlobal(u"PositionModeGlobal", 1, g_LayoutPositionModeOptions, kComputed),
      m_Position(u"Position", -FLT_MAX, FLT_MAX, F32X2{}, kSavedFlags),
      m_PositionGlobal(u"PositionGlobal", -FLT_MAX, FLT_MAX, F32X2{}, kComputed),
      m_PositionUnit(u"PositionUnit", 0, 2, U32X2{}, kSavedFlags),
      m_PositionUnitGlobal(u"PositionUnitGlobal", 0, 0xFFFFFFFFu, U32X2{}, kComputed),
      m_Margin(u"Margin", 0.0f, FLT_MAX, F32X4{}, kSavedFlags),
      m_MarginGlobal(u"MarginGlobal", -FLT_MAX, FLT_MAX, F32X4{}, kComputed),
      m_MarginUnit(u"MarginUnit", 0, 3, U32X4{}, kSavedFlags),
      m_MarginUnitGlobal(u"MarginUnitGlobal", 0, 0xFFFFFFFFu, U32X4{}, kComputed),
      m_Padding(u"Padding", 0.0f, FLT_MAX, F32X4{}, kSavedFlags),
      m_PaddingGlobal(u"PaddingGlobal", -FLT_MAX, FLT_MAX, F32X4{}, kComputed),
      m_PaddingUnit(u"PaddingUnit", 0, 2, U32X4{}, kSavedFlags),
      m_PaddingUnitGlobal(u"PaddingUnitGlobal", 0, 0xFFFFFFFFu, U32X4{}, kComputed),
      m_Angle(u"Angle", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags), m_Clip(u"Clip", 0, g_LayoutClipOptions, kSavedFlags),
      m_ClipGlobal(u"ClipGlobal", 1, g_LayoutClipOptions, kComputed),
      m_ContentAlignH(u"ContentAlignH", 0, g_LayoutContentAlignHOptions, kSavedFlags),
      m_ContentAlignHGlobal(u"ContentAlignHGlobal", 1, g_LayoutContentAlignHOptions, kComputed),
      m_ContentAlignV(u"ContentAlignV", 0, g_LayoutContentAlignVOptions, kSavedFlags),
      m_ContentAlignVGlobal(u"ContentAlignVGlobal", 1, g_LayoutContentAlignVOptions, kComputed)
{
    AddProperties({&m_Layout,
                   &m_Pixel,
                   &m_PixelGlobal,
                   &m_Color,
                   &m_ColorGlobal,
                   &m_Float,
                   &m_FloatGlobal,
                   &m_FlowBreak,
                   &m_FlowBreakGlobal,
                   &m_Size,
                   &m_SizeGlobal,
                   &m_SizeUnit,
                   &m_SizeUnitGlobal,
                   &m_SizeMin,
                   &m_SizeMinGlobal,
                   &m_SizeMinUnit,
                   &m_SizeMinUnitGlobal,
                   &m_SizeMax,
                   &m_SizeMaxGlobal,
                   &m_SizeMaxUnit,
                   &m_SizeMaxUnitGlobal,
                   &m_PositionMode,
                   &m_PositionModeGlobal,
                   &m_Position,
                   &m_PositionGlobal,
                   &m_PositionUnit,
                   &m_PositionUnitGlobal,
                   &m_Margin,
                   &m_MarginGlobal,
                   &m_MarginUnit,
                   &m_MarginUnitGlobal,
                   &m_Padding,
                   &m_PaddingGlobal,
                   &m_PaddingUnit,
                   &m_PaddingUnitGlobal,
                   &m_Angle,
                   &m_Clip,
                   &m_ClipGlobal,
                   &m_ContentAlignH,
                   &m_ContentAlignHGlobal,
                   &m_ContentAlignV,
                   &m_ContentAlignVGlobal});
    // The twins start dirty, so their first read resolves them from the settings and the link
    // instead of returning the constructor's numbers.
    MarkGlobalsDirty();
}

namespace
{
/// Tells the solver that something it reads changed.
void MarkLayoutChanged()
{
    if (CSystemLayout* system = GetLayoutSystem())
        system->MarkChanged();
}

/// The solver's working copy names boxes and rules nodes by address, and keeps their lists.
void InvalidateLayoutPlan()
{
    if (CSystemLayout* system = GetLayoutSystem())
        system->InvalidatePlan();
}
} // namespace

CLayout::~CLayout()
{
    // The plan must be dropped before this node's address becomes free, since a new object could
    // take the same address and be mistaken for it.
    MarkLayoutChanged();
    InvalidateLayoutPlan();
    RemovePropertiesDownTo(&m_Layout);
}

// Needed when the source of inheritance changes, because each twin may then resolve differently. A
// new setting with a twin has to be entered here, in PullProperty and in MarkTwinDirty, or it
// keeps an old result.
void CLayout::MarkGlobalsDirty()
{
    const CHandle self(GetHandle());
    for (CProperty* global : std::initializer_list<CProperty*>{
             &m_PixelGlobal,        &m_ColorGlobal,       &m_FloatGlobal,         &m_FlowBreakGlobal,
             &m_SizeGlobal,         &m_SizeUnitGlobal,    &m_SizeMinGlobal,       &m_SizeMinUnitGlobal,
             &m_SizeMaxGlobal,      &m_SizeMaxUnitGlobal, &m_PositionModeGlobal,  &m_PositionGlobal,
             &m_PositionUnitGlobal, &m_MarginGlobal,      &m_MarginUnitGlobal,    &m_PaddingGlobal,
             &m_PaddingUnitGlobal,  &m_ClipGlobal,        &m_ContentAlignHGlobal, &m_ContentAlignVGlobal})
    {
        // Marking can reach listeners that delete this node, so the loop asks before it touches
        // the next member.
        global->SetDirty(true);
        if (!self.IsAlive())
            return;
    }
}

// Finds the node to inherit from, or null if the built-in values apply. PullProperty raises
// g_PullDepth before it calls this, and reading a twin of the target pulls again one link further,
// so the depth is the length of the chain so far. A node at depth kMaxChain that still has a
// target is treated as the end of the chain.
CLayout* CLayout::GetInheritTarget()
{
    // The link is brought up to date first, so that the target asked for next is the current one.
    m_Layout.Pull();
    CLayout* target = UsableLayout(m_Layout.GetTargetNode());
    if (target != nullptr && g_PullDepth >= kMaxChain)
    {
        PrintLog(kLogWarning, u"Layout %ls: its chain of Layout links runs past %u nodes; the built-in values are used",
                 GetPathText().c_str(), kMaxChain);
        return nullptr;
    }
    return target;
}

namespace
{
/// An enumeration twin: the own index unless "Inherit", else the target's Global, else the fallback.
void ResolveEnumeration(CPropertyEnumeration& own, CPropertyEnumeration& global, CPropertyEnumeration* inherited,
                        uint32_t fallback)
{
    // Reading the inherited twin resolves it first if it is dirty, so one read can run up the
    // whole chain. For a Clip of "Inherit", a target whose ClipGlobal is 2 gives 2, and no target
    // gives the fallback 1, "None".
    uint32_t index = own.GetIndex();
    if (index == 0)
        index = inherited != nullptr ? inherited->GetIndex() : fallback;
    global.SetIndex(index);
}

/// A value-and-unit pair of N components: component by component from the own or the target's
/// Globals; without a target, the own values with inherit units turned into pixels.
template <class TValue, class TUnit, int N>
void ResolvePair(CProperty& ownValue, CProperty& ownUnit, CProperty& globalValue, CProperty& globalUnit,
                 CProperty* inheritedValue, CProperty* inheritedUnit)
{
    // The casts below treat the values as plain arrays, so TValue must be exactly N floats in a
    // row and TUnit exactly N 32-bit integers.
    const TValue value = *static_cast<const TValue*>(ownValue.GetValue());
    const TUnit unit = *static_cast<const TUnit*>(ownUnit.GetValue());
    TValue resultValue = value;
    TUnit resultUnit = unit;
    float* rv = reinterpret_cast<float*>(&resultValue);
    uint32_t* ru = reinterpret_cast<uint32_t*>(&resultUnit);
    if (inheritedValue != nullptr)
    {
        const TValue parentValue = *static_cast<const TValue*>(inheritedValue->GetValue());
        const TUnit parentUnit = *static_cast<const TUnit*>(inheritedUnit->GetValue());
        const float* pv = reinterpret_cast<const float*>(&parentValue);
        const uint32_t* pu = reinterpret_cast<const uint32_t*>(&parentUnit);
        // A number means nothing without its unit, so the two are always taken over together. With
        // an own size of (100, 50) whose second unit is inherit, and a target size of (300, 40),
        // the result is (100, 40): the first keeps its own unit and the second gets the target's.
        for (int i = 0; i < N; ++i)
            if (ru[i] == LayoutUnitInherit)
            {
                rv[i] = pv[i];
                ru[i] = pu[i];
            }
    }
    else
        for (int i = 0; i < N; ++i)
            if (ru[i] == LayoutUnitInherit)
                ru[i] = LayoutUnitPixel;
    // One pass fills both twins. Both are stored and cleared of the dirty mark before the first
    // notification, so a listener that reads the other twin finds it finished and does not start a
    // second pull.
    globalValue.ClearFlags(PropertyFlagDirty);
    globalUnit.ClearFlags(PropertyFlagDirty);
    *static_cast<TValue*>(globalValue.GetValuePointer()) = resultValue;
    *static_cast<TUnit*>(globalUnit.GetValuePointer()) = resultUnit;
    // The first notification may delete the node that owns both properties, so the second one is
    // sent only if the owner is still there.
    const CHandle owner(globalValue.GetOwner());
    globalValue.NotifyChanged();
    if (owner.IsAlive())
        globalUnit.NotifyChanged();
}
} // namespace

// Works out a dirty twin from the own setting and the inherit target. Asking for either half of a
// value-and-unit pair resolves both halves. Without a target, the enumerations fall back to option
// 1, except the position mode, which becomes LayoutModeAbsolute.
void CLayout::PullProperty(CProperty* property)
{
    ++g_PullDepth;
    // Lowers the depth on every way out of the function. A count left too high would make later,
    // short chains look too long.
    struct SDepth
    {
        ~SDepth() { --g_PullDepth; }
    } depth;
    CLayout* r = GetInheritTarget();
    if (property == &m_PixelGlobal)
        ResolveEnumeration(m_Pixel, m_PixelGlobal, r ? &r->m_PixelGlobal : nullptr, 1);
    else if (property == &m_FloatGlobal)
        ResolveEnumeration(m_Float, m_FloatGlobal, r ? &r->m_FloatGlobal : nullptr, 1);
    else if (property == &m_FlowBreakGlobal)
        ResolveEnumeration(m_FlowBreak, m_FlowBreakGlobal, r ? &r->m_FlowBreakGlobal : nullptr, 1);
    else if (property == &m_PositionModeGlobal)
        ResolveEnumeration(m_PositionMode, m_PositionModeGlobal, r ? &r->m_PositionModeGlobal : nullptr,
                           LayoutModeAbsolute);
    else if (property == &m_ClipGlobal)
        ResolveEnumeration(m_Clip, m_ClipGlobal, r ? &r->m_ClipGlobal : nullptr, 1);
    else if (property == &m_ContentAlignHGlobal)
        ResolveEnumeration(m_ContentAlignH, m_ContentAlignHGlobal, r ? &r->m_ContentAlignHGlobal : nullptr, 1);
    else if (property == &m_ContentAlignVGlobal)
        ResolveEnumeration(m_ContentAlignV, m_ContentAlignVGlobal, r ? &r->m_ContentAlignVGlobal : nullptr, 1);
    else if (property == &m_ColorGlobal)
    {
        // A colour has no unit that could say "inherit", so (0, 0, 0) plays that part: with a
        // target it takes the target's colour, while (0, 0, 0.1) stays as it is.
        F32X3 color = m_Color.Get();
        if (color.x == 0.0f && color.y == 0.0f && color.z == 0.0f && r != nullptr)
            color = r->m_ColorGlobal.Get();
        m_ColorGlobal.Set(color);
    }
    else if (property == &m_SizeGlobal || property == &m_SizeUnitGlobal)
        ResolvePair<F32X2, U32X2, 2>(m_Size, m_SizeUnit, m_SizeGlobal, m_SizeUnitGlobal, r ? &r->m_SizeGlobal : nullptr,
                                     r ? &r->m_SizeUnitGlobal : nullptr);
    else if (property == &m_SizeMinGlobal || property == &m_SizeMinUnitGlobal)
        ResolvePair<F32X2, U32X2, 2>(m_SizeMin, m_SizeMinUnit, m_SizeMinGlobal, m_SizeMinUnitGlobal,
                                     r ? &r->m_SizeMinGlobal : nullptr, r ? &r->m_SizeMinUnitGlobal : nullptr);
    else if (property == &m_SizeMaxGlobal || property == &m_SizeMaxUnitGlobal)
        ResolvePair<F32X2, U32X2, 2>(m_SizeMax, m_SizeMaxUnit, m_SizeMaxGlobal, m_SizeMaxUnitGlobal,
                                     r ? &r->m_SizeMaxGlobal : nullptr, r ? &r->m_SizeMaxUnitGlobal : nullptr);
    else if (property == &m_PositionGlobal || property == &m_PositionUnitGlobal)
        ResolvePair<F32X2, U32X2, 2>(m_Position, m_PositionUnit, m_PositionGlobal, m_PositionUnitGlobal,
                                     r ? &r->m_PositionGlobal : nullptr, r ? &r->m_PositionUnitGlobal : nullptr);
    else if (property == &m_MarginGlobal || property == &m_MarginUnitGlobal)
        ResolvePair<F32X4, U32X4, 4>(m_Margin, m_MarginUnit, m_MarginGlobal, m_MarginUnitGlobal,
                                     r ? &r->m_MarginGlobal : nullptr, r ? &r->m_MarginUnitGlobal : nullptr);
    else if (property == &m_PaddingGlobal || property == &m_PaddingUnitGlobal)
        ResolvePair<F32X4, U32X4, 4>(m_Padding, m_PaddingUnit, m_PaddingGlobal, m_PaddingUnitGlobal,
                                     r ? &r->m_PaddingGlobal : nullptr, r ? &r->m_PaddingUnitGlobal : nullptr);
    else
        CNode::PullProperty(property);
}

// Finds the twins that depend on a setting and marks them. A value and its unit both lead to the
// same two twins, because ResolvePair always writes the two together. False means that the
// property is no setting with a twin, and the caller passes it to the base class.
bool CLayout::MarkTwinDirty(CProperty* property)
{
    struct SPair
    {
        CProperty* own;
        CProperty* global;
        CProperty* otherGlobal;
    };
    const SPair pairs[] = {
        {&m_Pixel, &m_PixelGlobal, nullptr},
        {&m_Color, &m_ColorGlobal, nullptr},
        {&m_Float, &m_FloatGlobal, nullptr},
        {&m_FlowBreak, &m_FlowBreakGlobal, nullptr},
        {&m_Size, &m_SizeGlobal, &m_SizeUnitGlobal},
        {&m_SizeUnit, &m_SizeGlobal, &m_SizeUnitGlobal},
        {&m_SizeMin, &m_SizeMinGlobal, &m_SizeMinUnitGlobal},
        {&m_SizeMinUnit, &m_SizeMinGlobal, &m_SizeMinUnitGlobal},
        {&m_SizeMax, &m_SizeMaxGlobal, &m_SizeMaxUnitGlobal},
        {&m_SizeMaxUnit, &m_SizeMaxGlobal, &m_SizeMaxUnitGlobal},
        {&m_PositionMode, &m_PositionModeGlobal, nullptr},
        {&m_Position, &m_PositionGlobal, &m_PositionUnitGlobal},
        {&m_PositionUnit, &m_PositionGlobal, &m_PositionUnitGlobal},
        {&m_Margin, &m_MarginGlobal, &m_MarginUnitGlobal},
        {&m_MarginUnit, &m_MarginGlobal, &m_MarginUnitGlobal},
        {&m_Padding, &m_PaddingGlobal, &m_PaddingUnitGlobal},
        {&m_PaddingUnit, &m_PaddingGlobal, &m_PaddingUnitGlobal},
        {&m_Clip, &m_ClipGlobal, nullptr},
        {&m_ContentAlignH, &m_ContentAlignHGlobal, nullptr},
        {&m_ContentAlignV, &m_ContentAlignVGlobal, nullptr},
    };
    for (const SPair& pair : pairs)
        if (pair.own == property)
        {
            // Marking the first twin may delete the node, and the second twin is a member of it.
            const CHandle self(GetHandle());
            pair.global->SetDirty(true);
            if (pair.otherGlobal != nullptr && self.IsAlive())
                pair.otherGlobal->SetDirty(true);
            return true;
        }
    return false;
}

void CLayout::OnPropertyDirty(CProperty* property)
{
    MarkLayoutChanged();
    CNode::OnPropertyDirty(property);
}

void CLayout::OnPropertyChanged(CProperty* property)
{
    MarkLayoutChanged();
    const CHandle self(GetHandle());
    if (property == &m_Layout)
    {
        // A link that would close a cycle is cleared at once.
        CNode* walk = m_Layout.GetTargetNode().As<CNode>();
        // The walk is bounded because it may enter a loop that does not contain this node, such as
        // A to B to C and back to B. It would then never meet `this` and never run out of links.
        for (uint32_t steps = 0; walk != nullptr && steps < 4096; ++steps)
        {
            if (walk == this)
            {
                m_Layout.Clear();
                return;
            }
            auto* next = dynamic_cast<CLayout*>(walk);
            if (next == nullptr)
                break;
            walk = next->m_Layout.GetTargetNode().As<CNode>();
        }
        // A different target can change each inherited result, so all twins are marked and not
        // just one.
        MarkGlobalsDirty();
        // Touch tells the nodes whose Layout link points here to resolve again; HandleMessage is
        // where they receive it. A disabled node stays silent, as it is not used as a source
        // anyway.
        if (self.IsAlive() && !IsDisabledGlobally())
            Touch();
        return;
    }
    // The angle has no Global twin, so there is nothing to mark and only the dependents are told.
    if (property == &m_Angle)
    {
        if (!IsDisabledGlobally())
            Touch();
        return;
    }
    if (MarkTwinDirty(property))
    {
        if (self.IsAlive() && !IsDisabledGlobally())
            Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// Only messages that come through the Layout link concern inheritance. They mark the twins and are
// passed on by another Touch, so a change at the far end of a chain travels node by node to the
// near end.
void CLayout::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    MarkLayoutChanged();
    if (link.Get() != &m_Layout)
    {
        CNode::HandleMessage(message, sender, link);
        return;
    }
    // A touch of the referenced node may come before its own Globals took their new stamps, so
    // every Global here is resolved again on its next read.
    if ((message & (kMessageStateGlobal | kMessageTouched)) != 0)
    {
        const CHandle self(GetHandle());
        MarkGlobalsDirty();
        if (self.IsAlive() && !IsDisabledGlobally())
            Touch();
    }
}

// ---- CTxLayout ----------------------------------------------------------------------------------

CTxLayout::CTxLayout(const char16_t* name)
    : CTx(name), m_Layout(u"Layout", u"./!", u"Layout", kSavedFlags, kMessageStateGlobal | kMessageTouched),
      m_LayoutSort(u"LayoutSort", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_Content(u"Content", u"", u"Tx:Render", kSavedFlags, kMessageStateGlobal | kMessageTouched),
      m_PickNotify(u"PickNotify", true, kSavedFlags),
      m_PickState(u"PickState", 0, g_PickStateOptions, PropertyFlagCopied),
      m_PickEvent(u"PickEvent", 0, g_PickEventOptions, PropertyFlagCopied),
      m_PickButton(u"PickButton", 0, 0xFFFFFFFFu, 0, kSavedFlags),
      m_PickUv(u"PickUv", -FLT_MAX, FLT_MAX, F32X2{}, PropertyFlagCopied), m_Event(u"Event", u"", kSavedFlags),
      m_EventDelay(u"EventDelay", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_NotifyInjectTarget(u"NotifyInjectTarget", u"", u"Tx:Layout", kSavedFlags, kMessageStateGlobal | kMessageTouched)
{
    // Gives the box usable rules until ResolveLayout has followed its own link. CreateTxLayoutNode
    // makes sure that the default rules exist before this constructor runs.
    m_Record.layout = g_DefaultLayout;
    // Position and rotation follow the parent transform; the size does not, since the solver
    // writes the box size into Scale.
    m_InheritProperty.GetStored().z = 0;
    m_InheritProperty.ResetChangeStamp();
    // With flags of 0 these transform properties lose the copied and saved bits that the settings
    // carry, so the computed place of a box is not kept with it.
    for (CProperty* owned :
         std::initializer_list<CProperty*>{&m_InheritProperty, &m_PositionProperty, &m_AngleProperty, &m_ScaleProperty,
                                           &m_QuaternionProperty, &m_AABBSizeProperty, &m_AABBOffsetProperty})
        owned->SetFlags(0);
    AddProperties({&m_Layout, &m_LayoutSort, &m_Content, &m_PickNotify, &m_PickState, &m_PickEvent, &m_PickButton,
                   &m_PickUv, &m_Event, &m_EventDelay, &m_NotifyInjectTarget});
    // Every new box starts as a root.
    if (CSystemLayout* system = GetLayoutSystem())
        system->InsertRoot(this);
}

CTxLayout::~CTxLayout()
{
    if (CSystemLayout* system = GetLayoutSystem())
    {
        // RemoveRoot drops the plan only if the box was a root. A child box may be in the plan as
        // well, so the plan is dropped explicitly afterwards.
        system->RemoveRoot(this);
        system->InvalidatePlan();
    }
    RemovePropertiesDownTo(&m_Layout);
}

// Two strengths of change: without `invalidating` the solver only runs again with the plan it has;
// with it, the plan is dropped and the boxes are copied anew.
void CTxLayout::MarkChanged(bool invalidating)
{
    if (CSystemLayout* system = GetLayoutSystem())
    {
        system->MarkChanged();
        if (invalidating)
            system->InvalidatePlan();
    }
}

// Null both without a parent and with a parent that is no box; UpdateRootMembership treats the two
// cases alike.
CTxLayout* CTxLayout::ParentBox() const
{
    // Every placing asks: the cast is made once per Parent target.
    return m_ParentBoxCast.Get(m_ParentProperty.GetTargetNode());
}

void CTxLayout::ResolveLayout()
{
    m_Layout.Pull();
    // Kept only to compare addresses and never followed, so it does no harm if the old node is
    // gone.
    const CObject* before = m_Record.layout.Get();
    if (CLayout* layout = UsableLayout(m_Layout.GetTargetNode()))
        m_Record.layout = layout->GetHandle();
    else
        m_Record.layout = g_DefaultLayout;
    // A message from the same rules node leaves the plan alone, since its values are read at each
    // solve; only a switch to another node makes the plan wrong.
    if (m_Record.layout.Get() != before)
        InvalidateLayoutPlan();
}

// A box is a root if it is enabled and has no enabled parent box. Disabling a parent therefore
// turns its enabled children into roots, and enabling it takes them off the list again. Calling
// this without a real change is harmless, because inserting twice or removing an absent box leaves
// the list as it is.
void CTxLayout::UpdateRootMembership()
{
    CSystemLayout* system = GetLayoutSystem();
    if (system == nullptr)
        return;
    CTxLayout* parent = ParentBox();
    if (!IsDisabledGlobally() && (parent == nullptr || parent->IsDisabledGlobally()))
        system->InsertRoot(this);
    else
        system->RemoveRoot(this);
}

// Returns the enabled child boxes in layout order and rebuilds the list only after it was marked
// dirty. The reference points at the cached list itself, so a caller whose work can change the
// children should take a copy, as the debug branch of OnPropertyChanged does.
const std::vector<CHandle>& CTxLayout::GetSortedChildren()
{
    if (!m_Record.childrenDirty)
        return m_Record.sortedChildren;
    std::vector<CHandle>& sorted = m_Record.sortedChildren;
    sorted.clear();
    for (const CHandle& child : m_Record.linkedChildren)
    {
        auto* box = dynamic_cast<CTxLayout*>(child.As<CNode>());
        if (box != nullptr && !box->IsDisabledGlobally())
            sorted.push_back(child);
    }
    // The smaller LayoutSort comes first, and equal keys are ordered by name: B with 0, A with 0
    // and C with -1 come out as C, A, B. Boxes equal in both keep the order of linkedChildren. The
    // casts need no test, since the loop above let only boxes through.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CHandle& a, const CHandle& b) {
        auto* boxA = a.As<CTxLayout>();
        auto* boxB = b.As<CTxLayout>();
        const float keyA = boxA->m_LayoutSort.Get(), keyB = boxB->m_LayoutSort.Get();
        if (keyA != keyB)
            return keyA < keyB;
        // Code units, then length: a name that is a prefix of the other comes first.
        return boxA->GetNameText() < boxB->GetNameText();
    });
    m_Record.childrenDirty = false;
    return sorted;
}

// For changes of this box that alter its place in the parent's cached list: its sort key, or its
// state, as disabled boxes are left out of that list.
void CTxLayout::MarkParentChildrenDirty()
{
    if (CTxLayout* parent = ParentBox())
    {
        parent->m_Record.childrenDirty = true;
        InvalidateLayoutPlan();
    }
}

// Children are learned from the links that arrive here. A link counts only if it is held by the
// Parent property of another box; content links, rules links and a box that points at itself are
// passed over.
void CTxLayout::AddLink(CPropertyLink* link)
{
    MarkLayoutChanged();
    CTx::AddLink(link);
    if (link == nullptr)
        return;
    auto* holder = link->GetHolder().As<CProperty>();
    auto* owner = holder != nullptr ? dynamic_cast<CTxLayout*>(holder->GetOwnerNode()) : nullptr;
    if (owner == nullptr || owner == this || holder != &owner->m_ParentProperty)
        return;
    const CHandle handle(owner->GetHandle());
    // Finds the place by address, which keeps the list ordered and shows at once whether the box
    // is already in it.
    auto at = std::lower_bound(m_Record.linkedChildren.begin(), m_Record.linkedChildren.end(), handle, IsLess);
    if (at == m_Record.linkedChildren.end() || at->Get() != handle.Get())
        m_Record.linkedChildren.insert(at, handle);
    m_Record.childrenDirty = true;
    InvalidateLayoutPlan();
}

void CTxLayout::RemoveLink(CPropertyLink* link)
{
    MarkLayoutChanged();
    CTx::RemoveLink(link);
    if (link == nullptr)
        return;
    auto* holder = link->GetHolder().As<CProperty>();
    CNode* ownerNode = holder != nullptr ? holder->GetOwnerNode() : nullptr;
    if (ownerNode == nullptr)
        return;
    auto at = std::find_if(m_Record.linkedChildren.begin(), m_Record.linkedChildren.end(),
                           [ownerNode](const CHandle& h) { return h.Get() == ownerNode; });
    if (at != m_Record.linkedChildren.end())
    {
        m_Record.linkedChildren.erase(at);
        m_Record.childrenDirty = true;
        InvalidateLayoutPlan();
    }
}

void CTxLayout::PullProperty(CProperty* property)
{
    if (property == &m_TxLocalProperty)
    {
        // Scales first, then turns about Z, then moves, laid out for row vectors with the
        // translation in elements 12 to 14. With angle 0, scale (200, 50, 1) and position (10, 20,
        // 0), elements 0 and 5 are 200 and 50, and 12 and 13 are 10 and 20. Only the z part of the
        // angle is used, in radians.
        const F32X3 scale = m_ScaleProperty.GetStored();
        const F32X3 position = m_PositionProperty.GetStored();
        const float angle = m_AngleProperty.GetStored().z;
        const float c = std::cos(angle), s = std::sin(angle);
        // The tiny addend keeps a box of size zero from giving a matrix without an inverse, which
        // CollectLayoutClipPlanes asks of drawables. In ordinary sizes such as 200 it vanishes in
        // rounding.
        const float sx = scale.x + 1.1920929e-7f, sy = scale.y + 1.1920929e-7f, sz = scale.z + 1.1920929e-7f;
        F32X4X4& local = m_TxLocalProperty.GetStored();
        local = IdentityMatrix4x4();
        local.m[0] = c * sx;
        local.m[1] = s * sx;
        local.m[4] = -s * sy;
        local.m[5] = c * sy;
        local.m[10] = sz;
        local.m[12] = position.x;
        local.m[13] = position.y;
        local.m[14] = position.z;
        m_TxLocalProperty.NotifyChanged();
        return;
    }
    if (property == &m_ZLayerGlobalProperty)
    {
        // The solver's number: nothing to compute.
        m_ZLayerGlobalProperty.ClearFlags(PropertyFlagDirty);
        return;
    }
    if (property == &m_TxGlobalProperty)
    {
        // The base class builds the matrix first, and only its translation is then rounded: 10.4
        // becomes 10 and 10.5 becomes 11. The scale elements stay as they are, so the size is not
        // rounded.
        CTx::PullProperty(property);
        CLayout* layout = GetLayout();
        if (layout != nullptr && layout->PixelGlobalProperty().GetIndex() == LayoutPixelFit)
        {
            F32X4X4& global = m_TxGlobalProperty.GetStored();
            global.m[12] = std::round(global.m[12]);
            global.m[13] = std::round(global.m[13]);
        }
        return;
    }
    CTx::PullProperty(property);
}

void CTxLayout::OnPropertyDirty(CProperty* property)
{
    // The solver's own mark of the local matrix: nothing to tell the solver (it ignores marks
    // while it solves, and its copy of the box holds).
    if (s_Applying != this || property != &m_TxLocalProperty)
        // The marks a move or a new drawing order spreads change nothing the solver keeps.
        MarkChanged(property != &m_TxLocalProperty && property != &m_TxGlobalProperty &&
                    property != &m_TxGlobalInverseProperty && property != &m_PositionGlobalProperty &&
                    property != &m_ScaleGlobalProperty && property != &m_QuaternionGlobalProperty &&
                    property != &m_ZLayerGlobalProperty);
    // The solver moves each box after its parent, whose move already marked this box's global
    // matrix and everything read from it: marking them again would walk the box's subtree a
    // second time in the same solve.
    if (s_Applying == this && property == &m_TxLocalProperty && AreGlobalsDirty())
    {
        // Most boxes have no listeners: the counted sender is taken only for a walk that runs.
        if (HasIncomingLinks())
        {
            const CHandle self(GetHandle());
            NotifyListeners(kMessageTxLocalDirty, self, GetNullHandle());
        }
        return;
    }
    // A mark made by the solver comes here too if the globals are still clean, as nothing has told
    // the subtree about the move yet.
    CTx::OnPropertyDirty(property);
}

void CTxLayout::OnPropertyChanged(CProperty* property)
{
    // The solver's own writes of the place: it marks the local matrix itself once both are
    // written, its copy of the box holds, and it ignores changes while it solves.
    if (s_Applying == this && (property == &m_ScaleProperty || property == &m_PositionProperty))
        return;
    // So does its own write of the drawing order, and the pick's records and the debug switch,
    // which it does not read. Any other change, a place written from outside among them, has it
    // copy the box again.
    const bool ownWrite = property == &m_ZLayerGlobalProperty && GetLayoutSystem() != nullptr &&
                          GetLayoutSystem()->m_LayerWriting == this;
    MarkChanged(!ownWrite && property != &m_PickUv && property != &m_PickState && property != &m_PickEvent &&
                property != &m_PickButton && property != &m_DebugProperty);
    const CHandle self(GetHandle());
    if (property == &m_ParentProperty)
    {
        // The parent's child list needs no mark here, since AddLink and RemoveLink keep it as the
        // link moves.
        UpdateRootMembership();
        if (self.IsAlive())
            CTx::OnPropertyChanged(property);
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        // The box's state decides both whether it may be a root and whether the parent lists it,
        // so both are settled before the base class acts on the new state.
        UpdateRootMembership();
        MarkParentChildrenDirty();
        if (self.IsAlive())
            CTx::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Layout)
    {
        ResolveLayout();
        return;
    }
    if (property == &m_LayoutSort)
    {
        MarkParentChildrenDirty();
        return;
    }
    if (property == &m_ZLayerGlobalProperty)
    {
        // The drawables hanging on the box take the new number on their next read.
        m_ZLayerGlobalProperty.TakeChangeStamp();
        // Calls the base version directly, past this class's own OnPropertyDirty, so that
        // spreading the new number does not count as another change for the solver.
        CTx::OnPropertyDirty(&m_ZLayerGlobalProperty);
        if (self.IsAlive())
            NotifyListeners(kMessagePropertyChanged, self, m_ZLayerGlobalProperty.GetHandle());
        return;
    }
    if (property == &m_PickEvent)
    {
        const std::u16string& event = m_Event.Get();
        if (!event.empty() && !IsDisabledGlobally())
        {
            // Without a delay the event is sent during this call, and its handlers may delete the
            // box; hence the test of the handle afterwards.
            const float delay = m_EventDelay.Get();
            if (delay == 0.0f)
                SendEvent(event.c_str(), this, nullptr);
            else
                PostEventTo(event.c_str(), this, nullptr, delay);
        }
        if (self.IsAlive())
            CTx::OnPropertyChanged(property);
        return;
    }
    if (property == &m_DebugProperty)
    {
        const bool debug = m_DebugProperty.GetStored();
        // Works on a copy, because setting the switch on a child runs handlers that may rebuild
        // the cached list. Each child passes the switch on to its own children in the same way, so
        // it reaches the whole subtree.
        const std::vector<CHandle> children = GetSortedChildren();
        for (const CHandle& child : children)
            if (CTxLayout* box = child.As<CTxLayout>())
                box->m_DebugProperty.SetBool(debug);
        // The renderer's switch is only turned on from here; turning a box's switch off leaves it
        // as it is.
        if (debug)
            if (CSystemRender* render = GetRenderSystem())
                render->DebugProperty().SetBool(true);
        if (self.IsAlive())
            CTx::OnPropertyChanged(property);
        return;
    }
    CTx::OnPropertyChanged(property);
}

void CTxLayout::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Pick and drag messages leave before MarkChanged below, so relaying one does not by itself
    // drop the plan.
    if (message == kMessagePick || message == kMessageDrag)
    {
        RelayNotification(message, link);
        return;
    }
    // Through the Parent link come moves and state changes, which mark what they change; the
    // content is looked up at each use, and the rules' values are read at each solve.
    const CObject* from = link.Get();
    MarkChanged(from != &m_ParentProperty && from != &m_Content && from != &m_Layout);
    if (link.Get() == &m_ParentProperty && message == kMessageStateGlobal)
    {
        const CHandle self(GetHandle());
        // The parent's state is half of the root rule, so this is where a child becomes a root
        // when its parent is disabled.
        UpdateRootMembership();
        if (self.IsAlive())
            CTx::HandleMessage(message, sender, link);
        return;
    }
    if (link.Get() == &m_Layout)
    {
        ResolveLayout();
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

// Records a pick on this box, then hands the message on: first to the tree parent, then to the
// parent box and, for picks only, to the inject target. Each receiver gets this box as the sender
// and the original property as the link, so it can still reach the pick area. Any receiver may
// delete the box, so the handle is asked between the steps.
void CTxLayout::RelayNotification(uint32_t message, const CHandle& source)
{
    const CHandle self(GetHandle());
    auto* sourceProperty = source.As<CProperty>();
    CNode* area = sourceProperty != nullptr ? sourceProperty->GetOwnerNode() : nullptr;
    if (message == kMessagePick)
    {
        // A pick without an owning node is dropped, whereas a drag is passed on without looking at
        // its owner.
        if (area == nullptr)
            return;
        auto* event = dynamic_cast<CPropertyEnumeration*>(sourceProperty);
        auto* status = dynamic_cast<CPropertyEnumeration*>(area->FindProperty(CName(u"Status")).As<CProperty>());
        CProperty* button = area->FindProperty(CName(u"Button")).As<CProperty>();
        if (button != nullptr)
        {
            // Button and state are stored before PickEvent, because the change of PickEvent sends
            // the box's event, and whoever handles it should see the button and state of the same
            // pick. The button is read as a signed number and kept as unsigned, so -1 becomes
            // 4294967295.
            m_PickButton.ClearFlags(PropertyFlagDirty);
            m_PickButton.GetStored() = static_cast<uint32_t>(*static_cast<const int32_t*>(button->GetValue()));
            m_PickButton.NotifyChanged();
        }
        if (status != nullptr && self.IsAlive())
            m_PickState.SetIndex(status->GetIndex());
        if (event != nullptr && self.IsAlive())
            m_PickEvent.SetIndex(event->GetIndex());
        if (!self.IsAlive())
            return;
    }
    // The tree parent and the parent box are different relations. A tree parent that is itself a
    // box is passed over here, since boxes are reached through the Parent link below and could
    // otherwise get the message twice.
    CNode* tree = GetParent();
    if (tree != nullptr && dynamic_cast<CTxLayout*>(tree) == nullptr)
        tree->HandleMessage(message, self, source);
    if (self.IsAlive() && m_PickNotify.Get())
    {
        // The parent relays in turn, so the message climbs from box to box until one has
        // PickNotify off or has no parent box.
        if (CTxLayout* parent = ParentBox())
            parent->HandleMessage(message, self, source);
        if (message == kMessagePick && self.IsAlive())
        {
            m_NotifyInjectTarget.Pull();
            if (auto* inject = dynamic_cast<CTxLayout*>(m_NotifyInjectTarget.GetTargetNode().As<CNode>()))
                inject->HandleMessage(message, self, source);
        }
    }
    // Back to "None", so that the next pick of the same kind is a change again.
    if (message == kMessagePick && self.IsAlive())
        m_PickEvent.SetIndex(0);
}

bool CTxLayout::IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                             const F32X3& direction, uint32_t flags)
{
    if (!CTx::IntersectRay(distance, triangle, point, normal, origin, direction, flags))
        return false;
    // The base class gives the hit point in the box's own space. It is carried to global space
    // here, and only x and y are needed for the tests below.
    const float* g = m_TxGlobalProperty.Get().m;
    const float x = point.x * g[0] + point.y * g[4] + point.z * g[8] + g[12];
    const float y = point.x * g[1] + point.y * g[5] + point.z * g[9] + g[13];
    // A hit outside the area of a clipping ancestor does not count, since that part of the box is
    // not shown. Positions are centres: an ancestor at x 100 with width 40 that clips X lets
    // through 80 to 120, both ends included. The box's own clipping is not asked, and ancestors
    // without rules are skipped.
    for (CTxLayout* a = ParentBox(); a != nullptr; a = a->ParentBox())
    {
        CLayout* layout = a->GetLayout();
        if (layout == nullptr)
            continue;
        const uint32_t clip = layout->ClipGlobalProperty().GetIndex();
        const F32X3 p = a->PositionGlobalProperty().Get();
        const F32X3 s = a->ScaleGlobalProperty().Get();
        const bool inX = p.x - s.x / 2 <= x && x <= p.x + s.x / 2;
        const bool inY = p.y - s.y / 2 <= y && y <= p.y + s.y / 2;
        if ((clip == LayoutClipXY && !(inX && inY)) || (clip == LayoutClipX && !inX) || (clip == LayoutClipY && !inY))
            return false;
    }
    const F32X3 p = m_PositionGlobalProperty.Get();
    const F32X3 s = m_ScaleGlobalProperty.Get();
    const float left = p.x - s.x / 2, right = p.x + s.x / 2, top = p.y + s.y / 2, bottom = p.y - s.y / 2;
    // (0, 0) is the top left corner and (1, 1) the bottom right, although global y grows upwards.
    // For a box at (100, 50) of size 40 by 20, the point (90, 55) gives (0.25, 0.25). A side of
    // length zero gives 0 instead of a division by zero. The slider reads this to find where its
    // bar was clicked.
    const F32X2 uv{right != left ? (x - left) / (right - left) : 0.0f,
                   bottom != top ? (y - top) / (bottom - top) : 0.0f};
    m_PickUv.ClearFlags(PropertyFlagDirty);
    m_PickUv.GetStored() = uv;
    m_PickUv.NotifyChanged();
    return true;
}

// ---- Clip planes --------------------------------------------------------------------------------

void CollectLayoutClipPlanes(CTxLayout* box, std::vector<F32X4>& planes, const CHandle& drawable)
{
    // Appends planes in the drawable's own space for `box` and the boxes above it, and leaves what
    // the vector already holds. Without a box or a transform drawable nothing is added.
    auto* tx = dynamic_cast<CTx*>(drawable.As<CNode>());
    if (box == nullptr || tx == nullptr)
        return;
    const F32X4X4 inverse = tx->TxGlobalInverseProperty().Get();
    const F32X3 s = box->AABBSizeProperty().Get();
    const F32X3 o = box->AABBOffsetProperty().Get();
    // Starts at the box itself, unlike IntersectRay, and climbs until it meets a disabled box, a
    // box without rules or a parent that is no box.
    for (CTxLayout* at = box; at != nullptr && !at->IsDisabledGlobally();)
    {
        at->LayoutProperty().Pull();
        auto* layout = dynamic_cast<CLayout*>(at->LayoutProperty().GetTargetNode().As<CNode>());
        if (layout == nullptr)
            break;
        const uint32_t clip = layout->ClipGlobalProperty().GetIndex();
        if (clip == LayoutClipXY || clip == LayoutClipX || clip == LayoutClipY)
        {
            // T carries box space into the drawable's space; planes go through T's inverse
            // transpose, that is as row vectors times the inverse of T's rotation-and-scale part.
            F32X4X4 t;
            // For row vectors the left matrix acts first: out of the box into global space, then
            // into the drawable.
            MultiplyMatrix4x4(t, at->TxGlobalProperty().Get(), inverse);
            const float* m = t.m;
            const float a00 = m[0], a01 = m[1], a02 = m[2], a10 = m[4], a11 = m[5], a12 = m[6], a20 = m[8], a21 = m[9],
                        a22 = m[10];
            // The tiny addend keeps the divisions below from dividing by zero when the products
            // cancel out, as they do for a flattened box; at ordinary sizes it has no effect.
            const float det = a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) +
                              a02 * (a10 * a21 - a11 * a20) + 2.220446e-16f;
            const float inv[9] = {
                (a11 * a22 - a12 * a21) / det, (a02 * a21 - a01 * a22) / det, (a01 * a12 - a02 * a11) / det,
                (a12 * a20 - a10 * a22) / det, (a00 * a22 - a02 * a20) / det, (a02 * a10 - a00 * a12) / det,
                (a10 * a21 - a11 * a20) / det, (a01 * a20 - a00 * a21) / det, (a00 * a11 - a01 * a10) / det};
            auto append = [&](float a, float b, float c, float d) {
                // n' = inv * n (row-vector convention: a box point p maps to p R + T, so the plane
                // n . p + d becomes (inv n) . q + d - (inv n) . T).
                const float nx = inv[0] * a + inv[1] * b + inv[2] * c;
                const float ny = inv[3] * a + inv[4] * b + inv[5] * c;
                const float nz = inv[6] * a + inv[7] * b + inv[8] * c;
                planes.push_back(F32X4{nx, ny, nz, d - (nx * m[12] + ny * m[13] + nz * m[14])});
            };
            if (clip == LayoutClipXY || clip == LayoutClipX)
            {
                // Each pair keeps the points where both planes are zero or more. With s.x 1 and
                // o.x -0.5 the first gives 0.5 - x and the second x + 0.5, which leaves x from
                // -0.5 to 0.5. These are box units; the matrix T brings in the real size.
                append(-1.0f, 0.0f, 0.0f, s.x + o.x);
                append(1.0f, 0.0f, 0.0f, -o.x);
            }
            if (clip == LayoutClipXY || clip == LayoutClipY)
            {
                append(0.0f, -1.0f, 0.0f, s.y + o.y);
                append(0.0f, 1.0f, 0.0f, -o.y);
            }
        }
        CTxLayout* parent = dynamic_cast<CTxLayout*>(at->GetParentTx());
        at = parent;
    }
}

// ---- CSystemLayout: registration and roots ----------------------------------------------------

CSystemLayout::CSystemLayout(const char16_t* name) : CNode(name)
{
    // Nothing of the result is kept, because the destructor takes both types away again by name.
    RegisterNodeType(u"Layout",
                     u"Organize and share your layout configuration between many TxLayouts with this complete set of "
                     u"layout properties.",
                     CreateLayoutNode, true)
        .Release();
    RegisterNodeType(u"Tx:Layout",
                     u"Organize your interfaces and nodes with this powerful, automatic and stilish layout organizer.",
                     CreateTxLayoutNode, true)
        .Release();
}

CSystemLayout::~CSystemLayout()
{
    UnregisterNodeType(u"Tx:Layout");
    UnregisterNodeType(u"Layout");
    m_Roots.clear();
}

// Asks for a new solve in any case, but drops the plan only if the list really grew, so repeated
// calls for the same root stay cheap.
void CSystemLayout::InsertRoot(CTxLayout* box)
{
    m_Changed = true;
    const CHandle handle(box->GetHandle());
    auto at = std::lower_bound(m_Roots.begin(), m_Roots.end(), handle, IsLess);
    if (at == m_Roots.end() || at->Get() != handle.Get())
    {
        m_Roots.insert(at, handle);
        m_PlanValid = false;
    }
}

// Searches by the bare address and makes no handle, as it is also called while the box is being
// destroyed. The comparison must match IsLess, by which InsertRoot placed the entry.
void CSystemLayout::RemoveRoot(CTxLayout* box)
{
    m_Changed = true;
    const CObject* object = box;
    auto at = std::lower_bound(m_Roots.begin(), m_Roots.end(), object,
                               [](const CHandle& h, const CObject* o) { return h.Get() < o; });
    if (at != m_Roots.end() && at->Get() == object)
    {
        m_Roots.erase(at);
        m_PlanValid = false;
    }
}

// Gives null while no layout system exists; callers test for that and then skip their report.
CSystemLayout* GetLayoutSystem()
{
    return g_SystemLayout.As<CSystemLayout>();
}

CNode* CreateSystemLayoutNode(const char16_t* name)
{
    // The handle is passed along so that GetLayoutSystem can find the node afterwards.
    return MakeSingleInstance<CSystemLayout>(g_SystemLayout, name);
}

CNode* CreateLayoutNode(const char16_t* name)
{
    return new CLayout(name);
}

CNode* CreateTxLayoutNode(const char16_t* name)
{
    // The default rules are made with the first box and again if they were deleted in the
    // meantime. They must exist before the constructor below copies the handle into the box's
    // record.
    if (!g_DefaultLayout.IsAlive())
        g_DefaultLayout = CreateNodeAtPath(CName(u"Layout"), CName(u"/System/Layout/Default"), GetRootNode());
    return new CTxLayout(name);
}
