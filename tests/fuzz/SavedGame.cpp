// A whole "Save.game" as the loader reads it: the header, the game states' records, the entity
// table and every entity's record. Whatever the input, the load ends without a crash; a save that
// loads writes a save that loads again and writes the same bytes.
// Reader: game/app/SavedGame.cpp
// Reader: game/entity/StreamForms.cpp
#include "game/app/SavedGame.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/SavedGameWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    CSavedWorldEntity* tree = nullptr;
    CSavedWorldEntity* human = nullptr;
    MakeSavedGameWorld(tree, human);
    if (tree == nullptr || human == nullptr)
        FuzzAbort("the saved-game world can be made");
    if (LoadSavedGameBytes(data, size))
    {
        CVectorWriter first;
        if (!WriteSavedGame(first))
            FuzzAbort("a loaded game can be saved");
        if (!LoadSavedGameBytes(first.data.data(), first.data.size()))
            FuzzAbort("a save of a loaded game loads");
        CVectorWriter second;
        WriteSavedGame(second);
        if (second.data != first.data)
            FuzzAbort("a loaded save writes the same bytes again");
    }
    FuzzForgetEvents();
    return 0;
}
