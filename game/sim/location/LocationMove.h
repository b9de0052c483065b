#pragma once
// The locations of things that walk, swim or travel, and the two small radius locations beside
// them: the moving location (one cell in the walkers' layer, a link to a navigation entity for
// regions and paths, the converted speeds and a motion record per instance that the movement
// behaviours write), the human location (walking wears the ground cover and tramples plants) and
// the heap location (a disc that grows with the heap's fill). Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/location/LocationTerrain.h"

#include <cstdint>
#include <memory>
#include <vector>

class CComponentLocationMove;
class CNavigation;
struct CRegionGrid;
struct CThreatGrid;

/// What a walker moves by: a heading, a speed and a turn. Written by the movement behaviours,
/// saved as 16 raw bytes per instance.
struct MotionRecord
{
    float directionX = 0.0f;
    float directionY = 0.0f;
    float speed = 0.0f;
    float turn = 0.0f;
};
static_assert(sizeof(MotionRecord) == 16);

/// The heading that looks from q toward p: a heading a faces (-cos a, -sin a), so that 0 looks
/// down -x. Two equal points give the heading of a tiny step, never a division by zero.
float HeadingBetween(const F32X2& p, const F32X2& q);

/// The region id of a cell outside every region.
inline constexpr uint32_t kRegionNone = 0;
/// The region id every cell reads while the navigation has labelled nothing.
inline constexpr uint32_t kRegionUnlabelled = 0xFFFF;
/// What a group slot component (kind 39) tells reachability of the members of a group instance
/// (its entrances and exits among them).
class CInstanceSlotMembers
{
public:
    /// The member handles of the instance's slots, null when none.
    virtual const std::vector<uint32_t>* GetSlotMembers(uint16_t id) const = 0;

protected:
    ~CInstanceSlotMembers() = default;
};

/// IsCellReachable for one instance over the many cells of one scan (a flight's or a walk's
/// spiral), with what stays the same from cell to cell looked up once: the map's size, the
/// published region and threat grids, the instance's own region. It answers what the location
/// would, as long as nothing is published or moved during the scan: make it, scan, drop it, in
/// one step of the main thread.
class CReachScan
{
public:
    bool operator()(uint32_t col, uint32_t row) const;
    /// Whether no cell can pass: the walker's map is gone, or people threaten every one of its
    /// cells (a crowded small map), which a scan would otherwise learn cell by cell.
    bool AcceptsNone() const;

private:
    friend class CComponentLocationMove;
    friend class CComponentLocationAnimal;

    CComponentLocationMove* m_Location = nullptr;
    uint16_t m_Id = 0;
    /// Ask the location cell by cell: a class whose reach rules this scan does not know.
    bool m_Cellwise = true;
    bool m_HasMap = false;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    bool m_HasRegions = false;
    std::shared_ptr<const CRegionGrid> m_Regions;
    /// The instance's own region when it stands free on a cell; else the scan asks the location.
    bool m_OwnKnown = false;
    bool m_OwnOnCell = false;
    uint32_t m_Own = kRegionNone;
    std::shared_ptr<const CThreatGrid> m_Threat;
};

/// `Component:Location:Move`: the location of creatures (kind 22) and of travelling groups
/// (kind 21).
class CComponentLocationMove : public CComponentLocationRadius
{
public:
    explicit CComponentLocationMove(uint32_t kind = kLocationKindLocal,
                                    const char16_t* typeName = u"Component:Location:Move");

    /// "Speed" converts the speeds and is answered handled.
    bool OnPropertyChanged(CProperty* property) override;
    /// The ground, or for a creature deep enough in water the surface less three quarters of
    /// its height.
    float GetSurfaceHeight(uint16_t id, float x, float y) override;
    /// The walking cell rule of the position's cell.
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// The walking cell rule.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    bool OnPlacementChanged() override { return true; }
    bool IsSingleCell(uint16_t) override { return true; }
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyWalkers); }
    void SnapToGrid(float&, float&, float) override {}
    /// The motion record's speed is above 0 (or not a number).
    bool IsMoving(uint16_t id) override;
    /// Whether the instance (0xFFFF: one still to be made) can get to the cell.
    virtual bool IsCellReachable(uint16_t id, uint32_t col, uint32_t row);
    /// IsCellReachable's answers for many cells of one scan (see CReachScan).
    virtual CReachScan MakeReachScan(uint16_t id);

    /// 1 sizes the motion records, 3 empties them, 6 writes and 4 reads them (after the
    /// terrain's record).
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 zeroes the new instance's motion record before it is placed.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Navigation ------------------------------------------------------------------------
    /// The entity "Navigation" links to, null when unset.
    CNavigation* GetNavigation() const;
    /// Whether the linked navigation has a region grid to read. Until it has, every cell reads
    /// kRegionUnlabelled and regions restrict nobody.
    virtual bool HasRegionGrid() const;
    /// The region id of a cell in the linked navigation's grid; kRegionUnlabelled while there
    /// is none.
    virtual uint32_t GetCellRegion(uint32_t col, uint32_t row) const;
    /// Whether a cell lies in another region than the instance's own (0xFFFF: in no region).
    bool IsCellBlocked(uint16_t id, uint32_t col, uint32_t row);
    /// Whether the instance, standing at (x, y), would be kept off by a region border or overlap
    /// another walker.
    bool IsPositionBlocked(uint16_t id, float x, float y);
    /// The dry, reachable cell of the playable area's inner ring nearest the instance, as a
    /// record facing the map's centre (height FLT_MAX: the surface); false when there is none.
    bool FindEdgeCell(uint16_t id, PlacementRecord& record);

    // ---- Speeds and motion -----------------------------------------------------------------
    /// The converted speeds: classes 0 (slowest) to 2 (fastest), then the fourth value as given.
    const F32X4& GetSpeeds() const { return m_Speeds; }
    /// One converted speed by class (0 to 3); 0 outside.
    float GetSpeed(uint32_t speedClass) const;
    /// The instance's motion record (a zero one for an id outside the array).
    const MotionRecord& GetMotion(uint16_t id) const;
    void SetMotion(uint16_t id, const MotionRecord& motion);
    const std::vector<MotionRecord>& GetMotions() const { return m_Motions; }

    // ---- Grid queries of the movement behaviours (LocationQueries.cpp) ------------------------
    /// The converted speeds scaled by the instance's size factor: speeds times k, the turn
    /// limit divided by k (k from the drawn object's scale, 1 without one).
    F32X4 GetSpeeds(uint16_t id);
    /// The instance's size factor k: its transform node's scale, 1 without a node.
    float GetSizeFactor(uint16_t id);
    /// Turns the instance: its own record and its drawn object.
    void SetAngle(uint16_t id, float angle);
    /// How far from b toward a the line stays out of blocked cells (and never squeezes between
    /// two blocked cells diagonally), less the instance's radius; FLT_MAX when it reaches a.
    float ClearDistanceBetween(uint16_t id, const F32X2& a, const F32X2& b);
    /// The same from start along a unit direction up to maximum.
    float ClearDistanceAlong(uint16_t id, const F32X2& start, const F32X2& direction, float maximum);
    /// A reachable cell on the ring around the target instance (its radius plus margin),
    /// preferring cells nobody stands or lies on, from a random ring entry; false when none.
    bool PickCellAroundRandom(uint16_t id, uint32_t target, float margin, GridCell& cell);
    /// The reachable ring cell nearest the instance, occupied cells counting as much farther.
    bool PickCellAroundNearest(uint16_t id, uint32_t target, float margin, GridCell& cell);
    /// Where in the cell to stand to come within reach of the target position, at which height
    /// and (face set) facing the target; the target's own cell gives the target's record.
    void PlaceInCellTowards(uint16_t id, PlacementRecord& out, const PlacementRecord& target, const GridCell& cell,
                            bool face, float reach);
    /// PickCellAroundRandom, then the standing point within the target's radius plus margin.
    bool ApproachTargetRandom(uint16_t id, PlacementRecord& out, uint32_t target, float margin, bool face);
    /// PickCellAroundNearest, then the standing point within the target's radius plus margin.
    bool ApproachTargetNearest(uint16_t id, PlacementRecord& out, uint32_t target, float margin, bool face);
    /// The first reachable cell on the ring around the target instance (id 0xFFFF: reachable
    /// for any walker).
    bool FindReachableCellAround(uint16_t id, uint32_t target, GridCell& cell);
    /// The free, reachable cell nearest the instance between the inner radius and the far
    /// distance (the follow request's) of the centre.
    bool FindFreeCellNearestToSelf(uint16_t id, GridCell& cell, const F32X2& centre, float innerRadius,
                                   float farDistance);
    /// The first free, reachable cell of that ring from a random entry.
    bool FindFreeCellRandom(uint16_t id, GridCell& cell, const F32X2& centre, float innerRadius, float farDistance);
    /// One candidate of a nearest dry cell search: a dry, reachable cell nearer the instance
    /// than bestDistance (squared) replaces cell and bestDistance; whether it did.
    bool TryNearestDryCell(uint16_t id, GridCell& cell, float& bestDistance, uint32_t col, uint32_t row);
    /// The walker standing on the goal cell of the instance's waiting Goto; -1 when the
    /// instance's Goto does not wait or nobody stands there.
    uint32_t GetGotoBlocker(uint16_t id);
    /// Whether a cell is free for the instance: no other walker on it, no spot.
    bool IsCellFreeFor(uint16_t id, uint32_t col, uint32_t row);

    CPropertyReference& NavigationProperty() { return m_Navigation; }
    CPropertyF32X4& SpeedProperty() { return m_Speed; }

protected:
    /// The walking cell rule without the reachability step's region part answered elsewhere.
    bool IsWalkingCellAllowed(uint16_t id, uint32_t col, uint32_t row);
    /// Whether a cell around the container instance lies in region d (kRegionNone: any region).
    bool IsRegionNear(uint32_t region, CEntity* entity, uint16_t id);

private:
    void ConvertSpeeds();

    CPropertyReference m_Navigation;
    /// The last navigation target and its cast (GetNavigation).
    mutable CHandle m_NavigationHeld;
    mutable CNavigation* m_NavigationCast = nullptr;
    CPropertyF32X4 m_Speed;
    F32X4 m_Speeds{0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<MotionRecord> m_Motions;
};

/// `Component:Location:Human`: people wear the ground cover down where they walk and trample the
/// small plants of trodden ground; they only walk where no area lies and no one stands in the way.
class CComponentLocationHuman : public CComponentLocationMove
{
public:
    CComponentLocationHuman() : CComponentLocationMove(kLocationKindLocal, u"Component:Location:Human") {}

    /// Wear and trampling at the new cell, then the terrain's placement.
    void SetPosition(uint16_t id, float x, float y, float height, float angle) override;
    /// No area, the walking cell rule, and the cell centre not blocked for the instance.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;

    /// Wears the tread mask at the cell and tramples what the cover no longer shelters.
    void TreadCell(uint32_t col, uint32_t row);
};

/// What a heap's storage (category 49) tells its location of the fill.
class CHeapStock
{
public:
    /// The amount the heap instance holds.
    virtual float GetHeapAmount(uint16_t id) = 0;
    /// The amount the heap instance can hold (0 allowed).
    virtual float GetHeapCapacity(uint16_t id) = 0;

protected:
    ~CHeapStock() = default;
};

/// The location of `Entity:Heap`: a disc in the objects' layer whose radius grows with the fill.
class CComponentLocationHeap : public CComponentLocationRadius
{
public:
    CComponentLocationHeap();

    /// A free cell of the disc (objects and areas) that the terrain allows.
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// Refused where anything stands (layer 0, the heap itself too) or an area lies (layer 1);
    /// else as the terrain decides.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    /// "LocationRadius" x q x q + 0.5, q the fill (0 without capacity); a heap still to be made
    /// takes "LocationRadius" + 0.5.
    float GetRadius(uint16_t id) override;
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyObjects); }
    /// A cell is taken only where neither an object nor an area lies and the terrain allows it.
    bool ClaimCell(uint16_t id, uint32_t col, uint32_t row) override;
    /// Releases over the disc of a full heap too: the fill may have shrunk since the cells were
    /// claimed, and a smaller disc would leave cells held by nobody.
    void ReleaseCells(uint16_t id) override;
    /// The fill q of an instance: amount over capacity, 0 without a capacity or a stock.
    float GetFill(uint16_t id);

private:
    bool m_Releasing = false;
};
