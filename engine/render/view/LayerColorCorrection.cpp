/*
 * Translates the layer's properties into a list of shader defines, then into the matching textures
 * and uniforms of one full-screen triangle. A feature left at its neutral value adds no define,
 * and with no define at all the render ends before it touches a target. The conditions worked out
 * at the top of Render steer both halves, so a define and its inputs have to stay behind the same
 * test. The temperature colour is computed beforehand, in the constructor and on a change of its
 * property, so Render only uploads it.
 */
#include "engine/render/view/LayerColorCorrection.h"

#include "engine/render/scene/SceneMath.h"

#include "engine/core/Random.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Texture2.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kLayerColorCorrectionSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

float ColorTemperatureKelvin(float t)
{
    // Two straight lines that meet at 5000 K, so the value has no jump at 0.5: t = 0.25 gives 500
    // + 2500 = 3000 K, while t = 0.75 gives u = 0.5 and 2500 + 20000 = 22500 K.
    if (t < 0.5f)
        return 1000.0f * (1.0f - 2.0f * t) + 5000.0f * 2.0f * t;
    const float u = 2.0f * t - 1.0f;
    return 5000.0f * (1.0f - u) + 40000.0f * u;
}

CLayerColorCorrection::CLayerColorCorrection(const char16_t* name)
    : CLayerPost(name),
      m_ColorGradingTexture(u"ColorGradingTexture", u"", u"Texture2", kLayerColorCorrectionSavedFlags, 0),
      m_ColorTemperature(u"ColorTemperature", 0.0f, 1.0f, 0.5f, kLayerColorCorrectionSavedFlags),
      m_BalanceHSVC(u"BalanceHSVC", 0.0f, FLT_MAX, F32X4{1, 1, 1, 1}, kLayerColorCorrectionSavedFlags),
      m_OverlayTexture(u"OverlayTexture", u"", u"Texture2", kLayerColorCorrectionSavedFlags, 0),
      m_OverlayFactor(u"OverlayFactor", 0.0f, 1.0f, 0.0f, kLayerColorCorrectionSavedFlags),
      m_NoiseTexture(u"NoiseTexture", u"", u"Texture2", kLayerColorCorrectionSavedFlags, 0),
      m_NoisePower(u"NoisePower", 0.0f, 1.0f, 1.0f, kLayerColorCorrectionSavedFlags),
      m_NoiseScale(u"NoiseScale", 0.0f, FLT_MAX, F32X2{1, 1}, kLayerColorCorrectionSavedFlags),
      m_Sharpen(u"Sharpen", 0.0f, 1.0f, 0.0f, kLayerColorCorrectionSavedFlags),
      m_SharpenCorrection(u"SharpenCorrection", true, kLayerColorCorrectionSavedFlags),
      m_Vignette(u"Vignette", 0.0f, 1.0f, F32X2{0.0f, 0.5f}, kLayerColorCorrectionSavedFlags),
      m_VignetteColor(u"VignetteColor", 0.0f, 1.0f, F32X3{0, 0, 0}, kLayerColorCorrectionSavedFlags),
      m_VignetteWeight(u"VignetteWeight", 0.0f, 1.0f, 0.0f, kLayerColorCorrectionSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_ColorGradingTexture, &m_ColorTemperature, &m_BalanceHSVC, &m_OverlayTexture, &m_OverlayFactor,
                   &m_NoiseTexture, &m_NoisePower, &m_NoiseScale, &m_Sharpen, &m_SharpenCorrection, &m_Vignette,
                   &m_VignetteColor, &m_VignetteWeight});
    // Brings the cached colour in line with the property's default of 0.5, so it is valid before
    // any change arrives.
    ColorFromTemperature(m_TemperatureColor, ColorTemperatureKelvin(0.5f));
}

CLayerColorCorrection::~CLayerColorCorrection()
{
    // Names the first property the constructor added; the members are still alive here, as they
    // are destroyed only after this body.
    RemovePropertiesDownTo(&m_ColorGradingTexture);
}

void CLayerColorCorrection::OnPropertyChanged(CProperty* property)
{
    // A temperature change is finished here and not passed on; the base class gets the changes of
    // the other properties.
    if (property == &m_ColorTemperature)
    {
        ColorFromTemperature(m_TemperatureColor, ColorTemperatureKelvin(m_ColorTemperature.Get()));
        return;
    }
    CNode::OnPropertyChanged(property);
}

bool CLayerColorCorrection::Render(const CHandle& viewHandle)
{
    // Refilled before the view is looked up, so GetPassDefines reports the wanted features even
    // when a target is missing and nothing is drawn.
    m_PassDefines.clear();
    // The pointer doubles as the feature's switch: at factor 0 the texture is not asked for, and a
    // null answer turns the overlay off just the same.
    CTexture2* overlay = m_OverlayFactor.Get() > 0.0f ? PostTextureOf(m_OverlayTexture) : nullptr;
    CTexture2* grading = PostTextureOf(m_ColorGradingTexture);
    CTexture2* noise = m_NoisePower.Get() > 0.0f ? PostTextureOf(m_NoiseTexture, true) : nullptr;
    const F32X4 balance = m_BalanceHSVC.Get();
    // Neutral means exactly 1 in all four components, the default; a single 1.01 already switches
    // the balance on.
    const bool balanceOn = balance.x != 1.0f || balance.y != 1.0f || balance.z != 1.0f || balance.w != 1.0f;
    const bool temperature = m_ColorTemperature.Get() != 0.5f;
    const bool sharpen = m_Sharpen.Get() > 0.0f;
    const bool vignette = m_Vignette.Get().x > 0.0f;
    if (overlay != nullptr)
        m_PassDefines.push_back(u"OVERLAY");
    if (grading != nullptr)
        m_PassDefines.push_back(u"COLORGRADING_TEXTURE");
    if (noise != nullptr)
        m_PassDefines.push_back(u"NOISE");
    if (balanceOn)
        m_PassDefines.push_back(u"COLOR_BALANCE");
    if (temperature)
        m_PassDefines.push_back(u"COLOR_TEMPERATURE");
    if (sharpen)
    {
        m_PassDefines.push_back(u"SHARPEN");
        if (m_SharpenCorrection.Get())
            m_PassDefines.push_back(u"SHARPEN_CORRECTION");
    }
    if (vignette)
        m_PassDefines.push_back(u"VIGNETTE");
    if (m_PassDefines.empty())
        return true;

    CViewBase* view = PostViewOf(viewHandle);
    CGpuTexture* color = view != nullptr ? view->GetColorTarget() : nullptr;
    CGpuTexture* copy = view != nullptr ? view->GetColorCopyTarget() : nullptr;
    if (color == nullptr || copy == nullptr)
        return true;
    // The pass reads the copy and writes the colour target: never the level it draws into.
    CopyTexture(copy->Id(), color->Id(), 0, 0, 0, 0, 0, 0, -1);
    // Works on the copy, so it has to come after CopyTexture has filled it; without an overlay the
    // step is skipped.
    if (overlay != nullptr)
        DownsampleTexturePass(*copy, kDownsampleLuminance, 4, 0);

    BeginPostPass(*color, 0, kPostBlendNone);
    if (!UsePostProgram(u"ColorCorrection.glsl", {&m_PassDefines}))
        return true;
    // Slots are fixed per texture (0 copy, 1 depth, 3 grading, 4 overlay, 5 noise) and do not
    // close up when a feature is off.
    BindTexture(0, copy->Id());
    if (sharpen)
    {
        if (CGpuTexture* depth = view->GetSingleDepthTarget())
            BindTexture(1, depth->Id());
        SetPostFloat("Sharpen", m_Sharpen.Get());
    }
    if (balanceOn)
        SetPostFloat4("BalanceHSVC", balance);
    if (grading != nullptr)
        BindTexture(3, grading->GetDeviceTexture());
    if (overlay != nullptr)
    {
        BindTexture(4, overlay->GetDeviceTexture());
        SetPostFloat("OverlayFactor", m_OverlayFactor.Get());
    }
    if (noise != nullptr)
    {
        BindTexture(5, noise->GetDeviceTexture());
        const F32X2 scale = m_NoiseScale.Get();
        SetPostFloat3("NoisePowerScale", F32X3{m_NoisePower.Get(), scale.x, scale.y});
        // Two draws per render move the noise: the second feeds x, the first y. At 1920 x 1080 a
        // draw of 65535 gives 2 in x and 2 x 1.778 = 3.556 in y. A height of 0 is taken as 1 to
        // keep the division valid.
        const float r1 = static_cast<float>(NextEffectRandom());
        const float r2 = static_cast<float>(NextEffectRandom());
        const float aspect =
            static_cast<float>(view->GetRenderWidth()) / static_cast<float>(std::max(view->GetRenderHeight(), 1u));
        SetPostFloat2("NoiseOffset", F32X2{2.0f * r2 / 65535.0f, 2.0f * r1 / 65535.0f * aspect});
    }
    if (temperature)
        SetPostFloat3("ColorTemperature", m_TemperatureColor);
    if (vignette)
    {
        const F32X2 v = m_Vignette.Get();
        // Both parts go out inverted: (0.3, 0.5) becomes (0.7, 0.5). The floor of 0.001 keeps the
        // second one at 0.999 or below, so it never reaches 1.
        SetPostFloat2("Vignette", F32X2{1.0f - v.x, 1.0f - std::max(v.y, 0.001f)});
        SetPostFloat3("VignetteColor", m_VignetteColor.Get());
        SetPostFloat("VignetteWeight", m_VignetteWeight.Get());
    }
    SetViewport(0, 0, static_cast<int32_t>(view->GetRenderWidth()), static_cast<int32_t>(view->GetRenderHeight()));
    DrawPostTriangle();
    return true;
}

CNode* CreateLayerColorCorrection(const char16_t* name)
{
    return new CLayerColorCorrection(name);
}
