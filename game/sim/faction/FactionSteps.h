#pragma once
// The tribe's needs and mood: once a game hour the player's people recompute a handful of traits
// of their instance 0 from the state of the tribe (how restless its people are, whether they have
// beds, whether work angers them, whether their livestock starve and their pastures fail, how
// humid the air is, whether food runs short). Fame, thoughts, panels and notifications read these
// traits. Nothing is kept between hours: each step recomputes its traits from what it finds.
// The arithmetic is kept apart from the walks so that it can be checked on its own. Main thread
// only.
#include "engine/core/MathUtil.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class CEntity;

/// The unrest bucket of a member: the first i of 0..3 with u <= T + i x (1 - T) / 4; 4 (no
/// bucket) above the last one and for a value that is not a number.
uint32_t GetUnrestBucket(float unrest, float threshold);
/// The unrest level of the bucket counts: 3 when b0 + b1 + b2 <= b3, else 2 when b0 + b1 <= b2,
/// else 1 when b0 <= b1, else 0.
uint32_t GetUnrestLevel(const std::array<uint32_t, 4>& buckets);

/// What the mood step leaves on the faction: each trait's value, or none for a trait to remove.
struct CFactionMood
{
    std::optional<float> happy;
    std::optional<float> unrest;
};
/// The mood of M members in the buckets: a restless tribe (level e >= 1) has "FactionUnrest"
/// (e - 1) x 0.3 + 0.101; a calm one is happy by b0 / M unless b0 is outnumbered by the rest.
/// No members: neither.
CFactionMood ComputeFactionMood(const std::array<uint32_t, 4>& buckets, uint32_t members);
/// "FactionHousing": 1 - P / M while the places fall short of the members and the tribe is
/// settled; none otherwise.
std::optional<float> ComputeHousingValue(uint32_t places, uint32_t members, bool settled);
/// A share of the members (angry workers, hungry people, starving animals): count / total, none
/// when nothing counts or there is no total.
std::optional<float> ComputeShareValue(uint32_t count, uint32_t total);
/// "FactionFood" for F units of food within reach: g = 0.5 F / M; none from g >= 2 on, else
/// 1 - g / 2. A tribe without members has no food ratio: none.
std::optional<float> ComputeFoodValue(float food, uint32_t members);

/// What decides whether the pastures fail.
struct CGrazingWeather
{
    bool settled = false;
    /// The region's temperature (degrees), read while travelling.
    float regionTemperature = 15.0f;
    /// The local map's humidity (0 to 1) and ground cover (x: wetness, y: snow), read while settled.
    float humidity = 1.0f;
    F32X2 cover{0.0f, 0.0f};
};
/// Travelling: the region below 1 or above 30 degrees. Settled: humidity below 0.4, snow cover
/// above 0.25 or wetness above 0.75.
bool IsGrazingPoor(const CGrazingWeather& weather);

/// The raise of "GrazeLack" per step of poor grazing, its fall per step otherwise, and its top.
inline constexpr float kGrazeLackRise = 0.5f;
inline constexpr float kGrazeLackFall = -0.25f;
inline constexpr float kGrazeLackLimit = 1.0f;

/// The hourly steps of a faction instance: each hour the mood and the housing; every third hour
/// (from 0) the work and then the livestock, humidity and grazing; every eighth hour (from 0) the
/// food and nutrition, after the others. `members` are the tribe: the living people among the
/// group's members of the instance (M is their number). Only the player's people have these needs.
void RunFactionHourlySteps(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id, uint32_t hour);

// The steps one by one, as the hour runs them.
void UpdateFactionMood(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id);
/// Counts the places of the finished houses (stopping once they cover the members).
void UpdateFactionHousingTrait(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id);
void UpdateFactionWorkTrait(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id);
void UpdateFactionLivestockAndGrazing(CEntity& faction, uint16_t id);
void UpdateFactionFoodTraits(CEntity& faction, const std::vector<uint32_t>& members, uint16_t id);

/// Recounts the player's housing at once (a house was finished); installed by the faction's group.
void UpdatePlayerHousingTrait();

/// Whether the faction instance stands in its camp (settled) rather than travelling.
bool IsFactionSettled(CEntity& faction, uint16_t id);
/// The places of the finished houses, summed in the order of the entity list until they reach
/// `enough`: houses neither being built nor taken down and standing at least at their
/// "ConstitutionReady", of types with a sleeping and a vacancy service.
uint32_t CountHousingPlaces(uint32_t enough);
/// All the food the faction instance can reach (resources of the "Food" type).
float CountFactionFood(CEntity& faction, uint16_t id);
