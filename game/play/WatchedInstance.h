#pragma once
// An instance handle that the play tools keep between events (the area being edited, the group
// about to be made): instance ids are handed out again smallest first, so a handle kept past its
// instance's death would soon name another instance. The holder watches the instance and forgets
// the handle when it dies. Main thread only.
#include <cstdint>

class CWatchedInstance
{
public:
    CWatchedInstance() = default;
    /// Drops the watch, so that no death reaches a holder that is gone.
    ~CWatchedInstance();
    CWatchedInstance(const CWatchedInstance&) = delete;
    CWatchedInstance& operator=(const CWatchedInstance&) = delete;

    /// The handle, -1 when none (or when its instance died).
    uint32_t Get() const { return m_Handle; }
    /// Keeps the handle (-1: none) and moves the watch onto it. A whole-entity handle or one whose
    /// entity cannot be resolved is kept without a watch.
    void Set(uint32_t handle);
    void Forget() { Set(0xFFFFFFFFu); }

private:
    static void OnDestroyed(uint32_t code, uint32_t dying, uint32_t successor, uintptr_t user);
    void Watch(bool on);

    uint32_t m_Handle = 0xFFFFFFFFu;
    bool m_Watching = false;
};
