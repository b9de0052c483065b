#pragma once
// The notifications' share of the play layer: the play state's speed, the game minute, the
// focus of a map view on a point, and the subject's name, place and effects, lent to the
// notification entities below (game/entity/Notification.h). Main thread only.
#include "game/entity/Notification.h"

/// Installs the hooks; the play state does so when it is made.
void InstallNotificationHooks();
/// Points the view of the map (a whole-entity handle) at the map point; nothing without a map
/// or a radial camera viewing it.
void FocusNotificationMapPoint(uint32_t map, const NotificationPoint& point);
