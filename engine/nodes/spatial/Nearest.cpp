/*
 * Finds the nearest transform of a set, the nearest surface point of a mesh and the distance
 * between two transforms. The first two nodes search in Update, store the squared distance in
 * m_BestSquared, place their parent transform at the result and mark their outputs dirty;
 * PullProperty then derives `Distance` from the stored result, so it reflects the last search. The
 * range node has no update step: changes to its inputs mark its outputs dirty, and PullProperty
 * measures on demand. ClosestPointOnTriangle does the geometry for the mesh search.
 */
#include "engine/nodes/spatial/Nearest.h"

#include "engine/core/PropertyList.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/Set.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kNearestSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// These outputs begin dirty, so a first read computes them instead of taking the constructor's
// value.
constexpr uint32_t kPulledFlags = PropertyFlagCopied | PropertyFlagDirty;
// References given this mask report changes of their target, which the nodes use to mark
// themselves or their outputs. The set search passes 0 instead and searches on each update.
constexpr uint32_t kTargetMessages = kMessageTransform | kMessageTouched;

F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x - b.x, a.y - b.y, a.z - b.z};
}

float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Infinity becomes 1, but NaN passes through because its comparisons are false, so callers must
// keep 0 / 0 away.
float Clamp01(float x)
{
    return std::min(std::max(x, 0.0f), 1.0f);
}

/// (p, 1) x m, the point's row-vector transform.
F32X3 TransformPoint(const F32X3& p, const F32X4X4& m)
{
    // Elements 12 to 14 are the translation. The fourth coordinate is neither computed nor divided
    // by, so m must be affine.
    return F32X3{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                 p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                 p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

/// The closest point of the segment a-b to p; a for a zero-length segment.
F32X3 ClosestPointOnSegment(const F32X3& a, const F32X3& b, const F32X3& p)
{
    const F32X3 e = Sub(b, a);
    const float length2 = Dot(e, e);
    // The share of the way from a to b, limited to the segment. With a at the origin, b = (4, 0,
    // 0) and p = (1, 2, 0) it is 4 / 16 = 0.25, giving (1, 0, 0).
    const float t = length2 > 0.0f ? Clamp01(Dot(Sub(p, a), e) / length2) : 0.0f;
    return F32X3{a.x + t * e.x, a.y + t * e.y, a.z + t * e.z};
}

/// The reference's target, read up to date.
CNode* ReadTarget(CPropertyReference& reference)
{
    reference.Pull();
    return reference.GetTargetNode().As<CNode>();
}

// Null both for an empty reference and for a target that is no CTx, so callers need a single test.
CTx* ReadTx(CPropertyReference& reference)
{
    return dynamic_cast<CTx*>(ReadTarget(reference));
}
} // namespace

// Writes the point a + s * e0 + t * e1 with the least squared distance to p, where s >= 0, t >= 0
// and s + t <= 1. The signs of the unconstrained solution tell which edge or corner limits it.
// `out` must not be the same object as p, which the zero-area path still reads after writing
// `out`.
void ClosestPointOnTriangle(F32X3& out, const F32X3& a, const F32X3& b, const F32X3& c, const F32X3& p)
{
    const F32X3 e0 = Sub(b, a);
    const F32X3 e1 = Sub(c, a);
    const F32X3 d = Sub(a, p);
    const float a00 = Dot(e0, e0);
    const float a01 = Dot(e0, e1);
    const float a11 = Dot(e1, e1);
    const float b0 = Dot(d, e0);
    const float b1 = Dot(d, e1);
    // The squared length of the cross product of e0 and e1, so it is zero when the corners lie on
    // one line.
    const float det = a00 * a11 - a01 * a01;
    // The squared length of the edge from b to c.
    const float edgeDenominator = a00 - 2.0f * a01 + a11;
    // The region method divides by det, a00, a11 and the third edge's length: a zero-area
    // triangle has no interior, so its closest point is the closest of its edges' points.
    if (!(det > 0.0f) || !(a00 > 0.0f) || !(a11 > 0.0f) || !(edgeDenominator > 0.0f))
    {
        const F32X3 candidates[3] = {ClosestPointOnSegment(a, b, p), ClosestPointOnSegment(b, c, p),
                                     ClosestPointOnSegment(c, a, p)};
        out = candidates[0];
        float best = Dot(Sub(p, out), Sub(p, out));
        for (int i = 1; i < 3; ++i)
        {
            const F32X3 q = Sub(p, candidates[i]);
            // On a tie the earlier edge's point stays.
            if (Dot(q, q) < best)
            {
                best = Dot(q, q);
                out = candidates[i];
            }
        }
        return;
    }
    // s and t are still multiplied by det here. As det is positive, the region tests below can
    // compare them undivided.
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    // The value of s for the closest point on the edge from b to c, where t = 1 - s; 0 is c and 1
    // is b.
    const float edge12 = Clamp01((a11 + b1 - a01 - b0) / edgeDenominator);
    if (s + t < det)
    {
        if (s >= 0.0f && t >= 0.0f)
        {
            // The projection of p falls inside the triangle, so the unconstrained solution stands
            // once divided by det.
            s /= det;
            t /= det;
        }
        else if (s >= 0.0f)
        {
            // Outside across the edge a-b: with t fixed at 0 the squared distance is least at s =
            // -b0 / a00, and the clamp stops at a corner.
            t = 0.0f;
            s = Clamp01(-b0 / a00);
        }
        else if (t >= 0.0f)
        {
            s = 0.0f;
            t = Clamp01(-b1 / a11);
        }
        else if (b0 < 0.0f)
        {
            // Beyond corner a. A negative b0 means that moving from a towards b brings the point
            // closer to p, so that edge is taken. Otherwise the edge to c is used, where the clamp
            // falls back to a itself if b1 is not negative either.
            t = 0.0f;
            s = Clamp01(-b0 / a00);
        }
        else
        {
            s = 0.0f;
            t = Clamp01(-b1 / a11);
        }
    }
    else if (s < 0.0f)
    {
        // Beyond corner c. The test asks whether moving from c towards b shortens the distance; if
        // not, the closest point lies on the edge a-c.
        if (a11 + b1 > a01 + b0)
        {
            s = edge12;
            t = 1.0f - s;
        }
        else
        {
            s = 0.0f;
            t = Clamp01(-b1 / a11);
        }
    }
    else if (t < 0.0f)
    {
        // The same choice at corner b: move towards c if that shortens the distance, otherwise use
        // the edge a-b.
        if (a00 + b0 > a01 + b1)
        {
            s = edge12;
            t = 1.0f - s;
        }
        else
        {
            t = 0.0f;
            s = Clamp01(-b0 / a00);
        }
    }
    else
    {
        // Outside across the edge b-c. For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (1,
        // 1, 0), s and t are both 1 against det 1, edge12 is 0.5 and the result is (0.5, 0.5, 0).
        s = edge12;
        t = 1.0f - s;
    }
    out = F32X3{a.x + s * e0.x + t * e1.x, a.y + s * e0.y + t * e1.y, a.z + s * e0.z + t * e1.z};
}

// ---- Nearest:Tx -------------------------------------------------------------------------------

CNearestTx::CNearestTx(const char16_t* name)
    : CTxAttachedNode(name, 0), m_TxProperty(u"Tx", u"", u"Tx", kNearestSavedFlags, 0),
      m_TargetProperty(u"Target", u"", u"Set", kNearestSavedFlags, 0),
      m_RangeProperty(u"Range", 0.0f, FLT_MAX, 0.0f, kNearestSavedFlags),
      m_DistanceProperty(u"Distance", 0.0f, 1.0f, 0.0f, PropertyFlagCopied),
      m_ValueProperty(u"Value", u"", nullptr, PropertyFlagCopied, 0)
{
    AddProperties({&m_TxProperty, &m_TargetProperty, &m_RangeProperty, &m_DistanceProperty, &m_ValueProperty});
}

CNearestTx::~CNearestTx()
{
    m_Nearest.Release();
    RemovePropertiesDownTo(&m_TxProperty);
}

void CNearestTx::Update()
{
    if (IsDisabledGlobally())
        return;
    CTx* parent = ReadTx(m_ParentProperty);
    CTx* reference = ReadTx(m_TxProperty);
    if (parent == nullptr || reference == nullptr)
        return;
    // Released after the checks above, so a disabled node or a missing transform keeps the
    // previous result, while a missing or disabled set clears it.
    m_Nearest.Release();
    CSet* set = dynamic_cast<CSet*>(ReadTarget(m_TargetProperty));
    if (set != nullptr && !set->IsDisabledGlobally())
    {
        const F32X3 origin = reference->PositionGlobalProperty().Get();
        const float range = m_RangeProperty.Get();
        const float range2 = range * range;
        float best = FLT_MAX;
        // Copied: reading a member's position may run code that changes the set.
        const std::vector<CHandle> members = set->GetMembers();
        for (const CHandle& member : members)
        {
            CNode* node = member.As<CNode>();
            if (node == nullptr || !node->TypeNameStartsWith(u"Tx") || node->IsDisabledGlobally())
                continue;
            CTx* tx = dynamic_cast<CTx*>(node);
            if (tx == nullptr)
                continue;
            const F32X3 offset = Sub(tx->PositionGlobalProperty().Get(), origin);
            const float d2 = Dot(offset, offset);
            if (d2 < best)
            {
                // The best distance is tracked beyond the range too, but a member is kept only
                // strictly inside it. With Range 10 and members at 15, 8 and 9, best goes from 225
                // to 64 and the second is chosen. Range 0 chooses none.
                best = d2;
                if (d2 < range2)
                    m_Nearest = member;
            }
        }
        m_BestSquared = best;
    }
    if (CTx* nearest = m_Nearest.As<CTx>())
        parent->PositionProperty().Set(nearest->PositionGlobalProperty().Get());
    m_ValueProperty.SetDirty(true);
    m_DistanceProperty.SetDirty(true);
    Touch();
}

void CNearestTx::PullProperty(CProperty* property)
{
    if (property == &m_DistanceProperty)
    {
        const float range = m_RangeProperty.Get();
        float distance = 0.0f;
        // Falls with the squared distance: 1 at the reference itself, 0 at the edge of the range.
        // At distance 5 with Range 10 it is 1 - 25 / 100 = 0.75. The chosen node may have died
        // since the update, which gives 0.
        if (range > 0.0f && m_Nearest.IsAlive())
            distance = 1.0f - Clamp01(m_BestSquared / (range * range));
        m_DistanceProperty.Set(distance);
    }
    else if (property == &m_ValueProperty)
    {
        // A member that died since the search is reported as null instead of as a dead handle.
        m_ValueProperty.GetLink().SetNode(m_Nearest.IsAlive() ? m_Nearest : GetNullHandle());
        m_ValueProperty.NotifyChanged();
    }
    else
        CTxAttachedNode::PullProperty(property);
}

void CNearestTx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_RangeProperty)
    {
        // Just the scaling of `Distance` follows at once; the choice of member waits for the next
        // update.
        m_DistanceProperty.SetDirty(true);
        return;
    }
    CTxAttachedNode::OnPropertyChanged(property);
}

// ---- Nearest ----------------------------------------------------------------------------------

CNearest::CNearest(const char16_t* name)
    : CTxAttachedNode(name, 0), m_TxProperty(u"Tx", u"", u"Tx", kNearestSavedFlags, kTargetMessages),
      m_TargetProperty(u"Target", u"", u"Tx", kNearestSavedFlags, kTargetMessages),
      m_RangeProperty(u"Range", 0.0f, FLT_MAX, 0.0f, kNearestSavedFlags),
      m_DistanceProperty(u"Distance", 0.0f, 1.0f, 0.0f, PropertyFlagCopied)
{
    AddProperties({&m_TxProperty, &m_TargetProperty, &m_RangeProperty, &m_DistanceProperty});
}

CNearest::~CNearest()
{
    RemovePropertiesDownTo(&m_TxProperty);
}

void CNearest::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_TxProperty || link.Get() == &m_TargetProperty)
    {
        // A moved or touched target calls for a new search. Other messages through these two
        // references are dropped and do not reach the base.
        if (message == kMessageTransform || message == kMessageTouched)
            SetMark(true);
        return;
    }
    CTxAttachedNode::HandleMessage(message, sender, link);
}

void CNearest::OnPropertyChanged(CProperty* property)
{
    // A different transform or target needs a new search, whereas `Range` affects nothing but the
    // scaling of the stored distance.
    if (property == &m_TxProperty || property == &m_TargetProperty)
        SetMark(true);
    else if (property == &m_RangeProperty)
        m_DistanceProperty.SetDirty(true);
    else
        CTxAttachedNode::OnPropertyChanged(property);
}

// Tests every valid triangle of t's mesh against q. Both q and `closest` are in the mesh's own
// space. When it returns false, `closest` and m_BestSquared are unchanged.
bool CNearest::SearchMesh(CNode* t, const F32X3& q, F32X3& closest)
{
    // Only a Tx:Mesh has a Mesh reference; the mesh node keeps its triangles as the lists
    // Index (three per triangle) and Position.
    CPropertyReference* meshReference = dynamic_cast<CPropertyReference*>(t->GetProperty(u"Mesh").As<CProperty>());
    if (meshReference == nullptr)
        return false;
    CNode* mesh = ReadTarget(*meshReference);
    if (mesh == nullptr || !mesh->GetReady() || mesh->IsDisabledGlobally())
        return false;
    // The casts also give null when a property of that name holds another type of list.
    auto* indexList = dynamic_cast<CPropertyU32Vector*>(mesh->GetProperty(u"Index").As<CProperty>());
    auto* positionList = dynamic_cast<CPropertyF32X3Vector*>(mesh->GetProperty(u"Position").As<CProperty>());
    if (indexList == nullptr || positionList == nullptr)
        return false;
    const std::vector<uint32_t>& indices = indexList->Get();
    const std::vector<F32X3>& positions = positionList->Get();
    const size_t vertexCount = positions.size();
    bool found = false;
    float best = FLT_MAX;
    // Writing the bound as k + 2 avoids unsigned underflow on an empty list and ignores an
    // incomplete last triangle: of 7 indices, the first 6 are used.
    for (size_t k = 0; k + 2 < indices.size(); k += 3)
    {
        const uint32_t i0 = indices[k], i1 = indices[k + 1], i2 = indices[k + 2];
        // A mesh file may name vertices it does not have; such a triangle is skipped.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        F32X3 c;
        ClosestPointOnTriangle(c, positions[i0], positions[i1], positions[i2], q);
        const F32X3 offset = Sub(q, c);
        const float d2 = Dot(offset, offset);
        if (d2 < best)
        {
            best = d2;
            closest = c;
            found = true;
        }
    }
    if (found)
        m_BestSquared = best;
    return found;
}

void CNearest::Update()
{
    if (!IsMarked() || IsDisabledGlobally())
        return;
    CTx* parent = ReadTx(m_ParentProperty);
    if (parent == nullptr)
        return;
    CTx* t = ReadTx(m_TxProperty);
    CTx* target = ReadTx(m_TargetProperty);
    if (t != nullptr && target != nullptr)
    {
        // Taking one point into the mesh's space spares transforming every vertex. The stored
        // squared distance is therefore in units of that space, and the closest point must be
        // transformed back before it is used.
        const F32X3 q = TransformPoint(target->PositionGlobalProperty().Get(), t->TxGlobalInverseProperty().Get());
        F32X3 closest;
        // Without a surface there is no closest point: the parent stays where it is.
        if (SearchMesh(t, q, closest))
            parent->PositionProperty().Set(TransformPoint(closest, t->TxGlobalProperty().Get()));
    }
    // Reached even when a reference is empty or no surface was found; `Distance` is then derived
    // again from the last successful search.
    Touch();
    m_DistanceProperty.SetDirty(true);
}

void CNearest::PullProperty(CProperty* property)
{
    if (property != &m_DistanceProperty)
    {
        CTxAttachedNode::PullProperty(property);
        return;
    }
    // A range of 0 yields 1 and so avoids the division.
    const float range = m_RangeProperty.Get();
    m_DistanceProperty.Set(range <= 0.0f ? 1.0f : Clamp01(m_BestSquared / range));
}

// ---- Range ------------------------------------------------------------------------------------

CRange::CRange(const char16_t* name)
    : CNode(name), m_Target0Property(u"Target0", u"", u"Tx", kNearestSavedFlags, kTargetMessages),
      m_Target1Property(u"Target1", u"", u"Tx", kNearestSavedFlags, kTargetMessages),
      m_RangeProperty(u"Range", -FLT_MAX, FLT_MAX, 0.0f, kNearestSavedFlags),
      m_DistanceProperty(u"Distance", -FLT_MAX, FLT_MAX, 0.0f, kPulledFlags),
      m_TargetInRangeProperty(u"TargetInRange", false, kPulledFlags),
      m_ValueProperty(u"Value", -FLT_MAX, FLT_MAX, 0.0f, kPulledFlags)
{
    AddProperties({&m_Target0Property, &m_Target1Property, &m_RangeProperty, &m_DistanceProperty,
                   &m_TargetInRangeProperty, &m_ValueProperty});
}

CRange::~CRange()
{
    RemovePropertiesDownTo(&m_Target0Property);
}

void CRange::MarkOutputsDirty()
{
    // All three depend on the same two positions, so they are marked together.
    m_DistanceProperty.SetDirty(true);
    m_TargetInRangeProperty.SetDirty(true);
    m_ValueProperty.SetDirty(true);
}

void CRange::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if ((link.Get() == &m_Target0Property || link.Get() == &m_Target1Property) &&
        (message == kMessageTouched || message == kMessageTransform))
    {
        // Nothing is measured here, so several moves between two reads cost one computation per
        // output.
        MarkOutputsDirty();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CRange::OnPropertyChanged(CProperty* property)
{
    if (property == &m_RangeProperty || property == &m_Target0Property || property == &m_Target1Property)
        MarkOutputsDirty();
    else
        CNode::OnPropertyChanged(property);
}

void CRange::PullProperty(CProperty* property)
{
    if (property != &m_DistanceProperty && property != &m_TargetInRangeProperty && property != &m_ValueProperty)
    {
        CNode::PullProperty(property);
        return;
    }
    CTx* t0 = ReadTx(m_Target0Property);
    CTx* t1 = ReadTx(m_Target1Property);
    // Returns without setting anything, so the output keeps the value it last held.
    if (t0 == nullptr || t1 == nullptr || IsDisabledGlobally())
        return;
    // `TargetInRange` and `Value` start from `Distance` instead of measuring again. A distance
    // equal to `Range` counts as in range, and a negative `Range` contains nothing.
    if (property == &m_DistanceProperty)
    {
        const F32X3 offset = Sub(t1->PositionGlobalProperty().Get(), t0->PositionGlobalProperty().Get());
        m_DistanceProperty.Set(std::sqrt(Dot(offset, offset)));
    }
    else if (property == &m_TargetInRangeProperty)
        m_TargetInRangeProperty.SetBool(m_RangeProperty.Get() >= m_DistanceProperty.Get());
    else
    {
        // `Value` is the distance as a share of the range: 3 with Range 12 gives 0.25, and
        // anything past the range gives 1. With Range 0 a positive distance divides to infinity,
        // which clamps to 1; a negative Range gives 0.
        const float distance = m_DistanceProperty.Get();
        const float range = m_RangeProperty.Get();
        // Both at one place with Range 0 would be 0 / 0: no distance is no part of the range.
        m_ValueProperty.Set(distance == 0.0f ? 0.0f : Clamp01(distance / range));
    }
}
