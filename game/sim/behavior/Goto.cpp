#include "game/sim/behavior/Goto.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/PathFinder.h"

#include <cstdio>

namespace
{
/// The rows of a per-instance vector, sized with the entity.
template <class T>
void SizeGotoRows(uint32_t code, std::vector<T>& values, uint32_t limit, const T& fill)
{
    if (code == kGameMessageCreate)
        values.assign(limit, fill);
    else if (code == kGameMessageClear)
        values.clear();
}

/// The longest path a save may hold for one walker: a search never writes more nodes than its
/// finder holds.
constexpr uint32_t kGotoMaxSavedPathPoints = 1u << 21;

const std::vector<CPathPoint> g_GotoNoPath;
} // namespace

CEntityBehaviorGoto::CEntityBehaviorGoto(const char16_t* name) : CBehavior(name, kGotoCountLimit) {}

CEntityBehaviorGoto::~CEntityBehaviorGoto() = default;

void CEntityBehaviorGoto::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    SizeGotoRows(code, m_Goals, limit, PlacementRecord{});
    SizeGotoRows(code, m_TargetEntities, limit, kNoInstanceHandle);
    SizeGotoRows(code, m_Paths, limit, std::vector<CPathPoint>{});
    if (CStreamWriter* writer = GameMessageWriter(code, payload))
    {
        bool written = WriteCompressedVector128(*writer, m_Goals) && WriteCompressedVector32(*writer, m_TargetEntities) &&
                       WriteStreamU32(*writer, static_cast<uint32_t>(m_Paths.size()));
        for (size_t i = 0; written && i < m_Paths.size(); ++i)
            written = WriteStreamU32(*writer, static_cast<uint32_t>(m_Paths[i].size())) &&
                      WriteStreamBytes(*writer, m_Paths[i].data(), m_Paths[i].size() * sizeof(CPathPoint));
    }
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Goals.assign(limit, PlacementRecord{});
        m_TargetEntities.assign(limit, kNoInstanceHandle);
        m_Paths.assign(limit, std::vector<CPathPoint>{});
        uint32_t count = 0;
        bool read = ReadCompressedVector128(*reader, m_Goals, limit) &&
                    ReadCompressedVector32(*reader, m_TargetEntities, limit) &&
                    ReadFormCount(*reader, count, limit, sizeof(uint32_t));
        for (uint32_t i = 0; read && i < count; ++i)
        {
            uint32_t points = 0;
            read = ReadFormCount(*reader, points, kGotoMaxSavedPathPoints, sizeof(CPathPoint));
            if (read)
            {
                m_Paths[i].resize(points);
                read = ReadStreamBytes(*reader, m_Paths[i].data(), size_t(points) * sizeof(CPathPoint));
            }
        }
        if (!read)
        {
            PrintLog(kLogWarning, u"%ls: the saved trips are damaged", GetPathText().c_str());
            m_Goals.assign(limit, PlacementRecord{});
            m_TargetEntities.assign(limit, kNoInstanceHandle);
            m_Paths.assign(limit, std::vector<CPathPoint>{});
            ReportSavedGameReadFailure();
        }
        m_Goals.resize(limit);
        m_TargetEntities.resize(limit, kNoInstanceHandle);
    }
}

bool CEntityBehaviorGoto::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Paths.size())
        m_Paths[id].clear();
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorGoto::GetDebugText(uint16_t id, std::u16string& text)
{
    CBehavior::GetDebugText(id, text);
    const PlacementRecord goal = GetGoal(id);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%.1f,%.1f,%.1f)", double(goal.x), double(goal.y), double(goal.height));
    for (const char* c = buffer; *c != 0; ++c)
        text += char16_t(*c);
}

BehaviorStatus CEntityBehaviorGoto::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorGoto::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

PlacementRecord CEntityBehaviorGoto::GetGoal(uint16_t id) const
{
    return id < m_Goals.size() ? m_Goals[id] : PlacementRecord{};
}

void CEntityBehaviorGoto::SetGoal(uint16_t id, const PlacementRecord& goal)
{
    if (id < m_Goals.size())
        m_Goals[id] = goal;
}

uint32_t CEntityBehaviorGoto::GetTargetEntity(uint16_t id) const
{
    return id < m_TargetEntities.size() ? m_TargetEntities[id] : kNoInstanceHandle;
}

void CEntityBehaviorGoto::SetTargetEntity(uint16_t id, uint32_t handle)
{
    if (id < m_TargetEntities.size())
        m_TargetEntities[id] = handle;
}

const std::vector<CPathPoint>& CEntityBehaviorGoto::GetPath(uint16_t id) const
{
    return id < m_Paths.size() ? m_Paths[id] : g_GotoNoPath;
}

std::vector<CPathPoint>* CEntityBehaviorGoto::GetPathForWrite(uint16_t id)
{
    return id < m_Paths.size() ? &m_Paths[id] : nullptr;
}

BehaviorStatus CEntityBehaviorGoto::Walk(uint16_t, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
