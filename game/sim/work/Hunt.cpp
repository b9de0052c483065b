/*
 * Runs the hunt from two sides: the group decides whether hunt jobs may exist, and the job entity
 * scores workers, starts the behaviour and reacts to the animal's death. Update clears or
 * distributes the jobs by activity, knowledge and daylight. The species lists link the panel to
 * the jobs: a switch changes the sorted list, which drops the jobs and updates the group, and
 * IsTargetUsable then filters animals against it. Calls that may destroy the entity are followed
 * by a handle check before members are used again.
 */
#include "game/sim/work/Hunt.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Hunt.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/ServiceHunt.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/work/InstanceRecords.h"
#include "game/sim/work/TaskStrip.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace
{
/// The Size of a new hunters' group.
constexpr F32X2 kHuntNewSize = {0.0f, 1.0f};

/// The whole-entity key of a kind; -1 for none.
uint32_t HuntWholeKey(const CEntityBase* entity)
{
    // The type id goes in the high half and 0xFFFF, standing for no single row, in the low half.
    // Type 5 gives 0x0005FFFF; a null entity gives 0xFFFFFFFF.
    const uint32_t type = entity != nullptr ? entity->GetEntityTypeId() : 0xFFFFu;
    return (type & 0xFFFFu) << 16 | 0xFFFFu;
}

/// The species of an animal handle: its entity's whole-entity key.
uint32_t HuntSpeciesOf(uint32_t handle)
{
    // Dropping the row makes all animals of a type compare equal, in the same form as
    // HuntWholeKey, so the result can be looked up in the chosen species.
    return (HandleTypeId(handle) & 0xFFFFu) << 16 | 0xFFFFu;
}

// Looks a trait up by name once and keeps it by handle. A handle that no longer resolves leads to
// a new search, and a failed search stores an empty handle, so the next call tries again.
CEntityTrait* HuntTrait(CHandle& kept, const char16_t* name)
{
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

CEntityTrait* HuntRequirementLack()
{
    // The handle is static, so all groups share one lookup; this relies on the main thread being
    // the sole caller.
    static CHandle kept;
    return HuntTrait(kept, u"RequirementLack");
}

CEntityTrait* HuntSpeciesLow()
{
    static CHandle kept;
    return HuntTrait(kept, u"SpeciesLow");
}

} // namespace

CEntityTrait* FindHuntingKnowledge()
{
    // Kept as in HuntTrait, but searched among the knowledges: a missing or destroyed entity is
    // looked for again on the next call.
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindKnowledge(u"Hunting");
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

// ---- Job --------------------------------------------------------------------------------------------

float CEntityTaskHunt::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // A weapon that reaches nowhere is no weapon: the worker would stalk and throw for ever.
    auto* tools = dynamic_cast<CComponentTool*>(worker.GetComponentOfKind(kComponentKindTool));
    CEntityResource* held = tools != nullptr ? tools->GetStoredResource(workerRow) : nullptr;
    // The range is tested just for a held hunting tool. Empty hands or another tool go on to the
    // base score, which decides about them.
    if (held != nullptr && held->GetComponentOfKind(kComponentKindToolHunt) != nullptr)
    {
        float nearRange = 0.0f;
        float farRange = 0.0f;
        if (!GetHeldHuntRange(worker, workerRow, nearRange, farRange))
            return 0.0f;
    }
    return CTaskTarget::ScoreWorker(id, worker, workerRow);
}

float CEntityTaskHunt::GetJobValue(uint16_t, CEntity& worker, uint16_t workerRow)
{
    CEntityTrait* hunting = FindHuntingKnowledge();
    return hunting != nullptr ? GetTraitValue(&worker, workerRow, hunting) : 0.0f;
}

uint8_t CEntityTaskHunt::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* hunt = FindBehaviorEntity<CEntityBehaviorHunt>();
    // The row is checked before GetTarget, so a job that has ended is answered as not possible
    // instead of starting a hunt on an old target.
    if (hunt == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(hunt->Start(worker, workerRow, GetTarget(id)));
}

bool CEntityTaskHunt::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    // An owner that is not a hunters' group has no species choice, so the filter is skipped and
    // the base rule alone decides.
    if (auto* group = dynamic_cast<CEntityWorkHunt*>(&owner))
        if (!group->IsSpeciesChosen(ownerRow, HuntSpeciesOf(target)))
            return false;
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

void CEntityTaskHunt::UpdateSpeciesLow(uint16_t id)
{
    CEntityTrait* low = HuntSpeciesLow();
    if (low == nullptr || !IsInstanceLive(id))
        return;
    const uint32_t target = GetTarget(id);
    CEntity* species = ResolveInstanceEntity(target);
    if (species == nullptr)
        return;
    // The mark is stored under the species key, and setting and removing must use the same key or
    // an old mark would stay.
    const uint32_t key = HuntWholeKey(species);
    const uint32_t left = species->GetInstanceCount();
    // With the limit at 3, counts 1 to 3 set the mark, while 4 removes it. Zero removes it too,
    // since no animal is left to spare.
    if (left >= 1 && left <= kHuntSpeciesLowCount)
        SetTraitValue(this, id, low, 1.0f, key);
    else
        RemoveTrait(this, id, low, key);
}

void CEntityTaskHunt::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CTaskTarget::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || code != kGameMessageFrame)
        return;
    const std::vector<uint16_t>& live = GetUsedIds();
    // One job a frame spreads the cost. With 5 live jobs, frame 12 takes index 12 % 5 = 2 and
    // frame 13 index 3, so a steady list is covered in 5 frames. The empty check also guards the
    // modulo against zero.
    if (!live.empty())
        UpdateSpeciesLow(live[GetFrameCount() % live.size()]);
}

bool CEntityTaskHunt::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The argument is the handle of the destroyed instance and the second word its successor.
    // Messages about anything but this row's own animal go straight to the base.
    if (code == kInstanceMessageWatchedDestroyed && argument != kNoInstanceHandle && IsInstanceLive(id) &&
        GetTarget(id) == argument)
    {
        const CHandle keep(GetHandle());
        // This comes before the base handling, while the row still gives its target and owner. A
        // false result ends the message here, without another use of this entity.
        if (!LeaveCarcassForStrip(keep, GetOwnerOf(id), static_cast<uint32_t>(second)))
            return false;
    }
    return CTaskTarget::OnInstanceMessage(id, code, argument, second);
}

// ---- Hunters' group ---------------------------------------------------------------------------------

const std::vector<CTask*>& CEntityWorkHunt::GetTaskEntities()
{
    return KeptTaskTypes<CEntityTaskHunt>(m_TaskTypes);
}

const std::vector<uint32_t>& CEntityWorkHunt::GetTargetList(uint16_t row)
{
    // A row's list may be empty, which stands for no choice and thus every species; a row outside
    // the lists gets the base group's answer.
    if (row < m_Species.size())
        return m_Species[row];
    return CWorkLocal::GetTargetList(row);
}

bool CEntityWorkHunt::IsSpeciesChosen(uint16_t id, uint32_t species) const
{
    if (id >= m_Species.size() || m_Species[id].empty())
        return true;
    // The binary search needs an ascending list, which ChooseSpecies and the read event both
    // maintain.
    return std::binary_search(m_Species[id].begin(), m_Species[id].end(), species);
}

void CEntityWorkHunt::ClearHuntTasks(uint16_t row)
{
    // A copy: the clearing may ask for the list again.
    const std::vector<CTask*> types = GetTaskEntities();
    ClearProductionTasks(*this, row, &types, kNoInstanceHandle);
}

// Checks run from the cheapest refusal to the real work: a dead row, an idle group, missing
// knowledge, darkness. Except for the dead row, each refusal clears the jobs first, so none
// outlive the condition that allowed them.
bool CEntityWorkHunt::Update(uint16_t row)
{
    if (!IsInstanceLive(row))
        return false;
    if (!IsActive(row))
    {
        ClearHuntTasks(row);
        return false;
    }
    CEntityTrait* hunting = FindHuntingKnowledge();
    if (PlayerFactionKnows(hunting))
    {
        // The lack mark goes before the daylight test, so a group waiting for morning does not
        // show a missing requirement.
        if (CEntityTrait* lack = HuntRequirementLack())
            RemoveTrait(this, row, lack, kNoInstanceHandle);
        if (!HasLocalDaylight(kHuntDaylightThreshold))
        {
            ClearHuntTasks(row);
            return false;
        }
        // An empty list is passed as explicit targets; the player's choice is applied through
        // GetTargetList and IsTargetUsable instead.
        static const std::vector<uint32_t> kNoTargets;
        const std::vector<CTask*> types = GetTaskEntities();
        if (!types.empty())
            DistributeTasks(*this, row, types, false, kNoTargets);
        return true;
    }
    // The mark is keyed by the knowledge, so it tells what is missing. If the knowledge entity
    // itself was not found, the key is 0xFFFFFFFF.
    if (CEntityTrait* lack = HuntRequirementLack())
        ReplaceTraitValue(this, row, lack, 1.0f, HuntWholeKey(hunting));
    ClearHuntTasks(row);
    return false;
}

void CEntityWorkHunt::SetSize(uint16_t id, F32X2 size)
{
    if (id < m_Sizes.size() && std::isfinite(size.x) && std::isfinite(size.y))
        m_Sizes[id] = size;
}

bool CEntityWorkHunt::ChooseSpecies(uint16_t id, uint32_t species, bool chosen)
{
    if (id >= m_Species.size() || !IsInstanceLive(id) || species == kNoInstanceHandle)
        return false;
    std::vector<uint32_t>& list = m_Species[id];
    // The lower bound serves both as the membership test and as the place that keeps the order:
    // adding 0x0005FFFF to 0x0003FFFF and 0x0007FFFF inserts it between them.
    const auto at = std::lower_bound(list.begin(), list.end(), species);
    const bool present = at != list.end() && *at == species;
    // A switch that repeats the current state stops here, so the running jobs are not dropped for
    // nothing.
    if (present == chosen)
        return false;
    // Taking out the last species empties the list, which IsSpeciesChosen reads as every species
    // being allowed.
    if (chosen)
        list.insert(at, species);
    else
        list.erase(at);
    // The jobs of species no longer wanted go at once; the update lists the new choice's.
    const CHandle keep(GetHandle());
    ClearHuntTasks(id);
    // Clearing jobs may end the group itself, so the handle is checked before the update uses its
    // members.
    if (keep.IsAlive())
        Update(id);
    // True reports that the list changed, whatever the update answered.
    return true;
}

std::vector<uint32_t> CEntityWorkHunt::CollectHuntableSpecies()
{
    std::vector<uint32_t> list;
    for (CEntityBase* base : GetEntityTypeTable())
    {
        // The cast turns empty table slots and entries of other classes into null, and the next
        // test skips them.
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kEntityKindAnimal ||
            entity->GetComponentOfKind(kComponentKindServiceHunt) == nullptr)
            continue;
        const uint32_t handle = HuntWholeKey(entity);
        // Inserting at the lower bound keeps the result ascending and lets the following check
        // drop a key that is already there.
        const auto at = std::lower_bound(list.begin(), list.end(), handle);
        if (at == list.end() || *at != handle)
            list.insert(at, handle);
    }
    return list;
}

void CEntityWorkHunt::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CWorkLocal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // The sizes come before the species in both writing and reading, and this order must match or
    // the stream is misread. A size that is not finite is mended to that of a new group.
    OnInstanceRecordsEvent(*this, code, payload, m_Sizes, F32X2{0.0f, 0.0f},
                           u"the saved hunting sizes are damaged; every group starts afresh", [](F32X2& size) {
                               if (!std::isfinite(size.x) || !std::isfinite(size.y))
                                   size = kHuntNewSize;
                           });
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        // Each row starts with an empty list, so a group without a choice hunts every species.
        m_Species.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Species.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // The number of lists goes first, because the reader needs it to know how many follow;
            // a failed write stops the rest.
            if (!WriteStreamU32(*writer, static_cast<uint32_t>(m_Species.size())))
                return;
            for (const std::vector<uint32_t>& list : m_Species)
                if (!WriteVector32(*writer, list))
                    return;
        }
        break;
    case kGameMessageRead:
        // Saves older than the count limit's version are not read for species, and the lists in
        // memory stay as they are.
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            std::vector<std::vector<uint32_t>> read;
            uint32_t count = 0;
            // Each list takes at least its own count: that bounds the lists by the bytes left.
            bool ok = ReadFormCount(*reader, count, limit, sizeof(uint32_t));
            for (uint32_t at = 0; ok && at < count; ++at)
            {
                std::vector<uint32_t> list;
                ok = ReadVector32(*reader, list, 0xFFFFu);
                // The saved order is not relied on, since the binary searches need sorted lists
                // without repeats: 7, 3, 7 becomes 3, 7.
                std::sort(list.begin(), list.end());
                list.erase(std::unique(list.begin(), list.end()), list.end());
                read.push_back(std::move(list));
            }
            if (!ok)
            {
                PrintLog(kLogWarning, u"%ls: the saved hunted species are damaged; every group hunts every species",
                         GetPathText().c_str());
                // One bad list discards all of them, including those read before it, so no group
                // keeps part of a damaged record.
                read.clear();
                ReportSavedGameReadFailure();
            }
            // Rows beyond the saved count get empty lists, and IsSpeciesChosen can then index
            // every row up to the limit.
            read.resize(limit);
            m_Species = std::move(read);
        }
        break;
    default:
        break;
    }
}

bool CEntityWorkHunt::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // A row can be used again after its instance is gone, so the earlier choice must not pass
        // to the new group.
        if (id < m_Species.size())
            m_Species[id].clear();
        SetSize(id, kHuntNewSize);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
        {
            const CHandle keep(GetHandle());
            FillSpeciesPanel(id, *panel);
            // Filling the panel may destroy this entity; false then ends the message before the
            // disband handling touches it.
            if (!keep.IsAlive())
                return false;
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            UnbindSpeciesPanel(*panel);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
        {
            const CHandle keep(GetHandle());
            OnPanelControl(id, *control);
            if (!keep.IsAlive())
                return false;
        }
        break;
    default:
        break;
    }
    // Messages handled above also come through here, so the group's own handling still sees them.
    return EndOnDisband(id, code, argument, second);
}

// ---- Panel ------------------------------------------------------------------------------------------

void CEntityWorkHunt::FillSpeciesPanel(uint16_t id, CNode& panel)
{
    // A panel without this branch is left alone; each level of the path is looked up by name, and
    // a missing one ends the fill.
    CNode* species = FindPanelPath(&panel, {u"Create", u"Hunt", u"Species"});
    if (species == nullptr)
        return;
    species->SetState(kStateEnabled);
    auto* pool = dynamic_cast<CGroupClone*>(FindPanelPath(species, {u"Pool"}));
    if (pool == nullptr)
        return;
    pool->SetState(kStateEnabled);
    const CHandle keepPool(pool->GetHandle());
    const CHandle set = GetPanelSet(&panel, false);
    // Items touched from here on stay; the others (a species gone since) are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    const std::vector<uint32_t> huntable = CollectHuntableSpecies();
    // The pool and the instance are tested again on each turn, because binding an item may end
    // either of them.
    for (size_t at = 0; at < huntable.size() && keepPool.IsAlive() && IsInstanceLive(id); ++at)
    {
        CEntity* type = ResolveInstanceEntity(huntable[at]);
        if (type == nullptr)
            continue;
        // The species key is the tag, so a refill asks for the same item for the same species.
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(huntable[at]));
        if (!item.IsAlive())
            continue;
        BindEntityPanel(*type, kNoInstanceId, pool, item, set, CHandle());
        CNode* node = item.As<CNode>();
        if (node == nullptr)
            continue;
        // The item remembers its species for the switch's answer.
        SetPanelHandle(*node, huntable[at]);
        CNode* entry = FindPanelPath(node, {u"Property", u"Item"});
        if (entry == nullptr)
            continue;
        entry->SetState(kStateEnabled);
        if (CNode* selected = FindPanelPath(entry, {u"Selected"}))
        {
            // Showing the choice must not come back as the player's change.
            selected->SetChangeCallback(nullptr, nullptr);
            // An empty list shows every switch off, although the group then hunts every species;
            // the switches show the explicit choice.
            SetUiBool(*selected, id < m_Species.size() && !m_Species[id].empty() &&
                                     std::binary_search(m_Species[id].begin(), m_Species[id].end(), huntable[at]));
            // The callback returns after the value is set, so later changes reach OnPanelControl
            // as the player's own.
            SetPanelCallback(*this, id, selected->GetHandle(), &PanelClickCallback);
        }
    }
    if (keepPool.IsAlive())
        UnbindPoolPanelsFrom(pool, stamp);
}

void CEntityWorkHunt::UnbindSpeciesPanel(CNode& panel)
{
    if (auto* pool = dynamic_cast<CGroupClone*>(FindPanelPath(&panel, {u"Create", u"Hunt", u"Species", u"Pool"})))
        UnbindPoolPanelsFrom(pool, 0);
}

void CEntityWorkHunt::OnPanelControl(uint16_t id, CNode& control)
{
    CNode* parent = control.GetParent();
    if (parent == nullptr)
        return;
    // The parent's name is compared too, since a control's own name may occur elsewhere in the
    // panel.
    if (control.GetNameText() == u"Size" && parent->GetNameText() == u"Hunt")
    {
        if (auto* value = dynamic_cast<CPropertyF32X2*>(GetPanelNodeValue(&control)))
            SetSize(id, value->Get());
        return;
    }
    if (control.GetNameText() != u"Selected" || parent->GetNameText() != u"Item")
        return;
    // The list entry (above its "Property" child) is bound to the species it offers.
    CNode* property = parent->GetParent();
    // The climb goes from "Selected" through "Item" and "Property" to the entry, where
    // FillSpeciesPanel stored the species handle. A break in the chain leaves no handle, and the
    // change is ignored.
    CNode* entry = property != nullptr ? property->GetParent() : nullptr;
    const uint32_t species = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
    if (species == kNoInstanceHandle)
        return;
    ChooseSpecies(id, species, GetUiBool(control));
}
