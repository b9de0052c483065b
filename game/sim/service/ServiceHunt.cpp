#include "game/sim/service/ServiceHunt.h"
