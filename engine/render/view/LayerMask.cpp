/*
 * Marks the pixels covered by a set of meshes with 1 in the stencil, then leaves a stencil test in
 * the device state that filters what later layers draw. Link changes only set a flag; the next
 * render gathers the shapes again, updates the camera's projection for the view and draws the
 * shapes once for each depth target. The effect on other layers lies wholly in the device state
 * left behind, so the order of the calls at the end matters as much as the drawing.
 */
#include "engine/render/view/LayerMask.h"

#include "engine/core/Event.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <functional>

namespace
{
constexpr uint32_t kLayerMaskSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Joined and left, from the linked node itself or from another node.
constexpr uint32_t kTxMask = kMessageFromOtherNode | kMessageLeft | kMessageJoined;

enum : uint32_t
{
    // Comparison codes for SetStencilTest: shapes are written with the first, later layers are
    // tested with the second.
    kStencilAlways = 8,
    kStencilEqual = 3,
    kMatrixType = 5,
    // The device's stencil operation is the OpenGL token of the pass operation.
    kStencilKeep = 0x1E00,
    kStencilReplace = 0x1E01,
};
} // namespace

// The index goes to SetCullMode unchanged, so the order of the options is fixed by the device's
// modes.
const char16_t* const g_LayerMaskSideOptions[4] = {u"Back", u"Front", u"Both", nullptr};

CLayerMask::CLayerMask(const char16_t* name)
    : CLayer(name), m_Tx(u"Tx", nullptr, 0, nullptr, kLayerMaskSavedFlags, kTxMask),
      m_Camera(u"Camera", u"", u"Tx:Camera", kLayerMaskSavedFlags, 0), m_Invert(u"Invert", true, kLayerMaskSavedFlags),
      m_Side(u"Side", 1, g_LayerMaskSideOptions, kLayerMaskSavedFlags), m_Clear(u"Clear", true, kLayerMaskSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_Tx, &m_Camera, &m_Invert, &m_Side, &m_Clear});
}

// Must run while the property members still exist; m_Tx is the first one the constructor added.
CLayerMask::~CLayerMask()
{
    RemovePropertiesDownTo(&m_Tx);
}

void CLayerMask::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // With this bit removed, a message from the linked node and one passed on from another node
    // compare alike.
    const uint32_t code = message & ~kMessageFromOtherNode;
    if (link.Get() == &m_Tx && (code == kMessageJoined || code == kMessageLeft))
    {
        m_ShapesDirty = true;
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

// Unlike the messages above, the change is still passed on to the base class.
void CLayerMask::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Tx)
        m_ShapesDirty = true;
    CNode::OnPropertyChanged(property);
}

// The list holds handles, not owned nodes, so a shape can disappear after this; DrawShapes
// therefore checks each one again.
void CLayerMask::RebuildShapes()
{
    m_Shapes = GatherLinkedOfType(m_Tx, u"Tx:Mesh");
    m_ShapesDirty = false;
}

bool CLayerMask::Render(const CHandle& viewHandle)
{
    CViewBase* view = dynamic_cast<CViewBase*>(viewHandle.Get());
    const CHandle camera = m_Camera.GetTargetNode();
    auto* cameraNode = dynamic_cast<CTxCamera*>(camera.Get());
    if (view == nullptr || cameraNode == nullptr)
        return false;
    // Must come before DrawShapes, whose shapes compute their matrices from this camera.
    cameraNode->UpdateProjection(viewHandle);
    // Any number of link changes between two renders costs a single gathering.
    if (m_ShapesDirty)
        RebuildShapes();
    SetViewport(0, 0, static_cast<int32_t>(view->GetRenderWidth()), static_cast<int32_t>(view->GetRenderHeight()));
    // An earlier mask layer may have left its test on, so it has to be switched off explicitly.
    if (m_Shapes.empty())
        SetStencilTest(0, 0);
    else
    {
        SetRenderTargetCount(1);
        SetColorTarget(0, 0, -1, 0);
        SetColorMask(false, false, false, false);
        // The scene's depth must survive the mask: the shapes share the depth target but may
        // change only its stencil.
        SetDepthWrite(false);
        SetDepthFunc(0);
        SetBlendMode(0);
        // "Back" culls front faces, "Front" back faces, "Both" nothing: the device's modes 0, 1, 2.
        SetCullMode(m_Side.GetIndex());
        SetStencilMask(255);
        // Always passing and replacing with 1 gives each covered pixel the value 1, however many
        // shapes overlap there.
        SetStencilTest(kStencilAlways, 1);
        SetStencilOp(kStencilReplace);
        const bool clear = m_Clear.Get();
        // A multisampled view can have a second depth target with its own stencil. Both need the
        // mask, but a target that serves as both is drawn only once.
        std::vector<CGpuTexture*> depths{view->GetSingleDepthTarget()};
        if (view->MSAAProperty().Get() && view->GetDepthTarget() != view->GetSingleDepthTarget())
            depths.push_back(view->GetDepthTarget());
        for (CGpuTexture* depth : depths)
        {
            if (depth == nullptr)
                continue;
            SetDepthTarget(depth->Id(), 0, 0);
            // Without clearing, the marks of earlier mask layers stay and the shapes of all of
            // them add up.
            if (clear)
                ClearStencil();
            DrawShapes(camera);
        }
        SetColorMask(true, true, true, true);
        // Unmarked pixels hold 0 after a clear, so comparing with 0 draws outside the shapes and
        // comparing with 1 inside them.
        SetStencilTest(kStencilEqual, m_Invert.Get() ? 0 : 1);
    }
    SetStencilOp(kStencilKeep);
    // Applies with or without shapes: later draws are tested against the stencil but can't change
    // it.
    SetStencilMask(0);
    Touch();
    return true;
}

// Relies on the caller having set the stencil, culling and colour mask. Shapes that are dead,
// rejected by UpdateView, disabled or without geometry are skipped one by one.
void CLayerMask::DrawShapes(const CHandle& camera)
{
    for (const CHandle& handle : m_Shapes)
    {
        auto* shape = dynamic_cast<CTxMesh*>(handle.Get());
        if (shape == nullptr || !shape->UpdateView(camera))
            continue;
        auto* mesh = dynamic_cast<CMesh*>(shape->MeshProperty().GetTargetNode().Get());
        if (mesh == nullptr || mesh->IsDisabledGlobally())
            continue;
        const std::vector<uint32_t>& index = mesh->IndexProperty().Get();
        const std::vector<F32X3>& position = mesh->PositionProperty().Get();
        if (index.empty() || position.empty())
            continue;
        SetPositionStream(position);
        const uint32_t program = GetShaderProgram(u"Mask.glsl", std::initializer_list<const ShaderDefines*>{});
        // Ends the loop instead of skipping a shape, because all shapes use this same program.
        if (program == 0)
            return;
        UseProgram(program);
        // This matrix is current only because UpdateView was called for the same camera above.
        SetUniform("TxModelViewProjection", kMatrixType, &shape->GetModelViewProjection(), 1);
        DrawIndexed(index, 1);
    }
}

CNode* CreateLayerMask(const char16_t* name)
{
    return new CLayerMask(name);
}
