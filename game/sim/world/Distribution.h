#pragma once
// `Component:Distribution` (kind 80): where and when an entity type occurs in the world, and the
// placing of its instances accordingly. The type lives in a band of heights ("HeightRange"), of
// temperatures ("TemperatureRange") and about a humidity ("Humidity"), in the historical years of
// "HistoryRangeYear", as densely as its planet-wide density image (the definition "Distribution",
// an R8 `Texture2` over the planet's GlobalArea, optionally animated by year through a child
// `Animator`) says. It seeds the maps when a game starts, during the pre-simulation and season by
// season, and its season sweep takes map features off places that no longer suit them.
// Entities that stand in the world embed it; its properties stand on the entity, where node files
// set them. Main thread only.
#include "engine/core/Object.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <vector>

class CEntityBase;
class CComponentLocation;
class CTexture2;

/// The saved-game version from which the distribution's record holds its sweep.
inline constexpr uint32_t kDistributionSweepVersion = 176;

class CComponentDistribution : public CComponent
{
public:
    CComponentDistribution();
    ~CComponentDistribution() override;

    /// 1 and 4 (after its record) set the year, 11 follows it; 3 forgets it; 2, 5, 13, 16, 17
    /// place instances; 6 writes and 4 reads the sweep; 8 and 9 step it, 13 restarts it for
    /// map features.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41: a dead instance still to be visited leaves the sweep. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void SetOwner(CNode* node) override;

    // ---- Where and when ----------------------------------------------------------------------
    /// Makes the year current; the density image's animator is moved to a new year first.
    void SetYear(float year);
    /// The current year; FLT_MAX when none.
    float GetYear() const { return m_Year; }
    /// The density, 0 to 1, at a position given as fractions (u, v) of the planet's GlobalArea:
    /// 0 without a year or outside "HistoryRangeYear"; from the R8 density image when it has its
    /// pixels (texels up to 63 mean absent); else 1.
    float GetDensityAt(float u, float v);
    /// The density at a geographic position (longitude, latitude); 0 without the planet.
    float GetDensityAtGeo(float longitude, float latitude);
    /// The mean density over an n x n lattice of a geographic rectangle {lon0, lat0, lon1, lat1},
    /// its points at fractions l / (n + 1) of the spans. 0 for n = 0.
    float AverageDensity(const F32X4& rectangle, uint32_t n);

    // ---- Factors ------------------------------------------------------------------------------
    /// How well a humidity w suits: 1 within "Humidity" u x inner of u, 0 beyond u x outer,
    /// falling as a square between; 1 for any w when u is 0 or less.
    float GetHumidityFactor(float w, float inner, float outer);
    /// How well a temperature suits: 0 outside "TemperatureRange" (lo, hi), rising over the
    /// first (hi - lo) x edge of it and falling over the last, 1 between.
    float GetTemperatureFactor(float temperature, float edge);
    /// The suitability, 0 to 1, of a cell position (x, y) of the owner's map: the height band
    /// (relative to the sea for bounds at or below 0), the coldest and warmest temperatures of
    /// the place against "TemperatureRange" with the edge given, the humidity on the region map,
    /// and the thinning noise when "DensityNoise" is not 0. 0 without a map.
    float GetSuitability(float x, float y, float edge);

    /// The temperature factor (with the edge) times the humidity factor at a point of the local
    /// map from its weather, unclamped; false when there is no local map or the point lies off
    /// its cells. Growth and production weigh a place by it.
    bool GetClimateFactorAt(float x, float y, float edge, float& factor);
    /// The climate factor of a type at a place of the local map, clamped to 0..1: 1 for a type
    /// without a distribution or while no local map exists; 0 for a place off the cells.
    static float GetSuitability(CEntityBase* type, float x, float y, float edge);

    // ---- Placing ------------------------------------------------------------------------------
    /// Places up to n instances of the owner on its map where they suit; answers how many were
    /// placed and kept.
    uint32_t Populate(uint32_t n);
    /// Places an expected number x of instances (a fraction by chance); answers how many were
    /// placed and kept.
    uint32_t PopulateExpected(float x);

    // ---- The sweep ----------------------------------------------------------------------------
    /// A visit of the season sweep: an instance whose place its location refuses is destroyed.
    void VisitInstance(uint16_t id);
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    /// The density image (cached), null when the owner has none.
    CTexture2* GetDistributionTexture();
    /// The owner's location, null when it has none.
    CComponentLocation* GetLocation();

    CPropertyS32X2& HistoryRangeYearProperty() { return m_HistoryRangeYear; }
    CPropertyF32& DensityProperty() { return m_Density; }
    CPropertyBool& DensityByYearProperty() { return m_DensityByYear; }
    CPropertyBool& DensityByTribeSizeProperty() { return m_DensityByTribeSize; }
    CPropertyF32& DensityNoiseProperty() { return m_DensityNoise; }
    CPropertyF32X4& HeightRangeProperty() { return m_HeightRange; }
    CPropertyF32X2& TemperatureRangeProperty() { return m_TemperatureRange; }
    CPropertyF32& HumidityProperty() { return m_Humidity; }

private:
    /// Events 2 and 5: the start of a game seeds the region map; answers how many were kept.
    uint32_t PopulateAtStart();
    /// Event 13's share after the sweep: types added anew each season.
    void PopulateSeason();
    /// Events 16 and 17: the pre-simulation seeds the local map.
    void PopulatePreSimulation(bool begins);
    /// The season sweep of map features.
    void RestartSweep();
    void ResetSweep();

    CPropertyS32X2 m_HistoryRangeYear;
    CPropertyF32 m_Density;
    CPropertyBool m_DensityByYear;
    CPropertyBool m_DensityByTribeSize;
    CPropertyF32 m_DensityNoise;
    CPropertyF32X4 m_HeightRange;
    CPropertyF32X2 m_TemperatureRange;
    CPropertyF32 m_Humidity;

    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentDistribution> m_Visitor{*this};
    CHandle m_Texture;
    bool m_TextureLooked = false;
    CEntityBase* m_LinkedOwner = nullptr;
    uint64_t m_LinkedGeneration = ~uint64_t(0);
    CComponentLocation* m_Location = nullptr;
    float m_Year;
};

/// The noise seed of a distribution's ranges: v = (h1 + h0 + h2 + h3 + t0 + t1) x humidity x
/// 1000, folded into -2^30..2^30 as the coherent noise folds its inputs, truncated; 0 for a v
/// that is no number.
int32_t GetDistributionNoiseSeed(float h0, float h1, float h2, float h3, float t0, float t1, float humidity);

/// For each definition node among `definitions` whose entity has a distribution, its density at
/// the geographic point; those above 0 are inserted into `found`, kept ascending by handle, with
/// the density at the same position of `densities`. Answers the size of `found`.
uint32_t CollectDistributionsAt(const std::vector<CHandle>& definitions, const F32X2& point,
                                std::vector<CHandle>& found, std::vector<float>& densities);
/// The same at the geographic position of an instance (its outermost holder's).
uint32_t CollectDistributionsAtInstance(const std::vector<CHandle>& definitions, uint32_t instance,
                                        std::vector<CHandle>& found, std::vector<float>& densities);
