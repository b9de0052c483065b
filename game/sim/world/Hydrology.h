#pragma once
// The water of a map, common to the three scales: the lake and river catalogues (Catalogue.h)
// turned into display clones on the owning map: lake outlines and river splines taken from the
// map's clone pools. What differs between the planet, region and local maps (their geographic
// window, the conversion into map coordinates, spacings, thresholds and pools) is answered by
// the variants. Clones are reused from their pools and disabled, never destroyed. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <memory>
#include <vector>

class CGroupClone;

/// `Component:Hydrology` (kind 94).
class CComponentHydrology : public CComponent
{
public:
    explicit CComponentHydrology(const char16_t* typeName = u"Component:Hydrology");
    ~CComponentHydrology() override;

    // ---- What each map scale answers ------------------------------------------------------
    /// Knots closer than this in the map plane are merged.
    virtual float GetPointSpacing() = 0;
    /// (longitude min, latitude min, longitude max, latitude max) of the map.
    virtual F32X4 GetMapArea() = 0;
    /// Rivers whose area diagonal is shorter are not shown (unless always visible).
    virtual float GetMinRiverLengthKm() = 0;
    /// A place (longitude, latitude) at a height to the map's display coordinates.
    virtual F32X3 ToMapPosition(const F32X2& place, float height) = 0;
    virtual bool JoinsRivers() { return false; }
    /// The pools (null when the content has none: nothing is shown).
    virtual CGroupClone* GetRiverPool() = 0;
    virtual CGroupClone* GetLakePool() = 0;
    virtual void BeginRiver() {}
    virtual void RiverBuilt(CNode* /*clone*/) {}

    /// Rebuild the lake outlines and the river splines of the owning map.
    void ShowLakes();
    void ShowRivers();

    /// The sources (z, x, y of each river's first knot) of the last river display.
    const std::vector<F32X3>& GetRiverSources() const { return m_RiverSources; }
    /// The two owned objects (the region uses the first as its distance-field work texture).
    CHandle& OwnedObject(uint32_t index) { return m_Owned[index]; }

protected:
    std::vector<F32X3> m_RiverSources;
    CHandle m_Owned[2];
};

/// `Component:Hydrology:Global`: the planet's rivers on the menu's map.
class CComponentHydrologyGlobal : public CComponentHydrology
{
public:
    CComponentHydrologyGlobal();
    float GetPointSpacing() override { return 8e-6f; }
    F32X4 GetMapArea() override;
    float GetMinRiverLengthKm() override { return 50.0f; }
    F32X3 ToMapPosition(const F32X2& place, float height) override;
    CGroupClone* GetRiverPool() override;
    CGroupClone* GetLakePool() override;
    /// On the loading state's end: builds the lake and river catalogues and shows the rivers.
    void OnEvent(uint32_t code, void* payload) override;

private:
    CHandle m_RiverPool, m_LakePool;
};
