/*
 * Keeps an amount and a decay for each instance of an entity, ages the goods in cycles and turns
 * the result into looks, panels and scores. Goods come in through Add or AddResource and go out
 * through DecreaseAmount; these end in NotifyStockChanged, while SetStock writes silently. Step,
 * minute and hour messages drive the cycle, and DecayStoredGoods turns one period into decay and
 * loss. During such a round the year length and the location are shared through members that
 * BeginVisits fills. The load and unload services hold no goods themselves: they find the storage
 * of the instance that owns them and derive usability, places and score from its fill.
 */
#include "game/sim/service/Storage.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Seeding.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/StorageArea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
/// The category of the drawn looks (3D:Entity, 3D:Tx).
constexpr uint32_t kStockLookCategory = 6;
/// Left-overs of repeated removals below this are nothing (the stock's own threshold).
constexpr float kStockEmptyBelow = 0.0001f;
/// The decay cycle of storages whose resource is fixed lasts about a fortieth of the goods'
/// lifetime, in whole hours; per-instance storages look every 5 minutes, scaled by play speed.
constexpr float kFixedCycleDivisor = 2400.0f;
constexpr float kSelectionCycleMinutes = 5.0f;
constexpr float kSelectionCycleFactor = 0.75f;
/// The pre-simulation decays a whole day at once.
constexpr float kPreSimulatedDayMinutes = 1440.0f;
/// The play state's slot, whose "Time" scale is the play speed.
constexpr int32_t kStoragePlaySlot = 15;
/// Where an emptied store with an elevation waits: out of sight below the ground.
constexpr float kStorageHiddenDepth = -1000.0f;
/// Goods past this decay show the "Decay" effect, its strength running to 1 at full decay.
constexpr float kStorageDecayShown = 0.75f;
/// A transform visual scaled to nothing could never grow again (its rotation is gone), so an
/// empty one is kept this small instead.
constexpr float kStorageSmallestTxScale = 0.001f;

std::u16string StockOwnerPath(const CComponent& component)
{
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetPathText() : std::u16string(u"(detached)");
}
} // namespace

// ---- CComponentStock ------------------------------------------------------------------------------

CComponentStock::CComponentStock(const char16_t* typeName, uint32_t kind) : CComponentService(typeName, kind)
{
}

CComponentStock::CComponentStock(const char16_t* typeName, uint32_t kind, uint32_t category)
    : CComponentService(typeName, kind, category)
{
}

// Both arrays are sized together to the owner's count limit, so that a check of an id against
// m_Amounts also covers m_Decays. The base hears of the event after the arrays are ready.
void CComponentStock::OnEvent(uint32_t code, void* payload)
{
    if (code == kGameMessageCreate)
    {
        CEntity* owner = GetOwnerEntity();
        const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
        m_Amounts.assign(limit, 0.0f);
        m_Decays.assign(limit, 0.0f);
    }
    else if (code == kGameMessageClear)
    {
        m_Amounts.clear();
        m_Decays.clear();
    }
    CComponentService::OnEvent(code, payload);
}

void CComponentStock::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentService::AppendDebugText(id, text);
    CEntityResource* resource = GetStoredResource(id);
    if (resource == nullptr || id >= m_Amounts.size())
        return;
    // The resource is named by its folder: its entity node is called "Entity" throughout.
    CNode* folder = resource->GetParent();
    const std::u16string name = folder != nullptr ? folder->GetNameText() : resource->GetNameText();
    // Decay is kept as 0 to 1 and printed as a percentage, so 0.256 reads 25.6%.
    std::u16string line;
    FormatString(line, 256, u"%ls:  %ls (%.1f/%.1f) Decay %.1f%%\n", GetTypeName(), name.c_str(),
                 double(m_Amounts[id]), double(GetUnitCapacity(id)), double(m_Decays[id] * 100.0f));
    text += line;
}

// Does nothing here: the resource is fixed unless a derived class lets an instance choose it. Add
// therefore reads the resource back after calling this.
void CComponentStock::SetStoredResource(uint16_t, CEntityResource*)
{
}

// Returns what was taken in, which can be less than what was offered. The decay becomes the mean
// weighted by amount: 10 units at 0.2 and 30 offered at 0.6 give (2 + 18) / 40 = 0.5, and it is
// 0.5 too when a capacity of 20 lets in only 10 of the 30.
float CComponentStock::AddResource(uint16_t id, float amount, float decay)
{
    if (id >= m_Amounts.size() || !std::isfinite(amount) || !(amount > 0.0f))
        return 0.0f;
    const float old = m_Amounts[id];
    const float capacity = GetUnitCapacity(id);
    const float next = std::min(old + amount, capacity);
    // A stock can lie above its capacity. With 12 held, a capacity of 10 and 5 offered, next is
    // 10; leaving here keeps the 12 instead of cutting them down.
    if (!(next > old))
        return 0.0f;
    // A decay that is no number counts as fresh, since it would otherwise spoil the mean for good.
    const float fresh = std::isfinite(decay) ? std::clamp(decay, 0.0f, 1.0f) : 0.0f;
    // The mean is taken over all that was offered: goods beyond the capacity still carry their
    // age into what stays, as the older stores did.
    m_Decays[id] = std::clamp((old * m_Decays[id] + amount * fresh) / (old + amount), 0.0f, 1.0f);
    m_Amounts[id] = next;
    // Comes after both values are written, so that a look or panel renewed from here reads the new
    // state.
    NotifyStockChanged(id);
    return next - old;
}

// Returns what really left the store: taking 5 from 3 leaves 0 and returns 3. The goods that stay
// keep their decay.
float CComponentStock::DecreaseAmount(uint16_t id, float amount)
{
    if (id >= m_Amounts.size() || !(amount > 0.0f))
        return 0.0f;
    const float old = m_Amounts[id];
    const float next = std::max(old - amount, 0.0f);
    // An empty store, or an amount too small to change the float, is no change and causes no
    // redraw.
    if (next == old)
        return 0.0f;
    m_Amounts[id] = next;
    // A rest such as 0.00005 goes along with the goods and counts in the returned amount. The
    // decay goes back to 0 with it, as an empty store has no age.
    if (next < kStockEmptyBelow)
    {
        m_Amounts[id] = 0.0f;
        m_Decays[id] = 0.0f;
    }
    NotifyStockChanged(id);
    return old - m_Amounts[id];
}

void CComponentStock::UpdateVisual(uint16_t id)
{
    // The look is chosen again from the definitions, which may pick a variant by the fill; the
    // storage visuals proper hook in here.
    CEntity* owner = GetOwnerEntity();
    auto* look = owner != nullptr ? dynamic_cast<CComponent3D*>(owner->GetComponent(kStockLookCategory)) : nullptr;
    if (look != nullptr && look->HasVisual(id))
        look->Rebind(id);
}

// A plain stock offers no behaviour for dropping or picking; CComponentStorage supplies the ones
// for loads.
CEntity* CComponentStock::GetDropBehavior()
{
    return nullptr;
}

CEntity* CComponentStock::GetPickBehavior()
{
    return nullptr;
}

float CComponentStock::GetDecay(uint16_t id) const
{
    return id < m_Decays.size() ? m_Decays[id] : 0.0f;
}

// A store that names no resource is not full, although its capacity may read 0. One that names a
// resource but has a capacity of 0 is full even when empty.
bool CComponentStock::IsFull(uint16_t id)
{
    return GetStoredResource(id) != nullptr && !(GetUnitCapacity(id) > GetAmount(id));
}

// Puts goods of a given resource into a live instance and returns the units taken in. It settles
// which resource the store holds and leaves capacity and decay to AddResource.
float CComponentStock::Add(uint16_t id, CEntityResource* resource, float amount, float decay)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Amounts.size() || !owner->IsInstanceLive(id) || !(amount > 0.0f))
        return 0.0f;
    // A store holds one resource: another one waits until this one is gone.
    CEntityResource* held = GetStoredResource(id);
    // A null resource means more of what the store already holds; with nothing held there is
    // nothing to add to.
    if (resource == nullptr)
        resource = held;
    if (resource == nullptr)
        return 0.0f;
    // The resource may change only while the amount is 0. A store with 3 units of one resource
    // turns another away, while an emptied one that still names the old resource is switched over
    // first.
    if (held == nullptr || (held != resource && !(m_Amounts[id] > 0.0f)))
    {
        SetStoredResource(id, resource);
        // Read back rather than assumed: a store with a fixed resource ignores the request, and
        // the comparison below then turns the goods away.
        held = GetStoredResource(id);
    }
    if (held != resource)
        return 0.0f;
    return AddResource(id, amount, decay);
}

// Answers in units and changes nothing: a capacity of 10 with 4 units of the same resource inside
// leaves room for 6.
float CComponentStock::GetRoomFor(uint16_t id, CEntityResource* resource)
{
    if (resource == nullptr || id >= m_Amounts.size())
        return 0.0f;
    CEntityResource* held = GetStoredResource(id);
    // Stays 0 when the store holds goods of another resource, so that the result is no room.
    float capacity = 0.0f;
    if (held == resource)
        capacity = GetUnitCapacity(id);
    else if (!(m_Amounts[id] > 0.0f) && NamesResourcePerInstance())
        // An empty instance that takes the resource of what is put in would take this one.
        if (auto* storage = dynamic_cast<CComponentStorage*>(this))
            capacity = storage->GetCapacityFor(id, resource);
    // An amount above the capacity would make the room negative; it counts as none.
    return std::max(capacity - m_Amounts[id], 0.0f);
}

bool CComponentStock::CanAccess(uint16_t id, CEntity& eater, uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    // The load rule is about people; animals feed where their own search lets them.
    if (eater.GetKind() != kEntityKindHuman)
        return true;
    // A person is put through the faction rule of the store's load service. A store without that
    // service has no such rule and lets the person in.
    auto* load = dynamic_cast<CComponentServiceLoadBase*>(owner->GetComponentOfKind(kComponentKindServiceLoad));
    return load == nullptr || load->AcceptsRequester(id, eater.GetInstanceHandle(row));
}

// Writes both values as given, without a clamp, a capacity check or a notification. A caller that
// needs the look or the panels renewed does that itself, as the creation and decay code does.
void CComponentStock::SetStock(uint16_t id, float amount, float decay)
{
    if (id >= m_Amounts.size())
        return;
    m_Amounts[id] = amount;
    m_Decays[id] = decay;
}

// Decays go first, then amounts. ReadStockArrays must keep this order, because both arrays hold
// plain floats and nothing would notice a swap.
bool CComponentStock::WriteStockArrays(CStreamWriter& writer) const
{
    return WriteCompressedVector32(writer, m_Decays) && WriteCompressedVector32(writer, m_Amounts);
}

// On false the arrays may be half read. The caller must not use them as they are;
// CComponentStorage::OnEvent rebuilds them through the create event.
bool CComponentStock::ReadStockArrays(CStreamReader& reader, uint32_t limit)
{
    m_Decays.clear();
    m_Amounts.clear();
    if (!ReadCompressedVector32(reader, m_Decays, limit) || !ReadCompressedVector32(reader, m_Amounts, limit))
        return false;
    // A saved amount that is no number, or below 0, is nothing; a decay keeps to 0..1. An amount
    // above the capacity stays (the capacity may have been lowered since), as the game kept it.
    for (float& amount : m_Amounts)
        if (!std::isfinite(amount) || amount < 0.0f)
            amount = 0.0f;
    for (float& decay : m_Decays)
        decay = std::isfinite(decay) ? std::clamp(decay, 0.0f, 1.0f) : 0.0f;
    // Arrays shorter than the limit are filled up with empty instances. Both must end at the same
    // length, since the id checks mostly look at m_Amounts alone.
    m_Amounts.resize(std::max<size_t>(m_Amounts.size(), limit), 0.0f);
    m_Decays.resize(m_Amounts.size(), 0.0f);
    return true;
}

// AddResource, DecreaseAmount and SetResourceHandleAt come here once their values are written.
void CComponentStock::NotifyStockChanged(uint16_t id)
{
    UpdateVisual(id);
    RefreshPanels(id);
}

// Keeps the resource as a handle made of its entity type and kNoInstanceId, so it names the
// resource as such and not one instance of it. Null is kept as kNoInstanceHandle.
void CComponentStock::SetResourceHandleAt(std::vector<uint32_t>& handles, uint16_t id, CEntityResource* resource)
{
    if (id >= handles.size())
        return;
    const uint32_t handle =
        resource != nullptr ? MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
    // Setting the same resource again is no change, so neither the look nor the panels are
    // renewed.
    if (handle == handles[id])
        return;
    handles[id] = handle;
    NotifyStockChanged(id);
}

// ---- CComponentStorage ----------------------------------------------------------------------------

CComponentStorage::CComponentStorage(const char16_t* typeName, uint32_t kind)
    : CComponentStock(typeName, kind),
      m_StorageWeight(u"StorageWeight", -FLT_MAX, FLT_MAX, 5.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_StorageElevation(u"StorageElevation", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_OwnProperties{&m_StorageWeight, &m_StorageElevation}, m_Visitor(*this)
{
    // Published: a component node reads and writes them under its own name.
    AddComponentProperties({&m_StorageWeight, &m_StorageElevation});
}

CComponentStorage::~CComponentStorage()
{
    // The subclasses' properties went with their destructors.
    ReleaseProperties({&m_StorageWeight, &m_StorageElevation});
}

// Lets a subclass add properties to the list that SetOwner carries from owner to owner. The
// destructor of this class releases only its own two.
void CComponentStorage::AddStorageProperties(std::initializer_list<CProperty*> properties)
{
    m_OwnProperties.insert(m_OwnProperties.end(), properties.begin(), properties.end());
    AddComponentProperties(properties);
}

void CComponentStorage::SetOwner(CNode* node)
{
    // Runs while the old owner is still the current one; joining waits until the base has taken
    // the new node. Swapping these steps would leave the properties dealing with the wrong owner.
    LeaveOwnerWith(node, m_OwnProperties);
    CComponentStock::SetOwner(node);
    m_DecayEffects.SetOwner(GetOwnerEntity());
    if (GetOwner() != nullptr)
        JoinOwnerWith(m_OwnProperties);
    else
        ReleaseProperties(m_OwnProperties);
}

// Create, clear, write and a good read go on to CComponentStock after the storage's own part.
// Step, minute, hour and the pre-simulated day end here and do not reach the base, and neither
// does a damaged read.
void CComponentStorage::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
        m_Cycle.Clear();
        m_DecayEffects.OnEvent(code);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const std::u16string path = StockOwnerPath(*this);
            m_DecayEffects.OnEvent(code);
            // Reads in the order in which the write case writes: the cycle, then the arrays. If
            // either fails, both are thrown away, so that no cycle runs over stock it does not
            // belong to.
            if (!m_Cycle.Read(*reader, limit, path.c_str()) || !ReadStockArrays(*reader, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved store of \"%ls\" is damaged", path.c_str(), GetTypeName());
                m_Cycle.Clear();
                // Replaying the creation for the stock part replaces whatever was half read with
                // empty arrays of full length.
                CComponentStock::OnEvent(kGameMessageCreate, nullptr);
                ReportSavedGameReadFailure();
                return;
            }
            if (owner != nullptr)
                m_Cycle.KeepLive(owner->GetUsedIds());
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            m_Cycle.Write(*writer);
            WriteStockArrays(*writer);
        }
        break;
    case kGameMessageStep:
        if (const float* minutes = GameMessageMinutes(code, payload))
        {
            BeginVisits();
            m_Cycle.OnStep(m_Visitor, *minutes);
            m_Visiting = false;
        }
        return;
    case kGameMessageMinute:
        BeginVisits();
        OnCycleMinute();
        m_Visiting = false;
        return;
    case kGameMessageHour:
        BeginVisits();
        OnCycleHour();
        m_Visiting = false;
        return;
    case kGameMessagePreSimulatedDay:
        // The catch-up needs a scale above 0, because at 0 nothing decays. Entities that also have
        // a production component are left out.
        if (GetScale() > 0.0f && (owner == nullptr || owner->GetComponentOfKind(kComponentKindProduction) == nullptr))
        {
            BeginVisits();
            m_Cycle.CatchUp(m_Visitor, kPreSimulatedDayMinutes);
            m_Visiting = false;
        }
        return;
    default:
        break;
    }
    CComponentStock::OnEvent(code, payload);
}

// Fetches the year length and the location component once for a whole round of visits. The caller
// has to clear m_Visiting when the round is over: otherwise GetYearMinutes and DecayStoredGoods
// would go on using these values after the speed setting or the owner's component has changed.
void CComponentStorage::BeginVisits()
{
    CEntity* owner = GetOwnerEntity();
    m_VisitYearMinutes = GetYearMinutesForSpeed(GetGameSpeedSetting());
    m_VisitLocation =
        owner != nullptr ? dynamic_cast<CComponentLocation*>(owner->GetComponent(kLocationCategory)) : nullptr;
    m_Visiting = true;
}

float CComponentStorage::GetYearMinutes()
{
    return m_Visiting ? m_VisitYearMinutes : GetYearMinutesForSpeed(GetGameSpeedSetting());
}

// Starts the period for stores whose resource is fixed, which is recognised by GetStoredResource
// answering without an instance. The others are started from OnCycleMinute; the opposite
// conditions keep one store from being started by both.
void CComponentStorage::OnCycleHour()
{
    if (!(GetScale() > 0.0f) || GetStoredResource(kNoInstanceId) == nullptr)
        return;
    const float lifetime = GetLifetime(kNoInstanceId);
    // The lifetime is in minutes. 24000 / 2400 gives 10 hours, so a period of 600 minutes, a
    // fortieth of the lifetime. A lifetime of 1000 would round to 0 hours and is raised to 1.
    const float hours = std::max(1.0f, std::floor(lifetime / kFixedCycleDivisor + 0.5f));
    StartCycle(hours * 60.0f, 1.0f);
}

void CComponentStorage::OnCycleMinute()
{
    // Runs for both sorts of store, whatever the test below decides about a new period.
    m_Cycle.OnMinute(m_Visitor);
    if (GetScale() > 0.0f && GetStoredResource(kNoInstanceId) == nullptr)
        StartCycle(kSelectionCycleMinutes, kSelectionCycleFactor);
}

void CComponentStorage::StartCycle(float minutes, float factor)
{
    // A factor of 1, as passed for fixed resources, leaves the play speed out; only the
    // per-instance cycle with its 0.75 asks for it.
    const float speed = factor != 1.0f ? GetTimeSpeed(GetGameStateSlot(kStoragePlaySlot).As<CNode>()) : 1.0f;
    m_Cycle.BeginPeriod(m_Visitor, minutes, factor, speed);
}

// The storage's own part runs first, so the base handles a creation or destruction with the stock
// already set or cleared.
bool CComponentStorage::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        SetStock(id, 0.0f, 0.0f);
        CEntity* owner = GetOwnerEntity();
        CEntity* creator = argument != kNoInstanceHandle ? ResolveInstanceEntity(argument) : nullptr;
        // An instance made without a creator, by its own entity, or under a handle that names no
        // instance stays empty.
        if (creator != nullptr && creator != owner && IsInstanceHandle(argument))
        {
            // Goods made by another entity come along: a carried load that becomes a pile keeps
            // its amount and age; whatever another kind of entity makes starts full and fresh.
            auto* same = dynamic_cast<CComponentStock*>(creator->GetComponentOfKind(GetKind()));
            if (same != nullptr)
            {
                const uint16_t from = HandleInstanceId(argument);
                // The values are copied raw, so an amount above this instance's capacity comes
                // along uncut. SetStock tells nobody, hence the separate call for the visual.
                SetStock(id, same->GetAmount(from), same->GetDecay(from));
                UpdateVisual(id);
            }
            else
                AddResource(id, GetUnitCapacity(id), 0.0f);
        }
        break;
    }
    case kInstanceMessageDestroyed:
        // A dead instance holds nothing, for whoever still reads it before the id comes back.
        SetStock(id, 0.0f, 0.0f);
        m_Cycle.OnInstanceDestroyed(id);
        m_DecayEffects.Release(id);
        break;
    case kInstanceMessageVisible:
        UpdateVisual(id);
        break;
    case kInstanceMessageEnabled:
    case kInstanceMessageDisabled:
    case kInstanceMessageDisband:
    case kInstanceMessageDisbandWithdrawn:
    case kInstanceMessageConstitutionLow:
    case kInstanceMessageConstitutionFull:
        RefreshPanels(id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        FillStoragePanel(id, MessageNode(second), false);
        break;
    case kInstanceMessagePanelUnbound:
        FillStoragePanel(id, MessageNode(second), true);
        break;
    default:
        break;
    }
    return CComponentStock::OnInstanceMessage(id, code, argument, second);
}

void CComponentStorage::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentStock::AppendDebugText(id, text);
}

// Without a resource the capacity is 0 and not unlimited, because the number of units depends on
// the weight of one.
float CComponentStorage::GetUnitCapacity(uint16_t id)
{
    CEntityResource* resource = GetStoredResource(id);
    return resource != nullptr ? GetCapacityFor(id, resource) : 0.0f;
}

CEntity* CComponentStorage::GetDropBehavior()
{
    return FindBehaviorEntity<CEntityBehaviorDropLoad>();
}

CEntity* CComponentStorage::GetPickBehavior()
{
    return FindBehaviorEntity<CEntityBehaviorPickLoad>();
}

// Divides the weight the store bears by the weight of one unit. A weight capacity of 5 with units
// of 2 gives 2.5, which is rounded up to 3.
float CComponentStorage::GetCapacityFor(uint16_t id, CEntityResource* resource)
{
    const float weight = GetWeightCapacity(id, resource);
    const float units = weight / GetStorageUnitWeight(resource);
    // A unit weight of 0 makes the quotient infinite or no number. That counts as no capacity,
    // since an endless store would never be full.
    if (!std::isfinite(units) || !(units > 0.0f))
        return 0.0f;
    // A part of a unit still takes a whole one.
    return std::ceil(units);
}

float CComponentStorage::GetWeightCapacity(uint16_t id, CEntityResource*)
{
    float weight = m_StorageWeight.Get();
    if (!std::isfinite(weight))
        weight = 0.0f;
    // Asked without an instance, the answer is StorageWeight as it stands. For an instance it is
    // multiplied by its effective Height where there is one: 5 at a Height of 0.6 bears 3.
    if (id == kNoInstanceId)
        return weight;
    CEntity* owner = GetOwnerEntity();
    auto* height = owner != nullptr
                       ? dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindHeight))
                       : nullptr;
    if (height != nullptr)
    {
        const float value = height->GetEffectiveValue(id);
        weight *= std::isfinite(value) ? value : 0.0f;
    }
    return weight;
}

// A null resource asks only whether there is room, which is how the unload service uses it. A
// given one must also be of the type the instance holds.
bool CComponentStorage::CanAccept(uint16_t id, CEntityResource* resource)
{
    if (IsFull(id))
        return false;
    return resource == nullptr || IsResourceOfType(resource, GetStoredResource(id));
}

// Refuses nobody here. CComponentServiceLoad::IsSameFactionGroup asks it before the faction check.
bool CComponentStorage::AllowsSourceFor(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// Capped at 1 for the panel, as a stock may exceed its capacity. LoadServiceFill, which the scores
// use, has no such cap.
float CComponentStorage::GetFillFraction(uint16_t id)
{
    const float capacity = GetUnitCapacity(id);
    if (!(capacity > 0.0f))
        return 0.0f;
    return std::min(GetAmount(id) / capacity, 1.0f);
}

// The minutes in which fresh goods decay fully: the length of a year x the resource's decay figure
// x the scale. A year of 10000 minutes, a figure of 0.5 and a scale of 2 give 10000. 0 means that
// the goods do not decay.
float CComponentStorage::GetLifetime(uint16_t id)
{
    CEntityResource* resource = GetStoredResource(id);
    if (resource == nullptr)
        return 0.0f;
    const float lifetime = GetYearMinutes() * resource->GetDecay() * GetScale();
    return std::isfinite(lifetime) && lifetime > 0.0f ? lifetime : 0.0f;
}

// Ages one instance by one cycle period and then takes away what has perished. Empty stores and
// goods without a lifetime are left untouched.
void CComponentStorage::DecayStoredGoods(uint16_t id)
{
    const float amount = GetAmount(id);
    if (!(amount > 0.0f))
        return;
    const float lifetime = GetLifetime(id);
    if (!(lifetime > 0.0f))
        return;
    // The part of the lifetime that one period covers: 600 of 24000 minutes is 0.025.
    float step = m_Cycle.GetPeriod() / lifetime;
    CComponentLocation* location = m_VisitLocation;
    // Outside a round the remembered location may be out of date, so it is looked up again.
    if (!m_Visiting)
    {
        CEntity* owner = GetOwnerEntity();
        location = owner != nullptr ? dynamic_cast<CComponentLocation*>(owner->GetComponent(kLocationCategory))
                                    : nullptr;
    }
    // Goods inside a building keep twice as long.
    if (location != nullptr && location->GetContainer(id) != kNoInstanceHandle)
        step *= 0.5f;
    // The 0.0001 comes after the halving and so counts in full indoors too: a step of 0.025
    // becomes 0.0125 + 0.0001 = 0.0126. It keeps the decay rising even where a period is a tiny
    // part of the lifetime.
    const float decay = std::min(GetDecay(id) + step + 0.0001f, 1.0f);
    SetStock(id, amount, decay);
    float loss = 0.0f;
    if (decay >= 1.0f)
        loss = amount;
    else if (decay >= 0.75f)
    {
        // From three quarters of the lifetime on the goods go at a growing rate; the loss is
        // taken at every visit (a skip when the shown percentage stood still lost nothing real
        // and kept stores full for the whole last quarter at short cycles).
        const float t = (decay - 0.75f) * 4.0f;
        // 100 units at a decay of 0.875 give t = 0.5 and lose floor(12.5) = 12. Rounding down
        // spares small stocks for longer: 5 units lose floor(0.625) = 0 at the same decay, and a
        // single unit lasts until the decay reaches 1.
        loss = std::floor(amount * t * t * t);
    }
    // DecreaseAmount renews look and panels itself. Without a loss only the shown decay has moved,
    // so the panels are enough.
    if (loss > 0.0f)
        DecreaseAmount(id, loss);
    else
        RefreshPanels(id);
}

void CComponentStorage::FillStoragePanel(uint16_t id, CNode* panel, bool unbind)
{
    CNode* storage = FindPoolChild(panel, u"Storage");
    if (storage == nullptr)
        return;
    // Filling the pool or setting a number may lead to the panel's nodes being removed. The
    // handles are asked again after those steps, before the raw pointers are used further.
    CHandle keep(storage->GetHandle());
    CNode* pool = FindPoolChild(storage, u"Pool");
    if (unbind)
    {
        if (pool != nullptr)
            UnbindPoolPanelsFrom(pool, 0);
        return;
    }
    storage->SetState(kStateEnabled);
    if (pool != nullptr)
    {
        CHandle poolHandle(pool->GetHandle());
        // Taken before the item is added and handed to the unbinding afterwards; this order has to
        // stay, or the new item could not be told from older ones.
        const uint64_t stamp = NextChangeStamp();
        if (CEntityResource* resource = GetStoredResource(id))
        {
            // A store holds one resource, so at most one item goes into the pool. The totals are
            // reset before it and finished after it.
            ResetResourcePoolTotals(pool);
            AddToResourcePoolItem(panel, pool, resource, GetAmount(id), GetDecay(id));
            if (poolHandle.IsAlive())
                FinishResourcePoolTotals(pool);
        }
        if (poolHandle.IsAlive())
            UnbindPoolPanelsFrom(pool, stamp);
    }
    if (!keep.IsAlive())
        return;
    if (CNode* fill = FindPoolChild(storage, u"CurrentNormalized"))
    {
        SetPoolNumber(fill, GetFillFraction(id));
        fill->SetState(kStateEnabled);
    }
    if (CNode* decay = keep.IsAlive() ? FindPoolChild(storage, u"Decay") : nullptr)
    {
        SetPoolNumber(decay, GetDecay(id));
        decay->SetState(kStateEnabled);
    }
}

// ---- Visuals -------------------------------------------------------------------------------------

namespace
{
/// A resource's model for an owner: the definition under the folder in the category
/// "Instancer", named after the owner's definition, of type `Instancer:Proxy`.
CNode* StorageProxyModel(CEntity& owner, CEntityResource& resource, CNode* folder, float selector)
{
    // Callers pass a folder that may be missing, such as a pack without a "Load" child; that
    // simply gives no model.
    if (folder == nullptr)
        return nullptr;
    const std::u16string name = owner.GetDefinitionName();
    return resource.ResolveDefinition(kNoInstanceId, folder, CName(u"Instancer"), CName(name.c_str()),
                                      FindNodeType(CName(u"Instancer:Proxy")), selector);
}

/// Shows the model in the slot unless it shows it already; whether the slot exists.
bool ShowStorageSlot(CComponent3DTx& tx, uint16_t id, const char16_t* slot, CNode* model)
{
    const CName name(slot);
    // False means that the visual has no such slot. A null model clears the slot and still returns
    // true, so a caller who wants to know whether something is shown must check the model as well.
    if (!tx.FindSlotNode(id, name).IsAlive())
        return false;
    tx.SetSlotTarget(id, name, model != nullptr ? CHandle(model->GetHandle()) : GetNullHandle());
    return true;
}
} // namespace

// Chooses between a single item, a load and a pack. Past the early returns the slots are written
// on every call, a null model clearing what stood there before. With 1.5 units and an item model
// the item shows and the others are cleared; at 2 units the load takes its place.
void CComponentStorage::ShowPileVisual(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // A selection that is not visible leaves the slots and the decay visual as they are.
    if (auto* selection = dynamic_cast<CComponentStorageSelection*>(this);
        selection != nullptr && !selection->IsVisible())
        return;
    auto* tx = dynamic_cast<CComponent3DTx*>(owner->GetComponentOfKind(kComponentKind3DTx));
    if (tx == nullptr || !tx->GetNode(id).IsAlive())
        return;
    CEntityResource* resource = GetStoredResource(id);
    // Less than two units show as one item, where the resource has a model for this owner.
    CNode* item = nullptr;
    if (resource != nullptr && GetAmount(id) < 2.0f)
        item = StorageProxyModel(*owner, *resource, resource->GetParent(), FLT_MAX);
    // The item counts as shown only with both a slot and a model. Otherwise the load stands in for
    // it, so a small stock does not vanish.
    const bool itemShown = ShowStorageSlot(*tx, id, u"Resource", item) && item != nullptr;
    const bool wantLoad = resource != nullptr && !itemShown;
    CNode* load = nullptr;
    if (wantLoad)
    {
        auto* constitution = FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution);
        // FLT_MIN is the smallest positive normal float and not the lowest one, so an owner
        // without a constitution passes a level just above 0.
        const float level = constitution != nullptr ? constitution->GetLevel(id) : FLT_MIN;
        load = resource->GetLoadProxy(*owner, id, level);
    }
    ShowStorageSlot(*tx, id, u"Load", load);
    CNode* pack = nullptr;
    // Constructions show the load without a pack. For others the pack's model is looked up like
    // the item's, but under the "Load" child of the pack.
    if (wantLoad && owner->GetKind() != kEntityKindConstruction)
        if (CNode* packNode = resource->GetPack())
            pack = StorageProxyModel(*owner, *resource, packNode->FindChild(CName(u"Load")).As<CNode>(), FLT_MIN);
    ShowStorageSlot(*tx, id, u"Pack", pack);
    ShowDecayVisual(id);
}

// Does two separate things: it sizes and sinks goods that lie on the ground by their fill, then
// starts, adjusts or ends the "Decay" effect. The first part runs even when the goods do not
// decay.
void CComponentStorage::ShowDecayVisual(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* look = owner != nullptr ? dynamic_cast<CComponent3D*>(owner->GetComponent(kStockLookCategory)) : nullptr;
    if (look == nullptr || !owner->IsInstanceLive(id))
        return;
    CEntityResource* resource = GetStoredResource(id);
    // Only goods whose instance is the goods themselves grow and sink with their fill: people,
    // plants and buildings hold their stores in their own bodies and keep their size, and a flock
    // whose data gives it nothing to hold keeps its birds in sight.
    const bool grounded = dynamic_cast<CComponentStorageHeap*>(this) != nullptr ||
                          (owner->GetKind() == kEntityKindFlock && resource != nullptr);
    if (grounded)
    {
        float fill = 0.0f;
        const float amount = GetAmount(id);
        // Asked without an instance, so in the standard GetWeightCapacity the Height of this one
        // stays out of the fill. Only whole units count: 7.9 of 10 fill 0.7. Less than one counts
        // as one, so 0.3 of 10 still fills 0.1 and stays in sight, except in a flock, where it
        // counts as empty.
        const float capacity = resource != nullptr ? GetCapacityFor(kNoInstanceId, resource) : 0.0f;
        if (capacity > 0.0f && amount > 0.0f && !(owner->GetKind() == kEntityKindFlock && amount < 1.0f))
            fill = (amount >= 1.0f ? std::floor(amount) : 1.0f) / capacity;
        float scale = fill;
        if (!(scale > 0.0f) && dynamic_cast<CComponent3DTx*>(look) != nullptr)
            scale = kStorageSmallestTxScale;
        look->SetScale(id, scale);
        // An elevation of 0 leaves the height alone. With 2, a half-full store stands at
        // (sin(0.785) - 1) x 2 = -0.59 and a full one at 0, so it rises quickly at first. The test
        // below looks at the fill and not the scale, because the scale of an empty one may have
        // been raised above 0.
        const float elevation = StorageElevationProperty().Get();
        if (elevation != 0.0f && std::isfinite(elevation))
            look->SetHeightAboveGround(id, fill != 0.0f ? (std::sin(fill * 1.5707964f) - 1.0f) * elevation
                                                        : kStorageHiddenDepth);
    }
    // At a scale of 0 GetLifetime is 0 and nothing ages, so the effect is not dealt with.
    if (GetScale() == 0.0f)
        return;
    const float decay = GetDecay(id);
    // Only food shows the effect. It is released again once the decay is back at 0.75 or less, for
    // instance after fresh goods have lowered the mean.
    if (!(decay > kStorageDecayShown) || resource == nullptr ||
        resource->GetComponentOfKind(kComponentKindFood) == nullptr)
    {
        if (m_DecayEffects.Get(id).IsAlive())
            m_DecayEffects.Release(id);
        return;
    }
    // The effect is started once and its handle kept; later calls find it alive and only change
    // its strength.
    if (!m_DecayEffects.Get(id).IsAlive())
    {
        auto* effects = dynamic_cast<CComponentEffect*>(owner->GetComponentOfKind(kComponentKindEffect));
        if (effects == nullptr)
            return;
        m_DecayEffects.Set(id, effects->PlayEffect(id, CName(u"Decay"), true, FLT_MAX));
    }
    CNode* effect = m_DecayEffects.Get(id).As<CNode>();
    CNode* properties = effect != nullptr ? effect->FindChild(CName(u"Property")).As<CNode>() : nullptr;
    CNode* strength = properties != nullptr ? properties->FindChild(CName(u"Decay")).As<CNode>() : nullptr;
    // Maps the last quarter of the decay to 0 to 1: a decay of 0.8 gives 0.2 and a decay of 1
    // gives 1.
    if (strength != nullptr)
        SetPoolNumber(strength, (decay - kStorageDecayShown) * 4.0f);
}

// ---- Load services --------------------------------------------------------------------------------

bool CComponentServiceLoadBase::Accept(uint16_t id, uint32_t requester)
{
    return CComponentService::Accept(id, requester) && AcceptsRequester(id, requester);
}

// The faction rule by itself. CanAccess asks it directly for an eater, without the base's Accept.
bool CComponentServiceLoadBase::AcceptsRequester(uint16_t id, uint32_t requester)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    // The requester may be a behaviour instance; the rule is about the person behind it, so the
    // handle is resolved first.
    const uint32_t actor = ResolveRequesterActor(requester);
    CEntity* who = ResolveInstanceEntity(actor);
    if (who == nullptr || !IsInstanceHandle(actor) || who->GetKind() != kEntityKindHuman)
        return false;
    auto* link = FindComponentAs<CInstanceGroupLink>(who, kComponentKindFactionGroup);
    const uint32_t faction = link != nullptr ? link->GetGroup(HandleInstanceId(actor)) : kNoInstanceHandle;
    // A person of no faction is turned away even from a store that belongs to nobody.
    if (faction == kNoInstanceHandle)
        return false;
    // A store of no people, or of the player's, serves the player's people; another people's
    // store serves its own.
    auto* ownerLink = FindComponentAs<CInstanceGroupLink>(owner, kComponentKindFactionGroup);
    uint32_t served = ownerLink != nullptr ? ownerLink->GetGroup(id) : kNoInstanceHandle;
    if (served == kNoInstanceHandle)
    {
        CEntityFaction* player = FindPlayerFaction();
        if (player == nullptr)
            return false;
        // Groups are compared as instance handles, so the player's people are represented by
        // instance 0 of their faction entity.
        served = player->GetInstanceHandle(0);
    }
    return faction == served;
}

// Goes from the service's instance to the instance that owns it and returns that one's storage.
// The row written belongs to the returned storage and must not be mixed up with id. On failure the
// result is null and the row kNoInstanceId.
CComponentStorage* FindLoadServiceStorage(CComponentService& service, uint16_t id, uint16_t& row)
{
    row = kNoInstanceId;
    CEntity* owner = service.GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return nullptr;
    const uint32_t handle = owner->GetOwnerHandle(id);
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    auto* storage = dynamic_cast<CComponentStorage*>(FindStorage(entity));
    // FindStorage gives null for a null entity, so the test of the storage also guards the use of
    // the entity after it.
    if (storage == nullptr || !entity->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    row = HandleInstanceId(handle);
    return storage;
}

namespace
{
/// The store's fill for the load services: amount / capacity, 0 without capacity.
float LoadServiceFill(CComponentStorage& storage, uint16_t row)
{
    const float capacity = storage.GetUnitCapacity(row);
    if (!(capacity > 0.0f))
        return 0.0f;
    // Not capped: a store above its capacity gives more than 1, which the formulas built on this
    // have to bear.
    const float fill = storage.GetAmount(row) / capacity;
    return std::isfinite(fill) ? fill : 0.0f;
}

/// The priority of the instance's jobs in its entity's task set;
/// 1 without a set.
float LoadServiceTaskPriority(CEntity* entity, uint16_t row)
{
    auto* tasks = entity != nullptr ? FindComponentAs<CComponentTaskSet>(entity, kComponentKindTaskSet) : nullptr;
    if (tasks == nullptr)
        return 1.0f;
    const float priority = tasks->ComputePriority(row);
    return std::isfinite(priority) ? priority : 1.0f;
}
} // namespace

bool CComponentServiceLoad::IsUsable(uint16_t id)
{
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    // Any goods at all make the store usable for loading. Unlike the unload service, this does not
    // ask the base.
    return storage != nullptr && storage->GetAmount(row) != 0.0f;
}

float CComponentServiceLoad::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    const float s = GetEffectiveScale();
    // For a scale s the factor is 1 + 2/s - 1/s². It peaks at s = 1 with 2; s = 2 gives 1.75 and s
    // = 0.5 gives 1, so a larger scale does not raise the score by itself.
    return CComponentService::GetScore(id, requester, requesterRow) * ((2.0f - 1.0f / s) / s + 1.0f);
}

float CComponentServiceLoad::GetSearchRadius(uint16_t)
{
    return GetEffectiveScale() * 500.0f;
}

uint8_t CComponentServiceLoad::GetPlaceCapacity(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* vacant = owner != nullptr ? FindComponentAs<CComponentVacant>(owner, kComponentKindVacant) : nullptr;
    // Without a Vacant component there is no place count to scale, and the largest value the type
    // can hold is returned.
    if (vacant == nullptr)
        return 255;
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    const float fill = storage != nullptr ? LoadServiceFill(*storage, row) : 0.0f;
    // More goods open more places, quickly at first: 8 places at a fill of 0.5 give 8 x 1.5 x 0.5
    // = 6, and a full store gives all 8. An empty one would give 0 and is raised to 1. The clamp
    // has to come before the cast, as a float outside the range of uint8_t has no defined result.
    const float places = std::floor(float(vacant->GetPlaceCount(id)) * (2.0f - fill) * fill + 0.5f);
    return static_cast<uint8_t>(std::clamp(std::isfinite(places) ? places : 1.0f, 1.0f, 255.0f));
}

bool CComponentServiceLoad::IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    // The store's own refusal has the same effect as a foreign faction, and it is asked first.
    return storage != nullptr && storage->AllowsSourceFor(row, &requester, requesterRow) &&
           CComponentService::IsSameFactionGroup(id, requester, requesterRow);
}

bool CComponentServiceUnload::IsUsable(uint16_t id)
{
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    // With a null resource CanAccept only asks for room, so a full store cannot be used for
    // unloading.
    return storage != nullptr && storage->CanAccept(row, nullptr) && CComponentService::IsUsable(id);
}

// The emptier the store and the more urgent its jobs, the higher the score. A pile on a storage
// area, a quarter full, with priority 1 and a base score of 2 gets 2 x (1 - 0.25 + 1.25) + 3 = 7.
// The priority is capped at 2 and so adds at most 6.
float CComponentServiceUnload::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    if (storage == nullptr)
        return 0.0f;
    const float fill = LoadServiceFill(*storage, row);
    // Not tested for null: FindLoadServiceStorage has returned a storage, which it does only when
    // the service has an owner.
    CEntity* owner = GetOwnerEntity();
    float extra = 1.0f;
    float priority = 1.0f;
    if (owner->GetKind() == kEntityKindPile)
    {
        CComponentLocation* location = CComponentLocation::Of(owner);
        uint16_t areaRow = kNoInstanceId;
        CEntityAreaStorage* area = nullptr;
        // The position is used only for a pile that stands on the map. One elsewhere, or outside a
        // storage area, keeps both values at 1.
        if (location != nullptr && location->IsOnMap(id))
        {
            const PlacementRecord& at = location->GetPosition(id);
            area = FindStorageAreaAt(at.x, at.y, areaRow);
        }
        if (area != nullptr)
        {
            extra = 1.25f;
            priority = LoadServiceTaskPriority(area, areaRow);
        }
    }
    else
        priority = LoadServiceTaskPriority(storage->GetOwnerEntity(), row);
    return CComponentService::GetScore(id, requester, requesterRow) * (1.0f - fill + extra) +
           3.0f * std::min(priority, 2.0f);
}

float CComponentServiceUnload::GetSearchRadius(uint16_t id)
{
    auto* pile = dynamic_cast<CEntityPile*>(GetOwnerEntity());
    // A pile outside a storage area draws goods from a radius of 50 only, whatever its scale;
    // other stores reach 750 times their scale.
    if (pile != nullptr && !pile->IsOnStorageArea(id))
        return 50.0f;
    return GetEffectiveScale() * 750.0f;
}

bool CComponentServiceUnload::IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    uint16_t row = kNoInstanceId;
    CComponentStorage* storage = FindLoadServiceStorage(*this, id, row);
    // A full store answers no here as well as in IsUsable, even to its own people.
    return storage != nullptr && storage->CanAccept(row, nullptr) &&
           CComponentService::IsSameFactionGroup(id, requester, requesterRow);
}

// ---- Helpers ---------------------------------------------------------------------------------------

uint32_t ResolveRequesterActor(uint32_t requester)
{
    // A behaviour handle that names no instance has no actor and gives kNoInstanceHandle. A handle
    // whose entity is no behaviour, or is not found, comes back unchanged, so callers still have
    // to check it.
    if (auto* behavior = dynamic_cast<CBehavior*>(ResolveInstanceEntity(requester)))
        return IsInstanceHandle(requester) ? behavior->GetActor(HandleInstanceId(requester)) : kNoInstanceHandle;
    return requester;
}

// Accepts null, so the result of a failed lookup can be passed straight in.
CComponentStock* FindStorage(CEntity* entity)
{
    if (entity == nullptr)
        return nullptr;
    if (auto* storage = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage)))
        return storage;
    // The storages of their own kind (process 50, delivery 51, milk 53) stand in the family's entry.
    return dynamic_cast<CComponentStock*>(entity->GetComponent(kComponentCategoryStorage));
}

float GetCarriedLoadFraction(CEntity& carrier, uint16_t row)
{
    // Looks for the general storage kind only, without the fallback of FindStorage to the
    // category; a carrier whose store has a kind of its own reads as 0. The fraction is not capped
    // at 1.
    auto* store = FindComponentAs<CComponentStock>(&carrier, kComponentKindStorage);
    if (store == nullptr)
        return 0.0f;
    const float amount = store->GetAmount(row);
    const float capacity = store->GetUnitCapacity(row);
    if (!(amount > 0.0f) || !(capacity > 0.0f))
        return 0.0f;
    const float fraction = amount / capacity;
    return std::isfinite(fraction) ? fraction : 0.0f;
}
