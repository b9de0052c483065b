#include "game/entity/GameMessages.h"

#include <cstddef>

namespace
{
GameStateMessageSender g_StateSender = nullptr;
std::vector<CGameEntityEntry> g_Entities;
/// Nesting depth of broadcasts: a handler may send a message of its own.
int g_BroadcastDepth = 0;

void SendToEntity(size_t index, uint32_t code, void* argument)
{
    if (index >= g_Entities.size())
        return;
    // A counted copy: the handler may unregister or destroy the entity.
    CHandle node = g_Entities[index].node;
    CGameEntityHandler* handler = g_Entities[index].handler;
    if (handler != nullptr && node.IsAlive())
        handler->OnEntityEvent(code, argument);
}
}

void SetGameStateMessageSender(GameStateMessageSender sender)
{
    g_StateSender = sender;
}

void SendGameMessage(uint32_t code, void* argument)
{
    ++g_BroadcastDepth;
    if (g_StateSender != nullptr)
        g_StateSender(code, argument);
    const size_t count = g_Entities.size();
    if (code == kGameMessageClear)
    {
        for (size_t i = count; i-- > 0;)
            SendToEntity(i, code, argument);
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
            SendToEntity(i, code, argument);
    }
    --g_BroadcastDepth;
}

void RegisterGameEntity(const CHandle& node, CGameEntityHandler* handler)
{
    g_Entities.push_back({node, handler});
}

bool UnregisterGameEntity(const CHandle& node)
{
    for (CGameEntityEntry& entry : g_Entities)
    {
        if (!entry.node.IsNull() && entry.node == node)
        {
            entry.node.Release();
            entry.handler = nullptr;
            return true;
        }
    }
    return false;
}

bool CompactGameEntities()
{
    if (g_BroadcastDepth != 0)
        return false;
    std::erase_if(g_Entities, [](const CGameEntityEntry& entry) {
        return entry.handler == nullptr || !entry.node.IsAlive();
    });
    return true;
}

std::vector<CGameEntityEntry>& GetRegisteredGameEntities()
{
    return g_Entities;
}

void ClearGameEntities()
{
    g_Entities.clear();
}
