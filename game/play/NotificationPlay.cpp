/*
 * Connects the notification entities to the play state, the game clock, the map camera and the
 * components of a subject. `InstallNotificationHooks` collects the functions here into one table
 * and hands it over; from then on they are called through it. Each looks up its node or component
 * again on every call, so nothing goes stale when the tree changes, and does nothing or returns a
 * plain default when it is absent.
 */
#include "game/play/NotificationPlay.h"

#include "game/app/StateGame.h"
#include "game/play/CameraRadial.h"
#include "game/play/StatePlay.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"

#include <cfloat>

namespace
{
constexpr uint32_t kNameComponentKind = 47;
constexpr uint32_t kEffectComponentKind = 10;

/// The play state's "TimeSpeed", an option index whether the property is a number or a list.
uint32_t GetPlayTimeSpeed()
{
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    CProperty* property = play != nullptr ? play->FindProperty(CName(u"TimeSpeed")).As<CProperty>() : nullptr;
    if (auto* options = dynamic_cast<CPropertyEnumeration*>(property))
        return options->GetIndex();
    if (auto* number = dynamic_cast<CPropertyU32*>(property))
        return number->Get();
    // Reached when the play state or its property is missing, or the property has neither of the
    // two types.
    return 1;
}

void SetPlayTimeSpeed(uint32_t speed)
{
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    CProperty* property = play != nullptr ? play->FindProperty(CName(u"TimeSpeed")).As<CProperty>() : nullptr;
    if (auto* options = dynamic_cast<CPropertyEnumeration*>(property))
        options->SetIndex(speed);
    else if (auto* number = dynamic_cast<CPropertyU32*>(property))
        number->Set(speed);
}

uint32_t GetGameMinute()
{
    auto* game = GetStateGameNode().As<CStateGame>();
    return game != nullptr ? game->GetElapsedMinutes() : 0;
}

std::u16string GetSubjectName(CEntity& subject, uint16_t id)
{
    auto* names = dynamic_cast<CComponentName*>(subject.GetComponentOfKind(kNameComponentKind));
    return names != nullptr ? names->GetName(id) : std::u16string();
}

// On false, `point` and `map` are left as they were, so the caller must not read them.
bool GetSubjectPlace(CEntity& subject, uint16_t id, NotificationPoint& point, uint32_t& map)
{
    auto* location = dynamic_cast<CComponentLocation*>(subject.GetComponent(kLocationCategory));
    if (location == nullptr)
        return false;
    const PlacementRecord& place = location->GetPosition(id);
    point = {place.x, place.y, place.height, place.angle};
    CEntityMap* owner = location->GetMap();
    // A subject without a map, or whose map has no type id, still has a place: the result is true
    // with `kNoInstanceHandle` as the map.
    map = owner != nullptr && owner->GetEntityTypeId() != kNoEntityTypeId
              ? MakeInstanceHandle(owner->GetEntityTypeId(), kNoInstanceId)
              : kNoInstanceHandle;
    return true;
}

void PlaySubjectEffect(CEntity& subject, uint16_t id, const std::u16string& name)
{
    if (auto* effects = dynamic_cast<CComponentEffect*>(subject.GetComponentOfKind(kEffectComponentKind)))
        effects->PlayEffect(id, CName(name.c_str()), false, FLT_MAX);
}
}

void FocusNotificationMapPoint(uint32_t map, const NotificationPoint& point)
{
    // Only the type part of the handle is used, which is all that the handles made by
    // `GetSubjectPlace` carry.
    auto* entity = dynamic_cast<CEntityMap*>(GetEntityOfTypeId(HandleTypeId(map)));
    if (entity == nullptr)
        return;
    CHandle kept;
    auto* camera = dynamic_cast<CTxCamera3Radial*>(MapViewCamera(entity, kept));
    if (camera == nullptr)
        return;
    // The same order as `GetSubjectPlace` writes: x, y, height, angle. Both must change together.
    const PlacementRecord place{point[0], point[1], point[2], point[3]};
    camera->InterestPointProperty().Set(MapPositionToWorld(entity, place));
}

void InstallNotificationHooks()
{
    CNotificationHooks hooks;
    hooks.getTimeSpeed = &GetPlayTimeSpeed;
    hooks.setTimeSpeed = &SetPlayTimeSpeed;
    hooks.getGameMinute = &GetGameMinute;
    hooks.focusMapPoint = &FocusNotificationMapPoint;
    hooks.getSubjectName = &GetSubjectName;
    hooks.getSubjectPlace = &GetSubjectPlace;
    hooks.playEffect = &PlaySubjectEffect;
    SetNotificationHooks(hooks);
}
