#pragma once
// The map entities: `Entity:Local` (the playable land) and `Entity:Region` (the land around it),
// both CEntityMap. A map is a square grid of Size.y x Size.y cells, of which the centred
// Size.x x Size.x block is playable (Margin cells of border on each side, kept for terrain, water
// and trees). The base holds the grid's size and bounds, the camera link, the slope grid and the
// four occupancy layers; the local map adds the heights, read from two `Shape:Heightmap` nodes.
//
// Heights. A height grid value v (0..1) stands for v x HeightRange.z + HeightRange.x metres; the
// water grid is read the same way. Cell (column, row) is grid entry column + row x side; a map
// position (x, y) is in cell units, cell centres at .5.
//
// Render frame of the local map: a map position (x, y, height h) is drawn at render
// X = y, Y = (h - HeightRange.x) x 0.5, Z = x. A `Shape:Heightmap` drawn in that frame therefore
// has Size (side, side) and Height HeightRange.z x 0.5 (Entity/Local.qor sets a map up so).
//
// Occupancy layers hold one instance handle per cell (kFreeCell when free); only the locations'
// claim and release operations write them. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityBase.h"

#include <cstdint>
#include <vector>

class CShapeHeightmap;
class CStreamReader;
class CStreamWriter;

/// A free cell of an occupancy layer.
inline constexpr uint32_t kFreeCell = 0xFFFFFFFF;
/// The occupancy layers, in their saved order.
enum EOccupancyLayer : uint32_t
{
    /// Objects, buildings, piles and vegetation.
    kOccupancyObjects = 0,
    /// Areas.
    kOccupancyAreas = 1,
    /// Walking creatures, carcasses and flocks.
    kOccupancyWalkers = 2,
    /// `Entity:Location` spots.
    kOccupancySpots = 3,
    kOccupancyLayerCount = 4,
};
/// The largest grid side a map takes (a saved or node-file Size beyond it is refused): the
/// design's 4096 local grid.
inline constexpr uint32_t kMaxMapSide = 4096;
/// The map kinds GetLocationKind answers (the grid kind a location names).
inline constexpr uint32_t kLocationKindRegion = 21;
inline constexpr uint32_t kLocationKindLocal = 22;

/// The bounds of a map, recomputed whenever `Size` changes. Field order is fixed.
struct CMapBounds
{
    /// Playable square: Margin to Size.x + Margin - 0.01.
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    /// The same, truncated: the first and last playable column and row.
    int32_t minColumn = 0, minRow = 0, maxColumn = 0, maxRow = 0;
    /// The whole grid: Size.y - 0.01 twice, and its reciprocals.
    float extentX = 0.0f, extentY = 0.0f;
    float inverseExtentX = 0.0f, inverseExtentY = 0.0f;
    /// The grid side (Size.y) twice; the row stride.
    uint32_t sideX = 0, sideY = 0;
};

/// A position on a map: x, y in cell units and the height in metres.
struct CMapPosition
{
    float x = 0.0f, y = 0.0f, height = 0.0f;
};
/// A position and a turn about the up axis (radians).
struct CMapPlacement
{
    float x = 0.0f, y = 0.0f, height = 0.0f, angle = 0.0f;
};

/// A height grid as the simulation reads it: the texels of a `Shape:Heightmap`'s texture as
/// floats (0..1 for integer formats), converted from the texture's pixels once per change of
/// them. It reads the pixels themselves, so the game's heights do not wait for a render device.
class CHeightGrid
{
public:
    /// The values for the shape's texture, converted again when the texture or its pixels
    /// changed; null (one warning per change) when it has none or they hold no heights.
    const float* Get(CShapeHeightmap* shape);
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }

private:
    std::vector<float> m_Values;
    uint32_t m_Width = 0, m_Height = 0;
    CHandle m_Texture;
    uint64_t m_Stamp = 0;
    bool m_Valid = false;
};

/// The base of the map entities.
class CEntityMap : public CEntityBase
{
public:
    explicit CEntityMap(const char16_t* name);
    ~CEntityMap() override;

    /// `Size` recomputes Margin and the bounds (a side beyond kMaxMapSide or below Size.x is
    /// refused with a warning and the old Size kept); `GlobalLocation` recomputes `GlobalArea`
    /// from the map's extent.
    void OnPropertyChanged(CProperty* property) override;
    /// 3 empties the layers; 6 writes and 4 reads Size, GlobalLocation, the camera's state and
    /// the four layers; then the components.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    // ---- Map operations -------------------------------------------------------------------
    virtual bool IsMapReady() = 0;
    /// clamp((sun horizon value - 0.4) x 2, 0, 1), the value read from
    /// "/Tarvion/Environment/Light/Sun/HorizonValue"; 0 without that node.
    float GetDaylight();
    virtual float GetSeaLevel() = 0;
    /// Bilinear ground height at a position.
    virtual float SampleHeight(float x, float y) = 0;
    virtual float GetCellHeight(int32_t column, int32_t row) = 0;
    virtual float SampleWaterHeight(float x, float y) = 0;
    virtual float GetCellWaterHeight(int32_t column, int32_t row) = 0;
    /// The terrain height shape, or null.
    virtual CShapeHeightmap* GetTerrainShape() = 0;
    virtual uint32_t GetLocationKind() = 0;
    /// (longitude, latitude) to a map position in cells, and back.
    virtual F32X2 GeoToCell(float longitude, float latitude) = 0;
    virtual F32X2 CellToGeo(float x, float y) = 0;
    /// A position of this map to the region map's cells.
    virtual F32X2 CellToRegion(float x, float y) = 0;
    /// Render transform parts to a placement (position p, rotation quaternion q about +y).
    virtual CMapPlacement TxToPlacement(const F32X3& p, const F32X4& q) = 0;
    /// A 4 x 4 matrix (translation in m[12..14]) to a placement and to a position.
    virtual CMapPlacement MatrixToPlacement(const F32X4X4& m) = 0;
    virtual CMapPosition MatrixToPosition(const F32X4X4& m) = 0;
    /// A map position to the render frame.
    virtual F32X3 PositionToRender(const CMapPosition& p) = 0;
    /// A height to render Y.
    virtual float HeightToRender(float h) = 0;
    virtual float GetExtentKm() = 0;

    // ---- Grid -----------------------------------------------------------------------------
    const CMapBounds& GetMapBounds() const { return m_Bounds; }
    /// The grid side (Size.y), also the row stride.
    uint32_t GetSide() const { return m_Bounds.sideY; }
    /// Whether the cell lies on the grid.
    bool IsOnGrid(int32_t column, int32_t row) const
    {
        return column >= 0 && row >= 0 && static_cast<uint32_t>(column) < m_Bounds.sideX &&
               static_cast<uint32_t>(row) < m_Bounds.sideY;
    }
    /// Whether the cell lies in the playable square.
    bool IsPlayable(int32_t column, int32_t row) const
    {
        return column >= m_Bounds.minColumn && row >= m_Bounds.minRow && column <= m_Bounds.maxColumn &&
               row <= m_Bounds.maxRow;
    }
    /// The slope of every cell: the largest height step to a neighbour (diagonals x 0.70710677),
    /// border cells 0.
    void ComputeSlopeGrid();
    /// A flat map's slopes: all 0.
    void ClearSlopeGrid();
    const std::vector<float>& GetSlopeGrid() const { return m_Slope; }
    /// A cell's slope; 0 off the grid or before ComputeSlopeGrid.
    float GetSlope(int32_t column, int32_t row) const;
    /// Sizes the four layers to the grid and frees every cell.
    void ClearOccupancyLayers();
    /// A layer (Size.y x Size.y handles once cleared; empty before).
    std::vector<uint32_t>& GetOccupancyLayer(uint32_t layer) { return m_Layers[layer]; }
    /// A cell's handle; kFreeCell off the grid or while the layer is not sized.
    uint32_t GetOccupant(uint32_t layer, int32_t column, int32_t row) const;

    /// The camera that frames the map, or null.
    CNode* GetCameraNode() const { return m_Camera.GetTargetNode().As<CNode>(); }

    CPropertyF32X2& GlobalLocationProperty() { return m_GlobalLocation; }
    CPropertyF32X4& GlobalAreaProperty() { return m_GlobalArea; }
    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyU32& MarginProperty() { return m_Margin; }
    CPropertyReference& CameraProperty() { return m_Camera; }

protected:
    /// The base's share of a game message, without the components (the maps send them last).
    void HandleMapEvent(uint32_t code, void* payload);
    void WriteMapRecord(CStreamWriter& writer);
    /// False (logged, the layers emptied) on a damaged record.
    bool ReadMapRecord(CStreamReader& reader);

    /// GlobalArea around GlobalLocation over GetExtentKm (nothing without the global entity).
    void UpdateGlobalArea();

private:
    void UpdateBounds();

    CPropertyF32X2 m_GlobalLocation;
    CPropertyF32X4 m_GlobalArea;
    CPropertyU32X2 m_Size;
    CPropertyU32 m_Margin;
    CPropertyReference m_Camera;

    CMapBounds m_Bounds;
    std::vector<float> m_Slope;
    std::vector<uint32_t> m_Layers[kOccupancyLayerCount];
    /// The accepted Size (a refused one is put back).
    U32X2 m_AcceptedSize{0, 0};
};

/// The local map's grid side: the playable square lies in its middle, the rest is border.
inline constexpr uint32_t kLocalGridSide = 4096;

class CComponentWeatherLocal;
class CComponentMask;
class CComponentHydrologyLocal;

/// `Entity:Local` (single): the local map.
class CEntityLocal : public CEntityMap
{
public:
    explicit CEntityLocal(const char16_t* name);
    ~CEntityLocal() override;

    void OnCreate() override;
    void Destroy() override;
    void OnPropertyChanged(CProperty* property) override;
    /// The base's record, then the terrain's heights, HeightRange, SeaLevel and the ready flag;
    /// 25 and 24 of `State:Game:LocalCreate` begin and end the terrain's generation; 26 sets and
    /// 27 clears the ready flag; then the components.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The generation file's ready message (mask 2 on `TerrainGeneration`) starts the erosion;
    /// the terrain's touch (mask 128 on `TerrainHeight`) ends it. Others go to the base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    bool IsMapReady() override { return IsOwnReady(); }
    float GetSeaLevel() override { return m_SeaLevel.Get(); }
    float SampleHeight(float x, float y) override;
    float GetCellHeight(int32_t column, int32_t row) override;
    float SampleWaterHeight(float x, float y) override;
    float GetCellWaterHeight(int32_t column, int32_t row) override;
    CShapeHeightmap* GetTerrainShape() override;
    CShapeHeightmap* GetWaterShape();
    uint32_t GetLocationKind() override { return kLocationKindLocal; }
    F32X2 GeoToCell(float longitude, float latitude) override;
    F32X2 CellToGeo(float x, float y) override;
    /// Through the region map's GeoToCell of this map's centre; the cell itself without a region.
    F32X2 CellToRegion(float x, float y) override;
    CMapPlacement TxToPlacement(const F32X3& p, const F32X4& q) override;
    CMapPlacement MatrixToPlacement(const F32X4X4& m) override;
    CMapPosition MatrixToPosition(const F32X4X4& m) override;
    /// Metres per cell: CreateScale, read as 1 below 1 (a scale of 0 would divide by zero).
    float GetCellMetres() { return m_CreateScale.Get() < 1 ? 1.0f : static_cast<float>(m_CreateScale.Get()); }
    /// Final and inline: the visibility pass converts every undrawn instance's position each frame.
    F32X3 PositionToRender(const CMapPosition& p) final { return PositionToRenderAbove(p, GetLowestHeight()); }
    /// The same over a map whose lowest ground is `lowest`: a loop over many positions reads
    /// that once.
    static F32X3 PositionToRenderAbove(const CMapPosition& p, float lowest)
    {
        return {p.y, (p.height - lowest) * 0.5f, p.x};
    }
    /// Render position back to a map position (the inverse of PositionToRender).
    CMapPosition RenderToPosition(const F32X3& r);
    float HeightToRender(float h) override { return (h - m_HeightRange.Get().x) * 0.5f; }
    float GetExtentKm() override;

    /// Water height minus ground height of a cell: 0 at the shore, negative where dry.
    float GetWaterDepth(int32_t column, int32_t row)
    {
        return GetCellWaterHeight(column, row) - GetCellHeight(column, row);
    }
    /// The lowest and highest ground (HeightRange.x, .y).
    float GetLowestHeight() { return m_HeightRange.Get().x; }
    float GetHighestHeight() { return m_HeightRange.Get().y; }

    /// Turns the map's camera about the middle of the playable square on the ground, from the
    /// south and 45 degrees above it: how a new map is first seen.
    void FrameCamera();
    /// Sets and clears the ready flag (events 26 and 27 do this).
    void SetMapReady(bool ready);
    /// Puts the two height shapes into the render frame: Size (side, side), Height
    /// HeightRange.z x 0.5, no offset, so that what is drawn from them is what the map reads.
    /// Runs when Size, HeightRange or a height link changes and when a game starts or loads.
    void FitHeightShapes();

    CComponentHydrologyLocal& GetHydrology() { return *m_Hydrology; }
    CComponentWeatherLocal& GetWeather() { return *m_Weather; }
    CComponentMask& GetMaskTread() { return *m_MaskTread; }
    CComponentMask& GetMaskPlow() { return *m_MaskPlow; }

    CPropertyReference& TerrainHeightProperty() { return m_TerrainHeight; }
    CPropertyReference& WaterHeightProperty() { return m_WaterHeight; }
    CPropertyReference& TerrainGenerationProperty() { return m_TerrainGeneration; }
    /// The generation file's node (`TerrainGeneration`'s target), or null.
    CNode* GetGenerationNode() { return m_TerrainGeneration.GetTargetNode().As<CNode>(); }
    /// Whether the generators finished the terrain in the current creation (it ends with 26
    /// only then).
    bool IsTerrainGenerated() const { return m_TerrainGenerated; }
    CPropertyF32X3& HeightRangeProperty() { return m_HeightRange; }
    CPropertyF32& VisualHeightRangeProperty() { return m_VisualHeightRange; }
    CPropertyF32& SeaLevelProperty() { return m_SeaLevel; }
    CPropertyF32X2& VisualSeaLevelProperty() { return m_VisualSeaLevel; }
    CPropertyF32& NormalizedSeaLevelProperty() { return m_NormalizedSeaLevel; }
    CPropertyU32& CreateScaleProperty() { return m_CreateScale; }
    CPropertyF32& CameraMarginPercentProperty() { return m_CameraMarginPercent; }

    // ---- Cells of shapes on the grid (map bounds only) ------------------------------------
    /// Appends the cells of the straight line from `from` to `to` (both truncated to cells),
    /// `to` included; does not empty the list.
    void LineCells(std::vector<S32X2>& cells, const F32X2& to, const F32X2& from);
    /// The cells of the vertices' bounding box whose point lies inside the polygon (even-odd,
    /// a vertex itself counts as inside), x outer, y inner.
    void PolygonCells(std::vector<S32X2>& cells, const std::vector<F32X2>& vertices);
    /// The cells within `radius` of `centre`, sorted by (x, y), without duplicates.
    void DiscCells(std::vector<S32X2>& cells, const F32X2& centre, float radius);
    /// The mean ground height over the cells (0 for none).
    float MeanCellHeight(const std::vector<S32X2>& cells);

private:
    // The terrain's generation, one step per message (LocalCreate.cpp).
    void BeginTerrainGeneration();
    void StartErosion();
    void FinishTerrain();
    void EndTerrainGeneration();

    /// A height grid's value at a cell (clamped onto the grid), in metres; HeightRange.x
    /// without a usable grid.
    float CellOf(CShapeHeightmap* shape, CHeightGrid& grid, int32_t column, int32_t row);
    float SampleOf(CShapeHeightmap* shape, CHeightGrid& grid, float x, float y);

    CPropertyReference m_TerrainHeight;
    CPropertyReference m_WaterHeight;
    CPropertyReference m_TerrainGeneration;
    CPropertyF32X3 m_HeightRange;
    CPropertyF32 m_VisualHeightRange;
    CPropertyF32 m_SeaLevel;
    CPropertyF32X2 m_VisualSeaLevel;
    CPropertyF32 m_NormalizedSeaLevel;
    CPropertyU32 m_CreateScale;
    CPropertyF32 m_CameraMarginPercent;

    void DetachEmbedded();

    CHeightGrid m_TerrainGrid;
    CHeightGrid m_WaterGrid;
    bool m_TerrainGenerated = false;
    /// The slope grid was computed for the 26 that follows (a generated map computes it once).
    bool m_SlopeFresh = false;
    CComponentHydrologyLocal* m_Hydrology;
    CComponentWeatherLocal* m_Weather;
    CComponentMask* m_MaskTread;
    CComponentMask* m_MaskPlow;
    std::vector<CComponent*> m_Attached;
};

class CComponentLandmarkRegion;
class CComponentHydrologyRegion;
class CComponentWeatherRegion;
class CTexture2;

/// `Entity:Region` (single): the region map, 1024 x 1024 cells of one kilometre around a place of
/// the planet (a playable 512 square inside), heights in kilometres on the global datum from the
/// shape "/Tarvion/Entity/Region/Terrain/Shape/Heightmap", its water the global sea level. Drawn
/// at render X = y x 0.5, Y = height, Z = x x 0.5. It embeds its landmarks, water and weather
/// (RegionComponents.h), and keeps the coast distance texture for its materials.
class CEntityRegion : public CEntityMap
{
public:
    /// The fixed render units per cell of the map's own conversions.
    static constexpr float kRenderScale = 0.5f;

    explicit CEntityRegion(const char16_t* name);
    ~CEntityRegion() override;

    void OnCreate() override;
    void Destroy() override;
    /// `Size` also recomputes VisualSize and VisualMagin.
    void OnPropertyChanged(CProperty* property) override;
    /// The base's record; 1 places the map from the configuration, 1 and 4 build its textures,
    /// 2, 5 and (while the sea is below its datum) 13 the coast distance; then the components.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    bool IsMapReady() override { return true; }
    float GetSeaLevel() override;
    float SampleHeight(float x, float y) override;
    float GetCellHeight(int32_t column, int32_t row) override;
    float SampleWaterHeight(float, float) override { return GetSeaLevel(); }
    float GetCellWaterHeight(int32_t, int32_t) override { return GetSeaLevel(); }
    CShapeHeightmap* GetTerrainShape() override;
    uint32_t GetLocationKind() override { return kLocationKindRegion; }
    /// Clamped at the far (east and north) ends only.
    F32X2 GeoToCell(float longitude, float latitude) override;
    F32X2 CellToGeo(float x, float y) override;
    F32X2 CellToRegion(float x, float y) override { return {x, y}; }
    CMapPlacement TxToPlacement(const F32X3& p, const F32X4& q) override;
    CMapPlacement MatrixToPlacement(const F32X4X4& m) override;
    CMapPosition MatrixToPosition(const F32X4X4& m) override;
    F32X3 PositionToRender(const CMapPosition& p) override;
    float HeightToRender(float h) override { return h; }
    float GetExtentKm() override { return static_cast<float>(GetSide()); }

    /// Places the map from "/Tarvion/User/Configuration/Game/Region" (u, v: fractions of the
    /// planet's map, v growing southwards); false, nothing changed, without the node or the planet.
    bool PlaceFromConfiguration();
    /// The Center transform, the visual height texture, its quarter as the heightmap, the slopes.
    void BuildTerrain();
    /// The distance to the coast into the child texture `DistanceCoast`; false (the texture left
    /// as it was, but touched) without a render device.
    bool ComputeCoastDistance();
    /// How many times the coast distance was asked for (what a test can see without a device).
    uint32_t GetCoastDistanceRuns() const { return m_CoastDistanceRuns; }

    /// A child of the region node by name, or null.
    CNode* FindRegionChild(const char16_t* name);

    CComponentLandmarkRegion& GetLandmark() { return *m_Landmark; }
    CComponentHydrologyRegion& GetHydrology() { return *m_Hydrology; }
    CComponentWeatherRegion& GetWeather() { return *m_Weather; }

    CPropertyF32X2& VisualScaleProperty() { return m_VisualScale; }
    CPropertyF32X2& VisualSizeProperty() { return m_VisualSize; }
    CPropertyF32& VisualMaginProperty() { return m_VisualMagin; }

private:
    void DetachEmbedded();
    void UpdateVisualSize();

    CPropertyF32X2 m_VisualScale;
    CPropertyF32X2 m_VisualSize;
    CPropertyF32 m_VisualMagin;

    CHandle m_Shape;
    CHeightGrid m_Grid;
    CComponentLandmarkRegion* m_Landmark;
    CComponentHydrologyRegion* m_Hydrology;
    CComponentWeatherRegion* m_Weather;
    std::vector<CComponent*> m_Attached;
    uint32_t m_CoastDistanceRuns = 0;
};

/// One of the two planet samplings of a new local map: `samples` a side over a square of
/// extentKm x scale km around the map's centre (CEntityGlobal::BuildAreaHeightTexture's terms).
struct CTerrainArea
{
    uint32_t samples = 0;
    float extentKm = 0.0f;
    float scale = 1.0f;
    float SpanKm() const { return extentKm * scale; }
};
/// The wide view around the map (1024 samples, 80 x CreateScale km) and the map's own square
/// (side samples, side x CreateScale metres). A scale of 0 reads as 1, as the map reads it.
CTerrainArea GetTerrainAreaFar(uint32_t createScale);
CTerrainArea GetTerrainAreaNear(uint32_t createScale, uint32_t side);

/// The heights of a heightmap's texture in a saved game (a node-data record): the value holds
/// the pixel format and the size, the bytes the texels; an empty record without a texture.
bool WriteHeightmapNodeData(CStreamWriter& writer, CShapeHeightmap* shape);
/// Reads such a record into the shape's texture and touches it; an empty one leaves the texture
/// as its node file made it. False (logged) on a record that is cut short, larger than a map or
/// whose bytes do not fill its size; the texture is then left alone.
bool ReadHeightmapNodeData(CStreamReader& reader, CShapeHeightmap* shape);

/// Whether a game message's state (23 to 25) is `State:Game:LocalCreate`.
bool IsLocalCreateState(const void* payload);

/// Water level minus ground height at a point of a map (negative where dry).
float GetWaterDepthAt(CEntityMap& map, float x, float y);

/// The live local and region maps, or null.
CEntityLocal* GetEntityLocal();
CEntityRegion* GetEntityRegion();
