#include "game/sim/service/ServicePray.h"
