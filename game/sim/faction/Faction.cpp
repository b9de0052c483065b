#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Map.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/InfoPost.h"
#include "game/sim/world/Global.h"
#include "game/entity/Panels.h"
#include "engine/files/Stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// ---- Factions -------------------------------------------------------------------------------------

namespace
{
/// `State:Game`'s "Difficulty" as set, Sandbox (3) included; 0 without the state.
uint32_t GameDifficultyRaw()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"Difficulty")).As<CProperty>() : nullptr;
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}
} // namespace

CEntityFaction::CEntityFaction(const char16_t* name)
    : CEntity(name), m_LaborTime(u"LaborTime", false, 0)
{
    AddProperty(&m_LaborTime);
    // The people's names came into the saved game later than the rest of the people.
    m_Name.VersionProperty().GetStored() = kFactionNameVersion;
    m_Name.VersionProperty().ResetChangeStamp();
}

CEntityFaction::~CEntityFaction()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityFaction::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this,
                             {&m_Location, &m_Marker, &m_Favorite, &m_Name, &m_Culture, &m_Portrait, &m_Trait, &m_GoalSet,
                              &m_TaskSet, &m_Actor, &m_Group, &m_Container, &m_Distribution, &m_Fame, &m_Policy,
                              &m_Knowledge},
                             m_Attached);
}

void CEntityFaction::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

CEntityFeature::~CEntityFeature()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityFeature::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_Distribution}, m_Attached);
}

void CEntityFeature::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

bool CEntityFaction::IsLaborTime(float daylight, float policy)
{
    return daylight > 0.65f - policy * policy * 0.55f;
}

void CEntityFaction::UpdateLaborTime()
{
    auto* policy = m_LaborPolicy.As<CEntityTrait>();
    if (policy == nullptr)
    {
        policy = FindTrait(CName(u"LaborTime"), CName(u"Policy"));
        m_LaborPolicy = policy != nullptr ? policy->GetHandle() : CHandle();
    }
    const float value = policy != nullptr && IsInstanceLive(0) ? GetTraitValue(this, 0, policy) : 0.0f;
    // The people's day is the region's; a game without a region map (a test land) has only the
    // local one.
    CEntityMap* map = GetEntityRegion();
    if (map == nullptr)
        map = GetEntityLocal();
    const float daylight = map != nullptr ? map->GetDaylight() : 0.0f;
    const bool labor = IsLaborTime(daylight, value);
    if (m_LaborTime.Get() != labor)
        m_LaborTime.SetBool(labor);
}

bool CEntityFaction::EnsurePlayerInstance()
{
    if (IsInstanceLive(0))
        return true;
    if (GetCountLimit() == 0)
        return false;
    const uint16_t id = CreateInstance(kNoInstanceHandle, 0);
    if (id != 0 && id != kNoInstanceId)
        PrintLog(kLogWarning, u"%ls: the player's people came to instance %u", GetPathText().c_str(),
                 static_cast<uint32_t>(id));
    return IsInstanceLive(0);
}

float CEntityFaction::GetDifficultyTraitValue(uint32_t difficulty)
{
    if (difficulty >= 3)
        return std::numeric_limits<float>::quiet_NaN();
    return 1.0f / (3.0f - static_cast<float>(difficulty)) - 0.1f;
}

void CEntityFaction::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    const bool hadPlayer = code == kGameMessageCreate && IsInstanceLive(0);
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // Sizing again (a new count limit) leaves a live people's row of the task set at 0: it
    // starts neutral again, as a new instance does.
    if (hadPlayer && IsInstanceLive(0))
        m_TaskSet.SetPriorityValue(0, kTaskSetNeutralPriority);
    // A computer people has no instance kept for the player.
    const bool player = dynamic_cast<CEntityFactionAI*>(this) == nullptr;
    switch (code)
    {
    case kGameMessageCreate:
        // A new game founds the player's tribe now; its stores wait for the piles, sized after
        // the peoples.
        if (player)
        {
            m_Group.SetStoresDeferred(true);
            EnsurePlayerInstance();
            m_Group.SetStoresDeferred(false);
        }
        break;
    case kGameMessageCreated:
        m_Group.SpillDeferredStores();
        break;
    case kGameMessageLoaded:
        // A game saved before the people carried a name reads none: the people takes the one its
        // seed gives, as in a new game.
        if (player && EnsurePlayerInstance() && m_Name.GetName(0).empty() && m_Name.NameAfterSeed(0))
            m_Name.RefreshPanels(0);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            uint8_t byte = 0;
            // A short record fails the load (logged by the read); the flag keeps its value.
            if (ReadStreamBytes(*reader, &byte, 1))
                m_LaborTime.SetBool(byte != 0);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            const uint8_t byte = m_LaborTime.Get() ? 1 : 0;
            WriteStreamBytes(*writer, &byte, 1);
        }
        break;
    case kGameMessageMinute:
        UpdateLaborTime();
        break;
    case kGameMessageHour:
        // The day's game-information post, at the tenth hour.
        if (player && IsInstanceLive(0))
            if (CGameCalendar calendar; QueryGameCalendar(calendar) && std::lround(calendar.dayFraction * 24.0f) % 24 == 10)
                PostGameInfo(this);
        break;
    case kGameMessageClear:
        if (player)
            PostGameInfo(nullptr);
        break;
    case kGameMessagePlayInput:
        if (IsInstanceLive(0))
            CEntity::RefreshPanels(*this, 0);
        break;
    default:
        break;
    }
}

bool CEntityFaction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
    if (!keep.IsAlive() || !answer)
        return answer;
    if (code == kInstanceMessageCreated && IsInstanceLive(id) && dynamic_cast<CEntityFactionAI*>(this) == nullptr)
    {
        const float value = GetDifficultyTraitValue(GameDifficultyRaw());
        auto* trait = m_DifficultyTrait.As<CEntityTrait>();
        if (trait == nullptr)
        {
            trait = FindTrait(CName(u"Difficulty"), CName(u"Trait"));
            m_DifficultyTrait = trait != nullptr ? trait->GetHandle() : CHandle();
        }
        if (trait != nullptr && !std::isnan(value))
            m_Trait.SetValue(id, trait, value, kNoInstanceHandle);
    }
    else if (code == kInstanceMessageFillUi)
    {
        if (CNode* panel = MessageNode(second))
        {
            auto enable = [&](CNode* node, const char16_t* name) -> CNode* {
                CNode* child = node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
                if (child != nullptr)
                    child->SetState(kStateEnabled);
                return child;
            };
            if (id == 0)
                enable(panel, u"User");
            enable(enable(panel, u"Group"), u"Faction");
            if (id == 0)
                enable(panel, u"Migrate");
        }
    }
    return answer;
}

CNode* CreatePlayerFactionNode(const char16_t* name)
{
    // One player's faction for the process: asked again while it lives, the factory answers it.
    static CHandle made;
    if (CNode* alive = made.As<CNode>())
        return alive;
    made = CHandle();
    auto* faction = new CEntityFaction(name);
    made = CHandle(faction->GetHandle());
    return faction;
}

bool CComponentFactionLink::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const bool answer = CComponentGroupLink::OnInstanceMessage(id, code, argument, second);
    if (code != kInstanceMessageFillUi && code != kInstanceMessageFillPanel)
        return answer;
    CNode* panel = MessageNode(second);
    CNode* user = panel != nullptr ? panel->FindChild(CName(u"User")).As<CNode>() : nullptr;
    CEntityFaction* player = user != nullptr ? FindPlayerFaction() : nullptr;
    if (player != nullptr && GetGroup(id) == player->GetInstanceHandle(0))
        user->SetState(kStateEnabled);
    return answer;
}

CEntityFaction* FindPlayerFaction()
{
    // Asked many times a think: the walk with its casts is made again only when the list changed
    // (or the one found went without changing it).
    static uint64_t generation = UINT64_MAX;
    static CHandle held;
    static CEntityFaction* found = nullptr;
    if (generation != GetEntityListGeneration() || (found != nullptr && !held.IsAlive()))
    {
        generation = GetEntityListGeneration();
        found = nullptr;
        held = CHandle();
        for (const CHandle& handle : GetEntityList())
        {
            auto* faction = dynamic_cast<CEntityFaction*>(handle.As<CEntityBase>());
            if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(faction) == nullptr)
            {
                found = faction;
                held = CHandle(faction->GetHandle());
                break;
            }
        }
    }
    return found != nullptr && held.IsAlive() ? found : nullptr;
}
