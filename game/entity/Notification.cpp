#include "game/entity/Notification.h"

#include "engine/core/Log.h"

#include <algorithm>

namespace
{
uint32_t SubjectKey(const CEntity& subject)
{
    return uint32_t(subject.GetEntityTypeId()) << 16;
}

// The game states during which nothing is worth telling: their ids as the state table numbers
// them (game/app/State.h).
constexpr int32_t kQuietStateIds[] = {
    3,  // State:Exit
    10, // State:Game:Load
    13, // State:Game:LocalSimulate
};
}

bool IsNotificationTime()
{
    const int32_t current = QueryCurrentStateId();
    for (int32_t quiet : kQuietStateIds)
        if (current == quiet)
            return false;
    return true;
}

uint16_t CEntityNotificationTarget::Post(CEntity& subject, uint16_t id, bool repeat)
{
    if (!IsNotificationTime())
        return kNoInstanceId;
    const uint32_t key = SubjectKey(subject);
    const auto at = std::lower_bound(m_PostedSubjects.begin(), m_PostedSubjects.end(), key);
    if (at == m_PostedSubjects.end() || *at != key)
        m_PostedSubjects.insert(at, key);
    const std::u16string name = GetDefinitionName();
    if (id == kNoInstanceId)
        PrintLog(kLogInfo, u"Notification %ls : %ls%ls", name.c_str(), subject.GetPathText().c_str(),
                 repeat ? u" (again)" : u"");
    else
        PrintLog(kLogInfo, u"Notification %ls : %ls #%u%ls", name.c_str(), subject.GetPathText().c_str(),
                 static_cast<uint32_t>(id), repeat ? u" (again)" : u"");
    return 0;
}

void CEntityNotificationTarget::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageClear)
        m_PostedSubjects.clear();
    CEntity::OnEvent(code, payload, argument);
}

bool CEntityNotificationTarget::HasPostedAbout(const CEntity& subject) const
{
    return std::binary_search(m_PostedSubjects.begin(), m_PostedSubjects.end(), SubjectKey(subject));
}
