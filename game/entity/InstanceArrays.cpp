/*
 * Keeps one element per instance id for an owner entity, driven by the game messages its component
 * forwards. Ids beyond the current length are ignored or answered with a default, so calls before
 * creation or after clearing have no effect. Link entries must change together with the link held
 * on the target, while node handles are rebuilt at run time and never streamed here.
 */
#include "game/entity/InstanceArrays.h"

#include "engine/core/Node.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

void CInstanceArray::OnEvent(uint32_t code, void* payload)
{
    // Without an owner the limit is 0, so creation leaves the array empty.
    const uint32_t limit = m_Owner != nullptr ? m_Owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Values.assign(limit, 0xFFFFFFFFu);
        break;
    case kGameMessageClear:
        m_Values.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (!ReadCompressedVector32(*reader, m_Values, limit))
                ReportSavedGameReadFailure();
            // Only the missing tail is filled: with a limit of 100 and 60 values read, ids 60 to
            // 99 get 0xFFFFFFFF.
            if (m_Values.size() < limit)
                m_Values.resize(limit, 0xFFFFFFFFu);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Values);
        break;
    default:
        break;
    }
}

void CInstanceLinkArray::SetLink(uint16_t id, uint32_t handle)
{
    if (id >= m_Values.size())
        return;
    // The old handle must still be in the entry at this point, since it names the target whose
    // link has to go.
    CEntity::SetLinkField(m_Owner, id, m_Values[id], handle);
}

bool CInstanceLinkArray::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument)
{
    if (id >= m_Values.size())
        return true;
    uint32_t& entry = m_Values[id];
    if (code == kInstanceMessageDestroyed && entry != kNoInstanceHandle)
    {
        // The link is removed before the entry is overwritten, because the target's entity and id
        // are both derived from it.
        CEntity::RemoveLink(ResolveInstanceEntity(entry), HandleInstanceId(entry), m_Owner, id);
        entry = kNoInstanceHandle;
    }
    else if (code == kInstanceMessageWatchedDestroyed && entry == argument)
    {
        // No RemoveLink here: the target holding the link is the instance that died.
        entry = kNoInstanceHandle;
    }
    return true;
}

void CInstanceNodeArray::OnEvent(uint32_t code)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        // Unlike the value arrays, handles that fit within the limit survive this; new elements
        // start null.
        m_Nodes.resize(m_Owner != nullptr ? m_Owner->GetCountLimit() : 0);
        break;
    case kGameMessageClear:
        m_Nodes.clear();
        break;
    default:
        break;
    }
}

void CInstanceNodeArray::Release(uint16_t id)
{
    if (id >= m_Nodes.size())
        return;
    if (CNode* node = m_Nodes[id].As<CNode>())
        node->SetState(kStateDisabled);
    // The bound is tested again because disabling the node can run handlers that empty this array.
    if (id < m_Nodes.size())
        m_Nodes[id] = CHandle();
}

const CHandle& CInstanceNodeArray::Get(uint16_t id) const
{
    return id < m_Nodes.size() ? m_Nodes[id] : GetNullHandle();
}
