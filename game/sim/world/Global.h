#pragma once
// `Entity:Global` (single): the planet. It turns the game clock into the calendar the world reads
// (DayPercent, YearPercent, DayTime, Month, Season, Year), announces new months (game message 12)
// and seasons (13) to the whole game, keeps the planet's radius, the playable window and the sea
// level, owns the height layers and the catalogues, and embeds the planet's weather, hydrology and
// landmark components. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityBase.h"
#include "game/sim/world/Catalogue.h"
#include "game/sim/world/HeightLayers.h"
#include "game/sim/world/Hydrology.h"
#include "game/sim/world/Landmark.h"
#include "game/sim/world/WeatherBase.h"

#include <string>
#include <vector>

#include <cstdint>

class CStreamReader;
class CTx;

/// What the simulation reads of the game's clock (State:Game installs the source).
struct CGameCalendar
{
    /// The day's progress, 0 to 1.
    float dayFraction = 0.0f;
    /// The year's progress, 0 to 1.
    float yearFraction = 0.0f;
    /// The game's day counter: whole days completed in the current year.
    uint32_t day = 0;
    /// The historical year (State:Game's YearHistory).
    float yearHistory = 0.0f;
    /// The hour of the day (0 to 23), advanced before the hour's message is sent.
    uint32_t hour = 0;
};
using GameCalendarSource = bool (*)(CGameCalendar& calendar);
/// Installs the calendar source (null: none; the global entity then keeps its values).
void SetGameCalendarSource(GameCalendarSource source);
/// The calendar now; false (and zeros) while no game state offers one.
bool QueryGameCalendar(CGameCalendar& calendar);

/// Shows a text, as it stands, in the game's message box (the application installs it; without
/// it the text only goes to the log).
using GlobalMessageShower = void (*)(const char16_t* text);
void SetGlobalMessageShower(GlobalMessageShower shower);

/// "DayTime" options: floor(day fraction x 7.999999).
extern const char16_t* const g_DayTimeOptions[9];
enum EDayTime : uint32_t
{
    kDayTimeDawn = 0,
    kDayTimeMorning = 1,
    kDayTimeMidday = 2,
    kDayTimeAfternoon = 3,
    kDayTimeDusk = 4,
    kDayTimeEvening = 5,
    kDayTimeMidnight = 6,
    kDayTimeLatenight = 7,
};
/// "Month" options, January to December (also a plant type's "SeedMonth").
extern const char16_t* const g_MonthOptions[13];
/// "Season" options.
extern const char16_t* const g_SeasonOptions[5];
enum ESeason : uint32_t
{
    kSeasonWinter = 0,
    kSeasonSpring = 1,
    kSeasonSummer = 2,
    kSeasonAutumn = 3,
};
/// The month (0 to 11) of a year fraction as the day messages find it: floor(f x 11.99999), so
/// that a year fraction of exactly k/12 is still month k - 1 and the year's end stays December.
uint32_t MonthOfYearFraction(float yearFraction);
/// The month at a game's creation: floor(f x 12), at most 11.
uint32_t CreationMonthOfYearFraction(float yearFraction);
/// The season (0 to 3): floor(f x 3.999999).
uint32_t SeasonOfYearFraction(float yearFraction);
/// The "DayTime" index of a day fraction: floor(f x 7.999999).
uint32_t DayTimeOfDayFraction(float dayFraction);
/// The sky's turn over the day: -360 x d, read from a table of quarters.
float SkyDayAngle(float dayFraction);
/// The season's tilt over the year: 23 at the start, 0 at a quarter, -23 at half, 0, 23.
float SkySeasonAngle(float yearFraction);
/// (The seed-month window of plant types, IsInPeriodWindow, lives with the plants: Plant.h.)

class CEntityGlobal : public CEntityBase
{
public:
    explicit CEntityGlobal(const char16_t* name);
    ~CEntityGlobal() override;

    /// The base's reset, then the three embedded components join.
    void OnCreate() override;
    /// The three embedded components leave, then the base's teardown.
    void Destroy() override;
    uint32_t GetKind() override { return 0; }
    /// The calendar's sky rotations, GlobalArea -> Size, Radius -> circumference; else the base.
    void OnPropertyChanged(CProperty* property) override;
    /// Components first, then 1 (create), 4 (read), 5 (after load), 6 (write), 8 (step),
    /// 9 (minute), 11 (day), 14 (year) and 23 (the menu state entered).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    /// SeaLevel from the "SeaLevel" animator child's Value (metres) on the kilometre datum; the
    /// previous value stays when the child is missing. The game clock runs it hourly.
    void ApplySeaLevel();
    /// The sea level (kilometre datum) of a year, read from the "SeaLevel" animator, whose
    /// Cursor is put back afterwards; the current SeaLevel when the child is missing.
    float SeaLevelAtYear(int32_t year);
    /// DayTime, Month (by the creation rule) and Season from the calendar now, set and notified;
    /// announces 12 and 13 when asked and they turned. Tools and scenarios that set the clock by
    /// hand use it.
    void FollowCalendar(bool broadcast);

    /// The current month, 0 to 11.
    uint32_t GetMonth() { return m_Month.GetIndex(); }
    /// The current "DayTime" (EDayTime).
    uint32_t GetDayTime() const;
    uint32_t GetSeason() { return m_Season.GetIndex(); }
    uint32_t GetYear() { return m_Year.Get(); }

    CPropertyF32& DayPercentProperty() { return m_DayPercent; }
    CPropertyF32& YearPercentProperty() { return m_YearPercent; }
    CPropertyEnumeration& DayTimeProperty() { return m_DayTime; }
    /// The current month as an index of g_MonthOptions.
    CPropertyEnumeration& MonthProperty() { return m_Month; }
    CPropertyEnumeration& SeasonProperty() { return m_Season; }
    CPropertyU32& YearProperty() { return m_Year; }
    CPropertyReference& TerrainHeightProperty() { return m_TerrainHeight; }

    CComponentWeatherGlobal& GetWeather() { return m_Weather; }
    CComponentHydrologyGlobal& GetHydrology() { return m_Hydrology; }
    CComponentLandmarkGlobal& GetLandmark() { return m_Landmark; }

    // ---- The planet's frame ---------------------------------------------------------------
    float GetRadius() { return m_Radius.Get(); }
    /// Longitude min, latitude min, longitude max, latitude max of the playable world.
    F32X4 GetGlobalArea() { return m_GlobalArea.Get(); }
    /// The spans of GlobalArea.
    F32X2 GetSize() { return m_Size.Get(); }
    /// The sea level on the kilometre datum (10 = 0 m).
    float GetSeaLevel() { return m_SeaLevel.Get(); }
    float GetCircumference() const { return m_Circumference; }
    float LatitudeDegreesPerKm() const { return m_LatitudeDegreesPerKm; }
    float LongitudeDegreesPerKm(float latitude) const;
    /// Great-circle distance (haversine) in km.
    float DistanceKm(float longitude1, float latitude1, float longitude2, float latitude2);
    CPropertyF32& RadiusProperty() { return m_Radius; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32X4& GlobalAreaProperty() { return m_GlobalArea; }
    CPropertyF32& SeaLevelProperty() { return m_SeaLevel; }
    /// Whether the minute, day and step that follow a load are being replayed: they set the
    /// calendar again, but what was read with the game must stay as it was saved.
    bool IsReplayingLoad() const { return m_ReadingSave; }

    // ---- Height layers (HeightLayers.h) ---------------------------------------------------
    /// Rebuilds the layers from "../Heightmap"; the discarded layers' lines.
    std::u16string LoadHeightLayers();
    CHeightLayers& GetHeightLayers() { return m_Layers; }
    float GetHeightAt(float longitude, float latitude, const uint32_t* indices, uint32_t count) const
    {
        return m_Layers.GetHeightAt(longitude, latitude, indices, count);
    }
    void FreeLayerWindows() { m_Layers.FreeWindows(); }
    bool BuildAreaHeightTexture(CTexture2* texture, uint32_t size, float centreLongitude, float centreLatitude,
                                float extentKm, float scale, F32X2* range, float margin)
    {
        return m_Layers.BuildAreaHeightTexture(texture, size, centreLongitude, centreLatitude, extentKm, scale, range,
                                               margin, m_Circumference);
    }
    void FillAreaHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle, float scale,
                               F32X2* range, float margin)
    {
        m_Layers.FillAreaHeightTexture(pixels, width, height, rectangle, scale, range, margin, m_Circumference);
    }
    void FillMenuHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle)
    {
        m_Layers.FillMenuHeightTexture(pixels, width, height, rectangle);
    }
    void BuildMenuHeightTexture(CTexture2* texture, uint32_t width, uint32_t height, const F32X4& rectangle)
    {
        m_Layers.BuildMenuHeightTexture(texture, width, height, rectangle);
    }

    // ---- Catalogues (Catalogue.h) ---------------------------------------------------------
    void BuildLandmarkCatalogue();
    void BuildLakeCatalogue();
    void BuildRiverCatalogue();
    CWorldCatalogues& GetCatalogues() { return m_Catalogues; }

private:
    /// A message's own share, after the components heard it.
    void HandleCreate();
    void HandleRead(CStreamReader* reader);
    void HandleStep();
    void HandleMinute();
    void HandleDay();
    void HandleYear();
    void HandleMenuEntered();
    void DetachEmbedded();
    /// A sky rotation node by its path, looked up once and kept.
    CTx* SkyNode(CHandle& kept, const char16_t* path);
    /// Puts the "SeaLevel" animator's Cursor at the game's Year: the sea rises year by year.
    void FollowSeaLevelYear();
    /// The child "SeaLevel" (an animator), or null.
    CNode* SeaLevelNode();

    CPropertyF32 m_DayPercent;
    CPropertyF32 m_YearPercent;
    CPropertyEnumeration m_DayTime;
    CPropertyEnumeration m_Month;
    CPropertyEnumeration m_Season;
    CPropertyU32 m_Year;
    CPropertyReference m_TerrainHeight;
    CPropertyF32 m_Radius;
    CPropertyF32X2 m_Size;
    CPropertyF32X4 m_GlobalArea;
    CPropertyF32 m_SeaLevel;
    float m_Circumference = 0.0f;
    float m_LatitudeDegreesPerKm = 0.0f;
    /// Changes found on a minute or day message, announced on the next simulation step.
    bool m_DayTimePending = false;
    bool m_MonthPending = false;
    bool m_SeasonPending = false;
    /// Set while the calendar is recomputed after a saved game was read.
    bool m_ReadingSave = false;
    /// The read record carried the time of day, month and season the game had: the load keeps
    /// them rather than deriving them again from a clock read in the middle of a day.
    bool m_CalendarRead = false;
    CHeightLayers m_Layers;
    CWorldCatalogues m_Catalogues;
    CComponentLandmarkGlobal m_Landmark;
    CComponentHydrologyGlobal m_Hydrology;
    CComponentWeatherGlobal m_Weather;
    bool m_Attached = false;
    CHandle m_SkyDay, m_SkySeason, m_SkySeasonDiscrete;
};

/// The live global entity, or null.
CEntityGlobal* GetEntityGlobal();
