#pragma once
// The weather of a map, common to the three scales: the map's temperature and its category
// ("Cold", "Warm", "Hot", with hysteresis so that a temperature hovering at a border does not
// flicker), the sea-level temperature and the 0-degree line. The component's properties stand on
// the owning map's node. The planet variant computes the sea-level temperature each game minute;
// the region and local variants add the place. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

/// "TemperatureDiscrete" options.
extern const char16_t* const g_TemperatureDiscreteOptions[4];
enum ETemperatureDiscrete : uint32_t
{
    kTemperatureCold = 0,
    kTemperatureWarm = 1,
    kTemperatureHot = 2,
};

/// `Component:Weather` (kind 95).
class CComponentWeather : public CComponent
{
public:
    explicit CComponentWeather(const char16_t* typeName = u"Component:Weather");
    ~CComponentWeather() override;

    /// `Temperature` moves the category.
    bool OnPropertyChanged(CProperty* property) override;
    /// The four properties leave the old owner's node and join the new one's.
    void SetOwner(CNode* node) override;
    /// 1 initialises, 6 writes and 4 reads the four values, 7 notifies the computed three.
    void OnEvent(uint32_t code, void* payload) override;

    CPropertyF32& TemperatureProperty() { return m_Temperature; }
    CPropertyEnumeration& TemperatureDiscreteProperty() { return m_TemperatureDiscrete; }
    CPropertyF32& TemperatureSeaLevelProperty() { return m_TemperatureSeaLevel; }
    CPropertyF32& ZeroDegreeHeightProperty() { return m_ZeroDegreeHeight; }

protected:
    CPropertyF32 m_Temperature;
    CPropertyEnumeration m_TemperatureDiscrete;
    CPropertyF32 m_TemperatureSeaLevel;
    CPropertyF32 m_ZeroDegreeHeight;
    float m_PreviousTemperature = 15.0f;
};

/// `Component:Weather:Global`: the planet's sea-level temperature, each game minute.
class CComponentWeatherGlobal : public CComponentWeather
{
public:
    CComponentWeatherGlobal();
    void OnEvent(uint32_t code, void* payload) override;

private:
    /// The record of a saved game was read and no minute has passed since.
    bool m_Read = false;
};
