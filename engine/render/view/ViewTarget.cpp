/*
 * Renders a view's layers into a texture, a cube or another view, and holds the settings of
 * impostors and cursors. Render checks the view and its target, then picks one of three paths by
 * the target's node type. Each path sizes the view to its target, renders the layers, binds the
 * target's texture and applies gamma. The cube path also turns the 3D camera and keeps its place
 * between frames in m_Face. Impostor and cursor nodes draw nothing here: they answer property
 * changes by dropping a GPU object or touching themselves.
 */
#include "engine/render/view/ViewTarget.h"

#include "engine/core/NodeType.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureCube.h"
#include "engine/render/scene/Camera.h"

#include <cfloat>

namespace
{
constexpr uint32_t kViewTargetSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// 2^32 - 1, the largest uint32_t, so the ranges given to OutSize and HotSpot leave out no value
// the type can hold.
constexpr uint32_t kViewTargetU32Max = 4294967295u;

/// The camera angles of the six faces, in the cube's face order (+x, -x, +y, -y, +z, -z).
const F32X3 kFaceAngles[6] = {{0, -90, 180}, {0, 90, 180}, {90, 0, 0}, {-90, 0, 0}, {0, 180, 180}, {0, 0, 180}};

const CNodeType* CachedType(CHandle& cache, const char16_t* name)
{
    return FindCachedNodeType(cache, name);
}

// The impostor's own handler only says whether it is still there: what the event starts is up to
// whoever else listens to "Impostor:Update".
bool OnImpostorUpdate(CEventPayload*, void* userData)
{
    return userData != nullptr;
}
} // namespace

// The null entry ends the list, so the valid indexes are 0 to 4; Mode starts at 0, which is None.
const char16_t* const g_ImpostorModeOptions[6] = {u"None",       u"Billboard",       u"Sphere",
                                                  u"Octahedron", u"Hemi-Octahedron", nullptr};

// ---- View -----------------------------------------------------------------------------------------------

CView::CView(const char16_t* name)
    : CViewBase(name), m_Target(u"Target", u"", nullptr, kViewTargetSavedFlags, 0),
      m_Distribute(u"Distribute", false, kViewTargetSavedFlags)
{
    AddProperties({&m_Target, &m_Distribute});
}

CView::~CView()
{
    RemovePropertiesDownTo(&m_Target);
}

F32X3 CView::GetFaceAngle(uint32_t face)
{
    // A face outside 0 to 5 falls back to face 0 instead of reading past the table: 6 gives (0,
    // -90, 180).
    return kFaceAngles[face < 6 ? face : 0];
}

void CView::Render()
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    CNode* target = m_Target.GetTargetNode().As<CNode>();
    if (target == nullptr || !target->GetReady() || target->IsDisabledGlobally())
        return;
    // Shared by all views and kept between calls, so that the lookup by name has a cache to work
    // from. The statics have no lock of their own beyond their first construction.
    static CHandle texture2Type, cubeType, viewType;
    const CNodeType* type = target->GetNodeType();
    if (type == nullptr)
        return;
    // Types are compared by pointer, so only an exact match counts. That match is also what
    // justifies the static_cast in each branch; a target of some other type is left untouched.
    if (type == CachedType(texture2Type, u"Texture2"))
        RenderIntoTexture(*static_cast<CTexture2*>(target));
    else if (type == CachedType(cubeType, u"TextureCube"))
        RenderIntoCube(*static_cast<CTextureCube*>(target));
    else if (type == CachedType(viewType, u"View") && target != this)
        // A view cannot draw into its own colour while reading it.
        RenderIntoView(*static_cast<CViewBase*>(target));
}

void CView::RenderIntoTexture(CTexture2& texture)
{
    // Either camera is enough here, since the layers may be 2D, 3D or both. With neither alive the
    // texture keeps its former content.
    if (!m_Camera3.GetTargetNode().IsAlive() && !m_Camera2.GetTargetNode().IsAlive())
        return;
    const U32X2 size = texture.SizeProperty().Get();
    if (size.x == 0 || size.y == 0 || texture.GetDeviceTexture() == 0)
        return;
    // The size must be set before the layers render, so that their image has the same dimensions
    // as the texture it ends up in.
    SetRenderSize(size.x, size.y);
    CGpuTexture* image = RenderLayers();
    if (image == nullptr)
        return;
    SetRenderTargetCount(1);
    // Bound only after RenderLayers has returned its image, so the gamma step is what draws into
    // the texture. The -1 stands where the cube path passes a face number.
    SetColorTarget(0, texture.GetDeviceTexture(), -1, 0);
    ApplyGamma(image, 0, 0);
    // The mip chain follows the new level 0, as after an upload.
    texture.UpdateMipmaps();
    texture.Touch();
}

void CView::RenderIntoCube(CTextureCube& cube)
{
    // Each face is made by turning the 3D camera, so a 2D camera alone, which suffices for the
    // other two targets, does nothing here.
    auto* camera = dynamic_cast<CTxCamera*>(m_Camera3.GetTargetNode().Get());
    if (camera == nullptr)
        return;
    const uint32_t side = cube.SizeProperty().Get();
    if (side == 0 || cube.GetDeviceTexture() == 0)
        return;
    SetRenderSize(side, side);
    // Kept because the loop overwrites the camera's angle for each face; it is put back once the
    // loop is done.
    const F32X3 angle = camera->AngleProperty().Get();
    // Six square views of 90 degrees meet at their edges and together cover every direction, with
    // no gap or overlap.
    camera->FovProperty().Set(90.0f);
    // With Distribute on, first and last are the same face, so one call renders one face: m_Face 2
    // renders face 2 and leaves 3 for the next call. With it off, the range becomes 0 to 5.
    uint32_t first = m_Face;
    uint32_t last = m_Face;
    if (!m_Distribute.Get())
    {
        // Turning Distribute off halfway through a round starts again at face 0, so a single call
        // redraws the whole cube.
        m_Face = 0;
        first = 0;
        last = 5;
    }
    for (uint32_t face = first; face <= last && face < 6; ++face)
    {
        camera->AngleProperty().Set(kFaceAngles[face]);
        CGpuTexture* image = RenderLayers();
        // A face without an image keeps its old content, but the counter below still moves on, so
        // one failed face does not hold up the others.
        if (image != nullptr)
        {
            SetRenderTargetCount(1);
            SetColorTarget(0, cube.GetDeviceTexture(), static_cast<int32_t>(face), 0);
            ApplyGamma(image, 0, 0);
        }
        m_Face = face + 1;
    }
    // Reached once face 5 is done, when m_Face has become 6. With Distribute on, the mip levels
    // are therefore rebuilt once a round and not after each face, while the Touch below happens on
    // each call that gets this far.
    if (m_Face >= 6)
    {
        m_Face = 0;
        cube.UpdateMipmaps();
    }
    cube.Touch();
    camera->AngleProperty().Set(angle);
}

void CView::RenderIntoView(CViewBase& view)
{
    if (!m_Camera3.GetTargetNode().IsAlive() && !m_Camera2.GetTargetNode().IsAlive())
        return;
    // A view that has not rendered yet has no colour to draw over.
    CGpuTexture* target = view.MSAAProperty().Get() ? view.GetMultisampleColorTarget() : view.GetColorTarget();
    // The size check also keeps a zero width or height from reaching SetRenderSize.
    if (target == nullptr || target->Width() == 0 || target->Height() == 0)
        return;
    SetRenderSize(target->Width(), target->Height());
    CGpuTexture* image = RenderLayers();
    if (image == nullptr)
        return;
    SetRenderTargetCount(1);
    SetColorTarget(0, target->Id(), -1, 0);
    ApplyGamma(image, 0, 0);
}

// ---- Impostor -------------------------------------------------------------------------------------------

CImpostor::CImpostor(const char16_t* name)
    : CNode(name), m_Mode(u"Mode", 0, g_ImpostorModeOptions, kViewTargetSavedFlags),
      m_OutSize(u"OutSize", 0u, kViewTargetU32Max, 128u, kViewTargetSavedFlags),
      m_Set(u"Set", u"", u"Set", kViewTargetSavedFlags, 0),
      m_OutColorMask(u"OutColorMask", u"", u"Texture2", kViewTargetSavedFlags, 0),
      m_OutNormalGloss(u"OutNormalGloss", u"", u"Texture2", kViewTargetSavedFlags, 0),
      m_OutThicknessScatter(u"OutThicknessScatter", u"", u"Texture2", kViewTargetSavedFlags, 0),
      m_Update(u"Update", u"Impostor:Update", OnImpostorUpdate)
{
    AddProperties({&m_Mode, &m_OutSize, &m_Set, &m_OutColorMask, &m_OutNormalGloss, &m_OutThicknessScatter, &m_Update});
}

CImpostor::~CImpostor()
{
    // The body runs before any member is destroyed, so the GPU object goes first, while the
    // properties and the base node are still whole.
    m_Gpu.reset();
    RemovePropertiesDownTo(&m_Mode);
}

void CImpostor::OnPropertyChanged(CProperty* property)
{
    // The object is only dropped here; whoever makes the next one hands it over through
    // SetGpuObject, and until then GetGpuObject returns null.
    if (property == &m_Mode || property == &m_OutSize)
    {
        m_Gpu.reset();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// ---- Cursor ---------------------------------------------------------------------------------------------

CCursor::CCursor(const char16_t* name)
    : CNode(name), m_HotSpot(u"HotSpot", 0u, kViewTargetU32Max, U32X2{0, 0}, kViewTargetSavedFlags),
      m_Image(u"Image", u"", nullptr, kViewTargetSavedFlags, kMessageTouched)
{
    AddProperties({&m_HotSpot, &m_Image});
}

CCursor::~CCursor()
{
    RemovePropertiesDownTo(&m_HotSpot);
}

void CCursor::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // The link tells which reference the message came through, so only a touch arriving by way of
    // Image is passed on; other messages go to the base class.
    if (message == kMessageTouched && link.Get() == &m_Image)
    {
        Touch();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CCursor::OnPropertyChanged(CProperty* property)
{
    // A new hot spot must reach the pointer as a new image does: the pointer is made from both.
    if (property == &m_Image || property == &m_HotSpot)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// ---- Factories ------------------------------------------------------------------------------------------

CNode* CreateViewNode(const char16_t* name)
{
    return new CView(name);
}

CNode* CreateImpostorNode(const char16_t* name)
{
    return new CImpostor(name);
}

CNode* CreateCursorNode(const char16_t* name)
{
    return new CCursor(name);
}

void RenderViewNode(CNode* view)
{
    // The cast gives null both for a null node and for a node that is not a CView, and in either
    // case nothing is rendered.
    if (auto* target = dynamic_cast<CView*>(view))
        target->Render();
}
