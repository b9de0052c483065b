// The layout solver: widths of every tree before any height, because wrapped text and flow lines
// need the widths to find their heights. The walk uses an explicit stack; only the fit-content
// measurements recurse. Writes are skipped when a value is unchanged, so a still layout moves no
// transform (the text content's width, place and alignment are written every frame).
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kNoMaximum = 999999.0f;
constexpr float kFillEpsilon = 0.00001f;

std::vector<CHandle> g_Stack;
std::vector<float*> g_FlowFill;
std::vector<float*> g_FreeFill;
std::vector<float*> g_HeightFill;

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

float Clamp(float size, float minimum, float maximum)
{
    return std::min(std::max(size, minimum), maximum);
}

/// The box's content drawable, when it resolves to one that is not disabled.
CTxRender* ContentOf(CTxLayout& box)
{
    box.ContentProperty().Pull();
    auto* render = dynamic_cast<CTxRender*>(box.ContentProperty().GetTargetNode().As<CNode>());
    if (render == nullptr || render->IsDisabledGlobally())
        return nullptr;
    return render;
}

/// The content's text mesh, when it is one, Ready and enabled.
CMeshText2* TextOf(CTxRender* render)
{
    if (render == nullptr)
        return nullptr;
    auto* text = dynamic_cast<CMeshText2*>(render->GetMesh());
    if (text == nullptr || text->IsDisabledGlobally() || !text->GetReady())
        return nullptr;
    return text;
}

bool IsFlow(CLayout& layout)
{
    return layout.PositionModeGlobalProperty().GetIndex() == LayoutModeFlow;
}

/// The content drawable and its text mesh, read by the solver without the box hearing of their
/// changes.
void WatchContent(CSystemLayout& system, CTxLayout& box)
{
    auto* render = dynamic_cast<CTxRender*>(box.ContentProperty().GetTargetNode().As<CNode>());
    if (render == nullptr)
        return;
    system.Watch(render->StateGlobalProperty());
    system.Watch(render->AABBSizeProperty());
    system.Watch(render->MeshProperty(), true);
    system.Watch(render->PositionProperty());
    system.Watch(render->AlignHProperty());
    system.Watch(render->AlignVProperty());
    auto* text = dynamic_cast<CMeshText2*>(render->GetMesh());
    if (text == nullptr)
        return;
    system.Watch(text->StateGlobalProperty());
    system.Watch(text->ReadyProperty());
    system.Watch(text->AABBSizeProperty());
    system.Watch(text->LineMaxWidthProperty());
    system.Watch(text->AlignProperty());
}
} // namespace

void CSystemLayout::Watch(CProperty& property, bool reference)
{
    m_Watches.push_back(SWatch{CHandle(property.GetHandle()), 0, nullptr, reference});
}

bool CSystemLayout::IsStill()
{
    if (m_Changed)
        return false;
    for (const SWatch& watch : m_Watches)
    {
        auto* property = watch.property.As<CProperty>();
        if (property == nullptr || property->IsDirty() || property->GetChangeStamp() != watch.stamp ||
            (watch.reference && static_cast<CPropertyReference*>(property)->GetTargetNode().Get() != watch.target))
            return false;
    }
    return true;
}

void CSystemLayout::Solve()
{
    // A still layout is skipped whole: solving it again would write nothing but the text
    // contents' places, which are unchanged too. A solve asked for from inside one (a reaction to
    // its writes) would empty the shared walk stack under it: the running solve covers it.
    if (m_Solving || IsStill())
        return;
    m_Solving = true;
    m_Writes = 0;
    m_Watches.clear();
    struct SSolving
    {
        CSystemLayout& system;
        ~SSolving()
        {
            // Stamps are taken after the solver's own writes, on fresh values: some marks (the
            // text mesh's) set the dirty bit without a stamp, so a watch found dirty counts as
            // changed. A solve that moved a box runs once more, so the next frame sees what this
            // one placed.
            // All are pulled before any stamp is read: a pull (a text laying out) may mark
            // another watched property.
            for (SWatch& watch : system.m_Watches)
                if (auto* property = watch.property.As<CProperty>())
                    property->Pull();
            for (SWatch& watch : system.m_Watches)
                if (auto* property = watch.property.As<CProperty>())
                {
                    watch.stamp = property->GetChangeStamp();
                    if (watch.reference)
                        watch.target = static_cast<CPropertyReference*>(property)->GetTargetNode().Get();
                }
            system.m_Solving = false;
            system.m_Changed = system.m_Writes != 0;
        }
    } solving{*this};
    ++m_Frame;
    int32_t n = 0;
    const std::vector<CHandle> roots = m_Roots;
    for (const CHandle& rootHandle : roots)
    {
        auto* root = rootHandle.As<CTxLayout>();
        if (root == nullptr || root->GetLayout() == nullptr)
            continue;
        g_Stack.clear();
        g_Stack.push_back(rootHandle);
        if (CTx* parent = root->GetParentTx())
            Watch(parent->ScaleProperty());
        WatchContent(*this, *root);
        MeasureRootWidth(*root);
        while (!g_Stack.empty())
        {
            auto* box = g_Stack.back().As<CTxLayout>();
            g_Stack.pop_back();
            if (box == nullptr || box->IsDisabledGlobally() || box->GetLayout() == nullptr)
                continue;
            CPropertyS32& layer = box->ZLayerGlobalProperty();
            if (layer.GetStored() != n)
            {
                ++m_Writes;
                layer.ClearFlags(PropertyFlagDirty);
                layer.GetStored() = n;
                layer.NotifyChanged();
            }
            ++n;
            ArrangeChildrenX(*box);
            const std::vector<CHandle>& children = box->GetSortedChildren();
            for (size_t i = children.size(); i-- > 0;)
            {
                auto* child = children[i].As<CTxLayout>();
                if (child != nullptr && !child->IsDisabledGlobally())
                    g_Stack.push_back(children[i]);
            }
        }
    }
    for (const CHandle& rootHandle : roots)
    {
        auto* root = rootHandle.As<CTxLayout>();
        if (root == nullptr || root->GetLayout() == nullptr)
            continue;
        g_Stack.clear();
        g_Stack.push_back(rootHandle);
        PlaceRoot(*root);
        while (!g_Stack.empty())
        {
            auto* box = g_Stack.back().As<CTxLayout>();
            g_Stack.pop_back();
            if (box == nullptr || box->IsDisabledGlobally() || box->GetLayout() == nullptr)
                continue;
            ArrangeChildrenY(*box);
            const std::vector<CHandle>& children = box->GetSortedChildren();
            for (size_t i = children.size(); i-- > 0;)
            {
                auto* child = children[i].As<CTxLayout>();
                if (child != nullptr && !child->IsDisabledGlobally())
                    g_Stack.push_back(children[i]);
            }
        }
    }
}

void CSystemLayout::MeasureRootWidth(CTxLayout& root)
{
    CLayout& layout = *root.GetLayout();
    CLayoutRecord& r = root.Record();
    CTx* parent = root.GetParentTx();
    const bool has = parent != nullptr;
    const float extent = has ? parent->ScaleProperty().Get().x : 0.0f;
    const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
    const F32X4 pv = layout.PaddingGlobalProperty().Get();
    r.padding.x = has ? PaddingOf(pu.x, pv.x, extent) : (pu.x == LayoutUnitPixel ? pv.x : 0.0f);
    r.padding.y = has ? PaddingOf(pu.y, pv.y, extent) : (pu.y == LayoutUnitPixel ? pv.y : 0.0f);
    r.sizeMin.x =
        MinimumOf(layout.SizeMinUnitGlobalProperty().Get().x, layout.SizeMinGlobalProperty().Get().x, extent, has);
    r.sizeMax.x =
        MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().x, layout.SizeMaxGlobalProperty().Get().x, extent, has);
    const uint32_t unit = layout.SizeUnitGlobalProperty().Get().x;
    const float value = layout.SizeGlobalProperty().Get().x;
    float width = 0.0f;
    if (unit == LayoutUnitPixel)
        width = value;
    else if (unit == LayoutUnitFraction)
        width = extent * value;
    else if (unit == LayoutUnitFit)
        width = MeasureContentWidth(root);
    r.size.x = Clamp(width, r.sizeMin.x, r.sizeMax.x);
    r.margin.x = 0.0f;
    r.outer.x = r.size.x;
}

void CSystemLayout::ArrangeChildrenX(CTxLayout& box)
{
    CLayoutRecord& br = box.Record();
    const float inner = br.size.x - br.padding.x - br.padding.y;
    g_FlowFill.clear();
    g_FreeFill.clear();
    float running = 0.0f;
    const std::vector<CHandle>& children = box.GetSortedChildren();
    const size_t m = children.size();
    for (size_t i = 0; i < m; ++i)
    {
        auto* child = children[i].As<CTxLayout>();
        if (child == nullptr || child->IsDisabledGlobally() || child->GetLayout() == nullptr)
            continue;
        CLayout& layout = *child->GetLayout();
        CLayoutRecord& r = child->Record();
        const bool flow = IsFlow(layout);
        std::vector<float*>& fill = flow ? g_FlowFill : g_FreeFill;
        const uint32_t sizeUnit = layout.SizeUnitGlobalProperty().Get().x;
        if (sizeUnit != LayoutUnitFit)
        {
            const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
            const F32X4 pv = layout.PaddingGlobalProperty().Get();
            r.padding.x = PaddingOf(pu.x, pv.x, inner);
            r.padding.y = PaddingOf(pu.y, pv.y, inner);
        }
        const U32X4 mu = layout.MarginUnitGlobalProperty().Get();
        const F32X4 mv = layout.MarginGlobalProperty().Get();
        auto margin = [&](uint32_t unitOf, float valueOf, float& field) {
            if (unitOf == LayoutUnitPixel)
                field = valueOf;
            else if (unitOf == LayoutUnitFraction)
                field = inner * valueOf;
            else
            {
                field = 0.0f;
                if (unitOf == LayoutUnitFill)
                    fill.push_back(&field);
            }
        };
        margin(mu.x, mv.x, r.margin.x);
        r.sizeMin.x =
            MinimumOf(layout.SizeMinUnitGlobalProperty().Get().x, layout.SizeMinGlobalProperty().Get().x, inner, true);
        r.sizeMax.x =
            MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().x, layout.SizeMaxGlobalProperty().Get().x, inner, true);
        const float value = layout.SizeGlobalProperty().Get().x;
        float width = 0.0f;
        if (sizeUnit == LayoutUnitPixel)
            width = value;
        else if (sizeUnit == LayoutUnitFraction)
            width = inner * value;
        else if (sizeUnit == LayoutUnitFit)
            width = MeasureContentWidth(*child);
        r.size.x = Clamp(width, r.sizeMin.x, r.sizeMax.x);
        if (sizeUnit == LayoutUnitFill)
            fill.push_back(&r.size.x);
        margin(mu.y, mv.y, r.margin.y);
        const float w = r.margin.x + r.size.x + r.margin.y;
        if (flow)
        {
            running += w;
            if (running > inner || i == m - 1 || layout.FlowBreakGlobalProperty().GetIndex() == LayoutFlowBreakRight)
            {
                if (!g_FlowFill.empty())
                {
                    const float share = (inner - running) / static_cast<float>(g_FlowFill.size()) - kFillEpsilon;
                    if (share > 0.0f)
                        for (float* field : g_FlowFill)
                            *field += share;
                }
                running = 0.0f;
                g_FlowFill.clear();
            }
        }
        else if (!g_FreeFill.empty())
        {
            const float share = (inner - w) / static_cast<float>(g_FreeFill.size()) - kFillEpsilon;
            for (float* field : g_FreeFill)
                *field += share;
            g_FreeFill.clear();
        }
        r.outer.x = r.margin.x + r.size.x + r.margin.y;
    }
}

float CSystemLayout::MeasureContentWidth(CTxLayout& box)
{
    CLayoutRecord& br = box.Record();
    if (br.widthStamp == m_Frame)
        return br.cachedWidth;
    CLayout& boxLayout = *box.GetLayout();
    float result = 0.0f;
    if (CTxRender* content = ContentOf(box))
    {
        if (CMeshText2* text = TextOf(content))
        {
            text->LineMaxWidthProperty().Set(0.0f);
            text->AABBSizeProperty().Get();
        }
        result = content->AABBSizeProperty().Get().x;
    }
    else
    {
        const float extent = br.size.x - br.padding.x - br.padding.y;
        float line = 0.0f, widest = 0.0f;
        const std::vector<CHandle>& children = box.GetSortedChildren();
        for (const CHandle& handle : children)
        {
            auto* child = handle.As<CTxLayout>();
            if (child == nullptr || child->GetLayout() == nullptr || !IsFlow(*child->GetLayout()))
                continue;
            CLayout& layout = *child->GetLayout();
            CLayoutRecord& r = child->Record();
            const U32X4 mu = layout.MarginUnitGlobalProperty().Get();
            const F32X4 mv = layout.MarginGlobalProperty().Get();
            r.margin.x = mu.x == LayoutUnitPixel ? mv.x : 0.0f;
            r.sizeMin.x = MinimumOf(layout.SizeMinUnitGlobalProperty().Get().x, layout.SizeMinGlobalProperty().Get().x,
                                    extent, true);
            r.sizeMax.x = MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().x, layout.SizeMaxGlobalProperty().Get().x,
                                    extent, true);
            const uint32_t unit = layout.SizeUnitGlobalProperty().Get().x;
            float width = 0.0f;
            if (unit == LayoutUnitPixel)
                width = layout.SizeGlobalProperty().Get().x;
            else if (unit == LayoutUnitFit)
                width = MeasureContentWidth(*child);
            r.size.x = Clamp(width, r.sizeMin.x, r.sizeMax.x);
            r.margin.y = mu.y == LayoutUnitPixel ? mv.y : 0.0f;
            const float w = r.margin.x + r.size.x + r.margin.y;
            if (layout.FlowBreakGlobalProperty().GetIndex() == LayoutFlowBreakRight)
            {
                widest = std::max(widest, line);
                line = w;
            }
            else
                line += w;
        }
        result = std::max(line, widest);
    }
    if (boxLayout.SizeUnitGlobalProperty().Get().x == LayoutUnitFit)
    {
        const U32X4 pu = boxLayout.PaddingUnitGlobalProperty().Get();
        const F32X4 pv = boxLayout.PaddingGlobalProperty().Get();
        br.padding.x = PaddingOf(pu.x, pv.x, result);
        br.padding.y = PaddingOf(pu.y, pv.y, result);
        result += br.padding.x + br.padding.y;
    }
    br.widthStamp = m_Frame;
    br.cachedWidth = result;
    return result;
}

void CSystemLayout::PlaceRoot(CTxLayout& root)
{
    CLayout& layout = *root.GetLayout();
    CLayoutRecord& r = root.Record();
    CTx* parent = root.GetParentTx();
    const bool has = parent != nullptr;
    const F32X3 parentScale = has ? parent->ScaleProperty().Get() : F32X3{};
    const float extent = parentScale.y;
    const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
    const F32X4 pv = layout.PaddingGlobalProperty().Get();
    r.padding.z = has ? PaddingOf(pu.z, pv.z, extent) : (pu.z == LayoutUnitPixel ? pv.z : 0.0f);
    r.padding.w = has ? PaddingOf(pu.w, pv.w, extent) : (pu.w == LayoutUnitPixel ? pv.w : 0.0f);
    r.sizeMin.y =
        MinimumOf(layout.SizeMinUnitGlobalProperty().Get().y, layout.SizeMinGlobalProperty().Get().y, extent, has);
    r.sizeMax.y =
        MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().y, layout.SizeMaxGlobalProperty().Get().y, extent, has);
    const uint32_t unit = layout.SizeUnitGlobalProperty().Get().y;
    const float value = layout.SizeGlobalProperty().Get().y;
    float height = 0.0f;
    if (unit == LayoutUnitPixel)
        height = value;
    else if (unit == LayoutUnitFraction)
        height = extent * value;
    else if (unit == LayoutUnitFit)
        height = MeasureContentHeight(root);
    r.size.y = Clamp(height, r.sizeMin.y, r.sizeMax.y);
    r.margin.y = 0.0f;
    r.outer.y = r.size.y;
    const U32X2 positionUnit = layout.PositionUnitGlobalProperty().Get();
    const F32X2 position = layout.PositionGlobalProperty().Get();
    r.offset.x = positionUnit.x == LayoutUnitPixel ? position.x : parentScale.x * position.x;
    r.offset.y = positionUnit.y == LayoutUnitPixel ? position.y : parentScale.y * position.y;
    root.ApplyLayout();
}

void CSystemLayout::ArrangeChildrenY(CTxLayout& box)
{
    CLayoutRecord& br = box.Record();
    const float innerW = br.size.x - br.padding.x - br.padding.y;
    const float innerH = br.size.y - br.padding.z - br.padding.w;
    g_HeightFill.clear();
    float lineX = 0.0f, lineY = 0.0f, lineH = 0.0f;
    const std::vector<CHandle>& children = box.GetSortedChildren();
    for (const CHandle& handle : children)
    {
        auto* child = handle.As<CTxLayout>();
        if (child == nullptr || child->IsDisabledGlobally() || child->GetLayout() == nullptr)
            continue;
        CLayout& layout = *child->GetLayout();
        CLayoutRecord& r = child->Record();
        const bool flow = IsFlow(layout);
        const uint32_t alignH = layout.ContentAlignHGlobalProperty().GetIndex();
        const uint32_t alignV = layout.ContentAlignVGlobalProperty().GetIndex();
        const U32X2 sizeUnit = layout.SizeUnitGlobalProperty().Get();
        WatchContent(*this, *child);
        CTxRender* content = ContentOf(*child);
        CMeshText2* text = TextOf(content);
        if (content != nullptr)
        {
            if (alignH >= 1)
                content->AlignHProperty().SetIndex(alignH - 1);
            if (alignV >= 1)
                content->AlignVProperty().SetIndex(alignV - 1);
            if (text != nullptr)
            {
                if (sizeUnit.x != LayoutUnitFit)
                    text->LineMaxWidthProperty().Set(r.size.x - r.padding.x - r.padding.y);
                F32X3& position = content->PositionProperty().GetStored();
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
                content->PositionProperty().ClearFlags(PropertyFlagDirty);
                content->PositionProperty().NotifyChanged();
            }
        }
        if (sizeUnit.y != LayoutUnitFit)
        {
            const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
            const F32X4 pv = layout.PaddingGlobalProperty().Get();
            r.padding.z = PaddingOf(pu.z, pv.z, innerH);
            r.padding.w = PaddingOf(pu.w, pv.w, innerH);
        }
        const U32X4 mu = layout.MarginUnitGlobalProperty().Get();
        const F32X4 mv = layout.MarginGlobalProperty().Get();
        auto margin = [&](uint32_t unitOf, float valueOf, float& field) {
            if (unitOf == LayoutUnitPixel)
                field = valueOf;
            else if (unitOf == LayoutUnitFraction)
                field = innerH * valueOf;
            else
            {
                field = 0.0f;
                if (unitOf == LayoutUnitFill && !flow)
                    g_HeightFill.push_back(&field);
            }
        };
        margin(mu.z, mv.z, r.margin.z);
        r.sizeMin.y =
            MinimumOf(layout.SizeMinUnitGlobalProperty().Get().y, layout.SizeMinGlobalProperty().Get().y, innerH, true);
        r.sizeMax.y =
            MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().y, layout.SizeMaxGlobalProperty().Get().y, innerH, true);
        const float value = layout.SizeGlobalProperty().Get().y;
        float height = 0.0f;
        if (sizeUnit.y == LayoutUnitPixel)
            height = value;
        else if (sizeUnit.y == LayoutUnitFraction)
            height = innerH * value;
        else if (sizeUnit.y == LayoutUnitFit)
            height = MeasureContentHeight(*child);
        r.size.y = Clamp(height, r.sizeMin.y, r.sizeMax.y);
        if (sizeUnit.y == LayoutUnitFill && !flow)
            g_HeightFill.push_back(&r.size.y);
        margin(mu.w, mv.w, r.margin.w);
        if (!flow && !g_HeightFill.empty())
        {
            const float share =
                (innerH - (r.margin.z + r.size.y + r.margin.w)) / static_cast<float>(g_HeightFill.size());
            for (float* field : g_HeightFill)
                *field += share;
            g_HeightFill.clear();
        }
        r.outer.y = r.margin.z + r.size.y + r.margin.w;
        if (text != nullptr)
        {
            F32X3& position = content->PositionProperty().GetStored();
            if (alignV == LayoutAlignCenter)
                position.y = (r.padding.w - r.padding.z) / 2.0f;
            else if (alignV == LayoutAlignLeftOrTop)
                position.y = r.size.y / 2.0f - r.padding.z;
            else if (alignV == LayoutAlignRightOrBottom)
                position.y = r.padding.w - r.size.y / 2.0f;
            content->PositionProperty().ClearFlags(PropertyFlagDirty);
            content->PositionProperty().NotifyChanged();
        }
        r.outer.x = r.margin.x + r.size.x + r.margin.y;
        if (flow)
        {
            if (lineX > 0.0f && lineX + r.outer.x > innerW)
            {
                lineY += lineH;
                lineX = 0.0f;
                lineH = 0.0f;
            }
            lineH = std::max(r.outer.y, lineH);
        }
        const U32X2 positionUnit = layout.PositionUnitGlobalProperty().Get();
        const F32X2 position = layout.PositionGlobalProperty().Get();
        auto offsetOf = [](uint32_t unitOf, float valueOf, float extent) {
            if (unitOf == LayoutUnitPixel)
                return valueOf;
            if (unitOf == LayoutUnitFraction)
                return extent * valueOf;
            return 0.0f;
        };
        r.offset.x = offsetOf(positionUnit.x, position.x, innerW);
        r.offset.y = offsetOf(positionUnit.y, position.y, innerH);
        if (flow)
        {
            r.offset.x += lineX;
            r.offset.y += lineY;
            lineX += r.outer.x;
        }
        child->ApplyLayout();
    }
}

float CSystemLayout::MeasureContentHeight(CTxLayout& box)
{
    CLayoutRecord& br = box.Record();
    if (br.heightStamp == m_Frame)
        return br.cachedHeight;
    CLayout& boxLayout = *box.GetLayout();
    float result = 0.0f;
    if (CTxRender* content = ContentOf(box))
    {
        if (CMeshText2* text = TextOf(content))
        {
            if (boxLayout.SizeUnitGlobalProperty().Get().x != LayoutUnitFit)
                text->LineMaxWidthProperty().Set(br.size.x - br.padding.x - br.padding.y);
            result = text->AABBSizeProperty().Get().y;
        }
        else
            result = content->AABBSizeProperty().Get().y;
    }
    else
    {
        const float extent = br.size.y - br.padding.z - br.padding.w;
        float total = 0.0f, lineW = 0.0f, lineH = 0.0f;
        const std::vector<CHandle>& children = box.GetSortedChildren();
        for (const CHandle& handle : children)
        {
            auto* child = handle.As<CTxLayout>();
            if (child == nullptr || child->GetLayout() == nullptr || !IsFlow(*child->GetLayout()))
                continue;
            CLayout& layout = *child->GetLayout();
            CLayoutRecord& r = child->Record();
            const U32X4 mu = layout.MarginUnitGlobalProperty().Get();
            const F32X4 mv = layout.MarginGlobalProperty().Get();
            r.margin.z = mu.z == LayoutUnitPixel ? mv.z : 0.0f;
            r.sizeMin.y = MinimumOf(layout.SizeMinUnitGlobalProperty().Get().y, layout.SizeMinGlobalProperty().Get().y,
                                    extent, true);
            r.sizeMax.y = MaximumOf(layout.SizeMaxUnitGlobalProperty().Get().y, layout.SizeMaxGlobalProperty().Get().y,
                                    extent, true);
            const uint32_t unit = layout.SizeUnitGlobalProperty().Get().y;
            float height = 0.0f;
            if (unit == LayoutUnitPixel)
                height = layout.SizeGlobalProperty().Get().y;
            else if (unit == LayoutUnitFit)
                height = MeasureContentHeight(*child);
            r.size.y = Clamp(height, r.sizeMin.y, r.sizeMax.y);
            r.margin.w = mu.w == LayoutUnitPixel ? mv.w : 0.0f;
            const float w = r.margin.x + r.size.x + r.margin.y;
            const float h = r.margin.z + r.size.y + r.margin.w;
            lineW += w;
            if (lineW > br.size.x || layout.FlowBreakGlobalProperty().GetIndex() == LayoutFlowBreakRight)
            {
                total += lineH;
                lineW = w;
                lineH = h;
            }
            else
                lineH = std::max(h, lineH);
        }
        result = total + lineH;
    }
    if (boxLayout.SizeUnitGlobalProperty().Get().y == LayoutUnitFit)
    {
        const U32X4 pu = boxLayout.PaddingUnitGlobalProperty().Get();
        const F32X4 pv = boxLayout.PaddingGlobalProperty().Get();
        br.padding.z = PaddingOf(pu.z, pv.z, result);
        br.padding.w = PaddingOf(pu.w, pv.w, result);
        result += br.padding.z + br.padding.w;
    }
    br.heightStamp = m_Frame;
    br.cachedHeight = result;
    return result;
}

void CTxLayout::ApplyLayout()
{
    CLayout* layout = GetLayout();
    if (layout == nullptr)
        return;
    CLayoutRecord& r = Record();
    float sx = std::max(r.size.x, 0.000005f), sy = std::max(r.size.y, 0.000005f);
    if (layout->PixelGlobalProperty().GetIndex() == LayoutPixelFit)
    {
        sx = std::round(sx);
        sy = std::round(sy);
    }
    bool changed = false;
    // The local matrix is marked once below, not at each of the two writes: each mark walks
    // every transform hanging on the box.
    m_Applying = true;
    const CHandle self(GetHandle());
    const F32X3 scale = m_ScaleProperty.GetStored();
    if (scale.x != sx || scale.y != sy || scale.z != 1.0f)
    {
        m_ScaleProperty.Set(F32X3{sx, sy, 1.0f});
        if (!self.IsAlive())
            return;
        changed = true;
    }
    const float angle = layout->AngleProperty().Get() * 3.14159265358979f / 180.0f;
    if (m_AngleProperty.GetStored().z != angle)
    {
        m_AngleProperty.GetStored().z = angle;
        changed = true;
    }
    CTx* parent = GetParentTx();
    auto* parentBox = dynamic_cast<CTxLayout*>(parent);
    const F32X3 extent = parent != nullptr ? parent->ScaleProperty().Get() : F32X3{};
    const F32X4 pp = parentBox != nullptr ? parentBox->Record().padding : F32X4{};
    const float fx = (extent.x - sx) / 2.0f, fy = (extent.y - sy) / 2.0f;
    const uint32_t mode = layout->PositionModeGlobalProperty().GetIndex();
    const uint32_t side = layout->FloatGlobalProperty().GetIndex();
    const bool right = side == LayoutFloatTopRight || side == LayoutFloatRight || side == LayoutFloatBottomRight;
    const bool left = side == LayoutFloatTopLeft || side == LayoutFloatLeft || side == LayoutFloatBottomLeft;
    const bool top = side == LayoutFloatTopLeft || side == LayoutFloatTop || side == LayoutFloatTopRight;
    const bool bottom = side == LayoutFloatBottomLeft || side == LayoutFloatBottom || side == LayoutFloatBottomRight;
    const float rightX = fx + r.offset.x - r.margin.y - pp.y;
    const float leftX = r.offset.x - fx + r.margin.x + pp.x;
    const float topY = fy - r.offset.y - r.margin.z - pp.z;
    float x = 0.0f, y = 0.0f;
    if (mode == LayoutModeFlow || mode == LayoutModeRelative)
    {
        x = right ? rightX : leftX;
        y = topY;
    }
    else if (parentBox == nullptr)
    {
        x = r.offset.x;
        y = r.offset.y;
    }
    else
    {
        if (left)
            x = leftX;
        else if (right)
            x = rightX;
        else
            x = r.offset.x + ((r.margin.x - r.margin.y) + (pp.x - pp.y)) / 2.0f;
        if (top)
            y = topY;
        else if (bottom)
            y = r.margin.w - (fy + r.offset.y) + pp.w;
        else
            y = -r.offset.y - (r.margin.z - r.margin.w) / 2.0f - (pp.z - pp.w) / 2.0f;
    }
    const F32X3 position = m_PositionProperty.GetStored();
    if (position.x != x || position.y != y || position.z != 0.0f)
    {
        m_PositionProperty.Set(F32X3{x, y, 0.0f});
        if (!self.IsAlive())
            return;
        changed = true;
    }
    if (changed)
    {
        if (CSystemLayout* system = GetLayoutSystem())
            ++system->m_Writes;
        m_TxLocalProperty.SetDirty(true);
        if (!self.IsAlive())
            return;
    }
    m_Applying = false;
}
