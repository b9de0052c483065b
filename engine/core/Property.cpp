#include "engine/core/Property.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/StringTable.h"

#include <cassert>
#include <cstring>

CProperty::CProperty(const char16_t* name, uint32_t flags) : m_Name(name != nullptr ? name : u""), m_Flags(flags)
{
    CreateHandle();
}

CProperty::~CProperty()
{
    m_Owner.Release();
    m_OwnerNode = nullptr;
    // Properties die as members of their node, not through DeleteNode, so the block is cleared
    // here: links and lists that still hold the property then read no object instead of a
    // dangling one.
    if (CNodeHandle* block = GetHandleBlock())
        block->object.store(nullptr, std::memory_order_release);
}

const char16_t* CProperty::GetDebugName() const
{
    return m_Name;
}

void CProperty::AnnounceToListenersSlow()
{
    // The owner sends about itself; most listeners (the links a node's own Reference properties
    // hold) do not take property messages, and then no counted copy is made.
    CNode* owner = GetOwnerNode();
    if (owner == nullptr || !owner->ListenersMayTake(NodeMessagePropertyChanged))
        return;
    // The receivers get the owner as sender; a held copy stays valid if one of them destroys
    // the owner.
    const CHandle held = m_Owner;
    if (CNode* node = held.As<CNode>())
        node->NotifyListeners(NodeMessagePropertyChanged, held, GetHandle());
}

void CProperty::PullFromOwner()
{
    CNode* owner = GetOwnerNode();
    if (owner == nullptr)
        return; // an orphan answers its stored value and stays dirty
    // The owner's pull may announce values whose listeners destroy the owner, and this property
    // with it: then the flag dies with the property and nothing of it is touched.
    CAliveWatch self(this);
    m_Flags |= PropertyFlagPulling;
    owner->PullProperty(this);
    if (self.IsAlive())
        m_Flags &= ~PropertyFlagPulling;
}

void CProperty::SetDirty(bool dirty)
{
    if (!dirty)
    {
        m_Flags &= ~PropertyFlagDirty;
        return;
    }
    if ((m_UnheardByOwner & kUnheardDirty) != 0)
    {
        SetDirtyUnheardByOwner();
        return;
    }
    m_Flags |= PropertyFlagDirty | PropertyFlagInDirty;
    if (CNode* owner = GetOwnerNode())
    {
        // The owner's reaction may destroy the owner, and this property with it (an Event node's
        // handler tearing down its own branch): nothing of this object is touched after that.
        CAliveWatch self(this);
        owner->OnPropertyDirty(this);
        if (!self.IsAlive())
            return;
    }
    const uint32_t flags = m_Flags & ~PropertyFlagInDirty;
    m_Flags = flags;
    // An owner that recomputed at once has cleared the flag and announced through NotifyChanged.
    if ((flags & PropertyFlagDirty) == 0)
        return;
    TakeChangeStamp();
    AnnounceToListeners();
}

void CProperty::NotifyFixedShapeChanged()
{
    const uint32_t flags = m_Flags;
    m_Flags = flags & ~(PropertyFlagDirty | PropertyFlagChangePending);
    // As below: a value stored by the owner inside its own pull is not announced.
    if ((flags & PropertyFlagPulling) != 0)
        return;
    // An owner that has declared it ignores the change is not asked (and needs no watch).
    CNode* node = GetOwnerNode();
    if (node != nullptr && (m_UnheardByOwner & kUnheardChange) == 0)
    {
        CAliveWatch self(this);
        m_Flags |= PropertyFlagInChanged;
        node->OnPropertyChanged(this);
        if (!self.IsAlive())
            return;
        m_Flags &= ~PropertyFlagInChanged;
    }
    TakeChangeStamp();
    AnnounceToListeners();
}

void CProperty::NotifyChanged()
{
    // Most changes are of single values written many times a frame; they take the short road.
    if (m_FixedShape != 0)
    {
        NotifyFixedShapeChanged();
        return;
    }
    const bool pulling = (m_Flags & PropertyFlagPulling) != 0;
    // A Reference's link tells the owner itself; a Reference Vector tells it only when links were
    // added or removed (its links report their own target changes).
    const uint32_t type = GetType();
    bool announce = true;
    if (type == ValueTypeReference)
        announce = false;
    else if (type == ValueTypeReferenceVector && GetElementCount() == m_LastElementCount)
        announce = false;
    m_Flags &= ~(PropertyFlagDirty | PropertyFlagChangePending);

    // A value stored by the owner inside its own pull is neither called back, stamped nor
    // announced: the owner knows, and the read that started the pull wants only the value.
    if (!pulling)
    {
        // The owner's callbacks may destroy it and this property with it, after which nothing
        // of this object is touched.
        CAliveWatch self(this);
        if (CNode* node = GetOwnerNode())
        {
            m_Flags |= PropertyFlagInChanged;
            if (announce)
                node->OnPropertyChanged(this);
            if (!self.IsAlive())
                return;
            m_Flags &= ~PropertyFlagInChanged;
        }
        if (announce)
        {
            TakeChangeStamp();
            AnnounceToListeners();
            if (!self.IsAlive())
                return;
        }
    }

    const uint32_t count = GetElementCount();
    if (CNode* node = GetOwnerNode())
    {
        if ((m_Flags & PropertyFlagBinary) == 0)
        {
            // Links waiting for an element that did not exist yet may resolve now.
            if (count > m_LastElementCount)
                ResolveWaitingElementLinks(node->GetPathKey(), count);
        }
        else if (count < m_LastElementCount && m_ListenerCount != 0)
            node->ResolveElementLinks(GetHandle());
    }
    m_LastElementCount = count;
}

void CProperty::SetOwner(const CHandle& owner)
{
    // The links into this property resolved through the old owner's place in the tree; they wait
    // in the global list until they resolve again.
    if (m_ListenerCount != 0)
        if (CNode* node = GetOwnerNode())
            node->DetachLinksToProperty(GetHandle());
    if (&owner != &m_Owner)
        m_Owner = owner;
    m_OwnerNode = static_cast<CNode*>(m_Owner.Get());
    // What the old owner's class said of its handler says nothing of the new owner's.
    m_UnheardByOwner = kUnheardNone;
}

bool CProperty::SetFromBytes(const ByteVector& bytes)
{
    if (!ConvertValue(GetValuePointer(), GetType(), &bytes, ValueTypeByteVector))
        return false;
    NotifyChanged();
    return true;
}

bool CProperty::SetFromString(const std::u16string& text)
{
    m_Flags &= ~PropertyFlagDirty;
    if (!ConvertValue(GetValuePointer(), GetType(), &text, ValueTypeString))
        return false;
    NotifyChanged();
    return true;
}

bool CProperty::SetFromStream(CStreamReader*, uint64_t, uint64_t)
{
    return false;
}

bool CProperty::WriteToStream(CStreamWriter* writer)
{
    Pull();
    return ConvertValue(writer, ValueTypeStream, GetValuePointer(), GetType());
}

bool CProperty::GetAsBytes(ByteVector& bytes)
{
    Pull();
    return ConvertValue(&bytes, ValueTypeByteVector, GetValuePointer(), GetType());
}

bool CProperty::GetAsString(std::u16string& text)
{
    Pull();
    return ConvertValue(&text, ValueTypeString, GetValuePointer(), GetType());
}

std::unique_ptr<CProperty> CProperty::Clone(const char16_t*) const
{
    return nullptr;
}

void* CProperty::GetComponent(uint32_t, uint32_t)
{
    Pull();
    return GetValuePointer();
}

void* CProperty::GetElement(uint32_t)
{
    return nullptr;
}

bool CProperty::ReadElements(void*, uint32_t, uint32_t)
{
    return false;
}

PartPointer CProperty::GetPartPointer(uint32_t element, uint32_t component)
{
    Pull();
    PartPointer part;
    if (element == PropertyIndexNone && component == PropertyIndexNone)
    {
        part.pointer = GetValuePointer();
        part.type = GetType();
    }
    else if (element == PropertyIndexNone || component != PropertyIndexNone)
    {
        part.pointer = GetComponent(component, element);
        part.type = GetComponentType();
    }
    else
    {
        part.pointer = GetElement(element);
        part.type = GetElementType();
    }
    if (part.pointer == nullptr)
        part.type = ValueTypeError;
    return part;
}

// ---- Typed setters ----------------------------------------------------------------------------

bool CProperty::BeginTypedWrite(const char* setter, std::initializer_list<uint32_t> acceptedTypes)
{
    const uint32_t type = GetType();
    for (uint32_t accepted : acceptedTypes)
        if (type == accepted)
        {
            m_Flags &= ~PropertyFlagDirty;
            return true;
        }
    // Writing a value of another shape through the value pointer would overrun the stored value.
    PrintLog(kLogError, u"%hs refused on property '%ls' of type %ls", setter, m_Name,
             GetValueTypeName(type) != nullptr ? GetValueTypeName(type) : u"?");
    assert(!"typed property setter used on a property of another type");
    return false;
}

bool CProperty::SetBool(bool value)
{
    if (!BeginTypedWrite("SetBool", {ValueTypeBool}))
        return false;
    *static_cast<uint8_t*>(GetValuePointer()) = value ? 1 : 0;
    NotifyChanged();
    return true;
}

bool CProperty::SetF32(float value)
{
    if (!BeginTypedWrite("SetF32", {ValueTypeF32}))
        return false;
    *static_cast<float*>(GetValuePointer()) = value;
    NotifyChanged();
    return true;
}

bool CProperty::SetU32From(const void* word)
{
    if (!BeginTypedWrite("SetU32From", {ValueTypeU32, ValueTypeS32}))
        return false;
    std::memcpy(GetValuePointer(), word, 4);
    NotifyChanged();
    return true;
}

bool CProperty::SetF32X2(float x, float y)
{
    if (!BeginTypedWrite("SetF32X2", {ValueTypeF32X2}))
        return false;
    *static_cast<F32X2*>(GetValuePointer()) = F32X2{x, y};
    NotifyChanged();
    return true;
}

bool CProperty::SetU32X2(uint32_t x, uint32_t y)
{
    if (!BeginTypedWrite("SetU32X2", {ValueTypeU32X2, ValueTypeS32X2}))
        return false;
    const U32X2 value{x, y};
    std::memcpy(GetValuePointer(), &value, sizeof value);
    NotifyChanged();
    return true;
}

bool CProperty::SetU32X2From(const void* eightBytes)
{
    if (!BeginTypedWrite("SetU32X2From", {ValueTypeU32X2}))
        return false;
    std::memcpy(GetValuePointer(), eightBytes, 8);
    NotifyChanged();
    return true;
}

bool CProperty::SetF32X3(const void* twelveBytes)
{
    if (!BeginTypedWrite("SetF32X3", {ValueTypeF32X3, ValueTypeU32X3, ValueTypeS32X3}))
        return false;
    std::memcpy(GetValuePointer(), twelveBytes, 12);
    NotifyChanged();
    return true;
}

bool CProperty::SetXYZ(float x, float y, float z)
{
    if (!BeginTypedWrite("SetXYZ", {ValueTypeF32X3}))
        return false;
    *static_cast<F32X3*>(GetValuePointer()) = F32X3{x, y, z};
    NotifyChanged();
    return true;
}

bool CProperty::SetF32X4(const void* sixteenBytes)
{
    if (!BeginTypedWrite("SetF32X4", {ValueTypeF32X4, ValueTypeU32X4}))
        return false;
    std::memcpy(GetValuePointer(), sixteenBytes, 16);
    NotifyChanged();
    return true;
}

bool CProperty::SetF32X4X4(const F32X4X4& value)
{
    if (!BeginTypedWrite("SetF32X4X4", {ValueTypeF32X4X4}))
        return false;
    *static_cast<F32X4X4*>(GetValuePointer()) = value;
    NotifyChanged();
    return true;
}

// ---- Pushing values and one-off link lookups ----------------------------------------------------

void CProperty::PushToNodes(const std::vector<CHandle>& nodes, std::u16string_view propertyName)
{
    if (nodes.empty())
        return;
    Pull();
    const uint32_t type = GetType();
    // One cell serves every target of a push: looked up once, not per target.
    const ConversionRoutine copy = GetConversionCell(type, type);
    const CName name(propertyName.data(), static_cast<int32_t>(propertyName.size()));
    // A target's reaction may change the list, move this value or destroy this property with its
    // node: the list is read by index, the value fetched afresh, and the push stops once this dies,
    // before the list is read again (it may be the dead node's own child list).
    CAliveWatch self(this);
    for (size_t i = 0; self.IsAlive() && i < nodes.size(); ++i)
    {
        CNode* target = nodes[i].As<CNode>();
        if (target == nullptr)
            continue;
        CProperty* property = target->FindProperty(name).As<CProperty>();
        if (property == nullptr || property == this || property->GetType() != type ||
            (property->GetFlags() & PropertyFlagAcceptsValues) == 0)
            continue;
        property->Pull();
        void* destination = property->GetValuePointer();
        const void* source = self.IsAlive() ? GetValuePointer() : nullptr;
        if (destination != nullptr && source != nullptr && copy != nullptr && copy(destination, source))
            property->NotifyChanged();
    }
}

CHandle FindPropertyByLinkText(const CHandle& base, std::u16string_view linkText, PartPointer& part)
{
    part = PartPointer{};
    const CName text(linkText.data(), static_cast<int32_t>(linkText.size()));
    CName nodePath;
    CName propertyPart;
    SplitLinkText(text, nodePath, propertyPart);
    if (propertyPart.IsEmpty())
        return CHandle();

    CHandle start = base;
    if (start.As<CNode>() == nullptr)
        start = GetRootNode();
    CNode* startNode = start.As<CNode>();
    if (startNode == nullptr)
        return CHandle();
    // As in a link, a leading "*" takes a Reference node at the last step itself.
    bool follow = true;
    if (!nodePath.IsEmpty() && nodePath.text[0] == u'*')
    {
        nodePath.Set(nodePath.text + 1, nodePath.length - 1);
        follow = false;
    }
    const CHandle nodeHandle = FindNode(startNode, nodePath, follow, nullptr);
    CNode* node = nodeHandle.As<CNode>();
    if (node == nullptr)
        return CHandle();

    CName name;
    CName elementText;
    CName componentText;
    if (!SplitPropertySpec(propertyPart, name, elementText, componentText))
        return CHandle();

    CProperty* property = nullptr;
    for (const CHandle& candidate : node->GetProperties())
    {
        CProperty* p = candidate.As<CProperty>();
        if (p == nullptr)
            continue;
        const char16_t* candidateName = p->GetName();
        const size_t length = std::char_traits<char16_t>::length(candidateName);
        if (length == static_cast<size_t>(name.length) &&
            std::char_traits<char16_t>::compare(candidateName, name.text, length) == 0)
        {
            property = p;
            break;
        }
    }
    if (property == nullptr)
        return CHandle();

    const int32_t component = ParseComponent(componentText);
    const uint32_t element = elementText.IsEmpty() ? PropertyIndexNone : ParseIndex(elementText);
    part = property->GetPartPointer(element, component < 0 ? PropertyIndexNone : static_cast<uint32_t>(component));
    return property->GetHandle();
}
