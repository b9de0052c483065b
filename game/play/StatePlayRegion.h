#pragma once
// `State:Game:Play:Region` (id 17): play on the region map. The player looks over the region,
// picks landmarks, sends the tribe (instance 0 of `Entity:Faction`) or a selected people to a new
// place ("Migrate": the target and the route follow the pointer, red where no camp can stand),
// watches the walk as a cinematic and settles, which makes the local map. A new game unlocks its
// start achievements here; the routes of travelling groups and the tribe's marker are drawn on
// the map each frame.
//
// Region-map points are (x, y) in cells with x = 2 z and y = 2 x of the render position; the
// map's own conversions (CEntityRegion) go between the two. Main thread only.
#include "game/play/StatePlay.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/world/Map.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CEventPayload;

/// `State:Game:Play:Region` (single).
class CStateGamePlayRegion : public CStateGamePlayView
{
public:
    explicit CStateGamePlayRegion(const char16_t* name);
    ~CStateGamePlayRegion() override;

    int32_t GetStateId() override { return kStateIdGamePlayRegion; }
    /// Subscribes the six events; right after `State:Game:Create` (a new game) selects and
    /// focuses the tribe when nothing is selected and unlocks the start achievements.
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    /// "Layer" shows or hides the debug overlay at once.
    void OnPropertyChanged(CProperty* property) override;

    /// The per-frame step while the state is active: the ready check, the overlay, the cinematic
    /// follow, the tribe marker, the migration marks and the selected group's route.
    void Update();
    /// The debug overlay under "/Tarvion/Entity/Region/UI3D/Overlay": painted while "Layer" is
    /// not None, hidden with None.
    void UpdateOverlay();
    /// The events of "Migrate": the preview under the pointer (one route search a frame at
    /// most), the order on a click or a landmark, a right click to leave the mode.
    void OnMigrateEvent(CEventPayload* event, std::u16string_view name);
    /// The target marker and the route of the tribe's running migration; hidden when there is
    /// none and none was just ordered.
    void UpdateMigrationMarks();
    /// The route of a selected travelling group (not the tribe) into "Path"; hidden otherwise.
    void ShowSelectedGroupPath(uint32_t handle);

    /// Orders the migrating group to a region point; false (the tip shown) when no camp can
    /// stand there or the group cannot get there.
    bool OrderMigration(float x, float y);

    bool IsMigrationOrdered() const { return m_MigrationOrdered; }
    /// The preview's route as last searched (region points), and how many searches were made.
    const std::vector<CPathPoint>& GetPreviewRoute() const { return m_PreviewRoute; }
    uint32_t GetPreviewSearchCount() const { return m_PreviewSearches; }

private:
    void Subscribe();
    void Unsubscribe();
    void PreviewMigration();
    /// The people that "Migrate" sends: the selected people, else the tribe.
    uint32_t MigratingGroup() const;

    bool m_Subscribed = false;
    bool m_MigrationOrdered = false;
    /// The engine frame of the last preview search (none yet: the largest value).
    uint32_t m_PreviewFrame = UINT32_MAX;
    bool m_PreviewSearched = false;
    uint32_t m_PreviewSearches = 0;
    std::vector<CPathPoint> m_PreviewRoute;
    /// Scratch route of the marks, reused every frame.
    std::vector<CPathPoint> m_Route;
};

/// Draws region points into the `Shape:Spline` child "Spline" of a node, each point (a, b, h)
/// becoming the knot (b x 0.5, 0, a x 0.5), and enables the node; fewer than 2 points change
/// nothing.
void SetPathSpline(const std::vector<CPathPoint>& points, CNode* node);

/// The render position of a region point as the map draws it: the map's conversion, raised with
/// the ground by "/Tarvion/Entity/Region/Relief" when that transform exists.
F32X3 RegionPointToWorld(float x, float y, float height);

/// The start achievements of a new game for its culture, start year and start season (0 to 3).
/// Unknown names and seasons unlock nothing.
void UnlockStartAchievements(std::u16string_view culture, int32_t yearHistoryStart, uint32_t season);
