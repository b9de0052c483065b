#pragma once
// Components that an entity class holds as members: they join the entity when its node is made
// (their properties move onto the node, so node files set them on the entity) and leave it when
// the node goes. Main thread only.
#include "game/entity/EntityBase.h"

#include <initializer_list>
#include <iterator>
#include <vector>

/// Attaches the components in order, their properties added to the entity.
inline void AttachEmbeddedComponents(CEntityBase& entity, std::initializer_list<CComponent*> components)
{
    for (CComponent* component : components)
    {
        if (component->GetOwner() == &entity)
            continue;
        for (CProperty* property : component->GetProperties())
            entity.AddProperty(property);
        component->SetOwner(&entity);
    }
}

/// Detaches the components last first, taking their properties back.
inline void DetachEmbeddedComponents(CEntityBase& entity, std::initializer_list<CComponent*> components)
{
    for (auto at = std::rbegin(components); at != std::rend(components); ++at)
    {
        CComponent* component = *at;
        if (component->GetOwner() == &entity)
            component->SetOwner(nullptr);
        // Also after the owner forgot it: the properties must not outlive their component.
        const std::vector<CProperty*>& properties = component->GetProperties();
        for (auto property = properties.rbegin(); property != properties.rend(); ++property)
            entity.RemoveProperty(*property);
    }
}
