#include "engine/render/view/PickPass.h"

#include "engine/core/Event.h"
#include "engine/core/NodeType.h"
#include "engine/core/Window.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"

#include <cfloat>
#include <cmath>

namespace
{
CHandle g_TxPickType;
CHandle g_TxRenderType;
CHandle g_MeshText2Type;
CHandle g_LocalizationSystemType;
CHandle g_LocalizedStringType;

bool IsExactly(CNode* node, CHandle& cache, const char16_t* name)
{
    const CNodeType* type = FindCachedNodeType(cache, name);
    return node != nullptr && type != nullptr && node->GetNodeType() == type;
}

bool IsPickArea(CNode* node)
{
    return IsExactly(node, g_TxPickType, u"Tx:Pick");
}

/// The `Debug` flag of the localization system, which turns clicks on texts into the editing aid.
bool IsLocalizationAidOn()
{
    const CNodeType* type = FindCachedNodeType(g_LocalizationSystemType, u"System:Localization");
    if (type == nullptr)
        return false;
    for (const CHandle& instance : type->GetInstances())
        if (CNode* node = instance.As<CNode>())
            return node->DebugProperty().Get();
    return false;
}

/// The localized string that a text mesh takes its text from, or null.
CNode* LocalizedStringOf(CTxRender& object)
{
    object.MeshProperty().Pull();
    CNode* mesh = object.MeshProperty().GetTargetNode().As<CNode>();
    if (!IsExactly(mesh, g_MeshText2Type, u"Mesh:Text2"))
        return nullptr;
    auto* input = dynamic_cast<CPropertyReference*>(mesh->FindProperty(CName(u"TextInput")).As<CProperty>());
    if (input == nullptr)
        return nullptr;
    input->Pull();
    CNode* target = input->GetTargetNode().As<CNode>();
    const CNodeType* kind = FindCachedNodeType(g_LocalizedStringType, u"String:Localization");
    return target != nullptr && kind != nullptr && target->IsKindOf(kind) ? target : nullptr;
}

void SetDebugFlag(CNode& node, bool on)
{
    CPropertyBool& debug = node.DebugProperty();
    debug.ClearFlags(PropertyFlagDirty);
    debug.GetStored() = on ? 1 : 0;
    debug.NotifyChanged();
}

CPickArea* AsPickArea(const CHandle& handle)
{
    CNode* node = handle.As<CNode>();
    return IsPickArea(node) ? dynamic_cast<CPickArea*>(node) : nullptr;
}

[[gnu::always_inline]] inline F32X4 RowTimes(float x, float y, float z, const F32X4X4& m)
{
    const float* a = m.m;
    return F32X4{x * a[0] + y * a[4] + z * a[8] + a[12], x * a[1] + y * a[5] + z * a[9] + a[13],
                 x * a[2] + y * a[6] + z * a[10] + a[14], x * a[3] + y * a[7] + z * a[11] + a[15]};
}
} // namespace

// ---- Layer:Pick -----------------------------------------------------------------------------------

bool CLayerPick::Render(const CHandle& viewHandle)
{
    auto* view = dynamic_cast<CViewBase*>(viewHandle.Get());
    if (view == nullptr)
        return false;
    CPropertyReference& camera = m_CameraChoice.GetIndex() == 1 ? view->Camera2Property() : view->Camera3Property();
    camera.Pull();
    m_Camera = camera.GetTargetNode();
    if (!m_Camera.IsAlive())
        return false;
    m_Visible.clear();
    for (const CHandle& object : m_Objects)
    {
        auto* tx = dynamic_cast<CTx*>(object.As<CNode>());
        if (tx != nullptr && !tx->IsDisabledGlobally() && tx->UpdateView(m_Camera))
            m_Visible.push_back(object);
    }
    Touch();
    return true;
}

void CLayerPick::AddOrRemoveObject(const CHandle& node, bool remove)
{
    if (!IsPickArea(node.As<CNode>()))
        return;
    if (remove)
        RemoveFirst(m_Objects, node);
    else
        AddUnique(m_Objects, node);
}

void CLayerPick::RefreshObjects()
{
    m_Objects.clear();
    CLayerScene::RefreshObjects();
}

CHandle CLayerPick::Pick(F32X3& hit, F32X3& direction, int32_t& primitive, float x, float y, int32_t, bool)
{
    return PickVisibleObjects(*this, m_CameraChoice.GetIndex() == 1, FindCachedNodeType(g_TxPickType, u"Tx:Pick"), nullptr,
                              hit, direction, primitive, x, y);
}

CHandle PickVisibleObjects(CLayerScene& layer, bool flat, const CNodeType* type, const CNodeType* otherType, F32X3& hit,
                           F32X3& direction, int32_t& primitive, float x, float y)
{
    auto* camera = dynamic_cast<CTx*>(layer.GetCameraHandle().As<CNode>());
    if (layer.IsDisabledGlobally() || layer.GetVisibleList().empty() || camera == nullptr || type == nullptr)
        return CHandle();
    const float cameraNear =
        flat ? (dynamic_cast<CTxCamera*>(camera) != nullptr ? static_cast<CTxCamera*>(camera)->NearProperty().Get()
                                                            : 0.0f)
             : 0.0f;
    const float ndcX = 2.0f * x - 1.0f, ndcY = 1.0f - 2.0f * y;
    CHandle best;
    CTx* bestTx = nullptr;
    float bestDepth = FLT_MAX;
    // Ray tests run no node code that renders, so the list stands still while it is walked.
    const std::vector<CHandle>& visible = layer.GetVisibleList();
    for (const CHandle& handle : visible)
    {
        CObject* object = handle.Get();
        if (object == nullptr)
            continue;
        // Both accepted types are transforms; the exact type test comes before the cast.
        auto* node = static_cast<CNode*>(object);
        const CNodeType* nodeType = node->GetNodeType();
        if (nodeType != type && (otherType == nullptr || nodeType != otherType))
            continue;
        auto* tx = static_cast<CTx*>(node);
        if (tx->IsDisabledGlobally())
            continue;
        const F32X4X4& inverse = tx->GetModelViewProjectionInverse();
        const F32X4 n = RowTimes(ndcX, ndcY, -2.0f, inverse);
        const F32X4 f = RowTimes(ndcX, ndcY, 1.0f, inverse);
        if (n.w == 0.0f || f.w == 0.0f)
            continue;
        const F32X3 nearPoint{n.x / n.w, n.y / n.w, n.z / n.w};
        const F32X3 farPoint{f.x / f.w, f.y / f.w, f.z / f.w};
        F32X3 d{farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z};
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1.1920929e-7f;
        d = F32X3{d.x / length, d.y / length, d.z / length};
        float distance = 0.0f;
        int32_t triangle = -1;
        F32X3 point{}, normal{};
        if (!tx->IntersectRay(distance, triangle, point, normal, nearPoint, d, 1))
            continue;
        F32X4X4 modelView;
        MultiplyMatrix4x4(modelView, tx->TxGlobalProperty().Get(), camera->TxGlobalInverseProperty().Get());
        const float* m = modelView.m;
        const float z = m[2] * point.x + m[6] * point.y + m[10] * point.z + m[14] + cameraNear;
        const float depth = -z;
        const int32_t layerOrder = tx->ZLayerGlobalProperty().Get();
        if (bestTx == nullptr || !best.IsAlive() || layerOrder > bestTx->ZLayerGlobalProperty().Get() ||
            (layerOrder == bestTx->ZLayerGlobalProperty().Get() && depth <= bestDepth))
        {
            best = handle;
            bestTx = tx;
            bestDepth = depth;
            hit = point;
            direction = d;
            primitive = triangle;
        }
    }
    return best;
}

// ---- The scene layers' pick ----------------------------------------------------------------------

CHandle CLayer3d::Pick(F32X3& hit, F32X3& direction, int32_t& primitive, float x, float y, int32_t button,
                       bool pressed)
{
    // The layer holds only `Tx:Render` objects, so it answers nothing unless the localization aid
    // is on; then a click on a drawn object is taken by the aid and goes no further.
    const bool aid = IsLocalizationAidOn();
    F32X3 point = hit, ray = direction;
    int32_t index = primitive;
    CHandle best = PickVisibleObjects(*this, IsLayer2d(), FindCachedNodeType(g_TxPickType, u"Tx:Pick"),
                                      aid ? FindCachedNodeType(g_TxRenderType, u"Tx:Render") : nullptr, point, ray,
                                      index, x, y);
    if (!best.IsAlive())
        return CHandle();
    if (aid && IsExactly(best.As<CNode>(), g_TxRenderType, u"Tx:Render"))
    {
        auto* object = best.As<CTxRender>();
        CNode* text = object != nullptr ? LocalizedStringOf(*object) : nullptr;
        if (text != nullptr && button == 2)
        {
            if (pressed)
                SetDebugFlag(*object, true);
            else
            {
                SetClipboardText(text->GetPathText().c_str());
                if (best.IsAlive())
                    SetDebugFlag(*object, false);
            }
        }
        return CHandle();
    }
    hit = point;
    direction = ray;
    primitive = index;
    return best;
}

// ---- The window's pick pass -------------------------------------------------------------------------

void RunPickPass(CWindow& window, float x, float y, int32_t code, bool pressed, int32_t modifiers,
                 const std::u16string& text)
{
    CPickPassState& state = window.PickState();
    uint32_t& heldButton = window.HeldButtonRef();
    const uint32_t width = std::max<uint32_t>(window.GetRenderWidth(), 1);
    const uint32_t height = std::max<uint32_t>(window.GetRenderHeight(), 1);
    if (IsRenderDeviceRunning())
        SetViewport(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
    // The pointer comes in the window's own units, which the targets need not share: a display of
    // higher density draws more pixels than the window counts, and a stereo pair draws each eye
    // side by side in half the width. The ray wants the fraction of the view the pointer is over.
    const U32X2 client = window.SizeProperty().Get();
    float across = static_cast<float>(client.x != 0 ? client.x : width);
    const float down = static_cast<float>(client.y != 0 ? client.y : height);
    if (window.StereoProperty().Get())
    {
        across *= 0.5f;
        if (x >= across)
            x -= across;
    }
    const float fx = x / across, fy = y / down;

    state.layers.clear();
    for (const CPropertyLink& link : window.LayerProperty().GetLinks())
        state.layers.push_back(link.GetTargetNode());
    CHandle result;
    if (!state.layers.empty())
    {
        F32X3 hit{}, direction{};
        int32_t primitive = 0;
        CHandle asked;
        for (size_t i = state.layers.size(); i-- > 0;)
        {
            auto* layer = dynamic_cast<CLayer*>(state.layers[i].As<CNode>());
            if (layer == nullptr || !layer->TypeNameStartsWith(CName(u"Layer")) || layer->IsDisabledGlobally())
                continue;
            asked = state.layers[i];
            result = layer->Pick(hit, direction, primitive, fx, fy, code, pressed);
            if (result.IsAlive())
                break;
            result = CHandle();
        }
        const bool isButton = code >= 1 && code <= 3;
        const bool buttonFree = heldButton == 0 || heldButton == static_cast<uint32_t>(code);
        // Hover.
        if (result.Get() != state.hovered.Get())
        {
            if (CPickArea* old = AsPickArea(state.hovered))
                old->OnLeave();
            if (CPickArea* area = AsPickArea(result))
                area->OnEnter();
        }
        if (CPickArea* area = AsPickArea(result))
        {
            if (isButton && buttonFree)
            {
                if (pressed)
                {
                    if (state.focused.IsAlive() && state.focused.Get() != result.Get())
                        if (CPickArea* focused = AsPickArea(state.focused))
                            focused->OnLoose(code);
                    if (result.IsAlive())
                        area->OnPress(code);
                    heldButton = static_cast<uint32_t>(code);
                    state.held = result;
                    state.focused = result;
                }
                else
                {
                    if (state.held.Get() == result.Get())
                    {
                        area->OnRelease(code);
                        if (result.IsAlive())
                            area->OnClick(code);
                    }
                    else
                    {
                        if (CPickArea* held = AsPickArea(state.held))
                            held->OnLoose(code);
                        if (result.IsAlive())
                            area->OnRelease(code);
                    }
                    state.held = CHandle();
                    heldButton = 0;
                }
            }
            else if (!isButton)
                area->PlaceIntersection(direction);
        }
        else if (result.IsAlive() && isButton && buttonFree)
        {
            if (pressed)
            {
                if (CPickArea* focused = AsPickArea(state.focused))
                    focused->OnLoose(code);
                state.focused = CHandle();
                heldButton = static_cast<uint32_t>(code);
            }
            else
            {
                if (CPickArea* held = AsPickArea(state.held))
                    held->OnRelease(code);
                state.held = CHandle();
                heldButton = 0;
            }
        }
        if (result.IsAlive())
        {
            state.lastHit = hit;
            if (CPostedEvent* event = PostEventTo(u"Pick:Tx", result.Get(), asked.Get(), 0.0))
            {
                event->WriteU32(static_cast<uint32_t>(code));
                event->WriteU8(pressed ? 1 : 0);
                event->WriteU32(static_cast<uint32_t>(modifiers));
                event->WriteString(text.c_str());
                event->WriteF32x3Array(&hit.x, 1);
                event->WriteU32(static_cast<uint32_t>(primitive));
            }
        }
        else if (code != 0 || heldButton == 0)
        {
            if (!pressed)
            {
                if (CPickArea* held = AsPickArea(state.held))
                    held->OnLoose(code);
                state.held = CHandle();
                heldButton = 0;
            }
            else
            {
                if (CPickArea* focused = AsPickArea(state.focused))
                    focused->OnLoose(code);
                state.focused = CHandle();
                heldButton = static_cast<uint32_t>(code);
            }
            if (CPostedEvent* event = PostEventTo(u"Pick:Tx", nullptr, nullptr, 0.0))
            {
                event->WriteU32(static_cast<uint32_t>(code));
                event->WriteU8(pressed ? 1 : 0);
                event->WriteU32(static_cast<uint32_t>(modifiers));
                event->WriteString(text.c_str());
            }
        }
        state.hovered = result;
    }
    if (heldButton == static_cast<uint32_t>(code) && !pressed)
    {
        state.held = CHandle();
        heldButton = 0;
    }
}

CNode* CreateLayerPickNode(const char16_t* name)
{
    return new CLayerPick(name);
}
