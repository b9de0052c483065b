#pragma once
// Checked casts kept for reuse. A cast kept for the last handle asked: the walks of a frame ask
// the same camera, mesh or view thousands of times. The handle held keeps its block, so an equal
// block names the same object, and a dead one answers null. And answers kept per class, for
// checks that depend on the class alone. Main thread only.
#include "engine/core/Object.h"

#include <typeinfo>
#include <utility>
#include <vector>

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

/// Answers about a dynamic class, learnt once per class: the casts and checks they stand for
/// depend only on the class, which an object keeps for its life. Main thread only; a handful of
/// classes at most, so a short list beats a map.
template <class TAnswer>
class CClassAnswers
{
public:
    const TAnswer* Find(const std::type_info* type) const
    {
        for (const auto& [seen, answer] : m_Known)
            if (seen == type)
                return &answer;
        return nullptr;
    }
    void Add(const std::type_info* type, TAnswer answer) { m_Known.emplace_back(type, std::move(answer)); }

private:
    std::vector<std::pair<const std::type_info*, TAnswer>> m_Known;
};
