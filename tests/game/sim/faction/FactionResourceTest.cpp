// Computer peoples' trade pairs: the exchange terms in reduced tenths, the draw of a pair among
// the tradeable goods with its renewal chance and its bounded search, the pair kept while a trade
// party is bound, the daily sweep, and the saved record with its checks.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Panels.h"
#include "tests/support/VectorWriter.h"

#include <cstring>

namespace
{
using FactionResourceTest = ExpeditionTest;
} // namespace

// The result is the first argument's term only, so swapping the arguments gives the other side:
// 0.8 against 1.0 is 8 : 10, reduced to 4 : 5, hence 4, and 5 the other way round. A term never
// falls below 1: 0.01 counts as one tenth, giving 1 : 3, and zero or negative input is raised the
// same way. 0.7 against 0.7 is 7 : 7, which needs the division by 7 to reach 1.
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
    // With no offer yet there is no renewal chance to roll, so the first queued number already
    // picks where the walk starts.
    ASSERT_EQ(pair.GetOffered(m_OtherPeople), 0u);
    // Resources in the list: Berries, Stone, Log, Flint; only Log and Flint trade. The offer
    // starts at Berries and walks on to Log; the want starts at Log too (the same: drawn again),
    // then at Flint.
    Draws({0.0f, 1.0f, 0.6f, 0.0f, 0.9f, 0.0f});
    // A walk takes two numbers. The first, times the four resources, is the start: 0.6 gives 2.4,
    // Log; 0.9 gives 3.6, Flint. The second sets the level, running from 0.75 to 1.25 times the
    // good's trade value: 1.0 gives 1.25, cut to 1, and 0.0 gives 0.75. The rejected Log still
    // uses up its amount, which is why the want needs four numbers here.
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 1.0f) << "1.25 clamped";
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetDemandLevel(m_OtherPeople), 0.75f);

    // A level of 1 is always renewed; a level of 0.75 only when the draw is below 0.0375.
    pair.SetTradePair(m_OtherPeople, Key(m_Logs), 0.75f, Key(m_Flint), 0.75f);
    // 0.04 is not below 0.0375, so the offer keeps both its good and its level.
    Draws({0.04f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.75f);
    // All three numbers go to the offer: 0.03 passes the renewal chance, 0.99 starts at Flint, and
    // 0.2 gives 0.75 + 0.5 * 0.2 = 0.85. The want was Flint until now and would equal the new
    // offer, so it has to change.
    Draws({0.03f, 0.99f, 0.2f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.85f);
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Logs)) << "the want is drawn again when it is the offer";
    EXPECT_NE(pair.GetWanted(m_OtherPeople), pair.GetOffered(m_OtherPeople));

    // A trade value of 0.4 gives levels from 0.3 to 0.5.
    m_FlintTrade.ScaleProperty().Set(0.4f);
    // The offer is unset so that it is drawn without a renewal roll: 0.99 starts at Flint and 1.0
    // gives 1.25 * 0.4 = 0.5.
    pair.SetTradePair(m_OtherPeople, 0, 0.0f, Key(m_Logs), 0.5f);
    Draws({0.99f, 1.0f, 0.9f});
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 0.5f);
}

TEST_F(FactionResourceTest, WithOneTradeableGoodTheSearchForAnotherEnds)
{
    // Taking the owner away detaches the trade component from Flint, which stays in the resource
    // list but no longer trades.
    m_FlintTrade.SetOwner(nullptr);
    CComponentFactionResource& pair = Pair();
    // One walk for the offer and one for the want, each a start and an amount: 4 draws.
    Draws({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    pair.DrawTradePair(m_OtherPeople);
    // The queue holds what was not used: 8 queued less 4 taken leaves 4. More are queued than
    // needed so that a longer search would show up as a smaller rest.
    EXPECT_EQ(s_Draws.size(), 4u) << "the search for another good ends after one walk";
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs));
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), 0u) << "no good other than the offered one is wanted";

    // Without any tradeable good the pair stays as it was.
    m_LogTrade.SetOwner(nullptr);
    // An offer at level 1 is always due for renewal, so its staying Flint comes from finding no
    // good and not from a lucky roll.
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 0.0f);
    pair.DrawTradePair(m_OtherPeople);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_EQ(pair.GetWanted(m_OtherPeople), Key(m_Logs));
}

TEST_F(FactionResourceTest, ABoundTradePartyKeepsThePairAndTheDayRenewsTheOthers)
{
    CComponentFactionResource& pair = Pair();
    // Both levels are 1, which would force a renewal on the day; only the bound party can explain
    // an unchanged pair.
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 1.0f);
    const uint16_t party = Party(*m_Traders);
    ASSERT_NE(party, kNoInstanceId);
    // Zeros would start the walk at Berries and lead on to Log, so a wrongly renewed offer would
    // differ from Flint.
    Draws({0.0f, 0.0f});
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Flint));
    EXPECT_FLOAT_EQ(pair.GetOfferLevel(m_OtherPeople), 1.0f);

    m_Traders->DestroyInstance(party, nullptr, nullptr);
    Draws({0.0f, 0.0f});
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), Key(m_Logs)) << "a level of 1 is renewed";
    EXPECT_FLOAT_EQ(pair.GetSweepPeriod(), 1440.0f);
    // Visited equals the snapshot's length once the day's sweep has got through all its entries.
    EXPECT_EQ(pair.GetSweepVisited(), pair.GetSweepSnapshot().size());
}

TEST_F(FactionResourceTest, ThePairsComeBackWithTheSaveAndADamagedRecordIsDrawnAnew)
{
    CComponentFactionResource& pair = Pair();
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 0.3f, Key(m_Logs), 0.6f);
    // The day runs first so that the record holds a sweep in progress as well as the pairs. It may
    // also renew the pair, hence the same values are set again afterwards.
    m_Others->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    pair.SetTradePair(m_OtherPeople, Key(m_Flint), 0.3f, Key(m_Logs), 0.6f);
    CVectorWriter writer;
    pair.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> bytes = writer.data;

    // Wiped before reading, so the values checked below can only come from the record.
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
    // The snapshot's count sits at byte 16 of the record. A change to the fields written before it
    // must move this offset too, or the test damages something else.
    std::memcpy(broken.data() + 16, &many, sizeof many);
    CMemoryReader bad(broken.data(), broken.size());
    pair.OnEvent(kGameMessageRead, &bad);
    EXPECT_EQ(m_Log.Take(u"the saved trade pairs are damaged"), 1u);
    // The message about the count itself is taken from the log too, without checking how often it
    // came.
    m_Log.Take(u"a count is above its limit");
    EXPECT_EQ(pair.GetOffered(m_OtherPeople), 0u);
    // The damaged record also drops the sweep's period, so no part of the earlier good read
    // survives.
    EXPECT_EQ(pair.GetSweepPeriod(), 0.0f);
    // The failed read is remembered outside the component, so it is cleared before another test
    // reads a save.
    ClearSavedGameReadFailure();
}

// Each pool shows its good as a clone of the TradeMaster group, so that master and its Property
// children have to exist before the fill message is sent.
TEST_F(FactionResourceTest, ThePanelShowsTheOfferAndTheWantWithTheirTermsAndTheScarcity)
{
    Pair().SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 0.8f);
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    MakeNode(u"Group:File", u"Ui/TradeMaster");
    MakeNode(u"Reference", u"Ui/TradeMaster/Main");
    MakeNode(u"F32", u"Ui/TradeMaster/Property/ValueNormalized");
    MakeNode(u"Group", u"Ui/TradeMaster/Property/Scarce");
    CNode* panel = MakeNode(u"Group", u"Ui/Panel");
    CNode* trade = MakeNode(u"Group", u"Ui/Panel/Faction/Trade");
    auto* supply = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Ui/Panel/Faction/Trade/SupplyPool"));
    auto* demand = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Ui/Panel/Faction/Trade/DemandPool"));
    ASSERT_TRUE(panel && trade && supply && demand);
    // The pools need their asset link before the fill, since it names the group they copy.
    for (CGroupClone* pool : {supply, demand})
        pool->AssetProperty().SetLinkText(u"/Ui/TradeMaster");
    trade->SetState(kStateDisabled);

    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(trade->GetStateIndex(), uint32_t(kStateEnabled));
    // An item is found by its resource key, used as the clone's tag. A missing item, Property
    // group or child each give null, so the caller can assert on the result instead of crashing.
    auto shown = [](CGroupClone* pool, CEntityResource* resource, const char16_t* child) -> CNode* {
        CNode* item = pool->FindByTag(static_cast<int32_t>(Key(resource))).As<CNode>();
        CNode* property = item != nullptr ? item->FindChild(CName(u"Property")).As<CNode>() : nullptr;
        return property != nullptr ? property->FindChild(CName(child)).As<CNode>() : nullptr;
    };
    // 1.0 against 0.8 is 5 : 4.
    CNode* offered = shown(supply, m_Flint, u"ValueNormalized");
    CNode* wanted = shown(demand, m_Logs, u"ValueNormalized");
    ASSERT_TRUE(offered != nullptr && wanted != nullptr);
    // The node shows a term as tenths: 5 becomes 0.5 for the offer and 4 becomes 0.4 for the want.
    // The cast relies on the master's node being of type F32.
    EXPECT_FLOAT_EQ(static_cast<CPropertyF32*>(GetPanelNodeValue(offered))->Get(), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<CPropertyF32*>(GetPanelNodeValue(wanted))->Get(), 0.4f);
    ASSERT_NE(shown(supply, m_Flint, u"Scarce"), nullptr);
    EXPECT_EQ(shown(supply, m_Flint, u"Scarce")->GetStateIndex(), uint32_t(kStateEnabled)) << "offered at a level above 0.9";

    // Unbinding the panel must leave no clone enabled in either pool, or old goods would still be
    // on show.
    CEntity::Send(*m_Others, m_OtherPeople, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_TRUE(supply->IsAllDisabled());
    EXPECT_TRUE(demand->IsAllDisabled());
}
