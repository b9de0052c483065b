#pragma once
// `Component:Effect` (component kind 10): the effects (smoke, glows, rot, their sounds) that play
// on the instances of its entity. An effect is a definition node found for the instance under the
// effect's name in the category "Effect"; its "Pool" (`Group:Clone`) lends a clone tagged with the
// instance handle, which is placed on the instance, given its time and sound, and enabled. Rows
// whose clones need per-step work (a duration, a sound that ends them, a moving instance) are kept
// in a sorted running list that the simulation step walks with a cursor. The "Enabled" effect
// shows on every ready, enabled and drawn instance. Clones are not saved: after a load nothing
// plays. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "game/entity/Component.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CComponent3DTx;
class CEntity;
class CName;
class CNode;
class CSound;
class CTxSound;

/// `Component:Effect`.
class CComponentEffect : public CComponent
{
public:
    /// One clone playing on a row: its node, the definition it plays and the time it has left
    /// (FLT_MAX: until its holder lets go).
    struct SRunningClone
    {
        CHandle node;
        CHandle definition;
        float remaining = 0.0f;
    };

    CComponentEffect();
    ~CComponentEffect() override;

    /// Binds the "Enabled" handles, then the component base.
    void SetOwner(CNode* node) override;
    /// 1 sizes the rows, 3 empties them and the running list, 4 reads and 6 writes the record
    /// (cursor, running list), 8 steps the running rows.
    void OnEvent(uint32_t code, void* payload) override;
    /// 44, 49 and 52 show "Enabled", 45, 48 and 53 end it, 41 ends everything of the row. True.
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
    /// Stops a playing clone: its State becomes "Disabled" (a dead handle is ignored).
    static void DisableEffectNode(const CHandle& node);
    /// Ends every effect of the row: off the running list, "Enabled" released, clones disabled.
    void StopEffects(uint16_t row);

    // ---- State ------------------------------------------------------------------------------
    /// The row's clones that the step looks after (empty outside the rows).
    const std::vector<SRunningClone>& GetRunningClones(uint16_t row) const;
    /// Rows with clones the step looks after; sorted, without duplicates.
    const std::vector<uint16_t>& GetRunningList() const { return m_Running; }
    /// The step's position in its copy of the running list, -1 outside a step.
    int32_t GetCursor() const { return m_Cursor; }
    /// The row's "Enabled" clone (the null holder when none shows).
    const CHandle& GetEnabledEffect(uint16_t row) const { return m_Enabled.Get(row); }
    /// One simulation step over the running list (what message 8 does, with its step length).
    void StepRunning();
    /// The simulation step length UpdateInstance counts with (message 8 sets it).
    float GetStepLength() const { return m_StepLength; }
    void SetStepLength(float minutes) { m_StepLength = minutes; }

private:
    /// What a step reads of the owner once rather than for every row.
    struct SStepContext
    {
        CEntity* owner = nullptr;
        CComponent3DTx* visual = nullptr;
        bool walker = false;
    };
    SStepContext MakeStepContext();
    /// UpdateInstance with the owner's parts found.
    void UpdateRow(uint16_t row, const SStepContext& context);
    /// Sizes the clone lists to the owner's capacity, all empty.
    void SizeRows();
    /// Puts the row on the running list (sorted, once).
    void AddRunning(uint16_t row);
    /// Takes the row off the running list and, when it lies after the cursor, off the step's copy.
    void RemoveRunning(uint16_t row);
    /// The instance's own transform node's matrix, else one built from its angle, scale and place.
    F32X4X4 GetInstanceTransform(uint16_t row);
    /// The sound an effect plays: the "Sound" definition found up from the effect's definition,
    /// else the one the emitter already names; null without either.
    CSound* FindEffectSound(uint16_t row, CNode* definition, CTxSound& emitter, float selector);
    /// Plays "Enabled" on a ready, enabled and drawn instance that shows none yet.
    void ShowEnabledEffect(uint16_t row);
    /// The record of events 4 and 6.
    bool ReadRecord(CStreamReader& reader);
    bool WriteRecord(CStreamWriter& writer) const;

    std::vector<uint16_t> m_Running;
    int32_t m_Cursor = -1;
    float m_StepLength = 0.0f;
    CInstanceNodeArray m_Enabled;
    std::vector<std::vector<SRunningClone>> m_Clones;
    /// The copy of the running list the step under way walks; null outside a step.
    std::vector<uint16_t>* m_StepCopy = nullptr;
    std::vector<uint16_t> m_StepBuffer;
};

/// The effect component of an entity, when it has one.
CComponentEffect* GetEntityEffect(CEntityBase& entity);
