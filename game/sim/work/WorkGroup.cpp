// The work kinds include one another through Work.h, which must come first.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkGroup.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_set>

namespace
{
const std::vector<CTask*> g_NoWorkTaskEntities;
const std::vector<uint32_t> g_NoWorkTargets;

/// The longest chain of memberships walked upward; a longer one has met a circle.
constexpr size_t kWorkParentWalkLimit = 256;

CNode* WorkChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void SetWorkNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

/// The value of a panel node when it is of the property class asked for; null otherwise.
template <class TProperty>
TProperty* WorkValueOf(CNode* node, uint32_t type)
{
    CProperty* value = node != nullptr ? GetPanelNodeValue(node) : nullptr;
    return value != nullptr && value->GetType() == type ? static_cast<TProperty*>(value) : nullptr;
}

/// The first membership of an instance; -1 when none (or no member component).
uint32_t FirstMembership(CEntityBase& entity, uint16_t id)
{
    const auto* members = dynamic_cast<const CInstanceGroupList*>(entity.GetComponentOfKind(kComponentKindMember));
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(id) : nullptr;
    return groups != nullptr && !groups->empty() ? groups->front() : kNoInstanceHandle;
}

bool IsLivingPerson(uint32_t handle)
{
    return HandleInstanceId(handle) != kNoInstanceId &&
           dynamic_cast<CEntityHumanAlive*>(ResolveInstanceEntity(handle)) != nullptr;
}

/// Clears the group's jobs of its task entities and the production lack marks of the row.
void ClearGroupProductionTasks(CWork& work, uint16_t row, const std::vector<CTask*>& types)
{
    const CHandle keep(work.GetHandle());
    for (CTask* type : types)
    {
        if (type == nullptr || !keep.IsAlive())
            continue;
        type->DestroyTasksOf(work, row);
    }
    if (!keep.IsAlive())
        return;
    for (const char16_t* name : {u"ProductionLack", u"TaskLack"})
        if (CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait")))
            RemoveTrait(&work, row, trait, kNoInstanceHandle);
}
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

CWork* CComponentGroupWork::GetWork() const
{
    return dynamic_cast<CWork*>(GetOwnerEntity());
}

void CComponentGroupWork::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_JobCount.assign(limit, 0u);
        break;
    case kGameMessageClear:
        m_JobCount.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            if (!WriteCompressedVector32(*writer, m_JobCount))
                return;
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return;
        std::vector<uint32_t> counts;
        if (!ReadCompressedVector32(*reader, counts, limit) || counts.size() > limit)
        {
            PrintLog(kLogWarning, u"%ls: the saved job counts are damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            ReportSavedGameReadFailure();
            m_JobCount.assign(limit, 0u);
            return;
        }
        counts.resize(limit, 0u);
        m_JobCount = std::move(counts);
        break;
    }
    case kGameMessageLocalMapCreated:
    case kGameMessagePlayInput:
        // The figures shown may have changed with the map.
        RefreshAllPanels();
        return;
    default:
        break;
    }
    CComponentGroupWithLeader::OnEvent(code, payload);
}

bool CComponentGroupWork::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_JobCount.size())
        return CComponentGroupWithLeader::OnInstanceMessage(id, code, argument, second);
    const CHandle keep(owner->GetHandle());
    switch (code)
    {
    case kInstanceMessageCreated:
        // A local group starts with one job, a travelling one with none until the player says.
        m_JobCount[id] = owner->GetComponentOfKind(kComponentKindLocationLocal) != nullptr ? 1u : 0u;
        break;
    case kInstanceMessageDisabled:
        ReleaseMembers(id, kReleaseAllMembers);
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            UnbindPanel(*panel);
        break;
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
        {
            const CHandle panelKeep(panel->GetHandle());
            UnbindPanel(*panel);
            if (panelKeep.IsAlive())
                FillPanel(id, *panel);
        }
        break;
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
            FillPanel(id, *panel);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
            OnControl(id, *control);
        // Only the leader array sees a control change after the group's own handling.
        if (keep.IsAlive())
            m_Leader.OnInstanceMessage(id, code, argument);
        return true;
    default:
        break;
    }
    if (!keep.IsAlive())
        return true;
    return CComponentGroupWithLeader::OnInstanceMessage(id, code, argument, second);
}

// ---- Jobs -----------------------------------------------------------------------------------------

uint32_t CComponentGroupWork::GetJobCount(uint16_t id) const
{
    return id < m_JobCount.size() ? m_JobCount[id] : 0u;
}

uint32_t CComponentGroupWork::GetEffectiveJobLimit(uint16_t id) const
{
    return std::min(GetJobCount(id), GetJobLimit());
}

bool CComponentGroupWork::SetJobCount(uint16_t id, uint32_t count)
{
    CWork* work = GetWork();
    if (work == nullptr || id >= m_JobCount.size() || count == m_JobCount[id])
        return false;
    const CHandle keep(work->GetHandle());
    if (count < m_JobCount[id])
        if (const std::vector<CTask*>& types = work->GetTaskEntities(); !types.empty())
        {
            // The list may change while jobs die: walk a copy.
            const std::vector<CTask*> copy = types;
            ClearGroupProductionTasks(*work, id, copy);
            if (!keep.IsAlive() || id >= m_JobCount.size())
                return true;
        }
    m_JobCount[id] = count;
    const CComponentTaskSet* set = FindTaskSet(work);
    const uint32_t booked = set != nullptr ? set->GetBooked(id) : 0u;
    if (count < booked)
        ReleaseMembers(id, booked - count);
    if (keep.IsAlive() && work->IsInstanceLive(id))
        work->Update(id);
    return true;
}

bool CComponentGroupWork::SetJobNormalized(uint16_t id, float value)
{
    // A value from the console or the remote link may be anything: only a number is taken.
    if (!std::isfinite(value))
        return false;
    const uint32_t limit = GetJobLimit();
    const float share = std::min(std::max(value, 0.0f), 1.0f);
    const float product = static_cast<float>(limit) * share;
    const uint32_t count =
        product >= 4294967040.0f ? limit : std::min(limit, static_cast<uint32_t>(std::trunc(product)));
    if (!SetJobCount(id, count))
        return false;
    RefreshPanels(id);
    return true;
}

// ---- Members --------------------------------------------------------------------------------------

uint32_t CComponentGroupWork::FindParentWorkGroup(uint16_t id) const
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return kNoInstanceHandle;
    uint32_t group = FirstMembership(*owner, id);
    std::unordered_set<uint32_t> seen;
    while (group != kNoInstanceHandle)
    {
        CEntity* entity = ResolveInstanceEntity(group);
        if (entity == nullptr || HandleInstanceId(group) == kNoInstanceId)
            return kNoInstanceHandle;
        if (entity->GetKind() == kEntityKindWork)
            return group;
        // Memberships that come back on themselves (a damaged save) lead nowhere.
        if (!seen.insert(group).second || seen.size() > kWorkParentWalkLimit)
            return kNoInstanceHandle;
        group = FirstMembership(*entity, HandleInstanceId(group));
    }
    return kNoInstanceHandle;
}

void CComponentGroupWork::Release(uint16_t id, uint32_t member)
{
    CEntity* owner = GetOwnerEntity();
    CEntity* entity = ResolveInstanceEntity(member);
    if (owner == nullptr || entity == nullptr)
        return;
    const uint32_t parent = FindParentWorkGroup(id);
    if (auto* work = dynamic_cast<CComponentWork*>(entity->GetComponentOfKind(kComponentKindWorkLink)))
        work->SetGroup(HandleInstanceId(member), parent);
    // A person whose work link did not name this group (joined some other way) still leaves it.
    if (id < m_Members.size() && IsMember(id, member))
        RemoveMember(id, member);
}

void CComponentGroupWork::ReleaseMembers(uint16_t id, uint32_t n)
{
    CEntity* owner = GetOwnerEntity();
    const std::vector<uint32_t>* humans = GetHumanMembers(id);
    if (n == 0 || owner == nullptr || humans == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    const uint32_t self = owner->GetInstanceHandle(id);
    // Ascending in x = 1 - average job value; a later candidate stands before an equal earlier
    // one, so that from the end the earlier goes first.
    struct CCandidate
    {
        uint32_t handle;
        float x;
    };
    std::vector<CCandidate> order;
    const std::vector<uint32_t> copy = *humans;
    for (const uint32_t human : copy)
    {
        CEntity* entity = ResolveInstanceEntity(human);
        if (entity == nullptr)
            continue;
        const float x = 1.0f - GetAverageJobValue(id, *entity, HandleInstanceId(human));
        const auto at = std::find_if(order.begin(), order.end(), [x](const CCandidate& c) { return !(c.x < x); });
        order.insert(at, {human, x});
    }
    // First pass: the idle and those busy elsewhere.
    for (size_t at = order.size(); at-- > 0 && n > 0;)
    {
        const uint32_t member = order[at].handle;
        CEntity* entity = ResolveInstanceEntity(member);
        const CComponentActor* actor = entity != nullptr ? FindActor(entity) : nullptr;
        const uint32_t goal = actor != nullptr ? actor->GetStoredGoal(HandleInstanceId(member)) : kNoInstanceHandle;
        bool release = true;
        if (goal != kNoInstanceHandle)
        {
            CEntity* goalEntity = ResolveInstanceEntity(goal);
            if (goalEntity != nullptr && goalEntity->GetKind() != kEntityKindTask)
                release = false;
            else if (auto* task = dynamic_cast<CGoal*>(goalEntity))
                release = task->GetOwnerOf(HandleInstanceId(goal)) != self;
        }
        if (!release)
            continue;
        Release(id, member);
        if (!keep.IsAlive())
            return;
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
        if (n != kReleaseAllMembers)
            --n;
    }
    // Second pass: whoever is left, from the end.
    while (n > 0 && !order.empty())
    {
        const uint32_t member = order.back().handle;
        order.pop_back();
        Release(id, member);
        if (!keep.IsAlive())
            return;
        if (n != kReleaseAllMembers)
            --n;
    }
}

void CComponentGroupWork::AddMember(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size())
        return;
    // A person counts once however often it is added: the booked count must match the members.
    if (IsLivingPerson(handle) && !IsMember(id, handle))
        if (CComponentTaskSet* set = FindTaskSet(owner))
            set->Book(id);
    CComponentGroupWithLeader::AddMember(id, handle);
}

void CComponentGroupWork::RemoveMember(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size())
        return;
    if (IsLivingPerson(handle) && IsMember(id, handle))
        if (CComponentTaskSet* set = FindTaskSet(owner))
            set->Unbook(id);
    CComponentGroupWithLeader::RemoveMember(id, handle);
}

float CComponentGroupWork::GetAverageJobValue(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return 0.0f;
    uint32_t count = 0;
    const float sum = SumJobValue(*owner, id, worker, workerRow, count);
    return count != 0 ? sum / static_cast<float>(count) : 0.0f;
}

float CComponentGroupWork::GetLowestMemberJobValue(uint16_t id)
{
    float lowest = FLT_MAX;
    const std::vector<uint32_t>* humans = GetHumanMembers(id);
    if (humans == nullptr)
        return lowest;
    const std::vector<uint32_t> copy = *humans;
    for (const uint32_t human : copy)
        if (CEntity* entity = ResolveInstanceEntity(human))
            lowest = std::min(lowest, GetAverageJobValue(id, *entity, HandleInstanceId(human)));
    return lowest;
}

void CComponentGroupWork::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentGroupWithLeader::AppendDebugText(id, text);
}

// ---- The panel ------------------------------------------------------------------------------------

bool CComponentGroupWork::MayChange(uint16_t id) const
{
    CEntity* owner = GetOwnerEntity();
    CComponent* location = owner != nullptr ? owner->GetComponentOfKind(kComponentCategoryLocation) : nullptr;
    if (location == nullptr)
        return false;
    if (location->GetKind() == kComponentKindLocationLocal)
        return true;
    // A travelling group may be changed while it is at home, inside a container.
    const auto* placement = dynamic_cast<const CInstancePlacement*>(location);
    return placement != nullptr && placement->GetContainer(id) != kNoInstanceHandle;
}

void CComponentGroupWork::UnbindPanel(CNode& panel)
{
    CNode* group = WorkChild(&panel, u"Group");
    if (auto* pool = dynamic_cast<CGroupClone*>(WorkChild(group, u"VacantPool")))
        pool->DisableAll();
    if (CNode* position = WorkChild(WorkChild(group, u"Work"), u"UIPosition"))
        position->SetChangeCallback(nullptr, nullptr);
}

void CComponentGroupWork::FillPanel(uint16_t id, CNode& panel)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id == kNoInstanceId)
        return;
    const CHandle keep(panel.GetHandle());
    const uint32_t e = GetEffectiveJobLimit(id);
    const CComponentTaskSet* set = FindTaskSet(owner);
    const uint32_t x = set != nullptr ? set->GetBooked(id) : 0u;
    const uint32_t j = GetJobLimit();
    const bool may = MayChange(id);

    if (CNode* disabled = WorkChild(&panel, u"Disabled"))
    {
        // Showing the value must not come back as the player's change.
        disabled->SetChangeCallback(nullptr, nullptr);
        SetUiBool(*disabled, e == 0);
        if (may)
            SetPanelCallback(*owner, id, disabled->GetHandle(), &PanelClickCallback);
        else
            SetWorkNodeState(disabled, false);
    }
    if (!keep.IsAlive())
        return;
    CNode* group = WorkChild(&panel, u"Group");
    CNode* work = WorkChild(group, u"Work");
    SetWorkNodeState(group, true);
    SetWorkNodeState(work, true);
    if (CNode* vacant = WorkChild(group, u"VacantPool"))
    {
        auto* pool = dynamic_cast<CGroupClone*>(vacant);
        if (x < e && pool != nullptr)
        {
            const CHandle poolKeep(pool->GetHandle());
            pool->SetState(kStateEnabled);
            for (uint32_t tag = 0; tag < e - x && poolKeep.IsAlive(); ++tag)
            {
                CNode* item = pool->AcquireByTag(static_cast<int32_t>(tag)).As<CNode>();
                if (item == nullptr)
                    break;
                if (auto* main = WorkValueOf<CPropertyReference>(WorkChild(item, u"Main"), ValueTypeReference))
                {
                    const CHandle target = pool->AssetParentProperty().GetTargetNode();
                    if (target.IsAlive())
                        main->SetNode(target);
                    else
                        main->Clear();
                }
                if (CNode* crowded = WorkChild(WorkChild(item, u"Property"), u"Crowded"))
                    SetUiBool(*crowded, false);
                item->SetState(kStateEnabled);
            }
        }
        else
            SetWorkNodeState(vacant, false);
    }
    if (!keep.IsAlive())
        return;
    if (CNode* value = WorkChild(work, u"JobValue"))
    {
        SetWorkNodeState(value, true);
        if (auto* figures = WorkValueOf<CPropertyU32X3>(value, ValueTypeU32X3))
            figures->Set(U32X3{x, e, j});
    }
    if (CNode* slider = WorkChild(work, u"JobNormalized"))
    {
        slider->SetChangeCallback(nullptr, nullptr);
        const float r = j != 0 ? 1.0f / static_cast<float>(j) : 0.0f;
        if (auto* shares = WorkValueOf<CPropertyF32X2>(slider, ValueTypeF32X2))
            shares->Set(F32X2{static_cast<float>(x) * r, static_cast<float>(e) * r});
        if (may)
            SetPanelCallback(*owner, id, slider->GetHandle(), &PanelClickCallback);
        else
            SetWorkNodeState(slider, false);
    }
}

void CComponentGroupWork::OnControl(uint16_t id, CNode& control)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    const std::u16string name = control.GetNameText();
    if (name == u"JobNormalized")
    {
        float value = 0.0f;
        if (auto* shares = WorkValueOf<CPropertyF32X2>(&control, ValueTypeF32X2))
            value = shares->Get().y;
        else if (auto* single = WorkValueOf<CPropertyF32>(&control, ValueTypeF32))
            value = single->Get();
        else
            return;
        SetJobNormalized(id, value);
    }
    else if (name == u"Disabled")
    {
        const bool off = GetUiBool(control);
        SetJobCount(id, off ? 0u : 1u);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
        CEntity::Send(*owner, id, off ? kInstanceMessageDisabled : kInstanceMessageEnabled, kNoInstanceHandle, 0);
        if (keep.IsAlive())
            RefreshPanels(id);
    }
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
    const CHandle keep(GetHandle());
    // With no live instance the base has nothing to forward a step to; the sweep still runs.
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_Sweep.Clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            m_Sweep.Write(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (!m_Sweep.Read(*reader, GetCountLimit(), GetPathText().c_str()))
            {
                m_Sweep.Clear();
                ReportSavedGameReadFailure();
                break;
            }
            m_Sweep.KeepLive(GetUsedIds());
        }
        break;
    case kGameMessageMinute:
        m_Sweep.OnMinute(m_Visitor);
        if (keep.IsAlive())
            m_Sweep.BeginPeriod(m_Visitor, 1.0f, 1.0f, 1.0f);
        break;
    case kGameMessageStep:
    {
        const float* minutes = static_cast<const float*>(payload);
        if (minutes != nullptr)
            m_Sweep.OnStep(m_Visitor, *minutes);
        break;
    }
    default:
        break;
    }
}

bool CWork::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
        m_Sweep.OnInstanceDestroyed(id);
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        if (CNode* panel = MessageNode(second))
        {
            SetWorkNodeState(WorkChild(panel, u"Location"), true);
            CEntityLocal* local = GetEntityLocal();
            SetWorkNodeState(WorkChild(panel, u"Local"), local != nullptr && local->IsMapReady());
        }
    const CHandle keep(GetHandle());
    const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
    if (!answer || !keep.IsAlive())
        return answer;
    if (code == kInstanceMessageTakeOver && IsInstanceLive(id) && m_Owner.GetStoredGroup(id) == kNoInstanceHandle)
    {
        // A group made by a group (the player's people make their work groups) belongs to it:
        // owned by it and one of its members, so that its jobs are found through it.
        CEntity* creator = ResolveInstanceEntity(argument);
        const uint16_t creatorId = HandleInstanceId(argument);
        auto* group = creator != nullptr && creatorId != kNoInstanceId && creator->IsInstanceLive(creatorId)
                          ? dynamic_cast<CComponentGroup*>(creator->GetComponentOfKind(kComponentKindGroup))
                          : nullptr;
        if (group != nullptr && creator != this)
        {
            m_Owner.SetGroup(id, argument);
            group->AddMember(creatorId, GetInstanceHandle(id));
            if (creator->GetKind() == kEntityKindFaction && m_Faction.GetStoredGroup(id) == kNoInstanceHandle)
                m_Faction.SetGroup(id, argument);
        }
    }
    return answer;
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
    if (m_Group.GetEffectiveJobLimit(row) == 0)
        return false;
    CEntityLocal* local = GetEntityLocal();
    return local != nullptr && local->IsMapReady();
}
