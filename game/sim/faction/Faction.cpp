#include "game/sim/faction/Faction.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The most groups one instance belongs to in a saved game; more is a damaged save.
constexpr uint32_t kMemberGroupLimit = 256;
} // namespace

// ---- Memberships ----------------------------------------------------------------------------------

CComponentMember::CComponentMember() : CComponent(u"Component:Member", kComponentKindMember, kComponentKindMember) {}

const std::vector<uint32_t>* CComponentMember::GetGroups(uint16_t id) const
{
    return id < m_Groups.size() ? &m_Groups[id] : nullptr;
}

bool CComponentMember::AddGroup(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    CEntity* target = ResolveInstanceEntity(group);
    if (owner == nullptr || id >= m_Groups.size() || target == nullptr || HandleInstanceId(group) == kNoInstanceId)
        return false;
    std::vector<uint32_t>& groups = m_Groups[id];
    const auto at = std::lower_bound(groups.begin(), groups.end(), group);
    if (at != groups.end() && *at == group)
        return true;
    groups.insert(at, group);
    // The group's death tells the member (61), which then leaves it.
    CEntity::AddLink(target, HandleInstanceId(group), owner, id);
    return true;
}

bool CComponentMember::RemoveGroup(uint16_t id, uint32_t group)
{
    if (id >= m_Groups.size())
        return false;
    std::vector<uint32_t>& groups = m_Groups[id];
    const auto at = std::lower_bound(groups.begin(), groups.end(), group);
    if (at == groups.end() || *at != group)
        return false;
    groups.erase(at);
    if (CEntity* target = ResolveInstanceEntity(group))
        CEntity::RemoveLink(target, HandleInstanceId(group), GetOwnerEntity(), id);
    return true;
}

uint32_t CComponentMember::FindGroupOfKind(uint16_t id, uint32_t entityKind)
{
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr ? ::FindGroupOfKind(*owner, id, entityKind) : kNoInstanceHandle;
}

void CComponentMember::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_Groups.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Groups.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Groups);
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return;
        std::vector<std::vector<uint32_t>> groups;
        bool read = ReadVectorList32(*reader, groups, limit);
        for (size_t row = 0; read && row < groups.size(); ++row)
            read = groups[row].size() <= kMemberGroupLimit;
        m_Groups.assign(limit, {});
        if (!read)
        {
            PrintLog(kLogWarning, u"%ls: the saved memberships are damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            ReportSavedGameReadFailure();
            return;
        }
        for (size_t row = 0; row < groups.size() && row < m_Groups.size(); ++row)
        {
            std::sort(groups[row].begin(), groups[row].end());
            groups[row].erase(std::unique(groups[row].begin(), groups[row].end()), groups[row].end());
            m_Groups[row] = std::move(groups[row]);
        }
        break;
    }
    default:
        break;
    }
}

bool CComponentMember::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    if (id >= m_Groups.size())
        return true;
    switch (code)
    {
    case kInstanceMessageCreated:
        m_Groups[id].clear();
        break;
    case kInstanceMessageDestroyed:
    {
        const std::vector<uint32_t> groups = std::move(m_Groups[id]);
        m_Groups[id].clear();
        for (const uint32_t group : groups)
            if (CEntity* target = ResolveInstanceEntity(group))
                CEntity::RemoveLink(target, HandleInstanceId(group), GetOwnerEntity(), id);
        break;
    }
    case kInstanceMessageWatchedDestroyed:
    {
        std::vector<uint32_t>& groups = m_Groups[id];
        groups.erase(std::remove(groups.begin(), groups.end(), argument), groups.end());
        break;
    }
    default:
        break;
    }
    return true;
}

void CComponentMember::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (id >= m_Groups.size() || m_Groups[id].empty())
        return;
    text += u"Member:";
    for (const uint32_t group : m_Groups[id])
    {
        std::u16string item;
        FormatString(item, 32, u" %08x", group);
        text += item;
    }
    text += u"\n";
}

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
