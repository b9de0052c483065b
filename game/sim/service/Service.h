#pragma once
// Services: the components of places and things that actors occupy while a behaviour runs
// (resting, eating, entering, leaving, storing ...). Each keeps per instance how many occupants
// it holds and whether its busy look is on; a behaviour asks Accept, then takes a place with AddOccupant
// and gives it up with RemoveOccupant. "Vacant" (kind 76) counts the occupants of an instance across all
// the services of its entity, so that the place is released when the last one leaves. The kinds
// the behaviours occupy ("Enter", "Exit", "Container") are here too. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>


/// A service that actors occupy (rest, eat, fish ...); the plain rows name their type and kind.
/// Per instance an occupant count and a state byte (1 while the busy look is on), both saved.
class CComponentService : public CComponentAttribute
{
public:
    using CComponentAttribute::CComponentAttribute;

    /// 1 sizes, 3 empties, 4 reads and 6 writes the occupants and states; then the base's.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 and 41 start the instance empty; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// Whether the instance can serve: live and not switched off.
    virtual bool IsUsable(uint16_t id);
    /// How many occupants the instance takes at once: the attribute's capacity, at least 1.
    virtual uint32_t GetOccupantCapacity(uint16_t id);
    /// Whether the instance takes one more occupant: false when it is full or unusable.
    virtual bool Accept(uint16_t id, uint32_t requester);
    /// One more occupant (after Accept).
    void AddOccupant(uint16_t id);
    /// One occupant left (never below 0).
    void RemoveOccupant(uint16_t id);
    /// Whether the occupants listed in the owner's Component:Container for the instance reached
    /// the capacity; false without a container.
    bool IsCrowded(uint16_t id);
    /// Shows that the instance is in use; the "Busy" effect is not played yet, only recorded.
    void ShowBusyEffect(uint16_t id);
    /// The instance is free again: its busy look ends.
    void ReleaseOccupant(uint16_t id);

    uint32_t GetOccupants(uint16_t id) const { return id < m_Occupants.size() ? m_Occupants[id] : 0; }
    uint8_t GetState(uint16_t id) const { return id < m_States.size() ? m_States[id] : 0; }

private:
    std::vector<uint32_t> m_Occupants;
    std::vector<uint8_t> m_States;
};

/// Marks the free places of a building ("Vacant", kind 76): per instance how many behaviours
/// occupy it through any service of the entity.
class CComponentVacant : public CComponentAttribute
{
public:
    CComponentVacant() : CComponentAttribute(u"Vacant", kComponentKindVacant) {}

    /// 1 sizes, 3 empties, 4 reads and 6 writes the counters; then the base's.
    void OnEvent(uint32_t code, void* payload) override;
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    uint32_t GetCount(uint16_t id) const { return id < m_Counts.size() ? m_Counts[id] : 0; }
    void Increment(uint16_t id);
    /// Answers the count after it (never below 0).
    uint32_t Decrement(uint16_t id);

private:
    std::vector<uint32_t> m_Counts;
};

/// "Enter" (kind 61): occupied by Entity:Behavior:Enter.
class CComponentServiceEnter : public CComponentService
{
public:
    CComponentServiceEnter() : CComponentService(u"Enter", kComponentKindServiceEnter) {}
};

/// "Exit" (kind 62): occupied by Entity:Behavior:Exit.
class CComponentServiceExit : public CComponentService
{
public:
    CComponentServiceExit() : CComponentService(u"Exit", kComponentKindServiceExit) {}
};

/// "Container" (kind 74): usable only while not crowded.
class CComponentServiceContainer : public CComponentService
{
public:
    CComponentServiceContainer() : CComponentService(u"Container", kComponentKindServiceContainer) {}

    bool IsUsable(uint16_t id) override;
};
