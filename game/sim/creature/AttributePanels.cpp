// The attributes' share of the panels: the entity and instance panels, their pool rows, the trait
// effects and the tooltip rows (Attribute.h).
#include "engine/core/ChangeStamp.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/Set.h"
#include "engine/ui/Localization.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Trait.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{
/// The properties every node has before its class adds its own (name, path, state, global
/// state, debug, ready): a panel node's value is its first own property.

/// How deep a pool row may hold further category rows: a row template that holds its own
/// category again would otherwise make clones without end.
constexpr int kMaxCategoryRowDepth = 4;
// Counts the category rows being filled or cleared inside one another. Both paths raise it just
// before handing the sheet on and lower it right after, with no return between; an unbalanced
// change would block later rows for good.
int g_CategoryRowDepth = 0;

/// What each trait-effect pool shows last, by pool node.
std::unordered_map<const CNode*, CTraitEffectRecord> g_TraitEffectRecords;

/// a / b, 0 when b is not above 0 or the result is not finite.
float SafeRatio(float a, float b)
{
    // Written as a negated test so that a NaN divisor gives 0 too.
    if (!(b > 0.0f))
        return 0.0f;
    const float r = a / b;
    return std::isfinite(r) ? r : 0.0f;
}

// Accepts a null node and answers null, so lookups can be nested without a test at each level, as
// in ChildNamed(ChildNamed(item, u"Trait"), u"PoolEffect").
CNode* ChildNamed(CNode* node, const char16_t* name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    return node->FindChild(CName(name)).As<CNode>();
}

void Enable(CNode* node)
{
    if (node != nullptr)
        node->SetState(kStateEnabled);
}

void SetText(CNode* node, const std::u16string& text)
{
    // A string property takes the text as it is; one of another type parses it, so the same call
    // can serve a number node.
    if (CProperty* property = GetPanelNodeValue(node))
    {
        if (property->GetType() == ValueTypeString)
            static_cast<CPropertyString*>(property)->Set(text);
        else
            property->SetFromString(text);
    }
}

/// Points a reference node (its first own property) at the target; the null handle clears it.
void SetReference(CNode* node, const CHandle& target)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr || property->GetType() != ValueTypeReference)
        return;
    auto* reference = static_cast<CPropertyReference*>(property);
    // A target that has died counts like the null handle, so the node is not left pointing at it.
    if (target.IsAlive())
        reference->SetNode(target);
    else
        reference->Clear();
}

void SetLayoutSort(CNode* node, float sort)
{
    if (node == nullptr)
        return;
    // The type is checked before the static_cast; a node without the property, or with one of
    // another type, keeps its order.
    CProperty* property = node->FindProperty(CName(u"LayoutSort")).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(sort);
}

CGroupClone* PoolOf(CNode* node)
{
    return dynamic_cast<CGroupClone*>(ChildNamed(node, u"Pool"));
}
} // namespace

void CComponentAttribute::SetValueString(CNode* item, int32_t value, int32_t bonus)
{
    CNode* node = ChildNamed(item, u"ValueString");
    if (node == nullptr)
        return;
    Enable(node);
    const int32_t scale = RoundAttributeValue(GetEffectiveScale() * 100.0f);
    std::u16string text;
    // With a scale of 1, a value of 100 shows "100", while a value of 120 with a bonus of 10 shows
    // "120/110". When value and scale agree the bonus is not shown, even if it is not 0.
    if (value == scale)
        FormatString(text, 32, u"%i", value);
    else
        FormatString(text, 32, u"%i/%i", value, bonus + scale);
    SetText(node, text);
}

void CComponentAttribute::SetValueNormalized(CNode* item, float fill, float mark)
{
    CNode* node = ChildNamed(item, u"ValueNormalized");
    if (node == nullptr)
        return;
    Enable(node);
    // Only a two-float property is written; for any other type the node is enabled but its value
    // stays.
    CProperty* property = GetPanelNodeValue(node);
    if (property != nullptr && property->GetType() == ValueTypeF32X2)
        static_cast<CPropertyF32X2*>(property)->Set(F32X2{fill, mark});
}

void CComponentAttribute::FillTooltipRow(CNode* row, int32_t value)
{
    if (row == nullptr)
        return;
    // Setting texts and states can run code that removes the row, so it is held by handle and
    // tested again before each later use.
    CHandle keep(row->GetHandle());
    if (CNode* icon = ChildNamed(row, u"Icon"))
    {
        CNode* texture = FindDefinition(CName(u"Portrait"), CName(u"Icon"), GetDefinitionType(u"Texture2"));
        // A missing texture writes an empty path, so a reused row does not keep the icon it showed
        // before.
        SetText(icon, texture != nullptr ? texture->GetPathText() : std::u16string());
    }
    for (const char16_t* key : {u"Name", u"Description"})
    {
        CNode* node = keep.IsAlive() ? ChildNamed(row, key) : nullptr;
        if (node == nullptr)
            continue;
        // A missing definition or an empty text skips the node: it is neither written nor enabled
        // and keeps what its template gave it.
        auto* text = dynamic_cast<CStringLocalization*>(
            FindDefinition(CName(u"Localization"), CName(key), GetDefinitionType(u"String:Localization")));
        if (text == nullptr)
            continue;
        const std::u16string shown = text->GetText({});
        if (shown.empty())
            continue;
        SetText(node, shown);
        Enable(node);
    }
    if (!keep.IsAlive())
        return;
    // A value of 0 or less leaves the "Value" node as it was.
    if (CNode* node = ChildNamed(row, u"Value"); node != nullptr && value > 0)
    {
        SetPanelNodeInteger(node, value);
        Enable(node);
    }
    // The row comes last, when its children already hold their contents.
    Enable(row);
}

// ---- Panels -------------------------------------------------------------------------------------

void CComponentAttribute::FillCategoryRow(uint16_t id, CNode* panel, CNode* category)
{
    // The category and its pool are enabled even when the depth limit then stops the row. Enable
    // accepts null, so the pool is tested only afterwards.
    CGroupClone* pool = PoolOf(category);
    Enable(category);
    Enable(pool);
    if (pool == nullptr || g_CategoryRowDepth >= kMaxCategoryRowDepth)
        return;
    // The row is keyed by the type name; ClearCategoryRow finds it again under the same name.
    CHandle row = CGroupClone::AcquireByName(pool, CName(GetTypeName()));
    CNode* rowNode = row.As<CNode>();
    if (rowNode == nullptr)
        return;
    CNode* main = ChildNamed(rowNode, u"Main");
    SetReference(main, pool->AssetParentProperty().GetTargetNode());
    // Rows sort by the type name's initial.
    SetLayoutSort(main, static_cast<float>(GetTypeName()[0]));
    const CHandle set = GetPanelSet(panel, false);
    // A clone the pool has just made is built from its master when it is first enabled.
    if (ChildNamed(rowNode, u"Property") == nullptr)
        Enable(rowNode);
    if (!row.IsAlive())
        return;
    CNode* sheetNode = ChildNamed(rowNode, u"Property");
    // The sheet is held by handle because filling it runs the whole panel code again, which may
    // remove it; it is tested once more before it joins the set.
    CHandle property = sheetNode != nullptr ? sheetNode->GetHandle() : CHandle();
    if (CNode* sheet = property.As<CNode>())
    {
        SetPanelSet(sheet, set);
        // The sheet is filled through the virtual handlers, so a class's own override takes part.
        // They lead back to FillEntityPanel or FillInstancePanel, which come here again if the
        // sheet holds the category too. Depths 0 to 3 fill a row; the next one is turned away
        // above.
        ++g_CategoryRowDepth;
        if (id == kNoInstanceId)
            OnEvent(kGameMessageFillUi, sheet);
        else
            OnInstanceMessage(id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(sheet));
        --g_CategoryRowDepth;
    }
    if (!row.IsAlive())
        return;
    // Shown only now, with the sheet filled; a row built above because it had no "Property" child
    // is already enabled.
    Enable(rowNode);
    if (CSet* target = set.As<CSet>(); target != nullptr && property.IsAlive())
        target->AddSubtree(property);
}

void CComponentAttribute::ClearCategoryRow(uint16_t id, CNode* panel)
{
    const char16_t* categoryName = GetDefinitionCategory();
    CNode* category = ChildNamed(panel, categoryName);
    CGroupClone* pool = PoolOf(category);
    if (pool == nullptr || g_CategoryRowDepth >= kMaxCategoryRowDepth)
        return;
    // Only looks the row up. Acquiring it here would make a row just to release it.
    CHandle row = pool->FindChild(CName(GetTypeName()));
    CNode* rowNode = row.As<CNode>();
    // A disabled row is passed over, so clearing the same panel twice does not release it twice.
    if (rowNode == nullptr || rowNode->GetStateIndex() == kStateDisabled)
        return;
    if (CNode* sheet = ChildNamed(rowNode, u"Property"))
    {
        // The sheet is cleared before its row is released, going down through nested rows the same
        // way the fill did and under the same depth limit.
        ++g_CategoryRowDepth;
        if (id == kNoInstanceId)
            OnEvent(kInstanceMessagePanelUnbound, sheet);
        else
            OnInstanceMessage(id, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(sheet));
        --g_CategoryRowDepth;
    }
    if (!row.IsAlive())
        return;
    // The reference is dropped first, so that the row does not go back to the pool still pointing
    // at a node.
    SetReference(ChildNamed(rowNode, u"Main"), CHandle());
    pool->Release(row);
}

void CComponentAttribute::FillEntityPanel(CNode* panel)
{
    if (panel == nullptr)
        return;
    // Filling the category row can remove the panel, so the handle is tested before the item is
    // looked up.
    CHandle keep(panel->GetHandle());
    const float scale = GetEffectiveScale();
    const int32_t value = RoundAttributeValue(GetPanelBase() * scale);
    CNode* category = ChildNamed(panel, GetDefinitionCategory());
    // A panel with a category child gets a pool row; otherwise a child named after the type is
    // filled directly, except for the age kind.
    if (category != nullptr)
        FillCategoryRow(kNoInstanceId, panel, category);
    else if (GetKind() != kComponentKindAge)
        if (CNode* row = ChildNamed(panel, GetTypeName()))
            FillTooltipRow(row, value);
    if (!keep.IsAlive())
        return;
    CNode* item = ChildNamed(panel, u"Item");
    if (item == nullptr)
        return;
    FillTooltipRow(item, value);
    SetValueString(item, value, 0);
    // With a scale of 1 and a maximum of 2 the bar is half full and the text reads "50%". The mark
    // stays at the far end, since the entity as a whole has no bonus.
    const float ratio = SafeRatio(scale, GetMaximum());
    SetValueNormalized(item, ratio, 1.0f);
    if (CNode* text = ChildNamed(item, u"ValueNormalizedString"))
    {
        Enable(text);
        std::u16string percent;
        FormatString(percent, 32, u"%i%%", RoundAttributeValue(ratio * 100.0f));
        SetText(text, percent);
    }
    if (CNode* tooltip = ChildNamed(item, u"Tooltip"); tooltip != nullptr && GetOwnerEntity() != nullptr)
        SetPanelCallback(*GetOwnerEntity(), kNoInstanceId, tooltip->GetHandle(), &ComponentTooltipCallback);
    Enable(item);
}

void CComponentAttribute::ClearEntityPanel(CNode* panel)
{
    // The entity is cleared as the instance kNoInstanceId. ClearCategoryRow recognises that id and
    // sends the sheet an event instead of an instance message.
    ClearInstancePanel(kNoInstanceId, panel);
}

void CComponentAttribute::ClearInstancePanel(uint16_t id, CNode* panel)
{
    if (panel == nullptr)
        return;
    CHandle keep(panel->GetHandle());
    ClearCategoryRow(id, panel);
    if (!keep.IsAlive())
        return;
    CNode* item = ChildNamed(panel, u"Item");
    // A null item gives a null tooltip, so a panel without an item passes through both lookups
    // untouched.
    if (CNode* tooltip = ChildNamed(item, u"Tooltip"))
        ClearPanelCallback(tooltip->GetHandle());
    if (CNode* effects = ChildNamed(ChildNamed(item, u"Trait"), u"PoolEffect"))
        UnbindPoolPanelsFrom(effects, 0);
}

void CComponentAttribute::FillInstancePanel(uint16_t id, CNode* panel)
{
    if (panel == nullptr)
        return;
    CHandle keep(panel->GetHandle());
    const bool shown = IsShown(id);
    // A category child follows IsShown, and its pool is switched with it. Without one, the child
    // named after the type shows the value itself rather than a percentage: 12.6 appears as 13.
    CNode* category = ChildNamed(panel, GetDefinitionCategory());
    if (category != nullptr)
    {
        const uint32_t state = shown ? kStateEnabled : kStateDisabled;
        category->SetState(state);
        if (CNode* pool = ChildNamed(category, u"Pool"))
            pool->SetState(state);
        if (shown)
            FillCategoryRow(id, panel, category);
    }
    else if (CNode* row = ChildNamed(panel, GetTypeName()))
        FillTooltipRow(row, RoundAttributeValue(GetEffectiveValue(id)));
    if (!keep.IsAlive())
        return;
    CNode* item = ChildNamed(panel, u"Item");
    if (item == nullptr)
        return;
    // The item is enabled and filled even when IsShown is false; only the category depends on that
    // answer.
    Enable(item);
    FillTraitEffects(id, panel, item);
}

void CComponentAttribute::FillTraitEffects(uint16_t id, CNode* panel, CNode* item)
{
    // FillTooltipRow below may remove the item, so it is checked again before the value, the bar
    // and the effect list are written.
    CHandle keep(item->GetHandle());
    const float scale = GetEffectiveScale();
    CComponentTrait* traits = GetTraitComponent(GetOwner());
    // The effects of the instance's traits on this attribute, in percent: the temporary ones
    // and the permanent ones (the bonus the value string names).
    int32_t temporary = 0;
    int32_t permanent = 0;
    if (traits != nullptr)
    {
        const std::vector<CTraitEntry> row = traits->GetRow(id);
        for (size_t column = 0; column < row.size(); ++column)
        {
            float effect = 0.0f;
            CEntityTrait* trait = CComponentTrait::GetTraitOf(row[column]);
            if (trait == nullptr || !FindTraitEffect(*traits, id, static_cast<int32_t>(column), effect))
                continue;
            // Each effect is rounded before it is added, so the total matches whole percentages:
            // two effects of 0.125 count as 13 + 13 = 26, not 25.
            const int32_t percent = RoundAttributeValue(effect * 100.0f);
            (trait->PermanentProperty().Get() ? permanent : temporary) += percent;
        }
    }
    int32_t value = 0;
    // Trait effects are counted from the scale and replace the instance's own value. A scale of 1
    // with a permanent 0.2 and a temporary -0.05 gives 100 + 20 - 5 = 115. Without effects, or
    // when each sum is 0, the effective value is shown.
    if (temporary != 0 || permanent != 0)
        value = temporary + permanent + RoundAttributeValue(scale * 100.0f);
    else
    {
        value = RoundAttributeValue(GetEffectiveValue(id) * 100.0f);
        permanent = 0;
    }
    // Negative effects can outweigh the scale; the panel then shows 0.
    const int32_t shownValue = std::max(value, 0);
    FillTooltipRow(item, shownValue);
    if (!keep.IsAlive())
        return;
    SetValueString(item, shownValue, permanent);
    const float maximum = GetMaximum();
    // Percentages go back to plain values before they are divided by the maximum. In the case of
    // 115 with a permanent 20 and a maximum of 2, the fill is 1.15 / 2 = 0.575 and the mark (0.2 +
    // 1) / 2 = 0.6.
    SetValueNormalized(item, SafeRatio(static_cast<float>(shownValue) * 0.01f, maximum),
                       std::clamp(SafeRatio(static_cast<float>(permanent) * 0.01f + scale, maximum), 0.0f, 1.0f));
    CEntity* owner = GetOwnerEntity();
    if (CNode* tooltip = ChildNamed(item, u"Tooltip"); tooltip != nullptr && owner != nullptr)
        SetPanelCallback(*owner, id, tooltip->GetHandle(), &ComponentTooltipCallback);
    if (!keep.IsAlive() || traits == nullptr || owner == nullptr)
        return;

    CNode* list = ChildNamed(item, u"Trait");
    CGroupClone* pool = dynamic_cast<CGroupClone*>(ChildNamed(list, u"PoolEffect"));
    if (pool == nullptr)
        return;
    CHandle poolHandle(pool->GetHandle());
    // The pool stays off unless a row is bound for it below, so an instance without visible
    // effects shows no empty list.
    pool->SetState(kStateDisabled);
    // Rows touched from here on stay; the others are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    const CHandle set = GetPanelSet(panel, false);
    // A copy, so the loop keeps valid entries even if binding a panel changes the traits.
    // FindTraitEffect checks the column against the component's current row.
    const std::vector<CTraitEntry> row = traits->GetRow(id);
    for (size_t column = 0; column < row.size() && poolHandle.IsAlive(); ++column)
    {
        float effect = 0.0f;
        CEntityTrait* trait = CComponentTrait::GetTraitOf(row[column]);
        if (trait == nullptr || !FindTraitEffect(*traits, id, static_cast<int32_t>(column), effect))
            continue;
        // Rows show the effect relative to the scale, so an effect that counts in the total can
        // still have no row: 0.006 rounds to 1 percent, but against a scale of 2 it is 0.3 and
        // rounds to 0.
        const int32_t percentOfScale = RoundAttributeValue(effect * 100.0f / scale);
        if (percentOfScale == 0)
            continue;
        Enable(list);
        // Has to be stored before BindEntityPanel, because the trait's panel reads it while it
        // fills the row. The next row overwrites it.
        g_TraitEffectRecords[pool] = {poolHandle, owner->GetInstanceHandle(id), row[column].key, row[column].value};
        Enable(pool);
        // The same trait and key give the same tag on each fill, so an effect that persists gets
        // its own row back.
        const int32_t tag = static_cast<int32_t>(row[column].trait + row[column].key);
        CHandle effectRow = pool->AcquireByTag(tag);
        if (!effectRow.IsAlive())
            continue;
        BindEntityPanel(*trait, kNoInstanceId, pool, effectRow, set, CHandle());
        CNode* rowNode = effectRow.As<CNode>();
        if (rowNode == nullptr)
            continue;
        if (CNode* effectItem = ChildNamed(ChildNamed(rowNode, u"Property"), u"Item"))
        {
            Enable(effectItem);
            if (CNode* text = ChildNamed(effectItem, u"ValueString"))
            {
                Enable(text);
                std::u16string shown;
                FormatString(shown, 32, u"%+i", percentOfScale);
                SetText(text, shown);
            }
            const float maximum = GetMaximum();
            // The fill is the value with this effect alone and the mark the value without it. A
            // scale of 1, an effect of 0.5 and a maximum of 2 give 0.75 and 0.5; a negative sum
            // gives an empty bar.
            const float fill = std::min(SafeRatio(effect + scale, maximum), 1.0f);
            SetValueNormalized(effectItem, fill > 0.0f ? fill : 0.0f, SafeRatio(scale, maximum));
        }
        // The strongest effects first.
        SetLayoutSort(ChildNamed(rowNode, u"Main"), -std::fabs(effect));
    }
    if (poolHandle.IsAlive())
        UnbindPoolPanelsFrom(pool, stamp);
}

bool CComponentAttribute::FindTraitEffect(CComponentTrait& traits, uint16_t id, int32_t column, float& effect)
{
    const std::vector<CTraitEntry>& row = traits.GetRow(id);
    // The column comes from the caller's copy of the row, so it is checked against the row as it
    // is now.
    if (column < 0 || static_cast<size_t>(column) >= row.size())
        return false;
    CEntityTrait* trait = CComponentTrait::GetTraitOf(row[static_cast<size_t>(column)]);
    if (trait == nullptr)
        return false;
    const std::u16string_view typeName(GetTypeName());
    const uint32_t conditions = trait->GetConditionCount();
    for (uint32_t condition = 0; condition < conditions; ++condition)
    {
        if (trait->GetConditionAttribute(condition) != typeName)
            continue;
        const float found = traits.GetEntryEffect(id, column, condition);
        // An effect that rounds to 0 percent does not end the search; a later condition on the
        // same attribute may still count.
        if (RoundAttributeValue(found * 100.0f) == 0)
            continue;
        // Written only on success, so the caller's value stays untouched when the answer is false.
        effect = found;
        return true;
    }
    return false;
}

const CTraitEffectRecord* FindTraitEffectRecord(const CNode& pool)
{
    auto found = g_TraitEffectRecords.find(&pool);
    if (found == g_TraitEffectRecords.end())
        return nullptr;
    // The map is keyed by address, and a new node can take the address of a pool that has died.
    // The stored handle tells them apart, and a stale record is removed on the spot.
    if (found->second.pool.As<CNode>() != &pool)
    {
        g_TraitEffectRecords.erase(found);
        return nullptr;
    }
    // Points into the map: inserting other pools leaves it valid, but filling this pool again
    // overwrites the record behind it.
    return &found->second;
}
