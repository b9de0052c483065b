#pragma once
// Stocks and storages (component kinds 49, 50, 51 and 53): what piles, heaps, plants, stores and
// carriers hold. A stock keeps per instance of its owner an amount of one resource and how far
// that amount has decayed (0 fresh, 1 spoiled); every stock is a service, so each instance is
// also a place workers are sent to. Storages add a capacity by weight and the decay cycle that
// spoils stored goods over their lifetime, visiting the owner's instances a few at a time. Fixed
// storages hold one resource for the whole entity; selection storages hold per instance whatever
// was put in last. Also here are the services through which people load from and unload into a
// store ("Load" 58, "Unload" 59): a store of the player's people serves only the player's people.
// Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CEntity;
class CComponentLocation;
class CEntityResource;
class CStreamReader;
class CStreamWriter;

/// How full a carrier's own store is (its kind 49 storage): amount / capacity, 0 with nothing
/// carried, no storage or no capacity. Walking tires more by this share.
float GetCarriedLoadFraction(CEntity& carrier, uint16_t row);

/// The base of every stock (storages, the tool stock of people). Per instance an amount and a
/// decay; which resource an instance holds is the subclass's answer. The arrays are sized and
/// emptied here; each subclass writes them in its own record (WriteStockArrays / ReadStockArrays).
class CComponentStock : public CComponentService, public CHeapStock
{
public:
    CComponentStock(const char16_t* typeName, uint32_t kind);
    CComponentStock(const char16_t* typeName, uint32_t kind, uint32_t category);

    /// 1 sizes the amounts and decays to "CountLimit", 3 empties them; then the service's.
    void OnEvent(uint32_t code, void* payload) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Stock operations, in the order subclasses override them ------------------------------
    /// Names the instance's resource; nothing by default (the resource is fixed).
    virtual void SetStoredResource(uint16_t id, CEntityResource* resource);
    /// The resource the instance holds (0xFFFF: the one the whole entity holds), null for none.
    virtual CEntityResource* GetStoredResource(uint16_t id) const = 0;
    /// The units the instance can hold; 0 while it holds no resource.
    virtual float GetUnitCapacity(uint16_t id) = 0;
    /// Puts `amount` units of decay `decay` in, up to the capacity; the decay becomes the mean of
    /// the old and the new goods by amount. Answers the units taken.
    virtual float AddResource(uint16_t id, float amount, float decay);
    /// Takes up to `amount` units out; what is left below 0.0001 is nothing, fresh. Answers the
    /// units taken.
    virtual float DecreaseAmount(uint16_t id, float amount);
    /// Shows the instance's goods; called whenever its amount or resource changes.
    virtual void UpdateVisual(uint16_t id);
    /// The behaviour entities that drop goods into and pick them from this stock.
    virtual CEntity* GetDropBehavior();
    virtual CEntity* GetPickBehavior();

    // ---- Shared --------------------------------------------------------------------------------
    /// The units the instance holds (0 for an id outside the rows).
    float GetAmount(uint16_t id) const { return id < m_Amounts.size() ? m_Amounts[id] : 0.0f; }
    /// The instance's decay, 0..1 (meaningful while it holds something).
    float GetDecay(uint16_t id) const;
    /// Whether the instance holds a resource and its capacity is not above its amount.
    bool IsFull(uint16_t id);
    /// The unit capacity, under the attribute's name the older callers use.
    float GetCapacity(uint16_t id) override { return GetUnitCapacity(id); }
    /// SetStoredResource under the name the callers use.
    void SetResource(uint16_t id, CEntityResource* resource) { SetStoredResource(id, resource); }
    /// Puts up to amount units of the resource in (null: the resource held), at the given decay.
    /// Refuses (0) another resource while one is held, nothing named and none given, an id that
    /// is not live, and amounts that are not above 0. An empty instance of a stock that chooses
    /// its resource per instance takes the resource first. Answers the units moved.
    float Add(uint16_t id, CEntityResource* resource, float amount, float decay = 0.0f);
    /// DecreaseAmount under the name the callers use.
    float Remove(uint16_t id, float amount) { return DecreaseAmount(id, amount); }
    /// Whether an instance takes the resource of the goods put into it (selection storages, and
    /// fixed ones whose data names none).
    virtual bool NamesResourcePerInstance() const { return false; }
    /// How many more units of the resource the instance takes: none while it holds another one
    /// that it keeps, else its capacity for that resource less what it holds.
    float GetRoomFor(uint16_t id, CEntityResource* resource);
    /// Whether the eater (entity and row) may take from the instance: a live instance, and for a
    /// person, when the owner has a "Load" service, one that accepts the person.
    bool CanAccess(uint16_t id, CEntity& eater, uint16_t row);

    // ---- The heap location's view --------------------------------------------------------------
    float GetHeapAmount(uint16_t id) override { return GetAmount(id); }
    float GetHeapCapacity(uint16_t id) override { return GetUnitCapacity(id); }

protected:
    /// Sets the amount and decay directly (new instances, records); no visual, no panels.
    void SetStock(uint16_t id, float amount, float decay);
    size_t GetStockRows() const { return m_Amounts.size(); }
    /// The decay array, then the amount array, each compressed (u32 count, u32 packed size,
    /// packed bytes).
    bool WriteStockArrays(CStreamWriter& writer) const;
    /// Reads what WriteStockArrays wrote, each array within `limit` elements; the arrays grow to
    /// `limit` afterwards. Values that are no numbers, or out of their range, are repaired.
    bool ReadStockArrays(CStreamReader& reader, uint32_t limit);
    /// Redraws the instance and refreshes its panels after a change of its goods.
    void NotifyStockChanged(uint16_t id);
    /// Stores the resource's whole-entity handle (-1 for none) in the row of a per-instance
    /// handle array and tells the change, when it is one.
    void SetResourceHandleAt(std::vector<uint32_t>& handles, uint16_t id, CEntityResource* resource);

private:
    std::vector<float> m_Amounts;
    std::vector<float> m_Decays;
};

/// The storage base ("Storage", category 49): a weight capacity ("StorageWeight", times the
/// owner's height value per instance), divided by the resource's unit weight and rounded up;
/// the named scale "Storage" stretches the lifetime of the goods (0: they never decay). The decay
/// cycle visits every live instance once per period.
/// Saved: the cycle (F32 period, F32 elapsed, F32 fraction, u16 next, u16 count, u32 n, n u16
/// ids), the decays, the amounts, then the service's record.
class CComponentStorage : public CComponentStock
{
public:
    CComponentStorage(const char16_t* typeName, uint32_t kind);
    /// Takes "StorageWeight" and "StorageElevation" back from the owner.
    ~CComponentStorage() override;

    void SetOwner(CNode* node) override;
    /// 1, 3, 4 and 6: the arrays and the record; 8, 9, 10 and 19 drive the decay cycle.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 fills a new instance (the copy rule), 41 takes it out of the cycle; panels on 56, 57,
    /// 58; 52 redraws; then the service's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    float GetUnitCapacity(uint16_t id) override;
    CEntity* GetDropBehavior() override;
    CEntity* GetPickBehavior() override;

    // ---- Storage operations, in the order subclasses override them ----------------------------
    /// GetWeightCapacity / unit weight of the resource, rounded up.
    virtual float GetCapacityFor(uint16_t id, CEntityResource* resource);
    /// "StorageWeight", times the height value of an instance (not of 0xFFFF).
    virtual float GetWeightCapacity(uint16_t id, CEntityResource* resource);
    /// Not full, and the resource (null: any) is of the type of the one held.
    virtual bool CanAccept(uint16_t id, CEntityResource* resource);
    /// Whether the instance's goods may be taken for the taker; true by default.
    virtual bool AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow);
    /// One visit of the decay cycle.
    virtual void DecayStoredGoods(uint16_t id);
    /// amount / unit capacity, at most 1; 0 without capacity.
    virtual float GetFillFraction(uint16_t id);

    // ---- Visuals -------------------------------------------------------------------------------
    /// The held resource as a single item, a carried load or a pack in the "Resource", "Load" and
    /// "Pack" slots of the instance's 3D:Tx node; then ShowDecayVisual. Nothing while
    /// "StorageVisible" is off (selection storages) or the instance is not drawn through 3D:Tx.
    void ShowPileVisual(uint16_t id);
    /// Scales the instance by its fill, sinks it by "StorageElevation" as it empties (1000 below
    /// the ground when empty) and shows the "Decay" effect on food past three quarters of its
    /// decay.
    void ShowDecayVisual(uint16_t id);
    /// The running "Decay" effect node of the instance (the null holder when none).
    const CHandle& GetDecayEffect(uint16_t id) const { return m_DecayEffects.Get(id); }

    // ---- Shared --------------------------------------------------------------------------------
    /// The game minutes the instance's goods last: a year x the resource's "Decay" x "Storage";
    /// 0 without a resource.
    float GetLifetime(uint16_t id);
    /// Begins a cycle of `minutes` unless one is running; a factor other than 1 scales the minutes
    /// by the play speed (at least 1) and rescales a running cycle to them.
    void StartCycle(float minutes, float factor);
    /// The decay cycle's visitor step.
    void VisitInstance(uint16_t id) { DecayStoredGoods(id); }
    const CInstanceSweep& GetCycle() const { return m_Cycle; }
    CPropertyF32& StorageWeightProperty() { return m_StorageWeight; }
    CPropertyF32& StorageElevationProperty() { return m_StorageElevation; }

protected:
    /// The properties a subclass adds, to move with the component.
    void AddStorageProperties(std::initializer_list<CProperty*> properties);
    /// Fills the instance panel (the "Storage" child) or unbinds its pool.
    void FillStoragePanel(uint16_t id, CNode* panel, bool unbind);

private:
    /// The decay cycle's hour, minute and step.
    void OnCycleHour();
    void OnCycleMinute();
    /// What every visit of one batch reads alike: the year's length and the owner's location
    /// (looked up once per game message rather than once per instance).
    void BeginVisits();
    float GetYearMinutes();

    float m_VisitYearMinutes = 0.0f;
    CComponentLocation* m_VisitLocation = nullptr;
    bool m_Visiting = false;

    CPropertyF32 m_StorageWeight;
    CPropertyF32 m_StorageElevation;
    std::vector<CProperty*> m_OwnProperties;
    CInstanceSweep m_Cycle;
    TEntityInstanceVisitor<CComponentStorage> m_Visitor;
    /// The running "Decay" effect of each instance.
    CInstanceNodeArray m_DecayEffects;
};

/// A storage of one resource for the whole entity ("StorageResource"): plants, heaps, piles,
/// flocks, `Component:Storage:Fixed`. "StorageWeight" follows the resource's unit weight x
/// "StorageCount".
/// An entity whose data names no resource would hold nothing at all; its instances instead take
/// the resource of the first goods put in and forget it when emptied, as the older stores did
/// (piles made at run time rely on it). Only then the record carries those resources (u32
/// whole-entity handles, compressed) behind the storage record.
class CComponentStorageFixed : public CComponentStorage
{
public:
    CComponentStorageFixed() : CComponentStorageFixed(u"Storage", kComponentKindStorage) {}
    ~CComponentStorageFixed() override;

    bool OnPropertyChanged(CProperty* property) override;
    bool HandleMessage(uint32_t message, const CHandle& from, const CHandle& to) override;
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 without a named resource takes over the creator's, as a selection storage does.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CEntityResource* GetStoredResource(uint16_t id) const override;
    /// Nothing while "StorageResource" names the resource.
    void SetStoredResource(uint16_t id, CEntityResource* resource) override;
    bool NamesResourcePerInstance() const override { return !IsResourceFixed(); }
    float DecreaseAmount(uint16_t id, float amount) override;
    /// The look chosen again, then ShowDecayVisual.
    void UpdateVisual(uint16_t id) override;
    /// Whether "StorageResource" names a resource.
    bool IsResourceFixed() const;

    CPropertyReference& StorageResourceProperty() { return m_Resource; }
    CPropertyF32& StorageCountProperty() { return m_Count; }

protected:
    CComponentStorageFixed(const char16_t* typeName, uint32_t kind);

private:
    /// "StorageWeight" = unit weight x "StorageCount", while a resource is named.
    void DeriveStorageWeight();
    /// Remembers the named resource as cast, for GetStoredResource.
    void RememberResourceCast();

    CPropertyReference m_Resource;
    CPropertyF32 m_Count;
    /// The target last cast and what it cast to: a search asks the resource of every candidate
    /// several times, and the cast across the node hierarchy cost more than the rest of its test.
    /// Written only where the reference changes, so that readers on other threads only read.
    CHandle m_ResourceCastTarget;
    CEntityResource* m_ResourceCast = nullptr;
    /// Per instance while no resource is named: whole-entity handles, -1 none.
    std::vector<uint32_t> m_Handles;
};

/// A storage that holds per instance whatever resource was put in last, among those it accepts
/// ("StorageResource", empty: any): what people carry, delivery and process stores.
/// Saved before the storage record: the handles (u32 whole-entity handles, -1 none), compressed.
class CComponentStorageSelection : public CComponentStorage
{
public:
    CComponentStorageSelection() : CComponentStorageSelection(u"Storage", kComponentKindStorage) {}
    ~CComponentStorageSelection() override;
    const char16_t* GetDefinitionCategory() const override { return u"Service"; }

    void OnEvent(uint32_t code, void* payload) override;
    /// 40 takes over the creator's resource first, so that the goods keep their type.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CEntityResource* GetStoredResource(uint16_t id) const override;
    void SetStoredResource(uint16_t id, CEntityResource* resource) override;
    bool NamesResourcePerInstance() const override { return true; }
    float DecreaseAmount(uint16_t id, float amount) override;
    float GetWeightCapacity(uint16_t id, CEntityResource* resource) override;
    /// The look chosen again, then ShowPileVisual.
    void UpdateVisual(uint16_t id) override;

    /// "StorageVisible".
    virtual bool IsVisible();
    /// Whether the resource may be stored at all: it lies in piles, has a load model when shown,
    /// and is of a listed type (any, when none is listed).
    virtual bool AcceptsResource(CEntityResource* resource);

    /// The instance's whole-entity handle; -1 for none.
    uint32_t GetResourceHandle(uint16_t id) const;
    CPropertyBool& StorageVisibleProperty() { return m_Visible; }
    CPropertyReferenceVector& StorageResourceProperty() { return m_Resources; }

protected:
    CComponentStorageSelection(const char16_t* typeName, uint32_t kind);

private:
    CPropertyBool m_Visible;
    CPropertyReferenceVector m_Resources;
    std::vector<uint32_t> m_Handles;
};

/// The stores whose instances the player points at one resource (kind 49 unless a subclass names
/// another): per instance the requested resource, which workers bring in, while anything else is
/// carried out. The resources it may store are those the selection storage accepts among the
/// enabled resources of the game, listed again when the local map is ready, after a load and each
/// hour. Its places score higher the fuller they are.
/// Saved after the selection storage's record: the requested handles (u32 count, compressed u32).
class CComponentStorageDeliveryBase : public CComponentStorageSelection
{
public:
    /// 1 and 3 size and empty the requests, 4 and 6 their record, 5, 10 and 26 rebuild the
    /// storable list; then the selection storage's.
    void OnEvent(uint32_t code, void* payload) override;
    /// The service score plus amount / unit capacity: fuller places first.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;

    // ---- Requests, in the order subclasses override them ---------------------------------------
    /// No request: an empty instance forgets its resource; the supply tasks are chosen again.
    virtual void ClearRequestedResource(uint16_t id);
    /// `handle` (a whole-entity handle of a resource, -1 none) becomes the request; the supply
    /// tasks are chosen again.
    virtual void SetRequestedResource(uint16_t id, uint32_t handle);
    /// Offers fill or empty tasks for the instance, as its request and state allow.
    virtual void UpdateSupplyTasks(uint16_t id) = 0;

    /// The request of the instance, -1 for none (also for an id outside the rows).
    uint32_t GetRequestedResource(uint16_t id) const;
    /// The whole-entity handles of the resources it may store, ascending.
    const std::vector<uint32_t>& GetStorableResources() const { return m_Storable; }
    /// Lists the storable resources again: the enabled resources the storage accepts.
    void RebuildStorableResources();

protected:
    CComponentStorageDeliveryBase(const char16_t* typeName, uint32_t kind);
    /// Stores the request without further work.
    void StoreRequest(uint16_t id, uint32_t handle);

private:
    std::vector<uint32_t> m_Requested;
    std::vector<uint32_t> m_Storable;
};

/// "Storage" (kind 51, category 49; `Component:Storage:Delivery`): a store that switches between
/// asking for its requested resource (fill tasks) and giving away what it holds (empty tasks).
/// Fill tasks never take from it.
class CComponentStorageDelivery : public CComponentStorageDeliveryBase
{
public:
    CComponentStorageDelivery() : CComponentStorageDeliveryBase(u"Storage", kComponentKindStorageDelivery) {}
    /// Unlike the selection storage it is built on, its definitions stand among the components.
    const char16_t* GetDefinitionCategory() const override { return nullptr; }

    /// '(' no request; '1' requests the single storable resource; ',', '/' and '1' choose the
    /// supply tasks; the panel messages 56 to 59; then the selection storage's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// An empty instance takes the requested resource at once.
    void SetRequestedResource(uint16_t id, uint32_t handle) override;
    /// Fill tasks while the instance holds nothing but the request and its building is usable;
    /// empty tasks otherwise.
    void UpdateSupplyTasks(uint16_t id) override;
    /// An emptied instance takes the requested resource; then the supply tasks again.
    float DecreaseAmount(uint16_t id, float amount) override;
    /// Not full, of the held type, and of the requested one (a request must exist).
    bool CanAccept(uint16_t id, CEntityResource* resource) override;
    /// Every taker but the fill task.
    bool AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow) override;
};

/// "Storage" (kind 49; `Component:Storage:Selection`): a building's inventory. As a delivery
/// store it holds the requested resource; the player may also cap the share of its capacity in
/// use ("Percent", 0.1..1) and lock it, so that only orders and the tasks that make or trade
/// things take from it. It finds loose piles of its resource to empty into itself, as a storage
/// area does. Its panel stands under the panel's "Service".
/// Saved after the selection storage's record: the requested handles (u32 count, compressed u32),
/// the lock bytes (u32 count, u32 packed size, packed bytes), the percents (u32 count, compressed
/// F32), the pending cursor (u32) and the pending ids (u32 count, u16 ids).
class CComponentStorageInventory : public CComponentStorageSelection
{
public:
    CComponentStorageInventory();
    /// Inventories keep a maximum of their own, apart from the other services'.
    float* GetClassMaximum() override;
    /// 1, 3, 4 and 6 the arrays and the record; 5, 10 and 26 rebuild the storable list; 7 redraws
    /// the pending instances; 56 fills the entity panel's capacity; then the selection storage's.
    void OnEvent(uint32_t code, void* payload) override;
    /// '(' resets the instance; ')' takes it off the pending list; ',', '/' and '1' request the
    /// single storable resource and look for sources; '-', '.' and '0' give everything away; the
    /// panel messages 56 to 59 ("Target", "Percent", "Lock", "Selection"); then the selection
    /// storage's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The selection storage's capacity times the instance's percent (the whole for 0xFFFF).
    float GetWeightCapacity(uint16_t id, CEntityResource* resource) override;
    /// The share of the whole "StorageWeight" in use, ignoring percent and height.
    float GetFillFraction(uint16_t id) override;
    /// When the instance turns full, the empty tasks toward outside piles end.
    float AddResource(uint16_t id, float amount, float decay) override;
    /// An emptied instance takes the requested resource; a full one that gives goods away looks
    /// for sources again.
    float DecreaseAmount(uint16_t id, float amount) override;
    /// The storage's decay, then UpdateSources.
    void DecayStoredGoods(uint16_t id) override;
    /// As the delivery store: a request must exist and the goods be of its type.
    bool CanAccept(uint16_t id, CEntityResource* resource) override;
    /// Orders and the plant, craft and trade tasks always; others only while it is not locked.
    bool AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow) override;
    /// ShowPileVisual.
    void UpdateVisual(uint16_t id) override;

    /// Piles of the request are sought while it is not full and usable; otherwise the empty tasks
    /// toward outside piles end.
    void UpdateSources(uint16_t id);
    /// `handle` (-1 none) becomes the request; an empty instance takes it at once; when it is what
    /// is held the empty tasks end.
    void SetRequestedResource(uint16_t id, uint32_t handle);
    /// The player's clearing of the request: an empty instance forgets its resource, what is held
    /// goes out; a single storable resource is requested again.
    void ClearRequestedResource(uint16_t id);
    uint32_t GetRequestedResource(uint16_t id) const;
    /// The share of the capacity in use; refuses a value that is not a finite number, keeps the
    /// rest within 0.1..1. Answers whether it was taken.
    bool SetPercent(uint16_t id, float percent);
    float GetPercent(uint16_t id) const;
    /// Locks or unlocks the instance (the trait "StorageLocked" follows); unlocked, goods of
    /// another resource than the request go out.
    void SetLocked(uint16_t id, bool locked);
    bool IsLocked(uint16_t id) const;
    const std::vector<uint32_t>& GetStorableResources() const { return m_Storable; }
    void RebuildStorableResources();
    /// The pending visual refresh (kept with the saved game; nothing adds to it yet).
    const std::vector<uint16_t>& GetPendingIds() const { return m_Pending; }
    uint32_t GetPendingCursor() const { return m_PendingCursor; }

private:
    /// The single storable resource becomes the request; the supply tasks follow (',', '/', '1').
    void OnUsable(uint16_t id);
    /// Fills the panel's "Target", "Storage/Percent" and "Storage/Selection" with its "Capacity"
    /// and "Lock", each enabled only while the instance is usable.
    void FillInventoryPanel(uint16_t id, CNode* panel);
    /// The player's "Lock", "Percent" and resource list.
    void OnControl(uint16_t id, CNode& control);
    bool WriteRecord(CStreamWriter& writer) const;
    /// Reads the record within the count limit; false on a damaged one.
    bool ReadRecord(CStreamReader& reader, uint32_t limit);

    std::vector<uint32_t> m_Requested;
    std::vector<uint8_t> m_Locks;
    std::vector<float> m_Percents;
    std::vector<uint32_t> m_Storable;
    std::vector<uint16_t> m_Pending;
    uint32_t m_PendingCursor = kNoInstanceHandle;
};

/// The fixed storage of what lies on the ground and goes when it is taken: heaps, skeletons and
/// (as CComponentStoragePile) piles. An emptied instance is destroyed unless its entity produces
/// again (a non-zero "ProductionDuration"); a producing heap still goes when an area claims one
/// of its cells. Grounded goods take no part in the pre-simulation's daily decay.
class CComponentStorageHeap : public CComponentStorageFixed
{
public:
    CComponentStorageHeap() = default;

    /// Every event but 19 goes to the fixed storage.
    void OnEvent(uint32_t code, void* payload) override;
    float DecreaseAmount(uint16_t id, float amount) override;

protected:
    /// Whether the emptied instance stays: a producer keeps it, a producing heap only while no
    /// area claims one of its cells.
    bool KeepsEmptiedInstance(uint16_t id);
};

/// A load service ("Load" 58, "Unload" 59). When its owner belongs to no people (no "Faction" link,
/// kind 46) or to the player's, it accepts only living people (entity kind 19) of the player's
/// faction; otherwise people of the owner's faction. A requester may be a behaviour instance: its
/// actor is asked.
class CComponentServiceLoadBase : public CComponentService
{
public:
    using CComponentService::CComponentService;

    bool Accept(uint16_t id, uint32_t requester) override;
    /// The accept rule alone, for the searches (no occupancy test).
    bool AcceptsRequester(uint16_t id, uint32_t requester);
};

/// "Load" (kind 58): taking from a store. Both load services work on the storage of the
/// instance's owner handle (a location instance stands for its first group).
class CComponentServiceLoad final : public CComponentServiceLoadBase
{
public:
    CComponentServiceLoad() : CComponentServiceLoadBase(u"Load", kComponentKindServiceLoad) {}

    /// The store holds something (the service base's test is not made).
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service score x ((2 - 1/s) / s + 1), s the "Load" value (1 when 0).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// "Load" x 500.
    float GetSearchRadius(uint16_t id) override;
    /// 255 without Vacant; else max(1, V x (2 - f) x f rounded), f the store's fill: fewer
    /// workers load at once from a half-empty store.
    uint8_t GetPlaceCapacity(uint16_t id) override;
    /// The store lets the taker have its goods, and the faction test.
    bool IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
};

/// "Unload" (kind 59): putting into a store.
class CComponentServiceUnload final : public CComponentServiceLoadBase
{
public:
    CComponentServiceUnload() : CComponentServiceLoadBase(u"Unload", kComponentKindServiceUnload) {}

    /// The store is not full, and the service base's test.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service score x (1 - f + e) + 3 x min(d, 2): emptier places, piles on storage areas
    /// (e 1.25) and stores of high task priority (d) first.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// "Unload" x 750; 50 for a pile that lies on no storage area.
    float GetSearchRadius(uint16_t id) override;
    /// The store is not full, and the faction test.
    bool IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
};

/// The storage a load service works on: that of the instance's owner handle (a location instance
/// stands for its first group), with the row there; null when there is none.
CComponentStorage* FindLoadServiceStorage(CComponentService& service, uint16_t id, uint16_t& row);

/// The actor behind a requester handle: a behaviour instance's actor, else the handle itself.
uint32_t ResolveRequesterActor(uint32_t requester);

/// The storage component of an entity: the one of kind 49, else the one in the storage family's
/// entry (category 49: process, delivery and milk stores); null when it has none.
CComponentStock* FindStorage(CEntity* entity);

/// The unit weight a storage divides its weight capacity by: the resource's "Weight" (never 0,
/// CEntityResource::GetWeight); 1 for none.
float GetStorageUnitWeight(CEntityResource* resource);

// The stores that have files of their own; they include this header first.
#include "game/sim/service/StorageMilk.h"
#include "game/sim/service/StorageProcess.h"
