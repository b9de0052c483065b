/*
 * Moves walkers along one leg at a time and draws them in between. A starter picks a speed class,
 * stores the target with SetRequest and runs the instance; Update then drives the step state from
 * setup to arrival. Step adds game minutes to the instance's progress, and each time this reaches
 * 1, AdvanceWalker computes one movement step and saves the position before it. Present blends
 * from that saved position to the current one, so the figure is drawn behind the simulated
 * location. The per-instance arrays share one length and are indexed by behavior instance id,
 * while the location, figure and stamina are indexed by the actor's row.
 */
#include "game/sim/behavior/Move.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/render/instance/Particle.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/MessageLoop.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Weather.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace
{
/// Keeps a unit vector finite for a zero-length step.
constexpr float kMoveEpsilon = 1.0f / 8388608.0f;
constexpr float kMoveTwoPi = 6.2831853f;

/// The emitter's particle instancers and heightmaps, in the order of CEntityBehaviorMove's cache.
enum EMoveEmitterNode : uint32_t
{
    kMoveEmitterSplash = 0,
    kMoveEmitterSnow = 1,
    kMoveEmitterDust = 2,
    kMoveEmitterWater = 3,
    kMoveEmitterTerrain = 4,
};
// Indexed by EMoveEmitterNode, like m_EmitterNodes. A path out of order would still compile but
// link the emitter to the wrong node.
constexpr const char16_t* kMoveEmitterPaths[5] = {
    u"~/Entity/Local/Effect/Particle/Splash/Instancer", u"~/Entity/Local/Effect/Particle/SnowPath/Instancer",
    u"~/Entity/Local/Effect/Particle/Dust/Instancer",   u"~/Entity/Local/Water/Shape/Heightmap",
    u"~/Entity/Local/Terrain/Shape/Heightmap",
};

/// The largest position inside a grid side: the side itself is the first cell off the grid.
float MoveInnerEdge(uint32_t side)
{
    // One remembered side is enough while both sides of the map are equal; a map with unequal
    // sides recomputes on each call. The starting pair, side 0 with edge 0, is already a correct
    // answer.
    static uint32_t lastSide = 0;
    static float lastEdge = 0.0f;
    if (side != lastSide)
    {
        lastSide = side;
        // For a side of 256 this is the float just below 256, which still truncates to cell 255.
        lastEdge = std::nextafter(float(side), 0.0f);
    }
    return lastEdge;
}

/// The difference b - a of two headings, brought into [-pi, pi].
float MoveAngleBetween(float a, float b)
{
    // Takes the short way round: from 3.0 to -3.0 the plain difference is -6.0, and the remainder
    // turns it into about +0.283.
    return std::remainder(b - a, kMoveTwoPi);
}

// The frame step asks these of the same few walker entities thousands of times a frame; a cast
// across the component hierarchy cost more than the step's own arithmetic, so the answers are
// remembered like FindComponentAs does.

CComponentLocationMove* MoveLocationOf(CEntityBase* actor)
{
    if (auto* local = FindComponentAs<CComponentLocationMove>(actor, kLocationKindLocal))
        return local;
    return FindComponentAs<CComponentLocationMove>(actor, kLocationKindRegion);
}

/// The drawn object (the visual category holds one of several kinds).
CComponent3D* MoveVisualOf(CEntityBase& actor)
{
    // The cached cast holds for one entity at a time. Pointers alone could match a new object at a
    // reused address, so the type table generation and the entity's component generation must
    // match too. A failed cast is remembered as null in the same way.
    static const CEntityBase* lastEntity = nullptr;
    static const CComponent* lastComponent = nullptr;
    static uint64_t lastGeneration = ~uint64_t(0);
    static uint64_t lastComponents = ~uint64_t(0);
    static CComponent3D* lastCast = nullptr;
    CComponent* component = actor.GetComponent(kVisualCategory);
    if (component == nullptr)
        return nullptr;
    if (&actor == lastEntity && component == lastComponent && lastGeneration == GetEntityTypeTableGeneration() &&
        lastComponents == actor.GetComponentGeneration())
        return lastCast;
    lastEntity = &actor;
    lastComponent = component;
    lastGeneration = GetEntityTypeTableGeneration();
    lastComponents = actor.GetComponentGeneration();
    lastCast = dynamic_cast<CComponent3D*>(component);
    return lastCast;
}

/// The map as the local map, null for the region map.
CEntityLocal* MoveLocalOf(CEntityMap* map)
{
    static const CEntityMap* lastMap = nullptr;
    static uint64_t lastGeneration = ~uint64_t(0);
    static CEntityLocal* lastCast = nullptr;
    if (map == nullptr)
        return nullptr;
    // Null returns earlier and leaves the cache alone. A region map is remembered with a null
    // result, so asking again costs no cast.
    if (map != lastMap || lastGeneration != GetEntityTypeTableGeneration())
    {
        lastMap = map;
        lastGeneration = GetEntityTypeTableGeneration();
        lastCast = map->GetLocationKind() == kLocationKindLocal ? dynamic_cast<CEntityLocal*>(map) : nullptr;
    }
    return lastCast;
}

/// The rows of a per-instance vector, sized with the entity.
template <class T>
void SizeMoveRows(uint32_t code, std::vector<T>& values, uint32_t limit)
{
    // Other codes leave the rows untouched, so OnEvent can pass every message through here.
    if (code == kGameMessageCreate)
        values.assign(limit, T{});
    else if (code == kGameMessageClear)
        values.clear();
}

/// Points a one-link reference list at a node when it points elsewhere (each change rebuilds the
/// emitter's particle system, so an unchanged link is left alone).
void SetEmitterLink(CPropertyReferenceVector& property, const CHandle& node)
{
    // A node that cannot be resolved leaves the existing link in place rather than emptying it.
    CNode* target = node.As<CNode>();
    if (target == nullptr)
        return;
    const auto& links = property.GetLinks();
    if (links.size() == 1 && links[0].GetTargetNode() == node)
        return;
    // The link is set by path text. The string must stay alive until SetLinkTexts returns, because
    // text points into it.
    const std::u16string path = target->GetPathText();
    const char16_t* text = path.c_str();
    property.SetLinkTexts(&text, 1);
}
} // namespace

// Checks the class again after each lowering, with that class's own threshold. Class 2 with an
// amount of 0.35 fails 0.4, drops to 1, passes 0.3 and stays there; with 0.2 it goes down to 0.
// Without stamina the class comes back unclamped, and SetRequest limits it later.
uint32_t LowerSpeedClassForStamina(uint32_t speedClass, bool hasStamina, float staminaAmount)
{
    if (!hasStamina)
        return speedClass;
    speedClass = std::min<uint32_t>(speedClass, 2);
    // Class 0 is always allowed: a tired walker still walks.
    while (speedClass > 0 && staminaAmount < (speedClass == 2 ? 0.4f : 0.3f))
        --speedClass;
    return speedClass;
}

// ---- Starters -------------------------------------------------------------------------------------

BehaviorStatus StartMoveBehavior(CEntity& actor, uint16_t row, const PlacementRecord& target, uint32_t speedClass)
{
    // The amount compared with the thresholds is level times capacity, so a walker with a small
    // capacity slows down at a higher level than one with a large capacity.
    auto* stamina = FindComponentAs<CComponentStamina>(&actor, kComponentKindStamina);
    speedClass = LowerSpeedClassForStamina(
        speedClass, stamina != nullptr, stamina != nullptr ? stamina->GetLevel(row) * stamina->GetCapacity(row) : 0.0f);
    CComponentActor* component = FindActor(&actor);
    auto* move = FindBehaviorEntity<CEntityBehaviorMove>();
    uint16_t instance = kNoInstanceId;
    if (component != nullptr && move != nullptr)
        instance = component->FindOrCreateBehavior(row, *move, 0);
    // Reached when the actor component or the Move entity is absent, or when no instance could be
    // had. Past this block both pointers are known to be set.
    if (instance == kNoInstanceId)
    {
        auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
        return stand != nullptr ? StartStandBehavior(*stand, actor, row, 0.0f, 0) : kBehaviorStatusNotPossible;
    }
    // The request must be stored before the behavior runs, since Update reads the target and the
    // class from the arrays.
    move->SetRequest(instance, target, speedClass);
    return component->RunBehavior(row, *move, instance, 0);
}

BehaviorStatus StartMoveTowardPoint(CEntity& actor, uint16_t row, F32X2 point, F32X2 from, uint32_t speedClass)
{
    // An exact comparison, so that only identical points end here; a tiny distance still starts a
    // leg.
    if (point.x == from.x && point.y == from.y)
        return kBehaviorStatusDone;
    const float dx = point.x - from.x;
    const float dy = point.y - from.y;
    // The added quarter keeps very short legs from dropping a class too eagerly. With speeds y = 2
    // and z = 4, a leg of 3 gives 0.75 * 3.25 = 2.44: not above 4, so class 2 falls to 1, but
    // above 2, so class 1 stays.
    const float length = std::sqrt(dx * dx + dy * dy) + 0.25f;
    // A short leg is walked slower, so that the last step does not dwarf it.
    if (CComponentLocationMove* location = MoveLocationOf(&actor))
    {
        const F32X4 speeds = location->GetSpeeds(row);
        speedClass = std::min<uint32_t>(speedClass, 2);
        while (speedClass > 0 && 0.75f * length <= (speedClass == 2 ? speeds.z : speeds.y))
            --speedClass;
    }
    PlacementRecord target;
    target.x = point.x;
    target.y = point.y;
    target.height = 0.0f;
    target.angle = HeadingBetween(point, from);
    return StartMoveBehavior(actor, row, target, speedClass);
}

// ---- CEntityBehaviorMove ------------------------------------------------------------------------

CEntityBehaviorMove::CEntityBehaviorMove(const char16_t* name) : CBehavior(name, kMoveCountLimit), m_Effects(this) {}

CEntityBehaviorMove::~CEntityBehaviorMove() = default;

// The base runs first, so on a clear message the rows still exist while it handles its instances.
// The arrays are sized, emptied, written or read after it.
void CEntityBehaviorMove::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The pass below reads the length; it must be this step's.
    if (const float* minutes = GameMessageMinutes(code, payload); minutes != nullptr && code == kGameMessageStep)
        m_StepLength = *minutes;
    // Handling the message in the base may destroy this entity. The handle tells whether the
    // members may still be touched afterwards.
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    SizeMoveRows(code, m_Previous, limit);
    SizeMoveRows(code, m_Targets, limit);
    SizeMoveRows(code, m_Gaits, limit);
    SizeMoveRows(code, m_SpeedClasses, limit);
    SizeMoveRows(code, m_Progress, limit);
    if (code == kGameMessageCreate || code == kGameMessageClear || code == kGameMessageRead)
        m_Effects.OnEvent(code);
    // The read branch takes the arrays in this same order, so a change here must be made there
    // too. The chain stops at the first failed write. Effects are not part of this data;
    // UpdateParticles plays a new one when an instance has none.
    if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector128(*writer, m_Previous) && WriteCompressedVector128(*writer, m_Targets) &&
            WriteCompressedVector64(*writer, m_Gaits) && WriteCompressedVector32(*writer, m_SpeedClasses) &&
            WriteCompressedVector32(*writer, m_Progress);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Previous.assign(limit, PlacementRecord{});
        m_Targets.assign(limit, PlacementRecord{});
        m_Gaits.assign(limit, F32X2{});
        m_SpeedClasses.assign(limit, 0);
        m_Progress.assign(limit, 0.0f);
        // The arrays are only useful together, so one failed read resets all five instead of
        // leaving some rows from the save and others at their defaults.
        if (!ReadCompressedVector128(*reader, m_Previous, limit) ||
            !ReadCompressedVector128(*reader, m_Targets, limit) || !ReadCompressedVector64(*reader, m_Gaits, limit) ||
            !ReadCompressedVector32(*reader, m_SpeedClasses, limit) ||
            !ReadCompressedVector32(*reader, m_Progress, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved moves are damaged", GetPathText().c_str());
            m_Previous.assign(limit, PlacementRecord{});
            m_Targets.assign(limit, PlacementRecord{});
            m_Gaits.assign(limit, F32X2{});
            m_SpeedClasses.assign(limit, 0);
            m_Progress.assign(limit, 0.0f);
            ReportSavedGameReadFailure();
        }
        // Brings the arrays back to one common length. Several methods check the id against one
        // array and then index the others with it.
        m_Previous.resize(limit);
        m_Targets.resize(limit);
        m_Gaits.resize(limit);
        m_SpeedClasses.resize(limit, 0);
        m_Progress.resize(limit, 0.0f);
        // A damaged class or progress would index past the speeds or never step.
        for (uint32_t& speedClass : m_SpeedClasses)
            speedClass = std::min<uint32_t>(speedClass, 2);
        // Written as a negated range test so that NaN fails it as well. The replacement 1 makes
        // the next frame run a movement step.
        for (float& progress : m_Progress)
            if (!(progress >= 0.0f && progress <= 1.0f))
                progress = 1.0f;
    }
}

bool CEntityBehaviorMove::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Done before the base handles the message, while GetActor can still be asked for the walker.
    // The size check covers a message that arrives when the arrays are empty.
    if (code == kInstanceMessageDestroyed && id < m_Previous.size())
    {
        ReleaseEffect(id);
        // The walker stops with its leg.
        const uint32_t actor = GetActor(id);
        CEntity* entity = actor != kNoInstanceHandle ? ResolveInstanceEntity(actor) : nullptr;
        if (CComponentLocationMove* location = MoveLocationOf(entity))
            location->SetMotion(HandleInstanceId(actor), MotionRecord{});
    }
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorMove::GetDebugText(uint16_t id, std::u16string& text)
{
    CBehavior::GetDebugText(id, text);
    const F32X2 gait = GetGait(id);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Speed( s0: %.1f,s1: %.1f )", double(gait.x), double(gait.y));
    // The formatted text is plain ASCII, so widening it character by character is enough.
    for (const char* c = buffer; *c != 0; ++c)
        text += char16_t(*c);
}

// Leaves progress, gait and previous position alone, so an instance already walking bends toward
// the new target at its next movement step. The clamp keeps the class within the three speeds
// AdvanceWalker chooses from.
void CEntityBehaviorMove::SetRequest(uint16_t id, const PlacementRecord& target, uint32_t speedClass)
{
    if (id >= m_Targets.size())
        return;
    m_Targets[id] = target;
    m_SpeedClasses[id] = std::min<uint32_t>(speedClass, 2);
}

// Like the getters below, answers a default value for an id outside the array, for example before
// the create message has sized it.
PlacementRecord CEntityBehaviorMove::GetMoveTarget(uint16_t id) const
{
    return id < m_Targets.size() ? m_Targets[id] : PlacementRecord{};
}

uint32_t CEntityBehaviorMove::GetSpeedClass(uint16_t id) const
{
    return id < m_SpeedClasses.size() ? m_SpeedClasses[id] : 0;
}

PlacementRecord CEntityBehaviorMove::GetPrevious(uint16_t id) const
{
    return id < m_Previous.size() ? m_Previous[id] : PlacementRecord{};
}

F32X2 CEntityBehaviorMove::GetGait(uint16_t id) const
{
    return id < m_Gaits.size() ? m_Gaits[id] : F32X2{};
}

float CEntityBehaviorMove::GetProgress(uint16_t id) const
{
    return id < m_Progress.size() ? m_Progress[id] : 0.0f;
}

// The value is stored unclamped. Step removes at most one whole movement step per call, so callers
// need to stay within 0 to 1.
void CEntityBehaviorMove::SetProgress(uint16_t id, float progress)
{
    if (id < m_Progress.size())
        m_Progress[id] = progress;
}

void CEntityBehaviorMove::ReleaseEffect(uint16_t id)
{
    if (!m_Effects.Get(id).IsNull())
        m_Effects.Release(id);
}

// Runs the state machine until a state returns, so setup and the first arrival test happen in one
// call. It does not move the walker: Step and Advance do that, and Update judges the result.
BehaviorStatus CEntityBehaviorMove::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = MoveLocationOf(actor);
    // Nobody to move, or nothing to move it by: the leg cannot be walked.
    if (actor == nullptr || location == nullptr || id >= m_Targets.size())
        return kBehaviorStatusNotPossible;
    for (;;)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            // Drops any speed left from an earlier leg. From a standstill AdvanceWalker turns the
            // walker toward a distant target before it lets it walk.
            location->SetMotion(actorRow, MotionRecord{});
            m_Gaits[id] = F32X2{0.0f, 0.0f};
            // The first frame runs a movement step at once.
            m_Progress[id] = 1.0f;
            // Gives the arrival test a valid position before any movement step has run. A walker
            // that already stands at its target therefore finishes in this same call.
            m_Previous[id] = location->GetPosition(actorRow);
            SetStepState(id, kBehaviorStepEnable);
            break;
        case kBehaviorStepEnable:
            AddActive(id);
            SetStepState(id, kBehaviorStepEnabled);
            break;
        case kBehaviorStepEnabled:
        {
            // Tests the position before the last movement step, not the current one. The leg thus
            // ends only after the drawn figure has had a step's time to catch up.
            const PlacementRecord& previous = m_Previous[id];
            const PlacementRecord& target = m_Targets[id];
            const float dx = target.x - previous.x;
            const float dy = target.y - previous.y;
            // Distance alone is not enough: from x = 4.95 to x = 5.05 is only 0.1, but the walker
            // is still in the neighboring cell.
            const bool sameCell =
                std::trunc(previous.x) == std::trunc(target.x) && std::trunc(previous.y) == std::trunc(target.y);
            // An angle of FLT_MAX means that the leg may end with any heading.
            const bool facing = target.angle == FLT_MAX ||
                                std::fabs(MoveAngleBetween(previous.angle, target.angle)) <= kMoveHeadingTolerance;
            if (dx * dx + dy * dy <= kMoveArrivalDistanceSq && sameCell && facing)
            {
                SetStepState(id, kBehaviorStepDisable);
                break;
            }
            // Walking tires: once per update, a full load doubling it.
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
            {
                // The cost grows with the square of the class plus one: class 0 takes 1/960, class
                // 2 takes 9/960, and a full load makes the latter 18/960.
                const float steps = float(m_SpeedClasses[id] + 1);
                const float load = GetCarriedLoadFraction(*actor, actorRow);
                stamina->Consume(actorRow, steps * steps / 960.0f * (1.0f + load));
            }
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepDisable:
            SetStepState(id, kBehaviorStepDone);
            RemoveActive(id);
            return kBehaviorStatusDone;
        case kBehaviorStepDone:
            return kBehaviorStatusDone;
        // Covers the states not listed above, among them the cancel state, which Step plays out.
        default:
            return kBehaviorStatusFailed;
        }
    }
}

bool CEntityBehaviorMove::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // The walker stops where it is seen, not where its last movement step put it.
    CComponentLocationMove* location = MoveLocationOf(actor);
    if (location != nullptr && location->IsOnMap(actorRow))
    {
        // The location is usually ahead of the figure. With progress 0.25 between x = 10 and x =
        // 12 the figure stands at 10.5, and the location is set back to that. Without a visual
        // component the location's own position is kept.
        PlacementRecord seen = location->GetPosition(actorRow);
        if (CComponent3D* visual = actor != nullptr ? MoveVisualOf(*actor) : nullptr)
            seen = visual->GetPosition(actorRow);
        location->SetPosition(actorRow, seen.x, seen.y, seen.height, seen.angle);
    }
    RemoveActive(id);
    return true;
}

// For callers that have only the instance id. Step already holds the location and calls
// AdvanceWalker directly. False also covers a walker that could not be found, so it does not prove
// that a step was made.
bool CEntityBehaviorMove::Advance(uint16_t id)
{
    const uint32_t actor = GetActor(id);
    CEntity* entity = actor != kNoInstanceHandle ? ResolveInstanceEntity(actor) : nullptr;
    CComponentLocationMove* location = MoveLocationOf(entity);
    const uint16_t row = HandleInstanceId(actor);
    if (location == nullptr || id >= m_Targets.size() || !entity->IsInstanceLive(row))
        return false;
    return AdvanceWalker(id, *location, row);
}

bool CEntityBehaviorMove::AdvanceWalker(uint16_t id, CComponentLocationMove& walker, uint16_t row)
{
    CComponentLocationMove* location = &walker;
    // Leaves before anything is written, so previous position, gait and motion stay as they were.
    if (location->GetContainer(row) != kNoInstanceHandle)
        return true;
    const PlacementRecord p = location->GetPosition(row);
    // Must be saved before SetPosition below, because Present blends from this record to the new
    // position.
    m_Previous[id] = p;
    const F32X4 speeds = location->GetSpeeds(row);
    const float turnLimit = speeds.w;
    const PlacementRecord& t = m_Targets[id];
    const float theta = p.angle;
    // A heading points opposite to the direction of travel: at heading 0 the walker faces negative
    // x.
    const float fx = -std::cos(theta);
    const float fy = -std::sin(theta);
    const float dx = t.x - p.x;
    const float dy = t.y - p.y;
    const float distanceSq = dx * dx + dy * dy;
    const float distance = std::sqrt(distanceSq);
    const float ux = dx / (distance + kMoveEpsilon);
    const float uy = dy / (distance + kMoveEpsilon);
    const MotionRecord before = location->GetMotion(row);
    const bool wasMoving = before.speed != 0.0f;
    float c = before.speed;
    float tau = 0.0f;
    float heading = theta;
    float dirX = 0.0f;
    float dirY = 0.0f;
    if (distanceSq > kMoveNearDistanceSq)
    {
        // The signed angle from the facing to the target direction, from their cross and dot
        // products. Facing (1, 0) with the target toward (0, 1) gives +pi/2.
        const float alpha = std::atan2(fx * uy - fy * ux, fx * ux + fy * uy);
        if (std::fabs(alpha) > kMoveHeadingTolerance)
        {
            // With a turn limit of 0.5 and alpha at pi/2, tau is 0.5. The step then follows the
            // facing rotated by tau, so a moving walker takes a curve instead of sliding sideways.
            tau = std::copysign(std::min(turnLimit, std::fabs(alpha)), alpha);
            heading = theta + tau;
            const float ct = std::cos(tau);
            const float st = std::sin(tau);
            dirX = fx * ct - fy * st;
            dirY = fx * st + fy * ct;
        }
        else
        {
            dirX = ux;
            dirY = uy;
        }
        // A walker already moving keeps moving while it turns; a standing one turns on the spot
        // until the target is within the heading tolerance.
        if (c != 0.0f || tau == 0.0f)
        {
            const uint32_t speedClass = m_SpeedClasses[id];
            // The tread cell then scales this by 1 to 1.25 as it falls from 1 to 0: a speed of 4
            // becomes 5 on a cell of 0.
            float wanted = speedClass == 0 ? speeds.x : speedClass == 1 ? speeds.y : speeds.z;
            // Trodden ground is quicker to walk on.
            if (CEntityLocal* local = MoveLocalOf(location->GetMap()))
                if (local->IsOnGrid(int32_t(p.x), int32_t(p.y)))
                    wanted *= 1.0f + 0.25f * (1.0f - local->GetMaskTread().GetCell(int32_t(p.x), int32_t(p.y)));
            // Speeding up slows as the walker gets faster: a standing one gains 2, one at speed 1
            // gains 1, one at speed 3 gains 0.5. Slowing from 6 to a wanted 4 gives max(-0.4, 4) =
            // 4, reached in a single step.
            if (c < wanted)
                c = std::min(c + 2.0f / (c + 1.0f), wanted);
            else if (c > wanted)
                c = std::max(0.1f * c - 1.0f, wanted);
            // A step is no longer than the remaining distance, so a walker heading straight at its
            // target does not overshoot it.
            c = std::min(c, distance);
        }
        else
            c = 0.0f;
    }
    else
    {
        if (distance > 0.0f)
        {
            dirX = ux;
            dirY = uy;
        }
        // Close to the target, movement and turning are separate: the walker goes straight at the
        // point whatever its heading, at no more than the slowest speed, and turns toward the
        // target's angle. With FLT_MAX it keeps its heading.
        c = std::min(speeds.x, distance);
        if (t.angle != FLT_MAX)
        {
            const float angle = MoveAngleBetween(theta, t.angle);
            tau = std::copysign(std::min(turnLimit, std::fabs(angle)), angle);
            heading = theta + tau;
        }
    }
    float x = p.x + c * dirX;
    float y = p.y + c * dirY;
    if (CEntityMap* map = location->GetMap())
    {
        // The clamp keeps the truncated position on a valid cell, which the surface height and the
        // next step's lookups use.
        const float sideX = MoveInnerEdge(map->GetMapBounds().sideX);
        const float sideY = MoveInnerEdge(map->GetMapBounds().sideY);
        x = std::clamp(x, 0.0f, sideX);
        y = std::clamp(y, 0.0f, sideY);
    }
    const float height = location->GetSurfaceHeight(row, x, y);
    location->SetPosition(row, x, y, height, heading);
    // Setting the position can end this instance, so its rows must not be written before this
    // check.
    if (!IsInstanceLive(id))
        return false;

    F32X2& gait = m_Gaits[id];
    // The end of the last step's blend becomes the start of the next, which keeps the gait
    // continuous across steps.
    gait.x = gait.y;
    const float s0 = speeds.x, s1 = speeds.y, s2 = speeds.z;
    // Maps speed onto the gait scale piece by piece. With speeds 1, 2 and 4, a step of 0.5 gives
    // gait 0.5, 1.5 gives 1.5 and 3 gives 2.5. The comparisons also ensure that each divisor is
    // positive.
    if (c > s0)
    {
        if (c <= s1)
            gait.y = (c - s0) / (s1 - s0) + 1.0f;
        else if (c <= s2)
            gait.y = (c - s1) / (s2 - s1) + 2.0f;
    }
    else if (c > 0.0f)
        gait.y = std::min(c / s0, 1.0f);
    else
    {
        // A gait for turning on the spot, so that the feet move: a turn of 0.2 gives 0.35, and a
        // turn of 0.5 would give 0.725 but is capped at 0.6.
        const float q = std::min(0.1f + 1.25f * std::fabs(tau), 0.6f);
        if (wasMoving)
        {
            // A walker that has just stopped blends down to standing, starting from the turning
            // gait or from half of its former one.
            gait.y = 0.0f;
            gait.x = std::fabs(tau) > 0.01f ? q : 0.5f * gait.x;
        }
        else
            gait.y = std::fabs(tau) > 0.01f ? q : 0.0f;
    }
    // The stored speed is what the next step accelerates from, and Present reads it to choose how
    // fast the figure turns. The turn is raised with the gait: 0.2 at gait 2 is stored as 0.4.
    location->SetMotion(row, MotionRecord{dirX, dirY, c, tau * (1.0f + 0.5f * gait.y)});
    return false;
}

void CEntityBehaviorMove::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || id >= m_Progress.size())
        return;
    // A guard, not a counted handle: this runs for every walker in every frame.
    CEntityLoopGuard keep(this);
    if (GetStepState(id) == kBehaviorStepCancel)
    {
        // The running animation plays out before the actor is free again.
        auto* animation = FindComponentAs<CComponentAnimation>(actor, kAnimationComponentKind);
        // An actor without an animation component has nothing to play out and is freed at once.
        if (animation == nullptr || animation->AdvanceClamped(actorRow, m_StepLength) >= 1.0f)
        {
            SetStepState(id, kBehaviorStepDone);
            RemoveActive(id);
            RethinkActor(id);
        }
        return;
    }
    if (GetStepState(id) != kBehaviorStepEnabled)
        return;
    CComponentLocationMove* location = MoveLocationOf(actor);
    // The cap allows one movement step per call at most: time beyond one minute is dropped, not
    // caught up. Progress 0.8 plus 0.3 runs a step and leaves 0.1. Starting at 1 or less, the
    // remainder is again 1 or less.
    m_Progress[id] += std::min(m_StepLength, 1.0f);
    if (m_Progress[id] >= 1.0f)
    {
        m_Progress[id] -= 1.0f;
        const bool contained =
            location != nullptr && actor->IsInstanceLive(actorRow) && AdvanceWalker(id, *location, actorRow);
        // The movement step may have removed this entity, the instance or the walker. The guard is
        // tested first, because the next check already uses a member of this object.
        if (!keep.alive || !IsInstanceLive(id) || !actor->IsInstanceLive(actorRow))
            return;
        // A walker inside a container leaves the active set and is not drawn by this pass.
        if (contained)
        {
            RemoveActive(id);
            return;
        }
        // The step may have changed the walker's components.
        location = MoveLocationOf(actor);
    }
    if (location != nullptr)
        Present(id, *actor, actorRow, *location);
}

void CEntityBehaviorMove::Present(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentLocationMove& location)
{
    // The weight of the current position: 0 shows the previous one, 1 the current one. Position
    // and gait share it, so the animation keeps pace with the movement.
    const float w = m_Progress[id];
    const PlacementRecord& previous = m_Previous[id];
    const PlacementRecord current = location.GetPosition(actorRow);
    const F32X2 gaitPair = m_Gaits[id];
    const float gait = (1.0f - w) * gaitPair.x + w * gaitPair.y;
    const float x = (1.0f - w) * previous.x + w * current.x;
    const float y = (1.0f - w) * previous.y + w * current.y;

    // Entities that walk without a figure or a skeleton (tests, invisible walkers) skip those.
    CComponent3D* visual = MoveVisualOf(actor);
    if (visual != nullptr && visual->HasVisual(actorRow))
    {
        // A walker turns ahead of its steps; a standing one turns within two thirds of a step.
        const float blend = location.GetMotion(actorRow).speed != 0.0f ? (gait - 4.0f) * w : -1.5f * w;
        // The heading's own weight, limited to 1 so the figure does not turn past the current
        // heading. At gait 1 it is three times the progress and the turn ends at one third of the
        // step; at gait 2 it ends at one half.
        const float X = blend > -1.0f ? -blend : 1.0f;
        PlacementRecord shown;
        shown.x = x;
        shown.y = y;
        shown.angle = (1.0f - X) * previous.angle + X * current.angle;
        // Asked for at the drawn point instead of blended, so the figure follows the ground
        // between the two positions.
        shown.height = location.GetSurfaceHeight(actorRow, x, y);
        visual->SetTransform(actorRow, shown);
    }
    if (auto* animation = FindComponentAs<CComponentAnimation>(&actor, kAnimationComponentKind))
    {
        // Built once for all walkers. The order is that of the whole gait values AdvanceWalker
        // produces, so it must not change on its own.
        static const CName names[kAnimationChannelCount] = {CName(kMoveGaitNames[0]), CName(kMoveGaitNames[1]),
                                                            CName(kMoveGaitNames[2]), CName(kMoveGaitNames[3])};
        animation->BlendByValue(actorRow, names, gait, m_StepLength);
    }
    UpdateParticles(id, actor, actorRow, location, x, y, gait);
}

void CEntityBehaviorMove::UpdateParticles(uint16_t id, CEntity& actor, uint16_t actorRow,
                                          CComponentLocationMove& location, float x, float y, float gait)
{
    auto* effect = FindComponentAs<CComponentEffect>(&actor, kComponentKindEffect);
    if (effect == nullptr)
        return;
    // A standing walker gives its effect back; the next movement starts a new one.
    if (gait < 0.01f)
    {
        ReleaseEffect(id);
        return;
    }
    // True both when no effect was set and when the held node is gone, so a vanished effect is
    // played again.
    if (m_Effects.Get(id).As<CNode>() == nullptr)
        m_Effects.Set(id, effect->PlayEffect(actorRow, CName(u"Move"), false, kSelectionRandom));
    CNode* node = m_Effects.Get(id).As<CNode>();
    auto* emitter = node != nullptr
                        ? dynamic_cast<CTxParticleEmitter*>(FindChildResolved(node, CName(u"Emitter")).As<CNode>())
                        : nullptr;
    CEntityLocal* local = MoveLocalOf(location.GetMap());
    if (emitter == nullptr || local == nullptr)
        return;
    // The cache is shared by all instances of this entity. A node that no longer resolves is
    // looked up again, starting from the current emitter.
    for (uint32_t i = 0; i < 5; ++i)
        if (m_EmitterNodes[i].As<CNode>() == nullptr)
            m_EmitterNodes[i] = FindNodeFrom(CName(kMoveEmitterPaths[i]), true, emitter->GetHandle());
    const int32_t col = int32_t(x);
    const int32_t row = int32_t(y);
    // Positive is water above the ground, negative is ground above the water. Off the grid, -1
    // counts as dry.
    const float depth = local->IsOnGrid(col, row) ? local->GetWaterDepth(col, row) : -1.0f;
    CComponentWeatherLocal& weather = local->GetWeather();
    const F32X2 cover = weather.PrecipitationCoverProperty().Get();
    // A value of -1 means that no ground effect was chosen and the emitter's link stays as it is.
    int32_t system = -1;
    int32_t heightmap = -1;
    float frequency = 0.0f;
    float scale = 1.0f;
    // The order matters. Snow is tested before the empty wet-ground branch, so it still applies
    // between -0.3 and -0.15, where dust does not. In water of depth 0.2 at gait 2 the frequency
    // is 15 and the scale 3.
    if (depth >= 0.01f)
    {
        system = kMoveEmitterSplash;
        heightmap = kMoveEmitterWater;
        frequency = gait * 7.5f;
        scale = (depth + 1.0f) * 2.5f;
    }
    else if (depth < -0.15f && cover.y > 0.3f)
    {
        system = kMoveEmitterSnow;
        heightmap = kMoveEmitterTerrain;
        frequency = gait * 10.0f;
        scale = 0.75f + 0.25f * DrawGameRandom();
    }
    else if (depth >= -0.3f)
    {}
    else if (cover.x < 0.1f && weather.PrecipitationProperty().Get() < 0.25f &&
             weather.HumidityProperty().Get() < 0.5f && local->GetOccupant(kOccupancyObjects, col, row) == kFreeCell)
    {
        // Dust needs ground well above the water, little snow or rain cover, dry weather and a
        // cell free of objects.
        system = kMoveEmitterDust;
        heightmap = kMoveEmitterTerrain;
        frequency = 2.0f * gait;
        scale = 0.75f;
    }
    // Bigger walkers stir up bigger particles; the height factor is left out for an actor without
    // that attribute.
    scale *= location.GetRadius(actorRow);
    if (auto* height = dynamic_cast<CComponentAttribute*>(actor.GetComponentOfKind(kComponentKindHeight)))
        scale *= height->GetEffectiveValue(actorRow);
    if (system >= 0)
        SetEmitterLink(emitter->ParticleSystemProperty(), m_EmitterNodes[system]);
    if (heightmap >= 0)
        SetEmitterLink(emitter->HeightmapProperty(), m_EmitterNodes[heightmap]);
    // Set on every pass, also when no ground effect fits. The frequency is then 0 while the effect
    // stays held, ready for the next suitable cell.
    emitter->FrequencyProperty().Set(frequency);
    emitter->ParticleScaleProperty().Set(scale);
}
