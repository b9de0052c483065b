/*
 * Keeps one disband mark per instance and turns panel clicks into disband requests and
 * withdrawals. RequestDisband and CancelDisband change the mark and then send the matching
 * message; IsUsable offers an instance to workers only while its mark is set. The marks are sized
 * when the entity is created or read, saved after the base record, and completed on load from the
 * constitution state. Panels reach the component in two ways: OnEvent serves the entity as a whole
 * and can disband the tasks of the faction shown, while OnInstanceMessage serves a single
 * instance.
 */
#include "game/sim/service/ServiceDisband.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/work/Task.h"

namespace
{
/// The instance handle of the player's faction (its instance 0); -1 without one.
uint32_t PlayerFactionHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

/// The instance a panel shows, as a single panel keeps it in its tag; -1 without a panel.
uint32_t PanelShownHandle(const CNode* panel)
{
    return panel != nullptr ? static_cast<uint32_t>(panel->GetTag()) : kNoInstanceHandle;
}
} // namespace

CComponentDisband::CComponentDisband()
    : CComponentService(u"Disband", kComponentKindDisband, GetComponentKindCategory(kComponentKindDisband))
{
    // The share is kept in the service's scale property, from which GetDisbandShare reads it back.
    ScaleProperty().Set(kDefaultDisbandShare);
}

CComponentDisband::~CComponentDisband() = default;

void CComponentDisband::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_Flags.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Flags.clear();
        break;
    case kGameMessageFillUi:
    case kInstanceMessageFillPanel:
        // The base service takes part only in the general fill; a panel fill sets up the control
        // alone.
        if (code == kGameMessageFillUi)
            CComponentService::OnEvent(code, payload);
        ShowEntityControl(static_cast<CNode*>(payload));
        return;
    case kInstanceMessagePanelUnbound:
        CComponentService::OnEvent(code, payload);
        // TakeControl removes the callback before the control is disabled, so the unbound control
        // no longer reports to this component.
        if (CNode* control = TakeControl(static_cast<CNode*>(payload)))
            control->SetState(kStateDisabled);
        return;
    case kInstanceMessageControlChanged:
    {
        auto* control = static_cast<CNode*>(payload);
        // On a whole-entity panel the control matters for task entities only: a change asks to
        // disband the tasks owned by the instance in the panel's tag.
        if (control != nullptr && control->GetNameText() == u"Disband" && owner != nullptr &&
            owner->GetKind() == kEntityKindTask)
            DisbandTasksOf(PanelShownHandle(control->GetParent()));
        return;
    }
    default:
        break;
    }
    // The occupants come first in the record, the flags after them.
    CComponentService::OnEvent(code, payload);
    if (code == kGameMessageWrite)
    {
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector8(*writer, m_Flags);
    }
    else if (code == kGameMessageRead)
    {
        // Reset first, so a record without a usable mark list leaves the instances unmarked.
        m_Flags.assign(limit, 0);
        CStreamReader* reader = GameMessageReader(code, payload);
        std::vector<uint8_t> read;
        if (reader != nullptr && !ReadCompressedVector8(*reader, read, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved disband marks are damaged; none is kept",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            ReportSavedGameReadFailure();
            read.clear();
        }
        // A damaged byte reads as marked, never as a value no control can show.
        for (size_t row = 0; row < read.size() && row < m_Flags.size(); ++row)
            m_Flags[row] = read[row] != 0 ? 1 : 0;
    }
}

bool CComponentDisband::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
    case kInstanceMessageDestroyed:
    case kInstanceMessageDisbandWithdrawn:
        // Clearing on creation and on destruction keeps an id that is used again from inheriting
        // an old mark.
        SetFlag(id, false);
        break;
    case kInstanceMessageLoaded:
        // Only a disband request puts a constitution in the removing state: such an instance
        // is marked even where its record lost the mark.
        if (auto* constitution = FindComponentAs<CComponentConstitution>(GetOwnerEntity(), kComponentKindConstitution))
            if (constitution->GetState(id) == kConstitutionRemoving)
                SetFlag(id, true);
        break;
    // An instance's panel shows the control alone: the service's value row would take the
    // control's name.
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        ShowInstanceControl(id, MessageNode(second));
        return true;
    case kInstanceMessagePanelUnbound:
        if (CNode* control = TakeControl(MessageNode(second)))
            control->SetState(kStateDisabled);
        return true;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Disband")
        {
            if (GetUiBool(*control))
                RequestDisband(id);
            else
                CancelDisband(id);
            // A request or withdrawal can return without effect, so the panels are refreshed to
            // show the mark as it now stands.
            RefreshPanels(id);
        }
        return true;
    default:
        break;
    }
    return CComponentService::OnInstanceMessage(id, code, argument, second);
}

bool CComponentDisband::IsEnabledInstance(uint16_t id) const
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    const auto* disabled = dynamic_cast<const CComponentDisabled*>(owner->GetComponentOfKind(kComponentKindDisabled));
    return disabled == nullptr || !disabled->IsDisabled(id);
}

bool CComponentDisband::IsUsable(uint16_t id)
{
    return IsEnabledInstance(id) && IsDisbandRequested(id);
}

float CComponentDisband::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    const float score = CComponentService::GetScore(id, requester, requesterRow);
    auto* fitness = FindComponentAs<CComponentAttribute>(&requester, kComponentKindFitness);
    const float fit = fitness != nullptr ? fitness->GetEffectiveValue(requesterRow) : 1.0f;
    return score + kDisbandFitnessScore * fit;
}

bool CComponentDisband::IsDisbandRequested(uint16_t id) const
{
    return id < m_Flags.size() && m_Flags[id] != 0;
}

void CComponentDisband::RequestDisband(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // With kNoInstanceId the message goes out for the entity as a whole and no mark changes. For a
    // single instance an existing mark ends the call, so a repeated request sends no second
    // message.
    if (id != kNoInstanceId)
    {
        if (!owner->IsInstanceLive(id) || id >= m_Flags.size() || m_Flags[id] != 0)
            return;
        // The mark is set before the send, so a handler that asks IsDisbandRequested already sees
        // it and a nested request stops at the test above.
        m_Flags[id] = 1;
    }
    CEntity::Send(*owner, id, kInstanceMessageDisband, kNoInstanceHandle, 0);
}

void CComponentDisband::CancelDisband(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !IsDisbandRequested(id) || !owner->IsInstanceLive(id))
        return;
    // Cleared before the send, so handlers of the withdrawal see the instance as unmarked.
    m_Flags[id] = 0;
    CEntity::Send(*owner, id, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0);
}

float CComponentDisband::GetDisbandShare() const
{
    return const_cast<CComponentDisband*>(this)->GetScale();
}

void CComponentDisband::DisbandTasksOf(uint32_t ownerHandle)
{
    auto* tasks = dynamic_cast<CGoal*>(GetOwnerEntity());
    if (tasks == nullptr || ownerHandle == kNoInstanceHandle)
        return;
    // A copy: each 46 may end tasks and so change the live list.
    std::vector<uint16_t> live;
    for (uint16_t id = 0; id < m_Flags.size(); ++id)
        if (tasks->IsInstanceLive(id))
            live.push_back(id);
    // Liveness is tested again because an earlier request in this loop may have ended the task.
    // Tasks already marked are skipped.
    for (const uint16_t id : live)
        if (tasks->IsInstanceLive(id) && tasks->GetOwnerOf(id) == ownerHandle && !IsDisbandRequested(id))
            RequestDisband(id);
}

bool CComponentDisband::MayShowControl(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !IsEnabledInstance(id))
        return false;
    const uint32_t player = PlayerFactionHandle();
    // A task entity without a task set must be owned by the player's faction, so without a player
    // its control is disabled. The group test below then applies as well, if the entity has a
    // faction component.
    if (owner->GetKind() == kEntityKindTask && owner->GetComponentOfKind(kComponentKindTaskSet) == nullptr)
    {
        auto* task = dynamic_cast<CGoal*>(owner);
        if (task == nullptr || player == kNoInstanceHandle || task->GetOwnerOf(id) != player)
            return false;
    }
    const auto* faction = dynamic_cast<const CInstanceGroupLink*>(owner->GetComponentOfKind(kComponentKindFaction));
    // An entity without a faction component has no group to compare and passes, even when there is
    // no player faction.
    return faction == nullptr || (player != kNoInstanceHandle && faction->GetGroup(id) == player);
}

CNode* CComponentDisband::TakeControl(CNode* panel)
{
    CNode* control = panel != nullptr ? panel->FindChild(CName(u"Disband")).As<CNode>() : nullptr;
    // With the callback gone, values set while the panel is being filled are not reported as
    // clicks; the show methods install it again afterwards.
    if (control != nullptr)
        control->SetChangeCallback(nullptr, nullptr);
    return control;
}

void CComponentDisband::ShowEntityControl(CNode* panel)
{
    CEntity* owner = GetOwnerEntity();
    CNode* control = TakeControl(panel);
    if (control == nullptr || owner == nullptr)
        return;
    const uint32_t player = PlayerFactionHandle();
    // The entity-wide control works only on the panel of the player's own faction, whose handle
    // the panel carries in its tag.
    if (player == kNoInstanceHandle || PanelShownHandle(panel) != player)
    {
        control->SetState(kStateDisabled);
        return;
    }
    const CHandle keep(control->GetHandle());
    // The entity as a whole has no mark to show, so the control starts off.
    SetUiBool(*control, false);
    if (keep.IsAlive())
        SetPanelCallback(*owner, kNoInstanceId, keep, &PanelClickCallback);
}

void CComponentDisband::ShowInstanceControl(uint16_t id, CNode* panel)
{
    CEntity* owner = GetOwnerEntity();
    CNode* control = TakeControl(panel);
    if (control == nullptr || owner == nullptr)
        return;
    if (!MayShowControl(id))
    {
        control->SetState(kStateDisabled);
        return;
    }
    const CHandle keep(control->GetHandle());
    // Showing the mark must not come back as the player's click: the callback comes after.
    SetUiBool(*control, IsDisbandRequested(id));
    // Setting the value may run code that removes the control, so its handle is tested before the
    // callback is installed.
    if (keep.IsAlive())
        SetPanelCallback(*owner, id, keep, &PanelClickCallback);
}

void CComponentDisband::SetFlag(uint16_t id, bool on)
{
    // Ids past the end are ignored; after a clear the array is empty and no mark can be set.
    if (id < m_Flags.size())
        m_Flags[id] = on ? 1 : 0;
}
