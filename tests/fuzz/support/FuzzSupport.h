#pragma once
// What every fuzz target shares: a process set up like the program's (a temporary HOME and working
// folder, the engine's node types, the root node), a growable writer, and the markup comparison
// behind the write-and-read-back checks. A target calls FuzzAbort when an input breaks a rule that
// no sanitizer sees; libFuzzer then keeps the input as a crash.
#include "engine/files/Stream.h"
#include "tests/support/VectorWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CXmlDocument;
class CXmlNode;

/// Once per process: HOME and the working folder become a fresh temporary folder (so that nothing
/// an input names can reach real files), and the engine's node types and the root node exist.
/// libFuzzer reads its corpus files as it goes, after the first run: give it absolute paths.
void FuzzStartEngine();
/// The temporary folder FuzzStartEngine made.
const std::string& FuzzFolder();
/// After each input: drops pending events (the log posts one per line) and queued links.
void FuzzForgetEvents();
/// Prints the rule that broke and aborts.
[[noreturn]] void FuzzAbort(const char* rule);

/// The input as UTF-16LE units (an odd last byte is dropped).
std::u16string FuzzUnits(const uint8_t* data, size_t size);

/// Whether two markup trees hold the same items in the same order: element names, attributes (the
/// first "Name" counts as the first attribute, where the brace writer puts it), comment texts and
/// blob names and payloads. Element texts are not compared: the brace syntax has none.
bool SameMarkup(const CXmlNode& a, const CXmlNode& b);

/// Writes the document in the brace syntax, reads it back and aborts when the two differ.
void CheckBraceRoundTrip(CXmlDocument& document);
