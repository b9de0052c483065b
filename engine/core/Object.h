#pragma once
// The object root and counted handles. Every node, property, node type and job is held through
// a handle block that the object makes for itself; holders count references to the block, not
// to the object, so an object can die while holders remain and they then read no object.
#include <atomic>
#include <cstdint>
#include <vector>

class CObject;
class CHandle;

/// The handle block: the held object (null once deleted) and the count of holders.
/// Shared with worker threads: the count moves only by atomic steps, and the object pointer is
/// written once, to null, right after the object is deleted.
class CNodeHandle
{
public:
    explicit CNodeHandle(CObject* object) : object(object) {}
    virtual ~CNodeHandle() = default;
    CNodeHandle(const CNodeHandle&) = delete;
    CNodeHandle& operator=(const CNodeHandle&) = delete;

    // The plain block has no lock; the job's block overrides these with a real one.
    virtual bool IsLockedByCurrentThread() { return false; }
    virtual void Lock() {}
    virtual void Unlock() {}
    /// Waits on the block's condition variable (the caller holds its lock).
    virtual void Wait() {}

    std::atomic<CObject*> object;
    std::atomic<uint32_t> count{0};

private:
    friend class CObject;
    friend class CHandle;
    friend void DeleteNode(CHandle& holder);
    /// A plain block, from the pack open on this thread when there is room in it, else on its own.
    static CNodeHandle* Make(CObject* object);
    /// Destroys a block whose count reached 0 and gives its memory back (to its pack, if any).
    static void Free(CNodeHandle* block) noexcept;

    /// 0 for a block allocated on its own; otherwise 1 + its slot in the pack it was carved from.
    uint32_t m_PackSlot = 0;
};

/// Opens a new pack of handle blocks on this thread: the plain blocks made on it from now on
/// (a node's own and its properties', which are members of the node) are carved from one
/// allocation, which is freed once every block carved from it has been released and the next
/// pack was opened. Blocks never move, so holders notice nothing; only the allocations change.
void OpenHandleBlockPack();

/// A member that opens a pack as the object it sits in starts to build its members: declared
/// before them, it takes no room of its own.
struct CHandleBlockPack
{
    CHandleBlockPack() { OpenHandleBlockPack(); }
};

/// A holder: one pointer to a handle block, or null. Copies take a counted reference, the
/// destructor drops it; the block is freed by whichever thread drops the last reference.
class CHandle
{
public:
    CHandle() noexcept = default;
    /// Takes a counted reference to the block (null gives a null holder).
    explicit CHandle(CNodeHandle* block) noexcept;
    CHandle(const CHandle& other) noexcept : CHandle(other.m_Block) {}
    CHandle(CHandle&& other) noexcept : m_Block(other.m_Block) { other.m_Block = nullptr; }
    CHandle& operator=(const CHandle& other) noexcept;
    CHandle& operator=(CHandle&& other) noexcept;
    ~CHandle() { Release(); }

    /// Drops the reference and becomes null.
    void Release() noexcept;
    CNodeHandle* Block() const noexcept { return m_Block; }
    /// The held object, or null when the holder is null or the object is gone.
    CObject* Get() const noexcept { return m_Block ? m_Block->object.load(std::memory_order_acquire) : nullptr; }
    template <class T>
    T* As() const noexcept { return static_cast<T*>(Get()); }
    bool IsNull() const noexcept { return m_Block == nullptr; }
    /// Whether there is a live object behind the holder.
    bool IsAlive() const noexcept { return Get() != nullptr; }

    friend bool operator==(const CHandle& a, const CHandle& b) noexcept { return a.m_Block == b.m_Block; }

private:
    friend class CObject;
    friend void DeleteNode(CHandle& holder);
    CNodeHandle* m_Block = nullptr;
};

/// The process-wide null holder that lookups answer when they find nothing; always null.
/// Initialised before any code runs, so reading it takes no guard (every miss of a lookup and
/// every touch ask for it).
extern constinit const CHandle g_NullHandle;
inline const CHandle& GetNullHandle()
{
    return g_NullHandle;
}

/// Moves on whenever a node dies or a link takes or drops a target: an answer worked out through
/// links to nodes stays good while this stands still, so a walk that follows the same chain every
/// frame can keep its answer instead of meeting every link of the chain again. Jobs and other
/// objects die without moving it: they die by the thousand, and a locked step is a fair share of
/// such a short teardown.
extern std::atomic<uint64_t> g_TargetEpoch;
inline uint64_t GetTargetEpoch()
{
    return g_TargetEpoch.load(std::memory_order_relaxed);
}
inline void MoveTargetEpoch()
{
    g_TargetEpoch.fetch_add(1, std::memory_order_relaxed);
}

/// Drops the holder's reference (freeing the block when it was the last) and nulls the holder.
void ReleaseHandle(CHandle& holder);
/// Makes destination hold what source holds; assigning a holder to itself changes nothing.
void AssignHandle(CHandle& destination, const CHandle& source);
/// Destroys the object a holder names: Destroy, delete, the block's object set to null, and the
/// holder released. A null holder or a dead object only releases the holder.
void DeleteNode(CHandle& holder);

/// The root of every held object. A class that can be held calls CreateHandle in its constructor.
class CObject
{
public:
    CObject() = default;
    /// Drops the own reference only: the code deleting the object clears the block's pointer.
    virtual ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    virtual const char16_t* GetDebugName() const;
    /// Takes the object out of the engine before it is deleted; nothing in the root.
    virtual void Destroy() {}
    /// The holders of the object's children for depth-first walks (CNodeStack); null when the
    /// object has none. The node class answers its child vector.
    virtual const std::vector<CHandle>* GetChildHandles() const { return nullptr; }

    /// The object's own counted reference; null before CreateHandle.
    const CHandle& GetHandle() const { return m_OwnReference; }
    /// The same block as GetHandle holds, uncounted.
    CNodeHandle* GetHandleBlock() const { return m_OwnReference.Block(); }

protected:
    /// Makes the object's block (count 0) and takes the own reference (count 1). A class with
    /// its own kind of block (the job's lockable one) passes it in, made for this object.
    void CreateHandle(CNodeHandle* block = nullptr);

private:
    friend class CAliveWatch;

    // Every node, property and type starts with these, so each of their bytes is paid many
    // times over in a large scene: the block is read from the own reference, which holds it from
    // CreateHandle until the object is deleted, rather than from a second copy.
    CHandle m_OwnReference;
    /// How many CAliveWatch frames on this thread watch the object.
    uint32_t m_Watches = 0;
};

/// Tells a main-thread call whether the object it works on outlived a callback, without taking a
/// counted reference: hot paths (dirty marks, change notices, message fan-out) would otherwise
/// pay an atomic step on a block of its own per call. Watches live on the stack and nest; the
/// object's destructor marks every watch on it dead. Objects that die through DeleteNode are
/// marked when their destructor runs, which is where their handles go dead too.
class CAliveWatch
{
public:
    explicit CAliveWatch(CObject* object) noexcept : m_Object(object), m_Previous(s_Top)
    {
        s_Top = this;
        ++object->m_Watches;
    }
    ~CAliveWatch()
    {
        s_Top = m_Previous;
        if (!m_Dead)
            --m_Object->m_Watches;
    }
    CAliveWatch(const CAliveWatch&) = delete;
    CAliveWatch& operator=(const CAliveWatch&) = delete;

    bool IsAlive() const noexcept { return !m_Dead; }

private:
    friend class CObject;
    /// Marks every watch on the object dead (its destructor calls this when it is watched).
    static void MarkDead(const CObject* object) noexcept;

    CObject* m_Object;
    CAliveWatch* m_Previous;
    bool m_Dead = false;
    // constinit: without it every watch first calls through the variable's lazy-init wrapper.
    static constinit thread_local CAliveWatch* s_Top;
};
