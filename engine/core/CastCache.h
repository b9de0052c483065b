#pragma once
// A checked cast kept for the last handle asked: the walks of a frame ask the same camera, mesh or
// view thousands of times. The handle held keeps its block, so an equal block names the same
// object, and a dead one answers null. Main thread only.
#include "engine/core/Object.h"

template <class T>
class CCastCache
{
public:
    T* Get(const CHandle& handle)
    {
        if (!(handle == m_Seen))
        {
            m_Seen = handle;
            m_Cast = dynamic_cast<T*>(handle.Get());
        }
        return handle.IsAlive() ? m_Cast : nullptr;
    }

private:
    CHandle m_Seen;
    T* m_Cast = nullptr;
};
