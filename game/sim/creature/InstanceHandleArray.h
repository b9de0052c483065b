#pragma once
// Node handles kept per instance: the markers that stand over instances on screen, and the nodes
// that an instance's animations play, which a saved game keeps as node paths. Main thread only.
#include "engine/core/Object.h"
#include "game/entity/GameMessages.h"
#include "game/entity/InstanceArrays.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntity;
class CStreamReader;
class CStreamWriter;

/// A node handle per instance id; the node of an instance that dies is disabled and let go.
class CInstanceHandleArray : public CInstanceNodeArray
{
public:
    using CInstanceNodeArray::CInstanceNodeArray;

    /// 41: the id's node, when live, is disabled and its handle released. Answers true.
    bool OnInstanceMessage(uint16_t id, uint32_t code);
};

/// The saved game's version from which a node-path array writes its own count.
inline constexpr uint32_t kStringArrayCountVersion = 169;

/// A node handle per instance id, saved as the nodes' paths and found again from the root when
/// loaded.
class CInstanceStringArray
{
public:
    explicit CInstanceStringArray(CEntity* owner = nullptr) : m_Owner(owner) {}

    void SetOwner(CEntity* owner) { m_Owner = owner; }
    /// 1 sizes to "CountLimit", 3 releases every handle, 6 writes and 4 reads the paths. A read
    /// that fails (a count above "CountLimit", a path longer than a saved text may be, a stream
    /// that ends early) is reported to the saved-game reader and leaves every entry empty.
    void OnEvent(uint32_t code, void* payload);

    const CHandle& Get(uint16_t id) const;
    /// Ignored for an id outside the array.
    void Set(uint16_t id, const CHandle& node);
    size_t Size() const { return m_Nodes.size(); }

    /// U16 count, then each entry's path as UTF-16 units with a closing zero (the zero alone for
    /// an empty entry).
    bool Write(CStreamWriter& writer);
    /// Reads what Write wrote; saves older than kStringArrayCountVersion stored no count, which
    /// then comes from the owner's capacity at the time ("CountLimitPrevious" or "CountLimit").
    bool Read(CStreamReader& reader);

private:
    CEntity* m_Owner;
    std::vector<CHandle> m_Nodes;
};
