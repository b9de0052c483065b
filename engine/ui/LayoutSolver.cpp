// The layout solver: widths of every tree before any height, because wrapped text and flow lines
// need the widths to find their heights. It works on a compact copy of the boxes (walk order,
// children, resolved rules, last results), built again only when the boxes change, so a solve
// meets a box's node only to write a value that changed there (the text content's width, place
// and alignment are written every frame). Only the fit-content measurements recurse.
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <typeinfo>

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

} // namespace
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

namespace
{
/// The watched properties of a content watch whose drawable and text (when it had one) live.
template <class TWatch>
size_t ContentPropertiesOf(const TWatch& watch, CProperty** properties)
{
    auto* render = watch.render.template As<CTxRender>();
    auto* text = watch.text.template As<CMeshText2>();
    if (render == nullptr || (text == nullptr && !watch.text.IsNull()))
        return 0;
    return ContentProperties(*render, text, properties);
}

/// Takes the stamps of the watched properties, and what the drawable's Mesh holds (read from it
/// unless the caller knows).
template <class TWatch>
void StampContentWatch(TWatch& watch, CProperty** properties, size_t count, const CObject* const* mesh = nullptr)
{
    for (size_t i = 0; i < count; ++i)
        watch.stamps[i] = properties[i]->GetChangeStamp();
    if (count <= kMeshProperty)
        return;
    const auto* reference = static_cast<CPropertyReference*>(properties[kMeshProperty]);
    watch.mesh = mesh != nullptr ? *mesh : reference->GetTargetNode().Get();
}
} // namespace

void CSystemLayout::SealContentWatch(SContentWatch& watch, const SPlanBox& box)
{
    // Taken while the content is still in the cache; a change after this one is seen as one.
    // All are pulled before any stamp is read: a pull (a text laying out) may mark another.
    CProperty* properties[SContentWatch::kProperties];
    // While no link moved and no node died since the box's content was looked up for the
    // watch, the watch holds what was found then, alive, and its handles' blocks need not be read.
    const bool known =
        box.contentRender != nullptr && watch.foundAt == box.contentEpoch && box.contentEpoch == GetTargetEpoch();
    const size_t count =
        known ? ContentProperties(*box.contentRender, watch.text.IsNull() ? nullptr : box.contentText, properties)
              : ContentPropertiesOf(watch, properties);
    bool pulled = false;
    for (size_t i = 0; i < count; ++i)
        if (properties[i]->IsDirty())
        {
            pulled = true;
            properties[i]->Pull();
        }
    // Only a pull runs code that could end the drawable or the text.
    if (pulled)
        StampContentWatch(watch, properties, ContentPropertiesOf(watch, properties));
    else
        StampContentWatch(watch, properties, count, known ? &box.contentMesh : nullptr);
    watch.sealed = true;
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
    watch.sealed = false;
    watch.foundAt = 0;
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

bool Same(const F32X3& a, const F32X3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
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

/// How many times one solve starts over on a rebuilt copy after reactions changed the boxes
/// under it; past that, it stops and the next frame solves again.
constexpr int kMaxRestarts = 8;
constexpr size_t kNoWatch = ~size_t{0};
/// How many children ahead the height pass asks for the lines of a box's place.
constexpr uint32_t kPlaceAhead = 4;
} // namespace

uint32_t CSystemLayout::PlanIndexOf(const CTxLayout& box) const
{
    if (!m_PlanValid)
        return kNoBox;
    for (uint32_t i = 0; i < m_Plan.size(); ++i)
        if (m_Plan[i].node == &box)
            return i;
    return kNoBox;
}

void CSystemLayout::BuildPlan()
{
    m_Plan.clear();
    m_PlanChildren.clear();
    m_PlanRules.clear();
    m_PlanRoots.clear();
    m_PlanValid = true;
    static uint32_t walks = 0;
    const uint32_t walk = ++walks != 0 ? walks : ++walks;
    std::vector<std::pair<const CObject*, uint32_t>> rulesIndex;
    auto add = [&](CTxLayout& box, uint32_t parent) {
        SPlanBox b;
        b.node = &box;
        b.parent = parent;
        CLayout* rules = box.GetLayout();
        auto known = std::find_if(rulesIndex.begin(), rulesIndex.end(),
                                  [rules](const auto& entry) { return entry.first == rules; });
        if (known == rulesIndex.end())
        {
            rulesIndex.emplace_back(rules, static_cast<uint32_t>(m_PlanRules.size()));
            m_PlanRules.emplace_back();
            m_PlanRules.back().node = rules->GetHandle();
            b.rules = rulesIndex.back().second;
        }
        else
            b.rules = known->second;
        b.content = !box.ContentProperty().GetLink().GetText().IsEmpty();
        b.scale = box.ScaleProperty().GetStored();
        b.position = box.PositionProperty().GetStored();
        b.angle = box.AngleProperty().GetStored().z;
        b.layer = box.ZLayerGlobalProperty().GetStored();
        b.margin = b.nodeMargin = box.Record().margin;
        b.padding = b.nodePadding = box.Record().padding;
        box.Record().walked = walk;
        m_Plan.push_back(b);
        return static_cast<uint32_t>(m_Plan.size() - 1);
    };
    // Depth first, each box before its children, in sorted order: a pending child is its box,
    // its parent's index and the slot of the parent's child list it fills.
    struct SPending
    {
        CTxLayout* box;
        uint32_t parent;
        uint32_t slot;
    };
    std::vector<SPending> pending;
    std::vector<CTxLayout*> children;
    for (const CHandle& rootHandle : m_Roots)
    {
        auto* root = rootHandle.As<CTxLayout>();
        if (root == nullptr || root->GetLayout() == nullptr)
            continue;
        SPlanRoot planRoot;
        planRoot.box = add(*root, kNoBox);
        planRoot.enabled = !root->IsDisabledGlobally();
        if (planRoot.enabled)
            pending.push_back(SPending{root, kNoBox, kNoBox});
        bool first = true;
        while (!pending.empty())
        {
            const SPending at = pending.back();
            pending.pop_back();
            uint32_t index = planRoot.box;
            if (!first)
            {
                index = add(*at.box, at.parent);
                m_PlanChildren[at.slot] = index;
            }
            first = false;
            children.clear();
            for (const CHandle& handle : at.box->GetSortedChildren())
            {
                auto* child = handle.As<CTxLayout>();
                if (child != nullptr && !child->IsDisabledGlobally() && child->GetLayout() != nullptr &&
                    child->Record().walked != walk)
                {
                    child->Record().walked = walk;
                    children.push_back(child);
                }
            }
            // A state read may run reactions; a box or list they changed leaves the copy stale,
            // and the boxes waiting here may be gone.
            if (!m_PlanValid)
                return;
            m_Plan[index].children = static_cast<uint32_t>(m_PlanChildren.size());
            m_Plan[index].childCount = static_cast<uint32_t>(children.size());
            m_PlanChildren.resize(m_PlanChildren.size() + children.size(), kNoBox);
            for (size_t k = children.size(); k-- > 0;)
                pending.push_back(SPending{children[k], index, m_Plan[index].children + static_cast<uint32_t>(k)});
        }
        planRoot.end = static_cast<uint32_t>(m_Plan.size());
        m_PlanRoots.push_back(planRoot);
    }
}

bool CSystemLayout::ReadRules()
{
    for (std::vector<SSizing>& sizing : m_Sizing)
        sizing.assign(m_PlanRules.size(), SSizing{});
    for (SPlanRules& r : m_PlanRules)
    {
        auto* layout = r.node.As<CLayout>();
        if (layout == nullptr)
        {
            m_PlanValid = false;
            return false;
        }
        // A Global's first read resolves it, and its announcement may run reactions.
        CAliveWatch alive(layout);
        r.pixel = layout->PixelGlobalProperty().GetIndex();
        r.side = layout->FloatGlobalProperty().GetIndex();
        r.flowBreak = layout->FlowBreakGlobalProperty().GetIndex();
        r.mode = layout->PositionModeGlobalProperty().GetIndex();
        r.alignH = layout->ContentAlignHGlobalProperty().GetIndex();
        r.alignV = layout->ContentAlignVGlobalProperty().GetIndex();
        r.sizeUnit = layout->SizeUnitGlobalProperty().Get();
        r.size = layout->SizeGlobalProperty().Get();
        r.sizeMinUnit = layout->SizeMinUnitGlobalProperty().Get();
        r.sizeMin = layout->SizeMinGlobalProperty().Get();
        r.sizeMaxUnit = layout->SizeMaxUnitGlobalProperty().Get();
        r.sizeMax = layout->SizeMaxGlobalProperty().Get();
        r.positionUnit = layout->PositionUnitGlobalProperty().Get();
        r.position = layout->PositionGlobalProperty().Get();
        r.marginUnit = layout->MarginUnitGlobalProperty().Get();
        r.margin = layout->MarginGlobalProperty().Get();
        r.paddingUnit = layout->PaddingUnitGlobalProperty().Get();
        r.padding = layout->PaddingGlobalProperty().Get();
        r.angle = layout->AngleProperty().Get() * 3.14159265358979f / 180.0f;
        const uint32_t side = r.side;
        r.right = side == LayoutFloatTopRight || side == LayoutFloatRight || side == LayoutFloatBottomRight;
        r.left = side == LayoutFloatTopLeft || side == LayoutFloatLeft || side == LayoutFloatBottomLeft;
        r.top = side == LayoutFloatTopLeft || side == LayoutFloatTop || side == LayoutFloatTopRight;
        r.bottom = side == LayoutFloatBottomLeft || side == LayoutFloatBottom || side == LayoutFloatBottomRight;
        // Without a fit size or a fill, a child's sizing follows from the rules and the inner
        // extent alone.
        const size_t index = static_cast<size_t>(&r - m_PlanRules.data());
        auto pure = [](uint32_t size, uint32_t before, uint32_t after) {
            return size != LayoutUnitFit && size != LayoutUnitFill && before != LayoutUnitFill &&
                   after != LayoutUnitFill;
        };
        m_Sizing[0][index].pure = pure(r.sizeUnit.x, r.marginUnit.x, r.marginUnit.y);
        m_Sizing[1][index].pure = pure(r.sizeUnit.y, r.marginUnit.z, r.marginUnit.w);
        if (!alive.IsAlive() || !m_PlanValid)
        {
            m_PlanValid = false;
            return false;
        }
    }
    return true;
}

void CSystemLayout::Solve()
{
    // A still layout is skipped whole: solving it again would write nothing but the text
    // contents' places, which are unchanged too. A solve asked for from inside one (a reaction to
    // its writes) would empty the shared lists under it: the running solve covers it.
    if (m_Solving || IsStill())
        return;
    m_Solving = true;
    m_Writes = 0;
    bool finished = false;
    struct SSolving
    {
        CSystemLayout& system;
        bool& finished;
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
            for (SContentWatch& watch : system.m_ContentWatches)
            {
                const size_t count = watch.sealed ? 0 : ContentPropertiesOf(watch, properties);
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
                if (!watch.sealed)
                    StampContentWatch(watch, properties, ContentPropertiesOf(watch, properties));
            system.m_Solving = false;
            system.m_LayerWriting = nullptr;
            system.m_Changed = system.m_Writes != 0 || !finished;
        }
    } solving{*this, finished};
    // A reaction to a write that destroys a box or rules node, or changes a list, leaves the
    // copy stale: the solve starts over on a new one. What it wrote stays written, so the second
    // run writes only what the change moved.
    for (int run = 0; run <= kMaxRestarts && !finished; ++run)
    {
        m_Watches.clear();
        m_ContentWatchCount = 0;
        if (!m_PlanValid)
            BuildPlan();
        ++m_Frame;
        finished = SolvePlan();
    }
}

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
        if (r.content && !AlignContent(child, content, announce, watch))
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
            if (rules.alignV == LayoutAlignCenter)
                position.y = (r.padding.w - r.padding.z) / 2.0f;
            else if (rules.alignV == LayoutAlignLeftOrTop)
                position.y = r.size.y / 2.0f - r.padding.z;
            else if (rules.alignV == LayoutAlignRightOrBottom)
                position.y = r.padding.w - r.size.y / 2.0f;
            content->PositionProperty().ClearFlags(PropertyFlagDirty);
            content->PositionProperty().NotifyChanged();
            if (!m_PlanValid)
                return false;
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
        if (watch != kNoWatch)
            SealContentWatch(m_ContentWatches[watch], m_Plan[child]);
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

const CTxLayout* CTxLayout::s_Applying = nullptr;

void CTxLayout::PrefetchPlace() const
{
    // The node's first line (its class, watches and links), the word telling whether its global
    // values are all dirty, the local matrix's flags, and the Position and Scale values with
    // their stamps and flags.
    __builtin_prefetch(this, 1);
    __builtin_prefetch(&m_GlobalsDirty, 1);
    m_TxLocalProperty.PrefetchFlags();
    m_PositionProperty.PrefetchForWrite();
    m_ScaleProperty.PrefetchForWrite();
}

bool CTxLayout::ApplyLayout(bool scaleChanged, const F32X3& scale, bool angleChanged, float angle, bool positionChanged,
                            const F32X3& position)
{
    // The local matrix is marked once below, not at each of the two writes: each mark walks
    // every transform hanging on the box.
    struct SApplying
    {
        const CTxLayout* previous = s_Applying;
        ~SApplying() { s_Applying = previous; }
    } applying;
    s_Applying = this;
    // A box nothing links to runs no reaction to these writes (their notices end in its own
    // handlers, which leave the solver's writes alone): nothing can end it, and what it holds
    // after them is what they wrote, so the cold lines of the values left alone need not be read
    // back. Most boxes are such leaves.
    if (!HasIncomingLinks())
    {
        // Nor, then, does anything but the box's own handler hear them, and this class's ignores
        // them while the solver applies: said so, they are stamped without the call.
        const bool unheard = &typeid(*this) == &typeid(CTxLayout);
        const uint8_t change = unheard ? kUnheardChange : kUnheardNone;
        if (scaleChanged)
            m_ScaleProperty.WhileUnheardByOwner(change, [&] { m_ScaleProperty.Set(scale); });
        if (angleChanged)
            m_AngleProperty.GetStored().z = angle;
        if (positionChanged)
            m_PositionProperty.WhileUnheardByOwner(change, [&] { m_PositionProperty.Set(position); });
        // So is the mark of the local matrix when the globals are dirty already (OnPropertyDirty).
        m_TxLocalProperty.WhileUnheardByOwner(unheard && AreGlobalsDirty() ? kUnheardDirty : kUnheardNone,
                                              [&] { m_TxLocalProperty.SetDirty(true); });
        return true;
    }
    // An uncounted watch: a counted copy of the box's handle costs two locked steps per box.
    CAliveWatch self(this);
    if (scaleChanged)
    {
        m_ScaleProperty.Set(scale);
        if (!self.IsAlive())
            return false;
    }
    if (angleChanged)
        m_AngleProperty.GetStored().z = angle;
    if (positionChanged)
    {
        m_PositionProperty.Set(position);
        if (!self.IsAlive())
            return false;
    }
    m_TxLocalProperty.SetDirty(true);
    if (!self.IsAlive())
        return false;
    s_Applying = applying.previous;
    // A reaction that wrote the place over the solver's leaves the solver's copy stale.
    if (!Same(m_ScaleProperty.GetStored(), scale) || !Same(m_PositionProperty.GetStored(), position) ||
        m_AngleProperty.GetStored().z != angle)
        if (CSystemLayout* system = GetLayoutSystem())
            system->InvalidatePlan();
    return true;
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
