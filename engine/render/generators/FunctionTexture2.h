#pragma once
// `Function:Texture2`: the texture operator of the generator family. One of sixteen operators
// over up to two inputs and a mask, then the output levels, clamp, cut and inversion. Its define
// list is cached per node and emptied by a parameter change. Main thread only.
#include "engine/render/generators/TextureGenerator.h"

/// `Function:Texture2`.
class CFunctionTexture2 : public CTextureGenerator
{
public:
    explicit CFunctionTexture2(const char16_t* name);
    ~CFunctionTexture2() override;

    /// Sets the output texture's mark when it differs, then its own (message 64 when set).
    void SetMark(bool mark) override;
    /// Any message from an input marks; then the generator base's handling.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void Render() override;
    /// The define list (built when empty).
    const ShaderDefines& GetDefines();

    CPropertyReference& InputTexture0Property() { return m_InputTexture0; }
    CPropertyBool& InputInvert0Property() { return m_InputInvert0; }
    CPropertyReference& InputTexture1Property() { return m_InputTexture1; }
    CPropertyReference& InputTextureMaskProperty() { return m_InputTextureMask; }
    CPropertyEnumeration& FunctionProperty() { return m_Function; }
    CPropertyF32& FunctionBlendProperty() { return m_FunctionBlend; }
    CPropertyF32X2& OuputLevelInProperty() { return m_OuputLevelIn; }
    CPropertyF32& OuputLevelGammaProperty() { return m_OuputLevelGamma; }
    CPropertyF32X2& OuputLevelOutProperty() { return m_OuputLevelOut; }
    CPropertyF32X2& OutputClampProperty() { return m_OutputClamp; }
    CPropertyF32X2& OutputCutProperty() { return m_OutputCut; }
    CPropertyBool& OutputInvertProperty() { return m_OutputInvert; }

private:
    CPropertyReference m_InputTexture0;
    CPropertyF32X2 m_InputTile0;
    CPropertyBool m_InputInvert0;
    CPropertyReference m_InputTexture1;
    CPropertyF32X2 m_InputTile1;
    CPropertyBool m_InputInvert1;
    CPropertyReference m_InputTextureMask;
    CPropertyF32X2 m_InputScale;
    CPropertyEnumeration m_Function;
    CPropertyF32 m_FunctionBlend;
    CPropertyF32X2 m_OuputLevelIn;
    CPropertyF32 m_OuputLevelGamma;
    CPropertyF32X2 m_OuputLevelOut;
    CPropertyF32X2 m_OutputClamp;
    CPropertyF32X2 m_OutputCut;
    CPropertyBool m_OutputInvert;
    ShaderDefines m_Defines;
};
