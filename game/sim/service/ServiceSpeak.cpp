#include "game/sim/service/ServiceSpeak.h"
