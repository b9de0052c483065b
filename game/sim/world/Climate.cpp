/*
 * Works out temperature and humidity for a longitude and latitude at the moment of the call. The
 * tunable numbers come from nodes reached through kept handles, and the curves are read by moving
 * an animator's Cursor and evaluating it, so a call changes that shared animator.
 * ComputeTemperatureAt adds the reference, history, latitude and height terms, and the coldest and
 * warmest values add fixed points of the season and day curves to it. Heights are in kilometres
 * inside the temperature sum but in metres in HeightTemperatureTerm and ComputeHumidity, so check
 * the unit before passing one on.
 */
#include "game/sim/world/Climate.h"

#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/render/Texture2.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char16_t* kEquatorialPath = u"/Tarvion/Entity/Global/Weather/Temperature/AvgEquatorial1980BC";
constexpr const char16_t* kLapsePath = u"/Tarvion/Entity/Global/Weather/Temperature/DeltaTempHeightKm";
constexpr const char16_t* kPlanetaryPath = u"/Tarvion/Entity/Global/Weather/Temperature/PlanetaryConstant";
constexpr const char16_t* kHistoricalPath =
    u"/Tarvion/Entity/Global/Weather/Temperature/AvgHistoricalDeviation/Animator";
constexpr const char16_t* kSeasonPath = u"/Tarvion/Entity/Global/Weather/Temperature/AvgSeassonDeviation/Animator";
constexpr const char16_t* kDayPath = u"/Tarvion/Entity/Global/Weather/Temperature/AvgDayDeviation/Animator";
constexpr const char16_t* kGeoPath = u"/Tarvion/Entity/Global/Weather/Temperature/AvgGeoDeviation";

/// A climate node, resolved the first time it is asked for and kept; looked up again only once
/// the kept one has died (the data was reloaded).
CNode* ClimateNode(CHandle& kept, const char16_t* path)
{
    // A path that names no node leaves the handle dead, so the search is repeated at the next call
    // and finds data loaded later.
    if (!kept.IsAlive())
    {
        CName name(path);
        kept = FindNode(GetRootNode().As<CNode>(), name, false);
    }
    return kept.As<CNode>();
}

CHandle g_Equatorial, g_Lapse, g_Planetary, g_Historical, g_Season, g_Day, g_Geo;

/// A node's "Value" as F32; 0 when the node or its value is missing.
float ReadValue(CNode* node)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    float value = 0.0f;
    // Values of other types are converted to F32; one that cannot be converted counts as 0, the
    // same as a missing node.
    if (property == nullptr || !ConvertValue(&value, ValueTypeF32, property->GetValue(), property->GetType()))
        return 0.0f;
    return value;
}

/// An animator's Value at a cursor; the Cursor stays where it was put.
float EvaluateCurve(CHandle& kept, const char16_t* path, float cursor)
{
    CNode* node = ClimateNode(kept, path);
    if (node == nullptr)
        return 0.0f;
    CProperty* property = node->FindProperty(CName(u"Cursor")).As<CProperty>();
    if (property == nullptr)
        return 0.0f;
    // Setting the Cursor and evaluating can run other code, so the node is held by handle and its
    // raw pointer is read again only if the handle is still alive.
    CHandle hold(node->GetHandle());
    property->SetF32(cursor);
    // A Cursor that already stood there does not evaluate: the Value may never have been made.
    if (auto* animator = dynamic_cast<CAnimator*>(hold.As<CNode>()))
        animator->Evaluate();
    return hold.IsAlive() ? ReadValue(node) : 0.0f;
}

/// The region map's ground height (kilometre datum) at a place; the sea level where no region
/// map lives or it cannot place the point.
float RegionHeightAt(float longitude, float latitude, float seaLevel)
{
    CEntityRegion* region = GetEntityRegion();
    F32X2 cell{0.0f, 0.0f};
    if (region == nullptr || !RegionGeoToCell(*region, longitude, latitude, cell))
        return seaLevel;
    const float height = region->SampleHeight(cell.x, cell.y);
    return std::isfinite(height) ? height : seaLevel;
}

float GlobalSeaLevel()
{
    // The sea level is in kilometres; 10.0 stands in while there is no global entity and matches
    // the -10,000 m datum.
    CEntityGlobal* global = GetEntityGlobal();
    return global != nullptr ? global->GetSeaLevel() : 10.0f;
}
} // namespace

float GetEquatorialTemperature()
{
    return ReadValue(ClimateNode(g_Equatorial, kEquatorialPath));
}

float GetTemperatureLapseRate()
{
    return ReadValue(ClimateNode(g_Lapse, kLapsePath));
}

float LatitudeTemperatureDrop(float latitude)
{
    // The constant is 1 / 8100, that is 1 / 90 squared. With p 40, latitude 45 gives 2025 / 8100 x
    // 40 = 10, returned as -10; the sign of the latitude does not matter.
    const float p = ReadValue(ClimateNode(g_Planetary, kPlanetaryPath));
    return -(latitude * latitude * 0.00012345679f * p);
}

float EvaluateHistoricalTemperatureCurve(float year)
{
    return EvaluateCurve(g_Historical, kHistoricalPath, year);
}

float EvaluateSeasonTemperatureCurve(float yearFraction)
{
    return EvaluateCurve(g_Season, kSeasonPath, yearFraction);
}

float EvaluateDayTemperatureCurve(float dayFraction)
{
    return EvaluateCurve(g_Day, kDayPath, dayFraction);
}

float SampleGridBilinear(const unsigned char* pixels, unsigned width, unsigned height, float x, float y)
{
    if (pixels == nullptr || width == 0 || height == 0 || !std::isfinite(x) || !std::isfinite(y))
        return 0.0f;
    // Texel centres lie at .5; beyond the outer centres the border texel holds.
    const float fx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(width - 1));
    const float fy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(height - 1));
    // The clamps above keep both values at 0 or more, so the casts cut down to the lower texel. At
    // the last column or row the upper neighbour is the same texel, which keeps the reads inside
    // the grid. Example: x 2.25 in a width of 4 gives fx 1.75, texels 1 and 2, weight 0.75.
    const unsigned x0 = static_cast<unsigned>(fx), y0 = static_cast<unsigned>(fy);
    const unsigned x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float wx = fx - static_cast<float>(x0), wy = fy - static_cast<float>(y0);
    const size_t row0 = size_t(y0) * width, row1 = size_t(y1) * width;
    const float top = (1.0f - wx) * pixels[row0 + x0] + wx * pixels[row0 + x1];
    const float bottom = (1.0f - wx) * pixels[row1 + x0] + wx * pixels[row1 + x1];
    return (1.0f - wy) * top + wy * bottom;
}

float GeoTemperatureDeviation(float longitude, float latitude)
{
    auto* map = dynamic_cast<CTexture2*>(ClimateNode(g_Geo, kGeoPath));
    CEntityGlobal* global = GetEntityGlobal();
    if (map == nullptr || global == nullptr || map->IsDisabledGlobally())
        return 0.0f;
    const U32X2 size = map->SizeProperty().Get();
    const F32X4 area = global->GetGlobalArea();
    // The negated comparison also refuses an area whose bounds are not numbers, before its width
    // is used as a divisor.
    if (size.x == 0 || size.y == 0 || !(area.z > area.x))
        return 0.0f;
    CPropertyByteVector& buffer = map->BufferProperty();
    // An empty store is marked dirty first, so that the Get below has a reason to make the pixels.
    if (buffer.GetStored().empty())
        buffer.SetDirty(true);
    const std::vector<uint8_t>& pixels = buffer.Get();
    // One byte a texel; a map of another form is not read as one.
    if (pixels.size() != size_t(size.x) * size.y)
        return 0.0f;
    // Texels per degree, taken from the width and used on both axes: 3600 texels over 360 degrees
    // give 10.
    const float f = static_cast<float>(size.x) / (area.z - area.x);
    const float v = SampleGridBilinear(pixels.data(), size.x, size.y, (longitude - area.x) * f, (latitude - area.y) * f);
    // The byte becomes 0 to 1 and is then spread over -10 to +10: 0 gives -10, 255 gives +10, and
    // 128 gives about 0.04.
    const float a = v * 0.003921569f;
    return a * 10.0f - (1.0f - a) * 10.0f;
}

float HeightTemperatureTerm(float height)
{
    // With the sea at 10 km, a height of 10500 m gives 10 - 10.5 = -0.5, so a lapse rate of 6
    // cools by 3 degrees. Below the sea the term turns positive.
    return GetTemperatureLapseRate() * (GlobalSeaLevel() - height * 0.001f);
}

float ComputeTemperatureAt(float longitude, float latitude)
{
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float c = GetEquatorialTemperature();
    const float d = EvaluateHistoricalTemperatureCurve(calendar.yearHistory);
    const float e = LatitudeTemperatureDrop(latitude);
    const float sea = GlobalSeaLevel();
    // The sea level is also the fallback height, so without a usable region map the height term
    // below is 0.
    const float h = RegionHeightAt(longitude, latitude, sea);
    return GetTemperatureLapseRate() * (sea - h) + e + (d + c);
}

float ColdestTemperatureAt(float longitude, float latitude)
{
    // Cursor 0 of both curves is taken as the cold end; the curves are not searched for their
    // minimum.
    return ComputeTemperatureAt(longitude, latitude) + EvaluateSeasonTemperatureCurve(0.0f) +
           EvaluateDayTemperatureCurve(0.0f);
}

float WarmestTemperatureAt(float longitude, float latitude)
{
    // The warm end is likewise fixed, at 0.65 of the year and 0.35 of the day, so edited curves
    // should keep their peaks there.
    return ComputeTemperatureAt(longitude, latitude) + EvaluateSeasonTemperatureCurve(0.65f) +
           EvaluateDayTemperatureCurve(0.35f);
}

float ComputeHumidity(float, float latitude, float height)
{
    // Hemispheres are alike and longitude has no effect. The four bands meet without a step: e is
    // 0.35 at 36 degrees, 0.7 at 45 and 0.85 at 60, while scale is 3000, 4000 and 5000 there.
    // Change a band's end together with the next band's start.
    const float a = std::fabs(latitude);
    float e = 0.0f, scale = 0.0f;
    if (!(a >= 36.0f))
    {
        // t3 is the cube of a / 36, so e rises late in the band: latitude 18 gives t 0.5, t3 0.125
        // and e about 0.131.
        const float t = a * 0.027777778f;
        const float t3 = a * a * t * 0.00077160494f;
        e = (1.0f - t3) * 0.1f + t3 * 0.35f;
        scale = (1.0f - t) * 2500.0f + t * 3000.0f;
    }
    else if (a < 45.0f)
    {
        // u runs evenly over the 9 degrees and q is its square: latitude 40.5 gives q 0.25 and e
        // 0.4375.
        const float u = (a - 36.0f) * 0.11111111f;
        const float q = (a - 36.0f) * (a - 36.0f) * 0.012345679f;
        e = (1.0f - q) * 0.35f + q * 0.7f;
        scale = (1.0f - u) * 3000.0f + u * 4000.0f;
    }
    else if (a < 60.0f)
    {
        const float u = (a - 45.0f) * 0.06666667f;
        // This curve rises fast and flattens towards 60 degrees: halfway, u 0.5 gives g 0.75 and e
        // 0.8125.
        const float g = (2.0f - u) * u;
        e = (1.0f - g) * 0.7f + g * 0.85f;
        scale = (1.0f - u) * 4000.0f + u * 5000.0f;
    }
    else
    {
        // Past the pole the last band's ends hold.
        const float t = std::min((a - 60.0f) * 0.033333335f, 1.0f);
        const float c = t * t * t;
        e = (1.0f - c) * 0.85f + c * 0.1f;
        scale = (1.0f - t) * 5000.0f + t * 7000.0f;
    }
    // Metres above the sea; ground below the sea counts as sea level.
    float r = height - GlobalSeaLevel() * 1000.0f;
    if (!(r > 0.0f))
        r = 0.0f;
    const float g = std::min(r / scale, 1.0f);
    // The fourth power keeps the band's humidity nearly whole until close to scale: at half of it
    // only 1/16 is lost, and from scale upwards the first term is 0.
    const float g4 = g * g * g * g;
    // The coast adds up to 0.1, fading to nothing 100 m above the sea, which makes 0.85 + 0.1 =
    // 0.95 the highest result.
    return (1.0f - g4) * e + 0.1f * std::clamp(1.0f - r * 0.01f, 0.0f, 1.0f);
}
