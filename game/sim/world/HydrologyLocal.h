#pragma once
// `Component:Hydrology:Local`: the water of the local map. Once the terrain is generated it lays
// the sea level over the whole grid and draws every catalogue river that crosses the map into the
// terrain height, water height and flow textures on the GPU; it remembers each river's spring and
// plants a spring entity there when the map becomes ready, and every other frame measures the
// listener's distance to sea and fresh water for the two water sounds. Main thread only.
#include "game/sim/world/Hydrology.h"

#include <cfloat>

class CEntityLocal;
class CStreamReader;
class CStreamWriter;
class CTexture2;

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

    /// A component that changes hands releases its owned object first.
    void SetOwner(CNode* node) override;

    /// One gain scan around a listener at a render-frame position (what event 7 runs for the
    /// sound system's listener).
    void MeasureGains(const F32X3& listener);
    /// Paints the water surface's colour texture from the water's depth over the ground.
    void PaintWaterColour();
    /// Plants a spring entity at each river source of the last river display.
    void SpawnSprings();
    /// The record of events 6 and 4: the water and flow textures' node data (and, for saves
    /// before version 162, one byte dropped). False, the load failed, on a cut record.
    void WriteRecord(CStreamWriter& writer);
    bool ReadRecord(CStreamReader& reader);
    /// Rivers that reached the drawing (an enabled clone on a map with heights).
    uint32_t GetRiversDrawn() const { return m_RiversDrawn; }

    /// The textures it draws into: the terrain height (the fixed path, else the map's terrain
    /// shape's), the water height (the map's `WaterHeight` shape's) and the flow.
    CTexture2* GetTerrainTexture();
    CTexture2* GetWaterTexture();
    CTexture2* GetFlowTexture();

    /// The last gains measured (also written to the map's "../Water/Property" value nodes).
    float GetSeaGain() const { return m_SeaGain; }
    float GetWaterGain() const { return m_WaterGain; }
    /// The running minimum height of the river being laid.
    float GetRunningMinimum() const { return m_RunningMinimum; }

private:
    CEntityLocal* GetLocal() const;
    void SetGains(float sea, float water);
    void UpdateGains();

    float m_RunningMinimum = FLT_MAX;
    float m_SeaGain = 0.0f;
    float m_WaterGain = 0.0f;
    CHandle m_RiverPool, m_LakePool;
    /// Held for the map that owns the component; nothing here fills it yet.
    CHandle m_OwnedObject;
    uint32_t m_RiversDrawn = 0;
};
