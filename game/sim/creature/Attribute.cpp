/*
 * Builds an instance's value from a scale property, a per-instance capacity and, in the last
 * layout, a level, and keeps those numbers through set-up, saving and play. The panel and debug
 * code reads them through virtual getters, so the base code serves the other layouts unchanged.
 * Owner events drive the record: creation sizes the vectors to the count limit and a read refills
 * them, while instance messages fill single entries. Additions to a capacity or level end in
 * OnValueChanged, which raises the shared maximum and refreshes the panels. Reading must follow
 * the order of writing, sweep first and maximum last.
 */
#include "game/sim/creature/Attribute.h"

#include "engine/core/StringFormat.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace
{
/// Rounds halves up (the debug lines' percentages).
int32_t RoundHalfUp(float value)
{
    // The floor does the rounding, so the call only converts and limits: -2.5 gives floor(-2.0) =
    // -2, where RoundAttributeValue alone would give -3.
    return RoundAttributeValue(std::floor(value + 0.5f));
}

/// x when above 0, else 0 (NaN included).
float AtLeastZero(float x)
{
    return x > 0.0f ? x : 0.0f;
}
} // namespace

int32_t RoundAttributeValue(float value)
{
    // NaN is the one value unequal to itself. It has to leave here, since both range tests below
    // are false for it and the cast would be undefined.
    if (!(value == value))
        return 0;
    // A float cannot hold INT32_MAX exactly, but a double can, so the limits compare exactly and
    // the final cast stays in range.
    const double rounded = std::round(static_cast<double>(value));
    if (rounded >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (rounded <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// Each threshold belongs to the stage it opens: with 16, 20 and 60, an age of 15.9 is stage 0, 16
// is stage 1 and 60 is stage 3. The tests assume ascending thresholds. A NaN age fails them all
// and ends as stage 3.
uint32_t AgeStageOf(float age, const F32X3& thresholds)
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
    : CComponentAttribute(typeName, typeName, kind, category)
{}

CComponentAttribute::CComponentAttribute(const char16_t* typeName, const char16_t* valueName, uint32_t kind,
                                         uint32_t category)
    : CComponent(typeName, kind, category),
      m_Scale(valueName, 0.0f, FLT_MAX, 1.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Scale});
}

CComponentAttribute::~CComponentAttribute()
{
    // Must happen in this body: m_Scale is destroyed before the base destructor runs, so the owner
    // would be left with a property that no longer exists.
    ReleaseProperties({&m_Scale});
}

void CComponentAttribute::SetOwner(CNode* node)
{
    // The scale leaves while the component still has its old owner and joins once the base has set
    // the new one, so the order of these three calls matters.
    LeaveOwnerWith(node, {&m_Scale});
    CComponent::SetOwner(node);
    JoinOwnerWith({&m_Scale});
}

float CComponentAttribute::GetScale()
{
    const float scale = m_Scale.Get();
    // The property layer does not keep a node file's value within the range.
    if (!(scale > 0.0f))
        return 0.0f;
    // The test above has already turned NaN, zero and negative scales into 0; this one brings an
    // infinite scale down to the largest finite float.
    return std::min(scale, FLT_MAX);
}

float CComponentAttribute::GetEffectiveScale()
{
    // GetScale has removed NaN, negatives and infinity, so the result is above 0 and finite, and
    // callers may divide by it.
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
    // Null has three causes here: no owner, no component of the age kind, or one that does not
    // implement CAgeQuery. Callers treat them alike.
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

// ---- The capacity layout ----------------------------------------------------------------------

bool CComponentAttributeCapacity::OnPropertyChanged(CProperty* property)
{
    // M is only raised here: a scale going from 1 to 3 lifts an M of 2 to 3, while one going from
    // 3 to 1 leaves M at 3.
    if (property == &ScaleProperty())
        m_Maximum = std::max(m_Maximum, GetEffectiveScale());
    return false;
}

void CComponentAttributeCapacity::SizeRecord(uint32_t limit)
{
    // Old contents are overwritten as well. A slot reads as capacity 0 until its created message
    // runs InitializeInstance.
    m_Capacity.assign(limit, 0.0f);
    m_Maximum = GetEffectiveScale();
}

void CComponentAttributeCapacity::ClearRecord()
{
    m_Capacity.clear();
    m_Capacity.shrink_to_fit();
    m_Sweep.Clear();
}

bool CComponentAttributeCapacity::WriteSweepRecord(CStreamWriter& writer)
{
    // A class without a sweep writes nothing and still reports success, so the rest of the record
    // follows directly.
    return GetSweepVisitor() == nullptr || m_Sweep.Write(writer);
}

bool CComponentAttributeCapacity::ReadSweepRecord(CStreamReader& reader, uint32_t limit)
{
    if (GetSweepVisitor() == nullptr)
        return true;
    CEntity* owner = GetOwnerEntity();
    // The path goes only to the sweep's reader; without an owner entity the type name stands in
    // for it.
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
    if (!m_Sweep.Read(reader, limit, path.c_str()))
        return false;
    if (owner != nullptr)
        m_Sweep.KeepLive(owner->GetUsedIds());
    return true;
}

bool CComponentAttributeCapacity::WriteRecord(CStreamWriter& writer)
{
    // The chain stops at the first write that fails, and ReadRecord has to take the parts in this
    // same order.
    return WriteSweepRecord(writer) && WriteCompressedVector32(writer, m_Capacity) &&
           WriteStreamBytes(writer, &m_Maximum, sizeof m_Maximum);
}

bool CComponentAttributeCapacity::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    return ReadSweepRecord(reader, limit) && ReadValues(reader, m_Capacity, limit) && ReadMaximum(reader);
}

bool CComponentAttributeCapacity::ReadValues(CStreamReader& reader, std::vector<float>& values, uint32_t limit)
{
    values.clear();
    // The result is kept rather than returned at once, so that values are repaired and padded
    // after a failed read too. With a limit of 4 and 3 values read, the fourth becomes 0.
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
    // With a scale of 2, a saved 3 is kept, while a saved 1.5 or NaN becomes 2. That way M does
    // not start below the value of an instance at capacity 1.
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
        // The clock events end in this switch and do not reach the base; without a sweep visitor
        // they do nothing.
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
        // InitializeInstance indexes the vectors unchecked, so this test is what keeps its id in
        // range.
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
    // The raw capacity is printed, so a negative one stays visible here although GetCapacity reads
    // it as 0. A scale of 2 and a capacity of 1.25 print 2.50 (125%) / 2.00 / M.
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
    // The sum is not limited below, so a negative capacity must be made up first: -0.5 plus 0.25
    // is -0.25, which still reads as 0.
    m_Capacity[id] += amount;
    OnValueChanged(id, old);
    return GetEffectiveValue(id);
}

void CComponentAttributeCapacity::AddScaledCapacity(uint16_t id, float amount)
{
    // With a scale of 2, an amount of 3 adds 1.5 to the capacity. The effective scale is never 0,
    // so the division holds.
    AddCapacity(id, amount / GetEffectiveScale());
}

void CComponentAttributeCapacity::OnValueChanged(uint16_t id, float)
{
    // M goes up before the refresh, so that bars drawn from it measure the new value against the
    // new maximum.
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
    // Levels go ahead of the capacities, so the base's WriteRecord cannot be reused, only its
    // sweep part.
    return WriteSweepRecord(writer) && WriteCompressedVector32(writer, m_Level) &&
           WriteCompressedVector32(writer, m_Capacity) && WriteStreamBytes(writer, &m_Maximum, sizeof m_Maximum);
}

bool CComponentAttributeLevel::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    // When the sweep or the levels fail, the capacities behind them are not attempted. All
    // instances fall back to 0 with both vectors at full length.
    if (!ReadSweepRecord(reader, limit) || !ReadValues(reader, m_Level, limit))
    {
        m_Level.assign(limit, 0.0f);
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
    // Both start full, so each early return below leaves a complete instance.
    m_Capacity[id] = 1.0f;
    m_Level[id] = 1.0f;
    if (OwnerHasTraits() || creator != kNoInstanceHandle)
        return;
    CAgeQuery* age = FindAgeQuery();
    if (age == nullptr)
        return;
    const F32X3 stages = age->GetAgeStageThresholds();
    const float years = age->GetAgeOf(id);
    // Stage 0 starts empty and stages 2 and 3 keep level 1. Stage 1 rises in proportion: with
    // Young at 10 and Adult at 20, an age of 15 gives (15 - 10) / (20 - 10) = 0.5.
    switch (AgeStageOf(years, stages))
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
        // The message word carries the record's address. A growth of 0 is skipped, which also
        // spares the panel refresh.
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
    // The percentage is the level alone, not the value against the scale: level 0.5, capacity 1.2
    // and scale 2 print 1.20 (50%) / 2.40 / 2.00 / M.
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
    // What goes beyond the range is lost, not stored: 0.9 plus 0.3 gives 1, and taking 0.3 away
    // again gives 0.7.
    m_Level[id] = std::clamp(m_Level[id] + amount, 0.0f, 1.0f);
    OnValueChanged(id, old);
}

void CComponentAttributeLevel::AddAmount(uint16_t id, float amount)
{
    // The value at level 1. With a full value of 3, an amount of 0.6 adds 0.2 to the level; when
    // it is 0 no level could yield the amount, so nothing is added.
    const float full = AtLeastZero(GetEffectiveScale() * GetRawCapacity(id));
    if (full > 0.0f)
        AddLevel(id, amount / full);
}
