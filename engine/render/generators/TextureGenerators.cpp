#include "engine/render/generators/TextureGenerators.h"

#include "engine/core/Frame.h"
#include "engine/core/TypePasses.h"

#include <algorithm>
#include <cfloat>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CWaveTexture2::CWaveTexture2(const char16_t* name)
    : CTexture2(name), m_FramesPerSecond(u"FramesPerSecond", 0.0f, FLT_MAX, 30.0f, kSavedFlags)
{
    AddProperty(&m_FramesPerSecond);
}

CWaveTexture2::~CWaveTexture2()
{
    RemovePropertiesDownTo(&m_FramesPerSecond);
}

void CWaveTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FramesPerSecond)
    {
        // std::clamp with a NaN rate would pass it through; a NaN rate counts as the slowest.
        float rate = m_FramesPerSecond.GetStored();
        rate = rate >= 1.0f ? std::min(rate, 60.0f) : 1.0f;
        m_FramePeriod = 1.0 / static_cast<double>(rate);
        return;
    }
    CTexture2::OnPropertyChanged(property);
}

void CWaveTexture2::Step(double frameDelta)
{
    m_AccumulatedTime += frameDelta;
    if (m_AccumulatedTime >= m_FramePeriod)
    {
        Render();
        m_AccumulatedTime -= m_FramePeriod;
    }
}

void UpdateWaveTexture2Node(CNode* node)
{
    if (CWaveTexture2* wave = PassNodeAs<CWaveTexture2>(node))
        wave->Step(GetFrameDeltaF64());
}

void RenderNoiseTexture2Node(CNode* node)
{
    if (CNoiseTexture2* noise = PassNodeAs<CNoiseTexture2>(node))
        noise->Render();
}
