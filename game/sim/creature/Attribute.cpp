#include "game/sim/creature/Attribute.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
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
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Trait.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace
{
/// The properties every node has before its class adds its own (name, path, state, global
/// state, debug, ready): a panel node's value is its first own property.
constexpr size_t kBaseNodePropertyCount = 6;

/// How deep a pool row may hold further category rows: a row template that holds its own
/// category again would otherwise make clones without end.
constexpr int kMaxCategoryRowDepth = 4;
int g_CategoryRowDepth = 0;

/// What each trait-effect pool shows last, by pool node.
std::unordered_map<const CNode*, CTraitEffectRecord> g_TraitEffectRecords;

/// Rounds to the nearest integer, halves away from 0, within the int range (0 for NaN).
int32_t RoundToInt(float value)
{
    if (!(value == value))
        return 0;
    const double rounded = std::round(static_cast<double>(value));
    if (rounded >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (rounded <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

/// Rounds halves up (the debug lines' percentages).
int32_t RoundHalfUp(float value)
{
    return RoundToInt(std::floor(value + 0.5f));
}

/// x when above 0, else 0 (NaN included).
float AtLeastZero(float x)
{
    return x > 0.0f ? x : 0.0f;
}

/// a / b, 0 when b is not above 0 or the result is not finite.
float SafeRatio(float a, float b)
{
    if (!(b > 0.0f))
        return 0.0f;
    const float r = a / b;
    return std::isfinite(r) ? r : 0.0f;
}

CNode* ChildNamed(CNode* node, const char16_t* name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    return node->FindChild(CName(name)).As<CNode>();
}

CProperty* FirstOwnProperty(CNode* node)
{
    if (node == nullptr || node->GetPropertyCount() <= kBaseNodePropertyCount)
        return nullptr;
    return node->GetPropertyAt(kBaseNodePropertyCount).As<CProperty>();
}

void Enable(CNode* node)
{
    if (node != nullptr)
        node->SetState(kStateEnabled);
}

void SetText(CNode* node, const std::u16string& text)
{
    if (CProperty* property = FirstOwnProperty(node))
    {
        if (property->GetType() == ValueTypeString)
            static_cast<CPropertyString*>(property)->Set(text);
        else
            property->SetFromString(text);
    }
}

void SetInteger(CNode* node, int32_t value)
{
    CProperty* property = FirstOwnProperty(node);
    if (property == nullptr)
        return;
    switch (property->GetType())
    {
    case ValueTypeS32:
        static_cast<CPropertyS32*>(property)->Set(value);
        break;
    case ValueTypeU32:
        static_cast<CPropertyU32*>(property)->Set(static_cast<uint32_t>(std::max(value, 0)));
        break;
    case ValueTypeF32:
        static_cast<CPropertyF32*>(property)->Set(static_cast<float>(value));
        break;
    default:
    {
        std::u16string text;
        FormatString(text, 16, u"%i", value);
        property->SetFromString(text);
        break;
    }
    }
}

/// Points a reference node (its first own property) at the target; the null handle clears it.
void SetReference(CNode* node, const CHandle& target)
{
    CProperty* property = FirstOwnProperty(node);
    if (property == nullptr || property->GetType() != ValueTypeReference)
        return;
    auto* reference = static_cast<CPropertyReference*>(property);
    if (target.IsAlive())
        reference->SetNode(target);
    else
        reference->Clear();
}

void SetLayoutSort(CNode* node, float sort)
{
    if (node == nullptr)
        return;
    CProperty* property = node->FindProperty(CName(u"LayoutSort")).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(sort);
}

CGroupClone* PoolOf(CNode* node)
{
    return dynamic_cast<CGroupClone*>(ChildNamed(node, u"Pool"));
}
} // namespace

uint32_t GetAgeStage(float age, const F32X3& thresholds)
{
    if (age < thresholds.x)
        return 0;
    if (age < thresholds.y)
        return 1;
    if (age < thresholds.z)
        return 2;
    return 3;
}

// ---- The plain layout -------------------------------------------------------------------------

CComponentAttribute::CComponentAttribute(const char16_t* typeName, uint32_t kind)
    : CComponentAttribute(typeName, kind, GetDefaultComponentCategory(kind))
{}

CComponentAttribute::CComponentAttribute(const char16_t* typeName, uint32_t kind, uint32_t category)
    : CComponent(typeName, kind, category),
      m_Scale(typeName, 0.0f, FLT_MAX, 1.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Scale});
}

CComponentAttribute::~CComponentAttribute()
{
    if (CNode* holder = m_Scale.GetOwner().As<CNode>())
        holder->RemoveProperty(&m_Scale);
}

void CComponentAttribute::SetOwner(CNode* node)
{
    CEntityBase* old = GetOwner();
    if (old != nullptr && old != node && m_Scale.GetOwner().As<CNode>() == old)
        old->RemoveProperty(&m_Scale);
    CComponent::SetOwner(node);
    CEntityBase* owner = GetOwner();
    if (owner != nullptr && m_Scale.GetOwner().As<CNode>() != owner)
        owner->AddProperty(&m_Scale);
}

float CComponentAttribute::GetScale()
{
    const float scale = m_Scale.Get();
    // The property layer does not keep a node file's value within the range.
    if (!(scale > 0.0f))
        return 0.0f;
    return std::min(scale, FLT_MAX);
}

float CComponentAttribute::GetEffectiveScale()
{
    const float scale = GetScale();
    return scale != 0.0f ? scale : 1.0f;
}

bool CComponentAttribute::OwnerHasTraits() const
{
    CEntityBase* owner = GetOwner();
    return owner != nullptr && owner->GetComponentOfKind(kComponentKindTrait) != nullptr;
}

CAgeQuery* CComponentAttribute::FindAgeQuery() const
{
    CEntityBase* owner = GetOwner();
    return owner != nullptr ? dynamic_cast<CAgeQuery*>(owner->GetComponentOfKind(kComponentKindAge)) : nullptr;
}

void CComponentAttribute::OnEvent(uint32_t code, void* payload)
{
    if (code == kGameMessageFillUi)
        FillEntityPanel(static_cast<CNode*>(payload));
    else if (code == kInstanceMessagePanelUnbound)
        ClearEntityPanel(static_cast<CNode*>(payload));
}

bool CComponentAttribute::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        FillInstancePanel(id, MessageNode(second));
    else if (code == kInstanceMessagePanelUnbound)
        ClearInstancePanel(id, MessageNode(second));
    return true;
}

void CComponentAttribute::AppendDebugText(uint16_t, std::u16string& text)
{
    std::u16string line;
    FormatString(line, 256, u" %ls: %.2f \n", GetTypeName(), static_cast<double>(GetEffectiveScale()));
    text += line;
}

void CComponentAttribute::SetValueString(CNode* item, int32_t value, int32_t bonus)
{
    CNode* node = ChildNamed(item, u"ValueString");
    if (node == nullptr)
        return;
    Enable(node);
    const int32_t scale = RoundToInt(GetEffectiveScale() * 100.0f);
    std::u16string text;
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
    CProperty* property = FirstOwnProperty(node);
    if (property != nullptr && property->GetType() == ValueTypeF32X2)
        static_cast<CPropertyF32X2*>(property)->Set(F32X2{fill, mark});
}

void CComponentAttribute::FillTooltipRow(CNode* row, int32_t value)
{
    if (row == nullptr)
        return;
    CHandle keep(row->GetHandle());
    if (CNode* icon = ChildNamed(row, u"Icon"))
    {
        CNode* texture = FindDefinition(CName(u"Portrait"), CName(u"Icon"), GetDefinitionType(u"Texture2"));
        SetText(icon, texture != nullptr ? texture->GetPathText() : std::u16string());
    }
    for (const char16_t* key : {u"Name", u"Description"})
    {
        CNode* node = keep.IsAlive() ? ChildNamed(row, key) : nullptr;
        if (node == nullptr)
            continue;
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
    if (CNode* node = ChildNamed(row, u"Value"); node != nullptr && value > 0)
    {
        SetInteger(node, value);
        Enable(node);
    }
    Enable(row);
}

// ---- Panels -------------------------------------------------------------------------------------

void CComponentAttribute::FillCategoryRow(uint16_t id, CNode* panel, CNode* category)
{
    CGroupClone* pool = PoolOf(category);
    Enable(category);
    Enable(pool);
    if (pool == nullptr || g_CategoryRowDepth >= kMaxCategoryRowDepth)
        return;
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
    CHandle property = sheetNode != nullptr ? sheetNode->GetHandle() : CHandle();
    if (CNode* sheet = property.As<CNode>())
    {
        SetPanelSet(sheet, set);
        ++g_CategoryRowDepth;
        if (id == kNoInstanceId)
            OnEvent(kGameMessageFillUi, sheet);
        else
            OnInstanceMessage(id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(sheet));
        --g_CategoryRowDepth;
    }
    if (!row.IsAlive())
        return;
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
    CHandle row = pool->FindChild(CName(GetTypeName()));
    CNode* rowNode = row.As<CNode>();
    if (rowNode == nullptr || rowNode->GetStateIndex() == kStateDisabled)
        return;
    if (CNode* sheet = ChildNamed(rowNode, u"Property"))
    {
        ++g_CategoryRowDepth;
        if (id == kNoInstanceId)
            OnEvent(kInstanceMessagePanelUnbound, sheet);
        else
            OnInstanceMessage(id, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(sheet));
        --g_CategoryRowDepth;
    }
    if (!row.IsAlive())
        return;
    SetReference(ChildNamed(rowNode, u"Main"), CHandle());
    pool->Release(row);
}

void CComponentAttribute::FillEntityPanel(CNode* panel)
{
    if (panel == nullptr)
        return;
    CHandle keep(panel->GetHandle());
    const float scale = GetEffectiveScale();
    const int32_t value = RoundToInt(GetPanelBase() * scale);
    CNode* category = ChildNamed(panel, GetDefinitionCategory());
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
    const float ratio = SafeRatio(scale, GetMaximum());
    SetValueNormalized(item, ratio, 1.0f);
    if (CNode* text = ChildNamed(item, u"ValueNormalizedString"))
    {
        Enable(text);
        std::u16string percent;
        FormatString(percent, 32, u"%i%%", RoundToInt(ratio * 100.0f));
        SetText(text, percent);
    }
    if (CNode* tooltip = ChildNamed(item, u"Tooltip"); tooltip != nullptr && GetOwnerEntity() != nullptr)
        SetPanelCallback(*GetOwnerEntity(), kNoInstanceId, tooltip->GetHandle(), &ComponentTooltipCallback);
    Enable(item);
}

void CComponentAttribute::ClearEntityPanel(CNode* panel)
{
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
        FillTooltipRow(row, RoundToInt(GetEffectiveValue(id)));
    if (!keep.IsAlive())
        return;
    CNode* item = ChildNamed(panel, u"Item");
    if (item == nullptr)
        return;
    Enable(item);
    FillTraitEffects(id, panel, item);
}

void CComponentAttribute::FillTraitEffects(uint16_t id, CNode* panel, CNode* item)
{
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
            const int32_t percent = RoundToInt(effect * 100.0f);
            (trait->PermanentProperty().Get() ? permanent : temporary) += percent;
        }
    }
    int32_t value = 0;
    if (temporary != 0 || permanent != 0)
        value = temporary + permanent + RoundToInt(scale * 100.0f);
    else
    {
        value = RoundToInt(GetEffectiveValue(id) * 100.0f);
        permanent = 0;
    }
    const int32_t shownValue = std::max(value, 0);
    FillTooltipRow(item, shownValue);
    if (!keep.IsAlive())
        return;
    SetValueString(item, shownValue, permanent);
    const float maximum = GetMaximum();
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
    pool->SetState(kStateDisabled);
    // Rows touched from here on stay; the others are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    const CHandle set = GetPanelSet(panel, false);
    const std::vector<CTraitEntry> row = traits->GetRow(id);
    for (size_t column = 0; column < row.size() && poolHandle.IsAlive(); ++column)
    {
        float effect = 0.0f;
        CEntityTrait* trait = CComponentTrait::GetTraitOf(row[column]);
        if (trait == nullptr || !FindTraitEffect(*traits, id, static_cast<int32_t>(column), effect))
            continue;
        const int32_t percentOfScale = RoundToInt(effect * 100.0f / scale);
        if (percentOfScale == 0)
            continue;
        Enable(list);
        g_TraitEffectRecords[pool] = {poolHandle, owner->GetInstanceHandle(id), row[column].key, row[column].value};
        Enable(pool);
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
        if (RoundToInt(found * 100.0f) == 0)
            continue;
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
    if (found->second.pool.As<CNode>() != &pool)
    {
        g_TraitEffectRecords.erase(found);
        return nullptr;
    }
    return &found->second;
}

// ---- The capacity layout ----------------------------------------------------------------------

bool CComponentAttributeCapacity::OnPropertyChanged(CProperty* property)
{
    if (property == &ScaleProperty())
        m_Maximum = std::max(m_Maximum, GetEffectiveScale());
    return false;
}

void CComponentAttributeCapacity::SizeRecord(uint32_t limit)
{
    m_Capacity.assign(limit, 0.0f);
    m_Maximum = GetEffectiveScale();
}

void CComponentAttributeCapacity::ClearRecord()
{
    m_Capacity.clear();
    m_Capacity.shrink_to_fit();
    m_Sweep.Clear();
}

bool CComponentAttributeCapacity::WriteRecord(CStreamWriter& writer)
{
    if (GetSweepVisitor() != nullptr && !m_Sweep.Write(writer))
        return false;
    return WriteCompressedVector32(writer, m_Capacity) && WriteStreamBytes(writer, &m_Maximum, sizeof m_Maximum);
}

bool CComponentAttributeCapacity::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    if (GetSweepVisitor() != nullptr)
    {
        CEntity* owner = GetOwnerEntity();
        const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
        if (!m_Sweep.Read(reader, limit, path.c_str()))
            return false;
        if (owner != nullptr)
            m_Sweep.KeepLive(owner->GetUsedIds());
    }
    return ReadValues(reader, m_Capacity, limit) && ReadMaximum(reader);
}

bool CComponentAttributeCapacity::ReadValues(CStreamReader& reader, std::vector<float>& values, uint32_t limit)
{
    values.clear();
    const bool read = ReadCompressedVector32Inline(reader, values, limit);
    // Values that are no numbers would stay in every sum they meet.
    for (float& value : values)
        if (!std::isfinite(value))
            value = 0.0f;
    if (values.size() < limit)
        values.resize(limit, 0.0f);
    return read;
}

bool CComponentAttributeCapacity::ReadMaximum(CStreamReader& reader)
{
    float maximum = 0.0f;
    const bool read = ReadStreamBytes(reader, &maximum, sizeof maximum);
    const float scale = GetEffectiveScale();
    m_Maximum = std::isfinite(maximum) && maximum >= scale ? maximum : scale;
    return read;
}

void CComponentAttributeCapacity::OnEvent(uint32_t code, void* payload)
{
    // Only set-up and reading need the count limit; the clock's events come every minute.
    const auto countLimit = [this] {
        CEntity* owner = GetOwnerEntity();
        return owner != nullptr ? owner->GetCountLimit() : 0u;
    };
    switch (code)
    {
    case kGameMessageCreate:
        SizeRecord(countLimit());
        m_Sweep.Clear();
        break;
    case kGameMessageClear:
        ClearRecord();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (!ReadRecord(*reader, countLimit()))
                ReportSavedGameReadFailure();
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageStep:
        if (CInstanceVisitor* visitor = GetSweepVisitor())
            if (const float* minutes = GameMessageMinutes(code, payload))
                m_Sweep.OnStep(*visitor, *minutes);
        break;
    case kGameMessageMinute:
        if (CInstanceVisitor* visitor = GetSweepVisitor())
            m_Sweep.OnMinute(*visitor);
        break;
    case kGameMessageHour:
        if (CInstanceVisitor* visitor = GetSweepVisitor())
            m_Sweep.OnHour(*visitor, GetSweepPeriod(), MayStartSweep());
        break;
    default:
        CComponentAttribute::OnEvent(code, payload);
        break;
    }
}

bool CComponentAttributeCapacity::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Capacity.size())
            InitializeInstance(id, argument);
        return true;
    case kInstanceMessageDestroyed:
        if (GetSweepVisitor() != nullptr)
            m_Sweep.OnInstanceDestroyed(id);
        return true;
    default:
        return CComponentAttribute::OnInstanceMessage(id, code, argument, second);
    }
}

void CComponentAttributeCapacity::InitializeInstance(uint16_t id, uint32_t)
{
    m_Capacity[id] = 1.0f;
}

void CComponentAttributeCapacity::AppendDebugText(uint16_t id, std::u16string& text)
{
    const float scale = GetEffectiveScale();
    const float capacity = GetRawCapacity(id);
    std::u16string line;
    FormatString(line, 256, u" %ls: %.2f (%i%%) / %.2f / %.2f \n", GetTypeName(), static_cast<double>(scale * capacity),
                 RoundHalfUp(capacity * 100.0f), static_cast<double>(scale), static_cast<double>(m_Maximum));
    text += line;
}

float CComponentAttributeCapacity::GetEffectiveValue(uint16_t id)
{
    return AtLeastZero(GetEffectiveScale() * GetRawCapacity(id));
}

float CComponentAttributeCapacity::GetRatio(uint16_t id)
{
    return id == kNoInstanceId ? 1.0f : GetCapacity(id);
}

float CComponentAttributeCapacity::GetCapacity(uint16_t id)
{
    return AtLeastZero(GetRawCapacity(id));
}

float CComponentAttributeCapacity::AddCapacity(uint16_t id, float amount)
{
    if (id >= m_Capacity.size() || !std::isfinite(amount))
        return GetEffectiveValue(id);
    const float old = GetEffectiveValue(id);
    m_Capacity[id] += amount;
    OnValueChanged(id, old);
    return GetEffectiveValue(id);
}

void CComponentAttributeCapacity::AddScaledCapacity(uint16_t id, float amount)
{
    AddCapacity(id, amount / GetEffectiveScale());
}

void CComponentAttributeCapacity::OnValueChanged(uint16_t id, float)
{
    m_Maximum = std::max(m_Maximum, GetEffectiveValue(id));
    RefreshPanels(id);
}

// ---- The capacity-and-level layout --------------------------------------------------------------

void CComponentAttributeLevel::SizeRecord(uint32_t limit)
{
    CComponentAttributeCapacity::SizeRecord(limit);
    m_Level.assign(limit, 0.0f);
}

void CComponentAttributeLevel::ClearRecord()
{
    CComponentAttributeCapacity::ClearRecord();
    m_Level.clear();
    m_Level.shrink_to_fit();
}

bool CComponentAttributeLevel::WriteRecord(CStreamWriter& writer)
{
    return WriteCompressedVector32(writer, m_Level) && WriteCompressedVector32(writer, m_Capacity) &&
           WriteStreamBytes(writer, &m_Maximum, sizeof m_Maximum);
}

bool CComponentAttributeLevel::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    if (!ReadValues(reader, m_Level, limit))
    {
        m_Capacity.assign(limit, 0.0f);
        m_Maximum = GetEffectiveScale();
        return false;
    }
    for (float& level : m_Level)
        level = std::clamp(level, 0.0f, 1.0f);
    return ReadValues(reader, m_Capacity, limit) && ReadMaximum(reader);
}

void CComponentAttributeLevel::InitializeInstance(uint16_t id, uint32_t creator)
{
    m_Capacity[id] = 1.0f;
    m_Level[id] = 1.0f;
    if (OwnerHasTraits() || creator != kNoInstanceHandle)
        return;
    CAgeQuery* age = FindAgeQuery();
    if (age == nullptr)
        return;
    const F32X3 stages = age->GetAgeStageThresholds();
    const float years = age->GetAgeOf(id);
    switch (GetAgeStage(years, stages))
    {
    case 0:
        m_Level[id] = 0.0f;
        break;
    case 1:
    {
        // Stage 1 means Young <= age < Adult, so the span is above 0 unless a threshold is no
        // number; such an age rule gives no start level.
        const float level = (years - stages.x) / (stages.y - stages.x);
        m_Level[id] = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 1.0f;
        break;
    }
    default:
        break;
    }
}

bool CComponentAttributeLevel::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageAged)
    {
        const auto* change = reinterpret_cast<const CAgeChange*>(second);
        if (change != nullptr && change->growth != 0.0f && !OwnerHasTraits())
            AddLevel(id, change->growth);
        return true;
    }
    return CComponentAttributeCapacity::OnInstanceMessage(id, code, argument, second);
}

void CComponentAttributeLevel::AppendDebugText(uint16_t id, std::u16string& text)
{
    const float scale = GetEffectiveScale();
    const float capacity = GetRawCapacity(id);
    const float level = GetLevel(id);
    std::u16string line;
    FormatString(line, 256, u" %ls: %.2f (%i%%) / %.2f / %.2f / %.2f \n", GetTypeName(),
                 static_cast<double>(level * capacity * scale), RoundHalfUp(level * 100.0f),
                 static_cast<double>(capacity * scale), static_cast<double>(scale), static_cast<double>(m_Maximum));
    text += line;
}

float CComponentAttributeLevel::GetEffectiveValue(uint16_t id)
{
    return GetLevel(id) * AtLeastZero(GetEffectiveScale() * GetRawCapacity(id));
}

float CComponentAttributeLevel::GetRatio(uint16_t id)
{
    return id == kNoInstanceId ? 1.0f : GetLevel(id) * GetCapacity(id);
}

void CComponentAttributeLevel::AddLevel(uint16_t id, float amount)
{
    if (id >= m_Level.size() || !std::isfinite(amount))
        return;
    const float old = GetEffectiveValue(id);
    m_Level[id] = std::clamp(m_Level[id] + amount, 0.0f, 1.0f);
    OnValueChanged(id, old);
}

void CComponentAttributeLevel::AddAmount(uint16_t id, float amount)
{
    const float full = AtLeastZero(GetEffectiveScale() * GetRawCapacity(id));
    if (full > 0.0f)
        AddLevel(id, amount / full);
}
