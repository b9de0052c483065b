#pragma once
// The link properties: a Reference holds one property link, a Reference Vector a list of them
// (the links themselves are PropertyLink.h). Their links are bound only while the property has
// an owner, since a link resolves from its holder's owner node.
#include "engine/core/Name.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyLink.h"

#include <cstddef>
#include <memory>
#include <vector>

/// The shared part of the two link properties.
class CPropertyLinkHolder : public CProperty
{
public:
    /// requiredType: a node target must be of this type (or below it, or have a type name it
    /// begins); null or empty = any node; "Property" = property targets only. It is interned.
    CPropertyLinkHolder(const char16_t* name, uint32_t flags, const char16_t* requiredType, uint32_t messageMask);

    /// The interned required node type name; empty for any node.
    const CName& GetRequiredType() const { return m_RequiredType; }
    void SetRequiredType(const char16_t* requiredType);
    /// A message reaches the owner through a listened link only when all its bits are in the mask.
    uint32_t GetMessageMask() const { return m_ListenMask; }
    /// Nodes keep the union of their listeners' masks to skip messages no listener takes; a
    /// change here makes them gather it again.
    void SetMessageMask(uint32_t mask);
    /// Declares that the owner's whole answer to these messages (of the low eight), when they
    /// arrive through this holder, is to set its mark: a node with this holder as its one
    /// listener then marks the owner itself, without the owner's message handler (and, as no
    /// handler runs, without noting the link as the holder's last notifying one). The owner's
    /// handler must still answer them so, for deliveries among several listeners.
    void SetOwnerMarkMessages(uint8_t messages);

protected:
    CName m_RequiredType;
};

/// Counts the changes of link holders' message masks (main thread).
extern uint64_t g_MessageMaskEpoch;

/// One link: a node, or a part of a property, named by a text. Default while unchanged or empty.
class CPropertyReference : public CPropertyLinkHolder
{
public:
    CPropertyReference(const char16_t* name, const char16_t* linkText, const char16_t* requiredType, uint32_t flags,
                       uint32_t messageMask);
    ~CPropertyReference() override;

    /// The link.
    void* GetValuePointer() override { return &m_Link; }
    uint32_t GetType() const override { return ValueTypeReference; }
    /// Unbinds the link before leaving the old owner; binds (and so resolves) it after joining a
    /// new one.
    void SetOwner(const CHandle& owner) override;
    /// Same link text and required type; the message mask is not copied (0).
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;
    bool IsDefault() const override { return m_ChangeStamp == 0 || m_Link.GetText().IsEmpty(); }

    /// Empties the link text (resolving) and notifies.
    void Clear();
    /// Points the link at the node (its text is rewritten) and notifies.
    void SetNode(const CHandle& node);
    /// Sets the link text and resolves; notifies.
    void SetLinkText(const char16_t* text);
    /// Points the link at a node as game code does: a null or dead handle clears it; otherwise
    /// the text becomes the node's absolute path when the present text is empty or absolute,
    /// else the path relative to the owner (in the "~" form when the present text has it), and a
    /// `Reference` target is followed. Resolves and notifies.
    void SetTargetNode(const CHandle& node);

    CPropertyLink& GetLink() { return m_Link; }
    const CPropertyLink& GetLink() const { return m_Link; }
    /// The target node's handle when the link names a live node (of a node or a property
    /// target), else the null handle.
    const CHandle& GetTargetNode() const
    {
        // Inline: every timer asks its time base through this on every update.
        const CHandle& target = m_Link.GetTargetNode();
        return target.IsAlive() ? target : GetNullHandle();
    }
    /// The target part, up to date; null when unresolved.
    void* GetTargetValue() { return m_Link.GetValuePointer(); }

protected:
    CPropertyLink m_Link;
};

/// A list of links; its elements are Reference values. NotifyChanged binds every link and calls
/// the owner back only when the number of links changed.
class CPropertyReferenceVector final : public CPropertyLinkHolder
{
public:
    /// Copies count link texts (null texts give empty links).
    CPropertyReferenceVector(const char16_t* name, const char16_t* const* links, size_t count,
                             const char16_t* requiredType, uint32_t flags, uint32_t messageMask);
    ~CPropertyReferenceVector() override;

    /// The vector of links.
    void* GetValuePointer() override { return &m_Links; }
    uint32_t GetType() const override { return ValueTypeReferenceVector; }
    uint32_t GetElementType() const override { return ValueTypeReference; }
    uint32_t GetElementCount() const override { return static_cast<uint32_t>(m_Links.size()); }
    /// The address of link i; null past the end.
    void* GetElement(uint32_t element) override;
    /// Unbinds the links when the property loses its owner; they are bound again by NotifyChanged.
    void SetOwner(const CHandle& owner) override;
    /// Same link texts and required type; the message mask is not copied (0).
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;
    /// Binds every link to this property (resolving each), forgets the last notifying link, then
    /// the base notification.
    void NotifyChanged() override;
    bool IsDefault() const override { return m_ChangeStamp == 0 || m_Links.empty(); }

    std::vector<CPropertyLink>& GetLinks() { return m_Links; }
    const std::vector<CPropertyLink>& GetLinks() const { return m_Links; }
    /// Replaces the links by the texts and notifies.
    void SetLinkTexts(const char16_t* const* links, size_t count);

    /// The link whose target last changed, or through which the last message arrived; null after
    /// NotifyChanged.
    CPropertyLink* GetLastNotifyingLink() const { return m_LastNotifyingLink; }
    void SetLastNotifyingLink(CPropertyLink* link) { m_LastNotifyingLink = link; }

private:
    std::vector<CPropertyLink> m_Links;
    CPropertyLink* m_LastNotifyingLink = nullptr;
};

/// The `Time` member of time-driven nodes: a Reference named "Time" (flags 7, required type
/// "Time", message mask 128) to "/System/Time". The node lists it like any member; destroyed while
/// still listed, it takes itself out of the node's property list.
class CTimeReference final : public CPropertyReference
{
public:
    explicit CTimeReference(CNode* node);
    ~CTimeReference() override;

private:
    CNode* m_Node;
};
