#include "game/entity/GameMessages.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityBase.h"
#include "game/entity/MessageLoop.h"

#include <algorithm>
#include <cstddef>

namespace
{
GameStateMessageSender g_StateSender = nullptr;
CurrentStateIdSource g_CurrentStateSource = nullptr;
GameStateSlotSource g_SlotSource = nullptr;

std::vector<CGameEntityEntry> g_Listeners;
/// Nesting depth of broadcasts: a handler may send a message of its own.
int g_BroadcastDepth = 0;

uint8_t g_TickSwitches[kTickSwitchCount];
bool g_TickSwitchesSet = false;

uint32_t g_ReadVersion = 0;
bool g_ReadFailed = false;

void SendToListener(size_t index, uint32_t code, void* payload)
{
    if (index >= g_Listeners.size())
        return;
    CHandle node = g_Listeners[index].node;
    CGameEntityHandler* handler = g_Listeners[index].handler;
    if (handler != nullptr && node.IsAlive())
        handler->OnEntityEvent(code, payload);
}

/// Where a broadcast stands in EntityList: the key of the last entity it reached, so that it can
/// find its place again when a handler changed the list.
struct CListCursor
{
    uint32_t kind;
    CName path;
};

/// Whether the entity sorts before the key (the list's order).
bool EntityBeforeKey(CEntityBase& entity, const CListCursor& key)
{
    const uint32_t kind = entity.GetKind();
    if (kind != key.kind)
        return kind < key.kind;
    return entity.GetPathKey().Compare(key.path) < 0;
}

bool KeyBeforeEntity(const CListCursor& key, CEntityBase& entity)
{
    const uint32_t kind = entity.GetKind();
    if (kind != key.kind)
        return key.kind < kind;
    return key.path.Compare(entity.GetPathKey()) < 0;
}

/// The first position whose entity sorts after the key.
size_t UpperBound(const std::vector<CHandle>& list, const CListCursor& key)
{
    size_t low = 0;
    size_t high = list.size();
    while (low < high)
    {
        const size_t mid = (low + high) / 2;
        CEntityBase* entity = list[mid].As<CEntityBase>();
        if (entity != nullptr && !KeyBeforeEntity(key, *entity))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

/// The first position whose entity does not sort before the key.
size_t LowerBound(const std::vector<CHandle>& list, const CListCursor& key)
{
    size_t low = 0;
    size_t high = list.size();
    while (low < high)
    {
        const size_t mid = (low + high) / 2;
        CEntityBase* entity = list[mid].As<CEntityBase>();
        if (entity != nullptr && EntityBeforeKey(*entity, key))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void BroadcastToEntities(uint32_t code, void* payload)
{
    const std::vector<CHandle>& list = GetEntityList();
    const uint64_t serial = BeginMessageLoop();
    uint64_t generation = GetEntityListGeneration();
    const bool reverse = code == kGameMessageClear;
    // The count is taken once: what joins later waits for the next message (its join serial
    // says so), what leaves is no longer in the list when the cursor gets there.
    size_t position = reverse ? list.size() : 0;
    while (true)
    {
        if (reverse ? position == 0 : position >= list.size())
            break;
        const size_t index = reverse ? position - 1 : position;
        CEntityBase* entity = list[index].As<CEntityBase>();
        if (entity == nullptr)
        {
            position = reverse ? position - 1 : position + 1;
            continue;
        }
        const CListCursor key{entity->GetKind(), entity->GetPathKey()};
        if (entity->GetListJoinSerial() < serial)
            entity->OnEvent(code, payload, kNoInstanceHandle);
        // The entity may be gone now; only the key is read from here on.
        if (GetEntityListGeneration() == generation)
            position = reverse ? position - 1 : position + 1;
        else
        {
            generation = GetEntityListGeneration();
            position = reverse ? LowerBound(list, key) : UpperBound(list, key);
        }
    }
}
}

uint64_t g_MessageLoopSerial = 0;

void SetGameStateMessageSender(GameStateMessageSender sender)
{
    g_StateSender = sender;
}

void SetCurrentStateIdSource(CurrentStateIdSource source)
{
    g_CurrentStateSource = source;
}

void SetGameStateSlotSource(GameStateSlotSource source)
{
    g_SlotSource = source;
}

int32_t QueryCurrentStateId()
{
    return g_CurrentStateSource != nullptr ? g_CurrentStateSource() : -1;
}

bool IsGameRunningState()
{
    return static_cast<uint32_t>(QueryCurrentStateId()) > static_cast<uint32_t>(kGameStateSlotGame);
}

CHandle GetGameStateSlot(int32_t slot)
{
    if (g_SlotSource == nullptr || slot < 0 || slot >= kGameStateSlotCount)
        return CHandle();
    return g_SlotSource(slot);
}

uint32_t GetGameSeed()
{
    CHandle game = GetGameStateSlot(kGameStateSlotGame);
    CNode* node = game.As<CNode>();
    if (node == nullptr)
        return 0;
    CProperty* seed = node->FindProperty(CName(u"Seed")).As<CProperty>();
    if (seed == nullptr || seed->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(seed)->Get();
}

void BroadcastToGameStates(uint32_t code, void* payload)
{
    if (g_StateSender != nullptr)
        g_StateSender(code, payload);
}

void BroadcastEntityEvent(uint32_t code, void* payload)
{
    ++g_BroadcastDepth;
    BroadcastToGameStates(code, payload);
    BroadcastToEntities(code, payload);
    const size_t count = g_Listeners.size();
    if (code == kGameMessageClear)
    {
        for (size_t i = count; i-- > 0;)
            SendToListener(i, code, payload);
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
            SendToListener(i, code, payload);
    }
    --g_BroadcastDepth;
}

bool IsTickSwitchOn(uint32_t kind)
{
    if (kind >= kTickSwitchCount)
        return true;
    return !g_TickSwitchesSet || g_TickSwitches[kind] != 0;
}

void SetTickSwitch(uint32_t kind, bool on)
{
    if (kind >= kTickSwitchCount)
        return;
    if (!g_TickSwitchesSet)
        ResetTickSwitches();
    g_TickSwitches[kind] = on ? 1 : 0;
}

void ResetTickSwitches()
{
    std::fill(std::begin(g_TickSwitches), std::end(g_TickSwitches), uint8_t{1});
    g_TickSwitchesSet = true;
}

void SetSavedGameReadVersion(uint32_t version)
{
    g_ReadVersion = version;
}

uint32_t GetSavedGameReadVersion()
{
    return g_ReadVersion;
}

void ReportSavedGameReadFailure()
{
    g_ReadFailed = true;
}

void ClearSavedGameReadFailure()
{
    g_ReadFailed = false;
}

bool HasSavedGameReadFailed()
{
    return g_ReadFailed;
}

void RegisterGameEntity(const CHandle& node, CGameEntityHandler* handler)
{
    g_Listeners.push_back({node, handler});
}

bool UnregisterGameEntity(const CHandle& node)
{
    for (CGameEntityEntry& entry : g_Listeners)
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
    std::erase_if(g_Listeners,
                  [](const CGameEntityEntry& entry) { return entry.handler == nullptr || !entry.node.IsAlive(); });
    return true;
}

std::vector<CGameEntityEntry>& GetRegisteredGameEntities()
{
    return g_Listeners;
}

void ClearGameEntities()
{
    g_Listeners.clear();
}
