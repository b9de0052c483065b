#pragma once
// The procedural texture nodes: `Noise:Texture2` (fractal and cellular noise, its own per-frame
// pass), `Wave:Texture2` (a sea-wave heightmap on a clock of its own) and `Atmosphere:Texture2`
// (a sky lit by a light, a generator of the family). Main thread only, inside the render
// module's update.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"
#include "engine/render/generators/TextureGenerator.h"

#include <cstdint>

/// `Noise:Texture2`: fills its `Texture` with noise computed from libnoise's gradient table.
class CNoiseTexture2 : public CNode
{
public:
    explicit CNoiseTexture2(const char16_t* name);
    ~CNoiseTexture2() override;

    /// Marks the `Texture` node with the same value, then itself (message 64 when set).
    void SetMark(bool mark) override;
    /// A state change of `Texture` (message 1) empties the define list and marks; the rest goes
    /// to the node base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// The noise pass: only while marked and with a usable `Texture`.
    void Render();
    /// The define list the next pass uses (built when empty).
    const ShaderDefines& GetDefines();
    /// Completed passes (for tests).
    uint32_t GetRenderCount() const { return m_RenderCount; }

    CPropertyReference& TextureProperty() { return m_Texture; }
    CPropertyU32& NoiseSeedProperty() { return m_NoiseSeed; }
    CPropertyU32& NoiseOctaveCountProperty() { return m_NoiseOctaveCount; }
    CPropertyF32& NoiseFrecuencyProperty() { return m_NoiseFrecuency; }
    CPropertyEnumeration& NoiseQualityProperty() { return m_NoiseQuality; }
    CPropertyEnumeration& NoiseTypeProperty() { return m_NoiseType; }
    CPropertyBool& NoiseInvertProperty() { return m_NoiseInvert; }
    CPropertyF32X2& NoiseClampProperty() { return m_NoiseClamp; }
    CPropertyF32& NoiseVignetteProperty() { return m_NoiseVignette; }
    CPropertyBool& NoiseTileProperty() { return m_NoiseTile; }
    CPropertyF32X2& OuputLevelInProperty() { return m_OuputLevelIn; }
    CPropertyBool& OutputMipmapProperty() { return m_OutputMipmap; }

private:
    CPropertyReference m_Texture;
    CPropertyU32 m_NoiseSeed;
    CPropertyU32 m_NoiseOctaveCount;
    CPropertyF32 m_NoiseFrecuency;
    CPropertyF32 m_NoiseLacunarity;
    CPropertyF32 m_NoisePersistence;
    CPropertyEnumeration m_NoiseQuality;
    CPropertyEnumeration m_NoiseType;
    CPropertyBool m_NoiseInvert;
    CPropertyF32X2 m_NoiseClamp;
    CPropertyF32 m_NoiseVignette;
    CPropertyBool m_NoiseTile;
    CPropertyF32 m_MarbleStripes;
    CPropertyF32X2 m_Scale;
    CPropertyF32X3 m_Offset;
    CPropertyF32 m_Cursor;
    CPropertyF32X2 m_OuputLevelIn;
    CPropertyF32 m_OuputLevelGamma;
    CPropertyF32X2 m_OuputLevelOut;
    CPropertyBool m_OutputMipmap;
    ShaderDefines m_Defines;
    uint32_t m_RenderCount = 0;
};

/// `Wave:Texture2`: an animated sea-wave heightmap rendered `FramesPerSecond` times a second at
/// most (every frame until the rate is first set).
class CWaveTexture2 : public CNode
{
public:
    explicit CWaveTexture2(const char16_t* name);
    ~CWaveTexture2() override;
    void OnPropertyChanged(CProperty* property) override;
    /// The wave pass (does not look at the mark).
    void Render();
    /// The wave step: the delta joins the accumulated time; one render once it reaches a period.
    void Step(double frameDelta);
    /// Completed renders (for tests).
    uint32_t GetRenderCount() const { return m_RenderCount; }
    /// The defines of the last render.
    const ShaderDefines& GetDefines() const { return m_Defines; }

    CPropertyReference& HeightProperty() { return m_Height; }
    CPropertyReference& CoastDistanceProperty() { return m_CoastDistance; }
    CPropertyReference& WaveTextureProperty() { return m_WaveTexture; }
    CPropertyReference& OutputTextureProperty() { return m_OutputTexture; }
    CPropertyReference& TimeProperty() { return m_Time; }
    CPropertyF32& FramesPerSecondProperty() { return m_FramesPerSecond; }
    CPropertyF32X2& OuputLevelInProperty() { return m_OuputLevelIn; }
    CPropertyF32X2& OuputLevelOutProperty() { return m_OuputLevelOut; }
    /// Seconds between renders; 0 until `FramesPerSecond` is first set.
    double m_FramePeriod = 0.0;
    double m_AccumulatedTime = 0.0;
    /// The "Time" uniform of the last render.
    float m_LastTime = 0.0f;

private:
    CPropertyReference m_Height;
    CPropertyReference m_CoastDistance;
    CPropertyReference m_WaveTexture;
    CPropertyReference m_OutputTexture;
    CPropertyReference m_Time;
    CPropertyF32 m_SeaLevel;
    CPropertyF32X2 m_Wave;
    CPropertyF32 m_FramesPerSecond;
    CPropertyF32X2 m_OuputLevelIn;
    CPropertyF32 m_OuputLevelGamma;
    CPropertyF32X2 m_OuputLevelOut;
    ShaderDefines m_Defines;
    uint32_t m_RenderCount = 0;
};

/// `Atmosphere:Texture2`: a sky rendered from the direction of `Light`.
class CAtmosphereTexture2 : public CTextureGenerator
{
public:
    explicit CAtmosphereTexture2(const char16_t* name);
    ~CAtmosphereTexture2() override;
    void SetMark(bool mark) override;
    /// Any message from `Light` marks; the rest goes to the node base (an output mark does not).
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;
    /// The light direction the last render passed.
    F32X3 m_LastDirection{0, 0, 0};

    CPropertyReference& LightProperty() { return m_Light; }
    CPropertyF32& LightPowerProperty() { return m_LightPower; }
    CPropertyBool& DomeProperty() { return m_Dome; }

private:
    CPropertyF32 m_PlanetRadius;
    CPropertyF32 m_AtmosphereRadius;
    CPropertyF32 m_CameraHeight;
    CPropertyBool m_Dome;
    CPropertyF32 m_Rayleigh;
    CPropertyF32 m_Mie;
    CPropertyReference m_Light;
    CPropertyF32 m_LightPower;
    ShaderDefines m_Defines;
};

/// The wave step with the engine's frame delta.
void UpdateWaveTexture2Node(CNode* node);
/// The noise step.
void RenderNoiseTexture2Node(CNode* node);
/// Levels differ from the identity curve: input or output range not (0, 1), or gamma not 1.
bool HasLevels(const F32X2& in, float gamma, const F32X2& out);
/// Keeps a levels range ordered: a second component below the first becomes the first (the
/// property then reports its own change). Answers whether it changed the property.
bool OrderLevelRange(CPropertyF32X2& range);
