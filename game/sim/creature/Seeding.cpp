/*
 * Lets vegetation spread by seed. Clock messages drive a sweep over the owner's instances, while
 * the pre-simulation of a new map visits all of them at once; both use the same visit. A visit may
 * first kill a plant standing in the wrong light, then works out a chance from the length of time
 * it stands for and passes it to Spread. Spread scales that chance by age and climate, tests it
 * against one random draw, picks a target near the parent, and spawns there if ground, light and
 * occupant allow. The free functions hold the arithmetic, apart from map and entity state wherever
 * possible.
 */
#include "game/sim/creature/Seeding.h"

#include "engine/core/Log.h"
#include "engine/render/Device.h"
#include "game/entity/Entity.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Weather.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

const char16_t* const g_SeedLightOptions[4] = {u"Any", u"Light", u"Shadow", nullptr};

namespace
{
/// The id of `State:Game:LocalSimulate`, the pre-simulation of a new local map.
constexpr int32_t kStateIdLocalSimulate = 13;

} // namespace

// ---- Calendar -----------------------------------------------------------------------------------

float GetYearMinutesForSpeed(uint32_t speed)
{
    // Speeds 0, 1 and 2 give 51840, 34560 and 17280 minutes; higher settings count as 2, which
    // keeps the result above zero for the division in VisitInstance.
    return 51840.0f - 17280.0f * static_cast<float>(std::min(speed, 2u));
}

float GetPeriodMinutesForSpeed(uint32_t speed)
{
    // A twelfth of GetYearMinutesForSpeed at every speed (4320, 2880, 1440). The two must change
    // together, or the yearly seeding chance would shift with the speed.
    return 4320.0f - 1440.0f * static_cast<float>(std::min(speed, 2u));
}

// ---- Rules --------------------------------------------------------------------------------------

float GetSeedKindFactor(uint32_t entityKind, bool densityByTribeSize)
{
    // VisitInstance applies this in normal play only, not in the pre-simulation.
    switch (entityKind)
    {
    case kEntityKindGrass:
        return 8.0f;
    case kEntityKindPlant:
        return 4.0f;
    case kEntityKindBush:
        return 2.0f;
    case kEntityKindTree:
        return densityByTribeSize ? 1.0f : 0.45f;
    default:
        return 1.0f;
    }
}

float GetTreeSeedDeviceFactor(uint32_t gpuVendor)
{
    return gpuVendor == kGpuVendorAmd ? 0.8f : 1.0f;
}

float ApplySeedAgeFactor(float chance, float age, float young, float adult, float ageScale)
{
    // A seed that has not sprouted (age 0) does not seed.
    if (!(age > 0.0f))
        return 0.0f;
    // The chance rises in a straight line from Young to Adult: with thresholds 2 and 10, age 6
    // halves it.
    if (age < adult)
    {
        const float span = adult - young;
        // Below Young nothing seeds; without a span between the thresholds there is nothing to
        // grow through, and Young itself is already full grown.
        if (span > 0.0f)
            chance *= std::clamp((age - young) / span, 0.0f, 1.0f);
        else if (age < young)
            chance = 0.0f;
    }
    // A scale below 1 raises the chance in return: 0.1 at a scale of 0.5 becomes 0.2. Zero is left
    // out, as it would divide by zero.
    if (ageScale > 0.0f && ageScale < 1.0f)
        chance /= ageScale;
    return chance;
}

float GetClimateFraction(float height, float lowest, float highest)
{
    const float span = highest - lowest;
    // A flat map has no span to divide by; it counts as all lowland, so GetClimateTemperature then
    // returns lowTemperature.
    if (!(span > 0.0f))
        return 0.0f;
    return (height - lowest) / span;
}

float GetClimateTemperature(float height, float lowest, float highest, float lowTemperature, float highTemperature)
{
    const float c = GetClimateFraction(height, lowest, highest);
    // Height 30 on a map from 10 to 50 gives c = 0.5, so temperatures of 20 and 4 mix to 12.
    // Heights beyond the two ends extrapolate.
    return (1.0f - c) * lowTemperature + c * highTemperature;
}

float GetHeightRangeFactor(float height, const F32X4& range, float seaLevel)
{
    // The four values form a ramp up (x to y), a plateau and a ramp down (z to w); lower bounds of
    // 0 or less are relative to the sea. With (-2, 0, 40, 60) and a sea level of 10 the rise runs
    // from 8 to 10: height 9 gives 0.5 and height 45 gives 0.75. Nothing is clamped: height 6
    // gives -1, which makes the chance negative so that no draw of 0 or more passes.
    float a = range.x;
    float b = range.y;
    if (a <= 0.0f)
        a += seaLevel;
    if (b <= 0.0f)
        b += seaLevel;
    // The sea level can lift a above b; taking the larger of the two keeps the span from turning
    // negative.
    const float m = std::max(a, b);
    if (height < m)
    {
        const float span = m - a;
        return span > 0.0f ? (height - a) / span : 1.0f;
    }
    if (height > range.z)
    {
        const float span = range.w - range.z;
        return span > 0.0f ? 1.0f - (height - range.z) / span : 1.0f;
    }
    return 1.0f;
}

float GetSeedDistance(float u, const F32X2& radius, bool parentOutside)
{
    // The curve drops steeply, so most draws land near radius.x and few fly far. With the default
    // radii 0.5 and 3, u = 0 gives 3, u = 0.05 about 2.0 and u = 0.1 about 0.84.
    float distance = radius.x + std::exp(-200.0f * u * u) * (radius.y - radius.x);
    if (parentOutside)
        distance *= 1.25f;
    return distance;
}

uint32_t GetVegetationRank(uint32_t entityKind)
{
    // Relies on the kinds being consecutive, grass 29 to tree 32, which gives ranks 1 to 4. Rank 0
    // means no vegetation.
    if (entityKind >= kEntityKindGrass && entityKind <= kEntityKindTree)
        return entityKind - kEntityKindGrass + 1;
    return 0;
}

bool MayReplaceOccupant(uint32_t ownerKind, uint32_t occupantKind, bool occupantHasAge, float occupantAge)
{
    const uint32_t occupant = GetVegetationRank(occupantKind);
    // Only a strictly lower rank gives way, so a bush never displaces a bush, and an owner that is
    // no vegetation displaces nothing.
    if (occupant == 0 || occupant >= GetVegetationRank(ownerKind))
        return false;
    // Grass has no age and always yields to the higher ranks; a plant or bush yields only as an
    // unsprouted seed.
    return !occupantHasAge || occupantAge == 0.0f;
}

bool IsPointShaded(const CObjectLayerView& layer, float px, float py, float ownHeight)
{
    if (layer.cells == nullptr || layer.width == 0 || layer.height == 0 || !(px >= 0.0f) || !(py >= 0.0f))
        return false;
    // Shade comes only from rows of lower index: up to fifteen rows above the point's own, and
    // columns cx - 3 to cx + 2. Clamping cy to the layer's height keeps every row read inside the
    // array, and a point right of the map leaves an empty column range.
    const int64_t cx = static_cast<int64_t>(px);
    const int64_t cy = std::min<int64_t>(static_cast<int64_t>(py), layer.height);
    const int64_t left = std::max<int64_t>(cx - 3, 0);
    const int64_t right = std::min<int64_t>(cx + 3, static_cast<int64_t>(layer.width) - 1);
    const int64_t top = std::max<int64_t>(cy - 15, 0);
    for (int64_t row = top; row < cy; ++row)
    {
        const uint32_t* line = layer.cells + static_cast<size_t>(row) * layer.width;
        for (int64_t column = left; column < right; ++column)
        {
            const uint32_t handle = line[column];
            if (!IsInstanceHandle(handle))
                continue;
            CEntity* entity = ResolveInstanceEntity(handle);
            if (entity == nullptr)
                continue;
            auto* height = dynamic_cast<CComponentAttribute*>(entity->GetComponentOfKind(kComponentKindHeight));
            if (height == nullptr)
                continue;
            // This is the species' height, not the instance's present size, so a seedling shades
            // as far as a full-grown neighbour of its kind.
            const float e = height->GetScale();
            // Equal heights do shade, so plants of one species can shade each other.
            if (!(e >= ownHeight))
                continue;
            // k is the squared reach per unit of height: 0.4 times the height for trees, 0.75 for
            // the rest. A tree of height 10 in cell (20, 17) shades the point (20.5, 20.5), as
            // 0.25 + 12.25 = 12.5 is below 0.16 * 100 = 16. Distances run to the cell's corner,
            // not its centre.
            const float k = entity->GetKind() == kEntityKindTree ? 0.16f : 0.5625f;
            const float dx = static_cast<float>(column) - px;
            const float dy = static_cast<float>(row) - py;
            if (dx * dx + dy * dy < k * e * e)
                return true;
        }
    }
    return false;
}

bool PassesLightTest(uint32_t seedLight, bool shaded)
{
    switch (seedLight)
    {
    case kSeedLightLight:
        return !shaded;
    case kSeedLightShadow:
        return shaded;
    default:
        return true;
    }
}

// ---- Component ----------------------------------------------------------------------------------

CComponentReproductionSeed::CComponentReproductionSeed()
    : CComponent(u"Component:Reproduction:Seed", kComponentKindReproductionSeed),
      m_SeedProbability(u"SeedProbability", 0.0f, FLT_MAX, 1.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_SeedRadius(u"SeedRadius", 0.0f, FLT_MAX, F32X2{0.5f, 3.0f}, PropertyFlagCopied | PropertyFlagSaved),
      m_SeedLight(u"SeedLight", kSeedLightAny, g_SeedLightOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_SeedProbability, &m_SeedRadius, &m_SeedLight});
}

CComponentReproductionSeed::~CComponentReproductionSeed() = default;

void CComponentReproductionSeed::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
        m_Sweep.Clear();
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessagePeriod:
        // The length is read from the speed setting at each period, so a changed speed takes
        // effect with the next one.
        m_Sweep.OnHour(m_Visitor, GetPeriodMinutesForSpeed(GetGameSpeedSetting()));
        break;
    case kGameMessagePreSimulationBegin:
        m_PreSimulatedYear = 0;
        break;
    case kGameMessagePreSimulatedPeriod:
        // Grass is left to the yearly message below. The visit length makes up for it: one visit
        // of a whole year carries the same base chance as twelve of a period each.
        if (owner != nullptr && owner->GetKind() != kEntityKindGrass)
            VisitAll(GetPeriodMinutesForSpeed(GetGameSpeedSetting()));
        break;
    case kGameMessagePreSimulatedYear:
        // The year counter moves on before the year's message, as the pre-simulation's does.
        ++m_PreSimulatedYear;
        if (owner != nullptr && owner->GetKind() == kEntityKindGrass)
            VisitAll(GetYearMinutesForSpeed(GetGameSpeedSetting()));
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            m_Sweep.Write(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
            const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
            // The species' count limit goes along with the read, 0 without an owner. Only a round
            // that was read successfully is then matched against the ids the owner holds at this
            // moment.
            if (!m_Sweep.Read(*reader, limit, path.c_str()))
                ReportSavedGameReadFailure();
            else if (owner != nullptr)
                m_Sweep.KeepLive(owner->GetUsedIds());
        }
        break;
    default:
        break;
    }
}

bool CComponentReproductionSeed::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageDestroyed)
        m_Sweep.OnInstanceDestroyed(id);
    return true;
}

void CComponentReproductionSeed::AppendDebugText(uint16_t, std::u16string& text)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Seed round: %u of %u\n", m_Sweep.GetNext(), m_Sweep.GetCount());
    for (const char* at = buffer; *at != 0; ++at)
        text.push_back(static_cast<char16_t>(*at));
}

void CComponentReproductionSeed::VisitAll(float length)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // Seedlings born during the pass wait for the next one; an instance that dies before its
    // turn is skipped.
    const std::vector<uint16_t> ids = owner->GetUsedIds();
    // A length above 0 tells VisitInstance to use it instead of the sweep's period. It has to be
    // put back afterwards, or later sweep visits would go on using it.
    const float previous = m_VisitAllLength;
    m_VisitAllLength = length;
    for (uint16_t id : ids)
        if (owner->IsInstanceLive(id))
            VisitInstance(id);
    m_VisitAllLength = previous;
}

namespace
{

bool IsDensityByTribeSize(CComponentDistribution* distribution)
{
    return distribution != nullptr && distribution->DensityByTribeSizeProperty().Get();
}

/// Whether a cell lies inside the playable square shrunk by one cell on each side.
bool IsInsideShrunkBounds(const CMapBounds& bounds, int32_t column, int32_t row)
{
    // The bounds are inclusive: columns 0 to 99 leave 1 to 98.
    return column >= bounds.minColumn + 1 && row >= bounds.minRow + 1 && column <= bounds.maxColumn - 1 &&
           row <= bounds.maxRow - 1;
}

/// A position's cell, false for one that cannot name a cell.
bool CellOf(float x, float y, int32_t& column, int32_t& row)
{
    // The negated tests refuse NaN too, and the limit of 2^31 keeps the casts defined.
    if (!(x >= 0.0f) || !(y >= 0.0f) || x >= 2147483648.0f || y >= 2147483648.0f)
        return false;
    column = static_cast<int32_t>(x);
    row = static_cast<int32_t>(y);
    return true;
}

/// The vegetal entity a farm instance has sown; farms record no crop until the farm's work
/// sows one, so none yet.
CEntityBase* FindFarmCrop(uint32_t)
{
    return nullptr;
}
} // namespace

void CComponentReproductionSeed::SetOwner(CNode* node)
{
    // Dropped before the base takes the new node, so no pointer into the former owner's components
    // survives the change.
    m_Links = CSeedLinks{};
    CComponent::SetOwner(node);
}

const CComponentReproductionSeed::CSeedLinks& CComponentReproductionSeed::Links()
{
    CEntityBase* owner = GetOwner();
    const uint64_t generation = owner != nullptr ? owner->GetComponentGeneration() : 0;
    // The lookups and casts are done again only when the owner or its component table changes.
    // Each link may be null, as the age is for grass, so users must test it.
    if (m_Links.owner != owner || m_Links.generation != generation)
    {
        m_Links = CSeedLinks{};
        m_Links.owner = owner;
        m_Links.generation = generation;
        if (owner != nullptr)
        {
            m_Links.location = dynamic_cast<CComponentLocation*>(owner->GetComponent(kComponentCategoryLocation));
            m_Links.age = dynamic_cast<CComponentAge*>(owner->GetComponentOfKind(kComponentKindAge));
            m_Links.distribution =
                dynamic_cast<CComponentDistribution*>(owner->GetComponentOfKind(kComponentKindDistribution));
            m_Links.height = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindHeight));
        }
    }
    return m_Links;
}

void CComponentReproductionSeed::VisitInstance(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const uint32_t kind = owner->GetKind();
    if (m_SeedLight.GetIndex() != kSeedLightAny && kind != kEntityKindTree)
    {
        // Plants in the wrong light die now and then; trees make their own.
        const float r = DrawGameRandom();
        // Only draws below 0.05 go on to the light test, which keeps the costly shade scan rare
        // and lets a badly lit plant linger for a while.
        if (r < 0.05f)
            if (CComponentLocation* location = Links().location)
            {
                const PlacementRecord at = location->GetPosition(id);
                if (!PassesLightTestAt(at.x, at.y))
                {
                    owner->DestroyInstance(id, nullptr, nullptr);
                    // The instance is gone, so nothing may read its position or let it seed after
                    // this.
                    return;
                }
            }
    }
    const float length = m_VisitAllLength > 0.0f ? m_VisitAllLength : m_Sweep.GetPeriod();
    // The probability is meant per year. With "SeedProbability" 1, a visit of one period has a
    // chance of 1/12, which the factor 4 below raises to 1/3 for a plant.
    float chance = m_SeedProbability.Get() * length / GetYearMinutesForSpeed(GetGameSpeedSetting());
    // The pre-simulation skips both the farm test and the kind factor and spreads with the bare
    // chance.
    if (QueryCurrentStateId() != kStateIdLocalSimulate)
    {
        // Nothing seeds on a farm but what the farmers sow.
        if (CComponentLocation* location = Links().location)
        {
            const PlacementRecord at = location->GetPosition(id);
            if (FindFarmAt(at.x, at.y) != kNoInstanceHandle)
                return;
        }
        chance *= GetSeedKindFactor(kind, IsDensityByTribeSize(Links().distribution));
    }
    Spread(id, chance);
}

void CComponentReproductionSeed::Spread(uint16_t id, float chance)
{
    CEntity* owner = GetOwnerEntity();
    // A full species stops here, before anything is drawn or looked up.
    if (owner == nullptr || owner->GetInstanceCount() >= owner->GetCountLimit())
        return;
    // One draw serves all the chance tests below. Each compares it with the product so far; a
    // fresh draw at every test would count the earlier factors again.
    const float r = DrawGameRandom();
    const CSeedLinks& links = Links();
    CComponentLocation* location = links.location;
    CEntityLocal* map = GetEntityLocal();
    if (location == nullptr || map == nullptr || map->GetSide() == 0)
        return;
    const PlacementRecord parent = location->GetPosition(id);
    int32_t column = 0;
    int32_t row = 0;
    if (!CellOf(parent.x, parent.y, column, row))
        return;
    const uint32_t kind = owner->GetKind();

    // Without an age component, as for grass, the chance goes on unchanged.
    if (CComponentAge* age = links.age)
    {
        const F32X3 stages = age->GetAgeStageThresholds();
        chance = ApplySeedAgeFactor(chance, age->GetAgeOf(id), stages.x, stages.y, age->GetScale());
    }
    // A chance of nothing seeds nothing, also on a draw of exactly 0.
    if (!(chance > 0.0f))
        return;

    const CMapBounds& bounds = map->GetMapBounds();
    const bool density = IsDensityByTribeSize(links.distribution);
    bool outside = false;
    if (kind == kEntityKindTree)
    {
        chance *= GetTreeSeedDeviceFactor(GetGpuVendor());
        // In the outer rim a tree either does not seed at all, when the density setting is on, or
        // seeds at half the chance but a quarter farther.
        if (!IsInsideShrunkBounds(bounds, column, row))
        {
            if (density)
                return;
            chance *= 0.5f;
            outside = true;
        }
    }
    if (r > chance)
        return;

    // The climate is judged at the parent's cell. The target is chosen only afterwards and its own
    // climate is not looked at.
    const float h = map->GetCellHeight(column, row);
    if (CComponentDistribution* distribution = links.distribution)
    {
        const F32X2 temperatures = map->GetWeather().GetTemperatureRange();
        const float t =
            GetClimateTemperature(h, map->GetLowestHeight(), map->GetHighestHeight(), temperatures.x, temperatures.y);
        chance *= distribution->GetTemperatureFactor(t, 0.2f);
        // Written as a negated comparison so that a NaN chance is refused as well; r > chance
        // would let it pass.
        if (!(r <= chance))
            return;
        const float w = map->GetWeather().EvaluateLocalWeatherValue(column, row, h);
        chance *= distribution->GetHumidityFactor(w, 0.25f, 1.0f);
        chance *= GetHeightRangeFactor(h, distribution->HeightRangeProperty().Get(), map->GetSeaLevel());
        if (!(r <= chance))
            return;
    }

    const F32X2 radius = m_SeedRadius.Get();
    const float distance = GetSeedDistance(DrawGameRandom(), radius, outside);
    // Scales the draw to a full turn in radians, so seeds scatter in all directions.
    const float turn = 6.2831855f * DrawGameRandom();
    const float side = static_cast<float>(map->GetSide());
    // A seed thrown past the map's edge is pulled back to the margin, not lost. The clamp can
    // change the cell, so the target is tested after it.
    const float x = std::clamp(parent.x + distance * std::cos(turn), 1.0f, side - 1.0f);
    const float y = std::clamp(parent.y + distance * std::sin(turn), 1.0f, side - 1.0f);
    int32_t targetColumn = 0;
    int32_t targetRow = 0;
    if (!CellOf(x, y, targetColumn, targetRow))
        return;
    if (kind == kEntityKindTree && density && !IsInsideShrunkBounds(bounds, targetColumn, targetRow))
        return;
    // The parent holds this cell. The seed is lost, with no second throw.
    if (targetColumn == column && targetRow == row)
        return;

    const uint32_t occupant = map->GetOccupant(kOccupancyObjects, targetColumn, targetRow);
    const uint32_t farm = FindFarmAt(x, y);
    if (farm != kNoInstanceHandle)
    {
        // A farm being sown keeps its ground for its crop.
        CEntityBase* crop = FindFarmCrop(farm);
        if (crop != nullptr && IsInPeriodWindow(*crop))
            return;
        // On farm ground a seed takes only a free cell; the replacement of lower vegetation
        // further down is for open land.
        if (occupant != kFreeCell)
            return;
    }
    // Seeds do not climb.
    if (map->SampleHeight(x, y) > parent.height + radius.y * 0.25f)
        return;
    if (m_SeedLight.GetIndex() != kSeedLightAny && !PassesLightTestAt(x, y))
        return;

    if (occupant != kFreeCell)
    {
        CEntity* other = IsInstanceHandle(occupant) ? ResolveInstanceEntity(occupant) : nullptr;
        if (other == nullptr)
            return;
        const uint16_t otherId = HandleInstanceId(occupant);
        if (GetVegetationRank(other->GetKind()) == 0 || GetVegetationRank(other->GetKind()) >= GetVegetationRank(kind))
            return;
        auto* otherAge = dynamic_cast<CComponentAge*>(other->GetComponentOfKind(kComponentKindAge));
        const float otherAgeValue = otherAge != nullptr ? otherAge->GetAgeOf(otherId) : 0.0f;
        if (!MayReplaceOccupant(kind, other->GetKind(), otherAge != nullptr, otherAgeValue))
            return;
        // Destroying comes after all the refusals above, so a seed that could not settle anyway
        // does not cost the occupant its life.
        other->DestroyInstance(otherId, nullptr, nullptr);
        // The cell is read again because removing one instance need not leave it free. In that
        // case the occupant is gone and no seed is placed.
        if (map->GetOccupant(kOccupancyObjects, targetColumn, targetRow) != kFreeCell)
            return;
    }
    location->SpawnAt(x, y, FLT_MAX, FLT_MAX, owner->GetInstanceHandle(id), kNoInstanceHandle);
}

bool CComponentReproductionSeed::PassesLightTestAt(float x, float y)
{
    const uint32_t light = m_SeedLight.GetIndex();
    if (light == kSeedLightAny)
        return true;
    // A young map's woods are thin: shade lovers take what they find for its first years.
    if (light == kSeedLightShadow && QueryCurrentStateId() == kStateIdLocalSimulate && m_PreSimulatedYear < 25)
        return true;
    CEntity* owner = GetOwnerEntity();
    CEntityLocal* map = GetEntityLocal();
    // Without an owner or a map the place counts as unshaded, so light seekers pass and shade
    // lovers fail.
    if (owner == nullptr || map == nullptr)
        return PassesLightTest(light, false);
    CComponentAttribute* height = Links().height;
    // Without a height component the plant counts as 0 high, so every neighbour of height 0 or
    // more may shade it.
    const float own = height != nullptr ? height->GetScale() : 0.0f;
    const std::vector<uint32_t>& layer = map->GetOccupancyLayer(kOccupancyObjects);
    const uint32_t side = map->GetSide();
    // IsPointShaded indexes the layer as side by side cells; a shorter array would be read past
    // its end. The product is taken in size_t so that a large side does not overflow 32 bits.
    if (layer.size() < size_t(side) * side)
        return PassesLightTest(light, false);
    const CObjectLayerView view{layer.data(), side, side};
    return PassesLightTest(light, IsPointShaded(view, x, y, own));
}
