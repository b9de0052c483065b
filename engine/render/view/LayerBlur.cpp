#include "engine/render/view/LayerBlur.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kLayerBlurSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kKawaseGroup = 32;

enum : uint32_t
{
    kModeNone = 0,
    kModeGauss = 1,
    kModeBox = 2,
    kModeKawase = 3,
    kModeMovingAverage = 4,
};

/// floor(log2 of the smaller side): the last level of a full mip chain.
uint32_t FullChainLevels(const CGpuTexture& texture)
{
    uint32_t side = std::min(texture.Width(), texture.Height());
    uint32_t levels = 0;
    while (side > 1)
    {
        side >>= 1;
        ++levels;
    }
    return levels;
}
} // namespace

const char16_t* const g_LayerBlurModeOptions[6] = {u"None", u"Gauss", u"Box", u"Kawase", u"MovingAverage", nullptr};

uint32_t GaussLastLevel(uint32_t levels, float blur)
{
    const uint32_t steps = static_cast<uint32_t>(static_cast<float>(levels) * std::clamp(blur, 0.0f, 1.0f)) + 1;
    return std::min(steps, levels);
}

CLayerBlur::CLayerBlur(const char16_t* name)
    : CLayerPost(name), m_Mode(u"Mode", kModeNone, g_LayerBlurModeOptions, kLayerBlurSavedFlags),
      m_Blur(u"Blur", 0.0f, 1.0f, 0.0f, kLayerBlurSavedFlags),
      m_Mask(u"Mask", u"", u"Texture2", kLayerBlurSavedFlags, 0)
{
    // The order node files save them in.
    AddProperties({&m_Mode, &m_Blur, &m_Mask});
}

CLayerBlur::~CLayerBlur()
{
    RemovePropertiesDownTo(&m_Mode);
}

bool CLayerBlur::Render(const CHandle& viewHandle)
{
    CViewBase* view = PostViewOf(viewHandle);
    if (view == nullptr)
        return false;
    switch (m_Mode.GetIndex())
    {
    case kModeGauss:
        return RenderGauss(*view);
    case kModeKawase:
        return RenderKawase(*view);
    default:
        return true;
    }
}

bool CLayerBlur::RenderGauss(CViewBase& view)
{
    const float blur = m_Blur.Get();
    if (blur == 0.0f)
        return false;
    CGpuTexture* color = view.GetColorTarget();
    CGpuTexture* copy = view.GetColorCopyTarget();
    CGpuTexture* scratch = view.GetColorScratchTarget();
    if (color == nullptr || copy == nullptr || scratch == nullptr)
        return false;
    CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);

    static const ShaderDefines kHorizontal = {u"BLURH"};
    static const ShaderDefines kVertical = {u"BLURV"};
    // L is the full chain's level count, not the maximum level another blur left set on the copy:
    // reading the latter made the blur fade frame by frame. The loop ends on the last level.
    const uint32_t levels = FullChainLevels(*copy);
    const uint32_t last = GaussLastLevel(levels, blur);
    GenerateMipmaps(copy->Id(), static_cast<int32_t>(levels), 0);
    for (uint32_t i = 0; i <= last; ++i)
    {
        if (i >= 1)
        {
            // The level about to be blurred comes from the blurred level above it.
            DownsampleTexturePass(*copy, kDownsampleMean, i, i - 1);
        }
        BeginPostPass(*scratch, i, kPostBlendNone);
        BindTexture(0, copy->Id());
        if (UsePostProgram(u"BlurOnePixel.glsl", {&kHorizontal}))
        {
            SetPostInt("Lod", static_cast<int32_t>(i));
            DrawPostTriangle();
        }
        BeginPostPass(*copy, i, kPostBlendNone);
        BindTexture(0, scratch->Id());
        if (UsePostProgram(u"BlurOnePixel.glsl", {&kVertical}))
        {
            SetPostInt("Lod", static_cast<int32_t>(i));
            DrawPostTriangle();
        }
    }
    // levels x blur never passes the last blurred level, so the read stays on blurred levels.
    CopyTexturePass(*color, *copy, static_cast<float>(levels) * std::min(blur, 1.0f), view.GetSingleDepthTarget(), 0,
                    0);
    return true;
}

bool CLayerBlur::RenderKawase(CViewBase& view)
{
    // The single-sample colour even with MSAA: the view resolves before post layers, and a
    // multisample texture can be neither sampled as a plain one nor bound as a plain image.
    CGpuTexture* target = view.GetColorTarget();
    CGpuTexture* copy = view.GetColorCopyTarget();
    if (target == nullptr || copy == nullptr)
        return false;
    m_Defines.clear();
    if (DebugProperty().Get())
        m_Defines.push_back(u"DEBUG");
    CTexture2* mask = nullptr;
    if (CTexture2* linked = PostTextureOf(m_Mask, true))
    {
        mask = linked;
        m_Defines.push_back(u"MASK");
    }
    if (target->Format() == kPixelFormatRGBA16F)
        m_Defines.push_back(u"IMAGE0_RGBA16");
    else if (target->Format() == kPixelFormatRGBA8)
        m_Defines.push_back(u"IMAGE0_RGBA8");
    else
        return false;
    m_Defines.push_back(PostNumberedDefine(u"GROUP_SIZE", kKawaseGroup));

    const uint32_t passes = static_cast<uint32_t>(std::max(m_Blur.Get(), 0.0f));
    const ShaderDefines& viewDefines = view.GetDefines();
    const uint32_t program = GetShaderProgram(u"Texture2FilterKawase.glsl", {&m_Defines, &viewDefines});
    if (program == 0 || passes == 0)
        return true;
    UseProgram(program);
    const uint32_t w = target->Width(), h = target->Height();
    SetPostFloat2("PixelSize", F32X2{1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h)});
    SetPostInt("BaseLOD", 0);
    for (uint32_t k = 0; k < passes; ++k)
    {
        const CGpuTexture& destination = k % 2 == 0 ? *copy : *target;
        const CGpuTexture& source = k % 2 == 0 ? *target : *copy;
        BindImageReadWrite(0, destination.Id(), -1);
        BindTexture(1, source.Id());
        if (mask != nullptr)
            BindTexture(2, mask->GetDeviceTexture());
        SetPostInt("Step", static_cast<int32_t>(k < 2 ? k : k - 1));
        PostImageWritesDone();
        DispatchCompute(PostGroupCount(w, kKawaseGroup, kKawaseGroup), PostGroupCount(h, kKawaseGroup, kKawaseGroup));
    }
    PostImageWritesDone();
    if (passes % 2 == 1)
        CopyTexturePass(*target, *copy, 0.0f, nullptr, 0, 0);
    return true;
}

CNode* CreateLayerBlur(const char16_t* name)
{
    return new CLayerBlur(name);
}
