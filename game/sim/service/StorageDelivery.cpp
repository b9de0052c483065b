/*
 * Keeps one requested resource for each instance of a storage and turns that request into work for
 * the hauling tasks. Whole-component events size, clear, load and save the per-instance rows,
 * while instance messages turn panel controls and changes of state into requests. The delivery
 * storage moves an instance between the fill and the empty task group, depending on whether it
 * holds what it asks for. The inventory storage adds a percentage that scales its capacity and a
 * lock on taking goods out, and it searches for sources itself. Calls into tasks and panels may
 * end the owner, the instance or the control, so code that uses them afterwards tests a kept
 * handle or the instance first.
 */
#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/TaskChop.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Below this an instance counts as empty (the selection storage's own threshold).
constexpr float kDeliveryEmptyBelow = 0.001f;
/// The least share of its capacity the player may leave an inventory.
constexpr float kInventoryLeastPercent = 0.1f;

// Held as a handle, not a pointer, so that a trait that has gone away resolves to null and is
// looked up again.
CHandle g_InventoryLockedTrait;

// Callers test the result for null and then leave out the step that needs the task.
template <class TTask>
TTask* DeliveryKeptTask()
{
    return GetKeptNodeHandle<TTask>().template As<TTask>();
}

// Looks the trait up by name once and then answers from the cached handle for as long as that
// still resolves.
CEntityTrait* InventoryLockedTrait()
{
    if (auto* held = g_InventoryLockedTrait.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"StorageLocked"), CName(u"Trait"));
    // A failed search stores an empty handle, so the next call searches again and finds a trait
    // that was added in the meantime.
    g_InventoryLockedTrait = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

// Gives null both for the none handle and for an entity that is not a resource. The setters and
// the loader use this as their test of whether a handle may be stored as a request.
CEntityResource* DeliveryResourceOf(uint32_t handle)
{
    return handle != kNoInstanceHandle ? dynamic_cast<CEntityResource*>(ResolveEntityHandle(handle)) : nullptr;
}

// Combines the entity's type id with the "no instance" id, so the handle names the resource as a
// whole and not one pile of it. Requests and the storable list hold handles of this form, which is
// why they can be compared directly.
uint32_t DeliveryWholeHandle(CEntityBase* entity)
{
    return entity != nullptr ? MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

/// The enabled resources of the game that the storage accepts, as sorted whole-entity handles.
void ListStorableResources(CComponentStorageSelection& storage, std::vector<uint32_t>& out)
{
    out.clear();
    for (CEntityBase* entity : GetEntityTypeTable())
    {
        auto* resource = dynamic_cast<CEntityResource*>(entity);
        if (resource != nullptr && !resource->IsDisabledGlobally() && storage.AcceptsResource(resource))
            out.push_back(DeliveryWholeHandle(resource));
    }
    // Sorting has to come first, because std::unique drops only equal neighbours. The result holds
    // each handle once and in a fixed order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// False also while there is no local map at all, so an hour event at that time leaves the old list
// in place.
bool IsLocalMapReady()
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    return map != nullptr && map->IsMapReady();
}

/// What a storage of chosen resources does after a load and each hour (once the local map
/// stands), and when the local map is made: lists again what it may store and redraws its
/// panels. True when the event was one of these and the selection storage has had it too.
template <class TStorage>
bool RelistOnMapEvent(TStorage& storage, uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageLoaded:
    case kGameMessageHour:
        // The qualified name bypasses virtual dispatch. A plain OnEvent call would enter the
        // derived handler, which calls this function again, and the two would recurse without end.
        storage.CComponentStorageSelection::OnEvent(code, payload);
        if (IsLocalMapReady())
        {
            storage.RebuildStorableResources();
            storage.RefreshAllPanels();
        }
        return true;
    // There is no readiness test here, because the event itself says that the map was made. The
    // list is rebuilt before the base handles the event, the reverse of the order used for load
    // and hour.
    case kGameMessageLocalMapCreated:
        storage.RebuildStorableResources();
        storage.RefreshAllPanels();
        storage.CComponentStorageSelection::OnEvent(code, payload);
        return true;
    default:
        return false;
    }
}

/// Reads saved requests within the count limit; a handle that names no resource of this game
/// reads as none. The rows grow to the limit.
bool ReadRequestedHandles(CStreamReader& reader, std::vector<uint32_t>& handles, uint32_t limit)
{
    handles.clear();
    // On failure the vector may be left empty or partly filled, so the caller has to replace or
    // discard it.
    if (!ReadCompressedVector32(reader, handles, limit))
        return false;
    // A request must name a whole resource, so the low 16 bits must all be set. A saved 0x00050003
    // has 3 there, names a single instance and becomes none; 0x0005FFFF is kept if its entity is a
    // resource.
    for (uint32_t& handle : handles)
        if (handle != kNoInstanceHandle && ((handle & 0xFFFFu) != 0xFFFFu || DeliveryResourceOf(handle) == nullptr))
            handle = kNoInstanceHandle;
    // A save with fewer rows than the entity now allows is filled up with none: 10 saved rows with
    // a limit of 16 leave rows 10 to 15 without a request.
    handles.resize(std::max<size_t>(handles.size(), limit), kNoInstanceHandle);
    return true;
}

/// The resource a ';' from a resource list names: the control "Selected" under an "Item", whose
/// entry (above its "Property") is bound to the resource. -1 for any other control.
uint32_t SelectedItemResource(CNode& control)
{
    CNode* item = control.GetParent();
    if (control.GetNameText() != u"Selected" || item == nullptr || item->GetNameText() != u"Item")
        return kNoInstanceHandle;
    CNode* property = item->GetParent();
    CNode* entry = property != nullptr ? property->GetParent() : nullptr;
    return entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
}

/// The resource list ("Selection/Pool") a control of one of its items lies in; null when none.
CNode* EnclosingSelectionPool(CNode& control)
{
    // The climb starts at the parent, so the control itself cannot be the match. A "Pool" that
    // does not lie directly under a "Selection" is passed over and the climb goes on.
    for (CNode* node = control.GetParent(); node != nullptr; node = node->GetParent())
    {
        CNode* parent = node->GetParent();
        if (parent != nullptr && node->GetNameText() == u"Pool" && parent->GetNameText() == u"Selection")
            return node;
    }
    return nullptr;
}

/// Marks the list's items again after the player picked one: only the request stays marked.
void RemarkSelectionPool(CEntity& owner, uint16_t id, CNode& control, const std::vector<uint32_t>& storable,
                         uint32_t requested)
{
    CNode* pool = EnclosingSelectionPool(control);
    if (pool == nullptr || !owner.IsInstanceLive(id))
        return;
    // Without a request the list is empty, which leaves no item marked.
    const std::vector<uint32_t> selected =
        requested != kNoInstanceHandle ? std::vector<uint32_t>{requested} : std::vector<uint32_t>{};
    UpdateResourceItemSelection(owner, id, *pool, storable, selected);
}

CNode* DeliveryChild(CNode* node, const char16_t* name)
{
    // A null node gives null, so calls can be nested to follow a path such as "Storage",
    // "Selection", "Pool" without a test at each step.
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

// Ignores null, so the result of DeliveryChild can be passed in directly.
void SetDeliveryNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

/// Binds the panel's "Target" to the resource (whole entity), or unbinds it.
void ShowDeliveryTarget(CNode* panel, uint32_t resource)
{
    // The none handle resolves to a null resource here, and that is what unbinds the target.
    if (CNode* target = DeliveryChild(panel, u"Target"))
        CEntity::ShowInPanel(DeliveryResourceOf(resource), kNoInstanceId, target->GetHandle(), CHandle());
}

/// The number the panel control holds in its F32 value; false when it holds none.
bool GetDeliveryControlNumber(CNode& control, float& value)
{
    CProperty* property = GetPanelNodeValue(&control);
    // The type test has to precede the static_cast, which checks nothing itself. On false the
    // caller's value stays as it was.
    if (property == nullptr || property->GetType() != ValueTypeF32)
        return false;
    value = static_cast<CPropertyF32*>(property)->Get();
    return true;
}

// Does nothing when the control holds no F32 value, so a panel laid out with another kind of
// control is left alone.
void SetDeliveryControlNumber(CNode& control, float value)
{
    CProperty* property = GetPanelNodeValue(&control);
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(value);
}
} // namespace

// ---- CComponentStorageDeliveryBase ----------------------------------------------------------------

CComponentStorageDeliveryBase::CComponentStorageDeliveryBase(const char16_t* typeName, uint32_t kind)
    : CComponentStorageSelection(typeName, kind)
{
}

// Keeps the request rows in step with the entity. Create, read and write all rely on there being
// one row per possible instance, and on the base record standing before the requests in the
// stream.
void CComponentStorageDeliveryBase::OnEvent(uint32_t code, void* payload)
{
    // RelistOnMapEvent has already passed these events to the base, so going on would deliver them
    // twice.
    if (RelistOnMapEvent(*this, code, payload))
        return;
    CEntity* owner = GetOwnerEntity();
    // A component without an owner gets a limit of 0 and therefore no rows. The bounds checks in
    // StoreRequest and GetRequestedResource then turn each access into a no-op or none.
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Requested.assign(limit, kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Requested.clear();
        break;
    case kGameMessageRead:
        // The base reads its part first, matching the write case below. Changing the order in only
        // one of the two would make the requests be read from the wrong place in the stream.
        CComponentStorageSelection::OnEvent(code, payload);
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadRequestedHandles(*reader, m_Requested, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved requests of \"%ls\" are damaged",
                         owner != nullptr ? owner->GetPathText().c_str() : u"(detached)", GetTypeName());
                // The half-read list is thrown away as a whole, so the game goes on with
                // full-length rows that ask for nothing.
                m_Requested.assign(limit, kNoInstanceHandle);
                ReportSavedGameReadFailure();
            }
        // Returns instead of breaking, because the call after the switch would make the base read
        // a second time.
        return;
    case kGameMessageWrite:
        CComponentStorageSelection::OnEvent(code, payload);
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Requested);
        return;
    default:
        break;
    }
    CComponentStorageSelection::OnEvent(code, payload);
}

// Adds the filled share of the capacity to the base score, so of two rows with equal base scores
// the fuller one scores higher. With 30 stored and a capacity of 120 the score rises by 0.25.
float CComponentStorageDeliveryBase::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    const float score = CComponentStorageSelection::GetScore(id, requester, requesterRow);
    const float capacity = GetUnitCapacity(id);
    // The test for a positive capacity prevents a division by zero; such a row keeps the plain
    // base score.
    return capacity > 0.0f ? score + GetAmount(id) / capacity : score;
}

// A store that still holds goods keeps its resource, since the goods have to be carried out under
// that name. Only one below the empty threshold forgets it at once.
void CComponentStorageDeliveryBase::ClearRequestedResource(uint16_t id)
{
    if (GetAmount(id) < kDeliveryEmptyBelow)
        SetStoredResource(id, nullptr);
    StoreRequest(id, kNoInstanceHandle);
    UpdateSupplyTasks(id);
    RefreshPanels(id);
}

// The request is stored first, because UpdateSupplyTasks and the panels read it back through
// GetRequestedResource.
void CComponentStorageDeliveryBase::SetRequestedResource(uint16_t id, uint32_t handle)
{
    StoreRequest(id, handle);
    UpdateSupplyTasks(id);
    RefreshPanels(id);
}

// An id beyond the rows, such as any id after the clear event, reads as having no request.
uint32_t CComponentStorageDeliveryBase::GetRequestedResource(uint16_t id) const
{
    return id < m_Requested.size() ? m_Requested[id] : kNoInstanceHandle;
}

void CComponentStorageDeliveryBase::RebuildStorableResources()
{
    ListStorableResources(*this, m_Storable);
}

// Changes the row and nothing else. Callers that need the tasks and panels to follow must update
// them afterwards, as SetRequestedResource does.
void CComponentStorageDeliveryBase::StoreRequest(uint16_t id, uint32_t handle)
{
    if (id >= m_Requested.size())
        return;
    // Only a whole resource entity can be asked for.
    if (handle != kNoInstanceHandle && DeliveryResourceOf(handle) == nullptr)
        handle = kNoInstanceHandle;
    m_Requested[id] = handle;
}

// ---- CComponentStorageDelivery --------------------------------------------------------------------

bool CComponentStorageDelivery::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    // Rows belong to ids and not to instances, so a request left under this id must not pass to
    // the new instance.
    case kInstanceMessageCreated:
        StoreRequest(id, kNoInstanceHandle);
        break;
    // With a single storable resource there is nothing for the player to choose, so it is
    // requested as soon as the constitution is full. Otherwise the request stays and only the task
    // groups are worked out again.
    case kInstanceMessageConstitutionFull:
        if (GetStorableResources().size() == 1)
            SetRequestedResource(id, GetStorableResources().front());
        else
            UpdateSupplyTasks(id);
        break;
    case kInstanceMessageEnabled:
    case kInstanceMessageDisbandWithdrawn:
        UpdateSupplyTasks(id);
        break;
    case kInstanceMessageFillUi:
        if (CNode* pool = DeliveryChild(DeliveryChild(DeliveryChild(MessageNode(second), u"Storage"), u"Selection"),
                                        u"Pool"))
        {
            const uint32_t requested = GetRequestedResource(id);
            // The list form takes several marks, but a store has one request at most, so it holds
            // one handle or none.
            const std::vector<uint32_t> selected =
                requested != kNoInstanceHandle ? std::vector<uint32_t>{requested} : std::vector<uint32_t>{};
            FillResourceItemList(*GetOwnerEntity(), id, *pool, GetStorableResources(), selected);
        }
        break;
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
        {
            // An unusable instance keeps its request but shows no target, and its selection is
            // disabled until it can be used again.
            const bool usable = IsUsable(id);
            ShowDeliveryTarget(panel, usable ? GetRequestedResource(id) : kNoInstanceHandle);
            SetDeliveryNodeState(DeliveryChild(DeliveryChild(panel, u"Storage"), u"Selection"), usable);
        }
        break;
    // The panel outlives its link to this instance, so the target and the marks are taken off.
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
        {
            ShowDeliveryTarget(panel, kNoInstanceHandle);
            if (CNode* pool = DeliveryChild(DeliveryChild(DeliveryChild(panel, u"Storage"), u"Selection"), u"Pool"))
                UpdateResourceItemSelection(*GetOwnerEntity(), id, *pool, {}, {});
        }
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
        {
            const uint32_t resource = SelectedItemResource(*control);
            // The control is not part of a resource item. Breaking instead of returning still lets
            // the base see the message.
            if (resource == kNoInstanceHandle)
                break;
            // Setting or clearing the request refreshes the panels, which may destroy the very
            // control that sent the message. The handle shows whether it can still be used.
            const CHandle keep(control->GetHandle());
            if (GetUiBool(*control))
            {
                SetRequestedResource(id, resource);
                // The request is read back instead of reusing the local handle, because
                // StoreRequest may have refused it and stored none.
                if (keep.IsAlive() && GetOwnerEntity() != nullptr)
                    RemarkSelectionPool(*GetOwnerEntity(), id, *control, GetStorableResources(),
                                        GetRequestedResource(id));
            }
            else
            {
                ClearRequestedResource(id);
                // A store of one resource cannot be left without it.
                if (GetStorableResources().size() == 1)
                    SetRequestedResource(id, GetStorableResources().front());
            }
        }
        break;
    default:
        break;
    }
    return CComponentStorageDeliveryBase::OnInstanceMessage(id, code, argument, second);
}

// When the store still holds something else, only the request changes. Asking for stone with 20
// wood inside leaves wood as the held resource, so UpdateSupplyTasks chooses the empty group; once
// the wood is gone, DecreaseAmount switches the store to stone.
void CComponentStorageDelivery::SetRequestedResource(uint16_t id, uint32_t handle)
{
    // An empty store is ready for the new request at once.
    if (GetAmount(id) < kDeliveryEmptyBelow)
        SetStoredResource(id, DeliveryResourceOf(handle));
    CComponentStorageDeliveryBase::SetRequestedResource(id, handle);
}

// Works out afresh from the current state which of the two groups the instance belongs in, so it
// can be called after any change and more than once.
void CComponentStorageDelivery::UpdateSupplyTasks(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    auto* fill = DeliveryKeptTask<CEntityTaskFill>();
    auto* empty = DeliveryKeptTask<CEntityTaskEmpty>();
    const uint32_t requested = GetRequestedResource(id);
    const uint32_t held = GetResourceHandle(id);
    // Goods may come in only when there is a request and the store is free or already set to that
    // resource. Two different resources never count as ready.
    bool ready = requested != kNoInstanceHandle && (held == kNoInstanceHandle || held == requested);
    // This test and the next run only while the answer is still yes, so they can turn it to no but
    // never back. A missing component leaves it unchanged.
    if (ready)
        if (const auto* disband = dynamic_cast<const CInstanceDisbandFlag*>(owner->GetComponentOfKind(kComponentKindDisband)))
            ready = !disband->IsDisbandRequested(id);
    if (ready)
        if (auto* constitution = FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution))
            ready = constitution->IsReady(id);
    // Leaving a group may end the instance or its owner, so both are tested before the other group
    // is joined. Leaving comes first, so that the instance is not in both groups at once.
    const CHandle keep(owner->GetHandle());
    if (ready)
    {
        if (empty != nullptr)
            empty->RemoveFromGroup(*owner, id);
        if (fill != nullptr && keep.IsAlive() && owner->IsInstanceLive(id))
            fill->AddToGroup(*owner, id);
    }
    else
    {
        if (fill != nullptr)
            fill->RemoveFromGroup(*owner, id);
        if (empty != nullptr && keep.IsAlive() && owner->IsInstanceLive(id))
            empty->AddToGroup(*owner, id);
    }
}

// Returns what the base really took out, which may differ from the amount asked for. The groups
// are touched only when something moved.
float CComponentStorageDelivery::DecreaseAmount(uint16_t id, float amount)
{
    const float moved = CComponentStorageDeliveryBase::DecreaseAmount(id, amount);
    if (moved > 0.0f)
    {
        // A remainder such as 0.0005 counts as empty, so the store takes on the requested resource
        // now. This must happen before UpdateSupplyTasks, which compares the held resource with
        // the request; without a request the held resource is cleared.
        if (GetAmount(id) < kDeliveryEmptyBelow)
            SetStoredResource(id, DeliveryResourceOf(GetRequestedResource(id)));
        UpdateSupplyTasks(id);
    }
    return moved;
}

// A store that asks for nothing accepts nothing, whatever the base would allow. A null resource
// skips the type match, so the answer then rests on the request and the base alone.
bool CComponentStorageDelivery::CanAccept(uint16_t id, CEntityResource* resource)
{
    const uint32_t requested = GetRequestedResource(id);
    if (requested == kNoInstanceHandle || !CComponentStorageDeliveryBase::CanAccept(id, resource))
        return false;
    return resource == nullptr || IsResourceOfType(resource, DeliveryResourceOf(requested));
}

bool CComponentStorageDelivery::AllowsSourceFor(uint16_t, CEntity* taker, uint16_t)
{
    // What is brought in is not carried out again by the same kind of job.
    return dynamic_cast<CEntityTaskFill*>(taker) == nullptr;
}

// ---- CComponentStorageInventory -------------------------------------------------------------------

CComponentStorageInventory::CComponentStorageInventory() : CComponentStorageSelection(u"Storage", kComponentKindStorage)
{
}

// Inventories use the slot of the selection storage and have none of their own.
float* CComponentStorageInventory::GetClassMaximum()
{
    return GetComponentClassMaximumSlot(EComponentClassMaximum::StorageSelection);
}

// Handles the three row vectors, the list of waiting redraws and the capacity shown in the
// interface. Read and write return early because they call the base themselves, before their own
// record.
void CComponentStorageInventory::OnEvent(uint32_t code, void* payload)
{
    if (RelistOnMapEvent(*this, code, payload))
        return;
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Requested.assign(limit, kNoInstanceHandle);
        m_Locks.assign(limit, 0);
        // A percentage of 1.0 means the whole capacity, so a new row is not restricted.
        m_Percents.assign(limit, 1.0f);
        m_Pending.clear();
        m_PendingCursor = kNoInstanceHandle;
        break;
    case kGameMessageClear:
        m_Requested.clear();
        m_Locks.clear();
        m_Percents.clear();
        m_Pending.clear();
        m_PendingCursor = kNoInstanceHandle;
        break;
    case kGameMessageRead:
        CComponentStorageSelection::OnEvent(code, payload);
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && !ReadRecord(*reader, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved inventory of \"%ls\" is damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : u"(detached)", GetTypeName());
            // ReadRecord leaves the members alone when it fails, so they are reset here. Running
            // the create event instead of only assigning the rows also passes that event to the
            // base.
            OnEvent(kGameMessageCreate, nullptr);
            ReportSavedGameReadFailure();
        }
        return;
    case kGameMessageWrite:
        CComponentStorageSelection::OnEvent(code, payload);
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        return;
    case kGameMessageFrame:
        if (!m_Pending.empty())
        {
            // A redraw may end instances and so change the list: walk a copy.
            const std::vector<uint16_t> pending = std::move(m_Pending);
            // A vector that has been moved from is in an unspecified state, so it is cleared
            // before use. Ids added during the walk wait for a later frame.
            m_Pending.clear();
            for (uint32_t index = 0; index < pending.size(); ++index)
            {
                m_PendingCursor = index;
                // Tested for each id in turn, because an earlier redraw in this same walk may have
                // ended a later instance.
                if (owner != nullptr && owner->IsInstanceLive(pending[index]))
                    ShowPileVisual(pending[index]);
            }
            m_PendingCursor = kNoInstanceHandle;
        }
        break;
    case kGameMessageFillUi:
        if (CNode* ui = GameMessagePanel(code, payload))
            if (CNode* capacity = DeliveryChild(DeliveryChild(DeliveryChild(ui, u"Storage"), u"Selection"), u"Capacity"))
            {
                const float weight = StorageWeightProperty().Get();
                // Converting a float outside the int32 range is undefined. The bound 2147483520 is
                // the largest float below 2^31, so the clamped value always fits; the check before
                // it turns infinity and NaN into 0, which clamping would not do for NaN.
                SetPanelNodeInteger(capacity, std::isfinite(weight) ? static_cast<int32_t>(std::clamp(
                                                                          weight, -2147483520.0f, 2147483520.0f))
                                                                    : 0);
                capacity->SetState(kStateEnabled);
            }
        break;
    default:
        break;
    }
    CComponentStorageSelection::OnEvent(code, payload);
}

// The order of these writes is the save format and must stay the same as in ReadRecord. The first
// write that fails skips the rest.
bool CComponentStorageInventory::WriteRecord(CStreamWriter& writer) const
{
    return WriteCompressedVector32(writer, m_Requested) && WriteCompressedVector8(writer, m_Locks) &&
           WriteCompressedVector32(writer, m_Percents) && WriteStreamU32(writer, m_PendingCursor) &&
           WriteVector16(writer, m_Pending);
}

// Reads into locals and moves them into the members only at the end, so a damaged record never
// leaves a mix of old and new rows.
bool CComponentStorageInventory::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    std::vector<uint32_t> requested;
    std::vector<uint8_t> locks;
    std::vector<float> percents;
    std::vector<uint16_t> pending;
    uint32_t cursor = kNoInstanceHandle;
    if (!ReadRequestedHandles(reader, requested, limit) || !ReadCompressedVector8(reader, locks, limit) ||
        !ReadCompressedVector32(reader, percents, limit) || !ReadStreamU32(reader, cursor) ||
        !ReadVector16(reader, pending, limit))
        return false;
    // Only the lowest bit is the lock flag, so other bits in a saved byte are dropped.
    for (uint8_t& lock : locks)
        lock &= 1u;
    // Brings saved values into the range that SetPercent keeps: 0.05 becomes 0.1, 1.7 becomes 1.0,
    // and NaN becomes 1.0 because std::clamp cannot order it.
    for (float& percent : percents)
        percent = std::isfinite(percent) ? std::clamp(percent, kInventoryLeastPercent, 1.0f) : 1.0f;
    // Only ids of this entity's rows can wait for a redraw, each once.
    pending.erase(std::remove_if(pending.begin(), pending.end(), [limit](uint16_t id) { return id >= limit; }),
                  pending.end());
    // A cursor must point into the list: with 3 waiting ids, 0 to 2 are kept and 3 becomes none.
    if (cursor != kNoInstanceHandle && cursor >= pending.size())
        cursor = kNoInstanceHandle;
    // Short vectors are filled with unlocked, unrestricted rows. All three row vectors then cover
    // the limit, so one size check is enough when an instance is created.
    locks.resize(std::max<size_t>(locks.size(), limit), 0);
    percents.resize(std::max<size_t>(percents.size(), limit), 1.0f);
    m_Requested = std::move(requested);
    m_Locks = std::move(locks);
    m_Percents = std::move(percents);
    m_Pending = std::move(pending);
    m_PendingCursor = cursor;
    return true;
}

bool CComponentStorageInventory::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // Testing one vector covers all three, because they are sized together on create, clear
        // and read.
        if (id < m_Requested.size())
        {
            m_Requested[id] = kNoInstanceHandle;
            m_Locks[id] = 0;
            m_Percents[id] = 1.0f;
        }
        break;
    case kInstanceMessageDestroyed:
        // An ended instance must not stay in the list, or its id would still be waiting when
        // another instance takes it over.
        if (auto at = std::find(m_Pending.begin(), m_Pending.end(), id); at != m_Pending.end())
        {
            const uint32_t index = static_cast<uint32_t>(at - m_Pending.begin());
            m_Pending.erase(at);
            if (m_PendingCursor != kNoInstanceHandle && index < m_PendingCursor)
                --m_PendingCursor;
        }
        break;
    case kInstanceMessageEnabled:
    case kInstanceMessageDisbandWithdrawn:
    case kInstanceMessageConstitutionFull:
        OnUsable(id);
        break;
    // An instance that goes out of use joins the empty group so that its goods can be carried out.
    // OnUsable takes it out of the group again.
    case kInstanceMessageDisabled:
    case kInstanceMessageDisband:
    case kInstanceMessageConstitutionLow:
        if (CEntity* owner = GetOwnerEntity())
            if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
                empty->AddToGroup(*owner, id);
        UpdateSources(id);
        break;
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
        {
            // The item list is built only in this message. The fill-panel message below refreshes
            // the controls without building the items again.
            if (CNode* pool = DeliveryChild(DeliveryChild(DeliveryChild(panel, u"Storage"), u"Selection"), u"Pool"))
            {
                const uint32_t requested = GetRequestedResource(id);
                const std::vector<uint32_t> selected =
                    requested != kNoInstanceHandle ? std::vector<uint32_t>{requested} : std::vector<uint32_t>{};
                FillResourceItemList(*GetOwnerEntity(), id, *pool, GetStorableResources(), selected);
            }
            FillInventoryPanel(id, MessageNode(second));
        }
        break;
    case kInstanceMessageFillPanel:
        FillInventoryPanel(id, MessageNode(second));
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
        {
            ShowDeliveryTarget(panel, kNoInstanceHandle);
            CNode* selection = DeliveryChild(DeliveryChild(panel, u"Storage"), u"Selection");
            if (CNode* pool = DeliveryChild(selection, u"Pool"))
                UpdateResourceItemSelection(*GetOwnerEntity(), id, *pool, {}, {});
            SetDeliveryNodeState(selection, false);
        }
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
            OnControl(id, *control);
        break;
    default:
        break;
    }
    return CComponentStorageSelection::OnInstanceMessage(id, code, argument, second);
}

// Sorts the changed control by its name: the lock, the percentage, or else an item of the resource
// list. Controls that are none of these change nothing.
void CComponentStorageInventory::OnControl(uint16_t id, CNode& control)
{
    const std::u16string name = control.GetNameText();
    if (name == u"Lock")
    {
        SetLocked(id, GetUiBool(control));
        return;
    }
    if (name == u"Percent")
    {
        float value = 0.0f;
        // SetPercent refuses a value that is not finite, a missing row or an instance that is
        // gone. A number outside the range is not refused but clamped, and the refresh then shows
        // the stored result.
        if (GetDeliveryControlNumber(control, value) && !SetPercent(id, value))
            // The control keeps showing what is stored, not what was refused.
            SetDeliveryControlNumber(control, GetPercent(id));
        return;
    }
    const uint32_t resource = SelectedItemResource(control);
    if (resource == kNoInstanceHandle)
        return;
    // The request below redraws panels and may destroy this control, so it is marked again only if
    // its handle is still alive.
    const CHandle keep(control.GetHandle());
    if (GetUiBool(control))
    {
        SetRequestedResource(id, resource);
        if (keep.IsAlive() && GetOwnerEntity() != nullptr)
            RemarkSelectionPool(*GetOwnerEntity(), id, control, m_Storable, GetRequestedResource(id));
    }
    else
        ClearRequestedResource(id);
}

// Shows the stored state in the panel and connects its controls. For an unusable instance the same
// controls are disabled, the target is unbound and the marks are cleared.
void CComponentStorageInventory::FillInventoryPanel(uint16_t id, CNode* panel)
{
    CEntity* owner = GetOwnerEntity();
    if (panel == nullptr || owner == nullptr)
        return;
    const CHandle keep(panel->GetHandle());
    const bool usable = IsUsable(id);
    ShowDeliveryTarget(panel, usable ? GetRequestedResource(id) : kNoInstanceHandle);
    // Binding the target may have ended the panel, and the lookups below start from that pointer.
    if (!keep.IsAlive())
        return;
    // A control of a usable instance shows its value and then answers the player; showing the
    // value must not come back as the player's change.
    const auto bind = [&](CNode* control, auto show) {
        if (control == nullptr)
            return;
        if (usable)
        {
            // The callback is taken off before the value is shown and set again afterwards, so
            // this order must be kept.
            control->SetChangeCallback(nullptr, nullptr);
            SetPanelHandle(*control, owner->GetInstanceHandle(id));
            show(*control);
            SetPanelCallback(*owner, id, control->GetHandle(), &PanelClickCallback);
        }
        SetDeliveryNodeState(control, usable);
    };
    CNode* storage = DeliveryChild(panel, u"Storage");
    bind(DeliveryChild(storage, u"Percent"),
         [&](CNode& percent) { SetDeliveryControlNumber(percent, GetPercent(id)); });
    CNode* selection = DeliveryChild(storage, u"Selection");
    if (selection == nullptr)
        return;
    if (!usable)
        if (CNode* pool = DeliveryChild(selection, u"Pool"))
            UpdateResourceItemSelection(*owner, id, *pool, {}, {});
    SetDeliveryNodeState(selection, usable);
    if (CNode* capacity = DeliveryChild(selection, u"Capacity"))
    {
        // Shows the share of the weight that the percentage allows: 0.25 of a weight of 200 shows
        // 50.
        const float share = GetPercent(id) * StorageWeightProperty().Get();
        const bool shown = usable && GetPercent(id) > 0.0f && std::isfinite(share);
        if (shown)
            SetPanelNodeInteger(capacity, static_cast<int32_t>(std::clamp(share, -2147483520.0f, 2147483520.0f)));
        SetDeliveryNodeState(capacity, shown);
    }
    bind(DeliveryChild(selection, u"Lock"), [&](CNode& lock) { SetUiBool(lock, IsLocked(id)); });
}

// The percentage applies to single instances, so a weight of 200 at 0.5 gives 100. A call without
// an instance asks about the storage in general and gets the unscaled weight.
float CComponentStorageInventory::GetWeightCapacity(uint16_t id, CEntityResource* resource)
{
    const float weight = CComponentStorageSelection::GetWeightCapacity(id, resource);
    return id == kNoInstanceId ? weight : weight * GetPercent(id);
}

// Measured against the whole weight and not against the share that the percentage allows. With 50
// units of weight 2 and a whole weight of 200 the result is 0.5, whatever the percentage is.
float CComponentStorageInventory::GetFillFraction(uint16_t id)
{
    CEntityResource* held = id != kNoInstanceId ? GetStoredResource(id) : nullptr;
    const float whole = StorageWeightProperty().Get();
    // Written as a negated comparison so that a NaN weight is caught along with zero and negative
    // ones.
    if (held == nullptr || !(whole > 0.0f))
        return 0.0f;
    const float fill = GetAmount(id) * GetStorageUnitWeight(held) / whole;
    return std::isfinite(fill) ? std::min(fill, 1.0f) : 0.0f;
}

float CComponentStorageInventory::AddResource(uint16_t id, float amount, float decay)
{
    // The state before the change is kept so that only the step from not full to full cancels
    // tasks; adding to a store that was already full does nothing more.
    const bool wasFull = IsFull(id);
    const float added = CComponentStorageSelection::AddResource(id, amount, decay);
    CEntity* owner = GetOwnerEntity();
    if (!wasFull && added > 0.0f && owner != nullptr && IsFull(id))
        if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
            CancelForeignEmptyTasks(*owner, id, *empty);
    return added;
}

// Watches for the opposite step to AddResource: a store that was full and now has room starts
// looking for goods again.
float CComponentStorageInventory::DecreaseAmount(uint16_t id, float amount)
{
    const bool wasFull = IsFull(id);
    const float moved = CComponentStorageSelection::DecreaseAmount(id, amount);
    CEntity* owner = GetOwnerEntity();
    // The negated form also stops here for NaN. When nothing was taken out, neither the held
    // resource nor the sources need another look.
    if (!(moved > 0.0f) || owner == nullptr)
        return moved;
    const uint32_t requested = GetRequestedResource(id);
    if (GetAmount(id) < kDeliveryEmptyBelow)
        SetStoredResource(id, DeliveryResourceOf(requested));
    if (wasFull)
    {
        // Room alone is not enough. Without a request, when still full or when out of use, the
        // store must not draw goods, so the foreign empty tasks are cancelled instead of a search
        // being started.
        if (requested == kNoInstanceHandle || IsFull(id) || !IsUsable(id))
        {
            if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
                CancelForeignEmptyTasks(*owner, id, *empty);
        }
        else
            FindStorageSources(*owner, id, requested);
    }
    return moved;
}

// Decay changes the contents without passing through this class's DecreaseAmount, so the need for
// sources is checked again here.
void CComponentStorageInventory::DecayStoredGoods(uint16_t id)
{
    CComponentStorageSelection::DecayStoredGoods(id);
    UpdateSources(id);
}

// Follows the same rule as the delivery storage: no request means nothing is accepted. The lock is
// not consulted here, since it concerns taking goods out.
bool CComponentStorageInventory::CanAccept(uint16_t id, CEntityResource* resource)
{
    const uint32_t requested = GetRequestedResource(id);
    if (requested == kNoInstanceHandle || !CComponentStorageSelection::CanAccept(id, resource))
        return false;
    return resource == nullptr || IsResourceOfType(resource, DeliveryResourceOf(requested));
}

namespace
{
/// The jobs that may take goods even from a locked inventory: they make or trade things.
bool IsMakingTask(CEntityBase* entity)
{
    // A dynamic_cast of null gives null, so a goal that no longer resolves simply counts as no
    // making task.
    return dynamic_cast<CEntityTaskPlant*>(entity) != nullptr || dynamic_cast<CEntityTaskCraft*>(entity) != nullptr ||
           dynamic_cast<CEntityTaskTrade*>(entity) != nullptr;
}
} // namespace

// Gathering, crafting, fishing and chopping orders and the making tasks pass even when the row is
// locked. All other takers depend on the lock.
bool CComponentStorageInventory::AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow)
{
    if (dynamic_cast<CEntityOrderGather*>(taker) != nullptr || dynamic_cast<CEntityOrderCraft*>(taker) != nullptr ||
        dynamic_cast<CEntityOrderFish*>(taker) != nullptr || dynamic_cast<CEntityOrderChop*>(taker) != nullptr ||
        IsMakingTask(taker))
        return true;
    // The taker may be a worker and not the job itself. Its current goal then decides, so someone
    // busy with a craft task may take from a locked store.
    if (taker != nullptr && takerRow != kNoInstanceId)
        if (auto* actor = FindComponentAs<CComponentActor>(taker, kComponentKindActor))
        {
            const uint32_t goal = actor->GetCurrentGoal(takerRow);
            if (goal != kNoInstanceHandle && IsMakingTask(ResolveInstanceEntity(goal)))
                return true;
        }
    return !IsLocked(id);
}

void CComponentStorageInventory::UpdateVisual(uint16_t id)
{
    ShowPileVisual(id);
}

// The store wants goods only when it has a request, has room and is usable; then sources are
// searched for, otherwise foreign empty tasks are cancelled. Call it after any change to one of
// these three.
void CComponentStorageInventory::UpdateSources(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    const uint32_t requested = GetRequestedResource(id);
    if (requested != kNoInstanceHandle && !IsFull(id) && IsUsable(id))
        FindStorageSources(*owner, id, requested);
    else if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
        CancelForeignEmptyTasks(*owner, id, *empty);
}

// Stores the request, then brings the empty group, the sources and the panels into line, in that
// order. Each step may end the owner, hence the repeated handle tests.
void CComponentStorageInventory::SetRequestedResource(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Requested.size())
        return;
    if (handle != kNoInstanceHandle && DeliveryResourceOf(handle) == nullptr)
        handle = kNoInstanceHandle;
    // An empty store switches to the new resource at once. It must happen before the comparison
    // below, which would otherwise see the old resource.
    if (GetAmount(id) < kDeliveryEmptyBelow)
        SetStoredResource(id, DeliveryResourceOf(handle));
    m_Requested[id] = handle;
    const CHandle keep(owner->GetHandle());
    // The store leaves the empty group only if it already holds what it asks for. With wood inside
    // and stone requested it stays in whatever group it is in, because the wood still has to go.
    if (FindTaskSet(owner) != nullptr && handle != kNoInstanceHandle && handle == GetResourceHandle(id))
        if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
            empty->RemoveFromGroup(*owner, id);
    if (!keep.IsAlive())
        return;
    UpdateSources(id);
    if (keep.IsAlive())
        RefreshPanels(id);
}

// Withdraws the request and puts the store into the empty group, so that what is left can be
// carried out. Foreign empty tasks are cancelled before the store joins.
void CComponentStorageInventory::ClearRequestedResource(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Requested.size())
        return;
    m_Requested[id] = kNoInstanceHandle;
    if (GetAmount(id) < kDeliveryEmptyBelow)
        SetStoredResource(id, nullptr);
    const CHandle keep(owner->GetHandle());
    if (FindTaskSet(owner) != nullptr)
        if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
        {
            CancelForeignEmptyTasks(*owner, id, *empty);
            if (keep.IsAlive() && owner->IsInstanceLive(id))
                empty->AddToGroup(*owner, id);
            if (keep.IsAlive())
                RefreshPanels(id);
        }
    // A store of one resource cannot be left without it.
    if (keep.IsAlive() && m_Storable.size() == 1)
        SetRequestedResource(id, m_Storable.front());
}

uint32_t CComponentStorageInventory::GetRequestedResource(uint16_t id) const
{
    return id < m_Requested.size() ? m_Requested[id] : kNoInstanceHandle;
}

// Returns false only when nothing was stored. A finite value outside the range is clamped and
// counts as accepted, so 0.02 is stored as 0.1.
bool CComponentStorageInventory::SetPercent(uint16_t id, float percent)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Percents.size() || !owner->IsInstanceLive(id) || !std::isfinite(percent))
        return false;
    m_Percents[id] = std::clamp(percent, kInventoryLeastPercent, 1.0f);
    const CHandle keep(owner->GetHandle());
    // The percentage scales the weight capacity, so the room left may change without any goods
    // moving.
    UpdateSources(id);
    if (keep.IsAlive() && owner->IsInstanceLive(id))
        if (auto* level = DeliveryKeptTask<CEntityTaskLevel>())
            level->AddToGroup(*owner, id);
    if (keep.IsAlive())
        RefreshPanels(id);
    return true;
}

// A missing row reads as 1.0, which leaves the capacity unscaled.
float CComponentStorageInventory::GetPercent(uint16_t id) const
{
    return id < m_Percents.size() ? m_Percents[id] : 1.0f;
}

// Keeps the flag and a trait on the instance in step. The flag is what IsLocked reads, so locking
// still works when the trait cannot be found.
void CComponentStorageInventory::SetLocked(uint16_t id, bool locked)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Locks.size())
        return;
    CEntityTrait* trait = InventoryLockedTrait();
    if (locked)
    {
        m_Locks[id] |= 1u;
        if (trait != nullptr)
            ReplaceTraitValue(owner, id, trait, 1.0f, kNoInstanceHandle);
        return;
    }
    m_Locks[id] &= static_cast<uint8_t>(~1u);
    if (trait != nullptr)
        RemoveTrait(owner, id, trait, kNoInstanceHandle);
    // Unlocked, goods the store no longer asks for may leave.
    if (GetRequestedResource(id) != GetResourceHandle(id))
        if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
            empty->AddToGroup(*owner, id);
}

bool CComponentStorageInventory::IsLocked(uint16_t id) const
{
    return id < m_Locks.size() && (m_Locks[id] & 1u) != 0;
}

void CComponentStorageInventory::RebuildStorableResources()
{
    ListStorableResources(*this, m_Storable);
}

// Undoes what going out of use did. The only storable resource is requested first, then the store
// leaves the empty group, and the sources and the level group follow. The instance is tested again
// between the steps because each may end it.
void CComponentStorageInventory::OnUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    const CHandle keep(owner->GetHandle());
    if (m_Storable.size() == 1)
        SetRequestedResource(id, m_Storable.front());
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;
    if (auto* empty = DeliveryKeptTask<CEntityTaskEmpty>())
        empty->RemoveFromGroup(*owner, id);
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;
    UpdateSources(id);
    if (keep.IsAlive() && owner->IsInstanceLive(id))
        if (auto* level = DeliveryKeptTask<CEntityTaskLevel>())
            level->AddToGroup(*owner, id);
}
