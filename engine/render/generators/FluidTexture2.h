#pragma once
// `Function:Texture2:Fluid`: water over a heightmap simulated by four compute stages (flux,
// velocity, erosion, transport) in continuous real time or as one-shot runs of a fixed number
// of steps, state kept in textures. Main thread only.
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/render/GpuTexture.h"
#include "engine/render/generators/TextureGenerator.h"

#include <memory>
#include <vector>

/// Steps the simulation takes a second of frame time in continuous mode.
constexpr float kFluidStepsPerSecond = 200.0f;
/// The most point sources one pass uploads.
constexpr uint32_t kFluidMaxSources = 64;

/// The one-shot step count: the steps the time allows less those done, never below 0, never
/// past the run's end and never above the per-frame limit.
uint32_t GetFluidOneShotSteps(float accumulated, uint32_t done, uint32_t iterations, uint32_t maxStep);

/// `Function:Texture2:Fluid`.
class CFunctionTexture2Fluid : public CTextureGenerator
{
public:
    explicit CFunctionTexture2Fluid(const char16_t* name);
    ~CFunctionTexture2Fluid() override;
    /// Marks the output and flow textures with the same value, restarts the run, then its own.
    void SetMark(bool mark) override;
    /// The node base's handling only.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;

    /// What the last pass did (for tests).
    uint32_t m_LastSteps = 0;
    uint32_t m_LastSourceCount = 0;
    std::vector<float> m_Sources;
    ShaderDefines m_Common;
    ShaderDefines m_Flux;
    /// The velocity stage's list: the water's own changes (rain, sources, evaporation,
    /// absorption) are applied there, where each texel writes only its own water.
    ShaderDefines m_Velocity;
    bool m_ClearRequest = false;
    float m_Time = 0.0f;
    uint32_t m_Steps = 0;

    CPropertyF32& RainProperty() { return m_Rain; }
    CPropertyBool& ErosionProperty() { return m_Erosion; }
    CPropertyReferenceVector& SourceProperty() { return m_Source; }
    CPropertyReference& TextureFlowProperty() { return m_TextureFlow; }
    CPropertyReference& TextureBaseProperty() { return m_TextureBase; }
    CPropertyF32& HeightProperty() { return m_Height; }
    CPropertyU32& IterationsProperty() { return m_Iterations; }
    CPropertyU32& MaxStepIterationsProperty() { return m_MaxStepIterations; }
    CPropertyBool& ContinuosProperty() { return m_Continuos; }
    CPropertyEvent& ClearProperty() { return m_Clear; }
    const CGpuTexture* GetWorkA() const { return m_WorkA.get(); }

private:
    void RunStage(const ShaderDefines& stage, bool erosionUnits, uint32_t groupsX, uint32_t groupsY,
                  const uint32_t* images);

    CPropertyF32 m_Rain;
    CPropertyF32 m_Evaporation;
    CPropertyF32 m_Absorption;
    CPropertyBool m_Erosion;
    CPropertyF32X3 m_ErosionConstant;
    CPropertyBool m_ClosedBorders;
    CPropertyReferenceVector m_Source;
    CPropertyReference m_TextureFlow;
    CPropertyReference m_TextureBase;
    CPropertyF32 m_Height;
    CPropertyU32 m_Iterations;
    CPropertyU32 m_MaxStepIterations;
    CPropertyBool m_Continuos;
    CPropertyEvent m_Clear;
    std::unique_ptr<CGpuTexture> m_WorkA;
    std::unique_ptr<CGpuTexture> m_WorkB;
};
