#include "game/sim/faction/Faction.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Map.h"

#include <algorithm>

// ---- Factions -------------------------------------------------------------------------------------

CEntityFaction::CEntityFaction(const char16_t* name)
    : CEntity(name), m_LaborTime(u"LaborTime", false, PropertyFlagSaved)
{
    AddProperty(&m_LaborTime);
}

CEntityFaction::~CEntityFaction()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityFaction::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Trait}, m_Attached);
}

void CEntityFaction::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

bool CEntityFaction::IsLaborTime(float daylight, float policy)
{
    return daylight > 0.65f - policy * policy * 0.55f;
}

void CEntityFaction::UpdateLaborTime()
{
    auto* policy = m_LaborPolicy.As<CEntityTrait>();
    if (policy == nullptr)
    {
        policy = FindTrait(CName(u"LaborTime"), CName(u"Policy"));
        m_LaborPolicy = policy != nullptr ? policy->GetHandle() : CHandle();
    }
    const float value = policy != nullptr && IsInstanceLive(0) ? GetTraitValue(this, 0, policy) : 0.0f;
    CEntityLocal* map = GetEntityLocal();
    const float daylight = map != nullptr ? map->GetDaylight() : 0.0f;
    const bool labor = IsLaborTime(daylight, value);
    if (m_LaborTime.Get() != labor)
        m_LaborTime.SetBool(labor);
}

bool CEntityFaction::EnsurePlayerInstance()
{
    if (IsInstanceLive(0))
        return true;
    if (GetCountLimit() == 0)
        return false;
    const uint16_t id = CreateInstance(kNoInstanceHandle, 0);
    if (id != 0 && id != kNoInstanceId)
        PrintLog(kLogWarning, u"%ls: the player's people came to instance %u", GetPathText().c_str(),
                 static_cast<uint32_t>(id));
    return IsInstanceLive(0);
}

void CEntityFaction::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // A computer people has no instance kept for the player.
    const bool player = dynamic_cast<CEntityFactionAI*>(this) == nullptr;
    if (player && (code == kGameMessageCreate || code == kGameMessageLoaded))
        EnsurePlayerInstance();
    else if (code == kGameMessageMinute)
        UpdateLaborTime();
}

CEntityFaction* FindPlayerFaction()
{
    for (const CHandle& handle : GetEntityList())
    {
        auto* faction = dynamic_cast<CEntityFaction*>(handle.As<CEntityBase>());
        if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(faction) == nullptr)
            return faction;
    }
    return nullptr;
}
