#pragma once
// The thought list of people: the person's panel lists, in its "Thought" pool, the thoughts whose
// value is above their display threshold. Main thread only.
#include "game/entity/Component.h"
#include "game/entity/GameMessages.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>

class CComponentTrait;
class CGroupClone;

/// The saved-game version the thoughts of people are written from.
inline constexpr uint32_t kThoughtVersion = 160;
/// The message that lists one trait entry of the instance (argument: its index in the row,
/// second: the panel).
inline constexpr uint32_t kThoughtMessageEntry = 60;

/// What the thought pool of a panel shows last: the person, and the key and value of the entry
/// whose row was bound last.
struct CThoughtListRecord
{
    CHandle pool;
    uint32_t instance = kNoInstanceHandle;
    uint32_t key = kNoInstanceHandle;
    float value = 0.0f;
};
/// The record of a pool the thought list filled; null for any other node.
const CThoughtListRecord* FindThoughtListRecord(const CNode& pool);

/// "Thought" (kind 43): lists the owner's thoughts in the panel. No data per instance and no
/// record of its own; the thoughts themselves are the entries of the owner's Trait component.
class CComponentThought final : public CComponent
{
public:
    CComponentThought();

    /// 56 and 58: every entry of the instance in order (as 60), then the rows this pass left
    /// untouched are let go. 60: one entry, shown while its value is above the thought's
    /// "UIThreshold" ("Hidden" thoughts and other traits never). 57: every row let go. True.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

private:
    /// The owner's traits, looked up each time: the owner may gain or lose them.
    CComponentTrait* Traits() const;
    /// Lists entry n of the instance in the pool.
    void ListEntry(uint16_t id, uint32_t n, CGroupClone& pool, CNode* panel);
};
