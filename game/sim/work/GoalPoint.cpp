/*
 * Keeps one point per goal instance beside the goal's own state. The base goal handles each event
 * first, then the points are sized, emptied, written or read, so in a save they follow the goal's
 * record. Reads by id fall back to a zero point, while the setter checks its input and sizes the
 * array itself.
 */
#include "game/sim/work/GoalPoint.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

#include <cmath>

CGoalPoint::CGoalPoint(const char16_t* name, uint32_t defaultCountLimit) : CGoal(name, defaultCountLimit) {}

CGoalPoint::~CGoalPoint() = default;

void CGoalPoint::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handler may destroy this entity, so a handle taken beforehand tells whether the
    // members may still be touched.
    const CHandle keep(GetHandle());
    // Asked before the goal reads: it answers from the version of the save being read.
    const bool readsRecord = code == kGameMessageRead && ReadsOwnRecord();
    CGoal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Points.assign(limit, F32X4{});
        break;
    case kGameMessageClear:
        m_Points.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector128(*writer, m_Points);
        break;
    case kGameMessageRead:
        // When the goal does not read its own record, the stream and the points are both left as
        // they are.
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && readsRecord)
        {
            m_Points.assign(limit, F32X4{});
            if (!ReadCompressedVector128(*reader, m_Points, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved goal points are damaged", GetPathText().c_str());
                m_Points.assign(limit, F32X4{});
                ReportSavedGameReadFailure();
            }
            // A shorter saved list is padded: 3 points read with a limit of 8 leave ids 3 to 7 at
            // zero.
            m_Points.resize(limit, F32X4{});
        }
        break;
    default:
        break;
    }
}

void CGoalPoint::GetDebugText(uint16_t id, std::u16string& text)
{
    CGoal::GetDebugText(id, text);
    const F32X4 point = GetTargetPoint(id);
    std::u16string line;
    FormatString(line, 96, u"(%.1f,%.1f,%.1f)", static_cast<double>(point.x), static_cast<double>(point.y),
                 static_cast<double>(point.z));
    text += line;
}

F32X4 CGoalPoint::GetTargetPoint(uint16_t id) const
{
    return id < m_Points.size() ? m_Points[id] : F32X4{};
}

bool CGoalPoint::SetTargetPoint(uint16_t id, const F32X4& point)
{
    // kGoalPointAnyAngle is finite too.
    if (id >= GetCountLimit() || !std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z) ||
        !std::isfinite(point.w))
        return false;
    // Set before the pool's first creation event, as the goal's owners are.
    if (m_Points.size() < GetCountLimit())
        m_Points.resize(GetCountLimit(), F32X4{});
    // The id is below the limit and the array holds at least that many points, so the index is in
    // range.
    m_Points[id] = point;
    return true;
}
