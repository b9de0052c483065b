#pragma once
// "Save.game": the whole simulation in one binary stream. In order: the u32 save version, the
// program's version text (UTF-16, zero-terminated), the records the game states write on game
// message 6 (slot order, unframed), the entity-type table as u32 N and N zero-terminated node
// paths (an empty path for an empty slot; slot 0 is always empty), then the record of every
// entity of EntityList in its order. Reading rebuilds the table so that each saved entity gets
// back its saved id, which the instance handles inside the records carry.
//
// A saved game is outside input. Before the running game is cleared, the header and the path
// table are checked (every path a live, enabled entity, none twice); once the records are being
// read a failure leaves the game cleared, never half loaded. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class CStreamReader;
class CStreamWriter;

/// The version written.
inline constexpr uint32_t kSavedGameVersion = 181;
/// The oldest version read.
inline constexpr uint32_t kSavedGameOldestVersion = 160;
/// The program's version text written after the version.
inline constexpr const char16_t* kSavedGameVersionText = u"Dunmereth.1.0.3.19";
/// Longest zero-terminated text (version text, entity path) a reader takes, in units.
inline constexpr uint32_t kSavedGameMaxTextLength = 4096;
/// Largest "Save.game" a load reads into memory.
inline constexpr uint64_t kSavedGameMaxFileSize = 1ull << 30;
/// How far past the header the path table is looked for: the game states' records are small.
inline constexpr uint64_t kSavedGameStateRecordsSpan = 1u << 16;

/// Writes the whole stream; false when any write came back short or an array could not be
/// compressed.
bool WriteSavedGame(CStreamWriter& writer);

/// Writes "Save.game" into the folder (through the save disk, temporary name then rename);
/// false when it could not be written completely.
bool WriteSaveGameFile(const std::u16string& folder);

/// What the header and the path table of a saved game hold.
struct CSavedGameHeader
{
    uint32_t version = 0;
    std::u16string versionText;
    /// Offset of the table's u32 N.
    uint64_t tableOffset = 0;
    /// Offset of the first entity record.
    uint64_t recordsOffset = 0;
    /// The saved entities by saved id (null handle for an empty slot).
    std::vector<CHandle> entities;
};

/// Checks a whole saved game in memory without changing anything: the version, its text, and a
/// path table within kSavedGameStateRecordsSpan after the header whose paths all name live,
/// enabled entities, none twice. False, with a log line, when it does not fit.
bool CheckSavedGame(const uint8_t* bytes, size_t size, CSavedGameHeader& header);

/// Reads a saved game into a cleared game (the reader stands at its start). True when the whole
/// game was read. The game states, the entity-type table and the entities take the saved
/// records; entities the save lacks start fresh (1); then 5 to the states and every entity.
/// header: what CheckSavedGame found, or null to read the table where the states' records end.
bool ReadSavedGame(CStreamReader& reader, const CSavedGameHeader* header = nullptr);

/// Loads a whole "Save.game" held in memory: checked first (a refused file changes nothing),
/// then the game is cleared and read; a failure after that leaves it cleared.
bool LoadSavedGameBytes(const uint8_t* bytes, size_t size);

/// Clears the running game and loads the save of that folder (a plain name inside the save
/// folder). A save that fails its checks leaves the running game as it was; one that fails
/// later leaves it cleared. False (logged) on failure.
bool LoadSavedGameFolder(const std::u16string& folder);

/// Installs the saved-game services (loading, saving) and the kernel's record forms.
void InstallSavedGameServices();
