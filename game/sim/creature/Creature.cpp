/*
 * Joins member components to the entities of living and dead people and adds what spans several of
 * them: carrying, work mood, mourning, news of a new leader and repair of loaded games. Events and
 * instance messages enter through the overrides, which pass them to the base and do their own work
 * before or after it, as each case needs. The dead act on the living through shared trait handles
 * and FindLivingHumans, with the body's handle as the key of the mourning. Carrying changes the
 * container first, then the link, then the visual, which is worked out from the link. Calls out of
 * a method may end an instance or the whole entity, so methods hold a handle and test it before
 * they touch members again.
 */
#include "game/sim/creature/Creature.h"

#include "engine/core/Log.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/Definition.h"
#include "game/entity/Notification.h"
#include "game/sim/world/Global.h"
#include "game/sim/present/MapView.h"

#include <cmath>

// ---- Embedded components ------------------------------------------------------------------------

CEmbeddingEntity::~CEmbeddingEntity()
{
    DetachEmbedded();
}

void CEmbeddingEntity::OnCreate()
{
    // Components still attached from an earlier creation are taken off first, so that none is
    // attached twice. The new attachment comes after the base's reset, which would otherwise run
    // over components that had just joined.
    DetachEmbedded();
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, GetEmbeddedComponents(), m_Attached);
}

void CEmbeddingEntity::Destroy()
{
    // The components leave before the base tears the node down, so their properties are back with
    // the members that own them by then.
    DetachEmbedded();
    CEntity::Destroy();
}

void CEmbeddingEntity::DetachEmbedded()
{
    // Works from the recorded list and not from GetEmbeddedComponents(), which is pure virtual
    // here and must not be called while this class's own destructor runs. Derived destructors have
    // to call this themselves, because their component members are already destroyed when the base
    // destructor starts.
    DetachEmbeddedComponents(*this, m_Attached);
}

// ---- Where people stand -------------------------------------------------------------------------

bool CComponentLocationPerson::GetWorldPlacement(uint16_t id, F32X3& position, float& angle) const
{
    auto* self = const_cast<CComponentLocationPerson*>(this);
    // A person inside a container has no place of their own on the map. The answer is then false
    // and both output arguments keep their old values, so a caller must test the result before
    // using them.
    if (!self->IsPlaced(id) || self->GetContainer(id) != kNoInstanceHandle)
        return false;
    const PlacementRecord& record = self->GetPosition(id);
    position = MapPositionToWorld(GetMap(), record);
    angle = record.angle;
    return true;
}

bool CComponentLocationPerson::GetViewCamera(F32X3& position, F32X4& frontPlane) const
{
    // The cast gives null both for a missing camera and for a node of another type, so one test
    // covers the two cases. m_Camera is handed over as the slot in which the found camera is kept
    // between calls.
    auto* camera = dynamic_cast<CTxCamera*>(MapViewCamera(GetMap(), m_Camera));
    if (camera == nullptr)
        return false;
    const F32X4X4& global = camera->TxGlobalProperty().Get();
    // Elements 12 to 14 of the global matrix hold its translation, which is the camera's position
    // in the world.
    position = F32X3{global.m[12], global.m[13], global.m[14]};
    frontPlane = camera->GetCameraFrustumPlanes()[0];
    return true;
}

// ---- Humans -------------------------------------------------------------------------------------

// The order of the living human's components, of which these stand at their places: the
// components hear messages by kind, but node files and debug views list the properties in it.
std::vector<CComponent*> CEntityHumanAlive::GetEmbeddedComponents()
{
    // A component member missing from this list is never attached, so a new one has to be added
    // here as well as to the class. m_Carried is left out on purpose of the list's role: it is no
    // attached component, and OnEvent and OnInstanceMessage pass it its messages by hand.
    return {&m_Location,    &m_Trait,       &m_Culture,   &m_Visual,   &m_PropertyGroup, &m_Distribution,
            &m_Actor,       &m_Animation,   &m_Name,      &m_Portrait, &m_Stamina,       &m_Fitness,
            &m_Intelligence, &m_Will,       &m_Skill,     &m_Charisma, &m_Age,           &m_Height,
            &m_Goals,       &m_Sex,         &m_Nutrition, &m_UI,        &m_Favorite, &m_Storage,       &m_FactionLink,
            &m_Member,      &m_Work,        &m_Sleep,     &m_Unrest,   &m_Thought,       &m_Effect,
            &m_Tool,        &m_Knowledge,   &m_Seed};
}

// The body's components in the dead entity's order, as far as it has them.
std::vector<CComponent*> CEntityHumanDead::GetEmbeddedComponents()
{
    return {&m_Location, &m_Trait,   &m_Visual,  &m_PropertyGroup, &m_Animation, &m_Age,     &m_Name,
            &m_Portrait, &m_Sex,     &m_Height,  &m_FactionLink,   &m_Member,    &m_Storage, &m_Load,
            &m_Seed,     &m_Constitution, &m_Effect, &m_Culture,   &m_Tool,      &m_Dead};
}

// ---- The living: messages -------------------------------------------------------------------------

namespace
{
/// The category of the location components.
constexpr uint32_t kHumanLocationCategory = 20;
/// The kind of the transform-tree visual whose slots show what is carried.
constexpr uint32_t kHumanVisualKind = 7;

/// The traits the living and the dead look up, found when first needed and again when their nodes
/// are gone.
CEntityTrait* FindHumanTrait(CHandle& slot, const char16_t* name, const char16_t* category)
{
    // A kept handle answers without a search for as long as its node lives. A failed search leaves
    // an empty handle, so the next call searches again and a trait that is loaded later is still
    // found. Callers have to cope with null.
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(category));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}
CHandle g_LeaderTrait;
CHandle g_AngryWorkThought;
CHandle g_AngryDeadThought;
CEntityTrait* LeaderTrait()
{
    return FindHumanTrait(g_LeaderTrait, u"Leader", u"Trait");
}
CEntityTrait* AngryWorkThought()
{
    return FindHumanTrait(g_AngryWorkThought, u"AngryWork", u"Thought");
}
CEntityTrait* AngryDeadThought()
{
    return FindHumanTrait(g_AngryDeadThought, u"AngryDead", u"Thought");
}

/// Posts the notification of that name about an instance; nothing when the definitions lack it.
void PostHumanNotification(CEntity& subject, uint16_t id, const char16_t* name)
{
    if (auto* notification = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(subject, CName(name))))
        notification->Post(subject, id, true);
}

CComponentLocation* FindLocationOf(CEntity& entity)
{
    return dynamic_cast<CComponentLocation*>(entity.GetComponent(kHumanLocationCategory));
}

/// The minute of the day the calendar stands at; -1 without a calendar.
int32_t CalendarMinuteOfDay()
{
    CGameCalendar calendar;
    if (!QueryGameCalendar(calendar))
        return -1;
    // Rounds to the nearest minute, because a fraction stored as a float can fall just short of
    // it: 0.3125 of a day gives 450, which is 7:30, and truncating a product of 449.99 would miss
    // the half hour. A fraction very close to 1 gives 1440, not 0.
    return static_cast<int32_t>(std::lround(calendar.dayFraction * 1440.0f));
}

/// The effective value of an attribute of the instance (0 without the attribute).
float EffectiveAttribute(CEntity& entity, uint16_t id, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(id) : 0.0f;
}

/// The living people's entity, null when there is none.
CEntityHumanAlive* FindLivingHumans()
{
    // The kept node is the quick way. Without it the entity list is searched and the first living
    // people's entity in it is taken; handles that no longer resolve fail the cast and are passed
    // over.
    if (auto* kept = GetKeptNodeHandle<CEntityHumanAlive>().As<CEntityHumanAlive>())
        return kept;
    for (const CHandle& handle : GetEntityList())
        if (auto* living = dynamic_cast<CEntityHumanAlive*>(handle.As<CEntityBase>()))
            return living;
    return nullptr;
}
} // namespace

float ComputeWorkMoodChange(uint32_t difficulty, float will, float fitness)
{
    // With difficulty 1 and both attributes at 5 the first part is 0.01125 and the deduction
    // 0.00234375 + 0.000390625 + 0.003515625 = 0.00625, which leaves a gain of 0.005. The result
    // is not held above zero: with difficulty 2 and both at 10 it is 0.0140625 - 0.015625 =
    // -0.0015625, so work then calms the person.
    const float d = static_cast<float>(difficulty);
    return 0.0028125f * d + 0.0084375f -
           ((d * fitness + will) * 0.000234375f + d * will * 0.000078125f + 0.000703125f * fitness);
}

CEntityHumanAlive::CEntityHumanAlive(const char16_t* name) : CEmbeddingEntity(name), m_Carried(this) {}

void CEntityHumanAlive::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Repairs, mood changes and component handlers can all end this entity. The handle tells
    // whether it still exists, and after a failed test no member may be touched, m_Carried
    // included.
    const CHandle keep(GetHandle());
    if (code == kGameMessageLoaded)
        RepairLimbo();
    else if (code == kGameMessageMinute)
    {
        const int32_t minute = CalendarMinuteOfDay();
        if (minute >= 0 && minute % 30 == 0)
            UpdateWorkMood();
    }
    if (!keep.IsAlive())
        return;
    CEmbeddingEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    m_Carried.OnEvent(code, payload);
    if (code == kGameMessageLoaded)
        RepairCarried();
}

void CEntityHumanAlive::RepairCarried()
{
    // The slots are edited in place through the reference. A living person whose carried thing is
    // gone gets a warning in the log, while a slot whose owner does not live is emptied silently.
    std::vector<uint32_t>& slots = m_Carried.Values();
    for (size_t id = 0; id < slots.size(); ++id)
    {
        const uint32_t carried = slots[id];
        if (carried == kNoInstanceHandle)
            continue;
        CEntity* entity = IsInstanceHandle(carried) ? ResolveInstanceEntity(carried) : nullptr;
        const bool held = entity != nullptr && entity->IsInstanceLive(HandleInstanceId(carried));
        if (held && IsInstanceLive(static_cast<uint16_t>(id)))
            continue;
        // A slot of nobody, or naming nothing that lives, holds no link to take back.
        if (IsInstanceLive(static_cast<uint16_t>(id)))
            PrintLog(kLogWarning, u"Corrupt game : Human #%u carries a missing instance : Dropped",
                     static_cast<uint32_t>(id));
        slots[id] = kNoInstanceHandle;
    }
}

bool CEntityHumanAlive::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    // Read before the slot array sees the message, since the array may clear the link while
    // handling it. The case for a watched instance's death below still needs the old value to tell
    // whether the dead thing was the one carried.
    const uint32_t carried = m_Carried.Get(id);
    m_Carried.OnInstanceMessage(id, code, argument);
    switch (code)
    {
    case kInstanceMessageAgeStage:
    {
        // For this message the second word carries the address of a CAgeChange. Only the step to
        // stage 2 matters here, and only for members of the player's faction, whose people are
        // instance 0 of its entity. The explicit test for no faction keeps an unattached person
        // from ever matching.
        const auto* change = reinterpret_cast<const CAgeChange*>(second);
        if (change != nullptr && change->stage == 2)
        {
            const uint32_t faction = m_FactionLink.GetGroup(id);
            CEntityFaction* player = FindPlayerFaction();
            if (player != nullptr && faction != kNoInstanceHandle && faction == player->GetInstanceHandle(0))
            {
                // The culture of the player's people follows its adults; until a people's culture
                // can be worked out from its members, the notification is all that changes.
                PostHumanNotification(*this, id, u"Adult");
                if (!keep.IsAlive())
                    return true;
            }
        }
        break;
    }
    case kInstanceMessageDestroyed:
    {
        // The group this person led, found before the person's traits go with it.
        const uint32_t led = GetTraitKey(this, id, LeaderTrait());
        // The base handles the death before the group is asked for a successor. This case returns
        // that answer itself, because falling out of the switch would send the message through the
        // base a second time.
        const bool passed = CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
        if (IsInstanceHandle(led))
            if (CEntity* group = ResolveInstanceEntity(led))
                if (auto* succession =
                        dynamic_cast<CInstanceLeaderSuccession*>(group->GetComponentOfKind(kComponentKindGroup)))
                {
                    // The successor may belong to another entity than this one, or be none at all.
                    // The handle is therefore resolved and tested, and the notification is posted
                    // on the entity it names.
                    const uint32_t leader = succession->GetNewLeader(HandleInstanceId(led));
                    CEntity* entity = IsInstanceHandle(leader) ? ResolveInstanceEntity(leader) : nullptr;
                    if (entity != nullptr && entity->IsInstanceLive(HandleInstanceId(leader)))
                        PostHumanNotification(*entity, HandleInstanceId(leader), u"LeaderNew");
                }
        return passed;
    }
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        // The flag is only raised here, never lowered: for a person without the trait the panel
        // keeps the value it came with. Panels without a "Leader" property of type bool are left
        // alone.
        if (CNode* panel = MessageNode(second))
            if (auto* flag = dynamic_cast<CPropertyBool*>(panel->FindProperty(CName(u"Leader")).As<CProperty>()))
                if (HasTrait(this, id, LeaderTrait()))
                    flag->SetBool(true);
        break;
    case kInstanceMessageWatchedDestroyed:
        // The link is gone by now if the array cleared it, so the update finds nothing to show and
        // empties the hands.
        if (carried != kNoInstanceHandle && carried == argument)
            UpdateCarriedVisual(id);
        if (!keep.IsAlive())
            return true;
        break;
    case kInstanceMessageVisible:
    {
        // The carried thing follows the person's look, whatever the components answered.
        const bool passed = CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
        if (keep.IsAlive() && IsInstanceLive(id))
            UpdateCarriedVisual(id);
        return passed;
    }
    default:
        break;
    }
    return CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
}

// ---- The living: carrying -------------------------------------------------------------------------

bool CEntityHumanAlive::Carry(uint16_t id, uint32_t carried)
{
    if (!IsInstanceLive(id) || !IsInstanceHandle(carried))
        return false;
    CEntity* entity = ResolveInstanceEntity(carried);
    const uint16_t carriedId = HandleInstanceId(carried);
    // A person cannot carry themselves: they would become their own container.
    if (entity == nullptr || !entity->IsInstanceLive(carriedId) || carried == GetInstanceHandle(id))
        return false;
    CComponentLocation* location = FindLocationOf(*entity);
    if (location == nullptr)
        return false;
    const CHandle keep(GetHandle());
    // Moving the thing into the person can set off handlers that end the person, the thing or this
    // entity. All three are tested before the link is written, so a slot is not made to name
    // something that has just died; in that case the answer is false although the container was
    // already changed.
    location->SetContainer(carriedId, GetInstanceHandle(id));
    if (!keep.IsAlive() || !IsInstanceLive(id) || !entity->IsInstanceLive(carriedId))
        return false;
    m_Carried.SetLink(id, carried);
    UpdateCarriedVisual(id);
    return true;
}

void CEntityHumanAlive::DropCarried(uint16_t id, uint32_t container)
{
    // The slot is emptied even when its handle no longer resolves, so a stale entry goes away here
    // too. Only the move into the container is skipped then.
    const uint32_t carried = m_Carried.Get(id);
    if (!IsInstanceHandle(carried))
        return;
    const CHandle keep(GetHandle());
    CEntity* entity = ResolveInstanceEntity(carried);
    if (entity != nullptr && entity->IsInstanceLive(HandleInstanceId(carried)))
        if (CComponentLocation* location = FindLocationOf(*entity))
            location->SetContainer(HandleInstanceId(carried), container);
    if (!keep.IsAlive())
        return;
    m_Carried.SetLink(id, kNoInstanceHandle);
    UpdateCarriedVisual(id);
}

void CEntityHumanAlive::DropCarriedAt(uint16_t id, const PlacementRecord& at)
{
    const uint32_t carried = m_Carried.Get(id);
    if (!IsInstanceHandle(carried))
        return;
    const CHandle keep(GetHandle());
    CEntity* entity = ResolveInstanceEntity(carried);
    const uint16_t carriedId = HandleInstanceId(carried);
    if (entity != nullptr && entity->IsInstanceLive(carriedId))
        if (CComponentLocation* location = FindLocationOf(*entity))
        {
            // Leaving the container may end the carried thing or its entity, so both are tested
            // again before the position is set. The order matters: a thing still inside a
            // container does not count as standing on the map.
            const CHandle keepCarried(entity->GetHandle());
            location->SetContainer(carriedId, kNoInstanceHandle);
            if (keepCarried.IsAlive() && entity->IsInstanceLive(carriedId))
                location->SetPosition(carriedId, at.x, at.y, at.height, at.angle);
        }
    if (!keep.IsAlive())
        return;
    m_Carried.SetLink(id, kNoInstanceHandle);
    UpdateCarriedVisual(id);
}

void CEntityHumanAlive::UpdateCarriedVisual(uint16_t id)
{
    auto* visual = dynamic_cast<CComponent3DTx*>(GetComponentOfKind(kHumanVisualKind));
    // Without a visual node for this person there is no slot to fill, so nothing is changed.
    if (visual == nullptr || visual->GetInstanceNode(id) == nullptr)
        return;
    // The handle stays empty when nothing is carried, when the carried handle does not resolve or
    // when the thing has no "Load" instancer. The slot is then set to that empty handle, which is
    // how callers clear the hands after a drop.
    CHandle found;
    const uint32_t carried = m_Carried.Get(id);
    if (IsInstanceHandle(carried))
        if (CEntity* entity = ResolveInstanceEntity(carried))
            if (CNode* node = entity->FindDefinition(HandleInstanceId(carried), CName(u"Load"), CName(u"Instancer"),
                                                     GetDefinitionType(u"Instancer:Proxy"), kSelectionStable))
                found = node->GetHandle();
    // A person without a "LoadEntity" slot shows nothing carried.
    visual->SetSlotTarget(id, CName(u"LoadEntity"), found);
}

// ---- The living: mood and repair ------------------------------------------------------------------

void CEntityHumanAlive::UpdateWorkMood()
{
    // Without a people there is no working time to keep: every hour counts as one.
    CEntityFaction* faction = FindPlayerFaction();
    // A person counts as at work when the stored goal names an instance of a task entity. No goal,
    // a goal that no longer resolves and a goal of another kind all count as not working.
    UpdateWorkMood(faction == nullptr || faction->GetLaborTime(), [this](uint16_t id) {
        const uint32_t goal = m_Actor.GetStoredGoal(id);
        CEntity* entity = IsInstanceHandle(goal) ? ResolveInstanceEntity(goal) : nullptr;
        return entity != nullptr && entity->GetKind() == kEntityKindTask;
    });
}

void CEntityHumanAlive::UpdateWorkMood(bool laborTime, const std::function<bool(uint16_t)>& atWork)
{
    const CHandle keep(GetHandle());
    CEntityTrait* angry = AngryWorkThought();
    if (angry == nullptr)
        return;
    const uint32_t difficulty = GetGameDifficultySetting();
    // A copy, because changing a trait may run handlers that end people and alter the entity's own
    // list. Ids that died along the way are skipped by the test in the loop.
    const std::vector<uint16_t> ids = GetUsedIds();
    for (const uint16_t id : ids)
    {
        if (!keep.IsAlive())
            return;
        if (!IsInstanceLive(id))
            continue;
        // At work the anger moves by the computed amount; otherwise it falls by a fixed step that
        // grows with the difficulty: 0.0045 at 0, 0.006 at 1 and 0.0075 at 2. Resting therefore
        // takes off slightly more at difficulty 1 than the 0.005 that a person with both
        // attributes at 5 gains by working.
        if (atWork(id))
        {
            // Outside working time the pass ends at the first person at work: those after it keep
            // their mood this half hour.
            if (!laborTime)
                return;
            float w = ComputeWorkMoodChange(difficulty, EffectiveAttribute(*this, id, kComponentKindWill),
                                            EffectiveAttribute(*this, id, kComponentKindFitness));
            // Someone at work without a place on the map gets half the change: 0.005 becomes
            // 0.0025. A negative change is halved as well.
            if (!m_Location.GetPosition(id).IsPlaced())
                w *= 0.5f;
            ChangeTraitValueClamped(this, id, angry, w, 1.0f);
        }
        else
            ChangeTraitValue(this, id, angry, -(0.0045f + 0.0015f * static_cast<float>(difficulty)), kNoInstanceHandle);
    }
}

void CEntityHumanAlive::RepairLimbo()
{
    const CHandle keep(GetHandle());
    // Bound to the entity's own list and not copied, so that the index follows the removals made
    // inside the loop.
    const std::vector<uint16_t>& used = GetUsedIds();
    for (size_t index = 0; index < used.size();)
    {
        const uint16_t id = used[index];
        // Either a place on the map or a container is enough to keep a person. Only someone with
        // neither is destroyed, since nothing could reach them any more.
        if (m_Location.GetStoredPosition(id).IsPlaced() || m_Location.GetContainer(id) != kNoInstanceHandle)
        {
            ++index;
            continue;
        }
        PrintLog(kLogWarning, u"Corrupt game : Human  #%u in limbo : Fixed", static_cast<uint32_t>(id));
        // If the destroyed id has left the list, the index stays where it is: with 3, 5, 8 and
        // person 5 removed, index 1 now names 8. If the id is still there, the index moves on, as
        // the loop would otherwise try the same person forever.
        DestroyInstance(id, nullptr, nullptr);
        if (!keep.IsAlive())
            return;
        // The live list shrank: the same index names the next person.
        if (index < used.size() && used[index] == id)
            ++index;
    }
}

// ---- The dead -------------------------------------------------------------------------------------

CEntityHumanDead::CEntityHumanDead(const char16_t* name) : CEmbeddingEntity(name) {}

std::u16string CEntityHumanDead::GetDefinitionName()
{
    // Each step up is tested, so an entity that has no parent or no grandparent gets an empty name
    // instead of following a null node.
    CNode* parent = GetParent();
    CNode* above = parent != nullptr ? parent->GetParent() : nullptr;
    return above != nullptr ? above->GetNameText() : std::u16string();
}

bool CEntityHumanDead::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    const bool passed = CEmbeddingEntity::OnInstanceMessage(id, code, argument, second);
    // The base goes first and may remove the body while it handles the message. Nobody starts to
    // mourn a body that no longer exists, and the base's answer is returned unchanged on every
    // path.
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return passed;
    const uint32_t body = GetInstanceHandle(id);
    // For entering and leaving, the argument is the container's handle. Moves into or out of other
    // containers change no mourning, so a body carried through a store is mourned on as before.
    // Taking over a person's place starts the mourning whatever the argument holds.
    if (code == kInstanceMessageEntered && IsReligiousContainer(argument))
        EndMourning(body);
    else if (code == kInstanceMessageTakeOver || (code == kInstanceMessageLeft && IsReligiousContainer(argument)))
        StartMourning(id);
    return passed;
}

bool CEntityHumanDead::IsReligiousContainer(uint32_t handle)
{
    // No handle, or one that does not resolve, counts as not religious.
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->GetKind() == kEntityKindConstruction &&
           entity->CategoryProperty().GetIndex() == kEntityCategoryReligion;
}

void CEntityHumanDead::EndMourning(uint32_t body)
{
    CEntityHumanAlive* living = FindLivingHumans();
    CEntityTrait* angry = AngryDeadThought();
    if (living == nullptr || angry == nullptr)
        return;
    const CHandle keep(living->GetHandle());
    const std::vector<uint16_t> ids = living->GetUsedIds();
    // Every living person is visited without asking who is family, so mourning also ends for
    // someone whose ties to the dead have changed since. The body's handle as the key limits the
    // removal to this one death, and mourning for other bodies stays.
    for (const uint16_t row : ids)
    {
        if (!keep.IsAlive())
            return;
        if (living->IsInstanceLive(row))
            RemoveTrait(living, row, angry, body);
    }
}

void CEntityHumanDead::StartMourning(uint16_t id)
{
    // Taken once at the start: the same handle names the body in the burial task and is the key
    // under which the family mourns, so EndMourning can find these entries again.
    const uint32_t body = GetInstanceHandle(id);
    const CHandle keep(GetHandle());
    // The player's people are asked to bury the body.
    if (CEntityFaction* faction = FindPlayerFaction())
        if (auto* bury = GetKeptNodeHandle<CEntityTaskBury>().As<CEntityTaskBury>())
            if (faction->IsInstanceLive(0))
                CTask::GetOrCreateFor(*bury, *faction, 0, body);
    // Asking for the burial may have ended the body or this entity. The request comes before the
    // lookups below, so it is made even when there are no living people or no family data to mourn
    // by.
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return;
    CEntityHumanAlive* living = FindLivingHumans();
    CEntityTrait* angry = AngryDeadThought();
    // The family ties are read from the body's own component, so they must still be there after
    // death. The cast reaches the CInstanceFamily interface and gives null when that component
    // does not offer it.
    auto* family = dynamic_cast<CInstanceFamily*>(GetComponentOfKind(kComponentKindSex));
    if (living == nullptr || angry == nullptr || family == nullptr)
        return;
    const CHandle keepLiving(living->GetHandle());
    const std::vector<uint16_t> ids = living->GetUsedIds();
    for (const uint16_t row : ids)
    {
        // The loop depends on the entity of the living, this entity and the body itself, and
        // setting a trait may end any of them, so all three are tested before each person.
        if (!keepLiving.IsAlive() || !keep.IsAlive() || !IsInstanceLive(id))
            return;
        // The mourning starts at 0 under the body's key. A person who loses two relatives thus has
        // a separate entry for each, and burying one does not touch the other.
        if (living->IsInstanceLive(row) && family->IsFamily(id, living->GetInstanceHandle(row), true))
            SetTraitValue(living, row, angry, 0.0f, body);
    }
}
