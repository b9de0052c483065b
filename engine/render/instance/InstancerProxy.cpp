/*
 * Lets one object be drawn at chosen instances of another instancer, without keeping positions or
 * levels of its own. An instance node looks up its source instance's slot and registers with its
 * proxy, which records that source index against the slot it hands out. Update then filters the
 * source's level lists through that map, so the proxy's lists hold source indices, and
 * per-instance queries go to the source with the same index. Update therefore has to run after the
 * source's own split for the frame. A generation counter, raised at each reset, tells an instance
 * node that its remembered slot is stale.
 */
#include "engine/render/instance/InstancerProxy.h"

#include <algorithm>

namespace
{
constexpr uint32_t kInstancerProxySaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMessageChildren = 0x800 | kMessageNewParent;
constexpr uint32_t kMessageLoad = kMessageLoadStarted | kMessageLoadFinished;
} // namespace

// ---- Instancer:Proxy ----------------------------------------------------------------------------

CInstancerProxy::CInstancerProxy(const char16_t* name)
    : CInstancerSlots(name), m_Source(u"Instancer", u"", u"Instancer", kInstancerProxySaved, 0)
{
    // The levels are the source's: these three keep their defaults and are neither saved nor set.
    RemoveProperty(&m_LODData);
    RemoveProperty(&m_LODTransition);
    RemoveProperty(&m_LODSize);
    AddProperty(&m_Source);
}

CInstancerProxy::~CInstancerProxy()
{
    RemovePropertiesDownTo(&m_Source);
}

const std::vector<F32X4>& CInstancerProxy::Empty()
{
    // The getters return references, so the empty answer has to outlive the call.
    static const std::vector<F32X4> empty;
    return empty;
}

CInstancer* CInstancerProxy::Source() const
{
    const CHandle& target = m_Source.GetTargetNode();
    auto* source = dynamic_cast<CInstancer*>(target.Get());
    // A proxy that names itself counts as having no source; otherwise the forwarding getters, such
    // as GetPositions, would call themselves without end.
    return source != this ? source : nullptr;
}

void CInstancerProxy::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Source)
    {
        // The map is keyed by the old source's indices, which mean nothing in the new one, so all
        // registrations are dropped.
        ResetInstances();
        return;
    }
    CInstancerSlots::OnPropertyChanged(property);
}

void CInstancerProxy::CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth)
{
    // Cleared before the source is looked up, so a missing source or a failed view leaves an empty
    // result and not the previous one.
    entries.clear();
    CInstancer* source = Source();
    SInstanceCullView view;
    if (source == nullptr || !source->TakeCullView(view, drawing))
        return;
    // The source's positions, over this proxy's list.
    std::swap(source->VisibleList(level), m_Visible[level & 3]);
    // CullWith reads the source's own m_Visible, which holds this proxy's list between the two
    // swaps. The second swap must run on every path, or the source would go on drawing the proxy's
    // subset. Nothing may read either list in between.
    source->CullWith(entries, level, view, wantDepth);
    std::swap(source->VisibleList(level), m_Visible[level & 3]);
}

void CInstancerProxy::ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing)
{
    CInstancer* source = Source();
    if (source == nullptr)
        return;
    std::swap(source->VisibleList(level), m_Visible[level & 3]);
    // The qualified call skips any override in the source's class and runs the base listing on the
    // source object, over the list just swapped in.
    source->CInstancer::ListInstancesByDepth(entries, level, drawing);
    std::swap(source->VisibleList(level), m_Visible[level & 3]);
}

void CInstancerProxy::ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level)
{
    if (Source() == nullptr)
        return;
    // The key is 0 here, so no positions are needed and the proxy's own list serves without a
    // swap.
    CInstancer::ListInstances(entries, level);
}

const CHandle& CInstancerProxy::GetInstanceShape()
{
    const CHandle& own = m_InstanceShape.GetTargetNode();
    // The proxy's own shape wins while it is alive; otherwise the object drawn is the one the
    // source's InstanceShape property names.
    if (own.IsAlive())
        return own;
    CInstancer* source = Source();
    return source != nullptr ? source->InstanceShapeProperty().GetTargetNode() : GetNullHandle();
}

bool CInstancerProxy::IsSkinned()
{
    CInstancer* source = Source();
    return source != nullptr && source->IsSkinned();
}

const CHandle& CInstancerProxy::GetSkeleton()
{
    CInstancer* source = Source();
    return source != nullptr ? source->GetSkeleton() : GetNullHandle();
}

void CInstancerProxy::GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask)
{
    CInstancer* source = Source();
    if (source != nullptr)
        source->GetSlotData(index, type, maskLimit, colorMask);
    else
    {
        type = 0.0f;
        maskLimit = 1.0f;
        colorMask = F32X4{1, 1, 1, 1};
    }
}

const std::vector<F32X4>& CInstancerProxy::GetLodWeights()
{
    CInstancer* source = Source();
    return source != nullptr ? source->GetLodWeights() : Empty();
}

const std::vector<F32X4>& CInstancerProxy::GetPositions()
{
    CInstancer* source = Source();
    return source != nullptr ? source->GetPositions() : Empty();
}

const std::vector<F32X4>& CInstancerProxy::GetRotations()
{
    CInstancer* source = Source();
    return source != nullptr ? source->GetRotations() : Empty();
}

uint8_t CInstancerProxy::GetScreenId(uint32_t index)
{
    CInstancer* source = Source();
    return source != nullptr ? source->GetScreenId(index) : 255;
}

void CInstancerProxy::ResetInstances()
{
    m_SourceMap.clear();
    // Nodes registered before this point keep their old slot number; the changed generation stops
    // them from removing a slot that may since have gone to another node.
    ++m_Generation;
    ClearSlots();
}

uint32_t CInstancerProxy::AddInstance(const CHandle& instance)
{
    auto* proxy = dynamic_cast<CInstanceProxy*>(instance.Get());
    if (proxy == nullptr || !instance.IsAlive())
        return kNoSlot;
    // Both refusals come before the base call, so a node without a usable source takes no slot.
    const uint32_t s = proxy->GetSourceIndex();
    if (s == kNoSlot)
        return kNoSlot;
    const uint32_t p = CInstancerSlots::AddInstance(instance);
    // The map grows only as far as the highest source index seen. With an empty map and s = 5 it
    // gets six entries: 0 to 4 hold -1, for not proxied, and 5 holds the slot.
    if (m_SourceMap.size() < static_cast<size_t>(s) + 1)
        m_SourceMap.resize(static_cast<size_t>(s) + 1, -1);
    // If two nodes name the same source instance, the later one takes over the entry.
    m_SourceMap[s] = static_cast<int32_t>(p);
    return p;
}

void CInstancerProxy::RemoveInstance(uint32_t slot)
{
    if (slot >= m_Slots.size())
        return;
    // The source index the node registered with: its source may have moved since.
    if (auto* proxy = dynamic_cast<CInstanceProxy*>(m_Slots[slot]))
    {
        const uint32_t s = proxy->GetRegisteredSource();
        // The entry is cleared only if it still points at this slot. If slots 2 and 5 both
        // registered source 7, the entry holds 5, and removing slot 2 leaves it alone.
        if (s < m_SourceMap.size() && m_SourceMap[s] == static_cast<int32_t>(slot))
            m_SourceMap[s] = -1;
    }
    CInstancerSlots::RemoveInstance(slot);
}

int32_t CInstancerProxy::GetRigidBone(uint32_t sourceIndex)
{
    // Goes from source index to slot to node to its Bone value; -1 is the answer when any step
    // finds nothing.
    if (sourceIndex >= m_SourceMap.size() || m_SourceMap[sourceIndex] < 0)
        return -1;
    const uint32_t slot = static_cast<uint32_t>(m_SourceMap[sourceIndex]);
    auto* proxy = slot < m_Slots.size() ? dynamic_cast<CInstanceProxy*>(m_Slots[slot]) : nullptr;
    return proxy != nullptr ? proxy->BoneProperty().Get() : -1;
}

void CInstancerProxy::Update()
{
    CInstancer* source = Source();
    if (source == nullptr)
        return;
    uint32_t total = 0;
    // The scale in w starts at 0, so the published largest scale is never negative.
    F32X4 m{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
    const std::vector<F32X4>& positions = source->GetPositions();
    for (uint32_t level = 0; level < 4; ++level)
    {
        std::vector<uint32_t>& list = m_Visible[level];
        list.clear();
        for (uint32_t s : source->GetVisibleList(level))
        {
            // Keeps the source's order and level choice. If the source's list is 1, 4, 7 and only
            // 4 is mapped, this list becomes just 4. An index the source put in two lists for a
            // cross-fade stays in both and counts twice in the total.
            if (s >= m_SourceMap.size() || m_SourceMap[s] == -1)
                continue;
            list.push_back(s);
            // An index past the end of the positions is still listed but adds nothing to the
            // largest scale.
            if (s < positions.size())
            {
                const F32X4& p = positions[s];
                m = F32X4{std::max(m.x, p.x), std::max(m.y, p.y), std::max(m.z, p.z), std::max(m.w, p.w)};
            }
        }
        total += static_cast<uint32_t>(list.size());
    }
    // The published box is fixed and not fitted to the instances: corner -20000 and size 40000
    // span -20000 to 20000 on each axis.
    if (total > 0)
        PublishSplit(total, F32X3{-20000, -20000, -20000}, F32X3{40000, 40000, 40000}, m.w);
    else
        PublishSplit(0, F32X3{0, 0, 0}, F32X3{0, 0, 0}, 0.0f);
}

// ---- Instance:Proxy -----------------------------------------------------------------------------

CInstanceProxy::CInstanceProxy(const char16_t* name)
    : CNode(name), m_Instancer(u"Instancer", u"", u"Instancer:Proxy", kInstancerProxySaved, 0),
      m_Instance(u"Instance", u"", u"", kInstancerProxySaved, 0),
      m_Bone(u"Bone", -2147483647, 2147483647, -1, kInstancerProxySaved),
      m_ScreenId(u"ScreenId", 0u, UINT32_MAX, 0u, kInstancerProxySaved)
{
    AddProperties({&m_Instancer, &m_Instance, &m_Bone, &m_ScreenId});
}

CInstanceProxy::~CInstanceProxy()
{
    // Has to happen in this destructor's body: the proxy's table points at this node, and
    // RemoveInstance casts it back to CInstanceProxy, which works only while the object still has
    // that type.
    Unregister();
    RemovePropertiesDownTo(&m_Instancer);
}

uint32_t CInstanceProxy::GetSourceIndex()
{
    // The two kinds of source instance are tried in turn; a missing target or any other node type
    // gives kNoSlot.
    const CHandle& target = m_Instance.GetTargetNode();
    if (auto* tx = dynamic_cast<CTxInstance*>(target.Get()))
        return tx->GetSlot();
    if (auto* instance = dynamic_cast<CInstance*>(target.Get()))
        return instance->GetSlot();
    return kNoSlot;
}

void CInstanceProxy::Register()
{
    // Any earlier registration goes first, so a node holds at most one slot, and each early return
    // below leaves it cleanly unregistered.
    Unregister();
    if (IsDisabledGlobally())
        return;
    const CHandle proxyHandle = m_Instancer.GetTargetNode();
    auto* proxy = dynamic_cast<CInstancerProxy*>(proxyHandle.Get());
    if (proxy == nullptr || !m_Instance.GetTargetNode().IsAlive())
        return;
    const uint32_t s = GetSourceIndex();
    if (s == kNoSlot)
        return;
    // Stored apart from the live lookup because removal must clear the map entry made now, even if
    // the source instance has changed slot by then. It is undone if the proxy refuses the node.
    m_RegisteredSource = s;
    m_Slot = proxy->AddInstance(GetHandle());
    if (m_Slot == kNoSlot)
    {
        m_RegisteredSource = kNoSlot;
        return;
    }
    m_Proxy = proxyHandle;
    m_Generation = proxy->GetGeneration();
}

void CInstanceProxy::Unregister()
{
    auto* proxy = m_Proxy.IsAlive() ? dynamic_cast<CInstancerProxy*>(m_Proxy.Get()) : nullptr;
    // A proxy reset since the node registered has a new table: the stale slot is only dropped.
    if (proxy != nullptr && m_Slot != kNoSlot && proxy->GetGeneration() == m_Generation &&
        m_Slot < proxy->GetSlots().size() && proxy->GetSlots()[m_Slot] == this)
        proxy->RemoveInstance(m_Slot);
    // Cleared only after RemoveInstance, which reads the registered source from this node.
    m_Proxy = CHandle();
    m_Slot = kNoSlot;
    m_RegisteredSource = kNoSlot;
}

void CInstanceProxy::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        const uint32_t before = GetPreviousStateGlobal();
        const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
        // The base handler may destroy this node, so both states are read before it runs and the
        // handle is checked before any member is touched again.
        const CHandle self(GetHandle());
        CNode::OnPropertyChanged(property);
        if (!self.IsAlive())
            return;
        // Only moves into or out of the disabled state matter; a change between two other states
        // keeps the slot.
        if (now == kStateDisabled)
            Unregister();
        else if (before == kStateDisabled)
            Register();
        return;
    }
    if (property == &m_Instancer)
    {
        auto* held = m_Proxy.IsAlive() ? dynamic_cast<CInstancerProxy*>(m_Proxy.Get()) : nullptr;
        // Setting the proxy already held changes nothing, unless it was reset in the meantime;
        // then the generations differ and the node registers afresh.
        if (held != nullptr && m_Instancer.GetTargetNode().Get() == held && m_Slot != kNoSlot &&
            held->GetGeneration() == m_Generation)
            return;
        Register();
        return;
    }
    if (property == &m_Instance)
    {
        // A different source instance means a different map entry, so the node always registers
        // again here.
        Register();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CInstanceProxy::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() != nullptr)
        return;
    if ((message & kMessageChildren) != 0)
        BroadcastToChildren(message, sender);
    if ((message & kMessageLoad) != 0)
        SendToParent(message, sender);
}

CNode* CreateInstancerProxyNode(const char16_t* name)
{
    return new CInstancerProxy(name);
}

CNode* CreateInstanceProxyNode(const char16_t* name)
{
    return new CInstanceProxy(name);
}
