/*
 * Blends the two key textures around an animator's cursor into its output texture, in two stages.
 * The Evaluate methods only resolve the key nodes into handles and keep the fraction; nothing is
 * drawn there. Later the pass over all enabled animators, or the evaluate event of a single one,
 * prepares the shared device state and program and then calls Render, which draws only when touch
 * stamps or the fraction show a change. Render relies on that preparation, so
 * BeginTexture2Animation has to succeed first.
 */
#include "engine/render/generators/AnimatorTexture2.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"

#include <vector>

namespace
{
constexpr uint32_t kEventFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kAnimatorTexture2SavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// Filled anew by each UpdateTexture2Animators; kept at file scope so its storage is reused between
// passes.
std::vector<CHandle> g_Animators;

bool OnAnimatorEvaluate(CEventPayload*, void* userData)
{
    auto* animator = dynamic_cast<CAnimatorTexture2*>(static_cast<CObject*>(userData));
    if (animator == nullptr)
        return false;
    // The handle is taken before rendering so that the answer can tell whether the animator
    // outlived it without touching the raw pointer again.
    CHandle keep(animator->GetHandle());
    if (BeginTexture2Animation())
        animator->Render();
    return keep.IsAlive();
}

CTexture2* LiveTexture(const CHandle& handle)
{
    // Keys are found by name among the children: a node of another kind is no key.
    auto* texture = dynamic_cast<CTexture2*>(handle.Get());
    // A texture node without a device texture counts as absent, so Render waits instead of drawing
    // with id 0.
    return texture != nullptr && texture->GetDeviceTexture() != 0 ? texture : nullptr;
}

template <class T>
CNode* MakeAnimatorTexture2(const char16_t* name)
{
    return new T(name);
}
} // namespace

CAnimatorTexture2::CAnimatorTexture2(const char16_t* name)
    : CAnimatorOf(name, u"Animation:Texture2"),
      m_Evaluate(u"Evaluate", u"FunctionTexture:Evaluate", OnAnimatorEvaluate),
      m_Texture(u"Texture", u"", u"Texture2", kAnimatorTexture2SavedFlags, 0)
{
    // Unlike `Texture`, the event lacks the saved flag.
    m_Evaluate.SetFlags(kEventFlags);
    AddProperties({&m_Evaluate, &m_Texture});
    // The blend is the animator's output: neither its links nor its text are copied or saved.
    m_LinkProperty.ClearFlags(kAnimatorTexture2SavedFlags);
    m_ValueProperty.ClearFlags(kAnimatorTexture2SavedFlags);
}

CAnimatorTexture2::~CAnimatorTexture2()
{
    RemovePropertiesDownTo(&m_Evaluate);
}

void CAnimatorTexture2::OnPropertyChanged(CProperty* property)
{
    // While disabled, the animator is skipped by the pass. Stamp 0 makes it older than any touched
    // key or output, so the first Render after enabling draws even at an unchanged fraction.
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled && !IsDisabledGlobally())
        m_TouchStamp = 0;
    if (property == &m_Texture)
    {
        // No fraction between 0 and 1 equals -1, so the next Render cannot skip the new target.
        // The cursor is announced as changed, although its value stays, after the last cursor is
        // reset too.
        m_DrawnFraction = -1.0f;
        m_LastCursor = -1.0f;
        m_CursorProperty.NotifyChanged();
        return;
    }
    CAnimatorOf::OnPropertyChanged(property);
}

void CAnimatorTexture2::EvaluateStep(uint64_t i, uint64_t j, float fraction)
{
    SelectKeys(i, j);
    m_Fraction = fraction;
}

void CAnimatorTexture2::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    EvaluateStep(i, j, fraction);
}

void CAnimatorTexture2::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    EvaluateStep(i, j, fraction);
}

void CAnimatorTexture2::SelectKeys(uint64_t a, uint64_t b)
{
    const std::vector<std::u16string>* keys = Keys();
    // Only `b` decides whether both keys are dropped. With three texts, b = 3 clears both handles,
    // while a = 7 with b = 2 leaves key A as it was and looks up only key B.
    if (keys == nullptr || keys->empty() || b >= keys->size())
    {
        m_KeyA = CHandle();
        m_KeyB = CHandle();
        return;
    }
    if (a < keys->size())
    {
        const CHandle& found = FindChildResolved(this, CName((*keys)[a].c_str()));
        if (found.IsAlive())
            m_KeyA = found;
    }
    const CHandle& found = FindChildResolved(this, CName((*keys)[b].c_str()));
    if (found.IsAlive())
        m_KeyB = found;
}

bool CAnimatorTexture2::Render()
{
    CTexture2* keyA = LiveTexture(m_KeyA);
    CTexture2* keyB = LiveTexture(m_KeyB);
    CTexture2* output = LiveTexture(m_Texture.GetTargetNode());
    if (keyA == nullptr || keyB == nullptr || output == nullptr)
        return false;
    // Skips when nothing is newer than the last draw. With own stamp 12, keys 9 and 10, output 11
    // and the same fraction, nothing is drawn; a key touched to 13 forces a draw.
    const uint64_t stamp = GetTouchStamp();
    if (stamp >= keyA->GetTouchStamp() && stamp >= keyB->GetTouchStamp() && stamp >= output->GetTouchStamp() &&
        m_Fraction == m_DrawnFraction)
        return false;
    SetRenderTargetCount(1);
    SetColorTarget(0, output->GetDeviceTexture(), -1, 0);
    SetDepthTarget(0, -1, 0);
    SetUniform("t", 1, &m_Fraction, 1);
    m_DrawnFraction = m_Fraction;
    BindTexture(0, keyA->GetDeviceTexture());
    BindTexture(1, keyB->GetDeviceTexture());
    const U32X2 size = output->SizeProperty().Get();
    SetViewport(0, 0, static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    DrawScreenTriangleRaw();
    output->UpdateMipmaps();
    // The output is touched before the animator, so the animator's stamp is not the older one; the
    // other way round the test above would see a newer output and redraw each time. Touching the
    // output also lets an animator that uses it as a key notice the new picture.
    output->Touch();
    Touch();
    return true;
}

bool BeginTexture2Animation()
{
    // State shared by a whole batch: Render sets only the colour and depth targets, uniform,
    // textures and viewport itself. On a false return this state has already been changed.
    SetRenderTargetCount(1);
    SetDepthTarget(0, -1, 0);
    SetDepthWrite(false);
    SetDepthFunc(0);
    SetColorMask(true, true, true, true);
    SetBlendMode(0);
    SetWireframe(false);
    SetCullMode(2);
    const uint32_t program = GetShaderProgram(u"Texture2Animation.glsl", {});
    if (program == 0)
        return false;
    if (GetCurrentProgram() != program)
        UseProgram(program);
    return true;
}

void UpdateTexture2Animators()
{
    // Handles are collected first and resolved again when drawn, so a node that disappears in
    // between is skipped. With no enabled animator the device state is left alone.
    g_Animators.clear();
    const CNodeType* type = FindNodeType(CName(u"Animator:Texture2")).As<CNodeType>();
    if (type == nullptr)
        return;
    for (const CHandle& handle : type->GetInstances())
    {
        CNode* node = handle.As<CNode>();
        if (node != nullptr && !node->IsDisabledGlobally())
            g_Animators.push_back(handle);
    }
    if (g_Animators.empty() || !BeginTexture2Animation())
        return;
    for (const CHandle& handle : g_Animators)
        if (auto* animator = dynamic_cast<CAnimatorTexture2*>(handle.Get()))
            animator->Render();
}

void RegisterTextureAnimationNodeTypes()
{
    // The keyframe table needs no class of its own, because its keys are just the names of child
    // nodes.
    ProvideRenderNodeType(u"Animation:Texture2",
                          u"2D texture animation with texture keyframes and time for each keyframe",
                          MakeAnimatorTexture2<CAnimationString>, true)
        .Release();
    ProvideRenderNodeType(u"Animator:Texture2", u"2D animated texture, an instance of a 2D texture animation",
                          MakeAnimatorTexture2<CAnimatorTexture2>, true)
        .Release();
}
