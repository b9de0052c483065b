#pragma once
// Casts down a class tree that remember their answer per class.
#include "game/entity/Component.h"

#include <cstddef>
#include <typeinfo>

/// The object as class T; null when it is null or of another class: dynamic_cast's answer.
/// The answer depends only on the object's own class, so each thread remembers it for the last
/// few classes asked about and takes the remembered offset afterwards. Walking the class tree
/// with its name comparisons cost more than the rest of a hot test over a tribe; typeid is one
/// read of the object's class record. TFrom must be a base that a class holds only once.
template <class T, class TFrom>
T* CastByClass(TFrom* object)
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
    if (object == nullptr)
        return nullptr;
    const std::type_info* type = &typeid(*object);
    char* const bytes = reinterpret_cast<char*>(object);
    for (const CClassCast& cast : known)
        if (cast.type == type)
            return cast.fits ? reinterpret_cast<T*>(bytes + cast.offset) : nullptr;
    T* cast = dynamic_cast<T*>(object);
    known[next] = CClassCast{type, cast != nullptr ? reinterpret_cast<char*>(cast) - bytes : 0, cast != nullptr};
    next = (next + 1) % kClasses;
    return cast;
}

/// The component as class T; null when it is null or of another class.
template <class T>
T* CastComponent(CComponent* component)
{
    return CastByClass<T>(component);
}
