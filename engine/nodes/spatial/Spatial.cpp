#include "engine/nodes/spatial/Spatial.h"

#include <cfloat>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CTxArray::CTxArray(const char16_t* name) : CTx(name) {}

void CTxArray::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

CTxTracker::CTxTracker(const char16_t* name) : CTx(name) {}
void CTxTracker::Update() {}

CTxBlend::CTxBlend(const char16_t* name) : CTx(name) {}
void CTxBlend::Update() {}

CColor::CColor(const char16_t* name) : CNode(name) {}

// The velocity follows the parent's transform changes and touches.
CComponentVelocity::CComponentVelocity(const char16_t* name)
    : CTxAttachedNode(name, kMessageTransform | kMessageTouched)
{
}
void CComponentVelocity::Update() {}

CComponentProjection::CComponentProjection(const char16_t* name)
    : CTxAttachedNode(name, 0), m_ProjectionXYProperty(u"ProjectionXY", -FLT_MAX, FLT_MAX, F32X2{0, 0}, PropertyFlagCopied),
      m_ProjectionZProperty(u"ProjectionZ", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperty(&m_ProjectionXYProperty);
    AddProperty(&m_ProjectionZProperty);
}

CComponentProjection::~CComponentProjection()
{
    RemoveProperty(&m_ProjectionZProperty);
    RemoveProperty(&m_ProjectionXYProperty);
}

void CComponentProjection::MarkDirty()
{
    m_ProjectionXYProperty.SetDirty(true);
    m_ProjectionZProperty.SetDirty(true);
}

void CComponentProjection::PullProperty(CProperty* property)
{
    if (property == &m_ProjectionXYProperty || property == &m_ProjectionZProperty)
    {
        // Announced under the pull, which only clears the dirty flag.
        property->NotifyChanged();
        return;
    }
    CTxAttachedNode::PullProperty(property);
}

CHeightmapTx::CHeightmapTx(const char16_t* name) : CTxAttachedNode(name, kMessageTransform) {}
CSpaceMove::CSpaceMove(const char16_t* name) : CTxAttachedNode(name, 0) {}
CPolarTx::CPolarTx(const char16_t* name) : CTxAttachedNode(name, 0) {}

CDockTx::CDockTx(const char16_t* name) : CNode(name) {}
void CDockTx::Update() {}

CRange::CRange(const char16_t* name) : CNode(name) {}

CNearest::CNearest(const char16_t* name) : CTxAttachedNode(name, 0) {}
void CNearest::Update() {}

CNearestTx::CNearestTx(const char16_t* name) : CTxAttachedNode(name, 0) {}
void CNearestTx::Update() {}

CFlock::CFlock(const char16_t* name) : CNode(name), m_TimeProperty(this)
{
    AddProperty(&m_TimeProperty);
}
CFlock::~CFlock() = default;
void CFlock::Update() {}

CFlockMember::CFlockMember(const char16_t* name) : CTxAttachedNode(name, 0) {}

CFlockAgent::CFlockAgent(const char16_t* name) : CFlockMember(name) {}

void CFlockAgent::DrawDebugFor(const CHandle&, const CHandle&, float)
{
    if (!m_DebugProperty.Get())
        return;
    // The agent's steering lines are drawn with the render device's debug lines once they exist.
}

CFlockTarget::CFlockTarget(const char16_t* name) : CFlockMember(name) {}

CWind::CWind(const char16_t* name)
    : CTxAttachedNode(name, 0), m_AmplitudeProperty(u"Amplitude", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_FrequencyProperty(u"Frequency", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags), m_TimeProperty(this)
{
    AddProperty(&m_AmplitudeProperty);
    AddProperty(&m_FrequencyProperty);
    AddProperty(&m_TimeProperty);
}

CWind::~CWind()
{
    RemoveProperty(&m_FrequencyProperty);
    RemoveProperty(&m_AmplitudeProperty);
}

CSkyBody::CSkyBody(const char16_t* name) : CNode(name) {}
COrbit::COrbit(const char16_t* name) : CNode(name) {}
