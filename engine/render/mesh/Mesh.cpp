/*
 * Keeps a mesh's geometry lists and the values derived from them in step. A change of positions
 * marks the vertex count, the box and the texture-set count stale, and the next read of one of
 * them computes it in PullProperty; the triangle count is written at once when the indices change.
 * Procedural subclasses mark their lists stale, then empty them with BeginBuild, fill them, and
 * announce them with FinishBuild, which drives the same reactions. Announcing can run listeners
 * that destroy the mesh, so code that continues afterwards first checks a handle taken before.
 */
#include "engine/render/mesh/Mesh.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <cfloat>

// The constructor passes this array without a length, so the null entry has to stay last.
const char16_t* const g_MeshModeRGBAOptions[10] = {u"None",     u"ColorNone", u"ColorMask", u"ColorAO", u"ColorVSplit",
                                                    u"WindNone", u"WindMask",  u"WindAO",    u"WindVSplit", nullptr};

namespace
{
constexpr uint32_t kMeshList = PropertyFlagBinary;
// For values the mesh computes itself: without the accept and save flags they are neither pushed
// in from outside nor written to node files.
constexpr uint32_t kCopied = PropertyFlagCopied;
constexpr uint32_t kPush = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kMeshSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

// Their order is the order of the properties in node files.
CMesh::CMesh(const char16_t* name)
    : CNode(name), m_AABBSize(u"AABBSize", -FLT_MAX, FLT_MAX, F32X3{}, kCopied),
      m_AABBOffset(u"AABBOffset", -FLT_MAX, FLT_MAX, F32X3{}, kCopied), m_Index(u"Index", kMeshSaved | kMeshList),
      m_Position(u"Position", kMeshSaved | kMeshList), m_Normal(u"Normal", kMeshSaved | kMeshList),
      m_Tangent(u"Tangent", kPush | kMeshList), m_UV(u"UV", kMeshSaved | kMeshList),
      m_UvCount(u"UvCount", 0u, UINT32_MAX, 0u, kCopied), m_ColorOpacity(u"ColorOpacity", kMeshSaved | kMeshList),
      m_Mask(u"Mask", kMeshSaved | kMeshList), m_BoneIndex(u"BoneIndex", kMeshSaved | kMeshList),
      m_BoneWeight(u"BoneWeight", kMeshSaved | kMeshList),
      m_Bone(u"Bone", nullptr, 0, PropertyFlagCopied | PropertyFlagSaved),
      m_ModeRGBA(u"ModeRGBA", 0, g_MeshModeRGBAOptions, kMeshSaved),
      m_TriangleCount(u"TriangleCount", 0u, UINT32_MAX, 0u, kCopied),
      m_VertexCount(u"VertexCount", 0u, UINT32_MAX, 0u, kCopied), m_TangentSpace(u"TangentSpace", false, kMeshSaved),
      m_SpacePartitionLevel(u"SpacePartitionLevel", 0u, kMaxPartitionLevel, 0u, kMeshSaved),
      m_SpacePartitionMemory(u"SpacePartitionMemory", 0u, UINT32_MAX, 0u, kCopied),
      m_Alpha(u"Alpha", -FLT_MAX, FLT_MAX, 0.0f, kMeshSaved)
{
    // m_AABBSize has to stay first, because the destructor removes the properties down to it.
    AddProperties({&m_AABBSize, &m_AABBOffset, &m_Index, &m_Position, &m_Normal, &m_Tangent, &m_UV, &m_UvCount,
                   &m_ColorOpacity, &m_Mask, &m_BoneIndex, &m_BoneWeight, &m_Bone, &m_ModeRGBA, &m_TriangleCount,
                   &m_VertexCount, &m_TangentSpace, &m_SpacePartitionLevel, &m_SpacePartitionMemory, &m_Alpha});
}

CMesh::~CMesh()
{
    // The device caches key buffers by the lists' addresses: they go before the lists do, so that
    // a new mesh at the same addresses cannot meet this one's contents.
    ReleaseDeviceStreams();
    RemovePropertiesDownTo(&m_AABBSize);
}

bool CMesh::Generate(CProperty*)
{
    return true;
}

void CMesh::GetAABB(F32X3& offset, F32X3& size)
{
    // On a plain mesh the first read of a stale box fills both halves through SetBounds, so the
    // second read finds its value current.
    offset = m_AABBOffset.Get();
    size = m_AABBSize.Get();
}

// Each derived value is written the same way: dirty flag cleared, stored value replaced, change
// announced. Clearing first means that a listener reading the value during the announcement gets
// the new one instead of starting another pull.
void CMesh::PullProperty(CProperty* property)
{
    if (property == &m_AABBSize || property == &m_AABBOffset)
    {
        // Get, not GetStored: on a procedural mesh this read may first have to build the
        // positions.
        const std::vector<F32X3>& positions = m_Position.Get();
        F32X3 low{}, high{};
        if (!positions.empty())
        {
            // Starting from the first position rather than from zero keeps the origin out of the
            // box. Points with x from 2 to 5 give offset 2 and size 3; an empty list gives a zero
            // box.
            low = high = positions[0];
            for (const F32X3& p : positions)
            {
                low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
                high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            }
        }
        // The offset is the lowest corner of the box, not its centre.
        SetBounds(low, F32X3{high.x - low.x, high.y - low.y, high.z - low.z});
        return;
    }
    if (property == &m_UvCount)
    {
        const size_t vertices = m_Position.Get().size();
        const size_t uvs = m_UV.Get().size();
        m_UvCount.ClearFlags(PropertyFlagDirty);
        // Whole sets only: 4 positions with 8 coordinates give 2, with 6 coordinates 1. Without
        // positions the count is 0, which also avoids a division by zero.
        m_UvCount.GetStored() = vertices == 0 ? 0u : static_cast<uint32_t>(uvs / vertices);
        m_UvCount.NotifyChanged();
        return;
    }
    if (property == &m_VertexCount)
    {
        const size_t vertices = m_Position.Get().size();
        m_VertexCount.ClearFlags(PropertyFlagDirty);
        m_VertexCount.GetStored() = static_cast<uint32_t>(vertices);
        m_VertexCount.NotifyChanged();
        return;
    }
    if (property == &m_SpacePartitionMemory)
    {
        // Counts 32 bytes per cell plus the capacity, not the length, of its triangle list. The
        // result is in whole mebibytes, so anything below 1,048,576 bytes reads as 0. At level 10
        // the 1,398,101 cells of all levels come to 42 before any triangle is counted.
        uint64_t bytes = 0;
        for (const std::vector<CMeshPartitionCell>& level : m_Partition)
            for (const CMeshPartitionCell& cell : level)
                bytes += 32 + cell.triangles.capacity() * sizeof(uint32_t);
        m_SpacePartitionMemory.ClearFlags(PropertyFlagDirty);
        m_SpacePartitionMemory.GetStored() = static_cast<uint32_t>(bytes >> 20);
        m_SpacePartitionMemory.NotifyChanged();
        return;
    }
    CNode::PullProperty(property);
}

void CMesh::OnPropertyChanged(CProperty* property)
{
    // Marking values stale and announcing them can run listeners that destroy this mesh; the
    // handle tells whether members may still be touched.
    const CHandle self(GetHandle());
    if (property == &m_Position)
    {
        // A value whose own pull is running is being computed already: marking it again would
        // only announce the stale value to its listeners.
        for (CProperty* derived : {static_cast<CProperty*>(&m_VertexCount), static_cast<CProperty*>(&m_AABBSize),
                                   static_cast<CProperty*>(&m_AABBOffset), static_cast<CProperty*>(&m_UvCount)})
        {
            // Reading a stale `AABBSize` may build the positions, and that build ends here with
            // the size still being pulled. The size is skipped, the offset is marked, and
            // SetBounds then clears both flags.
            if (!derived->HasFlags(PropertyFlagPulling))
                derived->SetDirty(true);
            if (!self.IsAlive())
                return;
        }
        // Through the virtual operation, so that a subclass sees the partition change first.
        OnPropertyChanged(&m_SpacePartitionLevel);
        if (!self.IsAlive())
            return;
        Touch();
        return;
    }
    if (property == &m_UV)
    {
        if (!m_UvCount.HasFlags(PropertyFlagPulling))
            m_UvCount.SetDirty(true);
        return;
    }
    if (property == &m_Index)
    {
        // Written at once instead of being marked stale, from the stored list so that no pull
        // starts. An incomplete last triangle is dropped: 7 indices give 2.
        m_TriangleCount.ClearFlags(PropertyFlagDirty);
        m_TriangleCount.GetStored() = static_cast<uint32_t>(m_Index.GetStored().size() / 3);
        m_TriangleCount.NotifyChanged();
        return;
    }
    if (property == &m_TangentSpace)
    {
        // Swapping with an empty list gives the memory back; clear() would keep the capacity.
        if (!m_TangentSpace.GetStored())
            std::vector<F32X3>().swap(m_Tangent.GetStored());
        return;
    }
    if (property == &m_SpacePartitionLevel)
    {
        // Levels above 10 are clamped in place, silently; the build shapes the levels.
        BuildSpacePartition();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CMesh::SetBounds(const F32X3& offset, const F32X3& size)
{
    // Both flags are cleared and both values written before the first announcement, so a listener
    // to the size can read the matching offset without setting off a pull.
    m_AABBSize.ClearFlags(PropertyFlagDirty);
    m_AABBOffset.ClearFlags(PropertyFlagDirty);
    m_AABBSize.GetStored() = size;
    m_AABBOffset.GetStored() = offset;
    const CHandle self(GetHandle());
    m_AABBSize.NotifyChanged();
    if (self.IsAlive())
        m_AABBOffset.NotifyChanged();
}

// SetFlags replaces the whole set, so the flags left out here, accepting values and saving, are
// taken away from the lists.
void CMesh::PrepareGenerated(std::initializer_list<CProperty*> generated, uint32_t uvCount)
{
    // Generated geometry is never written to node files nor pushed in from outside.
    for (CProperty* list : generated)
        list->SetFlags(PropertyFlagCopied | PropertyFlagBinary);
    // The subclass knows its number of sets beforehand; storing it as current avoids deriving it
    // from list lengths, which would read the lists.
    m_UvCount.ClearFlags(PropertyFlagDirty);
    m_UvCount.GetStored() = uvCount;
    m_UvCount.NotifyChanged();
    MarkGeneratedStale(generated);
}

// Builds nothing itself: the work waits for the next read, so several parameter changes in a row
// can cost a single build. The box is marked as well because it follows from the generated
// positions.
void CMesh::MarkGeneratedStale(std::initializer_list<CProperty*> generated)
{
    const CHandle self(GetHandle());
    for (CProperty* list : generated)
    {
        list->SetDirty(true);
        if (!self.IsAlive())
            return;
    }
    m_AABBSize.SetDirty(true);
    if (self.IsAlive())
        m_AABBOffset.SetDirty(true);
}

// The element type is found by casting, as the lists share only the CProperty base. A list of a
// type without a branch here would lose its dirty flag but keep its contents.
void CMesh::BeginBuild(std::initializer_list<CProperty*> lists)
{
    for (CProperty* list : lists)
    {
        list->ClearFlags(PropertyFlagDirty);
        // Length 0 with the memory kept: the same sizes come back on the next build.
        if (auto* u32 = dynamic_cast<CPropertyU32Vector*>(list))
            u32->GetStored().clear();
        else if (auto* f3 = dynamic_cast<CPropertyF32X3Vector*>(list))
            f3->GetStored().clear();
        else if (auto* f2 = dynamic_cast<CPropertyF32X2Vector*>(list))
            f2->GetStored().clear();
        else if (auto* f4 = dynamic_cast<CPropertyF32X4Vector*>(list))
            f4->GetStored().clear();
        else if (auto* b4 = dynamic_cast<CPropertyU8X4Vector*>(list))
            b4->GetStored().clear();
    }
}

// Call it once all lists are filled, since reactions to one list may read the others: the one to
// positions refills the partition. If a read of `Position` started the build, `Index` is announced
// normally, while `Position` is also stamped and passed to OnPropertyChanged here, which marks the
// vertex count stale.
void CMesh::FinishBuild(std::initializer_list<CProperty*> lists)
{
    const CHandle self(GetHandle());
    for (CProperty* list : lists)
    {
        // Noted before listeners run, so that nothing they do can change the answer.
        const bool pulled = list->HasFlags(PropertyFlagPulling);
        list->NotifyChanged();
        if (!self.IsAlive())
            return;
        if (pulled)
        {
            // The core announced nothing for the list being read: stamp it (uploads compare
            // stamps) and run the mesh's own reaction to it.
            list->TakeChangeStamp();
            OnPropertyChanged(list);
            if (!self.IsAlive())
                return;
        }
    }
}

void CMesh::LogRefusedBuild(const char16_t* why)
{
    // A refused build may be tried again at each read; the flag keeps that from filling the log.
    if (m_LoggedRefusedBuild)
        return;
    m_LoggedRefusedBuild = true;
    PrintLog(kLogWarning, u"Mesh %ls builds nothing: %ls", GetPathText().c_str(), why);
}

// The caller must make sure that the list holds all three indices of the triangle, as they are
// read without a length check.
bool CMesh::IsTriangleUsable(const std::vector<uint32_t>& indices, size_t vertexCount, uint32_t triangle)
{
    // Widened before multiplying: in 32 bits the product would wrap from triangle 1,431,655,766
    // on.
    const size_t at = static_cast<size_t>(triangle) * 3;
    const uint32_t a = indices[at], b = indices[at + 1], c = indices[at + 2];
    if (a < vertexCount && b < vertexCount && c < vertexCount)
        return true;
    // One flag serves the whole mesh, so only the first bad triangle is named, though each one is
    // refused.
    if (!m_LoggedBadIndex)
    {
        m_LoggedBadIndex = true;
        PrintLog(kLogWarning, u"Mesh %ls: triangle %u names a vertex beyond its %u positions; such triangles are skipped",
                 GetPathText().c_str(), triangle, static_cast<uint32_t>(vertexCount));
    }
    return false;
}

CNode* CreateMeshNode(const char16_t* name)
{
    return new CMesh(name);
}
