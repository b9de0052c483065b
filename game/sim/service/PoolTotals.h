#pragma once
// Resource pool totals: the goods a storage panel lists, one item of a clone pool per resource,
// showing the amount held and the mean decay. Several holdings of one resource (the piles of a
// storage area) add up: reset the totals, add each holding, then finish, which turns the sums
// into the shown values. Also the two small panel helpers the storages fill their panels with.
// Main thread only.
#include <cstdint>

class CNode;
class CEntityResource;

/// Every item with a "Property" child starts over: "Current" 0, "Decay" 0 with no holdings.
void ResetResourcePoolTotals(CNode* pool);
/// Adds one holding to the resource's item (made and bound to the resource when missing):
/// hundredths of the amount to "Current", the decay to the "Decay" sum. An amount of 0 adds
/// nothing.
void AddToResourcePoolItem(CNode* panel, CNode* pool, CEntityResource* resource, float amount, float decay);
/// "Current" becomes whole units, "Decay" the mean of the holdings' decays.
void FinishResourcePoolTotals(CNode* pool);
/// The sort key an item of the resource shows in "Main": the entity-type id less an offset by
/// what the resource is (animals, food, craftable food, other goods, craft material, tools in
/// increasing ranges).
int32_t GetResourcePoolSortKey(CEntityResource& resource);

/// The child of that name; null for a null node or none.
CNode* FindPoolChild(CNode* node, const char16_t* name);
/// Writes a number into the node's first own property (an F32, an F32X2's first element, an
/// integer rounded down, or its text form); nothing without one.
void SetPoolNumber(CNode* node, float value);
