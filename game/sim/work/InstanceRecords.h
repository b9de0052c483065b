#pragma once
// Records a group keeps one per instance (the choppers' pairs, the herd sizes), carried through
// the group events the same way whatever they hold. Main thread only.
#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

#include <cstdint>
#include <utility>
#include <vector>

/// The group events for `records`, one per instance of `owner`: 1 sizes them to the count limit
/// as `fresh`, 3 empties them, 6 writes them and 4 reads them from a save that carries them (from
/// the count limit's version on). A damaged saved list is logged as `damaged` (after the owner's
/// path) and every instance starts afresh; `mend` sees each record read before the list is sized.
template <class TRecord, class Mend>
void OnInstanceRecordsEvent(CEntity& owner, uint32_t code, void* payload, std::vector<TRecord>& records,
                            const TRecord& fresh, const char16_t* damaged, Mend mend)
{
    const uint32_t limit = owner.GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        records.assign(limit, fresh);
        break;
    case kGameMessageClear:
        records.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, records);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= owner.CountLimitVersionProperty().Get())
        {
            std::vector<TRecord> read;
            if (!ReadCompressedVector(*reader, read, true, limit))
            {
                PrintLog(kLogWarning, u"%ls: %ls", owner.GetPathText().c_str(), damaged);
                read.clear();
                ReportSavedGameReadFailure();
            }
            for (TRecord& record : read)
                mend(record);
            read.resize(limit, fresh);
            records = std::move(read);
        }
        break;
    default:
        break;
    }
}

/// The same without mending.
template <class TRecord>
void OnInstanceRecordsEvent(CEntity& owner, uint32_t code, void* payload, std::vector<TRecord>& records,
                            const TRecord& fresh, const char16_t* damaged)
{
    OnInstanceRecordsEvent(owner, code, payload, records, fresh, damaged, [](TRecord&) {});
}
