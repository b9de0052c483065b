#include "game/sim/world/Map.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Weather.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDiagonalSlopeFactor = 0.70710677f;
/// The map's placement, size and heights come from its node file until terrain generation makes
/// them per game: they load from it, and the saved game carries them besides.
constexpr uint32_t kNodeFileFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

bool WriteF32(CStreamWriter& writer, const float* values, size_t count)
{
    return WriteStreamBytes(writer, values, count * sizeof(float));
}

bool ReadF32(CStreamReader& reader, float* values, size_t count)
{
    return ReadStreamBytes(reader, values, count * sizeof(float));
}

/// A float property of the node by name, or null.
CPropertyF32* FindF32(CNode* node, const char16_t* name)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
    return property != nullptr && property->GetType() == ValueTypeF32 ? static_cast<CPropertyF32*>(property) : nullptr;
}

CPropertyF32X3* FindF32X3(CNode* node, const char16_t* name)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
    return property != nullptr && property->GetType() == ValueTypeF32X3 ? static_cast<CPropertyF32X3*>(property)
                                                                        : nullptr;
}

/// The camera's state in the saved game: the turning camera's point of interest and its
/// longitude, latitude and distance, zeros for what the camera does not have.
struct CCameraState
{
    F32X3 interestPoint{0.0f, 0.0f, 0.0f};
    float longitude = 0.0f, latitude = 0.0f, distance = 0.0f;
};
constexpr const char16_t* kCameraAngles[3] = {u"Longitude", u"Latitude", u"Distance"};

CCameraState ReadCameraState(CNode* camera)
{
    CCameraState state;
    if (CPropertyF32X3* point = FindF32X3(camera, u"InterestPoint"))
        state.interestPoint = point->Get();
    float* angles[3] = {&state.longitude, &state.latitude, &state.distance};
    for (int i = 0; i < 3; ++i)
        if (CPropertyF32* property = FindF32(camera, kCameraAngles[i]))
            *angles[i] = property->Get();
    return state;
}

void ApplyCameraState(CNode* camera, const CCameraState& state)
{
    CHandle hold(camera != nullptr ? camera->GetHandle() : GetNullHandle());
    if (CPropertyF32X3* point = FindF32X3(camera, u"InterestPoint"))
        point->Set(state.interestPoint);
    const float angles[3] = {state.longitude, state.latitude, state.distance};
    for (int i = 0; i < 3 && hold.IsAlive(); ++i)
        if (CPropertyF32* property = FindF32(camera, kCameraAngles[i]))
            property->Set(angles[i]);
}

/// A float grid position kept inside the sample's contract (half a cell past the far edge).
float ClampToGrid(float value, uint32_t side)
{
    if (!(value > 0.0f))
        return 0.0f;
    return std::min(value, static_cast<float>(side));
}
}

// ---- Height grids ----------------------------------------------------------------------------

const float* CHeightGrid::Get(CShapeHeightmap* shape)
{
    CTexture2* texture = shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
    if (texture == nullptr)
    {
        m_Valid = false;
        m_Texture.Release();
        return nullptr;
    }
    CPropertyByteVector& buffer = texture->BufferProperty();
    const U32X2 size = texture->SizeProperty().Get();
    if (m_Texture.Get() == texture && m_Stamp == buffer.GetChangeStamp() && m_Width == size.x && m_Height == size.y)
        return m_Valid ? m_Values.data() : nullptr;
    m_Texture = texture->GetHandle();
    m_Width = size.x;
    m_Height = size.y;
    m_Valid = false;
    const std::vector<uint8_t>* bytes = &buffer.Get();
    if (bytes->empty())
    {
        // A texture that handed its pixels to the device reads them back.
        buffer.SetDirty(true);
        bytes = &buffer.Get();
    }
    m_Stamp = buffer.GetChangeStamp();
    const uint64_t count = static_cast<uint64_t>(size.x) * size.y;
    if (count == 0 || size.x > kMaxMapSide || size.y > kMaxMapSide ||
        !ConvertHeightTexels(texture->GetBufferFormat(), *bytes, count, m_Values))
    {
        PrintLog(kLogWarning, u"%ls: the texture %ls holds no %u x %u heights", shape->GetPathText().c_str(),
                 texture->GetPathText().c_str(), size.x, size.y);
        std::vector<float>().swap(m_Values);
        return nullptr;
    }
    m_Valid = true;
    return m_Values.data();
}

// ---- Map base -----------------------------------------------------------------------------------

CEntityMap::CEntityMap(const char16_t* name)
    : CEntityBase(name), m_GlobalLocation(u"GlobalLocation", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f},
                                          PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_GlobalArea(u"GlobalArea", -FLT_MAX, FLT_MAX, F32X4{0.0f, 0.0f, 0.0f, 0.0f}, PropertyFlagCopied),
      m_Size(u"Size", 0, kMaxMapSide, U32X2{0, 0}, kNodeFileFlags),
      m_Margin(u"Margin", 0, kMaxMapSide, 0, PropertyFlagCopied),
      m_Camera(u"Camera", u"", u"Tx:Camera3", PropertyFlagSaved, 0)
{
    AddProperties({&m_GlobalLocation, &m_GlobalArea, &m_Size, &m_Margin, &m_Camera});
}

CEntityMap::~CEntityMap()
{
    RemovePropertiesDownTo(&m_GlobalLocation);
}

void CEntityMap::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size)
    {
        const U32X2 size = m_Size.Get();
        if (size.y > kMaxMapSide || size.x > size.y)
        {
            PrintLog(kLogWarning, u"%ls: Size %u, %u refused: the playable side must fit in a grid of at most %u",
                     GetPathText().c_str(), size.x, size.y, kMaxMapSide);
            m_Size.Set(m_AcceptedSize);
            return;
        }
        m_AcceptedSize = size;
        UpdateBounds();
    }
    CEntityBase::OnPropertyChanged(property);
}

void CEntityMap::UpdateBounds()
{
    const U32X2 size = m_AcceptedSize;
    const uint32_t margin = (size.y - size.x) >> 1;
    if (m_Margin.Get() != margin)
        m_Margin.Set(margin);
    CMapBounds& b = m_Bounds;
    b.minX = b.minY = static_cast<float>(margin);
    b.maxX = b.maxY = static_cast<float>(size.x + margin) - 0.01f;
    b.minColumn = b.minRow = static_cast<int32_t>(b.minX);
    b.maxColumn = b.maxRow = static_cast<int32_t>(b.maxX);
    b.extentX = b.extentY = static_cast<float>(size.y) - 0.01f;
    b.inverseExtentX = b.inverseExtentY = b.extentX > 0.0f ? 1.0f / b.extentX : 0.0f;
    b.sideX = b.sideY = size.y;
}

float CEntityMap::GetDaylight()
{
    static CHandle horizon;
    if (!horizon.IsAlive())
    {
        CName path(u"/Tarvion/Environment/Light/Sun/HorizonValue");
        horizon = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    CPropertyF32* value = FindF32(horizon.As<CNode>(), u"Value");
    if (value == nullptr)
        return 0.0f;
    return std::clamp((value->Get() - 0.4f) * 2.0f, 0.0f, 1.0f);
}

void CEntityMap::ComputeSlopeGrid()
{
    const uint32_t side = GetSide();
    const size_t cells = static_cast<size_t>(side) * side;
    if (m_Slope.size() != cells)
        m_Slope.assign(cells, 0.0f);
    if (side < 3)
        return;
    // Heights once, row by row: the slope needs each three times.
    std::vector<float> heights(cells);
    for (uint32_t row = 0; row < side; ++row)
        for (uint32_t column = 0; column < side; ++column)
            heights[column + static_cast<size_t>(row) * side] =
                GetCellHeight(static_cast<int32_t>(column), static_cast<int32_t>(row));
    for (uint32_t row = 1; row + 1 < side; ++row)
        for (uint32_t column = 1; column + 1 < side; ++column)
        {
            const size_t at = column + static_cast<size_t>(row) * side;
            const float h = heights[at];
            float slope = 0.0f;
            for (const size_t n : {at - 1, at + 1, at - side, at + side})
                slope = std::max(slope, std::fabs(heights[n] - h));
            for (const size_t n : {at - side - 1, at - side + 1, at + side - 1, at + side + 1})
                slope = std::max(slope, std::fabs(heights[n] - h) * kDiagonalSlopeFactor);
            m_Slope[at] = slope;
        }
}

float CEntityMap::GetSlope(int32_t column, int32_t row) const
{
    if (!IsOnGrid(column, row))
        return 0.0f;
    const size_t at = static_cast<size_t>(column) + static_cast<size_t>(row) * GetSide();
    return at < m_Slope.size() ? m_Slope[at] : 0.0f;
}

void CEntityMap::ClearOccupancyLayers()
{
    const size_t cells = static_cast<size_t>(GetSide()) * GetSide();
    for (std::vector<uint32_t>& layer : m_Layers)
        layer.assign(cells, kFreeCell);
}

uint32_t CEntityMap::GetOccupant(uint32_t layer, int32_t column, int32_t row) const
{
    if (layer >= kOccupancyLayerCount || !IsOnGrid(column, row))
        return kFreeCell;
    const size_t at = static_cast<size_t>(column) + static_cast<size_t>(row) * GetSide();
    return at < m_Layers[layer].size() ? m_Layers[layer][at] : kFreeCell;
}

void CEntityMap::OnEvent(uint32_t code, void* payload, uint32_t)
{
    CHandle self(GetHandle());
    HandleMapEvent(code, payload);
    if (self.IsAlive())
        SendEventToComponents(code, payload);
}

void CEntityMap::HandleMapEvent(uint32_t code, void* payload)
{
    if (code == kGameMessageClear)
    {
        for (std::vector<uint32_t>& layer : m_Layers)
            std::vector<uint32_t>().swap(layer);
    }
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteMapRecord(*writer);
    else if (code == kGameMessageRead)
    {
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadMapRecord(*reader);
    }
}

void CEntityMap::WriteMapRecord(CStreamWriter& writer)
{
    const U32X2 size = m_Size.Get();
    const F32X2 location = m_GlobalLocation.Get();
    const CCameraState camera = ReadCameraState(GetCameraNode());
    const float cameraValues[6] = {camera.interestPoint.x, camera.interestPoint.y, camera.interestPoint.z,
                                   camera.longitude,       camera.latitude,        camera.distance};
    WriteStreamU32(writer, size.x);
    WriteStreamU32(writer, size.y);
    WriteF32(writer, &location.x, 1);
    WriteF32(writer, &location.y, 1);
    WriteF32(writer, cameraValues, 6);
    for (const std::vector<uint32_t>& layer : m_Layers)
        WriteCompressedVector32(writer, layer);
}

bool CEntityMap::ReadMapRecord(CStreamReader& reader)
{
    CHandle self(GetHandle());
    uint32_t size[2] = {0, 0};
    float location[2] = {0.0f, 0.0f};
    float cameraValues[6] = {};
    if (!ReadStreamU32(reader, size[0]) || !ReadStreamU32(reader, size[1]) || !ReadF32(reader, location, 2) ||
        !ReadF32(reader, cameraValues, 6))
        return FailStreamForm(u"map record cut short");
    if (size[1] > kMaxMapSide)
        return FailStreamForm(u"map size out of range");
    if (size[0] > size[1])
        return FailStreamForm(u"playable square larger than its grid");
    m_Size.Set(U32X2{size[0], size[1]});
    if (!self.IsAlive())
        return false;
    m_GlobalLocation.Set(F32X2{location[0], location[1]});
    if (!self.IsAlive())
        return false;
    CCameraState camera;
    camera.interestPoint = {cameraValues[0], cameraValues[1], cameraValues[2]};
    camera.longitude = cameraValues[3];
    camera.latitude = cameraValues[4];
    camera.distance = cameraValues[5];
    ApplyCameraState(GetCameraNode(), camera);
    if (!self.IsAlive())
        return false;
    // A layer is empty (a cleared map) or covers the whole grid, nothing between.
    const uint32_t cells = size[1] * size[1];
    for (std::vector<uint32_t>& layer : m_Layers)
    {
        if (!ReadCompressedVector(reader, layer, true, cells) || (!layer.empty() && layer.size() != cells))
        {
            for (std::vector<uint32_t>& emptied : m_Layers)
                emptied.clear();
            return FailStreamForm(u"occupancy layer does not cover the map");
        }
    }
    return true;
}

float GetWaterDepthAt(CEntityMap& map, float x, float y)
{
    return map.SampleWaterHeight(x, y) - map.SampleHeight(x, y);
}

// ---- Local map ----------------------------------------------------------------------------------

CEntityLocal::CEntityLocal(const char16_t* name)
    : CEntityMap(name), m_TerrainHeight(u"TerrainHeight", u"", u"Shape:Heightmap", PropertyFlagSaved, 0),
      m_WaterHeight(u"WaterHeight", u"", u"Shape:Heightmap", PropertyFlagSaved, 0),
      m_HeightRange(u"HeightRange", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, kNodeFileFlags),
      m_VisualHeightRange(u"VisualHeightRange", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 0.0f, kNodeFileFlags),
      m_VisualSeaLevel(u"VisualSeaLevel", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, PropertyFlagCopied),
      m_NormalizedSeaLevel(u"NormalizedSeaLevel", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_CreateScale(u"CreateScale", 0, UINT32_MAX, 2, PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_CameraMarginPercent(u"CameraMarginPercent", 0.0f, 1.0f, 0.75f, PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_Weather(new CComponentWeatherLocal()), m_MaskTread(new CComponentMask(kComponentKindMaskTread)),
      m_MaskPlow(new CComponentMask(kComponentKindMaskPlow))
{
    AddProperties({&m_TerrainHeight, &m_WaterHeight, &m_HeightRange, &m_VisualHeightRange, &m_SeaLevel,
                   &m_VisualSeaLevel, &m_NormalizedSeaLevel, &m_CreateScale, &m_CameraMarginPercent});
}

CEntityLocal::~CEntityLocal()
{
    DetachEmbedded();
    RemovePropertiesDownTo(&m_TerrainHeight);
    delete m_MaskPlow;
    delete m_MaskTread;
    delete m_Weather;
}

void CEntityLocal::OnCreate()
{
    DetachEmbedded();
    CEntityMap::OnCreate();
    AttachEmbeddedComponents(*this, {m_Weather, m_MaskTread, m_MaskPlow}, m_Attached);
}

void CEntityLocal::Destroy()
{
    DetachEmbedded();
    CEntityMap::Destroy();
}

void CEntityLocal::DetachEmbedded()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityLocal::FitHeightShapes()
{
    const float side = static_cast<float>(GetSide());
    const float height = m_HeightRange.Get().z * 0.5f;
    for (CPropertyReference* link : {&m_TerrainHeight, &m_WaterHeight})
    {
        CShapeHeightmap* shape = link->GetTargetNode().As<CShapeHeightmap>();
        if (shape == nullptr)
            continue;
        CHandle hold(shape->GetHandle());
        const F32X2 size = shape->SizeProperty().Get();
        if (size.x != side || size.y != side)
            shape->SizeProperty().Set(F32X2{side, side});
        if (hold.IsAlive() && shape->HeightProperty().Get() != height)
            shape->HeightProperty().Set(height);
        if (hold.IsAlive())
        {
            const F32X3 offset = shape->OffsetProperty().Get();
            if (offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f)
                shape->OffsetProperty().Set(F32X3{0.0f, 0.0f, 0.0f});
        }
    }
}

void CEntityLocal::OnPropertyChanged(CProperty* property)
{
    if (property == &m_HeightRange)
    {
        // The span follows from the two ends, whatever a node file wrote for it.
        F32X3& range = m_HeightRange.GetStored();
        range.z = range.y - range.x;
        const uint32_t scale = m_CreateScale.Get();
        m_VisualHeightRange.Set(scale != 0 ? range.z / static_cast<float>(scale) : 0.0f);
    }
    else if (property == &m_SeaLevel)
    {
        const F32X3 range = m_HeightRange.Get();
        const float scale = static_cast<float>(m_CreateScale.Get());
        const float sea = m_SeaLevel.Get();
        m_VisualSeaLevel.Set(scale != 0.0f ? F32X2{(10.0f - range.x) / scale, (sea - range.x) / scale}
                                           : F32X2{0.0f, 0.0f});
        // A flat map has no height to normalise by.
        m_NormalizedSeaLevel.Set(range.y != range.x ? (sea - range.x) / (range.y - range.x) : 0.0f);
    }
    CHandle self(GetHandle());
    CEntityMap::OnPropertyChanged(property);
    if (self.IsAlive() && (property == &m_HeightRange || property == &SizeProperty() || property == &m_TerrainHeight ||
                           property == &m_WaterHeight))
        FitHeightShapes();
}

void CEntityLocal::SetMapReady(bool ready)
{
    if (IsOwnReady() != ready)
        SetOwnReady(ready);
}

void CEntityLocal::OnEvent(uint32_t code, void* payload, uint32_t)
{
    CHandle self(GetHandle());
    if (code == kGameMessageCreate)
    {
        // A new game makes its map: not ready until it is complete (26).
        SetMapReady(false);
        if (!self.IsAlive())
            return;
    }
    HandleMapEvent(code, payload);
    if (!self.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        FitHeightShapes();
        if (!self.IsAlive())
            return;
        ClearOccupancyLayers();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // The heights come from the map's node file, which the game loads with it: the node
            // data record stays empty until the terrain is generated per game.
            const F32X3 range = m_HeightRange.Get();
            const float sea = m_SeaLevel.Get();
            const uint8_t ready = IsOwnReady() ? 1 : 0;
            WriteNodeData(*writer, 0, {});
            WriteF32(*writer, &range.x, 3);
            WriteF32(*writer, &sea, 1);
            WriteStreamBytes(*writer, &ready, 1);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            uint64_t value = 0;
            std::vector<uint8_t> bytes;
            float range[3] = {};
            float sea = 0.0f;
            uint8_t ready = 0;
            if (!ReadNodeData(*reader, value, bytes) || !ReadF32(*reader, range, 3) || !ReadF32(*reader, &sea, 1) ||
                !ReadStreamBytes(*reader, &ready, 1))
            {
                FailStreamForm(u"local map record cut short");
                break;
            }
            m_HeightRange.Set(F32X3{range[0], range[1], range[2]});
            if (!self.IsAlive())
                return;
            m_SeaLevel.Set(sea);
            if (!self.IsAlive())
                return;
            FitHeightShapes();
            if (!self.IsAlive())
                return;
            if (ready != 0)
                ComputeSlopeGrid();
            SetMapReady(ready != 0);
        }
        break;
    case kGameMessageLocalMapCreated:
        FitHeightShapes();
        if (!self.IsAlive())
            return;
        ComputeSlopeGrid();
        SetMapReady(true);
        break;
    case kGameMessagePlayInput:
        SetMapReady(false);
        break;
    default:
        break;
    }
    if (self.IsAlive())
        SendEventToComponents(code, payload);
}

CShapeHeightmap* CEntityLocal::GetTerrainShape()
{
    return m_TerrainHeight.GetTargetNode().As<CShapeHeightmap>();
}

CShapeHeightmap* CEntityLocal::GetWaterShape()
{
    return m_WaterHeight.GetTargetNode().As<CShapeHeightmap>();
}

float CEntityLocal::CellOf(CShapeHeightmap* shape, CHeightGrid& heights, int32_t column, int32_t row)
{
    const F32X3& range = m_HeightRange.Get();
    const float* grid = heights.Get(shape);
    if (grid == nullptr)
        return range.x;
    const uint32_t width = heights.Width(), height = heights.Height();
    const uint32_t c = static_cast<uint32_t>(std::clamp<int64_t>(column, 0, int64_t{width} - 1));
    const uint32_t r = static_cast<uint32_t>(std::clamp<int64_t>(row, 0, int64_t{height} - 1));
    return grid[c + static_cast<size_t>(r) * width] * range.z + range.x;
}

float CEntityLocal::SampleOf(CShapeHeightmap* shape, CHeightGrid& heights, float x, float y)
{
    const F32X3& range = m_HeightRange.Get();
    const float* grid = heights.Get(shape);
    if (grid == nullptr)
        return range.x;
    const uint32_t width = heights.Width(), height = heights.Height();
    return SampleFloatGridBilinear(grid, width, height, ClampToGrid(x, width), ClampToGrid(y, height), nullptr) *
               range.z +
           range.x;
}

float CEntityLocal::GetCellHeight(int32_t column, int32_t row)
{
    return CellOf(GetTerrainShape(), m_TerrainGrid, column, row);
}

float CEntityLocal::GetCellWaterHeight(int32_t column, int32_t row)
{
    return CellOf(GetWaterShape(), m_WaterGrid, column, row);
}

float CEntityLocal::SampleHeight(float x, float y)
{
    return SampleOf(GetTerrainShape(), m_TerrainGrid, x, y);
}

float CEntityLocal::SampleWaterHeight(float x, float y)
{
    return SampleOf(GetWaterShape(), m_WaterGrid, x, y);
}

CMapPlacement CEntityLocal::TxToPlacement(const F32X3& p, const F32X4& q)
{
    return {p.z, p.x, p.y * 2.0f + m_HeightRange.Get().x, -2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f))};
}

CMapPosition CEntityLocal::MatrixToPosition(const F32X4X4& m)
{
    return {m.m[14], m.m[12], m.m[13] * 2.0f + m_HeightRange.Get().x};
}

CMapPlacement CEntityLocal::MatrixToPlacement(const F32X4X4& m)
{
    const CMapPosition p = MatrixToPosition(m);
    return {p.x, p.y, p.height, std::atan2(m.m[8] / m.m[5], m.m[10] / m.m[5])};
}

CMapPosition CEntityLocal::RenderToPosition(const F32X3& r)
{
    return {r.z, r.x, r.y * 2.0f + m_HeightRange.Get().x};
}

float CEntityLocal::GetExtentKm()
{
    return static_cast<float>(m_CreateScale.Get()) * static_cast<float>(GetSide()) * 0.001f;
}

// ---- Region map ---------------------------------------------------------------------------------

CEntityRegion::CEntityRegion(const char16_t* name) : CEntityMap(name) {}

float CEntityRegion::GetSeaLevel()
{
    // The global sea level of the climate model; the datum's zero until it runs.
    return 0.0f;
}

CShapeHeightmap* CEntityRegion::GetTerrainShape()
{
    if (!m_Shape.IsAlive())
    {
        CName path(u"/Tarvion/Entity/Region/Terrain/Shape/Heightmap");
        m_Shape = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    return m_Shape.As<CShapeHeightmap>();
}

float CEntityRegion::SampleHeight(float x, float y)
{
    CShapeHeightmap* shape = GetTerrainShape();
    const float* grid = m_Grid.Get(shape);
    if (grid == nullptr)
        return 0.0f;
    const uint32_t width = m_Grid.Width(), height = m_Grid.Height();
    const float value =
        SampleFloatGridBilinear(grid, width, height, ClampToGrid(x, width), ClampToGrid(y, height), nullptr);
    return value * shape->HeightProperty().Get() + shape->OffsetProperty().Get().y;
}

float CEntityRegion::GetCellHeight(int32_t column, int32_t row)
{
    // A texel's centre samples its own value exactly.
    return SampleHeight(static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f);
}

CMapPlacement CEntityRegion::TxToPlacement(const F32X3& p, const F32X4& q)
{
    return {p.z * 2.0f, p.x * 2.0f, p.y, -2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f))};
}

CMapPosition CEntityRegion::MatrixToPosition(const F32X4X4& m)
{
    return {m.m[14] * 2.0f, m.m[12] * 2.0f, m.m[13]};
}

CMapPlacement CEntityRegion::MatrixToPlacement(const F32X4X4& m)
{
    const CMapPosition p = MatrixToPosition(m);
    return {p.x, p.y, p.height, std::atan2(m.m[8] / m.m[5], m.m[10] / m.m[5])};
}

F32X3 CEntityRegion::PositionToRender(const CMapPosition& p)
{
    return {p.y * 0.5f, p.height, p.x * 0.5f};
}
