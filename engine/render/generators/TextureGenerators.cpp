/*
 * Draws three kinds of procedural texture on the GPU, one screen triangle per render, and keeps
 * their levels ranges usable. The render methods share a path: find a usable target, begin a pass,
 * pick a shader variant through a define list, set uniforms, draw, then touch the texture and the
 * node. What starts a render differs. Noise draws only while marked, waves draw once Step has
 * gathered enough frame time, and the sky raises marks from property changes and light messages
 * and overrides the Render of the generator family.
 */
#include "engine/render/generators/TextureGenerators.h"

#include "engine/core/Frame.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// libnoise's gradient table; its header defines the table again, so it is declared here.
namespace noise
{
// The declaration has to match libnoise's definition in type and size, because the linker does not
// compare them.
extern double g_randomVectors[256 * 4];
}

namespace
{
constexpr uint32_t kTextureGeneratorsSaved = kGeneratorSavedFlags;
/// The device's fixed-purpose constant buffer that holds the gradient table.
constexpr int32_t kGradientBuffer = 11;
constexpr uint32_t kFilterTrilinear = 2;
constexpr uint32_t kFilterBilinearMipmap = 3;
/// Message 512, sent by a `Tx` whose local transform became dirty.
constexpr uint32_t kLightMask = kMessageStateGlobal | kMessageTouched | 0x200;

// Matched by position with g_NoiseQualityDefines: index 1, Good, selects NOISE_QUALITY_MEDIUM. The
// closing null ends the list and has no define.
const char16_t* const g_NoiseQualityOptions[4] = {u"Fast", u"Good", u"Best", nullptr};
const char16_t* const g_NoiseQualityDefines[3] = {u"NOISE_QUALITY_LOW", u"NOISE_QUALITY_MEDIUM",
                                                  u"NOISE_QUALITY_HIGH"};
// Index 5, Voronoi, pairs with NOISE_TYPE_VORONOI in the table below. A new type needs an entry at
// the same place in both tables and a higher bound in GetDefines.
const char16_t* const g_NoiseTypeOptions[11] = {u"Perlin",   u"Turbulence", u"Billow",   u"Flow",
                                                u"Marble",   u"Voronoi",    u"Cell",     u"Pebbles0",
                                                u"Pebbles1", u"Pebbles2",   nullptr};
const char16_t* const g_NoiseTypeDefines[10] = {
    u"NOISE_TYPE_PERLIN",  u"NOISE_TYPE_TURBULENCE", u"NOISE_TYPE_BILLOW",    u"NOISE_TYPE_FLOW",
    u"NOISE_TYPE_MARBLE",  u"NOISE_TYPE_VORONOI",    u"NOISE_TYPE_CELL",      u"NOISE_TYPE_PEBBLES_0",
    u"NOISE_TYPE_PEBBLES_1", u"NOISE_TYPE_PEBBLES_2"};

/// Creates the gradient buffer on the first noise pass of the run.
void MakeGradientBuffer()
{
    CGpuBuffer* buffer = GetConstantBufferAt(kGradientBuffer);
    // A non-zero m_Name means the buffer already exists, so later passes stop here. A null slot is
    // also left alone, and the noise pass goes on without an upload.
    if (buffer == nullptr || buffer->m_Name != 0)
        return;
    // The doubles are narrowed into a stack copy of 1024 floats, 4096 bytes, which is what Create
    // receives.
    float table[256 * 4];
    for (size_t i = 0; i < 256 * 4; ++i)
        table[i] = static_cast<float>(noise::g_randomVectors[i]);
    buffer->Create(table, sizeof(table), 1);
}

bool IsZero(const F32X2& value)
{
    return value.x == 0.0f && value.y == 0.0f;
}
} // namespace

bool HasLevels(const F32X2& in, float gamma, const F32X2& out)
{
    // The tests are exact, so the default ranges and gamma give false and the shader is chosen
    // without LEVELS, while a gamma of 1.01 gives true.
    return in.x != 0.0f || in.y != 1.0f || out.x != 0.0f || out.y != 1.0f || gamma != 1.0f;
}

bool OrderLevelRange(CPropertyF32X2& range)
{
    const F32X2 value = range.Get();
    // Equal components count as ordered, which makes a corrected range stable. The negated test
    // also leaves a range with a NaN component as it is.
    if (!(value.y < value.x))
        return false;
    // The first component wins: (0.8, 0.2) becomes (0.8, 0.8).
    range.Set(F32X2{value.x, value.x});
    return true;
}

// ---- Noise:Texture2 ----------------------------------------------------------------------------------

CNoiseTexture2::CNoiseTexture2(const char16_t* name)
    : CNode(name),
      m_Texture(u"Texture", u"", u"Texture2", kTextureGeneratorsSaved, kMessageStateGlobal | kMessageReady),
      m_NoiseSeed(u"NoiseSeed", 0u, 0xFFFFFFFFu, 0u, kTextureGeneratorsSaved),
      m_NoiseOctaveCount(u"NoiseOctaveCount", 0u, 0xFFFFFFFFu, 4u, kTextureGeneratorsSaved),
      m_NoiseFrecuency(u"NoiseFrecuency", -FLT_MAX, FLT_MAX, 0.5f, kTextureGeneratorsSaved),
      m_NoiseLacunarity(u"NoiseLacunarity", -FLT_MAX, FLT_MAX, 2.0f, kTextureGeneratorsSaved),
      m_NoisePersistence(u"NoisePersistence", -FLT_MAX, FLT_MAX, 1.0f, kTextureGeneratorsSaved),
      m_NoiseQuality(u"NoiseQuality", 1, g_NoiseQualityOptions, kTextureGeneratorsSaved),
      m_NoiseType(u"NoiseType", 0, g_NoiseTypeOptions, kTextureGeneratorsSaved),
      m_NoiseInvert(u"NoiseInvert", false, kTextureGeneratorsSaved),
      m_NoiseClamp(u"NoiseClamp", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kTextureGeneratorsSaved),
      m_NoiseVignette(u"NoiseVignette", -FLT_MAX, FLT_MAX, 0.0f, kTextureGeneratorsSaved),
      m_NoiseTile(u"NoiseTile", false, kTextureGeneratorsSaved),
      m_MarbleStripes(u"MarbleStripes", -FLT_MAX, FLT_MAX, 10.0f, kTextureGeneratorsSaved),
      m_Scale(u"Scale", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kTextureGeneratorsSaved),
      m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kTextureGeneratorsSaved),
      m_Cursor(u"Cursor", -FLT_MAX, FLT_MAX, 0.0f, kTextureGeneratorsSaved),
      m_OuputLevelIn(u"OuputLevelIn", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kTextureGeneratorsSaved),
      m_OuputLevelGamma(u"OuputLevelGamma", -FLT_MAX, FLT_MAX, 1.0f, kTextureGeneratorsSaved),
      m_OuputLevelOut(u"OuputLevelOut", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kTextureGeneratorsSaved),
      m_OutputMipmap(u"OutputMipmap", true, kTextureGeneratorsSaved)
{
    // m_Texture has to stay first, because the destructor names it as the point down to which the
    // list is emptied before the members are destroyed.
    AddProperties({&m_Texture, &m_NoiseSeed, &m_NoiseOctaveCount, &m_NoiseFrecuency, &m_NoiseLacunarity,
                   &m_NoisePersistence, &m_NoiseQuality, &m_NoiseType, &m_NoiseInvert, &m_NoiseClamp,
                   &m_NoiseVignette, &m_NoiseTile, &m_MarbleStripes, &m_Scale, &m_Offset, &m_Cursor,
                   &m_OuputLevelIn, &m_OuputLevelGamma, &m_OuputLevelOut, &m_OutputMipmap});
}

CNoiseTexture2::~CNoiseTexture2()
{
    RemovePropertiesDownTo(&m_Texture);
}

void CNoiseTexture2::SetMark(bool mark)
{
    // The texture is marked only if its mark differs. This matters because messages from the
    // texture lead back here through HandleMessage.
    if (CTexture2* texture = GetReferencedTexture(m_Texture))
        if (texture->IsMarked() != mark)
            texture->SetMark(mark);
    CNode::SetMark(mark);
}

void CNoiseTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Texture)
    {
        m_Defines.clear();
        SetMark(true);
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CNoiseTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        // Only leaving the Disabled state marks; changes between the other states, such as
        // pausing, add no mark here.
        if (!IsDisabledGlobally() && GetPreviousStateGlobal() == kStateDisabled)
            SetMark(true);
        CNode::OnPropertyChanged(property);
        return;
    }
    // These properties feed GetDefines, so the cached list is emptied and the next pass rebuilds
    // it. A property that gains a say in GetDefines has to join this group, or the old shader
    // variant stays in use.
    if (property == &m_NoiseQuality || property == &m_NoiseInvert || property == &m_NoiseClamp ||
        property == &m_NoiseVignette || property == &m_NoiseTile || property == &m_NoiseType ||
        property == &m_OuputLevelIn || property == &m_OuputLevelGamma || property == &m_OuputLevelOut)
    {
        m_Defines.clear();
        SetMark(true);
        return;
    }
    if (property == &m_Texture || property == &m_NoiseSeed || property == &m_NoiseOctaveCount ||
        property == &m_NoiseFrecuency || property == &m_NoiseLacunarity || property == &m_NoisePersistence ||
        property == &m_Cursor || property == &m_Scale || property == &m_Offset || property == &m_MarbleStripes ||
        property == &m_OutputMipmap)
    {
        SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

const ShaderDefines& CNoiseTexture2::GetDefines()
{
    // Empty stands for not built yet. A valid quality or type always adds an entry, so a built
    // list is not mistaken for an empty one.
    if (!m_Defines.empty())
        return m_Defines;
    const uint32_t quality = m_NoiseQuality.GetIndex();
    if (quality < 3)
        m_Defines.push_back(g_NoiseQualityDefines[quality]);
    const uint32_t type = m_NoiseType.GetIndex();
    if (type < 10)
        m_Defines.push_back(g_NoiseTypeDefines[type]);
    // The default (0, 0) stands for no clamping; a range such as (0, 0.5) turns it on.
    if (!IsZero(m_NoiseClamp.Get()))
        m_Defines.push_back(u"NOISE_CLAMP");
    if (m_NoiseInvert.Get())
        m_Defines.push_back(u"NOISE_INVERT");
    if (m_NoiseVignette.Get() > 0.0f)
        m_Defines.push_back(u"NOISE_VIGNETTE");
    if (m_NoiseTile.Get())
        m_Defines.push_back(u"NOISE_TILE");
    if (HasLevels(m_OuputLevelIn.Get(), m_OuputLevelGamma.Get(), m_OuputLevelOut.Get()))
        m_Defines.push_back(u"LEVELS");
    return m_Defines;
}

void CNoiseTexture2::Render()
{
    if (!IsMarked())
        return;
    CTexture2* texture = GetUsableTexture(m_Texture);
    // The mark stays set on this path, so a later call can still draw once the texture is usable.
    if (texture == nullptr)
        return;
    MakeGradientBuffer();
    BeginGeneratorPassByFormat(*texture);
    const ShaderDefines& defines = GetDefines();
    // The program is chosen after the pass has begun. Without one, nothing is counted or touched,
    // so the node does not report a finished pass.
    if (UseGeneratorProgram(u"Texture2Noise.glsl", {&defines}) == 0)
        return;
    BindConstantBuffer("RandomVector", kGradientBuffer, 0, 0);
    // Four scalars share one vector, and the shader has to read them in this order.
    const float perlin[4] = {m_NoiseFrecuency.Get(), m_NoiseLacunarity.Get(), m_NoisePersistence.Get(),
                             m_Cursor.Get()};
    SetUniform("oPerlinNoise", 4, perlin, 1);
    const float vignette = m_NoiseVignette.Get();
    SetUniform("nVignette", 1, &vignette, 1);
    // The property goes up to 0xFFFFFFFF but the uniform is signed. The limit turns larger counts
    // into 0x7FFFFFFF instead of a negative number.
    const int32_t octaves = static_cast<int32_t>(std::min(m_NoiseOctaveCount.Get(), 0x7FFFFFFFu));
    SetUniform("nOctaveCount", 0, &octaves, 1);
    // The seed needs no limit: it keeps its bits, so 0xFFFFFFFF arrives as -1 and different seeds
    // stay different.
    const int32_t seed = static_cast<int32_t>(m_NoiseSeed.Get());
    SetUniform("nSeed", 0, &seed, 1);
    SetUniform("oClamp", 2, &m_NoiseClamp.Get(), 1);
    const float stripes = m_MarbleStripes.Get();
    SetUniform("nMarbleStripes", 1, &stripes, 1);
    SetUniform("oScale", 2, &m_Scale.Get(), 1);
    SetUniform("oOffset", 3, &m_Offset.Get(), 1);
    SetUniform("oLevelInput", 2, &m_OuputLevelIn.Get(), 1);
    const float gamma = m_OuputLevelGamma.Get();
    SetUniform("nLevelGamma", 1, &gamma, 1);
    SetUniform("oLevelOutput", 2, &m_OuputLevelOut.Get(), 1);
    DrawScreenTriangleRaw();
    const uint32_t filter = texture->FilterProperty().GetIndex();
    // Runs after the draw so that the smaller levels come from the new image, and only for the two
    // filters that use them.
    if (m_OutputMipmap.Get() && (filter == kFilterTrilinear || filter == kFilterBilinearMipmap))
        GenerateMipmaps(texture->GetDeviceTexture(), -1, 0);
    ++m_RenderCount;
    texture->Touch();
    Touch();
}

void RenderNoiseTexture2Node(CNode* node)
{
    if (CNoiseTexture2* noise = PassNodeAs<CNoiseTexture2>(node))
        noise->Render();
}

// ---- Wave:Texture2 -----------------------------------------------------------------------------------

CWaveTexture2::CWaveTexture2(const char16_t* name)
    : CNode(name), m_Height(u"Height", u"", u"Texture2", kTextureGeneratorsSaved, 0),
      m_CoastDistance(u"CoastDistance", u"", u"Texture2", kTextureGeneratorsSaved, 0),
      m_WaveTexture(u"WaveTexture", u"", u"Texture2", kTextureGeneratorsSaved, 0),
      m_OutputTexture(u"OutputTexture", u"", u"Texture2", kTextureGeneratorsSaved, 0),
      m_Time(u"Time", u"", u"Time", kTextureGeneratorsSaved, 0),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 0.5f, kTextureGeneratorsSaved),
      m_Wave(u"Wave", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kTextureGeneratorsSaved),
      m_FramesPerSecond(u"FramesPerSecond", 0.0f, FLT_MAX, 30.0f, kTextureGeneratorsSaved),
      m_OuputLevelIn(u"OuputLevelIn", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kTextureGeneratorsSaved),
      m_OuputLevelGamma(u"OuputLevelGamma", -FLT_MAX, FLT_MAX, 1.0f, kTextureGeneratorsSaved),
      m_OuputLevelOut(u"OuputLevelOut", -FLT_MAX, FLT_MAX, F32X2{0, 1}, kTextureGeneratorsSaved)
{
    AddProperties({&m_Height, &m_CoastDistance, &m_WaveTexture, &m_OutputTexture, &m_Time, &m_SeaLevel, &m_Wave,
                   &m_FramesPerSecond, &m_OuputLevelIn, &m_OuputLevelGamma, &m_OuputLevelOut});
}

CWaveTexture2::~CWaveTexture2()
{
    RemovePropertiesDownTo(&m_Height);
}

// When OrderLevelRange rewrites a levels range, the property's own report brings control back
// here. The range is then ordered, so the second round takes the marking path and the repetition
// ends.
void CWaveTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        if (!IsDisabledGlobally() && GetPreviousStateGlobal() == kStateDisabled)
            SetMark(true);
        CNode::OnPropertyChanged(property);
    }
    else if (property == &m_OutputTexture)
        SetMark(true);
    else if (property == &m_OuputLevelIn || property == &m_OuputLevelOut)
    {
        // An ordered range reports its own change, which marks.
        if (!OrderLevelRange(*static_cast<CPropertyF32X2*>(property)))
            SetMark(true);
    }
    else if (property == &m_FramesPerSecond)
    {
        // std::clamp would pass a NaN rate through; a NaN rate counts as the slowest.
        float rate = m_FramesPerSecond.GetStored();
        // A rate of 0 counts as 1 and a rate of 120 as 60. Only the period uses the limited rate;
        // the property is not rewritten. A rate of 30 gives about 0.0333 seconds.
        rate = rate >= 1.0f ? std::min(rate, 60.0f) : 1.0f;
        m_FramePeriod = 1.0 / static_cast<double>(rate);
    }
    else
        CNode::OnPropertyChanged(property);
}

void CWaveTexture2::Step(double frameDelta)
{
    // At 30 renders a second, a first delta of 0.02 renders nothing. A second one makes 0.04,
    // which passes 0.0333, renders, and leaves about 0.0067 for the next step.
    m_AccumulatedTime += frameDelta;
    if (m_FramePeriod <= m_AccumulatedTime)
    {
        Render();
        // Subtracting the period instead of resetting to zero carries the remainder over, so
        // rounding to whole frames does not lower the average rate. One call renders at most once,
        // even after a long frame.
        m_AccumulatedTime -= m_FramePeriod;
    }
}

void CWaveTexture2::Render()
{
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    if (output == nullptr)
        return;
    BeginGeneratorPass(*output, true, false, false, false);
    CTexture2* coast = GetUsableTexture(m_CoastDistance);
    CTexture2* height = GetUsableTexture(m_Height);
    CTexture2* shape = GetUsableTexture(m_WaveTexture);
    // The coast part needs both inputs; with only one of them, COAST stays off and neither is
    // bound.
    const bool hasCoast = coast != nullptr && height != nullptr;
    // The list is rebuilt for every render, so unlike in the noise node no property change has to
    // empty it.
    m_Defines.clear();
    if (hasCoast)
        m_Defines.push_back(u"COAST");
    if (shape != nullptr)
        m_Defines.push_back(u"WAVE_SHAPE");
    if (HasLevels(m_OuputLevelIn.Get(), m_OuputLevelGamma.Get(), m_OuputLevelOut.Get()))
        m_Defines.push_back(u"LEVELS");
    if (UseGeneratorProgram(u"Texture2Wave.glsl", {&m_Defines}) == 0)
        return;
    // Each input keeps its slot whichever others are present: shape 0, coast 1, height 2. The
    // shader has to expect the same slots.
    if (shape != nullptr)
        BindGeneratorInput(0, shape);
    if (hasCoast)
    {
        BindGeneratorInput(1, coast);
        BindGeneratorInput(2, height);
    }
    const CTime* time = m_Time.GetTargetNode().As<CTime>();
    // Without a Time node the wave is still drawn, frozen at time 0.
    m_LastTime = time != nullptr ? time->GetTotalF32() : 0.0f;
    SetUniform("Time", 1, &m_LastTime, 1);
    const float seaLevel = m_SeaLevel.Get();
    SetUniform("SeaLevel", 1, &seaLevel, 1);
    SetUniform("Wave", 2, &m_Wave.Get(), 1);
    SetUniform("oLevelInput", 2, &m_OuputLevelIn.Get(), 1);
    const float gamma = m_OuputLevelGamma.Get();
    SetUniform("nLevelGamma", 1, &gamma, 1);
    SetUniform("oLevelOutput", 2, &m_OuputLevelOut.Get(), 1);
    DrawScreenTriangleRaw();
    output->UpdateMipmaps();
    ++m_RenderCount;
    output->Touch();
    Touch();
}

void UpdateWaveTexture2Node(CNode* node)
{
    // The frame delta only decides when to render, while the wave's phase comes from the Time
    // node, so changing the render rate does not change the wave's speed.
    if (CWaveTexture2* wave = PassNodeAs<CWaveTexture2>(node))
        wave->Step(GetFrameDeltaF64());
}

// ---- Atmosphere:Texture2 -------------------------------------------------------------------------------

CAtmosphereTexture2::CAtmosphereTexture2(const char16_t* name)
    : CTextureGenerator(name), m_PlanetRadius(u"PlanetRadius", -FLT_MAX, FLT_MAX, 6360.0f, kTextureGeneratorsSaved),
      m_AtmosphereRadius(u"AtmosphereRadius", -FLT_MAX, FLT_MAX, 6420.0f, kTextureGeneratorsSaved),
      m_CameraHeight(u"CameraHeight", -FLT_MAX, FLT_MAX, 1.0f, kTextureGeneratorsSaved),
      m_Dome(u"Dome", true, kTextureGeneratorsSaved),
      m_Rayleigh(u"Rayleigh", -FLT_MAX, FLT_MAX, 7994.0f, kTextureGeneratorsSaved),
      m_Mie(u"Mie", -FLT_MAX, FLT_MAX, 1200.0f, kTextureGeneratorsSaved),
      m_Light(u"Light", u"", u"Tx:Light", kTextureGeneratorsSaved, kLightMask),
      m_LightPower(u"LightPower", -FLT_MAX, FLT_MAX, 20.0f, kTextureGeneratorsSaved)
{
    AddProperties({&m_PlanetRadius, &m_AtmosphereRadius, &m_CameraHeight, &m_Dome, &m_Rayleigh, &m_Mie, &m_Light,
                   &m_LightPower});
}

CAtmosphereTexture2::~CAtmosphereTexture2()
{
    RemovePropertiesDownTo(&m_PlanetRadius);
}

void CAtmosphereTexture2::SetMark(bool mark)
{
    MarkOutput(mark);
    CNode::SetMark(mark);
}

void CAtmosphereTexture2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // The constructor's kLightMask selects the messages that arrive here; it includes the light's
    // transform message, so turning the light marks the sky.
    if (link.Get() == &m_Light)
    {
        SetMark(true);
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CAtmosphereTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        // Changes made while disabled are not marked below, so enabling has to mark in order to
        // catch up with them.
        if (IsBeingEnabled(property))
            SetMark(true);
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Light || property == &m_OutputTexture || property == &m_PlanetRadius ||
        property == &m_CameraHeight || property == &m_AtmosphereRadius || property == &m_Rayleigh ||
        property == &m_Dome || property == &m_Mie)
    {
        if (!IsDisabledGlobally())
            SetMark(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CAtmosphereTexture2::Render()
{
    // Marking only rules out the disabled state, but drawing demands Enabled, so a paused node
    // keeps its last image.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    CTx* light = m_Light.GetTargetNode().As<CTx>();
    if (output == nullptr || light == nullptr || light->IsDisabledGlobally())
        return;
    const F32X4X4& tx = light->TxGlobalProperty().Get();
    // Elements 8 to 10 are the third axis of the light's global matrix, which carries any scale:
    // (0, 0, 2) has length 2 and gives (0, 0, 1). The small addend keeps a zero axis from dividing
    // by zero; the direction is then (0, 0, 0).
    const float length = std::sqrt(tx.m[8] * tx.m[8] + tx.m[9] * tx.m[9] + tx.m[10] * tx.m[10]) + 1.1920929e-7f;
    m_LastDirection = F32X3{tx.m[8] / length, tx.m[9] / length, tx.m[10] / length};
    m_Defines.clear();
    if (m_Dome.Get())
        m_Defines.push_back(u"DOME");
    BeginGeneratorPass(*output, true, true, true, false);
    if (UseGeneratorProgram(u"Texture2Sky.glsl", {&m_Defines}) == 0)
        return;
    // The radii are multiplied by 1000 for the shader, so the default 6360 arrives as 6360000.
    // CameraHeight, Rayleigh and Mie are passed as stored.
    const float radii[2] = {m_PlanetRadius.Get() * 1000.0f, m_AtmosphereRadius.Get() * 1000.0f};
    SetUniform("PlanetRadius", 2, radii, 1);
    const float cameraHeight = m_CameraHeight.Get();
    SetUniform("CameraHeight", 1, &cameraHeight, 1);
    const float rayleigh = m_Rayleigh.Get();
    SetUniform("Rayleigh", 1, &rayleigh, 1);
    const float mie = m_Mie.Get();
    SetUniform("Mie", 1, &mie, 1);
    const float direction[4] = {m_LastDirection.x, m_LastDirection.y, m_LastDirection.z, m_LightPower.Get()};
    SetUniform("LightDirectionPower", 4, direction, 1);
    DrawScreenTriangleRaw();
    // The sky builds no mips, whatever `OutputMipmap` says.
    Touch();
    output->Touch();
}
