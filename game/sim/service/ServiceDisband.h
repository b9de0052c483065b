#pragma once
// The disband component: the player's mark that an instance (a construction, a work group, a
// task, an area, a herd) is to be taken apart or given up, the service the disband work occupies,
// and the "Disband" controls of the panels that set and clear the mark. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>
#include <vector>

class CNode;

/// The share of the removed material a worker carries back unless the node says otherwise.
inline constexpr float kDefaultDisbandShare = 0.25f;
/// What a requester's effective Fitness adds to the score, times this (this much without one).
inline constexpr float kDisbandFitnessScore = 6.0f;

/// "Disband" (kind 5): per instance the disband flag (one byte) beside the service's occupants;
/// the "Disband" value is the share of the removed material that the worker carries back. Its
/// record is the occupants, then the flags, each a compressed byte array.
class CComponentDisband : public CComponentService, public CInstanceDisbandFlag
{
public:
    CComponentDisband();
    ~CComponentDisband() override;

    /// 1 sizes the flags to "CountLimit" (all clear), 3 empties them, 6 writes and 4 reads them
    /// after the service's occupants; 56 to 58 keep the entity's "Disband" control, 59 from it
    /// marks the tasks of an owner.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 and 41 clear the instance's flag, 47 (the request withdrawn) too; 42 sets it again for
    /// an instance whose constitution is being removed; then the service's. 56 to 59 keep the
    /// instance's "Disband" control, and only that.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Usable while the instance lives, is not disabled and its disbanding was asked for: the
    /// disband work finds its places through this, and takes them apart whatever state their
    /// constitution is in.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service's score plus 6 x the requester's effective Fitness (plus 6 without one): the
    /// fit are sent to take things apart.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// Any number of workers may take a thing apart.
    bool HasFreePlace(uint16_t) override { return true; }

    bool IsDisbandRequested(uint16_t id) const override;
    /// Sets the instance's flag once and sends 46 (to the whole entity for 0xFFFF, which sets no
    /// flag). Asking again for a flagged instance does nothing.
    void RequestDisband(uint16_t id);
    /// Clears the instance's flag and sends 47; nothing for an instance that was not flagged.
    void CancelDisband(uint16_t id);
    /// The "Disband" value: 0.25 unless the node says otherwise; 0 for a value that is not above
    /// 0 (nothing comes back).
    float GetDisbandShare() const;
    /// Marks every live, unmarked instance whose owner (the one a task was made for) is the
    /// handle, in id order, each with its 46. Only task and order entities have owners so.
    void DisbandTasksOf(uint32_t ownerHandle);
    /// Whether the instance's panel may offer the control: a task the player's faction owns (or
    /// any other instance), live and not disabled, and of no faction or the player's.
    bool MayShowControl(uint16_t id);

    const std::vector<uint8_t>& GetFlags() const { return m_Flags; }

private:
    void SetFlag(uint16_t id, bool on);
    /// Whether the instance lives and is not disabled.
    bool IsEnabledInstance(uint16_t id) const;
    /// The "Disband" child of a panel, with its click callback taken off; null when none.
    static CNode* TakeControl(CNode* panel);
    void ShowEntityControl(CNode* panel);
    void ShowInstanceControl(uint16_t id, CNode* panel);

    std::vector<uint8_t> m_Flags;
};
