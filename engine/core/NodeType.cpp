/*
 * Keeps a fixed table of node types and makes, lists and destroys the nodes belonging to them.
 * Registration takes a slot index from a free list, maps the name to it and then links the type to
 * its parent, which may register ancestors by the same route. A created node is entered in its
 * type's instance list and in those of the types above it. Destruction only marks these lists
 * dirty, and the next partition sorts them before a walk. Types are deleted through their handle
 * blocks, so a handle left in a slot or in a child type reads as dead instead of dangling.
 */
#include "engine/core/NodeType.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/StringTable.h"
#include "platform/Clock.h"

#include <array>
#include <utility>

namespace
{
// A name maps to an index and the index to a handle. The handle of a destroyed type stays in its
// slot until a registration overwrites it, so a filled slot does not prove a live type: check
// IsAlive.
struct CNodeTypeRegistry
{
    CNodeTypeRegistry()
    {
        // Filled top-down so that the first registration takes slot 0 and a freed slot is the
        // next one taken.
        freeIndices.reserve(kMaxNodeTypes);
        // The indices go in as 511 down to 0, so back() is 0 for the first registration, then 1.
        for (uint32_t i = kMaxNodeTypes; i-- > 0;)
            freeIndices.push_back(i);
    }

    std::array<CHandle, kMaxNodeTypes> slots;
    std::vector<uint32_t> freeIndices;
    NodeTypeMap names;
};

CNodeTypeRegistry& Registry()
{
    // Never destroyed: types may still be released by holders during static destruction.
    static CNodeTypeRegistry* registry = new CNodeTypeRegistry();
    return *registry;
}

size_t MeasureText(const char16_t* text)
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

bool IsLiveNode(const CHandle& entry)
{
    return entry.IsAlive();
}

bool IsActiveNode(const CHandle& entry)
{
    CNode* node = entry.As<CNode>();
    // A node that is alive but Disabled is inactive: it keeps its entry, behind the active front.
    return node != nullptr && node->GetStateGlobalIndex() != kStateDisabled;
}

/// Number of ancestor names of the name (by ':') that are not registered now.
uint32_t CountMissingAncestors(const char16_t* name)
{
    // Prefixes are tried from the longest down. For "A:B:C" with only "A" registered, "A:B" counts
    // as missing and the live "A" ends the loop, giving 1.
    uint32_t missing = 0;
    size_t length = MeasureText(name);
    for (size_t i = length; i-- > 0;)
    {
        if (name[i] != u':')
            continue;
        CName prefix(name, static_cast<int32_t>(i));
        auto it = Registry().names.find(prefix);
        if (it != Registry().names.end() && Registry().slots[it->second].IsAlive())
            break; // that ancestor links the rest
        ++missing;
    }
    return missing;
}

void DeleteType(CHandle& slot)
{
    // This copy keeps the handle block allocated after the type has dropped its own reference, so
    // the object pointer can still be cleared below.
    CHandle keep(slot);
    CNodeType* type = keep.As<CNodeType>();
    if (type == nullptr)
        return;
    type->DestroyInstances();
    delete type;
    keep.Block()->object.exchange(nullptr, std::memory_order_acq_rel);
}
} // namespace

// ---- CNodeType ----------------------------------------------------------------------------

CNodeType::CNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
                     const CHandle& declaredParent)
    : m_Name(name), m_Help(help), m_Flag(flag), m_Factory(factory), m_DeclaredParent(declaredParent)
{
    // The handle must exist before RegisterNodeType stores it in a slot.
    CreateHandle();
    m_NameParts = SplitToNames(m_Name.text, u':');
    m_Instances.reserve(100);
}

CNodeType::~CNodeType() = default;

// Also turns an abstract ancestor into a full type: registering "A:B" first makes "A" without a
// factory, and a later registration of "A" supplies one here while the instances stay listed.
void CNodeType::Redefine(const char16_t* help, NodeFactory factory, bool flag, const CHandle& declaredParent)
{
    m_Help = CName(help);
    m_Factory = factory;
    m_Flag = flag;
    m_DeclaredParent = declaredParent;
}

void CNodeType::DestroyInstances()
{
    // Entries are taken out one by one: destroying a node may reach this list again (its
    // children's OnInstanceRemoved), so no iterator is held across a destruction.
    for (size_t i = 0; i < m_Instances.size(); ++i)
    {
        CHandle keep(m_Instances[i]);
        // An entry may already be dead, for instance when its node went with the subtree of an
        // earlier one.
        if (keep.IsAlive())
            DeleteNode(keep);
        // The index is checked again because the destruction above may have emptied this list.
        if (i < m_Instances.size())
            m_Instances[i].Release();
    }
    m_Instances.clear();
    m_ActiveNodes.clear();
    m_ActiveCount = 0;
    m_ScanStart = 0;
}

CHandle CNodeType::CreateNode(const CName& name)
{
    if (m_Factory == nullptr)
    {
        PrintLog(kLogError, u"Cannot create node '%ls': node type %ls has no factory", name.ToString().c_str(),
                 m_Name.ToString().c_str());
        return CHandle();
    }
    // The factory takes terminated text; a view into a longer text is interned first.
    CName terminated = name;
    // A view of the first 5 characters of "Group:A" has ':' at text[5], not 0, so it is interned.
    // An already terminated name is passed on as it is.
    if (terminated.text[terminated.length] != 0)
        terminated = InternName(name.text, name.length);
    CNode* node = m_Factory(terminated.text);
    if (node == nullptr)
    {
        PrintLog(kLogError, u"Cannot create node '%ls': the factory of node type %ls made none", terminated.text,
                 m_Name.ToString().c_str());
        return CHandle();
    }
    // A single-instance factory answers the node it keeps: it is set up once only.
    if (node->GetTypeHandle().IsAlive())
        return node->GetHandle();
    // The type handle is set before OnCreate, and it is also what marks the node as set up when a
    // single-instance factory answers it again.
    node->SetTypeHandle(GetHandle());
    // The node's own reference keeps it alive through OnCreate even if OnCreate misbehaves.
    CHandle result(node->GetHandle());
    node->OnCreate();
    AddInstance(result);
    return result;
}

size_t CNodeType::AddInstance(const CHandle& node)
{
    if (CNodeType* parent = m_TreeParent.As<CNodeType>())
        parent->AddInstance(node);
    if (CNodeType* declared = m_DeclaredParent.As<CNodeType>())
        declared->AddInstance(node);
    m_Dirty = true;
    // The scan start moves along with i, so entries found live are not searched again by the next
    // call. With start 2, entry 2 live and entry 3 dead, the node goes into 3 and the start stays
    // at 3. Entries freed below the start are reused only after a partition has set it back.
    size_t i = static_cast<size_t>(m_ScanStart);
    for (; i < m_Instances.size(); ++i, ++m_ScanStart)
    {
        if (!IsLiveNode(m_Instances[i]))
        {
            m_Instances[i] = node;
            return i;
        }
    }
    m_Instances.push_back(node);
    return m_Instances.size() - 1;
}

void CNodeType::OnInstanceRemoved(const CHandle& node)
{
    if (CNodeType* parent = m_TreeParent.As<CNodeType>())
        parent->OnInstanceRemoved(node);
    if (CNodeType* declared = m_DeclaredParent.As<CNodeType>())
        declared->OnInstanceRemoved(node);
    m_Dirty = true;
    // Without a walk the search would only cost time (all of it when a whole tree goes, as at
    // shutdown): the next walk partitions the dirty list first.
    if (m_Walks == 0)
        return;
    // With ten active entries and the node at 4, the count drops to 4, and a walk in progress
    // takes no entry from there on. The dirty flag set above makes the next walk count the rest
    // again.
    const uint64_t active = std::min<uint64_t>(m_ActiveCount, m_Instances.size());
    for (uint64_t i = 0; i < active; ++i)
    {
        if (m_Instances[static_cast<size_t>(i)] == node)
        {
            m_ActiveCount = i;
            break;
        }
    }
}

// Swaps inactive entries from the front with active ones from the back, so the order of the list
// is not kept. For [dead, A, dead, B], entries 0 and 3 trade places to give [B, A, dead, dead] and
// a count of 2. The scan for free entries then starts at 2, which keeps new nodes out of the
// active front.
void CNodeType::Partition()
{
    size_t front = 0;
    size_t back = m_Instances.size();
    while (front < back)
    {
        if (IsActiveNode(m_Instances[front]))
        {
            ++front;
            continue;
        }
        // Find the nearest active entry from the back to trade places with.
        while (back > front + 1 && !IsActiveNode(m_Instances[back - 1]))
            --back;
        if (back <= front + 1)
            break;
        std::swap(m_Instances[front], m_Instances[back - 1]);
        --back;
        ++front;
    }
    m_ActiveCount = front;
    m_ScanStart = front;
    m_Dirty = false;
    m_ActiveNodes.resize(front);
    for (size_t i = 0; i < front; ++i)
        m_ActiveNodes[i] = m_Instances[i].As<CNode>();
}

void CNodeType::LinkTreeParent()
{
    if (m_NameParts.size() < 2)
        return;
    // The parent's name is this name without its last part: a prefix of the same text.
    const CName& last = m_NameParts.back();
    // The parts are views into m_Name.text, so the pointer difference is an offset: in "A:B:C" the
    // last part starts at 4, and 4 - 1 leaves 3 characters, "A:B".
    const int32_t parentLength = static_cast<int32_t>(last.text - m_Name.text) - 1;
    CName parentName(m_Name.text, parentLength);
    const CHandle& existing = FindNodeType(parentName);
    if (existing.IsAlive())
    {
        m_TreeParent = existing;
        return;
    }
    // The prefix is not terminated where it ends, and the parent type needs a terminated text that
    // outlives it, so it is interned. Registering it links its own parent in turn, until a name of
    // one part ends the recursion.
    CName interned = InternName(m_Name.text, parentLength);
    CHandle parent = RegisterNodeType(interned.text, interned.text, nullptr, false, GetNullHandle());
    m_TreeParent = parent;
}

bool CNodeType::IsKindOf(const CNodeType* type) const
{
    if (type == nullptr)
        return false;
    for (const CNodeType* t = this; t != nullptr; t = t->m_TreeParent.As<CNodeType>())
    {
        if (t == type || t->m_DeclaredParent.Get() == type)
            return true;
    }
    return false;
}

// ---- Registry -----------------------------------------------------------------------------

CHandle RegisterNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
                         const CHandle& declaredParent)
{
    CNodeTypeRegistry& registry = Registry();
    if (name == nullptr)
        name = u"";
    if (help == nullptr)
        help = u"";
    CName key(name);
    auto it = registry.names.find(key);
    CHandle result;
    if (it != registry.names.end() && registry.slots[it->second].IsAlive())
    {
        result = registry.slots[it->second];
        result.As<CNodeType>()->Redefine(help, factory, flag, declaredParent);
    }
    else
    {
        // The type and every missing ancestor need a slot; refuse the whole name rather than
        // register it without its place in the tree.
        const uint32_t needed = 1 + CountMissingAncestors(name);
        // Checked before anything is changed: "A:B:C" with no ancestor registered needs 3 slots,
        // and with 2 free nothing is registered.
        if (registry.freeIndices.size() < needed)
        {
            PrintLog(kLogError, u"Cannot register node type %ls: all %u type slots are in use", name, kMaxNodeTypes);
            return CHandle();
        }
        // A name left by a dead type must go first, since emplace does not replace an existing key
        // and would keep the old index.
        if (it != registry.names.end())
            registry.names.erase(it);
        CNodeType* type = new CNodeType(name, help, factory, flag, declaredParent);
        const uint32_t index = registry.freeIndices.back();
        registry.freeIndices.pop_back();
        registry.names.emplace(type->GetName(), index);
        registry.slots[index] = type->GetHandle();
        result = type->GetHandle();
    }
    // Runs after a redefinition too, so a parent that was unregistered meanwhile is registered
    // again. The slot is already filled here, because linking can take further slots.
    result.As<CNodeType>()->LinkTreeParent();
    return result;
}

void UnregisterNodeType(const char16_t* name)
{
    CNodeTypeRegistry& registry = Registry();
    auto it = registry.names.find(CName(name));
    if (it == registry.names.end())
        return;
    const uint32_t index = it->second;
    CHandle keep(registry.slots[index]);
    const int64_t start = static_cast<int64_t>(GetMonotonicMicroseconds());
    // Name and index are given up before the instances are destroyed, so a lookup made during the
    // destruction no longer finds this type. The copy in keep still holds its block.
    registry.freeIndices.push_back(index);
    registry.names.erase(it);
    CNodeType* type = keep.As<CNodeType>();
    if (type == nullptr)
        return;
    const CName typeName = type->GetName();
    type->DestroyInstances();
    delete type;
    // Other holders, such as the slot and the tree parent of a child type, share this block and
    // see the type as gone from here on.
    keep.Block()->object.exchange(nullptr, std::memory_order_acq_rel);
    const int64_t elapsed = static_cast<int64_t>(GetMonotonicMicroseconds()) - start;
    if (elapsed > 1000)
        PrintLog(kLogDebug, u"Destroyed Type %ls in %u ms", typeName.ToString().c_str(),
                 static_cast<uint32_t>(elapsed / 1000));
}

uint32_t DestroyAllNodeTypes()
{
    CNodeTypeRegistry& registry = Registry();
    uint32_t count = 0;
    for (uint32_t i = 0; i < kMaxNodeTypes; ++i)
    {
        // Skipping dead slots also keeps an index that is already free from entering the free list
        // twice.
        if (!registry.slots[i].IsAlive())
            continue;
        DeleteType(registry.slots[i]);
        registry.freeIndices.push_back(i);
        ++count;
    }
    registry.names.clear();
    return count;
}

NodeTypeMap::const_iterator LookupNodeType(const CName& name)
{
    return Registry().names.find(name);
}

const NodeTypeMap& GetNodeTypeMap()
{
    return Registry().names;
}

// The answer refers to the slot itself, so it shows whatever type is registered there later; copy
// the handle to hold on to one type.
const CHandle& FindNodeType(const CName& name)
{
    CNodeTypeRegistry& registry = Registry();
    auto it = registry.names.find(name);
    if (it == registry.names.end())
        return GetNullHandle();
    return registry.slots[it->second];
}

const CHandle& GetNodeTypeSlot(uint32_t index)
{
    if (index >= kMaxNodeTypes)
        return GetNullHandle();
    return Registry().slots[index];
}

uint32_t CountNodeTypes()
{
    return static_cast<uint32_t>(Registry().names.size());
}

std::vector<CName> SplitToNames(const char16_t* text, char16_t separator)
{
    std::vector<CName> pieces;
    if (text == nullptr)
        text = u"";
    const char16_t* start = text;
    const char16_t* p = text;
    for (; *p != 0; ++p)
    {
        if (*p == separator)
        {
            // Neighbouring separators give an empty piece: "A::B" yields "A", "" and "B". The
            // pieces are not terminated, so use them with their length.
            pieces.emplace_back(start, static_cast<int32_t>(p - start));
            start = p + 1;
        }
    }
    pieces.emplace_back(start, static_cast<int32_t>(p - start));
    return pieces;
}

void RegisterBaseNodeTypes()
{
    RegisterNodeType(u"Group", u"A plain node that groups other nodes", &CreateGroupNode, false);
}
