// CMesh::Upload: the mesh's lists on the device, each sent only when its change stamp is newer than
// its device copy. Positions, indices, colours and bone indices live in the device's caches keyed
// by the lists' addresses; normals, tangents, masks, bone weights (as halves) and texture
// coordinates in buffers the mesh owns.
#include "engine/core/Log.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/mesh/Mesh.h"

#include <algorithm>
#include <memory>

namespace
{
/// Element codes of the device layer.
enum : uint32_t
{
    kElementFloat2 = 2,
    kElementHalf1 = 6,
    kElementHalf2 = 7,
    kElementHalf3 = 8,
    kElementHalf4 = 9,
};

/// The one conversion scratch: grows to the largest stream seen and never shrinks, so uploads
/// after the first allocate nothing. Growing keeps nothing and clears nothing: every upload
/// overwrites the part it sends.
uint16_t* HalfScratch(size_t values)
{
    static std::unique_ptr<uint16_t[]> scratch;
    static size_t size = 0;
    if (size < values)
    {
        // Freed first, so the old and the new size are never held together.
        scratch.reset();
        size = 0;
        scratch = std::make_unique_for_overwrite<uint16_t[]>(values);
        size = values;
    }
    return scratch.get();
}

/// The largest of count indices (0 for none). The check reads every index of a mesh's first upload,
/// so it is a plain loop the compiler turns into vector maxima, eight at a time with AVX2: the loop
/// is forced inline so that each caller compiles it for its own target.
[[gnu::always_inline]] inline uint32_t HighestIndexLoop(const uint32_t* indices, size_t count)
{
    uint32_t highest = 0;
    for (size_t i = 0; i < count; ++i)
        highest = std::max(highest, indices[i]);
    return highest;
}

/// The same, copying the indices to out as it reads them: the list is read once for both.
[[gnu::always_inline]] inline uint32_t CopyHighestIndexLoop(uint32_t* out, const uint32_t* indices, size_t count)
{
    uint32_t highest = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t index = indices[i];
        out[i] = index;
        highest = std::max(highest, index);
    }
    return highest;
}

__attribute__((target("avx2"))) uint32_t HighestIndexAvx2(const uint32_t* indices, size_t count)
{
    return HighestIndexLoop(indices, count);
}

uint32_t HighestIndex(const uint32_t* indices, size_t count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return HighestIndexAvx2(indices, count);
    return HighestIndexLoop(indices, count);
}

__attribute__((target("avx2"))) uint32_t CopyHighestIndexAvx2(uint32_t* out, const uint32_t* indices, size_t count)
{
    return CopyHighestIndexLoop(out, indices, count);
}

uint32_t CopyHighestIndex(uint32_t* out, const uint32_t* indices, size_t count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return CopyHighestIndexAvx2(out, indices, count);
    return CopyHighestIndexLoop(out, indices, count);
}

const float* Floats(const void* data)
{
    return static_cast<const float*>(data);
}
} // namespace

bool UploadHalfStream(uint32_t& id, uint32_t components, const float* data, uint32_t count, uint64_t stamp)
{
    if (id != 0)
        if (const CGpuBuffer* buffer = GetVertexBufferRecord(id); buffer != nullptr && buffer->m_Stamp >= stamp)
            return false;
    const size_t n = count;
    uint16_t* scratch = nullptr;
    uint32_t code = kElementHalf1;
    if (components == 3)
    {
        scratch = HalfScratch(4 * n);
        FloatTriplesToHalfQuads(scratch, data, n);
        code = kElementHalf3;
    }
    else
    {
        const uint32_t c = components == 0 ? 1 : components;
        scratch = HalfScratch(c * n);
        FloatsToHalves(scratch, data, c * n);
        code = c == 2 ? kElementHalf2 : c == 4 ? kElementHalf4 : kElementHalf1;
        if (c > 4)
        {
            // More components than an element holds: the stream is sent as that many single halves.
            code = kElementHalf1;
            count = static_cast<uint32_t>(c * n);
        }
    }
    if (id == 0)
    {
        id = CreateVertexBuffer(scratch, code, count, stamp);
        return id != 0;
    }
    return UpdateVertexBuffer(id, scratch, code, count, stamp);
}

void ComputeTangents(std::vector<F32X3>& tangents, const std::vector<uint32_t>& indices,
                     const std::vector<F32X3>& positions, const std::vector<F32X2>& uvs)
{
    const size_t vertices = positions.size();
    tangents.assign(vertices, F32X3{0, 0, 0});
    // Without a first texture set for every vertex the direction of u is unknown: zero tangents.
    if (uvs.size() < vertices)
        return;
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t)
    {
        const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices)
            continue;
        const F32X3 &p0 = positions[i0], &p1 = positions[i1], &p2 = positions[i2];
        const F32X2 &w0 = uvs[i0], &w1 = uvs[i1], &w2 = uvs[i2];
        const F32X3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const F32X3 e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
        const float ds1 = w1.x - w0.x, dt1 = w1.y - w0.y, ds2 = w2.x - w0.x, dt2 = w2.y - w0.y;
        // 2^-23 is added whatever the determinant's sign: equal coordinates give a large, finite
        // tangent rather than a division by zero.
        const float r = 1.0f / (dt2 * ds1 - dt1 * ds2 + 1.1920929e-7f);
        const F32X3 tangent{(dt2 * e1.x - dt1 * e2.x) * r, (dt2 * e1.y - dt1 * e2.y) * r,
                            (dt2 * e1.z - dt1 * e2.z) * r};
        for (uint32_t i : {i0, i1, i2})
        {
            F32X3& sum = tangents[i];
            sum = F32X3{sum.x + tangent.x, sum.y + tangent.y, sum.z + tangent.z};
        }
    }
}

bool CMesh::IndexCheckIsCurrent(const std::vector<uint32_t>& indices, size_t vertexCount) const
{
    // The stamp alone is not enough: a list rebuilt in place or swapped for another without a new
    // stamp (a device restart then sends it whole) would be drawn unchecked.
    return m_IndicesChecked && m_CheckedIndexStamp == m_Index.GetChangeStamp() &&
           m_CheckedVertexCount == vertexCount && m_CheckedIndexCount == indices.size() &&
           m_CheckedIndexData == indices.data();
}

bool CMesh::IndicesNameVertices(const std::vector<uint32_t>& indices, size_t vertexCount)
{
    if (IndexCheckIsCurrent(indices, vertexCount))
        return m_IndicesValid;
    // Only whole triangles are drawn.
    return NoteIndexCheck(indices, vertexCount, HighestIndex(indices.data(), indices.size() / 3 * 3));
}

bool CMesh::NoteIndexCheck(const std::vector<uint32_t>& indices, size_t vertexCount, uint32_t highest)
{
    m_IndicesChecked = true;
    m_CheckedIndexStamp = m_Index.GetChangeStamp();
    m_CheckedVertexCount = vertexCount;
    m_CheckedIndexCount = indices.size();
    m_CheckedIndexData = indices.data();
    const bool valid = indices.size() < 3 || highest < vertexCount;
    // A broken list is logged once, until it is mended.
    if (!valid && !m_LoggedBadUpload)
        PrintLog(kLogWarning, u"Mesh %ls: its index list names vertex %u of %u; it is not drawn", GetPathText().c_str(),
                 highest, static_cast<uint32_t>(vertexCount));
    m_LoggedBadUpload = !valid;
    m_IndicesValid = valid;
    return valid;
}

bool CMesh::SendCheckedIndices(const std::vector<uint32_t>& indices, size_t vertexCount, bool& sent)
{
    const uint64_t stamp = m_Index.GetChangeStamp();
    const size_t count = indices.size();
    sent = false;
    const uint32_t id = GetCachedIndexBuffer(&indices);
    const CGpuBuffer* buffer = id != 0 ? GetIndexBufferAt(static_cast<int32_t>(id) - 1) : nullptr;
    // The list is read once: checked while it is copied into the mapped buffer. A list that fails
    // takes its buffer with it, so none of its indices stays on the device. A list whose buffer is
    // current needs the check alone.
    uint32_t* mapped = nullptr;
    if (buffer == nullptr || buffer->m_Name == 0 || buffer->m_Stamp < stamp)
        mapped = MapIndexBuffer(indices, static_cast<uint32_t>(count));
    if (mapped == nullptr)
    {
        if (!IndicesNameVertices(indices, vertexCount))
            return false;
        sent = CacheIndexBuffer(indices, static_cast<uint32_t>(count), stamp);
        return true;
    }
    const size_t drawn = count / 3 * 3;
    const uint32_t highest = CopyHighestIndex(mapped, indices.data(), drawn);
    for (size_t i = drawn; i < count; ++i)
        mapped[i] = indices[i];
    const bool kept = UnmapIndexBuffer(indices, stamp);
    if (!NoteIndexCheck(indices, vertexCount, highest))
    {
        ReleaseIndexBuffer(indices);
        return false;
    }
    // Contents the driver lost are sent the ordinary way.
    sent = kept || CacheIndexBuffer(indices, static_cast<uint32_t>(count), stamp);
    return true;
}

bool CMesh::Upload()
{
    if (IsDisabledGlobally())
        return false;
    const std::vector<uint32_t>& indices = m_Index.Get();
    if (indices.empty())
        return false;
    const std::vector<F32X3>& positions = m_Position.Get();
    if (positions.empty())
        return false;
    // A list naming a vertex the mesh lacks would have the device read past its buffers (a broken
    // or hostile node file): such a mesh is not drawn.
    bool changed = false;
    if (!IsRenderDeviceRunning() || IndexCheckIsCurrent(indices, positions.size()))
    {
        if (!IndicesNameVertices(indices, positions.size()) || !IsRenderDeviceRunning())
            return false;
        changed = CacheIndexBuffer(indices, static_cast<uint32_t>(indices.size()), m_Index.GetChangeStamp());
    }
    else if (!SendCheckedIndices(indices, positions.size(), changed))
        return false;
    const uint32_t vertices = static_cast<uint32_t>(positions.size());
    changed = CacheVertexBuffer(positions, vertices, m_Position.GetChangeStamp()) || changed;

    const uint32_t uvCount = m_UvCount.Get();
    const std::vector<F32X2>& uvs = m_UV.Get();
    if (uvCount != 0 && !uvs.empty())
    {
        const uint64_t stamp = m_UV.GetChangeStamp();
        if (m_UVBuffer != 0)
            changed =
                UpdateVertexBuffer(m_UVBuffer, uvs.data(), kElementFloat2, static_cast<uint32_t>(uvs.size()), stamp) ||
                changed;
        else
        {
            m_UVBuffer = CreateVertexBuffer(uvs.data(), kElementFloat2, static_cast<uint32_t>(uvs.size()), stamp);
            changed = true;
        }
    }

    const std::vector<F32X3>& normals = m_Normal.Get();
    if (!normals.empty())
    {
        changed = UploadHalfStream(m_NormalBuffer, 3, Floats(normals.data()), static_cast<uint32_t>(normals.size()),
                                   m_Normal.GetChangeStamp()) ||
                  changed;
        if (m_TangentSpace.Get())
        {
            // Tangents follow every stream they are made from: computed again whenever the index,
            // position, texture or normal stream had to be sent.
            std::vector<F32X3>& tangents = m_Tangent.GetStored();
            if (changed || tangents.empty())
            {
                ComputeTangents(tangents, indices, positions, uvs);
                m_Tangent.NotifyChanged();
            }
            if (!tangents.empty())
                UploadHalfStream(m_TangentBuffer, 3, Floats(tangents.data()), static_cast<uint32_t>(tangents.size()),
                                 m_Tangent.GetChangeStamp());
        }
    }
    const std::vector<U8X4>& colors = m_ColorOpacity.Get();
    if (!colors.empty())
        CacheVertexBuffer32(colors, static_cast<uint32_t>(colors.size()), m_ColorOpacity.GetChangeStamp());
    const std::vector<float>& masks = m_Mask.Get();
    if (!masks.empty())
        UploadHalfStream(m_MaskBuffer, 1, masks.data(), static_cast<uint32_t>(masks.size()), m_Mask.GetChangeStamp());
    const std::vector<F32X4>& weights = m_BoneWeight.Get();
    if (!weights.empty())
        UploadHalfStream(m_BoneWeightBuffer, 4, Floats(weights.data()), static_cast<uint32_t>(weights.size()),
                         m_BoneWeight.GetChangeStamp());
    const std::vector<U8X4>& bones = m_BoneIndex.Get();
    if (!bones.empty())
        CacheVertexBuffer32(bones, static_cast<uint32_t>(bones.size()), m_BoneIndex.GetChangeStamp());
    return true;
}

void CMesh::ReleaseDeviceStreams()
{
    ReleaseIndexBuffer(m_Index.GetStored());
    ReleaseVertexBuffer(m_Position.GetStored());
    for (uint32_t* id : {&m_NormalBuffer, &m_TangentBuffer, &m_UVBuffer, &m_BoneWeightBuffer, &m_MaskBuffer})
        if (*id != 0)
            DestroyVertexBuffer(*id);
    ReleaseVertexBuffer32(m_ColorOpacity.GetStored());
    ReleaseVertexBuffer32(m_BoneIndex.GetStored());
}
