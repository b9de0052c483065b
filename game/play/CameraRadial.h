#pragma once
// `Tx:Camera3:Radial`: the play mode's camera. It turns around a point of interest on the ground
// at a longitude, latitude and distance, slides that point with the held movement keys, follows a
// target transform when one is set, keeps the point inside a limit shape and on the terrain, stays
// above the ground itself and looks at the point. Key bindings and screen buttons drive it only
// through its Bool properties and its two distance events; the local map keeps its orbit in the
// saved game.
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/scene/Camera.h"

class CStreamReader;
class CStreamWriter;

/// Bytes of the orbit record: InterestPoint x, y, z, Longitude, Latitude, Distance (F32 each).
constexpr size_t kCameraRadialStateSize = 24;

/// A perspective camera itself, so that a view's `Camera3`, which the type name admits, sees
/// through it; the orbit only writes the transform.
class CTxCamera3Radial : public CTxCamera3
{
public:
    explicit CTxCamera3Radial(const char16_t* name);
    ~CTxCamera3Radial() override;

    /// The per-frame control, with the engine frame delta (real time); nothing unless the node is
    /// Enabled globally.
    void Update();
    /// The same with a given delta in seconds.
    void Update(float dt);

    /// Writes the orbit record (each value pulled through its link first); false when the
    /// writer took less.
    bool WriteState(CStreamWriter& writer);
    /// Reads the orbit record and announces each value in turn. A record cut short or holding a
    /// value that is not finite changes nothing and answers false.
    bool ReadState(CStreamReader& reader);

    /// One distance step out (true: up to the maximum) or in (down to the minimum) of
    /// `DistanceLimit`, while Enabled globally; `Distance` announced.
    void StepDistance(bool out);
    bool StepDistanceUp();
    bool StepDistanceDown();

    /// The planar velocity of the interest point (world x, z) and the auto-rotation speed
    /// (degrees per second); run-time only.
    const F32X2& GetVelocity() const { return m_Velocity; }
    void SetVelocity(const F32X2& velocity) { m_Velocity = velocity; }
    float GetRotationSpeed() const { return m_RotationSpeed; }

    CPropertyReference& TargetProperty() { return m_Target; }
    CPropertyF32& TargetLockProperty() { return m_TargetLock; }
    CPropertyBool& MoveForwardProperty() { return m_MoveForward; }
    CPropertyBool& MoveBackwardProperty() { return m_MoveBackward; }
    CPropertyBool& MoveDistanceUpProperty() { return m_MoveDistanceUp; }
    CPropertyBool& MoveDistanceDownProperty() { return m_MoveDistanceDown; }
    CPropertyBool& MoveLeftProperty() { return m_MoveLeft; }
    CPropertyBool& MoveRightProperty() { return m_MoveRight; }
    CPropertyF32X2& VelocityProperty() { return m_VelocityLimits; }
    CPropertyF32& MoveAccelerationProperty() { return m_MoveAcceleration; }
    CPropertyBool& MoveFastProperty() { return m_MoveFast; }
    CPropertyReference& MoveLimitProperty() { return m_MoveLimit; }
    CPropertyF32X3& InterestPointProperty() { return m_InterestPoint; }
    CPropertyReferenceVector& HeightmapProperty() { return m_Heightmap; }
    CPropertyReference& SurfaceProperty() { return m_Surface; }
    CPropertyF32& LongitudeProperty() { return m_Longitude; }
    CPropertyF32& LatitudeProperty() { return m_Latitude; }
    CPropertyF32& DistanceProperty() { return m_Distance; }
    CPropertyF32& MinHeightProperty() { return m_MinHeight; }
    CPropertyBool& AutoRotateProperty() { return m_AutoRotate; }
    CPropertyF32X3& DistanceLimitProperty() { return m_DistanceLimit; }
    CPropertyEvent& DistanceUpProperty() { return m_DistanceUp; }
    CPropertyEvent& DistanceDownProperty() { return m_DistanceDown; }

private:
    CPropertyReference m_Target;
    CPropertyF32 m_TargetLock;
    CPropertyBool m_MoveForward;
    CPropertyBool m_MoveBackward;
    CPropertyBool m_MoveDistanceUp;
    CPropertyBool m_MoveDistanceDown;
    CPropertyBool m_MoveLeft;
    CPropertyBool m_MoveRight;
    CPropertyF32X2 m_VelocityLimits;
    CPropertyF32 m_MoveAcceleration;
    CPropertyBool m_MoveFast;
    CPropertyReference m_MoveLimit;
    CPropertyF32X3 m_InterestPoint;
    CPropertyReferenceVector m_Heightmap;
    CPropertyReference m_Surface;
    CPropertyF32 m_Longitude;
    CPropertyF32 m_Latitude;
    CPropertyF32 m_Distance;
    CPropertyF32 m_MinHeight;
    CPropertyBool m_AutoRotate;
    CPropertyF32X3 m_DistanceLimit;
    CPropertyEvent m_DistanceUp;
    CPropertyEvent m_DistanceDown;

    F32X2 m_Velocity{0.0f, 0.0f};
    float m_RotationSpeed = 0.0f;
};

/// Updates every radial camera that is not Disabled, once; the play state's per-frame step runs it.
void RunRadialCameraPass();
