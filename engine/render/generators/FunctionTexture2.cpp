/*
 * Draws one texture operator as a full-screen pass of Texture2Function.glsl. A parameter change or
 * a message from an input sets the mark; Render acts on a marked node alone, waits until the
 * inputs its operator needs have settled, and publishes after the draw. The operator's index is
 * the shared key: it picks the option text, the shader define and the number of inputs required.
 * GetDefines keeps its list in m_Defines, where empty means not built, and the property handler
 * empties it.
 */
#include "engine/render/generators/FunctionTexture2.h"

#include "engine/render/DeviceDraw.h"
#include "engine/render/generators/TextureGenerators.h"

#include <cfloat>

namespace
{
constexpr uint32_t kFunctionTexture2Saved = kGeneratorSavedFlags;
constexpr uint32_t kFunctionValue = 1;
// Sizes both tables below. The option table has one entry more, for the null that ends it.
constexpr uint32_t kFunctionCount = 16;

// The options node files name; "Mult " keeps its trailing blank.
const char16_t* const g_FunctionOptions[kFunctionCount + 1] = {
    u"None", u"Value", u"Copy", u"Blur", u"SlopeDirection", u"Ramp",      u"Add",          u"Sub", u"Mult ",
    u"Blend", u"Crest", u"Min", u"Max", u"Overlay",        u"ColorRamp", u"Perturbation", nullptr};
// Runs parallel to g_FunctionOptions: index 4 is SlopeDirection there and FUNCTION_TYPE_DIR_SLOPE
// here. Both tables must change together, and Render also reads meaning into the order, as
// operators from index 5 on take a second input.
const char16_t* const g_FunctionDefines[kFunctionCount] = {
    u"FUNCTION_TYPE_NONE",  u"FUNCTION_TYPE_VALUE",  u"FUNCTION_TYPE_COPY",     u"FUNCTION_TYPE_BLUR",
    u"FUNCTION_TYPE_DIR_SLOPE", u"FUNCTION_TYPE_RAMP", u"FUNCTION_TYPE_ADD",     u"FUNCTION_TYPE_SUB",
    u"FUNCTION_TYPE_MULT",  u"FUNCTION_TYPE_BLEND",  u"FUNCTION_TYPE_CREST",    u"FUNCTION_TYPE_MIN",
    u"FUNCTION_TYPE_MAX",   u"FUNCTION_TYPE_OVERLAY", u"FUNCTION_TYPE_COLOR_RAMP", u"FUNCTION_TYPE_PERTURBATION"};

// The weaker of the two tests: a texture that is disabled or marked still passes. GetDefines uses
// it, while the inputs of a draw go through SettledInput.
CTexture2* ReadyTexture(const CPropertyReference& reference)
{
    CTexture2* texture = GetReferencedTexture(reference);
    return texture != nullptr && texture->GetReady() ? texture : nullptr;
}

/// An input an operator can read now: Ready, not Disabled, not being rewritten upstream.
CTexture2* SettledInput(const CPropertyReference& reference)
{
    CTexture2* texture = ReadyTexture(reference);
    return texture != nullptr && !texture->IsDisabledGlobally() && !texture->IsMarked() &&
                   texture->GetDeviceTexture() != 0
               ? texture
               : nullptr;
}

bool IsZero(const F32X2& value)
{
    return value.x == 0.0f && value.y == 0.0f;
}
} // namespace

CFunctionTexture2::CFunctionTexture2(const char16_t* name)
    : CTextureGenerator(name),
      m_InputTexture0(u"InputTexture0", u"", u"Texture2", kFunctionTexture2Saved, kGeneratorInputMask),
      m_InputTile0(u"InputTile0", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kFunctionTexture2Saved),
      m_InputInvert0(u"InputInvert0", false, kFunctionTexture2Saved),
      m_InputTexture1(u"InputTexture1", u"", u"Texture2", kFunctionTexture2Saved, kGeneratorInputMask),
      m_InputTile1(u"InputTile1", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kFunctionTexture2Saved),
      m_InputInvert1(u"InputInvert1", false, kFunctionTexture2Saved),
      m_InputTextureMask(u"InputTextureMask", u"", u"Texture2", kFunctionTexture2Saved, kGeneratorInputMask),
      m_InputScale(u"InputScale", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kFunctionTexture2Saved),
      m_Function(u"Function", 0, g_FunctionOptions, kFunctionTexture2Saved),
      m_FunctionBlend(u"FunctionBlend", -FLT_MAX, FLT_MAX, 0.5f, kFunctionTexture2Saved),
      m_OuputLevelIn(u"OuputLevelIn", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kFunctionTexture2Saved),
      m_OuputLevelGamma(u"OuputLevelGamma", -FLT_MAX, FLT_MAX, 1.0f, kFunctionTexture2Saved),
      m_OuputLevelOut(u"OuputLevelOut", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kFunctionTexture2Saved),
      m_OutputClamp(u"OutputClamp", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kFunctionTexture2Saved),
      m_OutputCut(u"OutputCut", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kFunctionTexture2Saved),
      m_OutputInvert(u"OutputInvert", false, kFunctionTexture2Saved)
{
    AddProperties({&m_InputTexture0, &m_InputTile0, &m_InputInvert0, &m_InputTexture1, &m_InputTile1,
                   &m_InputInvert1, &m_InputTextureMask, &m_InputScale, &m_Function, &m_FunctionBlend,
                   &m_OuputLevelIn, &m_OuputLevelGamma, &m_OuputLevelOut, &m_OutputClamp, &m_OutputCut,
                   &m_OutputInvert});
}

CFunctionTexture2::~CFunctionTexture2()
{
    // The constructor adds m_InputTexture0 first, so this name has to follow any change at the
    // head of that list.
    RemovePropertiesDownTo(&m_InputTexture0);
}

void CFunctionTexture2::SetMark(bool mark)
{
    MarkOutput(mark);
    CNode::SetMark(mark);
}

void CFunctionTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A message through one of the three input links sets the mark whatever its kind and ends
    // here; the base handles the rest, including messages without a link.
    const CObject* through = link.Get();
    if (through != nullptr &&
        (through == &m_InputTexture0 || through == &m_InputTexture1 || through == &m_InputTextureMask))
    {
        SetMark(true);
        return;
    }
    CTextureGenerator::HandleMessage(message, sender, link);
}

void CFunctionTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        // Coming back from the disabled state marks the node, so the output is drawn again.
        if (IsBeingEnabled(property))
            SetMark(true);
        else if (IsDisabledGlobally())
        {
            // Consumers waiting for this output go on with what it holds.
            CTexture2* output = GetReferencedTexture(m_OutputTexture);
            if (output != nullptr && output->IsMarked())
                output->SetMark(false);
        }
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_OuputLevelIn || property == &m_OuputLevelOut)
    {
        // An ordered range reports its own change, which empties and marks.
        if (OrderLevelRange(*static_cast<CPropertyF32X2*>(property)))
            return;
        m_Defines.clear();
        SetMark(true);
        return;
    }
    // A parameter that GetDefines reads has to be in this list or in the level test above;
    // otherwise the cached list would go on without its change. The list is emptied before the
    // mark is set, so a pass that follows builds it anew.
    if (property == &m_Function || property == &m_OutputTexture || property == &m_InputTextureMask ||
        property == &m_InputTexture0 || property == &m_InputInvert0 || property == &m_InputTile0 ||
        property == &m_InputTexture1 || property == &m_InputInvert1 || property == &m_InputTile1 ||
        property == &m_InputScale || property == &m_OutputInvert || property == &m_OuputLevelGamma ||
        property == &m_OutputClamp || property == &m_OutputMipmap || property == &m_OutputCut ||
        property == &m_FunctionBlend)
    {
        m_Defines.clear();
        SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

const ShaderDefines& CFunctionTexture2::GetDefines()
{
    // Empty can stand for not built because a finished list holds at least the operator's define.
    if (!m_Defines.empty())
        return m_Defines;
    if (ReadyTexture(m_InputTextureMask) != nullptr)
        m_Defines.push_back(u"FUNCTION_MASK");
    if (ReadyTexture(m_InputTexture0) != nullptr)
    {
        m_Defines.push_back(u"FUNCTION_INPUT0");
        if (m_InputInvert0.Get())
            m_Defines.push_back(u"FUNCTION_INPUT0_INVERT");
    }
    if (ReadyTexture(m_InputTexture1) != nullptr)
    {
        m_Defines.push_back(u"FUNCTION_INPUT1");
        if (m_InputInvert1.Get())
            m_Defines.push_back(u"FUNCTION_INPUT1_INVERT");
    }
    if (HasLevels(m_OuputLevelIn.Get(), m_OuputLevelGamma.Get(), m_OuputLevelOut.Get()))
        m_Defines.push_back(u"LEVELS");
    // The pair 0, 0 means off for the clamp and for the cut, so a clamp to exactly that range
    // cannot be asked for.
    if (!IsZero(m_OutputClamp.Get()))
        m_Defines.push_back(u"CLAMP");
    if (!IsZero(m_OutputCut.Get()))
        m_Defines.push_back(u"CUT");
    if (m_OutputInvert.Get())
        m_Defines.push_back(u"INVERT");
    const uint32_t function = m_Function.GetIndex();
    // Guards the table, which has no entry for an index of 16 or more.
    if (function < kFunctionCount)
        m_Defines.push_back(g_FunctionDefines[function]);
    return m_Defines;
}

void CFunctionTexture2::Render()
{
    if (!IsMarked())
        return;
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    if (output == nullptr)
        return;
    const uint32_t function = m_Function.GetIndex();
    // Value alone works without a first input; even None needs one. From Ramp, index 5, the second
    // is needed too: Copy, index 2, waits for one input and Add, index 6, for both.
    const bool needs0 = function != kFunctionValue;
    const bool needs1 = function >= 5;
    CTexture2* input0 = needs0 ? SettledInput(m_InputTexture0) : nullptr;
    CTexture2* input1 = needs1 ? SettledInput(m_InputTexture1) : nullptr;
    // The mark is left as it is, so a later Render tries again once the inputs have settled.
    if ((needs0 && input0 == nullptr) || (needs1 && input1 == nullptr))
        return;
    BeginGeneratorPass(*output, true, true, true, true);
    const ShaderDefines& defines = GetDefines();
    if (UseGeneratorProgram(u"Texture2Function.glsl", {&defines}) == 0)
        return;
    if (needs0)
        BindGeneratorInput(0, input0);
    if (needs1)
        BindGeneratorInput(1, input1);
    // The mask does not hold the pass back: without one the draw goes on, and one that is still
    // marked is bound as it stands.
    CTexture2* mask = ReadyTexture(m_InputTextureMask);
    if (mask != nullptr && !mask->IsDisabledGlobally())
        BindGeneratorInput(2, mask);
    const float blend = m_FunctionBlend.Get();
    SetUniform("nOperatorBlend", 1, &blend, 1);
    SetUniform("oLevelInput", 2, &m_OuputLevelIn.Get(), 1);
    const float gamma = m_OuputLevelGamma.Get();
    SetUniform("nLevelGamma", 1, &gamma, 1);
    SetUniform("oLevelOutput", 2, &m_OuputLevelOut.Get(), 1);
    SetUniform("oClamp", 2, &m_OutputClamp.Get(), 1);
    SetUniform("Cut", 2, &m_OutputCut.Get(), 1);
    SetUniform("oScale", 2, &m_InputScale.Get(), 1);
    SetUniform("oTile0", 2, &m_InputTile0.Get(), 1);
    SetUniform("oTile1", 2, &m_InputTile1.Get(), 1);
    DrawScreenTriangleRaw();
    // Reached only after a draw. Each return above leaves the output unpublished.
    Publish(*output);
}
