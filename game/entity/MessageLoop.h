#pragma once
// The serial number of message loops (broadcasts over EntityList and loops over an entity's
// components). An entity or component that joins while loops run takes the current serial, and
// a loop skips what joined at or after its own start: what is added during a loop hears the
// next one. Main thread only.
#include <cstdint>

/// The serial of the loop started last.
extern uint64_t g_MessageLoopSerial;

/// Starts a loop; answers its serial.
inline uint64_t BeginMessageLoop()
{
    return ++g_MessageLoopSerial;
}

/// The serial a joining entity or component takes.
inline uint64_t CurrentMessageLoopSerial()
{
    return g_MessageLoopSerial;
}

class CEntityBase;

/// Marks an entity as in use by a loop on the stack: the entity's destructor clears `alive`, so
/// that a loop whose handler destroyed the entity stops without touching it again. Guards form a
/// list through the stack frames of the loops that run.
struct CEntityLoopGuard;
/// The innermost guard on the stack (null when no loop runs).
extern CEntityLoopGuard* g_EntityLoopGuardTop;

struct CEntityLoopGuard
{
    explicit CEntityLoopGuard(CEntityBase* guarded) : entity(guarded), previous(g_EntityLoopGuardTop)
    {
        g_EntityLoopGuardTop = this;
    }
    ~CEntityLoopGuard() { g_EntityLoopGuardTop = previous; }
    CEntityLoopGuard(const CEntityLoopGuard&) = delete;
    CEntityLoopGuard& operator=(const CEntityLoopGuard&) = delete;

    CEntityBase* entity;
    bool alive = true;
    CEntityLoopGuard* previous;
};

/// Called by a dying entity: every guard of it reads dead from now on.
void MarkEntityGuardsDead(const CEntityBase* entity);
