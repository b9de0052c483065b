#include "game/sim/faction/Faction.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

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
    AttachEmbeddedComponents(*this, {&m_Trait, &m_TaskSet, &m_Group, &m_Distribution}, m_Attached);
}

void CEntityFaction::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

CEntityFeature::~CEntityFeature()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityFeature::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_Distribution}, m_Attached);
}

void CEntityFeature::Destroy()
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
    const bool hadPlayer = code == kGameMessageCreate && IsInstanceLive(0);
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // Sizing again (a new count limit) leaves a live people's row of the task set at 0: it
    // starts neutral again, as a new instance does.
    if (hadPlayer && IsInstanceLive(0))
        m_TaskSet.SetPriorityValue(0, kTaskSetNeutralPriority);
    // A computer people has no instance kept for the player.
    const bool player = dynamic_cast<CEntityFactionAI*>(this) == nullptr;
    if (player && (code == kGameMessageCreate || code == kGameMessageLoaded))
        EnsurePlayerInstance();
    else if (code == kGameMessageMinute)
        UpdateLaborTime();
}

CEntityFactionAI::CEntityFactionAI(const char16_t* name) : CEntityFaction(name) {}

CEntityFactionAI::~CEntityFactionAI()
{
    DetachEmbeddedComponents(*this, m_AttachedResource);
}

void CEntityFactionAI::OnCreate()
{
    DetachEmbeddedComponents(*this, m_AttachedResource);
    CEntityFaction::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Resource}, m_AttachedResource);
}

void CEntityFactionAI::Destroy()
{
    DetachEmbeddedComponents(*this, m_AttachedResource);
    CEntityFaction::Destroy();
}

CEntityFaction* FindPlayerFaction()
{
    // Asked many times a think: the walk with its casts is made again only when the list changed
    // (or the one found went without changing it).
    static uint64_t generation = UINT64_MAX;
    static CHandle held;
    static CEntityFaction* found = nullptr;
    if (generation != GetEntityListGeneration() || (found != nullptr && !held.IsAlive()))
    {
        generation = GetEntityListGeneration();
        found = nullptr;
        held = CHandle();
        for (const CHandle& handle : GetEntityList())
        {
            auto* faction = dynamic_cast<CEntityFaction*>(handle.As<CEntityBase>());
            if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(faction) == nullptr)
            {
                found = faction;
                held = CHandle(faction->GetHandle());
                break;
            }
        }
    }
    return found != nullptr && held.IsAlive() ? found : nullptr;
}

// ---- The mock-up goal -----------------------------------------------------------------------------

CEntityGoalMockup::CEntityGoalMockup(const char16_t* name) : CGoal(name, kGoalMockupCountLimit) {}

CEntityGoalMockup::~CEntityGoalMockup() = default;

void CEntityGoalMockup::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CGoal::OnEvent(code, payload, argument);
    if (code == kGameMessageCreate || code == kGameMessageRead)
        m_Targets.assign(GetCountLimit(), F32X4{0.0f, 0.0f, 0.0f, 0.0f});
    else if (code == kGameMessageClear)
        m_Targets.clear();
}

bool CEntityGoalMockup::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if ((code == kInstanceMessageCreated || code == kInstanceMessageDestroyed) && id < m_Targets.size())
        m_Targets[id] = F32X4{0.0f, 0.0f, 0.0f, 0.0f};
    return CGoal::OnInstanceMessage(id, code, argument, second);
}

F32X3 CEntityGoalMockup::GetTargetPosition(uint16_t id) const
{
    if (id >= m_Targets.size())
        return F32X3{0.0f, 0.0f, 0.0f};
    return F32X3{m_Targets[id].x, m_Targets[id].y, m_Targets[id].z};
}

bool CEntityGoalMockup::SetTargetPosition(uint16_t id, const F32X3& position)
{
    if (id >= m_Targets.size() || !std::isfinite(position.x) || !std::isfinite(position.y) ||
        !std::isfinite(position.z))
        return false;
    m_Targets[id] = F32X4{position.x, position.y, position.z, 0.0f};
    return true;
}
