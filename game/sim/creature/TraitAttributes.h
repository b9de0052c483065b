#pragma once
// The personal qualities of people and animals: Charisma, Fitness, Intelligence, Skill, Will,
// Height and Unrest. Work, needs, birth and faction code read and change them through the
// attribute operations. Beyond plain attributes: a new instance draws a threshold trait for most
// of them ("Weak"/"Strong" ...); Fitness kills an instance whose fitness is gone and marks the
// weak as dying; Height sizes the instance's model; Unrest checks every two hours whether a person
// leaves the game. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>

class CEntityTrait;


/// The threshold draw: four values of the game's random table make x = mean x 2 - 1; below
/// -0.25 the low trait is added with strength -x, above 0.25 the high one with strength x.
/// Nothing on an owner without traits or for a trait the definitions lack.
void RollThresholdTrait(CEntityBase& owner, uint16_t id, const char16_t* low, const char16_t* high);

/// The trait attributes that are shown as rows under "Attribute" and draw a threshold trait when
/// an instance is created.
class CComponentTraitAttribute : public CComponentAttributeLevel
{
public:
    CComponentTraitAttribute(const char16_t* typeName, uint32_t kind, const char16_t* lowTrait,
                             const char16_t* highTrait);

    const char16_t* GetDefinitionCategory() const override { return u"Attribute"; }

protected:
    /// The shared creation rule, then the threshold trait.
    void InitializeInstance(uint16_t id, uint32_t creator) override;

private:
    const char16_t* m_LowTrait;
    const char16_t* m_HighTrait;
};

/// "Charisma" (kind 30): "Repellent" / "Charismatic".
class CComponentCharisma final : public CComponentTraitAttribute
{
public:
    CComponentCharisma() : CComponentTraitAttribute(u"Charisma", kComponentKindCharisma, u"Repellent", u"Charismatic")
    {}
};

/// "Intelligence" (kind 27): "Dumb" / "Smart".
class CComponentIntelligence final : public CComponentTraitAttribute
{
public:
    CComponentIntelligence() : CComponentTraitAttribute(u"Intelligence", kComponentKindIntelligence, u"Dumb", u"Smart")
    {}
};

/// "Skill" (kind 29): "Clumsy" / "Skilled".
class CComponentSkill final : public CComponentTraitAttribute
{
public:
    CComponentSkill() : CComponentTraitAttribute(u"Skill", kComponentKindSkill, u"Clumsy", u"Skilled") {}
};

/// "Will" (kind 28): "Spineless" / "Determined".
class CComponentWill final : public CComponentTraitAttribute
{
public:
    CComponentWill() : CComponentTraitAttribute(u"Will", kComponentKindWill, u"Spineless", u"Determined") {}
};

/// "Fitness" (kind 26): "Weak" / "Strong". An instance whose fitness reaches 0 dies; below 0.1
/// it carries "Dying" at 1 - 10 x fitness.
class CComponentFitness final : public CComponentTraitAttribute
{
public:
    CComponentFitness() : CComponentTraitAttribute(u"Fitness", kComponentKindFitness, u"Weak", u"Strong") {}

    void OnValueChanged(uint16_t id, float oldValue) override;

private:
    CHandle m_Dying;
};

/// "ScaleMode" of Height: how the size moves the model.
enum EHeightScaleMode : uint32_t
{
    kHeightScaleNone = 0,
    kHeightScaleScale = 1,
    kHeightScaleElevation = 2,
    kHeightScaleBoth = 3,
};
extern const char16_t* const g_HeightScaleModeOptions[5];

/// What Height's model change asks of the 3D presentation: the lowering of the model below the
/// ground and its uniform size. `ApplyHeightToModel` answers false when the instance has no model
/// to change.
struct CHeightModelChange
{
    /// Whether the offset above the ground is set.
    bool setOffset = false;
    float heightAboveGround = 0.0f;
    /// Whether the size is set.
    bool setScale = false;
    float scale = 1.0f;
};
/// The model change of a ratio (level x capacity) in a mode with the raw Height scale; the size
/// of "Scale" is softened for the transform-tree look (is3DTx).
CHeightModelChange ComputeHeightModelChange(uint32_t mode, float ratio, float rawScale, bool is3DTx);

/// "Height" (kind 31): the size of an instance, which sizes its model through "ScaleMode".
/// Plants replace AddLevel with their growth.
class CComponentHeight : public CComponentAttributeLevel
{
public:
    CComponentHeight();
    ~CComponentHeight() override;

    void SetOwner(CNode* node) override;
    /// The shared handling, then the model on 52 (moved) and 30 (aged, when it grew).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Sizes and lowers the instance's model as "ScaleMode" says.
    void ApplyScale(uint16_t id);

    uint32_t GetScaleMode();
    CPropertyEnumeration& ScaleModeProperty() { return m_ScaleMode; }

protected:
    /// The shared creation rule, then Height's own: a threshold trait, or the creator's size with
    /// a little spread for creatures without traits.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    /// Hands the change to the owner's visual (category 6); false when the instance has no
    /// drawn object there.
    virtual bool ApplyHeightToModel(uint16_t id, const CHeightModelChange& change);
    /// Whether the owner's visual is the transform-tree look (kind 7).
    bool OwnerDrawsTransformTrees() const;

private:
    CPropertyEnumeration m_ScaleMode;
};

/// "Unrest" (kind 34): discontent. Others raise its capacity; its sweep asks every 120 game
/// minutes whether a person's "Unrest" trait, against its will and the difficulty, makes it leave.
class CComponentUnrest final : public CComponentAttributeCapacity
{
public:
    CComponentUnrest();

    /// The per-instance visit of the sweep.
    void Step(uint16_t id);
    void VisitInstance(uint16_t id) { Step(id); }

    /// The "Unrest" trait value at or above which a person with this Will value leaves, at a
    /// difficulty (Sandbox counting as 0).
    static float LeaveThreshold(float will, uint32_t difficulty);

protected:
    /// Capacity 0: only others raise unrest.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    CInstanceVisitor* GetSweepVisitor() override { return &m_Visitor; }
    float GetSweepPeriod() override { return 120.0f; }

private:
    TEntityInstanceVisitor<CComponentUnrest> m_Visitor{*this};
    CHandle m_UnrestTrait;
};
