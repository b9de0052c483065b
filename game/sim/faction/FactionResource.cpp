#include "game/sim/faction/FactionResource.h"
