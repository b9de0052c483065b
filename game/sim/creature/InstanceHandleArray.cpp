/*
 * Keeps node handles by instance id and carries them through saved games as text paths. OnEvent
 * drives the path array: create sizes it to the owner's count limit, clear empties it, and the
 * write and read events hand the stream to Write and Read. Those two share one layout, so a change
 * to either must be matched in the other.
 */
#include "game/sim/creature/InstanceHandleArray.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "game/entity/Entity.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"

#include <algorithm>

bool CInstanceHandleArray::OnInstanceMessage(uint16_t id, uint32_t code)
{
    if (code == kInstanceMessageDestroyed && Get(id).IsAlive())
        Release(id);
    return true;
}

// ---- Node paths -------------------------------------------------------------------------------

const CHandle& CInstanceStringArray::Get(uint16_t id) const
{
    return id < m_Nodes.size() ? m_Nodes[id] : GetNullHandle();
}

void CInstanceStringArray::Set(uint16_t id, const CHandle& node)
{
    if (id < m_Nodes.size())
        m_Nodes[id] = node;
}

void CInstanceStringArray::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        // Without an owner the size is 0, so Set then ignores every id and Get answers the null
        // handle.
        m_Nodes.resize(m_Owner != nullptr ? m_Owner->GetCountLimit() : 0);
        break;
    case kGameMessageClear:
        m_Nodes.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            Write(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            Read(*reader);
        break;
    default:
        break;
    }
}

bool CInstanceStringArray::Write(CStreamWriter& writer)
{
    // The capacity never exceeds 0xFFFF ids, so the count fits its 16 bits.
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(m_Nodes.size(), 0xFFFF));
    bool written = WriteStreamBytes(writer, &count, sizeof count);
    std::u16string path;
    for (uint16_t i = 0; i < count; ++i)
    {
        path.clear();
        if (CNode* node = m_Nodes[i].As<CNode>())
            path = node->GetPathText();
        // The added unit is the closing zero: a path of 4 units takes 10 bytes, an empty entry 2.
        // The write stands before "&& written" so that it still runs after an earlier failure.
        written = WriteStreamBytes(writer, path.c_str(), (path.size() + 1) * sizeof(char16_t)) && written;
    }
    return written;
}

bool CInstanceStringArray::Read(CStreamReader& reader)
{
    const uint32_t limit = m_Owner != nullptr ? m_Owner->GetCountLimit() : 0;
    m_Nodes.clear();
    m_Nodes.resize(limit);
    const uint32_t version = GetSavedGameReadVersion();
    uint32_t count = 0;
    // Version 0 is read like a new save, with the count in front.
    if (version == 0 || version >= kStringArrayCountVersion)
    {
        uint16_t stored = 0;
        if (!ReadStreamBytes(reader, &stored, sizeof stored))
            return false;
        count = stored;
        if (count > limit)
            return FailStreamForm(u"a node path count is above CountLimit");
    }
    else if (m_Owner != nullptr)
    {
        // Older saves wrote one path per id of the capacity the entity had then.
        const uint32_t previous = m_Owner->CountLimitPreviousProperty().Get();
        // With a previous limit of 1000 and a limit of 2000 now, an older save yields 1000 paths
        // and ids 1000 to 1999 stay empty.
        count = version < m_Owner->CountLimitVersionProperty().Get() && previous != 0 ? previous : limit;
    }
    // Every entry takes at least its closing zero.
    if (uint64_t(count) * sizeof(char16_t) > GetStreamBytesLeft(reader))
    {
        m_Nodes.assign(limit, CHandle());
        return FailStreamForm(u"a node path count is larger than the stream");
    }
    std::u16string path;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!ReadStreamString(reader, path))
        {
            // Drops the nodes found so far but keeps the size at the limit, so Set still works
            // after a failed read.
            m_Nodes.assign(limit, CHandle());
            return false;
        }
        // A path past the limit is read and then dropped, which keeps the stream in step for what
        // follows.
        if (path.empty() || i >= limit)
            continue;
        // A path whose node is gone (the content changed since) leaves the entry empty.
        m_Nodes[i] = FindNodeFrom(CName(path.c_str(), static_cast<int32_t>(path.size())), false, GetRootNode());
    }
    return true;
}
