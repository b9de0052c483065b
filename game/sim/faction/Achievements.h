#pragma once
// The player's platform achievements as the simulation reports them. The simulation stands below
// the platform layer, which fills these calls in when it starts and empties them when it stops;
// until then, and while the platform keeps achievements off, a report goes nowhere. Main thread
// only.
#include <cstdint>

/// What the platform layer does with a report; either call may be null.
struct CAchievementServices
{
    /// Unlocks an achievement by its API name.
    void (*unlock)(const char* achievement) = nullptr;
    /// Reports the progress of a counted achievement: the stat takes the value, and the player is
    /// shown value of maximum.
    void (*updateProgress)(const char* stat, const char* achievement, uint32_t value, uint32_t maximum) = nullptr;
};
void SetAchievementServices(const CAchievementServices& services);
const CAchievementServices& GetAchievementServices();

/// Unlocks a platform achievement ("QZ_HOUSING_0" ...); nothing without the platform layer.
void UnlockAchievement(const char* achievement);
/// Reports a counted achievement's progress; nothing without the platform layer or for a maximum
/// of 0.
void UpdateAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum);
