#pragma once
// The places of peoples and travelling groups on the region map. `Component:Location:Region`
// is the moving location of the computer peoples and of the region's work groups;
// `Component:Location:Faction` is the player's people's: it finds the tribe a place when it is
// founded, keeps camps apart, follows the tribe's centre on the local map each game minute and
// watches the sea each game hour once the tribe has settled. A people is settled while it is
// inside a camp (an `Entity:City` instance); a camp ends with the people inside it.
// Main thread only.
#include "game/sim/location/LocationMove.h"

#include <cstdint>
#include <vector>

class CEntityCity;
class CEntityMap;

/// The square of the nearest a new place may lie to a camp: 8.192 cells.
inline constexpr float kCampSpacingSq = 67.10887f;
/// The first tribe's place: the spiral entries tried around the map's centre, and the square of
/// the farthest offset taken.
inline constexpr uint32_t kFoundingSpiralEntries = 400;
inline constexpr float kFoundingRadiusSq = 100.0f;
/// Ground at or above this height (kilometre datum) is never flooded.
inline constexpr float kSeaWatchSafeHeight = 10.0f;
/// Water deeper than this over the settled place ends the game.
inline constexpr float kSeaLossDepth = 0.002f;
/// The warning comes at the camp's deepest allowed water plus this.
inline constexpr float kSeaWarningMargin = 0.0005f;

/// The live `Entity:City` entity (the camps), null when there is none.
CEntityCity* FindCityEntity();

/// `Component:Location:Region` (location kind 21): a moving location on the region map whose
/// instance ends its camp when it dies, and whose drawn object follows every new position.
class CComponentLocationRegion : public CComponentLocationMove
{
public:
    explicit CComponentLocationRegion(const char16_t* typeName = u"Component:Location:Region");

    /// The drawn object (`3D:Tx`) rebuilt first, then the terrain location's setter.
    void SetPosition(uint16_t id, float x, float y, float height, float angle) override;
    /// 41 destroys the camp the instance is in (an instance of a city, kind 18) before the
    /// moving location's handling. Always true: a people's creation is never refused by its
    /// place (it may stand nowhere until it has one).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};

/// `Component:Location:Faction` (location kind 21): the player's people's place.
class CComponentLocationFaction final : public CComponentLocationRegion
{
public:
    CComponentLocationFaction();

    /// The moving location's events; then 1 sizes the targets and centres to "CountLimit"
    /// (nowhere), 3 empties them, 6 writes and 4 reads them after the moving location's record,
    /// 9 recomputes the centre of instance 0, 10 runs its sea watch.
    void OnEvent(uint32_t code, void* payload) override;
    /// The region location's handling; 40 sets the target to nowhere and, for instance 0, finds
    /// the founding place.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The cell test of (x, y); for an instance (not 0xFFFF) also false within 8.192 cells of
    /// any live camp.
    bool IsPlaceAllowed(uint16_t id, float x, float y);

    /// The centre of the tribe on the local map (instance 0's), nowhere when it has none.
    PlacementRecord GetCentre() const;
    PlacementRecord GetCentre(uint16_t id) const;
    PlacementRecord GetTarget(uint16_t id) const;
    void SetTarget(uint16_t id, const PlacementRecord& target);

    /// The founding place of instance 0: the first cell of the spiral entries 1 to 399 around
    /// the region map's centre within 10 cells that the whole entity's cell test accepts; false
    /// (nothing moved) without a map or when none is accepted.
    bool PlaceOnFounding(uint16_t id);
    /// The centre of instance 0 from the houses and service buildings, else the leader.
    void UpdateCentre();
    /// The sea watch of instance 0 (see the file's comment): the warning once, the loss beyond
    /// 0.002 of water.
    void WatchSea();

    /// Whether the owner is the player's people (not a computer people that derives from it).
    bool IsPlayersPlace() const;

    const std::vector<PlacementRecord>& GetTargets() const { return m_Targets; }
    const std::vector<PlacementRecord>& GetCentres() const { return m_Centres; }

private:
    std::vector<PlacementRecord> m_Targets;
    std::vector<PlacementRecord> m_Centres;
};

/// What the sea watch decides for a settled place: nothing, the warning, or the loss.
enum class ESeaWatch : uint8_t
{
    Safe,
    Warn,
    Lose,
};
/// The sea watch's rule: ground at or above 10 is safe; water deeper than 0.002 loses; deeper
/// than the camp's deepest allowed water plus 0.0005 warns.
ESeaWatch JudgeSeaWatch(float groundHeight, float waterDepth, float campDeep);
