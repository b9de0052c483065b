/*
 * Runs a chain of full-screen passes over a view's colour target, each step leaving its result
 * there for the next. The render call works out from the property values which steps run, then
 * hands them the view's colour, copy and scratch targets. A pass must not sample the level it
 * writes, so a step first puts the image, or something derived from it, into the copy target; the
 * blurs borrow the scratch target. Several shaders share one cached define list, which has to
 * exist before the first pass. Two things outlive a frame: the camera handle that motion blur
 * compares, and an exposure texel owned by the render module.
 */
#include "engine/render/view/LayerLens.h"

#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>

namespace
{
constexpr uint32_t kLayerLensSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kLayerLensFilterBilinear = 1;
constexpr uint32_t kWrapClampEdge = 3;
// The type argument SetUniform gets for the two camera matrices of the camera motion blur.
constexpr uint32_t kLayerLensMatrixType = 5;
// Level 0 of the copy holds the bloom source and levels 1 to 5 the glow. On a target 1920 wide,
// level 5 is 60 texels wide.
constexpr uint32_t kBloomLevels = 5;
/// One texel of the tile map covers 32 x 32 pixels.
constexpr uint32_t kTileLevel = 5;

// These values are positions in g_LensMotionBlurOptions and g_LensTestOptions, so an option can't
// be moved there without changing them here. RenderMotionBlur compares only with kMotionCamera;
// another enabled mode takes the velocity path.
enum : uint32_t
{
    kMotionNone = 0,
    kMotionCamera = 1,
    kMotionTx = 2,
    kTestNone = 0,
    kTestVelocity = 1,
    kTestExposure = 2,
};

// Picked by the index of the quality property, so the order must match
// g_LensMotionBlurQualityOptions.
const char16_t* const kQualityDefines[4] = {u"MOTIONBLUR_QUALITY_LOW", u"MOTIONBLUR_QUALITY_MEDIUM",
                                            u"MOTIONBLUR_QUALITY_HIGH", u"MOTIONBLUR_QUALITY_ULTRA"};
// Picked by the luminance property's index. The names differ at the end: the option MinMaxHalf
// selects LUMINANCE_MINMAX.
const char16_t* const kLuminanceDefines[5] = {u"LUMINANCE_MEAN", u"LUMINANCE_GEOMETRIC", u"LUMINANCE_MIN",
                                              u"LUMINANCE_MAX", u"LUMINANCE_MINMAX"};
// Picked by the operator's index; the option Uncharted2 selects TONE_FILMIC. Index 0 switches the
// tone step off in Render, so its entry mainly keeps the other positions aligned.
const char16_t* const kToneDefines[7] = {u"TONE_NONE",        u"TONE_LINEAR", u"TONE_EXPONENTIAL", u"TONE_REINHARD",
                                         u"TONE_REINHARDMOD", u"TONE_CINEON", u"TONE_FILMIC"};

/// The number of mip levels of a texture's full chain.
uint32_t LevelCount(const CGpuTexture& texture)
{
    // The longer side decides, halved with rounding down until it is 1: 1920 takes ten halvings
    // (960, 480, 240, 120, 60, 30, 15, 7, 3, 1) and gives 11 levels. A side of 0 or 1 gives 1, so
    // subtracting 1 from the count can't wrap around.
    uint32_t side = std::max(texture.Width(), texture.Height());
    uint32_t count = 1;
    while (side > 1)
    {
        side >>= 1;
        ++count;
    }
    return count;
}

/// The bright pass of flare and bloom: colour above the threshold into a level of the target.
void BrightPass(const CGpuTexture& target, uint32_t level, const CGpuTexture& source, float threshold)
{
    // Static because the program call takes a pointer to the set and this one never changes.
    static const ShaderDefines kNone;
    BeginPostPass(target, level, kPostBlendNone);
    BindTexture(0, source.Id());
    if (!UsePostProgram(u"Threshold.glsl", {&kNone}))
        return;
    SetPostFloat("Power", 1.0f);
    SetPostFloat("Threshold", threshold);
    SetPostFloat4("TintColor", F32X4{1, 1, 1, 0});
    DrawPostTriangle();
}
} // namespace

// The option lists end in a null entry, so each array is one longer than its number of choices.
// The index of a choice also selects an enum value or a shader define above, so both sides must be
// reordered together.
const char16_t* const g_LensMotionBlurOptions[4] = {u"None", u"Camera", u"Tx", nullptr};
const char16_t* const g_LensMotionBlurQualityOptions[5] = {u"Low", u"Medium", u"High", u"Ultra", nullptr};
const char16_t* const g_LensToneOperatorOptions[8] = {u"None",        u"Linear", u"Exponential", u"Reinhard",
                                                      u"ReinhardMod", u"Cineon", u"Uncharted2",  nullptr};
const char16_t* const g_LensToneLuminanceOptions[6] = {u"Mean", u"Geometric", u"Min", u"Max", u"MinMaxHalf", nullptr};
const char16_t* const g_LensTestOptions[4] = {u"None", u"Velocity", u"Exposure", nullptr};

// The returned pointer is borrowed: the render module keeps ownership through its unique_ptr, and
// callers must not delete it.
CGpuTexture* GetLensExposureTexture()
{
    // The cast gives null both for a missing module and for a module of another type, so one check
    // covers both.
    auto* module = dynamic_cast<CSystemRender*>(GetRenderModuleHandle().Get());
    if (module == nullptr)
        return nullptr;
    // A reference to the module's own slot, so the assignment below stores the texture there for
    // later calls. If creation fails the slot stays null and the next call tries again.
    std::unique_ptr<CGpuTexture>& exposure = module->LensScratch();
    if (exposure == nullptr)
    {
        exposure = CreateGpuTexture(1, 1, kPixelFormatRGBA16F, kLayerLensFilterBilinear, kWrapClampEdge);
        if (exposure == nullptr)
            return nullptr;
        // Neutral until the first exposure pass writes it.
        const float one[4] = {1, 1, 1, 1};
        // The data are four 32-bit floats while the texture stores half floats, so the upload
        // names the format of the data, not that of the texture.
        UploadTextureLevel(exposure->Id(), 0, 0, one, kPixelFormatRGBA32F);
    }
    return exposure.get();
}

// By default the motion blur mode and tone operator are None, and the first components of bloom,
// flare, distortion and vignette are 0, so a new layer draws nothing until a setting is changed.
CLayerLens::CLayerLens(const char16_t* name)
    : CLayerPost(name), m_MotionBlur(u"MotionBlur", kMotionNone, g_LensMotionBlurOptions, kLayerLensSavedFlags),
      m_MotionBlurQuality(u"MotionBlurQuality", 1, g_LensMotionBlurQualityOptions, kLayerLensSavedFlags),
      m_MotionBlurParam(u"MotionBlurParam", 0.0f, 1.0f, F32X2{1, 0}, kLayerLensSavedFlags),
      m_MotionBlurPasses(u"MotionBlurPasses", 1u, 4u, 1u, kLayerLensSavedFlags),
      m_Bloom(u"Bloom", 0.0f, 1.0f, F32X2{0, 0.5f}, kLayerLensSavedFlags),
      m_BloomRadius(u"BloomRadius", 0.0f, 1.0f, F32X2{0.5f, 0.5f}, kLayerLensSavedFlags),
      m_BloomColor(u"BloomColor", 0.0f, 1.0f, F32X3{1, 1, 1}, kLayerLensSavedFlags),
      m_BloomColorPower(u"BloomColorPower", 0.0f, 1.0f, 0.0f, kLayerLensSavedFlags),
      m_DustTexture(u"DustTexture", u"", u"Texture2", kLayerLensSavedFlags, 0),
      m_Dust(u"Dust", 0.0f, 1.0f, 1.0f, kLayerLensSavedFlags),
      m_Flare(u"Flare", 0.0f, 1.0f, F32X2{0, 1}, kLayerLensSavedFlags),
      m_FlareRange(u"FlareRange", -2.0f, 2.0f, 0.2f, kLayerLensSavedFlags),
      m_FlareAberration(u"FlareAberration", 0.0f, 1.0f, 2.0f, kLayerLensSavedFlags),
      m_FlareLenses(u"FlareLenses", 1u, 10u, 4u, kLayerLensSavedFlags),
      m_FlareShapeTexture(u"FlareShapeTexture", u"", u"Texture2", kLayerLensSavedFlags, 0),
      m_FlareBlur(u"FlareBlur", 0.0f, 1.0f, F32X2{0.05f, 0.05f}, kLayerLensSavedFlags),
      m_FlareColor(u"FlareColor", 0.0f, 1.0f, F32X3{1, 1, 1}, kLayerLensSavedFlags),
      m_ToneOperator(u"ToneOperator", 0, g_LensToneOperatorOptions, kLayerLensSavedFlags),
      m_ToneLuminance(u"ToneLuminance", 0, g_LensToneLuminanceOptions, kLayerLensSavedFlags),
      m_ToneExposure(u"ToneExposure", 0.0f, 10.0f, F32X2{1, 0}, kLayerLensSavedFlags),
      m_ToneExposureLimit(u"ToneExposureLimit", 0.0f, 10.0f, F32X2{0, 0}, kLayerLensSavedFlags),
      m_LensDistortion(u"LensDistortion", -1.0f, 1.0f, F32X2{0, 0}, kLayerLensSavedFlags),
      m_Vignette(u"Vignette", 0.0f, 1.0f, F32X2{0, 0}, kLayerLensSavedFlags),
      m_Test(u"Test", kTestNone, g_LensTestOptions, kLayerLensSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_MotionBlur,
                   &m_MotionBlurQuality,
                   &m_MotionBlurParam,
                   &m_MotionBlurPasses,
                   &m_Bloom,
                   &m_BloomRadius,
                   &m_BloomColor,
                   &m_BloomColorPower,
                   &m_DustTexture,
                   &m_Dust,
                   &m_Flare,
                   &m_FlareRange,
                   &m_FlareAberration,
                   &m_FlareLenses,
                   &m_FlareShapeTexture,
                   &m_FlareBlur,
                   &m_FlareColor,
                   &m_ToneOperator,
                   &m_ToneLuminance,
                   &m_ToneExposure,
                   &m_ToneExposureLimit,
                   &m_LensDistortion,
                   &m_Vignette,
                   &m_Test});
}

// Takes the layer's properties off the node, naming the first one the constructor added. It has to
// happen in this body: the property members are destroyed right after it, before the base class
// that was given their addresses.
CLayerLens::~CLayerLens()
{
    RemovePropertiesDownTo(&m_MotionBlur);
}

// The vignette, flare shape and test properties are dealt with here and return at once; the rest
// go straight to CNode.
void CLayerLens::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Vignette)
    {
        // GetStored gives a writable reference, so the pair is corrected in place to keep y from
        // falling below x: (0.6, 0.4) becomes (0.6, 0.6).
        F32X2& v = m_Vignette.GetStored();
        if (v.y < v.x)
        {
            v.y = v.x;
            // Should this notification lead back into this method, the second call finds y equal
            // to x and doesn't notify again, so the correction can't loop.
            m_Vignette.NotifyChanged();
        }
        m_Defines.clear();
        return;
    }
    // This writes to another node: the linked texture's own wrap setting changes, which also
    // affects other users of that texture. A link that doesn't lead to a live CTexture2 changes
    // nothing.
    if (property == &m_FlareShapeTexture)
    {
        // The flare's shape is read once across the screen: no wrapping.
        if (auto* texture = dynamic_cast<CTexture2*>(m_FlareShapeTexture.GetTargetNode().Get()))
        {
            texture->WrapProperty().ClearFlags(PropertyFlagDirty);
            texture->WrapProperty().SetIndex(0);
        }
        return;
    }
    if (property == &m_Test)
    {
        m_Defines.clear();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// An empty list means both "not built yet" and "no define applies", so while none applies the
// conditions are evaluated again at each call. The reference is to the member, whose content
// changes when the list is rebuilt.
const DefineList& CLayerLens::BuildDefines()
{
    if (!m_Defines.empty())
        return m_Defines;
    if (m_Flare.Get().x > 0.0f)
        m_Defines.push_back(u"FLARE");
    const F32X2 motion = m_MotionBlurParam.Get();
    if (motion.x > 0.0f)
    {
        // The index is held to the last entry so that it can't read past the table. The define
        // depends on the blur amount alone, not on the motion mode.
        m_Defines.push_back(kQualityDefines[std::min(m_MotionBlurQuality.GetIndex(), 3u)]);
        if (motion.y > 0.0f)
            m_Defines.push_back(u"MOTIONBLUR_VIGNETTE");
    }
    // A link text alone isn't enough: the strength must be above 0 and the linked node alive at
    // the moment the list is built.
    if (!m_DustTexture.GetLink().GetText().IsEmpty() && m_Dust.Get() > 0.0f && m_DustTexture.GetTargetNode().IsAlive())
        m_Defines.push_back(u"DUST");
    const F32X2 lens = m_LensDistortion.Get();
    if (lens.x > 0.0f)
    {
        m_Defines.push_back(u"LENS_DISTORTION");
        if (lens.y > 0.0f)
            m_Defines.push_back(u"LENS_DISTORTION_ABERRATION");
    }
    const F32X2 vignette = m_Vignette.Get();
    if (vignette.x != 0.0f || vignette.y != 0.0f)
        m_Defines.push_back(u"VIGNETTE");
    // Only the velocity test belongs in this shared list; the exposure test's define is added in
    // RenderTone, for the tone shader alone.
    if (m_Test.GetIndex() == kTestVelocity)
        m_Defines.push_back(u"TEST_VELOCITY");
    return m_Defines;
}

// Every false return comes before the first device call, so the caller can take false to mean that
// the colour target and device state are as they were.
bool CLayerLens::Render(const CHandle& viewHandle)
{
    // The steps hand m_Defines straight to their shaders, so it must be filled before any of them
    // runs.
    BuildDefines();
    // A step runs only with a usable amount, and some need two settings: motion blur a mode and an
    // amount, tone mapping an operator and an exposure, the vignette both components above 0. A
    // vignette of (0, 0.5) doesn't start the lens pass by itself.
    const bool motion = m_MotionBlur.GetIndex() != kMotionNone && m_MotionBlurParam.Get().x > 0.0f;
    const bool bloom = m_Bloom.Get().x > 0.0f;
    const bool flare = m_Flare.Get().x > 0.0f;
    const bool tone = m_ToneOperator.GetIndex() != 0 && m_ToneExposure.Get().x > 0.0f;
    const bool lens = m_LensDistortion.Get().x != 0.0f;
    const bool vignette = m_Vignette.Get().x > 0.0f && m_Vignette.Get().y > 0.0f;
    if (!motion && !bloom && !flare && !tone && !lens && !vignette)
        return false;
    CViewBase* view = PostViewOf(viewHandle);
    if (view == nullptr)
        return false;
    CGpuTexture* color = view->GetColorTarget();
    CGpuTexture* copy = view->GetColorCopyTarget();
    CGpuTexture* scratch = view->GetColorScratchTarget();
    // All three targets are required whichever steps are on.
    if (color == nullptr || copy == nullptr || scratch == nullptr)
        return false;
    // Mode 1 culls back faces. It is set once for all the steps, since an earlier layer, such as a
    // mask, may have left another mode.
    SetCullMode(1);

    // Comes first so that the flare and bloom take their bright parts from the already blurred
    // image.
    if (motion)
        RenderMotionBlur(*view);
    if (flare)
        RenderFlare(*view, *color, *copy, *scratch);
    if (bloom)
        RenderBloom(*view, *color, *copy, *scratch);
    // Distortion and vignette share one pass that reads the copy and writes the colour. The copy's
    // level 0 can be overwritten here, because the glow has already been added to the colour.
    if (lens || vignette)
    {
        CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);
        BeginPostPass(*color, 0, kPostBlendNone);
        BindTexture(0, copy->Id());
        if (UsePostProgram(u"Lens.glsl", {&m_Defines}))
        {
            SetPostFloat2("oLensDistortion", m_LensDistortion.Get());
            SetPostFloat2("oVignette", m_Vignette.Get());
            DrawPostTriangle();
        }
    }
    // Comes last so that the exposure is measured on the image with flare and glow included, and
    // so that the earlier thresholds apply to colours before tone mapping.
    if (tone)
        RenderTone(*view, *color, *copy);
    return true;
}

// Works in level 1 of the copy: the bright parts go there, are blurred, are optionally multiplied
// by the shape texture, and are finally drawn into the colour with additive blending.
void CLayerLens::RenderFlare(CViewBase& view, CGpuTexture& color, CGpuTexture& copy, CGpuTexture& scratch)
{
    const F32X2 flare = m_Flare.Get();
    // The threshold is kept just below 1: the default of 1 reaches the shader as 0.9999.
    BrightPass(copy, 1, color, std::min(flare.y, 0.9999f));
    const float w1 = static_cast<float>(PostLevelSide(copy.Width(), 1));
    const float h1 = static_cast<float>(PostLevelSide(copy.Height(), 1));
    // The height is raised to at least 1 so that an empty view doesn't divide by zero.
    const float aspect =
        static_cast<float>(view.GetRenderWidth()) / static_cast<float>(std::max(view.GetRenderHeight(), 1u));
    const F32X2 blur = m_FlareBlur.Get();
    // The radius is in texels of level 1. With a 1920 x 1080 target and the default blur of 0.05,
    // x is 960 * 0.05 * 0.25 = 12 and y is 540 * 0.05 * 1.778 * 0.25 = 12: the aspect factor makes
    // equal settings blur equally far both ways.
    F32X2 radius{w1 * blur.x * 0.25f, h1 * blur.y * aspect * 0.25f};
    if (radius.x > 0.0f || radius.y > 0.0f)
        BlurTexturePass(copy, radius, scratch, 1);
    // Without a usable shape texture the flare simply stays unshaped.
    if (CTexture2* shape = PostTextureOf(m_FlareShapeTexture, true))
    {
        // The shape multiplies the level through blending: the pass never samples the level it
        // writes.
        const ShaderDefines compose = {u"COMPOSE_MULTIPLY", u"COMPOSE_SAVE_RATIO"};
        BeginPostPass(copy, 1, kPostBlendMultiply);
        BindTexture(1, shape->GetDeviceTexture());
        if (UsePostProgram(u"Composite.glsl", {&compose}))
        {
            SetPostFloat("Power", 1.0f);
            SetPostFloat("Lod0", 1.0f);
            SetPostFloat("Lod1", 0.0f);
            DrawPostTriangle();
        }
    }
    BeginPostPass(color, 0, kPostBlendAdd);
    BindTexture(0, copy.Id());
    BindTexture(1, copy.Id());
    if (UsePostProgram(u"PseudoFlare.glsl", {&m_Defines}))
    {
        const F32X2 pixel = view.GetPixelSize(0);
        // Points the shader at level 1, the one prepared above; this method doesn't write level 0
        // of the copy.
        SetPostFloat("ThresholdLod", 1.0f);
        // Half the render size times the pixel size, not a fixed 0.5. A render width of 1280 with
        // a pixel size of 1/1920 gives 0.333, the middle of the part that is drawn.
        SetPostFloat2("oScreenCenter", F32X2{static_cast<float>(view.GetRenderWidth()) * pixel.x * 0.5f,
                                             static_cast<float>(view.GetRenderHeight()) * pixel.y * 0.5f});
        // The setting's range of 0 to 1 becomes 0 to 10 in the shader.
        SetPostFloat("nFlarePower", flare.x * 10.0f);
        SetPostFloat3("oFlareColor", m_FlareColor.Get());
        SetPostFloat("nFlareRange", m_FlareRange.Get());
        SetPostFloat("nFlareAberration", m_FlareAberration.Get());
        SetPostUint("nFlareLenses", m_FlareLenses.Get());
        DrawPostTriangle();
    }
    // Reached with or without a program, so the additive mode doesn't leak into later drawing that
    // sets no mode of its own.
    SetBlendMode(kPostBlendNone);
}

// Fills level 0 of the copy, then builds each smaller level from the one before it and blurs it,
// and adds the result to the colour in one pass.
void CLayerLens::RenderBloom(CViewBase& view, CGpuTexture& color, CGpuTexture& copy, CGpuTexture& scratch)
{
    const F32X2 bloom = m_Bloom.Get();
    // With a threshold of 0 the whole image glows, so it is copied instead of filtered.
    if (bloom.y > 0.0f)
        BrightPass(copy, 0, color, bloom.y);
    else
        CopyTexturePass(copy, color, 0.0f, nullptr, 0, 0);
    const float aspect =
        static_cast<float>(view.GetRenderWidth()) / static_cast<float>(std::max(view.GetRenderHeight(), 1u));
    const F32X2 radiusFactor = m_BloomRadius.Get();
    for (uint32_t i = 1; i <= kBloomLevels; ++i)
    {
        // The source level was itself blurred in the previous turn, so the glow widens from level
        // to level. The loop must therefore run upwards.
        DownsampleTexturePass(copy, kDownsampleMean, i, i - 1);
        const float wi = static_cast<float>(PostLevelSide(copy.Width(), i));
        const float hi = static_cast<float>(PostLevelSide(copy.Height(), i));
        const float level = static_cast<float>(i);
        // The radius is in texels of level i and grows with i. At a width of 1920 and a factor of
        // 0.5, level 1 gets 960 * 0.5 * 1 * 0.25 = 120 texels, about 240 pixels, and level 5 gets
        // 60 * 0.5 * 5 * 0.25 = 37.5 texels, about 1200 pixels.
        F32X2 radius{wi * radiusFactor.x * level * 0.25f, aspect * radiusFactor.y * level * 0.25f * hi};
        if (radius.x > 0.0f || radius.y > 0.0f)
            BlurTexturePass(copy, radius, scratch, i);
    }
    // The glow is added through blending rather than by reading the colour target being drawn.
    BeginPostPass(color, 0, kPostBlendAdd);
    BindTexture(1, copy.Id());
    if (!UsePostProgram(u"Bloom.glsl", {&m_Defines}))
        return;
    SetPostFloat("Bloom", bloom.x);
    // A live link may still yield no texture; the bloom is then drawn without setting the dust
    // inputs.
    if (m_DustTexture.GetTargetNode().IsAlive() && m_Dust.Get() != 0.0f)
        if (CTexture2* dust = PostTextureOf(m_DustTexture, true))
        {
            BindTexture(2, dust->GetDeviceTexture());
            SetPostFloat("Dust", m_Dust.Get());
        }
    DrawPostTriangle();
    SetBlendMode(kPostBlendNone);
}

// Reduces the colour to luminance, blends the outcome into the exposure texel, then maps a copy of
// the image back into the colour using that texel. Without an exposure texture the image is left
// as it is.
void CLayerLens::RenderTone(CViewBase& view, CGpuTexture& color, CGpuTexture& copy)
{
    CGpuTexture* exposure = GetLensExposureTexture();
    if (exposure == nullptr)
        return;
    DownsampleTexturePass(color, kDownsampleLuminance, 0, 0);
    const uint32_t levels = LevelCount(color);
    // Adaptation blends the new exposure over the kept one, so the pass never samples the
    // texel it writes.
    const ShaderDefines luminance = {kLuminanceDefines[std::min(m_ToneLuminance.GetIndex(), 4u)]};
    // The target is the module's shared texel, so each tone step that runs, in whatever view,
    // moves the same exposure.
    BeginPostPass(*exposure, 0, kPostBlendAlpha);
    BindTexture(0, color.Id());
    if (UsePostProgram(u"ToneExposure.glsl", {&luminance}))
    {
        SetPostInt("Lod", static_cast<int32_t>(levels));
        SetPostFloat2("Exposure", m_ToneExposure.Get());
        DrawPostTriangle();
    }
    SetBlendMode(kPostBlendNone);

    ShaderDefines toneDefines = {kToneDefines[std::min(m_ToneOperator.GetIndex(), 6u)]};
    const F32X2 limit = m_ToneExposureLimit.Get();
    // The second exposure component switches on the timed exposure. The limits count only with it;
    // when it is 0 they add no define, whatever their values.
    if (m_ToneExposure.Get().y > 0.0f)
    {
        toneDefines.push_back(u"EXPOSURE_TIME");
        if (limit.x != 0.0f || limit.y != 0.0f)
            toneDefines.push_back(u"EXPOSURE_LIMIT");
    }
    const uint32_t test = m_Test.GetIndex();
    if (test == kTestExposure)
        toneDefines.push_back(u"TEST_EXPOSURE");
    // The tone pass reads a copy of the image: it must not sample the level it writes.
    CopyTexture(copy.Id(), color.Id(), 0, 0, 0, 0, 0, 0, -1);
    const DefineList& viewDefines = view.GetDefines();
    BeginPostPass(color, 0, kPostBlendNone);
    // Set after the pass has begun, so that this viewport applies to the draw and the tone pass
    // covers just the render size.
    SetViewport(0, 0, static_cast<int32_t>(view.GetRenderWidth()), static_cast<int32_t>(view.GetRenderHeight()));
    BindTexture(0, copy.Id());
    BindTexture(1, exposure->Id());
    // Either test binds this texture, not just the exposure test. If the node isn't found, unit 2
    // is left alone.
    if (test != kTestNone)
        if (auto* fake =
                dynamic_cast<CTexture2*>(FindNodeFrom(CName(u"/System/Texture/FakeLight"), false, GetRootNode()).Get()))
            BindTexture(2, fake->GetDeviceTexture());
    if (UsePostProgram(u"Tone.glsl", {&toneDefines, &viewDefines}))
    {
        SetPostFloat2("Exposure", m_ToneExposure.Get());
        SetPostFloat2("ExposureLimit", limit);
        DrawPostTriangle();
    }
}

// Has two paths: the camera mode derives motion from depth and two matrices in a single pass,
// while the other mode prepares the view's velocities in tiles and then blurs along them.
void CLayerLens::RenderMotionBlur(CViewBase& view)
{
    const CHandle camera = view.Camera3Property().GetTargetNode();
    auto* camera3 = dynamic_cast<CTxCamera*>(camera.Get());
    // The first frame after a camera change has no previous matrices worth blurring along.
    const bool run = camera3 != nullptr && camera == m_LastCamera;
    // Stored before any return. Without a camera the handle is emptied, so a camera that comes
    // back also waits a frame.
    m_LastCamera = camera3 != nullptr ? camera : CHandle();
    if (!run)
        return;
    CGpuTexture* color = view.GetColorTarget();
    CGpuTexture* copy = view.GetColorCopyTarget();
    CGpuTexture* depth = view.GetSingleDepthTarget();
    if (color == nullptr || copy == nullptr || depth == nullptr)
        return;
    const uint32_t levels = LevelCount(*color);
    const DefineList& viewDefines = view.GetDefines();
    const double dt = GetFrameDeltaF64();
    if (m_MotionBlur.GetIndex() == kMotionCamera)
    {
        // Level 0 of the copy must hold the image before its smaller levels are made from it. The
        // shader is given the last level's index, 10 for a side of 1920.
        CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);
        DownsampleTexturePass(*copy, kDownsampleMean, 0, 0);
        BeginPostPass(*color, 0, kPostBlendNone);
        BindTexture(0, copy->Id());
        BindTexture(1, depth->Id());
        if (UsePostProgram(u"MotionBlur.glsl", {&m_Defines, &viewDefines}))
        {
            SetPostUint("Lod", levels - 1);
            SetPostFloat2("MotionBlur", m_MotionBlurParam.Get());
            SetPostFloat("Time", static_cast<float>(dt));
            // The inverse matrix takes a pixel and its depth back into the world, and the previous
            // matrix shows where that point was on screen a frame earlier.
            SetUniform("TxViewProjectionI", kLayerLensMatrixType, &camera3->viewProjectionInverse, 1);
            SetUniform("TxViewProjection0", kLayerLensMatrixType, &camera3->viewProjectionPrevious, 1);
            DrawPostTriangle();
        }
        return;
    }
    // The velocity path does nothing for a multisampled view.
    if (view.MSAAProperty().Get())
        return;
    // A view that writes no velocities has none to blur along yet, so this frame only switches
    // them on, in the view's own property, and leaves the image unblurred.
    if (!view.VelocityProperty().Get())
    {
        CPropertyBool& velocityOn = view.VelocityProperty();
        velocityOn.ClearFlags(PropertyFlagDirty);
        velocityOn.GetStored() = 1;
        velocityOn.NotifyChanged();
        return;
    }
    CGpuTexture* velocity = view.GetVelocityTarget();
    if (velocity == nullptr)
        return;
    DownsampleTexturePass(*velocity, kDownsampleMaxVectorRG, kTileLevel, 0);
    // The tile maxima move to the same level of the copy, so that the next pass can read them
    // there while it rewrites level 5 of the velocities.
    CopyTexturePass(*copy, *velocity, static_cast<float>(kTileLevel), nullptr, 0, kTileLevel);
    BeginPostPass(*velocity, kTileLevel, kPostBlendNone);
    BindTexture(0, copy->Id());
    if (UsePostProgram(u"MotionBlurHQNeighborP0.glsl", {&m_Defines, &viewDefines}))
        DrawPostTriangle();
    // The full-resolution pass rewrites level 0 of the velocities: it reads them, and the
    // neighbourhood maxima, from the copy rather than from the texture it draws into.
    CopyTexturePass(*copy, *velocity, static_cast<float>(kTileLevel), nullptr, 0, kTileLevel);
    CopyTexturePass(*copy, *velocity, 0.0f, nullptr, 0, 0);
    BeginPostPass(*velocity, 0, kPostBlendNone);
    BindTexture(0, copy->Id());
    BindTexture(1, depth->Id());
    if (UsePostProgram(u"MotionBlurHQNeighborP1.glsl", {&m_Defines, &viewDefines}))
    {
        SetPostFloat2("ZRange", F32X2{camera3->NearProperty().Get(), camera3->FarProperty().Get()});
        DrawPostTriangle();
    }
    const uint32_t passes = m_MotionBlurPasses.Get();
    // A frame of 1/60 s gives 60; a frame time of 0 gives 0 instead of a division by zero.
    const float inverseTime = dt > 0.0 ? static_cast<float>(1.0 / dt) : 0.0f;
    // Each turn copies the colour the previous turn wrote, so the blurs add up. The copy no longer
    // has to hold velocities by now.
    for (uint32_t pass = 0; pass < passes; ++pass)
    {
        CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);
        BeginPostPass(*color, 0, kPostBlendNone);
        BindTexture(0, copy->Id());
        BindTexture(1, velocity->Id());
        // The defines don't change between turns, so the remaining ones would ask for the same
        // program.
        if (!UsePostProgram(u"MotionBlurHQ.glsl", {&m_Defines, &viewDefines}))
            break;
        SetPostFloat2("PixelSize", view.GetPixelSize(0));
        SetPostUint("MaxLod", levels - 1);
        SetPostFloat2("MotionBlur", m_MotionBlurParam.Get());
        SetPostFloat("FrameTimei", inverseTime);
        DrawPostTriangle();
    }
}

// The node is created with new and returned as a bare pointer, so its lifetime is up to the
// caller.
CNode* CreateLayerLens(const char16_t* name)
{
    return new CLayerLens(name);
}
