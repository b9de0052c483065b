#pragma once
// Entity definitions: what an instance looks like, what it is called and which panels, effects
// and notifications it uses are not stored per instance but found, when used, among the
// definition nodes under "/Tarvion/Entity" (CEntity::FindDefinition and its steps, declared on
// CEntity in Entity.h and built in Definition.cpp). A lookup names a category, a name and the
// node type wanted, and descends through the variants that fit the instance (its culture,
// construction state, climate, leadership, age, sex), picking among equal alternatives by
// chance, by the instance's seed or by a fraction the caller gives.
//
// The variant levels ask the components through the small interfaces below, found by kind or
// category with a class test: an entity whose component does not offer one skips that level.
// Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Name.h"
#include "engine/core/Object.h"
#include "game/entity/GameMessages.h"

#include <cfloat>
#include <cstdint>
#include <string_view>

class CNode;
class CEntity;
class CEntityBase;

// ---- Selection fractions ----------------------------------------------------------------------
// The float passed through every lookup that picks among alternatives.

/// A random pick from the game's shared random table.
inline constexpr float kSelectionRandom = FLT_MAX;
/// A pick hashed from the name and the instance's seed: stable for one instance.
inline constexpr float kSelectionStable = FLT_MIN;

/// h = 7, then h = h x 31 + unit over the UTF-16 units (wrapping): the stable pick's name hash.
uint32_t HashName(std::u16string_view text);

/// The child position a fraction x picks among count alternatives: floor((count - 0.00001) x x),
/// with x clamped to 0 to 1 and a NaN counting as 0 (its conversion would be undefined).
uint32_t PickByFraction(uint32_t count, float x);

/// The fraction a threshold leaves of a value: (min(max(t, v), 1) - t) / (1 - t). A threshold
/// of 1 or more leaves nothing (0, not 0/0); NaN inputs give 0.
float ThresholdFraction(float value, float threshold);

/// The node type of a name, looked up once per name text and kept (null holder when the type
/// is not registered; looked up again while it is not).
const CHandle& GetDefinitionType(const char16_t* typeName);

// The random pick draws from the game's shared random table: DrawGameRandom (GameMessages.h).

// ---- What the variant levels ask of components ------------------------------------------------

/// The culture of an instance (the Culture component, kind 40).
class CInstanceCultureSource
{
public:
    /// The handle of the instance's culture entity (its index, 0xFFFF below); -1 when none.
    virtual uint32_t GetCultureHandle(uint16_t id) const = 0;

protected:
    ~CInstanceCultureSource() = default;
};

/// The trait list of an instance (the Trait component, kind 13).
class CInstanceTraitList
{
public:
    /// Whether the instance's list holds an entry of the trait entity.
    virtual bool HoldsTrait(uint16_t id, const CEntityBase* trait) const = 0;

protected:
    ~CInstanceTraitList() = default;
};

/// The construction state of an instance (the Constitution component, kind 19).
class CInstanceConstruction
{
public:
    /// The level, 0 to 1.
    virtual float GetConstructionLevel(uint16_t id) const = 0;
    /// 0 sound, 1 worn, 2 under construction, 3 being disbanded.
    virtual uint32_t GetConstructionState(uint16_t id) const = 0;
    /// The current stage index counted from the end and the fraction done within it.
    virtual void GetStageFromEnd(uint16_t id, uint32_t& stage, float& done) const = 0;
    /// The first value of the current stage's amount.
    virtual float GetStageAmount(uint16_t id) const = 0;

protected:
    ~CInstanceConstruction() = default;
};

/// Whether a container service (kind 74) is full for an instance.
class CInstanceCrowding
{
public:
    virtual bool IsCrowded(uint16_t id) const = 0;

protected:
    ~CInstanceCrowding() = default;
};

/// The age stage of an instance (the Age component, kind 24): 0 baby, 1 young, 2 adult, 3 old.
class CInstanceAgeStage
{
public:
    virtual uint32_t GetAgeStage(uint16_t id) const = 0;

protected:
    ~CInstanceAgeStage() = default;
};

/// The sex value of an instance (the Sex component, kind 35): 1 male, else female (2 can bear).
class CInstanceSexValue
{
public:
    virtual uint32_t GetSexValue(uint16_t id) const = 0;

protected:
    ~CInstanceSexValue() = default;
};

/// The height ratio of an instance (the Height component, kind 31), 1 for the normal height.
class CInstanceHeightRatio
{
public:
    virtual float GetHeightRatio(uint16_t id) const = 0;

protected:
    ~CInstanceHeightRatio() = default;
};

/// What a location component (category 20) tells the variant levels and the debug markers.
class CInstanceLocation
{
public:
    /// The temperature class of the instance's map: 0 cold, 1 warm, else hot.
    virtual uint32_t GetTemperatureClass(uint16_t id) const = 0;
    /// The water depth where the instance stands on the region map (0 off the map).
    virtual float GetWaterDepth(uint16_t id) const = 0;
    /// The instance's world position and its angle about the vertical axis; false when it has
    /// no place on a map.
    virtual bool GetWorldPlacement(uint16_t id, F32X3& position, float& angle) const = 0;
    /// The camera of the view of the location's map: its world position and its front (near)
    /// plane; false when there is none.
    virtual bool GetViewCamera(F32X3& position, F32X4& frontPlane) const = 0;

protected:
    ~CInstanceLocation() = default;
};

/// What a city entity tells the "Size" variant of the player's city.
class CCitySizeSource
{
public:
    /// True for the player's city, with f = its share of the people (0 to 1).
    virtual bool GetPlayerCityShare(uint16_t id, float& share) const = 0;

protected:
    ~CCitySizeSource() = default;
};

// ---- Lookups built on the definitions ---------------------------------------------------------

/// The trait-family entity of a name in a category ("Trait", "Thought", "Policy"): the "Entity"
/// child of the global entity's "Group:File" definition; null when either is missing.
CEntity* FindTraitEntity(const CName& name, const CName& category);
/// The notification entity of an entity: the "Entity" child (plain, not resolved) of its
/// "Notification" definition of that name; null when either is missing.
CNode* FindNotificationEntity(CEntity& entity, const CName& name);
