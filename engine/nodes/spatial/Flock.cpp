/*
 * Simulates a flock in fixed time steps, driven by a linked time node. Each update adds the time
 * delta to an accumulator, gathers the enabled agents and targets that link to the flock, and lets
 * every agent steer by its neighbours and targets once per step. An agent's new heading goes into
 * its own property and its new pose into the global matrix of its parent transform. The steering
 * terms stay in the agent, where the debug drawing reads them later. Listeners run in the middle
 * of a step, so members are held by handle and resolved again before use.
 */
#include "engine/nodes/spatial/Flock.h"

#include "engine/core/NodeType.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/TxMath.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{
constexpr uint32_t kFlockSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Farther than any target an agent is placed on by a skip.
constexpr float kSkipSearchDistance = 10000000.0f;

const char16_t* const kOrientationOptions[] = {u"None", u"XY", u"Y", nullptr};

FlockDebugDrawHook g_DebugDrawHook = nullptr;

/// The member types are looked up once; a handle that died with its registry is looked up again.
const CObject* MemberType(CHandle& cache, const char16_t* name)
{
    // Refreshing the caller's cache in place makes later calls skip the lookup by name while the
    // type lives.
    if (!cache.IsAlive())
        cache = FindNodeType(CName(name));
    return cache.Get();
}

const CObject* AgentType()
{
    static CHandle cache;
    return MemberType(cache, u"Flock:Agent");
}

const CObject* TargetType()
{
    static CHandle cache;
    return MemberType(cache, u"Flock:Target");
}

F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x - b.x, a.y - b.y, a.z - b.z};
}

F32X3 Add(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x + b.x, a.y + b.y, a.z + b.z};
}

F32X3 Scale(const F32X3& a, float s)
{
    return F32X3{a.x * s, a.y * s, a.z * s};
}

float FlockLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

/// v / (|v| + epsilon): a zero vector stays zero.
F32X3 Normalise(const F32X3& v)
{
    const float length = FlockLength(v) + FLT_EPSILON;
    return F32X3{v.x / length, v.y / length, v.z / length};
}

bool OnFlockSkipToTarget(CEventPayload*, void* userData)
{
    // The event property removes its handler record with the node, so a named node is alive.
    if (userData == nullptr)
        return false;
    // Casting back from void is valid only if the pointer was stored as a CObject; the dynamic
    // cast then rejects objects that are not a flock.
    CFlock* flock = dynamic_cast<CFlock*>(static_cast<CObject*>(userData));
    if (flock == nullptr)
        return false;
    flock->RequestSkipToTarget();
    return true;
}
} // namespace

// ---- CFlock -------------------------------------------------------------------------------------

CFlock::CFlock(const char16_t* name)
    : CNode(name), m_TimeProperty(this),
      m_FlockObstacleProperty(u"FlockObstacle", u"", u"Set:Physics", kFlockSavedFlags, 0),
      m_FlockPerceptionProperty(u"FlockPerception", -FLT_MAX, FLT_MAX, 1.0f, kFlockSavedFlags),
      m_FlockAlignmentProperty(u"FlockAlignment", 0.0f, 1.0f, 0.5f, kFlockSavedFlags),
      m_FlockCohesionProperty(u"FlockCohesion", 0.0f, 1.0f, 0.5f, kFlockSavedFlags),
      m_FlockSeparationProperty(u"FlockSeparation", 0.0f, 1.0f, 0.5f, kFlockSavedFlags),
      m_FlockTargetProperty(u"FlockTarget", 0.0f, 1.0f, 0.5f, kFlockSavedFlags),
      m_FlockVelocityProperty(u"FlockVelocity", -FLT_MAX, FLT_MAX, 1.0f, kFlockSavedFlags),
      m_FlockAgilityProperty(u"FlockAgility", 0.0f, 1.0f, 0.5f, kFlockSavedFlags),
      m_FlockOrientationProperty(u"FlockOrientation", kOrientationXY, kOrientationOptions, kFlockSavedFlags),
      m_FlockRatioProperty(u"FlockRatio", -FLT_MAX, FLT_MAX, 1.0f, kFlockSavedFlags),
      m_FlockSkipToTargetProperty(u"FlockSkipToTarget", u"Flock:SkipToTarget", &OnFlockSkipToTarget)
{
    AddProperties({&m_TimeProperty, &m_FlockObstacleProperty, &m_FlockPerceptionProperty, &m_FlockAlignmentProperty,
                   &m_FlockCohesionProperty, &m_FlockSeparationProperty, &m_FlockTargetProperty,
                   &m_FlockVelocityProperty, &m_FlockAgilityProperty, &m_FlockOrientationProperty,
                   &m_FlockRatioProperty, &m_FlockSkipToTargetProperty});
}

CFlock::~CFlock()
{
    RemovePropertiesDownTo(&m_TimeProperty);
}

// Turns elapsed time into whole steps and carries the rest over to the next call, so the
// simulation runs at its own rate and not at the frame rate.
void CFlock::Update()
{
    // Paused flocks hold; their accumulator keeps the time not yet simulated.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    m_TimeProperty.Pull();
    const CTime* time = dynamic_cast<const CTime*>(m_TimeProperty.GetTargetNode().Get());
    if (time == nullptr)
        return;
    const float delta = time->GetDeltaF32();
    // A time base running backwards (negative Scale) cannot be simulated; nor can a NaN delta,
    // which would poison the accumulator for good.
    if (!(delta > 0.0f) || !std::isfinite(delta))
        return;
    // With 1.9 steps' worth of time gathered nothing runs yet; with 2.6, two steps run and 0.6 of
    // a step stays for the next update.
    m_Accumulator += delta;
    // Counted in double: a huge time Scale would overflow an integer count.
    const double whole = std::floor(static_cast<double>(m_Accumulator) * kStepsPerSecond);
    // Steps go at least two at a time, so a single leftover step waits for the next frame.
    if (whole <= 1.0)
        return;
    int64_t steps = static_cast<int64_t>(kMaxStepsPerUpdate);
    if (whole > static_cast<double>(kMaxStepsPerUpdate))
    {
        // Each step costs a pass over every pair of members: a time base far faster than the frame
        // would hang it. The time beyond the last step is dropped, not carried on.
        m_Accumulator = 0.0f;
    }
    else
    {
        // The cast is in range here, because whole is at most kMaxStepsPerUpdate.
        steps = static_cast<int64_t>(whole);
        m_Accumulator -= static_cast<float>(steps) * kStepSeconds;
    }

    const uint32_t orientation = m_FlockOrientationProperty.GetIndex();
    std::vector<CMember> members;
    // Gathered once for all steps of this update, so a member that links or is enabled meanwhile
    // joins at the next update. Destroyed members are noticed through their handles.
    CollectMembers(members);
    const CHandle self(GetHandle());
    for (int64_t step = 0; step < steps; ++step)
    {
        // Agents move one after another, not all at once: an agent late in the list already sees
        // the new positions of those before it, so the outcome depends on the order of the links.
        for (size_t i = 0; i < members.size(); ++i)
        {
            if (members[i].isAgent)
                StepAgent(members, i, orientation);
            // A listener of a moved transform may have destroyed the flock itself.
            if (!self.IsAlive())
                return;
        }
    }
    // Cleared only after steps have run. A request made while the flock is paused, or in a frame
    // too short for two steps, therefore waits, and all steps of one update see the same request.
    m_SkipRequested = false;
}

void CFlock::CollectMembers(std::vector<CMember>& members)
{
    const CObject* agentType = AgentType();
    const CObject* targetType = TargetType();
    // Members point to the flock and not the other way round, so the walk goes from each incoming
    // link to the property that holds it and on to the node owning that property.
    for (CPropertyLink* link : GetIncomingLinks())
    {
        if (link == nullptr)
            continue;
        const CProperty* holder = link->GetHolder().As<CProperty>();
        CNode* node = holder != nullptr ? holder->GetOwnerNode() : nullptr;
        if (node == nullptr || node->GetStateGlobalIndex() != kStateEnabled)
            continue;
        // The type is compared for identity with the two member types, and the static cast to
        // CFlockMember below relies on this test.
        const CObject* type = node->GetTypeHandle().Get();
        const bool isAgent = type != nullptr && type == agentType;
        if (type == nullptr || (!isAgent && type != targetType))
            continue;
        CTx* transform = static_cast<CFlockMember*>(node)->GetTransform();
        if (transform == nullptr)
            continue;
        members.push_back(CMember{node->GetHandle(), transform->GetHandle(), isAgent});
    }
}

// Moves one agent by one step: it sums the influences of the other members, blends them into a
// steering direction, turns the heading toward it and advances the transform. The order matters,
// since the position comes from the new heading and the orientation from the new position.
void CFlock::StepAgent(const std::vector<CMember>& members, size_t self, uint32_t orientation)
{
    // Listeners run by an earlier agent's step may have destroyed either object, so both are
    // resolved again.
    CFlockAgent* agent = members[self].node.As<CFlockAgent>();
    CTx* tx = members[self].transform.As<CTx>();
    if (agent == nullptr || tx == nullptr)
        return;
    const F32X3 zero{0.0f, 0.0f, 0.0f};
    // Reset first, so an agent without neighbours or targets ends with zero terms rather than
    // those of the previous step.
    agent->m_Alignment = zero;
    agent->m_NeighbourCentre = zero;
    agent->m_Cohesion = zero;
    agent->m_Separation = zero;
    agent->m_Target = zero;
    uint32_t targetsInReach = 0;
    uint32_t neighbours = 0;
    float nearest = kSkipSearchDistance;
    bool skipFound = false;
    F32X3 skipPosition = zero;

    const F32X3 p = tx->PositionGlobalProperty().Get();
    for (size_t j = 0; j < members.size(); ++j)
    {
        if (j == self)
            continue;
        CNode* other = members[j].node.As<CNode>();
        CTx* otherTx = members[j].transform.As<CTx>();
        if (other == nullptr || otherTx == nullptr)
            continue;
        const F32X3 q = otherTx->PositionGlobalProperty().Get();
        const F32X3 d = Sub(q, p);
        const float dist = FlockLength(d);
        // The skip goes to the nearest target whatever its reach. A target the agent already
        // stands on is the nearest: passing it over would carry the agent on to the next target
        // in every further step of the skip.
        if (m_SkipRequested && !members[j].isAgent && dist < nearest)
        {
            nearest = dist;
            skipPosition = q;
            skipFound = true;
        }
        // The sums below divide by dist. Written as a negation, the test also drops a NaN
        // distance; members at the very same spot have no effect on each other.
        if (!(dist > 0.0f))
            continue;
        if (!members[j].isAgent)
        {
            CFlockTarget* target = static_cast<CFlockTarget*>(other);
            const float reach = target->DistanceProperty().Get();
            // A reach of 0 means unlimited. With a reach of 5, a target at distance 5 is already
            // out.
            if (reach != 0.0f && dist >= reach)
                continue;
            ++targetsInReach;
            // Each target pulls with its strength divided by the distance: strength 2 at distance
            // 4 adds a vector of length 0.5 toward it. A negative strength pushes away.
            const float inverse = target->GetStrength() / dist;
            const float unit = dist + FLT_EPSILON;
            agent->m_Target = Add(agent->m_Target, F32X3{d.x / unit * inverse, d.y / unit * inverse, d.z / unit * inverse});
        }
        else
        {
            // A perception of zero or less leaves the agent without neighbours, since dist is
            // positive here.
            if (dist >= m_FlockPerceptionProperty.Get())
                continue;
            ++neighbours;
            // Separation adds a plain unit vector away from each neighbour, while alignment
            // weights each heading by 1 / dist, so a neighbour at distance 4 counts a quarter as
            // much as one at distance 1.
            agent->m_Separation = Add(agent->m_Separation, F32X3{-d.x / dist, -d.y / dist, -d.z / dist});
            const F32X3& heading = static_cast<CFlockAgent*>(other)->FlockVelocityProperty().GetStored();
            agent->m_Alignment = Add(agent->m_Alignment, F32X3{heading.x / dist, heading.y / dist, heading.z / dist});
            agent->m_NeighbourCentre = Add(agent->m_NeighbourCentre, q);
        }
    }
    // After this only the direction matters. How many targets there are and how strong they are
    // shift the direction but do not lengthen the term.
    if (targetsInReach > 0)
        agent->m_Target = Normalise(agent->m_Target);
    if (neighbours > 0)
    {
        const float count = static_cast<float>(neighbours);
        agent->m_Alignment = Normalise(Scale(agent->m_Alignment, 1.0f / count));
        agent->m_NeighbourCentre = F32X3{agent->m_NeighbourCentre.x / count, agent->m_NeighbourCentre.y / count,
                                         agent->m_NeighbourCentre.z / count};
        // The centre is an average of global positions; cohesion is the direction from the agent
        // to it, and zero when the agent stands on it.
        agent->m_Cohesion = Normalise(Sub(agent->m_NeighbourCentre, p));
        agent->m_Separation = Normalise(agent->m_Separation);
    }
    // The weights are applied after normalising, so each term is about as long as its weight,
    // whatever the number of neighbours.
    agent->m_Cohesion = Scale(agent->m_Cohesion, m_FlockCohesionProperty.GetStored());
    agent->m_Alignment = Scale(agent->m_Alignment, m_FlockAlignmentProperty.GetStored());
    agent->m_Separation = Scale(agent->m_Separation, m_FlockSeparationProperty.GetStored());
    agent->m_Target = Scale(agent->m_Target, m_FlockTargetProperty.GetStored());
    // The sum is normalised as well, so the weights work relative to each other: halving all four
    // leaves the steering practically unchanged.
    const F32X3 steering =
        Normalise(Add(Add(agent->m_Target, agent->m_Separation), Add(agent->m_Cohesion, agent->m_Alignment)));

    const float agility = m_FlockAgilityProperty.GetStored();
    CPropertyF32X3& headingProperty = agent->FlockVelocityProperty();
    F32X3& heading = headingProperty.GetStored();
    // Agility is the share of the new direction. With 0.25, heading (1, 0, 0) and steering (0, 0,
    // 1) blend to (0.75, 0, 0.25), normalised to about (0.95, 0, 0.32). At 0 the heading keeps its
    // direction, at 1 it follows the steering at once.
    heading = Normalise(Add(Scale(steering, agility), Scale(heading, 1.0f - agility)));
    // Taken before the notification, whose listeners may destroy the agent or its transform.
    const CHandle keepAgent(agent->GetHandle());
    const CHandle keepTx(tx->GetHandle());
    headingProperty.NotifyChanged();
    if (!keepAgent.IsAlive() || !keepTx.IsAlive())
        return;

    // Read again from the property, because a listener may have changed the heading.
    const F32X3 newHeading = agent->FlockVelocityProperty().GetStored();
    const F32X3 newPos = Add(p, Scale(newHeading, m_FlockVelocityProperty.GetStored() * kStepSeconds));

    // Starting from a copy of the current pose keeps the old rotation when the orientation option
    // is None.
    const F32X4X4 eye = tx->TxGlobalProperty().Get();
    F32X4X4 global = eye;
    if (orientation == kOrientationXY || orientation == kOrientationY)
    {
        F32X4X4 toward = IdentityMatrix4x4();
        toward.m[12] = newPos.x;
        toward.m[13] = newPos.y;
        toward.m[14] = newPos.z;
        // A zero motion leaves the identity rotation, as the look-at operations define.
        if (orientation == kOrientationXY)
            LookAtRotation(global, eye, toward);
        else
            LookAtRotationY(global, eye, toward);
    }
    // An agent with no target in the whole flock has nowhere to skip to and steps normally.
    const F32X3 place = (m_SkipRequested && skipFound) ? skipPosition : newPos;
    // Written last, so the position holds whatever the look rotation did to this row. On a skip
    // the agent lands on the target but still faces along its normal step.
    global.m[12] = place.x;
    global.m[13] = place.y;
    global.m[14] = place.z;
    CPropertyF32X4X4& txGlobal = tx->TxGlobalProperty();
    // A matrix left dirty would be recomputed when next read, and the pose written here would be
    // lost.
    txGlobal.ClearFlags(PropertyFlagDirty);
    txGlobal.GetStored() = global;
    // This comes last because listeners may destroy the agent or the flock; Update tests its own
    // handle right after the call.
    txGlobal.NotifyChanged();
}

// ---- CFlockMember -------------------------------------------------------------------------------

CFlockMember::CFlockMember(const char16_t* name)
    : CTxAttachedNode(name, 0), m_FlockProperty(u"Flock", u"", u"Flock", kFlockSavedFlags, 0)
{
    AddProperty(&m_FlockProperty);
}

CFlockMember::~CFlockMember()
{
    RemovePropertiesDownTo(&m_FlockProperty);
}

CTx* CFlockMember::GetTransform() const
{
    return dynamic_cast<CTx*>(m_ParentProperty.GetTargetNode().Get());
}

// ---- CFlockAgent --------------------------------------------------------------------------------

namespace
{
CFlockDebugDrawing& DebugDrawing()
{
    // One drawing serves all agents, so its contents are those of the agent drawn last.
    static CFlockDebugDrawing drawing;
    return drawing;
}
} // namespace

void SetFlockDebugDrawHook(FlockDebugDrawHook hook)
{
    // With a null hook the drawing is still built and can be read through GetDebugDrawing; it is
    // just not sent on.
    g_DebugDrawHook = hook;
}

CFlockAgent::CFlockAgent(const char16_t* name)
    : CFlockMember(name),
      m_FlockVelocityProperty(u"FlockVelocity", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, PropertyFlagCopied)
{
    AddProperty(&m_FlockVelocityProperty);
}

CFlockAgent::~CFlockAgent()
{
    RemovePropertiesDownTo(&m_FlockVelocityProperty);
}

const CFlockDebugDrawing& CFlockAgent::GetDebugDrawing()
{
    return DebugDrawing();
}

// Builds the shared drawing around the given transform from the terms left by the agent's last
// step, then passes it to the hook if the camera has matrices. Without a flock or a transform the
// earlier drawing stays as it was.
void CFlockAgent::DrawDebugFor(const CHandle& target, const CHandle& camera, float /*extra*/)
{
    if (!m_DebugProperty.Get())
        return;
    CFlock* flock = dynamic_cast<CFlock*>(m_FlockProperty.GetTargetNode().Get());
    CTx* tx = dynamic_cast<CTx*>(target.Get());
    if (flock == nullptr || tx == nullptr)
        return;
    const F32X3 o = tx->PositionGlobalProperty().Get();
    CFlockDebugDrawing& drawing = DebugDrawing();
    const F32X3 heading = m_FlockVelocityProperty.Get();
    // All vectors start at the agent's position. The fifth is zero, so its line has no length and
    // its box marks the agent itself.
    const struct
    {
        F32X3 vector;
        F32X4 colour;
    } lines[6] = {
        {m_Alignment, F32X4{1.0f, 1.0f, 0.0f, 1.0f}},  {m_Cohesion, F32X4{0.0f, 1.0f, 0.0f, 1.0f}},
        {m_Separation, F32X4{0.0f, 0.25f, 1.0f, 1.0f}}, {m_Target, F32X4{1.0f, 0.0f, 0.0f, 1.0f}},
        {F32X3{0.0f, 0.0f, 0.0f}, F32X4{1.0f, 0.4f, 1.0f, 1.0f}}, {heading, F32X4{1.0f, 1.0f, 1.0f, 1.0f}},
    };
    drawing.positions.resize(12);
    drawing.colours.resize(12);
    drawing.indices.resize(12);
    drawing.boxes.clear();
    drawing.circles.clear();
    for (uint32_t i = 0; i < 6; ++i)
    {
        const F32X3 end = Add(o, lines[i].vector);
        drawing.positions[2 * i] = o;
        drawing.positions[2 * i + 1] = end;
        drawing.colours[2 * i] = lines[i].colour;
        drawing.colours[2 * i + 1] = lines[i].colour;
        drawing.indices[2 * i] = 2 * i;
        drawing.indices[2 * i + 1] = 2 * i + 1;
        drawing.boxes.push_back(CFlockDebugDrawing::CBox{end, 0.02f, lines[i].colour});
    }
    // Unlike the vectors above, the centre is already a global position and must not be offset by
    // the agent's.
    drawing.boxes.push_back(CFlockDebugDrawing::CBox{m_NeighbourCentre, 0.1f, F32X4{0.0f, 1.0f, 0.0f, 1.0f}});
    const float perception = flock->FlockPerceptionProperty().Get();
    // One circle per axis outlines the sphere of the flock's perception radius.
    for (uint32_t axis = 0; axis < 3; ++axis)
        drawing.circles.push_back(CFlockDebugDrawing::CCircle{o, perception, axis, 64, F32X4{0.0f, 1.0f, 0.0f, 0.6f}});

    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    const CCameraMatrices* matrices = cameraTx != nullptr ? cameraTx->GetCameraMatrices() : nullptr;
    if (matrices != nullptr && g_DebugDrawHook != nullptr)
        g_DebugDrawHook(drawing, matrices->viewProjection);
}

// ---- CFlockTarget -------------------------------------------------------------------------------

CFlockTarget::CFlockTarget(const char16_t* name)
    : CFlockMember(name), m_FriendlinessProperty(u"Friendliness", -1.0f, 1.0f, 1.0f, kFlockSavedFlags),
      m_PowerProperty(u"Power", -FLT_MAX, FLT_MAX, 1.0f, kFlockSavedFlags),
      m_DistanceProperty(u"Distance", 0.0f, FLT_MAX, 1.0f, kFlockSavedFlags)
{
    AddProperties({&m_FriendlinessProperty, &m_PowerProperty, &m_DistanceProperty});
}

CFlockTarget::~CFlockTarget()
{
    RemovePropertiesDownTo(&m_FriendlinessProperty);
}

void CFlockTarget::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FriendlinessProperty || property == &m_PowerProperty)
    {
        // The product is kept so that it need not be formed for each agent and step. Friendliness
        // -0.5 with power 2 gives -1, a target that agents steer away from.
        m_Strength = m_FriendlinessProperty.Get() * m_PowerProperty.Get();
        return;
    }
    CFlockMember::OnPropertyChanged(property);
}
