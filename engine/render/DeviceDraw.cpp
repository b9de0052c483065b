/*
 * Feeds OpenGL draws with vertex, index and constant data, and remembers what was last sent so
 * that a repeated bind, constant or uniform makes no OpenGL call. Buffers come from the device's
 * pools and are reached by id or through maps keyed by a vector's address; attributes, block
 * bindings and uniforms then refer to them or to the current program's record. A caller selects
 * the program, sets attributes, constant blocks and uniforms in any order, and draws last.
 * Constant data is staged, flushed in one upload and then bound range by range. InitDeviceDraw
 * must run before the first use, and ShutdownDeviceDraw while the context is still current.
 */
#include "engine/render/DeviceDraw.h"

#include "engine/core/Log.h"
#include "engine/render/Device.h"
#include "platform/Gl.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
// How one element of a device type is laid out for a vertex attribute. Types with zero components
// carry only their size and have no attribute layout.
struct SType
{
    uint32_t components;
    GLenum glType;
    uint32_t bytes;
};

// Type 3 gives 3 floats in 12 bytes and type 7 gives 2 halves in 4 bytes. Types 12 and 16 give 12
// bytes and no layout. An unlisted type gives 0 bytes, so a buffer size computed from it is 0.
SType TypeOf(uint32_t type)
{
    switch (type)
    {
    case 1: case 2: case 3: case 4: return {type, GL_FLOAT, 4 * type};
    case 6: case 7: case 8: case 9:
        // Three halves are padded to the size of four.
        return {type - 5, GL_HALF_FLOAT, type == 8 ? 8u : 2 * (type - 5)};
    case 10: return {1, GL_INT, 4};
    case 11: case 12: case 13: return {0, 0, 4 * (type - 9)};
    case 14: return {1, GL_UNSIGNED_INT, 4};
    case 15: case 16: case 17: return {0, 0, 4 * (type - 13)};
    case 19: return {1, GL_UNSIGNED_BYTE, 1};
    case 20: return {4, GL_UNSIGNED_BYTE, 4};
    default: return {0, 0, 0};
    }
}

// The last state given to OpenGL for one attribute, either an array pointer or a constant. A
// default record describes an attribute whose array is off and whose constant is unknown.
struct SAttribute
{
    uint32_t stream = 0; ///< the attribute's own vertex buffer id
    int32_t type = -1;
    // The GL name last pointed at, unlike stream, which is a pool id. It may belong to a cached
    // buffer or to the attribute's own stream.
    uint32_t buffer = 0;
    uint64_t offset = 0;
    uint64_t stride = 0;
    // Compared with the other fields, so a buffer recreated at another size under a reused GL name
    // still gets its pointer set again.
    uint64_t bufferSize = 0;
    bool normalized = false;
    bool enabled = false;
    /// The constant last given while the array is off (kinds: 0 unknown, else the float
    /// component count; 5 the integer default): a draw that repeats it makes no call.
    uint32_t constantKind = 0;
    float constant[4] = {};
};
SAttribute g_Attributes[kVertexAttributes];
// Lies outside the component counts 1 to 4, so a float constant can never be taken for the integer
// default, or the reverse.
constexpr uint32_t kConstantIndexDefault = 5;

// The range last bound to one indexed binding point. Buffer 0 in a default entry matches no live
// buffer, so the first bind at a point reaches OpenGL.
struct SUniformBinding
{
    uint32_t buffer = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};
// Keyed by binding point and not by program, because indexed bindings belong to the context and
// outlast a change of program.
std::unordered_map<uint32_t, SUniformBinding> g_UniformBindings;
std::unordered_map<uint32_t, SUniformBinding> g_StorageBindings;

// The three maps below go from the address of the vector object, not of its elements, to a pool
// id. A vector that reallocates keeps its entry, while another vector placed at the same address
// would find the old one, so an entry must be released before its vector goes away.
std::unordered_map<const void*, uint32_t> g_CachedVertex3;
std::unordered_map<const void*, uint32_t> g_CachedVertex32;
std::unordered_map<const void*, uint32_t> g_CachedIndex;

bool g_HalfConstants = false;

// Vertex and index ids are the pool index plus one, which leaves 0 free to mean no buffer. Id 0
// becomes index -1, which lies outside the pool and gives null.
CGpuBuffer* VertexRecord(uint32_t id)
{
    return GetVertexBufferAt(static_cast<int32_t>(id) - 1);
}

CGpuBuffer* IndexRecord(uint32_t id)
{
    return GetIndexBufferAt(static_cast<int32_t>(id) - 1);
}

void EnableArray(uint32_t attribute, bool on)
{
    SAttribute& a = g_Attributes[attribute];
    if (a.enabled == on)
        return;
    // The new state is recorded before the call, and a repeated request returns above, so the flag
    // must match OpenGL whenever this is entered.
    a.enabled = on;
    // Drawing from an array may leave the attribute's constant undefined: set it again after.
    a.constantKind = 0;
    if (on)
        glEnableVertexAttribArray(attribute);
    else
        glDisableVertexAttribArray(attribute);
}

// Pops and fills a vertex buffer of bytes; 0 when the pool is exhausted.
uint32_t MakeVertexBuffer(const void* data, uint64_t bytes, uint64_t stamp)
{
    int32_t index = -1;
    CGpuBuffer* buffer = PopVertexBuffer(index);
    if (buffer == nullptr)
        return 0;
    // Runs on a record fresh from the pool; the id returned below is the index plus one, so index
    // 0 becomes id 1.
    buffer->Create(data, bytes, stamp);
    return static_cast<uint32_t>(index + 1);
}

uint32_t MakeIndexBuffer(const void* data, uint64_t bytes, uint64_t stamp)
{
    int32_t index = -1;
    CGpuBuffer* buffer = PopIndexBuffer(index);
    if (buffer == nullptr)
        return 0;
    buffer->Create(data, bytes, stamp);
    return static_cast<uint32_t>(index + 1);
}

// The cached-buffer pattern: one entry per vector address; an entry exists only with a buffer.
template <class Make, class Record>
bool CacheBuffer(std::unordered_map<const void*, uint32_t>& map, const void* key, const void* data,
                 uint64_t wholeBytes, uint64_t bytes, uint64_t stamp, Make make, Record record)
{
    auto found = map.find(key);
    if (found != map.end())
        return record(found->second)->Update(data, bytes, stamp);
    const uint32_t id = make(data, wholeBytes, stamp);
    // No entry is stored for a failed creation, so the next call tries again and the lookups can
    // rely on an id that names a record.
    if (id == 0)
        return false;
    map.emplace(key, id);
    return true;
}

template <class Record, class Push>
bool ReleaseCached(std::unordered_map<const void*, uint32_t>& map, const void* key, Record record, Push push)
{
    auto found = map.find(key);
    if (found == map.end())
        return false;
    // Copied out first, because erasing the entry invalidates the iterator. The GL buffer is then
    // released before the slot goes back, so the pool does not receive a record that still owns
    // one.
    const uint32_t id = found->second;
    map.erase(found);
    record(id)->Release();
    push(static_cast<int32_t>(id) - 1);
    return true;
}

// Answers from the small recent table, then from the program's map, and asks OpenGL only when both
// miss. The name must keep its address and text for the program's life: a reused text buffer would
// get the answer of its earlier text.
int32_t LookUpIn(SProgramRecord* program, const void* name, bool block)
{
    if (program == nullptr || program->name == 0 || name == nullptr)
        return -1;
    // Names are constant texts: the address stands for the name. Uniform and block names never
    // share a text, so one table serves both.
    if (program->recent.empty())
        program->recent.resize(SProgramRecord::kRecentNames);
    const uint64_t address = reinterpret_cast<uintptr_t>(name);
    // The shift leaves the top 8 bits of the product, 0 to 255, which is one slot of the 256. Two
    // names that share a slot replace each other there, and the map still answers for both.
    SProgramRecord::SRecentName& recent =
        program->recent[(address * 0x9E3779B97F4A7C15ull) >> 56 & (SProgramRecord::kRecentNames - 1)];
    // An empty slot holds a null name and cannot match, because a null name has already returned.
    if (recent.name == name)
        return recent.value;
    auto found = program->uniforms.find(name);
    if (found != program->uniforms.end())
    {
        recent = {name, found->second};
        return found->second;
    }
    int32_t value = -1;
    if (block)
    {
        const GLuint index = glGetUniformBlockIndex(program->name, static_cast<const char*>(name));
        if (index != GL_INVALID_INDEX)
        {
            // A block is bound at the point of its own index.
            glUniformBlockBinding(program->name, index, index);
            value = static_cast<int32_t>(index);
        }
    }
    else
        value = glGetUniformLocation(program->name, static_cast<const char*>(name));
    // A miss is stored as -1 too, so a name the program lacks is asked of OpenGL once and not on
    // every draw.
    program->uniforms.emplace(name, value);
    recent = {name, value};
    return value;
}

SProgramRecord* CurrentProgramRecord()
{
    return GetProgramAt(static_cast<int32_t>(GetCurrentProgram()) - 1);
}

int32_t LookUp(const void* name, bool block)
{
    return LookUpIn(CurrentProgramRecord(), name, block);
}

GLenum Primitive(uint32_t code)
{
    static const GLenum kPrimitives[8] = {GL_TRIANGLE_STRIP, GL_POINTS, GL_LINES, GL_TRIANGLES,
                                          GL_QUADS, GL_LINE_STRIP, GL_LINE_LOOP, GL_TRIANGLE_FAN};
    // Codes of 8 and above fall back to entry 3, GL_TRIANGLES.
    return kPrimitives[code < 8 ? code : 3];
}

// Gives the attribute one value for all vertices. The four values are compared byte for byte,
// unused components included, so callers pass fixed fillers such as 0 and 1 there; a changed
// filler would cost a call.
void SetConstantAttribute(uint32_t attribute, float x, float y, float z, float w, uint32_t components)
{
    if (attribute >= kVertexAttributes)
        return;
    // Comes before the comparison: turning the array off clears constantKind, so the test below
    // fails and the constant is sent again.
    EnableArray(attribute, false);
    SAttribute& a = g_Attributes[attribute];
    const float value[4] = {x, y, z, w};
    if (a.constantKind == components && std::memcmp(a.constant, value, sizeof value) == 0)
        return;
    a.constantKind = components;
    std::memcpy(a.constant, value, sizeof value);
    if (g_HalfConstants)
    {
        const GLhalf h[4] = {FloatToHalf(x), FloatToHalf(y), FloatToHalf(z), FloatToHalf(w)};
        if (components == 1)
            glVertexAttrib1hNV(attribute, h[0]);
        else if (components == 2)
            glVertexAttrib2hNV(attribute, h[0], h[1]);
        else if (components == 3)
            glVertexAttrib3hNV(attribute, h[0], h[1], h[2]);
        else
            glVertexAttrib4hNV(attribute, h[0], h[1], h[2], h[3]);
        return;
    }
    if (components == 1)
        glVertexAttrib1f(attribute, x);
    else if (components == 2)
        glVertexAttrib2f(attribute, x, y);
    else if (components == 3)
        glVertexAttrib3f(attribute, x, y, z);
    else
        glVertexAttrib4f(attribute, x, y, z, w);
}
} // namespace

uint32_t GetVertexTypeBytes(uint32_t type)
{
    return TypeOf(type).bytes;
}

// ---- Buffers by id ------------------------------------------------------------------------------

uint32_t CreateVertexBuffer(const void* data, uint32_t type, uint32_t count, uint64_t stamp)
{
    return MakeVertexBuffer(data, static_cast<uint64_t>(count) * GetVertexTypeBytes(type), stamp);
}

// Uploads only when the stamp is newer than the one the buffer holds. False means an unknown id or
// nothing to do.
bool UpdateVertexBuffer(uint32_t id, const void* data, uint32_t type, uint32_t count, uint64_t stamp)
{
    CGpuBuffer* buffer = VertexRecord(id);
    return buffer != nullptr && buffer->Update(data, static_cast<uint64_t>(count) * GetVertexTypeBytes(type), stamp);
}

// Takes the id by reference and zeroes it, so the caller is not left with an id whose slot may be
// handed out again. An id of 0 is accepted and also returns true.
bool DestroyVertexBuffer(uint32_t& id)
{
    if (CGpuBuffer* buffer = VertexRecord(id))
    {
        buffer->Release();
        PushVertexBuffer(static_cast<int32_t>(id) - 1);
    }
    id = 0;
    return true;
}

CGpuBuffer* GetVertexBufferRecord(uint32_t id)
{
    return VertexRecord(id);
}

uint32_t CreateIndexBuffer(const uint32_t* data, uint32_t count, uint64_t stamp)
{
    return MakeIndexBuffer(data, static_cast<uint64_t>(count) * 4, stamp);
}

bool UpdateIndexBuffer(uint32_t id, const uint32_t* data, uint32_t count, uint64_t stamp)
{
    CGpuBuffer* buffer = IndexRecord(id);
    return buffer != nullptr && buffer->Update(data, static_cast<uint64_t>(count) * 4, stamp);
}

bool DestroyIndexBuffer(uint32_t& id)
{
    if (CGpuBuffer* buffer = IndexRecord(id))
    {
        buffer->Release();
        PushIndexBuffer(static_cast<int32_t>(id) - 1);
    }
    id = 0;
    return true;
}

// ---- Buffers by vector ----------------------------------------------------------------------------

bool CacheVertexBuffer(const std::vector<F32X3>& vector, uint32_t count, uint64_t stamp)
{
    // A count of 0 means the whole vector, and a larger count is cut to its size: 10 asked of a
    // vector of 4 gives n = 4, so an update sends 48 bytes.
    const uint64_t n = count == 0 ? vector.size() : std::min<uint64_t>(count, vector.size());
    return CacheBuffer(g_CachedVertex3, &vector, vector.data(), vector.size() * sizeof(F32X3), n * 12, stamp,
                       MakeVertexBuffer, VertexRecord);
}

bool CacheVertexBuffer32(const std::vector<U8X4>& vector, uint32_t count, uint64_t stamp)
{
    const uint64_t n = count == 0 ? vector.size() : std::min<uint64_t>(count, vector.size());
    return CacheBuffer(g_CachedVertex32, &vector, vector.data(), vector.size() * 4, n * 4, stamp, MakeVertexBuffer,
                       VertexRecord);
}

bool CacheIndexBuffer(const std::vector<uint32_t>& vector, uint32_t count, uint64_t stamp)
{
    const uint64_t n = count == 0 ? vector.size() : std::min<uint64_t>(count, vector.size());
    return CacheBuffer(g_CachedIndex, &vector, vector.data(), vector.size() * 4, n * 4, stamp, MakeIndexBuffer,
                       IndexRecord);
}

bool ReleaseVertexBuffer(const std::vector<F32X3>& vector)
{
    return ReleaseCached(g_CachedVertex3, &vector, VertexRecord, PushVertexBuffer);
}

bool ReleaseVertexBuffer32(const std::vector<U8X4>& vector)
{
    return ReleaseCached(g_CachedVertex32, &vector, VertexRecord, PushVertexBuffer);
}

bool ReleaseIndexBuffer(const std::vector<uint32_t>& vector)
{
    return ReleaseCached(g_CachedIndex, &vector, IndexRecord, PushIndexBuffer);
}

// Gives write access to the first count indices of the vector's GL buffer. The vector serves only
// as key and size, and its elements are not read. The old contents are discarded, so the caller
// must write each index it will draw, and must call UnmapIndexBuffer before drawing.
uint32_t* MapIndexBuffer(const std::vector<uint32_t>& vector, uint32_t count)
{
    // Storage is made for the whole vector even when less is mapped: 300 indices with a count of
    // 100 make 1200 bytes and map 400. A later, larger count then needs no new buffer.
    const uint64_t whole = vector.size() * 4;
    const uint64_t bytes = std::min<uint64_t>(count, vector.size()) * 4;
    if (bytes == 0)
        return nullptr;
    CGpuBuffer* record = nullptr;
    auto found = g_CachedIndex.find(&vector);
    if (found != g_CachedIndex.end())
    {
        record = IndexRecord(found->second);
        // A cached entry may lack a GL buffer or be too small for a vector that has grown, so its
        // storage is made anew under the same id.
        if (record != nullptr && (record->m_Name == 0 || record->m_Size < bytes))
            record->Create(nullptr, whole, kStampAlways);
    }
    else
    {
        const uint32_t id = MakeIndexBuffer(nullptr, whole, kStampAlways);
        if (id == 0)
            return nullptr;
        g_CachedIndex.emplace(&vector, id);
        record = IndexRecord(id);
    }
    if (record == nullptr || record->m_Name == 0)
        return nullptr;
    // Until the unmap succeeds the buffer holds nothing sent.
    record->m_Stamp = 0;
    void* mapped = glMapNamedBufferRange(record->m_Name, 0, static_cast<GLsizeiptr>(bytes),
                                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    // Null when the driver refuses the mapping; the stamp is already 0 by then.
    return static_cast<uint32_t*>(mapped);
}

bool UnmapIndexBuffer(const std::vector<uint32_t>& vector, uint64_t stamp)
{
    auto found = g_CachedIndex.find(&vector);
    CGpuBuffer* record = found != g_CachedIndex.end() ? IndexRecord(found->second) : nullptr;
    if (record == nullptr || record->m_Name == 0)
        return false;
    // OpenGL answers false when the buffer's contents were lost while mapped. The stamp then stays
    // 0, so a later update with a real stamp uploads again, and the caller learns that the data
    // must be rewritten.
    const bool kept = glUnmapNamedBuffer(record->m_Name) == GL_TRUE;
    record->m_Stamp = kept && stamp != kStampAlways ? stamp : 0;
    return kept;
}

// Looks through both vertex maps, since an untyped address does not tell which kind of vector it
// is. Returns 0 when neither holds it.
uint32_t GetCachedVertexBuffer(const void* vector)
{
    auto found = g_CachedVertex3.find(vector);
    if (found != g_CachedVertex3.end())
        return found->second;
    found = g_CachedVertex32.find(vector);
    return found != g_CachedVertex32.end() ? found->second : 0;
}

uint32_t GetCachedIndexBuffer(const void* vector)
{
    auto found = g_CachedIndex.find(vector);
    return found != g_CachedIndex.end() ? found->second : 0;
}

// ---- Attributes -------------------------------------------------------------------------------------

bool BindVertexAttribute(uint32_t attribute, uint32_t buffer, uint32_t type, uint64_t offset, uint64_t stride,
                         bool normalized)
{
    const CGpuBuffer* record = VertexRecord(buffer);
    if (attribute >= kVertexAttributes || record == nullptr || record->m_Name == 0)
        return false;
    EnableArray(attribute, true);
    SAttribute& a = g_Attributes[attribute];
    if (a.buffer == record->m_Name && a.type == static_cast<int32_t>(type) && a.normalized == normalized &&
        a.offset == offset && a.stride == stride && a.bufferSize == record->m_Size)
        return true;
    a.buffer = record->m_Name;
    a.type = static_cast<int32_t>(type);
    a.normalized = normalized;
    a.offset = offset;
    a.stride = stride;
    a.bufferSize = record->m_Size;
    // Must come before the pointer calls, which take their buffer from the current GL_ARRAY_BUFFER
    // binding.
    BindGpuBuffer(kGpuBufferVertex, record->m_Name);
    const SType t = TypeOf(type);
    // Three halves fill 6 bytes but are stored in 8. A stride of 0 would make OpenGL step by 6 and
    // misread each element after the first.
    const GLsizei glStride = static_cast<GLsizei>(type == 8 ? 8 : stride);
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
    // Bytes that are not normalized reach the shader as integers and need an integer input there.
    // Normalized bytes arrive as floats, with 255 read as 1.0. For other types the flag does not
    // affect the pointer call.
    if ((type == 19 || type == 20) && !normalized)
        glVertexAttribIPointer(attribute, static_cast<GLint>(t.components), t.glType, glStride, pointer);
    else
        glVertexAttribPointer(attribute, static_cast<GLint>(t.components), t.glType,
                              (type == 19 || type == 20) ? GL_TRUE : GL_FALSE, glStride, pointer);
    return true;
}

namespace
{
// Writes raw data into the attribute's own stream buffer; false without a buffer.
bool FillStream(uint32_t attribute, const void* data, uint32_t type, uint32_t count)
{
    if (attribute >= kVertexAttributes)
        return false;
    SAttribute& a = g_Attributes[attribute];
    const uint64_t bytes = static_cast<uint64_t>(count) * GetVertexTypeBytes(type);
    // Each attribute makes its own buffer on first use and keeps it until shutdown. Raw data
    // carries no stamp, so kStampAlways uploads it on each call.
    if (a.stream == 0)
        a.stream = CreateVertexBuffer(data, type, count, kStampAlways);
    else
        VertexRecord(a.stream)->Update(data, bytes, kStampAlways);
    return a.stream != 0;
}
} // namespace

// Byte types are bound as normalized here; SetVertexStreamU8x4 lets the caller choose.
void SetVertexStream(uint32_t attribute, const void* data, uint32_t type, uint32_t count)
{
    if (FillStream(attribute, data, type, count))
        BindVertexAttribute(attribute, g_Attributes[attribute].stream, type, 0, 0, true);
}

void SetPositionStream(const std::vector<F32X3>& vector)
{
    // A cached vector is bound as it was last uploaded, with no look at its present contents.
    // After changing it, call CacheVertexBuffer with a newer stamp first. An uncached vector is
    // uploaded on every call.
    auto found = g_CachedVertex3.find(&vector);
    if (found != g_CachedVertex3.end())
        BindVertexAttribute(0, found->second, 3, 0, 0, true);
    else
        SetVertexStream(0, vector.data(), 3, static_cast<uint32_t>(vector.size()));
}

void SetVertexStreamU8x4(uint32_t attribute, const std::vector<U8X4>& vector, bool normalized)
{
    auto found = g_CachedVertex32.find(&vector);
    if (found != g_CachedVertex32.end())
        BindVertexAttribute(attribute, found->second, 20, 0, 0, normalized);
    else if (FillStream(attribute, vector.data(), 20, static_cast<uint32_t>(vector.size())))
        BindVertexAttribute(attribute, g_Attributes[attribute].stream, 20, 0, 0, normalized);
}

void SetVertexAttrib4(uint32_t attribute, float x, float y, float z, float w)
{
    SetConstantAttribute(attribute, x, y, z, w, 4);
}

void SetVertexAttrib3(uint32_t attribute, float x, float z)
{
    // Only x and z come from the caller; y is fixed at 0.
    SetConstantAttribute(attribute, x, 0.0f, z, 1.0f, 3);
}

void ClearVertexAttrib2(uint32_t attribute)
{
    SetConstantAttribute(attribute, 0.0f, 0.0f, 0.0f, 1.0f, 2);
}

void SetVertexAttribOne()
{
    SetConstantAttribute(3, 1.0f, 0.0f, 0.0f, 1.0f, 1);
}

void SetVertexAttribIndexDefault()
{
    // Goes through EnableArray first, so a constant that may have been lost while the array was on
    // counts as unknown and is set again.
    EnableArray(10, false);
    if (g_Attributes[10].constantKind == kConstantIndexDefault)
        return;
    g_Attributes[10].constantKind = kConstantIndexDefault;
    glVertexAttribI4ui(10, 0, 255, 255, 255);
}

// ---- Constant buffers ----------------------------------------------------------------------------------

int32_t CreateConstantBuffer()
{
    int32_t index = -1;
    CGpuBuffer* buffer = PopConstantBuffer(index);
    if (buffer == nullptr)
        return -1;
    // Clears whatever the record still holds, so the new owner starts without a GL buffer or
    // staging memory.
    buffer->Release();
    return index;
}

void DestroyConstantBuffer(int32_t id)
{
    if (CGpuBuffer* buffer = GetConstantBufferAt(id))
    {
        buffer->Release();
        PushConstantBuffer(id);
    }
}

// Starts a new round of staging by rewinding the write position, then makes room for bytes. More
// blocks can follow through ReserveConstantBuffer, and nothing reaches OpenGL until
// FlushConstantBuffer.
uint8_t* BeginConstantBuffer(int32_t id, uint64_t bytes)
{
    CGpuBuffer* buffer = GetConstantBufferAt(id);
    if (buffer == nullptr)
        return nullptr;
    buffer->m_Staged = 0;
    if (bytes > 0)
        buffer->Reserve(bytes);
    // Read after Reserve, so memory allocated there is what the caller gets. With bytes of 0 on a
    // buffer that has no staging yet, this is null.
    return buffer->m_Staging;
}

uint8_t* ReserveConstantBuffer(int32_t id, uint64_t bytes)
{
    CGpuBuffer* buffer = GetConstantBufferAt(id);
    return buffer != nullptr ? buffer->Reserve(bytes) : nullptr;
}

// Sends everything staged since the last rewind in one upload. Nothing happens without staging
// memory.
void FlushConstantBuffer(int32_t id)
{
    CGpuBuffer* buffer = GetConstantBufferAt(id);
    if (buffer == nullptr || buffer->m_Staging == nullptr)
        return;
    const uint64_t staged = buffer->m_Staged;
    if (buffer->m_Size < staged)
    {
        // Create keeps the staging memory: only Release frees it.
        buffer->Create(buffer->m_Staging, staged, kStampAlways);
    }
    else if (staged > 0)
    {
        BindGpuBuffer(kGpuBufferConstant, buffer->m_Name);
        // Tells the driver the old contents are not needed, so it need not wait for draws that
        // still read them.
        glInvalidateBufferSubData(buffer->m_Name, 0, static_cast<GLsizeiptr>(staged));
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(staged), buffer->m_Staging);
    }
    // Rewinds for the binds that follow: BindConstantBuffer with offset -1 then walks the blocks
    // from the start, so they must be bound in the order and with the sizes they were staged.
    buffer->m_Staged = 0;
}

// Rewinds only the write position, leaving the staged bytes and the GL buffer alone, so the next
// bind with offset -1 starts at 0 again.
void ResetConstantBuffer(int32_t id)
{
    GetBufferAlignment(kGpuBufferConstant);
    if (CGpuBuffer* buffer = GetConstantBufferAt(id))
        buffer->m_Staged = 0;
}

// A size of 0 binds the whole buffer, an offset of -1 takes the next range in staging order, and
// another offset names the range directly.
void BindConstantBuffer(const char* block, int32_t id, uint64_t size, int64_t offset)
{
    CGpuBuffer* buffer = GetConstantBufferAt(id);
    if (buffer == nullptr)
        return;
    const int32_t index = LookUp(block, true);
    // A block the current program lacks returns before the write position moves, so the next bind
    // with offset -1 starts at the same place.
    if (index < 0)
        return;
    uint64_t start = 0;
    if (size == 0)
    {
        size = buffer->m_Size;
        buffer->m_Staged = 0;
    }
    else
    {
        const uint64_t alignment = GetBufferAlignment(kGpuBufferConstant);
        if (offset == -1)
        {
            start = buffer->m_Staged;
            // With an alignment of 256, a first block of 100 bytes starts at 0 and moves the
            // position to 256, where the second block starts.
            buffer->m_Staged = AlignUp(start + size, alignment);
        }
        else
        {
            // OpenGL accepts only aligned offsets for uniform ranges, so the offset is rounded up:
            // 300 becomes 512 with an alignment of 256.
            start = AlignUp(static_cast<uint64_t>(offset), alignment);
            buffer->m_Staged = start;
        }
    }
    if (buffer->m_Name == 0)
        return;
    SUniformBinding& binding = g_UniformBindings[static_cast<uint32_t>(index)];
    if (binding.buffer == buffer->m_Name && binding.offset == start && binding.size == size)
        return;
    binding = SUniformBinding{buffer->m_Name, start, size};
    glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), buffer->m_Name, static_cast<GLintptr>(start),
                      static_cast<GLsizeiptr>(size));
    // glBindBufferRange also binds the generic target.
    BindGpuBuffer(kGpuBufferConstant, buffer->m_Name);
}

// Binds a whole buffer from the constant pool as shader storage. The binding point is given
// directly and not looked up by block name, so it must match the shader's. The offset is always 0,
// so comparing name and size is enough.
void BindStorageBuffer(uint32_t binding, int32_t id)
{
    CGpuBuffer* buffer = GetConstantBufferAt(id);
    if (buffer == nullptr || buffer->m_Name == 0)
        return;
    SUniformBinding& bound = g_StorageBindings[binding];
    if (bound.buffer == buffer->m_Name && bound.size == buffer->m_Size)
        return;
    bound = SUniformBinding{buffer->m_Name, 0, buffer->m_Size};
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer->m_Name);
}

// ---- Uniforms ---------------------------------------------------------------------------------------------

int32_t GetUniformLocation(const char* name)
{
    return LookUp(name, false);
}

namespace
{
/// Bytes of one element of a uniform type; 0 for types the device does not set.
uint32_t UniformBytes(uint32_t type)
{
    switch (type)
    {
    case 0: return 4;
    case 1: case 2: case 3: case 4: return 4 * type;
    case 5: return 64;
    case 10: case 11: case 12: case 13: return 4 * (type - 9);
    case 14: case 15: case 16: case 17: return 4 * (type - 13);
    default: return 0;
    }
}

/// Locations past this are set without remembering their values.
constexpr int32_t kRememberedLocations = 1 << 14;

/// Whether two uniform values are equal, byte for byte; the common sizes without a call.
bool SameBytes(const void* a, const void* b, uint32_t bytes)
{
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    if (bytes % 4 != 0 || bytes > 64)
        return std::memcmp(a, b, bytes) == 0;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < bytes; i += 4)
    {
        // Copied instead of read through a uint32_t pointer, since the values need not be aligned
        // for one.
        uint32_t u = 0, v = 0;
        std::memcpy(&u, x + i, 4);
        std::memcpy(&v, y + i, 4);
        differ |= u ^ v;
    }
    return differ == 0;
}

/// True when the current program already holds these values at the location; otherwise the
/// values are remembered as sent (the caller sends them).
bool UniformAlreadySet(SProgramRecord* program, int32_t location, uint32_t type, const void* values, uint32_t count)
{
    const uint32_t size = UniformBytes(type);
    if (program == nullptr || program->name == 0 || size == 0 || location >= kRememberedLocations)
        return false;
    // Type 0 is sent as a single integer whatever the count, so only one element is compared and
    // remembered.
    const uint32_t elements = type == 0 ? 1 : count;
    const uint32_t bytes = size * elements;
    const size_t at = static_cast<size_t>(location);
    if (program->values.size() < at + elements)
        program->values.resize(at + elements);
    // Taken after the resize, which may move the entries; the loop below stays within the size
    // already made.
    SProgramRecord::SValue& value = program->values[at];
    if (value.known && value.type == type && value.count == elements &&
        SameBytes(program->valueBytes.data() + value.offset, values, bytes))
        return true;
    // An array element set on its own changes the array last set from its first location, and an
    // array set from here changes the elements after it.
    if (value.arrayBase >= 0)
        program->values[static_cast<size_t>(value.arrayBase)].known = false;
    value.arrayBase = -1;
    for (uint32_t i = 1; i < elements; ++i)
    {
        SProgramRecord::SValue& element = program->values[at + i];
        element.known = false;
        element.arrayBase = location;
    }
    if (value.bytes != bytes)
    {
        // An offset is kept and not a pointer, because valueBytes may move when it grows. A value
        // of the same byte size reuses its range.
        value.offset = static_cast<uint32_t>(program->valueBytes.size());
        value.bytes = bytes;
        program->valueBytes.resize(program->valueBytes.size() + bytes);
    }
    std::memcpy(program->valueBytes.data() + value.offset, values, bytes);
    value.type = type;
    value.count = elements;
    value.known = true;
    return false;
}

/// SetUniformAt with the current program's record at hand.
void SendUniform(SProgramRecord* program, int32_t location, uint32_t type, const void* values, uint32_t count)
{
    // A name the program lacks arrives as location -1 and is dropped here, so callers can set
    // uniforms that a shader variant does not use.
    if (location < 0 || values == nullptr)
        return;
    if (UniformAlreadySet(program, location, type, values, count == 0 ? 1 : count))
        return;
    const auto* f = static_cast<const GLfloat*>(values);
    const auto* i = static_cast<const GLint*>(values);
    const auto* u = static_cast<const GLuint*>(values);
    const GLsizei n = static_cast<GLsizei>(count == 0 ? 1 : count);
    switch (type)
    {
    case 0: glUniform1i(location, i[0]); break;
    case 1: glUniform1fv(location, n, f); break;
    case 2: glUniform2fv(location, n, f); break;
    case 3: glUniform3fv(location, n, f); break;
    case 4: glUniform4fv(location, n, f); break;
    // Matrices are passed without transposing, so the 16 floats must be in column order.
    case 5: glUniformMatrix4fv(location, n, GL_FALSE, f); break;
    case 10: glUniform1iv(location, n, i); break;
    case 11: glUniform2iv(location, n, i); break;
    case 12: glUniform3iv(location, n, i); break;
    case 13: glUniform4iv(location, n, i); break;
    case 14: glUniform1uiv(location, n, u); break;
    case 15: glUniform2uiv(location, n, u); break;
    case 16: glUniform3uiv(location, n, u); break;
    case 17: glUniform4uiv(location, n, u); break;
    default: break;
    }
}
} // namespace

void SetUniformAt(int32_t location, uint32_t type, const void* values, uint32_t count)
{
    SendUniform(CurrentProgramRecord(), location, type, values, count);
}

void SetUniform(const char* name, uint32_t type, const void* values, uint32_t count)
{
    // The record is fetched once and serves both the name lookup and the value check.
    SProgramRecord* program = CurrentProgramRecord();
    SendUniform(program, LookUpIn(program, name, false), type, values, count);
}

// ---- Draws ----------------------------------------------------------------------------------------------

void DrawIndexBuffer(uint32_t id, uint32_t count, uint32_t instances)
{
    const CGpuBuffer* buffer = IndexRecord(id);
    if (buffer == nullptr || buffer->m_Name == 0)
        return;
    BindGpuBuffer(kGpuBufferIndex, buffer->m_Name);
    if (instances > 1)
        glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr,
                                static_cast<GLsizei>(instances));
    else
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
}

void DrawIndexed(const std::vector<uint32_t>& indices, uint32_t instances)
{
    // The count comes from the vector even when the indices are read from its GL buffer, so the
    // vector's size must fit what was uploaded or mapped.
    const GLsizei count = static_cast<GLsizei>(indices.size());
    auto found = g_CachedIndex.find(&indices);
    // With an index buffer bound, null means offset 0 into it.
    const void* pointer = nullptr;
    if (found != g_CachedIndex.end())
        BindGpuBuffer(kGpuBufferIndex, IndexRecord(found->second)->m_Name);
    else
    {
        if (indices.empty())
            return;
        // The binding must be 0 for OpenGL to read indices from client memory, which the
        // compatibility context allows. With a buffer bound, the address would be taken as an
        // offset into it.
        BindGpuBuffer(kGpuBufferIndex, 0);
        pointer = indices.data();
    }
    if (instances > 1)
        glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, pointer, static_cast<GLsizei>(instances));
    else
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, pointer);
}

void DrawElementsFrom(uint32_t primitive, const uint32_t* indices, uint32_t count, uint32_t instances)
{
    // Without indices, count is the number of vertices, drawn in order from vertex 0.
    if (indices == nullptr)
    {
        if (instances >= 2)
            glDrawArraysInstanced(Primitive(primitive), 0, static_cast<GLsizei>(count), static_cast<GLsizei>(instances));
        else
            glDrawArrays(Primitive(primitive), 0, static_cast<GLsizei>(count));
        return;
    }
    BindGpuBuffer(kGpuBufferIndex, 0);
    if (instances >= 2)
        glDrawElementsInstanced(Primitive(primitive), static_cast<GLsizei>(count), GL_UNSIGNED_INT, indices,
                                static_cast<GLsizei>(instances));
    else
        glDrawElements(Primitive(primitive), static_cast<GLsizei>(count), GL_UNSIGNED_INT, indices);
}

// Draws three vertices with whatever program and attributes are current; nothing is bound or
// checked here.
void DrawScreenTriangleRaw()
{
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// ---- Start-up and shutdown -------------------------------------------------------------------------------

void InitDeviceDraw()
{
    // GLEW's flag claims the extension on contexts whose own list lacks it (llvmpipe): ask the list.
    g_HalfConstants = HasContextExtension("GL_NV_half_float") && glVertexAttrib4hNV != nullptr;
    for (SAttribute& attribute : g_Attributes)
        attribute = SAttribute{};
    g_UniformBindings.clear();
    g_StorageBindings.clear();
}

void ShutdownDeviceDraw()
{
    for (uint32_t i = 0; i < kVertexAttributes; ++i)
    {
        SAttribute& a = g_Attributes[i];
        if (a.stream != 0)
            DestroyVertexBuffer(a.stream);
        // Must precede the reset below: a cleared record says the array is off, and EnableArray
        // would then skip the call for one that is still on.
        EnableArray(i, false);
        a = SAttribute{};
    }
    // Every vertex buffer was released by the device; the cache entries would name dead ids, and
    // their pool slots go back so that each restart does not lose them for good.
    for (auto* cache : {&g_CachedVertex3, &g_CachedVertex32})
    {
        for (auto& entry : *cache)
            if (CGpuBuffer* buffer = VertexRecord(entry.second))
            {
                buffer->Release();
                PushVertexBuffer(static_cast<int32_t>(entry.second) - 1);
            }
        cache->clear();
    }
    for (auto& entry : g_CachedIndex)
        if (CGpuBuffer* buffer = IndexRecord(entry.second))
        {
            buffer->Release();
            PushIndexBuffer(static_cast<int32_t>(entry.second) - 1);
        }
    g_CachedIndex.clear();
    g_UniformBindings.clear();
    g_StorageBindings.clear();
}
