#pragma once
// Resources: each `Entity:Resource` node is one kind of good (a food, a material, a tool ...)
// with the weight of one unit, a decay of stored amounts, the file pack of its models and the
// more general resources it counts as ("Type"). Next to it in the data lie its pile entity
// ("Pile"/"Entity") and its carried-load models ("Load"). Here too: the type test, the count of
// the goods an instance can reach, the tool feature test and the resource item lists of panels.
// Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/Attribute.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CNode;

/// `Entity:Resource` (entity kind 10; default "CountLimit" 0).
class CEntityResource : public CEntity
{
public:
    explicit CEntityResource(const char16_t* name);
    ~CEntityResource() override;

    uint32_t GetKind() override;
    /// A change of "Weight" touches the node (its users refresh) and allows one more warning.
    void OnPropertyChanged(CProperty* property) override;

    /// "Weight": what one unit weighs. One that is 0, below 0 or not a number would divide
    /// capacities by nothing: it counts as 1, with one warning per resource.
    float GetWeight();
    /// "Decay": the decay factor of stored amounts; 0, and anything that is no number above 0,
    /// never decays.
    float GetDecay()
    {
        const float decay = m_Decay.Get();
        return decay > 0.0f && decay <= FLT_MAX ? decay : 0.0f;
    }
    /// The resources this one counts as ("Type"), empty links left out; null entries never.
    std::vector<CEntityResource*> GetTypes() const;
    /// "Pack": the file node of the models; null when none.
    CNode* GetPack() const;

    /// The pile entity beside the resource: the parent's "Pile", its "Entity"; null when missing.
    CEntity* GetPileEntity();
    /// The carried-load model for a carrier's instance: the "Instancer:Proxy" definition named
    /// after the carrier's definition under the parent's "Load" folder (category "Instancer"),
    /// chosen by the selector (the constitution level, or the smallest positive float); null
    /// when there is none.
    CNode* GetLoadProxy(CEntity& carrier, uint16_t carrierRow, float selector);

    CPropertyF32& WeightProperty() { return m_Weight; }
    CPropertyF32& DecayProperty() { return m_Decay; }
    CPropertyReference& PackProperty() { return m_Pack; }
    CPropertyReferenceVector& TypeProperty() { return m_Type; }

private:
    CPropertyF32 m_Weight;
    CPropertyReference m_Pack;
    CPropertyF32 m_Decay;
    CPropertyReferenceVector m_Type;
    bool m_WeightWarned = false;
};

/// The base of the components that mark what a resource is good for: "Food" (83), "Craft" (84)
/// and "Trade" (86), category 23. They share one class maximum, show "%+i%%" of a value and a
/// bar of (value, value), and are always usable.
class CComponentResourceProperty : public CComponentAttribute
{
public:
    using CComponentAttribute::CComponentAttribute;

    bool OnPropertyChanged(CProperty* property) override;
    float GetMaximum() override;
    void SetValueString(CNode* item, int32_t value, int32_t bonus) override;
    void SetValueNormalized(CNode* item, float fill, float mark) override;
};

/// What a tool component (kind 54) tells of the tool an instance holds.
class CHeldToolSource
{
public:
    /// The held tool's handle (its resource entity's type id in the high half); -1 when none.
    virtual uint32_t GetHeldTool(uint16_t id) const = 0;

protected:
    ~CHeldToolSource() = default;
};

/// Whether R is T or counts as T through its "Type" links, at any depth; true when T is none.
/// A loop in the links ends the walk (logged once per resource).
bool IsResourceOfType(CEntityResource* resource, CEntity* type);

/// What a resource filter is given besides the resource.
struct CResourceFilterArgument
{
    CEntity* type = nullptr;
    uint32_t kind = 0;
};
/// Whether a stored resource counts.
using ResourceFilter = bool (*)(CEntityResource* resource, const CResourceFilterArgument& argument);
/// R exists and is of argument.type (IsResourceOfType).
bool IsResourceOrSubtypeFilter(CEntityResource* resource, const CResourceFilterArgument& argument);
/// R exists and has a component of argument.kind.
bool HasComponentOfKindFilter(CEntityResource* resource, const CResourceFilterArgument& argument);

/// The amount of the goods that pass the filter which the requester's instance can reach: the
/// contents of its container, or (on the local map, placed) every store with a "Load" service on
/// the local map, each holder once; with carried goods, also what the living people in the same
/// place carry and one for each matching tool they hold. Stops as soon as `needed` is reached.
float CountAccessibleResource(CEntity& requester, uint16_t row, ResourceFilter filter,
                              const CResourceFilterArgument& argument, float needed, bool carried);
/// CountAccessibleResource of the type and what counts as it, with nothing needed short of all.
float CountAccessibleResourceOfType(CEntity& requester, uint16_t row, CEntity* type, bool carried);
/// Whether at least `amount` of the type is within reach (not counting carried goods).
bool HasAccessibleResourceOfType(CEntity& requester, uint16_t row, CEntity* type, float amount);
/// Whether at least one unit of a resource with a component of the kind is within reach.
bool HasAccessibleResourceWithComponent(CEntity& requester, uint16_t row, uint32_t kind);

/// Whether the tool the instance holds (its tool component, kind 54) has a component of the kind.
bool HasToolFeature(CEntity& entity, uint16_t row, uint32_t kind);
/// The pile entity of a resource (CEntityResource::GetPileEntity); null for none.
CEntity* GetPileEntity(CEntityResource* resource);

/// Whether the player's faction may have a resource it has not seen yet (its requirement is met
/// where the faction lives); installed by whoever keeps the requirements. Without one, every
/// candidate is listed.
using ResourceRequirementCheck = bool (*)(CEntityResource& resource);
void SetResourceRequirementCheck(ResourceRequirementCheck check);

/// Fills a panel's resource list: the panel is enabled and its children disabled; every candidate
/// resource (whole-entity handles) that has instances or whose requirement is met gets the entry
/// named with its type id in six digits in the group (a clone pool) named after it and after each
/// type it counts as; "Property/Item/Selected" shows whether it is in the sorted selected list,
/// and a click sends message 59 with the control to the owner's instance.
void FillResourceItemList(CEntity& owner, uint16_t row, CNode& panel, const std::vector<uint32_t>& candidates,
                          const std::vector<uint32_t>& selected);
/// Marks the entries again from the selected list (nothing enabled or filtered).
void UpdateResourceItemSelection(CEntity& owner, uint16_t row, CNode& panel, const std::vector<uint32_t>& candidates,
                                 const std::vector<uint32_t>& selected);
