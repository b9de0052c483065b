/*
 * Goals and tasks are pooled instances, each listed in a component set of its owner under a key,
 * often the handle of what the job is about. Creating one registers it in that set, stores its
 * owner and target and then announces it; the destroyed message takes the listing back out. The
 * searches lean on the set keeping its keys sorted and its entries parallel to them. Tasks add
 * traits telling whether tools and resources can be reached, refreshed for one live job per frame,
 * and keyed tasks store their target per instance. Events go to the base class first, which also
 * fixes the order of the saved records.
 */
#include "game/sim/work/Task.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringFormat.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <algorithm>

namespace
{
/// The panel's "Target" child, when it has one.
CNode* FindTaskTargetChild(MessageWord second)
{
    CNode* panel = MessageNode(second);
    return panel != nullptr ? panel->FindChild(CName(u"Target")).As<CNode>() : nullptr;
}

/// The key of a whole entity: its type index and no instance.
uint32_t WholeEntityKey(const CEntityBase& entity)
{
    return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId);
}
} // namespace

// ---- Goals ----------------------------------------------------------------------------------------

CGoal::CGoal(const char16_t* name, uint32_t defaultCountLimit) : CEntity(name, defaultCountLimit) {}

CGoal::~CGoal() = default;

// Null when the owner has no component of the kind GetSetKind names, or when that component is no
// set. Callers take null as "this owner lists no jobs" and return without a change.
CComponentSet* CGoal::FindOwnerSet(CEntity& owner)
{
    return dynamic_cast<CComponentSet*>(owner.GetComponentOfKind(GetSetKind()));
}

void CGoal::RegisterWith(CComponentSet& set, uint16_t ownerRow, uint16_t id, uint32_t key)
{
    set.Register(ownerRow, GetInstanceHandle(id), key);
}

// Takes the instance out of its owner's list. It looks the entry up by the key GetTarget gives
// now, so a target has to stay readable until this has run.
void CGoal::UnregisterFromOwner(uint16_t id)
{
    if (id >= m_Owner.size() || m_Owner[id] == kNoInstanceHandle)
        return;
    const uint32_t owner = m_Owner[id];
    // Cleared before the set is touched, so a second call for the same id returns at the check
    // above and does not unregister twice.
    m_Owner[id] = kNoInstanceHandle;
    CEntity* ownerEntity = ResolveInstanceEntity(owner);
    CComponentSet* set = ownerEntity != nullptr ? FindOwnerSet(*ownerEntity) : nullptr;
    if (set == nullptr)
        return;
    const uint16_t row = HandleInstanceId(owner);
    const uint32_t handle = GetInstanceHandle(id);
    // A negative answer means that nothing was listed under this handle and key, which starts the
    // slower search by instance below.
    int32_t removed = set->Unregister(row, handle, GetTarget(id));
    if (removed < 0)
    {
        // A class that keeps no key (or a key changed since) still leaves no entry behind: the
        // entry that names this instance goes, whatever its key.
        const std::vector<CComponentSetEntry>& entries = set->GetEntries(row);
        // Keys and entries share their index, so the entry's own key is read at the same position.
        // The test of removed ends the loop right after a successful removal, before the changed
        // list is read again.
        for (size_t at = 0; at < entries.size() && removed < 0; ++at)
            if (entries[at].id == id && entries[at].typeId == GetEntityTypeId())
                removed = set->Unregister(row, handle, set->GetKeys(row)[at]);
    }
    if (removed >= 0)
        set->RefreshPanels(row);
}

// Entries of several entity types may share a key, so the whole run of equal keys is walked until
// one of this type turns up. With keys 5, 9, 9, 12 and key 9, the walk starts at index 1, looks at
// 1 and 2 and stops at 12.
uint16_t CGoal::FindFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const CComponentSet* set = FindOwnerSet(owner);
    if (set == nullptr)
        return kNoInstanceId;
    const std::vector<uint32_t>& keys = set->GetKeys(ownerRow);
    const std::vector<CComponentSetEntry>& entries = set->GetEntries(ownerRow);
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const CComponentSetEntry& entry = entries[static_cast<size_t>(at - keys.begin())];
        if (entry.typeId == GetEntityTypeId() && entry.id != kNoInstanceId)
            return entry.id;
    }
    return kNoInstanceId;
}

// Listing, owner and target are all in place before the created message goes out, so its handlers
// can already read them. An instance whose message is answered with false is destroyed again and
// the caller gets kNoInstanceId.
uint16_t CGoal::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    CComponentSet* set = FindOwnerSet(owner);
    // Checked before an id is taken, so that a missing set or an unknown row leaves nothing to
    // undo.
    if (set == nullptr || ownerRow >= set->GetRowCount())
        return kNoInstanceId;
    const uint16_t id = AllocateInstanceId();
    if (id == kNoInstanceId)
        return kNoInstanceId;
    const uint32_t limit = GetCountLimit();
    if (id >= limit)
    {
        // A free id left from a larger "CountLimit": the pool is full for this one.
        DestroyInstance(id, nullptr, nullptr);
        return kNoInstanceId;
    }
    // The pool sizes itself before the first creation even without game message 1; so do the
    // owners and states.
    if (m_Owner.size() < limit)
    {
        m_Owner.resize(limit, kNoInstanceHandle);
        m_GoalState.resize(limit, 0);
    }
    // The set belongs to the owner's entity, and the created message may end that entity. This
    // handle is what allows the set pointer to be used afterwards.
    const CHandle keepSet(owner.GetHandle());
    RegisterWith(*set, ownerRow, id, key);
    m_Owner[id] = owner.GetInstanceHandle(ownerRow);
    // The same key as in the registration: UnregisterFromOwner later asks GetTarget for it to find
    // the entry.
    SetTarget(id, key);
    const CHandle keep(GetHandle());
    if (OnInstanceMessage(id, kInstanceMessageCreated, kNoInstanceHandle, 0))
    {
        if (keepSet.IsAlive())
            set->RefreshPanels(ownerRow);
        return id;
    }
    // The destroyed message removes the registration made above, so a refused job leaves no entry
    // in the owner's list.
    if (keep.IsAlive())
        DestroyInstance(id, nullptr, nullptr);
    return kNoInstanceId;
}

uint16_t CGoal::GetOrCreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const uint16_t found = FindFor(owner, ownerRow, key);
    return found != kNoInstanceId ? found : CreateFor(owner, ownerRow, key);
}

// A job that is found but no longer valid is cancelled and not replaced in the same call: the
// caller gets kNoInstanceId, and a new job can come from a later call, once the old entry is gone.
uint16_t CGoal::GetOrCreateValidFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const uint16_t found = FindFor(owner, ownerRow, key);
    if (found == kNoInstanceId)
        return CreateFor(owner, ownerRow, key);
    if (IsStillValid(found))
        return found;
    CancelFor(owner, ownerRow, key);
    return kNoInstanceId;
}

// The job concerns a whole entity type and not one instance of it. Without a type the key is
// kNoInstanceHandle, so such jobs of one owner share that key.
uint16_t CGoal::GetOrCreateForType(CEntity& owner, uint16_t ownerRow, CEntityBase* type)
{
    const uint32_t key = type != nullptr ? WholeEntityKey(*type) : kNoInstanceHandle;
    return GetOrCreateFor(owner, ownerRow, key);
}

uint16_t CGoal::CreateForType(CEntity& owner, uint16_t ownerRow, CEntityBase* type)
{
    const uint32_t key = type != nullptr ? WholeEntityKey(*type) : kNoInstanceHandle;
    return CreateFor(owner, ownerRow, key);
}

// Ends at most one instance: the first entry of this type under the key settles the call, even
// when it names no instance.
void CGoal::CancelFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const CComponentSet* set = FindOwnerSet(owner);
    if (set == nullptr)
        return;
    const std::vector<uint32_t>& keys = set->GetKeys(ownerRow);
    const std::vector<CComponentSetEntry>& entries = set->GetEntries(ownerRow);
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        // A copy, since destroying the instance changes the list that the entry stands in.
        const CComponentSetEntry entry = entries[static_cast<size_t>(at - keys.begin())];
        if (entry.typeId != GetEntityTypeId())
            continue;
        if (entry.id != kNoInstanceId)
            DestroyInstance(entry.id, nullptr, nullptr);
        return;
    }
}

// Ends the instances of this entity type in the owner's row, whatever their key. For a row of own,
// foreign, own, the first is destroyed and the index stays 0, the foreign entry moves it to 1, the
// last is destroyed there, and the foreign entry remains.
void CGoal::DestroyTasksOf(CEntity& owner, uint16_t ownerRow)
{
    const CComponentSet* set = FindOwnerSet(owner);
    if (set == nullptr)
        return;
    const CHandle keepOwner(owner.GetHandle());
    const CHandle keep(GetHandle());
    // Each destruction takes its own entry out, so the row is read again after each; an entry
    // that stays (its instance is gone already) is passed over, which ends the walk.
    size_t at = 0;
    while (keepOwner.IsAlive() && keep.IsAlive())
    {
        const std::vector<CComponentSetEntry>& entries = set->GetEntries(ownerRow);
        if (at >= entries.size())
            break;
        const CComponentSetEntry entry = entries[at];
        if (entry.typeId != GetEntityTypeId() || entry.id == kNoInstanceId || !IsInstanceLive(entry.id))
        {
            ++at;
            continue;
        }
        // The size tells whether the destruction removed an entry. If it did, the next entry has
        // moved to this index; if not, the index must advance or the loop would meet the same
        // entry for ever.
        const size_t before = entries.size();
        DestroyInstance(entry.id, nullptr, nullptr);
        if (keepOwner.IsAlive() && set->GetEntries(ownerRow).size() == before)
            ++at;
    }
}

uint32_t CGoal::GetWorkerCount(uint16_t id) const
{
    if (id >= GetLinkLists().size())
        return 0;
    // Workers link to the job they pursue (their actor's current goal); other watchers are no
    // workers.
    uint32_t count = 0;
    // The number is worked out from the links at each call and stored nowhere, so it cannot drift
    // from them. A watcher counts when it names an instance and its entity has the death keeper
    // component.
    for (const uint32_t watcher : GetLinkLists()[id])
    {
        CEntity* entity = ResolveInstanceEntity(watcher);
        if (entity != nullptr && HandleInstanceId(watcher) != kNoInstanceId &&
            entity->GetComponentOfKind(kDeathKeeperComponentKind) != nullptr)
            ++count;
    }
    return count;
}

// Owners and states are taken together or not at all: if either vector fails, both go back to
// their defaults and the failure is reported, so no instance ends up with an owner from the save
// and a state from nowhere.
bool CGoal::ReadGoalRecord(CStreamReader& reader)
{
    const uint32_t limit = GetCountLimit();
    m_Owner.assign(limit, kNoInstanceHandle);
    m_GoalState.assign(limit, 0);
    if (ReadU32Vector(reader, m_Owner, limit) && ReadVector8(reader, m_GoalState, limit))
    {
        // Whatever length the record had, both arrays cover the ids below the present limit again.
        m_Owner.resize(limit, kNoInstanceHandle);
        m_GoalState.resize(limit, 0);
        return true;
    }
    PrintLog(kLogWarning, u"%ls: the saved owners are damaged", GetPathText().c_str());
    m_Owner.assign(limit, kNoInstanceHandle);
    m_GoalState.assign(limit, 0);
    ReportSavedGameReadFailure();
    return false;
}

// Saves older than the version in this property hold no record of this class, and reading one
// would consume bytes that belong to something else.
bool CGoal::ReadsOwnRecord()
{
    return GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
}

void CGoal::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base class's handling may end this entity, so members are touched only after this handle
    // is found alive.
    const CHandle keep(GetHandle());
    // Read before the pool hears it: a save from before this entity's record starts fresh.
    const bool readsRecord = code == kGameMessageRead && ReadsOwnRecord();
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Owner.assign(limit, kNoInstanceHandle);
        m_GoalState.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Owner.clear();
        m_GoalState.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // Owners first, then the states as a 32-bit count followed by one byte each, so 300
            // states take 304 bytes. ReadGoalRecord reads in this order, and the two must change
            // together.
            WriteVector32(*writer, m_Owner);
            const uint32_t count = static_cast<uint32_t>(m_GoalState.size());
            WriteStreamBytes(*writer, &count, sizeof count);
            if (count != 0)
                WriteStreamBytes(*writer, m_GoalState.data(), count);
        }
        break;
    case kGameMessageRead:
        // For an older save the stream is left untouched, so that the next reader starts at its
        // own data.
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && readsRecord)
            ReadGoalRecord(*reader);
        break;
    default:
        break;
    }
}

bool CGoal::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Done before the base class handles the destruction, so the owner's list has already dropped
    // the instance when the rest hears of it.
    if (code == kInstanceMessageDestroyed)
        UnregisterFromOwner(id);
    const CHandle keep(GetHandle());
    const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
    // An id can be used again after its instance is gone, so the state left by the earlier one is
    // reset here.
    if (code == kInstanceMessageCreated && keep.IsAlive())
        SetGoalState(id, 0);
    return answer;
}

void CGoal::GetDebugText(uint16_t, std::u16string& text)
{
    if (const CNodeType* type = GetNodeType())
        text.append(type->GetName().text, static_cast<size_t>(type->GetName().length));
    text += u" ";
}

// ---- Tasks ----------------------------------------------------------------------------------------

CTask::CTask(const char16_t* name, uint32_t defaultCountLimit) : CGoal(name, defaultCountLimit) {}

// The embedded components are members of this object and go with it, so they are detached before
// the base classes are torn down and could still reach them.
CTask::~CTask()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

// Detaching first lets this run more than once without attaching a component twice. m_Attached
// keeps what was attached, for the detaching here, in Destroy and in the destructor.
void CTask::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CGoal::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Portrait, &m_PropertyGroup, &m_Disband, &m_Trait}, m_Attached);
}

void CTask::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CGoal::Destroy();
}

// Several jobs of this type can share a key, and the one ended is preferably one nobody works on.
// With 2, 0 and 1 workers the second goes; with 2, 1 and 1 none is idle, so the first live one
// goes.
void CTask::CancelFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    const CComponentSet* set = FindOwnerSet(owner);
    if (set == nullptr)
        return;
    const std::vector<uint32_t>& keys = set->GetKeys(ownerRow);
    const std::vector<CComponentSetEntry>& entries = set->GetEntries(ownerRow);
    uint16_t any = kNoInstanceId;
    uint16_t idle = kNoInstanceId;
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const CComponentSetEntry& entry = entries[static_cast<size_t>(at - keys.begin())];
        if (entry.typeId != GetEntityTypeId() || entry.id == kNoInstanceId || !IsInstanceLive(entry.id))
            continue;
        if (any == kNoInstanceId)
            any = entry.id;
        if (GetWorkerCount(entry.id) == 0)
        {
            idle = entry.id;
            break;
        }
    }
    // The destruction waits until the walk is over, because it changes the lists that keys and
    // entries refer to.
    const uint16_t victim = idle != kNoInstanceId ? idle : any;
    if (victim != kNoInstanceId)
        DestroyInstance(victim, nullptr, nullptr);
}

// One worker fills the job: with a count of 0 there is room, from 1 on there is none.
bool CTask::HasFreePlace(uint16_t id)
{
    return GetWorkerCount(id) == 0;
}

// The answer carries the entity's type index even when no job was found or made. Callers must
// therefore test the instance part for kNoInstanceId and not compare the whole handle with
// kNoInstanceHandle.
uint32_t CTask::GetOrCreateFor(CEntity& entity, CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    auto* goal = dynamic_cast<CGoal*>(&entity);
    const uint16_t id = goal != nullptr ? goal->GetOrCreateFor(owner, ownerRow, key) : kNoInstanceId;
    return MakeInstanceHandle(entity.GetEntityTypeId(), id);
}

void CTask::DestroyTasksOf(CEntity& entity, CEntity& owner, uint16_t ownerRow)
{
    if (auto* goal = dynamic_cast<CGoal*>(&entity))
        goal->DestroyTasksOf(owner, ownerRow);
}

// ---- Task traits ----------------------------------------------------------------------------------

void CTask::LookUpTraits()
{
    // Once per game: data without these traits must not cost a definition search every frame.
    if (m_TraitsLookedUp)
        return;
    const CName category(u"Trait");
    // A trait the data does not define leaves an empty handle, which the getters below turn into
    // null.
    auto handleOf = [&](const char16_t* name) {
        CEntityTrait* trait = FindTrait(CName(name), category);
        return trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    };
    m_ToolAvailable = handleOf(u"ToolAvailable");
    m_ResourceAvailable = handleOf(u"ResourceAvailable");
    m_ResourceLack = handleOf(u"ResourceLack");
    m_ToolLack = handleOf(u"ToolLack");
    m_RequirementLack = handleOf(u"RequirementLack");
    m_Fail = handleOf(u"Fail");
    // Set even when traits were missing. OnEvent clears it at the create and loaded messages, so
    // the next getter call searches again in the new data.
    m_TraitsLookedUp = true;
}

// Resolved from the handle at each call, so the answer is null while the data lacks the trait or
// once its entity is gone. The same holds for the other trait getters.
CEntityTrait* CTask::ToolAvailableTrait()
{
    LookUpTraits();
    return m_ToolAvailable.As<CEntityTrait>();
}

CEntityTrait* CTask::ResourceAvailableTrait()
{
    LookUpTraits();
    return m_ResourceAvailable.As<CEntityTrait>();
}

CEntityTrait* CTask::ResourceLackTrait()
{
    LookUpTraits();
    return m_ResourceLack.As<CEntityTrait>();
}

CEntityTrait* CTask::ToolLackTrait()
{
    LookUpTraits();
    return m_ToolLack.As<CEntityTrait>();
}

CEntityTrait* CTask::RequirementLackTrait()
{
    LookUpTraits();
    return m_RequirementLack.As<CEntityTrait>();
}

CEntityTrait* CTask::FailTrait()
{
    LookUpTraits();
    return m_Fail.As<CEntityTrait>();
}

// CheckWorkerTool sets and removes the tool lack under this key, so both calls mean the same
// entry.
uint32_t CTask::GetTaskEntityKey() const
{
    return WholeEntityKey(*this);
}

// Tells whether the worker could do the job as far as tools go: none is needed, one can be
// reached, or the worker has one. As a side effect it raises or clears the job's ToolLack trait,
// so it is more than a query.
bool CTask::CheckWorkerTool(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    const uint32_t toolKind = GetToolKind();
    if (toolKind == 0)
        return true;
    // A full set takes nobody more: its jobs must not cry for tools nobody could use.
    bool full = false;
    // The set is full once the booked places reach its vacancy limit: 3 of 3 is full, and so is 0
    // of 0. Jobs owned by a faction skip this test and count as not full.
    const uint32_t owner = GetOwnerOf(id);
    if (CEntity* ownerEntity = ResolveInstanceEntity(owner);
        ownerEntity != nullptr && ownerEntity->GetKind() != kEntityKindFaction)
        if (auto* set = dynamic_cast<CComponentTaskSet*>(FindOwnerSet(*ownerEntity)))
            full = set->GetBooked(HandleInstanceId(owner)) >= set->GetVacancyLimit(HandleInstanceId(owner));
    CEntityTrait* toolAvailable = ToolAvailableTrait();
    // Reads the trait that UpdateToolAvailable keeps and does no search of its own, so the answer
    // can be some frames old.
    const bool available = toolAvailable != nullptr && HasTrait(this, id, toolAvailable);
    if (available || HasToolFeature(worker, workerRow, toolKind))
    {
        bool onThisJob = false;
        if (auto* actor = dynamic_cast<CComponentActor*>(worker.GetComponentOfKind(kComponentKindActor)))
            onThisJob = actor->GetCurrentGoal(workerRow) == GetInstanceHandle(id);
        // A worker that merely owns a tool does not clear the lack, since the job still waits for
        // somebody. It goes when the set is full, or when this worker is on the job and either no
        // place is left or a tool can be reached.
        if (full || (onThisJob && (!HasFreePlace(id) || available)))
            RemoveTrait(this, id, ToolLackTrait(), GetTaskEntityKey());
        return true;
    }
    // The lack is raised just where another worker could still join; a job with its place taken
    // keeps quiet.
    if (HasFreePlace(id) && !full)
        SetTraitValue(this, id, ToolLackTrait(), 1.0f, GetTaskEntityKey());
    return false;
}

// True when the job needs nothing, when the worker already carries exactly the needed resource, or
// when the trait kept by UpdateResourceAvailable says that stores hold it. A carried subtype does
// not match here, though the count over the stores accepts subtypes.
bool CTask::HasResourceAvailable(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CEntityResource* needed = GetNeededResource(id);
    if (needed == nullptr)
        return true;
    if (const auto* load = FindComponentAs<CComponentStock>(&worker, kComponentKindStorage))
        if (load->GetStoredResource(workerRow) == needed)
            return true;
    CEntityTrait* available = ResourceAvailableTrait();
    return available != nullptr && HasTrait(this, id, available);
}

// Counts by resource, subtypes included, when one is given, and toolKind is then ignored. With a
// null resource it counts things that have a component of kind toolKind.
float CTask::CountReachable(uint16_t id, CEntityResource* resource, uint32_t toolKind, float needed)
{
    // What the members carry does not count: a job needs goods that lie in stores.
    CResourceFilterArgument argument;
    if (resource != nullptr)
    {
        argument.type = resource;
        return CountAccessibleResource(*this, id, &IsResourceOrSubtypeFilter, argument, needed, false);
    }
    argument.kind = toolKind;
    return CountAccessibleResource(*this, id, &HasComponentOfKindFilter, argument, needed, false);
}

void CTask::UpdateToolAvailable(uint16_t id)
{
    CEntityTrait* trait = ToolAvailableTrait();
    const uint32_t kind = GetToolKind();
    if (trait == nullptr || kind == 0 || !IsInstanceLive(id))
        return;
    // One whole tool is enough; the trait is a yes or no and does not tell how many there are.
    if (CountReachable(id, nullptr, kind, 1.0f) >= 1.0f)
        ReplaceTraitValue(this, id, trait, 1.0f, kToolAvailableKey);
    else
        RemoveTrait(this, id, trait, kNoInstanceHandle);
}

void CTask::UpdateResourceAvailable(uint16_t id)
{
    if (!IsInstanceLive(id))
        return;
    if (ResourceAvailableTrait() == nullptr && ResourceLackTrait() == nullptr)
        return;
    const CHandle keep(GetHandle());
    CEntityResource* needed = GetNeededResource(id);
    constexpr float kEnough = 0.001f;
    // Any amount from 0.001 up counts as present. A job that needs nothing skips the search and
    // gets 0, so both traits are removed below.
    const float reachable = needed != nullptr ? CountReachable(id, needed, 0, kEnough) : 0.0f;
    // Checked again after the count, before any trait of the job is changed.
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return;
    // The traits are filed under the needed resource, so they also tell which one is meant.
    const uint32_t key = needed != nullptr ? WholeEntityKey(*needed) : kNoInstanceHandle;
    // On an idle job that flags lacks, 0.4 in reach sets the available trait and removes the lack,
    // while 0 does the reverse. With a worker on the job and 0 in reach, neither trait stays.
    if (CEntityTrait* available = ResourceAvailableTrait())
    {
        if (needed != nullptr && reachable >= kEnough)
            ReplaceTraitValue(this, id, available, 1.0f, key);
        else
            RemoveTrait(this, id, available, kNoInstanceHandle);
    }
    if (CEntityTrait* lack = ResourceLackTrait())
    {
        // A worker on the job fetches what it needs: the lack shows only on idle jobs.
        if (GetWorkerCount(id) == 0 && FlagsResourceLack(id) && needed != nullptr && reachable < kEnough)
            ReplaceTraitValue(this, id, lack, 1.0f, key);
        else
            RemoveTrait(this, id, lack, kNoInstanceHandle);
    }
}

void CTask::RefreshTaskTraits(uint16_t id)
{
    const CHandle keep(GetHandle());
    if (GetToolKind() != 0)
        UpdateToolAvailable(id);
    // The tool update may have ended the job or this entity, so both are checked before the
    // resource is asked for.
    if (keep.IsAlive() && IsInstanceLive(id) && GetNeededResource(id) != nullptr)
        UpdateResourceAvailable(id);
}

// Asks about the class as a whole by passing kNoInstanceId, so GetNeededResource has to cope with
// an id that names no instance. A class without a tool that answers null to it gets no trait
// refresh at all.
bool CTask::KeepsTaskTraits()
{
    return GetToolKind() != 0 || GetNeededResource(kNoInstanceId) != nullptr;
}

// ---- Task events and messages ---------------------------------------------------------------------

void CTask::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // Cleared before the base class handles the event, so that a trait asked for meanwhile is
    // already looked up afresh.
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        m_TraitsLookedUp = false;
    CGoal::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || !KeepsTaskTraits())
        return;
    if (code == kGameMessageLoaded)
    {
        // A copy: a refresh may end jobs.
        const std::vector<uint16_t> live = GetUsedIds();
        for (const uint16_t id : live)
        {
            if (!keep.IsAlive())
                return;
            if (IsInstanceLive(id))
                RefreshTaskTraits(id);
        }
    }
    else if (code == kGameMessageFrame)
    {
        const std::vector<uint16_t>& live = GetUsedIds();
        // Spreads the cost of the searches over the frames: with 10 live jobs, frame 1007
        // refreshes index 7, and each job has its turn every 10 frames while the list stays the
        // same. The empty check also guards the modulo against 0. No copy is needed, as the list
        // is not read again after the refresh.
        if (!live.empty())
            RefreshTaskTraits(live[GetFrameCount() % live.size()]);
    }
}

bool CTask::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageTakeOver:
    {
        const CHandle keep(GetHandle());
        // Brings the traits up to date at once, without waiting for the job's turn in the frame
        // walk.
        if (KeepsTaskTraits())
            RefreshTaskTraits(id);
        if (!keep.IsAlive())
            return false;
        break;
    }
    case kInstanceMessageDisband:
        // The instance is gone after this, so the message ends here and is not passed on to the
        // base class.
        if (IsInstanceLive(id))
            DestroyInstance(id, nullptr, nullptr);
        return false;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (BindsTargetPanel() && id != kNoInstanceId)
        {
            const uint32_t target = GetTarget(id);
            CNode* child = target != kNoInstanceHandle ? FindTaskTargetChild(second) : nullptr;
            if (CEntity* entity = child != nullptr ? ResolveInstanceEntity(target) : nullptr)
            {
                // The panel shows what GetOwnerHandle names for the target, which need not be the
                // target itself.
                const uint32_t shown = entity->GetOwnerHandle(HandleInstanceId(target));
                CEntity* shownEntity = ResolveInstanceEntity(shown);
                CEntity::ShowInPanel(shownEntity, HandleInstanceId(shown), child->GetHandle(), CHandle());
            }
        }
        // A panel of a real job is filled: the components keep out of it.
        if (code == kInstanceMessageFillPanel && id != kNoInstanceId)
            return true;
        break;
    case kInstanceMessagePanelUnbound:
        // Undoes the binding made when the panel was filled. The child is found through the panel
        // alone, so this works even when the job or its target no longer exists.
        if (BindsTargetPanel())
            if (CNode* child = FindTaskTargetChild(second))
                UnbindPanelNode(child->GetHandle());
        break;
    default:
        break;
    }
    return CGoal::OnInstanceMessage(id, code, argument, second);
}

void CTask::GetDebugText(uint16_t id, std::u16string& text)
{
    text += GetNameText();
    text += u" ";
    std::u16string line;
    // Workers now, then the limit: a job with 1 worker and room for 3 adds "1/3 ".
    FormatString(line, 64, u"%u/%u ", GetWorkerCount(id), static_cast<uint32_t>(GetWorkerLimit(id)));
    text += line;
}

// ---- Keyed tasks ----------------------------------------------------------------------------------

CTaskKeyed::CTaskKeyed(const char16_t* name, uint32_t defaultCountLimit) : CTask(name, defaultCountLimit) {}

CTaskKeyed::~CTaskKeyed() = default;

// An id outside the array has no target. UnregisterFromOwner uses this answer as the key, so it
// must match what CreateFor registered.
uint32_t CTaskKeyed::GetTarget(uint16_t id)
{
    return id < m_Target.size() ? m_Target[id] : kNoInstanceHandle;
}

void CTaskKeyed::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    const bool readsRecord = code == kGameMessageRead && ReadsOwnRecord();
    // The base class writes and reads its owners and states in this call, so the targets follow
    // them in the stream both ways.
    CTask::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Target.assign(limit, kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Target.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVector32(*writer, m_Target);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && readsRecord)
        {
            m_Target.assign(limit, kNoInstanceHandle);
            // Damaged targets are all dropped, not kept in part, and the failure is reported to
            // the loading of the save.
            if (!ReadU32Vector(*reader, m_Target, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved targets are damaged", GetPathText().c_str());
                m_Target.assign(limit, kNoInstanceHandle);
                ReportSavedGameReadFailure();
            }
            m_Target.resize(limit, kNoInstanceHandle);
        }
        break;
    default:
        break;
    }
}

// Grows the array to the limit when a job is made before the create message has sized it. An id at
// or above the limit that does not fit the array is ignored.
void CTaskKeyed::SetTarget(uint16_t id, uint32_t key)
{
    if (id >= m_Target.size() && id < GetCountLimit())
        m_Target.resize(GetCountLimit(), kNoInstanceHandle);
    if (id < m_Target.size())
        m_Target[id] = key;
}

void CTaskKeyed::GetDebugText(uint16_t id, std::u16string& text)
{
    CTask::GetDebugText(id, text);
    const uint32_t target = GetTarget(id);
    if (target == kNoInstanceHandle)
        return;
    // A target that no longer resolves adds nothing to the text.
    if (CEntityBase* entity = ResolveEntityHandle(target))
        text += entity->GetDefinitionName();
}
