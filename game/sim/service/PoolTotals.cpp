/*
 * Sums the resources held by many instances into the items of a panel's pool, one item per
 * resource type. A pass has three steps in fixed order: the reset zeroes the items, one add per
 * holding accumulates hundredths of a unit and decay, and the finish turns the sums into whole
 * units and average decay. The running sums live in the panel nodes themselves, while the number
 * of holdings behind each average sits in a file-wide map keyed by the "Decay" node.
 */
#include "game/sim/service/PoolTotals.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/sim/service/Resource.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <unordered_map>

namespace
{
/// The index of a node's first own property: every node carries six before it.
/// Component kinds and the category that sort a resource into its range of the pool.
constexpr uint32_t kPoolKindFood = 83;
constexpr uint32_t kPoolKindCraft = 84;
// Looked up with GetComponent, while the two kinds above go through GetComponentOfKind.
constexpr uint32_t kPoolCategoryTool = 85;

/// The holdings counted into each item's "Decay" while totals are gathered; an item's entry
/// lives from its reset (or first holding) to its finish.
std::unordered_map<const CNode*, float> g_PoolDecayCounts;

// A missing value or a type not listed reads as 0, and unsigned values above INT32_MAX saturate
// there.
int32_t GetPoolInteger(CNode* node)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return 0;
    switch (property->GetType())
    {
    case ValueTypeS32:
        return static_cast<CPropertyS32*>(property)->Get();
    case ValueTypeU32:
        return static_cast<int32_t>(std::min<uint32_t>(static_cast<CPropertyU32*>(property)->Get(), INT32_MAX));
    case ValueTypeF32:
    {
        const float value = static_cast<CPropertyF32*>(property)->Get();
        // 2147483520 is the largest float below 2^31; converting anything larger to int32_t would
        // be undefined. The cast drops the fraction towards zero, so -2.5 reads as -2.
        return std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f)) : 0;
    }
    default:
        return 0;
    }
}

float GetPoolFloat(CNode* node)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return 0.0f;
    if (property->GetType() == ValueTypeF32)
        return static_cast<CPropertyF32*>(property)->Get();
    return static_cast<float>(GetPoolInteger(node));
}

void EnablePoolNode(CNode* node)
{
    if (node != nullptr)
        node->SetState(kStateEnabled);
}

/// Every item of the pool that has a "Property" child.
template <class TVisit>
void ForEachPoolProperty(CNode* pool, TVisit&& visit)
{
    if (pool == nullptr)
        return;
    // Walks a copy of the child list, so a visit may change the pool's children without upsetting
    // the loop.
    const std::vector<CHandle> items = pool->GetChildren();
    for (const CHandle& item : items)
        if (CNode* property = FindPoolChild(item.As<CNode>(), u"Property"))
            visit(*property);
}
} // namespace

CNode* FindPoolChild(CNode* node, const char16_t* name)
{
    return node != nullptr && name != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

// A float value is stored as it comes, a pair changes only its x, and all other types get the
// floor as an integer: -2.5 becomes -3, and a non-finite value 0.
void SetPoolNumber(CNode* node, float value)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return;
    switch (property->GetType())
    {
    case ValueTypeF32:
        static_cast<CPropertyF32*>(property)->Set(value);
        break;
    case ValueTypeF32X2:
    {
        F32X2 pair = static_cast<CPropertyF32X2*>(property)->Get();
        pair.x = value;
        static_cast<CPropertyF32X2*>(property)->Set(pair);
        break;
    }
    default:
        SetPanelNodeInteger(node, std::isfinite(value) ? static_cast<int32_t>(std::floor(std::clamp(
                                                        value, -2147483520.0f, 2147483520.0f)))
                                                  : 0);
        break;
    }
}

// Subtracting a larger offset gives a lower key, so ascending keys run animal, food, food that is
// also craft, the rest, craft, tool. Type id 5 with only the craft component gives 5 - 0x20000000
// = -536870907. Food is tested first and so outranks the tool category.
int32_t GetResourcePoolSortKey(CEntityResource& resource)
{
    const bool food = resource.GetComponentOfKind(kPoolKindFood) != nullptr;
    const bool craft = resource.GetComponentOfKind(kPoolKindCraft) != nullptr;
    uint32_t offset = 0x30000000u;
    if (food)
        offset = craft ? 0x34000000u : 0x40000000u;
    else if (resource.GetComponent(kPoolCategoryTool) != nullptr)
        offset = 0x10000000u;
    else if (craft)
        offset = 0x20000000u;
    else if (resource.GetKind() == kEntityKindAnimal)
        offset = 0x50000000u;
    // The ranges are read as signed numbers: id - offset wraps below 0 by design.
    return static_cast<int32_t>(static_cast<uint32_t>(resource.GetEntityTypeId()) - offset);
}

void ResetResourcePoolTotals(CNode* pool)
{
    ForEachPoolProperty(pool, [](CNode& property) {
        SetPanelNodeInteger(FindPoolChild(&property, u"Current"), 0);
        if (CNode* decay = FindPoolChild(&property, u"Decay"))
        {
            SetPoolNumber(decay, 0.0f);
            // The explicit zero also discards a count left by a pass that was never finished.
            g_PoolDecayCounts[decay] = 0.0f;
        }
    });
}

void AddToResourcePoolItem(CNode* panel, CNode* pool, CEntityResource* resource, float amount, float decay)
{
    auto* clones = dynamic_cast<CGroupClone*>(pool);
    if (clones == nullptr || resource == nullptr || amount == 0.0f || !std::isfinite(amount))
        return;
    // Fractions survive until the finish this way: 0.5 and 0.75 add up to 50 + 75 = 125, which
    // ends as 1, whereas whole units per holding would give 0. A negative amount lowers the sum.
    const double hundredths = std::floor(double(amount) * 100.0);
    const int32_t h = static_cast<int32_t>(std::clamp(hundredths, double(INT32_MIN), double(INT32_MAX)));
    EnablePoolNode(pool);
    // The steps below may destroy the pool, so its handle is checked again before the pointer is
    // used.
    CHandle poolHandle(pool->GetHandle());
    const CHandle item = clones->AcquireByTag(static_cast<int32_t>(resource->GetEntityTypeId()));
    if (!item.IsAlive())
        return;
    BindEntityPanel(*resource, kNoInstanceId, pool, item, GetPanelSet(panel, false), CHandle());
    CNode* node = item.As<CNode>();
    if (node == nullptr || !poolHandle.IsAlive())
        return;
    if (CNode* main = FindPoolChild(node, u"Main"))
    {
        const int32_t key = GetResourcePoolSortKey(*resource);
        CProperty* sort = main->FindProperty(CName(u"LayoutSort")).As<CProperty>();
        if (sort != nullptr && sort->GetType() == ValueTypeF32)
            static_cast<CPropertyF32*>(sort)->Set(static_cast<float>(key));
    }
    CNode* property = FindPoolChild(node, u"Property");
    if (property == nullptr)
        return;
    if (CNode* current = FindPoolChild(property, u"Current"))
    {
        // Added in 64 bits and then clamped, so a huge total sticks at the limit instead of
        // wrapping.
        const int64_t sum = int64_t(GetPoolInteger(current)) + h;
        SetPanelNodeInteger(current, static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX)));
    }
    if (CNode* decayNode = FindPoolChild(property, u"Decay"))
    {
        // Each holding weighs the same whatever its amount: decays 0.2 and 0.6 average to 0.4. A
        // non-finite decay still counts as a holding, adding 0.
        g_PoolDecayCounts[decayNode] += 1.0f;
        SetPoolNumber(decayNode, GetPoolFloat(decayNode) + (std::isfinite(decay) ? decay : 0.0f));
    }
    if (CNode* normalized = FindPoolChild(property, u"CurrentNormalized"))
        normalized->SetState(kStateDisabled);
    if (poolHandle.IsAlive())
        EnablePoolNode(pool);
}

// Run it once per pass: a second call would divide "Current" by 100 again, turning 125 into 1 and
// then 0.
void FinishResourcePoolTotals(CNode* pool)
{
    ForEachPoolProperty(pool, [](CNode& property) {
        if (CNode* current = FindPoolChild(&property, u"Current"))
        {
            SetPanelNodeInteger(current, GetPoolInteger(current) / 100);
            EnablePoolNode(current);
        }
        if (CNode* decay = FindPoolChild(&property, u"Decay"))
        {
            const auto found = g_PoolDecayCounts.find(decay);
            const float count = found != g_PoolDecayCounts.end() ? found->second : 0.0f;
            // An item without holdings has a count of 0 and keeps its value, which avoids a
            // division by zero.
            if (count != 0.0f)
                SetPoolNumber(decay, GetPoolFloat(decay) / count);
            // Keys are bare node pointers, so the entry goes now rather than outlive its node.
            if (found != g_PoolDecayCounts.end())
                g_PoolDecayCounts.erase(found);
            EnablePoolNode(decay);
        }
    });
}
