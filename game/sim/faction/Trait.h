#pragma once
// Traits: the definitions (`Entity:Trait` and its family: cultures, knowledge, roles, policies,
// thoughts) and the Trait component (kind 13) that keeps, per instance of the entity carrying
// it, the entries {trait, key, value}. Everything else reaches traits through the entity-level
// operations below and FindTraitEntity (game/entity/Definition.h). Once a game hour the component
// ages the timed entries of every instance, spread over the hour. Main thread only; a change may
// reach other entries, other instances and other entities (fed traits, exclusivity, groups).
#include "engine/core/MathUtil.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/InstanceSweep.h"

#include <cstdint>
#include <vector>

/// The effect of a trait value through a range {x0, x1, y0, y1}: 0 below x0 (and for NaN),
/// the line through the origin and (1, y1) past x1, else the interpolation rounded to 5 decimals.
float EvaluateTraitRange(const F32X4& range, float value);
/// The effect at `to` minus the effect at `from`.
float EvaluateTraitRangeDelta(const F32X4& range, float from, float to);

/// "TimeMode" of a trait: how the hourly sweep moves its entries.
enum ETraitTimeMode : uint32_t
{
    kTraitTimeDisabled = 0,
    kTraitTimeIncrease = 1,
    kTraitTimeDecrease = 2,
};
extern const char16_t* const g_TraitTimeModeOptions[4];
/// "ShowPercent" of a trait: how its tooltip writes the value.
enum ETraitShowPercent : uint32_t
{
    kTraitShowDefault = 0,
    kTraitShowValue = 1,
    kTraitShowPercent = 2,
};
extern const char16_t* const g_TraitShowPercentOptions[4];

/// Instance message 60: an entry's value changed across "UIThreshold" (argument: its column,
/// second: the bound panel).
inline constexpr uint32_t kTraitMessageItem = 60;

/// Notes what a pool item that shows a trait entry stands for (the carrier instance, the entry's
/// key and value): the trait fills the item from it when the item is bound. Call it before
/// binding the item.
void RecordTraitPanelItem(const CHandle& item, uint32_t carrier, uint32_t key, float value);

/// An entry whose value falls below this is gone when its trait erases on zero.
inline constexpr float kTraitEraseBelow = 0.0001f;

/// `Entity:Trait`: the base of the trait family (GetFamily 5). A definition holds no values: it
/// decides how the entries of carriers behave (ageing, erasing, exclusivity, propagation) and what
/// a value does to the carrier's attributes and other traits.
class CEntityTrait : public CEntity
{
public:
    explicit CEntityTrait(const char16_t* name);
    ~CEntityTrait() override;

    int32_t GetFamily() override { return 5; }
    /// Texts of a trait are picked by how far the panel's value stands above "UIThreshold".
    float GetTextFraction(CNode& ui) override;
    /// 1 forgets the greatest value; 4 and 6 read and write it ahead of the entity's record.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The tooltip of a trait item: 56 and 58 fill "ValueString" and the "Value" control from
    /// the item's value, 57 forgets the item, 59 sets the entry from the "Value" control.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// Description and noun scripts get the display name and noun of the item's key.
    std::u16string EvaluateDescriptionScript(uint16_t id, CNode& localization, CNode& ui) override;
    std::u16string EvaluateNounScript(uint16_t id, CNode& localization, CNode& ui) override;
    /// Runs the script with two texts: the display name of the instance the panel item's key names
    /// (its Name component's text, else its localized "Name") and its localized "Noun".
    std::u16string EvaluateItemScript(CNode& script, CNode& panel);

    /// The component kind told when an entry's value crosses "UIThreshold": 43 for thoughts, 41
    /// for knowledge, 42 for policies, else 13.
    virtual uint32_t GetPanelComponentKind();
    /// Inserts a new entry of value 0 (key linked when it names an instance) and applies the
    /// effects at 0; answers the entry's column after them, -1 when the carrier has no traits.
    virtual int32_t CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key);
    /// Takes back the effects at 0, lets go of the key and erases the entry. Callers bring the
    /// value to 0 first (CComponentTrait::RemoveEntry).
    virtual void DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column);
    /// Adds to the entry's value with its effects on attributes and fed traits, tells bound
    /// panels of a change above "UIThreshold" and passes a "Recursive" change on; answers the
    /// entry's column after all that, -1 when the entry went meanwhile.
    virtual int32_t ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta);
    /// "EraseOnZero".
    virtual bool CanEraseOnZero() { return m_EraseOnZero.Get(); }
    /// Whether a change of an entry's value (ApplyDelta) and its removal (DestroyEntry) touch
    /// nothing but the entry when no panel shows the carrier: no attributes, no fed traits, no
    /// propagation. The hourly ageing then lowers such entries itself; a class that overrides
    /// ApplyDelta or DestroyEntry answers false.
    virtual bool HasPlainDelta();

    /// The effect of condition i at a value on the carrier: the range's effect times the scale of
    /// the carrier's attribute component named by "ValueAttributeName" i (its F32 property of
    /// that name on the carrier); 0 past the shorter of the two lists or without that component.
    float GetAttributeEffect(CEntityBase& carrier, uint32_t condition, float value);
    /// The conditions that take part: the shorter of the name and range lists.
    uint32_t GetConditionCount();
    /// The attribute type name of condition i (empty past the list).
    std::u16string GetConditionAttribute(uint32_t condition);
    /// The fed traits that take part: the shorter of "ValueTraitName" and "ValueTraitRange".
    uint32_t GetFedTraitCount();
    /// The definition fed trait i names ("Name" in "Trait", or "Category/Name"); null when none.
    CEntityTrait* GetFedTrait(uint32_t i);
    /// Whether this trait's "ValueTraitName" feeds the definition (with the range of the first
    /// such pair).
    bool Feeds(CEntityTrait* other, F32X4& range);

    /// The handle entries of this trait carry: the entity's index, 0xFFFF below.
    uint32_t GetTraitHandle() const { return MakeInstanceHandle(GetEntityTypeId(), kNoInstanceId); }
    /// The greatest value any carrier reached since the game began.
    float GetGreatestValue() const { return m_Greatest; }
    uint32_t GetTimeMode() { return m_TimeMode.GetIndex(); }
    float GetTime() { return m_Time.Get(); }
    bool IsReferenceHard() { return m_ReferenceHard.Get(); }
    uint32_t GetRecursive() { return m_Recursive.Get(); }
    float GetUIThreshold() { return m_UIThreshold.Get(); }

    CPropertyBool& PermanentProperty() { return m_Permanent; }
    CPropertyF32& UIThresholdProperty() { return m_UIThreshold; }
    CPropertyReferenceVector& ExclusiveProperty() { return m_Exclusive; }
    CPropertyStringVector& ValueAttributeNameProperty() { return m_ValueAttributeName; }
    CPropertyF32X4Vector& ValueAttributeRangeProperty() { return m_ValueAttributeRange; }
    CPropertyStringVector& ValueTraitNameProperty() { return m_ValueTraitName; }
    CPropertyF32X4Vector& ValueTraitRangeProperty() { return m_ValueTraitRange; }
    CPropertyBool& ReferenceHardProperty() { return m_ReferenceHard; }
    CPropertyF32& TimeProperty() { return m_Time; }
    CPropertyEnumeration& TimeModeProperty() { return m_TimeMode; }
    CPropertyBool& EraseOnZeroProperty() { return m_EraseOnZero; }
    CPropertyEnumeration& ShowPercentProperty() { return m_ShowPercent; }
    CPropertyU32& RecursiveProperty() { return m_Recursive; }

private:
    /// Adds the effect of each named attribute at `to` minus that at `from` to its capacity.
    void ApplyAttributeEffects(CEntityBase& carrier, uint16_t id, float from, float to);

    CPropertyBool m_Permanent;
    CPropertyF32 m_UIThreshold;
    CPropertyReferenceVector m_Exclusive;
    CPropertyStringVector m_ValueAttributeName;
    CPropertyF32X4Vector m_ValueAttributeRange;
    CPropertyStringVector m_ValueTraitName;
    CPropertyF32X4Vector m_ValueTraitRange;
    CPropertyBool m_ReferenceHard;
    CPropertyF32 m_Time;
    CPropertyEnumeration m_TimeMode;
    CPropertyBool m_EraseOnZero;
    CPropertyEnumeration m_ShowPercent;
    CPropertyU32 m_Recursive;
    float m_Greatest = 0.0f;
    /// The fed traits found so far, one per name (a name's definition may load later).
    std::vector<CHandle> m_FedTraits;
};

/// `Entity:Role`: a trait of its own kind (17).
class CEntityRole : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
};

/// `Entity:Thought`: a trait of its own kind (16), shown by the thought component (43).
class CEntityThought : public CEntityTrait
{
public:
    using CEntityTrait::CEntityTrait;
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
    /// (the hourly sweep's state, then the values, keys and trait handles as vector lists);
    /// 8, 9 and 10 drive the hourly sweep.
    void OnEvent(uint32_t code, void* payload) override;
    /// 34 and 35 pass the "Recursive" entries on to the group joined or left, 41 removes every
    /// entry last first, 56 to 58 and 60 show the entries in a bound panel, 61 re-points (or
    /// removes) the entries keyed to a dead instance. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Traits" and one line per entry.
    void AppendDebugText(uint16_t id, std::u16string& text) override;
    bool HoldsTrait(uint16_t id, const CEntityBase* trait) const override;

    /// The entry of the trait with the key (-1: any key); -1 when none.
    int32_t FindEntry(uint16_t id, const CEntityTrait* trait, uint32_t key) const;
    /// The entry with exactly this trait handle and key (-1 matching only -1); -1 when none.
    int32_t FindExactEntry(uint16_t id, uint32_t handle, uint32_t key) const;
    /// The first entry's value (any key), 0 when none.
    float GetValue(uint16_t id, const CEntityTrait* trait) const;
    /// Adds to an entry; an erasing trait's entry that falls below 0.0001 goes. Answers the
    /// entry's column, -1 when it went.
    int32_t AddToEntry(uint16_t id, int32_t column, float delta);
    /// Adds to the entry (trait, key), making it when missing unless the delta is negative; a
    /// new entry first removes the entries of the trait's "Exclusive" traits under that key.
    int32_t ChangeTrait(uint16_t id, CEntityTrait* trait, float delta, uint32_t key);
    /// Makes the entry (trait, key) hold the value.
    int32_t SetValue(uint16_t id, CEntityTrait* trait, float value, uint32_t key);
    /// Brings the entry's effects back to those at 0, then destroys it.
    void RemoveEntry(uint16_t id, int32_t column);
    /// The effect of condition n of an entry's trait at the entry's value.
    float GetEntryEffect(uint16_t id, int32_t column, uint32_t condition);
    /// The hourly visit of an instance: "Decrease" entries lose 1 / "Time" (going below 0.0001
    /// erases them), "Increase" entries below 1 gain it up to 1.
    void AgeTraits(uint16_t id);
    /// Passes a change of a "Recursive" trait on: to the owner of a goal or task, else to the
    /// instance's first group.
    void PropagateRecursive(uint16_t id, CEntityTrait* trait, float delta, uint32_t key);
    /// Shows or hides the entry's item in the panel's "Trait/Pool"; true when it is shown.
    bool UpdatePanelItem(uint16_t id, int32_t column, CNode& panel);

    /// The instance's entries (empty outside the rows).
    const std::vector<CTraitEntry>& GetRow(uint16_t id) const;
    size_t GetRowCount() const { return m_Rows.size(); }
    /// The trait entity of an entry's handle, null when it is gone or not a trait.
    static CEntityTrait* GetTraitOf(const CTraitEntry& entry);
    /// The hourly sweep (its state is part of the record).
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    // What the definitions change through (CEntityTrait::CreateEntry and DestroyEntry).
    /// Inserts {handle, key, 0} before the entries of the same handle; answers its column. The
    /// key is linked when it names an instance.
    int32_t InsertEntry(uint16_t id, uint32_t handle, uint32_t key);
    /// Lets go of the key and erases the entry.
    void EraseEntry(uint16_t id, int32_t column);
    /// The entry to change in place; null outside the row.
    CTraitEntry* EditEntry(uint16_t id, int32_t column);

    // The sweep's visitor.
    CEntity* GetOwnerEntity() const { return CComponent::GetOwnerEntity(); }
    void VisitInstance(uint16_t id) { AgeTraits(id); }

private:
    void WriteRecord(CStreamWriter& writer);
    /// False (logged) on a damaged record; the rows are then left empty.
    bool ReadRecord(CStreamReader& reader);
    /// Removes every entry of the instance, last first.
    void RemoveAllEntries(uint16_t id);
    /// The "Trait" child of a panel with its "Pool": enabled exactly when an item is shown.
    void FillPanel(uint16_t id, CNode& panel);

    /// How the ageing treats the entries of one definition, by entity type id; worked out again
    /// each hour and when the entity table changes (a definition's "Time" or "TimeMode" changed
    /// during an hour counts from the next).
    struct CAgeingRule
    {
        uint64_t stamp = 0;
        uint32_t mode = kTraitTimeDisabled;
        float step = 0.0f;
        bool plain = false;
        bool erases = true;
    };
    const CAgeingRule& GetAgeingRule(uint32_t handle)
    {
        const uint32_t type = handle >> 16;
        if (type < m_AgeingRules.size() && m_AgeingRules[type].stamp == m_AgeingStamp)
            return m_AgeingRules[type];
        return RefreshAgeingRule(handle);
    }
    const CAgeingRule& RefreshAgeingRule(uint32_t handle);

    std::vector<std::vector<CTraitEntry>> m_Rows;
    CInstanceSweep m_Sweep;
    std::vector<CAgeingRule> m_AgeingRules;
    uint64_t m_AgeingStamp = 1;
    uint64_t m_AgeingGeneration = 0;
    TEntityInstanceVisitor<CComponentTrait> m_Visitor{*this};
    bool m_LoggedStuckRemoval = false;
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
