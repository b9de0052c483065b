#pragma once
// The typed property base: a named value owned by one node, with the flags that say how it takes
// part in copying, saving, lazy computation and deferred loading, a change stamp from the global
// change counter, the dirty-and-pull protocol for computed values, and the change notification
// (owner callback, new stamp, message 0x800000 to the listeners). The concrete classes, one per
// value type, live in PropertyValue.h, PropertyList.h, PropertyString.h, PropertyEvent.h,
// PropertyReference.h and PropertyNodeSet.h.
#include "engine/core/ChangeStamp.h"
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CNode;
class CStreamReader;
class CStreamWriter;

/// Property flag bits.
enum EPropertyFlags : uint32_t
{
    /// Copied to clones: CNode::CopyProperties reads only source properties that carry it.
    PropertyFlagCopied = 0x1,
    /// Accepts values from outside: CopyProperties and PushToNodes write only into these.
    PropertyFlagAcceptsValues = 0x2,
    /// Saved to and loaded from node files.
    PropertyFlagSaved = 0x4,
    /// May be stored as a binary block; also selects the element-count rule of NotifyChanged.
    PropertyFlagBinary = 0x8,
    /// The stored value is stale and is pulled from the owner before it is read.
    PropertyFlagDirty = 0x10,
    /// A list may leave its elements in the node file until they are first needed.
    PropertyFlagDeferred = 0x20,
    /// Holds a file name; no behaviour in the property layer.
    PropertyFlagFileName = 0x80,
    /// A pull is running (the guard against pull loops).
    PropertyFlagPulling = 0x100,
    /// The owner's OnPropertyChanged is running for this property.
    PropertyFlagInChanged = 0x200,
    /// The owner's OnPropertyDirty is running for this property.
    PropertyFlagInDirty = 0x400,
    /// A change waits to be announced by a later NotifyChanged.
    PropertyFlagChangePending = 0x800,
};

/// The notices of a property that its owner may declare it ignores (CProperty::SetUnheardByOwner).
enum EUnheardByOwner : uint8_t
{
    kUnheardNone = 0,
    /// A change of a fixed-shape value: OnPropertyChanged does nothing with it.
    kUnheardChange = 0x1,
    /// A dirty mark: OnPropertyDirty does nothing with it.
    kUnheardDirty = 0x2,
};

/// The node message that a property sends to its listeners when its value changed or became dirty.
constexpr uint32_t NodeMessagePropertyChanged = 0x800000;

/// An element or component index meaning "none".
constexpr uint32_t PropertyIndexNone = 0xFFFFFFFFu;

/// The address of a whole value, one component, one element or one component of one element,
/// with the value type id of what it addresses. A null pointer means no such part (type 0).
struct PartPointer
{
    void* pointer = nullptr;
    uint32_t type = ValueTypeError;
};

/// The base of every property class. Properties are members of their node objects (or added at
/// run time); the node lists them and is their owner. Main thread only.
class CProperty : public CObject
{
public:
    /// name: constant text that the property does not own. flags: EPropertyFlags bits.
    CProperty(const char16_t* name, uint32_t flags);
    /// Releases the owner and clears the handle block, so holders of the property read no object.
    ~CProperty() override;

    const char16_t* GetDebugName() const override;

    /// Detaches the links into this property from the old owner (when it has listeners), then
    /// holds the new owner (the null handle unowns it).
    virtual void SetOwner(const CHandle& owner);
    /// The address of the stored value, without a pull.
    virtual void* GetValuePointer() = 0;
    /// The value type id (ValueType.h).
    virtual uint32_t GetType() const = 0;
    virtual uint32_t GetComponentType() const { return GetType(); }
    virtual uint32_t GetComponentCount() const { return 1; }
    /// The type of one element; 0 when the value is not a list.
    virtual uint32_t GetElementType() const { return ValueTypeError; }
    virtual uint32_t GetElementCount() const { return 0; }
    /// Through the cell [own type][Byte Vector]; true (and notified) when the value changed.
    virtual bool SetFromBytes(const ByteVector& bytes);
    /// Clears the dirty flag, then the cell [own type][String]; true (and notified) when the value
    /// changed.
    virtual bool SetFromString(const std::u16string& text);
    /// Reads the value's bytes from a stream (lists only; the base answers false).
    virtual bool SetFromStream(CStreamReader* stream, uint64_t offset, uint64_t byteCount);
    /// Pulls, then the cell [Stream][own type].
    virtual bool WriteToStream(CStreamWriter* writer);
    /// Pulls, then the cell [Byte Vector][own type].
    virtual bool GetAsBytes(ByteVector& bytes);
    /// Pulls, then the cell [String][own type].
    virtual bool GetAsString(std::u16string& text);
    /// A new property of the same class and value under another name, owned by the caller and
    /// not yet owned by a node; null for the classes that cannot be cloned.
    virtual std::unique_ptr<CProperty> Clone(const char16_t* name) const;
    /// Announces a change: owner callback, new stamp, message 0x800000 to listeners, and the
    /// re-resolution of element links when the element count changed.
    virtual void NotifyChanged();
    /// Whether the value counts as unchanged (saving skips such properties).
    virtual bool IsDefault() const { return m_ChangeStamp == 0; }
    virtual void ResetChangeStamp() { m_ChangeStamp = 0; }
    /// Address of one component (of one element); the base pulls and answers the whole value.
    virtual void* GetComponent(uint32_t component, uint32_t element);
    /// Address of one element; null past the end and for values that are not lists.
    virtual void* GetElement(uint32_t element);
    /// Copies count elements starting at first into destination (list classes only).
    virtual bool ReadElements(void* destination, uint32_t first, uint32_t count);

    /// The ordinary up-to-date read: pulls when dirty, then the value pointer.
    void* GetValue()
    {
        Pull();
        return GetValuePointer();
    }
    /// Asks the owner for a fresh value when the property is dirty and no pull is running. The
    /// bit test is inline because it runs on every read.
    void Pull()
    {
        if ((m_Flags & (PropertyFlagDirty | PropertyFlagPulling)) == PropertyFlagDirty)
            PullFromOwner();
    }
    bool IsDirty() const { return (m_Flags & PropertyFlagDirty) != 0; }
    /// Asks early for the flags a read tests first (walks call it a few objects ahead).
    void PrefetchFlags() const { __builtin_prefetch(&m_Flags); }
    /// Asks for the lines a write of the value meets: from the owner, stamp and flags at the end
    /// of the base to the end of a value of up to 16 bytes after it. Forms addresses only and
    /// reads nothing, so a caller may ask it of a property it merely remembers the place of.
    void PrefetchForWrite() const
    {
        __builtin_prefetch(GetHotBytes(), 1);
        __builtin_prefetch(GetHotBytesEnd(), 1);
    }
    /// The first byte of what reads and writes of the value meet in the base (the owner, stamp,
    /// flags and listener count, which sit right before the typed value), for look-ahead.
    const char* GetHotBytes() const { return reinterpret_cast<const char*>(&m_OwnerNode); }
    /// The last byte of a value of up to 16 bytes after the base, for look-ahead.
    const char* GetHotBytesEnd() const { return reinterpret_cast<const char*>(this) + sizeof(CProperty) + 15; }
    /// Marks the value stale (the owner may recompute it at once) or clean. A mark the owner has
    /// declared it ignores (kUnheardDirty) is set, stamped and announced here, without the call.
    void SetDirty(bool dirty);
    /// SetDirty(true) for the owner itself when its OnPropertyDirty does nothing for this property:
    /// the same flag, stamp and message, without the call that would change nothing.
    void SetDirtyUnheardByOwner()
    {
        m_Flags |= PropertyFlagDirty;
        TakeChangeStamp();
        AnnounceToListeners();
    }
    /// NotifyChanged of a fixed-shape value (see m_FixedShape) for the owner itself, which knows
    /// what its OnPropertyChanged does with this property and runs that as `changed()` instead of
    /// the call through the class: the same flags, callback, stamp and message in the same order.
    /// The property is a member of the owner, so `owner`, the caller's watch on the owner node,
    /// tells whether it outlived the callback; a dead one is not touched again. A change stored
    /// inside the owner's pull is not announced. The owner runs its own rule here, so what it
    /// declared of its handler (SetUnheardByOwner) does not apply.
    template <class TChanged>
    void NotifyFixedShapeChangedToOwner(const CAliveWatch& owner, TChanged&& changed)
    {
        const uint32_t flags = m_Flags;
        m_Flags = flags & ~(PropertyFlagDirty | PropertyFlagChangePending);
        if ((flags & PropertyFlagPulling) != 0)
            return;
        if (m_OwnerNode != nullptr)
        {
            m_Flags |= PropertyFlagInChanged;
            changed();
            if (!owner.IsAlive())
                return;
            m_Flags &= ~PropertyFlagInChanged;
        }
        TakeChangeStamp();
        AnnounceToListeners();
    }
    /// Declares, for the owner's class, which notices of this property its handlers do nothing at
    /// all with, for as long as the declaration stands (EUnheardByOwner bits): a change of a
    /// fixed-shape value (OnPropertyChanged) or a dirty mark (OnPropertyDirty) is then cleared or
    /// set, stamped and announced without the call, which would change nothing. Only the owner's
    /// own class may declare it, and only of a node of exactly that class (a derived class may
    /// react). A new owner drops the declaration, and a clone never has it.
    void SetUnheardByOwner(uint8_t notices) { m_UnheardByOwner = m_OwnerNode != nullptr ? notices : 0; }
    uint8_t GetUnheardByOwner() const { return m_UnheardByOwner; }
    /// Runs write (which must leave this property alive) with SetUnheardByOwner(notices) standing
    /// for it alone.
    template <class TWrite>
    void WhileUnheardByOwner(uint8_t notices, TWrite&& write)
    {
        SetUnheardByOwner(notices);
        write();
        SetUnheardByOwner(kUnheardNone);
    }
    /// Pulls, then the address and type of the part (PropertyIndexNone for none).
    PartPointer GetPartPointer(uint32_t element, uint32_t component);

    // Typed setters: each clears the dirty flag, writes the value and notifies, also when the
    // value does not change. A setter used on a property of another type is a programming error:
    // it asserts in debug builds and in release builds logs and writes nothing (answering false),
    // so that generic code cannot write past the stored value.
    bool SetBool(bool value);
    bool SetF32(float value);
    /// A 32-bit word read from a pointer (U32, S32).
    bool SetU32From(const void* word);
    bool SetU32(uint32_t value) { return SetU32From(&value); }
    bool SetS32(int32_t value) { return SetU32From(&value); }
    bool SetF32X2(float x, float y);
    /// Two 32-bit integers (U32X2, S32X2).
    bool SetU32X2(uint32_t x, uint32_t y);
    /// 8 bytes read from a pointer (U32X2).
    bool SetU32X2From(const void* eightBytes);
    /// 12 bytes read from a pointer (F32X3, U32X3, S32X3).
    bool SetF32X3(const void* twelveBytes);
    bool SetF32X3(const F32X3& value) { return SetF32X3(static_cast<const void*>(&value)); }
    bool SetXYZ(float x, float y, float z);
    /// 16 bytes read from a pointer (F32X4, U32X4).
    bool SetF32X4(const void* sixteenBytes);
    bool SetF32X4(const F32X4& value) { return SetF32X4(static_cast<const void*>(&value)); }
    bool SetF32X4X4(const F32X4X4& value);

    /// Copies this value into the property of that name on every listed live node whose property
    /// has the same type and accepts values (flag 0x2); changed targets are notified.
    void PushToNodes(const std::vector<CHandle>& nodes, std::u16string_view propertyName);

    const char16_t* GetName() const { return m_Name; }
    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    void AddFlags(uint32_t flags) { m_Flags |= flags; }
    void ClearFlags(uint32_t flags) { m_Flags &= ~flags; }
    bool HasFlags(uint32_t flags) const { return (m_Flags & flags) == flags; }

    /// 0 = unchanged since construction or the last ResetChangeStamp; else a global change stamp.
    uint64_t GetChangeStamp() const { return m_ChangeStamp; }
    /// Takes the next global change stamp (a link announcing a new target does this for its holder).
    void TakeChangeStamp() { m_ChangeStamp = NextChangeStamp(); }

    const CHandle& GetOwner() const { return m_Owner; }
    /// The owner node when it is alive, else null. Read on every dirty mark, change and pull, so
    /// it is kept as a plain pointer: a node lets go of its properties before it dies (its
    /// destructor unowns every listed one), so a set pointer always names a live owner.
    CNode* GetOwnerNode() const { return m_OwnerNode; }

    /// The links that target this property (kept by CNode::AddLink and CNode::RemoveLink).
    uint32_t GetListenerCount() const { return m_ListenerCount; }
    void AddListener() { ++m_ListenerCount; }
    /// Never below 0.
    void RemoveListener()
    {
        if (m_ListenerCount != 0)
            --m_ListenerCount;
    }
    /// Bindings that drive the value from elsewhere; a bound property is neither saved, loaded
    /// nor overwritten by copies.
    uint32_t GetBindingCount() const { return m_BindingCount; }
    void AddBinding() { ++m_BindingCount; }
    /// Never below 0.
    void RemoveBinding()
    {
        if (m_BindingCount != 0)
            --m_BindingCount;
    }
    /// The message mask of a link holder (0 for every other property); the message fan-out reads
    /// it for each listener, so it sits here, beside the flags, rather than behind a virtual call.
    uint32_t GetListenMask() const { return m_ListenMask; }
    /// The messages a link holder's owner answers by setting its mark alone (0 for every other
    /// property).
    uint32_t GetOwnerMarkMessages() const { return m_OwnerMarkMessages; }
    /// Whether the property is a list of links (a Reference Vector).
    bool IsLinkList() const { return m_LinkList != 0; }
    /// GetElementCount() as it was at the end of the last NotifyChanged.
    uint32_t GetLastElementCount() const { return m_LastElementCount; }

protected:
    /// Clears the dirty flag before a typed write; answers false (logging, asserting in debug
    /// builds) when the property's type is not among the accepted ones.
    bool BeginTypedWrite(const char* setter, std::initializer_list<uint32_t> acceptedTypes);
    /// The owner's PullProperty under the pulling flag.
    void PullFromOwner();
    /// Sends message 0x800000 about this property to the owner's listeners, when any may take it.
    /// Most properties have none, so the count is tested here, before any call.
    void AnnounceToListeners()
    {
        if (m_ListenerCount != 0)
            AnnounceToListenersSlow();
    }
    void AnnounceToListenersSlow();
    /// NotifyChanged for a value of fixed shape (see m_FixedShape): everything but the element
    /// follow-up, which such a value never needs, and without asking its type. A change the owner
    /// has declared it ignores (kUnheardChange) is cleared, stamped and announced here,
    /// without the call through the owner's class and the watch that guards it.
    void NotifyFixedShapeChanged();
    /// Set by the classes whose value is neither a Reference nor a Reference Vector and has no
    /// elements: their change notice skips the type and element-count questions.
    void MarkFixedShape() { m_FixedShape = 1; }

    // What reads and writes of the value meet besides the value comes last, right before the
    // typed value the derived class puts next: a read or write of a property then mostly meets
    // one cache line of it, not the two that the fields spread over the whole base would span.
    // Fields read rarely, or only by the owner's own bookkeeping, come first.
    uint32_t m_BindingCount = 0;
    CHandle m_Owner;
    const char16_t* m_Name;
    uint32_t m_LastElementCount = 0;
    uint32_t m_ListenMask = 0;
    uint8_t m_LinkList = 0;
    /// GetType() is neither Reference nor Reference Vector and GetElementCount() is always 0, so
    /// the last element count stays 0 and no change of this value touches element links.
    uint8_t m_FixedShape = 0;
    /// EUnheardByOwner bits (SetUnheardByOwner). Kept beside the flags, in what was padding, so
    /// that no property grows; not flag bits, so that clones and flag copies never carry them.
    uint8_t m_UnheardByOwner = 0;
    /// The messages (of the low eight) a link holder's owner answers, through this holder, by
    /// setting its mark and nothing else (CPropertyLinkHolder::SetOwnerMarkMessages). In what
    /// was padding too.
    uint8_t m_OwnerMarkMessages = 0;
    /// The object m_Owner names, without the trip through its handle block.
    CNode* m_OwnerNode = nullptr;
    uint64_t m_ChangeStamp = 0;
    uint32_t m_Flags;
    /// Last, so that the base ends without padding a derived class would fill: every property
    /// keeps its size, and so every node its layout.
    uint32_t m_ListenerCount = 0;
};

/// Resolves a link text once from a base node (the root when the base is null or gone) without
/// making a link. Answers the property's handle and its part, or the null handle and an empty part
/// when the text has no property part or nothing is found.
CHandle FindPropertyByLinkText(const CHandle& base, std::u16string_view linkText, PartPointer& part);
