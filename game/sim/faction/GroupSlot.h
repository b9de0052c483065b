#pragma once
// The group that fills itself: an instance of a building or a tree creates the members its
// "Slot" definition names (a hearth, a door, a fruiting branch ...), each at its own offset and
// turn from the instance, and they die with it. Main thread only.
#include "engine/core/Object.h"
#include "game/sim/faction/Group.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CNode;

/// Variants are drawn by r^2 x (m - this): the square favours the first ones and the margin keeps
/// r = 1 inside the list.
inline constexpr float kGroupSlotVariantMargin = 0.00001f;

/// "Component:Group:Slot" (kind 39, category 38). The "Slot" definition is a node whose children
/// are the slots: transform nodes whose `State` says ignored (Disabled), required (Enabled) or
/// optional (Paused), whose `TxLocal` places the slot in the instance's frame, and whose children
/// are `Reference` nodes naming the entities the slot may hold. Its record is the group's.
class CComponentGroupSlot : public CComponentGroup, public CInstanceSlotMembers
{
public:
    CComponentGroupSlot();
    ~CComponentGroupSlot() override;

    /// Its own kind; the category stays the group's, so that whoever asks an entity for its group
    /// component (the category entry) finds it.
    uint32_t GetKind() const override { return kComponentKindGroupSlot; }

    /// 40 creates the slots' members (false refuses the instance when a required one cannot be
    /// spawned), each watched; 41 destroys every member, the last first, before the group's own
    /// handling; 61 (a watched member died on its own) takes it off the list.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The entity's "Slot" definition, looked up again when the kept one is missing or gone;
    /// null when the entity has none.
    CNode* GetSlotDefinition();

    const std::vector<uint32_t>* GetSlotMembers(uint16_t id) const override { return GetMembers(id); }

    /// The variant a draw r picks among m: none for 0, the first for 1, else trunc((m - margin) r^2).
    static int32_t PickVariant(uint32_t count, float r);

private:
    bool CreateSlots(uint16_t id);
    void DestroySlots(uint16_t id);

    CHandle m_Definition;
};
