#pragma once
// Constructions: the buildings, simple constructions and gates that stand on the local map. The
// components they embed live behind the class (Construction.cpp), so that this header, which
// the work header pulls in, needs none of their headers; callers that use a component include
// its own header.
#include "game/sim/work/Work.h"

#include <memory>
#include <vector>

class CComponentAnimation;
class CComponentBuild;
class CComponentConstitutionDecaying;
class CComponentDisabled;
class CComponentDisband;
class CComponentEffect;
class CComponentFactionLink;
class CComponentFavorite;
class CComponentGroupSlot;
class CComponentLocationBuilding;
class CComponentMember;
class CComponentOwnerLink;
class CComponentPortrait;
class CComponentPropertyGroup;
class CComponentRequirement;
class CComponentTaskSet;
class CComponentTrait;
class CComponentUI;
class CComponentVacant;
class CComponent3DTx;

/// `Entity:Construction:Structure` and `Entity:Construction:Gate` (kind 28): built things. Each
/// instance stands on the footprint its building location gives it, is built up stage by stage
/// (its constitution) through its build component, and may be taken apart.
class CEntityConstruction : public CEntity
{
public:
    explicit CEntityConstruction(const char16_t* name);
    ~CEntityConstruction() override;

    uint32_t GetKind() override { return kEntityKindConstruction; }
    /// The entity's reset, then every embedded component attached in the class's order.
    void OnCreate() override;
    /// Every embedded component detached, then the entity's destroy.
    void Destroy() override;
    /// '.' (disband asked) first deploys what the instance holds and destroys at once an
    /// instance of which nothing is built yet (refusing the message); then the entity's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CComponentLocationBuilding& GetLocation();
    CComponentPortrait& GetPortrait();
    CComponent3DTx& GetVisual();
    CComponentPropertyGroup& GetPropertyGroup();
    CComponentMember& GetMembers();
    CComponentFactionLink& GetFactionLink();
    CComponentTaskSet& GetTaskSet();
    CComponentEffect& GetEffects();
    CComponentBuild& GetBuild();
    CComponentConstitutionDecaying& GetConstitution();
    CComponentDisabled& GetDisabled();
    CComponentDisband& GetDisband();
    CComponentTrait& GetTraits();
    CComponentUI& GetMarkers();
    CComponentOwnerLink& GetOwnerLink();
    CComponentRequirement& GetRequirement();

protected:
    /// The embedded components in their order of construction and attachment.
    virtual std::vector<CComponent*> GetEmbeddedComponents();
    /// Detaches the components and takes their properties back; a derived destructor calls it
    /// while its own members still live.
    void DetachEmbedded();

private:
    struct CParts;
    std::unique_ptr<CParts> m_Parts;
    std::vector<CComponent*> m_Attached;
};

/// `Entity:Construction:Building`: also service places ("Vacant"), animations, favourites and
/// the named attachment slots of its "Slot" definition.
class CEntityConstructionBuilding : public CEntityConstruction
{
public:
    explicit CEntityConstructionBuilding(const char16_t* name);
    ~CEntityConstructionBuilding() override;

    CComponentVacant& GetVacant();
    CComponentAnimation& GetAnimation();
    CComponentFavorite& GetFavorite();
    CComponentGroupSlot& GetSlots();

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    struct CBuildingParts;
    std::unique_ptr<CBuildingParts> m_BuildingParts;
};
