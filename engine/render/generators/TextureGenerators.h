#pragma once
// Texture nodes whose content the GPU generates each frame or on demand.
#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/Texture2.h"

#include <cstdint>

/// `Noise:Texture2`: a texture generated from noise.
class CNoiseTexture2 : public CTexture2
{
public:
    explicit CNoiseTexture2(const char16_t* name) : CTexture2(name) {}
    /// Renders the texture; there is no device yet, so it only counts.
    void Render() { ++m_RenderCount; }
    uint32_t GetRenderCount() const { return m_RenderCount; }

private:
    uint32_t m_RenderCount = 0;
};

/// `Wave:Texture2`: a sea-wave texture rendered `FramesPerSecond` times a second at most.
class CWaveTexture2 : public CTexture2
{
public:
    explicit CWaveTexture2(const char16_t* name);
    ~CWaveTexture2() override;
    /// `FramesPerSecond`: the frame period follows (one over the rate clamped to 1 to 60).
    void OnPropertyChanged(CProperty* property) override;
    /// Renders the texture; there is no device yet, so it only counts.
    void Render() { ++m_RenderCount; }
    /// The wave step: the delta joins the accumulated time; one render once it reaches a period.
    void Step(double frameDelta);
    uint32_t GetRenderCount() const { return m_RenderCount; }

    CPropertyF32& FramesPerSecondProperty() { return m_FramesPerSecond; }
    double m_AccumulatedTime = 0.0;
    double m_FramePeriod = 1.0 / 30.0;

private:
    CPropertyF32 m_FramesPerSecond;
    uint32_t m_RenderCount = 0;
};

/// The wave step with the engine's frame delta.
void UpdateWaveTexture2Node(CNode* node);
/// The noise texture step.
void RenderNoiseTexture2Node(CNode* node);
