// The layout solver: widths of every tree before any height, because wrapped text and flow lines
// need the widths to find their heights. The walk uses an explicit stack; only the fit-content
// measurements recurse. Writes are skipped when a value is unchanged, so a still layout moves no
// transform (the text content's width, place and alignment are written every frame).
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr float kNoMaximum = 999999.0f;
constexpr float kFillEpsilon = 0.00001f;

/// A box of the walk whose children are being visited, and the next child to visit.
struct SWalkFrame
{
    CHandle box;
    size_t next = 0;
    /// The list's rebuild count when the walk last read it.
    uint32_t sortings = 0;
};
std::vector<SWalkFrame> g_Walk;
/// Numbers the walks (both passes' share it), 0 never.
uint32_t g_WalkCount = 0;
std::vector<SLayoutFill> g_FlowFill;
std::vector<SLayoutFill> g_FreeFill;
std::vector<SLayoutFill> g_HeightFill;

/// How many of the fills belong to boxes that are still alive.
size_t LiveFills(const std::vector<SLayoutFill>& fill)
{
    size_t n = 0;
    for (const SLayoutFill& f : fill)
        n += f.owner.IsAlive() ? 1 : 0;
    return n;
}

/// Gives each fill whose box outlived the line its share.
void ShareFill(std::vector<SLayoutFill>& fill, float share)
{
    for (const SLayoutFill& f : fill)
        if (f.owner.IsAlive())
            *f.field += share;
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

/// The smallest and largest size along the axis, against the reference extent.
void Limits(CLayout& layout, CLayoutRecord& r, Axis axis, float extent, bool hasExtent)
{
    Along(r.sizeMin, axis) = MinimumOf(Along(layout.SizeMinUnitGlobalProperty().Get(), axis),
                                       Along(layout.SizeMinGlobalProperty().Get(), axis), extent, hasExtent);
    Along(r.sizeMax, axis) = MaximumOf(Along(layout.SizeMaxUnitGlobalProperty().Get(), axis),
                                       Along(layout.SizeMaxGlobalProperty().Get(), axis), extent, hasExtent);
}

/// The box's content drawable, when it resolves to one that is not disabled, and its mesh when
/// that is a text.
CTxRender* ContentOf(CTxLayout& box, CMeshText2*& mesh)
{
    box.ContentProperty().Pull();
    CTxRender* render = box.CastContent(mesh);
    if (render == nullptr || render->IsDisabledGlobally())
        return nullptr;
    return render;
}

/// The text mesh, when it is Ready and enabled.
CMeshText2* TextOf(CMeshText2* text)
{
    if (text == nullptr || text->IsDisabledGlobally() || !text->GetReady())
        return nullptr;
    return text;
}

bool IsFlow(CLayout& layout)
{
    return layout.PositionModeGlobalProperty().GetIndex() == LayoutModeFlow;
}

/// The properties of a content watch, in a fixed order; answers how many (the text's are left out
/// without a text). The drawable's Mesh is the third.
size_t ContentProperties(CTxRender& render, CMeshText2* text, CProperty** out)
{
    out[0] = &render.StateGlobalProperty();
    out[1] = &render.AABBSizeProperty();
    out[2] = &render.MeshProperty();
    out[3] = &render.PositionProperty();
    out[4] = &render.AlignHProperty();
    out[5] = &render.AlignVProperty();
    if (text == nullptr)
        return 6;
    out[6] = &text->StateGlobalProperty();
    out[7] = &text->ReadyProperty();
    out[8] = &text->AABBSizeProperty();
    out[9] = &text->LineMaxWidthProperty();
    out[10] = &text->AlignProperty();
    return 11;
}
constexpr size_t kMeshProperty = 2;

/// Asks for the next sibling's memory and the one after's handle block: the boxes are large and
/// met cold, one after another.
void PrefetchNext(const std::vector<CHandle>& children, size_t i)
{
    constexpr size_t kAhead = 2;
    if (i + 2 * kAhead < children.size())
        if (const CNodeHandle* block = children[i + 2 * kAhead].Block())
            __builtin_prefetch(block);
    if (i + kAhead < children.size())
        if (const auto* next = children[i + kAhead].As<CTxLayout>())
            next->PrefetchForSolve();
}
} // namespace

void CTxLayout::PrefetchForSolve() const
{
    auto lines = [](const void* first, const void* end) {
        for (auto* line = static_cast<const char*>(first); line < static_cast<const char*>(end); line += 64)
            __builtin_prefetch(line);
    };
    // What a visit reads first: whether the box is enabled, its content and its record. Asking
    // for more (the matrices a placing writes) measured slower: the requests crowd each other.
    lines(&m_StateGlobalProperty, &m_StateGlobalProperty + 1);
    lines(&m_Content, &m_Content + 1);
    __builtin_prefetch(&m_Record);
}

CTxRender* CTxLayout::CastContent(CMeshText2*& text)
{
    text = nullptr;
    const CHandle& target = m_Content.GetTargetNode();
    CObject* object = target.Get();
    if (object == nullptr)
        return nullptr;
    // A held block names one object for life, so an equal block keeps the cast.
    if (target.Block() != m_ContentOf.Block())
    {
        m_ContentOf = target;
        m_ContentRender = dynamic_cast<CTxRender*>(object);
    }
    if (m_ContentRender == nullptr)
        return nullptr;
    if (CMesh* mesh = m_ContentRender->GetMesh())
    {
        if (mesh->GetHandleBlock() != m_MeshOf.Block())
        {
            m_MeshOf = mesh->GetHandle();
            m_MeshText = dynamic_cast<CMeshText2*>(mesh);
        }
        text = m_MeshText;
    }
    return m_ContentRender;
}

void CSystemLayout::WatchContent(CTxLayout& box)
{
    auto* render = dynamic_cast<CTxRender*>(box.ContentProperty().GetTargetNode().As<CNode>());
    WatchContent(render, render != nullptr ? dynamic_cast<CMeshText2*>(render->GetMesh()) : nullptr);
}

void CSystemLayout::WatchContent(CTxRender* render, CMeshText2* text)
{
    if (render == nullptr)
        return;
    if (m_ContentWatchCount == m_ContentWatches.size())
        m_ContentWatches.emplace_back();
    SContentWatch& watch = m_ContentWatches[m_ContentWatchCount++];
    // The watches of the last solve are written over in place: the same drawable and text keep
    // the references they hold, as a counted copy is a locked step. A held reference keeps its
    // block, so an equal block is the same node.
    if (watch.render.Block() != render->GetHandleBlock())
        watch.render = render->GetHandle();
    CNodeHandle* const textBlock = text != nullptr ? text->GetHandleBlock() : nullptr;
    if (watch.text.Block() != textBlock)
    {
        if (text != nullptr)
            watch.text = text->GetHandle();
        else
            watch.text.Release();
    }
}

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
    for (const SContentWatch& watch : m_ContentWatches)
    {
        auto* render = watch.render.As<CTxRender>();
        auto* text = watch.text.As<CMeshText2>();
        if (render == nullptr || (text == nullptr && !watch.text.IsNull()))
            return false;
        CProperty* properties[SContentWatch::kProperties];
        const size_t count = ContentProperties(*render, text, properties);
        for (size_t i = 0; i < count; ++i)
            if (properties[i]->IsDirty() || properties[i]->GetChangeStamp() != watch.stamps[i])
                return false;
        if (render->MeshProperty().GetTargetNode().Get() != watch.mesh)
            return false;
    }
    return true;
}

template <class Visit>
void CSystemLayout::Walk(CTxLayout& root, Visit visit)
{
    // Depth first, each box before its children, in sorted order. Only boxes with children are
    // held by a counted reference while their children are visited: a leaf is read from its
    // parent's list. A visit may run reactions that destroy boxes or rebuild lists; a rebuilt
    // list is gone through again from its start, passing the boxes this walk has visited.
    const uint32_t walk = ++g_WalkCount != 0 ? g_WalkCount : ++g_WalkCount;
    auto enter = [&visit, walk](CTxLayout& box) {
        box.Record().walked = walk;
        if (box.IsDisabledGlobally() || box.GetLayout() == nullptr)
            return false;
        CAliveWatch alive(&box);
        visit(box);
        return alive.IsAlive() && !box.GetSortedChildren().empty();
    };
    auto frameOf = [](CTxLayout& box) { return SWalkFrame{box.GetHandle(), 0, box.Record().sortings}; };
    const size_t base = g_Walk.size();
    if (enter(root))
        g_Walk.push_back(frameOf(root));
    while (g_Walk.size() > base)
    {
        SWalkFrame& frame = g_Walk.back();
        auto* box = frame.box.As<CTxLayout>();
        const std::vector<CHandle>* children = box != nullptr ? &box->GetSortedChildren() : nullptr;
        if (children != nullptr && box->Record().sortings != frame.sortings)
        {
            frame.sortings = box->Record().sortings;
            frame.next = 0;
        }
        if (children == nullptr || frame.next >= children->size())
        {
            g_Walk.pop_back();
            continue;
        }
        auto* child = (*children)[frame.next++].As<CTxLayout>();
        if (child != nullptr && child->Record().walked != walk && enter(*child))
            g_Walk.push_back(frameOf(*child));
    }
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
    m_RulesLost = false;
    m_Watches.clear();
    m_ContentWatchCount = 0;
    struct SSolving
    {
        CSystemLayout& system;
        ~SSolving()
        {
            system.m_ContentWatches.resize(system.m_ContentWatchCount);
            // Stamps are taken after the solver's own writes, on fresh values: some marks (the
            // text mesh's) set the dirty bit without a stamp, so a watch found dirty counts as
            // changed. A solve that moved a box runs once more, so the next frame sees what this
            // one placed.
            // All are pulled before any stamp is read: a pull (a text laying out) may mark
            // another watched property.
            for (SWatch& watch : system.m_Watches)
                if (auto* property = watch.property.As<CProperty>())
                    property->Pull();
            CProperty* properties[SContentWatch::kProperties];
            auto contentProperties = [&properties](const SContentWatch& watch) -> size_t {
                auto* render = watch.render.As<CTxRender>();
                auto* text = watch.text.As<CMeshText2>();
                if (render == nullptr || (text == nullptr && !watch.text.IsNull()))
                    return 0;
                return ContentProperties(*render, text, properties);
            };
            for (SContentWatch& watch : system.m_ContentWatches)
            {
                const size_t count = contentProperties(watch);
                for (size_t i = 0; i < count; ++i)
                    properties[i]->Pull();
            }
            for (SWatch& watch : system.m_Watches)
                if (auto* property = watch.property.As<CProperty>())
                {
                    watch.stamp = property->GetChangeStamp();
                    if (watch.reference)
                        watch.target = static_cast<CPropertyReference*>(property)->GetTargetNode().Get();
                }
            for (SContentWatch& watch : system.m_ContentWatches)
            {
                const size_t count = contentProperties(watch);
                for (size_t i = 0; i < count; ++i)
                    watch.stamps[i] = properties[i]->GetChangeStamp();
                if (count > kMeshProperty)
                    watch.mesh = static_cast<CPropertyReference*>(properties[kMeshProperty])->GetTargetNode().Get();
            }
            system.m_Solving = false;
            system.m_Changed = system.m_Writes != 0 || system.m_RulesLost;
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
        if (CTx* parent = root->GetParentTx())
            Watch(parent->ScaleProperty());
        WatchContent(*root);
        CAliveWatch rootAlive(root);
        MeasureRootWidth(*root);
        if (!rootAlive.IsAlive())
            continue;
        Walk(*root, [this, &n](CTxLayout& box) {
            CPropertyS32& layer = box.ZLayerGlobalProperty();
            if (layer.GetStored() != n)
            {
                ++m_Writes;
                layer.ClearFlags(PropertyFlagDirty);
                layer.GetStored() = n;
                layer.NotifyChanged();
            }
            ++n;
            ArrangeChildrenX(box);
        });
    }
    for (const CHandle& rootHandle : roots)
    {
        auto* root = rootHandle.As<CTxLayout>();
        if (root == nullptr || root->GetLayout() == nullptr)
            continue;
        CAliveWatch rootAlive(root);
        PlaceRoot(*root);
        if (!rootAlive.IsAlive())
            continue;
        Walk(*root, [this](CTxLayout& box) { ArrangeChildrenY(box); });
    }
}

void CSystemLayout::MeasureRootWidth(CTxLayout& root)
{
    MeasureRoot(root, kWidth);
}

void CSystemLayout::PlaceRoot(CTxLayout& root)
{
    // Read first: a reaction to the measuring may destroy the rules.
    CLayout& layout = *root.GetLayout();
    const U32X2 positionUnit = layout.PositionUnitGlobalProperty().Get();
    const F32X2 position = layout.PositionGlobalProperty().Get();
    if (!MeasureRoot(root, kHeight))
        return;
    CLayoutRecord& r = root.Record();
    CTx* parent = root.GetParentTx();
    const F32X3 parentScale = parent != nullptr ? parent->ScaleProperty().Get() : F32X3{};
    r.offset.x = positionUnit.x == LayoutUnitPixel ? position.x : parentScale.x * position.x;
    r.offset.y = positionUnit.y == LayoutUnitPixel ? position.y : parentScale.y * position.y;
    root.ApplyLayout();
}

bool CSystemLayout::MeasureRoot(CTxLayout& root, Axis axis)
{
    CLayout& layout = *root.GetLayout();
    CLayoutRecord& r = root.Record();
    CTx* parent = root.GetParentTx();
    const bool has = parent != nullptr;
    const float extent = has ? Along(parent->ScaleProperty().Get(), axis) : 0.0f;
    const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
    const F32X4 pv = layout.PaddingGlobalProperty().Get();
    const uint32_t unitBefore = Before(pu, axis), unitAfter = After(pu, axis);
    Before(r.padding, axis) = has ? PaddingOf(unitBefore, Before(pv, axis), extent)
                                  : (unitBefore == LayoutUnitPixel ? Before(pv, axis) : 0.0f);
    After(r.padding, axis) =
        has ? PaddingOf(unitAfter, After(pv, axis), extent) : (unitAfter == LayoutUnitPixel ? After(pv, axis) : 0.0f);
    Limits(layout, r, axis, extent, has);
    const uint32_t unit = Along(layout.SizeUnitGlobalProperty().Get(), axis);
    const float value = Along(layout.SizeGlobalProperty().Get(), axis);
    float size = 0.0f;
    if (unit == LayoutUnitPixel)
        size = value;
    else if (unit == LayoutUnitFraction)
        size = extent * value;
    else if (unit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent(root, axis);
        if (!measured)
            return false;
        size = *measured;
    }
    Along(r.size, axis) = Clamp(size, Along(r.sizeMin, axis), Along(r.sizeMax, axis));
    // A root has no margins of its own; the height pass clears the right margin, not the top
    // one, and leaves top and bottom as they were.
    r.margin.x = axis == kWidth ? 0.0f : r.margin.x;
    r.margin.y = axis == kHeight ? 0.0f : r.margin.y;
    Along(r.outer, axis) = Along(r.size, axis);
    return true;
}

bool CSystemLayout::SizeChild(CTxLayout& child, CLayout& layout, Axis axis, float inner, std::vector<SLayoutFill>* fill)
{
    CLayoutRecord& r = child.Record();
    const uint32_t sizeUnit = Along(layout.SizeUnitGlobalProperty().Get(), axis);
    if (sizeUnit != LayoutUnitFit)
    {
        const U32X4 pu = layout.PaddingUnitGlobalProperty().Get();
        const F32X4 pv = layout.PaddingGlobalProperty().Get();
        Before(r.padding, axis) = PaddingOf(Before(pu, axis), Before(pv, axis), inner);
        After(r.padding, axis) = PaddingOf(After(pu, axis), After(pv, axis), inner);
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
            if (unitOf == LayoutUnitFill && fill != nullptr)
                fill->push_back(SLayoutFill{child.GetHandle(), &field});
        }
    };
    margin(Before(mu, axis), Before(mv, axis), Before(r.margin, axis));
    Limits(layout, r, axis, inner, true);
    const float value = Along(layout.SizeGlobalProperty().Get(), axis);
    float size = 0.0f;
    if (sizeUnit == LayoutUnitPixel)
        size = value;
    else if (sizeUnit == LayoutUnitFraction)
        size = inner * value;
    else if (sizeUnit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent(child, axis);
        if (!measured)
            return false;
        size = *measured;
    }
    float& field = Along(r.size, axis);
    field = Clamp(size, Along(r.sizeMin, axis), Along(r.sizeMax, axis));
    if (sizeUnit == LayoutUnitFill && fill != nullptr)
        fill->push_back(SLayoutFill{child.GetHandle(), &field});
    margin(After(mu, axis), After(mv, axis), After(r.margin, axis));
    return true;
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
    if (m == 0)
        return;
    // Measuring a child's text may run reactions, which may destroy the box (and its list), the
    // child, or a child earlier on the line whose fills wait for the line's end.
    CAliveWatch alive(&box);
    for (size_t i = 0; i < m; ++i)
    {
        PrefetchNext(children, i);
        auto* child = children[i].As<CTxLayout>();
        if (child == nullptr || child->IsDisabledGlobally() || child->GetLayout() == nullptr)
            continue;
        CLayout& layout = *child->GetLayout();
        CLayoutRecord& r = child->Record();
        const bool flow = IsFlow(layout);
        const bool breaks = flow && layout.FlowBreakGlobalProperty().GetIndex() == LayoutFlowBreakRight;
        const bool sized = SizeChild(*child, layout, kWidth, inner, flow ? &g_FlowFill : &g_FreeFill);
        if (!alive.IsAlive())
        {
            g_FlowFill.clear();
            g_FreeFill.clear();
            return;
        }
        // A destroyed child takes no room; the line still ends where it would have.
        const float w = sized ? r.margin.x + r.size.x + r.margin.y : 0.0f;
        if (flow)
        {
            running += w;
            if (running > inner || i == m - 1 || breaks)
            {
                if (const size_t fills = LiveFills(g_FlowFill))
                {
                    const float share = (inner - running) / static_cast<float>(fills) - kFillEpsilon;
                    if (share > 0.0f)
                        ShareFill(g_FlowFill, share);
                }
                running = 0.0f;
                g_FlowFill.clear();
            }
        }
        else if (!sized)
            g_FreeFill.clear();
        else if (!g_FreeFill.empty())
        {
            const float share = (inner - w) / static_cast<float>(g_FreeFill.size()) - kFillEpsilon;
            ShareFill(g_FreeFill, share);
        }
        if (sized)
            r.outer.x = r.margin.x + r.size.x + r.margin.y;
    }
}

float CSystemLayout::MeasureContentWidth(CTxLayout& box)
{
    return MeasureContent(box, kWidth).value_or(0.0f);
}

float CSystemLayout::MeasureContentHeight(CTxLayout& box)
{
    return MeasureContent(box, kHeight).value_or(0.0f);
}

std::optional<float> CSystemLayout::MeasureFlowChild(CTxLayout& child, CLayout& layout, Axis axis, float extent)
{
    CLayoutRecord& r = child.Record();
    const U32X4 mu = layout.MarginUnitGlobalProperty().Get();
    const F32X4 mv = layout.MarginGlobalProperty().Get();
    Before(r.margin, axis) = Before(mu, axis) == LayoutUnitPixel ? Before(mv, axis) : 0.0f;
    Limits(layout, r, axis, extent, true);
    const uint32_t unit = Along(layout.SizeUnitGlobalProperty().Get(), axis);
    float size = 0.0f;
    if (unit == LayoutUnitPixel)
        size = Along(layout.SizeGlobalProperty().Get(), axis);
    else if (unit == LayoutUnitFit)
    {
        const std::optional<float> measured = MeasureContent(child, axis);
        if (!measured)
            return std::nullopt;
        size = *measured;
    }
    Along(r.size, axis) = Clamp(size, Along(r.sizeMin, axis), Along(r.sizeMax, axis));
    After(r.margin, axis) = After(mu, axis) == LayoutUnitPixel ? After(mv, axis) : 0.0f;
    return Before(r.margin, axis) + Along(r.size, axis) + After(r.margin, axis);
}

std::optional<float> CSystemLayout::MeasureContent(CTxLayout& box, Axis axis)
{
    CLayoutRecord& br = box.Record();
    uint32_t& stamp = axis == kWidth ? br.widthStamp : br.heightStamp;
    float& cached = axis == kWidth ? br.cachedWidth : br.cachedHeight;
    if (stamp == m_Frame)
        return cached;
    // A text's width write and a child's measuring may run reactions, which may destroy the box,
    // its content, its rules or a child; each is looked up again after.
    CAliveWatch alive(&box);
    float result = 0.0f;
    CMeshText2* mesh = nullptr;
    if (CTxRender* content = ContentOf(box, mesh))
    {
        CMeshText2* text = TextOf(mesh);
        if (axis == kWidth)
        {
            CAliveWatch contentAlive(content);
            // Measured unwrapped: the text's natural width.
            if (text != nullptr)
            {
                CAliveWatch textAlive(text);
                text->LineMaxWidthProperty().Set(0.0f);
                if (textAlive.IsAlive())
                    text->AABBSizeProperty().Get();
            }
            if (contentAlive.IsAlive())
                result = content->AABBSizeProperty().Get().x;
        }
        else if (text != nullptr)
        {
            CAliveWatch textAlive(text);
            if (box.GetLayout()->SizeUnitGlobalProperty().Get().x != LayoutUnitFit)
                text->LineMaxWidthProperty().Set(br.size.x - br.padding.x - br.padding.y);
            if (textAlive.IsAlive())
                result = text->AABBSizeProperty().Get().y;
        }
        else
            result = content->AABBSizeProperty().Get().y;
    }
    else
    {
        const float extent = Along(br.size, axis) - Before(br.padding, axis) - After(br.padding, axis);
        // Width: the widest line, lines ending only at a break. Height: the lines' sum, a line
        // ending where the running width passes the box's full width or at a break.
        float line = 0.0f, widest = 0.0f, total = 0.0f, lineH = 0.0f;
        const std::vector<CHandle>& children = box.GetSortedChildren();
        for (size_t i = 0; i < children.size(); ++i)
        {
            PrefetchNext(children, i);
            auto* child = children[i].As<CTxLayout>();
            if (child == nullptr || child->GetLayout() == nullptr || !IsFlow(*child->GetLayout()))
                continue;
            CLayout& layout = *child->GetLayout();
            const bool breaks = layout.FlowBreakGlobalProperty().GetIndex() == LayoutFlowBreakRight;
            const std::optional<float> measured = MeasureFlowChild(*child, layout, axis, extent);
            if (!alive.IsAlive())
                return std::nullopt;
            if (!measured)
                continue;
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
            const CLayoutRecord& r = child->Record();
            const float w = r.margin.x + r.size.x + r.margin.y;
            line += w;
            if (line > br.size.x || breaks)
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
    if (!alive.IsAlive())
        return std::nullopt;
    CLayout* boxLayout = box.GetLayout();
    if (boxLayout != nullptr && Along(boxLayout->SizeUnitGlobalProperty().Get(), axis) == LayoutUnitFit)
    {
        const U32X4 pu = boxLayout->PaddingUnitGlobalProperty().Get();
        const F32X4 pv = boxLayout->PaddingGlobalProperty().Get();
        Before(br.padding, axis) = PaddingOf(Before(pu, axis), Before(pv, axis), result);
        After(br.padding, axis) = PaddingOf(After(pu, axis), After(pv, axis), result);
        result += Before(br.padding, axis) + After(br.padding, axis);
    }
    stamp = m_Frame;
    cached = result;
    return result;
}

void CSystemLayout::ArrangeChildrenY(CTxLayout& box)
{
    CLayoutRecord& br = box.Record();
    const float innerW = br.size.x - br.padding.x - br.padding.y;
    const float innerH = br.size.y - br.padding.z - br.padding.w;
    g_HeightFill.clear();
    float lineX = 0.0f, lineY = 0.0f, lineH = 0.0f;
    const std::vector<CHandle>& children = box.GetSortedChildren();
    // A reaction to a placing may destroy the box, and its list with it.
    CAliveWatch alive(&box);
    for (size_t i = 0; alive.IsAlive() && i < children.size(); ++i)
    {
        PrefetchNext(children, i);
        auto* child = children[i].As<CTxLayout>();
        if (child == nullptr || child->IsDisabledGlobally() || child->GetLayout() == nullptr)
            continue;
        CLayout& layout = *child->GetLayout();
        CLayoutRecord& r = child->Record();
        const bool flow = IsFlow(layout);
        const uint32_t alignH = layout.ContentAlignHGlobalProperty().GetIndex();
        const uint32_t alignV = layout.ContentAlignVGlobalProperty().GetIndex();
        const U32X2 sizeUnit = layout.SizeUnitGlobalProperty().Get();
        // Read before anything is written: a reaction to a write or a measuring may destroy the
        // rules.
        const U32X2 positionUnit = layout.PositionUnitGlobalProperty().Get();
        const F32X2 position = layout.PositionGlobalProperty().Get();
        // The content is resolved once for both the watch, which keeps a disabled or unready
        // one too, and the solve.
        child->ContentProperty().Pull();
        CMeshText2* renderText = nullptr;
        CTxRender* render = child->CastContent(renderText);
        WatchContent(render, renderText);
        CTxRender* content = render != nullptr && !render->IsDisabledGlobally() ? render : nullptr;
        CMeshText2* text =
            content != nullptr && renderText != nullptr && !renderText->IsDisabledGlobally() && renderText->GetReady()
                ? renderText
                : nullptr;
        // Each write to the content below, and the measuring in SizeChild, may run a reaction
        // that destroys the child, its rules, its content or the text. Only boxes with content
        // pay for the watches; a child found dead is skipped like one SizeChild reports gone.
        std::optional<CAliveWatch> childAlive, rulesAlive, contentAlive, textAlive;
        bool announce = false;
        // Forgets the content or text a reaction destroyed; false once the child is gone.
        auto settle = [&] {
            if (!contentAlive->IsAlive())
            {
                content = nullptr;
                text = nullptr;
            }
            else if (text != nullptr && !textAlive->IsAlive())
                text = nullptr;
            return childAlive->IsAlive();
        };
        if (content != nullptr)
        {
            childAlive.emplace(child);
            rulesAlive.emplace(&layout);
            contentAlive.emplace(content);
            if (text != nullptr)
                textAlive.emplace(text);
            bool live = true;
            if (alignH >= 1)
            {
                content->AlignHProperty().SetIndex(alignH - 1);
                live = settle();
            }
            if (live && content != nullptr && alignV >= 1)
            {
                content->AlignVProperty().SetIndex(alignV - 1);
                live = settle();
            }
            if (live && text != nullptr && sizeUnit.x != LayoutUnitFit)
            {
                text->LineMaxWidthProperty().Set(r.size.x - r.padding.x - r.padding.y);
                live = settle();
            }
            if (live && text != nullptr)
            {
                F32X3& position = content->PositionProperty().GetStored();
                // The place is announced once, with its height below.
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
                live = settle();
            }
            if (!live)
                continue;
            // A child whose rules died takes its new ones at the next solve: none of it is
            // placed by the dead ones.
            if (!rulesAlive->IsAlive())
            {
                m_RulesLost = true;
                continue;
            }
        }
        if (!SizeChild(*child, layout, kHeight, innerH, flow ? nullptr : &g_HeightFill))
        {
            g_HeightFill.clear();
            continue;
        }
        if (childAlive && !settle())
            continue;
        if (!flow && !g_HeightFill.empty())
        {
            const float share =
                (innerH - (r.margin.z + r.size.y + r.margin.w)) / static_cast<float>(g_HeightFill.size());
            ShareFill(g_HeightFill, share);
        }
        r.outer.y = r.margin.z + r.size.y + r.margin.w;
        if (announce && content != nullptr)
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
            if (!settle())
                continue;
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
    // Every rule is read before the first write: a reaction to it may destroy the rules.
    const float angle = layout->AngleProperty().Get() * 3.14159265358979f / 180.0f;
    const uint32_t mode = layout->PositionModeGlobalProperty().GetIndex();
    const uint32_t side = layout->FloatGlobalProperty().GetIndex();
    bool changed = false;
    // The local matrix is marked once below, not at each of the two writes: each mark walks
    // every transform hanging on the box.
    m_Applying = true;
    // An uncounted watch: a counted copy of the box's handle costs two locked steps per box.
    CAliveWatch self(this);
    const F32X3 scale = m_ScaleProperty.GetStored();
    if (scale.x != sx || scale.y != sy || scale.z != 1.0f)
    {
        m_ScaleProperty.Set(F32X3{sx, sy, 1.0f});
        if (!self.IsAlive())
            return;
        changed = true;
    }
    if (m_AngleProperty.GetStored().z != angle)
    {
        m_AngleProperty.GetStored().z = angle;
        changed = true;
    }
    CTx* parent = GetParentTx();
    CTxLayout* parentBox = ParentBox();
    const F32X3 extent = parent != nullptr ? parent->ScaleProperty().Get() : F32X3{};
    const F32X4 pp = parentBox != nullptr ? parentBox->Record().padding : F32X4{};
    const float fx = (extent.x - sx) / 2.0f, fy = (extent.y - sy) / 2.0f;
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
