#pragma once
// Spatial behaviour nodes: they follow, dock, track, project, blend, flock and place transforms.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

/// Node type `Tx:Array`: copies of the master child "0"; walks treat it as a leaf.
class CTxArray : public CTx
{
public:
    explicit CTxArray(const char16_t* name);
    /// Pops without pushing the children: the copies are the array's business.
    void WalkStep(CNodeStack& stack) override;
};

/// Node type `Tx:Tracker`: enables or disables nodes by the spatial relation of two objects.
class CTxTracker : public CTx
{
public:
    explicit CTxTracker(const char16_t* name);
    void Update();
};

/// Node type `Tx:Blend`: mixes local transforms by weights.
class CTxBlend : public CTx
{
public:
    explicit CTxBlend(const char16_t* name);
    void Update();
};

/// Node type `Color`.
class CColor : public CNode
{
public:
    explicit CColor(const char16_t* name);
};

/// Node type `Component:Velocity`: measures the motion of its parent transform.
class CComponentVelocity : public CTxAttachedNode
{
public:
    explicit CComponentVelocity(const char16_t* name);
    void Update();
};

/// Node type `Component:Projection`: the parent's position projected into a view, computed when
/// read; the frame pass marks both outputs dirty each frame.
class CComponentProjection : public CTxAttachedNode
{
public:
    explicit CComponentProjection(const char16_t* name);
    ~CComponentProjection() override;
    /// Marks `ProjectionXY` and `ProjectionZ` dirty.
    void MarkDirty();
    /// Computes the outputs; until views exist they stay as they are.
    void PullProperty(CProperty* property) override;

    CPropertyF32X2& ProjectionXYProperty() { return m_ProjectionXYProperty; }
    CPropertyF32& ProjectionZProperty() { return m_ProjectionZProperty; }

private:
    CPropertyF32X2 m_ProjectionXYProperty;
    CPropertyF32 m_ProjectionZProperty;
};

/// Node type `Heightmap:Tx`.
class CHeightmapTx : public CTxAttachedNode
{
public:
    explicit CHeightmapTx(const char16_t* name);
};

/// Node type `Space:Move`.
class CSpaceMove : public CTxAttachedNode
{
public:
    explicit CSpaceMove(const char16_t* name);
};

/// Node type `Polar:Tx`.
class CPolarTx : public CTxAttachedNode
{
public:
    explicit CPolarTx(const char16_t* name);
};

/// Node type `Dock:Tx`: moves its parent toward a target transform each frame.
class CDockTx : public CNode
{
public:
    explicit CDockTx(const char16_t* name);
    void Update();
};

/// Node type `Range`: the distance between two objects, computed when read.
class CRange : public CNode
{
public:
    explicit CRange(const char16_t* name);
};

/// Node type `Nearest`: the closest point of an object to a position.
class CNearest : public CTxAttachedNode
{
public:
    explicit CNearest(const char16_t* name);
    /// The per-frame step; also runs for `Nearest:Tx` nodes, which stand in the `Nearest` list.
    void Update();
};

/// Node type `Nearest:Tx`: the closest object of a set.
class CNearestTx : public CTxAttachedNode
{
public:
    explicit CNearestTx(const char16_t* name);
    void Update();
};

/// Node type `Flock`.
class CFlock : public CNode
{
public:
    explicit CFlock(const char16_t* name);
    ~CFlock() override;
    void Update();
    CTimeReference& TimeProperty() { return m_TimeProperty; }

private:
    CTimeReference m_TimeProperty;
};

/// The common base of flock agents and targets.
class CFlockMember : public CTxAttachedNode
{
public:
    explicit CFlockMember(const char16_t* name);
};

/// Node type `Flock:Agent`.
class CFlockAgent : public CFlockMember
{
public:
    explicit CFlockAgent(const char16_t* name);
    /// Draws its debug lines when `Debug` is true.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
};

/// Node type `Flock:Target`.
class CFlockTarget : public CFlockMember
{
public:
    explicit CFlockTarget(const char16_t* name);
};

/// Node type `Wind`: a wind whose working copies the wind pass refreshes each frame.
class CWind : public CTxAttachedNode
{
public:
    explicit CWind(const char16_t* name);
    ~CWind() override;

    CPropertyF32& AmplitudeProperty() { return m_AmplitudeProperty; }
    CPropertyF32& FrequencyProperty() { return m_FrequencyProperty; }
    CTimeReference& TimeProperty() { return m_TimeProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

    /// Working copies for the frame, written by the wind pass and read by the renderer.
    float m_Amplitude = 0.0f;
    float m_Frequency = 0.0f;
    float m_Time = 0.0f;
    F32X3 m_Direction{0.0f, 0.0f, 0.0f};

private:
    CPropertyF32 m_AmplitudeProperty;
    CPropertyF32 m_FrequencyProperty;
    CTimeReference m_TimeProperty;
};

/// Node type `SkyBody`.
class CSkyBody : public CNode
{
public:
    explicit CSkyBody(const char16_t* name);
};

/// Node type `Orbit`.
class COrbit : public CNode
{
public:
    explicit COrbit(const char16_t* name);
};
