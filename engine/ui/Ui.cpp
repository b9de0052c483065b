/*
 * Turns control events into the values of input nodes, and holds the construction of pick areas
 * and the interface layer's factories, system access and type steps. A "Control" event passes
 * through HandleControl, which hands its record either to capture, to choose a new binding, or to
 * OnControl. From there the raw reading goes through FinishReading and UpdateValue, and a changed
 * value is pushed to the child nodes. The raw reading must be saved as the previous one before it
 * is altered, because FinishReading detects change by comparing the two. Creating an input also
 * installs the window client, through which the window layer can release inputs and reload texts.
 */
#include "engine/ui/Ui.h"

#include "engine/ui/Localization.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/core/Window.h"
#include "engine/render/Window.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

// The position is compared with the device number in a control record, so the order is fixed. The
// closing nullptr ends the list.
const char16_t* const g_InputDeviceOptions[6] = {u"None", u"Keyboard", u"Mouse", u"Device0", u"Device1", nullptr};
const char16_t* const g_InputTypeOptions[3] = {u"Button", u"Axis", nullptr};
// CTxPick raises several of these by bare number, such as 3 for Enter and 7 for Click, so
// reordering the list would change what handlers see.
const char16_t* const g_PointerEventOptions[12] = {u"None",  u"Press", u"Release",  u"Enter", u"Move", u"Leave",
                                                   u"Loose", u"Click", u"DBLClick", u"Next",  u"Prev", nullptr};
const char16_t* const g_PointerStatusOptions[4] = {u"Released", u"Pressed", u"Over", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
// One above the lowest 32-bit value, which makes the range symmetric about zero.
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kS32Max = 2147483647;

const char16_t* const g_IntersectionModeOptions[5] = {u"None", u"Normal", u"Ray", u"Reflect", nullptr};

// Filled by CreateSystemUiNode and read through GetUiSystem, whose callers must allow for null.
CHandle g_Ui;

bool ReleaseFocusedInput(CNode* node, CWindow* window)
{
    auto* input = dynamic_cast<CInput*>(node);
    if (input == nullptr)
        return false;
    input->WindowProperty().Pull();
    CNode* named = input->WindowProperty().GetTargetNode().As<CNode>();
    // An input that names another window is left alone. One that resolves to no window is released
    // whichever window asked.
    if (named != nullptr && named != window)
        return false;
    input->Release();
    return true;
}

// The interface layer's side of the window: localization and inputs live here, above it.
class CUiWindowClient final : public CWindowClient
{
public:
    void ReloadTexts() override
    {
        if (CSystemLocalization* localization = GetLocalizationSystem())
            localization->LoadProperty().Send(GetNullHandle());
    }
    void ReleaseInputs(CWindow* window) override
    {
        if (CNodeType* type = FindNodeType(CName(u"Input")).As<CNodeType>())
        {
            // Releasing an input runs change handlers, so the loop walks a copy of handles rather
            // than a list that could change under it. An entry that no longer resolves fails the
            // cast and is skipped.
            const std::vector<CHandle> inputs = type->GetInstances();
            for (const CHandle& input : inputs)
                ReleaseFocusedInput(input.As<CNode>(), window);
        }
    }
};

// Has static lifetime because SetWindowClient is given its address.
CUiWindowClient g_WindowClient;

bool OnInputControl(CEventPayload* event, void* userData)
{
    // The constructor registers its own CInput pointer as the user data, so this cast back from
    // void must name the same type.
    if (auto* input = static_cast<CInput*>(userData))
        input->HandleControl(event);
    return true;
}

bool OnInputCapture(CEventPayload*, void* userData)
{
    if (auto* input = dynamic_cast<CInput*>(static_cast<CNode*>(userData)))
        input->StartCapture();
    return true;
}

/// An axis record: the head, then the reading as a float.
constexpr uint64_t kAxisRecordSize = CControlEvent::HeadSize + 4;

void SetIndexIfDifferent(CPropertyEnumeration& property, uint32_t index)
{
    if (property.GetIndex() != index)
        property.SetIndex(index);
}

} // namespace

// ---- CInput -------------------------------------------------------------------------------------

CInput::CInput(const char16_t* name)
    : CNode(name), m_Window(u"Window", u"", u"Window", kSavedFlags, 0),
      m_Device(u"Device", ControlDeviceKeyboard, g_InputDeviceOptions, kSavedFlags),
      m_Type(u"Type", InputTypeButton, g_InputTypeOptions, kSavedFlags),
      m_Number(u"Number", 0u, 4294967295u, 0u, kSavedFlags), m_Flip(u"Flip", false, kSavedFlags),
      m_Capture(u"Capture", u"Input:Capture", OnInputCapture),
      m_Event(u"Event", InputEventNone, g_PointerEventOptions, PropertyFlagCopied),
      m_Status(u"Status", InputStatusReleased, g_PointerStatusOptions, PropertyFlagCopied),
      m_Delta(u"Delta", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_ValueRaw(u"ValueRaw", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_ValueRange(u"ValueRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 1.0f}, kSavedFlags),
      m_Value(u"Value", 0.0f, 1.0f, 0.0f, PropertyFlagCopied)
{
    // A push can reach Capture, but it is not saved, unlike the binding properties.
    m_Capture.SetFlags(kPushFlags);
    // m_Window has to stay first: the destructor removes properties down to it.
    AddProperties({&m_Window, &m_Device, &m_Type, &m_Number, &m_Flip, &m_Capture, &m_Event, &m_Status, &m_Delta,
                   &m_ValueRaw, &m_ValueRange, &m_Value});
    RegisterEventHandler(u"Control", OnInputControl, this, nullptr, nullptr);
}

CInput::~CInput()
{
    RemovePropertiesDownTo(&m_Window);
    // The arguments repeat those of the registration, so that later events do not call into a
    // destroyed input.
    UnregisterEventHandler(u"Control", OnInputControl, this, nullptr, nullptr);
}

void CInput::PullProperty(CProperty*) {}

void CInput::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Value)
    {
        // Children receive the value in their "Cursor" property. The return means the base class
        // does not hear of this change.
        m_Value.PushToNodes(GetChildren(), std::u16string_view(u"Cursor"));
        return;
    }
    // Disabling drops a non-zero value to 0, and the Set comes back through the branch above, so
    // the children follow.
    if (property == &m_StateGlobalProperty && m_StateGlobalProperty.GetStoredIndex() == kStateDisabled &&
        m_PreviousValue != 0.0f)
        m_Value.Set(0.0f);
    CNode::OnPropertyChanged(property);
}

void CInput::HandleControl(CEventPayload* event)
{
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    // An axis record carries its reading as a float after the head.
    CControlRecord record;
    // The size check protects the float that OnControl reads just past the head. Shorter axis
    // records are dropped.
    if (!record.Read(event) || (record.GetKind() == ControlKindAxis && record.GetSize() < kAxisRecordSize))
        return;
    // During capture a record only chooses the binding; the input's value does not move.
    if (m_Capturing)
        OnCaptureControl(record);
    else
        OnControl(record);
}

// Stores the raw reading without a notice, since FinishReading compares and announces it
// afterwards. The event goes to Press or Release and straight back to None, so a repeated press
// record pulses the event again although the status stays Pressed.
void CInput::SetButton(bool pressed)
{
    const float raw = pressed ? 1.0f : 0.0f;
    if (m_ValueRaw.GetStored() != raw)
    {
        m_ValueRaw.ClearFlags(PropertyFlagDirty);
        m_ValueRaw.GetStored() = raw;
    }
    SetIndexIfDifferent(m_Status, pressed ? InputStatusPressed : InputStatusReleased);
    SetIndexIfDifferent(m_Event, pressed ? InputEventPress : InputEventRelease);
    SetIndexIfDifferent(m_Event, InputEventNone);
}

void CInput::FinishReading()
{
    // A record that left the reading alone, for instance one for another button, also ends here
    // and clears the delta.
    if (m_ValueRaw.GetStored() == m_PreviousRaw)
    {
        m_Delta.Set(0.0f);
        return;
    }
    m_ValueRaw.NotifyChanged();
    UpdateValue();
    SetMark(true);
}

void CInput::OnControl(const CControlRecord& record)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    // Taken before anything below can write the reading; taken later, FinishReading would see no
    // change.
    m_PreviousRaw = m_ValueRaw.GetStored();
    m_Window.Pull();
    if (CNode* named = m_Window.GetTargetNode().As<CNode>())
    {
        // Only the window named, and only while it has the keyboard focus.
        auto* window = dynamic_cast<CWindow*>(named);
        if (window == nullptr || window->GetWindowHandle() == nullptr ||
            GetWindowValue(window->GetWindowHandle()) != record.GetWindow() || !window->FocusProperty().Get())
            return;
    }
    else if (!m_Window.GetLink().GetText().IsEmpty())
    {
        // A window is named but gone: nothing of it counts.
        return;
    }
    if (m_Device.GetIndex() != record.GetDevice())
        return;
    const uint32_t kind = record.GetKind();
    if (kind == ControlKindButton)
    {
        // While an interface control has the focus, button records are ignored here; axis and
        // motion records still pass.
        if (CSystemUi* ui = GetUiSystem(); ui != nullptr && ui->HasFocusedControl())
            return;
        if (m_Type.GetIndex() == InputTypeButton && m_Number.Get() == record.GetCode())
            SetButton(record.IsPressed());
    }
    else if (kind == ControlKindAxis)
    {
        if (m_Type.GetIndex() == InputTypeAxis && m_Number.Get() == record.GetCode())
            m_ValueRaw.GetStored() = record.ReadF32At(CControlEvent::HeadSize);
    }
    else if (kind == ControlKindMotion)
    {
        if (m_Type.GetIndex() == InputTypeAxis)
        {
            // Motion uses the pointer's position, not its movement: number 0 reads x, 1 reads y,
            // and other numbers leave the reading as it was.
            const uint32_t axis = m_Number.Get();
            if (axis == 0)
                m_ValueRaw.GetStored() = static_cast<float>(record.GetX());
            else if (axis == 1)
                m_ValueRaw.GetStored() = static_cast<float>(record.GetY());
        }
    }
    FinishReading();
}

void CInput::OnCaptureControl(const CControlRecord& record)
{
    m_Device.SetIndex(record.GetDevice());
    const uint32_t kind = record.GetKind();
    uint32_t type = InputTypeButton;
    if (kind == ControlKindAxis)
    {
        m_Number.Set(record.GetCode());
        type = InputTypeAxis;
    }
    else if (kind == ControlKindMotion)
    {
        // The first motion record only arms the capture; a later one can choose the axis.
        if (!m_CaptureArmed)
        {
            m_CaptureArmed = true;
            return;
        }
        const int32_t dx = record.GetDeltaX();
        const int32_t dy = record.GetDeltaY();
        // Equal deltas favour neither axis, so the capture stays open.
        if (dy == dx)
            return;
        m_Number.Set(dy < dx ? 0u : 1u);
        type = InputTypeAxis;
    }
    else
    {
        m_Number.Set(record.GetCode());
    }
    // Device and number are already set when this notice goes out, so a listener sees the whole
    // binding. The capture flags drop only after it.
    m_Type.GetStoredIndex() = type;
    m_Type.NotifyChanged();
    m_Capturing = false;
    m_CaptureArmed = false;
}

void CInput::UpdateValue()
{
    float raw = m_ValueRaw.GetStored();
    if (m_Flip.Get())
        raw = 1.0f - raw;
    const F32X2& range = m_ValueRange.Get();
    // Range (0, 1920) maps a reading of 960 to 0.5. A reversed range inverts: (1, 0) maps 0.25 to
    // -0.75 / -1, which is 0.75.
    const float span = range.y - range.x;
    // An empty range maps every reading to one side instead of dividing by zero.
    float v = span != 0.0f ? (raw - range.x) / span : (raw >= range.x ? 1.0f : 0.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    // The delta is in mapped units and needs the old m_PreviousValue, so it comes before the
    // update below. Movement beyond the range's ends is clamped away and gives 0.
    m_Delta.Set(v - m_PreviousValue);
    if (v != m_PreviousValue)
    {
        m_PreviousValue = v;
        m_Value.Set(v);
        Touch();
    }
}

void CInput::Release()
{
    m_PreviousRaw = m_ValueRaw.GetStored();
    // Nothing is held at 0, so no second Release is raised.
    if (m_ValueRaw.GetStored() == 0.0f)
        return;
    m_ValueRaw.GetStored() = 0.0f;
    SetIndexIfDifferent(m_Status, InputStatusReleased);
    SetIndexIfDifferent(m_Event, InputEventRelease);
    SetIndexIfDifferent(m_Event, InputEventNone);
    m_ValueRaw.NotifyChanged();
    // The value is worked out again rather than set to 0, because a raw 0 can map elsewhere: with
    // Flip on and range (0, 1) it becomes 1.
    UpdateValue();
    SetMark(true);
}

// ---- CTxPick ------------------------------------------------------------------------------------

CTxPick::CTxPick(const char16_t* name)
    : CTx(name), m_AABBOnly(u"AABBOnly", false, kSavedFlags),
      m_Status(u"Status", InputStatusReleased, g_PointerStatusOptions, PropertyFlagCopied),
      m_Event(u"Event", InputEventNone, g_PointerEventOptions, PropertyFlagCopied),
      m_Button(u"Button", kS32Min, kS32Max, 0, kSavedFlags), m_EventSend(u"EventSend", false, kSavedFlags),
      m_IntersectionMode(u"IntersectionMode", 1, g_IntersectionModeOptions, kSavedFlags),
      m_Intersection(u"Intersection", u"", u"Tx", kSavedFlags, 0)
{
    // m_AABBOnly has to stay first, as the destructor removes properties down to it.
    AddProperties({&m_AABBOnly, &m_Status, &m_Event, &m_Button, &m_EventSend, &m_IntersectionMode, &m_Intersection});
    // A pick area saves no transform of its own.
    for (CProperty* owned : std::initializer_list<CProperty*>{
             &m_InheritProperty, &m_PositionProperty, &m_PositionGlobalProperty, &m_AngleProperty,
             &m_QuaternionProperty, &m_QuaternionGlobalProperty, &m_ScaleProperty, &m_ScaleGlobalProperty,
             &m_AABBSizeProperty, &m_AABBOffsetProperty})
        owned->SetFlags(0);
}

CTxPick::~CTxPick()
{
    // Members are destroyed before the base class, so the base must let go of these properties
    // here.
    RemovePropertiesDownTo(&m_AABBOnly);
}

// ---- Factories, services, steps -----------------------------------------------------------------

void InstallUiWindowClient()
{
    SetWindowClient(&g_WindowClient);
}

CNode* CreateInputNode(const char16_t* name)
{
    // Runs for each input created; repeating it only hands over the same object.
    InstallUiWindowClient();
    return new CInput(name);
}

CNode* CreateTxPickNode(const char16_t* name)
{
    return new CTxPick(name);
}

CNode* CreateSystemUiNode(const char16_t* name)
{
    return MakeSingleInstance<CSystemUi>(g_Ui, name);
}

CSystemUi* GetUiSystem()
{
    return g_Ui.As<CSystemUi>();
}

void ResetInputNodeDelta(CNode* node)
{
    CInput* input = PassNodeAs<CInput>(node);
    if (input == nullptr)
    {
        // A type registered below Input with a class of its own: find the property by name.
        ResetInputDelta(node);
        return;
    }
    CPropertyF32& delta = input->DeltaProperty();
    // Without this reset the delta would hold the last movement until another record came. The
    // test spares a change notice when it is already 0.
    if (delta.Get() != 0.0f)
        delta.Set(0.0f);
}

void UpdateSystemLayoutNode(CNode* node)
{
    // Nodes of another class yield null and are passed over.
    if (CSystemLayout* layout = PassNodeAs<CSystemLayout>(node))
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
    CMeshText2* text = PassNodeAs<CMeshText2>(node);
    // Only text with its cursor turned on blinks. Blink gets the current clock time, not the time
    // since the last call.
    if (text != nullptr && text->CursorProperty().Get())
        text->Blink(GetMonotonicMicroseconds());
}

void UpdateAllComponentScroll()
{
    // Both the instances and the step run on them are found by type name, so the two names must
    // agree.
    WalkTypeInstances(CName(u"Component:Scroll"), GetTypePassStep(u"Component:Scroll"));
}

void UpdateAllComponentTooltip()
{
    WalkTypeInstances(CName(u"Component:Tooltip"), GetTypePassStep(u"Component:Tooltip"));
}
