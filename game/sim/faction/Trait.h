#pragma once
// Traits: the definitions (`Entity:Trait` and its family: cultures, knowledge, roles, policies,
// thoughts) and the Trait component (kind 13) that keeps, per instance of the entity carrying
// it, the entries {trait, key, value}. Everything else reaches traits through the entity-level
// operations below and FindTraitEntity (game/entity/Definition.h). These are the classes as far
// as names, texts and the attribute panels need them: the hourly ageing, exclusivity, the
// effects on other traits and on attribute capacities, and propagation to groups come with the
// rest of the faction code. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"

#include <cstdint>
#include <vector>

/// The effect of a trait value through a range {x0, x1, y0, y1}: 0 below x0 (and for NaN),
/// the line through the origin and (1, y1) past x1, else the interpolation rounded to 5 decimals.
float EvaluateTraitRange(const F32X4& range, float value);

/// `Entity:Trait`: the base of the trait family (GetFamily 5).
class CEntityTrait : public CEntity
{
public:
    explicit CEntityTrait(const char16_t* name);
    ~CEntityTrait() override;

    int32_t GetFamily() override { return 5; }
    /// Texts of a trait are picked by how far the panel's value stands above "UIThreshold".
    float GetTextFraction(CNode& ui) override;

    /// The effect of condition i at a value on the carrier: the range's effect times the scale of
    /// the carrier's attribute component named by "ValueAttributeName" i (its F32 property of
    /// that name on the carrier); 0 past the shorter of the two lists or without that component.
    float GetAttributeEffect(CEntityBase& carrier, uint32_t condition, float value);
    /// The conditions that take part: the shorter of the name and range lists.
    uint32_t GetConditionCount();
    /// The attribute type name of condition i (empty past the list).
    std::u16string GetConditionAttribute(uint32_t condition);

    /// The handle entries of this trait carry: the entity's index, 0xFFFF below.
    uint32_t GetTraitHandle() const { return MakeInstanceHandle(GetEntityTypeId(), kNoInstanceId); }

    CPropertyBool& PermanentProperty() { return m_Permanent; }
    CPropertyF32& UIThresholdProperty() { return m_UIThreshold; }
    CPropertyStringVector& ValueAttributeNameProperty() { return m_ValueAttributeName; }
    CPropertyF32X4Vector& ValueAttributeRangeProperty() { return m_ValueAttributeRange; }

private:
    CPropertyBool m_Permanent;
    CPropertyF32 m_UIThreshold;
    CPropertyStringVector m_ValueAttributeName;
    CPropertyF32X4Vector m_ValueAttributeRange;
};

/// One trait entry of an instance.
struct CTraitEntry
{
    /// The trait entity's handle (CEntityTrait::GetTraitHandle).
    uint32_t trait = kNoInstanceHandle;
    /// -1, or the handle of the instance the entry is about (watched: its death re-points or
    /// removes the entry).
    uint32_t key = kNoInstanceHandle;
    float value = 0.0f;
};

/// "Trait" (kind 13): per instance the entries sorted by trait handle, the newest of one trait
/// first.
class CComponentTrait : public CComponent, public CInstanceTraitList
{
public:
    CComponentTrait();

    /// 1 makes one empty row per possible id, 3 empties them, 4 reads and 6 writes the record
    /// (the hourly sweep's state, then the values, keys and trait handles as vector lists).
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 empties the row, 41 removes every entry last first, 61 re-points (or removes) the
    /// entries keyed to a dead instance. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Traits" and one line per entry.
    void AppendDebugText(uint16_t id, std::u16string& text) override;
    bool HoldsTrait(uint16_t id, const CEntityBase* trait) const override;

    /// The entry of the trait with the key (-1: any key); -1 when none.
    int32_t FindEntry(uint16_t id, const CEntityTrait* trait, uint32_t key) const;
    /// The first entry's value (any key), 0 when none.
    float GetValue(uint16_t id, const CEntityTrait* trait) const;
    /// Adds to an entry; an erasing trait's entry that falls below 0.0001 goes. Answers the
    /// entry's column, -1 when it went.
    int32_t AddToEntry(uint16_t id, int32_t column, float delta);
    /// Adds to the entry (trait, key), making it when missing unless the delta is negative.
    int32_t ChangeTrait(uint16_t id, CEntityTrait* trait, float delta, uint32_t key);
    /// Makes the entry (trait, key) hold the value.
    int32_t SetValue(uint16_t id, CEntityTrait* trait, float value, uint32_t key);
    void RemoveEntry(uint16_t id, int32_t column);
    /// The effect of condition n of an entry's trait at the entry's value.
    float GetEntryEffect(uint16_t id, int32_t column, uint32_t condition);

    /// The instance's entries (empty outside the rows).
    const std::vector<CTraitEntry>& GetRow(uint16_t id) const;
    /// The trait entity of an entry's handle, null when it is gone.
    static CEntityTrait* GetTraitOf(const CTraitEntry& entry);

private:
    /// Inserts an entry of value 0 at its sorted place; answers its column.
    int32_t CreateEntry(uint16_t id, CEntityTrait* trait, uint32_t key);
    void WriteRecord(CStreamWriter& writer);
    /// False (logged) on a damaged record; the rows are then left empty.
    bool ReadRecord(CStreamReader& reader);

    std::vector<std::vector<CTraitEntry>> m_Rows;
    /// The hourly sweep's state as the saved record holds it: minutes per sweep, minutes
    /// counted, the step fraction, the visited count and the instances of the hour's snapshot.
    float m_SweepPeriod = 0.0f;
    float m_SweepMinutes = 0.0f;
    float m_SweepFraction = 0.0f;
    uint16_t m_SweepVisited = 0;
    std::vector<uint16_t> m_SweepSnapshot;
};

// ---- Entity-level operations ------------------------------------------------------------------
// Each does nothing (answering 0, -1 or false) when the entity has no Trait component or the
// trait is null.
float GetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait);
/// Answers the value passed.
float SetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key);
/// Answers the entry's new value, 0 when none remains.
float ChangeTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, uint32_t key);
/// Adds the delta and keeps the result within [0, limit]; answers the entry's value.
float ChangeTraitValueClamped(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, float limit);
/// Sets the value under the key; the trait's first entry under another key goes first.
float ReplaceTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key);
/// Removes the entry under the key, every entry of the trait with -1; true when any went.
bool RemoveTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait, uint32_t key);
/// The key of the trait's first entry, -1 when none.
uint32_t GetTraitKey(CEntityBase* entity, uint16_t id, CEntityTrait* trait);
uint32_t GetTraitKeyAt(CEntityBase* entity, uint16_t id, int32_t column);
float GetTraitValueAt(CEntityBase* entity, uint16_t id, int32_t column);
int32_t FindTraitIndex(CEntityBase* entity, uint16_t id, CEntityTrait* trait);
bool HasTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait);
/// The trait component of an entity, null when none.
CComponentTrait* GetTraitComponent(CEntityBase* entity);
/// FindTraitEntity as a trait definition (null when the "Entity" child is of another class).
CEntityTrait* FindTrait(const CName& name, const CName& category);
