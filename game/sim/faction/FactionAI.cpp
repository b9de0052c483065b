/*
 * Runs the computer peoples: fills their number up to the count limit day by day, starts a
 * migration when one is taken over, and lets the player raise a raid or trade party against one
 * from its panel. Filling the panel hooks a callback to each "Create" control unless a party is
 * already linked to the people. A changed "Create" control then makes a work group for the people
 * and selects it. The goal and work entities are found by node type once and held in static
 * handles shared by all the peoples.
 */
#include "game/sim/faction/FactionAI.h"

#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/Raid.h"
#include "game/sim/work/Trade.h"

namespace
{
// Passes null through, so lookups can be nested without a test at each level.
CNode* PeopleChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The first enabled entity of the node type, kept for the run.
CEntity* FindKeptTypeEntity(CHandle& kept, const char16_t* typeName)
{
    if (auto* entity = kept.As<CEntity>())
        return entity;
    CNodeType* type = FindNodeType(CName(typeName)).As<CNodeType>();
    if (type == nullptr)
        return nullptr;
    for (const CHandle& node : type->GetInstances())
        if (auto* entity = node.As<CEntity>())
        {
            // Only a hit is kept; after a miss the next call walks the type's instances again.
            kept = CHandle(entity->GetHandle());
            return entity;
        }
    return nullptr;
}

CEntity* RaidGroups()
{
    // Each type needs a handle of its own: a shared one would answer the raid entity when trade is
    // asked for.
    static CHandle kept;
    return FindKeptTypeEntity(kept, u"Entity:Work:Raid");
}

CEntity* TradeGroups()
{
    static CHandle kept;
    return FindKeptTypeEntity(kept, u"Entity:Work:Trade");
}
} // namespace

bool StartPeopleMigration(CEntity& people, uint16_t id)
{
    static CHandle kept;
    // Casting null gives null, so a missing entity and one that is no goal are refused by the same
    // test.
    auto* migrate = dynamic_cast<CGoal*>(FindKeptTypeEntity(kept, u"Entity:Goal:Migrate"));
    if (migrate == nullptr || !people.IsInstanceLive(id))
        return false;
    return migrate->GetOrCreateFor(people, id, kNoInstanceHandle) != kNoInstanceId;
}

CEntityFactionAI::CEntityFactionAI(const char16_t* name) : CEntity(name, kFactionAICountLimit) {}

CEntityFactionAI::~CEntityFactionAI()
{
    // The components are members and die before the entity base does, so they are detached while
    // both still exist.
    DetachEmbeddedComponents(*this, m_Attached);
}

std::vector<CComponent*> CEntityFactionAI::GetEmbedded()
{
    return {&m_Location, &m_Tx,    &m_Animation,    &m_UI,    &m_Name,     &m_PropertyGroup, &m_Portrait,
            &m_GoalSet,  &m_Actor, &m_Distribution, &m_Culture, &m_Trait, &m_Resource,      &m_Effect};
}

void CEntityFactionAI::OnCreate()
{
    // Detaching first keeps a repeated create from attaching the same components twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, GetEmbedded(), m_Attached);
}

void CEntityFactionAI::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntity::Destroy();
}

uint32_t CEntityFactionAI::GetTopUpCount() const
{
    const auto live = static_cast<uint32_t>(GetUsedIds().size());
    const uint32_t limit = const_cast<CEntityFactionAI*>(this)->GetCountLimit();
    // The comparison guards the unsigned subtraction: limit 10 with 7 live gives 3, while 12 live
    // gives 0 instead of wrapping to a huge count.
    return live < limit ? limit - live : 0u;
}

void CEntityFactionAI::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CEntity::OnEvent(code, payload, argument);
    // The base's handling may end this entity, so no member is touched until the handle proves it
    // alive.
    if (!keep.IsAlive())
        return;
    // More peoples than the limit (a lowered limit) are left alone: the distribution never
    // places beyond it.
    if (code == kGameMessageDay)
        if (const uint32_t missing = GetTopUpCount(); missing != 0)
        {
            // The places are drawn from a sequence seeded by the game's own table, which a saved
            // game holds: a loaded game places the same peoples as the game played straight. The
            // process-wide sequence is put back after.
            const uint32_t sequence = GetRandomSeed();
            // A random draw, not the calendar's day: 0.5 gives 32767. It is taken only when
            // peoples are missing, so a full table uses up no draw.
            const uint32_t day = static_cast<uint32_t>(DrawGameRandom() * 65535.0f);
            // The product wraps at 32 bits, which spreads neighbouring draws far apart: 1 gives
            // 2654435761 and 2 gives 1013904226.
            SetRandomSeed(GetInstanceSeed(kNoInstanceId) ^ (day * 2654435761u));
            m_Distribution.Populate(missing);
            SetRandomSeed(sequence);
        }
}

bool CEntityFactionAI::IsLinkedToInstanceOf(uint16_t id, const CEntityBase* entity) const
{
    // Without the null test, a link that resolves to nothing would equal a missing entity and
    // count as a match. The size test covers an id that has no link list.
    if (entity == nullptr || id >= GetLinkLists().size())
        return false;
    for (const uint32_t linked : GetLinkLists()[id])
        if (ResolveLiveInstanceEntity(linked) == entity)
            return true;
    return false;
}

bool CEntityFactionAI::HasPartyBound(uint16_t id) const
{
    return IsLinkedToInstanceOf(id, RaidGroups()) || IsLinkedToInstanceOf(id, TradeGroups());
}

void CEntityFactionAI::FillRaidTradePanel(uint16_t id, CNode* panel)
{
    CNode* faction = PeopleChild(panel, u"Faction");
    if (faction == nullptr || !IsInstanceLive(id))
        return;
    // Changing states may take panel nodes away, so the section's parent is looked up through its
    // handle on each pass.
    const CHandle keep(faction->GetHandle());
    faction->SetState(kStateEnabled);
    const bool busy = HasPartyBound(id);
    for (const char16_t* name : {u"Raid", u"Trade"})
    {
        CNode* section = keep.IsAlive() ? PeopleChild(keep.As<CNode>(), name) : nullptr;
        if (section == nullptr)
            continue;
        section->SetState(kStateEnabled);
        CNode* create = PeopleChild(section, u"Create");
        if (create == nullptr)
            continue;
        // The old callback goes before the value is reset, so the reset cannot be taken for a
        // click. A busy people's control is left without one.
        create->SetChangeCallback(nullptr, nullptr);
        SetUiBool(*create, false);
        if (busy)
            create->SetState(kStateDisabled);
        else
            SetPanelCallback(*this, id, CHandle(create->GetHandle()), &PanelClickCallback);
    }
}

bool CEntityFactionAI::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    CEntity::OnInstanceMessage(id, code, argument, second);
    // The message may have ended the instance or the whole entity; nothing below runs for either.
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return true;
    switch (code)
    {
    case kInstanceMessageTakeOver:
        StartPeopleMigration(*this, id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        FillRaidTradePanel(id, MessageNode(second));
        break;
    case kInstanceMessagePanelUnbound:
    {
        CNode* faction = PeopleChild(MessageNode(second), u"Faction");
        for (const char16_t* name : {u"Trade", u"Raid"})
            if (CNode* create = PeopleChild(PeopleChild(faction, name), u"Create"))
                create->SetChangeCallback(nullptr, nullptr);
        break;
    }
    case kInstanceMessageControlChanged:
    {
        CNode* control = MessageNode(second);
        // Both sections name their control "Create", so the parent's name tells raid from trade.
        // Any other parent gives no group entity and nothing is made.
        if (control == nullptr || control->GetNameText() != u"Create")
            break;
        CNode* parent = control->GetParent();
        const std::u16string section = parent != nullptr ? parent->GetNameText() : std::u16string();
        CEntity* groups = section == u"Trade" ? TradeGroups() : section == u"Raid" ? RaidGroups() : nullptr;
        if (groups == nullptr)
            break;
        const uint16_t made = CWork::CreateForFaction(groups, GetInstanceHandle(id));
        // The new group is selected only if it was made and is still live.
        if (made != kNoInstanceId && groups->IsInstanceLive(made))
            SelectInstance(groups->GetInstanceHandle(made));
        break;
    }
    default:
        break;
    }
    return true;
}
