/*
 * Keeps the square cell grids of the local and region maps: it places them on the planet, turns
 * height textures into numbers, derives slopes and bounds, and converts between cells, longitude
 * and latitude, and render space. Events go through the shared map record first, then the derived
 * map's own switch, and last to its components. Heights reach the samplers through a cached float
 * copy of a texture, and the slope grid is computed from those samplers, so it must be computed
 * again once the heights change. A property set is treated as able to destroy the node, so handles
 * are checked between steps. The record writers and readers must keep the same field order.
 */
#include "game/sim/world/Map.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/entity/StreamForms.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/generators/TextureGenerator.h"
#include "engine/render/Device.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/HydrologyLocal.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/RegionComponents.h"
#include "game/sim/world/Weather.h"

#include <algorithm>
#include <cmath>

namespace
{
// One over the square root of two: a diagonal neighbour lies 1.414 cells away, so its height
// difference is scaled back to a difference per cell. A step of 10 across the diagonal counts as
// about 7.07.
constexpr float kDiagonalSlopeFactor = 0.70710677f;
constexpr float kFlatShapeHeight = 0.001f;
constexpr float kDegreesToRadians = 0.017453292f;

/// The planet's circumference and degrees of latitude per km; zeros without the global entity.
struct CPlanetFrame
{
    // Zeros are a usable result: the conversions test them before dividing, so without a planet
    // the degrees per kilometre come out as 0 and nothing becomes infinite.
    float circumference = 0.0f, degreesPerKm = 0.0f;
    F32X4 area{0.0f, 0.0f, 0.0f, 0.0f};
};
CPlanetFrame GetPlanetFrame()
{
    CPlanetFrame frame;
    if (CEntityGlobal* global = GetEntityGlobal())
    {
        frame.circumference = global->GetCircumference();
        frame.degreesPerKm = global->LatitudeDegreesPerKm();
        frame.area = global->GetGlobalArea();
    }
    return frame;
}

/// 360 / (cos(latitude) x C): degrees of longitude per km at a latitude (0 where undefined).
float LongitudeDegreesPerKmAt(float latitude, float circumference)
{
    // With a circumference of 40000 km the equator gives 0.009 degrees per km; at latitude 60 the
    // cosine is 0.5 and the result doubles to 0.018. A circumference of 0, the value without a
    // planet, takes the guarded branch.
    const float d = std::cos(latitude * kDegreesToRadians) * circumference;
    return d != 0.0f ? 360.0f / d : 0.0f;
}

/// The map's placement, size and heights come from its node file until terrain generation makes
/// them per game: they load from it, and the saved game carries them besides.
constexpr uint32_t kNodeFileFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// The floats go out as their raw memory bytes with no count in front, so the matching ReadF32 has
// to ask for the same number in the same order.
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

// The value type is compared before the static cast, so a property that has the right name but
// holds another type comes back as null instead of being read as three floats.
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
// The order here is shared with the pointer array in ReadCameraState and the value array in
// ApplyCameraState; moving an entry in one alone would swap angles with the distance.
constexpr const char16_t* kCameraAngles[3] = {u"Longitude", u"Latitude", u"Distance"};

CCameraState ReadCameraState(CNode* camera)
{
    CCameraState state;
    if (CPropertyF32X3* point = FindF32X3(camera, u"InterestPoint"))
        state.interestPoint = point->Get();
    // Pointers into the result let one loop fill the three fields; a property the camera lacks
    // leaves its field at the zero it started with.
    float* angles[3] = {&state.longitude, &state.latitude, &state.distance};
    for (int i = 0; i < 3; ++i)
        if (CPropertyF32* property = FindF32(camera, kCameraAngles[i]))
            *angles[i] = property->Get();
    return state;
}

// Writes only the properties the camera has, so any node, or null, may be passed. The handle is
// tested before each angle because the raw pointer would dangle if an earlier set had destroyed
// the camera.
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
    // Written as a negated comparison so that a NaN position, for which every comparison is false,
    // also becomes 0 and does not reach the sampler.
    if (!(value > 0.0f))
        return 0.0f;
    return std::min(value, static_cast<float>(side));
}
}

// ---- Height grids ----------------------------------------------------------------------------

const float* CHeightGrid::Get(CShapeHeightmap* shape)
{
    // Returns a pointer into m_Values, good only until a later call converts other pixels or drops
    // them. Without a shape or texture the cache is marked invalid and its handle released, so a
    // texture that appears later is converted afresh.
    CTexture2* texture = shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
    if (texture == nullptr)
    {
        m_Valid = false;
        m_Texture.Release();
        return nullptr;
    }
    CPropertyByteVector& buffer = texture->BufferProperty();
    const U32X2 size = texture->SizeProperty().Get();
    // The cache key is the texture, its buffer's change stamp and its size. A failed conversion is
    // remembered too: the same bad pixels give null again without a second attempt or a second
    // warning in the log.
    if (m_Texture.Get() == texture && m_Stamp == buffer.GetChangeStamp() && m_Width == size.x && m_Height == size.y)
        return m_Valid ? m_Values.data() : nullptr;
    m_Texture = texture->GetHandle();
    m_Width = size.x;
    m_Height = size.y;
    // Cleared until the conversion has succeeded, so the early return below leaves a state that
    // the next call with the same key reads as a failure.
    m_Valid = false;
    const std::vector<uint8_t>* bytes = &buffer.Get();
    if (bytes->empty())
    {
        // A texture that handed its pixels to the device reads them back.
        buffer.SetDirty(true);
        bytes = &buffer.Get();
    }
    // Read after the possible read-back, so the stamp belongs to the bytes being converted. Taken
    // earlier, a stamp moved by the read-back would make the next call convert everything again.
    m_Stamp = buffer.GetChangeStamp();
    // Widened to 64 bits before multiplying: the sides have not been checked yet, and two large
    // 32-bit sides could wrap round to a small count.
    const uint64_t count = static_cast<uint64_t>(size.x) * size.y;
    if (count == 0 || size.x > kMaxMapSide || size.y > kMaxMapSide ||
        !ConvertHeightTexels(texture->GetBufferFormat(), *bytes, count, m_Values))
    {
        PrintLog(kLogWarning, u"%ls: the texture %ls holds no %u x %u heights", shape->GetPathText().c_str(),
                 texture->GetPathText().c_str(), size.x, size.y);
        // Swapping with an empty vector gives the memory back, which clear() would not do; a grid
        // of the largest side is too big to keep for nothing.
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
    // m_GlobalLocation is the first property this class adds, so the removal goes down to it, and
    // it happens while the member properties still exist.
    RemovePropertiesDownTo(&m_GlobalLocation);
}

void CEntityMap::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size)
    {
        const U32X2 size = m_Size.Get();
        // Size holds the playable side in x and the whole grid's side in y. A value of 600, 512 is
        // refused because the playable square would stick out of its grid; 512, 1024 is accepted.
        if (size.y > kMaxMapSide || size.x > size.y)
        {
            PrintLog(kLogWarning, u"%ls: Size %u, %u refused: the playable side must fit in a grid of at most %u",
                     GetPathText().c_str(), size.x, size.y, kMaxMapSide);
            // The last accepted size goes back into the property, and the return keeps the refused
            // value away from the bounds, the area and the base class.
            m_Size.Set(m_AcceptedSize);
            return;
        }
        // Stored before UpdateBounds, which works from the accepted size and not from the
        // property.
        m_AcceptedSize = size;
        UpdateBounds();
        UpdateGlobalArea();
    }
    else if (property == &m_GlobalLocation)
        UpdateGlobalArea();
    CEntityBase::OnPropertyChanged(property);
}

// Derives the map's west, south, east and north edges, in x, y, z and w, from its centre and
// extent. Without a planet the area stays as it was. GetExtentKm is the derived map's own, so the
// same arithmetic serves cells of metres and cells of a kilometre.
void CEntityMap::UpdateGlobalArea()
{
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return;
    const float circumference = global->GetCircumference();
    const float degreesPerKm = global->LatitudeDegreesPerKm();
    const F32X2 location = m_GlobalLocation.Get();
    const float half = GetExtentKm() * 0.5f;
    F32X4 area;
    // With an extent of 1024 km and 0.009 degrees per km, half the extent is 512 km and the south
    // edge lies 4.608 degrees below the centre.
    area.y = location.y - half * degreesPerKm;
    area.w = location.y + half * degreesPerKm;
    // The longitude span of a kilometre widens towards the poles: each edge at its own latitude.
    const float cosSouth = std::cos(area.y * kDegreesToRadians), cosNorth = std::cos(area.w * kDegreesToRadians);
    // West is measured at the south edge's latitude and east at the north edge's. These are the
    // longitudes CellToGeo gives for the south-west and north-east corners, so the area describes
    // those two corners and not a true rectangle.
    area.x = cosSouth * circumference != 0.0f ? location.x - 360.0f / (cosSouth * circumference) * half : location.x;
    area.z = cosNorth * circumference != 0.0f ? location.x + 360.0f / (cosNorth * circumference) * half : location.x;
    m_GlobalArea.Set(area);
}

// Recomputes the limits of the playable square and of the whole grid from the accepted size. For
// 512, 1024 the margin is 256 and the playable cells run from 256 to 767 on both axes.
void CEntityMap::UpdateBounds()
{
    const U32X2 size = m_AcceptedSize;
    // The subtraction cannot wrap because a size with x above y was refused earlier. An odd
    // difference rounds down: 5 spare cells give a margin of 2, and the far side gets the
    // remaining 3.
    const uint32_t margin = (size.y - size.x) >> 1;
    if (m_Margin.Get() != margin)
        m_Margin.Set(margin);
    CMapBounds& b = m_Bounds;
    b.minX = b.minY = static_cast<float>(margin);
    // The hundredth of a cell keeps the largest position inside the last cell: 512 + 256 - 0.01 is
    // 767.99, which truncates to column 767, where 768 would already lie outside.
    b.maxX = b.maxY = static_cast<float>(size.x + margin) - 0.01f;
    b.minColumn = b.minRow = static_cast<int32_t>(b.minX);
    b.maxColumn = b.maxRow = static_cast<int32_t>(b.maxX);
    b.extentX = b.extentY = static_cast<float>(size.y) - 0.01f;
    // A grid of side 0 has an extent of -0.01, so the inverse becomes 0 and not a negative number.
    b.inverseExtentX = b.inverseExtentY = b.extentX > 0.0f ? 1.0f / b.extentX : 0.0f;
    b.sideX = b.sideY = size.y;
}

float CEntityMap::GetDaylight()
{
    // One handle shared by every map; the path is searched again only when the node it found is
    // gone.
    static CHandle horizon;
    if (!horizon.IsAlive())
    {
        CName path(u"/Tarvion/Environment/Light/Sun/HorizonValue");
        horizon = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    CPropertyF32* value = FindF32(horizon.As<CNode>(), u"Value");
    if (value == nullptr)
        return 0.0f;
    // Maps the horizon value's band from 0.4 to 0.9 onto 0 to 1: 0.4 or less is full night, 0.65
    // gives 0.5, and 0.9 or more is full day.
    return std::clamp((value->Get() - 0.4f) * 2.0f, 0.0f, 1.0f);
}

// The slope of a cell is the largest height difference to its eight neighbours, per cell of
// distance and in the map's own height unit. It reads through GetCellHeight, so the heights and
// their range must be in place before the call.
void CEntityMap::ComputeSlopeGrid()
{
    const uint32_t side = GetSide();
    const size_t cells = static_cast<size_t>(side) * side;
    // Assigned only when the cell count changes. The loops below write inner cells alone, so the
    // outermost ring keeps the 0 it is given here.
    if (m_Slope.size() != cells)
        m_Slope.assign(cells, 0.0f);
    // A grid less than three cells wide has no cell with neighbours on all sides; the slopes stay
    // as they are.
    if (side < 3)
        return;
    // Heights once, row by row: the slope needs each three times.
    std::vector<float> heights(cells);
    for (uint32_t row = 0; row < side; ++row)
        for (uint32_t column = 0; column < side; ++column)
            heights[column + static_cast<size_t>(row) * side] =
                GetCellHeight(static_cast<int32_t>(column), static_cast<int32_t>(row));
    // Written as row + 1 < side, not row < side - 1, which would wrap for an unsigned side of 0.
    // Starting at 1 keeps the neighbour indices below inside the array.
    for (uint32_t row = 1; row + 1 < side; ++row)
        for (uint32_t column = 1; column + 1 < side; ++column)
        {
            const size_t at = column + static_cast<size_t>(row) * side;
            const float h = heights[at];
            float slope = 0.0f;
            // For a cell at 100 with a straight neighbour at 103 and a diagonal one at 104, the
            // straight step gives 3 and the diagonal 4 x 0.707 = 2.83, so the slope is 3. Rises
            // and drops count alike.
            for (const size_t n : {at - 1, at + 1, at - side, at + side})
                slope = std::max(slope, std::fabs(heights[n] - h));
            for (const size_t n : {at - side - 1, at - side + 1, at + side - 1, at + side + 1})
                slope = std::max(slope, std::fabs(heights[n] - h) * kDiagonalSlopeFactor);
            m_Slope[at] = slope;
        }
}

// Marks the whole map as level and also fits the grid to the current side, for a map whose heights
// could not be made.
void CEntityMap::ClearSlopeGrid()
{
    m_Slope.assign(static_cast<size_t>(GetSide()) * GetSide(), 0.0f);
}

// Reads as level off the grid, and also before any slopes exist, since an index past the stored
// cells gives 0.
float CEntityMap::GetSlope(int32_t column, int32_t row) const
{
    if (!IsOnGrid(column, row))
        return 0.0f;
    const size_t at = static_cast<size_t>(column) + static_cast<size_t>(row) * GetSide();
    return at < m_Slope.size() ? m_Slope[at] : 0.0f;
}

// Gives each layer one free entry per cell of the whole grid, margin included. The side must be
// set first, because the layers do not follow a later change of size.
void CEntityMap::ClearOccupancyLayers()
{
    const size_t cells = static_cast<size_t>(GetSide()) * GetSide();
    for (std::vector<uint32_t>& layer : m_Layers)
        layer.assign(cells, kFreeCell);
}

// Off the grid, in an unknown layer and in a layer emptied by the clear message the answer is the
// same: free. A caller that must not build outside the map has to test the bounds itself.
uint32_t CEntityMap::GetOccupant(uint32_t layer, int32_t column, int32_t row) const
{
    if (layer >= kOccupancyLayerCount || !IsOnGrid(column, row))
        return kFreeCell;
    const size_t at = static_cast<size_t>(column) + static_cast<size_t>(row) * GetSide();
    return at < m_Layers[layer].size() ? m_Layers[layer][at] : kFreeCell;
}

// The base order for an event: the map's own record first, then the components, so that these find
// the map up to date. The derived maps override this and put their own switch between the two
// steps.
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
        // The swap releases the layers' memory instead of only emptying them; GetOccupant then
        // reports free cells until the layers are assigned or read again.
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

// Layout of the record: playable side, grid side, longitude, latitude, six camera floats, then the
// compressed layers. ReadMapRecord depends on exactly this order.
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

// Reads the whole fixed part before it applies anything, so a record that ends early leaves size,
// place and camera untouched. Layers come last because their expected length follows from the grid
// side.
bool CEntityMap::ReadMapRecord(CStreamReader& reader)
{
    CHandle self(GetHandle());
    uint32_t size[2] = {0, 0};
    float location[2] = {0.0f, 0.0f};
    float cameraValues[6] = {};
    if (!ReadStreamU32(reader, size[0]) || !ReadStreamU32(reader, size[1]) || !ReadF32(reader, location, 2) ||
        !ReadF32(reader, cameraValues, 6))
        return FailStreamForm(u"map record cut short");
    // Checked here as well as in OnPropertyChanged: there a bad size would quietly be replaced by
    // the old one, while the layers below would still be measured against the number in the
    // record.
    if (size[1] > kMaxMapSide)
        return FailStreamForm(u"map size out of range");
    if (size[0] > size[1])
        return FailStreamForm(u"playable square larger than its grid");
    // Size is set before the location, so that when the location changes the geographic area is
    // worked out with the loaded extent.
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
            // One bad layer empties them all, including those already read, so the map is not left
            // with layers from a partly read set.
            for (std::vector<uint32_t>& emptied : m_Layers)
                emptied.clear();
            return FailStreamForm(u"occupancy layer does not cover the map");
        }
    }
    return true;
}

// Positive under water and negative where the ground stands above the water surface: water at 12
// over ground at 15 gives -3. Callers that want a depth have to handle the negative case.
float GetWaterDepthAt(CEntityMap& map, float x, float y)
{
    return map.SampleWaterHeight(x, y) - map.SampleHeight(x, y);
}

// ---- Local map ----------------------------------------------------------------------------------

CEntityLocal::CEntityLocal(const char16_t* name)
    : CEntityMap(name), m_TerrainHeight(u"TerrainHeight", u"", u"Shape:Heightmap", PropertyFlagSaved, 0),
      m_WaterHeight(u"WaterHeight", u"", u"Shape:Heightmap", PropertyFlagSaved, 0),
      m_TerrainGeneration(u"TerrainGeneration", u"./Generation", u"Group:File", PropertyFlagSaved, 0),
      m_HeightRange(u"HeightRange", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, kNodeFileFlags),
      m_VisualHeightRange(u"VisualHeightRange", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 0.0f, kNodeFileFlags),
      m_VisualSeaLevel(u"VisualSeaLevel", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, PropertyFlagCopied),
      m_NormalizedSeaLevel(u"NormalizedSeaLevel", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_CreateScale(u"CreateScale", 0, UINT32_MAX, 2, PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_CameraMarginPercent(u"CameraMarginPercent", 0.0f, 1.0f, 0.75f, PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_Hydrology(new CComponentHydrologyLocal()), m_Weather(new CComponentWeatherLocal()),
      m_MaskTread(new CComponentMask(kComponentKindMaskTread)),
      m_MaskPlow(new CComponentMask(kComponentKindMaskPlow))
{
    AddProperties({&m_TerrainHeight, &m_WaterHeight, &m_TerrainGeneration, &m_HeightRange, &m_VisualHeightRange, &m_SeaLevel,
                   &m_VisualSeaLevel, &m_NormalizedSeaLevel, &m_CreateScale, &m_CameraMarginPercent});
}

CEntityLocal::~CEntityLocal()
{
    // Teardown runs against the setup: the components leave the map first, then the properties of
    // this class go, and only then are the component objects, which this map owns, deleted.
    DetachEmbedded();
    RemovePropertiesDownTo(&m_TerrainHeight);
    delete m_MaskPlow;
    delete m_MaskTread;
    delete m_Weather;
    delete m_Hydrology;
}

void CEntityLocal::OnCreate()
{
    // Detaching first makes a second OnCreate harmless: the components come off before they are
    // attached again, so none is attached twice.
    DetachEmbedded();
    CEntityMap::OnCreate();
    AttachEmbeddedComponents(*this, {m_Hydrology, m_Weather, m_MaskTread, m_MaskPlow}, m_Attached);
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

// Matches the terrain and water shapes to the grid: one render unit per cell across, and half the
// height span upwards. With heights from 100 to 500 m the shape is 200 high; a texel of 0.5 stands
// at 100, and 100 x 2 + 100 gives 300 m, the same as CellOf's 0.5 x 400 + 100.
void CEntityLocal::FitHeightShapes()
{
    const float side = static_cast<float>(GetSide());
    // A flat map's shapes keep a sliver of height: a shape of height 0 holds no grid and never
    // tells of its texture's changes, which the generation waits for.
    const float height = std::max(m_HeightRange.Get().z * 0.5f, kFlatShapeHeight);
    for (CPropertyReference* link : {&m_TerrainHeight, &m_WaterHeight})
    {
        CShapeHeightmap* shape = link->GetTargetNode().As<CShapeHeightmap>();
        if (shape == nullptr)
            continue;
        // Guards the raw shape pointer between sets. Properties are written only where they
        // differ, which spares the shape a rebuild and the listeners a notification when nothing
        // has changed.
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
    if (property == &m_CreateScale && m_CreateScale.Get() < 1)
        PrintLog(kLogWarning, u"%ls: CreateScale %u read as 1 metre per cell", GetPathText().c_str(),
                 m_CreateScale.Get());
    if (property == &m_HeightRange)
    {
        // The span follows from the two ends, whatever a node file wrote for it.
        F32X3& range = m_HeightRange.GetStored();
        // Written into the stored value and not through Set, which would bring the same change
        // back into this handler.
        range.z = range.y - range.x;
        m_VisualHeightRange.Set(range.z / GetCellMetres());
    }
    // The sea's place in the range moves with either.
    if (property == &m_SeaLevel || property == &m_HeightRange)
    {
        // The normalised level is the sea's position between the lowest and highest ground: a sea
        // at 200 m in a range of 100 to 500 m gives 0.25. It is not clamped, so a sea below the
        // map's ground is negative and one above it exceeds 1.
        const F32X3 range = m_HeightRange.Get();
        const float scale = GetCellMetres();
        const float sea = m_SeaLevel.Get();
        m_VisualSeaLevel.Set(F32X2{(10.0f - range.x) / scale, (sea - range.x) / scale});
        // A flat map has no height to normalise by.
        m_NormalizedSeaLevel.Set(range.y != range.x ? (sea - range.x) / (range.y - range.x) : 0.0f);
    }
    // The shapes are fitted after the base class has dealt with the change, because a new Size
    // first has to be accepted there, or replaced by the old one, before the side can be used.
    CHandle self(GetHandle());
    CEntityMap::OnPropertyChanged(property);
    if (self.IsAlive() && (property == &m_HeightRange || property == &SizeProperty() || property == &m_TerrainHeight ||
                           property == &m_WaterHeight))
        FitHeightShapes();
}

// Points the camera at the ground in the middle of the grid. It samples the terrain for this, so
// it belongs after the heights and their range are final.
void CEntityLocal::FrameCamera()
{
    const float middle = static_cast<float>(GetSide()) * 0.5f;
    const float playable = static_cast<float>(SizeProperty().Get().x);
    CCameraState state;
    state.interestPoint = PositionToRender(CMapPosition{middle, middle, SampleHeight(middle, middle)});
    state.longitude = 180.0f;
    state.latitude = 45.0f;
    // A quarter of the playable side, but at least 50: a side of 1024 gives 256, while a side of
    // 160 would give 40 and is raised to 50.
    state.distance = std::max(playable * 0.25f, 50.0f);
    ApplyCameraState(GetCameraNode(), state);
}

// Passes on real changes only, so repeated messages that ask for the same state do not set
// readiness again.
void CEntityLocal::SetMapReady(bool ready)
{
    if (IsOwnReady() != ready)
        SetOwnReady(ready);
}

namespace
{
/// State:Game's `LocalSize`, the playable side a new game asks for; 0 when there is none.
uint32_t GetGameLocalSize()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"LocalSize")).As<CProperty>() : nullptr;
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}
}

// Drives the map through its life: create sets the size and empties the layers, the state messages
// start and end the making of the terrain, and the created message or a loaded record declares the
// map ready. Since most steps set properties, the handle is tested after them and the method
// returns without touching members once the map is gone.
void CEntityLocal::OnEvent(uint32_t code, void* payload, uint32_t)
{
    CHandle self(GetHandle());
    if (code == kGameMessageCreate)
    {
        // A new game's map is the whole grid around the playable square the game asks for; a
        // game that asks for none (0) keeps the map its node file set up.
        if (const uint32_t playable = GetGameLocalSize(); playable != 0)
        {
            // The playable side is capped at the grid's side, which keeps Size within what
            // OnPropertyChanged accepts. This precedes the layer reset further down, which
            // allocates by the side set here.
            SizeProperty().Set(U32X2{std::min(playable, kLocalGridSide), kLocalGridSide});
            if (!self.IsAlive())
                return;
        }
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
            // The heights go first, then low, high and span, the sea level and one byte for
            // readiness. Height texels are normalised, so they mean metres only together with the
            // range that follows them.
            const F32X3 range = m_HeightRange.Get();
            const float sea = m_SeaLevel.Get();
            const uint8_t ready = IsOwnReady() ? 1 : 0;
            WriteHeightmapNodeData(*writer, GetTerrainShape());
            WriteF32(*writer, &range.x, 3);
            WriteF32(*writer, &sea, 1);
            WriteStreamBytes(*writer, &ready, 1);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            float range[3] = {};
            float sea = 0.0f;
            uint8_t ready = 0;
            // On a bad heights record the break skips the remaining fields, which could no longer
            // be found at their place in the stream; the components still receive the message.
            if (!ReadHeightmapNodeData(*reader, GetTerrainShape()))
                break;
            if (!self.IsAlive())
                return;
            if (!ReadF32(*reader, range, 3) || !ReadF32(*reader, &sea, 1) || !ReadStreamBytes(*reader, &ready, 1))
            {
                FailStreamForm(u"local map record cut short");
                break;
            }
            // Setting the range recomputes the span and the values derived from it, so a stored
            // span that disagrees with its two ends does not survive the load.
            m_HeightRange.Set(F32X3{range[0], range[1], range[2]});
            if (!self.IsAlive())
                return;
            m_SeaLevel.Set(sea);
            if (!self.IsAlive())
                return;
            FitHeightShapes();
            if (!self.IsAlive())
                return;
            // Slopes are not part of the record and are rebuilt from the heights, which needs the
            // texture and range set above. A map saved before it was complete has no terrain worth
            // measuring, so it is skipped and stays not ready.
            if (ready != 0)
                ComputeSlopeGrid();
            SetMapReady(ready != 0);
        }
        break;
    case kGameMessageStateBegin:
        if (IsLocalCreateState(payload))
            BeginTerrainGeneration();
        break;
    case kGameMessageStateLeft:
        if (IsLocalCreateState(payload))
            EndTerrainGeneration();
        break;
    case kGameMessageLocalMapCreated:
        FitHeightShapes();
        if (!self.IsAlive())
            return;
        // A generated map computed its slopes just before; a map that came complete has not.
        if (!m_SlopeFresh)
            ComputeSlopeGrid();
        // The flag serves for one message only; left set, it would make a later completion keep
        // slopes of older heights.
        m_SlopeFresh = false;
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

// Reads one cell without interpolation and turns the normalised texel into metres: 0.25 in a range
// of 100 to 500 gives 0.25 x 400 + 100 = 200. Without a readable texture the answer is the low end
// of the range.
float CEntityLocal::CellOf(CShapeHeightmap* shape, CHeightGrid& heights, int32_t column, int32_t row)
{
    const F32X3& range = m_HeightRange.Get();
    const float* grid = heights.Get(shape);
    if (grid == nullptr)
        return range.x;
    const uint32_t width = heights.Width(), height = heights.Height();
    // Cells outside take the value of the nearest edge cell. The 64-bit clamp lets a negative
    // column compare correctly with the unsigned width, and a non-null grid guarantees a width of
    // at least 1, so the upper limit is not below 0.
    const uint32_t c = static_cast<uint32_t>(std::clamp<int64_t>(column, 0, int64_t{width} - 1));
    const uint32_t r = static_cast<uint32_t>(std::clamp<int64_t>(row, 0, int64_t{height} - 1));
    return grid[c + static_cast<size_t>(r) * width] * range.z + range.x;
}

// The interpolating counterpart of CellOf. Positions count from the cell's corner, so the centre
// of cell 3 is 3.5, and a whole number falls between two cells.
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

// Render z becomes map x and render x becomes map y; height is doubled and raised by the range's
// low end. The heading is -2 acos(w): w = 1 gives 0, and w = 0.7071 gives about -90 degrees, in
// radians. The clamp stops a w rounded slightly above 1 from producing NaN.
CMapPlacement CEntityLocal::TxToPlacement(const F32X3& p, const F32X4& q)
{
    return {p.z, p.x, p.y * 2.0f + m_HeightRange.Get().x, -2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f))};
}

// Elements 12 to 14 hold the matrix's translation; the axes are swapped and the height restored
// just as in TxToPlacement.
CMapPosition CEntityLocal::MatrixToPosition(const F32X4X4& m)
{
    return {m.m[14], m.m[12], m.m[13] * 2.0f + m_HeightRange.Get().x};
}

CMapPlacement CEntityLocal::MatrixToPlacement(const F32X4X4& m)
{
    const CMapPosition p = MatrixToPosition(m);
    // Both arguments are divided by the same element, so while that is positive the angle is
    // unchanged by the division; a uniform scale in the matrix cancels out.
    return {p.x, p.y, p.height, std::atan2(m.m[8] / m.m[5], m.m[10] / m.m[5])};
}

CMapPosition CEntityLocal::RenderToPosition(const F32X3& r)
{
    return {r.z, r.x, r.y * 2.0f + m_HeightRange.Get().x};
}

// Cells of 2 m on a side of 1024 give 2.048 km. The whole grid is measured, margin included, and
// the geographic area is built on this.
float CEntityLocal::GetExtentKm()
{
    return GetCellMetres() * static_cast<float>(GetSide()) * 0.001f;
}

// Rows count north from the south edge. The longitude scale is taken at the row's own latitude and
// measured from the central meridian, so columns spread as rows near a pole, and the middle column
// keeps the map's longitude on every row.
F32X2 CEntityLocal::CellToGeo(float x, float y)
{
    const CPlanetFrame planet = GetPlanetFrame();
    const float km = GetCellMetres() * 0.001f;
    const float latitude = GlobalAreaProperty().Get().y + y * km * planet.degreesPerKm;
    const float k = LongitudeDegreesPerKmAt(latitude, planet.circumference);
    const float longitude =
        GlobalLocationProperty().Get().x - GetExtentKm() * k * 0.5f + x * km * k;
    return {longitude, latitude};
}

// Inverse of CellToGeo, using the scale at the given latitude for both the west edge and the
// offset from it. The result is not limited to the grid; without a planet both coordinates are 0.
F32X2 CEntityLocal::GeoToCell(float longitude, float latitude)
{
    const CPlanetFrame planet = GetPlanetFrame();
    const float cellsPerKm = 1000.0f / GetCellMetres();
    const float k = LongitudeDegreesPerKmAt(latitude, planet.circumference);
    const float west = GlobalLocationProperty().Get().x - k * 0.5f * GetExtentKm();
    const float x = k != 0.0f ? (longitude - west) / k * cellsPerKm : 0.0f;
    const float y = planet.degreesPerKm != 0.0f
                        ? (latitude - GlobalAreaProperty().Get().y) / planet.degreesPerKm * cellsPerKm
                        : 0.0f;
    return {x, y};
}

// Region cells are a kilometre wide, so an offset from the local centre converts by length alone:
// with a side of 1024 and 2 m cells, x = 1024 lies 512 x 0.002 = 1.024 region cells from the
// centre. Without a region the centre counts as 0, 0.
F32X2 CEntityLocal::CellToRegion(float x, float y)
{
    const F32X2 location = GlobalLocationProperty().Get();
    CEntityRegion* region = GetEntityRegion();
    const F32X2 centre = region != nullptr ? region->GeoToCell(location.x, location.y) : F32X2{0.0f, 0.0f};
    const float half = static_cast<float>(GetSide()) * 0.5f;
    const float km = GetCellMetres() * 0.001f;
    return {centre.x + (x - half) * km, centre.y + (y - half) * km};
}

// ---- Region map ---------------------------------------------------------------------------------

namespace
{
constexpr const char16_t* kRegionShapePath = u"/Tarvion/Entity/Region/Terrain/Shape/Heightmap";
constexpr const char16_t* kRegionVisualTexturePath = u"/Tarvion/Entity/Region/Terrain/ShapeVisual/Heightmap/Texture";
constexpr const char16_t* kRegionConfigurationPath = u"/Tarvion/User/Configuration/Game/Region";
/// The region's grid: a playable 512 inside 1024 cells of a kilometre.
constexpr uint32_t kRegionPlayable = 512;
constexpr uint32_t kRegionSide = 1024;
/// Visual texels per cell.
constexpr uint32_t kRegionVisualTexels = 4;
/// The pixel formats and sampling modes the textures take.
constexpr uint32_t kPixelFormatR16 = 2;
constexpr uint32_t kWrapNone = 0;
constexpr uint32_t kFilterBilinear = 1;
/// The encoded height texture reaches the sea at (sea level km) x this, as a normalised texel.
constexpr float kSeaLevelToTexel = 0.05f;
constexpr float kCoastDistanceFactor = 0.004f;
/// Below this sea level (km datum, 10 = today's) the coast moves with the sea each season.
constexpr float kSeaLevelMovesBelow = 9.999f;

CHandle FindAbsolute(const char16_t* path)
{
    CName name(path);
    return FindNode(GetRootNode().As<CNode>(), name, false);
}

/// Quarter-side copy of an R16 texture's pixels, each texel the mean of its 4 x 4 block: what the
/// device's mip level 2 holds, made on the CPU so that the heights do not wait for a device.
bool DownsampleR16(const std::vector<uint8_t>& source, uint32_t sourceSide, std::vector<uint8_t>& target)
{
    const uint32_t side = sourceSide / kRegionVisualTexels;
    // The byte count must match the side exactly, two bytes a texel; this also covers an empty
    // buffer, and the target is then left untouched.
    if (side == 0 || source.size() != static_cast<size_t>(sourceSide) * sourceSide * 2)
        return false;
    target.assign(static_cast<size_t>(side) * side * 2, 0);
    const auto* in = reinterpret_cast<const uint16_t*>(source.data());
    auto* out = reinterpret_cast<uint16_t*>(target.data());
    for (uint32_t row = 0; row < side; ++row)
        for (uint32_t column = 0; column < side; ++column)
        {
            // Sixteen texels of at most 65535 add up to 1048560, well inside 32 bits.
            uint32_t sum = 0;
            for (uint32_t dy = 0; dy < kRegionVisualTexels; ++dy)
            {
                const uint16_t* line = in + static_cast<size_t>(row * kRegionVisualTexels + dy) * sourceSide +
                                       static_cast<size_t>(column) * kRegionVisualTexels;
                for (uint32_t dx = 0; dx < kRegionVisualTexels; ++dx)
                    sum += line[dx];
            }
            // Adding half the divisor rounds to the nearest value: a sum of 24 gives (24 + 8) / 16
            // = 2, while 23 gives 1.
            out[column + static_cast<size_t>(row) * side] =
                static_cast<uint16_t>((sum + kRegionVisualTexels * kRegionVisualTexels / 2) /
                                      (kRegionVisualTexels * kRegionVisualTexels));
        }
    return true;
}

constexpr const char16_t* kRegionColourPath = u"/Tarvion/Entity/Region/Terrain/ShapeVisual/Colour";
constexpr uint32_t kPixelFormatRGBA8 = 6;
/// Encoded heights (0..65535) to the kilometre datum.
constexpr float kEncodedToKm = 20.0f / 65535.0f;

F32X3 Mix(const F32X3& a, const F32X3& b, float t)
{
    // The clamp lets callers pass fractions beyond the ends. GroundColour relies on it: 5 km under
    // the sea gives t = -1.5, which stays at the deep blue.
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

/// The colour of ground at a height above (or below) the sea, in km: deep to shallow blue, a
/// band of sand at the shore, green lowland, rock, snow on the highest ground.
F32X3 GroundColour(float aboveSea)
{
    if (aboveSea < 0.0f)
        return Mix({0.04f, 0.12f, 0.36f}, {0.16f, 0.42f, 0.66f}, (aboveSea + 2.0f) / 2.0f);
    if (aboveSea < 0.02f)
        return {0.84f, 0.78f, 0.56f};
    if (aboveSea < 0.9f)
        return Mix({0.30f, 0.52f, 0.20f}, {0.46f, 0.52f, 0.26f}, aboveSea / 0.9f);
    // The blend reaches bare rock at 1.5 km, since (1.5 - 0.9) / 0.6 is 1, and holds it up to 2
    // km, where the snow begins; snow is complete at 2.5 km. Adjoining bands share their end
    // colours, so there is no visible seam.
    if (aboveSea < 2.0f)
        return Mix({0.46f, 0.52f, 0.26f}, {0.50f, 0.45f, 0.40f}, (aboveSea - 0.9f) / 0.6f);
    return Mix({0.50f, 0.45f, 0.40f}, {0.95f, 0.95f, 0.97f}, (aboveSea - 2.0f) / 0.5f);
}

/// Paints the region's ground colours, shaded by the slope towards a light from the north-west,
/// from the R16 heights of a side x side grid into an RGBA8 texture.
void PaintRegionColour(CTexture2& texture, const std::vector<uint8_t>& heights, uint32_t side, float seaLevel)
{
    if (heights.size() != static_cast<size_t>(side) * side * 2 || side < 2)
        return;
    const auto* h = reinterpret_cast<const uint16_t*>(heights.data());
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
    // Neighbours beyond the border fall back to the nearest edge texel, so the slope code below
    // needs no special case there. The signed 64-bit parameters make column - 1 valid at column 0.
    auto at = [&](int64_t column, int64_t row) {
        column = std::clamp<int64_t>(column, 0, side - 1);
        row = std::clamp<int64_t>(row, 0, side - 1);
        return static_cast<float>(h[column + row * side]) * kEncodedToKm;
    };
    for (uint32_t row = 0; row < side; ++row)
        for (uint32_t column = 0; column < side; ++column)
        {
            const float height = at(column, row);
            F32X3 colour = GroundColour(height - seaLevel);
            // Water keeps its plain depth colour; only ground at or above the sea is shaded.
            if (height >= seaLevel)
            {
                // Steps of a kilometre a cell would be cliffs: a tenth of that already shades well.
                const float dx = at(column + 1, row) - at(column - 1, row);
                const float dy = at(column, row + 1) - at(column, row - 1);
                // Height rising along the rows brightens and rising along the columns darkens.
                // With dx = 0.05 km and dy = 0 the factor is 1 - 0.2 = 0.8; the limits of 0.55 and
                // 1.25 keep steep ground from turning black or washing out.
                const float shade = std::clamp(1.0f + (dy - dx) * 4.0f, 0.55f, 1.25f);
                colour = {colour.x * shade, colour.y * shade, colour.z * shade};
            }
            uint8_t* pixel = &pixels[(column + static_cast<size_t>(row) * side) * 4];
            pixel[0] = static_cast<uint8_t>(std::clamp(colour.x, 0.0f, 1.0f) * 255.0f + 0.5f);
            pixel[1] = static_cast<uint8_t>(std::clamp(colour.y, 0.0f, 1.0f) * 255.0f + 0.5f);
            pixel[2] = static_cast<uint8_t>(std::clamp(colour.z, 0.0f, 1.0f) * 255.0f + 0.5f);
            pixel[3] = 255;
        }
    CHandle hold(texture.GetHandle());
    if (texture.PixelFormatProperty().GetIndex() != kPixelFormatRGBA8)
        texture.PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    if (hold.IsAlive() && (texture.SizeProperty().Get().x != side || texture.SizeProperty().Get().y != side))
        texture.SizeProperty().Set(U32X2{side, side});
    // The pixels go in last, after the format and size they were laid out for, so the texture does
    // not meet them with its former layout.
    if (hold.IsAlive())
        texture.BufferProperty().Set(pixels);
}

/// A new region is first seen whole: its camera turns about the middle of the map at sea level,
/// from the south (north up the screen) and 55 degrees above it, far enough back for the square
/// to fill the view. A loaded region keeps the camera its record holds.
void FrameRegionCamera(CNode* camera, float visualSide, float seaLevel)
{
    // For a visual side of 512 and a sea level of 10 the camera looks at 256, 10, 256 from a
    // distance of 768. The sea level serves directly as render height because the region's heights
    // are not scaled.
    CCameraState state;
    state.interestPoint = F32X3{visualSide * 0.5f, seaLevel, visualSide * 0.5f};
    state.longitude = 180.0f;
    state.latitude = 55.0f;
    state.distance = visualSide * 1.5f;
    ApplyCameraState(camera, state);
}

/// Size, format and sampling of a distance texture, changed only where they differ.
void ShapeDistanceTexture(CTexture2& texture, uint32_t side)
{
    CHandle hold(texture.GetHandle());
    if (texture.PixelFormatProperty().GetIndex() != kPixelFormatR16)
        texture.PixelFormatProperty().SetIndex(kPixelFormatR16);
    if (hold.IsAlive() && (texture.SizeProperty().Get().x != side || texture.SizeProperty().Get().y != side))
        texture.SizeProperty().Set(U32X2{side, side});
    if (hold.IsAlive() && texture.WrapProperty().GetIndex() != kWrapNone)
        texture.WrapProperty().SetIndex(kWrapNone);
    if (hold.IsAlive() && texture.FilterProperty().GetIndex() != kFilterBilinear)
        texture.FilterProperty().SetIndex(kFilterBilinear);
}
}

CEntityRegion::CEntityRegion(const char16_t* name)
    : CEntityMap(name),
      m_VisualScale(u"VisualScale", -FLT_MAX, FLT_MAX, F32X2{0.5f, 0.5f}, PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_VisualSize(u"VisualSize", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, PropertyFlagCopied),
      m_VisualMagin(u"VisualMagin", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_Landmark(new CComponentLandmarkRegion()), m_Hydrology(new CComponentHydrologyRegion()),
      m_Weather(new CComponentWeatherRegion())
{
    AddProperties({&m_VisualScale, &m_VisualSize, &m_VisualMagin});
}

CEntityRegion::~CEntityRegion()
{
    DetachEmbedded();
    RemovePropertiesDownTo(&m_VisualScale);
    delete m_Weather;
    delete m_Hydrology;
    delete m_Landmark;
}

void CEntityRegion::DetachEmbedded()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityRegion::OnCreate()
{
    DetachEmbedded();
    CEntityMap::OnCreate();
    AttachEmbeddedComponents(*this, {m_Landmark, m_Hydrology, m_Weather}, m_Attached);
    // Setting the size here runs the change handlers, which yield a margin of 256 and the visual
    // size, so both exist before the first game message arrives.
    SizeProperty().Set(U32X2{kRegionPlayable, kRegionSide});
}

void CEntityRegion::Destroy()
{
    DetachEmbedded();
    CEntityMap::Destroy();
}

// Translates the grid's size into render units. At the default scale of 0.5 a playable 512 in a
// grid of 1024 becomes 256 in 512, with a margin of 128; y is the whole side, which the terrain
// and camera code use.
void CEntityRegion::UpdateVisualSize()
{
    const float scale = m_VisualScale.Get().x;
    const U32X2 size = SizeProperty().Get();
    CHandle self(GetHandle());
    m_VisualMagin.Set(static_cast<float>(MarginProperty().Get()) * scale);
    if (self.IsAlive())
        m_VisualSize.Set(F32X2{static_cast<float>(size.x) * scale, static_cast<float>(size.y) * scale});
}

void CEntityRegion::OnPropertyChanged(CProperty* property)
{
    CHandle self(GetHandle());
    // The base class goes first: it may put a refused size back and it updates the margin, and
    // UpdateVisualSize reads both.
    CEntityMap::OnPropertyChanged(property);
    if (self.IsAlive() && property == &SizeProperty())
        UpdateVisualSize();
}

CNode* CEntityRegion::FindRegionChild(const char16_t* name)
{
    return FindChild(CName(name)).As<CNode>();
}

// Turns the two configured fractions of the planet's map into the region's longitude and latitude.
// When the value or the planet is not there it returns false and leaves the location as it was.
bool CEntityRegion::PlaceFromConfiguration()
{
    static CHandle configuration;
    if (!configuration.IsAlive())
        configuration = FindAbsolute(kRegionConfigurationPath);
    CNode* node = configuration.As<CNode>();
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    CEntityGlobal* global = GetEntityGlobal();
    if (value == nullptr || value->GetType() != ValueTypeF32X2 || global == nullptr)
    {
        PrintLog(kLogWarning, u"%ls: no place for the region (%ls holds no two fractions, or no planet)",
                 GetPathText().c_str(), kRegionConfigurationPath);
        return false;
    }
    F32X2 place = static_cast<CPropertyF32X2*>(value)->Get();
    // A place off the planet's map is taken to its edge.
    place.x = std::isfinite(place.x) ? std::clamp(place.x, 0.0f, 1.0f) : 0.5f;
    // The finiteness test is needed because clamping does not remove a NaN; such a value becomes
    // the middle of the map.
    place.y = std::isfinite(place.y) ? std::clamp(place.y, 0.0f, 1.0f) : 0.5f;
    const F32X2 size = global->GetSize();
    const F32X4 area = global->GetGlobalArea();
    // The second fraction counts down from the top while latitude grows upwards, hence 1 - y. On a
    // map 360 by 180 starting at -180, -90, the place 0.5, 0.25 becomes longitude 0, latitude 45.
    GlobalLocationProperty().Set(F32X2{place.x * size.x + area.x, (1.0f - place.y) * size.y + area.y});
    return true;
}

// Makes the region's ground in two resolutions: the drawn texture at four texels a cell, sampled
// from the planet around GlobalLocation, and from it the simulation's texture at one texel a cell.
// Location and size must be set beforehand. The slopes come last, as they are read back through
// the simulation's texture.
void CEntityRegion::BuildTerrain()
{
    CHandle self(GetHandle());
    const uint32_t side = GetSide();
    if (CNode* center = FindRegionChild(u"Center"))
    {
        const float half = m_VisualSize.Get().y * 0.5f;
        if (CPropertyF32X3* position = FindF32X3(center, u"Position"))
            position->Set(F32X3{half, 0.0f, half});
    }
    if (!self.IsAlive())
        return;
    CEntityGlobal* global = GetEntityGlobal();
    CHandle visualHold = FindAbsolute(kRegionVisualTexturePath);
    auto* visual = visualHold.As<CTexture2>();
    if (global != nullptr && visual != nullptr)
    {
        // The layers fill the texture at its size and format; a node file need not repeat them.
        const uint32_t texels = kRegionVisualTexels * side;
        if (visual->PixelFormatProperty().GetIndex() != kPixelFormatR16)
            visual->PixelFormatProperty().SetIndex(kPixelFormatR16);
        if (visualHold.IsAlive() && (visual->SizeProperty().Get().x != texels || visual->SizeProperty().Get().y != texels))
            visual->SizeProperty().Set(U32X2{texels, texels});
        if (!visualHold.IsAlive() || !self.IsAlive())
            return;
        const F32X2 location = GlobalLocationProperty().Get();
        // The side doubles as the extent in kilometres because a region cell is one kilometre
        // wide. The null range and zero margin ask for no height range in return.
        global->BuildAreaHeightTexture(visual, kRegionVisualTexels * side, location.x, location.y,
                                       static_cast<float>(side), 1.0f, nullptr, 0.0f);
        // The drawn ground follows its heights.
        if (visualHold.IsAlive())
            visual->Touch();
    }
    if (!self.IsAlive())
        return;
    CShapeHeightmap* shape = GetTerrainShape();
    bool heightsMade = false;
    CHandle targetHold = shape != nullptr ? shape->TextureProperty().GetTargetNode() : CHandle();
    auto* target = targetHold.As<CTexture2>();
    if (target != nullptr)
    {
        if (target->PixelFormatProperty().GetIndex() != kPixelFormatR16)
            target->PixelFormatProperty().SetIndex(kPixelFormatR16);
        if (targetHold.IsAlive() && (target->SizeProperty().Get().x != side || target->SizeProperty().Get().y != side))
            target->SizeProperty().Set(U32X2{side, side});
        std::vector<uint8_t> quarter;
        bool onCpu = false;
        // The reduction assumes exactly four texels a cell, so a visual texture that did not take
        // that size is not used.
        if (targetHold.IsAlive() && visualHold.IsAlive() && visual->SizeProperty().Get().x == kRegionVisualTexels * side)
        {
            CPropertyByteVector& buffer = visual->BufferProperty();
            // Heights made on the device are read back once, for the simulation's grids.
            if (buffer.Get().empty() && visual->GetDeviceTexture() != 0)
                buffer.SetDirty(true);
            onCpu = DownsampleR16(buffer.Get(), kRegionVisualTexels * side, quarter);
        }
        if (onCpu)
        {
            // The heights already averaged on the CPU also feed the ground colours, so the picture
            // and the simulation agree about where the shore is.
            target->BufferProperty().Set(quarter);
            CHandle colourHold = FindAbsolute(kRegionColourPath);
            if (auto* colour = colourHold.As<CTexture2>())
                PaintRegionColour(*colour, quarter, side, GetSeaLevel());
        }
        else if (targetHold.IsAlive() && visualHold.IsAlive() && target->GetDeviceTexture() != 0 &&
                 visual->GetDeviceTexture() != 0)
        {
            // The visual texture lives on the device only: its quarter is its mip level 2.
            CopyTexture(target->GetDeviceTexture(), visual->GetDeviceTexture(), 0, 2, 0, 0, 0, 0, -1);
            // The copy changed only the device's pixels; marking the buffer dirty has the CPU side
            // fetched again, which the slopes below depend on.
            target->BufferProperty().SetDirty(true);
            onCpu = true;
        }
        // Tells whatever follows the texture, such as the height shape, that its content changed;
        // this happens even when no new heights could be made.
        if (targetHold.IsAlive())
            target->Touch();
        heightsMade = onCpu;
    }
    if (!self.IsAlive())
        return;
    // Without heights (no layers for the place) the ground is flat: no slopes to compute.
    if (heightsMade)
        ComputeSlopeGrid();
    else
        ClearSlopeGrid();
}

// Draws the signed distance to the shoreline into the DistanceCoast child's texture and returns
// whether it was drawn. It needs device textures for both the target and the heights, so the
// terrain has to be built first; without them the texture is shaped and touched but the result is
// false.
bool CEntityRegion::ComputeCoastDistance()
{
    ++m_CoastDistanceRuns;
    CHandle textureHold(FindRegionChild(u"DistanceCoast") != nullptr ? FindRegionChild(u"DistanceCoast")->GetHandle() : CHandle());
    auto* texture = textureHold.As<CTexture2>();
    if (texture == nullptr)
        return false;
    const uint32_t side = GetSide();
    ShapeDistanceTexture(*texture, side);
    if (!textureHold.IsAlive())
        return false;
    CShapeHeightmap* shape = GetTerrainShape();
    auto* heights = shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
    bool drawn = false;
    if (texture->GetDeviceTexture() != 0 && texture->GetGpuTexture() != nullptr && heights != nullptr &&
        heights->GetGpuTexture() != nullptr)
    {
        BeginGeneratorPass(*texture, true, true, true, true);
        ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        // The shore is the height at which the normalised texel equals the sea level: encoded
        // heights span 20 km, so a sea at 10 km is 10 x 0.05 = 0.5.
        drawn = GenerateDistanceField(*texture->GetGpuTexture(), *heights->GetGpuTexture(),
                                      m_Hydrology->GetDistanceWork(), kDistanceOutputSignedNormalized,
                                      GetSeaLevel() * kSeaLevelToTexel, kCoastDistanceFactor, true, false);
    }
    if (textureHold.IsAlive())
        texture->Touch();
    return drawn;
}

// On create the order matters: the place decides which part of the planet is sampled, and the
// camera is framed after the terrain. The coast distance waits for the later created or loaded
// message.
void CEntityRegion::OnEvent(uint32_t code, void* payload, uint32_t)
{
    CHandle self(GetHandle());
    HandleMapEvent(code, payload);
    if (!self.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        PlaceFromConfiguration();
        if (!self.IsAlive())
            return;
        ClearOccupancyLayers();
        BuildTerrain();
        if (self.IsAlive())
            FrameRegionCamera(GetCameraNode(), m_VisualSize.Get().y, GetSeaLevel());
        break;
    case kGameMessageRead:
        // The camera was read with the map's record: framing it again would lose where the
        // player left it (and a save of the load would differ from the save it came from).
        BuildTerrain();
        // The record restores only the size, place, camera and layers, so the terrain is sampled
        // again from the planet at the location that HandleMapEvent has just read.
        break;
    case kGameMessageCreated:
    case kGameMessageLoaded:
        ComputeCoastDistance();
        break;
    case kGameMessageSeason:
        // With the sea at today's level the shoreline stays put, so the distance field drawn after
        // creation or loading is kept and the seasonal redraw is saved.
        if (GetSeaLevel() <= kSeaLevelMovesBelow)
            ComputeCoastDistance();
        break;
    default:
        break;
    }
    if (self.IsAlive())
        SendEventToComponents(code, payload);
}

float CEntityRegion::GetSeaLevel()
{
    CEntityGlobal* global = GetEntityGlobal();
    // Today's sea on the kilometre datum without a planet.
    return global != nullptr ? global->GetSeaLevel() : 10.0f;
}

CShapeHeightmap* CEntityRegion::GetTerrainShape()
{
    // The handle caches the path search and is renewed once the node it names has gone; the result
    // may still be null if no such shape is found.
    if (!m_Shape.IsAlive())
        m_Shape = FindAbsolute(kRegionShapePath);
    return m_Shape.As<CShapeHeightmap>();
}

// Interpolates the normalised heights and applies the shape's own height and vertical offset,
// unlike the local map, which uses its HeightRange. Without a readable texture the height is 0.
float CEntityRegion::SampleHeight(float x, float y)
{
    CShapeHeightmap* shape = GetTerrainShape();
    const float* grid = m_Grid.Get(shape);
    if (grid == nullptr)
        return 0.0f;
    const uint32_t width = m_Grid.Width(), height = m_Grid.Height();
    const float value =
        SampleFloatGridBilinear(grid, width, height, ClampToGrid(x, width), ClampToGrid(y, height), nullptr);
    // The shape pointer needs no test here: a null shape has already given a null grid and
    // returned.
    return value * shape->HeightProperty().Get() + shape->OffsetProperty().Get().y;
}

float CEntityRegion::GetCellHeight(int32_t column, int32_t row)
{
    // A texel's centre samples its own value exactly.
    return SampleHeight(static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f);
}

// A region cell is a kilometre, so x and y act as kilometres without conversion. As on the local
// map, the longitude scale belongs to the row's latitude.
F32X2 CEntityRegion::CellToGeo(float x, float y)
{
    const CPlanetFrame planet = GetPlanetFrame();
    const float latitude = y * planet.degreesPerKm + GlobalAreaProperty().Get().y;
    const float k = LongitudeDegreesPerKmAt(latitude, planet.circumference);
    const float side = static_cast<float>(GetSide());
    return {GlobalLocationProperty().Get().x - side * k * 0.5f + k * x, latitude};
}

F32X2 CEntityRegion::GeoToCell(float longitude, float latitude)
{
    const CPlanetFrame planet = GetPlanetFrame();
    const float side = static_cast<float>(GetSide());
    const float k = LongitudeDegreesPerKmAt(latitude, planet.circumference);
    const float west = GlobalLocationProperty().Get().x - k * 0.5f * side;
    const float x = k != 0.0f ? (longitude - west) / k : 0.0f;
    const float y =
        planet.degreesPerKm != 0.0f ? (latitude - GlobalAreaProperty().Get().y) / planet.degreesPerKm : 0.0f;
    // Only the far side is capped. A place west or south of the region keeps its negative
    // coordinates, so a caller can tell that it lies outside.
    return {std::min(x, side), std::min(y, side)};
}

// Horizontal render units are two cells each, while height passes unchanged: a render position of
// 128, 10.5, 200 is cell x = 400, y = 256 at height 10.5. The heading follows the same quaternion
// rule as the local map's.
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

// The way back from MatrixToPosition: map y goes to render x and map x to render z. kRenderScale
// has to stay the inverse of the factor 2 used there, or positions drift with each round trip.
F32X3 CEntityRegion::PositionToRender(const CMapPosition& p)
{
    return {p.y * kRenderScale, p.height, p.x * kRenderScale};
}
