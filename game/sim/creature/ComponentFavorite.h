#pragma once
// `Component:Favorite`: the player's favourite mark on an instance, one byte per id, shown and
// changed through the "Favorite" control of the instance's panel and kept in the saved game.
// Main thread only.
#include "game/entity/Component.h"

#include <cstdint>
#include <vector>

/// `Component:Favorite` (kind 12).
class CComponentFavorite : public CComponent
{
public:
    CComponentFavorite();

    /// 1 sizes the flags to "CountLimit" (all 0), 3 empties them, 4 reads and 6 writes them as a
    /// compressed byte vector.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 clears the flag; 56 and 58 show it on the panel's "Favorite" control, 57 lets go of
    /// that control, and 59 from the control sets the flag and refreshes the instance's panels.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    bool IsFavorite(uint16_t id) const { return id < m_Flags.size() && m_Flags[id] != 0; }
    /// Ignored for an id outside the array.
    void SetFavorite(uint16_t id, bool favorite);
    const std::vector<uint8_t>& GetFlags() const { return m_Flags; }

private:
    std::vector<uint8_t> m_Flags;
};
