// Trade: the traders' score, their steps as the trip moves on, the "ResourceLack" upkeep while
// they have still to take the goods, and the exchange at the target: the party's piles taken and
// counted, the offered good given at the reduced terms, and the terms moved.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

namespace
{
class TradeTest : public ExpeditionTest
{
protected:
    /// A trading party at home whose people offer Flint at the level c and want Log at b.
    uint16_t TradingParty(float b, float c)
    {
        Pair().SetTradePair(m_OtherPeople, Key(m_Flint), c, Key(m_Logs), b);
        return Party(*m_Traders);
    }
};
} // namespace

TEST_F(TradeTest, TheExchangeGivesTheOfferedGoodForThePartysPilesAtTheReducedTerms)
{
    m_LogTrade.ScaleProperty().Set(0.5f);
    const float v = PeopleSeed();
    struct
    {
        float b;
        float c;
        float carried;
        float given;
    } const cases[] = {{0.8f, 0.8f, 30.0f, 30.0f}, {0.8f, 0.4f, 30.0f, 60.0f}, {0.6f, 0.9f, 30.0f, 20.0f},
                       {0.0f, 0.3f, 9.0f, 3.0f}};
    for (const auto& c : cases)
    {
        const uint16_t party = TradingParty(c.b, c.c);
        ASSERT_NE(party, kNoInstanceId);
        ASSERT_EQ(SpillResourceToPiles(*m_Traders, party, m_Logs, c.carried), 0.0f);
        ASSERT_FLOAT_EQ(PartyPiles(*m_Traders, party, m_Logs), c.carried);
        m_TradeGoals->OnArrival(0, *m_Traders, party);
        EXPECT_EQ(PartyPiles(*m_Traders, party, m_Logs), 0.0f) << c.b << " : " << c.c;
        EXPECT_FLOAT_EQ(PartyPiles(*m_Traders, party, m_Flint), c.given) << c.b << " : " << c.c;
        // The want is partly met by the trade factor 0.5 of Log; the offer grows by that of Flint.
        EXPECT_FLOAT_EQ(Pair().GetDemandLevel(m_OtherPeople), c.b - 0.5f * (1.25f - v) * c.b * c.b);
        EXPECT_FLOAT_EQ(Pair().GetOfferLevel(m_OtherPeople), std::min(c.c + (1.1f - v) * c.c * c.c, 1.0f));
        // The party is bound to the people: their pair stays.
        EXPECT_EQ(Pair().GetOffered(m_OtherPeople), Key(m_Flint));
        m_Traders->DestroyInstance(party, nullptr, nullptr);
    }
}

TEST_F(TradeTest, APartyTradingWithPeopleWhoOfferNothingKeepsItsGoods)
{
    const uint16_t party = Party(*m_Traders);
    ASSERT_NE(party, kNoInstanceId);
    ASSERT_EQ(SpillResourceToPiles(*m_Traders, party, m_Logs, 12.0f), 0.0f);
    EXPECT_EQ(CEntityGoalTrade::Exchange(*m_Traders, party), 0.0f);
    EXPECT_FLOAT_EQ(PartyPiles(*m_Traders, party, m_Logs), 12.0f);
}

TEST_F(TradeTest, TradersScoreByHeightUnlessTheJobHasAProblem)
{
    const uint16_t party = TradingParty(0.5f, 0.5f);
    ASSERT_NE(party, kNoInstanceId);
    const uint16_t job = m_TradeTasks->CreateFor(*m_Traders, party, kNoInstanceHandle);
    ASSERT_NE(job, kNoInstanceId);
    const uint16_t trader = Worker();
    const float h = m_PersonHeight.GetLevel(trader) * m_PersonHeight.GetCapacity(trader);
    EXPECT_FLOAT_EQ(m_TradeTasks->ScoreWorker(job, *m_People, trader), (h + 1.0f) * 8.0f);
    SetTraitValue(m_TradeTasks, job, Trait(u"Problem"), 1.0f, kNoInstanceHandle);
    EXPECT_EQ(m_TradeTasks->ScoreWorker(job, *m_People, trader), 0.0f);
    RemoveTrait(m_TradeTasks, job, Trait(u"Problem"), kNoInstanceHandle);
    // Off the map and outside the party: not eligible.
    m_People->location.SetContainer(trader, m_Others->GetInstanceHandle(m_OtherPeople));
    EXPECT_EQ(m_TradeTasks->ScoreWorker(job, *m_People, trader), 0.0f);
}

TEST_F(TradeTest, TheTraderFetchesTheWantedGoodWaitsTravelsAndFinishesAtTheTarget)
{
    const uint16_t party = TradingParty(0.5f, 0.5f);
    ASSERT_NE(party, kNoInstanceId);
    const uint16_t goal = RunTrip(*m_Traders, *m_TradeGoals, party, 17);
    ASSERT_NE(goal, kNoInstanceId);
    const uint16_t job = m_TradeTasks->CreateFor(*m_Traders, party, kNoInstanceHandle);
    ASSERT_NE(job, kNoInstanceId);
    const uint16_t trader = Worker();

    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusRunning);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 12);
    // The upkeep: no Log within reach while the goods are still to be taken.
    m_TradeTasks->UpdateTradeResourceLack(job);
    EXPECT_EQ(GetTraitKey(m_TradeTasks, job, Trait(u"ResourceLack")), Key(m_Logs));
    // No Log anywhere: the trade fails before the party leaves.
    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusFailed);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 10);
    m_TradeTasks->UpdateTradeResourceLack(job);
    EXPECT_FALSE(HasTrait(m_TradeTasks, job, Trait(u"ResourceLack"))) << "past taking the goods";

    // Waiting while the party gathers; travelling once it left.
    m_TradeTasks->SetGoalState(job, 17);
    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusRunning);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 17);
    m_TradeGoals->SetStepState(goal, 2);
    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusRunning);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 2);

    // At the target a draw above 0.2 % keeps the trader; one at most 0.2 % finishes.
    m_TradeGoals->SetStepState(goal, 5);
    Draws({0.003f});
    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusRunning);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 2);
    Draws({0.002f});
    EXPECT_EQ(m_TradeTasks->Step(job, *m_People, trader), kBehaviorStatusDone);
    EXPECT_EQ(m_TradeTasks->GetGoalState(job), 7);

    for (const auto& [state, kept] : {std::pair<uint8_t, uint8_t>{2, 2}, {5, 0}, {17, 0}, {10, 0}})
    {
        m_TradeTasks->SetGoalState(job, state);
        m_TradeTasks->ResetGoalState(job);
        EXPECT_EQ(m_TradeTasks->GetGoalState(job), kept) << int(state);
    }
}
