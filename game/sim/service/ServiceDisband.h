#pragma once
// The disband component of a construction: whether the player asked for it to be taken apart,
// and how much of its material comes back when it is. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>
#include <vector>

/// The share of the removed material a worker carries back unless the node says otherwise.
inline constexpr float kDefaultDisbandShare = 0.25f;

/// "Disband" (kind 5): per instance the disband flag (one byte); the "Disband" value is the share
/// of the removed material that the worker carries back. The flags are not part of the saved
/// record: an instance being taken down keeps its constitution in the removing state, and the
/// flag is set again from it after a load.
class CComponentDisband : public CComponentService, public CInstanceDisbandFlag
{
public:
    CComponentDisband();
    ~CComponentDisband() override;

    /// 1 and 4 size the flags to "CountLimit" (all clear), 3 empties them; then the service's.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 and 41 clear the instance's flag, 47 (the request withdrawn) too; 42 sets it again for
    /// an instance whose constitution is being removed; then the service's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Usable while the instance lives and its disbanding was asked for: the disband work takes
    /// it apart whatever state its constitution is in.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }

    bool IsDisbandRequested(uint16_t id) const override;
    /// Sets the instance's flag once and sends 46 (to the whole entity for 0xFFFF, which sets no
    /// flag). Asking again for a flagged instance does nothing.
    void RequestDisband(uint16_t id);
    /// Clears the instance's flag and sends 47; nothing for an instance that was not flagged.
    void CancelDisband(uint16_t id);
    /// The "Disband" value: 0.25 unless the node says otherwise; 0 for a value that is not above
    /// 0 (nothing comes back).
    float GetDisbandShare() const;

    const std::vector<uint8_t>& GetFlags() const { return m_Flags; }

private:
    void SetFlag(uint16_t id, bool on);

    std::vector<uint8_t> m_Flags;
};
