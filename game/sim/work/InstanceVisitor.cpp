/*
 * Holds a list of 32-bit values per instance and carries the lists through the owner's events.
 * Reading fills a temporary first, so a damaged record cannot leave half of its values behind. The
 * result tells the caller whether writing or reading succeeded.
 */
#include "game/sim/work/InstanceVisitor.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

namespace
{
// Get returns a reference, so the answer for an unknown id must outlive the call.
const std::vector<uint32_t> g_NoListValues;
}

bool CInstanceListArray::OnEvent(uint32_t code, void* payload)
{
    const uint32_t limit = m_Owner != nullptr ? m_Owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_Lists.resize(limit);
        m_Lists.shrink_to_fit();
        return true;
    case kGameMessageClear:
        m_Lists.clear();
        m_Lists.shrink_to_fit();
        return true;
    case kGameMessageWrite:
    {
        CStreamWriter* writer = GameMessageWriter(code, payload);
        return writer != nullptr && WriteVectorList32(*writer, m_Lists);
    }
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return false;
        // More lists than instances is no record this owner wrote: the read fails whole.
        std::vector<std::vector<uint32_t>> lists;
        if (!ReadVectorList32(*reader, lists, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved per-instance lists are damaged",
                     m_Owner != nullptr ? m_Owner->GetPathText().c_str() : u"?");
            // The lists are emptied but the rows stay, so Get still finds each id.
            for (std::vector<uint32_t>& list : m_Lists)
                list.clear();
            return false;
        }
        // The array grows when needed but is not cut: with 2 lists read into 5 rows, rows 2 to 4
        // keep their contents.
        if (m_Lists.size() < lists.size())
            m_Lists.resize(lists.size());
        for (size_t at = 0; at < lists.size(); ++at)
            m_Lists[at] = std::move(lists[at]);
        return true;
    }
    default:
        return true;
    }
}

const std::vector<uint32_t>& CInstanceListArray::Get(uint16_t id) const
{
    return id < m_Lists.size() ? m_Lists[id] : g_NoListValues;
}
