#include "game/sim/behavior/Wander.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The capacity of each of the five kinds.
constexpr uint32_t kWalkAboutCountLimit = 512;
} // namespace

uint32_t WanderSpiralCount(float distance)
{
    if (!(distance > 0.5f))
        return 1;
    // Far beyond any map: the spiral of the largest map side is the most any search walks.
    const float side = std::min(std::round(2.0f * distance), 8192.0f);
    return static_cast<uint32_t>(side) * static_cast<uint32_t>(side);
}

// ---- The shared base ----------------------------------------------------------------------------

CBehaviorWalkAbout::CBehaviorWalkAbout(const char16_t* name, uint32_t defaultCountLimit)
    : CBehavior(name, defaultCountLimit)
{}

bool CBehaviorWalkAbout::ReadRecords(CStreamReader& reader, std::vector<PlacementRecord>& records, uint32_t limit)
{
    uint32_t count = 0;
    if (!ReadFormCount(reader, count, limit, sizeof(PlacementRecord)))
        return false;
    records.assign(limit, PlacementRecord{});
    return count == 0 || ReadStreamBytes(reader, records.data(), size_t(count) * sizeof(PlacementRecord));
}

bool CBehaviorWalkAbout::WriteRecords(CStreamWriter& writer, const std::vector<PlacementRecord>& records)
{
    return WriteStreamU32(writer, static_cast<uint32_t>(records.size())) &&
           (records.empty() || WriteStreamBytes(writer, records.data(), records.size() * sizeof(PlacementRecord)));
}

void CBehaviorWalkAbout::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_Destinations.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        m_Destinations.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecords(*writer, m_Destinations);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (!ReadRecords(*reader, m_Destinations, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved destinations are damaged", GetPathText().c_str());
            m_Destinations.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
    }
}

bool CBehaviorWalkAbout::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

PlacementRecord CBehaviorWalkAbout::GetDestination(uint16_t id) const
{
    return id < m_Destinations.size() ? m_Destinations[id] : PlacementRecord{};
}

void CBehaviorWalkAbout::SetDestination(uint16_t id, const PlacementRecord& destination)
{
    if (id < m_Destinations.size())
        m_Destinations[id] = destination;
}

// ---- Follow -------------------------------------------------------------------------------------

CEntityBehaviorFollow::CEntityBehaviorFollow(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorFollow::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_LeaderPoints.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        m_LeaderPoints.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecords(*writer, m_LeaderPoints);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (!ReadRecords(*reader, m_LeaderPoints, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved leader points are damaged", GetPathText().c_str());
            m_LeaderPoints.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
    }
}

bool CEntityBehaviorFollow::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageLoaded)
        SetStepState(id, kBehaviorStepTodo);
    else if (code == kInstanceMessageTakeOver)
        SetDestination(id, PlacementRecord{});
    return CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorFollow::SetRequest(uint32_t target, uint32_t speedClass, uint32_t mode, float nearDistance,
                                       float farDistance)
{
    m_Request = CFollowRequest{target, speedClass, mode, nearDistance, farDistance};
}

uint32_t CEntityBehaviorFollow::GetTarget(uint16_t, uint32_t& single)
{
    single = 1;
    return m_Request.target;
}

PlacementRecord CEntityBehaviorFollow::GetLeaderPoint(uint16_t id) const
{
    return id < m_LeaderPoints.size() ? m_LeaderPoints[id] : PlacementRecord{};
}

BehaviorStatus CEntityBehaviorFollow::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

// ---- Meet ---------------------------------------------------------------------------------------

CEntityBehaviorMeet::CEntityBehaviorMeet(const char16_t* name)
    : CBehaviorWalkAbout(name, kWalkAboutCountLimit), m_Visited(this)
{}

void CEntityBehaviorMeet::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    m_Visited.OnEvent(code, payload);
}

bool CEntityBehaviorMeet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const bool answer = CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
    m_Visited.OnInstanceMessage(id, code, argument);
    return answer;
}

uint32_t CEntityBehaviorMeet::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return m_Visited.Get(id);
}

BehaviorStatus CEntityBehaviorMeet::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorMeet::ChooseCompany(uint16_t, CEntity&, uint16_t, CComponentLocationMove&)
{
    return false;
}

// ---- Wander -------------------------------------------------------------------------------------

CEntityBehaviorWander::CEntityBehaviorWander(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorWander::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_SpeedClasses.assign(limit, 0);
    else if (code == kGameMessageClear)
        m_SpeedClasses.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector8(*writer, m_SpeedClasses);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_SpeedClasses.assign(limit, 0);
        if (!ReadCompressedVector8(*reader, m_SpeedClasses, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved speed classes are damaged", GetPathText().c_str());
            m_SpeedClasses.assign(limit, 0);
            ReportSavedGameReadFailure();
        }
        m_SpeedClasses.resize(limit, 0);
    }
}

BehaviorStatus CEntityBehaviorWander::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorWander::ChooseDestination(uint16_t, CEntity&, uint16_t, CComponentLocationMove&, float)
{
    return false;
}

// ---- MoveAround ---------------------------------------------------------------------------------

CEntityBehaviorMoveAround::CEntityBehaviorMoveAround(const char16_t* name)
    : CBehaviorWalkAbout(name, kWalkAboutCountLimit)
{}

void CEntityBehaviorMoveAround::SetRequest(const CMoveAroundRequest& request)
{
    m_Request = request;
    if (!(m_Request.innerDistance <= m_Request.outerDistance))
        m_Request.innerDistance = m_Request.outerDistance;
}

BehaviorStatus CEntityBehaviorMoveAround::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

// ---- Flee ---------------------------------------------------------------------------------------

CEntityBehaviorFlee::CEntityBehaviorFlee(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorFlee::SetRequest(float innerDistance, float outerDistance)
{
    m_Inner = innerDistance;
    m_Outer = outerDistance;
}

BehaviorStatus CEntityBehaviorFlee::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
