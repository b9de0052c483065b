// The calendar record of a saved game as State:Game reads it (game message 4). A record that was
// read is written, and that record reads back to the same record: every correction is stable.
// Reader: game/app/StateGame.cpp
#include "engine/core/NodePath.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateGame.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace
{
CStateGame* Game()
{
    static CHandle game;
    if (!game.IsAlive())
    {
        RegisterStateBaseType();
        RegisterStateGameType();
        game = CreateNode(CName(u"State:Game"), CName(u"Game"), GetRootNode());
    }
    CStateGame* node = game.As<CStateGame>();
    if (node == nullptr)
        FuzzAbort("a State:Game node can be made");
    return node;
}

std::vector<uint8_t> Written(CStateGame* game)
{
    CVectorWriter writer;
    game->OnGameMessage(kGameMessageWrite, static_cast<CStreamWriter*>(&writer));
    if (writer.data.size() != kStateGameRecordSize)
        FuzzAbort("the calendar record is written whole");
    return writer.data;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    CStateGame* game = Game();
    CMemoryReader reader(data, size);
    game->OnGameMessage(kGameMessageRead, static_cast<CStreamReader*>(&reader));
    const std::vector<uint8_t> first = Written(game);
    CMemoryReader again(first.data(), first.size());
    game->OnGameMessage(kGameMessageRead, static_cast<CStreamReader*>(&again));
    if (Written(game) != first)
        FuzzAbort("a written calendar record reads back the same");
    // The clock runs on what was read (it stands still without a play state, but must not hang).
    game->AdvanceClock(90.0);
    FuzzForgetEvents();
    return 0;
}
