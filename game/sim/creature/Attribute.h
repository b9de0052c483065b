#pragma once
// Attributes: the components that give an entity's instances a number (a trait such as Charisma,
// a need such as Nutrition, age, constitution, and the services). Each carries one F32 property
// named after its type name, the scale: the entity's value, or the unit that the per-instance
// capacities multiply. The rest of the game reads and changes a value through the operations of
// CComponentAttribute without knowing which attribute it is, and every attribute shows itself in
// the entity and instance panels the same way.
//
// Three layouts: the plain base keeps nothing per instance (every instance has the scale); the
// capacity layout keeps a capacity c per instance; the capacity-and-level layout also a level l in
// 0..1, the filled part of it. Both keep M, the largest value reached, for the panel bars.
// Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentTrait;
class CNode;
class CStreamReader;
class CStreamWriter;


/// The record that comes with instance messages 30 (aged) and 31 (age stage changed).
struct CAgeChange
{
    uint32_t previousStage = 0;
    float previousFraction = 0.0f;
    uint32_t stage = 0;
    float fraction = 0.0f;
    /// The level this age step added.
    float increment = 0.0f;
    /// What the attributes of an owner without traits grow by.
    float growth = 0.0f;
};

/// What the attributes ask of the owner's Age component (kind 24) when an instance is born.
class CAgeQuery
{
public:
    /// The instance's age in years.
    virtual float GetAgeOf(uint16_t id) = 0;
    /// The thresholds of the age stages in years: Young, Adult, Old ("AgeStage").
    virtual F32X3 GetAgeStageThresholds() = 0;

protected:
    ~CAgeQuery() = default;
};

/// A value rounded to the nearest integer (halves away from 0) within the int range, 0 for NaN:
/// what the panels show of a value times 100.
int32_t RoundAttributeValue(float value);

/// The age stage of an age: 0 below Young, 1 young, 2 adult, 3 old.
uint32_t AgeStageOf(float age, const F32X3& thresholds);

/// What a trait-effect pool shows: the instance, and the key and value of the trait entry whose
/// row was bound last; the trait's panel reads it when it fills the row.
struct CTraitEffectRecord
{
    CHandle pool;
    uint32_t instance = kNoInstanceHandle;
    uint32_t key = kNoInstanceHandle;
    float value = 0.0f;
};
/// The record of a pool that an attribute filled; null for any other node.
const CTraitEffectRecord* FindTraitEffectRecord(const CNode& pool);

/// The base of every attribute, and the plain layout.
class CComponentAttribute : public CComponent
{
public:
    /// The scale property takes the type name as its name.
    CComponentAttribute(const char16_t* typeName, uint32_t kind);
    CComponentAttribute(const char16_t* typeName, uint32_t kind, uint32_t category);
    /// For a class whose value property is not named after its type ("ServiceVacant" of "Vacant").
    CComponentAttribute(const char16_t* typeName, const char16_t* valueName, uint32_t kind, uint32_t category);
    /// Takes the scale back from the owner.
    ~CComponentAttribute() override;

    // ---- Component operations -------------------------------------------------------------
    /// Moves the scale from the old owner node to the new one (a component node has put it
    /// there already), then attaches as every component does.
    void SetOwner(CNode* node) override;
    /// 56 fills the entity panel given as payload, 57 clears it.
    void OnEvent(uint32_t code, void* payload) override;
    /// 56 and 58 fill the instance panel given as second argument, 57 clears it; always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Attribute operations -------------------------------------------------------------
    /// The factor that makes the scale a panel value: 100 (percent).
    virtual float GetPanelBase() { return 100.0f; }
    /// The largest value an instance has reached (the plain layout: s').
    virtual float GetMaximum() { return GetEffectiveScale(); }
    /// The instance's value.
    virtual float GetEffectiveValue(uint16_t) { return GetEffectiveScale(); }
    /// The instance's value against the scale.
    virtual float GetRatio(uint16_t) { return 1.0f; }
    virtual float GetCapacity(uint16_t) { return 1.0f; }
    /// Adds to the capacity; answers the value after it.
    virtual float AddCapacity(uint16_t id, float) { return GetEffectiveValue(id); }
    /// Adds an amount of the value to the capacity: AddCapacity(x / s').
    virtual void AddScaledCapacity(uint16_t id, float amount) { AddCapacity(id, amount / GetEffectiveScale()); }
    virtual float GetLevel(uint16_t) { return 1.0f; }
    /// Adds to the level, kept within 0..1.
    virtual void AddLevel(uint16_t, float) {}
    /// Adds an amount of the value to the level.
    virtual void AddAmount(uint16_t, float) {}
    /// Whether the instance panel shows the attribute.
    virtual bool IsShown(uint16_t) { return true; }
    /// "ValueString" of the item: "%i" of the value when it equals the scale in percent, else
    /// "%i/%i" of the value and the bonus plus the scale in percent.
    virtual void SetValueString(CNode* item, int32_t value, int32_t bonus);
    /// "ValueNormalized" of the item: the bar's fill a and its mark b.
    virtual void SetValueNormalized(CNode* item, float fill, float mark);

    // ---- Shared -----------------------------------------------------------------------------
    /// The scale as the node file gave it, kept within 0 and the largest finite float.
    float GetScale();
    /// s': the scale, with 0 counting as 1.
    float GetEffectiveScale();
    CPropertyF32& ScaleProperty() { return m_Scale; }
    /// Fills one panel row from the attribute's definitions: "Icon", "Name", "Description" and,
    /// for a value above 0, "Value"; then enables the row.
    void FillTooltipRow(CNode* row, int32_t value);

protected:
    /// Whether the owner has a Trait component: it then decides creation and growth.
    bool OwnerHasTraits() const;
    /// The owner's Age component when it answers the age query.
    CAgeQuery* FindAgeQuery() const;

    /// The panels (game event 56/57 and instance messages 56/58/57).
    void FillEntityPanel(CNode* panel);
    void ClearEntityPanel(CNode* panel);
    void FillInstancePanel(uint16_t id, CNode* panel);
    void ClearInstancePanel(uint16_t id, CNode* panel);

private:
    /// The row of the pool under the category child, filled for the instance (0xFFFF: entity).
    void FillCategoryRow(uint16_t id, CNode* panel, CNode* category);
    void ClearCategoryRow(uint16_t id, CNode* panel);
    /// The instance's value with its trait effects in the item, and one row per effect in the
    /// item's "Trait"/"PoolEffect" pool.
    void FillTraitEffects(uint16_t id, CNode* panel, CNode* item);
    /// The effect of a trait entry on this attribute: its first condition naming the type name
    /// whose effect in percent is not 0. False when none.
    bool FindTraitEffect(CComponentTrait& traits, uint16_t id, int32_t column, float& effect);

    CPropertyF32 m_Scale;
};

/// The capacity layout: a capacity per instance (unbounded; every read counts it at least 0),
/// and the maximum M. A class may add an instance sweep, saved ahead of the capacities.
class CComponentAttributeCapacity : public CComponentAttribute
{
public:
    using CComponentAttribute::CComponentAttribute;

    /// Keeps M at least s' when the scale changes; never ends the owner's handling.
    bool OnPropertyChanged(CProperty* property) override;
    /// 1 sizes, 3 empties, 4 reads and 6 writes the record; 8, 9 and 10 drive the sweep when the
    /// class has one; 56 and 57 as the base.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 runs the creation default; 41 takes the instance out of the sweep; 56, 58, 57 as the
    /// base. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    float GetMaximum() override { return m_Maximum; }
    float GetEffectiveValue(uint16_t id) override;
    float GetRatio(uint16_t id) override;
    float GetCapacity(uint16_t id) override;
    float AddCapacity(uint16_t id, float amount) override;
    void AddScaledCapacity(uint16_t id, float amount) override;
    /// Raises M to the instance's value and refreshes its panels.
    virtual void OnValueChanged(uint16_t id, float oldValue);

    /// The raw capacity (0 for an id outside the vector).
    float GetRawCapacity(uint16_t id) const { return id < m_Capacity.size() ? m_Capacity[id] : 0.0f; }
    const std::vector<float>& GetCapacities() const { return m_Capacity; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

protected:
    /// 40: the class's creation default (capacity 1 here); creator is the creator's handle or -1.
    virtual void InitializeInstance(uint16_t id, uint32_t creator);
    /// The visitor of a class that sweeps its instances (its sweep record is then saved), null
    /// for the others. A class embeds a TEntityInstanceVisitor of itself, so that its step is
    /// called directly.
    virtual CInstanceVisitor* GetSweepVisitor() { return nullptr; }
    /// The length of the next sweep cycle in game minutes.
    virtual float GetSweepPeriod() { return 0.0f; }
    /// Whether a new sweep cycle may start on this hour.
    virtual bool MayStartSweep() { return true; }

    /// 1: the vectors sized to the count limit and filled with 0; M = s'.
    virtual void SizeRecord(uint32_t limit);
    /// 3: the vectors emptied.
    virtual void ClearRecord();
    /// 6 and 4: the saved record (sweep, capacities, M), read within the count limit.
    virtual bool WriteRecord(CStreamWriter& writer);
    virtual bool ReadRecord(CStreamReader& reader, uint32_t limit);
    /// Reads a compressed F32 vector, at most `limit` long, then at least `limit` long.
    static bool ReadValues(CStreamReader& reader, std::vector<float>& values, uint32_t limit);
    /// Reads M: one that is not finite or below s' becomes s'.
    bool ReadMaximum(CStreamReader& reader);
    /// The sweep's part of the record, for a class that sweeps (nothing for the others): written
    /// first, read first with the ids that died meanwhile left out.
    bool WriteSweepRecord(CStreamWriter& writer);
    bool ReadSweepRecord(CStreamReader& reader, uint32_t limit);

    std::vector<float> m_Capacity;
    float m_Maximum = 1.0f;

private:
    CInstanceSweep m_Sweep;
};

/// The capacity-and-level layout: a capacity and a level in 0..1 per instance; the value is
/// l x max(s' x c, 0). Owners without traits take their start level from the Age component and
/// grow with it.
class CComponentAttributeLevel : public CComponentAttributeCapacity
{
public:
    using CComponentAttributeCapacity::CComponentAttributeCapacity;

    /// 30 (aged, second: the CAgeChange record) on an owner without traits adds the growth to the
    /// level; the rest as the capacity layout.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    float GetEffectiveValue(uint16_t id) override;
    float GetRatio(uint16_t id) override;
    float GetLevel(uint16_t id) override { return id < m_Level.size() ? m_Level[id] : 0.0f; }
    void AddLevel(uint16_t id, float amount) override;
    void AddAmount(uint16_t id, float amount) override;

    const std::vector<float>& GetLevels() const { return m_Level; }

protected:
    /// Capacity 1 and level 1, then the start level by age on an owner without traits that has
    /// an Age component, for an instance without a creator. Classes add their own rule after.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    void SizeRecord(uint32_t limit) override;
    void ClearRecord() override;
    /// The sweep (when the class sweeps), levels, capacities, M.
    bool WriteRecord(CStreamWriter& writer) override;
    bool ReadRecord(CStreamReader& reader, uint32_t limit) override;

    std::vector<float> m_Level;
};
