#include "game/app/SavedGame.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/EntityBase.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace
{
/// A writer that remembers a short write, so that records written through the entities' own
/// handlers (which answer nothing) still fail the save.
class CCheckedWriter : public CStreamWriter
{
public:
    explicit CCheckedWriter(CStreamWriter& inner) : m_Inner(inner) {}
    size_t Write(const void* bytes, size_t count) override
    {
        const size_t written = m_Inner.Write(bytes, count);
        if (written != count)
            m_Failed = true;
        return written;
    }
    bool Seek(uint64_t offset) override { return m_Inner.Seek(offset); }
    int64_t Tell() override { return m_Inner.Tell(); }
    bool Truncate(uint64_t size) override { return m_Inner.Truncate(size); }
    uint64_t Size() override { return m_Inner.Size(); }
    std::unique_ptr<CStreamWriter> Reopen() override { return nullptr; }
    bool Flush() override { return m_Inner.Flush(); }
    bool Failed() const { return m_Failed; }

private:
    CStreamWriter& m_Inner;
    bool m_Failed = false;
};

/// Reads a zero-terminated text of at most kSavedGameMaxTextLength units; false at the end of
/// the stream or past the limit.
bool ReadZeroText(CStreamReader& reader, std::u16string& text)
{
    text.clear();
    for (;;)
    {
        char16_t unit = 0;
        if (reader.Read(&unit, sizeof unit) != sizeof unit)
            return false;
        if (unit == 0)
            return true;
        if (text.size() >= kSavedGameMaxTextLength)
            return false;
        text.push_back(unit);
    }
}

bool WriteZeroText(CStreamWriter& writer, const std::u16string& text)
{
    const char16_t zero = 0;
    return WriteStreamBytes(writer, text.data(), text.size() * 2) && WriteStreamBytes(writer, &zero, sizeof zero);
}

/// The entity a saved path names: a live node that is an entity and enabled (it holds its slot).
CEntityBase* FindSavedEntity(const std::u16string& path)
{
    if (path.empty() || path[0] != u'/')
        return nullptr;
    const CHandle& found = FindNodeFrom(CName(path.c_str()), true, GetRootNode());
    CEntityBase* entity = dynamic_cast<CEntityBase*>(found.As<CNode>());
    if (entity == nullptr || !entity->IsRegistered())
        return nullptr;
    return entity;
}

/// Reads the version and its text; logs the version line.
bool ReadHeader(CStreamReader& reader, CSavedGameHeader& header)
{
    if (reader.Read(&header.version, sizeof header.version) != sizeof header.version)
    {
        PrintLog(kLogError, u"Loading saved game : the file ends before its version");
        return false;
    }
    if (!ReadZeroText(reader, header.versionText))
    {
        PrintLog(kLogError, u"Loading saved game : the version text is not terminated");
        return false;
    }
    PrintLog(kLogInfo, u"Saved game version : %ls (%d)", header.versionText.c_str(), static_cast<int>(header.version));
    if (header.version < kSavedGameOldestVersion)
        return false;
    if (header.version > kSavedGameVersion)
    {
        PrintLog(kLogError, u"Loading saved game : version %u is newer than this program's %u", header.version,
                 kSavedGameVersion);
        return false;
    }
    return true;
}

/// Reads the table at the reader's position. logMissing: log the line of a path that names no
/// entity (the real read; the search for the table stays quiet).
bool ReadPathTable(CStreamReader& reader, std::vector<CHandle>& entities, bool logMissing)
{
    entities.clear();
    uint32_t count = 0;
    if (reader.Read(&count, sizeof count) != sizeof count || count == 0 || count > kMaxEntityTypeId + 1 ||
        uint64_t(count) * 2 > GetStreamBytesLeft(reader))
        return false;
    std::unordered_set<CEntityBase*> seen;
    std::u16string path;
    for (uint32_t index = 0; index < count; ++index)
    {
        if (!ReadZeroText(reader, path))
            return false;
        if (path.empty())
        {
            entities.emplace_back();
            continue;
        }
        CEntityBase* entity = index == 0 ? nullptr : FindSavedEntity(path);
        if (entity == nullptr || !seen.insert(entity).second)
        {
            if (logMissing)
                PrintLog(kLogError, u"Loading saved game : Entity %ls does not exit.", path.c_str());
            return false;
        }
        entities.push_back(entity->GetHandle());
    }
    return true;
}

void SetLoadedVersion(uint32_t version)
{
    SetSavedGameReadVersion(version);
    if (CStateGame* game = GetStateGameNode().As<CStateGame>())
        game->SetLoadedSaveVersion(version);
}

/// Reads a checked save into the cleared game; never leaves it half loaded.
bool ReadCheckedSavedGame(const uint8_t* bytes, size_t size, const CSavedGameHeader& header)
{
    CMemoryReader reader(bytes, size);
    if (ReadSavedGame(reader, &header))
        return true;
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    return false;
}

bool WriteSaveGameContent(CStreamWriter& writer, void*)
{
    return WriteSavedGame(writer);
}
} // namespace

// ---- Writing -----------------------------------------------------------------------------------

bool WriteSavedGame(CStreamWriter& target)
{
    CCheckedWriter writer(target);
    ClearStreamFormWriteFailure();
    WriteStreamU32(writer, kSavedGameVersion);
    WriteZeroText(writer, kSavedGameVersionText);
    BroadcastToGameStates(kGameMessageWrite, &writer);
    const std::vector<CEntityBase*>& table = GetEntityTypeTable();
    // Slot 0 is always empty, also in a game that has no entity yet.
    const uint32_t count = std::max<uint32_t>(1, static_cast<uint32_t>(table.size()));
    WriteStreamU32(writer, count);
    for (uint32_t index = 0; index < count; ++index)
    {
        CEntityBase* entity = index < table.size() ? table[index] : nullptr;
        WriteZeroText(writer, entity != nullptr && index != 0 ? entity->GetPathText() : std::u16string());
    }
    // A copy: a record writer must not change the list, but if one did the save stays in order.
    const std::vector<CHandle> list = GetEntityList();
    for (const CHandle& handle : list)
    {
        if (CEntityBase* entity = handle.As<CEntityBase>())
            entity->OnEvent(kGameMessageWrite, &writer, 0);
    }
    if (HasStreamFormWriteFailed())
        PrintLog(kLogError, u"Saving game : an array could not be compressed");
    return !writer.Failed() && !HasStreamFormWriteFailed();
}

bool WriteSaveGameFile(const std::u16string& folder)
{
    if (!IsPlainSaveFolderName(folder))
    {
        PrintLog(kLogError, u"Saving game : '%ls' is not a plain folder name", folder.c_str());
        return false;
    }
    return WriteSaveFileAtomically(folder + u"/Save.game", &WriteSaveGameContent, nullptr);
}

// ---- Reading -----------------------------------------------------------------------------------

bool CheckSavedGame(const uint8_t* bytes, size_t size, CSavedGameHeader& header)
{
    header = CSavedGameHeader();
    CMemoryReader reader(bytes, size);
    if (!ReadHeader(reader, header))
        return false;
    const uint64_t begin = uint64_t(reader.Tell());
    const uint64_t end = std::min<uint64_t>(size, begin + kSavedGameStateRecordsSpan);
    // The states' records carry no length: the table is where a whole table of live entities
    // parses first. The real read checks that the states' records end exactly there.
    for (uint64_t offset = begin; offset + 6 <= end; ++offset)
    {
        uint32_t count = 0;
        std::memcpy(&count, bytes + offset, sizeof count);
        const char16_t first = static_cast<char16_t>(bytes[offset + 4] | bytes[offset + 5] << 8);
        if (count == 0 || count > kMaxEntityTypeId + 1 || first != 0)
            continue;
        reader.Seek(offset);
        std::vector<CHandle> entities;
        if (!ReadPathTable(reader, entities, false))
            continue;
        // A run of zeros inside a state's record parses as a table of empty entries: a table
        // counts only when it names an entity, or when nothing follows it (a game without any).
        const bool namesEntity =
            std::any_of(entities.begin(), entities.end(), [](const CHandle& entity) { return !entity.IsNull(); });
        if (!namesEntity && uint64_t(reader.Tell()) != size)
            continue;
        header.tableOffset = offset;
        header.recordsOffset = uint64_t(reader.Tell());
        header.entities = std::move(entities);
        return true;
    }
    // Say which path failed when a table is there at all: the first candidate, read again loudly.
    for (uint64_t offset = begin; offset + 6 <= end; ++offset)
    {
        uint32_t count = 0;
        std::memcpy(&count, bytes + offset, sizeof count);
        const char16_t first = static_cast<char16_t>(bytes[offset + 4] | bytes[offset + 5] << 8);
        const char16_t second =
            offset + 8 <= size ? static_cast<char16_t>(bytes[offset + 6] | bytes[offset + 7] << 8) : char16_t(0);
        if (count != 0 && count <= kMaxEntityTypeId + 1 && first == 0 && second == u'/')
        {
            reader.Seek(offset);
            std::vector<CHandle> entities;
            ReadPathTable(reader, entities, true);
            return false;
        }
    }
    PrintLog(kLogError, u"Loading saved game : no entity table after the game states' records");
    return false;
}

bool ReadSavedGame(CStreamReader& reader, const CSavedGameHeader* checked)
{
    CSavedGameHeader header;
    if (!ReadHeader(reader, header))
    {
        SetLoadedVersion(header.version);
        return false;
    }
    SetLoadedVersion(header.version);
    CStreamFormReadScope scope;
    SetStreamFormOwner(u"game states");
    BroadcastToGameStates(kGameMessageRead, &reader);
    if (HasSavedGameReadFailed())
        return false;
    if (checked != nullptr && uint64_t(reader.Tell()) != checked->tableOffset)
    {
        PrintLog(kLogError, u"Loading saved game : the game states' records end at %llu, the entity table is at %llu",
                 static_cast<unsigned long long>(reader.Tell()), static_cast<unsigned long long>(checked->tableOffset));
        return false;
    }
    std::vector<CHandle> saved;
    if (!ReadPathTable(reader, saved, true))
    {
        PrintLog(kLogError, u"Loading saved game : the entity table is damaged");
        return false;
    }

    const std::vector<CHandle> remembered = GetEntityList();
    ClearEntityTypeTable();
    for (const CHandle& handle : saved)
    {
        CEntityBase* entity = handle.As<CEntityBase>();
        if (entity == nullptr)
        {
            AppendEmptyEntityTypeSlot();
            continue;
        }
        AssignEntityTypeId(*entity);
        AddToEntityList(handle);
    }
    // Entities the save lacks take the ids after the saved ones at once, so that a failure below
    // leaves every entity of the program in the table; they start fresh once the records are in.
    std::vector<CHandle> fresh;
    for (const CHandle& handle : remembered)
    {
        CEntityBase* entity = handle.As<CEntityBase>();
        if (entity == nullptr || entity->GetEntityTypeId() != kNoEntityTypeId)
            continue;
        if (AssignEntityTypeId(*entity) == kNoEntityTypeId)
            continue;
        AddToEntityList(handle);
        fresh.push_back(handle);
    }

    const std::vector<CHandle> list = GetEntityList();
    for (const CHandle& handle : list)
    {
        CEntityBase* entity = handle.As<CEntityBase>();
        if (entity == nullptr || std::find(fresh.begin(), fresh.end(), handle) != fresh.end())
            continue;
        SetStreamFormOwner(entity->GetPathText());
        entity->OnEvent(kGameMessageRead, &reader, 0);
        if (HasSavedGameReadFailed())
        {
            PrintLog(kLogError, u"Loading saved game : the record of %ls is damaged", entity->GetPathText().c_str());
            return false;
        }
    }
    if (const uint64_t left = GetStreamBytesLeft(reader); left != 0)
        PrintLog(kLogWarning, u"Loading saved game : %llu bytes after the last record",
                 static_cast<unsigned long long>(left));
    for (const CHandle& handle : fresh)
    {
        if (CEntityBase* entity = handle.As<CEntityBase>())
        {
            // Named, as the game now differs from the saved one by the entity: the save was made
            // with other data than the program has now.
            PrintLog(kLogInfo, u"Loading saved game : %ls is not in the save and starts empty",
                     entity->GetPathText().c_str());
            entity->OnEvent(kGameMessageCreate, nullptr, 0);
        }
    }
    BroadcastToGameStates(kGameMessageLoaded, nullptr);
    const std::vector<CHandle> loaded = GetEntityList();
    for (const CHandle& handle : loaded)
    {
        if (CEntityBase* entity = handle.As<CEntityBase>())
            entity->OnEvent(kGameMessageLoaded, nullptr, 0);
    }
    PrintLog(kLogInfo, u"Saved Game Loaded");
    return true;
}

bool LoadSavedGameFolder(const std::u16string& folder)
{
    if (!IsPlainSaveFolderName(folder))
    {
        PrintLog(kLogError, u"Loading saved game : '%ls' is not a plain folder name", folder.c_str());
        return false;
    }
    const std::u16string path = folder + u"/Save.game";
    std::unique_ptr<CStreamReader> stream = GetSavedGameDisk().OpenRead(path);
    if (stream == nullptr)
    {
        PrintLog(kLogError, u"Loading saved game : File %ls does not exit.", path.c_str());
        return false;
    }
    const uint64_t size = stream->Size();
    if (size > kSavedGameMaxFileSize)
    {
        PrintLog(kLogError, u"Loading saved game : File %ls is too large", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty() && stream->Read(bytes.data(), bytes.size()) != bytes.size())
    {
        PrintLog(kLogError, u"Loading saved game : File %ls cannot be read", path.c_str());
        return false;
    }
    stream.reset();
    CSavedGameHeader header;
    if (!CheckSavedGame(bytes.data(), bytes.size(), header))
        return false;
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    CNode* loader = FindSaveLoader().As<CNode>();
    const std::u16string name =
        GetSaveEntryName(loader != nullptr ? loader->FindChild(CName(folder.c_str())) : GetNullHandle());
    PrintLog(kLogInfo, u"Loading saved game : '%ls' from folder '%ls'", name.c_str(), folder.c_str());
    return ReadCheckedSavedGame(bytes.data(), bytes.size(), header);
}

bool LoadSavedGameBytes(const uint8_t* bytes, size_t size)
{
    CSavedGameHeader header;
    if (!CheckSavedGame(bytes, size, header))
        return false;
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    return ReadCheckedSavedGame(bytes, size, header);
}

namespace
{
void SaveGameService(const CHandle& node, const char16_t* name)
{
    SaveGameToFolder(node, name != nullptr ? std::u16string(name) : std::u16string());
}
} // namespace

void InstallSavedGameServices()
{
    InstallStreamForms();
    CSavedGameServices services;
    services.loadSavedGame = &LoadSavedGameFolder;
    services.saveGame = &SaveGameService;
    SetSavedGameServices(services);
}
