#pragma once
// The disband component of a construction: whether the player asked for it to be taken apart,
// and how much of its material comes back when it is.
#include "game/sim/service/Components.h"

/// "Disband" (kind 5): per instance the disband flag; the "Disband" value is the share of the
/// removed material that the worker carries back.
class CComponentDisband : public CComponentService, public CInstanceDisbandFlag
{
public:
    CComponentDisband();
    ~CComponentDisband() override;

    bool IsDisbandRequested(uint16_t id) const override;
    /// Sets the instance's flag once and sends 46 (to the whole entity for 0xFFFF).
    void RequestDisband(uint16_t id);
    /// The "Disband" value (0.25 unless the node says otherwise).
    float GetDisbandShare() const;
};
