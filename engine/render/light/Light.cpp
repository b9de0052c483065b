/*
 * Gives lights their shared behaviour: converting colours, deciding which nodes a light reaches,
 * and drawing depth maps from the light into layers of a texture array. Values are lazy: a change
 * marks its dependents dirty and PullProperty recomputes them on a later read, so the temperature
 * feeds Color and Color feeds ColorLinear. UpdateView refreshes the matrices between camera and
 * light and has to run before they are used. For shadows, RenderShadowInMapArray finds a slot,
 * RenderShadowMap draws the casters into it, and the slot is then stamped or freed by the outcome.
 * MapShadowSlots later looks up the stamped layers and leaves their indices in a shared list.
 */
#include "engine/render/light/Light.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Frame.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/View.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kLightSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMapListenMask = 130;

// Runs parallel to the light list of the latest MapShadowSlots call, with -1 where a light has no
// layer. The next call overwrites it.
std::vector<int32_t> g_MappedShadowSlots;

bool Usable(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}

// The handle is static so that the lookup by name can be reused from one caster to the next.
const CNodeType* TxRenderType()
{
    static CHandle type;
    return FindCachedNodeType(type, u"Tx:Render");
}
} // namespace

// ---- CTxLight -----------------------------------------------------------------------------------

CTxLight::CTxLight(const char16_t* name)
    : CTxCamera(name, 0.0f, 180.0f), scaleFreeGlobal(IdentityMatrix4x4()), viewToLight(IdentityMatrix4x4()),
      shadowMatrix(IdentityMatrix4x4()), cameraToShadow(IdentityMatrix4x4()),
      m_Map(u"Map", u"", u"Image", kLightSavedFlags, kMapListenMask),
      m_MapTx(u"MapTx", u"", u"Tx", kLightSavedFlags, 0),
      m_Emission(u"Emission", 0.0f, FLT_MAX, 1.0f, kLightSavedFlags),
      m_Terminator(u"Terminator", 0.0f, 1.0f, 0.0f, kLightSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kLightSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, PropertyFlagCopied),
      m_ColorTemperature(u"ColorTemperature", 0.0f, 30000.0f, 0.0f, kLightSavedFlags),
      m_Lit(u"Lit", u"", u"Set", kLightSavedFlags, 0),
      m_LightComponent(u"LightComponent", 0.0f, 1.0f, F32X2{1, 1}, kLightSavedFlags),
      m_ShadowBias(u"ShadowBias", 0.0f, 5.0f, 1.0f, kLightSavedFlags),
      m_ShadowBlur(u"ShadowBlur", 0.0f, 1.0f, 0.01f, kLightSavedFlags),
      m_Falloff(u"Falloff", 0.0f, FLT_MAX, F32X2{0.05f, 1.0f}, kLightSavedFlags),
      m_Overshoot(u"Overshoot", false, kLightSavedFlags), m_Shadow(u"Shadow", true, kLightSavedFlags)
{
    AddProperties({&m_Color, &m_ColorLinear, &m_ColorTemperature, &m_Emission, &m_Terminator, &m_Falloff,
                   &m_LightComponent, &m_Overshoot, &m_Lit, &m_Shadow, &m_ShadowBias, &m_ShadowBlur, &m_Map,
                   &m_MapTx});
    // Starts dirty so that the first read derives it from Color instead of trusting the
    // constructor's default.
    m_ColorLinear.SetDirty(true);
    m_Near.GetStored() = 0.1f;
    m_Far.GetStored() = 100.0f;
}

CTxLight::~CTxLight()
{
    // Kinds may have hidden some of these: each is taken out only where it is still listed.
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_MapTx, &m_Map, &m_ShadowBlur, &m_ShadowBias, &m_Shadow, &m_Lit, &m_Overshoot, &m_LightComponent,
             &m_Falloff, &m_Terminator, &m_Emission, &m_ColorTemperature, &m_ColorLinear, &m_Color})
        RemoveProperty(property);
    // The camera's own, which a kind may have hidden too (its destructor removes from Near down).
    RemoveProperty(&m_Fov);
    RemoveProperty(&m_Far);
    RemoveProperty(&m_Near);
}

// Hiding only takes a property off the list. The member itself stays alive, so the code here can
// still read it, for example Falloff in StoreFalloffBounds.
void CTxLight::HideProperties(std::initializer_list<CProperty*> properties)
{
    for (CProperty* property : properties)
        RemoveProperty(property);
}

void CTxLight::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    CTx::HandleMessage(message, sender, link);
}

void CTxLight::PullProperty(CProperty* property)
{
    if (property == &m_Color)
    {
        // A temperature of 0 means that Color is used as it was set. Above 0 the temperature wins
        // and overwrites the stored colour.
        const float kelvin = m_ColorTemperature.Get();
        if (kelvin > 0.0f)
        {
            F32X3 color;
            ColorFromTemperature(color, kelvin);
            // This is 1 / 2.2, the inverse of the power used for ColorLinear below. A linear 0.5
            // is stored as about 0.73, and raising that to 2.2 gives 0.5 again.
            const float inverse = 0.45454544f;
            m_Color.GetStored() =
                F32X3{std::pow(color.x, inverse), std::pow(color.y, inverse), std::pow(color.z, inverse)};
            m_Color.NotifyChanged();
        }
        return;
    }
    if (property == &m_ColorLinear)
    {
        // Reading through Get lets a dirty Color be pulled first, so a new temperature reaches the
        // linear colour in one read.
        const F32X3 color = m_Color.Get();
        m_ColorLinear.GetStored() = F32X3{std::pow(color.x, 2.2f), std::pow(color.y, 2.2f), std::pow(color.z, 2.2f)};
        m_ColorLinear.NotifyChanged();
        return;
    }
    if (property == &m_TxGlobalProperty)
    {
        // The base has to fill the stored matrix first, because the scale-free copy is made from
        // it. That copy is refreshed only here, so whoever needs it must read TxGlobal beforehand.
        CTxCamera::PullProperty(property);
        RemoveMatrixScale(scaleFreeGlobal, m_TxGlobalProperty.GetStored());
        return;
    }
    CTxCamera::PullProperty(property);
}

void CTxLight::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ColorTemperature)
    {
        // Both are marked, as ColorLinear depends on the temperature through Color. Going back to
        // 0 keeps the last converted colour in storage, since the pull then leaves it alone.
        m_Color.SetDirty(true);
        m_ColorLinear.SetDirty(true);
        return;
    }
    if (property == &m_Color)
    {
        m_ColorLinear.SetDirty(true);
        return;
    }
    if (property == &m_Shadow)
    {
        // Switching shadows off gives the layer back at once. Switching them on does nothing here;
        // a layer is sought at the next shadow render.
        if (!m_Shadow.Get())
            ReleaseShadowSlot();
        return;
    }
    CTxCamera::OnPropertyChanged(property);
}

void CTxLight::OnPropertyDirty(CProperty* property)
{
    CTxCamera::OnPropertyDirty(property);
    if (property == &m_TxGlobalProperty)
    {
        // The falloff box is expressed in the light's own space and divides by the global scale,
        // so a changed transform can change the box as well.
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
}

bool CTxLight::UpdateView(const CHandle& camera)
{
    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    if (cameraTx == nullptr)
        return false;
    if (!CTxCamera::UpdateView(camera))
    {
        // With Overshoot the light still counts when the base test rejects it, because it may
        // light nodes outside its own box. The model-view and camera-in-node matrices are then
        // computed here.
        if (!m_Overshoot.Get())
            return false;
        MultiplyMatrix4x4(m_ModelView, m_TxGlobalProperty.Get(), cameraTx->TxGlobalInverseProperty().Get());
        MultiplyMatrix4x4(m_CameraInNode, cameraTx->TxGlobalProperty().Get(), m_TxGlobalInverseProperty.Get());
    }
    m_TxGlobalProperty.Get(); // scaleFreeGlobal follows TxGlobal
    F32X4X4 lightInverse = IdentityMatrix4x4();
    // The rigid inverse holds only for a matrix without scale, which is why the scale-free copy is
    // inverted and not TxGlobal itself.
    InvertRigidMatrix(lightInverse, scaleFreeGlobal);
    // Goes from camera space to world and then into the light. The light's own scale does not
    // enter, so it cannot stretch distances measured there.
    MultiplyMatrix4x4(viewToLight, cameraTx->TxGlobalProperty().Get(), lightInverse);
    return true;
}

uint32_t CTxLight::AddToList(std::vector<CHandle>& list)
{
    CNode* image = m_Map.GetTargetNode().As<CNode>();
    // An image that is disabled or not ready yet counts as none, and the list is left untouched.
    if (!Usable(image) || !image->ReadyProperty().Get())
        return 0;
    list.push_back(image->GetHandle());
    return 1;
}

float CTxLight::GetShadowBias(const CHandle& caster)
{
    CTxRender* render = dynamic_cast<CTxRender*>(caster.Get());
    if (render == nullptr)
        return m_ShadowBias.Get();
    const float own = render->ShadowBiasProperty().Get();
    // With a caster bias of 0.5 and a light bias of 1.0 the result is 1.5, or 0.5 when the third
    // flag is set. A caster that is no CTxRender gets the light's bias alone.
    return render->ShadowProperty().Get().z ? own : own + m_ShadowBias.Get();
}

bool CTxLight::AffectsNode(const CHandle& node)
{
    CSet* set = dynamic_cast<CSet*>(m_Lit.GetTargetNode().Get());
    // A globally disabled set is treated like no set at all, so the light falls back to the box
    // test.
    if (set != nullptr && !set->IsDisabledGlobally())
    {
        // With an enabled set, a node outside it is refused whatever its position; Overshoot can
        // spare members the box test but cannot let others in.
        if (!set->Contains(node))
            return false;
        return m_Overshoot.Get() || DefaultAffectsNode(node);
    }
    return DefaultAffectsNode(node);
}

// Moves the eight corners of the node's box into light space, takes their axis-aligned bounds and
// compares those with the light's box. The bounds of a rotated box are larger than the box, so a
// node near the edge may pass without really touching.
bool CTxLight::DefaultAffectsNode(const CHandle& node)
{
    CTx* tx = dynamic_cast<CTx*>(node.Get());
    if (tx == nullptr)
        return false;
    F32X3 corners[8];
    MakeBoxCorners(corners, tx->AABBOffsetProperty().Get(), tx->AABBSizeProperty().Get());
    F32X4X4 toLight;
    MultiplyMatrix4x4(toLight, tx->TxGlobalProperty().Get(), m_TxGlobalInverseProperty.Get());
    F32X3 moved[8];
    TransformPoints8(moved, corners, toLight);
    F32X3 m1, s1;
    ComputePointBounds(m1, s1, moved, 8);
    const F32X3 m2 = m_AABBOffsetProperty.Get();
    const F32X3 s2 = m_AABBSizeProperty.Get();
    const float a[3][4] = {{m1.x, s1.x, m2.x, s2.x}, {m1.y, s1.y, m2.y, s2.y}, {m1.z, s1.z, m2.z, s2.z}};
    // Offsets are minimum corners, so a centre is offset plus half the size. A node from 1 to 3
    // and a light from -3 to 1 have centres 3 apart and half sizes adding up to 3, so touching
    // boxes count. The negated comparison also rejects NaN.
    for (const auto& axis : a)
        if (!(std::fabs((axis[0] + axis[1] * 0.5f) - (axis[2] + axis[3] * 0.5f)) <= (axis[1] + axis[3]) * 0.5f))
            return false;
    return true;
}

void CTxLight::WriteFar(float value)
{
    // Cleared before the notification, so that a listener reading Far gets this value and does not
    // start a pull.
    m_Far.ClearFlags(PropertyFlagDirty);
    m_Far.GetStored() = value;
    m_Far.NotifyChanged();
}

void CTxLight::StoreBounds(const F32X3& offset, const F32X3& size)
{
    m_AABBOffsetProperty.ClearFlags(PropertyFlagDirty);
    m_AABBSizeProperty.ClearFlags(PropertyFlagDirty);
    m_AABBOffsetProperty.GetStored() = offset;
    m_AABBSizeProperty.GetStored() = size;
    // Both values are in place before either notification, so a listener told of the new offset
    // never reads it beside the old size.
    m_AABBOffsetProperty.NotifyChanged();
    m_AABBSizeProperty.NotifyChanged();
}

void CTxLight::StoreFalloffBounds(uint32_t shape)
{
    const F32X3 s = m_ScaleGlobalProperty.Get();
    const float f = m_Falloff.Get().x, m = m_Falloff.Get().y;
    // Starts from the stored box, so an unknown shape writes the same values back but still clears
    // the dirty flags and notifies.
    F32X3 size = m_AABBSizeProperty.GetStored(), offset = m_AABBOffsetProperty.GetStored();
    if (shape == 0 || shape == 1)
    {
        // Only the x scale is used here. With a falloff of (2, 3) and a scale of 2, k is 2 + 1.5 =
        // 3.5, giving a size of 7 from corner -3.5.
        const float k = f + m / s.x;
        size = F32X3{2 * k, 2 * k, 2 * k};
        offset = F32X3{-k, -k, -k};
    }
    else if (shape == 2)
    {
        // The margin is added on both sides but f only once, as it is a full width here. Falloff
        // (2, 3) at scale 2 gives 2 + 3 = 5, from -2.5 to 2.5.
        size = F32X3{f + 2 * m / s.x, f + 2 * m / s.y, f + 2 * m / s.z};
        offset = F32X3{-size.x / 2, -size.y / 2, -size.z / 2};
    }
    StoreBounds(offset, size);
}

bool CTxLight::TakeShadowFrame()
{
    // Counted from 1, so the first frame of a run (count 0) renders too.
    const uint32_t frame = GetFrameCount() + 1;
    // A second view in the same frame is refused. A light with shadows off is not marked, so it
    // can still render if they are switched on later in that frame.
    if (!m_Shadow.Get() || lastShadowFrame >= frame)
        return false;
    lastShadowFrame = frame;
    return true;
}

void CTxLight::RenderShadowInMapArray(const CHandle& camera)
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* array = render != nullptr ? render->GetShadowMapArray() : nullptr;
    if (array == nullptr)
        return;
    const int32_t slot = array->FindSlot(GetHandle());
    // Without a slot the light goes without a shadow map this time; nothing has been drawn or
    // stamped yet.
    if (slot < 0)
        return;
    // The stamp comes after a successful render, because FindHeldShadowSlot takes a stamped layer
    // as one with a usable shadow. A failed render frees the layer for other lights.
    if (RenderShadowMap(camera, *array, slot, 0))
        AssignStampedHandle(*array, slot, GetHandle());
    else
        ReleaseTextureArraySlot(*array, slot);
}

void CTxLight::ReleaseShadowInMapArray()
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* array = render != nullptr ? render->GetShadowMapArray() : nullptr;
    if (array == nullptr)
        return;
    const int32_t slot = FindHeldShadowSlot(array, GetHandle());
    if (slot >= 0)
        ReleaseTextureArraySlot(*array, slot);
}

// Draws depth only, with the light acting as the camera. The Lit set is checked before any device
// state is touched, so a false answer leaves the device as it was.
bool CTxLight::RenderShadowMap(const CHandle& camera, CTextureArray& array, int32_t layer, uint32_t cascade)
{
    CSet* set = dynamic_cast<CSet*>(m_Lit.GetTargetNode().Get());
    if (set == nullptr || set->IsDisabledGlobally() || set->GetMembers().empty())
        return false;
    const CHandle& self = GetHandle();
    // A camera without a render view skips this step. The casters are still updated against the
    // light one by one in the draw loop.
    if (auto* cameraTx = dynamic_cast<CTxCamera*>(camera.Get()))
        if (auto* view = dynamic_cast<CViewBase*>(cameraTx->GetRenderView().Get()))
            for (const CHandle& handle : view->ObjectNodes)
                // Cameras and lights keep their own view of the frame: a light seen from itself
                // would lose the matrices its records need.
                if (CTx* object = dynamic_cast<CTx*>(handle.Get());
                    Usable(object) && dynamic_cast<CTxCamera*>(object) == nullptr)
                    object->UpdateView(self);

    SetRenderTargetCount(1);
    SetColorTarget(0, 0, 0, 0);
    SetDepthTarget(array.Id(), layer, 0);
    // In OpenGL a depth clear obeys the depth write mask, so writing has to be on before
    // ClearDepth.
    SetDepthWrite(true);
    SetColorMask(false, false, false, false);
    ClearDepth();
    int32_t vx = 0, vy = 0, vw = 0, vh = 0;
    // The caller's viewport is kept and put back at the end, since the map needs a square one of
    // the array's width.
    GetViewport(vx, vy, vw, vh);
    const int32_t side = static_cast<int32_t>(array.Width());
    SetViewport(0, 0, side, side);

    static DefineList defines;
    defines.clear();
    // Directional and cascade lights project in parallel; any other light type gets the
    // perspective variant of the shader.
    if (!TypeNameStartsWith(u"Tx:Light:Directional") && !TypeNameStartsWith(u"Tx:Light:Cascade"))
        defines.push_back(u"PERSPECTIVE");
    defines.push_back(u"SHADOW");
    // Members are copied: a caster's update may change the set.
    const std::vector<CHandle> members = set->GetMembers();
    for (const CHandle& handle : members)
    {
        CNode* node = handle.As<CNode>();
        // The exact type match is what permits the static_cast below.
        if (!Usable(node) || node->GetNodeType() != TxRenderType())
            continue;
        auto* object = static_cast<CTxRender*>(node);
        if (object->ZInfiniteProperty().Get() != 0.0f || !Usable(object->MeshProperty().GetTargetNode().As<CNode>()))
            continue;
        CRender* material = object->GetMaterial();
        // A maximum level of 1 lets the object into cascades 0 and 1 and keeps it out of 2 and
        // above. Lights with a single map pass cascade 0.
        if (!Usable(material) || cascade > object->ShadowMaxLevelProperty().Get())
            continue;
        const BoolX3 flags = object->ShadowProperty().Get();
        // An object marked as a hole is drawn regardless; others need both a depth-writing
        // material and their first Shadow flag.
        if (!object->HoleProperty().Get() && !(material->ZWriteProperty().Get() && flags.x))
            continue;
        if (!object->UpdateView(self))
            continue;
        const uint32_t side = material->SideProperty().GetIndex();
        // The third Shadow flag swaps sides 0 and 1, while side 2 stays as it is. The same flag
        // drops the light's bias in GetShadowBias.
        if (flags.z && side != 2)
            SetCullMode(side == 0 ? 1 : 0);
        else
            SetCullMode(side);
        SetDepthFunc(material->ZTestProperty().GetIndex());
        SetWireframe(material->WiredProperty().Get());
        const uint32_t program =
            GetShaderProgram(u"Shadow.glsl", {&defines, &object->CollectDefines(), &material->GetDefineList()});
        if (program == 0)
            continue;
        // Uniforms go to the current program, so it has to be bound before Bias and the mask are
        // set.
        if (GetCurrentProgram() != program)
            UseProgram(program);
        const float bias = GetShadowBias(handle);
        SetUniform("Bias", kUniformFloat, &bias, 1);
        material->SetMaskUniforms(self);
        object->Draw(self);
    }
    SetColorMask(true, true, true, true);
    SetWireframe(false);
    SetViewport(vx, vy, vw, vh);
    // True even if no member was drawn: the layer was cleared and is a valid, empty shadow map.
    return true;
}

// ---- Shadow slots -------------------------------------------------------------------------------

void AssignStampedHandle(CTextureArray& array, int32_t layer, const CHandle& light)
{
    array.HoldSlot(layer, light, NextChangeStamp());
}

void ReleaseTextureArraySlot(CTextureArray& array, int32_t layer)
{
    array.FreeSlot(layer);
}

int32_t FindHeldShadowSlot(const CTextureArray* array, const CHandle& light)
{
    // A null light must not be looked up, because it would compare equal to slots that have no
    // holder.
    if (array == nullptr || light.IsNull())
        return -1;
    const std::vector<STextureSlot>& slots = array->Slots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].node == light && slots[i].uploadStamp != 0)
            return static_cast<int32_t>(i);
    return -1;
}

// If only the second of three lights holds a layer, say 4, the list becomes -1, 4, -1 and the
// answer is 1. A null array yields -1 throughout, so it is never dereferenced below.
uint32_t MapShadowSlots(CTextureArray* array, const std::vector<CHandle>& lights)
{
    g_MappedShadowSlots.assign(lights.size(), -1);
    uint32_t count = 0;
    for (size_t i = 0; i < lights.size(); ++i)
    {
        // Only a layer this light rendered into: the first free one would sample another's shadow.
        const int32_t slot = FindHeldShadowSlot(array, lights[i]);
        if (slot < 0)
            continue;
        array->StampSlotRequest(slot, NextChangeStamp());
        g_MappedShadowSlots[i] = slot;
        ++count;
    }
    return count;
}

const std::vector<int32_t>& GetMappedShadowSlots()
{
    return g_MappedShadowSlots;
}
