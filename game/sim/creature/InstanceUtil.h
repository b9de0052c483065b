#pragma once
// Small helpers that the per-instance components share: panel children, the group a location
// stands for, the simulation's speed factor and the saved games' zero-terminated texts.
// Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "game/entity/Entity.h"
#include "game/entity/StreamForms.h"

#include <cstdint>
#include <string>
#include <vector>

class CNode;

/// What a group link component (the "Faction" link, kind 46) tells of an instance's group.
class CInstanceGroupLink
{
public:
    /// The group's handle, -1 when none.
    virtual uint32_t GetGroup(uint16_t id) const = 0;

protected:
    ~CInstanceGroupLink() = default;
};

// ---- Panel values -----------------------------------------------------------------------------
// A control or value node shows what it holds in its "Value" property (a `Ui:TextField` in
// "Text", a toggle `Ui:Button` in its toggle state); these read and write it when it has the
// type asked for.

/// The text of the node's String "Value", else its "Text"; empty when it has neither.
std::u16string GetUiText(CNode& node);
/// A toggle button's check, else the node's Bool "Value"; false when it has neither.
bool GetUiBool(CNode& node);
/// Sets a toggle button's check, else the node's Bool "Value"; false when it has neither.
bool SetUiBool(CNode& node, bool value);
/// The node's F32X3 "Value"; false when it has none.
bool GetUiF32X3(CNode& node, F32X3& value);
bool SetUiF32X3(CNode& node, const F32X3& value);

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
