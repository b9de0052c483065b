/*
 * Tracks which resource the storage of each instance holds, in a form where one property can name
 * it for the whole entity and a form where every instance has its own slot. The slots are
 * whole-entity handles in m_Handles, indexed by instance id: sized to the owner's count limit on
 * the create message, filled from the creator when an instance is made, and saved with the game.
 * Amounts go through the base storage, and the DecreaseAmount overrides forget a slot's resource
 * once next to nothing is left. The heap form adds that an emptied instance is destroyed unless
 * its production keeps it.
 */
#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The index of a node's first own property: every node carries six before it.
constexpr size_t kStorageNodeOwnProperty = 6;
/// The message a node sends its listeners when it was touched (a resource's properties changed).
constexpr uint32_t kStorageMessageTouched = 128;
/// A selection storage forgets its resource once less than this is left.
constexpr float kSelectionEmptyBelow = 0.001f;

// Null in gives null out, so look-ups can be nested without a test at each level, as
// GetWeightCapacity does three deep.
CNode* StorageChildNamed(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The F32 a definition node holds in its first own property; false without one.
bool StorageNodeF32(CNode* node, float& value)
{
    // The wanted property has index 6, so the node needs at least seven properties.
    if (node == nullptr || node->GetPropertyCount() <= kStorageNodeOwnProperty)
        return false;
    auto* property = node->GetPropertyAt(kStorageNodeOwnProperty).As<CProperty>();
    // The type is tested first because the static_cast below checks nothing at run time.
    if (property == nullptr || property->GetType() != ValueTypeF32)
        return false;
    value = static_cast<CPropertyF32*>(property)->Get();
    // An infinity or NaN has already been written to `value` when this returns false, so callers
    // may use the value on true alone.
    return std::isfinite(value);
}

// The cast gives null both for an id without an entity and for an entity that is no resource, so
// callers need one test for the two cases.
CEntityResource* ResourceOfTypeId(uint32_t typeId)
{
    return dynamic_cast<CEntityResource*>(GetEntityOfTypeId(typeId));
}

/// Reads a storage's per-instance resources (u32 whole-entity handles, compressed) within the
/// count limit; a handle that names no resource of this game (a damaged save, a removed
/// definition) reads as none. A failed read is logged and reported; the caller starts afresh.
bool ReadStorageHandles(CStreamReader& reader, std::vector<uint32_t>& handles, uint32_t limit, CEntity* owner,
                        const char16_t* typeName)
{
    handles.clear();
    if (!ReadCompressedVector32(reader, handles, limit))
    {
        PrintLog(kLogWarning, u"%ls: the saved resources of \"%ls\" are damaged",
                 owner != nullptr ? owner->GetPathText().c_str() : u"(detached)", typeName);
        ReportSavedGameReadFailure();
        return false;
    }
    // A usable handle has 0xFFFF in its low half (no instance) and a type id in its high half.
    // 0x0012FFFF is looked up as type 0x12, while 0x00120003 points at instance 3 and becomes
    // none.
    for (uint32_t& handle : handles)
        if (handle != kNoInstanceHandle && ((handle & 0xFFFFu) != 0xFFFFu || ResourceOfTypeId(handle >> 16) == nullptr))
            handle = kNoInstanceHandle;
    // A shorter saved list is padded with none, so that every id below the limit has a slot. The
    // max keeps the resize from cutting entries off.
    handles.resize(std::max<size_t>(handles.size(), limit), kNoInstanceHandle);
    return true;
}

/// The resource a new instance made by `creator` starts with: the one the creator's storage
/// (kind 49) holds for it, when the creator belongs to another entity; -1 otherwise.
uint32_t TakeCreatorResource(CComponentStorage& storage, uint32_t creator)
{
    CEntity* entity = creator != kNoInstanceHandle ? ResolveInstanceEntity(creator) : nullptr;
    // The handle must name an instance as well as an entity, since the creator's stock is looked
    // up by instance id below.
    if (entity == nullptr || entity == storage.GetOwnerEntity() || !IsInstanceHandle(creator))
        return kNoInstanceHandle;
    auto* stock = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage));
    CEntityResource* resource = stock != nullptr ? stock->GetStoredResource(HandleInstanceId(creator)) : nullptr;
    // The result is turned into the whole-entity form, the one m_Handles holds and
    // ReadStorageHandles accepts.
    return resource != nullptr ? MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}
} // namespace

// ---- Unit weight and resource types ---------------------------------------------------------------

float GetStorageUnitWeight(CEntityResource* resource)
{
    // Without a resource a unit counts as weight 1, so a number of units and its weight are the
    // same figure.
    return resource != nullptr ? resource->GetWeight() : 1.0f;
}

// ---- CComponentStorageFixed -----------------------------------------------------------------------

CComponentStorageFixed::CComponentStorageFixed(const char16_t* typeName, uint32_t kind)
    : CComponentStorage(typeName, kind),
      m_Resource(u"StorageResource", u"", u"Entity:Resource", PropertyFlagCopied | PropertyFlagSaved,
                 kStorageMessageTouched),
      m_Count(u"StorageCount", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    // The weight follows the resource and the count, so node files need not hold it.
    StorageWeightProperty().ClearFlags(PropertyFlagSaved);
    AddStorageProperties({&m_Count, &m_Resource});
}

CComponentStorageFixed::~CComponentStorageFixed()
{
    // Members are destroyed before the base class's destructor runs, so the properties are
    // released here, while they still exist.
    ReleaseProperties({&m_Count, &m_Resource});
}

bool CComponentStorageFixed::OnPropertyChanged(CProperty* property)
{
    // The weight is a product of these two, so a change of either one derives it again before the
    // base class handles the change.
    if (property == &m_Resource || property == &m_Count)
        DeriveStorageWeight();
    return CComponentStorage::OnPropertyChanged(property);
}

bool CComponentStorageFixed::HandleMessage(uint32_t message, const CHandle& from, const CHandle& to)
{
    // The resource's own weight can change while the reference and the count stay the same, and
    // this message tells of it. The sender is compared with the current target, so a message from
    // some other node does not cause a new derivation.
    if (message == kStorageMessageTouched && m_Resource.GetTargetNode().IsAlive() && from == m_Resource.GetTargetNode())
        DeriveStorageWeight();
    return CComponentStorage::HandleMessage(message, from, to);
}

// Keeps the cast result together with the handle it was made for. GetStoredResource compares that
// handle before it uses the pointer, so the two fields must be set as a pair.
void CComponentStorageFixed::RememberResourceCast()
{
    m_ResourceCastTarget = m_Resource.GetTargetNode();
    m_ResourceCast = dynamic_cast<CEntityResource*>(m_ResourceCastTarget.As<CNode>());
}

void CComponentStorageFixed::DeriveStorageWeight()
{
    RememberResourceCast();
    CEntityResource* resource = m_ResourceCast;
    // Without a resource the weight property keeps its former value.
    if (resource == nullptr)
        return;
    // A unit weight of 0.5 and a count of 40 give a weight of 20.
    StorageWeightProperty().Set(GetStorageUnitWeight(resource) * m_Count.Get());
}

// Decides whether m_Handles counts. While this is true, SetStoredResource does nothing and the
// slots are neither written to nor read from a saved game.
bool CComponentStorageFixed::IsResourceFixed() const
{
    return m_Resource.GetTargetNode().IsAlive();
}

// A resource named by the property wins for any id, even one without a slot; the milk store relies
// on this when it asks with kNoInstanceId. The instance's own slot is consulted after that.
CEntityResource* CComponentStorageFixed::GetStoredResource(uint16_t id) const
{
    // A handle names one node for its whole life: while the reference holds the same live one, the
    // remembered cast stands.
    const CHandle& target = m_Resource.GetTargetNode();
    if (m_ResourceCast != nullptr && target == m_ResourceCastTarget && target.IsAlive())
        return m_ResourceCast;
    // Reached when the remembered cast does not fit the current target. The cast is made afresh
    // but not remembered, because this method is const.
    if (auto* fixed = dynamic_cast<CEntityResource*>(target.As<CNode>()))
        return fixed;
    const uint32_t handle = id < m_Handles.size() ? m_Handles[id] : kNoInstanceHandle;
    return handle != kNoInstanceHandle ? ResourceOfTypeId(handle >> 16) : nullptr;
}

void CComponentStorageFixed::SetStoredResource(uint16_t id, CEntityResource* resource)
{
    if (IsResourceFixed() || id >= m_Handles.size())
        return;
    const uint32_t handle =
        resource != nullptr ? MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
    // Setting the same resource again ends here, so listeners are told of real changes alone.
    if (handle == m_Handles[id])
        return;
    // The slot is written before the notice goes out, so a handler that asks for the resource gets
    // the new one.
    m_Handles[id] = handle;
    NotifyStockChanged(id);
}

// Takes from the stock, then clears a leftover below 0.001 together with the slot. If the base
// class leaves 0.0005, the stock becomes 0 and the slot none, but the return value is still what
// the base class moved. A storage with a fixed resource keeps its leftover.
float CComponentStorageFixed::DecreaseAmount(uint16_t id, float amount)
{
    const float moved = CComponentStorage::DecreaseAmount(id, amount);
    if (!IsResourceFixed() && GetAmount(id) < kSelectionEmptyBelow && id < m_Handles.size() &&
        m_Handles[id] != kNoInstanceHandle)
    {
        // The stock is zeroed first, because SetStoredResource notifies listeners and they should
        // find the place empty.
        SetStock(id, 0.0f, 0.0f);
        SetStoredResource(id, nullptr);
    }
    return moved;
}

void CComponentStorageFixed::UpdateVisual(uint16_t id)
{
    CComponentStorage::UpdateVisual(id);
    ShowDecayVisual(id);
}

bool CComponentStorageFixed::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The argument is the creator's handle. The slot is written directly, without a stock notice,
    // and before the base class handles the creation.
    if (code == kInstanceMessageCreated && id < m_Handles.size())
        m_Handles[id] = TakeCreatorResource(*this, argument);
    return CComponentStorage::OnInstanceMessage(id, code, argument, second);
}

void CComponentStorageFixed::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    // A detached component gets a limit of 0 and thus no slots; the range tests on the ids then
    // make look-ups answer none.
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Handles.assign(limit, kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Handles.clear();
        break;
    // The base class reads its part first and the slots follow, matching the write case below.
    // Both cases return early, since the call after the switch would run the base class twice.
    case kGameMessageRead:
        CComponentStorage::OnEvent(code, payload);
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && !IsResourceFixed())
            if (!ReadStorageHandles(*reader, m_Handles, limit, owner, GetTypeName()))
                m_Handles.assign(limit, kNoInstanceHandle);
        return;
    case kGameMessageWrite:
        CComponentStorage::OnEvent(code, payload);
        if (CStreamWriter* writer = GameMessageWriter(code, payload); writer != nullptr && !IsResourceFixed())
            WriteCompressedVector32(*writer, m_Handles);
        return;
    default:
        break;
    }
    CComponentStorage::OnEvent(code, payload);
}

// ---- CComponentStorageSelection -------------------------------------------------------------------

CComponentStorageSelection::CComponentStorageSelection(const char16_t* typeName, uint32_t kind)
    : CComponentStorage(typeName, kind), m_Visible(u"StorageVisible", true, PropertyFlagCopied | PropertyFlagSaved),
      m_Resources(u"StorageResource", nullptr, 0, u"Entity:Resource", PropertyFlagCopied | PropertyFlagSaved, 0)
{
    AddStorageProperties({&m_Visible, &m_Resources});
}

CComponentStorageSelection::~CComponentStorageSelection()
{
    // Released here for the same reason as in the fixed storage: the members are gone by the time
    // the base destructor runs.
    ReleaseProperties({&m_Visible, &m_Resources});
}

void CComponentStorageSelection::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        // Every instance names its own on creation; none until then.
        m_Handles.assign(limit, kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Handles.clear();
        break;
    // Here the slots come before the base class's part in the stream, the reverse of the fixed
    // storage. Read and write must keep the same order.
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadStorageHandles(*reader, m_Handles, limit, owner, GetTypeName()))
            {
                m_Handles.assign(limit, kNoInstanceHandle);
                // The base class's part follows in the same stream, and after a failed read its
                // start is no longer known, so it is not read.
                return;
            }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Handles);
        break;
    default:
        break;
    }
    CComponentStorage::OnEvent(code, payload);
}

bool CComponentStorageSelection::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument,
                                                   MessageWord second)
{
    // As in the fixed storage, the slot is filled from the creator before the base class handles
    // the creation.
    if (code == kInstanceMessageCreated && id < m_Handles.size())
        m_Handles[id] = TakeCreatorResource(*this, argument);
    return CComponentStorage::OnInstanceMessage(id, code, argument, second);
}

uint32_t CComponentStorageSelection::GetResourceHandle(uint16_t id) const
{
    // Ids beyond the slots answer none, so callers can ask before the create message has sized the
    // vector.
    return id < m_Handles.size() ? m_Handles[id] : kNoInstanceHandle;
}

CEntityResource* CComponentStorageSelection::GetStoredResource(uint16_t id) const
{
    const uint32_t handle = GetResourceHandle(id);
    return handle != kNoInstanceHandle ? ResourceOfTypeId(handle >> 16) : nullptr;
}

void CComponentStorageSelection::SetStoredResource(uint16_t id, CEntityResource* resource)
{
    SetResourceHandleAt(m_Handles, id, resource);
}

// The same clearing of leftovers as in the fixed storage, without the test for a fixed resource,
// because here the instance's slot is what names it.
float CComponentStorageSelection::DecreaseAmount(uint16_t id, float amount)
{
    const float moved = CComponentStorage::DecreaseAmount(id, amount);
    if (GetAmount(id) < kSelectionEmptyBelow && GetResourceHandle(id) != kNoInstanceHandle)
    {
        SetStock(id, 0.0f, 0.0f);
        SetStoredResource(id, nullptr);
    }
    return moved;
}

void CComponentStorageSelection::UpdateVisual(uint16_t id)
{
    CComponentStorage::UpdateVisual(id);
    ShowPileVisual(id);
}

// Returns the smallest of up to three limits, all in weight. With 50 from the base class, 10 units
// allowed of a resource weighing 2 (20) and a pack weight of 30, the result is 20.
float CComponentStorageSelection::GetWeightCapacity(uint16_t id, CEntityResource* resource)
{
    float weight = CComponentStorage::GetWeightCapacity(id, resource);
    if (resource == nullptr)
        return weight;
    CEntity* owner = GetOwnerEntity();
    // "Load" is looked up beside the resource, under its parent node, and not below the resource
    // itself.
    CNode* folder = resource->GetParent();
    if (owner != nullptr && folder != nullptr)
    {
        // What a carrier of this kind may take of the resource ("Load/Count/<definition>"), in
        // units.
        const std::u16string definition = owner->GetDefinitionName();
        float units = 0.0f;
        if (!definition.empty() &&
            StorageNodeF32(StorageChildNamed(StorageChildNamed(StorageChildNamed(folder, u"Load"), u"Count"),
                                             definition.c_str()),
                           units))
            weight = std::min(weight, units * GetStorageUnitWeight(resource));
    }
    // The pack limit is skipped for constructions but does apply without an owner. A node without
    // a finite F32 leaves the weight as it is.
    float pack = 0.0f;
    if ((owner == nullptr || owner->GetKind() != kEntityKindConstruction) &&
        StorageNodeF32(StorageChildNamed(resource->GetPack(), u"Weight"), pack))
        weight = std::min(weight, pack);
    return weight;
}

bool CComponentStorageSelection::IsVisible()
{
    return m_Visible.Get();
}

bool CComponentStorageSelection::AcceptsResource(CEntityResource* resource)
{
    if (resource == nullptr)
        return false;
    // Only what can lie in piles is stored; shown goods need a model to be carried with.
    if (resource->GetPileEntity() == nullptr)
        return false;
    CEntity* owner = GetOwnerEntity();
    // A visible storage without an owner refuses everything, since the load model is asked for on
    // behalf of the owner.
    if (IsVisible() && (owner == nullptr || resource->GetLoadProxy(*owner, kNoInstanceId, 1.0f) == nullptr))
        return false;
    const std::vector<CPropertyLink>& links = m_Resources.GetLinks();
    // An empty list sets no restriction; otherwise one matching link is enough.
    if (links.empty())
        return true;
    for (const CPropertyLink& link : links)
        if (IsResourceOfType(resource, dynamic_cast<CEntity*>(link.GetTargetNode().As<CNode>())))
            return true;
    return false;
}

// ---- CComponentStorageHeap ------------------------------------------------------------------------

void CComponentStorageHeap::OnEvent(uint32_t code, void* payload)
{
    // What lies on the ground is not aged a whole day at a time before play.
    if (code == kGameMessagePreSimulatedDay)
        return;
    CComponentStorageFixed::OnEvent(code, payload);
}

float CComponentStorageHeap::DecreaseAmount(uint16_t id, float amount)
{
    const float moved = CComponentStorageFixed::DecreaseAmount(id, amount);
    CEntity* owner = GetOwnerEntity();
    // Asking an already empty heap for goods moves nothing and so does not destroy it. The
    // instance may be gone when this returns, so callers must not count on the id afterwards. A
    // leftover of 0.0005 destroys a heap whose slot was cleared above, but not one with a fixed
    // resource, whose amount is still above 0.
    if (moved > 0.0f && owner != nullptr && owner->IsInstanceLive(id) && !(GetAmount(id) > 0.0f) &&
        !KeepsEmptiedInstance(id))
        owner->DestroyInstance(id, nullptr, nullptr);
    return moved;
}

// Tells whether an emptied instance stays so that its production can fill it again. Without a
// production, or with a duration of 0, nothing would refill it.
bool CComponentStorageHeap::KeepsEmptiedInstance(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* production = owner != nullptr ? dynamic_cast<CComponentProduction*>(
                                              owner->GetComponentOfKind(kComponentKindProduction))
                                        : nullptr;
    if (production == nullptr || production->DurationProperty().Get() == 0)
        return false;
    if (owner->GetKind() != kEntityKindHeap)
        return true;
    // A seasonal heap on ground an area has claimed makes way for the area's work.
    CComponentLocation* location = CComponentLocation::Of(owner);
    // An instance that is not on the map covers no cells that could be claimed, so it is kept.
    if (location == nullptr || !location->IsOnMap(id))
        return true;
    // A single claimed cell is enough to give the heap up.
    for (const GridCell& cell : location->GetCellsAtPosition(id))
        if (const uint32_t* area = location->GetOccupancyEntry(kOccupancyAreas, cell.x, cell.y);
            area != nullptr && *area != kFreeCell)
            return false;
    return true;
}
