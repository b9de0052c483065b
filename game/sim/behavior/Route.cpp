#include "game/sim/behavior/Route.h"

#include "engine/core/Name.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentAnimation.h"

#include <algorithm>
#include <cmath>

struct CEntityBehaviorRoute::CRequest
{
    std::vector<CPathPoint>* output = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    float height = 0.0f;
    uint32_t speedClass = 0;
};

CEntityBehaviorRoute::CEntityBehaviorRoute(const char16_t* name) : CBehavior(name, 98)
{
    // Routes saved before this version were kept differently: such a save starts them afresh.
    CountLimitVersionProperty().GetStored() = kRouteCountLimitVersion;
    CountLimitVersionProperty().ResetChangeStamp();
}

CEntityBehaviorRoute::~CEntityBehaviorRoute() = default;

void CEntityBehaviorRoute::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehavior::OnEvent(code, payload, argument);
}

bool CEntityBehaviorRoute::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

BehaviorStatus CEntityBehaviorRoute::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorRoute::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorRoute::Step(uint16_t, CEntity*, uint16_t) {}

void CEntityBehaviorRoute::SetRequest(uint16_t, std::vector<CPathPoint>*, const CPathPoint&, uint32_t) {}

// ---- Look -------------------------------------------------------------------------------------------

namespace
{
constexpr uint32_t kLookCountLimit = 256;

/// Where an instance is shown: its drawn object's place, else its location's; false when it has
/// neither or stands nowhere.
bool GetPresentedPosition(uint32_t handle, PlacementRecord& out)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    const uint16_t id = HandleInstanceId(handle);
    if (entity == nullptr || !entity->IsInstanceLive(id))
        return false;
    if (auto* visual = dynamic_cast<CComponent3D*>(entity->GetComponent(kVisualCategory)))
        out = visual->GetPosition(id);
    else if (CComponentLocation* location = CComponentLocation::Of(entity))
        out = location->GetPosition(id);
    else
        return false;
    return out.IsPlaced();
}

/// The signed angle the actor still has to turn to face its target; false when either is
/// nowhere.
bool GetLookAngle(CEntity& actor, uint16_t row, uint32_t target, float& heading, float& angle)
{
    PlacementRecord self;
    PlacementRecord other;
    if (!GetPresentedPosition(actor.GetInstanceHandle(row), self) || !GetPresentedPosition(target, other))
        return false;
    heading = self.angle;
    angle = AngleToDirection(self.angle, other.x - self.x, other.y - self.y);
    return true;
}
} // namespace

float AngleToDirection(float theta, float dx, float dy)
{
    // The facing (-cos theta, -sin theta) against the direction: atan2 of cross and dot.
    const float fx = -std::cos(theta);
    const float fy = -std::sin(theta);
    const float cross = fx * dy - fy * dx;
    const float dot = fx * dx + fy * dy;
    if (cross == 0.0f && dot == 0.0f)
        return 0.0f;
    return std::atan2(cross, dot);
}

CEntityBehaviorLook::CEntityBehaviorLook(const char16_t* name) : CBehavior(name, kLookCountLimit), m_Targets(this) {}

void CEntityBehaviorLook::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The frame-step pass runs inside the base's handling of the step message.
    if (const float* minutes = GameMessageMinutes(code, payload); minutes != nullptr && code == kGameMessageStep)
        m_StepLength = *minutes;
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    m_Targets.OnEvent(code, payload);
}

bool CEntityBehaviorLook::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The target died: the turn stops now and the link array forgets it, so the next update
    // reports the look failed.
    if (code == kInstanceMessageWatchedDestroyed && argument != kNoInstanceHandle && m_Targets.Get(id) == argument)
        RemoveActive(id);
    m_Targets.OnInstanceMessage(id, code, argument);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorLook::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return m_Targets.Get(id);
}

void CEntityBehaviorLook::SetTargetHandle(uint16_t id, uint32_t target)
{
    if (IsInstanceLive(id))
        m_Targets.SetLink(id, target);
}

BehaviorStatus CEntityBehaviorLook::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = m_Targets.Get(id);
    if (actor == nullptr || target == kNoInstanceHandle)
        return kBehaviorStatusFailed;
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        SetStepState(id, kBehaviorStepEnable);
        [[fallthrough]];
    case kBehaviorStepEnable:
        AddActive(id);
        SetStepState(id, kBehaviorStepEnabled);
        [[fallthrough]];
    case kBehaviorStepEnabled:
    {
        float heading = 0.0f;
        float angle = 0.0f;
        if (!GetLookAngle(*actor, actorRow, target, heading, angle))
        {
            RemoveActive(id);
            return kBehaviorStatusFailed;
        }
        if (std::fabs(angle) > kLookFacingTolerance)
            return kBehaviorStatusRunning;
        [[fallthrough]];
    }
    case kBehaviorStepDisable:
        SetStepState(id, kBehaviorStepDone);
        RemoveActive(id);
        [[fallthrough]];
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

bool CEntityBehaviorLook::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorLook::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = m_Targets.Get(id);
    float heading = 0.0f;
    float angle = 0.0f;
    if (actor == nullptr || target == kNoInstanceHandle || !GetLookAngle(*actor, actorRow, target, heading, angle))
        return;
    auto* location = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor));
    // The turn limit is the fourth of the walker's speeds.
    const float limit = location != nullptr ? location->GetSpeeds().w : 0.0f;
    const float step = std::clamp(m_StepLength, 0.0f, 1.0f);
    const float magnitude = std::fabs(angle);
    const float turn = 0.5f * std::min(limit * step, magnitude);
    const float next = heading + (angle < 0.0f ? -turn : turn);
    if (turn > 0.0f && location != nullptr)
    {
        // The record keeps the heading; the drawn object turns with it.
        const PlacementRecord& place = location->GetPosition(actorRow);
        if (location->GetContainer(actorRow) == kNoInstanceHandle && place.IsPlaced())
            location->SetPosition(actorRow, place.x, place.y, place.height, next);
        if (auto* visual = dynamic_cast<CComponent3D*>(actor->GetComponent(kVisualCategory)))
            visual->SetAngle(actorRow, next);
    }

    // Turning steps blend in while much is left to turn and ease out toward the end.
    float gait = 0.5f;
    if (limit > 0.0f)
    {
        const float x = magnitude / limit - 1.0f;
        gait = 0.5f * std::min(x * x * x * x * x + 1.0f, 1.0f);
    }
    if (auto* animation = FindComponentAs<CComponentAnimation>(actor, kAnimationComponentKind))
    {
        static const CName kTurnNames[kAnimationChannelCount] = {CName(u"MoveStand"), CName(u"MoveNormal"),
                                                                 CName(u"MoveNormal"), CName(u"MoveNormal")};
        animation->BlendByValue(actorRow, kTurnNames, gait, step);
    }
}

BehaviorStatus StartLookBehavior(CBehavior& look, CEntity& actor, uint16_t row, uint32_t target)
{
    CComponentActor* component = FindActor(&actor);
    const CHandle keep(look.GetHandle());
    const uint16_t id =
        component != nullptr ? component->FindOrCreateBehavior(row, look, uint64_t(target)) : kNoInstanceId;
    if (id == kNoInstanceId || !keep.IsAlive())
    {
        if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
            return StartStandBehavior(*stand, actor, row, 0.0f, 0);
        return kBehaviorStatusNotPossible;
    }
    if (auto* self = dynamic_cast<CEntityBehaviorLook*>(&look))
        self->SetTargetHandle(id, target);
    return component->RunBehavior(row, look, id, uint64_t(target));
}

uint64_t RouteRequestKey(float, float, float)
{
    return 0;
}

BehaviorStatus StartRouteBehavior(CBehavior&, CEntity&, uint16_t, const CPathPoint&, std::vector<CPathPoint>&, uint32_t)
{
    return kBehaviorStatusNotPossible;
}
