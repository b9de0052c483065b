#pragma once
// Making mods in the game: a generic mod (an empty mod folder with its record and thumbnail, into
// which the player puts data files) and a language mod (a copy of every localization file of
// the game for a new ISO 639-1 code, written into the mod's data folder). The mod editor calls
// the four operations when the player confirms; each answers the message the editor shows and
// none throws. Records go into the user mod folder. Main thread only.
#include "engine/core/Object.h"

#include <cstddef>
#include <string>

/// One row of the ISO 639-1 table: the code and a one-word English name (ASCII).
struct IsoLanguage
{
    const char16_t* code;
    const char16_t* name;
};
/// The 184 rows.
const IsoLanguage* GetIsoLanguageTable();
size_t GetIsoLanguageCount();
/// The row of the code (exact, case-sensitive), or null.
const IsoLanguage* FindIsoLanguage(const std::u16string& code);

/// The languages that ship with the game: they cannot be made again as mods.
inline constexpr const char16_t* kSystemLanguageCodes = u"de,en,es,fr";
/// The game version every record written here carries.
inline constexpr const char16_t* kModGameVersion = u"22";

/// The record of a new mod under "/Tarvion/Mod/List", written into its folder before the call
/// returns; no node when the list already holds a mod of that id (or the id cannot name a folder).
/// A generic mod's id is its title; a language mod's the English name of its code.
CHandle CreateGenericModRecord(const std::u16string& title, const std::u16string& description,
                               const std::u16string& changelog, const std::u16string& content);
CHandle CreateLanguageModRecord(const std::u16string& code, const std::u16string& title,
                                const std::u16string& description, const std::u16string& changelog,
                                const std::u16string& content);

std::u16string CreateGenericMod(const std::u16string& title, const std::u16string& description,
                                const std::u16string& changelog);
std::u16string UpdateGenericMod(const CHandle& mod, const std::u16string& title, const std::u16string& description,
                                const std::u16string& changelog);
/// The code must be one of the table (the editor refuses others).
std::u16string CreateLanguageMod(const std::u16string& code, const std::u16string& title,
                                 const std::u16string& description, const std::u16string& changelog);
std::u16string UpdateLanguageMod(const CHandle& mod, const std::u16string& title, const std::u16string& description,
                                 const std::u16string& changelog);

/// Where the thumbnails of new mods are copied from (relative to the working folder); tests
/// point it elsewhere.
void SetModPictureFolder(const std::u16string& folder);
