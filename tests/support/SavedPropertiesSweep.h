// The save-and-reload check every node type passes: give each saved property a value of its own,
// write the node's saved properties, read them into a fresh node of the same type, and compare.
#pragma once

#include "engine/core/Object.h"

#include <string>

class CNode;
class CXmlElement;

/// Gives every saved property after the node's Name, Path and State a value that differs from
/// the one it has, where the property's kind allows one: numbers, texts, options, links and
/// lists. Answers how many it set.
int SetSavedPropertiesAside(CNode* node);

/// Empty when every attribute and blob the source wrote comes back in the copy, and the copy
/// writes nothing the source did not; otherwise one line per difference.
std::u16string CompareSavedProperties(const CXmlElement& written, CNode* copy);
