#pragma once
// The entity base: an entity node is one kind of thing of the game (a species, a behaviour, a
// task, the player ...) whose instances it keeps itself. Every entity hears the game messages
// (GameMessages.h) from the moment its type has made it until it is destroyed.
// Main thread only.
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "game/entity/GameMessages.h"

/// The base of every `Entity:` node type.
class CEntity : public CNode, public CGameEntityHandler
{
public:
    explicit CEntity(const char16_t* name);
    ~CEntity() override;

    /// Joins the game-message broadcast once the registry has typed the node.
    void OnCreate() override;
    /// Leaves the broadcast before the subtree goes, so no message reaches a half-destroyed entity.
    void Destroy() override;

    /// The entity's share of a game message (codes of EGameMessage); nothing in the base.
    void OnEntityEvent(uint32_t code, void* argument) override;

    /// Whether the entity is in the broadcast list now.
    bool IsListed() const { return m_Listed; }

private:
    void Unlist();

    bool m_Listed = false;
};

/// The handle kept for the single-instance type whose class is TNode.
template <class TNode>
CHandle& GetKeptNodeHandle()
{
    static CHandle kept;
    return kept;
}

/// A single-instance factory for a class that stands behind one type only.
template <class TNode>
CNode* CreateKeptNode(const char16_t* name)
{
    return MakeSingleInstance<TNode>(GetKeptNodeHandle<TNode>(), name);
}

/// A factory that makes a new node on every call.
template <class TNode>
CNode* CreateNewNode(const char16_t* name)
{
    return new TNode(name);
}
