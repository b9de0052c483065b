#pragma once
// `Entity:Global` (single): the world's calendar state as the simulation reads it: the year's
// progress, the month, the time of day ("DayTime"), and the readiness that gates what entities do
// when they are switched off. It broadcasts game events 12 (a new calendar period, one a month)
// and 13 (a new season, three months) when the game minute it hears moves into one. The calendar
// itself is State:Game's; it reaches the simulation through the source below. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"
#include "game/sim/world/Catalogue.h"
#include "game/sim/world/HeightLayers.h"

#include <string>

#include <cstdint>

/// What the simulation reads of the game's calendar (State:Game installs it).
struct CGameCalendar
{
    /// The day's progress, 0 to 1.
    float dayFraction = 0.0f;
    /// The year's progress, 0 to 1.
    float yearFraction = 0.0f;
    /// The game's day counter: whole days completed in the current year.
    uint32_t day = 0;
};
using GameCalendarSource = bool (*)(CGameCalendar& calendar);
/// Installs the calendar source (null: none; the global entity then keeps its values).
void SetGameCalendarSource(GameCalendarSource source);
/// The calendar now; false (and zeros) while no game state offers one.
bool QueryGameCalendar(CGameCalendar& calendar);

/// "DayTime" options: int(day fraction x 7.999999).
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
/// The month (0 to 11) of a year fraction; the end of the year stays in the last month.
uint32_t MonthOfYearFraction(float yearFraction);
/// The "DayTime" index of a day fraction.
uint32_t DayTimeOfDayFraction(float dayFraction);

class CEntityGlobal : public CEntity
{
public:
    explicit CEntityGlobal(const char16_t* name);
    ~CEntityGlobal() override;

    /// 1 and 5 take the calendar's month and time of day without a broadcast (a new game, a
    /// loaded one); 9 follows the calendar and broadcasts 12 and 13 when the month or season
    /// turned. Then the entity's own handling.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    /// The hourly sea-level update the game clock runs; nothing until the climate exists.
    void ApplySeaLevel();
    /// Month and "DayTime" from the calendar; broadcasts 12 and 13 when asked and they turned.
    void FollowCalendar(bool broadcast);

    /// The current month, 0 to 11.
    uint32_t GetMonth() { return m_Month.Get(); }
    /// The current "DayTime" (EDayTime).
    uint32_t GetDayTime() const;

    /// The year's progress (0 to 1), set by the pre-simulation.
    CPropertyF32& YearPercentProperty() { return m_YearPercent; }
    /// The current period of the year, 0 to 11.
    CPropertyU32& MonthProperty() { return m_Month; }
    CPropertyEnumeration& DayTimeProperty() { return m_DayTime; }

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
    CPropertyF32 m_YearPercent;
    CPropertyU32 m_Month;
    CPropertyEnumeration m_DayTime;
    CPropertyF32 m_Radius;
    CPropertyF32X2 m_Size;
    CPropertyF32X4 m_GlobalArea;
    CPropertyF32 m_SeaLevel;
    float m_Circumference = 0.0f;
    float m_LatitudeDegreesPerKm = 0.0f;
    CHeightLayers m_Layers;
    CWorldCatalogues m_Catalogues;
};

/// The live global entity, or null.
CEntityGlobal* GetEntityGlobal();
