/*
 * Founds the player's tribe, runs its hourly steps and ends the game when the tribe has no leader
 * or no living person. The take-over message leads to Found, which spawns people, has a leader
 * chosen and spills the starting goods, at once or later through SpillDeferredStores. Lost members
 * and failed leader choices end in Lose, which m_Dying silences while an instance is being
 * destroyed. The container adds the map's stocks and the members' loads into one panel summary,
 * and the policy component gives a new instance its defaults. Steps that call into other entities
 * hold a CHandle and check it before going on.
 */
#include "game/sim/faction/FactionGroup.h"

#include "game/sim/faction/Fame.h"
#include "game/sim/faction/FactionSteps.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Fame.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceBuild.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/// The living people's entity (the first `Entity:Human:Alive` of the entity list); null when none.
CEntityHumanAlive* FindLivingHumans()
{
    for (const CHandle& handle : GetEntityList())
        if (auto* humans = dynamic_cast<CEntityHumanAlive*>(handle.As<CEntityBase>()))
            return humans;
    return nullptr;
}

/// The resource entity at the path; null when the data holds none.
CEntityResource* FoundingResource(const char16_t* path)
{
    return FindNodeFrom(CName(path), true, GetRootNode()).As<CEntityResource>();
}

/// Whether a new game is being made or a saved one read (State:Game:Create 9, :Load 10).
bool IsGameBeingMade()
{
    const int32_t state = QueryCurrentStateId();
    return state == 9 || state == 10;
}

bool IsLivingHumanHandle(uint32_t handle)
{
    // The handle is tested before it is resolved. Only the entity's class is asked for, not
    // whether the instance is still live.
    return IsInstanceHandle(handle) && dynamic_cast<CEntityHumanAlive*>(ResolveInstanceEntity(handle)) != nullptr;
}

/// Whether the panel node's state is "Enabled".
bool IsShown(CNode* node)
{
    return node != nullptr && node->GetStateIndex() == kStateEnabled;
}
} // namespace

// ---- Founding arithmetic --------------------------------------------------------------------------

namespace
{
// Consulted on the take-over message only: a direct call of Found founds a tribe whatever this
// says.
bool g_TribeFounding = true;
} // namespace

void SetTribeFoundingEnabled(bool enabled)
{
    g_TribeFounding = enabled;
}

bool IsTribeFoundingEnabled()
{
    return g_TribeFounding;
}

uint32_t FoundingMemberCount(float averageDensity, float density)
{
    // Adding a half before the cut rounds to the nearest whole: an average of 0.5 at density 0.4
    // gives 12.8, then 13.3, so 13 people. The factors are widened to double first, so the product
    // is not rounded to a float on the way.
    const double product = static_cast<double>(averageDensity) * 64.0 * static_cast<double>(density) + 0.5;
    // A broken density image or value founds nobody rather than a runaway tribe.
    if (!std::isfinite(product) || !(product > 0.0))
        return 0;
    // The cap comes before the cast, because converting a double that does not fit a uint32_t is
    // undefined behaviour.
    return static_cast<uint32_t>(std::min(std::trunc(product), 65535.0));
}

FoundingStores GetFoundingStores(uint32_t members, uint32_t difficulty)
{
    // Any setting from 3 up is treated as 0 and so gets the richest fish store.
    const uint32_t d = difficulty >= 3 ? 0 : difficulty;
    // Whole sevens, rounded up: 1 to 7 members give 1, 8 give 2, and 0 give 0. An empty tribe
    // therefore gets no leather or sticks, though the fish below still counts one head.
    const float sevens = static_cast<float>((members + 6) / 7);
    FoundingStores stores;
    // Each head gets 7.5, 5 or 2.5 fish by difficulty. A tribe of 20 at difficulty 1 starts with 5
    // x 20 = 100 fish and, with three sevens, 18 leather and 45 sticks.
    stores.fish = (7.5f - 2.5f * static_cast<float>(d)) * static_cast<float>(std::max<uint32_t>(members, 1));
    stores.leather = 6.0f * sevens;
    stores.sticks = 15.0f * sevens;
    return stores;
}

// ---- Policies ------------------------------------------------------------------------------------

float SetPolicyDefault(CEntityBase& faction, uint16_t id, const char16_t* policyName)
{
    // Without traits or without the policy nothing is written. The 0 answered then looks the same
    // as a default that really is 0, so the result alone does not tell whether an entry was set.
    CComponentTrait* traits = GetTraitComponent(&faction);
    CEntityTrait* policy = FindTrait(CName(policyName), CName(u"Policy"));
    if (traits == nullptr || policy == nullptr)
        return 0.0f;
    float value = 0.0f;
    // The type is checked before the static_cast. A missing property or one of another type leaves
    // the value at 0, and that 0 is still written as the instance's entry below.
    if (auto* property = policy->FindProperty(CName(u"Default")).As<CProperty>();
        property != nullptr && property->GetType() == ValueTypeF32)
        value = static_cast<CPropertyF32*>(property)->Get();
    // A NaN or an infinity must not reach the traits, where later arithmetic would carry it on.
    if (!std::isfinite(value))
        value = 0.0f;
    traits->SetValue(id, policy, value, kNoInstanceHandle);
    return value;
}

// ---- The faction's group --------------------------------------------------------------------------

CComponentGroupFaction::CComponentGroupFaction() : CComponentGroupWithLeader(u"Component:Group:Faction")
{
    // A finished house counts at once, not at the next hour.
    SetHousingTraitUpdater(&UpdatePlayerHousingTrait);
}

bool CComponentGroupFaction::IsPlayerTribe(uint16_t id) const
{
    // Both halves matter: computer peoples share this class, and other instances of the player's
    // faction are not the tribe. Neither may lose the game.
    CEntity* owner = GetOwnerEntity();
    return id == 0 && owner != nullptr && owner == FindPlayerFaction();
}

bool CComponentGroupFaction::HasLivingHuman(uint16_t id) const
{
    // The list also holds work groups, so a list that is not empty does not prove that anybody
    // lives. An id without a list has no people.
    const std::vector<uint32_t>* members = GetMembers(id);
    if (members != nullptr)
        for (uint32_t member : *members)
            if (IsLivingHumanHandle(member))
                return true;
    return false;
}

void CComponentGroupFaction::Lose(uint16_t id)
{
    // While an instance is destroyed its people leave one by one, and the last of them would
    // otherwise count as a defeat.
    if (m_Dying || !IsPlayerTribe(id))
        return;
    PrintLog(kLogInfo, u"%ls: the tribe has no leader or no living person left: the game is lost",
             GetOwnerEntity()->GetPathText().c_str());
    SendEvent(kGameLoseEvent, nullptr, nullptr);
}

void CComponentGroupFaction::OnEvent(uint32_t code, void* payload)
{
    CComponentGroupWithLeader::OnEvent(code, payload);
    // The ids kept back belong to the game being cleared. Left in the list, they would spill goods
    // for instances of the next game that happen to have the same ids.
    if (code == kGameMessageClear)
        m_StoresPending.clear();
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    if (code == kGameMessageFrame && GetFrameCount() % kFactionPanelFrames == 0 && owner->IsInstanceLive(0))
        RefreshPanels(0);
    else if (code == kGameMessageHour && owner->IsInstanceLive(0))
        RunHourlySteps(0);
}

void CComponentGroupFaction::RunHourlySteps(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    // A copy: a step may reach the members through the traits it sets.
    const std::vector<uint32_t>* list = GetHumanMembers(id);
    // An id without a member list still runs the steps, with an empty tribe.
    const std::vector<uint32_t> members = list != nullptr ? *list : std::vector<uint32_t>();
    RunFactionHourlySteps(*owner, members, id, calendar.hour);
}

bool CComponentGroupFaction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    const bool dying = code == kInstanceMessageDestroyed;
    if (dying && id < m_Members.size())
    {
        // The work groups go before the people leave them: a group emptied first would be left
        // behind without its workers' claims cleared.
        size_t at = 0;
        uint32_t guard = 0;
        // The size is read anew each turn because a destruction may shorten the list, and `at`
        // moves on only past members that stay. With a person, work A and work B, it stops at 1
        // and both work groups go from that place. The guard ends the loop after kGroupListLimit
        // turns at the latest.
        while (at < m_Members[id].size() && guard++ < kGroupListLimit)
        {
            const uint32_t member = m_Members[id][at];
            CEntity* entity = ResolveInstanceEntity(member);
            // People, and handles whose instance is already gone, are stepped over here and left
            // to the base's handling below.
            if (entity == nullptr || entity->GetKind() != kEntityKindWork || !entity->IsInstanceLive(HandleInstanceId(member)))
            {
                ++at;
                continue;
            }
            entity->DestroyInstance(HandleInstanceId(member), nullptr, nullptr);
            // A destruction that left the group listing it would be met again: take it off.
            if (at < m_Members[id].size() && m_Members[id][at] == member)
                m_Members[id].erase(m_Members[id].begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    // The old value is put back afterwards instead of false, so a destruction nested in another
    // does not lift the flag for the outer one. The flag covers the whole component, not one
    // instance.
    const bool wasDying = m_Dying;
    if (dying)
        m_Dying = true;
    // The base runs before the cases below, so the people count, the camp and the panel work from
    // the group as it stands after the message.
    CComponentGroupWithLeader::OnInstanceMessage(id, code, argument, second);
    m_Dying = wasDying;
    // An id beyond the member lists has no group to show, count or found.
    if (owner == nullptr || id >= m_Members.size())
        return true;
    switch (code)
    {
    case kInstanceMessageMemberAdded:
        // A birth or a newcomer may reach a population step; the founding and a load may not.
        if (IsLivingHumanHandle(argument) && IsPlayerTribe(id) && !IsGameBeingMade())
            UpdatePopulationAchievements(CountFactionPeople());
        RefreshCamp(id);
        break;
    case kInstanceMessageMemberRemoved:
        RefreshCamp(id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        FillPopulationPanel(*owner, id, MessageNode(second));
        break;
    case kInstanceMessageTakeOver:
        // The computer's peoples share the class but found no tribe of living people.
        if (owner == FindPlayerFaction() && g_TribeFounding)
            Found(id);
        break;
    default:
        break;
    }
    return true;
}

void CComponentGroupFaction::RemoveMember(uint16_t id, uint32_t handle)
{
    // Asked before the removal, so that the answer does not depend on what the removal does to the
    // person.
    const bool human = IsLivingHumanHandle(handle);
    CComponentGroupWithLeader::RemoveMember(id, handle);
    // Only a person's leaving can lose the game. A work group taken off a tribe that is already
    // empty does not announce the defeat again.
    if (human && IsPlayerTribe(id) && !HasLivingHuman(id))
        Lose(id);
}

uint32_t CComponentGroupFaction::UpdateLeaderTrait(uint16_t id)
{
    const uint32_t leader = CComponentGroupWithLeader::UpdateLeaderTrait(id);
    if (leader == kNoInstanceHandle)
    {
        // Lose does its own check for the player's tribe, so a leaderless computer people passes
        // through here without effect.
        Lose(id);
        return leader;
    }
    // The new leader's people keep their policies within the range the leader allows.
    if (CEntityFaction* player = FindPlayerFaction(); player != nullptr && player->IsInstanceLive(0))
    {
        // Clamping comes before the refresh, so the panels show the values that now hold. Both act
        // on the player's instance 0, whichever instance the leader was chosen for.
        CComponentPolicy::ClampPolicies(*player, 0);
        if (CComponent* policies = player->GetComponentOfKind(kComponentKindPolicy))
            policies->RefreshPanels(0);
    }
    return leader;
}

void CComponentGroupFaction::RefreshCamp(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = owner != nullptr ? CComponentLocation::Of(owner) : nullptr;
    if (location == nullptr || !owner->IsInstanceLive(id))
        return;
    // The camp is the instance that contains the faction. A faction that lies in no container has
    // no camp look to bring up to date.
    const uint32_t camp = location->GetContainer(id);
    CEntity* camps = IsInstanceHandle(camp) ? ResolveInstanceEntity(camp) : nullptr;
    if (camps == nullptr)
        return;
    // The camp's look is chosen from its definition by the size of the tribe in it.
    if (auto* look = FindComponentAs<CComponent3DTx>(camps, kComponentKind3DTx))
        look->UpdateInstanceNode(HandleInstanceId(camp));
}

uint32_t CComponentGroupFaction::GetFoundingCount()
{
    CEntityHumanAlive* humans = FindLivingHumans();
    auto* distribution =
        humans != nullptr ? dynamic_cast<CComponentDistribution*>(humans->GetComponentOfKind(kComponentKindDistribution))
                          : nullptr;
    CEntityRegion* region = GetEntityRegion();
    // A count of 0 still goes through Found, where the choice of a leader then finds nobody.
    if (distribution == nullptr || region == nullptr)
        return 0;
    return FoundingMemberCount(distribution->AverageDensity(region->GlobalAreaProperty().Get(), 8),
                               distribution->DensityProperty().Get());
}

void CComponentGroupFaction::Found(uint16_t id)
{
    Found(id, GetFoundingCount());
}

void CComponentGroupFaction::Found(uint16_t id, uint32_t count)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    // Spawning and choosing a leader run code of other entities, which may end the faction. The
    // handle tells whether `owner` may still be used, and the live check whether the instance is
    // still there.
    const CHandle keep(owner->GetHandle());
    const uint32_t place = owner->GetInstanceHandle(id);
    CEntityHumanAlive* humans = FindLivingHumans();
    CComponentLocation* location = humans != nullptr ? CComponentLocation::Of(humans) : nullptr;
    auto* link = humans != nullptr ? dynamic_cast<CComponentGroupLink*>(humans->GetComponentOfKind(kComponentKindFaction))
                                   : nullptr;
    auto* age = humans != nullptr ? dynamic_cast<CComponentAge*>(humans->GetComponentOfKind(kComponentKindAge)) : nullptr;
    const CHandle humansHeld(humans != nullptr ? humans->GetHandle() : CHandle());
    uint32_t childTries = 0;
    // The loop head does not count up, because a child turned away must leave i at 0 for another
    // try. A failed spawn does count, so the loop ends even when nobody can be placed: a count of
    // 5 with two failures gives 3 people.
    for (uint32_t i = 0; location != nullptr && i < count;)
    {
        const uint16_t made = location->Spawn(place, kNoInstanceHandle);
        if (!keep.IsAlive() || !humansHeld.IsAlive() || !owner->IsInstanceLive(id))
            return;
        if (made == kNoInstanceId || !humans->IsInstanceLive(made))
        {
            ++i;
            continue;
        }
        // The first member is grown, so that the tribe has someone to lead it; a land whose
        // people are all born young gives up waiting and keeps the last one.
        if (i == 0 && age != nullptr && age->GetStage(made) < 2)
        {
            // A stage below 2 is not grown. With 64 tries, the first 63 children are destroyed and
            // the 64th is kept with a warning, which bounds the wait.
            if (++childTries < kFoundingAdultTries)
            {
                humans->DestroyInstance(made, nullptr, nullptr);
                continue;
            }
            PrintLog(kLogWarning, u"%ls: no grown first member after %u tries: the tribe begins with a child",
                     owner->GetPathText().c_str(), kFoundingAdultTries);
        }
        // Where people have a link component, the group is set from the person's side. Otherwise
        // the group takes the person directly, unless the spawn has already made them a member.
        if (link != nullptr)
            link->SetGroup(made, place);
        else if (!IsMember(id, humans->GetInstanceHandle(made)))
            AddMember(id, humans->GetInstanceHandle(made));
        ++i;
    }
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;
    // The choice answers -1 and loses the game by itself when nobody came.
    UpdateLeaderTrait(id);
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;

    if (m_DeferStores)
    {
        // Each id is noted once, so an instance founded twice before the spill gets its goods
        // once.
        if (std::find(m_StoresPending.begin(), m_StoresPending.end(), id) == m_StoresPending.end())
            m_StoresPending.push_back(id);
        return;
    }
    SpillStores(id);
}

void CComponentGroupFaction::SpillDeferredStores()
{
    // The list is moved out first, so that a founding during the spill adds to the member list and
    // not to the one being walked. A moved-from vector has no promised content, hence the clear.
    const std::vector<uint16_t> pending = std::move(m_StoresPending);
    m_StoresPending.clear();
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    for (uint16_t id : pending)
    {
        if (!keep.IsAlive())
            return;
        SpillStores(id);
    }
}

void CComponentGroupFaction::SpillStores(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    const CHandle keep(owner->GetHandle());
    const std::vector<uint32_t>* members = GetMembers(id);
    // The amounts follow the member list at the time of the spill, not the count asked for at the
    // founding. This matters for deferred stores, as members may have come or gone since.
    const FoundingStores stores =
        GetFoundingStores(members != nullptr ? static_cast<uint32_t>(members->size()) : 0, GetGameDifficultySetting());
    const std::pair<const char16_t*, float> spills[] = {
        {kFoundingFishPath, stores.fish}, {kFoundingLeatherPath, stores.leather}, {kFoundingSticksPath, stores.sticks}};
    for (const auto& [path, amount] : spills)
    {
        CEntityResource* resource = FoundingResource(path);
        // A resource missing from the data is passed over, and the others are still spilled.
        if (resource == nullptr)
            continue;
        SpillResourceToPiles(*owner, id, resource, amount);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
}

// ---- The faction's container ----------------------------------------------------------------------

void CComponentFactionContainer::OnEvent(uint32_t code, void* payload)
{
    CComponentContainer::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    if (code != kGameMessageFrame || owner == nullptr)
        return;
    // The seed shifts the turn, so that entities with different seeds do not all refresh on the
    // same frame. With a seed of 7, the refreshes fall on frames 23, 53 and so on.
    if ((GetFrameCount() + owner->GetInstanceSeed(kNoInstanceId)) % kFactionPanelFrames != 0)
        return;
    // The ids are gathered before the first refresh, and each is checked again on its turn, since
    // a refresh may change which instances are live.
    const std::vector<uint16_t> ids = owner->GetUsedIds();
    const CHandle keep(owner->GetHandle());
    for (uint16_t id : ids)
    {
        if (!keep.IsAlive())
            return;
        if (owner->IsInstanceLive(id))
            RefreshPanels(id);
    }
}

bool CComponentFactionContainer::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return CComponentContainer::OnInstanceMessage(id, code, argument, second);
    // The cases that break go on to the base's handling at the end, while the panel cases return
    // and keep their message from it.
    switch (code)
    {
    case kInstanceMessagePutInto:
    case kInstanceMessageTakenOut:
        RefreshPanels(id);
        break;
    case kInstanceMessageDestroyed:
        if (const std::vector<uint32_t>* held = GetContents(id))
        {
            // The contents hear it on a copy: each may leave the list while it hears it.
            const std::vector<uint32_t> copy = *held;
            // The contents are told before the base handles the destruction, while the list is
            // still whole. Each gets the holder's handle as the argument.
            const uint32_t self = owner->GetInstanceHandle(id);
            const CHandle keep(owner->GetHandle());
            for (uint32_t content : copy)
            {
                // With the owner gone this component must not be touched again, so the base's
                // handling is left out as well.
                if (!keep.IsAlive())
                    return true;
                if (CEntity* entity = ResolveInstanceEntity(content);
                    entity != nullptr && entity->IsInstanceLive(HandleInstanceId(content)))
                    entity->OnInstanceMessage(HandleInstanceId(content), kInstanceMessageLeft, self, MessageWord{});
            }
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
        {
            CNode* storage = FindPoolChild(panel, u"Storage");
            if (CNode* pool = storage != nullptr ? FindPoolChild(storage, u"Pool") : nullptr)
                UnbindPoolPanelsFrom(pool, 0);
            if (CNode* busy = storage != nullptr ? FindPoolChild(storage, u"BusyHolder") : nullptr)
                ResetPanelValue(busy);
        }
        return true;
    case kInstanceMessageFillPanel:
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
        {
            CNode* storage = FindPoolChild(panel, u"Storage");
            // Only the panel fill resets the busy value. The other fill message comes the same way
            // but leaves it as it is.
            if (code == kInstanceMessageFillPanel)
                if (CNode* busy = storage != nullptr ? FindPoolChild(storage, u"BusyHolder") : nullptr)
                    ResetPanelValue(busy);
            const bool shown = FillStoragePanel(id, panel);
            // Looked up again, because the pointer from before the fill is not relied on
            // afterwards.
            storage = FindPoolChild(panel, u"Storage");
            if (storage != nullptr && storage->GetStateIndex() == kStateDisabled && shown)
                storage->SetState(kStateEnabled);
        }
        return true;
    default:
        break;
    }
    return CComponentContainer::OnInstanceMessage(id, code, argument, second);
}

bool CComponentFactionContainer::FillStoragePanel(uint16_t id, CNode* panel)
{
    if (panel == nullptr || panel->GetNameKey() == CName(u"TabResume"))
        return false;
    CNode* storage = FindPoolChild(panel, u"Storage");
    CNode* pool = storage != nullptr ? FindPoolChild(storage, u"Pool") : nullptr;
    CEntity* owner = GetOwnerEntity();
    // Without a pool nothing is counted, and the answer is simply whether the storage node is
    // already enabled.
    if (pool == nullptr || owner == nullptr)
        return IsShown(storage);
    // Adding items works on the panel's nodes, so both are held by handle and checked before they
    // are used again.
    const CHandle storageHeld(storage->GetHandle());
    const CHandle poolHeld(pool->GetHandle());
    // Drawn before the totals are reset and the items added, then handed to UnbindPoolPanelsFrom
    // once the fill is complete. The order has to stay.
    const uint64_t stamp = NextChangeStamp();
    ResetResourcePoolTotals(pool);
    const uint32_t faction = owner->GetInstanceHandle(id);
    // Goods count where they lie on a map, or where the faction holds them while it travels.
    auto counts = [&](CComponentLocation& location, uint16_t row) {
        // Goods in no container count when placed, whoever they belong to; goods in one count only
        // when it is this faction. A load whose container is its carrier is left out here and
        // added by the members' loop below, so it is not counted twice.
        const uint32_t container = location.GetContainer(row);
        return container == kNoInstanceHandle ? location.IsPlaced(row) : container == faction;
    };
    const std::vector<CHandle> entities = GetEntityList();
    for (const CHandle& handle : entities)
    {
        if (!poolHeld.IsAlive())
            return false;
        auto* entity = dynamic_cast<CEntity*>(handle.As<CEntityBase>());
        CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
        if (location == nullptr)
            continue;
        auto* stock = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage));
        // A stock alone is not enough: the entity must also have the service load component or be
        // a construction.
        if (stock != nullptr && (entity->GetComponentOfKind(kComponentKindServiceLoad) != nullptr ||
                                 entity->GetKind() == kEntityKindConstruction))
        {
            for (uint16_t row : entity->GetUsedIds())
                if (counts(*location, row))
                    if (CEntityResource* resource = stock->GetStoredResource(row))
                        AddToResourcePoolItem(panel, pool, resource, stock->GetAmount(row), stock->GetDecay(row));
        }
    }
    // What the living members carry.
    if (auto* group = dynamic_cast<CComponentGroup*>(owner->GetComponentOfKind(kComponentKindGroup)))
        if (const std::vector<uint32_t>* humans = group->GetHumanMembers(id))
            for (uint32_t human : std::vector<uint32_t>(*humans))
            {
                auto* people = dynamic_cast<CEntityHumanAlive*>(ResolveInstanceEntity(human));
                if (people == nullptr || !people->IsInstanceLive(HandleInstanceId(human)))
                    continue;
                const uint32_t carried = people->GetCarried(HandleInstanceId(human));
                CEntity* holder = IsInstanceHandle(carried) ? ResolveInstanceEntity(carried) : nullptr;
                auto* stock = holder != nullptr ? dynamic_cast<CComponentStock*>(holder->GetComponentOfKind(kComponentKindStorage))
                                                : nullptr;
                // Once the pool is gone, the remaining turns add nothing and the check after the
                // loop answers false.
                if (stock == nullptr || !poolHeld.IsAlive())
                    continue;
                if (CEntityResource* resource = stock->GetStoredResource(HandleInstanceId(carried)))
                    AddToResourcePoolItem(panel, pool, resource, stock->GetAmount(HandleInstanceId(carried)),
                                          stock->GetDecay(HandleInstanceId(carried)));
            }
    if (!poolHeld.IsAlive() || !storageHeld.IsAlive())
        return false;
    FinishResourcePoolTotals(pool);
    UnbindPoolPanelsFrom(pool, stamp);
    // A disabled storage node takes the pool's state. One in another state is left alone, so this
    // step does not hide a summary already shown.
    if (storage->GetStateIndex() == kStateDisabled)
        storage->SetState(pool->GetStateIndex());
    return IsShown(storage);
}

// ---- The faction's policies -----------------------------------------------------------------------

bool CComponentFactionPolicy::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    // The defaults go in before the base hears of the creation, so it finds them set. A name
    // without a policy is skipped and does not keep the other names from being set.
    if (code == kInstanceMessageCreated && owner != nullptr)
        for (const char16_t* name : {u"Rationing", u"LaborTime", u"LaborAge", u"LaborCommon"})
            SetPolicyDefault(*owner, id, name);
    return CComponentPolicy::OnInstanceMessage(id, code, argument, second);
}
