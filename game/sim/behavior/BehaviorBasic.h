#pragma once
// The behaviours the think step itself needs: standing (the looped "Stand" sequence for a while),
// waiting, and dying (`Entity:Behavior:Destroy`: move aside, play the death's sequence, then let
// the row go for good with its successor), and the starters that find or create them on an
// actor's stack and run them. Main thread only.
#include "game/sim/behavior/Actor.h"

#include <cstdint>

class CBehavior;
class CEntity;

/// Stands for `duration` game minutes (request key 0); waits with the zero record when no stand
/// can be made. The behaviour status.
uint8_t StartStandBehavior(CBehavior& stand, CEntity& actor, uint16_t row, float duration, uint8_t flag);
/// Waits with the record under the record's key; 4 when no wait can be made. The zero record
/// waits at once and answers 0 while it is issued again.
uint8_t StartWaitBehavior(CBehavior& wait, CEntity& actor, uint16_t row, const CWaitRecord& record);
/// The request key of a wait record: a x 1000 + b x 2000 + c x 3000 + d, each part a saturated
/// unsigned 64-bit value, d counted as 0 when it is FLT_MAX.
uint64_t MakeWaitKey(const CWaitRecord& record);
