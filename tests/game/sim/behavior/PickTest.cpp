// The pick-up: its catalogue row, the search for a store of the wanted kind (nearest first), the
// move of a portion into what the person carries (the store keeping the rest), a pick-up with no
// store, a refusing store, a carrier that holds another resource, and its saved record.
#include "game/sim/behavior/Pick.h"

#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
class PickTest : public StoreTest
{
protected:
    /// The person's idle choice runs the pick-up, asked once with this request.
    void Ask(uint32_t storage, float amount)
    {
        m_Asked = false;
        m_Actor.idle = [this, storage, amount](uint16_t row) {
            const uint16_t id = m_Pick->FindOrCreateFor(*m_People, row);
            if (id == kNoInstanceId)
                return kBehaviorStatusNotPossible;
            if (!m_Asked)
                m_Pick->SetRequest(id, storage, amount);
            m_Asked = true;
            return m_Pick->Run(*m_People, row, id);
        };
    }
    bool m_Asked = false;
};
} // namespace

TEST_F(PickTest, ThePickUpKeepsItsCatalogueRowAndTheDropsTheirs)
{
    for (const auto& [type, behavior] : {std::pair{u"Entity:Behavior:PickLoad", static_cast<CBehavior*>(m_Pick)},
                                         std::pair{u"Entity:Behavior:DropLoad", static_cast<CBehavior*>(m_Drop)},
                                         std::pair{u"Entity:Behavior:DropTool", static_cast<CBehavior*>(m_DropTool)}})
    {
        const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(type);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(behavior->CanNeverRun());
        // The fixture's node is the kept one; a new one comes with the type's default capacity.
        CHandle kept = behavior->GetHandle();
        DeleteNode(kept);
        CHandle node = CreateNode(CName(type), CName(u"Kind"), GetNullHandle());
        auto* fresh = dynamic_cast<CBehaviorService*>(node.As<CNode>());
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->GetCountLimit(), info->countLimit);
        EXPECT_EQ(fresh->GetServiceKind(), info->serviceKind);
        DeleteNode(node);
    }
}

TEST_F(PickTest, TheSearchFindsTheNearestStoreOfTheWantedKindThatServesThePerson)
{
    const uint16_t far = Pile(20, 10, m_Berries, 5.0f);
    const uint16_t stone = Pile(11, 10, m_Stone, 5.0f);
    const uint16_t near = Pile(14, 10, m_Berries, 5.0f);
    const uint16_t empty = Pile(10, 12, m_Berries, 0.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    const uint16_t stranger = Person(12.5f, 12.5f, false);
    (void)far;
    (void)empty;

    EXPECT_EQ(CEntityBehaviorPickLoad::FindStore(*m_People, person), PileHandle(stone)) << "any resource";
    CEntityBehaviorPickLoad::SetWantedKind(83);
    EXPECT_EQ(CEntityBehaviorPickLoad::GetWantedKind(), 83u);
    EXPECT_EQ(CEntityBehaviorPickLoad::FindStore(*m_People, person), PileHandle(near)) << "food only";
    EXPECT_FALSE(CEntityBehaviorPickLoad::Filter(*m_Piles, empty)) << "an empty pile";
    EXPECT_EQ(CEntityBehaviorPickLoad::FindStore(*m_People, stranger), kNoInstanceHandle) << "not their store";
    EXPECT_GT(CEntityBehaviorPickLoad::Score(*m_People, person, *m_Piles, near),
              CEntityBehaviorPickLoad::Score(*m_People, person, *m_Piles, far));
}

TEST_F(PickTest, APickUpMovesThePortionIntoWhatThePersonCarriesAndTheStoreKeepsTheRest)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 400.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    CEntityBehaviorPickLoad::SetWantedKind(83);
    Ask(kNoInstanceHandle, 7.5f);
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone) << "without walking it takes the load where it stands";
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 7.5f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 392.5f) << "the start minus what was picked";
    EXPECT_EQ(m_Piles->GetLoad().GetOccupants(pile), 0u) << "the place is held only for the transfer";
    EXPECT_TRUE(m_Actor.GetStack(person).empty());

    // As much as possible: what the carrier still has room for (capacity 20).
    Ask(PileHandle(pile), kPickAllAmount);
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 20.0f);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 380.0f);

    // A full carrier picks nothing and says so; the pile keeps everything.
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusFailed);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 380.0f);
}

TEST_F(PickTest, APickUpFailsWithoutAStoreAtAStoreThatRefusesAndWithOtherThingsInHand)
{
    const uint16_t person = Person(10.5f, 10.5f);
    Ask(kNoInstanceHandle, 5.0f);
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusFailed) << "no store at all";

    // A store of another people, named by the caller.
    const uint16_t stranger = Person(14.5f, 10.5f, false);
    const uint16_t pile = Pile(12, 10, m_Berries, 50.0f);
    Ask(PileHandle(pile), 5.0f);
    m_Actor.Think(stranger);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusFailed);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 50.0f);

    // Stone in hand: berries do not mix with it, and go back to the pile.
    m_Carried.Add(person, m_Stone, 1.0f);
    EXPECT_FLOAT_EQ(CEntityBehaviorPickLoad::Transfer(PileHandle(pile), *m_People, person, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 50.0f);
    EXPECT_EQ(m_Piles->GetStorage().GetStoredResource(pile), m_Berries);

    // The store dies on the way: its link is cleared and the pick-up fails.
    m_Carried.Remove(person, 1.0f);
    const uint16_t id = m_Pick->FindOrCreateFor(*m_People, person);
    m_Pick->SetRequest(id, PileHandle(pile), 5.0f);
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    EXPECT_EQ(m_Pick->GetStorage(id), kNoInstanceHandle);
}

TEST_F(PickTest, TheSavedRecordKeepsStoresAndAmounts)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 50.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    const uint16_t id = m_Pick->FindOrCreateFor(*m_People, person);
    m_Pick->SetRequest(id, PileHandle(pile), 6.0f);
    m_Pick->SetRequest(7, PileHandle(pile), 6.0f);
    EXPECT_EQ(m_Pick->GetStorage(7), kNoInstanceHandle) << "not a live instance";
    const std::vector<uint8_t> record = Save(*m_Pick);
    m_Pick->SetRequest(id, kNoInstanceHandle, 1.0f);
    ASSERT_TRUE(Load(*m_Pick, record));
    EXPECT_EQ(m_Pick->GetStorage(id), PileHandle(pile));
    EXPECT_FLOAT_EQ(m_Pick->GetRequestedAmount(id), 6.0f);
}
