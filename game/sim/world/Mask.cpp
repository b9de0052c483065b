#include "game/sim/world/Mask.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kTreadPeriod = 1440.0f;

/// The length of a calendar period in game minutes: 4320 - 1440 x Speed.
float GetPeriodMinutes()
{
    uint32_t speed = 0;
    if (CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>())
    {
        CProperty* property = game->FindProperty(CName(u"Speed")).As<CProperty>();
        if (property != nullptr && property->GetType() == ValueTypeU32)
            speed = std::min(static_cast<CPropertyU32*>(property)->Get(), 2u);
    }
    return 4320.0f - 1440.0f * static_cast<float>(speed);
}
}

CComponentMask::CComponentMask(uint32_t kind)
    : CComponent(kind == kComponentKindMaskTread ? u"MaskTread" : u"MaskPlow", kind)
{}

CEntityLocal* CComponentMask::GetMap() const
{
    return dynamic_cast<CEntityLocal*>(GetOwner());
}

void CComponentMask::EnsureSized()
{
    CEntityLocal* map = GetMap();
    const uint32_t side = map != nullptr ? map->GetSide() : 0;
    if (side == m_Side && m_Values.size() == static_cast<size_t>(side) * side)
        return;
    m_Side = side;
    m_Values.assign(static_cast<size_t>(side) * side, GetInitialValue());
    m_Dirty = true;
}

float CComponentMask::GetCell(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || static_cast<uint32_t>(column) >= m_Side || static_cast<uint32_t>(row) >= m_Side)
        return GetInitialValue();
    return m_Values[static_cast<size_t>(column) + static_cast<size_t>(row) * m_Side];
}

void CComponentMask::SetCell(int32_t column, int32_t row, float value, float low, float high)
{
    EnsureSized();
    if (column < 0 || row < 0 || static_cast<uint32_t>(column) >= m_Side || static_cast<uint32_t>(row) >= m_Side)
        return;
    float& cell = m_Values[static_cast<size_t>(column) + static_cast<size_t>(row) * m_Side];
    // The change spreads from the value asked for, not the clamped one.
    const float change = value - cell;
    cell = std::clamp(value, low, high);
    static constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& offset : kNeighbours)
    {
        const int32_t c = column + offset[0], r = row + offset[1];
        if (c < 0 || r < 0 || static_cast<uint32_t>(c) >= m_Side || static_cast<uint32_t>(r) >= m_Side)
            continue;
        const float k = 0.00625f * (1.0f + DrawGameRandom());
        const float weight = offset[0] == 0 || offset[1] == 0 ? k * 10.0f : k;
        float& neighbour = m_Values[static_cast<size_t>(c) + static_cast<size_t>(r) * m_Side];
        neighbour = std::clamp(neighbour + change * weight, low, high);
    }
    m_Dirty = true;
}

void CComponentMask::UpdateRow(int32_t row)
{
    CEntityLocal* map = GetMap();
    EnsureSized();
    if (map == nullptr || row < 0 || static_cast<uint32_t>(row) >= m_Side)
        return;
    const CMapBounds& bounds = map->GetMapBounds();
    const int32_t last = std::min(bounds.maxColumn, static_cast<int32_t>(m_Side) - 1);
    float* values = m_Values.data() + static_cast<size_t>(row) * m_Side;
    bool changed = false;
    for (int32_t column = std::max(bounds.minColumn, 0); column <= last; ++column)
    {
        float& value = values[column];
        if (GetKind() == kComponentKindMaskTread)
        {
            // Ground cover grows back: bare ground is full again after 31 sweeps.
            if (value < 1.0f)
            {
                value = std::min(0.925f * value + 0.0825f, 1.0f);
                changed = true;
            }
        }
        else if (value > 0.0f)
        {
            // Furrows fade to bare ground; fields keep theirs once farms exist.
            value = std::max(value - 0.055f, 0.0f);
            changed = true;
        }
    }
    if (changed)
        m_Dirty = true;
}

void CComponentMask::UpdateRowsTo(uint32_t target)
{
    CEntityLocal* map = GetMap();
    if (map == nullptr)
        return;
    const int32_t first = map->GetMapBounds().minRow;
    while (m_RowsDone < target)
    {
        UpdateRow(first + static_cast<int32_t>(m_RowsDone));
        ++m_RowsDone;
    }
}

void CComponentMask::RestartSweep(float period)
{
    // A sweep still running goes on; a finished one completes its rows before the next starts.
    if (m_Period > m_Elapsed)
        return;
    if (m_Period != 0.0f)
        UpdateRowsTo(m_RowsToDo);
    m_Elapsed = 0.0f;
    m_Progress = 0.0f;
    m_RowsDone = 0;
    m_Period = period;
    m_InversePeriod = period != 0.0f ? 1.0f / period : 0.0f;
    CEntityLocal* map = GetMap();
    m_RowsToDo = 0;
    if (map != nullptr && map->IsMapReady())
    {
        const CMapBounds& bounds = map->GetMapBounds();
        m_RowsToDo = bounds.maxRow >= bounds.minRow ? static_cast<uint32_t>(bounds.maxRow - bounds.minRow + 1) : 0;
    }
}

void CComponentMask::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        m_Period = m_InversePeriod = m_Elapsed = m_Progress = 0.0f;
        m_RowsDone = m_RowsToDo = 0;
        EnsureSized();
        break;
    case kGameMessagePreSimulationBegin:
        EnsureSized();
        std::fill(m_Values.begin(), m_Values.end(), GetInitialValue());
        m_Dirty = true;
        break;
    case kGameMessageFrame:
        if (CEntityLocal* map = GetMap(); map != nullptr && map->IsMapReady())
            m_Dirty = false;
        break;
    case kGameMessageMinute:
        m_Progress = 0.0f;
        if (m_Elapsed > 0.0f && m_RowsDone < m_RowsToDo)
        {
            const float rows = static_cast<float>(m_RowsToDo);
            UpdateRowsTo(std::min(static_cast<uint32_t>(m_Elapsed * m_InversePeriod * rows + 0.5f), m_RowsToDo));
        }
        m_Elapsed += 1.0f;
        break;
    case kGameMessageStep:
        if (m_RowsDone < m_RowsToDo && m_Progress < 1.0f)
        {
            const float* step = GameMessageMinutes(code, payload);
            m_Progress = std::min(m_Progress + (step != nullptr ? *step : 0.0f), 1.0f);
            const float rows = static_cast<float>(m_RowsToDo);
            UpdateRowsTo(
                std::min(static_cast<uint32_t>((m_Progress + m_Elapsed) * m_InversePeriod * rows + 0.5f), m_RowsToDo));
        }
        break;
    case kGameMessageDay:
        if (GetKind() == kComponentKindMaskTread)
            RestartSweep(kTreadPeriod);
        break;
    case kGameMessagePeriod:
        if (GetKind() == kComponentKindMaskPlow)
            RestartSweep(GetPeriodMinutes());
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            const float sweep[3] = {m_Period, m_Elapsed, m_Progress};
            WriteStreamBytes(*writer, sweep, sizeof(sweep));
            WriteStreamU32(*writer, m_RowsDone);
            WriteStreamU32(*writer, m_RowsToDo);
            WriteStreamU32(*writer, m_Side);
            WriteStreamU32(*writer, m_Side);
            const uint64_t bytes = m_Values.size() * sizeof(float);
            WriteStreamU32(*writer, static_cast<uint32_t>(bytes));
            WriteCompressedBytes(*writer, m_Values.data(), bytes);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            float sweep[3] = {};
            uint32_t rowsDone = 0, rowsToDo = 0, width = 0, height = 0, bytes = 0;
            if (!ReadStreamBytes(*reader, sweep, sizeof(sweep)) || !ReadStreamU32(*reader, rowsDone) ||
                !ReadStreamU32(*reader, rowsToDo) || !ReadStreamU32(*reader, width) ||
                !ReadStreamU32(*reader, height) || !ReadStreamU32(*reader, bytes))
            {
                FailStreamForm(u"mask record cut short");
                return;
            }
            // One float a cell of a square grid no larger than a map's.
            if (width != height || width > kMaxMapSide || uint64_t{bytes} != uint64_t{width} * height * sizeof(float) ||
                rowsDone > rowsToDo || rowsToDo > kMaxMapSide || !CheckCompressedSize(*reader, bytes))
            {
                FailStreamForm(u"mask record out of range");
                return;
            }
            std::vector<float> values(static_cast<size_t>(width) * height);
            if (!ReadCompressedBytes(*reader, values.data(), bytes))
            {
                FailStreamForm(u"mask cells damaged");
                return;
            }
            m_Period = sweep[0];
            m_InversePeriod = m_Period != 0.0f ? 1.0f / m_Period : 0.0f;
            m_Elapsed = sweep[1];
            m_Progress = sweep[2];
            m_RowsDone = rowsDone;
            m_RowsToDo = rowsToDo;
            m_Side = width;
            m_Values = std::move(values);
            m_Dirty = true;
        }
        break;
    default:
        break;
    }
}
