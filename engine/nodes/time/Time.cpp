#include "engine/nodes/time/Time.h"

#include "engine/core/Frame.h"

#include <algorithm>
#include <cfloat>

namespace
{
FrameDeltaSource g_FrameDeltaSource = nullptr;

double ReadFrameDelta()
{
    if (g_FrameDeltaSource != nullptr)
        return g_FrameDeltaSource();
    return GetFrameDeltaF64();
}

constexpr uint32_t kScaleFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

void SetTimeFrameDeltaSource(FrameDeltaSource source)
{
    g_FrameDeltaSource = source;
}

CTime::CTime(const char16_t* name) : CNode(name), m_ScaleProperty(u"Scale", 0.0f, FLT_MAX, 1.0f, kScaleFlags)
{
    MakeStepFields<CStep>().state = m_StateGlobalProperty.GetStoredIndex();
    AddProperty(&m_ScaleProperty);
}

CTime::~CTime()
{
    RemovePropertiesDownTo(&m_ScaleProperty);
}

void CTime::Update()
{
    Step(ReadFrameDelta());
}

void CTime::Step(double frameDelta)
{
    CStep& step = Fields();
    if (step.state == kStateEnabled)
    {
        // The clamp applies to real time, before the scale: a fast time base may still advance
        // several seconds in one frame, but a stall never counts for more than one second.
        // std::min with the delta first keeps a NaN delta from passing the clamp.
        const double d = std::min(kMaxFrameDelta, frameDelta) * static_cast<double>(step.scale);
        step.delta = d;
        step.total += d;
        Touch();
        return;
    }
    // Paused (the pass never walks Disabled nodes): one touch tells the readers that the delta
    // went to 0; further paused frames stay silent. A delta too small for single precision
    // reads as 0 already, and stays.
    if (GetDeltaF32() != 0.0f)
    {
        step.delta = 0.0;
        Touch();
    }
}

void CTime::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ScaleProperty)
    {
        Fields().scale = m_ScaleProperty.GetStored();
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        CStep& step = Fields();
        step.state = m_StateGlobalProperty.GetStoredIndex();
        // The pass skips Disabled nodes, so the delta must not linger for readers that still look.
        if (step.state == kStateDisabled)
            step.delta = 0.0;
    }
    CNode::OnPropertyChanged(property);
}

CNode* CreateTimeNode(const char16_t* name)
{
    return new CTime(name);
}
