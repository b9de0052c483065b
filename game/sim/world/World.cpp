/*
 * Keeps the handles of the three world singletons and places a transform on the region map. Each
 * factory hands its handle to MakeSingleInstance, and the getters and ApplyGlobalSeaLevel read the
 * same handles, so the result of a typed getter needs a null check. In CTxGlobal a change of
 * latitude or longitude goes through RegionGeoToCell to a cell, which becomes the position's x and
 * y.
 */
#include "game/sim/world/World.h"

#include <cmath>

#include <cfloat>

namespace
{
CHandle g_EntityGlobal;
CHandle g_EntityRegion;
CHandle g_EntityLocal;
}

CNode* CreateEntityGlobalNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityGlobal>(g_EntityGlobal, name);
}

CNode* CreateEntityRegionNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityRegion>(g_EntityRegion, name);
}

CNode* CreateEntityLocalNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityLocal>(g_EntityLocal, name);
}

const CHandle& GetEntityGlobalNode()
{
    return g_EntityGlobal;
}

const CHandle& GetEntityRegionNode()
{
    return g_EntityRegion;
}

const CHandle& GetEntityLocalNode()
{
    return g_EntityLocal;
}

CEntityGlobal* GetEntityGlobal()
{
    return g_EntityGlobal.As<CEntityGlobal>();
}

CEntityLocal* GetEntityLocal()
{
    return g_EntityLocal.As<CEntityLocal>();
}

CEntityRegion* GetEntityRegion()
{
    return g_EntityRegion.As<CEntityRegion>();
}

void ApplyGlobalSeaLevel()
{
    if (CEntityGlobal* global = g_EntityGlobal.As<CEntityGlobal>())
        global->ApplySeaLevel();
}

bool RegionGeoToCell(CEntityRegion& region, float longitude, float latitude, F32X2& cell)
{
    // Written even when the result is false, so a caller must check the result before using the
    // cell.
    cell = region.GeoToCell(longitude, latitude);
    // A place the planet cannot convert (no planet yet, a broken radius) leaves callers where they were.
    return std::isfinite(cell.x) && std::isfinite(cell.y);
}

// ---- Tx:Global ----------------------------------------------------------------------------------

CTxGlobal::CTxGlobal(const char16_t* name)
    : CTx(name), m_Latitude(u"Latitude", -FLT_MAX, FLT_MAX, 0.0f,
                            PropertyFlagCopied | PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_Longitude(u"Longitude", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagSaved | PropertyFlagAcceptsValues)
{
    // Placed by the map, never by a parent transform nor by a position from the file.
    RemoveProperty(&ParentProperty());
    PositionProperty().ClearFlags(PropertyFlagSaved);
    PositionGlobalProperty().ClearFlags(PropertyFlagSaved);
    AddProperties({&m_Latitude, &m_Longitude});
}

CTxGlobal::~CTxGlobal()
{
    RemovePropertiesDownTo(&m_Latitude);
}

void CTxGlobal::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Latitude && property != &m_Longitude)
    {
        // The Position notification sent below also lands here if it comes back, so it does not
        // start another conversion.
        CTx::OnPropertyChanged(property);
        return;
    }
    CEntityRegion* region = GetEntityRegion();
    F32X2 cell{0.0f, 0.0f};
    if (region == nullptr || !RegionGeoToCell(*region, m_Longitude.Get(), m_Latitude.Get(), cell))
        return;
    // Only x and y are replaced and z is kept; writing the stored value lets one notification
    // cover both coordinates.
    F32X3& position = PositionProperty().GetStored();
    position.x = cell.x;
    position.y = cell.y;
    PositionProperty().NotifyChanged();
}
