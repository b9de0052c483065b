#pragma once
// `Tx:Tracker`: a transform that measures how it stands to a target transform (distance, viewing
// angle, approach speed or angular speed), sorts the measure into bands by ascending thresholds and
// enables the one node of its list whose index is the band. Distance and angle follow changes;
// the velocity modes are measured once per frame by the "Tx:Tracker" pass.
#include "engine/core/PropertyList.h"
#include "engine/nodes/transform/Tx.h"

#include <cstdint>
#include <vector>

/// The index of the first threshold t with x < t; the last index when there is none; -1 for an
/// empty list.
int32_t FindBand(float x, const std::vector<float>& thresholds);
/// As FindBand, comparing x < t * t (x is a squared distance).
int32_t FindBandSquared(float x, const std::vector<float>& thresholds);

/// Node type `Tx:Tracker`: enables or disables nodes by the spatial relation of two objects.
class CTxTracker : public CTx
{
public:
    /// The options of `Mode`, in index order.
    enum EMode : uint32_t
    {
        kModeNone = 0,
        kModeDistance = 1,
        kModeAngle = 2,
        kModeVelocity = 3,
        kModeVelocityAbsolute = 4,
        kModeVelocityAngular = 5
    };

    explicit CTxTracker(const char16_t* name);
    ~CTxTracker() override;

    /// The frame pass step: the velocity modes over the engine's frame delta.
    void Update();
    /// The velocity modes over a delta of the given seconds; a delta that is not positive measures
    /// nothing (no time passed, so no speed can be told).
    void Step(double seconds);
    /// The distance and angle modes; nothing without a live target.
    virtual void Evaluate();
    /// Enables the node at the band's index of the list and disables the others (dead links count).
    static void SelectNode(uint32_t band, std::vector<CPropertyLink>& links);

    /// The target moving (0x40000 through Target) evaluates; the rest goes to the transform.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Value: the distance (not squared) in "Distance" mode, else the measure.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// The tracker moving (TxGlobal dirty) evaluates after the transform's own handling.
    void OnPropertyDirty(CProperty* property) override;
    /// Fills the shared debug lines in the tracker's space; false when Debug is off.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// The debug lines of the last DrawDebug of any tracker: points, colours, index pairs.
    static const std::vector<F32X3>& GetDebugPoints();
    static const std::vector<F32X4>& GetDebugColors();
    static const std::vector<uint32_t>& GetDebugIndices();

    CPropertyReferenceVector& NodeProperty() { return m_NodeProperty; }
    CPropertyReference& TargetProperty() { return m_TargetProperty; }
    CPropertyF32Vector& DataProperty() { return m_DataProperty; }
    CPropertyEnumeration& ModeProperty() { return m_ModeProperty; }
    CPropertyF32& ValueProperty() { return m_ValueProperty; }
    CPropertyU32& ValueItemProperty() { return m_ValueItemProperty; }

private:
    /// The live target transform, or null.
    CTx* GetTargetTx() const;
    /// Writes ValueItem when the band changed.
    void StoreBand(int32_t band);

    CPropertyReferenceVector m_NodeProperty;
    CPropertyReference m_TargetProperty;
    CPropertyF32Vector m_DataProperty;
    CPropertyEnumeration m_ModeProperty;
    CPropertyF32 m_ValueProperty;
    CPropertyU32 m_ValueItemProperty;

    /// The last measure; the squared distance in "Distance" mode.
    float m_Measure = 0.0f;
    /// The distance or angle of the previous velocity step.
    float m_Previous = 0.0f;
};
