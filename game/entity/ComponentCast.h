#pragma once
// Casts down a class tree that remember their answer per class.
#include "game/entity/Component.h"

#include <cstddef>
#include <cstdint>
#include <typeinfo>

/// The object as class T; null when it is null or of another class: dynamic_cast's answer.
/// The answer depends only on the object's own class, so each thread remembers it in a small
/// table indexed by the class record and takes the remembered offset afterwards. Walking the
/// class tree with its name comparisons cost more than the rest of a hot test over a tribe;
/// typeid is one read of the object's class record. Two classes sharing a slot only cost each
/// other the walk. TFrom must be a base that a class holds only once.
template <class T, class TFrom>
T* CastByClass(TFrom* object)
{
    struct CClassCast
    {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;
        bool fits = false;
    };
    constexpr std::uintptr_t kSlots = 16;
    static thread_local CClassCast known[kSlots];
    if (object == nullptr)
        return nullptr;
    const std::type_info* type = &typeid(*object);
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(type);
    CClassCast& slot = known[((key >> 4) ^ (key >> 9)) % kSlots];
    char* const bytes = reinterpret_cast<char*>(object);
    if (slot.type == type)
        return slot.fits ? reinterpret_cast<T*>(bytes + slot.offset) : nullptr;
    T* cast = dynamic_cast<T*>(object);
    slot = CClassCast{type, cast != nullptr ? reinterpret_cast<char*>(cast) - bytes : 0, cast != nullptr};
    return cast;
}

/// The component as class T; null when it is null or of another class.
template <class T>
T* CastComponent(CComponent* component)
{
    return CastByClass<T>(component);
}
