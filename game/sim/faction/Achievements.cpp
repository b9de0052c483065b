/*
 * Passes achievement reports on to whichever calls were last stored here, and drops a report whose
 * call or names are null.
 */
#include "game/sim/faction/Achievements.h"

namespace
{
CAchievementServices g_AchievementServices;
}

void SetAchievementServices(const CAchievementServices& services)
{
    // The whole set is copied, so passing a default-constructed one clears both calls and silences
    // later reports.
    g_AchievementServices = services;
}

const CAchievementServices& GetAchievementServices()
{
    return g_AchievementServices;
}

void UnlockAchievement(const char* achievement)
{
    if (achievement != nullptr && g_AchievementServices.unlock != nullptr)
        g_AchievementServices.unlock(achievement);
}

void UpdateAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum)
{
    // A progress of nothing shows nothing; the platform would refuse it anyway.
    if (stat == nullptr || achievement == nullptr || maximum == 0 || g_AchievementServices.updateProgress == nullptr)
        return;
    g_AchievementServices.updateProgress(stat, achievement, value, maximum);
}
