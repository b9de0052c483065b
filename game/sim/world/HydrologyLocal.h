#pragma once
// `Component:Hydrology:Local`: the water of the local map. Once the terrain is generated it lays
// the sea level over the whole grid and draws every catalogue river that crosses the map into the
// terrain height, water height and flow textures on the GPU; it remembers each river's spring and
// plants a spring entity there when the map becomes ready, and every other frame measures the
// listener's distance to sea and fresh water for the two water sounds. Main thread only.
#include "game/sim/world/Hydrology.h"

#include <cfloat>

class CEntityLocal;

class CComponentHydrologyLocal : public CComponentHydrology
{
public:
    CComponentHydrologyLocal();
    ~CComponentHydrologyLocal() override;

    float GetPointSpacing() override { return 200.0f; }
    /// The local map's `GlobalArea`.
    F32X4 GetMapArea() override;
    float GetMinRiverLengthKm() override { return 0.0f; }
    /// (X, Y, Z) of the local render frame: X the map row, Z the map column (cells), Y the height
    /// given, or for 0 the ground there, never above what the river had upstream.
    F32X3 ToMapPosition(const F32X2& place, float height) override;
    bool JoinsRivers() override { return true; }
    CGroupClone* GetRiverPool() override;
    CGroupClone* GetLakePool() override;
    void BeginRiver() override { m_RunningMinimum = FLT_MAX; }
    /// Draws an enabled river clone's mesh into the terrain (and, unless it is dry, the water
    /// and flow) textures.
    void RiverBuilt(CNode* clone) override;

    /// 1 zeroes the gains, 4 reads and 6 writes the water and flow textures, 7 measures the
    /// gains every other frame, 26 plants the springs.
    void OnEvent(uint32_t code, void* payload) override;

    /// The sea level over the whole water texture, no flow, then the rivers drawn in.
    void BuildWater();
    /// Releases the component's owned object (the map does so on unlink and reset).
    void ReleaseOwnedObject();

    /// The last gains measured (also written to the map's "../Water/Property" value nodes).
    float GetSeaGain() const { return m_SeaGain; }
    float GetWaterGain() const { return m_WaterGain; }
    /// The running minimum height of the river being laid.
    float GetRunningMinimum() const { return m_RunningMinimum; }

private:
    CEntityLocal* GetLocal() const;

    float m_RunningMinimum = FLT_MAX;
    float m_SeaGain = 0.0f;
    float m_WaterGain = 0.0f;
    CHandle m_RiverPool, m_LakePool;
};
