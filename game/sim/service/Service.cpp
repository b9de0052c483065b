#include "game/sim/service/Service.h"

#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/StreamForms.h"

#include <string>

namespace
{
uint32_t OwnerCountLimit(const CComponent& component)
{
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetCountLimit() : 0;
}

std::u16string OwnerPath(const CComponent& component)
{
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetPathText() : std::u16string(u"(detached)");
}
} // namespace

// ---- CComponentService ----------------------------------------------------------------------------

void CComponentService::OnEvent(uint32_t code, void* payload)
{
    const uint32_t limit = OwnerCountLimit(*this);
    switch (code)
    {
    case kGameMessageCreate:
        m_Occupants.assign(limit, 0);
        m_States.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Occupants.clear();
        m_States.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Occupants.clear();
            m_States.clear();
            if (!ReadCompressedVector32(*reader, m_Occupants, limit) || !ReadCompressedVector8(*reader, m_States, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved occupants of \"%ls\" are damaged; every place starts empty",
                         OwnerPath(*this).c_str(), GetTypeName());
                m_Occupants.clear();
                m_States.clear();
                ReportSavedGameReadFailure();
            }
            m_Occupants.resize(limit, 0);
            m_States.resize(limit, 0);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteCompressedVector32(*writer, m_Occupants);
            WriteCompressedVector8(*writer, m_States);
        }
        break;
    default:
        break;
    }
    CComponentAttribute::OnEvent(code, payload);
}

bool CComponentService::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // A new or dead instance holds nobody: occupants of a dead place have already lost it.
    if ((code == kInstanceMessageCreated || code == kInstanceMessageDestroyed) && id < m_Occupants.size())
    {
        m_Occupants[id] = 0;
        m_States[id] = 0;
    }
    return CComponentAttribute::OnInstanceMessage(id, code, argument, second);
}

void CComponentService::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentAttribute::AppendDebugText(id, text);
    if (id < m_Occupants.size())
    {
        const std::string line = " occupants " + std::to_string(m_Occupants[id]) + "\n";
        text.append(line.begin(), line.end());
    }
}

bool CComponentService::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    const auto* disabled = dynamic_cast<const CComponentDisabled*>(owner->GetComponentOfKind(kComponentKindDisabled));
    return disabled == nullptr || !disabled->IsDisabled(id);
}

uint32_t CComponentService::GetOccupantCapacity(uint16_t id)
{
    const float capacity = GetCapacity(id);
    if (!(capacity >= 1.0f))
        return 1;
    if (capacity >= float(kMaxCountLimit))
        return kMaxCountLimit;
    return static_cast<uint32_t>(capacity);
}

bool CComponentService::Accept(uint16_t id, uint32_t)
{
    return id < m_Occupants.size() && IsUsable(id) && m_Occupants[id] < GetOccupantCapacity(id);
}

void CComponentService::AddOccupant(uint16_t id)
{
    if (id < m_Occupants.size())
        ++m_Occupants[id];
}

void CComponentService::RemoveOccupant(uint16_t id)
{
    if (id < m_Occupants.size() && m_Occupants[id] != 0)
        --m_Occupants[id];
}

bool CComponentService::IsCrowded(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    const auto* contents = dynamic_cast<const CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer));
    if (contents == nullptr)
        return false;
    const std::vector<uint32_t>* held = contents->GetContents(id);
    return held != nullptr && held->size() >= GetOccupantCapacity(id);
}

void CComponentService::ShowBusyEffect(uint16_t id)
{
    // The "Busy" effect is not played yet; the state keeps that the place shows as busy.
    if (id < m_States.size())
        m_States[id] = 1;
}

void CComponentService::ReleaseOccupant(uint16_t id)
{
    if (id < m_States.size())
        m_States[id] = 0;
}

// ---- CComponentVacant -----------------------------------------------------------------------------

void CComponentVacant::OnEvent(uint32_t code, void* payload)
{
    const uint32_t limit = OwnerCountLimit(*this);
    switch (code)
    {
    case kGameMessageCreate:
        m_Counts.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Counts.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Counts.clear();
            if (!ReadCompressedVector32(*reader, m_Counts, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved vacancies are damaged; every place starts vacant",
                         OwnerPath(*this).c_str());
                m_Counts.clear();
                ReportSavedGameReadFailure();
            }
            m_Counts.resize(limit, 0);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Counts);
        break;
    default:
        break;
    }
    CComponentAttribute::OnEvent(code, payload);
}

bool CComponentVacant::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if ((code == kInstanceMessageCreated || code == kInstanceMessageDestroyed) && id < m_Counts.size())
        m_Counts[id] = 0;
    return CComponentAttribute::OnInstanceMessage(id, code, argument, second);
}

void CComponentVacant::Increment(uint16_t id)
{
    if (id < m_Counts.size())
        ++m_Counts[id];
}

uint32_t CComponentVacant::Decrement(uint16_t id)
{
    if (id >= m_Counts.size())
        return 0;
    if (m_Counts[id] != 0)
        --m_Counts[id];
    return m_Counts[id];
}

// ---- The behaviours' service kinds ----------------------------------------------------------------

bool CComponentServiceContainer::IsUsable(uint16_t id)
{
    return !IsCrowded(id) && CComponentService::IsUsable(id);
}
