// The layout solver's compact copy of the boxes: each tree in walk order, with every box's children
// and resolved rules (BuildPlan), a box's place in the copy, and the rules read again at the start
// of each solve (ReadRules).
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <algorithm>

// Compares node addresses one by one, so the cost grows with the number of boxes. It answers
// kNoBox for a stale copy, and for a box the last build left out, such as a child that was
// disabled or had no layout.
uint32_t CSystemLayout::PlanIndexOf(const CTxLayout& box) const
{
    if (!m_PlanValid)
        return kNoBox;
    for (uint32_t i = 0; i < m_Plan.size(); ++i)
        if (m_Plan[i].node == &box)
            return i;
    return kNoBox;
}

// Works without recursion: a stack of pending boxes gives the walk order. A return from inside the
// walk leaves m_PlanValid false and the copy incomplete, so the lists hold a full plan only while
// the flag stays set.
void CSystemLayout::BuildPlan()
{
    m_Plan.clear();
    m_PlanChildren.clear();
    m_PlanRules.clear();
    m_PlanRoots.clear();
    // Set before the walk, because a reaction during it may clear the flag again; setting it at
    // the end would hide that.
    m_PlanValid = true;
    static uint32_t walks = 0;
    // The counter is shared by all instances, so each build marks boxes with its own number. Zero
    // is skipped on overflow: after 4294967295 the first increment gives 0 and the second gives 1.
    const uint32_t walk = ++walks != 0 ? walks : ++walks;
    std::vector<std::pair<const CObject*, uint32_t>> rulesIndex;
    // The box must have a layout, as its handle is taken unchecked; both callers test for that
    // first. Places are handed out as indices because m_Plan may reallocate as it grows.
    auto add = [&](CTxLayout& box, uint32_t parent) {
        SPlanBox b;
        b.node = &box;
        b.parent = parent;
        CLayout* rules = box.GetLayout();
        // Boxes with the same layout share one rules entry: three boxes using two layouts give two
        // entries, so ReadRules reads each layout once.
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
        // A skipped root gets no entry in m_PlanRoots, so positions there need not match those in
        // m_Roots.
        if (root == nullptr || root->GetLayout() == nullptr)
            continue;
        SPlanRoot planRoot;
        // A disabled root still takes a place in the copy, but its children are not walked, so its
        // range holds that one box.
        planRoot.box = add(*root, kNoBox);
        planRoot.enabled = !root->IsDisabledGlobally();
        if (planRoot.enabled)
            pending.push_back(SPending{root, kNoBox, kNoBox});
        // The root is already in the copy when it is popped; adding it again would duplicate it
        // and write to slot kNoBox.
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
                // Leaving out a child leaves out everything reached through it. The walk mark is
                // set on queueing, not on adding, so a box listed twice is caught while the first
                // entry still waits.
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
            // A box's child slots are reserved together and filled as each child is popped. For a
            // root with children A and B, where A has child C, the walk order is root 0, A 1, C 2,
            // B 3, and m_PlanChildren ends as 1, 3, 2: the root owns slots 0 and 1, A owns slot 2.
            m_Plan[index].children = static_cast<uint32_t>(m_PlanChildren.size());
            m_Plan[index].childCount = static_cast<uint32_t>(children.size());
            m_PlanChildren.resize(m_PlanChildren.size() + children.size(), kNoBox);
            // Pushed last to first, so the first child is popped first and its whole subtree is
            // placed before its next sibling.
            for (size_t k = children.size(); k-- > 0;)
                pending.push_back(SPending{children[k], index, m_Plan[index].children + static_cast<uint32_t>(k)});
        }
        // One past the tree's last box: the tree fills the indices from box up to, but not
        // including, end.
        planRoot.end = static_cast<uint32_t>(m_Plan.size());
        m_PlanRoots.push_back(planRoot);
    }
}

// False comes with m_PlanValid cleared, which makes the next run in Solve build a new copy. The
// rules are then part new and part old.
bool CSystemLayout::ReadRules()
{
    // One list per axis, width at 0 and height at 1, each parallel to m_PlanRules; assigning drops
    // what the last solve left there.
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
        // A corner sets two flags, as top right sets right and top; an edge sets one, and a value
        // outside these eight sets none.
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
        // Each axis is judged alone: a fit width with a fixed height and no fill margins is pure
        // only in height. Margin x and y lie along the width, z and w along the height.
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
