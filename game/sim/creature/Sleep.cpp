/*
 * Raises the tiredness of people after dark and, once it is full, drives them through finding a
 * bed and sleeping it off. The sweep in CComponentSleep visits the rows and calls Update, which
 * creates a CEntityNeedSleep task at level 1; that need's Step runs CEntityBehaviorSleep, which
 * lowers the same level until it reaches 0. CComponentServiceSleep says which places may be used
 * and what the best bed is worth, a value held in one global that the need's events reset. Calls
 * into traits, tasks and other behaviours may remove the entities involved, so handles are taken
 * beforehand and checked again afterwards.
 */
#include "game/sim/creature/Sleep.h"

#include "engine/core/Log.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The category of the location components.
constexpr uint32_t kSleepLocationCategory = 20;
/// The category of the attributes.
constexpr uint32_t kSleepAttributeCategory = 23;

/// The best sleeping quality every sleep service shares; 0 until computed.
float g_SleepBestQuality = 0.0f;

/// The sleep thoughts, found when first needed and again when their nodes are gone.
struct CSleepThoughts
{
    CHandle happy;
    CHandle angry;
    CHandle wait;
};
CSleepThoughts g_SleepThoughts;

// Returns the thought held in the slot while its node is alive, otherwise looks it up by name and
// stores the new handle. A failed lookup leaves an empty handle, so the next call searches again,
// and the result can be null.
CEntityTrait* FindSleepThought(CHandle& slot, const char16_t* name)
{
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Thought"));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}
CEntityTrait* HappySleep()
{
    return FindSleepThought(g_SleepThoughts.happy, u"HappySleep");
}
CEntityTrait* AngrySleep()
{
    return FindSleepThought(g_SleepThoughts.angry, u"AngrySleep");
}
CEntityTrait* AngrySleepWait()
{
    return FindSleepThought(g_SleepThoughts.wait, u"AngrySleepWait");
}

/// The daylight of the local map; a game without one counts as full day (nobody tires).
float SleepDaylight()
{
    CEntityLocal* map = GetEntityLocal();
    return map != nullptr ? map->GetDaylight() : 1.0f;
}

/// "DayTime" of `Entity:Global`; Dawn without one.
uint32_t SleepDayTime()
{
    // Dawn lies before the evening, so without a global entity the night check adds no tiredness.
    CEntityGlobal* global = GetEntityGlobal();
    return global != nullptr ? global->GetDayTime() : kDayTimeDawn;
}

// An actor without a location component counts as not placed. The night check then takes its sleep
// thoughts away, and the behaviour skips the search for a bed and lets it sleep where it is.
bool IsSleeperPlaced(CEntity& actor, uint16_t row)
{
    auto* placement = dynamic_cast<CInstancePlacement*>(actor.GetComponent(kSleepLocationCategory));
    return placement != nullptr && placement->IsPlaced(row);
}

/// Whether the actor row's current goal is an instance of the sleep need.
bool IsAsleepGoal(CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return false;
    // The goal may be no instance at all, so the handle is tested before it is resolved.
    const uint32_t goal = component->GetCurrentGoal(row);
    return IsInstanceHandle(goal) && dynamic_cast<CEntityNeedSleep*>(ResolveInstanceEntity(goal)) != nullptr;
}

CComponentSleep* FindSleep(CEntityBase* entity)
{
    return FindComponentAs<CComponentSleep>(entity, kComponentKindSleep);
}

/// Whether the handle's entity keeps its occupants in a `Component:Container`.
bool HasContainer(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->GetComponentOfKind(kComponentKindContainer) != nullptr;
}

/// The scale of the place's sleep service: the quality of the place.
float PlaceQuality(uint32_t place)
{
    // The scale belongs to the service component and not to the instance, so all places of one
    // kind have the same quality. A place that cannot be resolved or has no sleep service gives 0,
    // which SleepQualityShortfall reads as a quality of 1.
    CEntity* entity = ResolveInstanceEntity(place);
    auto* service =
        entity != nullptr ? FindComponentAs<CComponentService>(entity, kComponentKindServiceSleep) : nullptr;
    return service != nullptr ? service->GetScale() : 0.0f;
}
} // namespace

// ---- Tiredness ------------------------------------------------------------------------------------

CComponentSleep::CComponentSleep() : CComponentAttributeLevel(u"Sleep", kComponentKindSleep, kSleepAttributeCategory) {}

void CComponentSleep::InitializeInstance(uint16_t id, uint32_t)
{
    // With a capacity of 1 a rested person gains 0.25 per dark check, so four checks, or two
    // hours, lead from 0 to the full 1.
    m_Capacity[id] = 1.0f;
    if (id < m_Level.size())
        m_Level[id] = 0.0f;
}

// Ids outside the record and values that are not finite are ignored and leave the old level
// standing. The clamp turns an overshoot below zero into exactly 0, the value on which the
// sleeping behaviour ends and the need stops being valid.
void CComponentSleep::SetTiredness(uint16_t row, float tiredness)
{
    if (row < m_Level.size() && std::isfinite(tiredness))
        m_Level[row] = std::clamp(tiredness, 0.0f, 1.0f);
}

void CComponentSleep::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
        m_CheckSweep.Clear();
        CComponentAttributeLevel::OnEvent(code, payload);
        break;
    case kGameMessageStep:
        // This is the flag from the last minute message, so a change of god mode reaches the steps
        // only with the next minute.
        if (m_GodMode)
            break;
        // A payload that yields no minutes does not advance the sweep.
        if (const float* minutes = GameMessageMinutes(code, payload))
            m_CheckSweep.OnStep(m_Visitor, *minutes);
        break;
    case kGameMessageMinute:
        // In god mode nobody tires: the checks stand still, as if the clock did not reach them.
        m_GodMode = IsGodModeOn();
        if (m_GodMode)
            break;
        // The night checks must not wait for the hour: a cycle starts as soon as the last one
        // has run its 30 minutes.
        m_CheckSweep.OnMinute(m_Visitor);
        m_CheckSweep.OnHour(m_Visitor, kSleepCheckMinutes);
        break;
    // The hour is caught here so that the default branch does not hand it to the base; the sweep
    // gets its cycles from the minute message above.
    case kGameMessageHour:
        break;
    default:
        CComponentAttributeLevel::OnEvent(code, payload);
        break;
    }
}

bool CComponentSleep::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The id leaves the sweep before the base handles the message, so that no later step visits a
    // row that is gone.
    if (code == kInstanceMessageDestroyed)
        m_CheckSweep.OnInstanceDestroyed(id);
    return CComponentAttributeLevel::OnInstanceMessage(id, code, argument, second);
}

// The sweep goes before the levels, and ReadRecord relies on that order. When the sweep cannot be
// written, the levels are not attempted.
bool CComponentSleep::WriteRecord(CStreamWriter& writer)
{
    return m_CheckSweep.Write(writer) && CComponentAttributeLevel::WriteRecord(writer);
}

bool CComponentSleep::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    CEntity* owner = GetOwnerEntity();
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
    if (!m_CheckSweep.Read(reader, limit, path.c_str()))
    {
        // Even a failed read sizes the record to the limit before it reports the failure.
        SizeRecord(limit);
        return false;
    }
    // The saved sweep may name ids that the owner no longer uses; only those still in use stay in
    // it.
    if (owner != nullptr)
        m_CheckSweep.KeepLive(owner->GetUsedIds());
    return CComponentAttributeLevel::ReadRecord(reader, limit);
}

void CComponentSleep::Update(uint16_t row)
{
    Update(row, SleepDaylight(), SleepDayTime());
}

// One check has three parts: a person who is not on the map loses the sleep thoughts, a waking
// person in the dark gains tiredness and at 1 gets the need, and a person at 0 has the need
// cancelled. The last part runs by day as well, which clears needs left over after the sleep.
void CComponentSleep::Update(uint16_t row, float daylight, uint32_t dayTime)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Level.size())
        return;
    // Removing traits and creating tasks can run other code, so the owner and the row are checked
    // again after each before m_Level is read.
    const CHandle keep(owner->GetHandle());
    if (!IsSleeperPlaced(*owner, row))
    {
        // Inside a building (or carried) nobody keeps a thought about last night's bed.
        RemoveTrait(owner, row, AngrySleepWait(), kNoInstanceHandle);
        RemoveTrait(owner, row, AngrySleep(), kNoInstanceHandle);
        RemoveTrait(owner, row, HappySleep(), kNoInstanceHandle);
        if (!keep.IsAlive() || row >= m_Level.size())
            return;
    }
    // Tiredness grows only in the dark of the evening and the night.
    const bool dark = !(daylight >= 0.01f) && dayTime >= kDayTimeEvening;
    // Somebody already following the sleep need is left out, or the night would give back the
    // tiredness that sleeping takes away.
    if (dark && !IsAsleepGoal(*owner, row))
    {
        const float capacity = std::max(GetRawCapacity(row), 0.0f);
        // A negative capacity counts as 0 and adds nothing. With a capacity of 0.5 each check adds
        // 0.125, so the person needs eight checks to reach 1.
        m_Level[row] = std::min(m_Level[row] + capacity * 0.25f, 1.0f);
        if (m_Level[row] >= 1.0f)
        {
            // The level stays at 1 until the person sleeps, so every further dark check comes here
            // again. It has to find the existing task rather than add a second one.
            if (auto* need = GetKeptNodeHandle<CEntityNeedSleep>().As<CEntityNeedSleep>())
                CTask::GetOrCreateFor(*need, *owner, row, kNoInstanceHandle);
            if (!keep.IsAlive() || row >= m_Level.size())
                return;
        }
    }
    if (m_Level[row] <= 0.0f)
        if (auto* need = GetKeptNodeHandle<CEntityNeedSleep>().As<CEntityNeedSleep>())
            need->CancelFor(*owner, row, kNoInstanceHandle);
}

// ---- Sleeping places ----------------------------------------------------------------------------

CComponentServiceSleep::CComponentServiceSleep() : CComponentService(u"Sleep", kComponentKindServiceSleep) {}

bool CComponentServiceSleep::IsUsable(uint16_t id)
{
    if (!CComponentService::IsUsable(id))
        return false;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    // Nobody sleeps in a house that holds a body.
    if (auto* contents = dynamic_cast<CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer)))
        if (const std::vector<uint32_t>* held = contents->GetContents(id))
            for (const uint32_t handle : *held)
            {
                CEntity* entity = ResolveInstanceEntity(handle);
                if (entity != nullptr && entity->GetComponentOfKind(kComponentKindDead) != nullptr)
                    return false;
            }
    return true;
}

// Usability is asked again here, so a house with a body refuses a sleeper even when the caller did
// not call IsUsable first.
bool CComponentServiceSleep::Accept(uint16_t id, uint32_t requester)
{
    return IsUsable(id) && CComponentService::Accept(id, requester);
}

void CComponentServiceSleep::ResetBestQuality()
{
    g_SleepBestQuality = 0.0f;
}

// Walks all entities for the largest sleep scale among construction kinds that are not hidden, and
// keeps it for later calls. The kinds count, not the buildings standing, so people compare their
// bed with one that may not have been built yet.
float CComponentServiceSleep::GetBestQuality()
{
    // 0 doubles as the mark for "not computed", so while no kind offers a bed the whole list is
    // searched on every call.
    if (g_SleepBestQuality != 0.0f)
        return g_SleepBestQuality;
    float best = 0.0f;
    for (const CHandle& handle : GetEntityList())
    {
        // Handles whose node is gone and entities of other classes come out as null here and are
        // passed over.
        auto* entity = dynamic_cast<CEntity*>(handle.As<CEntityBase>());
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction)
            continue;
        if (entity->UiGroupProperty().GetIndex() == 1) // "Hidden"
            continue;
        // A kind the faction has none of yet counts only when its requirement is met; whether it
        // is met is the faction's to weigh, and until it can say, a requirement counts as met.
        auto* service = FindComponentAs<CComponentAttribute>(entity, kComponentKindServiceSleep);
        if (service != nullptr)
            best = std::max(best, service->GetScale());
    }
    g_SleepBestQuality = best;
    return best;
}

// A positive result means the place falls short of 0.7 of the best, zero or less that it is good
// enough. With a best of 2, a scale of 1 gives q = 0.5 and a shortfall of 0.2, while a scale of 2
// gives q = 1 and -0.3.
float SleepQualityShortfall(float scale, float best)
{
    const float quality = scale != 0.0f && std::isfinite(scale) ? scale : 1.0f;
    // Without any kind of bed to compare with, the place counts as the best there is.
    const float q = best > 0.0f && std::isfinite(best) ? quality / best : 1.0f;
    return 0.7f - q;
}

// ---- The need -------------------------------------------------------------------------------------

void CEntityNeedSleep::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // What can be built may have changed, so the shared best quality is dropped and the next
    // arrival at a bed computes it again.
    if (code == kGameMessageCreated || code == kGameMessageLoaded || code == kGameMessageHour)
        CComponentServiceSleep::ResetBestQuality();
    CGoal::OnEvent(code, payload, argument);
}

bool CEntityNeedSleep::IsStillValid(uint16_t id)
{
    const uint32_t owner = GetOwnerOf(id);
    CEntity* entity = ResolveInstanceEntity(owner);
    CComponentSleep* sleep = FindSleep(entity);
    return sleep != nullptr && sleep->GetTiredness(HandleInstanceId(owner)) > 0.0f;
}

// The fixed 1 keeps a sleeper at the sleep: the tiredness falls with every think, and a score
// taken from it would sink along with it before the person is rested.
float CEntityNeedSleep::ScoreWorker(uint16_t, CEntity& actor, uint16_t row)
{
    if (IsAsleepGoal(actor, row))
        return 1.0f;
    CComponentSleep* sleep = FindSleep(&actor);
    return sleep != nullptr ? sleep->GetTiredness(row) : 0.0f;
}

// The same key 0 finds the behaviour instance of the previous step again, so each call carries on
// from its stored state instead of starting over.
uint8_t CEntityNeedSleep::Step(uint16_t, CEntity& actor, uint16_t row)
{
    auto* behavior = FindBehaviorEntity<CEntityBehaviorSleep>();
    CComponentActor* component = FindActor(&actor);
    if (behavior == nullptr || component == nullptr)
        return kBehaviorStatusNotPossible;
    // Creating the instance may remove the behaviour entity, hence the check before it is run.
    const CHandle keep(behavior->GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, *behavior, 0);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, *behavior, id, 0);
}

// ---- The sleeping behaviour ---------------------------------------------------------------------

BehaviorStatus CEntityBehaviorSleep::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    CComponentSleep* sleep = FindSleep(actor);
    if (sleep == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    const CHandle keepActor(actor->GetHandle());
    const auto gone = [&] { return !keep.IsAlive() || !keepActor.IsAlive(); };
    const float t0 = sleep->GetTiredness(actorRow);
    const float d = static_cast<float>(GetGameDifficultySetting());
    uint32_t place = GetService(id);
    bool show = false;
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        SetStepState(id, kBehaviorStepDropLoad);
        // A zero wait stops what the person was doing; the drops follow at the next think.
        if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
            StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
        return kBehaviorStatusRunning;
    case kBehaviorStepDropLoad:
    case kBehaviorStepDropTool:
    {
        // Both drop states share this code; the load goes first, then the tool, then the search
        // begins.
        const bool load = GetStepState(id) == kBehaviorStepDropLoad;
        CNode* drop = load ? static_cast<CNode*>(FindBehaviorEntity<CEntityBehaviorDropLoad>())
                           : static_cast<CNode*>(FindBehaviorEntity<CEntityBehaviorDropTool>());
        // A game without the drops has nothing to put down.
        if (drop != nullptr)
        {
            const uint32_t dropped = StartDropBehavior(drop, *actor, actorRow, kNoInstanceHandle);
            if (gone())
                return kBehaviorStatusFailed;
            // The state is left as it is, so the next think asks the same drop again.
            if (dropped == 0)
                return kBehaviorStatusRunning;
        }
        SetStepState(id, load ? kBehaviorStepDropTool : kBehaviorStepSearch);
        return kBehaviorStatusRunning;
    }
    case kBehaviorStepSearch:
        if (!IsSleeperPlaced(*actor, actorRow))
        {
            // Somebody inside a container sleeps right there: no place is searched for and no
            // sleep thought is set.
            SetStepState(id, kBehaviorStepEnable);
            return Update(id, actor, actorRow);
        }
        place = SetService(id, FindBestServiceInstance(*actor, actorRow, kComponentKindServiceSleep, {}, {}));
        if (gone())
            return kBehaviorStatusFailed;
        SetStepState(id, place != kNoInstanceHandle ? kBehaviorStepMove : kBehaviorStepMoveAround);
        return Update(id, actor, actorRow);
    case kBehaviorStepMove:
    {
        if (place == kNoInstanceHandle)
        {
            // The chosen place has been lost since the search. Returning here instead of calling
            // Update again puts at least one think between two searches.
            SetStepState(id, kBehaviorStepSearch);
            return kBehaviorStatusRunning;
        }
        auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
        const BehaviorStatus walked = walk != nullptr ? StartGotoEntity(*walk, *actor, actorRow, place, 0,
                                                                        HasContainer(place) ? 0 : 3, 0.75f, false, 0.9f)
                                                      : kBehaviorStatusDone;
        if (gone())
            return kBehaviorStatusFailed;
        if (walked == kBehaviorStatusRunning)
            return walked;
        // A bed that cannot be reached is not tried again; the person lies down on the ground
        // instead.
        if (walked != kBehaviorStatusDone)
        {
            SetStepState(id, kBehaviorStepMoveAround);
            return kBehaviorStatusRunning;
        }
        // Arrived: the bed is judged against the best the tribe could have.
        const float x = SleepQualityShortfall(PlaceQuality(place), CComponentServiceSleep::GetBestQuality());
        if (x > 0.0f)
        {
            RemoveTrait(actor, actorRow, HappySleep(), kNoInstanceHandle);
            // At difficulty 2 a poor bed adds 0.125 to the waiting anger, which is capped at 1, so
            // eight such nights in a row fill it from 0.
            const float w = ChangeTraitValueClamped(actor, actorRow, AngrySleepWait(), 0.075f + 0.025f * d, 1.0f);
            // The anger is the waiting value times the shortfall, scaled so that 0.7, the
            // shortfall of a worthless bed, gives 1. A waiting value of 0.5 and a shortfall of
            // 0.35 give 0.175 / 0.7 = 0.25.
            ReplaceTraitValue(actor, actorRow, AngrySleep(), std::min(w * x, 0.7f) / 0.7f, place);
        }
        else
        {
            RemoveTrait(actor, actorRow, AngrySleep(), kNoInstanceHandle);
            // A good bed eases the waiting anger by 0.05 at difficulty 1 and by 0.025 at 2. At 3
            // the change is about zero, and above that the anger grows even here.
            ChangeTraitValue(actor, actorRow, AngrySleepWait(), 0.025f * d - 0.075f, kNoInstanceHandle);
            const float w = GetTraitValue(actor, actorRow, AngrySleepWait());
            // Both factors are zero or negative here, so their product is not negative. With w =
            // 0.4 and x = -0.3 it is 0.18, and the happiness 0.18 / 0.3 = 0.6; the best bed with
            // no waiting anger gives exactly 1.
            ReplaceTraitValue(actor, actorRow, HappySleep(), std::min((w - 1.0f) * x, 0.3f) / 0.3f, place);
        }
        if (gone())
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepEnable);
        return Update(id, actor, actorRow);
    }
    case kBehaviorStepMoveAround:
    {
        auto* around = FindBehaviorEntity<CEntityBehaviorMoveAround>();
        const BehaviorStatus moved = around != nullptr
                                         ? StartMoveAroundBehavior(*around, *actor, actorRow, 25.0f, 0, 0, 0.0f, 0, 0)
                                         : kBehaviorStatusDone;
        if (gone())
            return kBehaviorStatusFailed;
        if (moved == kBehaviorStatusRunning)
            return moved;
        // The service is cleared so that the following thinks see no place either and restore
        // stamina at the lower rate.
        SetService(id, kNoInstanceHandle);
        // On the bare ground: the longer it goes on, the angrier.
        RemoveTrait(actor, actorRow, HappySleep(), kNoInstanceHandle);
        // At difficulty 2 a night on the ground adds 0.15, and the anger set below is the whole
        // waiting value, not scaled by a shortfall as for a poor bed.
        const float w = ChangeTraitValueClamped(actor, actorRow, AngrySleepWait(), (d + 1.0f) * 0.05f, 1.0f);
        SetTraitValue(actor, actorRow, AngrySleep(), w, kNoInstanceHandle);
        if (gone())
            return kBehaviorStatusFailed;
        place = kNoInstanceHandle;
        SetStepState(id, kBehaviorStepEnabled);
        show = true;
        break;
    }
    case kBehaviorStepEnable:
        SetStepState(id, kBehaviorStepEnabled);
        show = true;
        break;
    case kBehaviorStepEnabled:
    {
        // Stamina comes back only from this state on, so the think that starts the sleep restores
        // none. A place gives twice the rate of the bare ground: from a level of 0.4 the gain is
        // 0.25 * 0.5 * 0.5 = 0.0625 against about 0.031.
        if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
            stamina->Recover(actorRow, place != kNoInstanceHandle ? 0.5f : 0.25f);
        if (t0 > 0.0f)
        {
            // Sleeping in daylight ends sooner; a longer "Sleep" or a larger capacity takes longer.
            const float capacity = std::max(sleep->GetRawCapacity(actorRow), 0.0f);
            const float per = 60.0f * capacity * sleep->GetEffectiveScale();
            // With a capacity of 1 and a scale of 8, per is 480 and rest about 0.002, so a full
            // tiredness lasts about 505 thinks in the dark. Full daylight takes another 1/60 per
            // think and cuts that to about 54. When capacity or scale is 0 there is nothing to
            // divide by, and a rest of 1 ends the sleep in one think.
            const float rest = per > 0.0f ? 0.95f / per : 1.0f;
            sleep->SetTiredness(actorRow, t0 - SleepDaylight() / 60.0f - rest);
        }
        // The level is read again because SetTiredness clamps it. Somebody who was already at 0 on
        // entering also finishes here.
        if (sleep->GetTiredness(actorRow) <= 0.0f)
        {
            SetStepState(id, kBehaviorStepDone);
            return kBehaviorStatusDone;
        }
        show = true;
        break;
    }
    default:
        return kBehaviorStatusFailed;
    }
    if (!show)
        return kBehaviorStatusRunning;
    auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop");
    // Only a place with a container is passed on to the loop. Its result is not looked at, so a
    // missing animation does not end the sleep.
    if (sequence != nullptr)
        StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Sleep"),
                              place != kNoInstanceHandle && HasContainer(place) ? place : kNoInstanceHandle);
    if (gone())
        return kBehaviorStatusFailed;
    return kBehaviorStatusRunning;
}
