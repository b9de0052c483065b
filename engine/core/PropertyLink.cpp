/*
 * Turns a text such as "/Root/Box.Size[2].y", kept on behalf of a holder property, into a direct
 * pointer to a node, a property or a part of one. SetText cuts the text into node path, property
 * name and indices; SetNode and SetProperty work the other way and let BuildText compose the text.
 * Both routes end in Resolve, which needs a holder whose owner node has a parent, finds the target
 * and tells the holder when the pointer moved. A link that finds no target can wait in one global
 * list, where the functions at the end pick it up by its absolute path and try again.
 */
#include "engine/core/PropertyLink.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/Reference.h"
#include "engine/core/StringTable.h"
#include "engine/core/ValueType.h"

#include <string>

namespace
{
// Serves twice: as "no hole in the list" for g_LowestFreeSlot and as the slot number of a link
// that is not listed.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// The links bound to a holder but unresolved. Slots are only nulled while the frame runs, so that
// loops over the list (which resolve links and so make them leave) keep valid indices; the frame
// closes the holes once.
std::vector<CPropertyLink*> g_LinkList;
// Every slot below this index is occupied. JoinGlobalList and LeaveGlobalList keep that true, and
// CompactLinkList relies on it by starting here instead of at 0.
uint32_t g_LowestFreeSlot = kNoSlot;

bool IsRootPath(const CName& path)
{
    return path.length == 1 && path.text[0] == u'/';
}

CName Intern(const std::u16string& text)
{
    return InternNameFromString(text);
}

// Registers the conversion cells as soon as the link code is part of a program: the cells of
// links, nodes and node sets live in ConvertLinks.cpp, which nothing else references.
[[maybe_unused]] const bool g_LinkCellsRegistered = [] {
    RegisterLinkConversions();
    return true;
}();
}

// ---- Construction ----------------------------------------------------------------------------

CPropertyLink::CPropertyLink()
{
    InitEmpty();
}

CPropertyLink::CPropertyLink(const CName& text)
{
    InitEmpty();
    SetText(text);
}

// Only the text and its parsed parts are copied. The holder, the resolved target and the list slot
// stay with the source, so the copy points at nothing until it is given a holder of its own
// through SetHolder.
CPropertyLink::CPropertyLink(const CPropertyLink& other)
    : m_ElementIndex(other.m_ElementIndex),
      m_ComponentIndex(other.m_ComponentIndex),
      m_NodePath(other.m_NodePath),
      m_PropertyName(other.m_PropertyName),
      m_Text(other.m_Text)
{
}

CPropertyLink& CPropertyLink::operator=(const CPropertyLink& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

// The global list, the passed references, the target node and the holder's owner are all handed
// this link's raw address. Each has to give it up here, or it would later use a dead link.
CPropertyLink::~CPropertyLink()
{
    LeaveGlobalList();
    ForgetPassedReferences(true);
    DetachFromHolderOwner();
}

// An index of -1 means that the text names no element or no component.
void CPropertyLink::InitEmpty()
{
    m_NodePath = CName();
    m_PropertyName = CName();
    m_Text = CName();
    m_AbsolutePath = CName();
    m_ElementIndex = -1;
    m_ComponentIndex = -1;
}

// Works through m_Holder, so it must run before that handle is replaced, as SetHolder does.
void CPropertyLink::DetachFromHolderOwner()
{
    if (CProperty* holder = m_Holder.As<CProperty>())
        if (CNode* owner = holder->GetOwnerNode())
            owner->EraseOutgoingLink(this);
}

// ---- Text ------------------------------------------------------------------------------------

bool CPropertyLink::SetText(const CName& text)
{
    if (text == m_Text)
        return false;
    // Tested before anything is changed, so a refused text leaves the target and the place in the
    // waiting list as they were.
    if (text.length > kMaxTextLength)
    {
        PrintLog(kLogWarning, u"A link text of %u units is over the limit of %u; the link keeps its previous text",
                 static_cast<unsigned>(text.length), static_cast<unsigned>(kMaxTextLength));
        return false;
    }
    // Waiting links are looked up by absolute path, so the link leaves the list before that path
    // is dropped. A following Resolve lets it wait again under the new path.
    LeaveGlobalList();
    ForgetAbsolutePath();
    if (text.IsEmpty())
    {
        m_PropertyName = CName();
        m_NodePath = CName();
        m_Text = CName();
        m_ElementIndex = -1;
        m_ComponentIndex = -1;
        return true;
    }
    // The parts are cut from the interned text, not from the caller's buffer.
    m_Text = InternString(text);
    CName nodePath;
    CName spec;
    SplitLinkText(m_Text, nodePath, spec);
    if (nodePath.IsEmpty())
    {
        // ".Size" names no node: the link must not keep resolving to the node it named before.
        m_NodePath = CName();
        return false;
    }
    if (nodePath.text[0] == u'*')
        nodePath = CName(nodePath.text + 1, nodePath.length - 1);
    m_NodePath = InternString(nodePath);
    if (spec.IsEmpty())
    {
        m_PropertyName = CName();
        m_ElementIndex = -1;
        m_ComponentIndex = -1;
        return true;
    }
    CName name;
    CName indexText;
    CName componentText;
    if (!SplitPropertySpec(spec, name, indexText, componentText))
        return false;
    m_PropertyName = InternString(name);
    m_ElementIndex = indexText.IsEmpty() ? -1 : static_cast<int32_t>(ParseIndex(indexText));
    m_ComponentIndex = ParseComponent(componentText);
    return true;
}

// The reverse of SetText. Path "/Root/Box", name "Size", element 2 and component 1 give
// "/Root/Box.Size[2].y", with a "*" in front when star is set. An empty node path gives an empty
// text even if a property name is stored. Answers whether the text changed, which the callers pass
// to Resolve as force.
bool CPropertyLink::BuildText(bool star)
{
    // Done even if the text turns out to be the same, so a caller must call Resolve afterwards;
    // otherwise an unresolved link would no longer wait.
    LeaveGlobalList();
    ForgetAbsolutePath();
    std::u16string text;
    if (!m_NodePath.IsEmpty())
    {
        if (star)
            text += u'*';
        text.append(m_NodePath.text, static_cast<size_t>(m_NodePath.length));
        if (!m_PropertyName.IsEmpty())
        {
            text += u'.';
            text.append(m_PropertyName.text, static_cast<size_t>(m_PropertyName.length));
            if (m_ElementIndex != -1)
            {
                text += u'[';
                // Only -1 means "no index". Other negative values are large unsigned indices and
                // are written as such: -2 becomes 4294967294.
                const std::string digits = std::to_string(static_cast<uint32_t>(m_ElementIndex));
                text.append(digits.begin(), digits.end());
                text += u']';
            }
            if (m_ComponentIndex >= 0 && m_ComponentIndex < 4)
            {
                text += u'.';
                text += u"xyzw"[m_ComponentIndex];
            }
        }
    }
    if (m_Text.Compare(text.data(), static_cast<int32_t>(text.size())) == 0)
        return false;
    m_Text = Intern(text);
    return true;
}

// Resolve runs even when the text is unchanged; the holder then hears of it only if the pointer
// moved.
bool CPropertyLink::SetTextAndResolve(const CName& text)
{
    const bool changed = SetText(text);
    return Resolve(changed);
}

// ---- Resolution ------------------------------------------------------------------------------

bool CPropertyLink::Resolve(bool force)
{
    CProperty* holder = m_Holder.As<CProperty>();
    CNode* owner = holder != nullptr ? holder->GetOwnerNode() : nullptr;
    // Without a parent above the owner nothing is touched: the old target is not dropped and the
    // link does not join the waiting list. Resolve has to be called again once the owner has a
    // parent.
    if (owner == nullptr || owner->GetParent() == nullptr)
        return false;

    CHandle previousTarget(m_TargetNode);
    // Saved before ForgetPassedReferences clears it; the comparison at the end decides whether the
    // holder is notified.
    void* const previousPart = m_PartPointer;
    ForgetPassedReferences(true);

    // A relative path is also worked out again when the owner has moved since: a waiting link
    // must wait for the node its text now leads to, not the one it led to before.
    // Only a relative path needs the owner's path key: asking for it interns the owner's whole
    // path, a lookup in a table that grows with every node, which an absolute or empty link
    // (most of them, and every one of a freshly made node) would pay for nothing.
    const bool relative = !m_NodePath.IsEmpty() && m_NodePath.text[0] != u'/';
    if (relative)
    {
        // Path keys are interned, so equal paths share one address and comparing pointer and
        // length is enough.
        const CName& ownerPath = owner->GetPathKey();
        if (!(ownerPath.text == m_AbsoluteBase.text && ownerPath.length == m_AbsoluteBase.length))
            ForgetAbsolutePath();
    }
    if (m_AbsolutePath.IsEmpty() && !m_NodePath.IsEmpty())
    {
        if (!relative)
            m_AbsolutePath = m_NodePath;
        else
        {
            std::u16string absolute;
            const std::u16string& base = owner->GetPathText();
            if (ResolveRelativePath(absolute, m_NodePath, CName(base.data(), static_cast<int32_t>(base.size()))))
                m_AbsolutePath = Intern(absolute);
            // The base is recorded even if the relative path could not be worked out. The absolute
            // path then stays empty, JoinGlobalList does not take the link, and the next Resolve
            // tries the path again.
            m_AbsoluteBase = owner->GetPathKey();
        }
    }

    // An empty path counts as resolved, with a null part: the link is meant to point nowhere and
    // must not wait.
    bool resolved = m_NodePath.IsEmpty();
    if (!m_NodePath.IsEmpty())
    {
        const bool star = m_Text.length > 0 && m_Text.text[0] == u'*';
        CName path = m_NodePath;
        m_TargetNode = FindNode(owner, path, !star, this);
        if (!m_TargetNode.IsNull())
            MoveTargetEpoch();
        if (CNode* target = m_TargetNode.As<CNode>())
        {
            if (m_PropertyName.IsEmpty())
            {
                // Only these two holder types are cast to CPropertyLinkHolder. Any other holder
                // has no required type and accepts every node.
                const bool isHolder = holder->GetType() == ValueTypeReference ||
                                      holder->GetType() == ValueTypeReferenceVector;
                // An empty requirement accepts every node, while "Property" accepts none, since a
                // link without a property name can only lead to a node. Other names are tried
                // first as a prefix of the target's type name and then as a node type looked up by
                // name.
                const CName required =
                    isHolder ? static_cast<CPropertyLinkHolder*>(holder)->GetRequiredType() : CName();
                bool accepted = false;
                if (required.IsEmpty())
                    accepted = true;
                else if (!(required == CName(u"Property")))
                {
                    accepted = target->TypeNameStartsWith(required);
                    if (!accepted)
                        if (const CNodeType* type = FindNodeType(required).As<CNodeType>())
                            accepted = target->IsKindOf(type);
                }
                if (accepted)
                {
                    // For a node link the part is the node's own handle, so a reader finds a
                    // CHandle behind the pointer. It lives inside the target, which is why
                    // GetValuePointer checks that the node is alive.
                    m_PartPointer = const_cast<CHandle*>(&target->GetHandle());
                    m_PartType = ValueTypeNode;
                    resolved = true;
                }
            }
            else
            {
                m_TargetProperty = target->FindProperty(m_PropertyName);
                if (CProperty* property = m_TargetProperty.As<CProperty>())
                {
                    // An absent index of -1 is passed on as 0xFFFFFFFF.
                    const PartPointer part = property->GetPartPointer(static_cast<uint32_t>(m_ElementIndex),
                                                                      static_cast<uint32_t>(m_ComponentIndex));
                    // A null part, for instance from an element the property does not have, leaves
                    // the link unresolved; ResolveWaitingElementLinks can retry it later.
                    if (part.pointer != nullptr)
                    {
                        m_PartPointer = part.pointer;
                        m_PartType = part.type;
                        resolved = true;
                    }
                }
            }
        }
    }

    // A node that was found is released too if its property or part was not, so an unresolved link
    // never keeps half a target.
    if (!resolved)
    {
        m_PartPointer = nullptr;
        m_PartType = 0;
        m_TargetNode.Release();
        m_TargetProperty.Release();
        if (HasClimbedIntoAsset())
            LeaveGlobalList();
        else
            JoinGlobalList();
    }
    else
    {
        LeaveGlobalList();
        // Paired with RemoveLink in ForgetPassedReferences. An empty link has no target and skips
        // this.
        if (CNode* target = m_TargetNode.As<CNode>())
            target->AddLink(this);
    }

    // Comes last, because the owner's callback may read or change this link and must find it in
    // its final state. With force the holder is told even if the pointer is the same, for instance
    // when a changed text still finds nothing.
    if (force || m_PartPointer != previousPart)
        NotifyHolder();
    // True means that the lookup ran, not that a target was found.
    return true;
}

// Drops the current target in every case; all decides only whether the passed references are let
// go as well. It must run before m_TargetNode is overwritten, since RemoveLink is called through
// it.
void CPropertyLink::ForgetPassedReferences(bool all)
{
    if (all && !m_PassedReferences.empty())
    {
        for (const CHandle& passed : m_PassedReferences)
            if (CReference* reference = passed.As<CReference>())
                reference->RemovePassingLink(this);
        m_PassedReferences.clear();
    }
    if (CNode* target = m_TargetNode.As<CNode>())
        target->RemoveLink(this);
    if (!m_TargetNode.IsNull())
        MoveTargetEpoch();
    m_TargetNode.Release();
    m_TargetProperty.Release();
    m_PartPointer = nullptr;
    m_PartType = 0;
}

// The owner's callback runs first, then the holder takes its change stamp, then listeners are
// told. The stamp is taken even when the holder has no owner.
void CPropertyLink::NotifyHolder()
{
    CProperty* holder = m_Holder.As<CProperty>();
    if (holder == nullptr)
        return;
    // The holder may be unbound by its owner's callback; keep it for the whole notification.
    CHandle keepHolder(m_Holder);
    // Lets the owner's callback ask the vector which of its links changed.
    if (holder->GetType() == ValueTypeReferenceVector)
        static_cast<CPropertyReferenceVector*>(holder)->SetLastNotifyingLink(this);
    CNode* owner = holder->GetOwnerNode();
    if (owner != nullptr && owner->GetParent() != nullptr)
        owner->OnPropertyChanged(holder);
    holder->TakeChangeStamp();
    // Fetched again because the callback may have given the holder another owner or none.
    owner = holder->GetOwnerNode();
    if (holder->GetListenerCount() != 0 && owner != nullptr)
        owner->NotifyListeners(0x800000u, holder->GetOwner(), keepHolder);
}

// ---- Binding and pointing --------------------------------------------------------------------

void CPropertyLink::SetHolder(const CHandle& holder)
{
    if (holder == m_Holder)
        return;
    // Both steps still need the old holder, so they come before m_Holder is replaced.
    LeaveGlobalList();
    DetachFromHolderOwner();
    if (!holder.IsAlive())
    {
        // When the link is unbound, the old holder is notified while m_Holder still names it, and
        // after the target is gone, so that it reads a null part.
        ForgetPassedReferences(true);
        NotifyHolder();
    }
    m_Holder = holder;
    ForgetAbsolutePath();
    if (CProperty* property = m_Holder.As<CProperty>())
    {
        if (CNode* owner = property->GetOwnerNode())
            owner->InsertOutgoingLink(this);
        Resolve(false);
    }
}

// Changes only the node part of the link; property name and indices stay. "/A.Size" pointed at the
// node "/B" becomes "/B.Size".
void CPropertyLink::SetNode(const CHandle& node)
{
    bool changed;
    if (CNode* target = node.As<CNode>())
    {
        const std::u16string& targetPath = target->GetPathText();
        CProperty* holder = m_Holder.As<CProperty>();
        CNode* owner = holder != nullptr ? holder->GetOwnerNode() : nullptr;
        // The form of the path is kept: an absolute or empty path becomes absolute, a relative one
        // stays relative. Without an owner there is no base to be relative to, so the path is
        // absolute then too.
        if (m_NodePath.IsEmpty() || m_NodePath.text[0] == u'/' || owner == nullptr)
            m_NodePath = Intern(targetPath);
        else
        {
            std::u16string relative;
            const std::u16string& base = owner->GetPathText();
            MakeRelativePath(relative, CName(targetPath.data(), static_cast<int32_t>(targetPath.size())),
                             CName(base.data(), static_cast<int32_t>(base.size())), m_NodePath.text[0] == u'~');
            m_NodePath = Intern(relative);
        }
        const CNodeType* reference = FindNodeType(CName(u"Reference")).As<CNodeType>();
        changed = BuildText(reference != nullptr && target->IsKindOf(reference));
    }
    else
    {
        // The text becomes empty, but the property name is kept, so a later SetNode with a live
        // node names the same property again.
        m_NodePath = CName();
        changed = BuildText(false);
    }
    Resolve(changed);
}

// Unlike SetNode, this writes a relative path whenever both owners are known. If the handle is
// dead and is not the current target, only the property name is cleared and the link then means
// the node itself.
void CPropertyLink::SetProperty(const CHandle& property)
{
    if (!(property == m_TargetProperty))
    {
        if (CProperty* target = property.As<CProperty>())
        {
            CNode* targetOwner = target->GetOwnerNode();
            CProperty* holder = m_Holder.As<CProperty>();
            CNode* owner = holder != nullptr ? holder->GetOwnerNode() : nullptr;
            if (targetOwner != nullptr && owner != nullptr)
            {
                std::u16string relative;
                const std::u16string& targetPath = targetOwner->GetPathText();
                const std::u16string& base = owner->GetPathText();
                MakeRelativePath(relative, CName(targetPath.data(), static_cast<int32_t>(targetPath.size())),
                                 CName(base.data(), static_cast<int32_t>(base.size())), false);
                m_NodePath = Intern(relative);
            }
            else if (targetOwner != nullptr)
                m_NodePath = Intern(targetOwner->GetPathText());
            else
                m_NodePath = CName();
            m_PropertyName = InternName(target->GetName());
        }
        else
            m_PropertyName = CName();
    }
    // The link now means the whole property. This happens for the current target too:
    // "Box.Size[2].y" becomes "Box.Size".
    m_ElementIndex = -1;
    m_ComponentIndex = -1;
    Resolve(BuildText(false));
}

// The holder is not taken over. A relative path is therefore worked out from this link's own owner
// and may lead to another node than it does for other.
void CPropertyLink::Assign(const CPropertyLink& other)
{
    if (!Differs(other))
        return;
    LeaveGlobalList();
    // Resolve would drop the target itself, but it returns early for a link without a placed
    // owner, which must not keep the target of its former text.
    ForgetPassedReferences(true);
    ForgetAbsolutePath();
    m_NodePath = other.m_NodePath;
    m_PropertyName = other.m_PropertyName;
    m_ElementIndex = other.m_ElementIndex;
    m_ComponentIndex = other.m_ComponentIndex;
    m_Text = other.m_Text;
    Resolve(true);
}

bool CPropertyLink::Differs(const CPropertyLink& other) const
{
    return !(m_NodePath == other.m_NodePath) || !(m_PropertyName == other.m_PropertyName) ||
           m_ElementIndex != other.m_ElementIndex || m_ComponentIndex != other.m_ComponentIndex;
}

void* CPropertyLink::GetValuePointer()
{
    CProperty* property = m_TargetProperty.As<CProperty>();
    if (property == nullptr)
    {
        // A property handle that is set but no longer yields a property means the target died.
        // With no property handle this is a node link, good only while its node lives.
        if (!m_TargetProperty.IsNull() || !m_TargetNode.IsAlive())
            return nullptr;
        return m_PartPointer;
    }
    property->Pull();
    // List storage moves when the list changes, so an element part is fetched on every read.
    if (property->GetElementType() != 0 && m_ElementIndex != -1)
    {
        const PartPointer part =
            property->GetPartPointer(static_cast<uint32_t>(m_ElementIndex), static_cast<uint32_t>(m_ComponentIndex));
        // May become null when the list has shrunk. The target is kept, so a later read finds the
        // element again once it exists. Callers should not hold the pointer across changes to the
        // list.
        m_PartPointer = part.pointer;
        if (part.pointer != nullptr)
            m_PartType = part.type;
    }
    return m_PartPointer;
}

// ---- The global list -------------------------------------------------------------------------

void CPropertyLink::JoinGlobalList()
{
    // A link without an absolute path could never be matched by the functions that search the
    // list, and the root path is not waited for.
    if (m_InGlobalList != 0 || m_AbsolutePath.IsEmpty() || IsRootPath(m_AbsolutePath))
        return;
    // Holes are filled from the lowest up. In {A, null, C, null} with lowest slot 1 the link takes
    // slot 1, and the scan then finds 3 as the new lowest.
    if (g_LowestFreeSlot != kNoSlot && g_LowestFreeSlot < g_LinkList.size())
    {
        m_ListSlot = g_LowestFreeSlot;
        g_LinkList[g_LowestFreeSlot] = this;
        // The next free slot, if any, lies above the one just filled.
        uint32_t next = g_LowestFreeSlot + 1;
        while (next < g_LinkList.size() && g_LinkList[next] != nullptr)
            ++next;
        g_LowestFreeSlot = next < g_LinkList.size() ? next : kNoSlot;
    }
    else
    {
        m_ListSlot = static_cast<uint32_t>(g_LinkList.size());
        // This may move the vector's storage, so loops that resolve links must use indices, not
        // iterators.
        g_LinkList.push_back(this);
    }
    m_InGlobalList = 1;
}

void CPropertyLink::LeaveGlobalList()
{
    if (m_InGlobalList == 0)
        return;
    if (m_ListSlot < g_LinkList.size() && g_LinkList[m_ListSlot] == this)
    {
        // The slot is nulled and not erased, because erasing would shift later links away from
        // their m_ListSlot and from a running loop's index.
        g_LinkList[m_ListSlot] = nullptr;
        if (g_LowestFreeSlot == kNoSlot || m_ListSlot < g_LowestFreeSlot)
            g_LowestFreeSlot = m_ListSlot;
    }
    m_ListSlot = kNoSlot;
    m_InGlobalList = 0;
}

// Must not run inside a loop over the list, as it changes the indices. From {A, null, C, null, E}
// with lowest slot 1, C moves to 1 and E to 2, and the list shrinks to 3. The write index never
// passes the read index, so no unread entry is overwritten.
void CompactLinkList()
{
    if (g_LowestFreeSlot == kNoSlot)
        return;
    size_t write = g_LowestFreeSlot;
    for (size_t read = g_LowestFreeSlot; read < g_LinkList.size(); ++read)
    {
        CPropertyLink* link = g_LinkList[read];
        if (link == nullptr)
            continue;
        g_LinkList[write] = link;
        // LeaveGlobalList finds the link by this number, so it has to follow the move.
        link->m_ListSlot = static_cast<uint32_t>(write);
        ++write;
    }
    g_LinkList.resize(write);
    g_LowestFreeSlot = kNoSlot;
}

// Entries may be null until the next CompactLinkList, so callers have to test each one.
const std::vector<CPropertyLink*>& GetLinkList()
{
    return g_LinkList;
}

uint32_t GetLinkListLowestFreeSlot()
{
    return g_LowestFreeSlot;
}

// Points the links that wait for oldPath at node, which rewrites their text to the node's current
// path.
void RelinkWaitingLinks(const CName& oldPath, const CHandle& node)
{
    if (oldPath.IsEmpty())
        return;
    // Links leave and join while this runs; the size is read anew and slots never move.
    for (size_t i = 0; i < g_LinkList.size(); ++i)
    {
        CPropertyLink* link = g_LinkList[i];
        // SetNode takes the link out of slot i. If it has to wait again, it gets the lowest hole,
        // which is then i or below, so the loop does not meet it a second time.
        if (link != nullptr && link->GetAbsolutePath() == oldPath)
            link->SetNode(node);
    }
}

void ResolveWaitingLinks(const CName& path, bool all)
{
    for (size_t i = 0; i < g_LinkList.size(); ++i)
    {
        CPropertyLink* link = g_LinkList[i];
        // Without force, links that still find nothing do not notify their holders. They also keep
        // their slots, since JoinGlobalList ignores a link already listed.
        if (link != nullptr && (all || link->GetAbsolutePath() == path))
            link->Resolve(false);
    }
}

// Retries links to elements that exist in a list of count entries: with count 3, element 2 is
// tried and element 3 goes on waiting. Only the node path is compared, so links to other
// properties of that node are retried as well.
void ResolveWaitingElementLinks(const CName& ownerPath, uint32_t count)
{
    for (size_t i = 0; i < g_LinkList.size(); ++i)
    {
        CPropertyLink* link = g_LinkList[i];
        // The test for -1 comes first; any other negative index turns into a large unsigned number
        // and is compared as that.
        if (link != nullptr && link->GetElementIndex() != -1 &&
            static_cast<uint32_t>(link->GetElementIndex()) < count && link->GetAbsolutePath() == ownerPath)
            link->Resolve(false);
    }
}
