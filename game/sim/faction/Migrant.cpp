/*
 * Rolls once per period message whether newcomers come to the player's faction, and at the next
 * morning hour spawns a group inside that faction. Creating a group also fills it: the take-over
 * message runs Populate, which makes people, perhaps livestock, and a notification, and a group
 * that fails there is marked in m_Refused so that the surrounding created message answers false.
 * The panel buttons then lead to Accept, which hands everybody to the faction, or to the group's
 * destruction, which takes those inside along. Nearly every outside call may end the entity or the
 * group, so handles and liveness are checked again after it.
 */
#include "game/sim/faction/Migrant.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityText.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The living people's entity (the first `Entity:Human:Alive` of the entity list); null when none.
CEntityHumanAlive* MigrantHumans()
{
    for (const CHandle& handle : GetEntityList())
        if (auto* humans = dynamic_cast<CEntityHumanAlive*>(handle.As<CEntityBase>()))
            return humans;
    return nullptr;
}

/// `State:Game`'s "Difficulty" as set, Sandbox (3) included; 0 without the state.
uint32_t MigrantGameDifficulty()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"Difficulty")).As<CProperty>() : nullptr;
    // The type is checked because the static_cast below checks nothing itself; a property of
    // another type counts as difficulty 0, which is not Sandbox.
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}

/// The player's faction with a live instance 0, or null.
CEntityFaction* MigrantPlayerFaction()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr && faction->IsInstanceLive(0) ? faction : nullptr;
}

/// The named child of a node, null when either is missing.
CNode* MigrantChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The group link of the kind of an entity (faction 46, owner 45), null when it has none.
CComponentGroupLink* MigrantLink(CEntityBase* entity, uint32_t kind)
{
    return entity != nullptr ? dynamic_cast<CComponentGroupLink*>(entity->GetComponentOfKind(kind)) : nullptr;
}

/// The member component of an entity, null when it has none.
CComponentMember* MigrantMembership(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentMember*>(entity->GetComponentOfKind(kComponentKindMember))
                             : nullptr;
}

/// Posts the named notification of the subject's entity about the instance; whether the game
/// defines it, and in `shown` whether an instance was made.
bool PostMigrantNotification(CEntity& subject, uint16_t id, const char16_t* name, bool& shown)
{
    // Cleared first, so that a caller reads false when the notification is not defined. Populate
    // needs the two answers apart: undefined lets a group stay, defined but not shown does not.
    shown = false;
    auto* notification = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(subject, CName(name)));
    if (notification == nullptr)
        return false;
    shown = notification->Post(subject, id) != kNoInstanceId;
    return true;
}
} // namespace

CEntityMigrant::CEntityMigrant(const char16_t* name) : CEntity(name, kMigrantCountLimit) {}

CEntityMigrant::~CEntityMigrant()
{
    // The components are members of this class and are destroyed before the CEntity base is, so
    // they are unhooked while both sides still exist.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityMigrant::OnCreate()
{
    // Detaching first lets OnCreate run again on the same object without the four components being
    // attached twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_Group, &m_Portrait, &m_Container}, m_Attached);
}

void CEntityMigrant::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

// ---- Formulas ---------------------------------------------------------------------------------

float CEntityMigrant::GetMonthlyChance(float happy, bool sandbox)
{
    // Happiness 0 gives 0.2 and happiness 1 gives 0.35, or 0.7 in a Sandbox game. The result is
    // not clamped: OnEvent only compares a random draw with it, so a value of 0 or less simply
    // means that no one comes.
    const float chance = 0.2f + 0.15f * happy;
    return sandbox ? chance * 2.0f : chance;
}

// Worked example: 100 members, fill 0.5, u1 0.5 and u2 0.5 give factor 0.05, room 0.875 and raw
// 4.375, so e is 4 and l is 3; 0.5 x 3.9999 truncates to 1 and the group has 2 people. The factor
// reaches its cap of 0.05 as soon as u1 is about 0.0244. The result lies between 1 and l + 1, so
// even a tribe without members may draw 1 or 2.
uint32_t CEntityMigrant::GetGroupSize(uint32_t members, float fill, float u1, float u2)
{
    const double factor = 0.025 + std::min(1.0249 * double(u1), 0.025);
    const double room = 1.0 - double(fill) * double(fill) * double(fill);
    const double raw = factor * double(members) * room;
    // A fill above 1 (more people than room) brings nobody extra; the count never goes below 1.
    const int64_t e = raw > 0.0 ? static_cast<int64_t>(std::trunc(raw)) : 0;
    const int64_t l = e < 2 ? 1 : e - 1;
    // Clamping keeps the truncated product between 0 and l, so the cast to unsigned cannot meet a
    // negative number. The added 0.9999 gives l nearly the same share as the smaller values while
    // u2 = 1 still ends at l.
    const double draw = std::clamp(double(u2), 0.0, 1.0);
    return 1u + static_cast<uint32_t>(std::trunc(draw * (double(l) + 0.9999)));
}

// Worked example: 5 people, density 0.5, uY 0.8 and uN 0.6 give a = 2, half = 2 because 5 / 2 is
// an integer division, and z = trunc(0.5 + 2 x 0.5 x 1.5) = 2, so two animals come. With uN below
// about 0.5 the cap a is 1 instead.
int32_t CEntityMigrant::GetLivestockCount(uint32_t people, float density, float uY, float uN)
{
    const int32_t a = std::min(1 + static_cast<int32_t>(std::trunc(1.9999 * double(uN))), 2);
    const double half = std::max<double>(double(people / 2), 1.0);
    const double z = std::trunc(0.5 + half * double(density) * std::min(2.4999 * double(uY), 1.5));
    // Casting a non-finite double to an integer is undefined, so such a density brings no animals.
    // The clamp below keeps finite but huge values within the integer range for the same reason.
    if (!std::isfinite(z))
        return 0;
    return std::min<int32_t>(a, static_cast<int32_t>(std::clamp(z, -1.0, 2.0)));
}

// ---- Events -----------------------------------------------------------------------------------

void CEntityMigrant::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The handle is taken before the base handles the message, because that handling may end this
    // entity; no member may be touched afterwards unless the handle is still alive.
    const CHandle keep(GetHandle());
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        // A draw still waiting for its morning is dropped when a game is created or read, so it
        // cannot bring a group into that game.
        m_Due = false;
        break;
    case kGameMessagePeriod:
    {
        CEntityFaction* faction = MigrantPlayerFaction();
        CComponentLocation* place = faction != nullptr ? CComponentLocation::Of(faction) : nullptr;
        CEntityHumanAlive* humans = MigrantHumans();
        // Only a settled tribe draws newcomers, and only while people may still be born.
        if (place == nullptr || place->GetContainer(0) == kNoInstanceHandle || humans == nullptr ||
            humans->GetUsedIds().size() >= humans->GetCountLimit())
            break;
        CEntityTrait* happy = FindTrait(CName(u"FactionHappy"), CName(u"Trait"));
        float h = happy != nullptr ? GetTraitValue(faction, 0, happy) : 0.0f;
        // A NaN would make the comparison below false each time and an infinity would settle it
        // without a real draw, so both count as neutral happiness.
        if (!std::isfinite(h))
            h = 0.0f;
        // A won draw only raises the flag, and the group itself comes with a later hour message. A
        // lost draw does not clear the flag, so one still pending from an earlier period stays.
        if (DrawGameRandom() < GetMonthlyChance(h, MigrantGameDifficulty() == 3))
            m_Due = true;
        break;
    }
    case kGameMessageHour:
        if (m_Due)
            if (CEntityGlobal* global = GetEntityGlobal(); global != nullptr && global->GetDayTime() == kDayTimeMorning)
            {
                // Lowered before the spawn, so one won draw leads to one attempt: a group that is
                // refused during its creation is not tried again at the next hour. Nothing of this
                // entity is read after the spawn, which may have ended it.
                m_Due = false;
                SpawnGroup();
            }
        break;
    default:
        break;
    }
}

uint16_t CEntityMigrant::SpawnGroup()
{
    // Without a live player faction the group is spawned with no holder. The spawn runs the
    // creation messages, so by the time the id comes back the group has already been populated or
    // refused.
    CEntityFaction* faction = MigrantPlayerFaction();
    return m_Location.Spawn(faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle,
                            kNoInstanceHandle);
}

// ---- Instance messages ------------------------------------------------------------------------

bool CEntityMigrant::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        // m_Refused is one field for the whole entity. Should another group be created while this
        // one is still being made, its mark would overwrite this one's, so each creation puts the
        // outer value aside, starts with none and sets the outer value back when done.
        const uint16_t outer = m_Refused;
        m_Refused = kNoInstanceId;
        const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
        if (!keep.IsAlive())
            return answer;
        // Only a mark with this group's own id counts. It was set by the take-over message, which
        // arrives while the base call above is still running.
        const bool refused = m_Refused == id;
        m_Refused = outer;
        // Refused, the maker destroys the group now that its creation is over.
        return answer && !refused;
    }
    case kInstanceMessageTakeOver:
    {
        const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return answer;
        if (!Populate(id))
        {
            // Populate also answers false when the entity itself has gone, and then there is no
            // field left to write. Otherwise the group is only marked here, since destroying it
            // now would pull the instance away from under its own creation.
            if (keep.IsAlive())
                m_Refused = id;
            return false;
        }
        return answer;
    }
    case kInstanceMessageDestroyed:
        if (const std::vector<uint32_t>* held = m_Container.GetContents(id))
        {
            // Everyone still waiting goes with the group.
            const std::vector<uint32_t> copy = *held;
            // The loop walks a copy because destroying a person or animal changes the container's
            // own list. Each content is looked up again before it is destroyed, as the end of an
            // earlier one may already have taken it along.
            for (uint32_t content : copy)
            {
                CEntity* entity = ResolveInstanceEntity(content);
                if (entity != nullptr && entity->IsInstanceLive(HandleInstanceId(content)))
                    entity->DestroyInstance(HandleInstanceId(content), nullptr, nullptr);
                if (!keep.IsAlive())
                    return true;
            }
        }
        return CEntity::OnInstanceMessage(id, code, argument, second);
    case kInstanceMessageFillPanel:
        return true;
    case kInstanceMessageFillUi:
    {
        // The base handles the panel first and may end the group while doing so; buttons are bound
        // only for a group that is still live, as a click needs a group to act on.
        const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
        if (keep.IsAlive() && IsInstanceLive(id))
            BindButtons(id, MessageNode(second));
        return answer;
    }
    case kInstanceMessagePanelUnbound:
        ReleaseButtons(MessageNode(second));
        return CEntity::OnInstanceMessage(id, code, argument, second);
    case kInstanceMessageControlChanged:
    {
        const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
        CNode* control = MessageNode(second);
        if (!keep.IsAlive() || !IsInstanceLive(id) || control == nullptr)
            return answer;
        const std::u16string name = control->GetNameText();
        // Rejecting needs no clean-up of its own: ending the group brings the destroyed message,
        // whose case above ends everyone still inside. Either button may end the group, so only
        // the local answer is used afterwards.
        if (name == u"Reject")
            DestroyInstance(id, nullptr, nullptr);
        else if (name == u"Accept")
            Accept(id);
        return answer;
    }
    default:
        return CEntity::OnInstanceMessage(id, code, argument, second);
    }
}

void CEntityMigrant::BindButtons(uint16_t id, CNode* panel)
{
    CNode* part = MigrantChild(panel, u"Migrant");
    if (part == nullptr)
        return;
    const CHandle keepPart(part->GetHandle());
    part->SetState(kStateEnabled);
    for (const char16_t* name : {u"Reject", u"Accept"})
    {
        // Enabling a node may run code that removes the panel, so the part is checked again before
        // each child is looked up in it.
        if (!keepPart.IsAlive())
            return;
        if (CNode* button = MigrantChild(part, name))
        {
            button->SetState(kStateEnabled);
            SetPanelCallback(*this, id, button->GetHandle(), &PanelClickCallback);
        }
    }
}

void CEntityMigrant::ReleaseButtons(CNode* panel)
{
    CNode* part = MigrantChild(panel, u"Migrant");
    if (part == nullptr)
        return;
    // A pool panel shown later for someone else must not answer for this group.
    for (const char16_t* name : {u"Reject", u"Accept"})
        if (CNode* button = MigrantChild(part, name))
            button->SetChangeCallback(nullptr, nullptr);
    // The part is disabled last, once neither button answers for the group any more.
    part->SetState(kStateDisabled);
}

// ---- Populating -------------------------------------------------------------------------------

bool CEntityMigrant::Populate(uint16_t id)
{
    const CHandle keep(GetHandle());
    CEntityHumanAlive* humans = MigrantHumans();
    if (humans == nullptr)
        return false;
    CEntityFaction* faction = MigrantPlayerFaction();
    const std::vector<uint32_t>* members = faction != nullptr ? faction->GetGroup().GetMembers(0) : nullptr;
    // Without a faction or a member list the count is 0, which still asks for 1 or 2 people.
    const uint32_t m = members != nullptr ? static_cast<uint32_t>(members->size()) : 0;
    const uint32_t limit = humans->GetCountLimit();
    const float fill =
        limit > 0 ? static_cast<float>(humans->GetUsedIds().size()) / static_cast<float>(limit) : 1.0f;
    // The two draws stand in statements of their own because C++ does not fix the order in which
    // call arguments are evaluated; this way u1 is taken from the random sequence before u2.
    const float u1 = DrawGameRandom();
    const float u2 = DrawGameRandom();
    const uint32_t wanted = GetGroupSize(m, fill, u1, u2);

    const uint32_t people = SpawnPeople(id, wanted);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return false;
    // SpawnPeople may return fewer people than wanted, and any number above 0 is enough. With none
    // the group is refused, which the take-over message turns into its destruction after creation.
    if (people == 0)
    {
        PrintLog(kLogWarning, u"%ls: no one could come with migrant group %u", GetPathText().c_str(),
                 static_cast<uint32_t>(id));
        return false;
    }
    // Livestock comes after the people, because its number depends on how many were really made
    // and not on how many were wanted.
    SpawnLivestock(id, people);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return false;
    bool shown = false;
    const bool defined = PostMigrantNotification(*this, id, u"Migrant", shown);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return false;
    // Without a definition the group waits for its panel; a definition that shows nothing now
    // (the game is being made or left) sends it away.
    return !defined || shown;
}

// Makes up to the wanted number of people inside the group and returns how many joined. It stops
// early when the human entity is full, when spawns keep failing, or when no grown first person
// turns up. The return value may be above 0 even though the group has ended meanwhile, so the
// caller has to check that itself.
uint32_t CEntityMigrant::SpawnPeople(uint16_t id, uint32_t wanted)
{
    const CHandle keep(GetHandle());
    CEntityHumanAlive* humans = MigrantHumans();
    CComponentLocation* location = humans != nullptr ? CComponentLocation::Of(humans) : nullptr;
    if (location == nullptr)
        return 0;
    const CHandle humansHeld(humans->GetHandle());
    auto* age = dynamic_cast<CComponentAge*>(humans->GetComponentOfKind(kComponentKindAge));
    CComponentMember* membership = MigrantMembership(humans);
    const uint32_t self = GetInstanceHandle(id);
    // The bound covers the whole group and is not reset by a success: for 3 people wanted, the
    // sixth failed spawn ends the loop.
    const uint32_t tryLimit = kMigrantSpawnTriesPerPerson * wanted;
    uint32_t made = 0;
    uint32_t failures = 0;
    uint32_t childTries = 0;
    while (made < wanted)
    {
        if (humans->GetUsedIds().size() >= humans->GetCountLimit())
            break;
        const uint16_t person = location->Spawn(self, kNoInstanceHandle);
        if (!keep.IsAlive() || !humansHeld.IsAlive() || !IsInstanceLive(id))
            return made;
        if (person == kNoInstanceId || !humans->IsInstanceLive(person))
        {
            // A spawn that keeps failing while there is room would be tried for ever.
            if (++failures >= tryLimit)
            {
                PrintLog(kLogWarning, u"%ls: %u people of migrant group %u could not be made", GetPathText().c_str(),
                         wanted - made, static_cast<uint32_t>(id));
                break;
            }
            continue;
        }
        // Only the first person has to be grown, so a group does not consist of children alone;
        // later ones may have any age. Without an age component the test is skipped.
        if (made == 0 && age != nullptr)
        {
            const F32X3 stages = age->AgeStageProperty().Get();
            // Grown means having reached the later of the first two stage limits. The negated
            // comparison also turns away an age that is NaN.
            if (!(age->GetEffectiveValue(person) >= std::max(stages.x, stages.y)))
            {
                humans->DestroyInstance(person, nullptr, nullptr);
                if (!keep.IsAlive() || !humansHeld.IsAlive() || !IsInstanceLive(id))
                    return made;
                // These tries are counted apart from the failed spawns. Giving up here leaves made
                // at 0, so Populate refuses the group.
                if (++childTries >= kMigrantAdultTries)
                {
                    PrintLog(kLogWarning, u"%ls: no grown person for migrant group %u", GetPathText().c_str(),
                             static_cast<uint32_t>(id));
                    break;
                }
                continue;
            }
        }
        // Accept walks the member list of the group, so a person has to join it as well as stand
        // inside the container; otherwise the faction link would not be set for that person later.
        if (membership != nullptr)
            membership->JoinGroup(person, self);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return made;
        ++made;
    }
    return made;
}

void CEntityMigrant::SpawnLivestock(uint16_t id, uint32_t people)
{
    if (!FindNodeType(CName(u"Entity:Animal:Livestock")).IsAlive())
        return;
    CEntityFaction* faction = MigrantPlayerFaction();
    if (faction == nullptr)
        return;
    std::vector<CHandle> definitions;
    for (CEntityBase* entity : GetEntityListEntities())
        if (dynamic_cast<CEntityAnimalLivestock*>(entity) != nullptr)
            definitions.emplace_back(entity->GetHandle());
    std::vector<CHandle> found;
    std::vector<float> densities;
    // found and densities run in parallel, and k is the number of usable pairs at the place of the
    // faction. With k = 0 the code below would compute k - 1 on an unsigned number, hence the
    // early return.
    const uint32_t k = CollectDistributionsAtInstance(definitions, faction->GetInstanceHandle(0), found, densities);
    if (k == 0)
        return;
    const CHandle keep(GetHandle());
    const float u3 = DrawGameRandom();
    // Picks a random starting place in the list. With k = 3 and u3 = 0.5, 0.5 x 2.9999 truncates
    // to 1, and the loop then looks at places 2, 0 and 1. Each species is met once at most, and
    // the order of the list does not favour the first one.
    const uint32_t start =
        std::min<uint32_t>(k - 1, static_cast<uint32_t>(std::trunc(double(u3) * (double(k - 1) + 0.9999))));
    const bool god = IsGodModeOn();
    const uint32_t self = GetInstanceHandle(id);
    for (uint32_t step = 1; step <= k; ++step)
    {
        const uint32_t at = (start + step) % k;
        const float w = densities[at];
        auto* definition = found[at].As<CEntity>();
        // Written as a negation so that a NaN density is skipped like one of 0 or less.
        if (definition == nullptr || !(w > 0.0f))
            continue;
        const auto* requirement =
            dynamic_cast<const CComponentRequirement*>(definition->GetComponentOfKind(kComponentKindRequirement));
        if (requirement != nullptr && !requirement->IsMetFor(this, id))
            continue;
        const auto* distribution =
            dynamic_cast<CComponentDistribution*>(definition->GetComponentOfKind(kComponentKindDistribution));
        const float d = distribution != nullptr ? const_cast<CComponentDistribution*>(distribution)->DensityProperty().Get()
                                                : 1.0f;
        // A species comes when the draw is at most w + d - 0.1: a local density of 0.3 and an own
        // density of 0.5 need a draw of 0.7 or less. God mode skips this draw but not the
        // requirement or the count.
        if (!god && !(DrawGameRandom() <= w + d - 0.1f))
            continue;
        const float uY = DrawGameRandom();
        const float uN = DrawGameRandom();
        const int32_t count = GetLivestockCount(people, w, uY, uN);
        // A count of 0 passes the chance on to the next species instead of ending the search.
        if (count <= 0)
            continue;
        CComponentLocation* location = CComponentLocation::Of(definition);
        CComponentMember* membership = MigrantMembership(definition);
        const CHandle held(definition->GetHandle());
        for (int32_t i = 0; location != nullptr && i < count; ++i)
        {
            const uint16_t animal = location->Spawn(self, kNoInstanceHandle);
            if (!keep.IsAlive() || !held.IsAlive() || !IsInstanceLive(id))
                return;
            if (animal == kNoInstanceId || !definition->IsInstanceLive(animal))
                break;
            if (membership != nullptr)
                membership->JoinGroup(animal, self);
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return;
        }
        // The first species with a positive count ends the search, even when a spawn failed and
        // fewer animals, or none, were made. This keeps a group to one species.
        return;
    }
}

// ---- Accepting --------------------------------------------------------------------------------

void CEntityMigrant::Accept(uint16_t id)
{
    if (!IsInstanceLive(id))
        return;
    const CHandle keep(GetHandle());
    CEntityFaction* faction = MigrantPlayerFaction();
    if (faction == nullptr)
    {
        // Nobody to join: the group goes away as if sent off.
        PrintLog(kLogWarning, u"%ls: migrant group %u was accepted without a people to join", GetPathText().c_str(),
                 static_cast<uint32_t>(id));
        DestroyInstance(id, nullptr, nullptr);
        return;
    }
    // The handle and the instance number of the faction are kept from here on, because handing
    // over members may end the faction and the pointer alone would not show it.
    const CHandle factionHeld(faction->GetHandle());
    const uint32_t tribe = faction->GetInstanceHandle(0);
    const std::vector<uint32_t>* list = m_Group.GetMembers(id);
    // A copy is needed, since setting a member's new group may take it out of the very list being
    // walked.
    const std::vector<uint32_t> members = list != nullptr ? *list : std::vector<uint32_t>();
    for (uint32_t member : members)
    {
        CEntity* entity = ResolveInstanceEntity(member);
        const uint16_t row = HandleInstanceId(member);
        if (entity == nullptr || !entity->IsInstanceLive(row))
            continue;
        // People change their faction link and become members of the tribe; anything else is only
        // given the tribe as its owner. An entity without the matching link keeps its old ties but
        // can still be moved with the container below.
        if (entity->GetKind() == kEntityKindHuman)
        {
            if (CComponentGroupLink* link = MigrantLink(entity, kComponentKindFactionGroup))
                link->SetGroup(row, tribe);
            bool shown = false;
            // Checked again because joining the tribe may have ended the person, and a
            // notification needs a live subject.
            if (entity->IsInstanceLive(row))
                PostMigrantNotification(*entity, row, u"MemberNew", shown);
        }
        else if (CComponentGroupLink* owner = MigrantLink(entity, kComponentKindOwnerLink))
            owner->SetGroup(row, tribe);
        if (!keep.IsAlive() || !IsInstanceLive(id) || !factionHeld.IsAlive())
            return;
    }

    CEntityLocal* local = GetEntityLocal();
    if (local != nullptr && local->IsMapReady())
    {
        const uint32_t leader = faction->GetGroup().GetLeader(0);
        CEntity* leaders = IsInstanceHandle(leader) ? ResolveInstanceEntity(leader) : nullptr;
        const uint16_t leaderRow = HandleInstanceId(leader);
        auto* move = leaders != nullptr ? dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(leaders)) : nullptr;
        CComponentLocation* leaderPlace = leaders != nullptr ? CComponentLocation::Of(leaders) : nullptr;
        PlacementRecord entry;
        // The group enters at an edge cell found for the leader of the faction. If the leader
        // cannot move or no such cell is found, the leader's own position serves, provided it is
        // placed. With neither, nobody is deployed and all go to the faction.
        bool haveEntry = move != nullptr && leaders->IsInstanceLive(leaderRow) && move->FindEdgeCell(leaderRow, entry);
        if (!haveEntry && leaderPlace != nullptr && leaders->IsInstanceLive(leaderRow))
        {
            entry = leaderPlace->GetPosition(leaderRow);
            haveEntry = entry.IsPlaced();
        }
        if (haveEntry)
            m_Container.DeployContents(id, *local, entry.x, entry.y);
    }
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return;
    // Off the map (migrating, or no leader to show the way) they wait among the faction's own;
    // so do those who found no spot on it, who would otherwise end with the group.
    m_Container.MoveContentsTo(id, tribe);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return;
    // By now the contents have been deployed or moved, which has to come first because the
    // destroyed message ends whoever is still inside.
    DestroyInstance(id, nullptr, nullptr);
    // Uses only locals, as the entity may have gone with its group. If the faction has ended
    // meanwhile, no instance is passed for selection.
    SelectInstance(factionHeld.IsAlive() ? tribe : kNoInstanceHandle);
}
