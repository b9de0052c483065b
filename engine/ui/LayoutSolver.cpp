// The layout solver: widths of every tree before any height, because wrapped text and flow lines
// need the widths to find their heights. It works on a compact copy of the boxes (walk order,
// children, resolved rules, last results), built again only when the boxes change, so a solve
// meets a box's node only to write a value that changed there (the text content's width, place
// and alignment are written every frame). Only the fit-content measurements recurse.
// Here: the solve's frame (when a solve runs, and its starts over on a rebuilt copy) and the
// watches that tell a still layout from a changed one. The copy is built in LayoutPlan.cpp, the
// passes run and write their results in LayoutPasses.cpp, and a box takes them in LayoutApply.cpp.
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <bit>

namespace
{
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

bool CSystemLayout::ContentSettled(uint32_t box)
{
    SPlanBox& b = m_Plan[box];
    if (b.contentCheck == m_Frame)
        return b.contentSettled;
    b.contentCheck = m_Frame;
    b.contentSettled = false;
    if (!b.contentKept)
        return false;
    const SPlanRules& rules = m_PlanRules[b.rules];
    if (rules.alignH != b.keptAlignH || rules.alignV != b.keptAlignV || rules.sizeUnit.x != b.keptUnitX ||
        std::bit_cast<uint32_t>(b.size.x) != b.keptWidth || std::bit_cast<uint32_t>(b.padding.x) != b.keptPaddingLeft ||
        std::bit_cast<uint32_t>(b.padding.y) != b.keptPaddingRight)
        return false;
    // The watch the last solve left for the box, unless this solve has written over it already.
    if (b.contentWatch < m_ContentWatchCount || b.contentWatch >= m_ContentWatches.size())
        return false;
    const SContentWatch& watch = m_ContentWatches[b.contentWatch];
    CMeshText2* text = nullptr;
    CTxRender* render = FindContent(box, text);
    if (!watch.sealed || render == nullptr || watch.render.Block() != render->GetHandleBlock() ||
        watch.text.Block() != (text != nullptr ? text->GetHandleBlock() : nullptr))
        return false;
    CProperty* properties[SContentWatch::kProperties];
    const size_t count = ContentProperties(*render, text, properties);
    for (size_t i = 0; i < count; ++i)
        if (properties[i]->IsDirty() || properties[i]->GetChangeStamp() != watch.stamps[i])
            return false;
    if (render->MeshProperty().GetTargetNode().Get() != watch.mesh)
        return false;
    b.contentSettled = true;
    return true;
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
/// How many times one solve starts over on a rebuilt copy after reactions changed the boxes
/// under it; past that, it stops and the next frame solves again.
constexpr int kMaxRestarts = 8;
} // namespace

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
