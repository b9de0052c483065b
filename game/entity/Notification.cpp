#include "game/entity/Notification.h"

#include "engine/core/Log.h"

namespace
{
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
    const std::u16string name = GetDefinitionName();
    if (id == kNoInstanceId)
        PrintLog(kLogInfo, u"Notification %ls : %ls%ls", name.c_str(), subject.GetPathText().c_str(),
                 repeat ? u" (again)" : u"");
    else
        PrintLog(kLogInfo, u"Notification %ls : %ls #%u%ls", name.c_str(), subject.GetPathText().c_str(),
                 static_cast<uint32_t>(id), repeat ? u" (again)" : u"");
    return 0;
}
