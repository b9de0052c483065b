// A small game for the saved-game fuzz target and its seed: State:Game and two entities that keep
// instances, each with a value and a link per instance (the array classes), so that a saved game
// holds every record form the kernel writes. Header only: the seed maker and the target share it.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"

class CSavedWorldComponent : public CComponent
{
public:
    CSavedWorldComponent() : CComponent(u"SavedWorld", 30) {}
    void OnEvent(uint32_t code, void* payload) override
    {
        values.SetOwner(GetOwnerEntity());
        links.SetOwner(GetOwnerEntity());
        values.OnEvent(code, payload);
        links.OnEvent(code, payload);
    }
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord) override
    {
        return links.OnInstanceMessage(id, code, argument);
    }
    CInstanceArray values;
    CInstanceLinkArray links;
};

class CSavedWorldEntity : public CEntity
{
public:
    explicit CSavedWorldEntity(const char16_t* name, uint16_t countLimit = 32) : CEntity(name, countLimit) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        component.SetOwner(this);
    }
    void Destroy() override
    {
        component.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CSavedWorldComponent component;
};

inline CNode* MakeSavedWorldEntity(const char16_t* name)
{
    return new CSavedWorldEntity(name);
}

/// Makes the game once per process (the engine's types exist already); answers its two entities.
inline void MakeSavedGameWorld(CSavedWorldEntity*& tree, CSavedWorldEntity*& human)
{
    static CHandle treeNode;
    static CHandle humanNode;
    if (!treeNode.IsAlive() || !humanNode.IsAlive())
    {
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &MakeSavedWorldEntity, false);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeSavedWorldEntity, false);
        InstallSavedGameServices();
        CreateNode(CName(u"State:Game"), CName(u"Game"), GetRootNode());
        CHandle folder = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Entity"), GetRootNode());
        treeNode = CreateNode(CName(u"Entity:Vegetal:Tree"), CName(u"Tree"), folder);
        humanNode = CreateNode(CName(u"Entity:Human:Alive"), CName(u"Human"), folder);
        treeNode.As<CNode>()->SetState(kStateEnabled);
        humanNode.As<CNode>()->SetState(kStateEnabled);
    }
    tree = treeNode.As<CSavedWorldEntity>();
    human = humanNode.As<CSavedWorldEntity>();
}

/// A new game with a few trees (one dead again) and humans that watch them.
inline void PopulateSavedGameWorld(CSavedWorldEntity& tree, CSavedWorldEntity& human)
{
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    BroadcastEntityEvent(kGameMessageCreate, nullptr);
    for (int i = 0; i < 4; ++i)
        tree.CreateInstance(kNoInstanceHandle, 0);
    tree.DestroyInstance(1, nullptr, nullptr);
    for (uint16_t i = 0; i < 3; ++i)
    {
        const uint16_t id = human.CreateInstance(kNoInstanceHandle, 0);
        human.component.values.Set(id, 100u + i);
        human.component.links.SetLink(id, tree.GetInstanceHandle(i == 1 ? 3 : i));
    }
}
