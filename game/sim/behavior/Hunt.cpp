#include "game/sim/behavior/Hunt.h"

