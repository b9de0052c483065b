#pragma once
// The world singletons: the global entity (Global.h), the region map and the local map (Map.h),
// and the game's global transform. Each singleton type keeps one node; code reaches them through
// the kept handles. The local map embeds its weather (Weather.h) and masks (Mask.h).
#include "engine/nodes/transform/Tx.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Spiral.h"
#include "game/sim/world/Weather.h"

/// `Tx:Global`: a transform that places its subtree in the world's frame.
class CTxGlobal : public CTx
{
public:
    explicit CTxGlobal(const char16_t* name) : CTx(name) {}
};

/// Factories of the singletons: the kept node while it lives, else a new one that is kept.
CNode* CreateEntityGlobalNode(const char16_t* name);
CNode* CreateEntityRegionNode(const char16_t* name);
CNode* CreateEntityLocalNode(const char16_t* name);
/// The kept nodes (the null holder before the first or after it died).
const CHandle& GetEntityGlobalNode();
const CHandle& GetEntityRegionNode();
const CHandle& GetEntityLocalNode();
/// Runs the global entity's sea-level update when it lives (the game clock's hourly service).
void ApplyGlobalSeaLevel();
