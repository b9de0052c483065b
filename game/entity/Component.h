#pragma once
// Components: the parts an entity kind is made of (a service, a storage, a tool attribute ...).
// A component object belongs to an entity while attached; node files give an entity its
// components through child nodes of the `Component:` node types, each of which holds one
// component object by value.
#include "engine/core/Node.h"

#include <cstdint>

class CEntity;

/// The base of every component object.
class CComponent
{
public:
    /// The type name is a constant text ("Rest", "Storage" ...); the kind is the component kind.
    CComponent(const char16_t* typeName, uint32_t kind) : m_TypeName(typeName), m_Kind(kind) {}
    virtual ~CComponent() = default;
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    const char16_t* GetTypeName() const { return m_TypeName; }
    uint32_t GetKind() const { return m_Kind; }
    /// The entity the component is attached to; null while detached.
    CEntity* GetOwner() const { return m_Owner; }
    void SetOwner(CEntity* owner) { m_Owner = owner; }

private:
    const char16_t* m_TypeName;
    uint32_t m_Kind;
    CEntity* m_Owner = nullptr;
};

/// The node class of every `Component:` node type.
class CComponentNode : public CNode
{
public:
    explicit CComponentNode(const char16_t* name) : CNode(name) {}
    /// The component object the node holds.
    virtual CComponent& GetComponent() = 0;
};

/// A component node fixed to one component class, held by value.
template <class TComponent>
class TComponentNode final : public CComponentNode
{
public:
    template <class... TArgs>
    explicit TComponentNode(const char16_t* name, TArgs&&... args)
        : CComponentNode(name), m_Component(static_cast<TArgs&&>(args)...)
    {
    }
    TComponent& GetComponent() override { return m_Component; }

private:
    TComponent m_Component;
};
