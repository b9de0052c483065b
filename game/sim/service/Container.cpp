#include "game/sim/service/Container.h"

#include "game/entity/StreamForms.h"

#include <algorithm>

void CComponentContainer::AddContained(uint16_t container, uint32_t handle)
{
    if (container >= m_Contents.size())
        return;
    std::vector<uint32_t>& held = m_Contents[container];
    if (std::find(held.begin(), held.end(), handle) == held.end())
        held.push_back(handle);
}

void CComponentContainer::RemoveContained(uint16_t container, uint32_t handle)
{
    if (container >= m_Contents.size())
        return;
    std::vector<uint32_t>& held = m_Contents[container];
    const auto at = std::find(held.begin(), held.end(), handle);
    if (at != held.end())
        held.erase(at);
}

const std::vector<uint32_t>* CComponentContainer::GetContents(uint16_t id) const
{
    return id < m_Contents.size() ? &m_Contents[id] : nullptr;
}

void CComponentContainer::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Contents.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Contents.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            std::vector<std::vector<uint32_t>> read;
            if (ReadVectorList32(*reader, read, std::max<uint32_t>(limit, 1)))
            {
                read.resize(std::max<size_t>(read.size(), limit));
                m_Contents = std::move(read);
            }
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Contents);
        break;
    default:
        break;
    }
}

bool CComponentContainer::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageDestroyed && id < m_Contents.size())
        m_Contents[id].clear();
    return true;
}

void CComponentContainer::AppendDebugText(uint16_t, std::u16string&) {}

bool CComponentContainer::LoadGroupMembers(uint16_t, uint32_t)
{
    return false;
}

void CComponentContainer::MoveContentsTo(uint16_t, uint32_t) {}

void CComponentContainer::DeployContents(uint16_t, CEntity&, float, float) {}

bool CComponentContainer::FillStoragePanel(uint16_t, CNode*)
{
    return false;
}
