/*
 * Declares five texture nodes that differ in their inputs and settings but share one contract:
 * each overrides Render to compute the OutputTexture held by the CTextureGenerator base. Four of
 * the kinds are gathered by UpdateTextureGenerators, which renders a node when it is marked and
 * Enabled; CQZtmpAvgTexture2 is left out of that gathering. Inputs and parameters are property
 * members of the node, so a change in them reaches the class through HandleMessage and
 * OnPropertyChanged. The property accessors hand out references to those members, valid only while
 * the node lives.
 */
#pragma once
// The image-processing generators: `Erode:Texture2` (a run of erosion iterations spread over
// frames), `AO:Texture2`, `Normal:Texture2`, `DistanceField:Texture2` and `QZtmpAvg:Texture2`
// (run only by "FunctionTexture:Evaluate"). Main thread only.
#include "engine/render/GpuTexture.h"
#include "engine/render/generators/DistanceField.h"
#include "engine/render/generators/TextureGenerator.h"

#include <memory>

/// `Erode:Texture2`.
class CErodeTexture2 : public CTextureGenerator
{
public:
    explicit CErodeTexture2(const char16_t* name);
    // The last point at which this class's own property members still exist. They are destroyed
    // before the base destructor runs, and that one removes properties only down to OutputTexture,
    // so properties added here have to leave the node here. The same holds for the other
    // generators below.
    ~CErodeTexture2() override;
    /// Marks the output with the same value, restarts the run, then its own mark.
    void SetMark(bool mark) override;
    // The base version singles out only the link of OutputTexture, so a reaction to one of the
    // input references belongs in this override.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    // Reached in two ways: from the per-frame pass, which has tested the mark and the Enabled
    // state, and from the Evaluate event, which tests neither. Conditions that must hold in both
    // cases have to be checked inside.
    void Render() override;
    /// Iterations done in the current run.
    uint32_t GetIterationCounter() const { return m_Counter; }
    // Null while no working texture has been made. The node keeps ownership, so the pointer must
    // not be kept past the node or past a replacement of the texture.
    const CGpuTexture* GetWorkTexture() const { return m_Work.get(); }
    const ShaderDefines& GetDefines() const { return m_Defines; }

    CPropertyReference& InputHeightmapProperty() { return m_InputHeightmap; }
    CPropertyF32& DecayProperty() { return m_Decay; }
    CPropertyReference& DecayTextureProperty() { return m_DecayTexture; }
    CPropertyU32& IterationsProperty() { return m_Iterations; }
    CPropertyU32& MaxStepIterationsProperty() { return m_MaxStepIterations; }
    CPropertyBool& ContinuosProperty() { return m_Continuos; }

private:
    CPropertyReference m_InputHeightmap;
    CPropertyF32 m_Decay;
    CPropertyReference m_DecayTexture;
    CPropertyReference m_StratoTexture;
    CPropertyReference m_ObstacleTexture;
    CPropertyU32 m_Iterations;
    CPropertyU32 m_MaxStepIterations;
    CPropertyBool m_Continuos;
    uint32_t m_Counter = 0;
    std::unique_ptr<CGpuTexture> m_Work;
    // Lists of this type are what UseGeneratorProgram takes to pick the program of a shader file.
    ShaderDefines m_Defines;
};

/// `AO:Texture2`.
class CAOTexture2 : public CTextureGenerator
{
public:
    explicit CAOTexture2(const char16_t* name);
    ~CAOTexture2() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;
    const ShaderDefines& GetDefines() const { return m_Defines; }

    CPropertyReference& InputTextureProperty() { return m_InputTexture; }
    CPropertyF32X3& RadiusProperty() { return m_Radius; }
    CPropertyF32X3& PowerProperty() { return m_Power; }
    CPropertyBool& InvertProperty() { return m_Invert; }

private:
    CPropertyReference m_InputTexture;
    CPropertyF32X3 m_Radius;
    CPropertyF32X3 m_Power;
    CPropertyF32 m_Scale;
    CPropertyBool m_Invert;
    ShaderDefines m_Defines;
};

/// `Normal:Texture2`.
class CNormalTexture2 : public CTextureGenerator
{
public:
    explicit CNormalTexture2(const char16_t* name);
    ~CNormalTexture2() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;
    const ShaderDefines& GetDefines() const { return m_Defines; }

    CPropertyReference& InputTextureProperty() { return m_InputTexture; }
    CPropertyEnumeration& SampleTypeProperty() { return m_SampleType; }
    CPropertyF32& NormalScaleProperty() { return m_NormalScale; }

private:
    CPropertyReference m_InputTexture;
    CPropertyEnumeration m_SampleType;
    CPropertyF32 m_NormalScale;
    CPropertyBool m_NormalInvert;
    CPropertyEnumeration m_NormalMode;
    ShaderDefines m_Defines;
};

/// `DistanceField:Texture2`.
class CDistanceFieldTexture2 : public CTextureGenerator
{
public:
    explicit CDistanceFieldTexture2(const char16_t* name);
    ~CDistanceFieldTexture2() override;
    /// Also marks the output texture when its mark differs.
    void SetMark(bool mark) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;
    // Refers to the member itself, so the caller sees later changes and must not keep the
    // reference beyond the node.
    const SDistanceFieldWork& GetWork() const { return m_Work; }

    CPropertyReference& InputProperty() { return m_Input; }
    CPropertyF32& InputLimitProperty() { return m_InputLimit; }
    CPropertyEnumeration& OutputTypeProperty() { return m_OutputType; }
    CPropertyF32& DistanceRangeProperty() { return m_DistanceRange; }

private:
    CPropertyReference m_Input;
    CPropertyF32 m_InputLimit;
    CPropertyEnumeration m_OutputType;
    CPropertyF32 m_DistanceRange;
    CPropertyBool m_InvertShape;
    CPropertyBool m_InvertOutput;
    SDistanceFieldWork m_Work;
};

/// `QZtmpAvg:Texture2`: the temperature-averaging pass, run only by its event.
class CQZtmpAvgTexture2 : public CTextureGenerator
{
public:
    explicit CQZtmpAvgTexture2(const char16_t* name);
    ~CQZtmpAvgTexture2() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    // Marking the node does not bring it here, because its type is missing from the list that
    // UpdateTextureGenerators walks; the Evaluate handler of the base calls it directly.
    void Render() override;
    const ShaderDefines& GetDefines() const { return m_Defines; }

    CPropertyReference& HeightProperty() { return m_Height; }
    CPropertyReference& TemperatureProperty() { return m_Temperature; }
    CPropertyReference& TranslateProperty() { return m_Translate; }

private:
    CPropertyReference m_Height;
    CPropertyReference m_Temperature;
    CPropertyReference m_Translate;
    ShaderDefines m_Defines;
};
