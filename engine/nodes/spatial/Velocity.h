#pragma once
// Components that read a transform for other nodes to link to: its motion
// (`Component:Velocity`) and its place on screen (`Component:Projection`).
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// Node type `Component:Velocity`: while `Velocity` is on, measures the parent's speed each frame
/// and poses `VelocityTarget` at the parent, facing its direction of motion.
class CComponentVelocity : public CTxAttachedNode
{
public:
    explicit CComponentVelocity(const char16_t* name);
    ~CComponentVelocity() override;
    /// 0x40000 (from anyone) marks `Forward` dirty; the rest goes to the base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    /// The step of the pass "Component:Velocity", over the engine frame's delta.
    void Update();
    /// One measurement over a frame of seconds; a frame that is not longer than 0 measures
    /// nothing (there is no speed to divide out) but moves the previous position on.
    void Step(double seconds);

    CPropertyBool& VelocityProperty() { return m_VelocityProperty; }
    CPropertyF32& VelocitySpeedProperty() { return m_VelocitySpeedProperty; }
    CPropertyReference& VelocityTargetProperty() { return m_VelocityTargetProperty; }
    /// The parent's unit Z axis in global space.
    CPropertyF32X3& ForwardProperty() { return m_ForwardProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

private:
    CPropertyBool m_VelocityProperty;
    CPropertyF32 m_VelocitySpeedProperty;
    CPropertyReference m_VelocityTargetProperty;
    CPropertyF32X3 m_ForwardProperty;
    F32X3 m_Previous{0.0f, 0.0f, 0.0f};
    F32X3 m_Current{0.0f, 0.0f, 0.0f};
};

/// What a view tells the projection about its last render: sizes in pixels, all 0 until it has
/// rendered.
struct CProjectionViewMetrics
{
    float renderWidth = 0.0f;  ///< reciprocal of the view's pixel width
    float renderHeight = 0.0f; ///< reciprocal of the view's pixel height
    float targetWidth = 0.0f;  ///< the colour render target
    float targetHeight = 0.0f;
};

/// Reads a view's (or window's) metrics; false when the node is no view or has not rendered.
using ProjectionViewMetricsReader = bool (*)(CNode* view, CProjectionViewMetrics& out);
/// Installed by the views once they exist; until then no view has metrics and projections
/// yield the off-screen marker.
void SetProjectionViewMetricsReader(ProjectionViewMetricsReader reader);

/// Node type `Component:Projection`: the parent's position projected into a view, computed when
/// read; the frame pass marks both outputs dirty each frame.
class CComponentProjection : public CTxAttachedNode
{
public:
    /// The position given for points behind the camera and views that have not rendered.
    static constexpr float kOffScreen = 65000.0f;

    explicit CComponentProjection(const char16_t* name);
    ~CComponentProjection() override;
    /// Marks `ProjectionXY` and `ProjectionZ` dirty.
    void MarkDirty();
    /// Computes both outputs and notifies them; (0, 0) and 0 without parent, view or camera.
    void Project();
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& ViewProperty() { return m_ViewProperty; }
    CPropertyF32X2& ProjectionXYProperty() { return m_ProjectionXYProperty; }
    /// Squared distance from the camera (negated with `InvertyI`).
    CPropertyF32& ProjectionZProperty() { return m_ProjectionZProperty; }
    CPropertyBool& PixelFitProperty() { return m_PixelFitProperty; }
    CPropertyBool& InvertyIProperty() { return m_InvertyIProperty; }
    CPropertyBool& KeepInBorderProperty() { return m_KeepInBorderProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

private:
    CPropertyReference m_ViewProperty;
    CPropertyF32X2 m_ProjectionXYProperty;
    CPropertyF32 m_ProjectionZProperty;
    CPropertyBool m_PixelFitProperty;
    CPropertyBool m_InvertyIProperty;
    CPropertyBool m_KeepInBorderProperty;
};
