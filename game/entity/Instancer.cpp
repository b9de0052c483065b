#include "game/entity/Instancer.h"

#include "engine/core/TypePasses.h"
#include "game/entity/Entity.h"

#include <algorithm>

namespace
{
/// The component kind of `3D:Entity`.
constexpr uint32_t kEntityVisualKind = 8;

/// Every entity instancer, in creation order; dead ones leave on destruction.
std::vector<CInstancerEntity*>& LiveInstancers()
{
    static std::vector<CInstancerEntity*> s_Instancers;
    return s_Instancers;
}
} // namespace

CInstancerSlotOwner* FindInstancerSlotOwner(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    if (entity == nullptr)
        return nullptr;
    CComponent* visual = entity->GetComponentOfKind(kEntityVisualKind);
    return visual != nullptr ? visual->GetInstancerSlotOwner() : nullptr;
}

CInstancerEntity::CInstancerEntity(const char16_t* name) : CInstancer(name)
{
    LiveInstancers().push_back(this);
}

CInstancerEntity::~CInstancerEntity()
{
    std::vector<CInstancerEntity*>& live = LiveInstancers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

uint32_t CInstancerEntity::AddSlot(uint32_t owner)
{
    const uint32_t slot = static_cast<uint32_t>(m_Owners.size());
    m_Owners.push_back(owner);
    // The engine arrays may have been emptied apart from the owners (ClearInstances): keep the
    // three the same length so that a slot index is valid in all of them.
    m_Positions.resize(slot, F32X4{1, 1, 1, 1});
    m_Rotations.resize(slot, F32X4{0, 0, 0, 1});
    m_Positions.push_back(F32X4{1, 1, 1, 1});
    m_Rotations.push_back(F32X4{0, 0, 0, 1});
    return slot;
}

void CInstancerEntity::RemoveSlot(uint32_t slot)
{
    const uint32_t n = static_cast<uint32_t>(m_Owners.size());
    if (slot >= n)
        return;
    const uint32_t last = n - 1;
    if (slot != last)
    {
        const uint32_t moved = m_Owners[last];
        m_Owners[slot] = moved;
        if (last < m_Positions.size() && slot < m_Positions.size())
            m_Positions[slot] = m_Positions[last];
        if (last < m_Rotations.size() && slot < m_Rotations.size())
            m_Rotations[slot] = m_Rotations[last];
        if (CInstancerSlotOwner* owner = FindInstancerSlotOwner(moved))
            owner->OnSlotMoved(HandleInstanceId(moved), static_cast<int32_t>(slot));
    }
    m_Owners.pop_back();
    if (m_Positions.size() > last)
        m_Positions.resize(last);
    if (m_Rotations.size() > last)
        m_Rotations.resize(last);
    if (m_LodWeights.size() > last)
    {
        if (slot != last)
            m_LodWeights[slot] = m_LodWeights[last];
        m_LodWeights.resize(last);
    }
    // The lists were split before the removal and may be drawn before the next split. Mending
    // only a trailing n - 1 left the freed slot listed (drawn with the moved instance twice) and
    // any other n - 1 entry past the end. Short lists are remapped entry by entry at once; long
    // ones would make every removal cost the whole list (a turn of the camera hides thousands),
    // so they are split again before anything draws them.
    if (m_ListsStale)
        return;
    size_t listed = 0;
    for (const std::vector<uint32_t>& list : m_Visible)
        listed += list.size();
    if (listed > kEagerRemapLimit)
    {
        m_ListsStale = true;
        return;
    }
    for (uint32_t level = 0; level < 4; ++level)
    {
        std::vector<uint32_t>& list = m_Visible[level];
        size_t kept = 0;
        for (uint32_t entry : list)
        {
            if (entry == slot || entry >= n)
                continue;
            list[kept++] = entry == last ? slot : entry;
        }
        m_VisibleTotal -= std::min<uint32_t>(m_VisibleTotal, static_cast<uint32_t>(list.size() - kept));
        list.resize(kept);
    }
}

void CInstancerEntity::GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask)
{
    type = 0.0f;
    maskLimit = 1.0f;
    colorMask = F32X4{1, 1, 1, 1};
    if (index >= m_Owners.size())
        return;
    const uint32_t owner = m_Owners[index];
    if (const CInstancerSlotOwner* visual = FindInstancerSlotOwner(owner))
        visual->GetSlotLook(HandleInstanceId(owner), type, maskLimit, colorMask);
}

void CInstancerEntity::ResetInstances()
{
    // The owners must not keep indices into a table that is gone.
    const std::vector<uint32_t> owners = std::move(m_Owners);
    m_Owners.clear();
    m_ListsStale = false;
    ClearInstances();
    for (uint32_t owner : owners)
        if (CInstancerSlotOwner* visual = FindInstancerSlotOwner(owner))
            visual->OnSlotMoved(HandleInstanceId(owner), -1);
}

void CInstancerEntity::CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth)
{
    MendLists();
    CInstancer::CullInstances(entries, level, drawing, wantDepth);
}

void CInstancerEntity::ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing)
{
    MendLists();
    CInstancer::ListInstancesByDepth(entries, level, drawing);
}

void CInstancerEntity::ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level)
{
    MendLists();
    CInstancer::ListInstances(entries, level);
}

void CInstancerEntity::MendLists()
{
    if (m_ListsStale)
        SortByLod();
}

void CInstancerEntity::SortByLod()
{
    m_ListsStale = false;
    CInstancer::SortByLod(
        static_cast<uint32_t>(m_Owners.size()), [](uint32_t) { return true; }, true);
}

std::vector<CHandle> CInstancerEntity::GetLiveInstancers()
{
    std::vector<CHandle> handles;
    handles.reserve(LiveInstancers().size());
    for (CInstancerEntity* instancer : LiveInstancers())
        handles.push_back(instancer->GetHandle());
    return handles;
}

void RunEntityInstancerPass()
{
    // The type is looked up once; a type registered again later is a new one, found anew.
    static CHandle s_Type;
    if (!s_Type.IsAlive())
        s_Type = FindNodeType(CName(u"Instancer:Entity"));
    auto* type = s_Type.As<CNodeType>();
    if (type == nullptr)
        return;
    WalkTypeInstances(type, [](CNode* node) {
        if (auto* instancer = PassNodeAs<CInstancerEntity>(node))
            instancer->SortByLod();
    });
}

const CHandle& GetCachedCameraNode(const CNode& view, CHandle& kept)
{
    if (!kept.IsAlive())
        kept = view.FindChild(CName(u"Camera"));
    return kept;
}
