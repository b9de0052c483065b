// Computer peoples: their components in order, the daily top-up count, and the raid-and-trade
// panel: a "Create" button sends one party at a time to the people and selects it.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

#include "game/entity/EntityText.h"
#include "game/sim/faction/FactionAI.h"

#include <vector>

namespace
{
using FactionAITest = ExpeditionTest;

// The hook's callbacks are plain functions with no object to write into, so the selected handle
// lives at file scope. It outlasts a test, so a test resets it before use.
uint32_t g_Selected = kNoInstanceHandle;
void RecordSelection(uint32_t handle)
{
    g_Selected = handle;
}
uint32_t ReadSelection()
{
    return g_Selected;
}
} // namespace

// Every component must name the entity as its owner and be the one that a lookup by its own kind
// returns. Two components sharing a kind would fail the second check, because one lookup cannot
// return both.
TEST_F(FactionAITest, TheFourteenComponentsSitInTheirOrderAndTheDayTopsUpToTheLimit)
{
    CEntityFactionAI& p = *m_Others;
    const std::vector<CComponent*> parts{&p.GetLocation(),      &p.GetTx(),        &p.GetAnimation(), &p.GetUI(),
                                         &p.GetNames(),         &p.GetPropertyGroup(), &p.GetPortrait(),
                                         &p.GetGoalSet(),       &p.GetActor(),     &p.GetDistribution(),
                                         &p.GetCulture(),       &p.GetTraits(),    &p.GetTradeResources(),
                                         &p.GetEffects()};
    for (CComponent* part : parts)
    {
        EXPECT_EQ(part->GetOwner(), &p) << part->GetKind();
        EXPECT_EQ(p.GetComponentOfKind(part->GetKind()), part) << part->GetKind();
    }
    EXPECT_EQ(std::u16string(p.GetLocation().GetTypeName()), u"Component:Location:Region");
    EXPECT_EQ(p.GetKind(), kEntityKindFaction);

    // The fixture's people has room for 4 and holds one.
    struct
    {
        uint32_t limit;
        uint32_t missing;
    } const cases[] = {{4, 3}, {1, 0}, {0, 0}};
    for (const auto& c : cases)
    {
        // Nothing is created or destroyed inside the loop, so the people keep their one instance:
        // 4 - 1 = 3 and 1 - 1 = 0. With a limit of 0 the unsigned difference must stop at 0 and
        // not wrap round to a huge count.
        m_Others->CountLimitProperty().Set(c.limit);
        EXPECT_EQ(m_Others->GetTopUpCount(), c.missing) << "limit " << c.limit;
    }
    // At the limit the day places none (and a lowered limit destroys none).
    m_Others->CountLimitProperty().Set(1);
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Others->GetUsedIds().size(), 1u);
}

TEST_F(FactionAITest, CreateSendsOnePartyToThePeopleAndSelectsItThenBothButtonsAreOff)
{
    SetSelectionHook(CSelectionHook{&RecordSelection, &ReadSelection});
    g_Selected = kNoInstanceHandle;
    CNode* panel = MakeNode(u"Group", u"Ui/People");
    // A button is told apart by the heading above it: the three nodes share the name "Create", and
    // only Raid and Trade send a party.
    CNode* raid = MakeNode(u"Group", u"Ui/People/Faction/Raid/Create");
    CNode* trade = MakeNode(u"Group", u"Ui/People/Faction/Trade/Create");
    CNode* stray = MakeNode(u"Group", u"Ui/People/Faction/Gift/Create");
    ASSERT_TRUE(panel && raid && trade && stray);
    // Disabled by hand first, so that finding it enabled below proves the fill message did it.
    raid->SetState(kStateDisabled);

    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(raid->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(trade->GetStateIndex(), uint32_t(kStateEnabled));
    // Two parents up from the button is the Faction group, which must be enabled along with its
    // buttons.
    EXPECT_EQ(raid->GetParent()->GetParent()->GetStateIndex(), uint32_t(kStateEnabled));

    // A "Create" under another heading sends nobody.
    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(stray));
    EXPECT_TRUE(m_Raiders->GetUsedIds().empty());
    EXPECT_TRUE(m_Traders->GetUsedIds().empty());

    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(raid));
    // Fatal on purpose: front() on an empty list below would be undefined.
    ASSERT_EQ(m_Raiders->GetUsedIds().size(), 1u);
    const uint16_t party = m_Raiders->GetUsedIds().front();
    EXPECT_EQ(m_Raiders->GetTarget(party), People());
    EXPECT_EQ(m_Raiders->GetRegionLocation().GetContainer(party), m_Faction->GetInstanceHandle(0))
        << "the party sets out from the player's people";
    EXPECT_EQ(g_Selected, m_Raiders->GetInstanceHandle(party));
    // The party is bound from both sides: it targets the people, and the people hold a link to it.
    // That link is what the button states below depend on.
    EXPECT_TRUE(m_Others->IsLinkedToInstanceOf(m_OtherPeople, m_Raiders));
    EXPECT_TRUE(m_Others->HasPartyBound(m_OtherPeople));

    // One raid party turns off the trade button too, as the limit is one party of either sort for
    // each people.
    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(raid->GetStateIndex(), uint32_t(kStateDisabled));
    EXPECT_EQ(trade->GetStateIndex(), uint32_t(kStateDisabled));

    // Once the party is gone the buttons come back.
    m_Raiders->DestroyInstance(party, nullptr, nullptr);
    EXPECT_FALSE(m_Others->HasPartyBound(m_OtherPeople));
    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(trade->GetStateIndex(), uint32_t(kStateEnabled));
    // The hook is set through a free function and would outlive the fixture, so it is cleared for
    // the tests that follow.
    SetSelectionHook(CSelectionHook{});
}
