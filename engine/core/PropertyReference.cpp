#include "engine/core/PropertyReference.h"

#include "engine/core/Node.h"
#include "engine/core/StringTable.h"

// ---- Link holder ------------------------------------------------------------------------------

uint64_t g_MessageMaskEpoch = 0;

void CPropertyLinkHolder::SetMessageMask(uint32_t mask)
{
    if (mask == m_ListenMask)
        return;
    m_ListenMask = mask;
    ++g_MessageMaskEpoch;
}

void CPropertyLinkHolder::SetOwnerMarkMessages(uint8_t messages)
{
    if (messages == m_OwnerMarkMessages)
        return;
    m_OwnerMarkMessages = messages;
    // The nodes this holder listens to keep what it answers beside their list of listeners.
    ++g_MessageMaskEpoch;
}

CPropertyLinkHolder::CPropertyLinkHolder(const char16_t* name, uint32_t flags, const char16_t* requiredType,
                                         uint32_t messageMask)
    : CProperty(name, flags)
{
    m_ListenMask = messageMask;
    SetRequiredType(requiredType);
}

void CPropertyLinkHolder::SetRequiredType(const char16_t* requiredType)
{
    if (requiredType == nullptr || requiredType[0] == 0)
        m_RequiredType = CName();
    else
        m_RequiredType = InternName(requiredType);
}

// ---- Reference --------------------------------------------------------------------------------

CPropertyReference::CPropertyReference(const char16_t* name, const char16_t* linkText, const char16_t* requiredType,
                                       uint32_t flags, uint32_t messageMask)
    : CPropertyLinkHolder(name, flags, requiredType, messageMask), m_Link(linkText != nullptr ? linkText : u"")
{
}

// The link's own destructor leaves the global list and its target and its owner's outgoing list.
CPropertyReference::~CPropertyReference() = default;

void CPropertyReference::SetOwner(const CHandle& owner)
{
    CObject* newOwner = owner.Get();
    // A link resolves from its holder's owner: it is unbound before the property leaves a node
    // (so that node's outgoing list does not keep it) and bound after it joins one.
    if (newOwner == nullptr || (m_Owner.Get() != newOwner && !m_Link.GetHolder().IsNull()))
        m_Link.SetHolder(GetNullHandle());
    CProperty::SetOwner(owner);
    if (newOwner != nullptr)
        m_Link.SetHolder(GetHandle());
}

std::unique_ptr<CProperty> CPropertyReference::Clone(const char16_t* name) const
{
    auto clone = std::make_unique<CPropertyReference>(name, nullptr, nullptr, m_Flags, 0);
    clone->m_RequiredType = m_RequiredType;
    clone->m_Link.SetText(m_Link.GetText());
    return clone;
}

void CPropertyReference::Clear()
{
    ClearFlags(PropertyFlagDirty);
    const bool changed = m_Link.SetText(CName());
    m_Link.Resolve(changed);
    NotifyChanged();
}

void CPropertyReference::SetNode(const CHandle& node)
{
    ClearFlags(PropertyFlagDirty);
    m_Link.SetNode(node);
    NotifyChanged();
}

void CPropertyReference::SetTargetNode(const CHandle& node)
{
    // Nothing to point at: the link is emptied rather than left naming a dead node.
    if (!node.IsAlive())
    {
        Clear();
        return;
    }
    SetNode(node);
}

void CPropertyReference::SetLinkText(const char16_t* text)
{
    ClearFlags(PropertyFlagDirty);
    m_Link.SetTextAndResolve(CName(text != nullptr ? text : u""));
    NotifyChanged();
}

// ---- Reference Vector -------------------------------------------------------------------------

CPropertyReferenceVector::CPropertyReferenceVector(const char16_t* name, const char16_t* const* links, size_t count,
                                                   const char16_t* requiredType, uint32_t flags,
                                                   uint32_t messageMask)
    : CPropertyLinkHolder(name, flags, requiredType, messageMask)
{
    m_LinkList = 1;
    if (links == nullptr)
        return;
    m_Links.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_Links.emplace_back(links[i] != nullptr ? links[i] : u"");
}

CPropertyReferenceVector::~CPropertyReferenceVector()
{
    m_LastNotifyingLink = nullptr;
}

void* CPropertyReferenceVector::GetElement(uint32_t element)
{
    if (element >= m_Links.size())
        return nullptr;
    return &m_Links[element];
}

void CPropertyReferenceVector::SetOwner(const CHandle& owner)
{
    CObject* newOwner = owner.Get();
    // Links left bound to a property without owner would stay in the old node's outgoing list and
    // dangle there once the property goes; unbound, NotifyChanged binds them again under the new
    // owner.
    if (m_Owner.Get() != newOwner)
        for (CPropertyLink& link : m_Links)
            if (!link.GetHolder().IsNull())
                link.SetHolder(GetNullHandle());
    CProperty::SetOwner(owner);
}

std::unique_ptr<CProperty> CPropertyReferenceVector::Clone(const char16_t* name) const
{
    auto clone = std::make_unique<CPropertyReferenceVector>(name, nullptr, 0, nullptr, m_Flags, 0);
    clone->m_RequiredType = m_RequiredType;
    clone->m_Links = m_Links; // copies texts and parts only: unbound
    return clone;
}

void CPropertyReferenceVector::NotifyChanged()
{
    // Links are bound only while there is an owner to resolve from.
    if (m_Owner.IsAlive())
        for (CPropertyLink& link : m_Links)
            link.SetHolder(GetHandle());
    m_LastNotifyingLink = nullptr;
    CProperty::NotifyChanged();
}

void CPropertyReferenceVector::SetLinkTexts(const char16_t* const* links, size_t count)
{
    ClearFlags(PropertyFlagDirty);
    for (CPropertyLink& link : m_Links)
        if (!link.GetHolder().IsNull())
            link.SetHolder(GetNullHandle());
    m_LastNotifyingLink = nullptr;
    m_Links.clear();
    m_Links.reserve(count);
    for (size_t i = 0; links != nullptr && i < count; ++i)
        m_Links.emplace_back(links[i] != nullptr ? links[i] : u"");
    NotifyChanged();
}

// ---- Time -------------------------------------------------------------------------------------

CTimeReference::CTimeReference(CNode* node)
    : CPropertyReference(u"Time", u"/System/Time", u"Time", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved,
                         0x80),
      m_Node(node)
{
}

CTimeReference::~CTimeReference()
{
    if (m_Node != nullptr && GetOwner().IsAlive())
        m_Node->RemoveProperty(this);
}
