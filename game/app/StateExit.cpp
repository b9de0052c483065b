/*
 * Runs the last state before the program ends: entering it may save the game, and its begin event
 * empties the world and posts the success answer. The save comes before EnterCommon because only
 * EnterCommon subscribes the state to that event, so the world is still whole when it is written.
 */
#include "game/app/StateExit.h"

#include "engine/core/Event.h"
#include "engine/core/NodeType.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateGameCreate.h"

#include <string_view>

namespace
{
CHandle g_StateExitNode;
}

CStateExit::CStateExit(const char16_t* name) : CState(name) {}

CStateExit::~CStateExit() = default;

void CStateExit::Enter(const CHandle& previous)
{
    CHandle self(GetHandle());
    // Only a game left through the in-game menu is saved; the main menu has no game to keep.
    const CHandle& inGameMenu = GetStateTableEntry(kStateIdMenuInGame);
    // The null and alive tests keep an empty previous state from matching an empty table slot.
    if (!previous.IsNull() && previous.IsAlive() && previous == inGameMenu && GetAutosaveSetting() != 0)
        SaveGame(self, kAutosaveName);
    if (!self.IsAlive())
        return;
    EnterCommon(previous);
}

void CStateExit::OnEvent(CEventPayload* event, const char16_t* name)
{
    CHandle self(GetHandle());
    CState::OnEvent(event, name);
    if (!self.IsAlive() || name == nullptr || std::u16string_view(name) != kStateBeginEvent)
        return;
    // The world is cleared before success is posted.
    SendGameMessage(kGameMessageClear, nullptr);
    PostEvent(kStateSuccessEvent, 0.0);
}

CNode* CreateStateExitNode(const char16_t* name)
{
    return MakeSingleInstance<CStateExit>(g_StateExitNode, name);
}

const CHandle& GetStateExitNode()
{
    return g_StateExitNode;
}

void RegisterStateExitType()
{
    RegisterNodeType(u"State:Exit", u"", &CreateStateExitNode, true);
}

void UnregisterStateExitType()
{
    UnregisterNodeType(u"State:Exit");
}
