// Computer peoples' trade pairs: the exchange terms in reduced tenths, the draw of a pair among
// the tradeable goods with its renewal chance and its bounded search, the pair kept while a trade
// party is bound, the daily sweep, and the saved record with its checks.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

#include "tests/support/VectorWriter.h"

#include <cstring>

namespace
{
using FactionResourceTest = ExpeditionTest;
} // namespace

TEST(TradeRatioTest, TermsAreTakenInTenthsAndReducedByTheSmallPrimes)
{
    struct
    {
        float a;
        float b;
        uint32_t term;
    } const cases[] = {
        {0.8f, 1.0f, 4}, {1.0f, 0.8f, 5}, {0.01f, 0.3f, 1}, {0.3f, 0.01f, 3}, {0.6f, 0.9f, 2},
        {0.9f, 0.6f, 3}, {0.8f, 0.4f, 2}, {0.0f, 0.0f, 1},  {0.7f, 0.7f, 1},  {-5.0f, 0.5f, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReduceTradeRatio(c.a, c.b), c.term) << c.a << " : " << c.b;
}

TEST_F(FactionResourceTest, APairIsDrawnAmongTheTradeableGoodsAndTheWantedOneDiffers)
{
    CComponentFactionResource& pair = Pair();
    EXPECT_EQ(m_Others->GetComponentOfKind(kComponentKindFactionResource), &pair);
    ASSERT_EQ(pair.GetOffered(m_OtherPeople), 0u);
    // Resources in the list: Berries, Stone, Log, Flint; only Log and Flint trade. The offer
    // starts at Berries and walks on to Log; the want starts at Log too (the same: drawn again),
    // then at Flint.
    Draws({0.0f, 1.0f, 0.6f, 0.0f, 0.9f, 0.0f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 1.0f) << "1.25 clamped";
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetDemandLevel(m_OtherPeople), 0.75f);

    // A level of 1 is always renewed; a level of 0.75 only when the draw is below 0.0375.
    pair.SetTradePair(m_OtherPeople, Key(m_Logs), 0.75f, Key(m_Flint), 0.75f);
    Draws({0.04f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.75f);
    Draws({0.03f, 0.99f, 0.2f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.85f);
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Logs)) << "the want is drawn again when it is the offer";
    EXPECT_NE(pair.GetWanted(m_OtherPeople), pair.GetOffered(m_OtherPeople));

    // A trade value of 0.4 gives levels from 0.3 to 0.5.
    m_FlintTrade.ScaleProperty().Set(0.4f);
    pair.SetTradePair(m_OtherPeople, 0, 0.0f, Key(m_Logs), 0.5f);
    Draws({0.99f, 1.0f, 0.9f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.5f);
}

TEST_F(FactionResourceTest, WithOneTradeableGoodTheSearchForAnotherEnds)
{
    m_FlintTrade.SetOwner(nullptr);
    CComponentFactionResource& pair = Pair();
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), 0u) << "no good other than the offered one is wanted";

    // Without any tradeable good the pair stays as it was.
    m_LogTrade.SetOwner(nullptr);
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 0.0f);
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Logs));
}

TEST_F(FactionResourceTest, ABoundTradePartyKeepsThePairAndTheDayRenewsTheOthers)
{
    CComponentFactionResource& pair = Pair();
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 1.0f);
    const uint16_t party = Party(*m_Traders);
    ASSERT_NE(party, kNoInstanceId);
    Draws({0.0f, 0.0f});
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 1.0f);

    m_Traders->DestroyInstance(party, nullptr, nullptr);
    Draws({0.0f, 0.0f});
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs)) << "a level of 1 is renewed";
    EXPECT_FLOAT_EQ(pair.GetSweepPeriod(), 1440.0f);
    EXPECT_EQ(pair.GetSweepVisited(), pair.GetSweepSnapshot().size());
}

TEST_F(FactionResourceTest, ThePairsComeBackWithTheSaveAndADamagedRecordIsDrawnAnew)
{
    CComponentFactionResource& pair = Pair();
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 0.3f, Key(m_Logs), 0.6f);
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 0.3f, Key(m_Logs), 0.6f);
    CVectorWriter writer;
    pair.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> bytes = writer.data;

    pair.SetTradePair(m_OtherPeople, 0, 0.0f, 0, 0.0f);
    CMemoryReader reader(bytes.data(), bytes.size());
    pair.OnEvent(kGameMessageRead, &reader);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.3f);
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Logs));
    EXPECT_FLOAT_EQ(pair.GetDemandLevel(m_OtherPeople), 0.6f);
    EXPECT_FLOAT_EQ(pair.GetSweepPeriod(), 1440.0f);

    // A snapshot longer than the people's capacity is not believed: logged, every pair unset.
    std::vector<uint8_t> broken = bytes;
    const uint32_t many = 100000;
    std::memcpy(broken.data() + 16, &many, sizeof many);
    CMemoryReader bad(broken.data(), broken.size());
    pair.OnEvent(kGameMessageRead, &bad);
    EXPECT_EQ(m_Log.Take(u"the saved trade pairs are damaged"), 1u);
    m_Log.Take(u"a count is above its limit");
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), 0u);
    EXPECT_EQ(pair.GetSweepPeriod(), 0.0f);
    ClearSavedGameReadFailure();
}
