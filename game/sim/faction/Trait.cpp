#include "game/sim/faction/Trait.h"

#include "engine/core/StringFormat.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t kTraitFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// An entry that falls below this is gone (its trait erases on zero).
constexpr float kTraitEraseBelow = 0.0001f;

const std::vector<CTraitEntry> g_NoEntries;

bool IsKeyHandle(uint32_t key)
{
    return IsInstanceHandle(key);
}
}

float EvaluateTraitRange(const F32X4& range, float value)
{
    const float a = (value - range.x) / (range.y - range.x);
    if (!(a >= 0.0f))
        return 0.0f;
    if (a > 1.0f)
        return a * range.w;
    const float effect = (1.0f - a) * range.z + a * range.w;
    return std::round(effect * 100000.0f) * 0.00001f;
}

// ---- Trait entities ---------------------------------------------------------------------------

CEntityTrait::CEntityTrait(const char16_t* name)
    : CEntity(name), m_Permanent(u"Permanent", false, kTraitFlags),
      m_UIThreshold(u"UIThreshold", 0.0f, 1.0f, 0.0f, kTraitFlags),
      m_ValueAttributeName(u"ValueAttributeName", nullptr, 0, kTraitFlags),
      m_ValueAttributeRange(u"ValueAttributeRange", kTraitFlags)
{
    AddProperties({&m_Permanent, &m_UIThreshold, &m_ValueAttributeName, &m_ValueAttributeRange});
}

CEntityTrait::~CEntityTrait()
{
    RemovePropertiesDownTo(&m_Permanent);
}

float CEntityTrait::GetTextFraction(CNode& ui)
{
    return ThresholdFraction(ui.GetSortKey(), m_UIThreshold.Get());
}

uint32_t CEntityTrait::GetConditionCount()
{
    return static_cast<uint32_t>(std::min(m_ValueAttributeName.Get().size(), m_ValueAttributeRange.Get().size()));
}

std::u16string CEntityTrait::GetConditionAttribute(uint32_t condition)
{
    return condition < GetConditionCount() ? m_ValueAttributeName.Get()[condition] : std::u16string();
}

float CEntityTrait::GetAttributeEffect(CEntityBase& carrier, uint32_t condition, float value)
{
    if (condition >= GetConditionCount())
        return 0.0f;
    const std::u16string& name = m_ValueAttributeName.Get()[condition];
    bool found = false;
    for (uint32_t kind : carrier.GetAttachedKinds())
    {
        CComponent* component = carrier.GetComponentOfKind(kind);
        if (component != nullptr && name == component->GetTypeName())
        {
            found = true;
            break;
        }
    }
    if (!found)
        return 0.0f;
    // An attribute's scale is its own F32 property, named by its type name, which stands on the
    // carrier like every component property.
    float scale = 1.0f;
    CProperty* property = carrier.FindProperty(CName(name.c_str(), static_cast<int32_t>(name.size()))).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        scale = static_cast<CPropertyF32*>(property)->Get();
    return EvaluateTraitRange(m_ValueAttributeRange.Get()[condition], value) * scale;
}

// ---- Trait component --------------------------------------------------------------------------

CComponentTrait::CComponentTrait() : CComponent(u"Trait", 13) {}

const std::vector<CTraitEntry>& CComponentTrait::GetRow(uint16_t id) const
{
    return id < m_Rows.size() ? m_Rows[id] : g_NoEntries;
}

CEntityTrait* CComponentTrait::GetTraitOf(const CTraitEntry& entry)
{
    return dynamic_cast<CEntityTrait*>(ResolveEntityHandle(entry.trait));
}

void CComponentTrait::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    if (code == kGameMessageCreate)
    {
        m_Rows.assign(owner != nullptr ? owner->GetCountLimit() : 0, {});
        m_SweepPeriod = m_SweepMinutes = m_SweepFraction = 0.0f;
        m_SweepVisited = 0;
        m_SweepSnapshot.clear();
    }
    else if (code == kGameMessageClear)
    {
        std::vector<std::vector<CTraitEntry>>().swap(m_Rows);
        m_SweepSnapshot.clear();
    }
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecord(*writer);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (owner != nullptr)
            SetStreamFormOwner(owner->GetPathText());
        if (!ReadRecord(*reader))
            m_Rows.assign(owner != nullptr ? owner->GetCountLimit() : 0, {});
    }
}

void CComponentTrait::WriteRecord(CStreamWriter& writer)
{
    const uint16_t size = static_cast<uint16_t>(m_SweepSnapshot.size());
    WriteStreamBytes(writer, &m_SweepPeriod, 4);
    WriteStreamBytes(writer, &m_SweepMinutes, 4);
    WriteStreamBytes(writer, &m_SweepFraction, 4);
    WriteStreamBytes(writer, &m_SweepVisited, 2);
    WriteStreamBytes(writer, &size, 2);
    WriteStreamU32(writer, size);
    WriteStreamBytes(writer, m_SweepSnapshot.data(), m_SweepSnapshot.size() * 2);
    std::vector<std::vector<uint32_t>> values(m_Rows.size()), keys(m_Rows.size()), handles(m_Rows.size());
    for (size_t row = 0; row < m_Rows.size(); ++row)
        for (const CTraitEntry& entry : m_Rows[row])
        {
            uint32_t bits;
            std::memcpy(&bits, &entry.value, 4);
            values[row].push_back(bits);
            keys[row].push_back(entry.key);
            handles[row].push_back(entry.trait);
        }
    WriteVectorList32(writer, values);
    WriteVectorList32(writer, keys);
    WriteVectorList32(writer, handles);
}

bool CComponentTrait::ReadRecord(CStreamReader& reader)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    uint16_t size = 0;
    uint32_t length = 0;
    if (!ReadStreamBytes(reader, &m_SweepPeriod, 4) || !ReadStreamBytes(reader, &m_SweepMinutes, 4) ||
        !ReadStreamBytes(reader, &m_SweepFraction, 4) || !ReadStreamBytes(reader, &m_SweepVisited, 2) ||
        !ReadStreamBytes(reader, &size, 2) || !ReadFormCount(reader, length, limit, 2))
        return false;
    m_SweepSnapshot.assign(length, 0);
    if (!ReadStreamBytes(reader, m_SweepSnapshot.data(), length * 2u))
        return false;
    if (!std::isfinite(m_SweepPeriod) || m_SweepPeriod < 0.0f)
        m_SweepPeriod = 0.0f;
    m_SweepVisited = std::min<uint16_t>(m_SweepVisited, static_cast<uint16_t>(length));
    std::vector<std::vector<uint32_t>> values, keys, handles;
    if (!ReadVectorList32(reader, values, limit) || !ReadVectorList32(reader, keys, limit) ||
        !ReadVectorList32(reader, handles, limit))
        return false;
    if (values.size() != keys.size() || values.size() != handles.size())
        return FailStreamForm(u"trait lists of different lengths");
    m_Rows.assign(limit, {});
    for (size_t row = 0; row < values.size() && row < limit; ++row)
    {
        if (values[row].size() != keys[row].size() || values[row].size() != handles[row].size())
            return FailStreamForm(u"trait entries of different counts");
        for (size_t column = 0; column < values[row].size(); ++column)
        {
            CTraitEntry entry{handles[row][column], keys[row][column], 0.0f};
            std::memcpy(&entry.value, &values[row][column], 4);
            m_Rows[row].push_back(entry);
        }
    }
    return true;
}

bool CComponentTrait::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (id >= m_Rows.size())
        return true;
    if (code == kInstanceMessageCreated)
        m_Rows[id].clear();
    else if (code == kInstanceMessageDestroyed)
    {
        while (!m_Rows[id].empty())
            RemoveEntry(id, static_cast<int32_t>(m_Rows[id].size()) - 1);
    }
    else if (code == kInstanceMessageWatchedDestroyed)
    {
        const uint32_t successor = static_cast<uint32_t>(second);
        std::vector<CTraitEntry>& row = m_Rows[id];
        for (size_t column = row.size(); column-- > 0;)
        {
            if (column >= row.size() || row[column].key != argument)
                continue;
            if (IsInstanceHandle(successor))
                CEntity::SetLinkField(GetOwner(), id, row[column].key, successor);
            else
                RemoveEntry(id, static_cast<int32_t>(column));
        }
    }
    return true;
}

void CComponentTrait::AppendDebugText(uint16_t id, std::u16string& text)
{
    const std::vector<CTraitEntry>& row = GetRow(id);
    if (row.empty())
        return;
    text += u"Traits\n";
    for (const CTraitEntry& entry : row)
    {
        CEntityTrait* trait = GetTraitOf(entry);
        text += u"-";
        if (trait != nullptr)
        {
            if (const CNodeType* type = trait->GetNodeType())
                text += type->GetName().ToString();
            text += u" ";
            text += trait->GetDefinitionName();
        }
        char number[64];
        std::snprintf(number, sizeof(number), " %2.4f %%\n", static_cast<double>(entry.value) * 100.0);
        for (const char* c = number; *c != 0; ++c)
            text += static_cast<char16_t>(*c);
    }
}

bool CComponentTrait::HoldsTrait(uint16_t id, const CEntityBase* trait) const
{
    if (trait == nullptr)
        return false;
    const uint32_t handle = MakeInstanceHandle(trait->GetEntityTypeId(), kNoInstanceId);
    for (const CTraitEntry& entry : GetRow(id))
        if (entry.trait == handle)
            return true;
    return false;
}

int32_t CComponentTrait::FindEntry(uint16_t id, const CEntityTrait* trait, uint32_t key) const
{
    if (trait == nullptr)
        return -1;
    const uint32_t handle = trait->GetTraitHandle();
    const std::vector<CTraitEntry>& row = GetRow(id);
    for (size_t column = 0; column < row.size(); ++column)
        if (row[column].trait == handle && (key == kNoInstanceHandle || row[column].key == key))
            return static_cast<int32_t>(column);
    return -1;
}

float CComponentTrait::GetValue(uint16_t id, const CEntityTrait* trait) const
{
    const int32_t column = FindEntry(id, trait, kNoInstanceHandle);
    return column >= 0 ? GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

int32_t CComponentTrait::CreateEntry(uint16_t id, CEntityTrait* trait, uint32_t key)
{
    std::vector<CTraitEntry>& row = m_Rows[id];
    const uint32_t handle = trait->GetTraitHandle();
    const auto at = std::lower_bound(row.begin(), row.end(), handle,
                                     [](const CTraitEntry& entry, uint32_t h) { return entry.trait < h; });
    const int32_t column = static_cast<int32_t>(at - row.begin());
    row.insert(at, CTraitEntry{handle, kNoInstanceHandle, 0.0f});
    if (IsKeyHandle(key))
        CEntity::SetLinkField(GetOwner(), id, row[static_cast<size_t>(column)].key, key);
    else
        row[static_cast<size_t>(column)].key = key;
    return column;
}

int32_t CComponentTrait::AddToEntry(uint16_t id, int32_t column, float delta)
{
    if (id >= m_Rows.size() || column < 0 || static_cast<size_t>(column) >= m_Rows[id].size())
        return -1;
    if (delta == 0.0f)
        return column;
    CTraitEntry& entry = m_Rows[id][static_cast<size_t>(column)];
    if (entry.value + delta >= kTraitEraseBelow)
    {
        entry.value += delta;
        return column;
    }
    RemoveEntry(id, column);
    return -1;
}

int32_t CComponentTrait::ChangeTrait(uint16_t id, CEntityTrait* trait, float delta, uint32_t key)
{
    if (trait == nullptr || id >= m_Rows.size())
        return -1;
    const int32_t column = FindEntry(id, trait, key);
    if (column >= 0)
        return AddToEntry(id, column, delta);
    if (delta < 0.0f)
        return -1;
    return AddToEntry(id, CreateEntry(id, trait, key), delta);
}

int32_t CComponentTrait::SetValue(uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    const int32_t column = FindEntry(id, trait, key);
    if (column >= 0)
        return AddToEntry(id, column, value - GetRow(id)[static_cast<size_t>(column)].value);
    return ChangeTrait(id, trait, value, key);
}

void CComponentTrait::RemoveEntry(uint16_t id, int32_t column)
{
    if (id >= m_Rows.size() || column < 0 || static_cast<size_t>(column) >= m_Rows[id].size())
        return;
    std::vector<CTraitEntry>& row = m_Rows[id];
    CTraitEntry& entry = row[static_cast<size_t>(column)];
    if (IsKeyHandle(entry.key))
        CEntity::ClearLinkField(GetOwner(), id, entry.key);
    row.erase(row.begin() + column);
}

float CComponentTrait::GetEntryEffect(uint16_t id, int32_t column, uint32_t condition)
{
    const std::vector<CTraitEntry>& row = GetRow(id);
    if (column < 0 || static_cast<size_t>(column) >= row.size() || GetOwner() == nullptr)
        return 0.0f;
    const CTraitEntry& entry = row[static_cast<size_t>(column)];
    CEntityTrait* trait = GetTraitOf(entry);
    return trait != nullptr ? trait->GetAttributeEffect(*GetOwner(), condition, entry.value) : 0.0f;
}

// ---- Entity-level operations ------------------------------------------------------------------

CComponentTrait* GetTraitComponent(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentTrait*>(entity->GetComponentOfKind(13)) : nullptr;
}

float GetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    return traits != nullptr ? traits->GetValue(id, trait) : 0.0f;
}

float SetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    if (CComponentTrait* traits = GetTraitComponent(entity))
        traits->SetValue(id, trait, value, key);
    return value;
}

float ChangeTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr)
        return 0.0f;
    const int32_t column = traits->ChangeTrait(id, trait, delta, key);
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

float ChangeTraitValueClamped(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, float limit)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return 0.0f;
    int32_t column = traits->FindEntry(id, trait, kNoInstanceHandle);
    const float current = column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
    const float wanted = std::clamp(current + delta, 0.0f, limit);
    if (column < 0)
        column = traits->SetValue(id, trait, wanted, kNoInstanceHandle);
    else
        column = traits->AddToEntry(id, column, wanted - current);
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

float ReplaceTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return value;
    const int32_t column = traits->FindEntry(id, trait, kNoInstanceHandle);
    if (column >= 0)
    {
        const CTraitEntry& entry = traits->GetRow(id)[static_cast<size_t>(column)];
        if (entry.key == key)
        {
            traits->AddToEntry(id, column, value - entry.value);
            return value;
        }
        traits->RemoveEntry(id, column);
    }
    traits->SetValue(id, trait, value, key);
    return value;
}

bool RemoveTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return false;
    bool removed = false;
    for (int32_t column = traits->FindEntry(id, trait, key); column >= 0; column = traits->FindEntry(id, trait, key))
    {
        traits->RemoveEntry(id, column);
        removed = true;
        if (key != kNoInstanceHandle)
            break;
    }
    return removed;
}

uint32_t GetTraitKey(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    const int32_t column = traits != nullptr ? traits->FindEntry(id, trait, kNoInstanceHandle) : -1;
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].key : kNoInstanceHandle;
}

uint32_t GetTraitKeyAt(CEntityBase* entity, uint16_t id, int32_t column)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return kNoInstanceHandle;
    return traits->GetRow(id)[static_cast<size_t>(column)].key;
}

float GetTraitValueAt(CEntityBase* entity, uint16_t id, int32_t column)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return 0.0f;
    return traits->GetRow(id)[static_cast<size_t>(column)].value;
}

int32_t FindTraitIndex(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    return traits != nullptr ? traits->FindEntry(id, trait, kNoInstanceHandle) : -1;
}

bool HasTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    return FindTraitIndex(entity, id, trait) >= 0;
}

CEntityTrait* FindTrait(const CName& name, const CName& category)
{
    return dynamic_cast<CEntityTrait*>(FindTraitEntity(name, category));
}
