/*
 * Keeps, for each instance of a holder entity, a handle to the tool it holds and a flag for
 * whether the hand shows it, on top of the amounts and decays of the stock base. OnEvent sizes,
 * saves and restores the two arrays for the whole entity, while OnInstanceMessage sets up one
 * instance and ties it to its drawn hand and its panel. Reads of the held tool go through one
 * handle check, so a handle whose resource is gone counts as no tool. The arrays are the lasting
 * state and the drawn slot only mirrors them, so changes made while a holder is not drawn take
 * effect when it becomes visible.
 */
#include "game/sim/service/Tool.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/present/Component3DTx.h"

#include <algorithm>

namespace
{
/// The slot of the hand and the panel child that lists the tool.
constexpr const char16_t* kToolSlotName = u"Tool";

/// The resource a whole-entity handle names; null for -1, an instance handle, or a handle whose
/// entity is gone or no resource.
CEntityResource* HeldToolResourceOf(uint32_t handle)
{
    // The type id sits in the high 16 bits and the instance id in the low 16, where 0xFFFF means
    // the whole entity. So 0x0012FFFF looks up type 0x12, while 0x00120003 names instance 3 and
    // gives null.
    if (handle == kNoInstanceHandle || (handle & 0xFFFFu) != 0xFFFFu)
        return nullptr;
    return dynamic_cast<CEntityResource*>(GetEntityOfTypeId(handle >> 16));
}

/// The holder's drawn tree when it has one for the instance, with the hand's slot.
CComponent3DTx* HeldToolVisualOf(CEntity* holder, uint16_t id)
{
    CComponent3DTx* visual = holder != nullptr ? GetEntityVisualTx(*holder) : nullptr;
    // An instance that is not drawn, or whose model lacks the slot, ends here, so callers need
    // only test for null.
    if (visual == nullptr || !visual->FindSlotNode(id, CName(kToolSlotName)).IsAlive())
        return nullptr;
    return visual;
}
} // namespace

CComponentTool::CComponentTool() : CComponentStock(u"Tool", kComponentKindTool, kComponentCategoryToolHolder) {}

void CComponentTool::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    // Without an owner the limit is 0, which leaves both arrays empty.
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Handles.assign(limit, kNoInstanceHandle);
        m_Shown.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Handles.clear();
        m_Shown.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // The order handles, shown flags, stock arrays is the saved format; the read case must
            // take them in the same order.
            WriteCompressedVector32(*writer, m_Handles);
            WriteCompressedVector32(*writer, m_Shown);
            WriteStockArrays(*writer);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Handles.clear();
            m_Shown.clear();
            if (!ReadCompressedVector32(*reader, m_Handles, limit) ||
                !ReadCompressedVector32(*reader, m_Shown, limit) || !ReadStockArrays(*reader, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved tools are damaged",
                         owner != nullptr ? owner->GetPathText().c_str() : u"(detached)");
                ReportSavedGameReadFailure();
                // A failure may come after some arrays were already filled, so all of them, the
                // stock's included, go back to their newly created state together.
                CComponentStock::OnEvent(kGameMessageCreate, nullptr);
                m_Handles.assign(limit, kNoInstanceHandle);
                m_Shown.assign(limit, 0);
                break;
            }
            // A handle that names no resource (the type was removed, or the bytes are foreign)
            // holds nothing; a shown flag is a Boolean.
            for (uint32_t& handle : m_Handles)
                if (HeldToolResourceOf(handle) == nullptr)
                    handle = kNoInstanceHandle;
            for (uint32_t& shown : m_Shown)
                shown = shown != 0 ? 1 : 0;
            // Grows a shorter save to the present limit and never cuts the handles: with 80 saved
            // and a limit of 100, entries 80 to 99 become empty. The flags then take the length of
            // the handles, so both arrays cover the same ids.
            m_Handles.resize(std::max<size_t>(m_Handles.size(), limit), kNoInstanceHandle);
            m_Shown.resize(m_Handles.size(), 0);
        }
        break;
    default:
        break;
    }
    CComponentStock::OnEvent(code, payload);
}

bool CComponentTool::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        if (id >= m_Handles.size())
            break;
        // Cleared first, so that an instance without a creator's tool starts empty-handed whatever
        // the id held before.
        m_Handles[id] = kNoInstanceHandle;
        SetStock(id, 0.0f, 0.0f);
        CEntity* owner = GetOwnerEntity();
        CEntity* creator = IsInstanceHandle(argument) ? ResolveInstanceEntity(argument) : nullptr;
        // A creator of the same entity passes nothing on; only a change from one entity to another
        // carries the tool over.
        if (creator != nullptr && creator != owner)
            if (auto* other = dynamic_cast<CComponentTool*>(creator->GetComponentOfKind(kComponentKindTool)))
            {
                // A human becoming its body keeps what it held, amount and wear alike.
                const uint16_t from = HandleInstanceId(argument);
                if (HeldToolResourceOf(other->GetHeldTool(from)) != nullptr)
                {
                    // Copied straight into the array, with no redraw here; the slot gets its model
                    // once the instance becomes visible. The creator's own entry is not changed by
                    // this.
                    m_Handles[id] = other->GetHeldTool(from);
                    SetStock(id, other->GetAmount(from), other->GetDecay(from));
                }
            }
        m_Shown[id] = 1;
        break;
    }
    case kInstanceMessageVisible:
        // A fresh node shows the slot as the pool made it: the model and the flag are applied
        // again.
        UpdateVisual(id);
        // Force is needed because the flag already has the wanted value, and without it both calls
        // would return before touching the fresh slot.
        if (IsToolShown(id))
            ShowTool(id, true);
        else
            HideTool(id, true);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
            if (CNode* child = panel->FindChild(CName(kToolSlotName)).As<CNode>())
                CEntity::ShowInPanel(GetStoredResource(id), kNoInstanceId, child->GetHandle(),
                                     GetPanelSet(panel, false));
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            if (CNode* child = panel->FindChild(CName(kToolSlotName)).As<CNode>())
                UnbindPanelNode(child->GetHandle());
        break;
    default:
        break;
    }
    return CComponentStock::OnInstanceMessage(id, code, argument, second);
}

CEntityResource* CComponentTool::GetStoredResource(uint16_t id) const
{
    if (id == kNoInstanceId)
        return nullptr;
    return HeldToolResourceOf(GetHeldTool(id));
}

void CComponentTool::SetStoredResource(uint16_t id, CEntityResource* resource)
{
    SetResourceHandleAt(m_Handles, id, resource);
}

float CComponentTool::GetUnitCapacity(uint16_t id)
{
    // Follows the handle, so the tool must be set before the capacity is asked for; until then it
    // is 0.
    return GetStoredResource(id) != nullptr ? 1.0f : 0.0f;
}

void CComponentTool::UpdateVisual(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    // A null owner gives a null visual, so past the next check the owner can be used without a
    // test of its own.
    CComponent3DTx* visual = HeldToolVisualOf(owner, id);
    if (visual == nullptr)
        return;
    // Stays empty when there is no tool, no parent folder or no matching proxy, and the slot is
    // then pointed at nothing instead of keeping the previous model.
    CHandle model;
    if (CEntityResource* tool = GetStoredResource(id))
        if (CNode* folder = tool->GetParent())
        {
            // The proxy is looked up beside the tool under the holder's definition name, so one
            // tool can have a different model for each kind of holder.
            const std::u16string name = owner->GetDefinitionName();
            if (CNode* proxy = owner->ResolveDefinition(id, folder, CName(u"Instancer"), CName(name.c_str()),
                                                        GetDefinitionType(u"Instancer:Proxy"), kSelectionStable))
                model = proxy->GetHandle();
        }
    // SetSlotTarget leaves a link alone that names the model already.
    visual->SetSlotTarget(id, CName(kToolSlotName), model);
}

void CComponentTool::ShowTool(uint16_t id, bool force)
{
    if (id >= m_Shown.size() || (m_Shown[id] != 0 && !force))
        return;
    // The flag is set before ApplyShown, which reads it, and it stays set even when nothing is
    // drawn.
    m_Shown[id] = 1;
    ApplyShown(id);
}

void CComponentTool::HideTool(uint16_t id, bool force)
{
    if (id >= m_Shown.size() || (m_Shown[id] == 0 && !force))
        return;
    m_Shown[id] = 0;
    ApplyShown(id);
}

void CComponentTool::ApplyShown(uint16_t id)
{
    CComponent3DTx* visual = HeldToolVisualOf(GetOwnerEntity(), id);
    if (visual == nullptr)
        return;
    // Only the slot's state changes; the model it points at is left to UpdateVisual.
    if (CNode* slot = visual->FindSlotNode(id, CName(kToolSlotName)).As<CNode>())
        slot->SetState(m_Shown[id] != 0 ? kStateEnabled : kStateDisabled);
}

float CComponentTool::GetHeldToolValue(uint16_t id, uint32_t toolKind) const
{
    CEntityResource* tool = GetStoredResource(id);
    if (tool == nullptr)
        return 0.0f;
    // A tool without a component of this kind, or with one that is not an attribute, leaves this
    // null and counts as 0.
    auto* attribute = dynamic_cast<CComponentAttribute*>(tool->GetComponentOfKind(toolKind));
    return attribute != nullptr ? attribute->GetEffectiveValue(kNoInstanceId) : 0.0f;
}

float GetHeldToolValue(CEntity& holder, uint16_t row, uint32_t toolKind)
{
    auto* tools = dynamic_cast<CComponentTool*>(holder.GetComponentOfKind(kComponentKindTool));
    return tools != nullptr ? tools->GetHeldToolValue(row, toolKind) : 0.0f;
}
