#include "engine/nodes/logic/Goto.h"

#include "engine/core/Convert.h"
#include "engine/core/Frame.h"
#include "engine/nodes/time/Time.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t kGotoSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Hands the value on to the children's `Cursor`. A copy of the child list: a child's reaction
/// may add, remove or reorder children.
void PushToChildCursors(CNode& node, CProperty& value)
{
    if (node.GetChildren().empty())
        return;
    const std::vector<CHandle> children = node.GetChildren();
    value.PushToNodes(children, u"Cursor");
}

bool OnCooldownEvaluate(CEventPayload*, void* userData)
{
    // The event property unregisters its handler with the node, so a named node is alive.
    if (userData == nullptr)
        return false;
    CF32Cooldown* cooldown = static_cast<CF32Cooldown*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
    const CHandle keep(cooldown->GetHandle());
    if (!keep.IsAlive())
        return false;
    cooldown->Evaluate();
    return true;
}
} // namespace

// ---- CF32Goto -----------------------------------------------------------------------------------

CF32Goto::CF32Goto(const char16_t* name)
    : CF32(name), m_TimeProperty(this), m_TargetProperty(u"Target", -FLT_MAX, FLT_MAX, 0.0f, kGotoSavedFlags),
      m_VelocityProperty(u"Velocity", 0.0f, FLT_MAX, 1.0f, kGotoSavedFlags)
{
    // The value is where the motion has got to: it is copied with the node but neither saved nor
    // pushed into from outside.
    m_ValueProperty.SetFlags(PropertyFlagCopied);
    AddProperties({&m_TimeProperty, &m_TargetProperty, &m_VelocityProperty});
}

CF32Goto::~CF32Goto()
{
    RemovePropertiesDownTo(&m_TimeProperty);
}

void CF32Goto::Update()
{
    // A paused node stays where it is; the pass never calls Disabled ones.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    float value = m_ValueProperty.Get();
    const float target = m_TargetProperty.Get();
    if (target == value || std::isnan(target) || std::isnan(value))
        return;
    m_TimeProperty.Pull();
    const CTime* time = dynamic_cast<const CTime*>(m_TimeProperty.GetTargetNode().As<CNode>());
    if (time == nullptr)
        return;
    const float delta = time->GetDeltaF32();
    if (delta == 0.0f || std::isnan(delta))
        return;
    const float distance = target - value;
    if (std::fabs(distance) < kArrivedDistance)
        return;
    // A negative or NaN speed (from a node file or a link) would drive the value away from the
    // target for ever, or make it NaN; such a node does not move.
    const float velocity = m_VelocityProperty.Get();
    if (!(velocity > 0.0f))
        return;
    const float step = delta * velocity;
    value = distance > 0.0f ? std::min(value + step, target) : std::max(value - step, target);
    // Written directly: the range of `Value` does not apply to the motion.
    m_ValueProperty.ClearFlags(PropertyFlagDirty);
    m_ValueProperty.GetStored() = value;
    m_ValueProperty.NotifyChanged();
}

void CF32Goto::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ValueProperty)
    {
        PushToChildCursors(*this, m_ValueProperty);
        return;
    }
    CF32::OnPropertyChanged(property);
}

// ---- CF32Cooldown -------------------------------------------------------------------------------

CF32Cooldown::CF32Cooldown(const char16_t* name)
    : CF32(name), m_RangeProperty(u"Range", -FLT_MAX, FLT_MAX, F32X2{0.0f, 1.0f}, kGotoSavedFlags),
      m_DecreaseProperty(u"Decrease", 0.0f, FLT_MAX, 1.0f, kGotoSavedFlags),
      m_IncreaseProperty(u"Increase", -FLT_MAX, FLT_MAX, 1.0f, kGotoSavedFlags),
      m_ValueRawProperty(u"ValueRaw", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_EvaluateProperty(u"Evaluate", u"Evaluate", &OnCooldownEvaluate)
{
    // `Value` is computed from the raw value; it is copied with the node but not saved.
    m_ValueProperty.SetFlags(PropertyFlagCopied);
    AddProperties(
        {&m_RangeProperty, &m_DecreaseProperty, &m_IncreaseProperty, &m_ValueRawProperty, &m_EvaluateProperty});
}

CF32Cooldown::~CF32Cooldown()
{
    RemovePropertiesDownTo(&m_RangeProperty);
}

void CF32Cooldown::SetRaw(float raw)
{
    // A NaN from a node file's numbers (a NaN `Decrease` or `Increase`) would stick in the raw
    // value for good; such a step is dropped.
    if (std::isnan(raw))
        return;
    const F32X2& range = m_RangeProperty.Get();
    m_Raw = std::min(std::max(raw, range.x), range.y);
    const CHandle self(GetHandle());
    m_ValueRawProperty.SetDirty(true);
    if (!self.IsAlive())
        return;
    m_ValueProperty.SetDirty(true);
}

void CF32Cooldown::Update()
{
    Step(static_cast<float>(GetFrameDeltaF64()));
}

void CF32Cooldown::Step(float frameDelta)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    SetRaw(m_Raw - frameDelta * m_DecreaseProperty.Get());
}

void CF32Cooldown::Evaluate()
{
    if (GetStateGlobalIndex() == kStateDisabled)
        return;
    SetRaw(m_Raw + m_IncreaseProperty.Get());
}

void CF32Cooldown::PullProperty(CProperty* property)
{
    // Stored while being pulled, so the change handling below does not take them for writes from
    // outside.
    if (property == &m_ValueRawProperty)
    {
        m_ValueRawProperty.Set(m_Raw);
        return;
    }
    if (property == &m_ValueProperty)
    {
        // A range of no width would divide by zero, and the infinity or NaN would travel on
        // through links and cursors; such a cooldown reads 0.
        const F32X2& range = m_RangeProperty.Get();
        const float width = range.y - range.x;
        m_ValueProperty.Set(width != 0.0f ? m_Raw / width : 0.0f);
        PushToChildCursors(*this, m_ValueProperty);
        return;
    }
    CF32::PullProperty(property);
}

void CF32Cooldown::OnPropertyChanged(CProperty* property)
{
    if (property == &m_RangeProperty)
    {
        SetRaw(m_Raw);
        return;
    }
    if (property == &m_ValueProperty)
    {
        // Taken as the raw value as it stands, not scaled by the range width.
        m_Raw = m_ValueProperty.GetStored();
        return;
    }
    CF32::OnPropertyChanged(property);
}

// ---- CFunctionOutput ----------------------------------------------------------------------------

CFunctionOutput::CFunctionOutput(const char16_t* name)
    : CNode(name), m_OutputProperty(u"Output", u"", u"Property", kGotoSavedFlags, 0u)
{
    AddProperty(&m_OutputProperty);
}

CFunctionOutput::~CFunctionOutput()
{
    RemovePropertiesDownTo(&m_OutputProperty);
}

// ---- CFunctionSwizzle ---------------------------------------------------------------------------

CFunctionSwizzle::CFunctionSwizzle(const char16_t* name)
    : CFunctionOutput(name), m_InputProperty(u"Input", u"", u"Property", kGotoSavedFlags, kMessagePropertyChanged),
      m_ChannelProperty(u"Channel", -1, 2, S32X3{0, 1, 2}, kGotoSavedFlags)
{
    AddProperties({&m_InputProperty, &m_ChannelProperty});
}

CFunctionSwizzle::~CFunctionSwizzle()
{
    RemovePropertiesDownTo(&m_InputProperty);
}

void CFunctionSwizzle::Evaluate()
{
    if (m_Evaluating)
        return;
    CPropertyLink& inputLink = m_InputProperty.GetLink();
    CPropertyLink& outputLink = m_OutputProperty.GetLink();
    const void* input = inputLink.GetValuePointer();
    void* output = outputLink.GetValuePointer();
    if (input == nullptr || output == nullptr)
        return;
    // Missing conversions leave zeros.
    F32X3 in{0.0f, 0.0f, 0.0f};
    F32X3 out{0.0f, 0.0f, 0.0f};
    ConvertValue(&in, ValueTypeF32X3, input, inputLink.GetPartType());
    ConvertValue(&out, ValueTypeF32X3, output, outputLink.GetPartType());
    const float inComponents[3] = {in.x, in.y, in.z};
    float* outComponents[3] = {&out.x, &out.y, &out.z};
    const S32X3& channel = m_ChannelProperty.Get();
    const int32_t channels[3] = {channel.x, channel.y, channel.z};
    for (int k = 0; k < 3; ++k)
    {
        // Only 0, 1 and 2 name an input component; anything else keeps the output's own.
        if (channels[k] >= 0 && channels[k] <= 2)
            *outComponents[k] = inComponents[channels[k]];
    }

    // The output's notification may come back here through the input; the node is held and the
    // guard cleared even when a listener destroys it.
    const CHandle self(GetHandle());
    CHandle targetProperty(outputLink.GetTargetProperty());
    CProperty* target = targetProperty.As<CProperty>();
    if (target != nullptr)
        target->ClearFlags(PropertyFlagDirty);
    ConvertValue(output, outputLink.GetPartType(), &out, ValueTypeF32X3);
    if (target == nullptr)
        return;
    m_Evaluating = true;
    target->NotifyChanged();
    if (self.IsAlive())
        m_Evaluating = false;
}

void CFunctionSwizzle::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_InputProperty)
    {
        if (message == kMessagePropertyChanged)
            Evaluate();
        return;
    }
    CFunctionOutput::HandleMessage(message, sender, link);
}

void CFunctionSwizzle::OnPropertyChanged(CProperty* property)
{
    if (property == &m_InputProperty || property == &m_ChannelProperty || property == &m_OutputProperty)
    {
        Evaluate();
        return;
    }
    CFunctionOutput::OnPropertyChanged(property);
}

// ---- CFunctionSeed ------------------------------------------------------------------------------

CFunctionSeed::CFunctionSeed(const char16_t* name) : CFunctionOutput(name) {}

uint32_t CFunctionSeed::HashClock(uint32_t t)
{
    // Robert Jenkins' 32-bit integer hash without its first step.
    uint32_t h = (t ^ 0xc761c23cu) ^ (t >> 19);
    h = (h + 0x165667b1u) + (h << 5);
    h = (h + 0xd3a2646cu) ^ (h << 9);
    h = (h + 0xfd7046c5u) + (h << 3);
    h = (h ^ 0xb55a4f09u) ^ (h >> 16);
    return h;
}

void CFunctionSeed::Generate()
{
    CPropertyLink& outputLink = m_OutputProperty.GetLink();
    void* output = outputLink.GetValuePointer();
    if (output == nullptr)
        return;
    const uint32_t seed = HashClock(static_cast<uint32_t>(GetMonotonicMicroseconds()));
    CHandle targetProperty(outputLink.GetTargetProperty());
    CProperty* target = targetProperty.As<CProperty>();
    if (target != nullptr)
        target->ClearFlags(PropertyFlagDirty);
    ConvertValue(output, outputLink.GetPartType(), &seed, ValueTypeU32);
    if (target != nullptr)
        target->NotifyChanged();
}

void CFunctionSeed::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        if (GetPreviousStateGlobal() == kStateDisabled && m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
        {
            const CHandle self(GetHandle());
            Generate();
            if (!self.IsAlive())
                return;
        }
        CFunctionOutput::OnPropertyChanged(property);
        return;
    }
    if (property == &m_OutputProperty)
    {
        if (GetStateGlobalIndex() != kStateDisabled)
            Generate();
        return;
    }
    CFunctionOutput::OnPropertyChanged(property);
}
