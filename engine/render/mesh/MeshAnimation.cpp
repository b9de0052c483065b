/*
 * Poses a mesh from stored frames of vertex positions and normals. The animator's Evaluate finds
 * its table node and hands the cursor and the mesh link to the table's Apply. Apply picks the two
 * frames around the cursor, reads them into shared scratch lists, blends them, adds the base pose
 * and writes the result into the mesh's own lists. The length of `PositionBase` sets the vertex
 * count for all of this. The shared scratch allows only one Apply at a time.
 */
#include "engine/render/mesh/MeshAnimation.h"

#include "engine/core/Log.h"
#include "engine/render/mesh/Mesh.h"

#include <algorithm>
#include <cfloat>

namespace
{
constexpr uint32_t kMeshAnimationSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMeshAnimationList = kMeshAnimationSaved | PropertyFlagBinary;
// Frames may stay in the node file until the two around the cursor are read.
constexpr uint32_t kFrames = kMeshAnimationList | PropertyFlagDeferred;

// Two frames of positions and two of normals, shared by every Animation:Mesh; they only grow.
std::vector<F32X3> g_PositionFrames;
std::vector<F32X3> g_NormalFrames;

// Frames i and j (n elements each) into the scratch, one read when they follow each other.
bool ReadFramePair(CPropertyF32X3Vector& frames, std::vector<F32X3>& scratch, uint64_t i, uint64_t j, uint32_t n)
{
    // A larger animation may have left the scratch longer than 2n, so the valid part is given by
    // n, not by size().
    if (scratch.size() < 2 * size_t(n))
        scratch.resize(2 * size_t(n));
    // Positions count elements, not bytes: with n = 100, frames 3 and 4 are elements 300 to 499.
    // The 32-bit values hold because Apply refuses tables whose count times n exceeds UINT32_MAX
    // and keeps i and j below the count.
    const uint32_t first = static_cast<uint32_t>(i * n);
    if (j == i + 1)
        return frames.ReadElements(scratch.data(), first, 2 * n);
    // Also taken when i equals j; the same frame then fills both halves, so Blend needs no special
    // case.
    return frames.ReadElements(scratch.data(), first, n) &&
           frames.ReadElements(scratch.data() + n, static_cast<uint32_t>(j * n), n);
}

// out[v] = a + (b - a) x f + base[v]; a missing base counts as zero.
void Blend(std::vector<F32X3>& out, const std::vector<F32X3>& frames, const std::vector<F32X3>& base, uint32_t n,
           float f)
{
    // Frames hold offsets from the base pose: a = 1, b = 3, f = 0.25 and base 10 give 11.5. The
    // second frame starts at element n of the scratch.
    for (uint32_t v = 0; v < n; ++v)
    {
        const F32X3& a = frames[v];
        const F32X3& b = frames[n + v];
        const F32X3 add = v < base.size() ? base[v] : F32X3{};
        out[v] = {a.x + (b.x - a.x) * f + add.x, a.y + (b.y - a.y) * f + add.y, a.z + (b.z - a.z) * f + add.z};
    }
}
} // namespace

// ---- Animation:Mesh -----------------------------------------------------------------------------

CAnimationMesh::CAnimationMesh(const char16_t* name)
    : CAnimation(name), m_Position(u"Position", kFrames), m_Normal(u"Normal", kFrames),
      m_FrameCount(u"FrameCount", 0u, UINT32_MAX, 0u, kMeshAnimationSaved),
      m_PositionBase(u"PositionBase", kMeshAnimationList), m_NormalBase(u"NormalBase", kMeshAnimationList)
{
    // This list belongs to the base class, so its flags can only be set once that has been
    // constructed.
    m_TimingProperty.SetFlags(kMeshAnimationList);
    AddProperties({&m_Position, &m_Normal, &m_FrameCount, &m_PositionBase, &m_NormalBase});
}

CAnimationMesh::~CAnimationMesh()
{
    // Removal goes down to m_Position, which is why the constructor adds it first.
    RemovePropertiesDownTo(&m_Position);
}

void CAnimationMesh::OnPropertyChanged(CProperty* property)
{
    // Calls CNode directly, without passing through CAnimation.
    CNode::OnPropertyChanged(property);
}

void CAnimationMesh::LogShortFrames()
{
    // Apply can meet the same short table at every evaluation; one line per node is enough.
    if (m_LoggedShortFrames)
        return;
    m_LoggedShortFrames = true;
    PrintLog(kLogWarning, u"Animation:Mesh %ls: its frames do not hold FrameCount frames of its vertex count; it is not played",
             GetPathText().c_str());
}

// The interpolation argument is unnamed and unused: blending between frames is always linear.
// Until the frames have been read the mesh is left untouched, so an early return keeps its last
// pose.
void CAnimationMesh::Apply(float cursor, uint32_t, const CPropertyLink& link)
{
    if (GetStateGlobalIndex() != kStateEnabled || m_TimingProperty.Get().empty())
        return;
    const CHandle targetHandle(link.GetTargetNode());
    CNode* node = targetHandle.As<CNode>();
    // The type name is only a prefix test; the cast below decides whether the node really is a
    // CMesh.
    if (node == nullptr || !node->TypeNameStartsWith(u"Mesh"))
        return;
    CMesh* mesh = dynamic_cast<CMesh*>(node);
    if (mesh == nullptr)
        return;

    const std::vector<F32X3>& positionBase = m_PositionBase.Get();
    const std::vector<F32X3>& normalBase = m_NormalBase.Get();
    const uint32_t n = static_cast<uint32_t>(positionBase.size());
    // 64 bits wide so that the product below cannot wrap: 70,000 frames of 70,000 vertices make
    // 4,900,000,000 elements, which is refused instead of passing as a small number.
    const uint64_t count = m_FrameCount.GetStored();
    if (count == 0 || count * n > UINT32_MAX)
    {
        // Without a base pose there are no vertices to play, so that case stays silent.
        if (n != 0)
            LogShortFrames();
        return;
    }
    uint64_t i = 0, j = 0;
    float f = 0.0f;
    FindKeyPair(i, j, f, m_TimingProperty.Get(), cursor, count, false);
    // The pair may point past the stored frames. With 3 frames, a pair of 2 and 3 becomes 2 and 2,
    // and f then has no effect because both ends are equal.
    if (i >= count || j >= count)
        i = j = count - 1;
    if (!ReadFramePair(m_Position, g_PositionFrames, i, j, n))
    {
        LogShortFrames();
        return;
    }
    // Normals are optional: if they cannot be read, the positions still move and the stored
    // normals stay as they are.
    const bool normals = ReadFramePair(m_Normal, g_NormalFrames, i, j, n);

    // A stale procedural mesh would rebuild at its next read and overwrite the pose, so the dirty
    // flags go before anything is written.
    CPropertyF32X3Vector& position = mesh->PositionProperty();
    CPropertyF32X3Vector& normal = mesh->NormalProperty();
    for (CProperty* property : {static_cast<CProperty*>(&position), static_cast<CProperty*>(&normal),
                                static_cast<CProperty*>(&mesh->AABBOffsetProperty()),
                                static_cast<CProperty*>(&mesh->AABBSizeProperty())})
        property->ClearFlags(PropertyFlagDirty);
    // A mesh with fewer vertices than the animation takes the animation's count.
    std::vector<F32X3>& points = position.GetStored();
    // The list only grows: on a mesh of 120 vertices, an animation of 100 leaves the last 20 where
    // they are.
    if (points.size() < n)
        points.resize(n);
    Blend(points, g_PositionFrames, positionBase, n, f);
    if (normals)
    {
        std::vector<F32X3>& directions = normal.GetStored();
        if (directions.size() < n)
            directions.resize(n);
        Blend(directions, g_NormalFrames, normalBase, n, f);
    }

    F32X3 low{}, high{};
    // Guards points[0], which need not exist when the animation has no vertices.
    if (n != 0)
    {
        low = high = points[0];
        for (uint32_t v = 1; v < n; ++v)
        {
            const F32X3& p = points[v];
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
    }
    // All writing ends before the first announcement, so a listener to one list finds the others
    // already written.
    mesh->AABBOffsetProperty().GetStored() = low;
    mesh->AABBSizeProperty().GetStored() = {high.x - low.x, high.y - low.y, high.z - low.z};

    // A listener may destroy the mesh: look it up again before each announcement.
    position.NotifyChanged();
    if (CMesh* still = dynamic_cast<CMesh*>(targetHandle.Get()))
        still->NormalProperty().NotifyChanged();
    if (CMesh* still = dynamic_cast<CMesh*>(targetHandle.Get()))
        still->AABBOffsetProperty().NotifyChanged();
    if (CMesh* still = dynamic_cast<CMesh*>(targetHandle.Get()))
        still->AABBSizeProperty().NotifyChanged();
}

// ---- Animator:Mesh ------------------------------------------------------------------------------

CAnimatorMesh::CAnimatorMesh(const char16_t* name)
    : CAnimator(name, u"Animation:Mesh"), m_Data(u"Data", nullptr, 0, nullptr, 0, 0),
      m_Value(u"Value", u"", nullptr, 0, 0), m_Mesh(u"Mesh", u"", u"Mesh", kMeshAnimationSaved, 0)
{
    RegisterProperties(&m_Data, &m_Value);
    AddProperty(&m_Mesh);
    // The table poses the mesh itself: the animator keeps no keys and hands on no value.
    m_TimingProperty.SetFlags(0);
    m_LinkProperty.SetFlags(0);
    m_Value.SetFlags(0);
}

CAnimatorMesh::~CAnimatorMesh()
{
    // Members are destroyed before the base class, so they have to leave its property list here,
    // the last added first.
    RemoveProperty(&m_Mesh);
    RemoveProperty(&m_Value);
    RemoveProperty(&m_Data);
}

void CAnimatorMesh::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    CNode::HandleMessage(message, sender, link);
}

// False means that there was no enabled table or that the animator was destroyed meanwhile. True
// does not promise a new pose, since Apply reports nothing back.
bool CAnimatorMesh::Evaluate()
{
    CNode* table = m_AnimationProperty.GetTargetNode().As<CNode>();
    CAnimationMesh* animation = dynamic_cast<CAnimationMesh*>(table);
    if (animation == nullptr || animation->GetStateGlobalIndex() != kStateEnabled)
        return false;
    // Apply announces changes on the mesh, and a listener may destroy this animator; after the
    // call only the handle may be used.
    const CHandle self(GetHandle());
    animation->Apply(m_CursorProperty.GetStored(), m_InterpolationProperty.GetIndex(), m_Mesh.GetLink());
    return self.IsAlive();
}

CNode* CreateAnimationMeshNode(const char16_t* name)
{
    return new CAnimationMesh(name);
}

CNode* CreateAnimatorMeshNode(const char16_t* name)
{
    return new CAnimatorMesh(name);
}
