/*
 * Ties the entity classes for built things to the components embedded in them. Each class
 * allocates its components in its constructor and lists them through a virtual method; OnCreate
 * attaches that list, and the record of attached components kept in the base class is what Destroy
 * and the destructors detach. A building appends its own components to the base's list, so both
 * classes share one attach and detach path. A request to disband an instance is also dealt with
 * here, ahead of the entity's general handling.
 */
#include "game/sim/work/Construction.h"

#include "game/entity/ComponentPropertyGroup.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/ServiceBuild.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/work/TaskSet.h"

// The members stand in the order the components are built and attached in.
struct CEntityConstruction::CParts
{
    // C++ constructs members in declaration order and destroys them in reverse. A member added
    // here also has to be added at the same place in GetEmbeddedComponents, or it is built but not
    // attached.
    CComponentLocationBuilding location;
    CComponentPortrait portrait;
    CComponent3DTx visual;
    CComponentPropertyGroup propertyGroup;
    CComponentMember member;
    CComponentFactionLink faction;
    CComponentTaskSet taskSet;
    CComponentEffect effect;
    CComponentBuild build;
    CComponentConstitutionDecaying constitution;
    CComponentDisabled disabled;
    CComponentDisband disband;
    CComponentTrait trait;
    CComponentUI ui;
    CComponentOwnerLink owner;
    CComponentRequirement requirement;
};

struct CEntityConstructionBuilding::CBuildingParts
{
    CComponentVacant vacant;
    CComponentAnimation animation;
    CComponentFavorite favorite;
    CComponentGroupSlot slots;
};

CEntityConstruction::CEntityConstruction(const char16_t* name) : CEntity(name), m_Parts(std::make_unique<CParts>()) {}

CEntityConstruction::~CEntityConstruction()
{
    // The body runs before m_Parts is released, so the components still exist while they are
    // detached.
    DetachEmbedded();
}

std::vector<CComponent*> CEntityConstruction::GetEmbeddedComponents()
{
    CParts& p = *m_Parts;
    return {&p.location, &p.portrait,     &p.visual,   &p.propertyGroup, &p.member, &p.faction,
            &p.taskSet,  &p.effect,       &p.build,    &p.constitution,  &p.disabled, &p.disband,
            &p.trait,    &p.ui,           &p.owner,    &p.requirement};
}

void CEntityConstruction::DetachEmbedded()
{
    // Works from the recorded list instead of asking GetEmbeddedComponents again: inside the base
    // destructor that virtual call would reach only the base version.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityConstruction::OnCreate()
{
    // A second OnCreate without a Destroy in between would otherwise attach components that are
    // still attached.
    DetachEmbedded();
    CEntity::OnCreate();
    // The virtual call picks the list of the actual class: 16 components here, 20 for a building.
    AttachEmbeddedComponents(*this, GetEmbeddedComponents(), m_Attached);
}

void CEntityConstruction::Destroy()
{
    DetachEmbedded();
    CEntity::Destroy();
}

bool CEntityConstruction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDisband && IsInstanceLive(id))
    {
        // Deploying the contents may end this entity; the handle lets the check below notice that
        // without touching members.
        const CHandle keep(GetHandle());
        CComponentLocation* location = CComponentLocation::Of(this);
        auto* container = dynamic_cast<CComponentContainer*>(GetComponentOfKind(kComponentKindContainer));
        if (container != nullptr && location != nullptr && location->GetMap() != nullptr)
        {
            const PlacementRecord place = location->GetPosition(id);
            container->DeployContents(id, *location->GetMap(), place.x, place.y);
            // The handle is asked first, since IsInstanceLive may be called only on an entity that
            // still exists.
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return false;
        }
        // Nothing built yet: there is nothing to take apart.
        auto* constitution = dynamic_cast<CComponentConstitution*>(GetComponentOfKind(kComponentKindConstitution));
        // The total must be above 0, so that a constitution with nothing to build up does not
        // count as unbuilt. The progress comparison is exact: at 0.01 the message goes on to the
        // normal handling.
        if (constitution != nullptr && constitution->GetTotal() > 0.0f && constitution->GetProgress(id) == 0.0f)
        {
            DestroyInstance(id, nullptr, nullptr);
            return false;
        }
    }
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

// These accessors are defined here because CParts is incomplete in the header. The references
// point into m_Parts and last as long as the entity.
CComponentLocationBuilding& CEntityConstruction::GetLocation() { return m_Parts->location; }
CComponentPortrait& CEntityConstruction::GetPortrait() { return m_Parts->portrait; }
CComponent3DTx& CEntityConstruction::GetVisual() { return m_Parts->visual; }
CComponentPropertyGroup& CEntityConstruction::GetPropertyGroup() { return m_Parts->propertyGroup; }
CComponentMember& CEntityConstruction::GetMembers() { return m_Parts->member; }
CComponentFactionLink& CEntityConstruction::GetFactionLink() { return m_Parts->faction; }
CComponentTaskSet& CEntityConstruction::GetTaskSet() { return m_Parts->taskSet; }
CComponentEffect& CEntityConstruction::GetEffects() { return m_Parts->effect; }
CComponentBuild& CEntityConstruction::GetBuild() { return m_Parts->build; }
CComponentConstitutionDecaying& CEntityConstruction::GetConstitution() { return m_Parts->constitution; }
CComponentDisabled& CEntityConstruction::GetDisabled() { return m_Parts->disabled; }
CComponentDisband& CEntityConstruction::GetDisband() { return m_Parts->disband; }
CComponentTrait& CEntityConstruction::GetTraits() { return m_Parts->trait; }
CComponentUI& CEntityConstruction::GetMarkers() { return m_Parts->ui; }
CComponentOwnerLink& CEntityConstruction::GetOwnerLink() { return m_Parts->owner; }
CComponentRequirement& CEntityConstruction::GetRequirement() { return m_Parts->requirement; }

// ---- Buildings ------------------------------------------------------------------------------------

CEntityConstructionBuilding::CEntityConstructionBuilding(const char16_t* name)
    : CEntityConstruction(name), m_BuildingParts(std::make_unique<CBuildingParts>())
{}

// m_BuildingParts is released after this body but before the base destructor runs, so the base's
// own DetachEmbedded would come too late for these components.
CEntityConstructionBuilding::~CEntityConstructionBuilding()
{
    // The building's own components go while they still live.
    DetachEmbedded();
}

std::vector<CComponent*> CEntityConstructionBuilding::GetEmbeddedComponents()
{
    std::vector<CComponent*> components = CEntityConstruction::GetEmbeddedComponents();
    CBuildingParts& p = *m_BuildingParts;
    components.insert(components.end(), {&p.vacant, &p.animation, &p.favorite, &p.slots});
    return components;
}

CComponentVacant& CEntityConstructionBuilding::GetVacant() { return m_BuildingParts->vacant; }
CComponentAnimation& CEntityConstructionBuilding::GetAnimation() { return m_BuildingParts->animation; }
CComponentFavorite& CEntityConstructionBuilding::GetFavorite() { return m_BuildingParts->favorite; }
CComponentGroupSlot& CEntityConstructionBuilding::GetSlots() { return m_BuildingParts->slots; }
