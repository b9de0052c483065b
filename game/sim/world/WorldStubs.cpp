// Placeholders that let the world's pieces build apart; each section goes when its piece lands.
#include "game/sim/world/Catalogue.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/HeightLayers.h"
#include "game/sim/world/Hydrology.h"
#include "game/sim/world/Landmark.h"
#include "game/sim/world/WeatherBase.h"

#include <cfloat>


// ==== global ====
const char16_t* const g_TemperatureDiscreteOptions[4] = {u"Cold", u"Warm", u"Hot", nullptr};
CComponentWeather::CComponentWeather(const char16_t* typeName)
    : CComponent(typeName, kComponentKindWeather), m_Temperature(u"Temperature", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_TemperatureDiscrete(u"TemperatureDiscrete", kTemperatureWarm, g_TemperatureDiscreteOptions, PropertyFlagSaved),
      m_TemperatureSeaLevel(u"TemperatureSeaLevel", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_ZeroDegreeHeight(u"ZeroDegreeHeight", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
}
CComponentWeather::~CComponentWeather() = default;
bool CComponentWeather::OnPropertyChanged(CProperty*) { return false; }
void CComponentWeather::SetOwner(CNode* node) { CComponent::SetOwner(node); }
void CComponentWeather::OnEvent(uint32_t, void*) {}
CComponentWeatherGlobal::CComponentWeatherGlobal() : CComponentWeather(u"Component:Weather:Global") {}
void CComponentWeatherGlobal::OnEvent(uint32_t code, void* payload) { CComponentWeather::OnEvent(code, payload); }
float GetEquatorialTemperature() { return 0.0f; }
float GetTemperatureLapseRate() { return 0.0f; }
float LatitudeTemperatureDrop(float) { return 0.0f; }
float EvaluateHistoricalTemperatureCurve(float) { return 0.0f; }
float EvaluateSeasonTemperatureCurve(float) { return 0.0f; }
float EvaluateDayTemperatureCurve(float) { return 0.0f; }
float GeoTemperatureDeviation(float, float) { return 0.0f; }
float HeightTemperatureTerm(float) { return 0.0f; }
float ComputeTemperatureAt(float, float) { return 0.0f; }
float ColdestTemperatureAt(float, float) { return 0.0f; }
float WarmestTemperatureAt(float, float) { return 0.0f; }
float ComputeHumidity(float, float, float) { return 0.0f; }
float SampleGridBilinear(const unsigned char*, unsigned, unsigned, float, float) { return 0.0f; }
// ==== end global ====
