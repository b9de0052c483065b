#pragma once
// `Component:Container` (kind 18): per instance, the handles of the instances it holds (a
// city's inhabitants, a building's occupants), ascending like every handle list. The locations
// enter and take out their instances; the first entry stands for a city where an instance is
// needed.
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

    /// Puts the handle into the instance's ascending contents list (once); the owner then hears
    /// 36 with the handle, even when it was there already.
    virtual void Add(uint16_t row, uint32_t handle);
    /// Takes the handle out of the list when it is there; the owner then hears 37 with it.
    virtual void Remove(uint16_t row, uint32_t handle);
    /// What a location entering or leaving the instance calls: Add and Remove.
    void AddContained(uint16_t container, uint32_t handle) override { Add(container, handle); }
    void RemoveContained(uint16_t container, uint32_t handle) override { Remove(container, handle); }
    const std::vector<uint32_t>* GetContents(uint16_t id) const override;

    /// 1 sizes the lists to "CountLimit", 3 empties them, 6 writes and 4 reads them (a count
    /// above the limit or the bytes left fails the load); 7 fills the storage summaries.
    void OnEvent(uint32_t code, void* payload) override;
    /// 36 and 37 refresh the panels and the instance's look; 41 tells every content that it
    /// left (39 with the container's handle), then empties the list; 56 to 58 the storage panel
    /// (ShowStoragePanel). Always true.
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
    /// Lists the resources the contents carry in the panel's "Storage"/"Pool" (the frame event
    /// does it every 30 frames for every bound panel); whether "Storage" is shown.
    virtual bool FillStoragePanel(uint16_t row, CNode* panel);
    /// The resources the contents carry into the panel's "Storage/Pool", whatever "Storage"
    /// shows; whether the pool keeps an item.
    bool FillStoragePool(uint16_t row, CNode* panel);

private:
    std::vector<std::vector<uint32_t>> m_Contents;
};
