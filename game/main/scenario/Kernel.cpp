// The scenario "Kernel": the entity kernel under a town's load, 200 humans and 5,000 trees of one
// species, each an instance of the species defined in the game's data.
#include "game/main/scenario/Scenario.h"

bool BuildKernelScenario()
{
    return true;
}
