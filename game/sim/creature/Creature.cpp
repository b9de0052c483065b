#include "game/sim/creature/Creature.h"

#include "engine/render/scene/Camera.h"
#include "game/sim/present/MapView.h"

// ---- Embedded components ------------------------------------------------------------------------

CEmbeddingEntity::~CEmbeddingEntity()
{
    DetachEmbedded();
}

void CEmbeddingEntity::OnCreate()
{
    DetachEmbedded();
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, GetEmbeddedComponents(), m_Attached);
}

void CEmbeddingEntity::Destroy()
{
    DetachEmbedded();
    CEntity::Destroy();
}

void CEmbeddingEntity::DetachEmbedded()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

// ---- Where people stand -------------------------------------------------------------------------

bool CComponentLocationPerson::GetWorldPlacement(uint16_t id, F32X3& position, float& angle) const
{
    auto* self = const_cast<CComponentLocationPerson*>(this);
    if (!self->IsPlaced(id) || self->GetContainer(id) != kNoInstanceHandle)
        return false;
    const PlacementRecord& record = self->GetPosition(id);
    position = MapPositionToWorld(GetMap(), record);
    angle = record.angle;
    return true;
}

bool CComponentLocationPerson::GetViewCamera(F32X3& position, F32X4& frontPlane) const
{
    auto* camera = dynamic_cast<CTxCamera*>(MapViewCamera(GetMap(), m_Camera));
    if (camera == nullptr)
        return false;
    const F32X4X4& global = camera->TxGlobalProperty().Get();
    position = F32X3{global.m[12], global.m[13], global.m[14]};
    frontPlane = camera->GetCameraFrustumPlanes()[0];
    return true;
}

// ---- Humans -------------------------------------------------------------------------------------

// The order of the living human's components, of which these stand at their places: the
// components hear messages by kind, but node files and debug views list the properties in it.
std::vector<CComponent*> CEntityHumanAlive::GetEmbeddedComponents()
{
    return {&m_Location, &m_Trait,     &m_Culture,      &m_Visual, &m_PropertyGroup, &m_Actor,
            &m_Animation, &m_Name,     &m_Portrait,     &m_Stamina, &m_Fitness,      &m_Intelligence,
            &m_Will,      &m_Skill,    &m_Charisma,     &m_Age,     &m_Height,       &m_Goals,
            &m_UI,        &m_Favorite, &m_FactionLink,  &m_Member,  &m_Work,         &m_Unrest,
            &m_Effect,    &m_Seed};
}

// The body's components in the dead entity's order, as far as it has them.
std::vector<CComponent*> CEntityHumanDead::GetEmbeddedComponents()
{
    return {&m_Location, &m_Trait, &m_Visual, &m_PropertyGroup, &m_Animation, &m_Age,
            &m_Name,     &m_Portrait, &m_Height, &m_Seed,       &m_Effect,    &m_Culture};
}

// ---- The living: carrying -------------------------------------------------------------------------

CEntityHumanAlive::CEntityHumanAlive(const char16_t* name) : CEmbeddingEntity(name), m_Carried(this) {}

void CEntityHumanAlive::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CEmbeddingEntity::OnEvent(code, payload, argument);
    m_Carried.OnEvent(code, payload);
}

bool CEntityHumanAlive::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_Carried.OnInstanceMessage(id, code, argument);
    return CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
}

bool CEntityHumanAlive::Carry(uint16_t, uint32_t)
{
    return false;
}

void CEntityHumanAlive::DropCarried(uint16_t, uint32_t) {}

void CEntityHumanAlive::DropCarriedAt(uint16_t, const PlacementRecord&) {}

void CEntityHumanAlive::UpdateCarriedVisual(uint16_t) {}

void CEntityHumanAlive::UpdateWorkMood() {}

void CEntityHumanAlive::RepairLimbo() {}

// ---- The dead -------------------------------------------------------------------------------------

CEntityHumanDead::CEntityHumanDead(const char16_t* name) : CEmbeddingEntity(name) {}

std::u16string CEntityHumanDead::GetDefinitionName()
{
    return CEmbeddingEntity::GetDefinitionName();
}

bool CEntityHumanDead::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
}
