#pragma once
// The UI module's node types that the engine registers, as far as the engine and the game reach
// them now: the input binding (`Input`) with its whole property set and its mapping of "Control"
// events, the pick transform's properties and debug colour, the single-instance localization,
// layout and UI system nodes with their properties and per-frame hooks, and the text mesh's
// cursor blink. Layout solving, widgets, fonts, text meshes and language files come with the UI
// subsystem.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/view/PickPass.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"

#include <cstdint>
#include <string>

class CEventPayload;
class CControlRecord;

/// "None", "Keyboard", "Mouse", "Device0", "Device1": the index is the record's device number.
extern const char16_t* const g_InputDeviceOptions[6];
/// "Button", "Axis".
extern const char16_t* const g_InputTypeOptions[3];
/// "None", "Press", "Release", "Enter", "Move", "Leave", "Loose", "Click", "DBLClick", "Next",
/// "Prev": the happenings of inputs and pick transforms.
extern const char16_t* const g_PointerEventOptions[12];
/// "Released", "Pressed", "Over".
extern const char16_t* const g_PointerStatusOptions[4];

enum : uint32_t
{
    InputEventNone = 0,
    InputEventPress = 1,
    InputEventRelease = 2,
    InputStatusReleased = 0,
    InputStatusPressed = 1,
    InputTypeButton = 0,
    InputTypeAxis = 1,
    /// Record kind of an axis reading (a float after the head); no window produces it yet.
    ControlKindAxis = 1,
};

/// `Input`: binds one key, button or axis of one device to a `Value` from 0 to 1, pushed into the
/// `Cursor` of its children; `Delta` lasts one frame (the Input pass zeroes it).
class CInput : public CNode
{
public:
    explicit CInput(const char16_t* name);
    /// Takes the twelve properties out of the list, then its "Control" handler out of the
    /// registry, so no record dispatches to a node that is gone.
    ~CInput() override;

    /// Nothing of the input is computed on read.
    void PullProperty(CProperty* property) override;
    /// Disabled with a value held: `Value` drops to 0 (no `Delta`); `Value`: pushed to the
    /// children's `Cursor`.
    void OnPropertyChanged(CProperty* property) override;

    /// The "Control" handler's work: OnCaptureControl while capturing, else OnControl.
    void HandleControl(CEventPayload* event);
    /// Maps one record into `ValueRaw`, `Status`, `Event`, `Value` and `Delta`.
    void OnControl(const CControlRecord& record);
    /// Learns `Device`, `Type` and `Number` from the record; ends capturing once learnt.
    void OnCaptureControl(const CControlRecord& record);
    /// `ValueRaw` through `Flip` and `ValueRange` into `Value` (0 to 1) and `Delta`.
    void UpdateValue();
    /// Drops a held control (the window lost the keyboard focus).
    void Release();
    /// Starts learning the control from the next input (the `Capture` event's work).
    void StartCapture() { m_Capturing = true; }
    bool IsCapturing() const { return m_Capturing; }

    CPropertyReference& WindowProperty() { return m_Window; }
    CPropertyEnumeration& DeviceProperty() { return m_Device; }
    CPropertyEnumeration& TypeProperty() { return m_Type; }
    CPropertyU32& NumberProperty() { return m_Number; }
    CPropertyBool& FlipProperty() { return m_Flip; }
    CPropertyEvent& CaptureProperty() { return m_Capture; }
    CPropertyEnumeration& EventProperty() { return m_Event; }
    CPropertyEnumeration& StatusProperty() { return m_Status; }
    CPropertyF32& DeltaProperty() { return m_Delta; }
    CPropertyF32& ValueRawProperty() { return m_ValueRaw; }
    CPropertyF32X2& ValueRangeProperty() { return m_ValueRange; }
    CPropertyF32& ValueProperty() { return m_Value; }

private:
    /// Sets a button reading: `ValueRaw`, `Status` and a pulsed `Event`, each only when different.
    void SetButton(bool pressed);
    /// Ends a reading: `Delta` 0 when the raw value stayed, else `ValueRaw` announced, mapped, marked.
    void FinishReading();

    CPropertyReference m_Window;
    CPropertyEnumeration m_Device;
    CPropertyEnumeration m_Type;
    CPropertyU32 m_Number;
    CPropertyBool m_Flip;
    CPropertyEvent m_Capture;
    CPropertyEnumeration m_Event;
    CPropertyEnumeration m_Status;
    CPropertyF32 m_Delta;
    CPropertyF32 m_ValueRaw;
    CPropertyF32X2 m_ValueRange;
    CPropertyF32 m_Value;
    bool m_Capturing = false;
    /// A mouse axis is learnt from the second motion: the first only arms it.
    bool m_CaptureArmed = false;
    float m_PreviousRaw = 0.0f;
    float m_PreviousValue = 0.0f;
};

/// `Tx:Pick`: makes the transform it hangs on (`Parent`) pickable: keeps the pointer state in
/// `Status`, reports each happening in `Event` (pulsed back to "None"), tells the nodes above it
/// (message 0x2000) and can place a marker transform on the hit.
class CTxPick : public CTx, public CPickArea
{
public:
    explicit CTxPick(const char16_t* name);
    ~CTxPick() override;

    /// 0x2000 passing through is ignored.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// `Event` fires the node's named event while `EventSend` is on; disabling an area that is
    /// over or pressed reports "Leave".
    void OnPropertyChanged(CProperty* property) override;
    /// The parent's shape three times: filled, outlined, and its hidden parts faint.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// The parent's ray test (its box only with `AABBOnly`); the hit is kept for the marker.
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;
    /// Not visible without a parent; takes the parent's box, then the view test.
    bool UpdateView(const CHandle& camera) override;

    void OnEnter() override;
    void OnLeave() override;
    void OnMove() override;
    void OnRelease(int32_t button) override;
    void OnPress(int32_t button) override;
    void OnClick(int32_t button) override;
    void OnLoose(int32_t button) override;
    void OnNext() override;
    void OnPrev() override;
    void PlaceIntersection(const F32X3& direction) override;
    /// Red, green and blue of the pick's debug drawing: 0, 0.5, 1.
    const float* GetDebugColor() const override;

    /// Message 0x2000 (source: `Event`) to the tree parent and the `Parent` node; then `Event`
    /// back to "None".
    void NotifyPickParents();

    int32_t GetHitPrimitive() const { return m_HitPrimitive; }
    const F32X3& GetHitPoint() const { return m_HitPoint; }
    const F32X3& GetHitNormal() const { return m_HitNormal; }
    /// Replaces the clock the double click is measured with (microseconds); null: the monotonic clock.
    static void SetClickClock(uint64_t (*clock)());

    CPropertyBool& AABBOnlyProperty() { return m_AABBOnly; }
    CPropertyEnumeration& StatusProperty() { return m_Status; }
    CPropertyEnumeration& EventProperty() { return m_Event; }
    CPropertyS32& ButtonProperty() { return m_Button; }
    CPropertyBool& EventSendProperty() { return m_EventSend; }
    CPropertyEnumeration& IntersectionModeProperty() { return m_IntersectionMode; }
    CPropertyReference& IntersectionProperty() { return m_Intersection; }

private:
    /// Sets `Event` (notified) and reports it.
    void Happen(uint32_t event, bool report);

    CPropertyBool m_AABBOnly;
    CPropertyEnumeration m_Status;
    CPropertyEnumeration m_Event;
    CPropertyS32 m_Button;
    CPropertyBool m_EventSend;
    CPropertyEnumeration m_IntersectionMode;
    CPropertyReference m_Intersection;
    int32_t m_HitPrimitive = -1;
    F32X3 m_HitNormal{};
    F32X3 m_HitPoint{};
    uint64_t m_LastClickTime = 0;
};

/// `System:Ui`: registers the controls and components, keeps the keyboard focus (`Focus`),
/// routes keys and characters to the focused control, keeps the last clipboard text, and its
/// pass runs the scroll and tooltip passes once per live UI node.
class CSystemUi : public CNode
{
public:
    explicit CSystemUi(const char16_t* name);
    ~CSystemUi() override;
    /// `Focus`: the focus protocol (the new control turned to "Focus", the previous to "Active").
    void OnPropertyChanged(CProperty* property) override;
    CPropertyReference& FocusProperty() { return m_Focus; }
    /// Whether a control has the keyboard focus (`Focus` leads to a live node).
    bool HasFocusedControl();
    /// The "Control" handler's work: keys, wheel and characters to the focused control.
    void RouteControl(CEventPayload* event);
    /// The "Clipboard" handler's work: keeps the text without control characters.
    void TakeClipboard(CEventPayload* event);
    /// Keeps a text the program itself put on the system clipboard, without control characters:
    /// the window system need not report the program's own copies back.
    void KeepClipboardText(const std::u16string& text);
    const std::u16string& GetClipboardText() const { return m_Clipboard; }
    const CHandle& GetFocusedControl() const { return m_Focused; }

private:
    CPropertyReference m_Focus;
    std::u16string m_Clipboard;
    CHandle m_Focused;
};

/// Makes the window reach the inputs and the localization through this layer (the factories of
/// `Input` and `System:Localization` install it).
void InstallUiWindowClient();
CNode* CreateInputNode(const char16_t* name);
CNode* CreateTxPickNode(const char16_t* name);
/// The system factory keeps one node and answers the live one.
CNode* CreateSystemUiNode(const char16_t* name);

/// The live UI system, or null.
CSystemUi* GetUiSystem();

/// Pass steps.
/// The Input step: a `Delta` that is not 0 becomes 0, change notified.
void ResetInputNodeDelta(CNode* node);
void UpdateSystemLayoutNode(CNode* node);
void UpdateSystemUiNode(CNode* node);
void BlinkTextCursor(CNode* node);
/// The passes of `Component:Scroll` and `Component:Tooltip` (steps installed by their module).
void UpdateAllComponentScroll();
void UpdateAllComponentTooltip();
