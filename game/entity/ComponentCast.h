#pragma once
// A cast of a component to its class that remembers its answer per class.
#include "game/entity/Component.h"

#include <cstddef>
#include <typeinfo>

/// The component as class T; null when it is null or of another class: dynamic_cast's answer.
/// The answer depends only on the component's own class, so each thread remembers it for the
/// last few classes asked about and takes the remembered offset afterwards. Walking the class
/// tree with its name comparisons cost more than the rest of a hot test over a tribe; typeid
/// is one read of the object's class record.
template <class T>
T* CastComponent(CComponent* component)
{
    struct CClassCast
    {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;
        bool fits = false;
    };
    constexpr unsigned kClasses = 4;
    static thread_local CClassCast known[kClasses];
    static thread_local unsigned next = 0;
    if (component == nullptr)
        return nullptr;
    const std::type_info* type = &typeid(*component);
    for (const CClassCast& cast : known)
        if (cast.type == type)
            return cast.fits ? reinterpret_cast<T*>(reinterpret_cast<char*>(component) + cast.offset) : nullptr;
    T* cast = dynamic_cast<T*>(component);
    known[next] = CClassCast{type, cast != nullptr ? reinterpret_cast<char*>(cast) - reinterpret_cast<char*>(component) : 0,
                             cast != nullptr};
    next = (next + 1) % kClasses;
    return cast;
}
