/*
 * Keeps a square grid of floats, one per map cell, that either grows back towards 1 or fades
 * towards a floor, depending on the component's kind. The cells live in m_Values until a texture
 * is found and from then on in that texture's own buffer, so simulation and rendering share one
 * copy. Writers reach them through Cells(), which also brings the storage to the map's size, while
 * const readers use SizedCells(), which changes nothing. Day or period events start a sweep over
 * the map's rows, and minute and step events carry it forward a few rows at a time. Changes are
 * gathered as rectangles, or as one whole-grid flag, and sent to the device on the next frame
 * event once the map is ready.
 */
#include "game/sim/world/Mask.h"

#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kTreadPeriod = 1440.0f;
/// Beyond this many changed blocks a frame, one upload of the whole texture is cheaper.
constexpr size_t kMaxMaskSegments = 256;

/// The length of a calendar period in game minutes: 4320 - 1440 x Speed.
float GetPeriodMinutes()
{
    // A missing game node, a missing property or one of another type leaves the speed at 0. The
    // cap at 2 keeps the result positive: 0 gives 4320, 1 gives 2880 and 2 gives 1440, whereas 3
    // would give 0.
    uint32_t speed = 0;
    if (CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>())
    {
        CProperty* property = game->FindProperty(CName(u"Speed")).As<CProperty>();
        if (property != nullptr && property->GetType() == ValueTypeU32)
            speed = std::min(static_cast<CPropertyU32*>(property)->Get(), 2u);
    }
    return 4320.0f - 1440.0f * static_cast<float>(speed);
}

/// The pixel format of one float a texel.
uint32_t MaskPixelFormat()
{
    // The name table is scanned once, on the first call, and the index is kept. Index 0 is the
    // answer when the name is not in the table.
    static const uint32_t format = [] {
        const char16_t* const* names = GetPixelFormatNames();
        for (uint32_t i = 0; names[i] != nullptr; ++i)
            if (std::u16string_view(names[i]) == u"R32F")
                return i;
        return 0u;
    }();
    return format;
}

/// Whether an occupant of layer 0 is a path: a construction whose location is navigable.
bool IsPathOccupant(uint32_t handle)
{
    CEntityBase* entity = ResolveEntityHandle(handle);
    if (entity == nullptr || entity->GetKind() != kEntityKindConstruction)
        return false;
    auto* location = dynamic_cast<CComponentLocationTerrain*>(CComponentLocation::Of(entity));
    return location != nullptr && location->NavigableProperty().Get();
}

/// The lowest a furrow fades to under an occupant of layer 1: a farm field keeps a trace (0.25)
/// and keeps it all while its crop is in season (answered as a negative floor).
float FurrowFloor(uint32_t handle)
{
    // The handle does double duty: it resolves to the farm, and its instance id picks which of the
    // farm's targets is the crop. An occupant that is not a farm gives 0, so furrows under it can
    // fade away completely.
    auto* farm = dynamic_cast<CEntityAreaFarm*>(ResolveEntityHandle(handle));
    if (farm == nullptr)
        return 0.0f;
    CEntityBase* crop = ResolveEntityHandle(farm->GetTarget(HandleInstanceId(handle)));
    if (crop != nullptr && IsInPeriodWindow(*crop))
        return -1.0f;
    return 0.25f;
}
}

CComponentMask::CComponentMask(uint32_t kind)
    : CComponent(kind == kComponentKindMaskTread ? u"MaskTread" : u"MaskPlow", kind)
{}

CEntityLocal* CComponentMask::GetMap() const
{
    return dynamic_cast<CEntityLocal*>(GetOwner());
}

CTexture2* CComponentMask::GetTexture() const
{
    return dynamic_cast<CTexture2*>(m_Texture.As<CNode>());
}

void CComponentMask::FindTexture()
{
    // A texture already held is kept, which makes this cheap to call from several events. The node
    // found is stored only if it really is a CTexture2, and clearing m_UploadedTexture makes the
    // next upload send the whole grid rather than segments.
    if (GetTexture() != nullptr)
        return;
    CEntityLocal* map = GetMap();
    if (map == nullptr)
        return;
    CName path(GetTexturePath());
    const CHandle& found = FindNode(map, path, false);
    if (dynamic_cast<CTexture2*>(found.As<CNode>()) == nullptr)
        return;
    m_Texture = found;
    m_UploadedTexture = 0;
    // The cells kept so far move into the texture when they fit it (Cells does that).
    Cells();
}

const float* CComponentMask::SizedCells() const
{
    // A read-only view that never resizes: if the storage does not match m_Side squared, the
    // answer is null and callers must cope. With a texture present m_Values is not consulted, even
    // when the texture's buffer has the wrong size.
    const size_t count = static_cast<size_t>(m_Side) * m_Side;
    if (count == 0)
        return nullptr;
    if (CTexture2* texture = GetTexture())
    {
        const std::vector<uint8_t>& bytes = texture->BufferProperty().GetStored();
        return bytes.size() == count * sizeof(float) ? reinterpret_cast<const float*>(bytes.data()) : nullptr;
    }
    return m_Values.size() == count ? m_Values.data() : nullptr;
}

// Returns writable cells for the map's present side, or null when there is no map or its side is
// 0. It may change m_Side, refill the cells or reallocate the buffer, so call it before reading
// m_Side and do not keep a pointer from an earlier call.
float* CComponentMask::Cells()
{
    CEntityLocal* map = GetMap();
    const uint32_t side = map != nullptr ? map->GetSide() : 0;
    const size_t count = static_cast<size_t>(side) * side;
    CTexture2* texture = GetTexture();
    if (texture == nullptr)
    {
        // Without a texture, a changed side or a wrongly sized m_Values resets the whole grid to
        // the initial value; old cells are not carried over to the new size.
        if (side != m_Side || m_Values.size() != count)
        {
            m_Side = side;
            m_Values.assign(count, GetInitialValue());
            MarkWholeChanged();
        }
        return count != 0 ? m_Values.data() : nullptr;
    }
    // The handle is asked again after the property writes, because the raw texture pointer may be
    // used only while the node is alive. If it is gone, the reference is released and the call
    // starts over, falling back to m_Values.
    CHandle hold(texture->GetHandle());
    if (texture->PixelFormatProperty().GetIndex() != MaskPixelFormat())
        texture->PixelFormatProperty().SetIndex(MaskPixelFormat());
    if (hold.IsAlive() && (texture->SizeProperty().Get().x != side || texture->SizeProperty().Get().y != side))
        texture->SizeProperty().Set(U32X2{side, side});
    if (!hold.IsAlive())
    {
        m_Texture.Release();
        return Cells();
    }
    std::vector<uint8_t>& bytes = texture->BufferProperty().GetStored();
    const size_t size = count * sizeof(float);
    if (bytes.size() != size)
    {
        // The engine frees an uploaded buffer (a texture enabled again uploads it): the device
        // still holds the cells.
        if (bytes.empty() && side == m_Side && texture->GetGpuTexture() != nullptr)
            texture->BufferProperty().Get();
        if (bytes.size() != size)
        {
            bytes.assign(size, 0);
            float* cells = reinterpret_cast<float*>(bytes.data());
            if (side == m_Side && m_Values.size() == count)
                std::copy(m_Values.begin(), m_Values.end(), cells);
            else
                std::fill(cells, cells + count, GetInitialValue());
        }
        MarkWholeChanged();
    }
    // Swapping with an empty vector frees the memory, which clear() would not. m_Side is set only
    // after this point because the tests above compare the old side with the new one to decide
    // whether the kept cells still fit.
    std::vector<float>().swap(m_Values);
    m_Side = side;
    return count != 0 ? reinterpret_cast<float*>(bytes.data()) : nullptr;
}

void CComponentMask::EnsureSized()
{
    Cells();
}

std::span<const float> CComponentMask::GetValues() const
{
    const float* cells = SizedCells();
    return cells != nullptr ? std::span<const float>(cells, static_cast<size_t>(m_Side) * m_Side)
                            : std::span<const float>();
}

// Outside the grid, or while the storage is not sized, a cell reads as the initial value, so
// callers can probe past the edges.
float CComponentMask::GetCell(int32_t column, int32_t row) const
{
    const float* cells = SizedCells();
    if (cells == nullptr || column < 0 || row < 0 || static_cast<uint32_t>(column) >= m_Side ||
        static_cast<uint32_t>(row) >= m_Side)
        return GetInitialValue();
    return cells[static_cast<size_t>(column) + static_cast<size_t>(row) * m_Side];
}

void CComponentMask::MarkWholeChanged()
{
    // The flag covers the whole grid, so the segments gathered so far are redundant and are
    // dropped.
    m_WholeChanged = true;
    m_Segments.clear();
    m_Dirty = true;
}

// The corner must lie inside the grid: m_Side - x is unsigned and would wrap for a larger x. Width
// and height may overshoot and are clipped, so with a side of 64, x = 62 and width 3 the segment
// is 2 wide.
void CComponentMask::MarkChanged(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    m_Dirty = true;
    if (m_WholeChanged)
        return;
    if (m_Segments.size() >= kMaxMaskSegments)
    {
        MarkWholeChanged();
        return;
    }
    m_Segments.push_back(SSegment{x, y, std::min(width, m_Side - x), std::min(height, m_Side - y)});
}

// Writes one cell and pushes a small random share of the change into its neighbours, keeping the
// cells it touches within low and high. A cell outside the grid is ignored.
void CComponentMask::SetCell(int32_t column, int32_t row, float value, float low, float high)
{
    float* cells = Cells();
    if (cells == nullptr || column < 0 || row < 0 || static_cast<uint32_t>(column) >= m_Side ||
        static_cast<uint32_t>(row) >= m_Side)
        return;
    float& cell = cells[static_cast<size_t>(column) + static_cast<size_t>(row) * m_Side];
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
        // The four side neighbours take ten times the share of the corners. With a random draw of
        // 0 and a change of -0.8, a side neighbour moves by -0.05 and a corner by -0.005. The draw
        // is made separately for each neighbour inside the grid.
        const float weight = offset[0] == 0 || offset[1] == 0 ? k * 10.0f : k;
        float& neighbour = cells[static_cast<size_t>(c) + static_cast<size_t>(r) * m_Side];
        neighbour = std::clamp(neighbour + change * weight, low, high);
    }
    // The rectangle starts one cell up and left, held at 0. At column 0 it covers columns 0 to 2,
    // one more than was written, which costs only a slightly larger upload.
    MarkChanged(static_cast<uint32_t>(std::max(column - 1, 0)), static_cast<uint32_t>(std::max(row - 1, 0)), 3, 3);
}

void CComponentMask::UpdateRow(int32_t row)
{
    CEntityLocal* map = GetMap();
    if (map == nullptr)
        return;
    const CMapBounds& bounds = map->GetMapBounds();
    UpdateRow(row, bounds.minColumn, bounds.maxColumn);
}

// Runs one sweep step on the columns first to last, both inclusive, after clipping them to the
// grid. The kind picks both the occupancy layer and the rule: objects with GrowCover, areas with
// FadeFurrows.
void CComponentMask::UpdateRow(int32_t row, int32_t first, int32_t last)
{
    CEntityLocal* map = GetMap();
    float* cells = Cells();
    if (map == nullptr || cells == nullptr || row < 0 || static_cast<uint32_t>(row) >= m_Side)
        return;
    first = std::max(first, 0);
    last = std::min(last, static_cast<int32_t>(m_Side) - 1);
    if (first > last)
        return;
    float* values = cells + static_cast<size_t>(row) * m_Side;
    const bool tread = GetKind() == kComponentKindMaskTread;
    const std::vector<uint32_t>& layer = map->GetOccupancyLayer(tread ? kOccupancyObjects : kOccupancyAreas);
    // A layer whose size does not match the grid is not indexed; the null pointer makes the rules
    // below treat the row as unoccupied.
    const uint32_t* occupants =
        layer.size() == static_cast<size_t>(m_Side) * m_Side ? layer.data() + static_cast<size_t>(row) * m_Side : nullptr;
    const bool changed = tread ? GrowCover(values, occupants, first, last) : FadeFurrows(values, occupants, first, last);
    if (changed)
        MarkChanged(static_cast<uint32_t>(first), static_cast<uint32_t>(row), static_cast<uint32_t>(last - first + 1), 1);
}

uint32_t CComponentMask::SweepTarget(float minutes) const
{
    // Adding 0.5 rounds to the nearest row. With a period of 1440 and 100 rows, minute 144 gives
    // 10.5, so 10 rows are due, and the last row falls due about 7 minutes before the period ends.
    // A period of 0 has an inverse of 0, so no row falls due.
    const float rows = minutes * m_InversePeriod * static_cast<float>(m_RowsToDo) + 0.5f;
    // Past the period (or not a number) the sweep is complete.
    if (!(rows < static_cast<float>(m_RowsToDo)))
        return m_RowsToDo;
    return rows > 0.0f ? static_cast<uint32_t>(rows) : 0u;
}

bool CComponentMask::GrowCover(float* values, const uint32_t* occupants, int32_t first, int32_t last)
{
    bool changed = false;
    // Neighbouring cells mostly share their occupant: its answer is kept.
    uint32_t known = kFreeCell;
    bool knownPath = false;
    for (int32_t column = first; column <= last; ++column)
    {
        float& value = values[column];
        if (occupants != nullptr && occupants[column] != kFreeCell)
        {
            if (occupants[column] != known)
            {
                known = occupants[column];
                knownPath = IsPathOccupant(known);
            }
            if (knownPath)
            {
                // A path stays bare.
                if (value > 0.05f)
                {
                    value = 0.05f;
                    changed = true;
                }
                continue;
            }
        }
        // Ground cover grows back: bare ground is full again after 31 sweeps.
        if (value < 1.0f)
        {
            // The rule heads for 1.1, not 1, so the cap is reached exactly instead of being
            // approached for ever. A cell left at 0.05 by a path that has gone becomes 0.12875
            // after one sweep.
            value = std::min(0.925f * value + 0.0825f, 1.0f);
            changed = true;
        }
    }
    return changed;
}

bool CComponentMask::FadeFurrows(float* values, const uint32_t* occupants, int32_t first, int32_t last)
{
    bool changed = false;
    uint32_t known = kFreeCell;
    float knownFloor = 0.0f;
    for (int32_t column = first; column <= last; ++column)
    {
        float& value = values[column];
        float floor = 0.0f;
        if (occupants != nullptr && occupants[column] != kFreeCell)
        {
            if (occupants[column] != known)
            {
                known = occupants[column];
                knownFloor = FurrowFloor(known);
            }
            // A field whose crop is in season keeps its furrows.
            if (knownFloor < 0.0f)
                continue;
            floor = knownFloor;
        }
        // The floor only stops the fading; a value already below it is not raised. A full furrow
        // of 1.0 is gone after 19 sweeps, or reaches 0.25 on a farm field after 14.
        if (value > floor)
        {
            value = std::max(value - 0.055f, floor);
            changed = true;
        }
    }
    return changed;
}

void CComponentMask::UpdateRowsTo(uint32_t target)
{
    CEntityLocal* map = GetMap();
    if (map == nullptr)
        return;
    const CMapBounds& bounds = map->GetMapBounds();
    // m_RowsDone counts from the map's first row, not from grid row 0: with minRow 10, the first
    // pass updates row 10. It only moves forward, so a target already reached does nothing and no
    // row is handled twice in one sweep.
    while (m_RowsDone < target)
    {
        UpdateRow(bounds.minRow + static_cast<int32_t>(m_RowsDone), bounds.minColumn, bounds.maxColumn);
        ++m_RowsDone;
    }
}

void CComponentMask::RestartSweep(float period)
{
    // A sweep still running goes on; a finished one completes its rows before the next starts.
    if (m_Period > m_Elapsed)
        return;
    // A period of 0 means no sweep has been started yet, so there are no leftover rows to
    // complete.
    if (m_Period != 0.0f)
        UpdateRowsTo(m_RowsToDo);
    m_Elapsed = 0.0f;
    m_Progress = 0.0f;
    m_RowsDone = 0;
    m_Period = period;
    m_InversePeriod = period != 0.0f ? 1.0f / period : 0.0f;
    CEntityLocal* map = GetMap();
    // Both bounds are inclusive, so rows 10 to 109 make 100. If the map is not ready the count
    // stays 0, and the sweep then runs out its period without touching a cell.
    m_RowsToDo = 0;
    if (map != nullptr && map->IsMapReady())
    {
        const CMapBounds& bounds = map->GetMapBounds();
        m_RowsToDo = bounds.maxRow >= bounds.minRow ? static_cast<uint32_t>(bounds.maxRow - bounds.minRow + 1) : 0;
    }
}

void CComponentMask::Upload()
{
    ++m_Uploads;
    CTexture2* texture = GetTexture();
    const float* cells = SizedCells();
    CGpuTexture* gpu = texture != nullptr ? texture->GetGpuTexture() : nullptr;
    const uint32_t id = texture != nullptr ? texture->GetDeviceTexture() : 0;
    if (cells != nullptr && gpu != nullptr && id != 0 && gpu->Width() == m_Side && gpu->Height() == m_Side)
    {
        // The buffer stays with the texture: the simulation goes on writing it.
        if (m_WholeChanged || id != m_UploadedTexture)
            UploadTextureLevel(id, 0, 0, cells, 0);
        else
            for (const SSegment& segment : m_Segments)
                for (uint32_t row = segment.y; row < segment.y + segment.height; ++row)
                    UploadTextureRegion(id, static_cast<int32_t>(segment.x), static_cast<int32_t>(row), segment.width,
                                        1, 0, cells + segment.x + static_cast<size_t>(row) * m_Side, 0);
        m_UploadedTexture = id;
        // Listeners hear of the new pixels; the texture's own touch would mark its buffer stale.
        texture->CNode::Touch();
    }
    m_Segments.clear();
    m_WholeChanged = false;
}

void CComponentMask::WriteRecord(void* payload)
{
    CStreamWriter* writer = GameMessageWriter(kGameMessageWrite, payload);
    if (writer == nullptr)
        return;
    // Cells() comes first because it may change m_Side, which is written below. The field order
    // here must match ReadRecord: three floats, the two row counts, width, height, byte count,
    // then the compressed cells.
    const float* cells = Cells();
    const float sweep[3] = {m_Period, m_Elapsed, m_Progress};
    WriteStreamBytes(*writer, sweep, sizeof(sweep));
    WriteStreamU32(*writer, m_RowsDone);
    WriteStreamU32(*writer, m_RowsToDo);
    // The texture's Size, then the buffer.
    WriteStreamU32(*writer, m_Side);
    WriteStreamU32(*writer, m_Side);
    const uint64_t bytes = cells != nullptr ? static_cast<uint64_t>(m_Side) * m_Side * sizeof(float) : 0;
    WriteStreamU32(*writer, static_cast<uint32_t>(bytes));
    WriteCompressedBytes(*writer, cells, bytes);
}

void CComponentMask::ReadRecord(void* payload)
{
    CStreamReader* reader = GameMessageReader(kGameMessageRead, payload);
    if (reader == nullptr)
        return;
    float sweep[3] = {};
    uint32_t rowsDone = 0, rowsToDo = 0, width = 0, height = 0, bytes = 0;
    if (!ReadStreamBytes(*reader, sweep, sizeof(sweep)) || !ReadStreamU32(*reader, rowsDone) ||
        !ReadStreamU32(*reader, rowsToDo) || !ReadStreamU32(*reader, width) || !ReadStreamU32(*reader, height) ||
        !ReadStreamU32(*reader, bytes))
    {
        FailStreamForm(u"mask record cut short");
        return;
    }
    CEntityLocal* map = GetMap();
    const uint32_t side = map != nullptr ? map->GetSide() : width;
    // One float a cell of the map's grid; a sweep that is a sweep.
    if (width != height || width != side || width > kMaxMapSide ||
        uint64_t{bytes} != uint64_t{width} * height * sizeof(float) || rowsDone > rowsToDo ||
        rowsToDo > kMaxMapSide || !(sweep[0] >= 0.0f && std::isfinite(sweep[0])) || !(sweep[1] >= 0.0f && std::isfinite(sweep[1])) ||
        !(sweep[2] >= 0.0f && sweep[2] <= 1.0f) || !CheckCompressedSize(*reader, bytes))
    {
        FailStreamForm(u"mask record out of range");
        return;
    }
    // Decompressing into a temporary leaves the current cells and sweep state untouched if the
    // data turns out damaged.
    std::vector<float> values(static_cast<size_t>(width) * height);
    if (!ReadCompressedBytes(*reader, values.data(), bytes))
    {
        FailStreamForm(u"mask cells damaged");
        return;
    }
    m_Period = sweep[0];
    // The inverse is not part of the record, so it is derived again here, with the same guard
    // against a period of 0 as in RestartSweep.
    m_InversePeriod = m_Period != 0.0f ? 1.0f / m_Period : 0.0f;
    m_Elapsed = sweep[1];
    m_Progress = sweep[2];
    m_RowsDone = rowsDone;
    m_RowsToDo = rowsToDo;
    if (float* cells = Cells())
        std::copy(values.begin(), values.end(), cells);
    MarkWholeChanged();
}

void CComponentMask::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        m_Period = m_InversePeriod = m_Elapsed = m_Progress = 0.0f;
        m_RowsDone = m_RowsToDo = 0;
        FindTexture();
        EnsureSized();
        break;
    case kGameMessagePreSimulationBegin:
        FindTexture();
        if (float* cells = Cells())
            std::fill(cells, cells + static_cast<size_t>(m_Side) * m_Side, GetInitialValue());
        MarkWholeChanged();
        break;
    case kGameMessageLocalMapCreated:
        FindTexture();
        break;
    case kGameMessageFrame:
        // m_Dirty stays set while the map is not ready, so changes made before then are sent on
        // the first frame after it is.
        if (CEntityLocal* map = GetMap(); map != nullptr && map->IsMapReady() && m_Dirty)
        {
            m_Dirty = false;
            Upload();
        }
        break;
    case kGameMessageMinute:
        // m_Progress is the part of the current minute covered by steps. It goes back to 0 as
        // m_Elapsed gains a whole minute, so their sum does not count the same time twice.
        m_Progress = 0.0f;
        if (m_Elapsed > 0.0f && m_RowsDone < m_RowsToDo)
        {
            UpdateRowsTo(SweepTarget(m_Elapsed));
        }
        m_Elapsed += 1.0f;
        break;
    case kGameMessageStep:
        if (m_RowsDone < m_RowsToDo && m_Progress < 1.0f)
        {
            const float* step = GameMessageMinutes(code, payload);
            // Steps are capped at one minute in total, so the sweep cannot run ahead of the next
            // minute event. With 10 minutes elapsed and progress 0.5, the rows due at 10.5 minutes
            // are done.
            m_Progress = std::min(m_Progress + (step != nullptr ? *step : 0.0f), 1.0f);
            UpdateRowsTo(SweepTarget(m_Progress + m_Elapsed));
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
        WriteRecord(payload);
        break;
    case kGameMessageRead:
        // The texture is looked up before the record is read so that the restored cells can go
        // straight into its buffer.
        FindTexture();
        ReadRecord(payload);
        break;
    default:
        break;
    }
}
