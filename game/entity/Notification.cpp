#include "game/entity/Notification.h"

#include "engine/core/Log.h"
#include "game/entity/StreamForms.h"

#include <algorithm>

namespace
{
/// Entity type indices are 16-bit.
constexpr uint32_t kSubjectKeyLimit = 65536;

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
    const CHandle keep(GetHandle());
    // Decided before the pool reads: a save from before this record has none to read.
    const bool readsRecord =
        code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    if (code == kGameMessageClear)
        m_PostedSubjects.clear();
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    if (code == kGameMessageWrite)
    {
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVector32(*writer, m_PostedSubjects);
    }
    else if (readsRecord)
    {
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadPostedSubjects(*reader);
    }
}

void CEntityNotificationTarget::ReadPostedSubjects(CStreamReader& reader)
{
    m_PostedSubjects.clear();
    std::vector<uint32_t> subjects;
    // One key per entity type at most, each a type index in the high half, ascending.
    bool sound = ReadVector32(reader, subjects, kSubjectKeyLimit);
    for (size_t at = 0; sound && at < subjects.size(); ++at)
        sound = (subjects[at] & 0xFFFFu) == 0 && (at == 0 || subjects[at - 1] < subjects[at]);
    if (!sound)
    {
        PrintLog(kLogWarning, u"%ls: the saved list of what was announced is damaged; it starts empty",
                 GetPathText().c_str());
        ReportSavedGameReadFailure();
        return;
    }
    m_PostedSubjects = std::move(subjects);
}

bool CEntityNotificationTarget::HasPostedAbout(const CEntity& subject) const
{
    return std::binary_search(m_PostedSubjects.begin(), m_PostedSubjects.end(), SubjectKey(subject));
}
