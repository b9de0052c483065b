/*
 * Keeps what creatures and groups know and tests it against what entities require. A knowledge
 * value lives in the trait entry of its carrier; beside it the component holds a sorted list of
 * known handles and a displayed value that follows slowly. The definition's entry methods keep
 * that list in step, announce what the player's people gain or lose access to, and carry a
 * member's change up to its faction, whose value is its best member's. Learning, first gifts and
 * membership messages change the values; requirements read them to decide availability, fill
 * panels, train creatures and mark what is lacking.
 */
#include "game/sim/faction/Knowledge.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/ChangeStamp.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/Panels.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{
// Shared by the occurrence property and both requirement properties.
constexpr uint32_t kKnowledgeFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The "UIGroup" option of definitions the player never sees.
constexpr uint32_t kKnowledgeUiGroupHidden = 1;
/// The learning chance of one call, the acquisition and rise rates.
constexpr float kLearnTryChance = 0.2f;
// Scales two draws in Learn: the one that enters a new knowledge and the one that lifts a value
// beyond the people's.
constexpr float kLearnRate = 0.035f;
// How far past the people's value one successful rise may reach, before the density at the place
// caps it.
constexpr float kLearnStepUp = 0.05f;
// Scales the step toward the people's value, which needs no further draw.
constexpr float kLearnCatchUpRate = 0.00375f;

/// The trait at "/Tarvion/Entity/FOLDER/List/NAME/Entity", null when missing.
CEntityTrait* FindListedTrait(const char16_t* folder, const char16_t* name)
{
    // Appending a null character pointer to a string is undefined, so the check comes before the
    // path is built.
    if (name == nullptr)
        return nullptr;
    const std::u16string text = std::u16string(u"/Tarvion/Entity/") + folder + u"/List/" + name + u"/Entity";
    CName path(text.c_str());
    return FindNode(GetRootNode().As<CNode>(), path, false).As<CEntityTrait>();
}

// Null for a null entity and for one without the component, so a lookup can be passed in
// unchecked.
CComponentKnowledge* KnowledgeOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentKnowledge*>(entity->GetComponentOfKind(kComponentKindKnowledge))
                             : nullptr;
}

// A null result also serves as the test for "not a group" when a take-over message is handled.
const CGroupMembers* GroupOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<const CGroupMembers*>(entity->GetComponentOfKind(kComponentKindGroup))
                             : nullptr;
}

// Falls back to 1, the neutral factor, so a carrier without the attribute neither gains nor loses
// in the products of Learn and GiveInitialKnowledge.
float EffectiveOr1(CEntityBase& entity, uint16_t id, uint32_t kind)
{
    auto* attribute = dynamic_cast<CComponentAttribute*>(entity.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(id) : 1.0f;
}

/// Whether the carrier is instance 0 of the player's faction: only its changes are announced.
bool IsPlayerPeople(CEntityBase& carrier, uint16_t id)
{
    // With no player faction the comparison is against null, which the address of a carrier cannot
    // equal, so the answer is no.
    return id == 0 && &carrier == static_cast<CEntityBase*>(FindPlayerFaction());
}

/// The faction the instance belongs to: its "Faction" link, else the faction found through its
/// memberships; -1 when none.
uint32_t FindFactionOf(CEntityBase& carrier, uint16_t id)
{
    // The link wins; the memberships are searched when there is no link component or its group is
    // not an instance handle.
    if (auto* link = dynamic_cast<CComponentGroupLink*>(carrier.GetComponentOfKind(kComponentKindFactionGroup)))
        if (const uint32_t faction = link->GetGroup(id); IsInstanceHandle(faction))
            return faction;
    if (auto* member = dynamic_cast<CComponentMember*>(carrier.GetComponentOfKind(kComponentKindMember)))
        return member->FindGroupOfKind(id, kEntityKindFaction);
    return kNoInstanceHandle;
}

/// The player's people's value of a definition; 0 without it.
float PlayerPeopleValue(CEntityTrait* definition)
{
    CEntityFaction* faction = FindPlayerFaction();
    // A faction entity can exist while its instance 0 is not live; its row is not read then and
    // the people count as knowing nothing.
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return 0.0f;
    return GetTraitValue(faction, 0, definition);
}

/// The `Entity:Knowledge` definitions, in entity order.
std::vector<CHandle> ListKnowledgeDefinitions()
{
    std::vector<CHandle> definitions;
    for (CEntityBase* entity : GetEntityListEntities())
        if (entity != nullptr && dynamic_cast<CEntityKnowledge*>(entity) != nullptr)
            definitions.push_back(entity->GetHandle());
    return definitions;
}

/// The knowledge at home at the instance's place with its densities, by definition handle so
/// that the order does not depend on where the nodes live in memory.
void CollectCandidates(CEntityBase& owner, uint16_t id, std::vector<CEntityKnowledge*>& found,
                       std::vector<float>& densities)
{
    // Cleared before the type check, so an owner that is no CEntity yields two empty lists instead
    // of the caller's old content.
    found.clear();
    densities.clear();
    auto* entity = dynamic_cast<CEntity*>(&owner);
    if (entity == nullptr)
        return;
    std::vector<CHandle> handles;
    std::vector<float> values;
    CollectDistributionsAtInstance(ListKnowledgeDefinitions(), entity->GetInstanceHandle(id), handles, values);
    // Pairs of trait handle and original index: sorting by handle keeps each density with its
    // knowledge. The order matters because GiveInitialKnowledge turns a random draw into a
    // position in this list, so the same draw has to land on the same knowledge.
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = 0; i < handles.size() && i < values.size(); ++i)
        if (auto* knowledge = handles[i].As<CEntityKnowledge>())
            order.emplace_back(knowledge->GetTraitHandle(), i);
    std::sort(order.begin(), order.end());
    for (const auto& [handle, i] : order)
    {
        // Not null here: an index enters the order only after its handle resolved to a knowledge.
        // The two outputs grow together and share their index.
        found.push_back(handles[i].As<CEntityKnowledge>());
        densities.push_back(values[i]);
    }
}

/// The start of a walk over n candidates from a draw: min(n - 1, trunc(r x (n - 1 + 0.9999))).
size_t WalkStart(size_t n, float r)
{
    // Also keeps n - 1 below from wrapping around for an empty list.
    if (n == 0)
        return 0;
    // With n = 4 the draw is multiplied by 3.9999: 0.25 gives 0.99 and starts at 0, 0.5 gives 1.99
    // and starts at 1, and a draw of 1 gives 3.9999 and starts at 3, so the candidates get nearly
    // equal shares.
    const float scaled = r * (float(n - 1) + 0.9999f);
    // Converting a NaN or a negative float below -1 to an unsigned type is undefined, hence the
    // test before the cast.
    const size_t start = std::isfinite(scaled) && scaled > 0.0f ? static_cast<size_t>(scaled) : 0;
    // The cap matters for long lists: with n = 10000 the sum 9999.9999 rounds to 10000 in float,
    // and a draw of 1 would otherwise start one past the end.
    return std::min(n - 1, start);
}

/// Whether the instance is an adult: its age at or above the first two stage thresholds.
bool IsAdult(CEntityBase& entity, uint16_t id)
{
    auto* age = dynamic_cast<CComponentAge*>(entity.GetComponentOfKind(kComponentKindAge));
    // Carriers without an age do not count as adults, so GiveFactionInitialKnowledge passes them
    // over.
    if (age == nullptr)
        return false;
    const F32X3 stages = age->AgeStageProperty().Get();
    const float value = age->GetAgeOf(id);
    // Comparing with both thresholds means the larger one decides, whichever of the two that is.
    return value >= stages.x && value >= stages.y;
}

/// The requirement component of an entity, null when none.
CComponentRequirement* RequirementOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentRequirement*>(entity->GetComponentOfKind(kComponentKindRequirement))
                             : nullptr;
}

// The snapshot and the announcement both filter with this, so the two sides can be compared. A
// true result also promises that RequirementOf is not null, which both of them dereference without
// a further check.
bool IsListedForAvailability(CEntityBase* entity)
{
    return entity != nullptr && entity->UiGroupProperty().GetIndex() != kKnowledgeUiGroupHidden &&
           RequirementOf(entity) != nullptr;
}

// A null node passes through as null, so lookups can be nested and tested once at the end.
CNode* RequirementPanelChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The node a "Path" child stands for, else the child itself.
CNode* RequirementFollowedChild(CNode* node, const char16_t* name)
{
    // A path that leads nowhere gives null; there is no falling back to the path node itself.
    CNode* child = RequirementPanelChild(node, name);
    if (auto* path = dynamic_cast<CPath*>(child))
        return path->ValueProperty().GetTargetNode().As<CNode>();
    return child;
}

/// The node a "Path" or "Reference" child stands for, else the child itself.
CNode* KnowledgeFollowedChild(CNode* node, const char16_t* name)
{
    CNode* child = RequirementPanelChild(node, name);
    if (auto* path = dynamic_cast<CPath*>(child))
        return path->ValueProperty().GetTargetNode().As<CNode>();
    // Unlike a path, a reference without a target falls through and the reference node itself is
    // returned.
    if (auto* reference = dynamic_cast<CReference*>(child))
        if (CNode* target = reference->GetReferencedTarget().As<CNode>())
            return target;
    return child;
}

// Writes the stored value directly instead of going through Set, so the dirty flag is cleared and
// the change is announced by hand. The notification goes out even when the value stays the same.
// Null and nodes of another type are ignored.
void SetRequirementPanelBool(CNode* node, bool value)
{
    if (auto* flag = dynamic_cast<CBool*>(node))
    {
        CPropertyBool& stored = flag->ValueProperty();
        stored.ClearFlags(PropertyFlagDirty);
        stored.GetStored() = value ? 1 : 0;
        stored.NotifyChanged();
    }
}

// Null and nodes of another type are ignored, so FillPanel can pass its lookups in unchecked.
void SetRequirementPanelF32(CNode* node, float value)
{
    if (auto* number = dynamic_cast<CF32*>(node))
        number->ValueProperty().Set(value);
}

/// A trait-family definition from a reference: the node itself, or its "Entity" child.
CEntityTrait* TraitOfNode(CNode* node)
{
    if (node == nullptr)
        return nullptr;
    if (auto* trait = dynamic_cast<CEntityTrait*>(node))
        return trait;
    return dynamic_cast<CEntityTrait*>(node->FindChild(CName(u"Entity")).As<CNode>());
}
} // namespace

CEntityTrait* FindKnowledge(const char16_t* name)
{
    return FindListedTrait(u"Knowledge", name);
}

CEntityTrait* FindCultureTrait(const char16_t* name)
{
    return FindListedTrait(u"Culture", name);
}

// An entry alone is not enough: Learn enters a new knowledge at 0, and that does not count as
// known until the value has risen.
bool PlayerFactionKnows(CEntityTrait* trait)
{
    return trait != nullptr && PlayerPeopleValue(trait) > 0.0f;
}

// Compares at five decimals, because values that went through float additions rarely match bit for
// bit. 0.5 and 0.500004 both round to 50000 and are equal; 0.500006 rounds to 50001 and differs.
// Two values on either side of such a rounding border differ however close they are.
bool KnowledgeValuesEqual(float a, float b)
{
    return std::round(double(a) * 100000.0) == std::round(double(b) * 100000.0);
}

// ---- Definitions --------------------------------------------------------------------------------

CEntityKnowledge::CEntityKnowledge(const char16_t* name)
    : CEntityTrait(name), m_Occurrence(u"Occurrence", 0.0f, 1.0f, 1.0f, kKnowledgeFlags)
{
    AddProperty(&m_Occurrence);
    ShowPercentProperty().SetIndex(kTraitShowPercent);
    ShowPercentProperty().ResetChangeStamp();
}

// The distribution and the property are members and die before the base destructor runs. Both are
// taken off the node here, so that the base does not meet pointers to destroyed members.
CEntityKnowledge::~CEntityKnowledge()
{
    DetachEmbeddedComponents(*this, m_Attached);
    RemovePropertiesDownTo(&m_Occurrence);
}

// Detaching first means that a second create does not attach the distribution twice. It is
// attached after the base create, and m_Attached carries the state from the attach call to the
// detach calls.
void CEntityKnowledge::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Distribution}, m_Attached);
}

// The distribution is part of this object, so it is taken off the node before the base tears the
// node down.
void CEntityKnowledge::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::Destroy();
}

// Availability is recorded before the entry exists and compared after, which is how a gained
// definition is noticed. The base's column serves only as the sign of success; the returned one is
// looked up again by handle and key, because the announcements in between run other code that may
// move the row. Returns -1 when the entry is not there at the end.
int32_t CEntityKnowledge::CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key)
{
    std::vector<uint32_t> available;
    SnapshotAvailableDefinitions(carrier, id, available);
    const int32_t column = CEntityTrait::CreateEntry(carrier, id, key);
    AnnounceAvailabilityChanges(carrier, id, available);
    if (column >= 0)
        if (CComponentKnowledge* knowledge = KnowledgeOf(&carrier))
            knowledge->InsertKnown(id, GetTraitHandle());
    CComponentTrait* traits = GetTraitComponent(&carrier);
    return traits != nullptr ? traits->FindExactEntry(id, GetTraitHandle(), key) : -1;
}

void CEntityKnowledge::DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column)
{
    std::vector<uint32_t> available;
    // Has to be taken while the entry still exists; afterwards the loss could not be told from
    // something that was never available.
    SnapshotAvailableDefinitions(carrier, id, available);
    CEntityTrait::DestroyEntry(carrier, id, column);
    AnnounceAvailabilityChanges(carrier, id, available);
    CComponentTrait* traits = GetTraitComponent(&carrier);
    // The known list lets go only when no entry of the knowledge is left under another key.
    if (traits != nullptr && traits->FindEntry(id, this, kNoInstanceHandle) < 0)
        if (CComponentKnowledge* knowledge = KnowledgeOf(&carrier))
            knowledge->EraseKnown(id, GetTraitHandle());
}

// Changes one entry and then carries the result to the carrier's faction. A member above the
// people's value raises it; a member that held the people's value and fell has it worked out again
// from the members. Returns the column of the entry after all this, or -1 when it was not found or
// is gone.
int32_t CEntityKnowledge::ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta)
{
    CComponentTrait* traits = GetTraitComponent(&carrier);
    const CTraitEntry* entry = traits != nullptr ? traits->EditEntry(id, column) : nullptr;
    if (entry == nullptr)
        return -1;
    // Value and key are copied because the entry pointer need not survive the base call, which may
    // change the row it points into.
    const float before = entry->value;
    const uint32_t key = entry->key;
    int32_t after = column;
    // A delta of 0 cannot change availability, so the two walks over all entities are spared, but
    // the base is still called.
    if (delta != 0.0f)
    {
        std::vector<uint32_t> available;
        SnapshotAvailableDefinitions(carrier, id, available);
        after = CEntityTrait::ApplyDelta(carrier, id, column, delta);
        AnnounceAvailabilityChanges(carrier, id, available);
    }
    else
        after = CEntityTrait::ApplyDelta(carrier, id, column, delta);
    // A faction's value is derived from its members, so there is nothing above it to raise. This
    // also ends the chain when the people's value is set below.
    if (carrier.GetKind() == kEntityKindFaction)
        return after;

    // The people's value is its best member's.
    const uint32_t factionHandle = FindFactionOf(carrier, id);
    CEntity* faction = IsInstanceHandle(factionHandle) ? ResolveLiveInstanceEntity(factionHandle) : nullptr;
    // Besides a missing faction this rules out a carrier that is found as its own faction, which
    // would otherwise raise itself.
    if (faction == nullptr || faction == static_cast<CEntity*>(static_cast<CEntityBase*>(&carrier)))
        return after;
    const uint16_t factionId = HandleInstanceId(factionHandle);
    const float now = traits->GetValue(id, this);
    const float people = GetTraitValue(faction, factionId, this);
    // With the people at 0.6: a member going from 0.5 to 0.7 lifts them to 0.7. One falling from
    // 0.6 to 0.4 may have been the best, so the members are gone through again. One falling from
    // 0.5 to 0.4 was not the best, and nothing is done.
    if (now > people)
        SetTraitValue(faction, factionId, this, now, kNoInstanceHandle);
    else if (now < people && KnowledgeValuesEqual(before, people))
        CComponentKnowledge::RecomputeGroupValue(*faction, factionId, this);
    // The people's change may have moved the carrier's row (a group carrying itself).
    return traits->FindExactEntry(id, GetTraitHandle(), key);
}

// Lists the definitions whose requirement the player's people meet now, as the first half of a
// comparison that AnnounceAvailabilityChanges completes. For another carrier the list stays empty
// and the walk over the entities is skipped.
void SnapshotAvailableDefinitions(CEntityBase& carrier, uint16_t id, std::vector<uint32_t>& available)
{
    available.clear();
    if (!IsPlayerPeople(carrier, id))
        return;
    const bool god = IsGodModeOn();
    for (CEntityBase* entity : GetEntityListEntities())
        if (IsListedForAvailability(entity) && RequirementOf(entity)->IsMetFor(&carrier, 0, god))
            available.push_back(MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId));
    // The announcement searches the list with a binary search, which needs ascending order.
    std::sort(available.begin(), available.end());
}

// Tests each listed definition again and posts a notification where the answer differs from the
// snapshot. The snapshot must come from the same carrier, taken just before the change; an empty
// one would report everything now available as gained. Returns the number of definitions that
// changed.
uint32_t AnnounceAvailabilityChanges(CEntityBase& carrier, uint16_t id, const std::vector<uint32_t>& available)
{
    if (!IsPlayerPeople(carrier, id))
        return 0;
    uint32_t changes = 0;
    // With god mode on, the requirement of the player's faction counts as met before and after, so
    // nothing is announced as long as the mode did not switch in between.
    const bool god = IsGodModeOn();
    for (CEntityBase* entity : GetEntityListEntities())
    {
        // Animals may stand in the snapshot but are neither announced nor counted.
        if (!IsListedForAvailability(entity) || entity->GetKind() == kEntityKindAnimal)
            continue;
        const bool was = std::binary_search(available.begin(), available.end(),
                                            MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId));
        const bool is = RequirementOf(entity)->IsMetFor(&carrier, 0, god);
        if (was == is)
            continue;
        // Counted before the cast below, so the result can exceed the number of notifications
        // posted.
        ++changes;
        auto* definition = dynamic_cast<CEntity*>(entity);
        if (definition == nullptr)
            continue;
        const CName name(is ? u"KnowledgeAcquired" : u"KnowledgeLost");
        if (auto* notification = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*definition, name)))
            notification->Post(*definition, kNoInstanceId, true);
    }
    return changes;
}

// ---- The knowledge component ---------------------------------------------------------------------

CComponentKnowledge::CComponentKnowledge() : CComponent(u"Knowledge", kComponentKindKnowledge) {}

CComponentKnowledge::~CComponentKnowledge() = default;

void CComponentKnowledge::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    // Looked up after the base call, which sets the owner that GetOwner returns. It may be null;
    // SmoothShownValues then does the lookup itself.
    m_Traits = GetTraitComponent(GetOwner());
}

// One row for each instance the owner may have. The two lists keep the same shape throughout:
// m_Shown[id][i] is the displayed value of m_Known[id][i]. Without an owner there are no rows, and
// the range checks on the id turn the other methods into no-ops.
void CComponentKnowledge::SizeLists()
{
    CEntity* owner = GetOwnerEntity();
    const size_t rows = owner != nullptr ? owner->GetCountLimit() : 0;
    m_Known.assign(rows, {});
    m_Shown.assign(rows, {});
}

void CComponentKnowledge::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        SizeLists();
        m_Sweep.Clear();
        break;
    case kGameMessageClear:
        // Swapping with an empty temporary gives the memory back, which clear() is not bound to
        // do.
        std::vector<std::vector<uint32_t>>().swap(m_Known);
        std::vector<std::vector<float>>().swap(m_Shown);
        m_Sweep.Clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (owner != nullptr)
                SetStreamFormOwner(owner->GetPathText());
            // ReadRecord fills the rows while it checks them, so a failure may leave some of them
            // loaded. Sizing the lists again empties them all.
            if (!ReadRecord(*reader))
            {
                SizeLists();
                m_Sweep.Clear();
            }
        }
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageDay:
        m_Sweep.OnHour(m_Visitor, 1440.0f);
        break;
    default:
        break;
    }
}

// The displayed values are stored as their bit patterns, so they come back exactly and use the
// same list form as the handles. The order of known list, displayed values and sweep has to match
// ReadRecord.
void CComponentKnowledge::WriteRecord(CStreamWriter& writer)
{
    std::vector<std::vector<uint32_t>> shown(m_Shown.size());
    for (size_t row = 0; row < m_Shown.size(); ++row)
        for (const float value : m_Shown[row])
        {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            shown[row].push_back(bits);
        }
    WriteVectorList32(writer, m_Known);
    WriteVectorList32(writer, shown);
    m_Sweep.Write(writer);
}

// Restores both lists and the sweep, and refuses a record whose lists do not fit together. It may
// return false with rows already filled; the caller then has to reset the component.
bool CComponentKnowledge::ReadRecord(CStreamReader& reader)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    // Makes as many rows as the limit handed to the list reader below, so m_Known[row] stays in
    // range and rows the record does not mention are empty.
    SizeLists();
    std::vector<std::vector<uint32_t>> known, shown;
    if (!ReadVectorList32(reader, known, limit) || !ReadVectorList32(reader, shown, limit))
        return false;
    if (known.size() != shown.size())
        return FailStreamForm(u"knowledge lists of different lengths");
    for (size_t row = 0; row < known.size(); ++row)
    {
        if (known[row].size() != shown[row].size())
            return FailStreamForm(u"knowledge entries of different counts");
        // The list is searched by halves: a row out of order or twice is a damaged one.
        for (size_t i = 1; i < known[row].size(); ++i)
            if (!(known[row][i - 1] < known[row][i]))
                return FailStreamForm(u"knowledge list out of order");
        m_Known[row] = known[row];
        m_Shown[row].resize(shown[row].size());
        for (size_t i = 0; i < shown[row].size(); ++i)
        {
            float value;
            std::memcpy(&value, &shown[row][i], 4);
            // A NaN kept here would not go away: the daily smoothing builds on the old displayed
            // value, and NaN plus a number stays NaN.
            m_Shown[row][i] = std::isfinite(value) ? value : 0.0f;
        }
    }
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(u"Knowledge");
    if (!m_Sweep.Read(reader, limit, path.c_str()))
        return false;
    if (owner != nullptr)
        m_Sweep.KeepLive(owner->GetUsedIds());
    return true;
}

// Returns true in every case. Beyond the panel messages it keeps a group's values in line with
// members who join or leave, and hands out first knowledge when an instance is taken over.
bool CComponentKnowledge::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return true;
    switch (code)
    {
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    case kInstanceMessagePanelUnbound:
    case kTraitMessageItem:
        if (CNode* panel = MessageNode(second))
            OnPanelMessage(id, code, argument, *panel);
        break;
    case kInstanceMessageMemberAdded:
        if (CEntity* member = ResolveLiveInstanceEntity(argument))
        {
            CComponentTrait* traits = GetTraitComponent(member);
            if (traits == nullptr)
                break;
            // Copied first: raising the group may change the member's row.
            const std::vector<CTraitEntry> entries = traits->GetRow(HandleInstanceId(argument));
            for (const CTraitEntry& entry : entries)
            {
                CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
                if (trait == nullptr || trait->GetKind() != kEntityKindKnowledge)
                    continue;
                // Joining can only raise the group: a member at 0.3 leaves a group at 0.5 alone,
                // and one at 0.7 brings it to 0.7.
                if (GetTraitValue(owner, id, trait) < entry.value)
                    SetTraitValue(owner, id, trait, entry.value, kNoInstanceHandle);
            }
        }
        break;
    case kInstanceMessageMemberRemoved:
        // Resolved without asking for a live instance, unlike on joining: a member can leave
        // because it is going away, and its row is still needed to see which values it may have
        // held up.
        if (CEntity* member = ResolveInstanceEntity(argument); member != nullptr && IsInstanceHandle(argument))
        {
            CComponentTrait* traits = GetTraitComponent(member);
            if (traits == nullptr)
                break;
            const std::vector<CTraitEntry> entries = traits->GetRow(HandleInstanceId(argument));
            for (const CTraitEntry& entry : entries)
            {
                CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
                if (trait == nullptr || trait->GetKind() != kEntityKindKnowledge)
                    continue;
                // Where the values differ, somebody else holds the group's maximum and the
                // departure changes nothing, so the members are not walked.
                if (KnowledgeValuesEqual(entry.value, GetTraitValue(owner, id, trait)))
                    RecomputeFromMembers(id, trait);
            }
        }
        break;
    case kInstanceMessageCreated:
        // An id can be used again, so what an earlier instance left in the row is cleared.
        if (id < m_Known.size())
        {
            m_Known[id].clear();
            m_Shown[id].clear();
        }
        break;
    case kInstanceMessageDestroyed:
        m_Sweep.OnInstanceDestroyed(id);
        break;
    case kInstanceMessageTakeOver:
        // First knowledge goes out in two cases: to a faction that has a member list, and to a
        // carrier without one when the message brings no handle. The rest keep their values and
        // only have the displayed ones brought level with them.
        if (owner->GetKind() == kEntityKindFaction && GroupOf(owner) != nullptr)
            GiveFactionInitialKnowledge(id);
        else if (GroupOf(owner) == nullptr && argument == kNoInstanceHandle)
            GiveInitialKnowledge(id);
        else
            CopyShownValues(id);
        break;
    default:
        break;
    }
    return true;
}

// Both steps may go through a path or a reference. Null when a step is missing or the end is no
// clone pool.
CGroupClone* CComponentKnowledge::FindPanelPool(CNode& panel) const
{
    return dynamic_cast<CGroupClone*>(KnowledgeFollowedChild(KnowledgeFollowedChild(&panel, u"Knowledge"), u"Pool"));
}

void CComponentKnowledge::OnPanelMessage(uint16_t id, uint32_t code, uint32_t argument, CNode& panel)
{
    CEntity* owner = GetOwnerEntity();
    // The summary tab of the player's people shows no knowledge list.
    if (owner == nullptr || (owner->GetKind() == kEntityKindFaction && panel.GetNameKey() == CName(u"TabResume")))
        return;
    CGroupClone* pool = FindPanelPool(panel);
    if (pool == nullptr)
        return;
    // Binding items runs panel code that may destroy the pool; the handle lets the loop and the
    // final clean-up notice that before the pointer is used again.
    const CHandle keepPool(pool->GetHandle());
    switch (code)
    {
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    {
        CComponentTrait* traits = GetTraitComponent(owner);
        pool->SetState(kStateEnabled);
        // Taken before the items are bound and passed on after the loop, so that items left over
        // from an earlier fill can be told from those bound now.
        const uint64_t stamp = NextChangeStamp();
        // A copy: binding an item may change what the instance knows.
        const std::vector<uint32_t> known = GetKnown(id);
        for (const uint32_t handle : known)
        {
            if (!keepPool.IsAlive())
                return;
            auto* trait = dynamic_cast<CEntityTrait*>(ResolveEntityHandle(handle));
            // Fetched again in each round, for the same reason the known list is copied. A
            // definition that no longer resolves or has no entry gives column -1, which
            // ShowPanelItem ignores.
            traits = GetTraitComponent(owner);
            const int32_t column = trait != nullptr && traits != nullptr ? traits->FindEntry(id, trait, kNoInstanceHandle) : -1;
            ShowPanelItem(id, column, *pool, panel);
        }
        if (keepPool.IsAlive())
            UnbindPoolPanelsFrom(pool, stamp);
        break;
    }
    case kInstanceMessagePanelUnbound:
        UnbindPoolPanelsFrom(pool, 0);
        break;
    case kTraitMessageItem:
        ShowPanelItem(id, static_cast<int32_t>(argument), *pool, panel);
        break;
    default:
        break;
    }
}

// Shows one row entry as a pool item, or releases its item when the value is too small to show. A
// column outside the row is ignored, which also covers the -1 for an entry that was not found.
void CComponentKnowledge::ShowPanelItem(uint16_t id, int32_t column, CGroupClone& pool, CNode& panel)
{
    CEntity* owner = GetOwnerEntity();
    CComponentTrait* traits = owner != nullptr ? GetTraitComponent(owner) : nullptr;
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return;
    // A copy, because binding the item below may change the row.
    const CTraitEntry entry = traits->GetRow(id)[static_cast<size_t>(column)];
    CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
    const CHandle& knowledgeType = FindNodeType(CName(u"Entity:Knowledge"));
    if (trait == nullptr || !knowledgeType.IsAlive() || !trait->IsKindOf(knowledgeType))
        return;
    // The item is named after the definition's folder.
    CNode* definition = trait->GetParent();
    if (definition == nullptr)
        return;
    const CName name = definition->GetNameKey();
    // A value equal to the threshold hides the item, and so does NaN, since the greater-than test
    // fails for both.
    if (!(entry.value > trait->GetUIThreshold()))
    {
        CNode* item = pool.FindChild(name).As<CNode>();
        if (item != nullptr && item->GetStateIndex() != kStateDisabled)
            UnbindEntityPanel(item->GetHandle());
        return;
    }
    pool.SetState(kStateEnabled);
    const CHandle item = pool.AcquireByName(name);
    CNode* node = item.As<CNode>();
    if (node == nullptr)
        return;
    node->SetSortKey(entry.value);
    // Recorded before the item is bound, with the instance, key and value it stands for.
    RecordTraitPanelItem(item, owner->GetInstanceHandle(id), entry.key, entry.value);
    // A migrant group is compared with what the player's people knows, anyone else with the
    // value the panel showed before.
    CComponentLocation* location = CComponentLocation::Of(owner);
    const uint32_t container = location != nullptr ? location->GetContainer(id) : kNoInstanceHandle;
    CEntity* containerEntity = IsInstanceHandle(container) ? ResolveInstanceEntity(container) : nullptr;
    const float previous = containerEntity != nullptr && containerEntity->GetKind() == kEntityKindMigrant
                               ? PlayerPeopleValue(trait)
                               : GetShownValue(id, trait);
    BindEntityPanel(*trait, kNoInstanceId, &pool, item, GetPanelSet(&panel, false), CHandle());
    // The binding may have destroyed the item; node would then point at nothing.
    if (!item.IsAlive())
        return;
    if (CNode* shown = KnowledgeFollowedChild(KnowledgeFollowedChild(node, u"Property"), u"ValuePrevious"))
    {
        shown->SetState(kStateEnabled);
        if (auto* number = dynamic_cast<CF32*>(shown))
            number->ValueProperty().Set(previous);
    }
}

// An id out of range gets a shared empty list. The reference points into the component, so a
// caller that may change what the instance knows has to copy the list first.
const std::vector<uint32_t>& CComponentKnowledge::GetKnown(uint16_t id) const
{
    static const std::vector<uint32_t> none;
    return id < m_Known.size() ? m_Known[id] : none;
}

const std::vector<float>& CComponentKnowledge::GetShown(uint16_t id) const
{
    static const std::vector<float> none;
    return id < m_Shown.size() ? m_Shown[id] : none;
}

// Searches the known list by halves and reads the displayed value at the same index. An unknown
// knowledge, a null one and an id out of range give 0.
float CComponentKnowledge::GetShownValue(uint16_t id, const CEntityTrait* knowledge) const
{
    if (knowledge == nullptr || id >= m_Known.size())
        return 0.0f;
    const std::vector<uint32_t>& known = m_Known[id];
    const auto at = std::lower_bound(known.begin(), known.end(), knowledge->GetTraitHandle());
    if (at == known.end() || *at != knowledge->GetTraitHandle())
        return 0.0f;
    return m_Shown[id][static_cast<size_t>(at - known.begin())];
}

// Keeps the list ascending and free of duplicates. Inserting 5 into {3, 8} gives index 1, the
// handles {3, 5, 8} and a displayed value of 0 between the two old ones; the daily smoothing then
// lets it climb from there.
void CComponentKnowledge::InsertKnown(uint16_t id, uint32_t handle)
{
    if (id >= m_Known.size())
        return;
    std::vector<uint32_t>& known = m_Known[id];
    const auto at = std::lower_bound(known.begin(), known.end(), handle);
    if (at != known.end() && *at == handle)
        return;
    // Worked out before the insertion, which invalidates the iterator.
    const auto index = at - known.begin();
    known.insert(at, handle);
    m_Shown[id].insert(m_Shown[id].begin() + index, 0.0f);
}

// Removes the handle and its displayed value together; a handle that is not listed is ignored. As
// on insertion, the index is taken while the iterator is still valid.
void CComponentKnowledge::EraseKnown(uint16_t id, uint32_t handle)
{
    if (id >= m_Known.size())
        return;
    std::vector<uint32_t>& known = m_Known[id];
    const auto at = std::lower_bound(known.begin(), known.end(), handle);
    if (at == known.end() || *at != handle)
        return;
    const auto index = at - known.begin();
    known.erase(at);
    m_Shown[id].erase(m_Shown[id].begin() + index);
}

// Brings the displayed values level with the real ones at once, so knowledge just handed out does
// not appear as a recent gain. A handle that no longer resolves shows 0.
void CComponentKnowledge::CopyShownValues(uint16_t id)
{
    if (id >= m_Known.size())
        return;
    for (size_t i = 0; i < m_Known[id].size(); ++i)
    {
        auto* trait = dynamic_cast<CEntityTrait*>(ResolveEntityHandle(m_Known[id][i]));
        m_Shown[id][i] = trait != nullptr ? GetTraitValue(GetOwner(), id, trait) : 0.0f;
    }
}

// Moves each displayed value a fixed fraction of the way to the real one, so the gap shrinks by
// the same factor at every call and a sudden change stays visible for a while.
void CComponentKnowledge::SmoothShownValues(uint16_t id)
{
    if (id >= m_Known.size())
        return;
    CEntityBase* owner = GetOwner();
    CComponentTrait* traits = m_Traits != nullptr ? m_Traits : GetTraitComponent(owner);
    if (traits == nullptr)
        return;
    const std::vector<uint32_t>& known = m_Known[id];
    std::vector<float>& shown = m_Shown[id];
    const std::vector<CTraitEntry>& row = traits->GetRow(id);
    // Both lists ascend by handle, the row with the newest entry of a handle first: one merge.
    size_t column = 0;
    // With known {3, 8} and a row holding 3 at 0.4, 3 at 0.2 and 8 at 0.1, handle 3 takes 0.4, the
    // second entry of 3 is stepped over, and 8 takes 0.1. A known handle without an entry sinks
    // toward 0.
    for (size_t i = 0; i < known.size(); ++i)
    {
        while (column < row.size() && row[column].trait < known[i])
            ++column;
        const float value = column < row.size() && row[column].trait == known[i] ? row[column].value : 0.0f;
        shown[i] += (value - shown[i]) * kKnowledgeShownDailyStep;
    }
    RefreshPanels(id);
}

// Sets the group to the highest value among its live members that carry a knowledge component.
// Members at 0.2, 0.6 and 0.4 give 0.6.
void CComponentKnowledge::RecomputeGroupValue(CEntityBase& group, uint16_t id, CEntityTrait* knowledge)
{
    if (knowledge == nullptr)
        return;
    const CGroupMembers* members = GroupOf(&group);
    float best = 0.0f;
    if (const std::vector<uint32_t>* list = members != nullptr ? members->GetMembers(id) : nullptr)
        for (const uint32_t member : *list)
        {
            CEntity* entity = ResolveLiveInstanceEntity(member);
            if (entity != nullptr && KnowledgeOf(entity) != nullptr)
                best = std::max(best, GetTraitValue(entity, HandleInstanceId(member), knowledge));
        }
    // When nobody holds more than 0 the trait is taken away instead of being kept at 0. A group
    // without a member list ends here as well.
    if (best > 0.0f)
        SetTraitValue(&group, id, knowledge, best, kNoInstanceHandle);
    else
        RemoveTrait(&group, id, knowledge, kNoInstanceHandle);
}

void CComponentKnowledge::RecomputeFromMembers(uint16_t group, CEntityTrait* knowledge)
{
    if (CEntityBase* owner = GetOwner())
        RecomputeGroupValue(*owner, group, knowledge);
}

// One try at learning. Most tries end at the first draw with the value unchanged. A knowledge not
// yet held has to win another draw and is then entered at 0. One held below the faction's value
// moves toward it without a further draw, unless noCatchUp is set; one level with it must win a
// draw to go beyond, limited by the density at the creature's place. Returns the value afterwards,
// so a failed try and a full value look alike to the caller.
float CComponentKnowledge::Learn(uint16_t id, CEntityTrait* knowledge, float amount, bool noCatchUp)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || knowledge == nullptr || !owner->IsInstanceLive(id))
        return 0.0f;
    if (!(DrawGameRandom() <= kLearnTryChance))
        return GetTraitValue(owner, id, knowledge);

    auto* age = dynamic_cast<CComponentAge*>(owner->GetComponentOfKind(kComponentKindAge));
    const float ageLevel = age != nullptr ? age->GetAgeLevel(id) : 0.0f;
    const float speed = static_cast<float>(GetGameSpeedSetting());
    // The common gain factor. Age level 0.4, amount 0.5, speed setting 1 and intelligence 1.2 give
    // 0.6 x 0.5 x 2 x 1.2 = 0.72. The floor of 0.01 leaves the oldest a trace of learning, and
    // adding 1 keeps a speed setting of 0 from stopping it.
    const float g = std::max(1.0f - ageLevel, 0.01f) * amount * (speed + 1.0f) *
                    EffectiveOr1(*owner, id, kComponentKindIntelligence);
    if (FindTraitIndex(owner, id, knowledge) < 0)
    {
        const float known = static_cast<float>(GetKnown(id).size());
        // Each knowledge already held makes the next one harder to find: with g = 0.72 the chance
        // is 0.72 x 0.035 / 5 = 0.005 for a creature that knows three, against 0.0126 for one that
        // knows none.
        if (!(DrawGameRandom() <= g * kLearnRate / (known + 2.0f)))
            return 0.0f;
        SetTraitValue(owner, id, knowledge, 0.0f, kNoInstanceHandle);
        // The entry is checked rather than assumed, since the steps below look up its column and
        // add to it.
        if (FindTraitIndex(owner, id, knowledge) < 0)
            return 0.0f;
    }
    const float t = GetTraitValue(owner, id, knowledge);
    if (t >= 1.0f)
        return t;
    // Without a live faction v stays at t, so the creature goes the way of those who are level
    // with their people.
    float v = t;
    if (auto* link = dynamic_cast<CComponentGroupLink*>(owner->GetComponentOfKind(kComponentKindFactionGroup)))
        if (const uint32_t faction = link->GetGroup(id); IsInstanceHandle(faction))
            if (CEntity* people = ResolveLiveInstanceEntity(faction))
                v = std::max(GetTraitValue(people, HandleInstanceId(faction), knowledge), 0.0f);
    // Gains slow down as the value grows: the bracket is 1.125 at t = 0, 0.375 at t = 0.5 and
    // close to 0.125 near 1, where it still does not vanish.
    const float g2 = ((1.0f - t) * (1.0f - t) + 0.125f) * g;
    if (t >= v)
    {
        // Stays 0 without a location or for a trait that is no CEntityKnowledge, and the value
        // then cannot rise beyond the people's.
        float b = 0.0f;
        auto* distribution = dynamic_cast<CEntityKnowledge*>(knowledge) != nullptr
                                 ? &static_cast<CEntityKnowledge*>(knowledge)->GetDistribution()
                                 : nullptr;
        if (CComponentLocation* location = CComponentLocation::Of(owner); location != nullptr && distribution != nullptr)
        {
            const F32X2 place = location->GetGeoPosition(id);
            b = distribution->GetDensityAtGeo(place.x, place.y);
        }
        // A value that has reached the local density is as high as this place allows.
        if (!(t < b))
            return t;
        const float w = EffectiveOr1(*owner, id, kComponentKindWill);
        // With t = v = 0.3, b = 0.7, g = 0.72 and will 1, g2 is 0.615 x 0.72 = 0.443 and the
        // chance 0.4 x 0.443 x 0.035 = 0.0062. Success brings the value to min(0.35, 0.7) = 0.35.
        if ((b - t) * g2 * w * kLearnRate > DrawGameRandom())
        {
            const float target = std::min(v + kLearnStepUp, b);
            if (CComponentTrait* traits = GetTraitComponent(owner))
                traits->AddToEntry(id, FindTraitIndex(owner, id, knowledge), target - t);
            if (auto* notification =
                    dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"KnowledgeIncreased"))))
                notification->Post(*owner, id, true);
        }
    }
    else if (!noCatchUp)
    {
        // A small certain step that cannot overshoot the people's value: with t = 0, g = 0.72 and
        // v = 0.5, g2 is 0.81 and the value goes to 0.00304.
        const float target = std::min(t + g2 * kLearnCatchUpRate, v);
        if (CComponentTrait* traits = GetTraitComponent(owner))
            traits->AddToEntry(id, FindTraitIndex(owner, id, knowledge), target - t);
    }
    return GetTraitValue(owner, id, knowledge);
}

// Gives a single creature its first knowledge out of what occurs at its place. Each candidate gets
// one draw, beginning at a random position so that low handles are not favoured, and each gift
// makes the following ones less likely. People inside the player's faction and strangers get their
// amounts by different rules.
void CComponentKnowledge::GiveInitialKnowledge(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    // A carrier without an age component is treated as being at the full age level.
    float o = 1.0f;
    if (auto* age = dynamic_cast<CComponentAge*>(owner->GetComponentOfKind(kComponentKindAge)))
    {
        o = age->GetAgeLevel(id);
        if (age->GetStage(id) < 2)
        {
            // A child learns only from three quarters of the way to the second threshold on.
            const F32X3 stages = age->AgeStageProperty().Get();
            const float span = stages.y - stages.x;
            // With thresholds 6 and 14, an age of 12 gives (6 - 12) / 8 = -0.75 and passes, while
            // an age of 10 gives -0.5 and ends here without any knowledge.
            const float before = std::max((stages.x - age->GetAgeOf(id)) / span, -1.0f);
            if (!(before <= -0.75f))
                return;
        }
    }
    CComponentLocation* location = CComponentLocation::Of(owner);
    const uint32_t container = location != nullptr ? location->GetContainer(id) : kNoInstanceHandle;
    CEntityFaction* faction = FindPlayerFaction();
    const uint32_t people = faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle;

    std::vector<CEntityKnowledge*> candidates;
    std::vector<float> densities;
    CollectCandidates(*owner, id, candidates, densities);
    if (!candidates.empty())
    {
        const float e = EffectiveOr1(*owner, id, kComponentKindIntelligence);
        // The divisor of the chance. It starts at 0.75 and grows with each knowledge given.
        float m = 0.75f;
        const size_t n = candidates.size();
        const size_t start = WalkStart(n, DrawGameRandom());
        for (size_t step = 0; step < n; ++step)
        {
            const size_t i = (start + step) % n;
            CEntityKnowledge* knowledge = candidates[i];
            const float d = densities[i];
            // With density 0.5 and occurrence 1 the first candidate has 1.5 x 0.5 / 0.75 = 1.
            // After one gift at intelligence 1 the divisor is 2 and the same candidate would have
            // 0.375.
            float p = (2.0f - d) * d * knowledge->GetOccurrence() / m;
            const float h = PlayerPeopleValue(knowledge);
            const bool ours = container == people && people != kNoInstanceHandle;
            // Strangers are three times as likely to bring something the player's people hardly
            // know.
            if (!ours && h < 0.05f)
                p *= 3.0f;
            if (!(p > DrawGameRandom()))
                continue;
            float l = (e * o + 0.25f) * d;
            const float r3 = DrawGameRandom();
            // For the player's own people: intelligence 1, age level 1 and density 0.8 give l =
            // 1.0, and a draw of 0.5 turns it into 1.0 x 0.6 x 0.5 = 0.3.
            if (ours)
                l = l * (r3 + 0.1f) * 0.5f;
            else
            {
                // A stranger stays close to what the player's people know: r3 below about one half
                // allows 0.05 above them, otherwise 0.10. With the people at 0.2 and r3 = 0.3 the
                // cap is 0.25, however high l comes out.
                const float cap = r3 * 1.9999f < 1.0f ? h + 0.05f : h + 0.10f;
                l = std::min(l * std::min(0.25f + 1.25f * DrawGameRandom(), 1.5f), cap);
            }
            // Amounts under 0.05 are dropped and leave m alone, so a failed gift does not lower
            // the chances of the next. What is given does not exceed the local density.
            if (l >= 0.05f)
            {
                SetTraitValue(owner, id, knowledge, std::min(l, d), kNoInstanceHandle);
                // Less intelligence makes the divisor grow faster: a gift adds 1.25 at
                // intelligence 1 and 1.5 at 0.5.
                m += (2.0f - e) * 0.5f + 0.75f;
            }
        }
    }
    CopyShownValues(id);
}

// Gives a faction its first knowledge through its members: each candidate that is dense enough and
// not yet held goes to one adult, the first live one from a random starting point. The people's
// own value then follows from that member's. With no adult to be found the candidate is given to
// nobody.
void CComponentKnowledge::GiveFactionInitialKnowledge(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    std::vector<CEntityKnowledge*> candidates;
    std::vector<float> densities;
    CollectCandidates(*owner, id, candidates, densities);
    const CGroupMembers* group = GroupOf(owner);
    const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(id) : nullptr;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const float d = densities[i];
        // The lower bound of 0.1 also keeps the range of the value below in order, since d / 2 is
        // then at least 0.05.
        if (!(d >= 0.1f) || FindTraitIndex(owner, id, candidates[i]) >= 0)
            continue;
        if (members == nullptr || members->empty())
            continue;
        // Copied: a member's gain raises the people, which may touch the list.
        const std::vector<uint32_t> list = *members;
        const size_t n = list.size();
        const size_t start = WalkStart(n, DrawGameRandom());
        for (size_t step = 0; step < n; ++step)
        {
            const uint32_t handle = list[(start + step) % n];
            CEntity* member = ResolveLiveInstanceEntity(handle);
            if (member == nullptr || !IsAdult(*member, HandleInstanceId(handle)))
                continue;
            // Between 0.05 and half the density: d = 0.5 gives 0.05 to 0.25, and d = 0.1 leaves
            // just 0.05.
            const float value = std::min(0.05f + DrawGameRandom() * (d / 2.0f - 0.05f), d / 2.0f);
            SetTraitValue(member, HandleInstanceId(handle), candidates[i], value, kNoInstanceHandle);
            if (CComponentKnowledge* knowledge = KnowledgeOf(member))
                knowledge->CopyShownValues(HandleInstanceId(handle));
            break;
        }
        // Asked for again because the member's gain may have replaced the list the old pointer led
        // to.
        members = group->GetMembers(id);
    }
    CopyShownValues(id);
}

// ---- Requirements ---------------------------------------------------------------------------------

CComponentRequirement::CComponentRequirement()
    : CComponent(u"Component:Requirement", kComponentKindRequirement),
      m_Requirement(u"Requirement", nullptr, 0, nullptr, kKnowledgeFlags, 0),
      m_RequirementPercent(u"RequirementPercent", kKnowledgeFlags)
{
}

// Both properties are members of this component but are joined to the owner, so they have to leave
// it before they are destroyed.
CComponentRequirement::~CComponentRequirement()
{
    LeaveOwnerWith(nullptr, {&m_Requirement, &m_RequirementPercent});
}

// The order matters: the properties leave while the old owner is still set, and join once the base
// has stored the new one.
void CComponentRequirement::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_Requirement, &m_RequirementPercent});
    CComponent::SetOwner(node);
    JoinOwnerWith({&m_Requirement, &m_RequirementPercent});
}

// Neither the instance nor the argument is used: requirements belong to the definition, and what
// the panel shows is measured against the player's people.
bool CComponentRequirement::OnInstanceMessage(uint16_t, uint32_t code, uint32_t, MessageWord second)
{
    CNode* panel = MessageNode(second);
    if (panel == nullptr)
        return true;
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        FillPanel(*panel);
    else if (code == kInstanceMessagePanelUnbound)
        UnbindPoolPanelsFrom(RequirementFollowedChild(RequirementPanelChild(panel, u"Requirement"), u"Pool"), 0);
    return true;
}

// Shows whether the requirement as a whole is met and one pool item for each pair, with the
// people's value beside the needed one. Nothing is touched when there are no pairs or the panel
// has no "Requirement" section.
void CComponentRequirement::FillPanel(CNode& panel)
{
    CNode* section = RequirementPanelChild(&panel, u"Requirement");
    if (section == nullptr || GetPairCount() == 0)
        return;
    CEntityFaction* faction = FindPlayerFaction();
    const bool god = IsGodModeOn();
    // A store's panel shows what its goods need, which is no task of the people.
    bool completed = false;
    const uint32_t bound = GetPanelHandle(panel);
    CEntity* shown = IsInstanceHandle(bound) ? ResolveInstanceEntity(bound) : nullptr;
    if (shown != nullptr && shown != GetOwnerEntity() && shown->GetComponentOfKind(kComponentKindStorage) != nullptr)
        completed = true;
    else
        completed = IsMetFor(faction, 0);
    SetRequirementPanelBool(RequirementPanelChild(section, u"Completed"), completed);

    auto* pool = dynamic_cast<CGroupClone*>(RequirementFollowedChild(section, u"Pool"));
    if (pool == nullptr)
        return;
    const CHandle keepPool(pool->GetHandle());
    pool->SetState(kStateEnabled);
    // As in the knowledge panel, the stamp separates the items bound in this fill from leftovers,
    // which are released at the end if the pool is still alive.
    const uint64_t stamp = NextChangeStamp();
    for (uint32_t i = 0; i < GetPairCount() && keepPool.IsAlive(); ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr)
            continue;
        const float threshold = GetThreshold(i);
        const float current = faction != nullptr && faction->IsInstanceLive(0) ? GetTraitValue(faction, 0, definition) : 0.0f;
        // Tagged with the pair's index, so a pair keeps its item from one fill to the next; an
        // index whose definition is missing gets none.
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(i));
        CNode* node = item.As<CNode>();
        if (node == nullptr)
            continue;
        node->SetSortKey(current);
        BindEntityPanel(*definition, kNoInstanceId, pool, item, CHandle(), CHandle());
        SetRequirementPanelF32(RequirementPanelChild(node, u"Main"), static_cast<float>(i));
        CNode* property = RequirementPanelChild(node, u"Property");
        SetRequirementPanelF32(RequirementPanelChild(property, u"Current"), current);
        SetRequirementPanelF32(RequirementPanelChild(property, u"Need"), threshold);
        SetRequirementPanelBool(RequirementPanelChild(property, u"Completed"), current >= threshold || god);
    }
    if (keepPool.IsAlive())
        UnbindPoolPanelsFrom(pool, stamp);
}

// Adds a pair at run time, kept apart from the two properties. The added handles and thresholds
// grow together and share their index. A trait already required is refused and keeps its old
// threshold; a threshold that is not finite becomes 0.
bool CComponentRequirement::AddRequired(CEntityTrait* trait, float threshold)
{
    if (trait == nullptr)
        return false;
    for (uint32_t i = 0; i < GetPairCount(); ++i)
        if (GetDefinition(i) == trait)
            return false;
    m_Added.push_back(trait->GetHandle());
    m_AddedThresholds.push_back(std::isfinite(threshold) ? threshold : 0.0f);
    return true;
}

// Pairs from the properties come first, as many as the shorter list has, and the added ones
// follow. Three links, two percentages and one added pair make 3: the link without a percentage is
// left out and index 2 is the added one. GetDefinition and GetThreshold split the index the same
// way and have to stay in step.
uint32_t CComponentRequirement::GetPairCount() const
{
    auto& self = const_cast<CComponentRequirement&>(*this);
    const size_t own = std::min(self.m_Requirement.GetLinks().size(), self.m_RequirementPercent.Get().size());
    return static_cast<uint32_t>(own + m_Added.size());
}

// Null for an index past the end, and also for a valid one whose link or handle leads to no trait,
// so callers test each result.
CEntityTrait* CComponentRequirement::GetDefinition(uint32_t i) const
{
    auto& self = const_cast<CComponentRequirement&>(*this);
    const size_t own = std::min(self.m_Requirement.GetLinks().size(), self.m_RequirementPercent.Get().size());
    if (i < own)
        return TraitOfNode(self.m_Requirement.GetLinks()[i].GetTargetNode().As<CNode>());
    return i - own < m_Added.size() ? m_Added[i - own].As<CEntityTrait>() : nullptr;
}

// An index past the end gives 0, which does not tell it from a real threshold of 0.
float CComponentRequirement::GetThreshold(uint32_t i) const
{
    auto& self = const_cast<CComponentRequirement&>(*this);
    const size_t own = std::min(self.m_Requirement.GetLinks().size(), self.m_RequirementPercent.Get().size());
    if (i < own)
        return self.m_RequirementPercent.Get()[i];
    return i - own < m_AddedThresholds.size() ? m_AddedThresholds[i - own] : 0.0f;
}

// Missing definitions are left out, so a position in this list need not be the index that
// GetThreshold expects.
std::vector<CEntityTrait*> CComponentRequirement::GetRequired() const
{
    std::vector<CEntityTrait*> traits;
    for (uint32_t i = 0; i < GetPairCount(); ++i)
        if (CEntityTrait* trait = GetDefinition(i))
            traits.push_back(trait);
    return traits;
}

// The entry has to exist: a threshold of 0 is not met by someone who lacks the trait altogether.
bool CComponentRequirement::Holds(CEntityBase* entity, uint16_t id, CEntityTrait* definition, float threshold)
{
    const int32_t column = FindTraitIndex(entity, id, definition);
    return column >= 0 && GetTraitValueAt(entity, id, column) >= threshold;
}

// Tests instance 0 of the entity together with extra definitions the caller wants counted as held.
// Pairs that are no culture must all hold; of the cultures one is enough. An empty requirement is
// met, and so is any under god mode, whatever the entity.
bool CComponentRequirement::IsMet(CEntityBase* entity, const std::vector<uint32_t>& extraDefinitions,
                                  const std::vector<float>& extraValues) const
{
    if (IsGodModeOn())
        return true;
    // The extra handles must be sorted ascending for the search by halves. A handle without a
    // value at its index does not hold, and an extra value is not added to the entity's own: one
    // of the two has to reach the threshold alone.
    const auto extraHolds = [&](CEntityTrait* definition, float threshold)
    {
        const uint32_t handle = definition->GetTraitHandle();
        const auto at = std::lower_bound(extraDefinitions.begin(), extraDefinitions.end(), handle);
        if (at == extraDefinitions.end() || *at != handle)
            return false;
        const size_t index = static_cast<size_t>(at - extraDefinitions.begin());
        return index < extraValues.size() && extraValues[index] >= threshold;
    };
    auto* live = dynamic_cast<CEntity*>(entity);
    // Without a live instance 0 the extras alone can fulfil the pairs.
    const bool hasInstance = live != nullptr && live->IsInstanceLive(0);
    bool cultures = false;
    bool cultureHeld = false;
    for (uint32_t i = 0; i < GetPairCount(); ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr)
            continue;
        const float threshold = GetThreshold(i);
        const bool held = (hasInstance && Holds(entity, 0, definition, threshold)) || extraHolds(definition, threshold);
        if (definition->GetKind() == kEntityKindCulture)
        {
            cultures = true;
            cultureHeld = cultureHeld || held;
        }
        else if (!held)
            return false;
    }
    // Two needed cultures and one knowledge are met by the knowledge with either culture; without
    // cultures the second half does not matter.
    return !cultures || cultureHeld;
}

// The same rule, all but one culture enough, applied to a single instance. A group holds a culture
// through its trait values. A single creature has one culture, compared by handle, so its
// threshold plays no part. The entity must not be null.
bool CComponentRequirement::IsMetForOwnTraits(CEntityBase* entity, uint16_t id) const
{
    const bool group = GroupOf(entity) != nullptr;
    auto* culture = dynamic_cast<CInstanceCultureSource*>(entity->GetComponentOfKind(kComponentKindCulture));
    bool cultures = false;
    bool cultureHeld = false;
    for (uint32_t i = 0; i < GetPairCount(); ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr)
            continue;
        const float threshold = GetThreshold(i);
        if (definition->GetKind() == kEntityKindCulture)
        {
            cultures = true;
            if (group)
                cultureHeld = cultureHeld || Holds(entity, id, definition, threshold);
            else
                cultureHeld = cultureHeld || (culture != nullptr && culture->GetCultureHandle(id) ==
                                                                        definition->GetTraitHandle());
        }
        else if (!Holds(entity, id, definition, threshold))
            return false;
    }
    return !cultures || cultureHeld;
}

// God mode helps the player's faction alone; other entities are measured by what they know.
bool CComponentRequirement::IsMetFor(CEntityBase* entity, uint16_t id) const
{
    const bool player = entity != nullptr && entity == static_cast<CEntityBase*>(FindPlayerFaction());
    return IsMetFor(entity, id, player && IsGodModeOn());
}

// A carrier with traits answers for itself. A group without them is asked member by member, and
// one live member has to meet the whole requirement: what two members know separately is not added
// up. Null and a group without members give false.
bool CComponentRequirement::IsMetFor(CEntityBase* entity, uint16_t id, bool godMode) const
{
    if (entity == nullptr)
        return false;
    if (godMode && entity == static_cast<CEntityBase*>(FindPlayerFaction()))
        return true;
    if (GetTraitComponent(entity) != nullptr)
        return IsMetForOwnTraits(entity, id);
    const CGroupMembers* group = GroupOf(entity);
    const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(id) : nullptr;
    if (members == nullptr)
        return false;
    for (const uint32_t member : *members)
        if (CEntity* memberEntity = ResolveLiveInstanceEntity(member);
            memberEntity != nullptr && IsMetFor(memberEntity, HandleInstanceId(member), godMode))
            return true;
    return false;
}

bool CComponentRequirement::IsAvailableToPlayer(CEntityBase* definition, const std::vector<uint32_t>& extraDefinitions,
                                                const std::vector<float>& extraValues)
{
    if (definition == nullptr)
        return false;
    CComponentRequirement* requirement = RequirementOf(definition);
    // A definition that already has instances stays available even if its requirement is no longer
    // met, and one without a requirement is available from the start.
    if (definition->GetInstanceCount() != 0 || requirement == nullptr)
        return true;
    return requirement->IsMet(FindPlayerFaction(), extraDefinitions, extraValues);
}

// Trains the required knowledge in pair order, with less for each further one. Amount 1, factor
// 0.5 and thresholds 0.2 and 0.4 give 1.2 x 1 = 1.2 and then 1.4 x 0.5 = 0.7. Cultures and missing
// definitions are skipped without using up a factor.
void CComponentRequirement::TrainKnowledge(CEntityBase* creature, uint16_t row, float amount, float factor) const
{
    CComponentKnowledge* learner = KnowledgeOf(creature);
    if (learner == nullptr)
        return;
    for (uint32_t i = 0; i < GetPairCount(); ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr || definition->GetKind() != kEntityKindKnowledge)
            continue;
        learner->Learn(row, definition, (GetThreshold(i) + 1.0f) * amount, false);
        amount *= factor;
    }
}

// The mean of the creature's values, in which each knowledge counts by itself and all other
// definitions together count once with their largest value. Knowledge at 0.4 and 0.8 with cultures
// at 0.3 and 0.6 gives (0.6 + 1.2) / 3 = 0.6. Thresholds play no part, a missing definition counts
// as another one at 0, and no references at all give 0.
float CComponentRequirement::GetCompletion(CEntityBase* creature, uint16_t row) const
{
    float sum = 0.0f;
    float largestOther = 0.0f;
    uint32_t count = 0;
    bool others = false;
    // Every reference counts here, also one without a threshold.
    auto& self = const_cast<CComponentRequirement&>(*this);
    std::vector<CEntityTrait*> definitions;
    for (const CPropertyLink& link : self.m_Requirement.GetLinks())
        definitions.push_back(TraitOfNode(link.GetTargetNode().As<CNode>()));
    for (const CHandle& added : m_Added)
        definitions.push_back(added.As<CEntityTrait>());
    for (CEntityTrait* definition : definitions)
    {
        const float v = definition != nullptr && creature != nullptr ? GetTraitValue(creature, row, definition) : 0.0f;
        if (definition != nullptr && definition->GetKind() == kEntityKindKnowledge)
        {
            sum += v;
            ++count;
        }
        else
        {
            largestOther = others ? std::max(largestOther, v) : v;
            if (!others)
                ++count;
            others = true;
        }
    }
    return count == 0 ? 0.0f : (largestOther + sum) / static_cast<float>(count);
}

// Checks the first count pairs against the player's faction passed in, or all of them when count
// is kNoInstanceHandle, and keeps marks on the target: one "RequirementLack" entry of value 1 for
// each definition missing, keyed by that definition's handle. Without a target it is a plain
// check. Returns whether the checked pairs are met.
bool CComponentRequirement::UpdateRequirementLack(CEntity* faction, CEntityBase* target, uint16_t row,
                                                  uint32_t count) const
{
    // Shared by all requirement components, so the trait is searched once and again only when the
    // handle no longer resolves.
    static CHandle kept;
    auto* lack = kept.As<CEntityTrait>();
    if (lack == nullptr)
    {
        lack = FindTrait(CName(u"RequirementLack"), CName(u"Trait"));
        kept = lack != nullptr ? lack->GetHandle() : CHandle();
    }
    if (IsGodModeOn())
    {
        if (target != nullptr && lack != nullptr)
            RemoveTrait(target, row, lack, kNoInstanceHandle);
        return true;
    }
    const bool live = faction != nullptr && faction->IsInstanceLive(0);
    const uint32_t pairs = count == kNoInstanceHandle ? GetPairCount() : std::min(count, GetPairCount());
    bool cultures = false;
    bool cultureHeld = false;
    bool met = true;
    for (uint32_t i = 0; i < pairs; ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr)
            continue;
        const bool held = live && Holds(faction, 0, definition, GetThreshold(i));
        if (definition->GetKind() == kEntityKindCulture)
        {
            cultures = true;
            cultureHeld = cultureHeld || held;
            continue;
        }
        // No early return on the first miss: the loop has to reach the remaining pairs, so that
        // each gets or loses its mark.
        met = met && held;
        if (target == nullptr || lack == nullptr)
            continue;
        if (held)
            RemoveTrait(target, row, lack, definition->GetTraitHandle());
        else
            ReplaceTraitValue(target, row, lack, 1.0f, definition->GetTraitHandle());
    }
    if (!cultures)
        return met;
    // Cultures need a second pass, because whether one of them is held is known only after the
    // first. With one held, the marks of all go, also those of cultures the people lack; with none
    // held, each is marked.
    for (uint32_t i = 0; i < pairs; ++i)
    {
        CEntityTrait* definition = GetDefinition(i);
        if (definition == nullptr || definition->GetKind() != kEntityKindCulture || target == nullptr ||
            lack == nullptr)
            continue;
        if (cultureHeld)
            RemoveTrait(target, row, lack, definition->GetTraitHandle());
        else
            ReplaceTraitValue(target, row, lack, 1.0f, definition->GetTraitHandle());
    }
    return met && cultureHeld;
}
