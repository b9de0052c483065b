#pragma once
// Services: the components of places and things that actors occupy while a behaviour runs
// (resting, eating, entering, leaving, storing ...). Each keeps per instance how many occupants
// it holds; a behaviour asks HasFreePlace, then takes a place with AddOccupant and gives it up
// with ReleaseOccupant. "Vacant" (kind 76) counts the occupants of an instance across all the
// services of its entity and shows the "Busy" effect while one is there. The kinds the
// behaviours occupy ("Enter", "Exit", "Container") are here too. Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CComponentConstitution;

/// What a Disband component (kind 5) tells of an instance: whether its disbanding was asked for.
class CInstanceDisbandFlag
{
public:
    virtual bool IsDisbandRequested(uint16_t id) const = 0;

protected:
    ~CInstanceDisbandFlag() = default;
};

/// A service that actors occupy (rest, eat, fish ...); the plain rows name their type and kind.
/// Per instance an 8-bit occupant count (saved), which saturates at 0 and 255. The value
/// property is the service's base score (0 counts as 1); a class maximum, the largest value ever
/// set on a component of the class, normalises it. The slot operations below rate an instance
/// for a requester (always an actor row, never the behaviour): GetCombinedScore puts GetScore
/// over GetDistanceScore; classes override the slots they change.
class CComponentService : public CComponentAttribute
{
public:
    using CComponentAttribute::CComponentAttribute;

    /// The value property raises the class maximum (0 counting as 1); true. Others: the base's.
    bool OnPropertyChanged(CProperty* property) override;
    /// 1 sizes, 3 empties, 4 reads and 6 writes the occupants; then the base's.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 starts the instance empty; 44 to 49 refresh the instance's panels; 56 and 58 fill the
    /// panel only while the instance is usable (else its category section is hidden and nothing
    /// more is filled); then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "ValueString" of the item: "%+i%%" of how far the value (in hundredths) stands above the
    /// poor-place share of the class maximum; empty when that is 0.
    void SetValueString(CNode* item, int32_t value, int32_t bonus) override;
    /// " %ls: %.2f \n" of the type name and the value.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Service operations, in slot order ---------------------------------------------------
    /// Whether the instance can serve: the owner instance is not disabled, not being disbanded
    /// (a construction's), and its constitution is ready.
    virtual bool IsUsable(uint16_t id);
    /// Whether IsUsable is this base's own rule, which CServiceInstanceCheck may answer from
    /// lookups made once; a class with a rule of its own answers false.
    virtual bool HasBaseUsability() const { return true; }
    /// The class maximum this component shares; the family's common one unless a class keeps its own.
    virtual float* GetClassMaximum();
    /// (GetScore + 1) / (GetDistanceScore + 1); 0 when the score is 0 or the place is out of reach.
    virtual float GetCombinedScore(uint16_t id, CEntity& requester, uint16_t requesterRow);
    /// Whether the requester's location can reach the instance for this kind of service.
    virtual bool IsReachableBy(uint16_t id, CEntity& requester, uint16_t requesterRow);
    /// ComputeDistanceScore within GetSearchRadius, strict unless the class is lenient, worse in
    /// the rain for a place in the open.
    virtual float GetDistanceScore(uint16_t id, CEntity& requester, uint16_t requesterRow);
    /// The value by the owner's constitution and by how full the place is.
    virtual float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow);
    /// 750; the classes of eating (25), rest and speech (50), prayer (250), hunting (500) and
    /// sleep (2000) search nearer or further.
    virtual float GetSearchRadius(uint16_t id);
    /// Occupants below GetPlaceCapacity.
    virtual bool HasFreePlace(uint16_t id);
    /// The places of the instance: the owner's Vacant place count, 255 without one. (The
    /// attribute base's GetCapacity is another number: the stocks' units.)
    virtual uint8_t GetPlaceCapacity(uint16_t id);
    /// Whether the requester and the instance are of one faction group (true when either side
    /// belongs to no faction).
    virtual bool IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow);
    /// Below this share of the class maximum the place scores as a poor one.
    virtual float GetValueThreshold();

    /// The class maximum (never below this component's own value).
    float GetScaleMaximum();
    /// The panels' bars are measured against the class maximum.
    float GetMaximum() override { return GetScaleMaximum(); }
    /// Occupants a class lets in at once, where it counts them its own way; the base's is
    /// GetPlaceCapacity. HasFreePlace and IsCrowded compare with it.
    virtual uint32_t GetOccupantCapacity(uint16_t id);
    /// Takes a place: the owner's Vacant count and this service's count rise by one. Always true;
    /// the caller asks HasFreePlace first.
    bool AddOccupant(uint16_t id);
    /// Gives a place taken by AddOccupant back.
    void ReleaseOccupant(uint16_t id);

    /// Whether the instance takes one more occupant now: a free place and usable. The requester
    /// is for classes that choose whom they serve.
    virtual bool Accept(uint16_t id, uint32_t requester);
    /// Whether the occupants listed in the owner's Component:Container for the instance reached
    /// the capacity; false without a container.
    bool IsCrowded(uint16_t id);

    uint32_t GetOccupants(uint16_t id) const { return id < m_Occupants.size() ? m_Occupants[id] : 0; }

protected:
    /// The one maximum of the classes that share it (services, storages, resource properties).
    static float& SharedClassMaximum();
    /// Whether the distance score of this kind falls off sharply at twice the radius.
    bool IsStrictDistance() const;

private:
    std::vector<uint8_t> m_Occupants;
};

/// Marks the free places of a building ("Vacant", kind 76, category 23): per instance how many
/// occupants any service of the entity holds (8-bit, saturating), and the "Busy" effect that
/// shows it. "ServiceVacant" is the number of places of each instance.
class CComponentVacant : public CComponentAttribute
{
public:
    CComponentVacant();

    void SetOwner(CNode* node) override;
    /// 1 sizes, 3 empties, 4 reads and 6 writes the counts (the effects are not saved); then the
    /// base's, whose panels (56, 57) are filled only for a place that people enter (PanelsShown).
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 starts empty, 41 ends the effect; 44, 49, 52 show and 45, 48, 53 hide the busy effect;
    /// 36 and 37 refresh the panels; 56, 58 and 57 fill and unbind the "Group" section and the
    /// base's panel, only while PanelsShown.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Service ocupation (%u/%u)\n".
    void AppendDebugText(uint16_t id, std::u16string& text) override;
    float GetPanelBase() override { return 1.0f; }

    /// The places of the instance: "ServiceVacant" rounded up (255 when not above 0), times the
    /// owner's Height factor above one place; 1 to 255.
    uint8_t GetPlaceCount(uint16_t id);
    /// One more occupant (saturating at 255), then the busy effect.
    void TakePlace(uint16_t id);
    /// One occupant fewer (never below 0); the busy effect ends with the last.
    void ReleasePlace(uint16_t id);
    /// Plays "Busy" on an occupied, ready, enabled and drawn instance that shows none yet.
    void ShowBusyEffect(uint16_t id);
    /// Stops the instance's busy effect.
    void HideBusyEffect(uint16_t id);

    uint32_t GetCount(uint16_t id) const { return id < m_Counts.size() ? m_Counts[id] : 0; }
    const CHandle& GetBusyEffect(uint16_t id) const { return m_Busy.Get(id); }
    /// Whether the panels show the places: the owner is a container and "ServiceVacant" is set.
    bool PanelsShown();

private:
    /// The "Group" section of the panel bound by a fill or unbind message: the living people
    /// inside and the free places.
    void FillGroupSection(uint16_t id, uint32_t code, CNode* panel);

    std::vector<uint8_t> m_Counts;
    CInstanceNodeArray m_Busy;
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
    bool HasBaseUsability() const override { return false; }
    /// 36 and 37 refresh the panels; 56 to 58 fill the panel's "Storage" section (the free
    /// places for the dead) before the service panel; the rest as the base.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Full when the contents reach the value and, of them, those that are not living humans
    /// (the dead it keeps) reach it too: the living only visit.
    bool IsCrowded(uint16_t id);

private:
    /// The "Storage" section of the panel bound by a fill message.
    void FillStorageSection(uint16_t id, uint32_t code, CNode* panel);
};


/// IsUsable and IsSameFactionGroup of one service for one requester, over many instances of its
/// owner: what does not depend on the instance (the owner's components, the requester's group)
/// is looked up once. A walk keeps one while it creates, frees and attaches nothing. Where the
/// owner's instances may stand for others (a location entity's members) or the class has a rule
/// of its own, the service is asked each time.
class CServiceInstanceCheck
{
public:
    CServiceInstanceCheck(CComponentService& service, CEntity& requester, uint16_t requesterRow);

    bool IsUsable(uint16_t id) const
    {
        if (m_AskService)
            return m_Service.IsUsable(id);
        if (!m_Owner->IsInstanceLive(id))
            return false;
        if (m_Disabled != nullptr && m_Disabled->IsDisabled(id))
            return false;
        if (m_Disband != nullptr && m_Disband->IsDisbandRequested(id))
            return false;
        return m_Constitution == nullptr || IsConstitutionReady(id);
    }
    bool IsSameFactionGroup(uint16_t id) const
    {
        if (m_Owner == nullptr)
            return false;
        return m_OwnerGroups == nullptr || m_OwnerGroups->GetGroup(id) == m_RequesterGroup;
    }

private:
    bool IsConstitutionReady(uint16_t id) const;

    CComponentService& m_Service;
    CEntity* m_Owner = nullptr;
    bool m_AskService = true;
    const CComponentDisabled* m_Disabled = nullptr;
    const CInstanceDisbandFlag* m_Disband = nullptr;
    CComponentConstitution* m_Constitution = nullptr;
    const CInstanceGroupLink* m_OwnerGroups = nullptr;
    uint32_t m_RequesterGroup = 0;
};
