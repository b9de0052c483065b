/*
 * Delivers a numbered game message synchronously to the game states, then to the entity list, then
 * to the registered listeners, walking the last two backwards for code 3. Handlers may send
 * further messages or change the listener list in mid-walk, so listeners are addressed by index
 * and unregistering empties an entry in place. The states and the application are reached through
 * installed function pointers, each with a fallback while it is null. The tick switches and the
 * saved-game read status are plain globals that entities and components consult.
 */
#include "game/entity/GameMessages.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityBase.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/MessageLoop.h"

#include <algorithm>
#include <cstddef>

namespace
{
GameStateMessageSender g_StateSender = nullptr;
CurrentStateIdSource g_CurrentStateSource = nullptr;
GameStateSlotSource g_SlotSource = nullptr;
GameRandomSource g_RandomSource = nullptr;
GameTipShower g_TipShower = nullptr;
GameMessageBoxShower g_MessageBoxShower = nullptr;

std::vector<CGameEntityEntry> g_Listeners;
/// Nesting depth of broadcasts: a handler may send a message of its own.
int g_BroadcastDepth = 0;

constexpr std::array<uint8_t, kTickSwitchCount> AllTickSwitchesOn()
{
    std::array<uint8_t, kTickSwitchCount> table{};
    table.fill(1);
    return table;
}

uint32_t g_ReadVersion = 0;
// Stays set through later successful records until it is cleared explicitly, so one damaged record
// is enough to mark the whole read.
bool g_ReadFailed = false;

void SendToListener(size_t index, uint32_t code, void* payload)
{
    // Tested at every call because a handler may clear the list: if the third of five listeners
    // does so, indices 3 and 4 end here.
    if (index >= g_Listeners.size())
        return;
    // Copied out before the call: a handler that registers another listener can make the vector
    // reallocate, and a reference to the entry would then dangle.
    CHandle node = g_Listeners[index].node;
    CGameEntityHandler* handler = g_Listeners[index].handler;
    if (handler != nullptr && node.IsAlive())
        handler->OnEntityEvent(code, payload);
}

/// The walk in one direction, fixed when compiled: the step and the reads ahead test nothing
/// but the list's end.
template <bool Reverse>
void WalkEntityList(uint32_t code, void* payload, uint64_t serial)
{
    // The cursor follows the list through whatever the handlers add or remove: what joins
    // meanwhile waits for the next message (its join serial says so), what leaves is no longer
    // there when the cursor gets to it.
    CEntityListCursor cursor(Reverse);
    while (true)
    {
        // Reading ahead: the entities lie apart in memory, and without it each waits in turn.
        if (CEntityBase* ahead = cursor.Ahead<Reverse>(16))
            ahead->PrefetchForMessage(0);
        if (CEntityBase* ahead = cursor.Ahead<Reverse>(8))
            ahead->PrefetchForMessage(1);
        if (CEntityBase* ahead = cursor.Ahead<Reverse>(4))
            ahead->PrefetchForMessage(2);
        CEntityBase* entity = cursor.Next<Reverse>();
        if (entity == nullptr)
            break;
        // Strictly less: with serial 12, an entity that joined at 11 is called and one that joined
        // at 12 is passed over.
        if (entity->GetListJoinSerial() < serial)
            entity->OnEvent(code, payload, kNoInstanceHandle);
    }
}

void BroadcastToEntities(uint32_t code, void* payload)
{
    const uint64_t serial = BeginMessageLoop();
    if (code == kGameMessageClear)
        WalkEntityList<true>(code, payload, serial);
    else
        WalkEntityList<false>(code, payload, serial);
}
}

uint64_t g_MessageLoopSerial = 0;
// Constant-initialized, so the switches already read as on while other globals are still being
// constructed.
constinit std::array<uint8_t, kTickSwitchCount> g_TickSwitchTable = AllTickSwitchesOn();
uint32_t g_TickSwitchesOff = 0;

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
    // The cast turns -1 into 0xFFFFFFFF, so having no current state counts as running; id 7 itself
    // gives false and id 8 gives true.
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
    // The type must be checked before the static_cast below, which verifies nothing itself.
    if (seed == nullptr || seed->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(seed)->Get();
}

void SetGameRandomSource(GameRandomSource source)
{
    g_RandomSource = source;
}

float DrawGameRandom()
{
    return g_RandomSource != nullptr ? g_RandomSource() : 0.0f;
}

void SetGameTipShower(GameTipShower shower)
{
    g_TipShower = shower;
}

void ShowGameTip(const char16_t* textNodePath)
{
    if (g_TipShower != nullptr && textNodePath != nullptr)
        g_TipShower(textNodePath);
}

void SetGameMessageBoxShower(GameMessageBoxShower shower)
{
    g_MessageBoxShower = shower;
}

void ShowGameMessageBoxOfNode(const char16_t* acceptEvent, const char16_t* textNodePath)
{
    // A missing event name does not suppress the box, whereas a missing text path does.
    if (g_MessageBoxShower != nullptr && textNodePath != nullptr)
        g_MessageBoxShower(acceptEvent != nullptr ? acceptEvent : u"", textNodePath);
}

void BroadcastToGameStates(uint32_t code, void* payload)
{
    if (g_StateSender != nullptr)
        g_StateSender(code, payload);
}

void BroadcastEntityEvent(uint32_t code, void* payload)
{
    // While this is above zero CompactGameEntities refuses to erase, since that would shift
    // entries under the indices used below.
    ++g_BroadcastDepth;
    BroadcastToGameStates(code, payload);
    BroadcastToEntities(code, payload);
    // Taken after the states and entities have run, so a listener they register still hears this
    // message; one registered by a listener lies past the count and waits.
    const size_t count = g_Listeners.size();
    if (code == kGameMessageClear)
    {
        // The test comes before the decrement, so the unsigned index never wraps within the body:
        // a count of 3 visits 2, 1, 0 and a count of 0 visits nothing.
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

void SetTickSwitch(uint32_t kind, bool on)
{
    if (kind >= kTickSwitchCount)
        return;
    const uint8_t value = on ? 1 : 0;
    // Repeated calls must not move the counter: switching a kind off twice would otherwise count
    // 2, and switching it on once would leave 1 with every switch on.
    if (g_TickSwitchTable[kind] == value)
        return;
    g_TickSwitchTable[kind] = value;
    if (on)
        --g_TickSwitchesOff;
    else
        ++g_TickSwitchesOff;
}

void ResetTickSwitches()
{
    g_TickSwitchTable.fill(1);
    g_TickSwitchesOff = 0;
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
        // Only the first match is emptied, so a node registered twice needs two calls; a null
        // handle matches nothing.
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
    // Entries whose node died without being unregistered go as well, not just the emptied ones.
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
