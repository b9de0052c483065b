#pragma once
// The region map's landmarks, water and weather: the map-scale answers of the three bases
// (Landmark.h, Hydrology.h, WeatherBase.h) for the 1 km cells of `Entity:Region`. Displays are
// placed in the region's render frame (X = row x VisualScale, Z = column x VisualScale, Y = height
// in km); the river clones' meshes are also drawn into the shore distance texture that the
// region's materials read. Main thread only.
#include "engine/render/generators/DistanceField.h"
#include "game/sim/world/Hydrology.h"
#include "game/sim/world/Landmark.h"
#include "game/sim/world/WeatherBase.h"

class CEntityRegion;

/// `Component:Landmark:Region`: markers of the landmarks inside the region.
class CComponentLandmarkRegion : public CComponentLandmark
{
public:
    CComponentLandmarkRegion();
    float GetPointSpacing() override { return 0.5f; }
    F32X4 GetMapArea() override;
    float GetMinRiverLengthKm() override { return 10.0f; }
    /// On the region's cells; a height of 0 takes the ground there.
    F32X3 ToMapPosition(const F32X2& place, float height) override;
    CGroupClone* GetLandmarkPool() override;
    /// 1, 4 and 14 show the landmarks up to the game's historical year; 3 hides them all.
    void OnEvent(uint32_t code, void* payload) override;

private:
    CHandle m_Pool;
};

/// `Component:Hydrology:Region`: lake outlines and river splines of the region, and the distance
/// to the rivers.
class CComponentHydrologyRegion : public CComponentHydrology
{
public:
    CComponentHydrologyRegion();
    float GetPointSpacing() override { return 0.75f; }
    F32X4 GetMapArea() override;
    float GetMinRiverLengthKm() override { return 10.0f; }
    /// The point a quarter kilometre east and north, on the region's cells.
    F32X3 ToMapPosition(const F32X2& place, float height) override;
    CGroupClone* GetRiverPool() override;
    CGroupClone* GetLakePool() override;
    /// 1 and 4 show the lakes and rivers and compute the shore distance; 3 hides the rivers.
    void OnEvent(uint32_t code, void* payload) override;

    /// Draws the enabled river clones' meshes into the region's `DistanceShore` texture and turns
    /// it into a distance field. False (the texture touched, nothing drawn) without a render
    /// device or the texture.
    bool ComputeShoreDistance();
    /// The distance fields' work textures, shared with the region's coast distance.
    SDistanceFieldWork& GetDistanceWork() { return m_Work; }

private:
    CHandle m_RiverPool, m_LakePool;
    SDistanceFieldWork m_Work;
};

/// `Component:Weather:Region`: the temperature of the region each game minute, from the climate
/// at the place of the player's people (the map's centre until they have one).
class CComponentWeatherRegion : public CComponentWeather
{
public:
    CComponentWeatherRegion();
    void OnEvent(uint32_t code, void* payload) override;
    /// The minute's computation at a region position (cells).
    void UpdateTemperature(float x, float y);
};

/// Round to the nearest whole number, halves away from zero.
float RoundHalfAway(float value);
