#pragma once
// The main menu's new-game page: the player picks a culture, a start year inside its history and
// a place for the region on the planet's map. The choices live in the player's configuration
// ("/Tarvion/User/Configuration/Game/{Region, Culture, YearHistoryStart}"), where a new game
// reads them; the page's own nodes are under "/Tarvion/Menu/Property/Map". The page shows the
// region's frame and margin in degrees, the cultures ordered by their first year, and whether the
// place suits the chosen culture in the start year: enough of its people lived there and the
// ground lay above that year's sea. Everything is kept in nodes, so the operations are free
// functions; a path the data does not provide makes its step do nothing. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "engine/core/Value.h"
#include "game/app/HistoryYear.h"

#include <cstdint>
#include <vector>

class CEventPayload;
class CEntityCulture;

/// The page's five events, subscribed while it is shown.
inline constexpr const char16_t* kNewGameRegionMoveEvent = u"Menu:UI:Map:Region:Move";
inline constexpr const char16_t* kNewGameCultureSelectionEvent = u"Menu:UI:Map:Culture:Selection";
inline constexpr const char16_t* kNewGameTimeEvent = u"Menu:UI:Map:Time";
inline constexpr const char16_t* kNewGameYearEvent = u"Menu:UI:Map:Year";
inline constexpr const char16_t* kNewGameLandmarkEvent = u"Menu:UI:Map:Landmark";
inline constexpr const char16_t* const kNewGameEvents[5] = {kNewGameRegionMoveEvent, kNewGameCultureSelectionEvent,
                                                             kNewGameTimeEvent, kNewGameYearEvent,
                                                             kNewGameLandmarkEvent};

// ---- The arithmetic, on plain numbers -----------------------------------------------------------

/// The region's frame and margin on the map, in degrees (longitude, latitude).
struct SRegionFrame
{
    F32X2 size{0.0f, 0.0f};
    F32X2 margin{0.0f, 0.0f};
};
/// y: the place's fraction from the map's northern edge; spanLatitude and minLatitude from the
/// planet's window; circumference in km and degrees per km; the region's size and margin in km.
/// Both frame components follow the region's first side (the map's cells are square in km).
SRegionFrame ComputeRegionFrame(float y, float spanLatitude, float minLatitude, float circumference,
                                float degreesPerKm, const U32X2& regionSize, uint32_t regionMarginKm);

/// The height in km (10 = today's sea) of an R16 map of width x height samples, row 0 at the
/// southern edge, at the place (x from the west, y from the north, both fractions): bilinear
/// between the four samples around it, clamped at the edges. 0 for an empty or short map.
float SampleWorldHeightKm(const uint16_t* samples, size_t count, uint32_t width, uint32_t height, float x, float y);

// ---- The page's operations ----------------------------------------------------------------------

/// Recomputes "RegionSize" and "Margin" from the configured place; on menu entry and after the
/// region moved.
void UpdateRegionFrame();
/// The configured start year in the game's history range; also refreshes the page's three year
/// texts.
int32_t GetStartYear();
/// Stores the year as the configured fraction of the history range.
void SetStartYear(int32_t year);
/// Binds an entry of the culture pool to each culture, ordered by first history year, and
/// selects the configured culture (or the first when none is configured or selected).
void FillCultureList();
/// Lets go of the culture entries; the cultures' distributions go back to the game's year.
void ReleaseCultureList();
/// Moves the chosen culture's distribution to the start year and writes its history range text.
void ApplyCultureYear();
/// Writes "RegionSuitable" for the configured place, culture and start year.
void UpdateRegionSuitable();
/// The culture shown as chosen by the list's switch; null when none.
CEntityCulture* GetChosenCulture();

/// After the page's events were subscribed: the culture list, its year, the suitability and the
/// heightmap areas (the region frame is the menu entry's, UpdateRegionFrame).
void EnterNewGamePage();
/// After the page's events were unsubscribed: the culture list is released.
void LeaveNewGamePage();
/// One of the page's events (name as subscribed); false for another name. A region move sent by
/// a control whose "Main" is a pick on the map first puts the configured place where the click
/// hit the map; a landmark's button puts it at the landmark's point.
bool HandleNewGameEvent(CEventPayload* event, const char16_t* name);
