// An entity's saved record round trip without a whole saved game: what game message 6 writes, and
// reading it back as a load does (3 clears, 4 reads, 5 finishes).
#pragma once

#include "engine/files/Stream.h"
#include "game/entity/EntityBase.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "tests/support/VectorWriter.h"

#include <cstdint>
#include <vector>

/// The entity's saved record (game message 6).
inline std::vector<uint8_t> SaveEntityRecord(CEntityBase& entity)
{
    CVectorWriter writer;
    entity.OnEvent(kGameMessageWrite, &writer, kNoInstanceHandle);
    return writer.data;
}

/// Clears the entity and reads the record back as a saved game of the version would; answers
/// whether the read succeeded.
inline bool LoadEntityRecord(CEntityBase& entity, const std::vector<uint8_t>& record, uint32_t version)
{
    entity.OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    CMemoryReader reader(record.data(), record.size());
    CStreamFormReadScope scope;
    SetSavedGameReadVersion(version);
    ClearSavedGameReadFailure();
    entity.OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
    const bool read = !HasSavedGameReadFailed();
    entity.OnEvent(kGameMessageLoaded, &reader, kNoInstanceHandle);
    SetSavedGameReadVersion(0);
    return read;
}

/// Makes the count of the record's last block (u32 count, u32 packed size, packed bytes; the
/// count that of the rows) far larger than any entity holds; false when the record ends in no
/// such block.
inline bool DamageLastBlockCount(std::vector<uint8_t>& record, uint32_t rows)
{
    const auto u32At = [&record](size_t at) {
        return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
               uint32_t(record[at + 3]) << 24;
    };
    if (record.size() < 9)
        return false;
    for (size_t at = record.size() - 8; at > 0; --at)
        if (u32At(at) == rows && u32At(at + 4) == record.size() - at - 8)
        {
            record[at + 3] = 0x7F;
            return true;
        }
    return false;
}
