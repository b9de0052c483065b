/*
 * Gives scene nodes numbered slots in an instancer's table and recycles those nodes through a
 * pool. A CTxInstance takes a slot when it leaves the disabled state, writes its position, scale
 * and rotation there whenever its global matrix changes, and frees the slot when disabled again.
 * CGroupInstance hands out disabled children for reuse and creates a new one only when it finds
 * none. A held slot keeps its number, because freed slots are left empty and refilled instead of
 * closing the gap.
 */
#include "engine/render/instance/InstancerSlots.h"

#include "engine/core/Event.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"
#include "engine/render/shape/Shape.h"

#include <cmath>

namespace
{
constexpr uint32_t kInstancerSlotsSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kInstancerSlotsEpsilon = 1.1920929e-7f;

bool OnCreateEvent(CEventPayload*, void* userData)
{
    CNode* node = static_cast<CNode*>(static_cast<CObject*>(userData));
    // The node must have a live handle before the pool is asked to create children under it.
    CHandle keep(node->GetHandle());
    if (!keep.IsAlive())
        return false;
    if (auto* pool = dynamic_cast<CGroupInstance*>(node))
        pool->AcquireInstance(0);
    return true;
}
} // namespace

F32X4 InstanceRotationOf(const F32X4X4& global)
{
    // Works on a copy with each of the three axis rows brought to length 1, since a quaternion can
    // hold rotation but not scale. The small constant keeps a row of zeros from dividing by zero;
    // such a row stays zero.
    F32X4X4 rows = global;
    for (int r = 0; r < 3; ++r)
    {
        float* row = &rows.m[4 * r];
        const float inverse =
            1.0f / (std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]) + kInstancerSlotsEpsilon);
        row[0] *= inverse;
        row[1] *= inverse;
        row[2] *= inverse;
    }
    F32X4 q;
    QuaternionFromMatrix(q, rows);
    return q;
}

// ---- CInstancerSlots ----------------------------------------------------------------------------

CInstancerSlots::CInstancerSlots(const char16_t* name) : CInstancer(name) {}

CInstancerSlots::~CInstancerSlots() = default;

// Relies on every slot below m_LowestFree being taken. The lowest free slot is reused first, and
// the table grows only when there is none. The table stores a bare pointer, so a node has to leave
// its slot before it dies.
uint32_t CInstancerSlots::AddInstance(const CHandle& instance)
{
    const uint32_t n = static_cast<uint32_t>(m_Slots.size());
    uint32_t slot;
    if (m_LowestFree < n)
    {
        slot = m_LowestFree;
        // Everything below is taken, so the search for the next gap starts just above. With slots
        // A, empty, C, empty the new node gets 1 and the mark moves to 3. In a full table it ends
        // at n, which makes the next call append.
        uint32_t next = slot + 1;
        while (next < n && m_Slots[next] != nullptr)
            ++next;
        m_LowestFree = next;
    }
    else
    {
        slot = n;
        m_Slots.push_back(nullptr);
        m_LowestFree = n + 1;
        // The arrays grow together with the table. A reused slot keeps the placement of its last
        // holder until the new one writes its own.
        ResizeInstanceArrays(n + 1);
    }
    m_Slots[slot] = instance.As<CNode>();
    return slot;
}

void CInstancerSlots::RemoveInstance(uint32_t slot)
{
    // A slot the table never handed out (kNoSlot among them) would index past it.
    if (slot >= m_Slots.size())
        return;
    // The mark only moves down here, which keeps it at the lowest gap. Freeing slot 2 while it
    // stands at 5 makes 2 the next slot handed out.
    if (slot < m_LowestFree)
        m_LowestFree = slot;
    // The table does not shrink, since other nodes still hold their numbers. Readers must
    // therefore expect null entries.
    m_Slots[slot] = nullptr;
}

void CInstancerSlots::ResizeInstanceArrays(uint32_t count)
{
    // New entries start at the origin with scale 1 in the fourth component, and with the identity
    // rotation. Entries that already exist keep their values.
    m_Positions.resize(count, F32X4{0, 0, 0, 1});
    m_Rotations.resize(count, F32X4{0, 0, 0, 1});
}

// The nodes are not told and may still hold their old numbers. That is why LeaveSlot compares the
// slot's content with itself before freeing it.
void CInstancerSlots::ClearSlots()
{
    m_Slots.clear();
    // No slot index is below this value, so the next AddInstance appends, starting at slot 0.
    m_LowestFree = kNoSlot;
    ClearInstances();
}

void CInstancerSlots::SortSlotsByLod()
{
    // The callback reads the table through this bare pointer, so slots must not be added while the
    // sort runs. Empty slots are reported as absent.
    const CNode* const* slots = m_Slots.data();
    SortByLod(static_cast<uint32_t>(m_Slots.size()), [slots](uint32_t i) { return slots[i] != nullptr; });
}

// ---- Instancer:Tx -------------------------------------------------------------------------------

void CInstancerTx::GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask)
{
    // Bad indices, empty slots and nodes of another class share the defaults below: type 0, mask
    // limit 1, white mask.
    auto* instance = index < m_Slots.size() ? dynamic_cast<CTxInstance*>(m_Slots[index]) : nullptr;
    type = instance != nullptr ? instance->type : 0.0f;
    maskLimit = instance != nullptr ? instance->maskLimit : 1.0f;
    colorMask = instance != nullptr ? instance->colorMask : F32X4{1, 1, 1, 1};
}

uint8_t CInstancerTx::GetScreenId(uint32_t index)
{
    auto* instance = index < m_Slots.size() ? dynamic_cast<CTxInstance*>(m_Slots[index]) : nullptr;
    return instance != nullptr ? instance->screenId : 255;
}

int32_t CInstancerTx::GetRigidBone(uint32_t index)
{
    auto* instance = index < m_Slots.size() ? dynamic_cast<CTxInstance*>(m_Slots[index]) : nullptr;
    return instance != nullptr ? instance->rigidBone : -1;
}

void CInstancerTx::ResetInstances()
{
    // Only the skinning resources go; the slots and their nodes remain.
    ReleaseSkinning();
}

// ---- Tx:Instance --------------------------------------------------------------------------------

CTxInstance::CTxInstance(const char16_t* name) : CTx(name)
{
    // Adds to the mask set by the base class, so that the messages it already asks for keep
    // arriving.
    m_ParentProperty.SetMessageMask(m_ParentProperty.GetMessageMask() | kMessageTouched);
    // A new node starts out disabled: it holds no slot yet, and the pool sees it as free to hand
    // out.
    m_StateProperty.SetIndex(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
}

CTxInstance::~CTxInstance()
{
    // Without this the table would keep a pointer to a destroyed node.
    LeaveSlot();
}

CInstancerSlots* CTxInstance::LiveInstancer() const
{
    return m_Instancer.IsAlive() ? dynamic_cast<CInstancerSlots*>(m_Instancer.Get()) : nullptr;
}

// Unlike CInstance, the node keeps m_Instancer here, so enabling it again registers with the same
// instancer.
void CTxInstance::LeaveSlot()
{
    if (m_Slot == kNoSlot)
        return;
    CInstancerSlots* instancer = LiveInstancer();
    // The slot is freed only when it still holds this node.
    if (instancer != nullptr && m_Slot < instancer->GetSlots().size() && instancer->GetSlots()[m_Slot] == this)
        instancer->RemoveInstance(m_Slot);
    m_Slot = kNoSlot;
}

void CTxInstance::Register()
{
    CInstancerSlots* instancer = LiveInstancer();
    // Both a missing instancer and a slot already held end the call, so repeated calls cannot take
    // a second slot.
    if (instancer == nullptr || m_Slot != kNoSlot)
        return;
    m_Slot = instancer->AddInstance(GetHandle());
    WritePlacement();
}

void CTxInstance::WritePlacement()
{
    CInstancerSlots* instancer = LiveInstancer();
    // The slot number may be older than a ClearSlots that emptied the arrays, so it is checked
    // against their present size.
    if (instancer == nullptr || m_Slot == kNoSlot || m_Slot >= instancer->GetPositions().size())
        return;
    const F32X4X4& global = m_TxGlobalProperty.Get();
    // The length of the first row stands for the whole scale, while InstanceRotationOf removes the
    // length of each row.
    const float scale = std::sqrt(global.m[0] * global.m[0] + global.m[1] * global.m[1] + global.m[2] * global.m[2]) +
                        kInstancerSlotsEpsilon;
    instancer->Positions()[m_Slot] = F32X4{global.m[12], global.m[13], global.m[14], scale};
    instancer->Rotations()[m_Slot] = InstanceRotationOf(global);
}

bool CTxInstance::SetInstancer(const CHandle& instancer)
{
    // Returns false when nothing changes. Liveness is compared as well as the pointer, so a handle
    // that has died does not pass for a live one.
    if (instancer.Get() == m_Instancer.Get() && instancer.IsAlive() == m_Instancer.IsAlive())
        return false;
    // Must come before the assignment, because LeaveSlot finds the old table through m_Instancer.
    LeaveSlot();
    m_Instancer = instancer;
    // A disabled node only remembers the instancer; OnPropertyChanged takes the slot once it is
    // enabled.
    if (dynamic_cast<CInstancerSlots*>(instancer.Get()) != nullptr && !IsDisabledGlobally())
        Register();
    return true;
}

// Replaces all children with copies of the asset's children; the asset node itself is not copied.
// A dead asset leaves the node without children.
void CTxInstance::SetAsset(const CHandle& asset)
{
    m_Asset = asset;
    const CHandle self(GetHandle());
    // Counts down because each destroyed child shortens the list. Destroying one may also take
    // this node with it, hence the check through self.
    for (size_t i = GetChildCount(); i-- > 0;)
    {
        CHandle child = GetChild(i);
        if (CNode* node = child.As<CNode>())
            node->Destroy();
        if (!self.IsAlive())
            return;
    }
    CNode* source = asset.As<CNode>();
    if (!asset.IsAlive() || source == nullptr)
        return;
    const CHandle cloneType = FindNodeType(CName(u"Clone"));
    // Pairs a source node with the copy that is to become its parent, so deep trees need no
    // recursion. Children are pushed last to first and so come off in their original order: for A
    // and B, A and everything below it is made before B.
    std::vector<std::pair<CHandle, CHandle>> stack;
    for (size_t i = source->GetChildCount(); i-- > 0;)
        stack.emplace_back(source->GetChild(i), self);
    while (!stack.empty())
    {
        // The pair is copied out, since pop_back destroys the entry.
        auto [from, parent] = stack.back();
        stack.pop_back();
        CNode* node = from.As<CNode>();
        if (!from.IsAlive() || node == nullptr || !parent.IsAlive() || node->GetNodeType() == nullptr)
            continue;
        CHandle copy = CreateNode(node->GetNodeType()->GetName(), node->GetNameKey(), parent);
        CNode* made = copy.As<CNode>();
        if (made == nullptr)
            continue;
        made->CopyProperties(from, 0);
        // A node of the Clone kind is copied with its properties, but its children are not
        // followed.
        if (cloneType.IsAlive() && node->IsKindOf(cloneType))
            continue;
        for (size_t i = node->GetChildCount(); i-- > 0;)
            stack.emplace_back(node->GetChild(i), copy);
    }
}

void CTxInstance::OnPropertyChanged(CProperty* property)
{
    if (property != &m_StateGlobalProperty)
    {
        CTx::OnPropertyChanged(property);
        return;
    }
    const uint32_t before = GetPreviousStateGlobal();
    const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
    const CHandle self(GetHandle());
    // The slot is held while the base class handles either change: on disabling it is freed
    // afterwards, on enabling it is taken beforehand. The base call may destroy this node, so self
    // is checked before any member is touched again.
    if (now == kStateDisabled)
    {
        CTx::OnPropertyChanged(property);
        if (!self.IsAlive())
            return;
        LeaveSlot();
    }
    else if (before == kStateDisabled)
    {
        Register();
        CTx::OnPropertyChanged(property);
        if (!self.IsAlive())
            return;
    }
    else
    {
        // A change between two states other than disabled affects neither the slot nor the pool,
        // so the parent gets no message.
        CTx::OnPropertyChanged(property);
        return;
    }
    // The null link marks this as a direct call from a child. CGroupInstance::HandleMessage tests
    // for that and may move its cursor back.
    if (CNode* parent = GetParent())
        parent->HandleMessage(kMessageStateGlobal, self, GetNullHandle());
}

void CTxInstance::OnPropertyDirty(CProperty* property)
{
    CTx::OnPropertyDirty(property);
    // Nodes without a slot stop here, so waiting pool members do not have their global matrix
    // fetched on every change.
    if (property == &m_TxGlobalProperty && m_Slot != kNoSlot)
        WritePlacement();
}

bool CTxInstance::IntersectRay(float& distance, int32_t&, F32X3& point, F32X3& normal, const F32X3& origin,
                               const F32X3& direction, uint32_t)
{
    auto* instancer = m_Instancer.IsAlive() ? dynamic_cast<CInstancer*>(m_Instancer.Get()) : nullptr;
    if (instancer == nullptr)
        return false;
    // The instancer's one shape serves all its instances, so the node has none of its own to test.
    // Without a shape the ray misses.
    auto* shape = dynamic_cast<CShape*>(instancer->InstanceShapeProperty().GetTargetNode().Get());
    return shape != nullptr && shape->IntersectRay(distance, point, normal, origin, direction);
}

// ---- Group:Instance -----------------------------------------------------------------------------

CGroupInstance::CGroupInstance(const char16_t* name)
    : CClearableGroup(name), m_Asset(u"Asset", u"", u"Group:File:Asset", kInstancerSlotsSaved, 0),
      m_Instancer(u"Instancer", u"", u"Instancer", kInstancerSlotsSaved, 0),
      m_Create(u"Create", u"Switch:Prev", &OnCreateEvent)
{
    // Create lacks the saved flag that the other two properties carry: it triggers an action and
    // has no state to store.
    m_Create.SetFlags(PropertyFlagCopied | PropertyFlagAcceptsValues);
    AddProperties({&m_Asset, &m_Instancer, &m_Create});
}

CGroupInstance::~CGroupInstance()
{
    RemovePropertiesDownTo(&m_Asset);
}

void CGroupInstance::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageStateGlobal && link.Get() == nullptr)
    {
        CNode* child = sender.As<CNode>();
        if (sender.IsAlive() && child != nullptr && child->GetParent() == this)
        {
            const int32_t index = FindChildIndex(child->GetNameKey());
            // Keeps the rule that no disabled child lies before the cursor. With the cursor at 5,
            // a message from child 2 moves it to 2. A child that was just enabled does so too,
            // which costs only a few extra steps in the next search.
            if (index >= 0 && static_cast<uint32_t>(index) < m_Cursor)
                m_Cursor = static_cast<uint32_t>(index);
        }
        return;
    }
    CClearableGroup::HandleMessage(message, sender, link);
}

void CGroupInstance::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

bool CGroupInstance::DestroyAllChildren()
{
    const CHandle self(GetHandle());
    for (size_t i = GetChildCount(); i-- > 0;)
    {
        CHandle child = GetChild(i);
        if (CNode* node = child.As<CNode>())
            node->Destroy();
        if (!self.IsAlive())
            return true;
    }
    // Reached only while the group is still alive; with no children left the search starts at 0
    // again.
    m_Cursor = 0;
    return true;
}

// Returns the first disabled child from the cursor on, or makes one. The child comes back still
// disabled and the cursor stays on it, so a caller must enable it before asking again, or the same
// child is returned.
CHandle CGroupInstance::AcquireInstance(uint32_t reserve)
{
    static_cast<void>(reserve); // the children vector is the node base's and grows as it needs
    const std::vector<CHandle>& children = GetChildren();
    const CHandle instancer = m_Instancer.GetTargetNode();
    for (size_t i = m_Cursor; i < children.size(); ++i)
    {
        CNode* child = children[i].As<CNode>();
        if (children[i].IsAlive() && child != nullptr && child->GetStateIndex() == kStateDisabled)
        {
            m_Cursor = static_cast<uint32_t>(i);
            CHandle result = children[i];
            // A reused child gets the current instancer but keeps the subtree it was built with;
            // the Asset property is read only for new children.
            if (instancer.IsAlive())
                if (auto* tx = dynamic_cast<CTxInstance*>(child))
                    tx->SetInstancer(instancer);
            return result;
        }
        m_Cursor = static_cast<uint32_t>(i + 1);
    }
    // Numbers are unique while the pool only grows; a taken number (a child renamed or added
    // from a file) is skipped.
    uint32_t number = static_cast<uint32_t>(children.size());
    // Starts at the child count: with 3 children and the name for 3 already taken, the new child
    // gets 4.
    while (FindChildIndex(GetNumberName(number)) >= 0)
        ++number;
    CHandle made = CreateNode(CName(u"Tx:Instance"), GetNumberName(number), GetHandle());
    auto* tx = dynamic_cast<CTxInstance*>(made.Get());
    if (tx == nullptr)
        return made;
    const CHandle asset = m_Asset.GetTargetNode();
    if (asset.IsAlive())
    {
        tx->SetAsset(asset);
        // Both with notification, so that the copied subtree takes the disabled global state.
        tx->StateProperty().SetIndex(kStatePaused);
        tx->StateProperty().SetIndex(kStateDisabled);
    }
    // Set after the short change to paused above. Until now the node had no instancer, so that
    // change took no slot.
    if (instancer.IsAlive())
        tx->SetInstancer(instancer);
    return made;
}

void CGroupInstance::ReleaseInstance(const CHandle& pool, const CHandle& instance)
{
    auto* group = dynamic_cast<CGroupInstance*>(pool.Get());
    auto* member = instance.As<CNode>();
    // Only a live, direct child of this pool is accepted; anything else is ignored.
    if (group == nullptr || !instance.IsAlive() || member == nullptr || member->GetParent() != group)
        return;
    const int32_t index = group->FindChildIndex(member->GetNameKey());
    if (index < 0)
        return;
    // Done before the state change, which may run other code. It also covers children that are not
    // CTxInstance and would not report back themselves.
    if (static_cast<uint32_t>(index) < group->m_Cursor)
        group->m_Cursor = static_cast<uint32_t>(index);
    if (member->GetStateIndex() != kStateDisabled)
        member->SetState(kStateDisabled);
}

// Returns every child to the pool without destroying it, so that later calls to AcquireInstance
// can reuse them.
void CGroupInstance::DisableAll()
{
    const CHandle self(GetHandle());
    // The count is read anew at each step because a state change may alter the list.
    for (size_t i = 0; i < GetChildCount(); ++i)
    {
        CHandle child = GetChild(i);
        CNode* node = child.As<CNode>();
        if (node != nullptr && node->GetStateIndex() != kStateDisabled)
            node->SetState(kStateDisabled);
        if (!self.IsAlive())
            return;
    }
    m_Cursor = 0;
}

CNode* CreateTxInstanceNode(const char16_t* name)
{
    return new CTxInstance(name);
}

CNode* CreateGroupInstanceNode(const char16_t* name)
{
    return new CGroupInstance(name);
}

CNode* CreateInstancerTxNode(const char16_t* name)
{
    return new CInstancerTx(name);
}
