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
