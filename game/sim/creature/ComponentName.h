#pragma once
// `Component:Name`: each instance's personal name. A newborn of the same entity draws one from
// the "Name" list of its definitions, an instance that turns into one of another entity (a
// body) keeps its predecessor's, and one made from nothing takes the entry its seed points at.
// The player renames an instance through the "Name" control of its panel; names are saved with
// the game. Main thread only.
#include "game/entity/Component.h"

#include <cstdint>
#include <string>
#include <vector>

class CNode;

/// `Component:Name` (kind 47).
class CComponentName : public CComponent
{
public:
    CComponentName();

    /// 1 sizes the names to "CountLimit", 3 empties them, 4 reads and 6 writes them as a string
    /// vector.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 empties the name, 43 names the instance after its creator or predecessor, 56 and 58
    /// show it in the panel's "Name" control, 57 lets go of that control and 59 from it renames.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Empty for an id without a name.
    const std::u16string& GetName(uint16_t id) const;
    /// Ignored for an id outside the array.
    void SetName(uint16_t id, std::u16string_view name);
    const std::vector<std::u16string>& GetNames() const { return m_Names; }
    /// Names a live instance that has no name yet after its seed, as one made from nothing is
    /// named; whether it has a name after.
    bool NameAfterSeed(uint16_t id);

private:
    /// The name a take-over gives: see the class comment.
    void TakeOver(uint16_t id, uint32_t creator);
    /// The instance's "Name" list entries (null when it has none).
    const std::vector<const char16_t*>* FindNameList(uint16_t id);
    void FillPanel(uint16_t id, CNode& panel);

    std::vector<std::u16string> m_Names;
};

/// The entry a draw r picks among n names: min(n - 1, int(min(r, 1) x (n - 1 + 0.9999))); a draw
/// that is not a number, or below 0, picks the first.
uint32_t PickNameIndex(uint32_t n, float r);
