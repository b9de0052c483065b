#pragma once
// Path texts, well-known folders, file copies and the byte-order-mark test.
#include <string>

class CFileSystem;

/// True when the text begins with "/" or holds ":" anywhere.
bool IsAbsolutePath(const char16_t* text);

/// Rewrites a path in place: "\" becomes "/" (a leading "//" stays two backslashes, the network
/// form), "." steps are dropped and ".." steps fold into the step before. Empty steps stay. ".."
/// that would climb above a relative path's start is kept; above a root ("/", "C:") it is dropped.
void NormalizePath(std::u16string& text);

/// Splits at the last "/" (else the last "\"): the folder with a final "/", the file name's stem
/// and its extension without the dot. A separator at index 0 stays in the stem. An empty text
/// leaves the outputs as they are.
void SplitPath(std::u16string& folder, std::u16string& stem, std::u16string& extension, const char16_t* text);

/// The process's current folder, normalised, without a final "/" (unless it is the root).
std::u16string GetCurrentPath();
/// The user's Documents folder, normalised; empty when it cannot be found.
std::u16string GetDocumentsPath();

/// Copies one file in 4096-byte pieces; the destination's folders are created. False when either
/// side cannot be opened (a missing source creates nothing) or a write comes back short.
bool CopyFileBetween(CFileSystem* destination, const char16_t* destinationPath, CFileSystem* source,
                     const char16_t* sourcePath);

/// The byte-order mark of a file opened directly: 0 UTF-8 (EF BB BF), 1 UTF-16 big-endian (FE FF),
/// 2 UTF-16 little-endian (FF FE), 3 anything else or a file that cannot be opened.
int DetectTextEncoding(const char16_t* path);
