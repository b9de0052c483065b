#include "game/sim/work/Hunt.h"
