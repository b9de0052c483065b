#pragma once
// The world singletons: the global entity (calendar-driven climate: the year's progress, the
// month, the sea level), the region map and the local map, and the game's global transform.
// Each singleton type keeps one node; code reaches them through the kept handles.
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"
#include "game/entity/Entity.h"

#include <cstdint>

/// The base of the map entities (`Entity:Region`, `Entity:Local`).
class CEntityMap : public CEntity
{
public:
    explicit CEntityMap(const char16_t* name) : CEntity(name) {}
};

/// `Entity:Global` (single): the world's climate state.
class CEntityGlobal : public CEntity
{
public:
    explicit CEntityGlobal(const char16_t* name);
    ~CEntityGlobal() override;

    /// The hourly sea-level update the game clock runs; nothing until the climate exists.
    void ApplySeaLevel();

    /// The year's progress (0 to 1), set by the pre-simulation.
    CPropertyF32& YearPercentProperty() { return m_YearPercent; }
    /// The current period of the year, 0 to 11.
    CPropertyU32& MonthProperty() { return m_Month; }

private:
    CPropertyF32 m_YearPercent;
    CPropertyU32 m_Month;
};

/// A rectangle of map cells: first column and row, and one past the last.
struct CCellRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

/// `Entity:Region` (single): the region map.
class CEntityRegion : public CEntityMap
{
public:
    using CEntityMap::CEntityMap;
};

/// `Entity:Local` (single): the local map.
class CEntityLocal : public CEntityMap
{
public:
    using CEntityMap::CEntityMap;

    /// The cells of the local map; empty until a map is made.
    const CCellRect& GetCellRect() const { return m_CellRect; }
    void SetCellRect(const CCellRect& rect) { m_CellRect = rect; }

private:
    CCellRect m_CellRect;
};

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
