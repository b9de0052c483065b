#pragma once
// Cultures: the culture each instance of a people lives by. The definition lookups read it first
// (culture folders, game/entity/Definition.h). As far as names and texts need it: the chosen
// culture per instance and its saved form; the mixes of cultures, the choice at birth and the
// groups' majority come with the rest of the faction code. Main thread only.
#include "game/entity/Definition.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/Distribution.h"

#include <vector>

/// `Entity:Culture`: a culture definition (family 5); its distribution says where and when
/// peoples live by it.
class CEntityCulture : public CEntityTrait
{
public:
    explicit CEntityCulture(const char16_t* name) : CEntityTrait(name) {}
    ~CEntityCulture() override;

    void OnCreate() override;
    void Destroy() override;

    CComponentDistribution& GetDistribution() { return m_Distribution; }

private:
    CComponentDistribution m_Distribution;
    std::vector<CComponent*> m_Attached;
};

/// "Culture" (kind 40): per instance the handle of its culture entity (-1: none).
class CComponentCulture : public CComponent, public CInstanceCultureSource
{
public:
    CComponentCulture();

    void SetOwner(CNode* node) override;
    /// 1 sizes (all -1), 3 empties, 4 reads and 6 writes the handles.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 and 41 forget the instance's culture. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The instance's culture entity handle; -1 when none is set.
    uint32_t GetCulture(uint16_t id) const { return m_Cultures.Get(id); }
    /// Sets the culture (a culture entity, or null for none).
    void SetCulture(uint16_t id, CEntityBase* culture);
    uint32_t GetCultureHandle(uint16_t id) const override { return GetCulture(id); }

private:
    CInstanceArray m_Cultures;
};
