// The family header compiles on its own; the node classes live in one file each beside it.
#include "engine/nodes/spatial/Spatial.h"
