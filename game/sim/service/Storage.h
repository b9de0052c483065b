#pragma once
// Storages (component kinds 49, 50, 51 and 53): what piles, heaps, plants, stores and carriers
// hold. Per instance an amount of one resource, the resource itself (or the one the whole entity
// holds), and a capacity; Add and Remove move amounts and say how much moved. Also here are the
// services through which people load from and unload into a store ("Load" 58, "Unload" 59): a
// store of the player's people serves only the player's people. Main thread only.
#include "engine/core/PropertyReference.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CEntity;
class CEntityResource;


/// How full a carrier's own store is (its kind 49 storage): amount / capacity, 0 with nothing
/// carried, no storage or no capacity. Walking tires more by this share.
float GetCarriedLoadFraction(CEntity& carrier, uint16_t row);

/// The base of the storages. The scale ("Storage") is the capacity of one instance in resource
/// units; each instance multiplies it by its own capacity factor (1 when made). An instance holds
/// one resource at a time: its own, else the one named for the whole entity ("StorageResource",
/// or SetResource with 0xFFFF). An instance that is emptied forgets its own resource, so that a
/// carrier can take another one next.
/// Saved: amounts, capacity factors, the instances' resources (entity-type ids, 0xFFFF none) and
/// the whole entity's resource set at run time.
class CComponentStock : public CComponentService, public CHeapStock
{
public:
    CComponentStock(const char16_t* typeName, uint32_t kind);
    /// Takes "StorageResource" back from the owner.
    ~CComponentStock() override;

    void SetOwner(CNode* node) override;
    /// 1 sizes, 3 empties, 4 reads and 6 writes the per-instance record; then the service's.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 starts the instance empty with capacity factor 1; 41 empties it.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// The units the instance holds (0 for an id outside the rows).
    float GetAmount(uint16_t id) const;
    /// The units the instance can hold: max(s' x capacity factor, 0).
    float GetCapacity(uint16_t id) override;
    /// Adds to the capacity factor; answers the new capacity.
    float AddCapacity(uint16_t id, float factor) override;
    /// The instance's resource, else the whole entity's, else null.
    CEntityResource* GetStoredResource(uint16_t id) const;
    /// Names the instance's resource (0xFFFF: the whole entity's); null clears it.
    void SetResource(uint16_t id, CEntityResource* resource);
    /// Puts up to amount units of the resource in (null: the resource held). Refuses (0) another
    /// resource while one is held or named (GetStoredResource), nothing named and none given, an id
    /// that is not live, and amounts that are not above 0. Answers the units moved.
    float Add(uint16_t id, CEntityResource* resource, float amount);
    /// Takes up to amount units out; answers the units moved.
    float Remove(uint16_t id, float amount);
    /// Whether the eater (entity and row) may take from the instance: a live instance, and for a
    /// person, when the owner has a "Load" service, one that accepts the person.
    bool CanAccess(uint16_t id, CEntity& eater, uint16_t row);
    /// The instance's look follows its fill; called when the amount changes and by the
    /// constitution's visual update.
    virtual void RefreshPile(uint16_t id);

    // ---- The heap location's view --------------------------------------------------------------
    float GetHeapAmount(uint16_t id) override { return GetAmount(id); }
    float GetHeapCapacity(uint16_t id) override { return GetCapacity(id); }

private:
    CEntityResource* ResolveResource(uint16_t typeId) const;
    void ResetRows(uint32_t limit);
    bool ReadRows(CStreamReader& reader, uint32_t limit);

    CPropertyReference m_ResourceProperty;
    std::vector<float> m_Amounts;
    std::vector<float> m_Capacities;
    /// Entity-type ids of the instances' own resources; 0xFFFF none.
    std::vector<uint16_t> m_Resources;
    /// The whole entity's resource set at run time; 0xFFFF: the property's, if any.
    uint16_t m_EntityResource = 0xFFFF;
};

/// "Storage" (kind 49): the player-selectable store (and what a person carries).
class CComponentStorageSelection : public CComponentStock
{
public:
    CComponentStorageSelection() : CComponentStock(u"Storage", kComponentKindStorage) {}
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }
};

/// "Storage" (kind 50): the store that a process works on.
class CComponentStorageProcess : public CComponentStock
{
public:
    CComponentStorageProcess()
        : CComponentStock(u"Storage", kComponentKindStorageProcess),
          m_TaskCount(u"ProcessTaskCount", 0, UINT32_MAX, 0,
                      PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
          m_TaskWorkPercent(u"ProcessTaskWorkPercent", -FLT_MAX, FLT_MAX, 1.0f,
                            PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
    {
        AddComponentProperties({&m_TaskCount, &m_TaskWorkPercent});
    }
    ~CComponentStorageProcess() override { ReleaseProperties({&m_TaskCount, &m_TaskWorkPercent}); }
    void SetOwner(CNode* node) override
    {
        LeaveOwnerWith(node, {&m_TaskCount, &m_TaskWorkPercent});
        CComponentStock::SetOwner(node);
        JoinOwnerWith({&m_TaskCount, &m_TaskWorkPercent});
    }

    /// How many jobs a batch is divided into (0: processed by time alone), and one job's share.
    CPropertyU32& TaskCountProperty() { return m_TaskCount; }
    CPropertyF32& TaskWorkPercentProperty() { return m_TaskWorkPercent; }

private:
    CPropertyU32 m_TaskCount;
    CPropertyF32 m_TaskWorkPercent;
};

/// "Storage" (kind 51): the store that distributes what it holds.
class CComponentStorageDelivery : public CComponentStock
{
public:
    CComponentStorageDelivery() : CComponentStock(u"Storage", kComponentKindStorageDelivery) {}
};

/// "Storage" (kind 49) with a fixed resource list: piles, heaps, plants.
class CComponentStorageFixed : public CComponentStock
{
public:
    CComponentStorageFixed() : CComponentStock(u"Storage", kComponentKindStorage) {}

protected:
    CComponentStorageFixed(const char16_t* typeName, uint32_t kind) : CComponentStock(typeName, kind) {}
};

/// The milk store of livestock: a fixed storage of kind 53.
class CComponentMilk : public CComponentStorageFixed
{
public:
    CComponentMilk() : CComponentStorageFixed(u"Storage", kComponentKindStorageMilk) {}
};

/// A load service ("Load" 58, "Unload" 59). It takes max(1, s') occupants at once, s' its scale.
/// When its owner belongs to no people (no "Faction" link, kind 46) or to the player's, it accepts
/// only living people (entity kind 19) of the player's faction; otherwise people of the owner's
/// faction. A requester may be a behaviour instance: its actor is asked.
class CComponentServiceLoadBase : public CComponentService
{
public:
    using CComponentService::CComponentService;

    uint32_t GetOccupantCapacity(uint16_t id) override;
    bool Accept(uint16_t id, uint32_t requester) override;
    /// The accept rule alone, for the searches (no occupancy test).
    bool AcceptsRequester(uint16_t id, uint32_t requester);
};

/// "Load" (kind 58): taking from a store.
class CComponentServiceLoad final : public CComponentServiceLoadBase
{
public:
    CComponentServiceLoad() : CComponentServiceLoadBase(u"Load", kComponentKindServiceLoad) {}
};

/// "Unload" (kind 59): putting into a store.
class CComponentServiceUnload final : public CComponentServiceLoadBase
{
public:
    CComponentServiceUnload() : CComponentServiceLoadBase(u"Unload", kComponentKindServiceUnload) {}
};

/// The actor behind a requester handle: a behaviour instance's actor, else the handle itself.
uint32_t ResolveRequesterActor(uint32_t requester);

/// The storage component (kind 49) of an entity, null when it has none.
CComponentStock* FindStorage(CEntity* entity);
