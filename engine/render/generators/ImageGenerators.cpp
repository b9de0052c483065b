/*
 * Holds a family of nodes that compute an output texture from input textures, mostly by one
 * full-screen draw. They share a pattern: a property change or an input message sets the mark, and
 * Render fetches usable textures, builds the define list, binds the inputs and publishes. Erosion
 * differs in that it spreads a run over several frames, with a step counter and a work texture
 * that outlive the pass. The distance field hands its work to GenerateDistanceField and keeps the
 * work pair for it. Both release their work textures when disabled.
 */
#include "engine/render/generators/ImageGenerators.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/TexturePasses.h"

#include <algorithm>
#include <cfloat>

namespace
{
constexpr uint32_t kImageGeneratorsSaved = kGeneratorSavedFlags;

// The order counts: the switch in CNormalTexture2::Render goes by these indices, and index 1 of
// the modes below selects NORMAL_WORLD.
const char16_t* const g_SampleTypeOptions[5] = {u"None", u"Bilinear", u"Bicubic", u"Squared", nullptr};
const char16_t* const g_NormalModeOptions[3] = {u"Tangent", u"World", nullptr};
// Same order as the kDistanceOutput values, because the chosen index is passed to
// GenerateDistanceField unchanged.
const char16_t* const g_OutputTypeOptions[6] = {u"Distance", u"DistanceSigned", u"DistanceSignedNorm", u"Direction",
                                                u"Angle", nullptr};

// Tells which property a message came through by comparing addresses; a null link matches none.
bool Through(const CHandle& link, const CProperty& property)
{
    return link.Get() == &property;
}

/// A usable texture that no generator is rewriting now.
CTexture2* SettledTexture(const CPropertyReference& reference)
{
    CTexture2* texture = GetUsableTexture(reference);
    return texture != nullptr && !texture->IsMarked() ? texture : nullptr;
}
} // namespace

// ---- Erode:Texture2 ------------------------------------------------------------------------------------

CErodeTexture2::CErodeTexture2(const char16_t* name)
    : CTextureGenerator(name),
      m_InputHeightmap(u"InputHeightmap", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_Decay(u"Decay", -FLT_MAX, FLT_MAX, 0.5f, kImageGeneratorsSaved),
      m_DecayTexture(u"DecayTexture", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_StratoTexture(u"StratoTexture", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_ObstacleTexture(u"ObstacleTexture", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_Iterations(u"Iterations", 0u, 0xFFFFFFFFu, 1u, kImageGeneratorsSaved),
      m_MaxStepIterations(u"MaxStepIterations", 0u, 0xFFFFFFFFu, 1u, kImageGeneratorsSaved),
      m_Continuos(u"Continuos", false, kImageGeneratorsSaved)
{
    AddProperties({&m_InputHeightmap, &m_Decay, &m_DecayTexture, &m_StratoTexture, &m_ObstacleTexture, &m_Iterations,
                   &m_MaxStepIterations, &m_Continuos});
}

CErodeTexture2::~CErodeTexture2()
{
    // Has to name the property that the constructor adds first; the same holds for the other
    // destructors here.
    RemovePropertiesDownTo(&m_InputHeightmap);
}

void CErodeTexture2::SetMark(bool mark)
{
    if (CTexture2* output = GetReferencedTexture(m_OutputTexture))
        output->SetMark(mark);
    // At zero the next Render copies the heightmap into the output again, so a mark of either
    // value throws away the progress of a run.
    m_Counter = 0;
    CNode::SetMark(mark);
}

void CErodeTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Only a touch restarts the erosion. Other messages from the inputs go to the node base
    // without setting the mark, and so do those from the output.
    if (message == kMessageTouched &&
        (Through(link, m_InputHeightmap) || Through(link, m_DecayTexture) || Through(link, m_StratoTexture) ||
         Through(link, m_ObstacleTexture)))
        SetMark(true);
    // This kind does not follow marks of its output.
    CNode::HandleMessage(message, sender, link);
}

void CErodeTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        // The work texture is released while disabled, and enabling restarts the run; Render makes
        // the texture again.
        if (IsDisabledGlobally())
            m_Work.reset();
        else if (GetPreviousStateGlobal() == kStateDisabled)
            SetMark(true);
        CNode::OnPropertyChanged(property);
        return;
    }
    // All of these restart the run from the heightmap. MaxStepIterations is not among them: it
    // alters how many steps a frame takes, not the result they lead to. While disabled no mark is
    // set, as enabling sets it.
    if (property == &m_Decay || property == &m_DecayTexture || property == &m_StratoTexture ||
        property == &m_OutputTexture || property == &m_InputHeightmap || property == &m_ObstacleTexture ||
        property == &m_Iterations || property == &m_OutputMipmap)
    {
        if (!IsDisabledGlobally())
            SetMark(true);
        return;
    }
    if (property == &m_Continuos)
    {
        // Switching to continuous starts a new run; switching back leaves the counter where it is.
        if (m_Continuos.Get())
            SetMark(true);
        else
            Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CErodeTexture2::Render()
{
    if (IsDisabledGlobally() || !IsMarked())
        return;
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    // The heightmap must have settled before the pass goes on, whereas the decay, strato and
    // obstacle textures are left out while they are not.
    CTexture2* input = SettledTexture(m_InputHeightmap);
    if (output == nullptr || input == nullptr)
        return;
    const CGpuTexture* target = output->GetGpuTexture();
    // Steps go back and forth between the output and this texture, so the two must agree in size
    // and format; a mismatch drops the old one.
    if (m_Work != nullptr && (m_Work->Width() != target->Width() || m_Work->Height() != target->Height() ||
                              m_Work->Format() != target->Format()))
        m_Work.reset();
    if (m_Work == nullptr)
        m_Work = CreateGpuTexture(target->Width(), target->Height(), target->Format(),
                                  output->FilterProperty().GetIndex(), output->WrapProperty().GetIndex());
    if (m_Work == nullptr)
        return;
    const bool continuous = m_Continuos.Get();
    // From here on each way out has to restore the state, including the early return when there is
    // no program.
    SaveRenderState();
    BeginGeneratorPass(*output, true, true, true, true);
    // The heightmap is read only before the first step. Later frames go on from the output, which
    // holds the state of the run between them.
    if (m_Counter == 0)
        CopyTexturePass(*target, *input->GetGpuTexture(), 0.0f, nullptr, 0, 0);
    m_Defines.clear();
    CTexture2* decay = SettledTexture(m_DecayTexture);
    CTexture2* strato = SettledTexture(m_StratoTexture);
    CTexture2* obstacle = SettledTexture(m_ObstacleTexture);
    if (decay != nullptr)
        m_Defines.push_back(u"DECAY_TEXTURE");
    if (strato != nullptr)
        m_Defines.push_back(u"STRATO_TEXTURE");
    if (obstacle != nullptr)
        m_Defines.push_back(u"OBSTACLE_TEXTURE");
    BeginGeneratorPass(*output, true, false, false, false);
    if (UseGeneratorProgram(u"Texture2Erode.glsl", {&m_Defines}) == 0)
    {
        RestoreRenderState();
        return;
    }
    // These units are fixed: 1 decay, 2 obstacle, 3 strato. Unit 0 belongs to the loop below,
    // which rebinds it for each draw.
    if (decay != nullptr)
        BindGeneratorInput(1, decay);
    if (obstacle != nullptr)
        BindGeneratorInput(2, obstacle);
    if (strato != nullptr)
        BindGeneratorInput(3, strato);
    const float decayValue = m_Decay.Get();
    SetUniform("Decay", 1, &decayValue, 1);
    const uint32_t iterations = m_Iterations.Get();
    // With Iterations at 10, 8 steps done and MaxStepIterations at 4, 2 are left, and so no more
    // than 2 run. The test before the subtraction keeps it from wrapping.
    const uint32_t left = m_Counter < iterations ? iterations - m_Counter : 0;
    // Node files are outside input: a frame takes a bounded share of the run whatever they ask.
    const uint32_t steps = std::min({left, m_MaxStepIterations.Get(), kGeneratorMaxStepsPerFrame});
    // One step is two draws, output to work and work back to output. No draw reads the texture it
    // writes, and the result is in the output after each step, whatever their number. That is why
    // a run can stop here and go on in the next frame.
    for (uint32_t i = 0; i < steps; ++i)
    {
        SetColorTarget(0, m_Work->Id(), -1, 0);
        BindTexture(0, target->Id());
        DrawScreenTriangleRaw();
        SetColorTarget(0, target->Id(), -1, 0);
        BindTexture(0, m_Work->Id());
        DrawScreenTriangleRaw();
        ++m_Counter;
    }
    // After a step, unit 0 still holds the work texture, which the first draw of the next step
    // writes to.
    BindTexture(0, 0);
    RestoreRenderState();
    // With Iterations at 0 this holds at once, and the plain copy of the heightmap is published.
    const bool done = m_Counter == iterations;
    // Continuous mode shows the progress of each pass, a one-shot run only its end. The node
    // itself is touched just when the run is complete.
    if (continuous || done)
    {
        if (m_OutputMipmap.Get())
            output->UpdateMipmaps();
        output->Touch();
        if (done)
            Touch();
    }
}

// ---- AO:Texture2 -----------------------------------------------------------------------------------------

CAOTexture2::CAOTexture2(const char16_t* name)
    : CTextureGenerator(name),
      m_InputTexture(u"InputTexture", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_Radius(u"Radius", -FLT_MAX, FLT_MAX, F32X3{0.25f, 0.25f, 0.25f}, kImageGeneratorsSaved),
      m_Power(u"Power", -FLT_MAX, FLT_MAX, F32X3{1, 0, 0}, kImageGeneratorsSaved),
      m_Scale(u"Scale", -FLT_MAX, FLT_MAX, 1.0f, kImageGeneratorsSaved),
      m_Invert(u"Invert", false, kImageGeneratorsSaved)
{
    AddProperties({&m_InputTexture, &m_Radius, &m_Power, &m_Scale, &m_Invert});
}

CAOTexture2::~CAOTexture2()
{
    RemovePropertiesDownTo(&m_InputTexture);
}

void CAOTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A message of any kind from the input marks, and it does not reach the base; a touch is not
    // required, as it is for erosion.
    if (Through(link, m_InputTexture))
    {
        SetMark(true);
        return;
    }
    CTextureGenerator::HandleMessage(message, sender, link);
}

void CAOTexture2::OnPropertyChanged(CProperty* property)
{
    // The state change still goes on to the node base after marking, while the node's own
    // parameters end here.
    if (IsBeingEnabled(property))
        SetMark(true);
    else if (property == &m_InputTexture || property == &m_OutputTexture || property == &m_Radius ||
             property == &m_Power || property == &m_Scale || property == &m_Invert)
    {
        SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CAOTexture2::Render()
{
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    CTexture2* input = GetUsableTexture(m_InputTexture);
    if (output == nullptr || input == nullptr)
        return;
    BeginGeneratorPass(*output, true, true, true, true);
    m_Defines.clear();
    if (m_Invert.Get())
        m_Defines.push_back(u"INVERT");
    const F32X3 radius = m_Radius.Get();
    const F32X3 power = m_Power.Get();
    // A frequency takes part only when its radius and its power are both above zero. The defaults,
    // radius 0.25 three times and power 1, 0, 0, give FREQUENCY_0 alone. Both vectors are still
    // uploaded whole.
    if (radius.x > 0.0f && power.x > 0.0f)
        m_Defines.push_back(u"FREQUENCY_0");
    if (radius.y > 0.0f && power.y > 0.0f)
        m_Defines.push_back(u"FREQUENCY_1");
    if (radius.z > 0.0f && power.z > 0.0f)
        m_Defines.push_back(u"FREQUENCY_2");
    // Without a program nothing is drawn and the output is not published.
    if (UseGeneratorProgram(u"Texture2AO.glsl", {&m_Defines}) == 0)
        return;
    BindGeneratorInput(0, input);
    SetUniform("Radius", 3, &radius, 1);
    SetUniform("Power", 3, &power, 1);
    const float scale = m_Scale.Get();
    SetUniform("Scale", 1, &scale, 1);
    DrawScreenTriangleRaw();
    Publish(*output);
}

// ---- Normal:Texture2 -------------------------------------------------------------------------------------

CNormalTexture2::CNormalTexture2(const char16_t* name)
    : CTextureGenerator(name),
      m_InputTexture(u"InputTexture", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_SampleType(u"SampleType", 1, g_SampleTypeOptions, kImageGeneratorsSaved),
      m_NormalScale(u"NormalScale", -FLT_MAX, FLT_MAX, 1.0f, kImageGeneratorsSaved),
      m_NormalInvert(u"NormalInvert", false, kImageGeneratorsSaved),
      m_NormalMode(u"NormalMode", 0, g_NormalModeOptions, kImageGeneratorsSaved)
{
    AddProperties({&m_InputTexture, &m_SampleType, &m_NormalScale, &m_NormalInvert, &m_NormalMode});
}

CNormalTexture2::~CNormalTexture2()
{
    RemovePropertiesDownTo(&m_InputTexture);
}

void CNormalTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // As with ambient occlusion, any message from the input marks and stops here.
    if (Through(link, m_InputTexture))
    {
        SetMark(true);
        return;
    }
    CTextureGenerator::HandleMessage(message, sender, link);
}

void CNormalTexture2::OnPropertyChanged(CProperty* property)
{
    if (IsBeingEnabled(property))
        SetMark(true);
    // A new `SampleType` alone does not mark: it applies at the next pass.
    else if (property == &m_InputTexture || property == &m_OutputTexture || property == &m_NormalScale ||
             property == &m_NormalInvert || property == &m_NormalMode)
    {
        SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CNormalTexture2::Render()
{
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    CTexture2* input = GetUsableTexture(m_InputTexture);
    if (output == nullptr || input == nullptr)
        return;
    BeginGeneratorPass(*output, true, true, true, true);
    m_Defines.clear();
    if (m_NormalMode.GetIndex() == 1)
        m_Defines.push_back(u"NORMAL_WORLD");
    if (m_NormalInvert.Get())
        m_Defines.push_back(u"NORMAL_INVERT");
    // Exactly one sampling define goes in: index 0 and anything outside the table fall to
    // SAMPLE_NONE. An option added to g_SampleTypeOptions needs a case here.
    switch (m_SampleType.GetIndex())
    {
    case 1: m_Defines.push_back(u"SAMPLE_BILINEAR"); break;
    case 2: m_Defines.push_back(u"SAMPLE_BICUBIC"); break;
    case 3: m_Defines.push_back(u"SAMPLE_SQUARED"); break;
    default: m_Defines.push_back(u"SAMPLE_NONE"); break;
    }
    if (UseGeneratorProgram(u"Texture2Normal.glsl", {&m_Defines}) == 0)
        return;
    BindGeneratorInput(0, input);
    const float scale = m_NormalScale.Get();
    SetUniform("NormalScale", 1, &scale, 1);
    DrawScreenTriangleRaw();
    Publish(*output);
}

// ---- DistanceField:Texture2 ------------------------------------------------------------------------------

CDistanceFieldTexture2::CDistanceFieldTexture2(const char16_t* name)
    : CTextureGenerator(name), m_Input(u"Input", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_InputLimit(u"InputLimit", -FLT_MAX, FLT_MAX, 0.5f, kImageGeneratorsSaved),
      m_OutputType(u"OutputType", 0, g_OutputTypeOptions, kImageGeneratorsSaved),
      m_DistanceRange(u"DistanceRange", -FLT_MAX, FLT_MAX, 1.0f, kImageGeneratorsSaved),
      m_InvertShape(u"InvertShape", false, kImageGeneratorsSaved),
      m_InvertOutput(u"InvertOutput", false, kImageGeneratorsSaved)
{
    AddProperties({&m_Input, &m_InputLimit, &m_OutputType, &m_DistanceRange, &m_InvertShape, &m_InvertOutput});
}

CDistanceFieldTexture2::~CDistanceFieldTexture2()
{
    RemovePropertiesDownTo(&m_Input);
}

void CDistanceFieldTexture2::SetMark(bool mark)
{
    // The output's mark is handled before the node's own.
    MarkOutput(mark);
    CNode::SetMark(mark);
}

void CDistanceFieldTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Messages from the input end here even when they are not touches, so neither base sees them;
    // only a touch means new content and marks.
    if (Through(link, m_Input))
    {
        if (message == kMessageTouched)
            SetMark(true);
        return;
    }
    CTextureGenerator::HandleMessage(message, sender, link);
}

void CDistanceFieldTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        if (IsDisabledGlobally())
        {
            // Both textures go together, as the computation needs the pair. GenerateDistanceField
            // makes them again after the node is enabled.
            m_Work.texture[0].reset();
            m_Work.texture[1].reset();
        }
        else if (GetPreviousStateGlobal() == kStateDisabled)
            SetMark(true);
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_OutputTexture || property == &m_Input || property == &m_InputLimit ||
        property == &m_OutputType || property == &m_DistanceRange || property == &m_InvertShape ||
        property == &m_InvertOutput || property == &m_OutputMipmap)
    {
        // A change made while disabled needs no mark here, since enabling marks the node and the
        // pass reads the current values.
        if (!IsDisabledGlobally())
            SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CDistanceFieldTexture2::Render()
{
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    CTexture2* input = GetUsableTexture(m_Input);
    // The format is tested before the pass begins, so an input that cannot be read leaves the
    // output as it was.
    if (output == nullptr || input == nullptr || !IsDistanceFieldInputFormat(input->GetGpuTexture()->Format()))
        return;
    BeginGeneratorPass(*output, true, true, true, true);
    // The work pair stays in the node between passes, so a further pass with an input of the same
    // size can reuse it. On false the output is not published.
    if (!GenerateDistanceField(*output->GetGpuTexture(), *input->GetGpuTexture(), m_Work, m_OutputType.GetIndex(),
                               m_InputLimit.Get(), m_DistanceRange.Get(), m_InvertShape.Get(), m_InvertOutput.Get()))
        return;
    Publish(*output);
}

// ---- QZtmpAvg:Texture2 -----------------------------------------------------------------------------------

CQZtmpAvgTexture2::CQZtmpAvgTexture2(const char16_t* name)
    : CTextureGenerator(name), m_Height(u"Height", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_Temperature(u"Temperature", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask),
      m_Translate(u"Translate", u"", u"Texture2", kImageGeneratorsSaved, kGeneratorInputMask)
{
    AddProperties({&m_Height, &m_Temperature, &m_Translate});
}

CQZtmpAvgTexture2::~CQZtmpAvgTexture2()
{
    RemovePropertiesDownTo(&m_Height);
}

void CQZtmpAvgTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Any message through one of the three inputs marks, including the two that Render can do
    // without.
    if (Through(link, m_Height) || Through(link, m_Temperature) || Through(link, m_Translate))
    {
        SetMark(true);
        return;
    }
    CTextureGenerator::HandleMessage(message, sender, link);
}

void CQZtmpAvgTexture2::OnPropertyChanged(CProperty* property)
{
    // Enabling marks and passes on to the base; a change of a texture reference marks and ends
    // here.
    if (IsBeingEnabled(property))
        SetMark(true);
    else if (property == &m_Height || property == &m_OutputTexture || property == &m_Temperature ||
             property == &m_Translate)
    {
        SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CQZtmpAvgTexture2::Render()
{
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    CTexture2* temperature = GetUsableTexture(m_Temperature);
    // Only the temperature is required. The other two are looked up later and switch their part of
    // the shader on when present.
    if (output == nullptr || temperature == nullptr)
        return;
    BeginGeneratorPass(*output, true, true, true, true);
    CTexture2* translate = GetUsableTexture(m_Translate);
    CTexture2* height = GetUsableTexture(m_Height);
    // Rebuilt in each pass, so the defines agree with the textures bound below.
    m_Defines.clear();
    if (translate != nullptr)
        m_Defines.push_back(u"TRANSLATE");
    if (height != nullptr)
        m_Defines.push_back(u"HEIGHT");
    if (UseGeneratorProgram(u"QZTmpAvg.glsl", {&m_Defines}) == 0)
        return;
    // The units are fixed and not in property order: 0 temperature, 1 translate, 2 height. A
    // missing translate leaves unit 1 unset and does not move the height up.
    BindGeneratorInput(0, temperature);
    if (translate != nullptr)
        BindGeneratorInput(1, translate);
    if (height != nullptr)
        BindGeneratorInput(2, height);
    DrawScreenTriangleRaw();
    Publish(*output);
}
