#include "game/sim/world/Catalogue.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyEvent.h"
#include "engine/nodes/value/ValueNode.h"

#include <cfloat>
#include <cmath>

namespace
{
CNode* CatalogueChild(CNode* node, const char16_t* name)
{
    return node->FindChild(CName(name)).As<CNode>();
}

/// Only folders of exactly the plain group type are walked into: anything else under an entry
/// (a text, an image) belongs to that entry.
bool IsPlainGroup(CNode* node)
{
    const CNodeType* type = node->GetNodeType();
    return type != nullptr && type->GetName() == CName(u"Group");
}

/// The bounding box of an outline; the inverted box of no points overlaps no rectangle.
/// Points that are not numbers are left out, so one broken coordinate does not poison the area.
F32X4 BoundingBox(const std::vector<F32X2>& points, const CNode& owner)
{
    F32X4 box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    uint32_t broken = 0;
    for (const F32X2& point : points)
    {
        if (!std::isfinite(point.x) || !std::isfinite(point.y))
        {
            ++broken;
            continue;
        }
        box.x = std::min(box.x, point.x);
        box.y = std::min(box.y, point.y);
        box.z = std::max(box.z, point.x);
        box.w = std::max(box.w, point.y);
    }
    if (broken != 0)
        PrintLog(kLogWarning, u"%ls: %u points are not numbers; left out of its area",
                 const_cast<CNode&>(owner).GetPathText().c_str(), broken);
    return box;
}

/// The `Area` of a lake or river: the node's when it holds one, else a new one from the outline.
/// True when one was made.
bool EnsureArea(CNode* node, CF32x2Vector* points, F32X4& area)
{
    if (auto* existing = dynamic_cast<CF32x4*>(CatalogueChild(node, u"Area")))
    {
        area = existing->ValueProperty().Get();
        return false;
    }
    // A node of another type in the way is replaced by the area.
    CHandle made = CreateNodeAtPath(CName(u"F32x4"), CName(u"Area"), node->GetHandle());
    auto* created = dynamic_cast<CF32x4*>(made.Get());
    area = BoundingBox(points != nullptr ? points->ValueProperty().Get() : std::vector<F32X2>{}, *node);
    if (created == nullptr)
        return false;
    created->ValueProperty().Set(area);
    return true;
}

bool EnsureWidth(CNode* node, CHandle& width)
{
    if (auto* existing = dynamic_cast<CF32x2Vector*>(CatalogueChild(node, u"Width")))
    {
        width = existing->GetHandle();
        return false;
    }
    CHandle made = CreateNodeAtPath(CName(u"F32x2:Vector"), CName(u"Width"), node->GetHandle());
    auto* created = dynamic_cast<CF32x2Vector*>(made.Get());
    if (created == nullptr)
        return false;
    created->ValueProperty().Set(std::vector<F32X2>{{0.0f, 2.0f}, {1.0f, 10.0f}});
    width = created->GetHandle();
    return true;
}

CHandle LiveChild(CNode* node, const char16_t* name)
{
    CNode* child = CatalogueChild(node, name);
    return child != nullptr ? child->GetHandle() : CHandle();
}

/// Walks each top-level file of the root and its plain group folders, depth first, calling
/// visit(node) -> whether it created anything; a file that gained nodes is saved once.
template <class Visit>
void WalkCatalogue(CNode* root, Visit visit)
{
    if (root == nullptr)
        return;
    // Copies of the handles: saving or visiting must not disturb the walk.
    const std::vector<CHandle> tops = root->GetChildren();
    std::vector<CHandle> stack;
    for (const CHandle& top : tops)
    {
        if (!top.IsAlive())
            continue;
        bool created = false;
        stack.clear();
        stack.push_back(top);
        while (!stack.empty())
        {
            const CHandle handle = stack.back();
            stack.pop_back();
            CNode* node = handle.As<CNode>();
            if (node == nullptr)
                continue;
            created = visit(node) || created;
            for (const CHandle& child : node->GetChildren())
            {
                CNode* childNode = child.As<CNode>();
                if (childNode != nullptr && IsPlainGroup(childNode))
                    stack.push_back(child);
            }
        }
        if (!created)
            continue;
        CNode* file = top.As<CNode>();
        auto* save = file != nullptr ? dynamic_cast<CPropertyEvent*>(file->FindProperty(CName(u"Save")).Get()) : nullptr;
        if (save != nullptr)
            save->Send(GetNullHandle());
        else if (file != nullptr)
            PrintLog(kLogInfo, u"%ls: filled in values but it is no file to save them in",
                     file->GetPathText().c_str());
    }
}

/// Open edges: touching is no overlap.
bool OverlapsOpen(const F32X4& area, const F32X4& rectangle)
{
    return rectangle.z > area.x && rectangle.x < area.z && rectangle.w > area.y && rectangle.y < area.w;
}
}

void CWorldCatalogues::BuildLandmarks(CNode* root)
{
    m_Landmarks.clear();
    WalkCatalogue(root, [this](CNode* node) {
        CLandmarkEntry& entry = m_Landmarks.emplace_back();
        entry.node = node->GetHandle();
        auto* point = dynamic_cast<CF32x2*>(CatalogueChild(node, u"Point"));
        if (point == nullptr)
            return false;
        entry.point = point->ValueProperty().Get();
        entry.name = LiveChild(node, u"Name");
        entry.description = LiveChild(node, u"Description");
        CNode* year = CatalogueChild(node, u"Year");
        if (auto* s32 = dynamic_cast<CS32*>(year))
            entry.year = s32->ValueProperty().Get();
        else if (auto* u32 = dynamic_cast<CU32*>(year))
            entry.year = static_cast<int32_t>(std::min<uint32_t>(u32->ValueProperty().Get(), INT32_MAX));
        return false;
    });
}

namespace
{
/// The part lakes and rivers share: the node, its `Point` list and its `Area` (made when missing,
/// which sets created). False for a node without points: its entry stays empty.
template <class TEntry>
bool StartOutlinedEntry(CNode* node, TEntry& entry, bool& created)
{
    entry.node = node->GetHandle();
    auto* points = dynamic_cast<CF32x2Vector*>(CatalogueChild(node, u"Point"));
    if (points == nullptr)
        return false;
    entry.points = points->GetHandle();
    created = EnsureArea(node, points, entry.area);
    return true;
}
}

void CWorldCatalogues::BuildLakes(CNode* root)
{
    m_Lakes.clear();
    WalkCatalogue(root, [this](CNode* node) {
        CLakeEntry& entry = m_Lakes.emplace_back();
        bool created = false;
        if (!StartOutlinedEntry(node, entry, created))
            return false;
        if (auto* elevation = dynamic_cast<CF32*>(CatalogueChild(node, u"Elevation")))
            entry.elevation = elevation->ValueProperty().Get();
        if (!std::isfinite(entry.elevation))
            entry.elevation = 0.0f;
        entry.name = LiveChild(node, u"Name");
        return created;
    });
}

void CWorldCatalogues::BuildRivers(CNode* root)
{
    m_Rivers.clear();
    WalkCatalogue(root, [this](CNode* node) {
        CRiverEntry& entry = m_Rivers.emplace_back();
        bool created = false;
        if (!StartOutlinedEntry(node, entry, created))
            return false;
        created = EnsureWidth(node, entry.width) || created;
        if (auto* always = dynamic_cast<CBool*>(CatalogueChild(node, u"AlwaysVisible")))
            entry.alwaysVisible = always->ValueProperty().Get();
        entry.name = LiveChild(node, u"Name");
        return created;
    });
}

void CWorldCatalogues::Clear()
{
    m_Landmarks.clear();
    m_Lakes.clear();
    m_Rivers.clear();
}

uint32_t CWorldCatalogues::FindLandmarksInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const
{
    out.clear();
    for (uint32_t i = 0; i < m_Landmarks.size(); ++i)
    {
        const F32X2& p = m_Landmarks[i].point;
        if (p.x > rectangle.x && p.x < rectangle.z && p.y > rectangle.y && p.y < rectangle.w)
            out.push_back(i);
    }
    return static_cast<uint32_t>(out.size());
}

uint32_t CWorldCatalogues::FindLakesInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const
{
    out.clear();
    for (uint32_t i = 0; i < m_Lakes.size(); ++i)
        if (OverlapsOpen(m_Lakes[i].area, rectangle))
            out.push_back(i);
    return static_cast<uint32_t>(out.size());
}

uint32_t CWorldCatalogues::FindRiversInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const
{
    out.clear();
    for (uint32_t i = 0; i < m_Rivers.size(); ++i)
        if (OverlapsOpen(m_Rivers[i].area, rectangle))
            out.push_back(i);
    return static_cast<uint32_t>(out.size());
}
