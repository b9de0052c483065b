#pragma once
// Praying: a restless person walks to a shrine and prays there until the place has given what it
// can. Each prayer step raises the person's "Pray" thought along 2p - p x p, faster near ready
// houses of worship. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntityTrait;

/// The request key of the idle prayer, and the share of the person's Will that Unrest must reach.
inline constexpr uint64_t kPrayIdleRequestKey = 500;
inline constexpr float kPrayIdleUnrestThreshold = 0.5f;
/// How far a house of worship lends its weight to a prayer (squared, on the map's plane), what
/// one unit of its constitution adds, and the prayer one step makes at a weight of 1.
inline constexpr float kPrayReligiousReachSquared = 400.0f;
inline constexpr float kPrayReligiousWeight = 0.00001f;
inline constexpr float kPrayStepGain = 1.0f / 2400.0f;

/// The weight of the houses of worship around the person: 1, plus, for every ready instance of a
/// construction of the category "Religion" that is no shrine itself and stands within reach, its
/// constitution's total times kPrayReligiousWeight. 1 for a person not on the map.
float GetPrayReligiousBonus(CEntity& actor, uint16_t row);

/// The thought one prayer step leaves: p = min(v + bonus x kPrayStepGain, cap), then 2p - p x p.
/// A prayer that is not a number counts as 0.
float GetPrayStepThought(float prayer, float bonus, float cap);

/// The thought "Pray" and the trait "Unrest", found once and again while missing; null when the
/// definitions lack them.
CEntityTrait* FindPrayThought();
CEntityTrait* FindUnrestTrait();

/// `Entity:Behavior:Pray`: occupies a shrine's Pray service (kind 73). No data of its own per
/// instance; the idle start's unrest threshold and the prayer the search is made for are kept
/// for the entity.
class CEntityBehaviorPray final : public CBehaviorService
{
public:
    explicit CEntityBehaviorPray(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServicePray; }
    /// The held shrine, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// TODO (is the person restless enough?), SEARCH (a shrine whose cap is above the person's
    /// prayer), MOVE, ENABLE, ENABLED (one prayer step per update). Done when there is no need
    /// or the thought reached the cap; NotPossible without a shrine; Failed in a state outside
    /// the machine; the walk's own answer while it does not arrive.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the shrine up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    void SetUnrestThreshold(float threshold) { m_UnrestThreshold = threshold; }
    float GetUnrestThreshold() const { return m_UnrestThreshold; }
    /// The prayer of the person whose search ran last.
    float GetSearchPrayer() const { return m_SearchPrayer; }

private:
    /// State ENABLED and the looping "Pray" sequence toward the shrine: Running.
    BehaviorStatus Kneel(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t place);

    float m_UnrestThreshold = kPrayIdleUnrestThreshold;
    float m_SearchPrayer = 0.0f;
};

/// The idle start of praying (request key 500, unrest threshold 0.5), for a person placed on the
/// map; NotPossible otherwise, and when no instance can be had.
BehaviorStatus StartPrayIdle(CEntityBehaviorPray& pray, CEntity& actor, uint16_t row);
