#include "engine/ui/Ui.h"

#include "engine/core/TypePasses.h"
#include "platform/Clock.h"

#include <cfloat>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

CHandle g_Localization;
CHandle g_Layout;
CHandle g_Ui;

template <class T>
CNode* KeepSingle(CHandle& kept, const char16_t* name)
{
    if (CNode* live = kept.As<CNode>())
        return live;
    T* node = new T(name);
    kept = node->GetHandle();
    return node;
}

const float kPickDebugColor[3] = {0.0f, 0.5f, 1.0f};
}

CInput::CInput(const char16_t* name) : CNode(name), m_Delta(u"Delta", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperty(&m_Delta);
}

CInput::~CInput()
{
    RemoveProperty(&m_Delta);
}

const float* CTxPick::GetDebugColor() const
{
    return kPickDebugColor;
}

CMeshText2::CMeshText2(const char16_t* name) : CNode(name), m_Cursor(u"Cursor", false, kSavedFlags)
{
    AddProperty(&m_Cursor);
}

CMeshText2::~CMeshText2()
{
    RemoveProperty(&m_Cursor);
}

void CMeshText2::Blink(uint64_t now)
{
    if (now - m_LastBlinkTime > 499999)
    {
        m_LastBlinkTime = now;
        m_BlinkOn = !m_BlinkOn;
        SetMark(true);
    }
}

CNode* CreateInputNode(const char16_t* name)
{
    return new CInput(name);
}

CNode* CreateTxPickNode(const char16_t* name)
{
    return new CTxPick(name);
}

CNode* CreateSystemLocalizationNode(const char16_t* name)
{
    return KeepSingle<CSystemLocalization>(g_Localization, name);
}

CNode* CreateSystemLayoutNode(const char16_t* name)
{
    return KeepSingle<CSystemLayout>(g_Layout, name);
}

CNode* CreateSystemUiNode(const char16_t* name)
{
    return KeepSingle<CSystemUi>(g_Ui, name);
}

CNode* CreateMeshText2Node(const char16_t* name)
{
    return new CMeshText2(name);
}

CSystemLocalization* GetLocalizationSystem()
{
    return g_Localization.As<CSystemLocalization>();
}

void ResetInputNodeDelta(CNode* node)
{
    CInput* input = dynamic_cast<CInput*>(node);
    if (input == nullptr)
    {
        // A type registered below Input with a class of its own: find the property by name.
        ResetInputDelta(node);
        return;
    }
    CPropertyF32& delta = input->DeltaProperty();
    if (delta.Get() != 0.0f)
        delta.Set(0.0f);
}

void UpdateSystemLayoutNode(CNode* node)
{
    if (CSystemLayout* layout = dynamic_cast<CSystemLayout*>(node))
        layout->Solve();
}

void UpdateSystemUiNode(CNode* node)
{
    (void)node;
    UpdateAllComponentScroll();
    UpdateAllComponentTooltip();
}

void BlinkTextCursor(CNode* node)
{
    CMeshText2* text = dynamic_cast<CMeshText2*>(node);
    if (text != nullptr && text->CursorProperty().Get())
        text->Blink(GetMonotonicMicroseconds());
}

void UpdateAllComponentScroll()
{
    WalkTypeInstances(CName(u"Component:Scroll"), GetTypePassStep(u"Component:Scroll"));
}

void UpdateAllComponentTooltip()
{
    WalkTypeInstances(CName(u"Component:Tooltip"), GetTypePassStep(u"Component:Tooltip"));
}
