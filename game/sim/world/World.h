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

/// `Tx:Global`: a transform placed on the region map by latitude and longitude; its Position
/// follows them (and is not saved with the node), and it has no Parent of its own.
class CTxGlobal : public CTx
{
public:
    explicit CTxGlobal(const char16_t* name);
    ~CTxGlobal() override;
    /// Latitude or Longitude: the region map's cell into Position.x and .y; else the transform's.
    void OnPropertyChanged(CProperty* property) override;

    CPropertyF32& LatitudeProperty() { return m_Latitude; }
    CPropertyF32& LongitudeProperty() { return m_Longitude; }

private:
    CPropertyF32 m_Latitude;
    CPropertyF32 m_Longitude;
};

/// A place (longitude, latitude) to the region map's cell coordinates; false when the region
/// map cannot convert it.
bool RegionGeoToCell(CEntityRegion& region, float longitude, float latitude, F32X2& cell);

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
