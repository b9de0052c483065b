#pragma once
// The local map's terrain masks, one float per grid cell (0..1, row-major, the map's side as
// stride): `MaskTread` (kind 97), the ground cover that walking wears and that grows back over
// a day's sweep, full (1) at the start of a game; `MaskPlow` (kind 98), the furrows that fade
// each calendar period, empty (0) at the start. Each sweeps the playable rows a slice at a time,
// one whole sweep a day (tread) or a calendar period (plough). The values live in the component
// and are saved with the game; until the ground material samples them, nothing draws them.
// Main thread only.
#include "engine/core/Node.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CEntityLocal;


class CComponentMask : public CComponent
{
public:
    /// kind: kComponentKindMaskTread or kComponentKindMaskPlow.
    explicit CComponentMask(uint32_t kind);

    /// 1 resets the sweep (and sizes the cells), 16 fills the cells with the initial value, 6
    /// writes and 4 reads the record, 7 takes a change as shown, 8 and 9 step the sweep, 11
    /// (tread) and 12 (plough) restart it.
    void OnEvent(uint32_t code, void* payload) override;

    /// Sets a cell to clamp(value, low, high) and spreads the change (value - old) to the eight
    /// neighbours on the grid: side ones by d x k x 10, diagonal ones by d x k,
    /// k = 0.00625 x (1 + a draw of the game's random table), each clamped to [low, high].
    /// Nothing off the grid.
    void SetCell(int32_t column, int32_t row, float value, float low, float high);
    /// A cell's value; the initial value off the grid or before the cells are sized.
    float GetCell(int32_t column, int32_t row) const;
    /// The values, row length the map's side.
    const std::vector<float>& GetValues() const { return m_Values; }
    float GetInitialValue() const { return GetKind() == kComponentKindMaskTread ? 1.0f : 0.0f; }
    /// Sizes the cells to the map's grid (the initial value everywhere) when they are not.
    void EnsureSized();
    /// Updates one row of the playable square (regrowth or fading).
    void UpdateRow(int32_t row);
    bool IsDirty() const { return m_Dirty; }

private:
    CEntityLocal* GetMap() const;
    void RestartSweep(float period);
    void UpdateRowsTo(uint32_t target);

    std::vector<float> m_Values;
    uint32_t m_Side = 0;
    /// The row sweep.
    float m_Period = 0.0f;
    float m_InversePeriod = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Progress = 0.0f;
    uint32_t m_RowsDone = 0;
    uint32_t m_RowsToDo = 0;
    bool m_Dirty = false;
};
