#pragma once
// The local map's terrain masks, one float per grid cell (0..1, row-major, the map's side as
// stride): `MaskTread` (kind 97), the ground cover that walking wears and that grows back over
// a day's sweep, full (1) at the start of a game; `MaskPlow` (kind 98), the furrows that fade
// each calendar period, empty (0) at the start. Each sweeps the playable rows a slice at a time,
// one whole sweep a day (tread) or a calendar period (plough).
//
// The cells live in the `Buffer` of a float texture found relative to the local map node
// ("../Terrain/Texture/Mask/Cover" and ".../Groove"), which the ground material samples. The
// buffer stays on the CPU after an upload: only the changed segments go to the device, at most
// once a frame. A map without that texture (a scenario's own map) keeps the cells in the
// component, and everything but the drawing works the same. Main thread only.
#include "engine/core/Node.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <span>
#include <vector>

class CEntityLocal;
class CTexture2;


class CComponentMask : public CComponent
{
public:
    /// kind: kComponentKindMaskTread or kComponentKindMaskPlow.
    explicit CComponentMask(uint32_t kind);

    /// 1 resets the sweep (and sizes the cells), 16 fills the cells with the initial value, 6
    /// writes and 4 reads the record, 7 uploads what changed, 8 and 9 step the sweep, 11
    /// (tread) and 12 (plough) restart it.
    void OnEvent(uint32_t code, void* payload) override;

    /// Sets a cell to clamp(value, low, high) and spreads the change (value - old) to the eight
    /// neighbours on the grid: side ones by d x k x 10, diagonal ones by d x k,
    /// k = 0.00625 x (1 + a draw of the game's random table), each clamped to [low, high].
    /// Nothing off the grid.
    void SetCell(int32_t column, int32_t row, float value, float low, float high);
    /// A cell's value; the initial value off the grid or before the cells are sized.
    float GetCell(int32_t column, int32_t row) const;
    /// The values, row length the map's side (empty before they are sized).
    std::span<const float> GetValues() const;
    float GetInitialValue() const { return GetKind() == kComponentKindMaskTread ? 1.0f : 0.0f; }
    /// The texture that holds the cells, relative to the local map node.
    const char16_t* GetTexturePath() const
    {
        return GetKind() == kComponentKindMaskTread ? u"../Terrain/Texture/Mask/Cover"
                                                    : u"../Terrain/Texture/Mask/Groove";
    }
    /// Sizes the cells to the map's grid (the initial value everywhere) when they are not.
    void EnsureSized();
    /// Updates one row of the playable square (regrowth or fading).
    void UpdateRow(int32_t row);
    /// Updates the cells first..last of a row.
    void UpdateRow(int32_t row, int32_t first, int32_t last);
    bool IsDirty() const { return m_Dirty; }

    /// The texture holding the cells, or null (looked up on 1, 4, 16 and 26 while there is none).
    CTexture2* GetTexture() const;
    /// Looks the texture up when none is held; cells kept so far move into it.
    void FindTexture();
    /// How many times changed cells were handed to the texture (at most once a frame).
    uint32_t GetUploadCount() const { return m_Uploads; }
    /// Changed blocks waiting for the next upload: x, y, width, height in cells.
    struct SSegment
    {
        uint32_t x = 0, y = 0, width = 0, height = 0;
    };
    const std::vector<SSegment>& GetChangedSegments() const { return m_Segments; }
    /// Whether the whole texture goes up next (too many segments, new cells or a new device texture).
    bool IsWholeChanged() const { return m_WholeChanged; }

private:
    CEntityLocal* GetMap() const;
    /// The cells, sized to the map's grid; null for an empty grid.
    float* Cells();
    /// The cells when they are sized, without sizing them.
    const float* SizedCells() const;
    void MarkChanged(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void MarkWholeChanged();
    void Upload();
    void RestartSweep(float period);
    void UpdateRowsTo(uint32_t target);
    /// The two row updates over cells first..last; answer whether a cell changed.
    static bool GrowCover(float* values, const uint32_t* occupants, int32_t first, int32_t last);
    static bool FadeFurrows(float* values, const uint32_t* occupants, int32_t first, int32_t last);
    /// The rows a sweep has done after that many minutes of its period.
    uint32_t SweepTarget(float minutes) const;
    void ReadRecord(void* payload);
    void WriteRecord(void* payload);

    /// The cells while there is no texture.
    std::vector<float> m_Values;
    uint32_t m_Side = 0;
    CHandle m_Texture;
    /// The device texture the cells last went to (a new one takes them whole).
    uint32_t m_UploadedTexture = 0;
    std::vector<SSegment> m_Segments;
    bool m_WholeChanged = false;
    uint32_t m_Uploads = 0;
    /// The row sweep.
    float m_Period = 0.0f;
    float m_InversePeriod = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Progress = 0.0f;
    uint32_t m_RowsDone = 0;
    uint32_t m_RowsToDo = 0;
    bool m_Dirty = false;
};
