#pragma once
// The other things that stand on the local map: flocks (animated groups such as birds, whose
// instances loop one take), objects (props with a footprint, which decay) and heaps of a
// resource. One entity node per species or variant. Main thread only.
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Distribution.h"

#include <cstdint>
#include <vector>

/// The default "CountLimit" of each type.
inline constexpr uint32_t kFlockCountLimit = 1024;
inline constexpr uint32_t kObjectCountLimit = 4096;
inline constexpr uint32_t kHeapCountLimit = 1024;
/// The heap's "LocationRadius" default (the radius location's is 0.5).
inline constexpr float kHeapRadius = 1.5f;

/// The location of a flock ("Location", grid kind 22): one place held in the walkers' layer; a
/// cell where a walker stands is refused, otherwise the terrain decides.
class CComponentLocationFlock final : public CComponentLocationTerrain
{
public:
    CComponentLocationFlock() : CComponentLocationTerrain(kLocationKindLocal, u"Location") {}

    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.5f; }
    F32X2 GetExtent(uint16_t) override { return {1.0f, 1.0f}; }
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyWalkers); }
};

/// `Entity:Flock` (kind 34): its instances loop the take "Enabled".
class CEntityFlock final : public CEmbeddingEntity
{
public:
    explicit CEntityFlock(const char16_t* name);
    ~CEntityFlock() override { DetachEmbedded(); }

    uint32_t GetKind() override;
    /// 7 with a frame step above 0 steps every drawn instance's animation and starts "Enabled"
    /// again where it finished; every other event as the entity.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    CComponentLocationFlock& GetLocation() { return m_Location; }
    CComponent3DTx& GetVisual() { return m_Visual; }
    CComponentStorageFixed& GetStorage() { return m_Storage; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentProduction& GetProduction() { return m_Production; }
    CComponentAnimation& GetAnimation() { return m_Animation; }
    CComponentEffect& GetEffects() { return m_Effect; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    /// Steps one instance's take; starts "Enabled" again when it finished.
    void AnimateInstance(uint16_t id, float step);

    CComponentLocationFlock m_Location;
    CComponent3DTx m_Visual;
    CComponentStorageFixed m_Storage;
    CComponentDistribution m_Distribution;
    CComponentProduction m_Production;
    CComponentAnimation m_Animation;
    CComponentEffect m_Effect;
};

/// The location of an object ("Component:Location:Object"): a footprint that keeps off the
/// `Entity:Location` spots, and off the objects' layer too while its "LocationGrid" is on.
class CComponentLocationObject final : public CComponentLocationFootprint
{
public:
    CComponentLocationObject() : CComponentLocationFootprint(u"Component:Location:Object") {}

    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
};

/// `Entity:Object` (kind 26): placed props with a footprint, which decay.
class CEntityObject final : public CEmbeddingEntity
{
public:
    explicit CEntityObject(const char16_t* name);
    ~CEntityObject() override { DetachEmbedded(); }

    uint32_t GetKind() override;

    CComponentLocationObject& GetLocation() { return m_Location; }
    CComponent3DEntity& GetLook() { return m_Look; }
    CComponentHeight& GetHeight() { return m_Height; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentConstitutionDecaying& GetConstitution() { return m_Constitution; }
    CComponentEffect& GetEffects() { return m_Effect; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationObject m_Location;
    CComponent3DEntity m_Look;
    CComponentHeight m_Height;
    CComponentDistribution m_Distribution;
    CComponentConstitutionDecaying m_Constitution;
    CComponentEffect m_Effect;
};

/// `Entity:Heap` (kind 33): heaps of a resource, gathered; the heap's disc grows with its fill.
class CEntityHeap final : public CEmbeddingEntity
{
public:
    explicit CEntityHeap(const char16_t* name);
    ~CEntityHeap() override { DetachEmbedded(); }

    uint32_t GetKind() override;

    CComponentLocationHeap& GetLocation() { return m_Location; }
    CComponent3DEntity& GetLook() { return m_Look; }
    CComponentStorageHeap& GetStorage() { return m_Storage; }
    CComponentGather& GetGather() { return m_Gather; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentProduction& GetProduction() { return m_Production; }
    CComponentMember& GetMembers() { return m_Member; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationHeap m_Location;
    CComponent3DEntity m_Look;
    CComponentStorageHeap m_Storage;
    CComponentGather m_Gather;
    CComponentDistribution m_Distribution;
    CComponentProduction m_Production;
    CComponentMember m_Member;
};
