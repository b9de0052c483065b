#pragma once
// `Component:Effect` (component kind 10): the effects (particles, sounds, flashes) that play on an
// instance. It keeps, per instance, the effect nodes playing there and a value, and a sorted list
// of the instances that have effects playing, walked each simulation step to let go of the nodes
// that finished. Which effect a moment plays is the effect definitions' business; until their
// playback exists, a request answers no node. Main thread only.
#include "engine/core/Object.h"
#include "game/entity/Component.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CName;
class CNode;


/// `Component:Effect`.
class CComponentEffect : public CComponent
{
public:
    CComponentEffect();
    ~CComponentEffect() override;

    void SetOwner(CNode* node) override;
    /// 1 sizes the rows, 3 empties them and the active list, 4 and 6 read and write the values,
    /// 8 walks the active list.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 stops every effect of the dying instance. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Playing ----------------------------------------------------------------------------
    /// Plays the instance's "Effect" definition of that name (chosen with the selector); the
    /// clone's handle, the null holder when nothing plays. With noDuration the definition's
    /// "Duration" is ignored (a "Time" or sound length still ends the effect).
    CHandle PlayEffect(uint16_t row, const CName& name, bool noDuration, float selector);
    /// The same with the definition found.
    CHandle PlayEffectDefinition(uint16_t row, CNode* definition, bool noDuration, float selector);
    /// One simulation step of the row's clones: follow a walker, advance "Time", renew an ended
    /// sound, count the duration down and let go of what ended.
    void UpdateInstance(uint16_t row);
    /// Stops a playing effect node: its State becomes "Disabled" (a dead handle is ignored).
    static void DisableEffectNode(const CHandle& node);
    /// Stops every effect of the instance and forgets its nodes.
    void StopEffects(uint16_t id);

    // ---- State ------------------------------------------------------------------------------
    /// Records a node playing on the instance and puts the instance on the active list.
    void AddEffectNode(uint16_t id, const CHandle& node);
    /// The nodes playing on the instance (an empty list for an id outside the rows).
    const std::vector<CHandle>& GetEffectNodes(uint16_t id) const;
    /// Sorted, without duplicates.
    const std::vector<uint16_t>& GetActiveList() const { return m_Active; }
    /// The walk's position in its copy of the active list, -1 when idle.
    int32_t GetCursor() const { return m_Cursor; }
    /// Puts the instance on the active list (kept sorted, once).
    void AddActive(uint16_t id);
    /// Takes the instance off the active list.
    void RemoveActive(uint16_t id);
    /// One step's walk: the instances' nodes that finished (died or were disabled) are let go,
    /// and an instance with none left leaves the list.
    void StepActive();
    CInstanceArray& GetValues() { return m_Values; }

private:
    /// Sizes the node lists to the owner's capacity, all empty.
    void SizeRows();

    std::vector<uint16_t> m_Active;
    int32_t m_Cursor = -1;
    CInstanceArray m_Values;
    std::vector<std::vector<CHandle>> m_Nodes;
};

/// The effect component of an entity, when it has one.
CComponentEffect* GetEntityEffect(CEntityBase& entity);
