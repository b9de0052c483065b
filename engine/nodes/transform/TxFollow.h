#pragma once
// `Tx:Follow`: a transform that chases another transform every frame, each of position, rotation
// and scale at its own rate, axis by axis.
#include "engine/nodes/transform/Tx.h"

/// Node type `Tx:Follow`: moves its local Position, Quaternion and Scale toward those of its
/// `FollowTarget`, seen from its own Parent transform.
class CTxFollow : public CTx
{
public:
    explicit CTxFollow(const char16_t* name);
    ~CTxFollow() override;

    /// The per-frame chase over the engine's frame delta (the "Tx:Follow" pass).
    void Update();
    /// One chase step over dt seconds; does nothing unless Enabled with a live target.
    void Step(float dt);
    /// Sets the debug matrix for the limit lines (Parent's TxGlobal x viewProjection); false while
    /// Debug is off. The lines themselves are the render device's to draw.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    CPropertyReference& FollowTargetProperty() { return m_FollowTargetProperty; }
    /// Rates per second: x position, y rotation, z scale; 0 switches that part off.
    CPropertyF32X3& FollowSpeedProperty() { return m_FollowSpeedProperty; }
    /// Lower and upper bound of the followed coordinate; (0, 0) means unbounded.
    CPropertyF32X2& FollowPosLimitXProperty() { return m_FollowPosLimitXProperty; }
    CPropertyF32X2& FollowPosLimitYProperty() { return m_FollowPosLimitYProperty; }
    CPropertyF32X2& FollowPosLimitZProperty() { return m_FollowPosLimitZProperty; }
    CPropertyBoolX3& FollowPositionProperty() { return m_FollowPositionProperty; }
    CPropertyBoolX3& FollowRotationProperty() { return m_FollowRotationProperty; }
    CPropertyBoolX3& FollowScaleProperty() { return m_FollowScaleProperty; }

private:
    void FollowPosition(const F32X4X4& target, float speed, float dt);
    void FollowRotation(const F32X4X4& target, float speed, float dt);
    void FollowScale(const F32X4X4& target, float speed, float dt);

    CPropertyReference m_FollowTargetProperty;
    CPropertyF32X3 m_FollowSpeedProperty;
    CPropertyF32X2 m_FollowPosLimitXProperty;
    CPropertyF32X2 m_FollowPosLimitYProperty;
    CPropertyF32X2 m_FollowPosLimitZProperty;
    CPropertyBoolX3 m_FollowPositionProperty;
    CPropertyBoolX3 m_FollowRotationProperty;
    CPropertyBoolX3 m_FollowScaleProperty;
};
