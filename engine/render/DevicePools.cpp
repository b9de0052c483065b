// The device's pools: the GPU buffer records of the vertex, index and constant pools, the
// program records and the texture records, handed out as small ids.
#include "engine/core/Log.h"
#include "engine/render/DeviceInternal.h"

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
/// A pool of records with a free-index stack; the first pop yields index `low`.
template <class T>
struct SPool
{
    // Indexes below low stay off the free stack, so Pop cannot return them, though At still
    // reaches them; the constant pool keeps its fixed buffers there.
    SPool(uint32_t size, uint32_t low, uint32_t kind, const char16_t* exhausted)
        : records(new T[size]), size(size), exhausted(exhausted)
    {
        // The kind is set once here and later picks the OpenGL target and alignment of the record.
        // For a pool of another type the argument goes unused.
        if constexpr (std::is_same_v<T, CGpuBuffer>)
            for (uint32_t i = 0; i < size; ++i)
                records[i].m_Kind = kind;
        free.reserve(size);
        // Pushed from high to low because Pop takes from the back: size 4 and low 1 push 3, 2, 1,
        // and the first Pop returns 1.
        for (uint32_t i = size; i-- > low;)
            free.push_back(static_cast<int32_t>(i));
    }
    // Neither Pop nor Push touches the record itself, so a reused one still holds whatever its
    // last owner left in it.
    T* Pop(int32_t& index)
    {
        if (free.empty())
        {
            // Logged once until a record comes back: a caller retrying every frame would flood.
            if (!logged)
                PrintLog(kLogError, u"%ls", exhausted);
            logged = true;
            index = -1;
            return nullptr;
        }
        index = free.back();
        free.pop_back();
        return &records[index];
    }
    // Out-of-range indexes are dropped, including the -1 of a failed Pop. Push each popped index
    // back once: duplicates are not detected, and a second push would hand one record to two
    // owners.
    void Push(int32_t index)
    {
        if (index < 0 || static_cast<uint32_t>(index) >= size)
            return;
        free.push_back(index);
        logged = false;
    }
    // Checks the range, not the use: an index that is currently free still yields its record.
    T* At(int32_t index) { return index >= 0 && static_cast<uint32_t>(index) < size ? &records[index] : nullptr; }

    std::unique_ptr<T[]> records;
    uint32_t size;
    std::vector<int32_t> free;
    const char16_t* exhausted;
    bool logged = false;
};

SPool<CGpuBuffer> g_VertexBuffers(kBufferPoolSize, 0, kGpuBufferVertex,
                                  u"No enough vertex buffers, prepare to crash...");
SPool<CGpuBuffer> g_IndexBuffers(kBufferPoolSize, 0, kGpuBufferIndex, u"No enough index buffers, prepare to crash...");
SPool<CGpuBuffer> g_ConstantBuffers(kBufferPoolSize, kFixedConstantBuffers, kGpuBufferConstant,
                                    u"No enough constant buffers, prepare to crash...");
SPool<SProgramRecord> g_Programs(kProgramPoolSize, 0, 0, u"Shader buffers depleted");

STextureRecord g_Textures[kTexturePoolSize];
// One past the highest slot handed out so far. It starts at 1 because id 0 means no texture.
uint32_t g_TextureCount = 1;
bool g_TexturePoolLogged = false;
} // namespace

// ---- CGpuBuffer ---------------------------------------------------------------------------------------

CGpuBuffer::~CGpuBuffer()
{
    // Frees the staging memory alone. The OpenGL buffer has to go through Release while the
    // context is still current.
    std::free(m_Staging);
}

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    // Division instead of bit masking lets any nonzero alignment work: 100 aligned to 256 gives
    // 355 / 256 * 256 = 256, and 256 stays 256.
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

namespace
{
// Dropping a buffer unbinds its kind's target whenever anything is cached there.
void DropGlBuffer(CGpuBuffer& buffer)
{
    if (buffer.m_Name == 0)
        return;
    // OpenGL may reuse a deleted name for the next buffer; if the cache still held it,
    // BindGpuBuffer would skip a bind that is needed.
    if (GetBoundGpuBuffer(buffer.m_Kind) != 0)
        BindGpuBuffer(buffer.m_Kind, 0);
    glInvalidateBufferData(buffer.m_Name);
    glDeleteBuffers(1, &buffer.m_Name);
    buffer.m_Name = 0;
}
} // namespace

// Storage made here is immutable in size, so another size means a new buffer. Size 0 leaves the
// record without a buffer and with stamp 0.
void CGpuBuffer::Create(const void* data, uint64_t size, uint64_t stamp)
{
    DropGlBuffer(*this);
    m_Size = 0;
    m_Stamp = 0;
    if (size == 0)
        return;
    while (glGetError() != GL_NO_ERROR)
    {}
    glGenBuffers(1, &m_Name);
    m_Size = size;
    BindGpuBuffer(m_Kind, m_Name);
    // An unpack buffer created with its data lacks the dynamic storage bit, so glBufferSubData is
    // refused on it and later writes need a mapping.
    const GLbitfield flags =
        m_Kind == kGpuBufferUnpack && data != nullptr ? GL_MAP_WRITE_BIT : GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT;
    glBufferStorage(kGpuBufferTargets[m_Kind], static_cast<GLsizeiptr>(size), data, flags);
    if (stamp != kStampAlways)
        m_Stamp = stamp;
}

// With stamp 5 recorded, 4 and 5 return false and 6 uploads. kStampAlways uploads each time and is
// not recorded, so the stamp of an existing buffer stays as it was.
bool CGpuBuffer::Update(const void* data, uint64_t size, uint64_t stamp)
{
    if (m_Stamp >= stamp && stamp != kStampAlways)
        return false;
    // Immutable storage cannot grow, so the buffer is dropped and Create makes a larger one.
    // Smaller data reuses the buffer, and m_Size stays its capacity.
    if (m_Size < size)
        Release();
    if (m_Name != 0)
    {
        if (stamp != kStampAlways)
            m_Stamp = stamp;
        BindGpuBuffer(m_Kind, m_Name);
        // Dropping the old contents lets the driver avoid waiting for draws that still read them.
        // Bytes past size are undefined afterwards.
        glInvalidateBufferData(m_Name);
        glBufferSubData(kGpuBufferTargets[m_Kind], 0, static_cast<GLsizeiptr>(size), data);
    }
    else
        Create(data, size, stamp);
    return true;
}

void CGpuBuffer::Release()
{
    DropGlBuffer(*this);
    m_Size = 0;
    m_Staged = 0;
    m_Stamp = 0;
    std::free(m_Staging);
    m_Staging = nullptr;
    m_StagingSize = 0;
}

// Returns the start of the new block and moves m_Staged to the next aligned offset: with alignment
// 256, two calls for 100 bytes return offsets 0 and 256. A later call may move the memory, so
// earlier pointers do not outlive it.
uint8_t* CGpuBuffer::Reserve(uint64_t bytes)
{
    const uint64_t start = m_Staged;
    m_Staged = AlignUp(start + bytes, GetBufferAlignment(m_Kind));
    if (m_Staging == nullptr || m_StagingSize < m_Staged)
    {
        void* grown = std::realloc(m_Staging, m_Staged);
        if (grown == nullptr)
        {
            // A failed realloc leaves the old block valid, so taking back the offset keeps the
            // earlier reservations usable.
            m_Staged = start;
            return nullptr;
        }
        m_Staging = static_cast<uint8_t*>(grown);
        m_StagingSize = m_Staged;
    }
    return m_Staging + start;
}

// ---- Pools -------------------------------------------------------------------------------------------

CGpuBuffer* PopVertexBuffer(int32_t& index)
{
    return g_VertexBuffers.Pop(index);
}

CGpuBuffer* PopIndexBuffer(int32_t& index)
{
    return g_IndexBuffers.Pop(index);
}

CGpuBuffer* PopConstantBuffer(int32_t& index)
{
    return g_ConstantBuffers.Pop(index);
}

SProgramRecord* PopProgram(int32_t& index)
{
    return g_Programs.Pop(index);
}

void PushVertexBuffer(int32_t index)
{
    g_VertexBuffers.Push(index);
}

void PushIndexBuffer(int32_t index)
{
    g_IndexBuffers.Push(index);
}

// Fixed buffers are ignored here; on the free stack they could be popped by another owner.
void PushConstantBuffer(int32_t index)
{
    if (index >= static_cast<int32_t>(kFixedConstantBuffers))
        g_ConstantBuffers.Push(index);
}

void PushProgram(int32_t index)
{
    g_Programs.Push(index);
}

uint32_t GetLiveVertexBufferCount()
{
    return g_VertexBuffers.size - static_cast<uint32_t>(g_VertexBuffers.free.size());
}

uint32_t GetLiveIndexBufferCount()
{
    return g_IndexBuffers.size - static_cast<uint32_t>(g_IndexBuffers.free.size());
}

CGpuBuffer* GetVertexBufferAt(int32_t index)
{
    return g_VertexBuffers.At(index);
}

CGpuBuffer* GetIndexBufferAt(int32_t index)
{
    return g_IndexBuffers.At(index);
}

CGpuBuffer* GetConstantBufferAt(int32_t index)
{
    return g_ConstantBuffers.At(index);
}

SProgramRecord* GetProgramAt(int32_t index)
{
    return g_Programs.At(index);
}

// A slot counts as free while its name is 0, so the caller must store a name before the next call
// or it gets the same id again. Returns 0 when the pool is full.
uint32_t AllocTextureSlot()
{
    for (uint32_t i = 1; i < g_TextureCount; ++i)
        if (g_Textures[i].name == 0)
            return i;
    if (g_TextureCount >= kTexturePoolSize)
    {
        // Beyond the last record there is nothing to hand out: refuse.
        if (!g_TexturePoolLogged)
            PrintLog(kLogError, u"Running out of texture indexes, prepare for crashing...");
        g_TexturePoolLogged = true;
        return 0;
    }
    // Warns as the last slot goes out. The flag is not cleared again, so the refusals that follow
    // stay silent.
    if (g_TextureCount == kTexturePoolSize - 1 && !g_TexturePoolLogged)
    {
        PrintLog(kLogError, u"Running out of texture indexes, prepare for crashing...");
        g_TexturePoolLogged = true;
    }
    const uint32_t id = g_TextureCount++;
    g_Textures[id].index = static_cast<int32_t>(id);
    return id;
}

STextureRecord* GetTextureRecord(uint32_t id)
{
    return id != 0 && id < kTexturePoolSize ? &g_Textures[id] : nullptr;
}

// The free stacks are left alone, so indexes in use remain in use. Release does no harm on records
// that hold no buffer.
void ReleasePooledBuffers()
{
    for (uint32_t i = 0; i < kFixedConstantBuffers; ++i)
        g_ConstantBuffers.records[i].Release();
    for (uint32_t i = 0; i < kBufferPoolSize; ++i)
        g_VertexBuffers.records[i].Release();
}
