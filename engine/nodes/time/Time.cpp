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

CTime::CTime(const char16_t* name)
    : CNode(name), m_StepState(m_StateGlobalProperty.GetStoredIndex()),
      m_ScaleProperty(u"Scale", 0.0f, FLT_MAX, 1.0f, kScaleFlags)
{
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
    if (m_StepState == kStateEnabled)
    {
        // The clamp applies to real time, before the scale: a fast time base may still advance
        // several seconds in one frame, but a stall never counts for more than one second.
        // std::min with the delta first keeps a NaN delta from passing the clamp.
        const double d = std::min(kMaxFrameDelta, frameDelta) * m_Scale;
        m_Delta = d;
        m_Total += d;
        m_DeltaF32 = static_cast<float>(d);
        m_TotalF32 = static_cast<float>(m_Total);
        Touch();
        return;
    }
    // Paused (the pass never walks Disabled nodes): one touch tells the readers that the delta
    // went to 0; further paused frames stay silent.
    if (m_DeltaF32 != 0.0f)
    {
        m_Delta = 0.0;
        m_DeltaF32 = 0.0f;
        Touch();
    }
}

void CTime::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ScaleProperty)
    {
        m_Scale = static_cast<double>(m_ScaleProperty.GetStored());
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        m_StepState = m_StateGlobalProperty.GetStoredIndex();
        // The pass skips Disabled nodes, so the delta must not linger for readers that still look.
        if (m_StepState == kStateDisabled)
        {
            m_Delta = 0.0;
            m_DeltaF32 = 0.0f;
        }
    }
    CNode::OnPropertyChanged(property);
}

CNode* CreateTimeNode(const char16_t* name)
{
    return new CTime(name);
}
