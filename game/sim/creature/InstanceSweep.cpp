#include "game/sim/creature/InstanceSweep.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cmath>

namespace
{
/// int(value) as the share of `count` visits done, cut to 0..count before the conversion (a
/// float beyond the int range, or not a number, has no integer to convert to).
uint32_t VisitTarget(float value, uint32_t count)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float>(count))
        return count;
    return static_cast<uint32_t>(value);
}

bool IsUsablePeriod(float period)
{
    return std::isfinite(period) && period > 0.0f;
}

bool ReadF32(CStreamReader& reader, float& value)
{
    return ReadStreamBytes(reader, &value, sizeof value);
}

bool ReadU16(CStreamReader& reader, uint16_t& value)
{
    return ReadStreamBytes(reader, &value, sizeof value);
}
} // namespace

void CInstanceSweep::VisitUpTo(CInstanceVisitor& visitor, float target)
{
    // The target is taken once; the visitor reads the count again after every visit, since a
    // visit may destroy instances still to come.
    visitor.VisitEntries(m_Snapshot, m_Next, m_Count, VisitTarget(target, m_Count));
}

bool CInstanceSweep::OnHour(CInstanceVisitor& visitor, float period, bool mayStart)
{
    if (!(m_Period <= m_Elapsed))
        return false;
    if (m_Period != 0.0f)
        visitor.VisitEntries(m_Snapshot, m_Next, m_Count, m_Count);
    visitor.ClearSnapshot(m_Snapshot);
    m_Next = 0;
    m_Count = 0;
    if (!mayStart || !IsUsablePeriod(period))
    {
        // No cycle runs: the next hour looks again.
        m_Period = 0.0f;
        m_Inverse = 0.0f;
        m_Elapsed = 0.0f;
        m_Fraction = 0.0f;
        return false;
    }
    visitor.ResetVisits();
    m_Period = period;
    m_Inverse = 1.0f / period;
    m_Elapsed = 0.0f;
    m_Fraction = 0.0f;
    visitor.CopyLiveIds(m_Snapshot);
    // The snapshot is the truth: a visitor whose count disagrees cannot make the sweep read
    // past it.
    m_Count = std::min<uint32_t>(visitor.GetLiveCount(), static_cast<uint32_t>(m_Snapshot.size()));
    m_Snapshot.resize(m_Count);
    return true;
}

void CInstanceSweep::OnMinute(CInstanceVisitor& visitor)
{
    m_Fraction = 0.0f;
    if (m_Elapsed > 0.0f)
        VisitUpTo(visitor, m_Elapsed * m_Inverse * static_cast<float>(m_Count) + 0.5f);
    m_Elapsed += 1.0f;
}

bool CInstanceSweep::OnClockMessage(CInstanceVisitor& visitor, uint32_t code, void* payload)
{
    if (code == kGameMessageMinute)
    {
        OnMinute(visitor);
        return true;
    }
    if (code != kGameMessageStep)
        return false;
    if (const float* minutes = GameMessageMinutes(code, payload))
        OnStep(visitor, *minutes);
    return true;
}

void CInstanceSweep::OnStep(CInstanceVisitor& visitor, float stepMinutes)
{
    if (m_Next >= m_Count || !(m_Fraction < 1.0f) || !(stepMinutes > 0.0f))
        return;
    m_Fraction = std::min(m_Fraction + stepMinutes, 1.0f);
    VisitUpTo(visitor, (m_Elapsed + m_Fraction) * m_Inverse * static_cast<float>(m_Count) + 0.5f);
}

void CInstanceSweep::OnInstanceDestroyed(uint16_t id)
{
    if (m_Next >= m_Count)
        return;
    // Entries from the cursor on are still ascending; those before it were visited.
    const int32_t at = FindSortedU16(m_Snapshot, id, static_cast<int32_t>(m_Next));
    if (at < 0 || static_cast<uint32_t>(at) >= m_Count)
        return;
    m_Snapshot.erase(m_Snapshot.begin() + at);
    --m_Count;
}

void CInstanceSweep::CatchUp(CInstanceVisitor& visitor, float period)
{
    visitor.ClearSnapshot(m_Snapshot);
    Clear();
    if (!IsUsablePeriod(period))
        return;
    visitor.ResetVisits();
    m_Period = period;
    m_Inverse = 1.0f / period;
    visitor.CopyLiveIds(m_Snapshot);
    m_Count = std::min<uint32_t>(visitor.GetLiveCount(), static_cast<uint32_t>(m_Snapshot.size()));
    m_Snapshot.resize(m_Count);
    visitor.VisitEntries(m_Snapshot, m_Next, m_Count, m_Count);
    visitor.ClearSnapshot(m_Snapshot);
    // The cursor and count go with the emptied snapshot: a save taken now must read back whole.
    m_Next = 0;
    m_Count = 0;
    m_Elapsed = period;
}

void CInstanceSweep::BeginPeriod(CInstanceVisitor& visitor, float minutes, float factor, float speed)
{
    const float period = factor != 1.0f ? std::round(std::max(speed * factor, 1.0f) * minutes) : minutes;
    if (m_Elapsed < m_Period)
    {
        // A speed change mid-cycle keeps the share of the cycle already done.
        const float elapsed = IsUsablePeriod(period) ? std::min(period, std::round(m_Elapsed / m_Period * period)) : 0.0f;
        if (IsUsablePeriod(period))
        {
            m_Period = period;
            m_Inverse = 1.0f / period;
            m_Elapsed = elapsed;
            if (m_Elapsed < m_Period)
                return;
        }
    }
    if (m_Period != 0.0f)
        visitor.VisitEntries(m_Snapshot, m_Next, m_Count, m_Count);
    visitor.ClearSnapshot(m_Snapshot);
    m_Next = 0;
    m_Count = 0;
    m_Elapsed = 0.0f;
    m_Fraction = 0.0f;
    if (!IsUsablePeriod(period))
    {
        m_Period = 0.0f;
        m_Inverse = 0.0f;
        return;
    }
    visitor.ResetVisits();
    m_Period = period;
    m_Inverse = 1.0f / period;
    if (visitor.GetLiveCount() == 0)
        return;
    visitor.CopyLiveIds(m_Snapshot);
    m_Count = std::min<uint32_t>(visitor.GetLiveCount(), static_cast<uint32_t>(m_Snapshot.size()));
    m_Snapshot.resize(m_Count);
}

uint32_t CInstanceSweep::VisitAll(CInstanceVisitor& visitor, float minutes)
{
    visitor.ClearSnapshot(m_Snapshot);
    Clear();
    m_Period = minutes;
    m_Inverse = IsUsablePeriod(minutes) ? 1.0f / minutes : 0.0f;
    uint32_t visited = 0;
    if (visitor.GetLiveCount() != 0)
    {
        visitor.CopyLiveIds(m_Snapshot);
        m_Count = std::min<uint32_t>(visitor.GetLiveCount(), static_cast<uint32_t>(m_Snapshot.size()));
        m_Snapshot.resize(m_Count);
        visited = m_Count;
        visitor.VisitEntries(m_Snapshot, m_Next, m_Count, m_Count);
        visitor.ClearSnapshot(m_Snapshot);
    }
    // The walk is complete; the cursor and count go with the emptied snapshot, so that a save
    // taken now reads back whole.
    m_Next = 0;
    m_Count = 0;
    m_Elapsed = m_Period;
    return visited;
}

void CInstanceSweep::Clear()
{
    *this = CInstanceSweep();
}

void CInstanceSweep::KeepLive(const std::vector<uint16_t>& liveIds)
{
    const auto dead = [&](uint16_t id) { return !std::binary_search(liveIds.begin(), liveIds.end(), id); };
    const auto begin = m_Snapshot.begin() + m_Next;
    m_Snapshot.erase(std::remove_if(begin, m_Snapshot.end(), dead), m_Snapshot.end());
    m_Count = static_cast<uint32_t>(m_Snapshot.size());
}

bool CInstanceSweep::Write(CStreamWriter& writer) const
{
    const uint16_t next = static_cast<uint16_t>(m_Next);
    const uint16_t count = static_cast<uint16_t>(m_Count);
    const uint32_t n = static_cast<uint32_t>(m_Snapshot.size());
    return WriteStreamBytes(writer, &m_Period, sizeof m_Period) &&
           WriteStreamBytes(writer, &m_Elapsed, sizeof m_Elapsed) &&
           WriteStreamBytes(writer, &m_Fraction, sizeof m_Fraction) && WriteStreamBytes(writer, &next, sizeof next) &&
           WriteStreamBytes(writer, &count, sizeof count) && WriteStreamU32(writer, n) &&
           WriteStreamBytes(writer, m_Snapshot.data(), size_t(n) * sizeof(uint16_t));
}

bool CInstanceSweep::Read(CStreamReader& reader, uint32_t limit, const char16_t* what)
{
    Clear();
    float period = 0.0f;
    float elapsed = 0.0f;
    float fraction = 0.0f;
    uint16_t next = 0;
    uint16_t count = 0;
    uint32_t n = 0;
    if (!ReadF32(reader, period) || !ReadF32(reader, elapsed) || !ReadF32(reader, fraction) || !ReadU16(reader, next) ||
        !ReadU16(reader, count) || !ReadFormCount(reader, n, limit, sizeof(uint16_t)))
        return false;
    std::vector<uint16_t> snapshot(n);
    if (!ReadStreamBytes(reader, snapshot.data(), size_t(n) * sizeof(uint16_t)))
        return false;
    for (uint16_t id : snapshot)
        if (id >= limit)
            return FailStreamForm(u"a sweep names an instance id beyond the count limit");

    const char16_t* owner = what != nullptr ? what : u"";
    if (period != 0.0f && (!IsUsablePeriod(period) || !std::isfinite(elapsed) || elapsed < 0.0f))
    {
        // Nothing of a cycle without a usable length can be scheduled: drop it, and let the
        // next hour start a fresh one.
        PrintLog(kLogWarning, u"%ls: the saved sweep's cycle is broken; a new one starts on the hour", owner);
        return true;
    }
    if (count > n || next > count)
    {
        PrintLog(kLogWarning, u"%ls: the saved sweep's cursor or count is beyond its snapshot; cut to it", owner);
        count = static_cast<uint16_t>(std::min<uint32_t>(count, n));
        next = std::min(next, count);
    }
    m_Period = period;
    m_Inverse = period != 0.0f ? 1.0f / period : 0.0f;
    m_Elapsed = std::isfinite(elapsed) && elapsed > 0.0f ? elapsed : 0.0f;
    m_Fraction = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
    m_Next = next;
    m_Count = count;
    m_Snapshot = std::move(snapshot);
    m_Snapshot.resize(m_Count);
    // Removal of the dead looks the unvisited entries up in order.
    std::sort(m_Snapshot.begin() + m_Next, m_Snapshot.end());
    return true;
}
