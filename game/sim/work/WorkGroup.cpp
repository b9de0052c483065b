// The work kinds include one another through Work.h, which must come first.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkGroup.h"

#include "game/entity/GameMessages.h"

#include <algorithm>

namespace
{
const std::vector<CTask*> g_NoWorkTaskEntities;
const std::vector<uint32_t> g_NoWorkTargets;
} // namespace

// ---- The group component --------------------------------------------------------------------------

CComponentGroupWork::CComponentGroupWork()
    : m_JobLimit(u"JobLimit", 0u, 0xFFFFFFFFu, kDefaultJobLimit, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_JobLimit});
}

CComponentGroupWork::~CComponentGroupWork()
{
    ReleaseProperties({&m_JobLimit});
}

void CComponentGroupWork::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_JobLimit});
    CComponentGroupWithLeader::SetOwner(node);
    JoinOwnerWith({&m_JobLimit});
}

void CComponentGroupWork::OnEvent(uint32_t code, void* payload)
{
    CComponentGroupWithLeader::OnEvent(code, payload);
}

bool CComponentGroupWork::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CComponentGroupWithLeader::OnInstanceMessage(id, code, argument, second);
}

uint32_t CComponentGroupWork::GetJobCount(uint16_t id) const
{
    return id < m_JobCount.size() ? m_JobCount[id] : 0u;
}

uint32_t CComponentGroupWork::GetEffectiveJobLimit(uint16_t id) const
{
    return std::min(GetJobCount(id), GetJobLimit());
}

bool CComponentGroupWork::SetJobCount(uint16_t, uint32_t)
{
    return false;
}

bool CComponentGroupWork::SetJobNormalized(uint16_t, float)
{
    return false;
}

void CComponentGroupWork::ReleaseMembers(uint16_t, uint32_t) {}

void CComponentGroupWork::AddMember(uint16_t id, uint32_t handle)
{
    CComponentGroupWithLeader::AddMember(id, handle);
}

void CComponentGroupWork::RemoveMember(uint16_t id, uint32_t handle)
{
    CComponentGroupWithLeader::RemoveMember(id, handle);
}

float CComponentGroupWork::GetAverageJobValue(uint16_t, CEntity&, uint16_t)
{
    return 0.0f;
}

float CComponentGroupWork::GetLowestMemberJobValue(uint16_t)
{
    return 3.4028235e38f;
}

uint32_t CComponentGroupWork::FindParentWorkGroup(uint16_t) const
{
    return kNoInstanceHandle;
}

void CComponentGroupWork::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentGroupWithLeader::AppendDebugText(id, text);
}

// ---- Disband --------------------------------------------------------------------------------------

CComponentWorkDisband::CComponentWorkDisband()
    : CComponent(u"Disband", kComponentKindDisband, GetComponentKindCategory(kComponentKindDisband))
{}

void CComponentWorkDisband::OnEvent(uint32_t code, void*)
{
    CEntity* owner = GetOwnerEntity();
    if (code == kGameMessageCreate)
        m_Requested.assign(owner != nullptr ? owner->GetCountLimit() : 0u, 0);
    else if (code == kGameMessageClear)
        m_Requested.clear();
}

bool CComponentWorkDisband::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageCreated && id < m_Requested.size())
        m_Requested[id] = 0;
    return true;
}

void CComponentWorkDisband::RequestDisband(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    if (id != kNoInstanceId)
    {
        if (id >= m_Requested.size() || m_Requested[id] != 0)
            return;
        m_Requested[id] = 1;
    }
    CEntity::Send(*owner, id, kInstanceMessageDisband, kNoInstanceHandle, 0);
}

// ---- The work-group entity ------------------------------------------------------------------------

CWork::CWork(const char16_t* name, uint32_t defaultCountLimit)
    : CEntity(name, defaultCountLimit), m_Visitor(*this),
      m_Faction(u"Faction", kComponentKindFaction, kEntityKindFaction)
{}

CWork::~CWork()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CWork::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this,
                             {&m_Group, &m_Goals, &m_TaskSet, &m_Portrait, &m_PropertyGroup, &m_Name, &m_Faction,
                              &m_Member, &m_Disband, &m_Owner, &m_Trait, &m_Requirement},
                             m_Attached);
}

void CWork::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

void CWork::AttachMoreComponents(const std::vector<CComponent*>& components)
{
    AttachEmbeddedComponents(*this, components, m_Attached);
}

void CWork::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CEntity::OnEvent(code, payload, argument);
}

bool CWork::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

const std::vector<CTask*>& CWork::GetTaskEntities()
{
    return g_NoWorkTaskEntities;
}

bool CWork::Update(uint16_t row)
{
    return m_Group.GetEffectiveJobLimit(row) != 0;
}

const std::vector<uint32_t>& CWork::GetTargetList(uint16_t)
{
    return g_NoWorkTargets;
}

bool CWork::IsActive(uint16_t row)
{
    return m_Group.GetEffectiveJobLimit(row) != 0;
}
