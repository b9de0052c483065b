#include "engine/nodes/spatial/Spatial.h"

#include <cfloat>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}
