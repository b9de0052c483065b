#pragma once
// Small helpers that the per-instance components share: panel children, the group a location
// stands for, the simulation's speed factor and the saved games' zero-terminated texts.
// Main thread only.
#include "engine/core/Object.h"
#include "game/entity/StreamForms.h"

#include <cstdint>
#include <string>
#include <vector>

class CNode;

/// What the member component (kind 14) tells of the groups an instance belongs to.
class CInstanceGroupList
{
public:
    /// The groups' handles, first group first; null or empty when none.
    virtual const std::vector<uint32_t>* GetGroups(uint16_t id) const = 0;

protected:
    ~CInstanceGroupList() = default;
};

/// The child of that name of the UI node's "Property" child; the null holder when either is
/// missing.
const CHandle& FindPropertyChild(CNode* ui, const char16_t* name);
/// A location instance (entity kind 9) stands for the first group its member component lists
/// for it; every other handle (-1, a whole entity, an entity outside the table) is answered as
/// it came.
uint32_t ResolveLocationHandle(uint32_t handle);
/// The "Scale" of the node's "Time" child; with the play state's node, the simulation's speed
/// factor. 0 without such a child.
float GetTimeSpeed(CNode* node);
/// Empties the text, then reads UTF-16 units up to a zero. A text longer than maxLength units or
/// a stream that ends before its zero is a failed read (FailStreamForm), never a large one.
bool ReadStreamString(CStreamReader& reader, std::u16string& text, uint32_t maxLength = kStreamFormMaxTextLength);
