#include "game/sim/service/Production.h"

#include "game/sim/service/Storage.h"
#include "game/sim/world/Global.h"

#include <cfloat>

namespace
{
constexpr uint32_t kProductionFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMonthsInYear = 12;

const char16_t* const kProductionMonths[] = {u"January", u"February", u"March",     u"April",   u"May",
                                             u"June",    u"July",     u"August",    u"September", u"October",
                                             u"November", u"December", nullptr};
} // namespace

float GetDifficultyOutputFactor(uint32_t difficulty)
{
    // Sandbox (3) plays with the beginner's plenty.
    const uint32_t level = difficulty == 3 ? 0 : difficulty;
    return 1.25f - 0.25f * static_cast<float>(level);
}

CComponentProduction::CComponentProduction()
    : CComponent(u"Production", kComponentKindProduction),
      m_Start(u"ProductionStart", 0, kProductionMonths, kProductionFlags),
      m_Duration(u"ProductionDuration", 0, 12, 0, kProductionFlags), m_Visitor(*this)
{
    AddComponentProperties({&m_Start, &m_Duration});
}

CComponentProduction::~CComponentProduction()
{
    ReleaseProperties({&m_Start, &m_Duration});
}

void CComponentProduction::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_Start, &m_Duration});
    CComponent::SetOwner(node);
    JoinOwnerWith({&m_Start, &m_Duration});
}

void CComponentProduction::OnEvent(uint32_t code, void* payload)
{
    CComponent::OnEvent(code, payload);
}

bool CComponentProduction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CComponent::OnInstanceMessage(id, code, argument, second);
    return true;
}

bool CComponentProduction::IsMonthInSeason(uint32_t month)
{
    const uint32_t duration = m_Duration.Get();
    if (duration == 0)
        return false;
    if (duration >= kMonthsInYear)
        return true;
    const uint32_t start = static_cast<uint32_t>(m_Start.GetIndex()) % kMonthsInYear;
    // The months after the start, counted around the year.
    return (month % kMonthsInYear + kMonthsInYear - start) % kMonthsInYear < duration;
}

bool CComponentProduction::IsInSeason()
{
    CEntityGlobal* global = GetEntityGlobal();
    return IsMonthInSeason(global != nullptr ? global->GetMonth() : 0);
}

CComponentStock* CComponentProduction::GetStock() const
{
    return FindStorage(GetOwnerEntity());
}

void CComponentProduction::ProduceDaily(uint16_t)
{
}

void CComponentProduction::FillInitially(uint16_t)
{
}
