#pragma once
// Policies: settings a people lives by ("Rationing", "LaborTime", "LaborAge", "LaborCommon"),
// held as trait entries of the faction instance (key -1) and found by name in the category
// "Policy". A policy entry stays at value 0: it is a setting, not a mood that fades. The policy
// component lists an instance's policies in a panel and keeps their values in range.
// Main thread only.
#include "game/sim/faction/Trait.h"

/// The allowed range {min, max} of a policy value: {0, 1} for every policy.
F32X2 GetPolicyRange(CEntityTrait* policy);

/// `Entity:Policy` (kind 15): a trait whose entries are never erased at 0, with the value a new
/// people starts with.
class CEntityPolicy : public CEntityTrait
{
public:
    explicit CEntityPolicy(const char16_t* name);
    ~CEntityPolicy() override;

    /// The trait tooltip, then on 56 and 58 the panel's "Range" child shows the policy's range.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    uint32_t GetPanelComponentKind() override { return 42; }
    bool CanEraseOnZero() override { return false; }

    float GetDefault() { return m_Default.Get(); }
    float GetUIOrder() { return m_UIOrder.Get(); }
    CPropertyF32& DefaultProperty() { return m_Default; }
    CPropertyString& AttributeProperty() { return m_Attribute; }
    CPropertyF32& UIOrderProperty() { return m_UIOrder; }

private:
    CPropertyF32 m_Default;
    CPropertyString m_Attribute;
    CPropertyF32 m_UIOrder;
};

/// "Policy" (kind 42): the owner's policies in a panel, and their values kept in range.
class CComponentPolicy : public CComponent
{
public:
    CComponentPolicy();

    /// Takes the owner's trait component.
    void SetOwner(CNode* node) override;
    /// 56 and 58 list the policies under the panel's "Policy/Holder", 57 resets the holder, 60
    /// shows one policy (argument: its column). Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Brings every policy entry of the instance into its range, in column order, then
    /// refreshes the instance's panels.
    void ClampPolicies(uint16_t id);
    /// Clamps the policy entries of an instance of any entity with traits.
    static void ClampPolicies(CEntityBase& entity, uint16_t id);

private:
    /// The item of the policy at the column in the holder's pool.
    void ShowPolicyItem(uint16_t id, int32_t column, CNode& holder);

    CComponentTrait* m_Traits = nullptr;
};

/// Whether an entry's trait is a policy (entity kind 15).
bool IsPolicyEntry(const CTraitEntry& entry);
