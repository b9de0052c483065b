// The layout solver's passes over its copy: the widths of every tree (roots measured, children
// sized and arranged along x), then the heights (roots placed, children arranged along y), with
// the fit-content measurements, the text content found and aligned in its box, and each box's
// results written to its node where they changed. At the end, the passes by the box, for a caller
// outside a solve.
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace
{
constexpr float kNoMaximum = 999999.0f;
constexpr float kFillEpsilon = 0.00001f;

std::vector<float*> g_FlowFill;
std::vector<float*> g_FreeFill;
std::vector<float*> g_HeightFill;

/// Gives each waiting fill its share.
void ShareFill(std::vector<float*>& fill, float share)
{
    for (float* field : fill)
        *field += share;
    fill.clear();
}

float MinimumOf(uint32_t unit, float value, float extent, bool hasExtent)
{
    if (unit == LayoutUnitPixel)
        return value;
    if (unit == LayoutUnitFraction)
        return hasExtent ? value * extent : 0.0f;
    return 0.0f;
}

float MaximumOf(uint32_t unit, float value, float extent, bool hasExtent)
{
    if (unit == LayoutUnitPixel)
        return value;
    if (unit == LayoutUnitFraction)
        return hasExtent ? value * extent : kNoMaximum;
    return kNoMaximum;
}

float PaddingOf(uint32_t unit, float value, float extent)
{
    if (unit == LayoutUnitPixel)
        return value;
    if (unit == LayoutUnitFraction)
        return value * extent;
    return 0.0f;
}

// One axis of a solve: width reads component x of two-component rules and left and right of
// four-component ones; height reads y, top and bottom.
using Axis = CSystemLayout::Axis;
constexpr Axis kWidth = CSystemLayout::Axis::Width;
constexpr Axis kHeight = CSystemLayout::Axis::Height;

// Read from any pair or quad by value; written through the float ones by reference.
template <class V>
auto Along(const V& v, Axis axis)
{
    return axis == kWidth ? v.x : v.y;
}
float& Along(F32X2& v, Axis axis)
{
    return axis == kWidth ? v.x : v.y;
}
/// Left or top.
template <class V>
auto Before(const V& v, Axis axis)
{
    return axis == kWidth ? v.x : v.z;
}
float& Before(F32X4& v, Axis axis)
{
    return axis == kWidth ? v.x : v.z;
}
/// Right or bottom.
template <class V>
auto After(const V& v, Axis axis)
{
    return axis == kWidth ? v.y : v.w;
}
float& After(F32X4& v, Axis axis)
{
    return axis == kWidth ? v.y : v.w;
}

float Clamp(float size, float minimum, float maximum)
{
    return std::min(std::max(size, minimum), maximum);
}

/// An enabled text mesh (as FindContent answers one), when it is Ready too.
CMeshText2* ReadyText(CMeshText2* text)
{
    return text != nullptr && text->GetReady() ? text : nullptr;
}
} // namespace

namespace
{
/// The limits of a box along the axis, against the reference extent.
/// The size along the axis held between the box's limits, taken against the reference extent.
template <class TRules>
float Limited(const TRules& rules, Axis axis, float size, float extent, bool hasExtent)
{
    return Clamp(size, MinimumOf(Along(rules.sizeMinUnit, axis), Along(rules.sizeMin, axis), extent, hasExtent),
                 MaximumOf(Along(rules.sizeMaxUnit, axis), Along(rules.sizeMax, axis), extent, hasExtent));
}

/// Bitwise equality, one component at a time: the components were just stored one by one, and a
/// wider load over several of them waits for the stores to reach the cache instead of taking the
/// values from them.
bool SameBits(const F32X4& a, const F32X4& b)
{
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
           std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z) &&
           std::bit_cast<uint32_t>(a.w) == std::bit_cast<uint32_t>(b.w);
}

constexpr size_t kNoWatch = ~size_t{0};
/// How many children ahead the height pass asks for the lines of a box's place.
constexpr uint32_t kPlaceAhead = 4;
} // namespace

bool CSystemLayout::SolvePlan()
{
    if (!m_PlanValid || !ReadRules())
        return false;
    int32_t n = 0;
    for (const SPlanRoot& planRoot : m_PlanRoots)
    {
        CTxLayout& root = *m_Plan[planRoot.box].node;
        if (CTx* parent = root.GetParentTx())
            Watch(parent->ScaleProperty());
        WatchContent(root);
        if (!MeasureRoot<kWidth>(planRoot.box))
            return false;
        if (!planRoot.enabled)
            continue;
        for (uint32_t i = planRoot.box; i < planRoot.end; ++i)
        {
            SPlanBox& b = m_Plan[i];
            if (b.layer != n)
            {
                ++m_Writes;
                CPropertyS32& layer = b.node->ZLayerGlobalProperty();
                layer.ClearFlags(PropertyFlagDirty);
                layer.GetStored() = n;
                b.layer = n;
                m_LayerWriting = b.node;
                layer.NotifyChanged();
                m_LayerWriting = nullptr;
                if (!m_PlanValid)
                    return false;
            }
            ++n;
            // Most boxes are leaves: a call for them would do nothing.
            if (b.childCount != 0 && !ArrangeChildrenX(i))
                return false;
        }
    }
    for (const SPlanRoot& planRoot : m_PlanRoots)
    {
        if (!PlaceRoot(planRoot.box))
            return false;
        if (!planRoot.enabled)
            continue;
        for (uint32_t i = planRoot.box; i < planRoot.end; ++i)
            if (m_Plan[i].childCount != 0 && !ArrangeChildrenY(i))
                return false;
    }
    return true;
}

template <CSystemLayout::Axis axis>
bool CSystemLayout::MeasureRoot(uint32_t root)
{
    SPlanBox& r = m_Plan[root];
    const SPlanRules& rules = m_PlanRules[r.rules];
    CTx* parent = r.node->GetParentTx();
    const bool has = parent != nullptr;
    const float extent = has ? Along(parent->ScaleProperty().Get(), axis) : 0.0f;
    const uint32_t unitBefore = Before(rules.paddingUnit, axis), unitAfter = After(rules.paddingUnit, axis);
    const float before = Before(rules.padding, axis), after = After(rules.padding, axis);
    Before(r.padding, axis) =
        has ? PaddingOf(unitBefore, before, extent) : (unitBefore == LayoutUnitPixel ? before : 0.0f);
    After(r.padding, axis) = has ? PaddingOf(unitAfter, after, extent) : (unitAfter == LayoutUnitPixel ? after : 0.0f);
    const uint32_t unit = Along(rules.sizeUnit, axis);
    const float value = Along(rules.size, axis);
    float size = 0.0f;
    if (unit == LayoutUnitPixel)
        size = value;
    else if (unit == LayoutUnitFraction)
        size = extent * value;
    else if (unit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent<axis>(root);
        if (!measured)
            return false;
        size = *measured;
    }
    Along(r.size, axis) = Limited(rules, axis, size, extent, has);
    // A root has no margins of its own; the height pass clears the right margin, not the top
    // one, and leaves top and bottom as they were.
    r.margin.x = axis == kWidth ? 0.0f : r.margin.x;
    r.margin.y = axis == kHeight ? 0.0f : r.margin.y;
    return true;
}

bool CSystemLayout::PlaceRoot(uint32_t root)
{
    if (!MeasureRoot<kHeight>(root))
        return false;
    SPlanBox& r = m_Plan[root];
    const SPlanRules& rules = m_PlanRules[r.rules];
    CTx* parent = r.node->GetParentTx();
    const F32X3 parentScale = parent != nullptr ? parent->ScaleProperty().Get() : F32X3{};
    const F32X2 offset{rules.positionUnit.x == LayoutUnitPixel ? rules.position.x : parentScale.x * rules.position.x,
                       rules.positionUnit.y == LayoutUnitPixel ? rules.position.y : parentScale.y * rules.position.y};
    return ApplyLayout(root, offset);
}

template <CSystemLayout::Axis axis>
bool CSystemLayout::SizeChild(uint32_t child, float inner, std::vector<float*>* fill)
{
    SPlanBox& r = m_Plan[child];
    SSizing& sizing = m_Sizing[axis == kWidth ? 0 : 1][r.rules];
    const uint32_t innerBits = std::bit_cast<uint32_t>(inner);
    if (sizing.known && sizing.inner == innerBits)
    {
        Before(r.padding, axis) = sizing.paddingBefore;
        After(r.padding, axis) = sizing.paddingAfter;
        Before(r.margin, axis) = sizing.marginBefore;
        After(r.margin, axis) = sizing.marginAfter;
        Along(r.size, axis) = sizing.size;
        return true;
    }
    const SPlanRules& rules = m_PlanRules[r.rules];
    const uint32_t sizeUnit = Along(rules.sizeUnit, axis);
    if (sizeUnit != LayoutUnitFit)
    {
        Before(r.padding, axis) = PaddingOf(Before(rules.paddingUnit, axis), Before(rules.padding, axis), inner);
        After(r.padding, axis) = PaddingOf(After(rules.paddingUnit, axis), After(rules.padding, axis), inner);
    }
    auto margin = [&](uint32_t unitOf, float valueOf, float& field) {
        if (unitOf == LayoutUnitPixel)
            field = valueOf;
        else if (unitOf == LayoutUnitFraction)
            field = inner * valueOf;
        else
        {
            field = 0.0f;
            if (unitOf == LayoutUnitFill && fill != nullptr)
                fill->push_back(&field);
        }
    };
    margin(Before(rules.marginUnit, axis), Before(rules.margin, axis), Before(r.margin, axis));
    const float value = Along(rules.size, axis);
    float size = 0.0f;
    if (sizeUnit == LayoutUnitPixel)
        size = value;
    else if (sizeUnit == LayoutUnitFraction)
        size = inner * value;
    else if (sizeUnit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent<axis>(child);
        if (!measured)
            return false;
        size = *measured;
    }
    float& field = Along(r.size, axis);
    field = Limited(rules, axis, size, inner, true);
    if (sizeUnit == LayoutUnitFill && fill != nullptr)
        fill->push_back(&field);
    margin(After(rules.marginUnit, axis), After(rules.margin, axis), After(r.margin, axis));
    if (sizing.pure)
    {
        sizing.inner = innerBits;
        sizing.known = true;
        sizing.paddingBefore = Before(r.padding, axis);
        sizing.paddingAfter = After(r.padding, axis);
        sizing.marginBefore = Before(r.margin, axis);
        sizing.marginAfter = After(r.margin, axis);
        sizing.size = field;
    }
    return true;
}

bool CSystemLayout::ArrangeChildrenX(uint32_t box)
{
    const SPlanBox& br = m_Plan[box];
    const float inner = br.size.x - br.padding.x - br.padding.y;
    g_FlowFill.clear();
    g_FreeFill.clear();
    float running = 0.0f;
    const uint32_t m = br.childCount;
    const uint32_t* children = m_PlanChildren.data() + br.children;
    for (uint32_t i = 0; i < m; ++i)
    {
        const uint32_t child = children[i];
        SPlanBox& r = m_Plan[child];
        const SPlanRules& rules = m_PlanRules[r.rules];
        const bool flow = rules.mode == LayoutModeFlow;
        const bool breaks = flow && rules.flowBreak == LayoutFlowBreakRight;
        if (!SizeChild<kWidth>(child, inner, flow ? &g_FlowFill : &g_FreeFill))
            return false;
        const float w = r.margin.x + r.size.x + r.margin.y;
        if (flow)
        {
            running += w;
            if (running > inner || i == m - 1 || breaks)
            {
                if (!g_FlowFill.empty())
                {
                    const float share = (inner - running) / static_cast<float>(g_FlowFill.size()) - kFillEpsilon;
                    if (share > 0.0f)
                        ShareFill(g_FlowFill, share);
                }
                running = 0.0f;
                g_FlowFill.clear();
            }
        }
        else if (!g_FreeFill.empty())
        {
            const float share = (inner - w) / static_cast<float>(g_FreeFill.size()) - kFillEpsilon;
            ShareFill(g_FreeFill, share);
        }
    }
    return true;
}

template <CSystemLayout::Axis axis>
std::optional<float> CSystemLayout::MeasureContent(uint32_t box)
{
    SPlanBox& br = m_Plan[box];
    uint32_t& stamp = axis == kWidth ? br.widthStamp : br.heightStamp;
    float& cached = axis == kWidth ? br.cachedWidth : br.cachedHeight;
    if (stamp == m_Frame)
        return cached;
    const SPlanRules& rules = m_PlanRules[br.rules];
    // A text whose width, rules and state are as the last solve left them has the same height.
    if (axis == kHeight && br.content && br.keptHeightKnown && ContentSettled(box))
    {
        if (rules.sizeUnit.y == LayoutUnitFit)
        {
            br.padding.z = br.keptHeightPadding.x;
            br.padding.w = br.keptHeightPadding.y;
        }
        stamp = m_Frame;
        cached = br.keptHeight;
        return cached;
    }
    bool measuredContent = false;
    float result = 0.0f;
    CMeshText2* mesh = nullptr;
    CTxRender* content = br.content ? FindContent(box, mesh) : nullptr;
    if (content != nullptr && content->IsDisabledGlobally())
        content = nullptr;
    if (content != nullptr)
    {
        // A text's width write may run reactions, which may destroy the box, its content or
        // anything else: the solve then starts over.
        CMeshText2* text = ReadyText(mesh);
        CAliveWatch contentAlive(content);
        if (axis == kWidth)
        {
            // Measured unwrapped: the text's natural width.
            if (text != nullptr)
            {
                CAliveWatch textAlive(text);
                text->LineMaxWidthProperty().Set(0.0f);
                if (!textAlive.IsAlive() || !contentAlive.IsAlive() || !m_PlanValid)
                    return std::nullopt;
                text->AABBSizeProperty().Get();
                if (!textAlive.IsAlive() || !contentAlive.IsAlive() || !m_PlanValid)
                    return std::nullopt;
            }
            result = content->AABBSizeProperty().Get().x;
        }
        else if (text != nullptr)
        {
            CAliveWatch textAlive(text);
            if (rules.sizeUnit.x != LayoutUnitFit)
                text->LineMaxWidthProperty().Set(br.size.x - br.padding.x - br.padding.y);
            if (!textAlive.IsAlive() || !m_PlanValid)
                return std::nullopt;
            result = text->AABBSizeProperty().Get().y;
        }
        else
            result = content->AABBSizeProperty().Get().y;
        if (!contentAlive.IsAlive() || !m_PlanValid)
            return std::nullopt;
        measuredContent = true;
    }
    else
    {
        const float extent = Along(br.size, axis) - Before(br.padding, axis) - After(br.padding, axis);
        // Width: the widest line, lines ending only at a break. Height: the lines' sum, a line
        // ending where the running width passes the box's full width or at a break.
        float line = 0.0f, widest = 0.0f, total = 0.0f, lineH = 0.0f;
        const uint32_t count = br.childCount;
        const uint32_t first = br.children;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t child = m_PlanChildren[first + i];
            const SPlanRules& childRules = m_PlanRules[m_Plan[child].rules];
            if (childRules.mode != LayoutModeFlow)
                continue;
            const bool breaks = childRules.flowBreak == LayoutFlowBreakRight;
            const std::optional<float> measured = MeasureFlowChild<axis>(child, extent);
            if (!measured)
                return std::nullopt;
            const float outer = *measured;
            if (axis == kWidth)
            {
                if (breaks)
                {
                    widest = std::max(widest, line);
                    line = outer;
                }
                else
                    line += outer;
                continue;
            }
            const SPlanBox& r = m_Plan[child];
            const float w = r.margin.x + r.size.x + r.margin.y;
            line += w;
            if (line > m_Plan[box].size.x || breaks)
            {
                total += lineH;
                line = w;
                lineH = outer;
            }
            else
                lineH = std::max(outer, lineH);
        }
        result = axis == kWidth ? std::max(line, widest) : total + lineH;
    }
    SPlanBox& b = m_Plan[box];
    if (Along(rules.sizeUnit, axis) == LayoutUnitFit)
    {
        Before(b.padding, axis) = PaddingOf(Before(rules.paddingUnit, axis), Before(rules.padding, axis), result);
        After(b.padding, axis) = PaddingOf(After(rules.paddingUnit, axis), After(rules.padding, axis), result);
        result += Before(b.padding, axis) + After(b.padding, axis);
    }
    (axis == kWidth ? b.widthStamp : b.heightStamp) = m_Frame;
    (axis == kWidth ? b.cachedWidth : b.cachedHeight) = result;
    if (axis == kHeight)
    {
        b.keptHeightKnown = measuredContent;
        b.keptHeight = result;
        b.keptHeightPadding = F32X2{b.padding.z, b.padding.w};
    }
    return result;
}

template <CSystemLayout::Axis axis>
std::optional<float> CSystemLayout::MeasureFlowChild(uint32_t child, float extent)
{
    SPlanBox& r = m_Plan[child];
    const SPlanRules& rules = m_PlanRules[r.rules];
    Before(r.margin, axis) = Before(rules.marginUnit, axis) == LayoutUnitPixel ? Before(rules.margin, axis) : 0.0f;
    const uint32_t unit = Along(rules.sizeUnit, axis);
    float size = 0.0f;
    if (unit == LayoutUnitPixel)
        size = Along(rules.size, axis);
    else if (unit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent<axis>(child);
        if (!measured)
            return std::nullopt;
        size = *measured;
    }
    Along(r.size, axis) = Limited(rules, axis, size, extent, true);
    After(r.margin, axis) = After(rules.marginUnit, axis) == LayoutUnitPixel ? After(rules.margin, axis) : 0.0f;
    return Before(r.margin, axis) + Along(r.size, axis) + After(r.margin, axis);
}

CTxRender* CTxLayout::CastContent(CMeshText2*& text)
{
    text = nullptr;
    CTxRender* render = m_ContentCast.Get(m_Content.GetTargetNode());
    if (render == nullptr)
        return nullptr;
    // The drawable's live mesh, when it is a text: read from its Mesh reference and cast here
    // once per target, not through the drawable's own cast, whose answer sits on a line of its
    // own. A held handle keeps its block, so an equal block is the same node.
    const CHandle& mesh = render->MeshProperty().GetTargetNode();
    if (mesh.IsNull())
        return render;
    if (mesh.Block() != m_MeshOf.Block())
    {
        m_MeshOf = mesh;
        m_MeshText = dynamic_cast<CMeshText2*>(mesh.Get());
    }
    text = m_MeshText;
    return render;
}

CTxRender* CSystemLayout::FindContent(uint32_t box, CMeshText2*& text)
{
    SPlanBox& b = m_Plan[box];
    // The chain from the box to its drawable and text crosses a link and a handle block on each
    // of three nodes, each a line of its own: it is walked again only when a link moved or
    // a node died since the last walk. The epoch is read first, so a change the walk
    // itself causes is seen at the next lookup.
    const uint64_t epoch = GetTargetEpoch();
    if (b.contentEpoch != epoch)
    {
        b.node->ContentProperty().Pull();
        b.contentRender = b.node->CastContent(b.contentText);
        b.contentMesh = b.contentRender != nullptr ? b.contentRender->MeshProperty().GetTargetNode().Get() : nullptr;
        b.contentEpoch = epoch;
    }
    text = b.contentText != nullptr && !b.contentText->IsDisabledGlobally() ? b.contentText : nullptr;
    return b.contentRender;
}

bool CSystemLayout::AlignContent(uint32_t child, CTxRender*& content, bool& announce, size_t& watch)
{
    SPlanBox& r = m_Plan[child];
    const SPlanRules& rules = m_PlanRules[r.rules];
    const uint32_t alignH = rules.alignH;
    const uint32_t alignV = rules.alignV;
    // The content is resolved once for both the watch, which keeps a disabled or unready one
    // too, and the solve.
    CMeshText2* renderText = nullptr;
    CTxRender* render = FindContent(child, renderText);
    watch = render != nullptr ? m_ContentWatchCount : kNoWatch;
    WatchContent(render, renderText);
    if (watch != kNoWatch)
        m_ContentWatches[watch].foundAt = r.contentEpoch;
    content = render != nullptr && !render->IsDisabledGlobally() ? render : nullptr;
    CMeshText2* text = content != nullptr ? ReadyText(renderText) : nullptr;
    if (content == nullptr)
        return true;
    // Each write below may run a reaction that destroys the content, the text or anything the
    // copy names: the solve then starts over.
    CAliveWatch contentAlive(content);
    std::optional<CAliveWatch> textAlive;
    if (text != nullptr)
        textAlive.emplace(text);
    auto settled = [&] { return contentAlive.IsAlive() && (text == nullptr || textAlive->IsAlive()) && m_PlanValid; };
    if (alignH >= 1)
    {
        content->AlignHProperty().SetIndex(alignH - 1);
        if (!settled())
            return false;
    }
    if (alignV >= 1)
    {
        content->AlignVProperty().SetIndex(alignV - 1);
        if (!settled())
            return false;
    }
    if (text != nullptr && rules.sizeUnit.x != LayoutUnitFit)
    {
        text->LineMaxWidthProperty().Set(r.size.x - r.padding.x - r.padding.y);
        if (!settled())
            return false;
    }
    if (text != nullptr)
    {
        F32X3& position = content->PositionProperty().GetStored();
        // The place is announced once, with its height.
        announce = true;
        if (alignH == LayoutAlignCenter)
        {
            position.x = (r.padding.x - r.padding.y) / 2.0f;
            text->AlignProperty().SetIndex(TextAlignCenter);
        }
        else if (alignH == LayoutAlignLeftOrTop)
        {
            position.x = r.padding.x - r.size.x / 2.0f;
            text->AlignProperty().SetIndex(TextAlignLeft);
        }
        else if (alignH == LayoutAlignRightOrBottom)
        {
            position.x = r.size.x / 2.0f - r.padding.y;
            text->AlignProperty().SetIndex(TextAlignRight);
        }
        if (!settled())
            return false;
    }
    return true;
}

bool CSystemLayout::ArrangeChildrenY(uint32_t box)
{
    const SPlanBox& br = m_Plan[box];
    const float innerW = br.size.x - br.padding.x - br.padding.y;
    const float innerH = br.size.y - br.padding.z - br.padding.w;
    g_HeightFill.clear();
    float lineX = 0.0f, lineY = 0.0f, lineH = 0.0f;
    const uint32_t count = br.childCount;
    const uint32_t* children = m_PlanChildren.data() + br.children;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t child = children[i];
        if (i + kPlaceAhead < count)
            m_Plan[children[i + kPlaceAhead]].node->PrefetchPlace();
        SPlanBox& r = m_Plan[child];
        const SPlanRules& rules = m_PlanRules[r.rules];
        const bool flow = rules.mode == LayoutModeFlow;
        CTxRender* content = nullptr;
        bool announce = false;
        size_t watch = kNoWatch;
        // A content that nothing reached since the last solve keeps its alignment, width and
        // watch: only its height place is checked, as the box's height may have moved.
        // (Unless this solve has written over its watch since the check.)
        const bool kept = r.content && ContentSettled(child) && r.contentWatch >= m_ContentWatchCount;
        if (kept)
        {
            watch = m_ContentWatchCount;
            if (r.contentWatch != watch)
            {
                if (watch == m_ContentWatches.size())
                    m_ContentWatches.emplace_back();
                m_ContentWatches[watch] = m_ContentWatches[r.contentWatch];
            }
            ++m_ContentWatchCount;
            content = r.contentRender;
            announce = r.contentAnnounced;
        }
        else if (r.content && !AlignContent(child, content, announce, watch))
            return false;
        // Measuring a text may run reactions too; the content is looked at again after.
        std::optional<CAliveWatch> contentAlive;
        if (announce)
            contentAlive.emplace(content);
        if (!SizeChild<kHeight>(child, innerH, flow ? nullptr : &g_HeightFill))
            return false;
        if (!flow && !g_HeightFill.empty())
        {
            const float share =
                (innerH - (r.margin.z + r.size.y + r.margin.w)) / static_cast<float>(g_HeightFill.size());
            ShareFill(g_HeightFill, share);
        }
        const float outerY = r.margin.z + r.size.y + r.margin.w;
        if (announce)
        {
            if (!contentAlive->IsAlive())
                return false;
            F32X3& position = content->PositionProperty().GetStored();
            float y = position.y;
            if (rules.alignV == LayoutAlignCenter)
                y = (r.padding.w - r.padding.z) / 2.0f;
            else if (rules.alignV == LayoutAlignLeftOrTop)
                y = r.size.y / 2.0f - r.padding.z;
            else if (rules.alignV == LayoutAlignRightOrBottom)
                y = r.padding.w - r.size.y / 2.0f;
            // A kept content is announced only when its place moved, and then watched afresh.
            if (!kept || std::bit_cast<uint32_t>(y) != std::bit_cast<uint32_t>(position.y))
            {
                position.y = y;
                content->PositionProperty().ClearFlags(PropertyFlagDirty);
                content->PositionProperty().NotifyChanged();
                if (!m_PlanValid)
                    return false;
                if (kept)
                    m_ContentWatches[watch].sealed = false;
            }
        }
        const float outerX = r.margin.x + r.size.x + r.margin.y;
        if (flow)
        {
            if (lineX > 0.0f && lineX + outerX > innerW)
            {
                lineY += lineH;
                lineX = 0.0f;
                lineH = 0.0f;
            }
            lineH = std::max(outerY, lineH);
        }
        auto offsetOf = [](uint32_t unitOf, float valueOf, float extent) {
            if (unitOf == LayoutUnitPixel)
                return valueOf;
            if (unitOf == LayoutUnitFraction)
                return extent * valueOf;
            return 0.0f;
        };
        F32X2 offset{offsetOf(rules.positionUnit.x, rules.position.x, innerW),
                     offsetOf(rules.positionUnit.y, rules.position.y, innerH)};
        if (flow)
        {
            offset.x += lineX;
            offset.y += lineY;
            lineX += outerX;
        }
        if (!ApplyLayout(child, offset))
            return false;
        if (watch != kNoWatch && !m_ContentWatches[watch].sealed)
            SealContentWatch(m_ContentWatches[watch], m_Plan[child]);
        if (r.content && !kept)
        {
            // What the content was aligned and measured with, for the next solve to compare.
            SPlanBox& b = m_Plan[child];
            b.contentKept = watch != kNoWatch;
            b.contentWatch = static_cast<uint32_t>(watch);
            b.contentAnnounced = announce;
            b.keptAlignH = rules.alignH;
            b.keptAlignV = rules.alignV;
            b.keptUnitX = rules.sizeUnit.x;
            b.keptWidth = std::bit_cast<uint32_t>(b.size.x);
            b.keptPaddingLeft = std::bit_cast<uint32_t>(b.padding.x);
            b.keptPaddingRight = std::bit_cast<uint32_t>(b.padding.y);
        }
    }
    return true;
}

bool CSystemLayout::ApplyLayout(uint32_t box, const F32X2& offset)
{
    SPlanBox& r = m_Plan[box];
    const SPlanRules& rules = m_PlanRules[r.rules];
    // The debug outlines read the margins and padding from the box.
    if (!SameBits(r.margin, r.nodeMargin) || !SameBits(r.padding, r.nodePadding))
    {
        r.node->Record().margin = r.nodeMargin = r.margin;
        r.node->Record().padding = r.nodePadding = r.padding;
    }
    float sx = std::max(r.size.x, 0.000005f), sy = std::max(r.size.y, 0.000005f);
    if (rules.pixel == LayoutPixelFit)
    {
        sx = std::round(sx);
        sy = std::round(sy);
    }
    // The parent's extent is the Scale it holds, and its padding the one this solve gave it; a
    // root's parent is read from the nodes.
    F32X3 extent{};
    F32X4 pp{};
    bool parentBox = false;
    if (r.parent != kNoBox)
    {
        extent = m_Plan[r.parent].scale;
        pp = m_Plan[r.parent].padding;
        parentBox = true;
    }
    else
    {
        CTx* parent = r.node->GetParentTx();
        CTxLayout* parentLayout = r.node->ParentBox();
        extent = parent != nullptr ? parent->ScaleProperty().Get() : F32X3{};
        if (parentLayout != nullptr)
        {
            pp = parentLayout->Record().padding;
            parentBox = true;
        }
    }
    const float fx = (extent.x - sx) / 2.0f, fy = (extent.y - sy) / 2.0f;
    const bool right = rules.right, left = rules.left, top = rules.top, bottom = rules.bottom;
    const float rightX = fx + offset.x - r.margin.y - pp.y;
    const float leftX = offset.x - fx + r.margin.x + pp.x;
    const float topY = fy - offset.y - r.margin.z - pp.z;
    float x = 0.0f, y = 0.0f;
    if (rules.mode == LayoutModeFlow || rules.mode == LayoutModeRelative)
    {
        x = right ? rightX : leftX;
        y = topY;
    }
    else if (!parentBox)
    {
        x = offset.x;
        y = offset.y;
    }
    else
    {
        if (left)
            x = leftX;
        else if (right)
            x = rightX;
        else
            x = offset.x + ((r.margin.x - r.margin.y) + (pp.x - pp.y)) / 2.0f;
        if (top)
            y = topY;
        else if (bottom)
            y = r.margin.w - (fy + offset.y) + pp.w;
        else
            y = -offset.y - (r.margin.z - r.margin.w) / 2.0f - (pp.z - pp.w) / 2.0f;
    }
    const F32X3 scale{sx, sy, 1.0f};
    const F32X3 position{x, y, 0.0f};
    const bool scaleChanged = r.scale.x != sx || r.scale.y != sy || r.scale.z != 1.0f;
    const bool angleChanged = r.angle != rules.angle;
    const bool positionChanged = r.position.x != x || r.position.y != y || r.position.z != 0.0f;
    if (!scaleChanged && !angleChanged && !positionChanged)
        return true;
    r.scale = scale;
    r.angle = rules.angle;
    r.position = position;
    ++m_Writes;
    return r.node->ApplyLayout(scaleChanged, scale, angleChanged, rules.angle, positionChanged, position) &&
           m_PlanValid;
}

// The passes by the box, as the solve runs them on its copy.

void CSystemLayout::MeasureRootWidth(CTxLayout& root)
{
    const uint32_t i = PlanIndexOf(root);
    if (i != kNoBox)
        MeasureRoot<kWidth>(i);
}

void CSystemLayout::ArrangeChildrenX(CTxLayout& box)
{
    const uint32_t i = PlanIndexOf(box);
    if (i != kNoBox)
        ArrangeChildrenX(i);
}

float CSystemLayout::MeasureContentWidth(CTxLayout& box)
{
    const uint32_t i = PlanIndexOf(box);
    return i != kNoBox ? MeasureContent<kWidth>(i).value_or(0.0f) : 0.0f;
}

void CSystemLayout::PlaceRoot(CTxLayout& root)
{
    const uint32_t i = PlanIndexOf(root);
    if (i != kNoBox)
        PlaceRoot(i);
}

void CSystemLayout::ArrangeChildrenY(CTxLayout& box)
{
    const uint32_t i = PlanIndexOf(box);
    if (i != kNoBox)
        ArrangeChildrenY(i);
}

float CSystemLayout::MeasureContentHeight(CTxLayout& box)
{
    const uint32_t i = PlanIndexOf(box);
    return i != kNoBox ? MeasureContent<kHeight>(i).value_or(0.0f) : 0.0f;
}
