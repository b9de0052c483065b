// The components that act on layout boxes: drag, scroll and tooltip.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMessageLocalTransform = 0x200;

// The options are picked by position: an index stored in the property is a place in this list, and
// the enum below must keep the same order. The closing nullptr ends the list, since no length is
// passed along.
const char16_t* const kDragOptions[] = {u"None", u"XY", u"X", u"Y", nullptr};
const char16_t* const kDragEventOptions[] = {u"None", u"Start", u"Move", u"End", nullptr};
const char16_t* const kDragStateOptions[] = {u"Released", u"Drag", nullptr};
const char16_t* const kDragValueOptions[] = {u"Default", u"Centered", nullptr};
const char16_t* const kScrollOptions[] = {u"None", u"Vertical", u"Horizontal", nullptr};

// Several names share a number because they index different option lists: 1 is XY for `Drag`,
// Start for `DragEvent` and Drag for `DragState`. The kPickState values are compared with the
// `PickState` of the parent box. Vertical scrolling has no name here, as the scroll code treats
// whatever is neither None nor Horizontal as vertical.
enum : uint32_t
{
    kDragNone = 0,
    kDragXY = 1,
    kDragX = 2,
    kDragY = 3,
    kDragStart = 1,
    kDragMove = 2,
    kDragEnd = 3,
    kDragReleased = 0,
    kDragging = 1,
    kCentered = 1,
    kScrollNone = 0,
    kScrollHorizontal = 2,
    kPickStateReleased = 0,
    kPickStatePressed = 1,
    kPickStateOver = 2,
};

// The constructor registers `this` as a CComponentDrag pointer, so the cast back from void* must
// name exactly that type.
bool OnDragControl(CEventPayload* event, void* userData)
{
    return static_cast<CComponentDrag*>(userData)->HandleControl(event);
}

bool OnScrollControl(CEventPayload* event, void* userData)
{
    return static_cast<CComponentScroll*>(userData)->HandleControl(event);
}

// Bound to the `ScrollUp` action of the component. The node pointer is checked by dynamic_cast, so
// a node of another type is ignored, and the answer is true either way.
bool OnScrollUp(CEventPayload*, void* userData)
{
    if (auto* scroll = dynamic_cast<CComponentScroll*>(static_cast<CNode*>(userData)))
        scroll->Step(true);
    return true;
}

bool OnScrollDown(CEventPayload*, void* userData)
{
    if (auto* scroll = dynamic_cast<CComponentScroll*>(static_cast<CNode*>(userData)))
        scroll->Step(false);
    return true;
}

/// The node that a box's `Layout` reference names, or null.
CLayout* NamedLayout(CTxLayout* box)
{
    box->LayoutProperty().Pull();
    return dynamic_cast<CLayout*>(box->LayoutProperty().GetTargetNode().As<CNode>());
}

/// A box's resolved layout node (its own one, else the shared default), or null.
CLayout* ResolvedLayout(CTxLayout* box)
{
    box->ResolveLayout();
    return box->GetLayout();
}

// x and y are the margins along the horizontal axis, z and w those along the vertical one, as the
// drag code uses them. A box that names no layout has zero margins, even when it resolves to the
// shared default.
F32X4 MarginsOf(CTxLayout* box)
{
    CLayout* layout = NamedLayout(box);
    return layout != nullptr ? layout->MarginGlobalProperty().Get() : F32X4{};
}

/// The container's inner size: its size less its paddings when it is a box with a layout node.
F32X2 InnerSize(CTx* container)
{
    const F32X3 scale = container->ScaleGlobalProperty().Get();
    F32X2 size{scale.x, scale.y};
    if (auto* box = dynamic_cast<CTxLayout*>(container))
        if (CLayout* layout = NamedLayout(box))
        {
            const F32X4 padding = layout->PaddingGlobalProperty().Get();
            // Paddings pair up like the margins: x and y narrow the width, z and w the height. A
            // width of 300 with paddings 10 and 20 leaves 270. Nothing stops the result from going
            // below zero.
            size.x -= padding.x + padding.y;
            size.y -= padding.z + padding.w;
        }
    return size;
}

// Halves go away from zero, whatever the current rounding mode: 2.5 becomes 3 and -2.5 becomes -3.
float RoundAway(float v)
{
    return std::round(v);
}
} // namespace

// ---- Component:Drag -----------------------------------------------------------------------------

CComponentDrag::CComponentDrag(const char16_t* name)
    : CTxAttachedNode(name, kMessageTouched | kMessageLocalTransform),
      m_Drag(u"Drag", kDragNone, kDragOptions, kSavedFlags),
      m_DragEvent(u"DragEvent", 0, kDragEventOptions, PropertyFlagCopied),
      m_DragState(u"DragState", kDragReleased, kDragStateOptions, kSavedFlags),
      m_LimitToParent(u"LimitToParent", false, kSavedFlags),
      m_DragValue(u"DragValue", 0, kDragValueOptions, kSavedFlags),
      m_Value(u"Value", 0.0f, 1.0f, F32X2{}, kSavedFlags), m_Round(u"Round", false, kSavedFlags)
{
    AddProperties({&m_Drag, &m_DragEvent, &m_DragState, &m_LimitToParent, &m_DragValue, &m_Value, &m_Round});
    RegisterEventHandler(u"Control", OnDragControl, this, nullptr, nullptr);
}

// The handler is taken off with the same arguments it was registered with, before the members it
// uses are gone. m_Drag is the first property the constructor added, so it marks where the removal
// ends.
CComponentDrag::~CComponentDrag()
{
    UnregisterEventHandler(u"Control", OnDragControl, this, nullptr, nullptr);
    RemovePropertiesDownTo(&m_Drag);
}

// Sets the event and puts it back to None, so two equal events in a row still show as two changes:
// two moves give 2, 0, 2, 0. A listener may destroy this node during the first change, hence the
// handle check before the member is touched again.
void CComponentDrag::Pulse(uint32_t event)
{
    const CHandle self(GetHandle());
    m_DragEvent.SetIndex(event);
    if (self.IsAlive())
        m_DragEvent.SetIndex(0);
}

// Runs the drag from pointer motion. The parent box's pick state starts and ends it, and the
// motion record supplies the position. False means the component has nothing to act on: it is
// disabled, dragging is None, there is no parent, or the parent box names no layout. Every
// property change here can run handlers that destroy the node, the box or the layout, so handles
// are taken up front and tested before each later use.
bool CComponentDrag::HandleControl(CEventPayload* event)
{
    if (IsDisabledGlobally() || m_Drag.GetIndex() == kDragNone)
        return false;
    m_ParentProperty.Pull();
    CNode* parentNode = m_ParentProperty.GetTargetNode().As<CNode>();
    if (parentNode == nullptr)
        return false;
    auto* box = dynamic_cast<CTxLayout*>(parentNode);
    if (box != nullptr && NamedLayout(box) == nullptr)
        return false;
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (!record.Read(event) || record.GetKind() != ControlKindMotion || box == nullptr)
        return true;
    const F32X2 pointer{static_cast<float>(record.GetX()), static_cast<float>(record.GetY())};
    const CHandle self(GetHandle());
    const CHandle boxHandle(box->GetHandle());
    CLayout* layout = ResolvedLayout(box);
    if (layout == nullptr)
        return true;
    const CHandle layoutHandle(layout->GetHandle());
    const bool pressed = box->PickStateProperty().GetIndex() == kPickStatePressed;
    // The first motion with the box pressed starts the drag and records both starting points. It
    // then falls through to the move below, so one motion record can give Start and Move together.
    if (pressed && m_DragState.GetIndex() == kDragReleased)
    {
        m_StartPointer = pointer;
        m_StartPosition = layout->PositionProperty().Get();
        m_DragState.SetIndex(kDragging);
        if (self.IsAlive())
            Pulse(kDragStart);
    }
    else if (!pressed && m_DragState.GetIndex() == kDragging)
    {
        // The state must be Released before PlaceFromValue runs, because that method returns at
        // once during a drag. It then sets the final position from `Value`, with rounding if
        // asked, before End is announced.
        m_DragState.SetIndex(kDragReleased);
        if (self.IsAlive())
            PlaceFromValue();
        if (self.IsAlive())
            Pulse(kDragEnd);
        return true;
    }
    if (!self.IsAlive() || !boxHandle.IsAlive() || !layoutHandle.IsAlive() || m_DragState.GetIndex() != kDragging)
        return true;
    const uint32_t mode = m_Drag.GetIndex();
    const F32X2 current = layout->PositionProperty().Get();
    // The position is worked out from the start of the drag, not from the previous motion, so
    // rounding and clamping do not add up. Start at (40, 10), press at (100, 100), pointer now at
    // (130, 90): the result is (70, 0). A single-axis drag keeps the current position on the other
    // axis.
    F32X2 p{m_StartPosition.x + pointer.x - m_StartPointer.x, m_StartPosition.y + pointer.y - m_StartPointer.y};
    if (mode == kDragX)
        p.y = current.y;
    else if (mode == kDragY)
        p.x = current.x;
    if (CTx* container = box->GetParentTx())
    {
        const F32X2 outer = InnerSize(container);
        const F32X3 own = box->ScaleGlobalProperty().Get();
        const F32X4 m = MarginsOf(box);
        const bool centered = m_DragValue.GetIndex() == kCentered;
        // Starts from the present value so that an axis the mode leaves out keeps its part.
        F32X2 value = m_Value.Get();
        // Limits one axis if asked and turns its position into a value. W is the container's inner
        // size, w the box's own size, m0 and m1 its two margins. With W 300, w 100 and margins of
        // 10, the free way is 180. Position 90 then gives 90 / 180 = 0.5 by default, and (50 + 90
        // + 10) / 300 = 0.5 when centered. PlaceFromValue holds the inverse of both formulas, so a
        // change here needs one there.
        auto axis = [&](float& pos, float W, float w, float m0, float m1, float& out) {
            const float free = W - w - m0 - m1;
            if (m_LimitToParent.Get())
            {
                // A box at least as large as its container moves the other way, so that it keeps
                // covering the container: W 300 and w 500 allow -200 to 0. Margins play no part in
                // this case.
                if (w >= W)
                {
                    if (pos > 0.0f)
                        pos = 0.0f;
                    if (pos < W - w)
                        pos = W - w;
                }
                else
                {
                    // The lower bound is applied last, so when the margins leave a negative free
                    // way the position ends at 0.
                    if (pos > free)
                        pos = free;
                    if (pos < 0.0f)
                        pos = 0.0f;
                }
            }
            if (centered)
                out = W != 0.0f ? (w / 2.0f + pos + m0) / W : 0.0f;
            else
                out = free != 0.0f ? pos / free : 0.0f;
        };
        if (mode == kDragXY || mode == kDragX)
            axis(p.x, outer.x, own.x, m.x, m.y, value.x);
        if (mode == kDragXY || mode == kDragY)
            axis(p.y, outer.y, own.y, m.z, m.w, value.y);
        // The value is stored directly and then announced. PlaceFromValue does nothing while the
        // state is Drag, so the change cannot move the box under the pointer.
        m_Value.ClearFlags(PropertyFlagDirty);
        m_Value.GetStored() = value;
        m_Value.NotifyChanged();
        if (self.IsAlive() && boxHandle.IsAlive())
            box->HandleMessage(kMessageDrag, self, m_Value.GetHandle());
    }
    else if (m_Value.Get().x != 0.0f || m_Value.Get().y != 0.0f)
        m_Value.Set(F32X2{});
    if (!self.IsAlive())
        return true;
    // The Move pulse comes before the position is written, so its listeners find the new `Value`
    // next to a `Position` this motion has not set yet. The layout is checked again afterwards
    // because a listener may have removed it.
    Pulse(kDragMove);
    if (self.IsAlive() && layoutHandle.IsAlive())
        layout->PositionProperty().Set(p);
    return true;
}

// Turns `Value` back into a layout position, the reverse of what HandleControl does. It runs when
// the value, the limits, the parent or the global state change, and once when a drag ends. During
// a drag it does nothing, as the pointer decides the position then.
void CComponentDrag::PlaceFromValue()
{
    if (IsDisabledGlobally() || m_DragState.GetIndex() == kDragging)
        return;
    m_ParentProperty.Pull();
    auto* box = dynamic_cast<CTxLayout*>(m_ParentProperty.GetTargetNode().As<CNode>());
    if (box == nullptr || NamedLayout(box) == nullptr)
        return;
    CTx* container = box->GetParentTx();
    CLayout* layout = ResolvedLayout(box);
    if (container == nullptr || layout == nullptr)
        return;
    const F32X2 outer = InnerSize(container);
    const F32X3 own = box->ScaleGlobalProperty().Get();
    const F32X4 m = MarginsOf(box);
    const F32X2 value = m_Value.Get();
    const uint32_t mode = m_Drag.GetIndex();
    F32X2 p = layout->PositionProperty().Get();
    const bool x = mode == kDragXY || mode == kDragX;
    const bool y = mode == kDragXY || mode == kDragY;
    if (m_DragValue.GetIndex() == kCentered)
    {
        // Solves the centered formula for the position: with an inner width of 300, a box 100
        // wide, a first margin of 10 and a value of 0.5, the result is 300 x 0.5 - 50 - 10 = 90.
        // The box's middle, margin included, then sits at half the container.
        if (x)
            p.x = outer.x * value.x - own.x / 2.0f - m.x;
        if (y)
            p.y = outer.y * value.y - own.y / 2.0f - m.z;
    }
    else
    {
        p.x = (outer.x - own.x - m.x - m.y) * value.x;
        p.y = (outer.y - own.y - m.z - m.w) * value.y;
    }
    if (m_Round.Get())
    {
        p.x = RoundAway(p.x);
        p.y = RoundAway(p.y);
    }
    F32X2& stored = layout->PositionProperty().GetStored();
    stored = p;
    layout->PositionProperty().ClearFlags(PropertyFlagDirty);
    layout->PositionProperty().NotifyChanged();
}

// The parent reference passes on the box's messages. A touch or a local transform change may mean
// new sizes, so the box is placed again from its value, and these messages go no further. Other
// messages take the base path.
void CComponentDrag::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_ParentProperty && (message == kMessageTouched || message == kMessageLocalTransform))
    {
        PlaceFromValue();
        return;
    }
    CTxAttachedNode::HandleMessage(message, sender, link);
}

void CComponentDrag::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Value || property == &m_DragValue || property == &m_LimitToParent)
    {
        PlaceFromValue();
        return;
    }
    // The event is a pulse for listeners; the component itself has nothing to do on it.
    if (property == &m_DragEvent)
        return;
    if (property == &m_StateGlobalProperty)
    {
        const CHandle self(GetHandle());
        PlaceFromValue();
        if (!self.IsAlive())
            return;
    }
    CTxAttachedNode::OnPropertyChanged(property);
}

// ---- Component:Scroll ---------------------------------------------------------------------------

CComponentScroll::CComponentScroll(const char16_t* name)
    : CTxAttachedNode(name, kMessageTouched | kMessageTransform),
      m_Scroll(u"Scroll", kScrollNone, kScrollOptions, kSavedFlags),
      m_ScrollDelta(u"ScrollDelta", 0.0f, FLT_MAX, 10.0f, kSavedFlags),
      m_ScrollHandle(u"ScrollHandle", u"", u"Tx", kSavedFlags, 0), m_Active(u"Active", false, PropertyFlagCopied),
      m_Value(u"Value", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags), m_ResetOnEnable(u"ResetOnEnable", false, kSavedFlags),
      m_ScrollUp(u"ScrollUp", u"Scroll:Up", OnScrollUp), m_ScrollDown(u"ScrollDown", u"Scroll:Down", OnScrollDown)
{
    m_ScrollUp.SetFlags(PropertyFlagCopied | PropertyFlagAcceptsValues);
    m_ScrollDown.SetFlags(PropertyFlagCopied | PropertyFlagAcceptsValues);
    AddProperties(
        {&m_Scroll, &m_ScrollDelta, &m_ScrollHandle, &m_Active, &m_Value, &m_ResetOnEnable, &m_ScrollUp, &m_ScrollDown});
    RegisterEventHandler(u"Control", OnScrollControl, this, nullptr, nullptr);
}

CComponentScroll::~CComponentScroll()
{
    UnregisterEventHandler(u"Control", OnScrollControl, this, nullptr, nullptr);
    RemovePropertiesDownTo(&m_Scroll);
}

// The `ScrollUp` and `ScrollDown` actions end here. Only m_Amount is changed; the content moves in
// the next Update, so several steps within a frame add up.
void CComponentScroll::Step(bool back)
{
    if (IsDisabledGlobally())
        return;
    const float delta = m_ScrollDelta.Get();
    m_Amount += back ? delta : -delta;
}

// Collects wheel turns into m_Amount while the pointer is over the parent box. A box in the
// Pressed state does not scroll. Forward adds and brings the content back towards its start, as
// positions run from 0 down to a negative end.
bool CComponentScroll::HandleControl(CEventPayload* event)
{
    if (IsDisabledGlobally())
        return false;
    m_ParentProperty.Pull();
    CNode* parent = m_ParentProperty.GetTargetNode().As<CNode>();
    if (parent == nullptr)
        return false;
    CControlRecord record;
    if (!record.Read(event) || record.GetDevice() != ControlDeviceMouse || record.GetKind() != ControlKindButton)
        return true;
    auto* box = dynamic_cast<CTxLayout*>(parent);
    if (box == nullptr || box->PickStateProperty().GetIndex() != kPickStateOver)
        return true;
    if (record.GetCode() == ControlWheelForward)
        m_Amount += m_ScrollDelta.Get();
    else if (record.GetCode() == ControlWheelBackward)
        m_Amount -= m_ScrollDelta.Get();
    return true;
}

// Applies the collected amount once per call: moves the content, publishes `Value` and `Active`,
// then sizes and places the scroll handle. The content is the parent node and the viewport is the
// content's parent. Each property write can run handlers that destroy this node, so it is checked
// after each one.
void CComponentScroll::Update()
{
    if (IsDisabledGlobally() || m_Scroll.GetIndex() == kScrollNone)
        return;
    m_ParentProperty.Pull();
    auto* content = dynamic_cast<CTx*>(m_ParentProperty.GetTargetNode().As<CNode>());
    if (content == nullptr)
        return;
    CTx* viewport = content->GetParentTx();
    if (viewport == nullptr)
        return;
    const CHandle self(GetHandle());
    const bool horizontal = m_Scroll.GetIndex() == kScrollHorizontal;
    const F32X3 vs = viewport->ScaleGlobalProperty().Get();
    const F32X3 cs = content->ScaleGlobalProperty().Get();
    const float v = horizontal ? vs.x : vs.y;
    const float c = horizontal ? cs.x : cs.y;
    auto* box = dynamic_cast<CTxLayout*>(content);
    float e = 0.0f;
    if (box != nullptr)
    {
        CLayout* layout = ResolvedLayout(box);
        if (layout == nullptr)
            return;
        F32X2 position = layout->PositionProperty().Get();
        float& along = horizontal ? position.x : position.y;
        if (v < c)
        {
            // The position stays between v - c and 0. With a viewport of 200 and content of 800,
            // that is -600 to 0: from -580, a step of -50 stops at -600. The upper bound comes
            // second and only matters for steps back past the start.
            e = along + m_Amount;
            if (e < v - c)
                e = v - c;
            if (e > 0.0f)
                e = 0.0f;
        }
        along = e;
        layout->PositionProperty().Set(position);
        if (!self.IsAlive())
            return;
    }
    // Content that fits (as large as the viewport or smaller) sits at the start: 0, never 0 / 0.
    const float value = v < c ? e / (v - c) : 0.0f;
    // Tells OnPropertyChanged that this change comes from here. Without the flag, the new value
    // would be taken as a request to scroll and would overwrite m_Amount through ScrollTo. It can
    // only be cleared while the node still lives.
    m_Updating = true;
    m_Value.Set(value);
    if (!self.IsAlive())
        return;
    m_Updating = false;
    // Active means there is something to scroll: the content has a size and is larger than the
    // viewport.
    m_Active.SetBool(c > 0.0f && v / c < 1.0f);
    if (!self.IsAlive())
        return;
    m_ScrollHandle.Pull();
    auto* handle = dynamic_cast<CTxLayout*>(m_ScrollHandle.GetTargetNode().As<CNode>());
    if (handle != nullptr && box != nullptr && !handle->IsDisabledGlobally() && NamedLayout(handle) != nullptr)
        if (CTx* track = handle->GetParentTx())
        {
            const F32X3 ts = track->ScaleGlobalProperty().Get();
            const float t = horizontal ? ts.x : ts.y;
            CLayout* handleLayout = ResolvedLayout(handle);
            if (handleLayout != nullptr && c != 0.0f)
            {
                // The handle takes the same share of the track as the viewport does of the
                // content. Viewport 200, content 800 and track 100 give a handle of 25. At
                // position -600 it sits at 600 x 100 / 800 = 75, and 75 + 25 just reaches the end
                // of the track. The size handlers may drop the layout, so it is checked before the
                // position is written.
                const CHandle handleLayoutHandle(handleLayout->GetHandle());
                F32X2 size = handleLayout->SizeProperty().Get();
                (horizontal ? size.x : size.y) = t * v / c;
                handleLayout->SizeProperty().Set(size);
                if (!self.IsAlive() || !handleLayoutHandle.IsAlive())
                    return;
                F32X2 position = handleLayout->PositionProperty().Get();
                (horizontal ? position.x : position.y) = e >= 0.0f ? 0.0f : -e * t / c;
                handleLayout->PositionProperty().Set(position);
                if (!self.IsAlive())
                    return;
            }
        }
    // The amount has been used up; left standing, it would be applied again in the next Update.
    m_Amount = 0.0f;
}

// Leaves in m_Amount the distance from the present position to the wanted fraction, replacing
// steps collected so far; Update then does the move and the clamping. Viewport 200, content 800,
// fraction 0.5 and position -100 give -600 x 0.5 + 100 = -200, which takes the content to -300.
// Update reports that as -300 / -600 = 0.5 again.
void CComponentScroll::ScrollTo(float fraction)
{
    m_ParentProperty.Pull();
    auto* content = dynamic_cast<CTx*>(m_ParentProperty.GetTargetNode().As<CNode>());
    if (content == nullptr)
        return;
    CTx* viewport = content->GetParentTx();
    if (viewport == nullptr)
        return;
    const bool horizontal = m_Scroll.GetIndex() == kScrollHorizontal;
    const F32X3 vs = viewport->ScaleGlobalProperty().Get();
    const F32X3 cs = content->ScaleGlobalProperty().Get();
    const float v = horizontal ? vs.x : vs.y;
    const float c = horizontal ? cs.x : cs.y;
    float current = 0.0f;
    if (auto* box = dynamic_cast<CTxLayout*>(content))
    {
        CLayout* layout = ResolvedLayout(box);
        if (layout == nullptr)
            return;
        const F32X2 position = layout->PositionProperty().Get();
        current = horizontal ? position.x : position.y;
    }
    m_Amount = (v - c) * fraction - current;
}

void CComponentScroll::OnPropertyChanged(CProperty* property)
{
    // A value set from outside is a scroll request; one set by Update is only a report. Neither
    // goes on to the base class.
    if (property == &m_Value)
    {
        if (!m_Updating)
            ScrollTo(m_Value.GetStored());
        return;
    }
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled &&
        m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
    {
        const CHandle self(GetHandle());
        ScrollTo(0.0f);
        if (!self.IsAlive())
            return;
    }
    CTxAttachedNode::OnPropertyChanged(property);
}

// ---- Component:Tooltip --------------------------------------------------------------------------

CComponentTooltip::CComponentTooltip(const char16_t* name)
    : CTxAttachedNode(name, kMessageTouched), m_Delay(u"Delay", 0.0f, FLT_MAX, 0.1f, kSavedFlags),
      m_Value(u"Value", false, PropertyFlagCopied)
{
    AddProperties({&m_Delay, &m_Value});
}

CComponentTooltip::~CComponentTooltip()
{
    RemovePropertiesDownTo(&m_Delay);
}

// The timer returns to zero, so the next hover waits the full delay again.
void CComponentTooltip::Hide()
{
    if (m_Timer == 0.0f)
        return;
    m_Timer = 0.0f;
    if (m_Value.Get())
        m_Value.SetBool(false);
}

namespace
{
// Carries the result out of ForEachLinkingNode, whose callback only gets a void pointer.
struct DragSearch
{
    CComponentDrag* found = nullptr;
};

void TakeFirstDrag(CNode* node, void* userData)
{
    auto* search = static_cast<DragSearch*>(userData);
    // The walk is not stopped after a match, so later drags are passed over here.
    if (search->found == nullptr)
        search->found = dynamic_cast<CComponentDrag*>(node);
}
} // namespace

// Counts the time the pointer has been on the parent box and raises `Value` once the delay is
// reached. Releasing the box's pick state or dragging the box hides the tooltip and starts the
// count anew.
void CComponentTooltip::Update()
{
    m_ParentProperty.Pull();
    CNode* parent = m_ParentProperty.GetTargetNode().As<CNode>();
    const CNodeType* type = parent != nullptr ? parent->GetNodeType() : nullptr;
    // The type name must match exactly, which is what the static_cast below relies on; a parent of
    // another type name gets no tooltip.
    if (type == nullptr || type->GetName().CompareText(u"Tx:Layout") != 0)
        return;
    auto* box = static_cast<CTxLayout*>(parent);
    // A drag component hangs on the box by its own parent reference, so it is found among the
    // nodes that link to the box. Only the first one found is asked whether it is dragging.
    DragSearch search;
    const CNodeType* dragType = FindNodeType(CName(u"Component:Drag")).As<CNodeType>();
    if (dragType != nullptr)
        box->ForEachLinkingNode(dragType, TakeFirstDrag, &search);
    if (search.found != nullptr && !search.found->IsDisabledGlobally() &&
        search.found->DragStateProperty().GetIndex() == kDragging)
    {
        Hide();
        return;
    }
    if (box->PickStateProperty().GetIndex() == kPickStateReleased)
    {
        Hide();
        return;
    }
    const float delay = m_Delay.Get();
    // An exact comparison works because the timer is set to the delay itself once it is full. With
    // a delay of 0.1 and frames of 0.04, it runs 0.04, 0.08, 0.12 and is then put back to 0.1.
    const bool wasFull = m_Timer == delay;
    m_Timer += GetFrameDelta();
    if (m_Timer >= delay)
    {
        const uint32_t state = GetStateGlobalIndex();
        // An enabled component raises the value whenever the timer is full and the value is still
        // off. A paused one does so only in the update in which the timer fills up.
        if ((state == kStateEnabled || (state == kStatePaused && !wasFull)) && !m_Value.Get())
        {
            const CHandle self(GetHandle());
            m_Value.SetBool(true);
            if (!self.IsAlive())
                return;
        }
        m_Timer = delay;
    }
}

void CComponentTooltip::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Value)
    {
        Touch();
        return;
    }
    // Disabling takes a visible tooltip down at once, without waiting for an update. The base
    // class hears of the state change only if the node outlives that.
    if (property == &m_StateGlobalProperty && m_StateGlobalProperty.GetStoredIndex() == kStateDisabled &&
        m_Value.GetStored() != 0)
    {
        const CHandle self(GetHandle());
        m_Value.SetBool(false);
        if (!self.IsAlive())
            return;
    }
    CTxAttachedNode::OnPropertyChanged(property);
}

void UpdateComponentScrollNode(CNode* node)
{
    if (auto* scroll = PassNodeAs<CComponentScroll>(node))
        scroll->Update();
}

void UpdateComponentTooltipNode(CNode* node)
{
    if (auto* tooltip = PassNodeAs<CComponentTooltip>(node))
        tooltip->Update();
}
