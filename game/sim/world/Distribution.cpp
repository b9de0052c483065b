/*
 * Decides where, when and how many instances of an entity type are placed on its map, and removes
 * those whose place no longer suits them. Game messages arrive in OnEvent, which sets the year,
 * starts the placing passes and drives the sweep. The passes turn a density into a number,
 * PopulateExpected or PopulateAtStart rounds it, and Populate tries random places, weighing each
 * with GetSuitability. Density by year and image, and suitability by height, noise and climate,
 * are separate measures: the first sets how many are wanted, the second whether a place takes one.
 * Owner, location and texture are cached and looked up again when they may have changed. The order
 * of random draws is part of the result, so adding or moving a draw changes what a seed produces.
 */
#include "game/sim/world/Distribution.h"

#include "engine/core/Log.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/Random.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityBase.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Seeding.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Weather.h"

#include <libnoise/noisegen.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kDistributionFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// While either of these two states is current, Populate draws from the owner's own seed.
constexpr int32_t kStateGameCreate = 9;
constexpr int32_t kStateGameLocalSimulate = 13;
/// The playable side of the land that the densities of the data are made for.
constexpr float kDensityLandSide = 2048.0f;

/// A property of `State:Game` as a float (U32 and F32 read alike); `fallback` without it.
float DistributionGameValue(const char16_t* name, float fallback)
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(name)).As<CProperty>() : nullptr;
    if (property == nullptr)
        return fallback;
    // The type is checked before each cast; a property of a third type gives the fallback and is
    // not converted.
    if (property->GetType() == ValueTypeF32)
        return static_cast<CPropertyF32*>(property)->Get();
    if (property->GetType() == ValueTypeU32)
        return static_cast<float>(static_cast<CPropertyU32*>(property)->Get());
    return fallback;
}

/// The live and the allowed instances of the living humans (kind 19); (0, 0) without them.
void CountLivingHumans(uint32_t& live, uint32_t& limit)
{
    live = limit = 0;
    // The first human entity in the list answers for all.
    for (const CHandle& handle : GetEntityList())
        if (auto* entity = dynamic_cast<CEntity*>(handle.As<CNode>()); entity != nullptr && entity->GetKind() == kEntityKindHuman)
        {
            live = entity->GetInstanceCount();
            limit = entity->GetCountLimit();
            return;
        }
}

/// The number of instances a local map expects, from the number the data gives for a land of
/// the shipped side: a smaller land takes its share by area, as packed with the whole number its
/// few cells would hold every type at its limit, the same whatever the seed; but a type the
/// shipped land expects at least once is expected at least once there too.
float ExpectedOnLand(float x, const CEntityLocal& local)
{
    const CMapBounds& bounds = local.GetMapBounds();
    // Both bounds belong to the land, hence the + 1.
    const float side = static_cast<float>(bounds.maxColumn - bounds.minColumn + 1);
    if (!(side > 0.0f && side < kDensityLandSide))
        return x;
    const float share = (side / kDensityLandSide) * (side / kDensityLandSide);
    // On a side of 512 the share is 1/16: 80 becomes 5, while 8 would become 0.5 and is raised to
    // 1. An x below 1 is kept as it is, so 0.4 stays 0.4.
    return std::max(x * share, std::min(x, 1.0f));
}

CComponentDistribution* DistributionOf(CNode* node)
{
    auto* entity = dynamic_cast<CEntityBase*>(node);
    return entity != nullptr ? dynamic_cast<CComponentDistribution*>(entity->GetComponentOfKind(kComponentKindDistribution))
                             : nullptr;
}
} // namespace

int32_t GetDistributionNoiseSeed(float h0, float h1, float h2, float h3, float t0, float t1, float humidity)
{
    // The seed comes from the type's own ranges, so types with different data get different
    // patterns without storing a seed. Bounds 10, 10.5, 12, 13, temperatures -5 and 30 and
    // humidity 0.5 give 70.5 x 0.5 x 1000 = 35250. A humidity of 0 makes the seed 0 whatever the
    // ranges are.
    const float v = (h1 + h0 + h2 + h3 + t0 + t1) * humidity * 1000.0f;
    if (!std::isfinite(v))
        return 0;
    // The value is brought into the int32 range first, since casting a larger one straight to an
    // integer is undefined.
    return static_cast<int32_t>(noise::MakeInt32Range(static_cast<double>(v)));
}

// A year of FLT_MAX means none has been set; GetDensityAt answers 0 until SetYear gives one.
CComponentDistribution::CComponentDistribution()
    : CComponent(u"Component:Distribution", kComponentKindDistribution),
      m_HistoryRangeYear(u"HistoryRangeYear", -INT32_MAX, INT32_MAX, S32X2{-10000, 1000}, kDistributionFlags),
      m_Density(u"Density", -FLT_MAX, FLT_MAX, 1.0f, kDistributionFlags),
      m_DensityByYear(u"DensityByYear", false, kDistributionFlags),
      m_DensityByTribeSize(u"DensityByTribeSize", false, kDistributionFlags),
      m_DensityNoise(u"DensityNoise", -FLT_MAX, FLT_MAX, 0.0f, kDistributionFlags),
      m_HeightRange(u"HeightRange", 0.0f, 20000.0f, F32X4{0.0f, 0.0f, 20000.0f, 20000.0f}, kDistributionFlags),
      m_TemperatureRange(u"TemperatureRange", -FLT_MAX, FLT_MAX, F32X2{-50.0f, 50.0f}, kDistributionFlags),
      m_Humidity(u"Humidity", -FLT_MAX, FLT_MAX, 0.0f, kDistributionFlags), m_Year(FLT_MAX)
{
    AddComponentProperties({&m_HistoryRangeYear, &m_Density, &m_DensityByYear, &m_DensityByTribeSize, &m_DensityNoise,
                            &m_HeightRange, &m_TemperatureRange, &m_Humidity});
}

CComponentDistribution::~CComponentDistribution() = default;

void CComponentDistribution::SetOwner(CNode* node)
{
    // The texture and the location belong to the old owner, so both caches are dropped before the
    // base takes the new one.
    m_Texture.Release();
    m_TextureLooked = false;
    m_LinkedOwner = nullptr;
    m_Location = nullptr;
    CComponent::SetOwner(node);
}

CComponentLocation* CComponentDistribution::GetLocation()
{
    CEntityBase* owner = GetOwner();
    const uint64_t generation = owner != nullptr ? owner->GetComponentGeneration() : 0;
    // The link is renewed for another owner and also when the same owner's component generation
    // has moved on, as the kept pointer may then name a component that is gone.
    if (owner != m_LinkedOwner || generation != m_LinkedGeneration)
    {
        m_LinkedOwner = owner;
        m_LinkedGeneration = generation;
        m_Location = CComponentLocation::Of(owner);
    }
    return m_Location;
}

CTexture2* CComponentDistribution::GetDistributionTexture()
{
    // Clearing the flag forces a new look-up even while the old texture lives, which the create
    // and read messages rely on. A texture that has died is looked up again without it.
    if (!m_TextureLooked || !m_Texture.IsAlive())
    {
        m_TextureLooked = true;
        m_Texture.Release();
        if (CEntity* owner = GetOwnerEntity())
            if (CNode* node = owner->FindDefinition(kNoInstanceId, CName(u"Distribution"), CName(),
                                                    GetDefinitionType(u"Texture2"), 0.0f))
                m_Texture = node->GetHandle();
    }
    return m_Texture.As<CTexture2>();
}

// ---- Where and when ---------------------------------------------------------------------------

void CComponentDistribution::SetYear(float year)
{
    // An unchanged year leaves the animator alone, which spares evaluating the image again at each
    // day message.
    if (year != m_Year)
        if (CTexture2* texture = GetDistributionTexture())
            if (CNode* animator = texture->FindChild(CName(u"Animator")).As<CNode>())
            {
                CProperty* cursor = animator->FindProperty(CName(u"Cursor")).As<CProperty>();
                if (cursor != nullptr && cursor->GetType() == ValueTypeF32)
                    static_cast<CPropertyF32*>(cursor)->Set(year);
                // Evaluate is sent after the Cursor has been set, so that the image is made for
                // the new year.
                CProperty* evaluate = animator->FindProperty(CName(u"Evaluate")).As<CProperty>();
                if (evaluate != nullptr && evaluate->GetType() == ValueTypeEvent)
                    static_cast<CPropertyEvent*>(evaluate)->Send(animator->GetHandle());
            }
    m_Year = year;
}

float CComponentDistribution::GetDensityAt(float u, float v)
{
    if (m_Year == FLT_MAX || !std::isfinite(m_Year))
        return 0.0f;
    // Years are whole: 1.9 is still the year 1, -0.5 the year 0.
    const double year = std::trunc(static_cast<double>(m_Year));
    // Both ends of the range are included. The comparison is in double because a float cannot hold
    // each int32 bound exactly.
    const S32X2 range = m_HistoryRangeYear.Get();
    if (year < range.x || year > range.y)
        return 0.0f;
    CTexture2* texture = GetDistributionTexture();
    // Without a one-channel 8-bit image the type is equally dense everywhere within its years.
    if (texture == nullptr || texture->PixelFormatProperty().GetIndex() != kPixelFormatR8)
        return 1.0f;
    const U32X2 size = texture->SizeProperty().Get();
    CPropertyByteVector& buffer = texture->BufferProperty();
    if (buffer.GetStored().empty() && texture->IsOwnReady())
        buffer.SetDirty(true); // pixels handed to the device are read back
    const std::vector<uint8_t>& pixels = buffer.Get();
    // An image still loading, or one whose pixels do not fill its size, has no density yet.
    if (size.x == 0 || size.y == 0 || pixels.size() < static_cast<uint64_t>(size.x) * size.y)
        return 1.0f;
    // u and v are fractions of the image, scaled here to texel coordinates.
    const float s = SampleGridBilinear(pixels.data(), size.x, size.y, static_cast<float>(size.x) * u,
                                       static_cast<float>(size.y) * v);
    // The lowest quarter of the byte range counts as empty and the rest is stretched over 0 to 1:
    // byte 63 gives 0, 160 gives about 0.5 and 255 gives 1.
    const float d = std::max(s / 255.0f, 0.25f);
    return (std::min(d, 1.0f) - 0.25f) * 1.3333334f;
}

float CComponentDistribution::GetDensityAtGeo(float longitude, float latitude)
{
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return 0.0f;
    const F32X4 area = global->GetGlobalArea();
    const F32X2 size = global->GetSize();
    // Without an extent there is nothing to divide by, so the density is 0.
    if (size.x == 0.0f || size.y == 0.0f)
        return 0.0f;
    return GetDensityAt((longitude - area.x) / size.x, (latitude - area.y) / size.y);
}

float CComponentDistribution::AverageDensity(const F32X4& rectangle, uint32_t n)
{
    if (n == 0)
        return 0.0f;
    float sum = 0.0f;
    // Samples are spaced by 1 / (n + 1) of each side, starting at the minimum corner: for n 16
    // they run from 0 to 15/17. The cost is n x n density look-ups, 256 for the callers here.
    const float steps = static_cast<float>(n + 1);
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t l = 0; l < n; ++l)
            sum += GetDensityAtGeo(rectangle.x + (rectangle.z - rectangle.x) * static_cast<float>(l) / steps,
                                   rectangle.y + (rectangle.w - rectangle.y) * static_cast<float>(k) / steps);
    return sum / static_cast<float>(n * n);
}

// ---- Factors ----------------------------------------------------------------------------------

float CComponentDistribution::GetHumidityFactor(float w, float inner, float outer)
{
    // The wanted humidity; 0 or less means that the type does not care.
    const float u = m_Humidity.Get();
    if (u <= 0.0f)
        return 1.0f;
    const float a = std::fabs(w - u);
    // The tolerances are shares of the wanted humidity, so a type of dry places is stricter in
    // absolute terms. For u 0.4, inner 0.25 and outer 0.75 they are 0.1 and 0.3.
    const float near = u * inner, far = u * outer;
    if (a <= near)
        return 1.0f;
    if (a > far)
        return 0.0f;
    // Here near < a <= far, so the span is above 0.
    const float t = (a - near) / (far - near);
    // The square makes the loss gentle near the inner tolerance: with the bounds 0.1 and 0.3, a
    // difference of 0.2 gives t 0.5 and a factor of 0.75.
    return 1.0f - t * t;
}

float CComponentDistribution::GetTemperatureFactor(float temperature, float edge)
{
    const F32X2 range = m_TemperatureRange.Get();
    const float lo = range.x, hi = range.y;
    // Written as a negation so that a temperature that is not a number is refused too.
    if (!(temperature >= lo && temperature <= hi))
        return 0.0f;
    // The ramp's width at each end. A range of -10 to 30 with edge 0.1 gives 4 degrees, so both -8
    // and 28 are worth 0.5.
    const float b = (hi - lo) * edge;
    // With no edge (b 0) neither ramp can hold: inside the range is fully suitable.
    if (temperature < lo + b)
        return (temperature - lo) / b;
    if (temperature > hi - b)
        return 1.0f - (temperature - (hi - b)) / b;
    return 1.0f;
}

float CComponentDistribution::GetSuitability(float x, float y, float edge)
{
    // Height, noise, temperature and humidity are tested in turn, and the first refusal returns 0
    // before the costlier steps run. x and y are cells of the owner's own map.
    CComponentLocation* location = GetLocation();
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    if (map == nullptr || !std::isfinite(x) || !std::isfinite(y))
        return 0.0f;
    // The four bounds form a trapezoid: suitability rises from h0 to h1, is full up to h2 and
    // falls to 0 at h3. They are in kilometres, like the map's heights.
    const F32X4 heights = m_HeightRange.Get();
    float h0 = heights.x, h1 = heights.y;
    const float h2 = heights.z, h3 = heights.w;
    if (h0 <= 0.0f)
    {
        // Bounds at or below 0 follow the sea as it rises and falls.
        const float sea = map->GetSeaLevel();
        h0 += sea;
        if (h1 <= 0.0f)
            h1 += sea;
    }
    // Raising h0 by the sea can lift it past an h1 that was not moved; the two are then made
    // equal, which drops the lower ramp.
    h1 = std::max(h1, h0);
    const float height = map->SampleHeight(x, y);
    float factor = 1.0f;
    // A lowest bound at or above the highest one switches the height test off and leaves the
    // factor at 1.
    if (h0 < h3)
    {
        if (!(height >= h0 && height <= h3))
            return 0.0f;
        // Each ramp is only entered when it has a width: h0 <= height < h1, h2 < height <= h3.
        if (height < h1)
            factor = (height - h0) / (h1 - h0);
        else if (height > h2)
            factor = 1.0f - (height - h2) / (h3 - h2);
    }

    const F32X2 temperatures = m_TemperatureRange.Get();
    if (m_DensityNoise.Get() != 0.0f)
    {
        // The cheap test first: most of the places that noise refuses need no climate.
        const int32_t seed = GetDistributionNoiseSeed(h0, h1, h2, h3, temperatures.x, temperatures.y, m_Humidity.Get());
        // DensityNoise is the size of the patches in cells: a larger value spreads the same
        // pattern wider.
        const double scale = m_DensityNoise.Get();
        const double n = noise::ValueCoherentNoise3D(x / scale, y / scale, 0.0, seed, noise::QUALITY_FAST);
        // The noise runs roughly from -1 to 1, so this cuts holes out of the range but does not
        // thin the rest. Seed and place alone decide, so a refused cell stays refused while the
        // ranges and the sea level stay the same.
        if (!(n > -0.25))
            return 0.0f;
    }

    const F32X2 geo = map->CellToGeo(x, y);
    const float coldest = ColdestTemperatureAt(geo.x, geo.y);
    const float warmest = WarmestTemperatureAt(geo.x, geo.y);
    // The coldest and the warmest time must both lie within the range; a mild mean is not enough.
    if (!(coldest >= temperatures.x && warmest <= temperatures.y))
        return 0.0f;
    // Both ramps can apply at once. For -5 to 35 with edge 0.1, m is 4: a coldest of -3 gives 0.5,
    // a warmest of 33 gives another 0.5, together 0.25. With m 0 neither branch is reached, so
    // nothing is divided by 0.
    const float m = (temperatures.y - temperatures.x) * edge;
    if (coldest < temperatures.x + m)
        factor *= (coldest - temperatures.x) / m;
    if (warmest > temperatures.y - m)
        factor *= 1.0f - (warmest - (temperatures.y - m)) / m;

    // Humidity is judged here for region maps alone. The height is turned from kilometres into the
    // metres that ComputeHumidity takes.
    if (location->GetKind() == kLocationKindRegion)
        factor *= GetHumidityFactor(ComputeHumidity(geo.x, geo.y, height * 1000.0f), 0.0f, 0.65f);
    // A factor that is not a number fails the comparison and becomes 0.
    return factor > 0.0f ? std::min(factor, 1.0f) : 0.0f;
}

bool CComponentDistribution::GetClimateFactorAt(float x, float y, float edge, float& factor)
{
    CEntityLocal* map = GetEntityLocal();
    // The upper bounds keep the casts to int32 defined, and the negated tests refuse coordinates
    // that are not numbers.
    if (map == nullptr || !(x >= 0.0f) || !(y >= 0.0f) || x >= 2147483648.0f || y >= 2147483648.0f)
        return false;
    const int32_t column = static_cast<int32_t>(x);
    const int32_t row = static_cast<int32_t>(y);
    const float h = map->GetCellHeight(column, row);
    const F32X2 temperatures = map->GetWeather().GetTemperatureRange();
    // The temperature of the cell comes from the local weather's range and from where its height
    // lies between the lowest and highest ground, not from the yearly curves that the other
    // GetSuitability uses.
    const float t =
        GetClimateTemperature(h, map->GetLowestHeight(), map->GetHighestHeight(), temperatures.x, temperatures.y);
    const float w = map->GetWeather().EvaluateLocalWeatherValue(column, row, h);
    factor = GetTemperatureFactor(t, edge) * GetHumidityFactor(w, 0.0f, 1.0f);
    return true;
}

float CComponentDistribution::GetSuitability(CEntityBase* type, float x, float y, float edge)
{
    auto* distribution =
        type != nullptr ? dynamic_cast<CComponentDistribution*>(type->GetComponentOfKind(kComponentKindDistribution))
                        : nullptr;
    // A type without this component has no demands, and without a local map there is nothing to
    // judge by: both count as fully suitable.
    if (distribution == nullptr || GetEntityLocal() == nullptr)
        return 1.0f;
    float g = 0.0f;
    // A place outside the accepted coordinates is unsuitable, unlike the missing component above.
    if (!distribution->GetClimateFactorAt(x, y, edge, g))
        return 0.0f;
    return std::isfinite(g) ? std::min(std::max(g, 0.0f), 1.0f) : 0.0f;
}

// ---- Placing ----------------------------------------------------------------------------------

uint32_t CComponentDistribution::Populate(uint32_t n)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = GetLocation();
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    if (owner == nullptr || map == nullptr || n == 0)
        return 0;
    // Spawning or destroying an instance can run other code, so the loop checks this handle before
    // it uses the owner again.
    const CHandle keep(owner->GetHandle());
    const uint32_t kind = owner->GetKind();
    const F32X2 temperatures = m_TemperatureRange.Get();
    float f = 1.0f;
    CEntityLocal* local = GetEntityLocal();
    // On a local map the climate of the land as a whole is tested once, before any random number
    // is drawn.
    if (local != nullptr && local->IsMapReady() && location->GetKind() == kLocationKindLocal)
    {
        const F32X2 at = local->GlobalLocationProperty().Get();
        if (ColdestTemperatureAt(at.x, at.y) < temperatures.x || WarmestTemperatureAt(at.x, at.y) > temperatures.y)
            return 0;
        if (kind >= kEntityKindGrass && kind <= kEntityKindTree)
        {
            const F32X4 heights = m_HeightRange.Get();
            f = GetHumidityFactor(ComputeHumidity(at.x, at.y, (heights.x + heights.y) * 0.5f), 0.25f, 0.75f);
        }
    }
    const double wanted = static_cast<double>(n) * f;
    // At least one is wanted however small the product is, and the cap keeps the cast within
    // uint32.
    uint32_t count = std::max<uint32_t>(wanted >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(wanted), 1u);

    const CMapBounds& bounds = map->GetMapBounds();
    float minX = bounds.minX, minY = bounds.minY, maxX = bounds.maxX, maxY = bounds.maxY;
    if (kind == kEntityKindTree && !m_DensityByTribeSize.Get())
    {
        // Trees also cover 60% of the border, so the forest does not end at the playable edge.
        const float e = (bounds.extentX - bounds.maxX) * 0.6f;
        const float oldWidth = maxX - minX;
        minX -= e;
        minY -= e;
        maxX += e;
        maxY += e;
        if (oldWidth > 0.0f)
        {
            // The count grows with the width so that the wider field does not thin the trees: a
            // width of 2048 widened to 2201.6 turns 100 into 107.
            const double grown = static_cast<double>(maxX - minX) * count / oldWidth;
            count = grown >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(grown);
        }
    }

    const int32_t state = QueryCurrentStateId();
    const bool creating = state == kStateGameCreate || state == kStateGameLocalSimulate;
    // While a game is made each type draws from its own seed, so that the same game seed places
    // the same things whatever was drawn before; the game's own sequence is put back after, as a
    // saved game does not hold it and a loaded game must go on as the same game played straight.
    const uint32_t gameSequence = GetRandomSeed();
    if (creating)
        SetRandomSeed(owner->GetInstanceSeed(kNoInstanceId));

    // 64 bits, so that the square below cannot overflow.
    const uint64_t side = map->SizeProperty().Get().x;
    // The number of misses allowed for the whole call, not for each instance. Creating a game on a
    // side of 512 allows 32768; otherwise 30 wanted instances allow 300. It is what ends the loop
    // when hardly any place suits.
    uint64_t failures = creating ? side * side / 8 : static_cast<uint64_t>(count) * 10;
    if (location->GetKind() == kLocationKindRegion)
        failures *= 2;

    uint32_t placed = 0;
    while (count > 0 && keep.IsAlive() && owner->GetInstanceCount() < owner->GetCountLimit())
    {
        // Three draws are made for each try, before anything is tested, so a refused place uses up
        // position and angle as well.
        const float g1 = static_cast<float>(NextRandom());
        const float g2 = static_cast<float>(NextRandom());
        const float g3 = static_cast<float>(NextRandom());
        const float x = minX + (maxX - minX) * g1 / 65535.0f;
        const float y = minY + (maxY - minY) * g2 / 65535.0f;
        // A full turn in radians.
        const float angle = g3 * 6.2831855f / 65535.0f;
        const float s = GetSuitability(x, y, 0.1f);
        uint16_t id = kNoInstanceId;
        // The spawn has its own say: a suitable place can still yield no instance, and that counts
        // as a miss.
        if (s > 0.0f)
            id = location->SpawnAt(x, y, angle, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
        if (id != kNoInstanceId)
        {
            // Peoples are placed whole: the survival draw would leave a region without them.
            if (kind != kEntityKindFaction && static_cast<float>(NextRandom()) / 65535.0f > s)
            {
                if (keep.IsAlive() && owner->IsInstanceLive(id))
                    owner->DestroyInstance(id, nullptr, nullptr);
            }
            else
                ++placed;
            // An instance removed by the survival draw still uses up one of the count. That is how
            // suitability becomes density: 100 wanted at places worth 0.5 leave about 50.
            --count;
            continue;
        }
        if (failures == 0)
            break;
        --failures;
    }
    // Reached from each way out of the loop, so the game's sequence is restored even if the owner
    // died on the way.
    if (creating)
        SetRandomSeed(gameSequence);
    return placed;
}

uint32_t CComponentDistribution::PopulateExpected(float x)
{
    // Also ends the call for an x that is not a number.
    if (!(x > 0.0f))
        return 0;
    if (m_DensityByTribeSize.Get())
    {
        const float d = static_cast<float>(GetGameDifficultySetting());
        uint32_t live = 0, limit = 0;
        CountLivingHumans(live, limit);
        // The share of the allowed humans that live now; without a limit it counts as 0.
        const float p = limit != 0 ? static_cast<float>(live) / static_cast<float>(limit) : 0.0f;
        // More people bring more, with less added near the limit, and a higher difficulty setting
        // brings fewer. Difficulty 1 and p 0.5 give 0.9 x 0.8 = 0.72. At p 0 the 0.05 still leaves
        // a small chance.
        x *= (1.3f - 0.4f * d) * ((2.0f - p) * p + 0.05f);
    }
    // Below 1 the expectation serves as a chance: 0.3 goes on when the draw is at most 0.3, and
    // then places one. From 1 upwards no draw is made here.
    if (x < 1.0f)
    {
        const float u = DrawGameRandom();
        if (x < u)
            return 0;
    }
    const float rounded = std::trunc(x + 0.5f);
    // The lower limit of 1 is for the small x that won its draw: 0.3 rounds to 0 but has earned
    // one instance.
    const uint32_t n = rounded >= 4294967295.0f ? UINT32_MAX : std::max(static_cast<uint32_t>(rounded), 1u);
    return Populate(n);
}

uint32_t CComponentDistribution::PopulateAtStart()
{
    CComponentLocation* location = GetLocation();
    // Local maps are left to the season and pre-simulation passes.
    if (location == nullptr || !(m_Density.Get() > 0.0f) || location->GetKind() == kLocationKindLocal)
        return 0;
    // Density is used here as a plain number of instances, rounded half up; 0.4 becomes 0 and
    // Populate then does nothing.
    const float n = std::trunc(m_Density.Get() + 0.5f);
    return Populate(n >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(n));
}

void CComponentDistribution::PopulateSeason()
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = GetLocation();
    CEntityLocal* local = GetEntityLocal();
    if (owner == nullptr || location == nullptr || local == nullptr || !local->IsMapReady() ||
        location->GetKind() != kLocationKindLocal || !m_DensityByYear.Get())
        return;
    const float u = DrawGameRandom();
    // About one season in four goes on, if the draw is even over 0 to 1. The second draw is made
    // only then.
    if (!(u <= 0.25f))
        return;
    const float u2 = DrawGameRandom();
    // One visit adds 2.5% to 7.5% of the land's full number: average density 0.5, Density 200 and
    // u2 0.5 give 100 x 0.05 = 5.
    float x = AverageDensity(local->GlobalAreaProperty().Get(), 16) * m_Density.Get() * (0.025f + 0.05f * u2);
    // Animals get four times as much, so the example's 5 becomes 20.
    if (owner->GetKind() == kEntityKindAnimal)
        x *= 4.0f;
    PopulateExpected(ExpectedOnLand(x, *local));
}

void CComponentDistribution::PopulatePreSimulation(bool begins)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = GetLocation();
    CEntityLocal* local = GetEntityLocal();
    // Humans and types that live on a region map are not placed by this pass.
    if (owner == nullptr || location == nullptr || !(m_Density.Get() > 0.0f) ||
        location->GetKind() == kLocationKindRegion || owner->GetKind() == kEntityKindHuman || local == nullptr)
        return;
    // The walkers come once the ground is covered: everything else first, on 16.
    const bool walker = location->GetOccupancyLayer() == kOccupancyWalkers;
    // Each type acts in just one of the two calls: walkers return when begins is true, the others
    // when it is false.
    if (walker == begins)
        return;
    PopulateExpected(ExpectedOnLand(AverageDensity(local->GlobalAreaProperty().Get(), 16) * m_Density.Get(), *local));
}

// ---- The sweep --------------------------------------------------------------------------------

void CComponentDistribution::VisitInstance(uint16_t id)
{
    // Called by the sweep for one id at a time; the id may have died or left the map since it was
    // listed, so both are checked first.
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = GetLocation();
    if (owner == nullptr || location == nullptr || !owner->IsInstanceLive(id) || !location->IsOnMap(id))
        return;
    const PlacementRecord at = location->GetPosition(id);
    // The instance is tested against the very place and angle it has now, so it goes only when the
    // ground there no longer takes it.
    if (!location->CanPlaceAt(id, at.x, at.y, at.angle))
        owner->DestroyInstance(id, nullptr, nullptr);
}

void CComponentDistribution::ResetSweep()
{
    m_Sweep.Clear();
}

void CComponentDistribution::RestartSweep()
{
    const float speed = static_cast<float>(GetGameSpeedSetting());
    // The second number shrinks as the speed setting grows: 12960 at 0, 8640 at 1 and 4320 at 2.
    m_Sweep.OnHour(m_Visitor, 12960.0f - 4320.0f * speed);
}

void CComponentDistribution::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        // Definitions may have been loaded or replaced (mods) since the last game.
        m_TextureLooked = false;
        // The look-up flag is cleared before SetYear runs, since SetYear fetches the texture and
        // would otherwise set the cursor of the old one.
        ResetSweep();
        SetYear(DistributionGameValue(u"YearHistory", 0.0f));
        break;
    case kGameMessageCreated:
        PopulateAtStart();
        break;
    case kGameMessageClear:
        ResetSweep();
        // With no year set, densities are 0 until the next create or read message.
        m_Year = FLT_MAX;
        break;
    case kGameMessageRead:
        m_TextureLooked = false;
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t version = GetSavedGameReadVersion();
            // A save from before the sweep was stored has no such part; trying to read it would
            // consume bytes that belong to whatever follows. Version 0 does not count as old.
            if (version != 0 && version < kDistributionSweepVersion)
                ResetSweep();
            else
            {
                CEntity* owner = GetOwnerEntity();
                const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
                const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
                // The count limit and the owner's path go along for checking and for the log.
                // After a good read the sweep is matched against the ids in use.
                if (!m_Sweep.Read(*reader, limit, path.c_str()))
                    ReportSavedGameReadFailure();
                else if (owner != nullptr)
                    m_Sweep.KeepLive(owner->GetUsedIds());
            }
        }
        // The year is not part of what this component writes, so it is taken from the game state
        // again.
        SetYear(DistributionGameValue(u"YearHistory", 0.0f));
        break;
    case kGameMessageLoaded:
        if (CEntity* owner = GetOwnerEntity(); owner != nullptr && owner->GetKind() == kEntityKindFeature &&
                                               owner->GetInstanceCount() == 0)
        {
            // A game whose features found no place at its start looks again at every load: the
            // attempt must not move the shared generator, or a loaded game would part from the
            // same game played straight on.
            const uint32_t seed = GetRandomSeed();
            // When something was placed, the generator keeps its new position; it is put back just
            // for the fruitless attempt.
            if (PopulateAtStart() == 0)
                SetRandomSeed(seed);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            m_Sweep.Write(*writer);
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageDay:
        SetYear(DistributionGameValue(u"YearHistory", 0.0f));
        break;
    case kGameMessageSeason:
        // Only features have their places checked again over the season; PopulateSeason below is
        // called for each type and makes its own tests.
        if (CEntity* owner = GetOwnerEntity(); owner != nullptr && owner->GetKind() == kEntityKindFeature)
            RestartSweep();
        PopulateSeason();
        break;
    case kGameMessagePreSimulationBegin:
        PopulatePreSimulation(true);
        break;
    case kGameMessagePreSimulationEnd:
        PopulatePreSimulation(false);
        break;
    default:
        break;
    }
}

bool CComponentDistribution::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    // The sweep must drop a destroyed id. The result is true for each message, so this component
    // never refuses one.
    if (code == kInstanceMessageDestroyed)
        m_Sweep.OnInstanceDestroyed(id);
    return true;
}

// ---- Look-ups ---------------------------------------------------------------------------------

uint32_t CollectDistributionsAt(const std::vector<CHandle>& definitions, const F32X2& point,
                                std::vector<CHandle>& found, std::vector<float>& densities)
{
    // The order of found is by object address. It holds within one run only, so it should not be
    // saved or used to order draws.
    const auto value = [](const CHandle& handle) { return reinterpret_cast<uintptr_t>(handle.Get()); };
    for (const CHandle& definition : definitions)
    {
        CComponentDistribution* distribution = DistributionOf(definition.As<CNode>());
        if (distribution == nullptr)
            continue;
        const float d = distribution->GetDensityAtGeo(point.x, point.y);
        // A definition with no density here is not added, but one that an earlier call put into
        // found stays there with its old density.
        if (!(d > 0.0f))
            continue;
        // The search needs found to be sorted by the same order on entry, so pass either empty
        // lists or those a previous call filled.
        const auto at = std::lower_bound(found.begin(), found.end(), definition,
                                         [&](const CHandle& a, const CHandle& b) { return value(a) < value(b); });
        // Taken as an index before the insertion, which makes the iterator invalid; the same index
        // keeps densities in step with found.
        const size_t index = static_cast<size_t>(at - found.begin());
        if (at != found.end() && *at == definition)
        {
            // A definition met twice keeps one entry and takes the latest density.
            densities[index] = d;
            continue;
        }
        found.insert(at, definition);
        densities.insert(densities.begin() + static_cast<std::ptrdiff_t>(std::min(index, densities.size())), d);
    }
    // Counts what was in the list before as well, not just what this call added.
    return static_cast<uint32_t>(found.size());
}

uint32_t CollectDistributionsAtInstance(const std::vector<CHandle>& definitions, uint32_t instance,
                                        std::vector<CHandle>& found, std::vector<float>& densities)
{
    CComponentLocation* location = CComponentLocation::Of(ResolveInstanceEntity(instance));
    // An entity without a location, or a handle that names no instance, leaves both lists as they
    // were.
    if (location == nullptr || HandleInstanceId(instance) == kNoInstanceId)
        return static_cast<uint32_t>(found.size());
    return CollectDistributionsAt(definitions, location->GetGeoPosition(HandleInstanceId(instance)), found, densities);
}
