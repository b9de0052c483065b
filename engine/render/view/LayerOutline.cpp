/*
 * Draws coloured outlines around the regions of a view's screen-id image with a compute shader
 * that changes the colour target in place. The render call checks its inputs, optionally reduces
 * the ids to tile maxima, and turns the settings into shader defines, so a new width or number of
 * colours selects another shader variant. Sizes fixed at compile time and uniforms set later come
 * from the same values and must stay in step.
 */
#include "engine/render/view/LayerOutline.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kLayerOutlineSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// The side of a work group in pixels. It equals the tile side of level 4 (1 << 4 = 16), so one
// tile value covers one group; change the two together.
constexpr uint32_t kGroup = 16;
/// Level 4 of the screen ids holds the largest id of each 16 x 16 block.
constexpr uint32_t kTileLevel = 4;
/// Outline widths beyond this would ask a work group for more shared memory than devices give.
constexpr uint32_t kWidestOutline = 64;
} // namespace

// The width property accepts any value from 1 up; Render narrows it to what the shader can handle.
CLayerOutline::CLayerOutline(const char16_t* name)
    : CLayerPost(name), m_Width(u"Width", 1u, 4294967295u, 2u, kLayerOutlineSavedFlags),
      m_Gradient(u"Gradient", 0.0f, 1.0f, 0.0f, kLayerOutlineSavedFlags),
      m_Depth(u"Depth", -FLT_MAX, FLT_MAX, 0.0f, kLayerOutlineSavedFlags),
      m_OutlineColor(u"OutlineColor", kLayerOutlineSavedFlags), m_EarlyTest(u"EarlyTest", true, kLayerOutlineSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_Width, &m_Gradient, &m_Depth, &m_OutlineColor, &m_EarlyTest});
}

CLayerOutline::~CLayerOutline()
{
    RemovePropertiesDownTo(&m_Width);
}

bool CLayerOutline::Render(const CHandle& viewHandle)
{
    CViewBase* view = PostViewOf(viewHandle);
    if (view == nullptr || !view->ScreenIdProperty().Get())
        return false;
    CGpuTexture* color = view->GetColorTarget();
    // The shader reads and writes this target as an image, so its format has to be the expected
    // one.
    if (color == nullptr || color->Format() != kPixelFormatRGBA16F)
        return false;
    CGpuTexture* ids = view->GetScreenIdTarget();
    if (ids == nullptr)
        return false;
    const bool early = m_EarlyTest.Get();
    // The tile maximum is rebuilt every frame: the ids change with the scene.
    if (early)
    {
        // Level 4 must exist before the reduction can write to it; a texture that already has it
        // skips this.
        if (GetTextureMaxLevel(ids->Id()) < kTileLevel)
            GenerateMipmaps(ids->Id(), static_cast<int32_t>(kTileLevel), 0);
        DownsampleTexturePass(*ids, kDownsampleMax, kTileLevel, 0);
    }

    // A width of 0 would outline nothing; a huge one would need more shared memory than a work
    // group has: both are held to what the pass can draw.
    const uint32_t width = std::clamp(m_Width.Get(), 1u, kWidestOutline);
    // Rebuilt for each frame, so a changed setting needs no notification to take effect.
    m_Defines.clear();
    if (DebugProperty().Get())
        m_Defines.push_back(u"DEBUG");
    if (early)
    {
        m_Defines.push_back(u"EARLY_TEST");
        m_Defines.push_back(PostNumberedDefine(u"LOD_GROUP", kTileLevel));
    }
    m_Defines.push_back(PostNumberedDefine(u"GROUP_SIZE", kGroup));
    // A group needs its own 16 pixels plus the outline width on both sides: 20 for a width of 2,
    // and 144 for the widest, 64.
    const uint32_t prefetch = 2 * width + kGroup;
    m_Defines.push_back(PostNumberedDefine(u"PREFETCH_SIZE", prefetch));
    // Shares the square of prefetched texels among the 256 invocations of a 16 x 16 group, rounded
    // up: for 20 x 20 it is (400 + 255) / 256 = 2.
    m_Defines.push_back(PostNumberedDefine(u"PREFETCH_DISTRIB", (prefetch * prefetch + 255) / 256));
    m_Defines.push_back(PostNumberedDefine(u"RADIUS", width));
    const float depth = m_Depth.Get();
    CTxCamera3* camera = nullptr;
    // A depth setting of 0 or less leaves the depth test out and needs no camera. With it, the
    // camera is required for its near and far planes.
    if (depth > 0.0f)
    {
        m_Defines.push_back(u"DEPTH");
        camera = dynamic_cast<CTxCamera3*>(view->Camera3Property().GetTargetNode().Get());
        if (camera == nullptr)
            return false;
    }
    const std::vector<F32X3>& colors = m_OutlineColor.Get();
    // The shader's colour array takes its length from this list, so it can't be empty.
    if (colors.empty())
        return false;
    m_Defines.push_back(PostNumberedDefine(u"DATA_COUNT", static_cast<uint32_t>(colors.size())));

    const DefineList& viewDefines = view->GetDefines();
    const uint32_t program = GetShaderProgram(u"OutlineFromSilohuette.glsl", {&m_Defines, &viewDefines});
    if (program == 0)
        return true;
    UseProgram(program);
    BindImageReadWrite(0, color->Id(), -1);
    BindImageRead(1, ids->Id(), 0);
    if (early)
        BindImageRead(2, ids->Id(), kTileLevel);
    // The camera is set only when the DEPTH define is, so this check also tells whether the shader
    // has these inputs.
    if (camera != nullptr)
    {
        if (CGpuTexture* depthTarget = view->GetSingleDepthTarget())
            BindTexture(0, depthTarget->Id());
        SetPostFloat("Depth", depth);
        SetPostFloat2("ZRange", F32X2{camera->NearProperty().Get(), camera->FarProperty().Get()});
    }
    // Reversed for the shader: a setting of 0 is passed as 1 and a setting of 1 as 0.
    SetPostFloat("Gradient", 1.0f - m_Gradient.Get());
    // The reciprocal of the diagonal of a width x width square, so its far corner scales to 1: a
    // width of 2 gives 1 / 2.83 = 0.354. The clamp to at least 1 rules out a division by zero.
    SetPostFloat("MaxDistance", 1.0f / std::sqrt(2.0f * static_cast<float>(width) * static_cast<float>(width)));
    SetUniform("vColorById", 3, colors.data(), static_cast<uint32_t>(colors.size()));
    // Called on both sides of the dispatch: here for image writes of earlier passes, afterwards
    // for the outline's own, so that later reads see them.
    PostImageWritesDone();
    DispatchCompute(PostGroupCount(view->GetRenderWidth(), kGroup, kGroup),
                    PostGroupCount(view->GetRenderHeight(), kGroup, kGroup));
    PostImageWritesDone();
    return true;
}

CNode* CreateLayerOutline(const char16_t* name)
{
    return new CLayerOutline(name);
}
