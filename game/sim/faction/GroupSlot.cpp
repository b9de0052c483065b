#include "game/sim/faction/GroupSlot.h"

#include "engine/core/MathUtil.h"
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/Tx.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/MessageLoop.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The slot's local transform; a slot that is not a transform node stands at the instance.
F32X4X4 SlotLocalMatrix(CNode& slot)
{
    if (auto* tx = dynamic_cast<CTx*>(&slot))
        return tx->TxLocalProperty().Get();
    F32X4X4 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    return identity;
}
} // namespace

CComponentGroupSlot::CComponentGroupSlot() : CComponentGroup(u"Component:Group:Slot") {}

CComponentGroupSlot::~CComponentGroupSlot()
{
    m_Definition = CHandle();
}

int32_t CComponentGroupSlot::PickVariant(uint32_t count, float r)
{
    if (count == 0)
        return -1;
    if (count == 1)
        return 0;
    // r comes from the shared table in [0, 1]; a stray value (NaN too) stays inside the list.
    const float draw = r > 0.0f ? std::min(r, 1.0f) : 0.0f;
    const float pick = (static_cast<float>(count) - kGroupSlotVariantMargin) * draw * draw;
    return std::min(static_cast<int32_t>(pick), static_cast<int32_t>(count) - 1);
}

CNode* CComponentGroupSlot::GetSlotDefinition()
{
    if (CNode* kept = m_Definition.IsNull() ? nullptr : m_Definition.As<CNode>())
        return kept;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return nullptr;
    CNode* found = owner->FindDefinition(kNoInstanceId, CName(u"Slot"), CName(), GetNullHandle(), FLT_MIN);
    m_Definition = found != nullptr ? found->GetHandle() : CHandle();
    return found;
}

bool CComponentGroupSlot::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
        DestroySlots(id);
    else if (code == kInstanceMessageWatchedDestroyed && IsMember(id, argument))
        RemoveMember(id, argument);
    const bool handled = CComponentGroup::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageCreated && id < m_Members.size())
        return CreateSlots(id);
    return handled;
}

bool CComponentGroupSlot::CreateSlots(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    CNode* definition = GetSlotDefinition();
    if (owner == nullptr || definition == nullptr)
        return true;
    const uint32_t me = owner->GetInstanceHandle(id);
    // A copy taken once: spawning runs node code that may change the definition's children.
    const std::vector<CHandle> slots = definition->GetChildren();

    CComponentLocation* own = CComponentLocation::Of(owner);
    CEntityMap* map = own != nullptr ? own->GetMap() : nullptr;
    if (map == nullptr)
        return true;
    const PlacementRecord place = own->GetPosition(id);
    F32X4X4 frame{};
    const F32X3 origin = map->PositionToRender(CMapPosition{place.x, place.y, place.height});
    const float c = std::cos(place.angle), s = std::sin(place.angle);
    frame.m[0] = c, frame.m[2] = -s;
    frame.m[5] = 1.0f;
    frame.m[8] = s, frame.m[10] = c;
    frame.m[12] = origin.x, frame.m[13] = origin.y, frame.m[14] = origin.z, frame.m[15] = 1.0f;

    for (const CHandle& handle : slots)
    {
        CNode* slot = handle.As<CNode>();
        if (slot == nullptr || slot->GetStateIndex() == kStateDisabled)
            continue;
        const int32_t variant = PickVariant(static_cast<uint32_t>(slot->GetChildCount()), DrawGameRandom());
        if (variant < 0)
            continue;
        CNode* target =
            CEntity::ResolveTypedNode(slot->GetChild(static_cast<size_t>(variant)).As<CNode>(), GetNullHandle());
        auto* targetEntity = dynamic_cast<CEntityBase*>(target);
        CComponentLocation* location = targetEntity != nullptr ? CComponentLocation::Of(targetEntity) : nullptr;
        if (location == nullptr)
            continue;

        F32X4X4 placed;
        MultiplyMatrix4x4(placed, SlotLocalMatrix(*slot), frame);
        const CMapPlacement at = map->MatrixToPlacement(placed);
        const bool required = slot->GetStateIndex() == kStateEnabled;

        // A required member stands inside the instance's own footprint: those cells are lent
        // to it, and only those are given back when it cannot stand there.
        CellList released;
        if (required)
        {
            CellList cells;
            location->GetCells(kNoInstanceId, cells, at.x, at.y, at.angle);
            for (const GridCell& cell : cells)
            {
                uint32_t* entry = own->GetOccupancyEntry(0, cell.x, cell.y);
                if (entry == nullptr || *entry != me)
                    continue;
                *entry = kNoInstanceHandle;
                released.Storage().push_back(cell);
            }
        }

        CEntityLoopGuard guard(owner);
        const uint16_t made = location->SpawnAt(at.x, at.y, at.angle, FLT_MAX, kNoInstanceHandle, me);
        if (!guard.alive || !owner->IsInstanceLive(id) || id >= m_Members.size())
            return true;
        if (made == kNoInstanceId)
        {
            if (!required)
                continue;
            for (const GridCell& cell : released)
                if (uint32_t* entry = own->GetOccupancyEntry(0, cell.x, cell.y))
                    *entry = me;
            return false;
        }
        const uint32_t member = MakeInstanceHandle(targetEntity->GetEntityTypeId(), made);
        if (!IsMember(id, member))
            AddMember(id, member);
        // A member that dies on its own (felled, eaten, withered) leaves the list: its id may
        // come back as another instance that is no member.
        if (auto* memberEntity = dynamic_cast<CEntity*>(targetEntity); memberEntity != nullptr && IsMember(id, member))
            CEntity::AddLink(memberEntity, made, owner, id);
    }
    return true;
}

void CComponentGroupSlot::DestroySlots(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const uint32_t me = owner->GetInstanceHandle(id);
    while (id < m_Members.size() && !m_Members[id].empty())
    {
        const uint32_t last = m_Members[id].back();
        CEntity* entity = ResolveInstanceEntity(last);
        const uint16_t row = HandleInstanceId(last);
        // A member that died on its own has left the list already (the watch CreateSlots sets).
        const bool ours = entity != nullptr && entity->IsInstanceLive(row) && last != me;
        if (entity != nullptr && row != kNoInstanceId)
            CEntity::RemoveLink(entity, row, owner, id);
        RemoveMember(id, last);
        // Each pass takes one entry off, so the loop ends whatever the member does.
        if (id < m_Members.size() && !m_Members[id].empty() && m_Members[id].back() == last)
            m_Members[id].pop_back();
        if (ours && entity->IsInstanceLive(row))
            entity->DestroyInstance(row, nullptr, nullptr);
    }
}
