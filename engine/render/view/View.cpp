/*
 * Draws a view's ordered layers into render targets it owns and then puts the finished image on
 * the output with gamma applied. A frame runs in two calls: RenderLayers makes or remakes the
 * targets, updates the cameras, lights and fog, clears and draws the layers, then answers a
 * texture, which is passed to ApplyGamma. With MSAA the image moves between a multisample and a
 * single-sample colour texture as scene and non-scene layers alternate. Property changes drop
 * targets or cached defines, and the next frame or getter rebuilds them. The render queue is kept
 * separately by use count, so nodes can join and leave between frames.
 */
#include "engine/render/view/View.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/scene/Camera.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The two sets differ in the saved flag alone. LayerSystem is filled by the constructor and
// Velocity is switched on by TAA, so neither carries it.
constexpr uint32_t kViewSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kUnsavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;

// These numbers go to CreateGpuTexture as they stand, so they must keep agreeing with the device's
// own numbering of filters, wraps and formats.
enum : uint32_t
{
    kFilterNone = 0,
    kFilterBilinear = 1,
    kFilterTrilinear = 2,
    kFilterBilinearMipmap = 3,
    kWrapNone = 0,
    kWrapClampEdge = 3,
    kFormatRG8 = 3,
    kFormatZ24S8 = 15,
    kFormatRGBA8MSX4 = 29,
    kFormatRGBA16FMSX4 = 35,
    kFormatZ24S8MSX4 = 38,
};

// RenderLayers appends these after the view's own layers, and only for the view found at
// /System/Window, so they draw last.
const char16_t* const kSystemLayers[2] = {u"/System/Console/Layer", u"/System/Stats/Layer"};

/// Sub-pixel offsets of the temporal jitter, in pixels.
const F32X2 kJitter[8] = {{-0.375f, -0.125f}, {-0.625f, -0.875f}, {-0.125f, -0.625f}, {-0.875f, -0.375f},
                          {-0.375f, -0.125f}, {-0.625f, -0.875f}, {-0.125f, -0.625f}, {-0.875f, -0.375f}};

/// The layer list every view fills and walks each frame.
std::vector<CHandle> g_LayerList;

const CNodeType* TypeOf(const char16_t* name)
{
    return FindNodeType(CName(name)).As<CNodeType>();
}

// Compares type pointers, so a node of a derived type does not match. A type that was not found
// (null) matches nothing, not even a null node.
bool IsExactly(const CNode* node, const CNodeType* type)
{
    return node != nullptr && type != nullptr && node->GetNodeType() == type;
}

bool IsLive(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}

/// The two framebuffers of the blits, made once on the shared context (DSA: no binding is changed).
uint32_t g_BlitFramebuffers[2] = {0, 0};

// Copies the whole of one texture onto another at the same size, colour or depth with stencil.
// With a multisample source this is the resolve, for which GL wants equal rectangles; a depth blit
// also allows no filter but GL_NEAREST. When either texture is null nothing happens.
void Blit(const CGpuTexture* from, const CGpuTexture* to, bool depth)
{
    if (from == nullptr || to == nullptr)
        return;
    if (g_BlitFramebuffers[0] == 0)
        glCreateFramebuffers(2, g_BlitFramebuffers);
    const GLenum attachment = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    glNamedFramebufferTexture(g_BlitFramebuffers[0], attachment, GetTextureGlName(from->Id()), 0);
    glNamedFramebufferTexture(g_BlitFramebuffers[1], attachment, GetTextureGlName(to->Id()), 0);
    if (!depth)
    {
        glNamedFramebufferReadBuffer(g_BlitFramebuffers[0], GL_COLOR_ATTACHMENT0);
        glNamedFramebufferDrawBuffer(g_BlitFramebuffers[1], GL_COLOR_ATTACHMENT0);
    }
    const GLint w = static_cast<GLint>(from->Width()), h = static_cast<GLint>(from->Height());
    glBlitNamedFramebuffer(g_BlitFramebuffers[0], g_BlitFramebuffers[1], 0, 0, w, h, 0, 0, w, h,
                           depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detached again so that the shared framebuffers hold no texture between calls. A colour
    // attachment left behind would still be there during a later depth blit, and could make the
    // framebuffer incomplete if its sample count differed.
    glNamedFramebufferTexture(g_BlitFramebuffers[0], attachment, 0, 0);
    glNamedFramebufferTexture(g_BlitFramebuffers[1], attachment, 0, 0);
}
/// Gives a depth-and-stencil texture its coarser levels, which the device's mip generation cannot
/// make for that format: the screen-space passes draw them from level 0 and read them back. The
/// texture's unit binding is put back, so the device's binding records stay true.
void AddDepthLevels(const CGpuTexture& texture)
{
    const uint32_t name = GetTextureGlName(texture.Id());
    // Counts the halvings that bring the shorter side to 1. For 1920 x 1080 that is 1080, 540,
    // 270, 135, 67, 33, 16, 8, 4, 2, 1, so 10 levels below level 0.
    uint32_t side = std::min(texture.Width(), texture.Height());
    GLint levels = 0;
    while (side > 1)
    {
        side >>= 1;
        ++levels;
    }
    if (name == 0 || levels == 0)
        return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    // Storage is allocated without contents, since the data pointer is null; a pass must draw a
    // level before anything reads it. For 1920 x 1080, level 1 is 960 x 540 and level 10 is 1 x 1.
    for (GLint level = 1; level <= levels; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, GL_DEPTH24_STENCIL8, std::max<GLsizei>(texture.Width() >> level, 1),
                     std::max<GLsizei>(texture.Height() >> level, 1), 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                     nullptr);
    // The chain stops where the shorter side reaches 1, so a 2048 x 512 texture ends at level 9
    // with 4 x 1. GL would count such a chain as incomplete unless the last level is named here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}
} // namespace

// The static handles keep the two types between calls, as this runs for the layers of every frame.
// A null node answers false.
bool IsSceneLayerNode(const CNode* node)
{
    static CHandle layer3d;
    static CHandle layer2d;
    return IsExactly(node, FindCachedNodeType(layer3d, u"Layer:3d")) ||
           IsExactly(node, FindCachedNodeType(layer2d, u"Layer:2d"));
}

float NextViewRandom()
{
    return static_cast<float>(NextEffectRandom()) * (1.0f / 65535.0f);
}

// The property members are constructed here but become visible to the node through AddProperties,
// so a new property needs both an initialiser and an entry in that list. Layer stays first,
// because the destructor names it as the point to remove down to.
CViewBase::CViewBase(const char16_t* name)
    : CNode(name), m_Layer(u"Layer", nullptr, 0, u"Layer", kViewSavedFlags, 0),
      m_LayerSystem(u"LayerSystem", kSystemLayers, 2, u"Layer", kUnsavedFlags, 0), m_HDR(u"HDR", true, kViewSavedFlags),
      m_MSAA(u"MSAA", false, kViewSavedFlags), m_TAA(u"TAA", false, kViewSavedFlags),
      m_Velocity(u"Velocity", false, kUnsavedFlags), m_ScreenId(u"ScreenId", false, kViewSavedFlags),
      m_Gamma(u"Gamma", -FLT_MAX, FLT_MAX, 2.2f, kViewSavedFlags),
      m_TextureAA(u"TextureAA", 0.0f, 1.0f, 0.0f, kViewSavedFlags), m_Stereo(u"Stereo", false, kViewSavedFlags),
      m_StereoIPD(u"StereoIPD", -FLT_MAX, FLT_MAX, 0.064f, kViewSavedFlags), m_Clear(u"Clear", true, kViewSavedFlags),
      m_Camera3(u"Camera3", u"", u"Tx:Camera3", kViewSavedFlags, 0),
      m_Camera2(u"Camera2", u"", u"Tx:Camera2", kViewSavedFlags, 0),
      m_LIrradianceTexture(u"LIrradianceTexture", 0u, 4294967295u, 0u, kViewSavedFlags),
      m_LReflectionTexture(u"LReflectionTexture", 0u, 4294967295u, U32X2{0, 128}, kViewSavedFlags),
      m_LMapTexture(u"LMapTexture", 0u, 4294967295u, U32X2{0, 128}, kViewSavedFlags),
      m_LMapDirTexture(u"LMapDirTexture", 0u, 4294967295u, U32X2{0, 128}, kViewSavedFlags),
      m_LColorTexture(u"LColorTexture", 0u, 4294967295u, U32X2{0, 128}, kViewSavedFlags),
      m_LColorCube(u"LColorCube", 0u, 4294967295u, U32X2{0, 128}, kViewSavedFlags)
{
    AddProperties({&m_Layer,
                   &m_LayerSystem,
                   &m_HDR,
                   &m_MSAA,
                   &m_TAA,
                   &m_Velocity,
                   &m_ScreenId,
                   &m_Gamma,
                   &m_TextureAA,
                   &m_Stereo,
                   &m_StereoIPD,
                   &m_Clear,
                   &m_Camera3,
                   &m_Camera2,
                   &m_LIrradianceTexture,
                   &m_LReflectionTexture,
                   &m_LMapTexture,
                   &m_LMapDirTexture,
                   &m_LColorTexture,
                   &m_LColorCube});
    // Room for typical scenes, to spare reallocation while the queue is filled; the lists can
    // still grow past these sizes.
    LightNodes.reserve(100);
    FogNodes.reserve(10);
    BillboardNodes.reserve(100);
    LodNodes.reserve(1000);
    ObjectNodes.reserve(1000);
    ObjectUseCounts.reserve(1000);
}

// The properties leave the node's list here because the members themselves are destroyed before
// the CNode base is, which would otherwise still hold pointers to them.
CViewBase::~CViewBase()
{
    DestroyAllTargets();
    RemovePropertiesDownTo(&m_Layer);
}

// Also drops the targets made on first use, so that those come back at the new size or format. The
// light texture arrays stay, as they do not depend on the render size. Calling it with nothing
// made is harmless.
void CViewBase::DestroyAllTargets()
{
    for (std::unique_ptr<CGpuTexture>* target :
         {&m_Color, &m_Depth, &m_MsColor, &m_MsDepth, &m_VelocityTarget, &m_MsVelocity, &m_History, &m_ScreenIdTarget,
          &m_Aux, &m_AuxScratch, &m_DepthCopy, &m_PostA, &m_PostB})
        target->reset();
}

// Switching a feature off frees its targets at once, while switching one on makes nothing here:
// PrepareTargets or a getter does that when next called. HDR needs no branch, because
// PrepareTargets compares the colour format and sees the change.
void CViewBase::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StereoIPD || OnLightTexturePropertyChanged(property))
        return;
    if (property == &m_MSAA)
    {
        m_DefinesBuilt = false;
        if (!m_MSAA.GetStored())
        {
            m_MsColor.reset();
            m_MsDepth.reset();
            m_MsVelocity.reset();
        }
    }
    else if (property == &m_Velocity)
    {
        m_DefinesBuilt = false;
        if (!m_Velocity.GetStored())
        {
            m_VelocityTarget.reset();
            m_MsVelocity.reset();
        }
    }
    else if (property == &m_ScreenId)
    {
        m_DefinesBuilt = false;
        if (!m_ScreenId.GetStored())
            m_ScreenIdTarget.reset();
    }
    else if (property == &m_TAA)
    {
        m_DefinesBuilt = false;
        // TAA brings Velocity with it, and NotifyChanged reports that change as if it had been set
        // by hand. Turning TAA off frees the history but leaves Velocity on, since it may be
        // wanted for itself.
        if (m_TAA.GetStored())
        {
            m_Velocity.ClearFlags(PropertyFlagDirty);
            m_Velocity.GetStored() = 1;
            m_Velocity.NotifyChanged();
        }
        else
            m_History.reset();
    }
    else if (property == &m_Layer)
        CollectRenderQueue();
    else
        CNode::OnPropertyChanged(property);
}

// The list is rebuilt on the first call after OnPropertyChanged cleared the flag. The answer
// refers to the member, so a caller that keeps it will see it change with the next rebuild.
const DefineList& CViewBase::GetDefines()
{
    if (!m_DefinesBuilt)
    {
        m_Defines.clear();
        if (m_MSAA.Get())
            m_Defines.push_back(u"MSAA");
        if (m_TAA.Get())
            m_Defines.push_back(u"TAA");
        m_DefinesBuilt = true;
    }
    return m_Defines;
}

F32X2 CViewBase::GetPixelSize(uint32_t level)
{
    // The scale is 2 to the power of the level: level 2 at 1920 x 1080 gives 4 / 1920 and 4 /
    // 1080, about 0.00208 and 0.00370. The render size must not be zero.
    const float scale = std::ldexp(1.0f, static_cast<int>(level));
    m_PixelSize = F32X2{scale / static_cast<float>(m_RenderWidth), scale / static_cast<float>(m_RenderHeight)};
    return m_PixelSize;
}

F32X2 CViewBase::GetJitterOffset()
{
    // Called for its side effect: the stored pixel size goes back to level 0, whatever level was
    // asked for before.
    GetPixelSize(0);
    // The mask keeps the index within the eight entries. Entries 4 to 7 repeat 0 to 3, so the
    // pattern has a period of four; index 5 at 1920 x 1080 gives -0.625 / 1920 and -0.875 / 1080.
    const F32X2& j = kJitter[m_JitterIndex & 7];
    return F32X2{j.x / static_cast<float>(m_RenderWidth), j.y / static_cast<float>(m_RenderHeight)};
}

// Falls back to the single-sample texture while the multisample one is not made, as do the depth
// and velocity getters below. Before PrepareTargets has succeeded the answer can be null.
CGpuTexture* CViewBase::GetDrawColorTarget()
{
    return m_MSAA.Get() && m_MsColor != nullptr ? m_MsColor.get() : m_Color.get();
}

CGpuTexture* CViewBase::GetDepthTarget()
{
    return m_MSAA.Get() && m_MsDepth != nullptr ? m_MsDepth.get() : m_Depth.get();
}

CGpuTexture* CViewBase::GetVelocityTarget()
{
    return m_MSAA.Get() && m_MsVelocity != nullptr ? m_MsVelocity.get() : m_VelocityTarget.get();
}

// Made on first use at the current render size, like the auxiliary, copy and scratch targets
// below, and kept until DestroyAllTargets or the property drops it. A failed creation answers null
// and is tried again at the next call.
CGpuTexture* CViewBase::GetScreenIdTarget()
{
    if (m_ScreenIdTarget == nullptr)
        m_ScreenIdTarget = CreateGpuTexture(m_RenderWidth, m_RenderHeight, kPixelFormatR8, kFilterNone, kWrapClampEdge);
    return m_ScreenIdTarget.get();
}

CGpuTexture* CViewBase::GetAuxTarget()
{
    if (m_Aux == nullptr)
        m_Aux = CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatRG8, kFilterBilinearMipmap, kWrapClampEdge);
    return m_Aux.get();
}

CGpuTexture* CViewBase::GetOcclusionScratchTarget()
{
    if (m_AuxScratch == nullptr)
        m_AuxScratch =
            CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatRG8, kFilterBilinearMipmap, kWrapClampEdge);
    return m_AuxScratch.get();
}

CGpuTexture* CViewBase::GetDepthCopyTarget()
{
    // Depth and stencil together, as the view's own depth: a copy needs one format on both sides.
    if (m_DepthCopy == nullptr)
    {
        m_DepthCopy = CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatZ24S8, kFilterNone, kWrapNone);
        if (m_DepthCopy != nullptr)
            AddDepthLevels(*m_DepthCopy);
    }
    return m_DepthCopy.get();
}

// The format follows HDR as the main colour's does. A change of HDR makes PrepareTargets drop this
// texture with the rest, so the two do not drift apart.
CGpuTexture* CViewBase::GetColorCopyTarget()
{
    if (m_PostA == nullptr)
        m_PostA = CreateGpuTexture(m_RenderWidth, m_RenderHeight, m_HDR.Get() ? kPixelFormatRGBA16F : kPixelFormatRGBA8,
                                   kFilterTrilinear, kWrapClampEdge);
    return m_PostA.get();
}

CGpuTexture* CViewBase::GetColorScratchTarget()
{
    if (m_PostB == nullptr)
        m_PostB = CreateGpuTexture(m_RenderWidth, m_RenderHeight, m_HDR.Get() ? kPixelFormatRGBA16F : kPixelFormatRGBA8,
                                   kFilterBilinearMipmap, kWrapClampEdge);
    return m_PostB.get();
}

void CViewBase::SetParent(const CHandle& parent)
{
    // Copied before the base call, so that afterwards the handle can tell whether this node still
    // lives without reading any member of it.
    const CHandle self(GetHandle());
    CNode::SetParent(parent);
    // The system layers are named in the constructor, before the view has a place in the tree
    // that their paths could be followed from; the system file makes the window long before the
    // console's layer, so an unresolved link must wait for its node.
    if (!self.IsAlive() || GetParent() == nullptr)
        return;
    for (CPropertyLink& link : m_LayerSystem.GetLinks())
    {
        if (link.GetTargetNode().IsAlive())
            continue;
        // Binding to the holder resolves; a bound link is resolved again from the new place.
        if (link.GetHolder().IsNull())
            link.SetHolder(m_LayerSystem.GetHandle());
        else
            link.Resolve(false);
    }
}

// Runs when a non-scene layer follows a scene layer, so that the later one finds colour and depth
// in single-sample form. PrepareTargets gives both sides the same size, which the blits rely on.
void CViewBase::ResolveMultisample()
{
    if (!m_MSAA.Get() || m_MsColor == nullptr)
        return;
    Blit(m_MsColor.get(), m_Color.get(), false);
    Blit(m_MsDepth.get(), m_Depth.get(), true);
}

void CViewBase::CopyColorToMultisample()
{
    if (!m_MSAA.Get() || m_MsColor == nullptr || m_Color == nullptr)
        return;
    // A blit cannot write a multisample target: the colour is drawn over it instead.
    const uint32_t program = GetShaderProgram(u"View.glsl", std::initializer_list<const ShaderDefines*>{});
    if (program == 0)
        return;
    // Just one colour output and no depth target: the triangle replaces every pixel of the colour
    // and leaves depth alone. This binding stays in place after the call.
    SetRenderTargetCount(1);
    SetColorTarget(0, m_MsColor->Id(), 0, 0);
    SetDepthTarget(0, 0, 0);
    SetViewport(0, 0, static_cast<int32_t>(m_RenderWidth), static_cast<int32_t>(m_RenderHeight));
    SetColorMask(true, true, true, true);
    SetBlendMode(0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetCullMode(2);
    SetWireframe(false);
    BindTexture(0, m_Color->Id());
    UseProgram(program);
    // An exponent of 1 leaves the colours unchanged, so the gamma shader serves as a plain copy.
    const float one = 1.0f;
    SetUniform("nGamma", 1, &one, 1);
    DrawScreenTriangleRaw();
    // Turned back on because the layer that follows is a scene layer, and a GL depth clear or draw
    // writes nothing while the depth mask is off.
    SetDepthWrite(true);
}

bool CViewBase::PrepareTargets()
{
    const bool hdr = m_HDR.Get();
    const uint32_t colorFormat = hdr ? kPixelFormatRGBA16F : kPixelFormatRGBA8;
    bool recreated = false;
    // The colour texture stands for the whole set in this test: the targets are made at one size
    // and dropped together, so its size and format speak for the others.
    if (m_Color == nullptr || m_Color->Width() != m_RenderWidth || m_Color->Height() != m_RenderHeight ||
        m_Color->Format() != colorFormat || m_Depth == nullptr)
    {
        DestroyAllTargets();
        m_Color = CreateGpuTexture(m_RenderWidth, m_RenderHeight, colorFormat, kFilterTrilinear, kWrapClampEdge);
        // Depth with stencil: the mask layer needs the stencil bits.
        m_Depth = CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatZ24S8, kFilterNone, kWrapNone);
        // Its coarser levels hold the nearest depths that downscaled objects test against.
        if (m_Depth != nullptr)
            AddDepthLevels(*m_Depth);
        recreated = true;
    }
    bool msRecreated = false;
    // Besides a rebuild of the base pair, this catches MSAA having just been switched on, when the
    // multisample textures are still null.
    if (m_MSAA.Get() && (m_MsColor == nullptr || m_MsDepth == nullptr || recreated))
    {
        m_MsColor = CreateGpuTexture(m_RenderWidth, m_RenderHeight, hdr ? kFormatRGBA16FMSX4 : kFormatRGBA8MSX4,
                                     kFilterNone, kWrapNone);
        m_MsDepth = CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatZ24S8MSX4, kFilterNone, kWrapNone);
        msRecreated = true;
    }
    // The velocity pair is remade together with the multisample pair. If MSAA is switched on while
    // Velocity already has its texture, msRecreated is what leads to the multisample velocity
    // being made.
    if (m_Velocity.Get() && (recreated || msRecreated || m_VelocityTarget == nullptr))
    {
        m_VelocityTarget =
            CreateGpuTexture(m_RenderWidth, m_RenderHeight, kPixelFormatRGBA16F, kFilterTrilinear, kWrapClampEdge);
        m_MsVelocity.reset();
        if (m_MSAA.Get())
            m_MsVelocity =
                CreateGpuTexture(m_RenderWidth, m_RenderHeight, kFormatRGBA16FMSX4, kFilterBilinear, kWrapClampEdge);
    }
    if (m_TAA.Get())
    {
        if (recreated)
            m_History.reset();
        if (m_History == nullptr)
            m_History = CreateGpuTexture(m_RenderWidth, m_RenderHeight, colorFormat, kFilterBilinear, kWrapClampEdge);
    }
    // The history texture is not part of this test, so code that uses GetHistoryTarget must allow
    // for null.
    const bool ok = m_Color != nullptr && m_Depth != nullptr &&
                    (!m_MSAA.Get() || (m_MsColor != nullptr && m_MsDepth != nullptr)) &&
                    (!m_Velocity.Get() || m_VelocityTarget != nullptr);
    if (!ok)
    {
        // The creation is tried again every frame, and the flag keeps a lasting failure from
        // filling the log.
        if (!m_LoggedTargetFailure)
            PrintLog(kLogError, u"View %ls: its %u x %u render targets cannot be made; the frame is skipped",
                     GetPathText().c_str(), m_RenderWidth, m_RenderHeight);
        m_LoggedTargetFailure = true;
        // Half a set would be recreated next frame anyway; none keeps the rule simple.
        DestroyAllTargets();
    }
    return ok;
}

CGpuTexture* CViewBase::RenderLayers()
{
    // A zero size, as for a window with no area, is answered before PrepareTargets, so it neither
    // makes empty textures nor counts as a logged failure.
    if (m_RenderWidth == 0 || m_RenderHeight == 0 || !PrepareTargets())
        return nullptr;
    SetViewport(0, 0, static_cast<int32_t>(m_Color->Width()), static_cast<int32_t>(m_Color->Height()));
    const CHandle& self = GetHandle();
    if (auto* camera2 = dynamic_cast<CTxCamera*>(m_Camera2.GetTargetNode().Get()))
        camera2->UpdateProjection(self);
    CTxCamera* camera3 = dynamic_cast<CTxCamera*>(m_Camera3.GetTargetNode().Get());
    // The per-view updates need a camera. Without one the billboards, LOD nodes, fog and lights
    // are not updated, and the light and fog lists keep what they held.
    if (camera3 != nullptr)
    {
        camera3->UpdateProjection(self);
        const CHandle& cameraHandle = camera3->GetHandle();
        for (std::vector<CHandle>* list : {&BillboardNodes, &LodNodes})
            for (const CHandle& handle : *list)
                if (CTx* tx = dynamic_cast<CTx*>(handle.Get()); tx != nullptr && !tx->IsDisabledGlobally())
                    tx->UpdateView(cameraHandle);
        CollectFogVolumes(cameraHandle);
        CollectLights(cameraHandle);
    }

    // The state is set before the clear because GL clears obey the write masks, and ApplyGamma
    // leaves depth writes off at the end of a frame.
    SetDepthFunc(0);
    SetDepthWrite(true);
    SetStencilMask(0);
    SetStencilTest(0, 0);
    SetStencilOp(0);
    SetColorMask(true, true, true, true);

    const bool msaa = m_MSAA.Get();
    const bool velocity = m_Velocity.Get();
    const bool screenId = m_ScreenId.Get();
    // Output slots must have no gap, so the screen id takes the last one: slot 2 of 3 with
    // velocity, slot 1 of 2 without it.
    const uint32_t outputs = 1 + (velocity ? 1 : 0) + (screenId ? 1 : 0);
    SetRenderTargetCount(outputs);
    SetDepthTarget(GetDepthTarget()->Id(), 0, 0);
    SetColorTarget(0, GetDrawColorTarget()->Id(), 0, 0);
    if (velocity)
        SetColorTarget(1, GetVelocityTarget()->Id(), 0, 0);
    if (screenId)
        if (CGpuTexture* ids = GetScreenIdTarget())
            SetColorTarget(outputs - 1, ids->Id(), 0, 0);
    ClearColorDepth();

    g_LayerList.clear();
    for (const CPropertyLink& link : m_Layer.GetLinks())
        g_LayerList.push_back(link.GetTargetNode());
    if (FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).Get() == this)
        for (const CPropertyLink& link : m_LayerSystem.GetLinks())
            g_LayerList.push_back(link.GetTargetNode());

    // The list is shared: a layer may render a view of its own, so this frame works on a copy.
    const std::vector<CHandle> layers = g_LayerList;
    bool lastWasScene = false;
    bool anyRendered = false;
    size_t i = 0;
    // Asked again at each layer's turn, not once up front, since rendering one layer may disable
    // or remove a later one.
    auto usable = [](const CHandle& handle) {
        CLayer* layer = dynamic_cast<CLayer*>(handle.Get());
        return layer != nullptr && !layer->IsDisabledGlobally() ? layer : nullptr;
    };
    while (i < layers.size())
    {
        CLayer* layer = usable(layers[i]);
        if (layer == nullptr)
        {
            ++i;
            continue;
        }
        // Set before the call so that code run from the layer can learn through GetCurrentLayer
        // which one is drawing.
        m_CurrentLayer = layers[i];
        layer->Render(self);
        anyRendered = true;
        lastWasScene = IsSceneLayerNode(layer);
        // Without MSAA the next entry is simply taken. With it, unusable entries are skipped
        // first, because the copy depends on the layer that will really draw next. For scene,
        // disabled, post, scene: the first scene is followed by a resolve, the post layer by a
        // copy back to multisample, and the last scene by nothing.
        size_t next = i + 1;
        if (msaa)
        {
            while (next < layers.size() && usable(layers[next]) == nullptr)
                ++next;
            // With no layer to come, a resolve would be wasted; the image stays where the last
            // layer drew it and is picked below.
            if (next >= layers.size())
                break;
            const bool nextIsScene = IsSceneLayerNode(usable(layers[next]));
            if (lastWasScene && !nextIsScene)
                ResolveMultisample();
            else if (!lastWasScene && nextIsScene)
                CopyColorToMultisample();
        }
        i = next;
    }
    // When no layer drew, the clear went to the multisample texture, so with MSAA that one holds
    // the valid image.
    CGpuTexture* result = msaa && (lastWasScene || !anyRendered) ? m_MsColor.get() : m_Color.get();
    // Stored after the layers have drawn, so that during a frame these fields still hold the
    // previous frame's matrices. Stored earlier, the difference between the two frames would
    // vanish.
    if (camera3 != nullptr)
    {
        camera3->viewPrevious = camera3->TxGlobalInverseProperty().Get();
        camera3->projectionPrevious = camera3->projection;
        camera3->globalPrevious = camera3->TxGlobalProperty().Get();
    }
    return result;
}

void CViewBase::ApplyGamma(const CGpuTexture* source, int32_t x, int32_t y)
{
    // RenderLayers answers null for a skipped frame; the output and the jitter index are then left
    // as they were.
    if (source == nullptr)
        return;
    SetViewport(x, y, static_cast<int32_t>(m_RenderWidth), static_cast<int32_t>(m_RenderHeight));
    SetColorMask(true, true, true, true);
    SetBlendMode(0);
    SetStencilTest(0, 0);
    if (RenderTargetCountCache() != 0)
        SetDepthTarget(0, 0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetCullMode(1);
    SetWireframe(false);
    static const ShaderDefines kGamma{u"GAMMA"};
    static const ShaderDefines kGammaMsaa{u"GAMMA", u"MSAA"};
    BindTexture(0, source->Id());
    // The variant follows the source's format and not the MSAA property, because with MSAA on
    // RenderLayers may answer either texture, and a multisample one needs a different sampler in
    // the shader.
    const uint32_t program =
        GetShaderProgram(u"View.glsl", {IsMultisampleFormat(source->Format()) ? &kGammaMsaa : &kGamma});
    if (program != 0)
    {
        UseProgram(program);
        // The shader gets the exponent itself: the default Gamma of 2.2 becomes about 0.4545.
        const float inverse = 1.0f / m_Gamma.Get();
        SetUniform("nGamma", 1, &inverse, 1);
        DrawScreenTriangleRaw();
    }
    else
        ClearColor(0, 0, 0, 0); // without its program the output would show a stale frame
    // The jitter moves one step for each image put out, from 7 back to 0, even when the program
    // was missing.
    m_JitterIndex = m_JitterIndex + 1 > 7 ? 0 : m_JitterIndex + 1;
}

// ---- The render queue ---------------------------------------------------------------------------

std::vector<CHandle>* CViewBase::QueueListFor(CNode* node)
{
    static CHandle billboardType, lodType, lightType, fogType;
    const CNodeType* billboard = FindCachedNodeType(billboardType, u"Tx:Billboard");
    const CNodeType* lod = FindCachedNodeType(lodType, u"Tx:LOD");
    const CNodeType* light = FindCachedNodeType(lightType, u"Tx:Light");
    const CNodeType* fog = FindCachedNodeType(fogType, u"Tx:Fog");
    if (node == nullptr)
        return nullptr;
    // Billboards and LOD nodes must be of exactly these types, whereas the light and fog tests
    // further down also accept derived types.
    if (IsExactly(node, billboard))
        return &BillboardNodes;
    if (IsExactly(node, lod))
        return &LodNodes;
    if (light != nullptr && node->IsKindOf(light))
        return &LightNodes;
    if (fog != nullptr && node->IsKindOf(fog))
        return &FogNodes;
    return nullptr;
}

// Fills the queue through UpdateRenderQueue, so a node reached twice, through two sets or two
// layers sharing a set, ends up listed once with a use count of 2.
void CViewBase::CollectRenderQueue()
{
    for (std::vector<CHandle>* list : {&ObjectNodes, &LightNodes, &FogNodes, &BillboardNodes, &LodNodes})
        list->clear();
    ObjectUseCounts.clear();
    // If this type is not known, no layer passes the test below and the queue stays empty.
    const CNodeType* sceneKind = TypeOf(u"Layer:Tx");
    for (const CPropertyLink& layerLink : m_Layer.GetLinks())
    {
        auto* layer = dynamic_cast<CLayerScene*>(layerLink.GetTargetNode().Get());
        if (!IsLive(layer) || sceneKind == nullptr || !layer->IsKindOf(sceneKind))
            continue;
        for (const CPropertyLink& setLink : layer->SetProperty().GetLinks())
        {
            auto* set = dynamic_cast<CSet*>(setLink.GetTargetNode().Get());
            if (!IsLive(set))
                continue;
            const std::vector<CHandle> members = set->GetMembers();
            for (const CHandle& member : members)
                if (member.IsAlive())
                    UpdateRenderQueue(member, false);
        }
    }
}

void CViewBase::UpdateRenderQueue(const CHandle& node, bool remove)
{
    CNode* target = node.As<CNode>();
    std::vector<CHandle>* list = QueueListFor(target);
    if (list == nullptr)
        return;
    // ObjectNodes and ObjectUseCounts run in parallel: the index found here is used for both, so
    // entries must be added and erased in pairs.
    size_t index = 0;
    while (index < ObjectNodes.size() && ObjectNodes[index].Get() != target)
        ++index;
    const bool tracked = index < ObjectNodes.size();
    if (remove)
    {
        // The test sees the count from before the decrement. A count of 2 drops to 1 and the node
        // stays; a count of 1 drops to 0 and the node is taken out below. Removing a node that is
        // not tracked does nothing.
        if (!tracked || ObjectUseCounts[index]-- != 1)
            return;
        ObjectNodes.erase(ObjectNodes.begin() + static_cast<std::ptrdiff_t>(index));
        ObjectUseCounts.erase(ObjectUseCounts.begin() + static_cast<std::ptrdiff_t>(index));
        RemoveFirst(*list, node);
        return;
    }
    if (tracked)
    {
        ++ObjectUseCounts[index];
        return;
    }
    // First find: the node enters the tracking pair with a count of 1 and also its own kind's
    // list, which the frame walks.
    ObjectNodes.push_back(node);
    ObjectUseCounts.push_back(1);
    AddUnique(*list, node);
}
