#include "engine/nodes/spatial/Wind.h"

#include "engine/core/NodePath.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/TxMath.h"

#include <array>
#include <cfloat>

namespace
{
constexpr uint32_t kWindSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Through Source a blend hears of local matrix changes and of state changes; the transform base
// acts only on what comes through Parent.
constexpr uint32_t kSourceMessages = kMessageTxLocalDirty | kMessageStateGlobal;

// Shared by every blend node and reused each frame, so the step allocates nothing. The handles are
// released after each update so that no node is kept alive from one frame to the next.
struct SBlendInputs
{
    std::array<float, CTxBlend::kMaxInputs> weights{};
    std::array<CHandle, CTxBlend::kMaxInputs> nodes;
};

SBlendInputs& GetBlendInputs()
{
    static SBlendInputs inputs;
    return inputs;
}

F32X3 Mix(const F32X3& from, const F32X3& to, float t)
{
    return {to.x * t + from.x * (1.0f - t), to.y * t + from.y * (1.0f - t), to.z * t + from.z * (1.0f - t)};
}
} // namespace

// ---- Wind ---------------------------------------------------------------------------------------

CWind::CWind(const char16_t* name)
    : CTxAttachedNode(name, 0), m_TimeProperty(this),
      m_AmplitudeProperty(u"Amplitude", -FLT_MAX, FLT_MAX, 0.0f, kWindSavedFlags),
      m_FrequencyProperty(u"Frequency", -FLT_MAX, FLT_MAX, 0.0f, kWindSavedFlags)
{
    AddProperties({&m_TimeProperty, &m_AmplitudeProperty, &m_FrequencyProperty});
}

CWind::~CWind()
{
    RemovePropertiesDownTo(&m_TimeProperty);
}

void CWind::Update()
{
    m_Amplitude = m_AmplitudeProperty.GetStored();
    m_Frequency = m_FrequencyProperty.GetStored();
    m_TimeProperty.Pull();
    if (const CTime* time = dynamic_cast<const CTime*>(m_TimeProperty.GetTargetNode().As<CNode>()))
        m_Time = time->GetTotalF32();
    m_ParentProperty.Pull();
    if (CTx* parent = dynamic_cast<CTx*>(m_ParentProperty.GetTargetNode().As<CNode>()))
    {
        const F32X4X4& global = parent->TxGlobalProperty().Get();
        m_Direction = F32X3{global.m[8], global.m[9], global.m[10]};
    }
}

// ---- Tx:Blend -----------------------------------------------------------------------------------

CTxBlend::CTxBlend(const char16_t* name)
    : CTx(name), m_SourceProperty(u"Source", nullptr, 0, u"Tx", kWindSavedFlags, kSourceMessages),
      m_WeightProperty(u"Weight", kWindSavedFlags)
{
    AddProperties({&m_SourceProperty, &m_WeightProperty});
}

CTxBlend::~CTxBlend()
{
    RemovePropertiesDownTo(&m_SourceProperty);
}

uint32_t CTxBlend::CollectInputs()
{
    SBlendInputs& inputs = GetBlendInputs();
    const CName& name = GetNameKey();
    uint32_t count = 0;
    CTx* level = this;
    for (uint32_t depth = 0; level != nullptr && depth < kMaxWalkDepth; ++depth, level = level->GetParentTx())
    {
        CTxBlend* blend = dynamic_cast<CTxBlend*>(level);
        if (blend == nullptr)
            continue;
        blend->m_SourceProperty.Pull();
        const std::vector<CPropertyLink>& sources = blend->m_SourceProperty.GetLinks();
        const std::vector<float>& weights = blend->m_WeightProperty.Get();
        if (sources.empty() || weights.size() != sources.size())
            continue;
        // Last entry first: an entry of weight 1 or more ends the collection and becomes the base.
        for (size_t i = sources.size(); i-- > 0;)
        {
            const float weight = weights[i];
            if (!(weight > 0.0f))
                continue;
            CNode* source = sources[i].GetTargetNode().As<CNode>();
            if (source == nullptr)
                continue;
            CNode* input = source->GetNameKey() == name ? source : FindDescendant(source, name, false).As<CNode>();
            if (input == nullptr)
                continue;
            inputs.weights[count] = weight;
            inputs.nodes[count] = input->GetHandle();
            ++count;
            if (weight >= 1.0f || count == kMaxInputs)
                return count;
        }
    }
    return count;
}

void CTxBlend::Update()
{
    if (GetStateGlobalIndex() == kStatePaused)
        return;
    const CHandle self(GetHandle());
    const uint32_t count = CollectInputs();
    SBlendInputs& inputs = GetBlendInputs();

    F32X3 position = m_PositionProperty.Get();
    F32X3 scale = m_ScaleProperty.Get();
    F32X4 quaternion = m_QuaternionProperty.Get();
    // The last input collected is the base; each one collected before it is mixed over the result,
    // so this blend's own sources, collected first, are mixed last and weigh most.
    for (uint32_t j = count; j-- > 0;)
    {
        CTx* input = dynamic_cast<CTx*>(inputs.nodes[j].As<CNode>());
        if (input == nullptr || input->GetStateGlobalIndex() == kStateDisabled)
            continue;
        if (j == count - 1)
        {
            quaternion = input->QuaternionProperty().Get();
            position = input->PositionProperty().Get();
            scale = input->ScaleProperty().Get();
            continue;
        }
        const float t = inputs.weights[j];
        SlerpQuaternion(quaternion, quaternion, input->QuaternionProperty().Get(), t);
        position = Mix(position, input->PositionProperty().Get(), t);
        scale = Mix(scale, input->ScaleProperty().Get(), t);
    }
    for (uint32_t j = 0; j < count; ++j)
        inputs.nodes[j].Release();

    if (!self.IsAlive())
        return;
    m_PositionProperty.GetStored() = position;
    m_ScaleProperty.GetStored() = scale;
    m_QuaternionProperty.GetStored() = quaternion;
    m_PositionProperty.NotifyChanged();
    m_ScaleProperty.NotifyChanged();
    m_QuaternionProperty.NotifyChanged();
}
