#pragma once
// Transforms that change their own matrix or their children from what they see: `Tx:Billboard`
// faces a target or the camera, `Tx:LOD` enables one child by the size it fills in the view,
// `Tx:Heading` turns along its direction of motion.
#include "engine/core/PropertyList.h"
#include "engine/nodes/transform/Tx.h"

#include <array>

/// Node type `Tx:Billboard`: its global matrix turned toward a target transform, or without one
/// toward the camera of the view being prepared.
class CTxBillboard : public CTx
{
public:
    enum ETargetMode : uint32_t
    {
        kTargetNone = 0,
        kTargetY = 1,
        kTargetXY = 2,
        kTargetPlaneY = 3,
        kTargetPlaneXY = 4
    };

    explicit CTxBillboard(const char16_t* name);
    ~CTxBillboard() override;

    /// A moving target makes TxGlobal stale.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// TxGlobal as a transform computes it, then turned toward the target.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Without a target, turns toward this camera first.
    bool UpdateView(const CHandle& camera) override;

    /// Turns rows 0-2 of m by TargetMode toward the target matrix.
    void ApplyTargetMode(F32X4X4& m, const F32X4X4& target);

    CPropertyEnumeration& TargetModeProperty() { return m_TargetModeProperty; }
    CPropertyReference& TargetProperty() { return m_TargetProperty; }

private:
    /// TxLocal x the Parent's matrix, like a plain transform.
    void ComputeGlobal(F32X4X4& out);

    CPropertyEnumeration m_TargetModeProperty;
    CPropertyReference m_TargetProperty;
};

/// Node type `Tx:LOD`: enables exactly one child (a level of detail) by how much of the view
/// height it fills under a perspective camera, with a hysteresis band against flicker.
class CTxLOD : public CTx
{
public:
    explicit CTxLOD(const char16_t* name);
    ~CTxLOD() override;

    /// The size line and the band circles when Debug is on.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// Measures, picks the level, switches the children when it changed, then the view test.
    bool UpdateView(const CHandle& camera) override;

    /// The first level whose threshold the size (times the render setting LODFactor) reaches;
    /// the threshold count when none does.
    static uint32_t FindLevel(float size, const std::vector<float>& thresholds);
    /// Enables the child at that position, disables the others.
    void SelectChild(uint32_t level);

    uint32_t GetLevel() const { return m_Level; }
    /// 0 none, 1 shrinking, 2 growing.
    uint32_t GetBandState() const { return m_BandState; }

    CPropertyF32Vector& LODDataProperty() { return m_LODDataProperty; }
    CPropertyF32& ValueProperty() { return m_ValueProperty; }
    CPropertyF32& LODSizeProperty() { return m_LODSizeProperty; }
    CPropertyF32& LODLooseProperty() { return m_LODLooseProperty; }

private:
    CPropertyF32Vector m_LODDataProperty;
    CPropertyF32 m_ValueProperty;
    CPropertyF32 m_LODSizeProperty;
    CPropertyF32 m_LODLooseProperty;
    float m_PreviousSize = 0.0f;
    uint32_t m_Level = 0;
    uint32_t m_BandState = 0;
    /// Size of the last measure in node units (LODSize x ScaleGlobal.x), for the debug drawing.
    float m_DebugSize = 0.0f;
};

/// Node type `Tx:Heading`: turns smoothly along its direction of motion, optionally banking, and
/// keeps a trail of its last global matrices for the debug view.
class CTxHeading : public CTx
{
public:
    static constexpr uint32_t kHistorySize = 400;

    explicit CTxHeading(const char16_t* name);
    ~CTxHeading() override;

    /// TxGlobal as a transform computes it, then UpdateHeading.
    void PullProperty(CProperty* property) override;
    /// The trail of matrices when Debug is on.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// Records the motion and turns rows 0-2 of the new global matrix toward it.
    void UpdateHeading(F32X4X4& global);

    const F32X4& GetTargetOrientation() const { return m_Target; }
    const F32X4& GetSmoothedOrientation() const { return m_Smoothed; }
    /// The i-th recorded global matrix, 0 the newest.
    const F32X4X4& GetHistory(uint32_t i) const { return m_History[(m_HistoryHead + i) % kHistorySize]; }

    CPropertyEnumeration& HeadingUpProperty() { return m_HeadingUpProperty; }
    CPropertyF32X2& HeadingBankProperty() { return m_HeadingBankProperty; }

private:
    CPropertyEnumeration m_HeadingUpProperty;
    CPropertyF32X2 m_HeadingBankProperty;
    F32X4 m_Target{0.0f, 0.0f, 0.0f, 1.0f};
    F32X4 m_Smoothed{0.0f, 0.0f, 0.0f, 1.0f};
    F32X3 m_P1{0.0f, 0.0f, 0.0f};
    F32X3 m_P2{0.0f, 0.0f, 0.0f};
    F32X3 m_P3{0.0f, 0.0f, 0.0f};
    /// A ring: moving the start by one place drops the oldest entry without copying the others.
    std::array<F32X4X4, kHistorySize> m_History{};
    uint32_t m_HistoryHead = 0;
};

/// The render setting LODFactor, which scales the sizes `Tx:LOD` compares. The render system
/// is built above this folder and hands its reader here; without one the factor is 1.
void SetLODFactorReader(float (*reader)());
