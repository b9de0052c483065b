/*
 * Keeps a pool of child nodes built from one node type and hands them out again instead of
 * destroying them: a child whose State is Disabled is free, any other is in use. The acquire calls
 * look for a match by name or tag, then for a free child, and only then create one; what they
 * return is touched but not enabled, so the caller must enable it before acquiring the next.
 * Children report State changes through HandleMessage, which keeps the free cursor and ActiveCount
 * in step. The cursor is a position in the child list below which the search assumes no free
 * clone, so whatever frees or reorders children has to move it back. Tag lookups go through an
 * index that may hold stale entries and is cleaned while it is read.
 */
#include "engine/nodes/logic/GroupClone.h"

#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/core/StringTable.h"

#include <string_view>
#include <utility>
#include <vector>

namespace
{
constexpr uint32_t kGroupCloneSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Without the Saved flag a pushed AssetCount works at run time but does not go into a node file.
constexpr uint32_t kCopiedPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
/// The largest number GetNumberName can spell in six digits.
constexpr uint32_t kMaxNumberName = 99999;
constexpr uint32_t kReservedClones = 256;

/// The pool an event handler was registered for (the property names its owner as user data).
CGroupClone* PoolOf(void* userData)
{
    if (userData == nullptr)
        return nullptr;
    // The void pointer has to go back through CObject before the downcasts, because base
    // subobjects may lie at different addresses. The dynamic_cast then yields null for an owner
    // that is not a pool.
    return dynamic_cast<CGroupClone*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
}

bool OnDisableEvent(CEventPayload*, void* userData)
{
    CGroupClone* pool = PoolOf(userData);
    if (pool == nullptr)
        return false;
    // Disabling clones notifies listeners, which may drop the pool while DisableAll is still
    // running.
    CHandle keep(pool->GetHandle());
    pool->DisableAll();
    return true;
}

bool OnCloneEvent(CEventPayload*, void* userData)
{
    CGroupClone* pool = PoolOf(userData);
    if (pool == nullptr)
        return false;
    CHandle keep(pool->GetHandle());
    // Answers false when the rebuild stopped early, for instance with an AssetCount of 0.
    return pool->Rebuild();
}

/// The first property of the node named exactly so, in list order, or null.
CProperty* FindPropertyNamed(const CNode* node, std::u16string_view name)
{
    for (const CHandle& holder : node->GetProperties())
    {
        // The null test on the name comes before the comparison, since a string view cannot be
        // built from a null pointer.
        CProperty* property = holder.As<CProperty>();
        if (property != nullptr && property->GetName() != nullptr && name == property->GetName())
            return property;
    }
    return nullptr;
}

/// Makes a clone free the way every writer of another node's State does: clean, 0, notified.
void Disable(CNode* clone)
{
    // Releasing a clone that is already free writes nothing.
    if (clone->GetStateIndex() != kStateDisabled)
        clone->SetState(kStateDisabled);
}

/// A clone made by an acquire is touched like one found: it belongs to the caller's current
/// pass, and an untouched one would be freed again by the DisableUntouched that ends the pass.
const CHandle& TouchNew(const CHandle& clone)
{
    if (CNode* node = clone.As<CNode>())
        node->Touch();
    return clone;
}

/// Where a child of the pool stands among its siblings: a bisection by its name.
int32_t ChildIndex(const CNode& pool, const CNode& child)
{
    // The name only gives a candidate; the pointer comparison confirms it is this very child, and
    // otherwise the slower search by handle decides.
    const int32_t index = pool.FindChildIndex(child.GetNameKey());
    if (index >= 0 && pool.GetChild(static_cast<size_t>(index)).Get() == &child)
        return index;
    return pool.IndexOfChild(child.GetHandle());
}

CHandle AcquireForReference(CNode* poolNode)
{
    CGroupClone* pool = dynamic_cast<CGroupClone*>(poolNode);
    if (pool == nullptr)
        return CHandle();
    // An empty name asks for any free clone, or a new one.
    return pool->AcquireByName(CName());
}

// A member whose pool is gone, or whose node is not a pool, is still disabled, so it does not stay
// in use.
void ReleaseForReference(CNode* poolNode, const CHandle& member)
{
    if (CGroupClone* pool = dynamic_cast<CGroupClone*>(poolNode))
        pool->Release(member);
    else if (CNode* node = member.As<CNode>())
        Disable(node);
}
} // namespace

void RegisterGroupClonePoolKind()
{
    // Each pool constructor calls this; only the first call registers the kind.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterReferencePoolKind(u"Group:Clone", &AcquireForReference, &ReleaseForReference);
}

CGroupClone::CGroupClone(const char16_t* name)
    : CClearableGroup(name), m_Disable(u"Disable", u"Clone:Disable", &OnDisableEvent),
      m_CloneEvent(u"Clone", u"Clone", &OnCloneEvent),
      m_Asset(u"Asset", u"", u"Group:File", kGroupCloneSavedFlags, kMessageReady | kMessageSaved),
      m_AssetType(u"AssetType", u"Tx:Clone", kGroupCloneSavedFlags),
      m_AssetParent(u"AssetParent", u"", u"Tx", kGroupCloneSavedFlags, 0),
      m_PropertyName(u"PropertyName", nullptr, 0, kGroupCloneSavedFlags),
      m_PropertyValue(u"PropertyValue", nullptr, 0, kGroupCloneSavedFlags),
      m_AssetCount(u"AssetCount", 0, 4294967295u, 0, kCopiedPushFlags),
      m_ActiveCount(u"ActiveCount", 0, 4294967295u, 0, PropertyFlagCopied)
{
    AddProperties({&m_Disable, &m_CloneEvent, &m_Asset, &m_AssetType, &m_AssetParent, &m_PropertyName, &m_PropertyValue,
                   &m_AssetCount, &m_ActiveCount});
    // Looks up the type that AssetType holds by default; later changes are looked up in
    // OnPropertyChanged.
    m_CloneType = FindNodeType(CName(u"Tx:Clone"));
    DestroyAllChildren();
    m_ChildSlots.reserve(kReservedClones);
    RegisterGroupClonePoolKind();
}

CGroupClone::~CGroupClone()
{
    // Takes out the properties from the first one this class added, while the members they refer
    // to still exist.
    RemovePropertiesDownTo(&m_Disable);
    m_CloneType.Release();
}

const CHandle& CGroupClone::CreateClone(const CName& name)
{
    // Held locally because code run during creation may change AssetType, which replaces
    // m_CloneType.
    CHandle typeHolder(m_CloneType);
    CNodeType* type = typeHolder.As<CNodeType>();
    if (type == nullptr)
    {
        PrintLog(kLogWarning, u"Clone pool %ls cannot create clones: no node type is named '%ls'", GetPathText().c_str(),
                 m_AssetType.Get().c_str());
        return GetNullHandle();
    }
    CName cloneName = name;
    if (cloneName.IsEmpty())
    {
        // Numbered from the child count on; a number already taken (a clone acquired under that
        // name, or the survivors of a DestroyByName) is skipped, since creating under it would
        // replace and destroy a clone that may be in use.
        uint32_t n = static_cast<uint32_t>(GetChildCount());
        // With 3 children the search starts at number 3; if that name is taken it tries 4, and so
        // on up to the limit.
        while (n <= kMaxNumberName && FindChildIndex(GetNumberName(n)) >= 0)
            ++n;
        if (n > kMaxNumberName)
        {
            PrintLog(kLogError, u"Clone pool %ls has no free clone name left", GetPathText().c_str());
            return GetNullHandle();
        }
        cloneName = GetNumberName(n);
    }
    // Parenting, preparing and messaging the clone may each run handlers that destroy the clone or
    // the pool, hence the checks after each step.
    CHandle self(GetHandle());
    CHandle clone = type->CreateNode(cloneName);
    CNode* node = clone.As<CNode>();
    if (node == nullptr)
        return GetNullHandle();
    node->SetParent(self);
    if (!self.IsAlive() || !clone.IsAlive())
        return GetNullHandle();
    PrepareClone(node);
    if (!self.IsAlive() || !clone.IsAlive())
        return GetNullHandle();
    // Sent after the parent and the configured properties are set, so the clone handles it with
    // its final values.
    node->HandleMessage(kMessageCreatedByPool, GetNullHandle(), GetNullHandle());
    if (!clone.IsAlive())
        return GetNullHandle();
    // Comes last so that the new clone ends up free whatever State its creation left it in.
    Disable(node);
    // The function returns a reference, so it must name the handle kept by the node and not the
    // local one.
    return clone.IsAlive() ? node->GetHandle() : GetNullHandle();
}

void CGroupClone::PrepareClone(CNode* clone)
{
    CHandle keep(clone->GetHandle());
    m_AssetParent.Pull();
    CHandle parentTarget(m_AssetParent.GetTargetNode());
    if (parentTarget.IsAlive())
    {
        // The first place that exists wins: the clone's Parent, its GuiParent, then Parent on its
        // child Main. A Parent of another type than a reference ends the search without setting
        // anything.
        CProperty* parent = FindPropertyNamed(clone, u"Parent");
        if (parent == nullptr)
            parent = FindPropertyNamed(clone, u"GuiParent");
        if (parent != nullptr)
        {
            // Only a link property can point at a node.
            if (parent->GetType() == ValueTypeReference)
            {
                parent->ClearFlags(PropertyFlagDirty);
                static_cast<CPropertyReference*>(parent)->GetLink().SetNode(parentTarget);
                parent->NotifyChanged();
            }
        }
        else if (CNode* main = clone->FindChild(CName(u"Main")).As<CNode>())
        {
            CProperty* mainParent = main->GetProperty(u"Parent").As<CProperty>();
            if (mainParent != nullptr && mainParent->GetType() == ValueTypeReference)
                static_cast<CPropertyReference*>(mainParent)->SetNode(parentTarget);
        }
        if (!keep.IsAlive())
            return;
    }
    // Copies: a notified property may run code that changes the lists.
    const StringVector names = m_PropertyName.Get();
    const StringVector values = m_PropertyValue.Get();
    // Names and values pair up by position and the shorter list sets the limit: 3 names with 2
    // values write two properties. A name the clone does not have is skipped.
    for (size_t j = 0; j < names.size() && j < values.size(); ++j)
    {
        CHandle propertyHolder(clone->GetProperty(names[j].c_str()));
        CProperty* property = propertyHolder.As<CProperty>();
        if (property == nullptr)
            continue;
        property->Pull();
        // A failed or empty conversion leaves the value; the property is told all the same.
        ConvertValue(property->GetValuePointer(), property->GetType(), &values[j], ValueTypeString);
        property->NotifyChanged();
        if (!keep.IsAlive())
            return;
    }
}

const CHandle& CGroupClone::FindNextFree()
{
    // The member moves along with the loop variable, so the next search resumes at the clone found
    // here. It does not step past that clone: until someone enables it, the same one is returned
    // again.
    for (uint32_t i = m_FreeCursor; i < GetChildCount(); i = ++m_FreeCursor)
    {
        CNode* child = GetChild(i).As<CNode>();
        if (child != nullptr && child->GetStateIndex() == kStateDisabled)
            return GetChild(i);
    }
    // Also brings back a cursor left beyond the end after children were destroyed.
    m_FreeCursor = static_cast<uint32_t>(GetChildCount());
    return GetNullHandle();
}

const CHandle& CGroupClone::AcquireByName(const CName& name)
{
    if (name.IsEmpty())
    {
        if (CNode* free = FindNextFree().As<CNode>())
        {
            free->Touch();
            return free->GetHandle();
        }
        return TouchNew(CreateClone(name));
    }
    // A clone with the wanted name is returned whatever its State, even if it is in use.
    const int32_t index = FindChildIndex(name);
    if (index >= 0)
        if (CNode* named = GetChild(static_cast<size_t>(index)).As<CNode>())
        {
            named->Touch();
            return named->GetHandle();
        }
    if (CNode* free = FindNextFree().As<CNode>())
    {
        // Renaming moves the clone in the sorted child list: indices before it mean nothing now.
        m_FreeCursor = 0;
        if (free->GetNameKey().Compare(name) != 0)
            free->NameProperty().Set(std::u16string_view(name.text, static_cast<size_t>(name.length)));
        free->Touch();
        return free->GetHandle();
    }
    return TouchNew(CreateClone(name));
}

const CHandle& CGroupClone::AcquireByName(CGroupClone* pool, const CName& name)
{
    return pool != nullptr ? pool->AcquireByName(name) : GetNullHandle();
}

void CGroupClone::Release(CGroupClone* pool, const CHandle& clone)
{
    if (pool != nullptr)
        pool->Release(clone);
    else if (CNode* node = clone.As<CNode>())
        Disable(node);
}

const CHandle& CGroupClone::AcquireByTag(int32_t tag)
{
    // Only Enabled clones match. A Paused one is neither found here nor free, so asking for its
    // tag again yields a different clone.
    if (const CHandle& found = FindEnabledByTag(tag); CNode* child = found.As<CNode>())
    {
        child->Touch();
        return child->GetHandle();
    }
    if (CNode* free = FindNextFree().As<CNode>())
    {
        // The clone's former tag is overwritten; its old index entry stays behind until a lookup
        // or a reindex drops it.
        free->SetTag(tag); // indexes it
        free->Touch();
        return free->GetHandle();
    }
    const CHandle& created = CreateClone(CName());
    if (CNode* node = created.As<CNode>())
    {
        node->SetTag(tag); // indexes it
    }
    return TouchNew(created);
}

const CHandle& CGroupClone::FindByTag(int32_t tag) const
{
    return FindEnabledByTag(tag);
}

const CHandle& CGroupClone::FindEnabledByTag(int32_t tag) const
{
    // The tag -1 stands for no tag and is not kept in the index.
    if (tag == -1)
        return GetNullHandle();
    const auto found = m_TagIndex.find(tag);
    if (found == m_TagIndex.end())
        return GetNullHandle();
    std::vector<CHandle>& clones = found->second;
    CNode* best = nullptr;
    int32_t bestIndex = -1;
    for (size_t i = 0; i < clones.size();)
    {
        CNode* clone = clones[i].As<CNode>();
        // An entry is stale once its clone has died, left this pool or taken another tag.
        if (clone == nullptr || clone->GetParent() != this || clone->GetTag() != tag)
        {
            // The last entry fills the gap and i stays put so that it is checked too: with A
            // stale, [A, B, C] becomes [C, B] and C is looked at next.
            clones[i] = std::move(clones.back());
            clones.pop_back();
            --m_TagEntries;
            continue;
        }
        ++i;
        // The same clone can be listed twice, since IndexTag compares only with the last entry.
        if (clone->GetStateIndex() != kStateEnabled || clone == best)
            continue;
        if (best == nullptr)
        {
            // Its child index is not looked up until a second Enabled clone turns up, which keeps
            // the usual single match cheap.
            best = clone;
            continue;
        }
        // Two Enabled clones share the tag (a caller enabled both): the first in child order
        // wins, as a scan of the children would find it.
        if (bestIndex < 0)
            bestIndex = ChildIndex(*this, *best);
        const int32_t index = ChildIndex(*this, *clone);
        if (index < bestIndex)
        {
            best = clone;
            bestIndex = index;
        }
    }
    // An empty list means no match was found, so nothing still refers to the erased entry.
    if (clones.empty())
        m_TagIndex.erase(found);
    return best != nullptr ? best->GetHandle() : GetNullHandle();
}

void CGroupClone::OnChildTagChanged(CNode& child)
{
    IndexTag(child);
}

void CGroupClone::IndexTag(CNode& clone)
{
    const int32_t tag = clone.GetTag();
    if (tag == -1)
        return;
    // Retagging leaves old entries behind; this bounds them. With 10 children the index is rebuilt
    // at 84 entries, and the rebuild picks up this clone's current tag as well.
    if (m_TagEntries >= 2 * GetChildCount() + 64)
    {
        ReindexTags();
        return;
    }
    std::vector<CHandle>& clones = m_TagIndex[tag];
    if (!clones.empty() && clones.back() == clone.GetHandle())
        return;
    clones.push_back(clone.GetHandle());
    ++m_TagEntries;
}

// Rebuilds the index from the tags the children carry now, which drops all stale entries at once.
void CGroupClone::ReindexTags() const
{
    m_TagIndex.clear();
    m_TagEntries = 0;
    for (const CHandle& holder : GetChildren())
    {
        const CNode* child = holder.As<CNode>();
        if (child == nullptr || child->GetTag() == -1)
            continue;
        m_TagIndex[child->GetTag()].push_back(holder);
        ++m_TagEntries;
    }
}

void CGroupClone::AddChild(const CHandle& child)
{
    // The base goes first because the parent test below relies on its result. A clone tagged
    // before it joined is indexed here; later changes come through OnChildTagChanged.
    CClearableGroup::AddChild(child);
    if (CNode* clone = child.As<CNode>(); clone != nullptr && clone->GetParent() == this)
        IndexTag(*clone);
}

void CGroupClone::Release(const CHandle& cloneArgument)
{
    // A copy, because the argument may refer to a handle that disappears while the State change is
    // being handled.
    CHandle clone(cloneArgument);
    CNode* node = clone.As<CNode>();
    if (node == nullptr)
        return;
    Disable(node);
    // Only a clone before the cursor would be overlooked by the next search: with the cursor at 5,
    // releasing child 2 moves it back to 2.
    for (uint32_t i = 0; i < m_FreeCursor && i < GetChildCount(); ++i)
        if (GetChild(i).Block() == clone.Block())
        {
            m_FreeCursor = i;
            break;
        }
}

void CGroupClone::DisableAll()
{
    CHandle self(GetHandle());
    // A copy, because handlers of the State change may alter the child list during the loop.
    const std::vector<CHandle> children = GetChildren();
    for (const CHandle& holder : children)
    {
        if (CNode* child = holder.As<CNode>())
            Disable(child);
        if (!self.IsAlive())
            return;
    }
    m_FreeCursor = 0;
}

void CGroupClone::DisableUntouched(uint64_t stamp)
{
    CHandle self(GetHandle());
    const std::vector<CHandle> children = GetChildren();
    for (const CHandle& holder : children)
    {
        CNode* child = holder.As<CNode>();
        // Ends a pass: clones acquired since the stamp was taken stay, the others become free.
        // With a stamp of 40, a clone touched at 39 is disabled and one touched at 40 is kept.
        if (child != nullptr && child->GetStateIndex() != kStateDisabled && child->GetTouchStamp() < stamp)
            Disable(child);
        if (!self.IsAlive())
            return;
    }
}

void CGroupClone::DestroyByName(const CName& name)
{
    const int32_t index = FindChildIndex(name);
    if (index < 0)
        return;
    CHandle doomed(GetChild(static_cast<size_t>(index)));
    DeleteNode(doomed);
    // Children after the deleted one move down by one, and the cursor with them: deleting child 2
    // with the cursor at 5 leaves it at 4.
    if (static_cast<uint32_t>(index) <= m_FreeCursor && m_FreeCursor > 0)
        --m_FreeCursor;
}

bool CGroupClone::IsAllDisabled() const
{
    for (const CHandle& holder : GetChildren())
    {
        CNode* child = holder.As<CNode>();
        if (child != nullptr && child->GetStateIndex() != kStateDisabled)
            return false;
    }
    // A pool without children also counts as all disabled.
    return true;
}

bool CGroupClone::Rebuild()
{
    CHandle self(GetHandle());
    // The old clones go before any condition is tested, so a rebuild that answers false early
    // leaves them destroyed.
    DestroyChildren();
    ReindexTags();
    const uint32_t count = m_AssetCount.Get();
    if (count == 0 || !m_CloneType.IsAlive())
        return false;
    m_Asset.Pull();
    CNode* master = m_Asset.GetTargetNode().As<CNode>();
    // Asset only decides when to build; the clones come from m_CloneType. If it is not ready yet,
    // its Ready or Saved message runs the rebuild again through HandleMessage.
    if (master == nullptr || !master->GetReady())
        return false;
    // Not ready while it builds, so that nobody waiting on it sees a half-made pool.
    if (m_OwnReady)
        SetOwnReady(false);
    for (uint32_t i = 0; i < count; ++i)
    {
        // No clone made (no name left, a type that makes nothing): more attempts fail alike.
        if (CreateClone(CName()).Get() == nullptr)
            break;
        if (!self.IsAlive())
            return false;
    }
    // Reached after an early break too, so a pool with fewer clones than AssetCount still becomes
    // ready.
    SetOwnReady(true);
    Touch();
    return true;
}

void CGroupClone::WalkStep(CNodeStack& stack)
{
    // Walks never enter the clones.
    stack.Pop();
}

void CGroupClone::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.IsAlive() && link == m_Asset.GetHandle() && (message == kMessageReady || message == kMessageSaved))
    {
        Rebuild();
        return;
    }
    // A State report without a link is taken as coming from a clone.
    if (message == kMessageStateGlobal && !link.IsAlive())
    {
        CNode* clone = sender.As<CNode>();
        if (clone == nullptr)
            return;
        uint32_t& active = m_ActiveCount.GetStored();
        if (clone->GetStateIndex() == kStateDisabled)
        {
            // An index of -1 turns into 4294967295 here, which is never below the cursor, so a
            // sender not found by name leaves it alone.
            const uint32_t index = static_cast<uint32_t>(FindChildIndex(clone->GetNameKey()));
            if (index < m_FreeCursor)
                m_FreeCursor = index;
            // A clone that came into the pool already in use reports only its way back.
            if (active > 0)
                --active;
        }
        else
        {
            ++active;
        }
        m_ActiveCount.NotifyChanged();
        return;
    }
    CClearableGroup::HandleMessage(message, sender, link);
}

void CGroupClone::OnPropertyChanged(CProperty* property)
{
    if (property == &m_AssetType)
    {
        const std::u16string& typeName = m_AssetType.Get();
        m_CloneType = FindNodeType(CName(typeName.data(), static_cast<int32_t>(typeName.size())));
        // Clones of the former type cannot serve the new one. Nothing is rebuilt here: the pool
        // fills again through an acquire, the Clone event, an AssetCount change or a message from
        // Asset.
        DestroyAllChildren();
        return;
    }
    if (property == &m_AssetCount)
    {
        Rebuild();
        return;
    }
    CClearableGroup::OnPropertyChanged(property);
}
