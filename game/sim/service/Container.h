#pragma once
// `Component:Container` (kind 18): per instance, the handles of the instances it holds (a
// city's inhabitants, a building's occupants), in the order they entered. The locations enter
// and take out their instances; the first entry stands for a city where an instance is needed.
// Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/sim/location/ComponentLocation.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityMap;

class CComponentContainer : public CComponent, public CInstanceContainer, public CInstanceContents
{
public:
    CComponentContainer() : CComponent(u"Component:Container", 18) {}

    /// Appends the handle unless the instance holds it already.
    void AddContained(uint16_t container, uint32_t handle) override;
    /// Removes the handle, keeping the order of the others.
    void RemoveContained(uint16_t container, uint32_t handle) override;
    const std::vector<uint32_t>* GetContents(uint16_t id) const override;

    /// 1 sizes the lists to "CountLimit", 3 empties them, 6 writes and 4 reads them.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 empties the dying instance's list.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Container : %u\n", then each content as its entity's folder name and " #id", joined by ",".
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// Puts the walkers among the group's members into the instance, ending whatever they were
    /// doing; member groups are loaded too, each group once however the groups nest. False when
    /// the group cannot be resolved.
    bool LoadGroupMembers(uint16_t row, uint32_t group);
    /// Moves every content that has a location into the target container instance.
    void MoveContentsTo(uint16_t row, uint32_t target);
    /// Takes the contents out onto the map around (x, y), kind by kind along the square spiral.
    /// A content that finds no spot within a bounded search stays inside (logged).
    void DeployContents(uint16_t row, CEntityBase& map, float x, float y);
    /// Lists the resources the contents carry in the panel's "Storage"/"Pool"; whether
    /// "Storage" is shown.
    bool FillStoragePanel(uint16_t row, CNode* panel);

private:
    std::vector<std::vector<uint32_t>> m_Contents;
};
