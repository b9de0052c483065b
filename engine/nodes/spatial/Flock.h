#pragma once
// Flocking: a `Flock` node holds the steering weights and speed of one flock and, in the frame pass
// "Flock", moves the transforms of its `Flock:Agent` members in fixed 20 ms steps by alignment,
// cohesion and separation with the other agents and by the pull of its `Flock:Target` members.
// Members join by pointing their `Flock` reference at the flock node; the flock finds them through
// the links that point at it.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

#include <cstdint>
#include <vector>

class CEventPayload;

/// Node type `Flock`: the steering weights and speed of one flock; steps its agents (pass "Flock").
class CFlock : public CNode
{
public:
    /// Length of one simulation step in seconds (50 steps per second of the time base).
    static constexpr float kStepSeconds = 0.02f;
    static constexpr float kStepsPerSecond = 50.0f;
    /// The most steps one update takes, one second of the time base.
    static constexpr int kMaxStepsPerUpdate = 50;
    /// Options of `FlockOrientation`.
    enum EOrientation : uint32_t
    {
        kOrientationNone = 0,
        kOrientationXY = 1, ///< Z along the motion, world Y as up reference
        kOrientationY = 2   ///< Z along the horizontal motion, the transform's own Y as up reference
    };

    explicit CFlock(const char16_t* name);
    ~CFlock() override;

    /// The per-frame step: adds the time base's delta and takes the whole steps it covers, always
    /// at least two at a time and at most kMaxStepsPerUpdate (the time beyond them is dropped).
    void Update();
    /// Makes the next update that takes steps put every agent on its nearest target.
    void RequestSkipToTarget() { m_SkipRequested = true; }

    bool IsSkipRequested() const { return m_SkipRequested; }
    /// Seconds of the time base not yet simulated.
    float GetAccumulator() const { return m_Accumulator; }

    CTimeReference& TimeProperty() { return m_TimeProperty; }
    CPropertyReference& FlockObstacleProperty() { return m_FlockObstacleProperty; }
    CPropertyF32& FlockPerceptionProperty() { return m_FlockPerceptionProperty; }
    CPropertyF32& FlockAlignmentProperty() { return m_FlockAlignmentProperty; }
    CPropertyF32& FlockCohesionProperty() { return m_FlockCohesionProperty; }
    CPropertyF32& FlockSeparationProperty() { return m_FlockSeparationProperty; }
    CPropertyF32& FlockTargetProperty() { return m_FlockTargetProperty; }
    CPropertyF32& FlockVelocityProperty() { return m_FlockVelocityProperty; }
    CPropertyF32& FlockAgilityProperty() { return m_FlockAgilityProperty; }
    CPropertyEnumeration& FlockOrientationProperty() { return m_FlockOrientationProperty; }
    CPropertyF32& FlockRatioProperty() { return m_FlockRatioProperty; }
    CPropertyEvent& FlockSkipToTargetProperty() { return m_FlockSkipToTargetProperty; }

private:
    /// One live member for the length of an update; the handles keep node and transform alive
    /// while the steps send their change messages.
    struct CMember
    {
        CHandle node;
        CHandle transform;
        bool isAgent = false;
    };

    void CollectMembers(std::vector<CMember>& members);
    void StepAgent(const std::vector<CMember>& members, size_t self, uint32_t orientation);

    CTimeReference m_TimeProperty;
    CPropertyReference m_FlockObstacleProperty; ///< kept and saved for the physics sets; not read
    CPropertyF32 m_FlockPerceptionProperty;
    CPropertyF32 m_FlockAlignmentProperty;
    CPropertyF32 m_FlockCohesionProperty;
    CPropertyF32 m_FlockSeparationProperty;
    CPropertyF32 m_FlockTargetProperty;
    CPropertyF32 m_FlockVelocityProperty;
    CPropertyF32 m_FlockAgilityProperty;
    CPropertyEnumeration m_FlockOrientationProperty;
    CPropertyF32 m_FlockRatioProperty; ///< kept and saved; not read by the steps
    CPropertyEvent m_FlockSkipToTargetProperty;

    float m_Accumulator = 0.0f;
    bool m_SkipRequested = false;
};

/// The common base of flock agents and targets: the transform they act on (`Parent`) and the
/// flock they belong to (`Flock`).
class CFlockMember : public CTxAttachedNode
{
public:
    explicit CFlockMember(const char16_t* name);
    ~CFlockMember() override;

    /// The live transform that `Parent` names, or null.
    CTx* GetTransform() const;

    CPropertyReference& ParentProperty() { return m_ParentProperty; }
    CPropertyReference& FlockProperty() { return m_FlockProperty; }

protected:
    CPropertyReference m_FlockProperty;
};

/// The lines, boxes and circles of one agent's debug drawing, in world space; reused across calls.
struct CFlockDebugDrawing
{
    std::vector<F32X3> positions;  ///< 12 points: six lines from the agent
    std::vector<F32X4> colours;    ///< one per point
    std::vector<uint32_t> indices; ///< index pairs 0-1 to 10-11
    struct CBox
    {
        F32X3 centre;
        float size;
        F32X4 colour;
    };
    std::vector<CBox> boxes;
    struct CCircle
    {
        F32X3 centre;
        float radius;
        uint32_t axis; ///< the circle lies in the plane normal to this axis (0 X, 1 Y, 2 Z)
        uint32_t segments;
        F32X4 colour;
    };
    std::vector<CCircle> circles;
};

/// Draws a filled-in flock debug drawing with the camera's view-projection matrix. Set by the
/// render device; until one is set the drawing is built but not drawn.
using FlockDebugDrawHook = void (*)(const CFlockDebugDrawing& drawing, const F32X4X4& viewProjection);
void SetFlockDebugDrawHook(FlockDebugDrawHook hook);

/// Node type `Flock:Agent`: makes its `Parent` transform a member that steers with the flock.
class CFlockAgent : public CFlockMember
{
public:
    explicit CFlockAgent(const char16_t* name);
    ~CFlockAgent() override;

    /// Builds the agent's steering lines, boxes and perception circles for the transform given as
    /// target, and hands them to the render hook with the camera's matrix; only when `Debug` is
    /// true and `Flock` names a live node.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    /// The drawing built by the last DrawDebugFor (shared by all agents).
    static const CFlockDebugDrawing& GetDebugDrawing();

    /// The heading, a unit vector after the first step.
    CPropertyF32X3& FlockVelocityProperty() { return m_FlockVelocityProperty; }

    // Per-step steering terms, kept for the debug drawing.
    F32X3 m_Alignment{0.0f, 0.0f, 0.0f};
    F32X3 m_NeighbourCentre{0.0f, 0.0f, 0.0f}; ///< a position, not an offset
    F32X3 m_Cohesion{0.0f, 0.0f, 0.0f};
    F32X3 m_Separation{0.0f, 0.0f, 0.0f};
    F32X3 m_Target{0.0f, 0.0f, 0.0f};

private:
    CPropertyF32X3 m_FlockVelocityProperty;
};

/// Node type `Flock:Target`: makes its `Parent` transform a point that attracts (or, with a
/// negative `Friendliness`, repels) the agents of its flock.
class CFlockTarget : public CFlockMember
{
public:
    explicit CFlockTarget(const char16_t* name);
    ~CFlockTarget() override;

    /// `Friendliness` and `Power` recompute the strength; the rest goes to the node base.
    void OnPropertyChanged(CProperty* property) override;

    /// Friendliness x Power, kept current.
    float GetStrength() const { return m_Strength; }

    CPropertyF32& FriendlinessProperty() { return m_FriendlinessProperty; }
    CPropertyF32& PowerProperty() { return m_PowerProperty; }
    /// Reach: agents at this distance or farther ignore the target; 0 = unlimited.
    CPropertyF32& DistanceProperty() { return m_DistanceProperty; }

private:
    CPropertyF32 m_FriendlinessProperty;
    CPropertyF32 m_PowerProperty;
    CPropertyF32 m_DistanceProperty;
    float m_Strength = 1.0f;
};
