/*
 * Gives instances their culture and keeps it in step with the people around them. Shares of
 * cultures live as trait entries on the carrier, while the component holds one leading culture per
 * instance, normally the one with the largest share. New instances draw on their parents, the
 * new-game setting, the land's densities or the player's people; groups are then recounted from
 * their adult members as messages and seasons arrive. Trait and panel calls may end the very
 * entity or node at work, so handles are checked again after them.
 */
#include "game/sim/faction/Culture.h"

#include "game/sim/faction/Knowledge.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr const char16_t* kGameCultureSettingPath = u"/Tarvion/User/Configuration/Game/Culture";
/// A faction chain longer than this comes back on itself (a damaged save): the walk gives up.
constexpr uint32_t kCultureChainLimit = 32;

/// The culture definition a handle names; null for none or another class.
CEntityCulture* CultureOfHandle(uint32_t handle)
{
    if (handle == kNoInstanceHandle)
        return nullptr;
    return dynamic_cast<CEntityCulture*>(ResolveEntityHandle(handle));
}

uint32_t HandleOfCulture(const CEntityBase* culture)
{
    // A definition is named by its type id together with the "no instance" id, which is the form
    // the trait entries and the tallies compare.
    return culture != nullptr ? MakeInstanceHandle(culture->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

CComponentCulture* CultureComponentOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentCulture*>(entity->GetComponentOfKind(kComponentKindCulture))
                             : nullptr;
}

/// The handle of the player's people's instance 0 while it lives; -1 otherwise.
uint32_t PlayerFactionHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return kNoInstanceHandle;
    return faction->GetInstanceHandle(0);
}

/// The culture the player's people's instance 0 holds (its own, without the chain); -1 when none.
uint32_t PlayerFactionCulture()
{
    CEntityFaction* faction = FindPlayerFaction();
    CComponentCulture* cultures = CultureComponentOf(faction);
    // A null faction also gives a null component, so the first test guards the call on the faction
    // behind it.
    if (cultures == nullptr || !faction->IsInstanceLive(0))
        return kNoInstanceHandle;
    return cultures->GetOwnCulture(0);
}

/// The culture the new-game setting references; -1 when it is empty or names no culture.
uint32_t SettingCulture()
{
    static CHandle s_Setting;
    // The node is looked up again only when the kept handle is dead, so a setting that is
    // recreated is found anew, and one that is missing is searched for on each call.
    if (!s_Setting.IsAlive())
        {
        CName path(kGameCultureSettingPath);
        s_Setting = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    auto* reference = s_Setting.As<CReference>();
    if (reference == nullptr)
        return kNoInstanceHandle;
    CNode* target = reference->GetReferencedTarget().As<CNode>();
    if (target == nullptr)
        return kNoInstanceHandle;
    if (auto* culture = dynamic_cast<CEntityCulture*>(target))
        return HandleOfCulture(culture);
    // A culture's folder stands for the culture it holds.
    return HandleOfCulture(dynamic_cast<CEntityCulture*>(target->FindChild(CName(u"Entity")).As<CNode>()));
}

bool HasAnyCulture()
{
    for (CEntityBase* entity : GetEntityTypeTable())
        if (dynamic_cast<CEntityCulture*>(entity) != nullptr)
            return true;
    return false;
}

CNode* PanelChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void SetPanelNumbers(CNode* node, float x, float y)
{
    if (node == nullptr)
        return;
    // A two-number property takes both values and a single-number one takes x alone. The node is
    // enabled even when it has no value to set.
    if (CProperty* value = GetPanelNodeValue(node))
    {
        if (value->GetType() == ValueTypeF32X2)
            static_cast<CPropertyF32X2*>(value)->Set(F32X2{x, y});
        else if (value->GetType() == ValueTypeF32)
            static_cast<CPropertyF32*>(value)->Set(x);
    }
    node->SetState(kStateEnabled);
}
}

// ---- Definitions ----------------------------------------------------------------------------------

CEntityCulture::~CEntityCulture()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityCulture::OnCreate()
{
    // Leaving first keeps a repeated create from attaching the distribution twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Distribution}, m_Attached);
}

void CEntityCulture::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::Destroy();
}

int32_t CEntityCulture::CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key)
{
    std::vector<uint32_t> available;
    // The snapshot has to come before the entry is made: the announcement compares against it to
    // find what the new entry changed.
    SnapshotAvailableDefinitions(carrier, id, available);
    const int32_t column = CEntityTrait::CreateEntry(carrier, id, key);
    AnnounceAvailabilityChanges(carrier, id, available);
    CComponentTrait* traits = GetTraitComponent(&carrier);
    // The announcements may have changed the row: the entry is found again.
    return column >= 0 && traits != nullptr ? traits->FindExactEntry(id, GetTraitHandle(), key) : column;
}

void CEntityCulture::DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column)
{
    std::vector<uint32_t> available;
    SnapshotAvailableDefinitions(carrier, id, available);
    // The same bracket as in CreateEntry: the snapshot is taken while the entry still counts, the
    // announcement follows once it is gone.
    CEntityTrait::DestroyEntry(carrier, id, column);
    AnnounceAvailabilityChanges(carrier, id, available);
}

int32_t CEntityCulture::ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta)
{
    // A delta of zero changes no share, so it skips the snapshot and the announcements.
    if (delta == 0.0f)
        return CEntityTrait::ApplyDelta(carrier, id, column, delta);
    CComponentTrait* traits = GetTraitComponent(&carrier);
    const CTraitEntry* entry = traits != nullptr ? traits->EditEntry(id, column) : nullptr;
    // The key is copied out before the change, because afterwards the column may belong to another
    // entry; trait handle and key together find the right one again.
    const uint32_t key = entry != nullptr ? entry->key : kNoInstanceHandle;
    std::vector<uint32_t> available;
    SnapshotAvailableDefinitions(carrier, id, available);
    const int32_t after = CEntityTrait::ApplyDelta(carrier, id, column, delta);
    AnnounceAvailabilityChanges(carrier, id, available);
    return after >= 0 && traits != nullptr ? traits->FindExactEntry(id, GetTraitHandle(), key) : after;
}

bool IsCultureAdult(float age, const F32X3& thresholds)
{
    // Both of the first two thresholds must be reached, whichever is larger. With x = 12 and y =
    // 16, an age of 14 is no adult and 16 is; z plays no part.
    return age >= thresholds.x && age >= thresholds.y;
}

void CCultureTally::Add(uint32_t culture, float amount)
{
    // The cultures stay sorted by handle and the counts run parallel to them, so both inserts must
    // use the same index. Adding 7, 3 and 7 with an amount of 1 each leaves cultures {3, 7} and
    // counts {1, 2}.
    const auto at = std::lower_bound(m_Cultures.begin(), m_Cultures.end(), culture);
    const size_t index = static_cast<size_t>(at - m_Cultures.begin());
    if (at == m_Cultures.end() || *at != culture)
    {
        m_Cultures.insert(at, culture);
        m_Counts.insert(m_Counts.begin() + static_cast<std::ptrdiff_t>(index), 0.0f);
    }
    m_Counts[index] += amount;
}

// Turns tallies into shares that sum to 1 and writes them as trait entries. The result is the
// index of the largest tally within the given lists, not a column of the row; -1 means there were
// no trait component or no tallies. Tallies of 3 and 1 give shares of 0.75 and 0.25 and the result
// 0.
int32_t SetCultureProportions(CEntityBase* entity, uint16_t id, const std::vector<uint32_t>& cultures,
                              const std::vector<float>& tallies)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr)
        return -1;
    // Entries of cultures that are no longer in the mix go first, last column first.
    for (int32_t column = static_cast<int32_t>(traits->GetRow(id).size()) - 1; column >= 0; --column)
    {
        // The row is fetched again for each column, and the size check skips columns that an
        // earlier removal took along. Only entries that resolve to a culture are touched; other
        // traits in the row stay.
        const std::vector<CTraitEntry>& row = traits->GetRow(id);
        if (static_cast<size_t>(column) >= row.size())
            continue;
        const uint32_t handle = row[static_cast<size_t>(column)].trait;
        if (CultureOfHandle(handle) != nullptr && std::find(cultures.begin(), cultures.end(), handle) == cultures.end())
            traits->RemoveEntry(id, column);
    }
    const size_t count = std::min(cultures.size(), tallies.size());
    // An empty mix ends here, after the old culture entries have already been removed.
    if (count == 0)
        return -1;
    int32_t index = 0;
    double sum = 0.0;
    for (size_t k = 0; k < count; ++k)
    {
        // The comparison is strict, so among equal tallies the first one leads.
        if (tallies[k] > tallies[static_cast<size_t>(index)])
            index = static_cast<int32_t>(k);
        sum += tallies[k];
    }
    // Written as a negated comparison so that a NaN sum is caught as well. No share is written
    // then, but the leading index is still returned.
    if (!(sum > 0.0) || !std::isfinite(sum))
        return index;
    for (size_t k = 0; k < count; ++k)
    {
        CEntityCulture* culture = CultureOfHandle(cultures[k]);
        if (culture == nullptr)
            continue;
        const float proportion = static_cast<float>(tallies[k] / sum);
        const int32_t column = traits->FindEntry(id, culture, kNoInstanceHandle);
        // The entry is moved by the difference instead of being overwritten: from 0.5 to a share
        // of 0.75 it gets +0.25. A share of zero brings an existing entry down to zero but never
        // creates one.
        if (column >= 0)
            traits->AddToEntry(id, column, proportion - traits->GetRow(id)[static_cast<size_t>(column)].value);
        else if (proportion > 0.0f)
            traits->ChangeTrait(id, culture, proportion, kNoInstanceHandle);
    }
    return index;
}

// Reads the shares back in row order, leaving out traits that are not cultures. The result is the
// index of the largest share in the filled lists, the first among equals, or -1 when there is
// none. Both lists are cleared first, so a caller may reuse them.
int32_t GetCultureProportions(CEntityBase* entity, uint16_t id, std::vector<uint32_t>& cultures,
                              std::vector<float>& values)
{
    cultures.clear();
    values.clear();
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr)
        return -1;
    int32_t best = -1;
    for (const CTraitEntry& entry : traits->GetRow(id))
    {
        if (CultureOfHandle(entry.trait) == nullptr)
            continue;
        cultures.push_back(entry.trait);
        values.push_back(entry.value);
        if (best < 0 || entry.value > values[static_cast<size_t>(best)])
            best = static_cast<int32_t>(values.size() - 1);
    }
    return best;
}

std::vector<CEntityCulture*> ListCulturesByStartYear()
{
    std::vector<CEntityCulture*> cultures;
    for (CEntityBase* entity : GetEntityTypeTable())
        if (auto* culture = dynamic_cast<CEntityCulture*>(entity))
            cultures.push_back(culture);
    // The sort is stable, so cultures that start in the same year keep the order of the type
    // table.
    std::stable_sort(cultures.begin(), cultures.end(), [](CEntityCulture* a, CEntityCulture* b) {
        return a->GetDistribution().HistoryRangeYearProperty().Get().x <
               b->GetDistribution().HistoryRangeYearProperty().Get().x;
    });
    return cultures;
}

// ---- Component --------------------------------------------------------------------------------------

CComponentCulture::CComponentCulture() : CComponent(u"Culture", kComponentKindCulture) {}

void CComponentCulture::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    // Runs after the base call, so that the owner entity handed on is the one of the new node.
    m_Cultures.SetOwner(GetOwnerEntity());
}

void CComponentCulture::OnEvent(uint32_t code, void* payload)
{
    m_Cultures.OnEvent(code, payload);
    if (code == kGameMessageSeason)
    {
        CEntity* owner = GetOwnerEntity();
        // This is the seasonal recount that makes up for the departures OnInstanceMessage leaves
        // uncounted for the player's people.
        if (owner != nullptr && owner == FindPlayerFaction() && owner->IsInstanceLive(0))
            UpdateFromMembers(0);
    }
}

bool CComponentCulture::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // The one case whose answer can be false, which refuses the new instance.
        return ChooseInitialCulture(id, argument);
    case kInstanceMessageDestroyed:
        // The slot is emptied so that a later instance under the same id doesn't start with the
        // culture of the old one.
        m_Cultures.Set(id, kNoInstanceHandle);
        break;
    case kInstanceMessageMemberAdded:
    case kInstanceMessageMemberRemoved:
    {
        if (CultureComponentOf(ResolveInstanceEntity(argument)) == nullptr)
            break;
        // The player's people are recounted each season, not on every coming and going.
        CEntity* owner = GetOwnerEntity();
        // Only departures from instance 0 of the player's people are held back; an arrival goes on
        // to the recount at once.
        if (code == kInstanceMessageMemberRemoved && id == 0 && owner != nullptr && owner == FindPlayerFaction())
            break;
        UpdateFromMembers(id);
        break;
    }
    case kInstanceMessageLoaded:
        UpdateFromMembers(id);
        break;
    case kInstanceMessageAgeStage:
        RecountPeopleOfNewAdult(id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
        {
            // A full panel fill clears the old content first, and the handle tells whether the
            // panel outlived that. The other fill message writes over what is there.
            if (code == kInstanceMessageFillPanel)
            {
                const CHandle keep(panel->GetHandle());
                ClearPanel(panel);
                if (!keep.IsAlive())
                    break;
            }
            FillPanel(id, panel);
        }
        break;
    case kInstanceMessagePanelUnbound:
        ClearPanel(MessageNode(second));
        break;
    default:
        break;
    }
    return true;
}

// Answers with the instance's own culture or, failing that, the first one found up the chain of
// groups it belongs to. A person without a culture in a group that holds one gets the group's. The
// result is -1 when the chain ends without any.
uint32_t CComponentCulture::GetCulture(uint16_t id) const
{
    const CComponentCulture* component = this;
    uint16_t at = id;
    for (uint32_t step = 0; step < kCultureChainLimit; ++step)
    {
        const uint32_t own = component->m_Cultures.Get(at);
        if (own != kNoInstanceHandle)
            return own;
        CEntity* owner = component->GetOwnerEntity();
        auto* link = owner != nullptr ? dynamic_cast<CInstanceGroupLink*>(owner->GetComponentOfKind(kComponentKindFaction))
                                      : nullptr;
        if (link == nullptr)
            return kNoInstanceHandle;
        const uint32_t group = link->GetGroup(at);
        if (!IsInstanceHandle(group))
            return kNoInstanceHandle;
        const CComponentCulture* next = CultureComponentOf(ResolveInstanceEntity(group));
        if (next == nullptr)
            return kNoInstanceHandle;
        // An instance that is its own group is caught at once; longer loops, such as A in B in A,
        // run until the step limit ends them.
        if (next == component && HandleInstanceId(group) == at)
            return kNoInstanceHandle;
        component = next;
        at = HandleInstanceId(group);
    }
    return kNoInstanceHandle;
}

void CComponentCulture::SetCulture(uint16_t id, CEntityBase* culture)
{
    // Only the held culture changes, not the trait shares. Null empties the slot, and GetCulture
    // then looks to the group again.
    m_Cultures.Set(id, HandleOfCulture(culture));
}

void CComponentCulture::UpdateFromMembers(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* group = owner != nullptr ? dynamic_cast<CComponentGroup*>(owner->GetComponentOfKind(kComponentKindGroup))
                                   : nullptr;
    if (group == nullptr || !owner->IsInstanceLive(id))
        return;
    const CHandle keepOwner(owner->GetHandle());
    CCultureTally tally;
    if (const std::vector<uint32_t>* members = group->GetHumanMembers(id))
        for (uint32_t member : *members)
        {
            CEntity* entity = ResolveLiveInstanceEntity(member);
            auto* age = entity != nullptr ? dynamic_cast<CAgeQuery*>(entity->GetComponentOfKind(kComponentKindAge))
                                          : nullptr;
            CComponentCulture* cultures = CultureComponentOf(entity);
            // Members without an age or a culture component cast no vote.
            if (age == nullptr || cultures == nullptr)
                continue;
            const uint16_t memberId = HandleInstanceId(member);
            if (!IsCultureAdult(age->GetAgeOf(memberId), age->GetAgeStageThresholds()))
                continue;
            // This is the member's culture with the chain, so a member that holds none of its own
            // votes for the one its group passes down.
            const uint32_t culture = cultures->GetCulture(memberId);
            if (CultureOfHandle(culture) != nullptr)
                tally.Add(culture, 1.0f);
        }
    const int32_t index = SetCultureProportions(owner, id, tally.GetCultures(), tally.GetCounts());
    // Without a single counted adult the index is -1: the group keeps the culture it held, though
    // its shares have been removed. The owner is checked first because writing the shares may have
    // ended it.
    if (!keepOwner.IsAlive() || index < 0)
        return;
    // Read before the slot is overwritten, since the step from one definition to the other can
    // only be seen by comparing both values.
    const uint32_t before = m_Cultures.Get(id);
    const uint32_t after = tally.GetCultures()[static_cast<size_t>(index)];
    m_Cultures.Set(id, after);
    CEntityCulture* old = CultureOfHandle(before);
    CEntityCulture* now = CultureOfHandle(after);
    if (old != nullptr && now != nullptr && old->GetDefinitionName() == u"Mesolithic" &&
        now->GetDefinitionName() == u"Neolithic")
        UnlockAchievement("QZ_MESO_NEO");
}

// Reacts to a person's change of age stage. The recount runs on the component of the player's
// people, not on this one, and only if the person is now an adult and a member of their instance
// 0.
void CComponentCulture::RecountPeopleOfNewAdult(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* age = owner != nullptr ? dynamic_cast<CAgeQuery*>(owner->GetComponentOfKind(kComponentKindAge)) : nullptr;
    if (age == nullptr || !IsCultureAdult(age->GetAgeOf(id), age->GetAgeStageThresholds()))
        return;
    CEntityFaction* faction = FindPlayerFaction();
    CComponentCulture* cultures = CultureComponentOf(faction);
    auto* group = faction != nullptr ? dynamic_cast<CComponentGroup*>(faction->GetComponentOfKind(kComponentKindGroup))
                                     : nullptr;
    if (cultures != nullptr && group != nullptr && group->IsMember(0, owner->GetInstanceHandle(id)))
        cultures->UpdateFromMembers(0);
}

// Lists the cultures with a density at the instance's place, in type table order, and scales the
// weights to sum to 1. Densities of 0.2 and 0.6 become 0.25 and 0.75. The result is 0 with both
// lists empty when there is no location or no culture there.
uint32_t CComponentCulture::CollectCulturesAt(uint16_t id, std::vector<uint32_t>& cultures,
                                              std::vector<float>& weights)
{
    cultures.clear();
    weights.clear();
    CComponentLocation* location = CComponentLocation::Of(GetOwnerEntity());
    if (location == nullptr)
        return 0;
    const F32X2 place = location->GetGeoPosition(id);
    double sum = 0.0;
    for (CEntityBase* entity : GetEntityTypeTable())
    {
        auto* culture = dynamic_cast<CEntityCulture*>(entity);
        if (culture == nullptr)
            continue;
        const float density = culture->GetDistribution().GetDensityAtGeo(place.x, place.y);
        // The negated comparison drops NaN along with zero and negative densities, so one bad
        // value can't spoil the sum.
        if (!(density > 0.0f) || !std::isfinite(density))
            continue;
        cultures.push_back(HandleOfCulture(culture));
        weights.push_back(density);
        sum += density;
    }
    // With no culture found the list is empty and the division by a zero sum never happens.
    for (float& weight : weights)
        weight = static_cast<float>(weight / sum);
    return static_cast<uint32_t>(cultures.size());
}

// Picks the source of a new instance's culture in a fixed order: its creator, then the rules for
// groups, then the setting for those placed within the player's people, then the land, and last
// the culture of the player's people. False means that the instance must not be made.
bool CComponentCulture::ChooseInitialCulture(uint16_t id, uint32_t creator)
{
    CEntity* owner = GetOwnerEntity();
    m_Cultures.Set(id, kNoInstanceHandle);
    if (owner == nullptr)
        return true;
    const CHandle keepOwner(owner->GetHandle());
    std::vector<uint32_t> cultures;
    std::vector<float> values;
    if (IsInstanceHandle(creator))
    {
        CEntity* parent = ResolveInstanceEntity(creator);
        const uint16_t parentId = HandleInstanceId(creator);
        GetCultureProportions(parent, parentId, cultures, values);
        CCultureTally tally;
        // The parents' shares are added up and scaled later. A mother all A and a father half A,
        // half B tally 1.5 and 0.5, so the child is 0.75 A and 0.25 B and holds A.
        for (size_t k = 0; k < cultures.size(); ++k)
            tally.Add(cultures[k], values[k]);
        if (parent == owner)
        {
            // A child of its own kind: the other parent is the key of its mother's "Baby".
            const uint32_t other = GetTraitKey(parent, parentId, FindTrait(CName(u"Baby"), CName(u"Trait")));
            CEntity::AddBackLink(owner, id, other);
            if (IsInstanceHandle(other))
            {
                // The lists are refilled with the other parent's shares; those of the first are
                // already in the tally.
                GetCultureProportions(ResolveInstanceEntity(other), HandleInstanceId(other), cultures, values);
                for (size_t k = 0; k < cultures.size(); ++k)
                    tally.Add(cultures[k], values[k]);
            }
        }
        if (!keepOwner.IsAlive())
            return true;
        const int32_t index = SetCultureProportions(owner, id, tally.GetCultures(), tally.GetCounts());
        // Parents without any culture leave the index at -1: the child is made all the same, with
        // no culture of its own.
        if (keepOwner.IsAlive() && index >= 0)
            m_Cultures.Set(id, tally.GetCultures()[static_cast<size_t>(index)]);
        return true;
    }
    CComponentTrait* traits = GetTraitComponent(owner);
    // Gives the instance a single culture with a share of 1. A handle that names no culture does
    // nothing, so callers may pass -1.
    auto giveWhole = [&](uint32_t culture) {
        if (CEntityCulture* definition = CultureOfHandle(culture))
        {
            if (traits != nullptr)
                traits->ChangeTrait(id, definition, 1.0f, kNoInstanceHandle);
            if (keepOwner.IsAlive())
                m_Cultures.Set(id, culture);
        }
    };
    const uint32_t faction = PlayerFactionHandle();
    if (owner->GetComponentOfKind(kComponentKindGroup) != nullptr)
    {
        // The player's people choose through their members; other groups take the land's mix
        // through theirs, or the player's culture where the land has none.
        if (faction != kNoInstanceHandle && owner->GetInstanceHandle(id) == faction)
            return true;
        // The collected mix only decides whether the land has a culture here; it isn't written to
        // the group, whose shares come from UpdateFromMembers.
        if (CollectCulturesAt(id, cultures, values) == 0)
            giveWhole(PlayerFactionCulture());
        return true;
    }
    CComponentLocation* location = CComponentLocation::Of(owner);
    // This test precedes the land's, so people created inside the player's instance 0 follow the
    // setting wherever they stand. If the setting names no culture, they are still made.
    if (faction != kNoInstanceHandle && location != nullptr && location->GetContainer(id) == faction)
    {
        giveWhole(SettingCulture());
        return true;
    }
    if (CollectCulturesAt(id, cultures, values) > 0)
    {
        size_t best = 0;
        for (size_t k = 0; k < cultures.size() && keepOwner.IsAlive(); ++k)
        {
            if (traits != nullptr)
                traits->ChangeTrait(id, CultureOfHandle(cultures[k]), values[k], kNoInstanceHandle);
            // The strict comparison keeps the first of equal weights. The list holds at least one
            // culture here, so index 0 is a valid start.
            if (values[k] > values[best])
                best = k;
        }
        if (keepOwner.IsAlive())
            m_Cultures.Set(id, cultures[best]);
        return true;
    }
    // Without any culture in the game's data nobody can hold one, and refusing would leave such a
    // game without people: the instance is made without a culture.
    if (faction == kNoInstanceHandle && HasAnyCulture())
    {
        PrintLog(kLogWarning, u"%ls: no culture lives here and the player's people have no instance 0; the "
                              u"instance is not made",
                 owner->GetPathText().c_str());
        return false;
    }
    giveWhole(PlayerFactionCulture());
    return true;
}

// Shows the leading culture as a portrait and the shares as slices. The portrait goes through
// GetCulture and so may come from the group, while the slices show only the shares the instance
// carries itself.
void CComponentCulture::FillPanel(uint16_t id, CNode* panel)
{
    CNode* section = PanelChild(panel, u"Culture");
    CEntity* owner = GetOwnerEntity();
    if (section == nullptr || owner == nullptr)
        return;
    const CHandle keep(section->GetHandle());
    section->SetState(kStateEnabled);
    const CHandle set = GetPanelSet(panel, false);
    if (CNode* holder = PanelChild(section, u"PortraitHolder"))
    {
        CEntityCulture* culture = CultureOfHandle(GetCulture(id));
        auto* source = culture != nullptr
                           ? dynamic_cast<CPortraitPoolSource*>(culture->GetComponentOfKind(kComponentKindPortrait))
                           : nullptr;
        CGroupClone* pool = source != nullptr ? source->GetPortraitPool() : nullptr;
        if (pool != nullptr)
        {
            const CHandle holderHandle(holder->GetHandle());
            const CHandle item = CEntity::BindPoolPanelAt(*culture, kNoInstanceId, pool,
                                                          static_cast<int32_t>(HandleOfCulture(culture)), set,
                                                          holderHandle);
            if (CNode* node = item.As<CNode>())
                node->SetState(kStateEnabled);
            if (CNode* node = holderHandle.As<CNode>())
                node->SetState(kStateEnabled);
        }
    }
    // Binding the portrait may have ended the section, so it is checked before its rows are looked
    // up.
    if (!keep.IsAlive())
        return;
    auto* rows = dynamic_cast<CGroupClone*>(PanelChild(section, u"Distribution"));
    if (rows == nullptr)
        return;
    const CHandle keepRows(rows->GetHandle());
    // Taken before the first row is bound, so that the closing call can tell the rows of this pass
    // from those left by an earlier one.
    const uint64_t stamp = NextChangeStamp();
    std::vector<uint32_t> cultures;
    std::vector<float> values;
    GetCultureProportions(owner, id, cultures, values);
    float before = 0.0f;
    for (size_t k = 0; k < cultures.size() && keepRows.IsAlive(); ++k)
    {
        const float value = values[k];
        CEntityCulture* culture = CultureOfHandle(cultures[k]);
        if (!(value > 0.0f) || culture == nullptr)
            continue;
        // The tag is the culture's type id, which ties a row to its culture and not to its place
        // in the list.
        const CHandle item = rows->AcquireByTag(static_cast<int32_t>(culture->GetEntityTypeId()));
        if (!item.IsAlive())
            continue;
        BindEntityPanel(*culture, kNoInstanceId, rows, item, set, CHandle());
        CNode* property = PanelChild(item.As<CNode>(), u"Property");
        // Each culture is a slice of the circle, turned to the middle of its share.
        const float turn = std::numbers::pi_v<float> * value + 2.0f * std::numbers::pi_v<float> * before;
        // For a share of 0.25 after one of 0.5, the turn is 0.25 pi + pi = 1.25 pi, which puts the
        // portrait at about (-0.28, 0.28), at radius 0.4. The sine is negated, so a growing turn
        // first moves y below zero.
        SetPanelNumbers(PanelChild(property, u"PortraitPosition"), 0.4f * std::cos(turn), -0.4f * std::sin(turn));
        SetPanelNumbers(PanelChild(property, u"Range"), before, before + value);
        SetPanelNumbers(PanelChild(property, u"Value"), value, value);
        // Advances only for slices that were bound, so a skipped culture leaves no gap in the
        // circle.
        before += value;
    }
    if (keepRows.IsAlive())
        UnbindPoolPanelsFrom(rows, stamp);
}

void CComponentCulture::ClearPanel(CNode* panel)
{
    CNode* section = PanelChild(panel, u"Culture");
    if (section == nullptr)
        return;
    const CHandle keep(section->GetHandle());
    if (CNode* holder = PanelChild(section, u"PortraitHolder"))
        ResetPanelValue(holder);
    // Resetting the holder may end the section, hence the check before its rows are let go. The
    // stamp of 0 stands in contrast to FillPanel, which passes the stamp of its own pass to keep
    // the rows it has just bound.
    if (keep.IsAlive())
        if (CNode* rows = PanelChild(section, u"Distribution"))
            UnbindPoolPanelsFrom(rows, 0);
}
