#pragma once
// Speaking: an idle person walks to a speaking place and talks there, exercising one of its
// knowledges. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>
#include <vector>

/// The talk's stop chance per update at Charisma C is max(kSpeakStopBase - C, kSpeakStopLeast)
/// over kSpeakStopDivisor; the start chance is C over kSpeakStartDivisor.
inline constexpr float kSpeakStopBase = 1.75f;
inline constexpr float kSpeakStopLeast = 0.01f;
inline constexpr float kSpeakStopDivisor = 60.0f;
inline constexpr float kSpeakStartDivisor = 30.0f;
/// What one talk teaches of the knowledge it touches.
inline constexpr float kSpeakLearnAmount = 0.5f;

/// `Entity:Behavior:Speak`: occupies a place's Speak service (kind 68).
class CEntityBehaviorSpeak final : public CBehaviorService
{
public:
    explicit CEntityBehaviorSpeak(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceSpeak; }
    /// The held place, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The per-instance search flags (1 sizes, 3 empties; not saved: only a search sets them and
    /// nothing after a load reads them before the next one), then the base's.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// A new instance starts with no failed search; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The mood test, the search, the walk and the talk: Running while talking, Done when the talk
    /// ends, NotPossible when not in the mood, Failed without a place past the search or in a
    /// state outside the machine.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the place up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Whether the instance's last search found no place.
    bool FoundNoPlace(uint16_t id) const { return id < m_NoPlace.size() && m_NoPlace[id] != 0; }

private:
    /// One talk's learning: a knowledge the actor holds, drawn at random, is exercised.
    void Exercise(CEntity& actor, uint16_t actorRow);
    /// Plays the "Speak" loop toward the place; Running (or Failed when the behaviour went).
    BehaviorStatus Talk(CEntity& actor, uint16_t actorRow, uint32_t place);

    std::vector<uint8_t> m_NoPlace;
};

/// The idle start of speaking: Failed without Charisma, NotPossible when no instance can be had;
/// otherwise the behaviour found or made under request key 0 and run.
BehaviorStatus StartSpeakBehavior(CEntityBehaviorSpeak& speak, CEntity& actor, uint16_t row);
