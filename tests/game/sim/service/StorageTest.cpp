// Storages: adding and removing within the capacity, one resource at a time, the whole entity's
// resource, the saved record and a damaged one, and the load services' accept rule (the player's
// people, a behaviour standing for its actor, the number of places).
#include "game/sim/service/Storage.h"

#include "tests/game/sim/service/StoreTestSupport.h"

#include <cmath>

namespace
{
using StorageTest = StoreTest;
} // namespace

TEST_F(StorageTest, AddAndRemoveMoveWhatFitsAndSayHowMuchMoved)
{
    CComponentStock& stock = m_Piles->GetStorage();
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_EQ(stock.GetKind(), kComponentKindStorage);
    EXPECT_FLOAT_EQ(stock.GetCapacity(pile), 400.0f) << "the scale is one instance's capacity";
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);

    struct Step
    {
        const char* what;
        bool add;
        CEntityResource* resource;
        float amount;
        float moved;
        float after;
    };
    const Step steps[] = {
        {"nothing to add without a resource", true, nullptr, 5.0f, 0.0f, 0.0f},
        {"berries go in", true, m_Berries, 150.0f, 150.0f, 150.0f},
        {"stone waits while berries are held", true, m_Stone, 5.0f, 0.0f, 150.0f},
        {"more of the held resource without naming it", true, nullptr, 50.0f, 50.0f, 200.0f},
        {"only what fits", true, m_Berries, 500.0f, 200.0f, 400.0f},
        {"a full pile takes nothing", true, m_Berries, 1.0f, 0.0f, 400.0f},
        {"no negative amounts", true, m_Berries, -3.0f, 0.0f, 400.0f},
        {"no NaN", false, nullptr, NAN, 0.0f, 400.0f},
        {"a removal", false, nullptr, 120.5f, 120.5f, 279.5f},
        {"no more than is there", false, nullptr, 1000.0f, 279.5f, 0.0f},
        {"an empty pile gives nothing", false, nullptr, 1.0f, 0.0f, 0.0f},
        {"emptied, it takes stone", true, m_Stone, 3.0f, 3.0f, 3.0f},
    };
    for (const Step& step : steps)
    {
        const float moved = step.add ? stock.Add(pile, step.resource, step.amount) : stock.Remove(pile, step.amount);
        EXPECT_FLOAT_EQ(moved, step.moved) << step.what;
        EXPECT_FLOAT_EQ(stock.GetAmount(pile), step.after) << step.what;
    }
    EXPECT_EQ(stock.GetStoredResource(pile), m_Stone);

    // The capacity factor multiplies the scale; rows that are not live take nothing.
    EXPECT_FLOAT_EQ(stock.AddCapacity(pile, 0.5f), 600.0f);
    EXPECT_FLOAT_EQ(stock.Add(7, m_Stone, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(stock.Add(kNoInstanceId, m_Stone, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(stock.GetAmount(kNoInstanceId), 0.0f);
}

TEST_F(StorageTest, TheShareOfAFullLoadIsTheAmountOverTheCapacity)
{
    CComponentStock& stock = m_Piles->GetStorage();
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Piles, pile), 0.0f) << "nothing held";
    stock.Add(pile, m_Berries, 100.0f);
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Piles, pile), 0.25f);
    stock.AddCapacity(pile, -1.0f);
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Piles, pile), 0.0f) << "no capacity: no share";
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Berries, 0), 0.0f) << "no storage at all";
}

TEST_F(StorageTest, TheWholeEntitysResourceStandsForEveryInstanceAndRefusesOthers)
{
    CComponentStock& stock = m_Piles->GetStorage();
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    const uint16_t other = Pile(12, 10, nullptr, 0.0f);

    // Named in the node file.
    m_Piles->GetStorage().SetOwner(m_Piles);
    auto* reference = m_Piles->FindProperty(CName(u"StorageResource")).As<CPropertyReference>();
    ASSERT_NE(reference, nullptr) << "the property moves onto the entity";
    reference->SetTargetNode(m_Berries->GetHandle());
    EXPECT_EQ(stock.GetStoredResource(pile), m_Berries);
    EXPECT_EQ(stock.GetStoredResource(kNoInstanceId), m_Berries);
    EXPECT_FLOAT_EQ(stock.Add(pile, m_Stone, 1.0f), 0.0f) << "a berry pile takes no stone, even empty";
    EXPECT_FLOAT_EQ(stock.Add(other, nullptr, 4.0f), 4.0f) << "the entity's resource needs no naming";

    // Set at run time, it wins over the node file's.
    stock.SetResource(kNoInstanceId, m_Stone);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Stone);
    stock.SetResource(kNoInstanceId, nullptr);
    reference->Clear();
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);
    EXPECT_EQ(stock.GetStoredResource(other), nullptr) << "the berries were the entity's, not the instance's";

    // An instance's own resource comes first.
    stock.SetResource(pile, m_Stone);
    stock.SetResource(kNoInstanceId, m_Berries);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Stone);
    EXPECT_FLOAT_EQ(stock.Add(pile, m_Berries, 1.0f), 0.0f) << "empty, but named for stone";
    EXPECT_FLOAT_EQ(stock.Add(pile, m_Stone, 1.0f), 1.0f);
    std::u16string text;
    stock.AppendDebugText(pile, text);
    EXPECT_NE(text.find(u" Stored: 1.00 / 400.00 Stone\n"), std::u16string::npos) << Narrow(text);
}

TEST_F(StorageTest, TheSavedRecordKeepsAmountsCapacitiesAndResources)
{
    CComponentStock& stock = m_Piles->GetStorage();
    const uint16_t berries = Pile(10, 10, m_Berries, 300.0f);
    const uint16_t stone = Pile(12, 10, m_Stone, 2.5f);
    stock.AddCapacity(stone, 1.0f);
    stock.SetResource(kNoInstanceId, nullptr);
    const std::vector<uint8_t> record = Save(*m_Piles);

    stock.Remove(berries, 300.0f);
    ASSERT_TRUE(Load(*m_Piles, record));
    EXPECT_FLOAT_EQ(stock.GetAmount(berries), 300.0f);
    EXPECT_EQ(stock.GetStoredResource(berries), m_Berries);
    EXPECT_FLOAT_EQ(stock.GetAmount(stone), 2.5f);
    EXPECT_FLOAT_EQ(stock.GetCapacity(stone), 800.0f);
    EXPECT_EQ(stock.GetStoredResource(stone), m_Stone);
}

TEST_F(StorageTest, ADamagedRecordLeavesEveryStoreEmptyAndAnUnknownResourceIsForgotten)
{
    CComponentStock& stock = m_Piles->GetStorage();
    const uint16_t pile = Pile(10, 10, m_Berries, 300.0f);
    stock.SetResource(pile, m_Berries);
    CVectorWriter writer;
    stock.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> record = writer.data;
    const auto read = [&](const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        ClearSavedGameReadFailure();
        stock.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };

    // Amounts for more instances than the entity holds: nothing of it is kept.
    EXPECT_FALSE(read({0x40, 0x42, 0x0F, 0x00, 0x04, 0x00, 0x00, 0x00}));
    EXPECT_EQ(m_Log.Take(u"the saved store of \"Storage\" is damaged"), 1u);
    m_Log.Take(u"damaged");
    m_Log.Take(u"above its limit");
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 0.0f);
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);
    EXPECT_FLOAT_EQ(stock.GetCapacity(pile), 400.0f);

    // The berries' entity is gone when the save is read: the amount stays, the resource goes.
    m_Food.SetOwner(nullptr);
    m_Berries->SetState(kStateDisabled);
    EXPECT_TRUE(read(record));
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 300.0f);
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);
}

TEST_F(StorageTest, TheLoadServiceServesThePlayersPeopleThroughTheirBehavioursAndCountsPlaces)
{
    CComponentServiceLoad& load = m_Piles->GetLoad();
    const uint16_t pile = Pile(10, 10, m_Berries, 10.0f);
    const uint16_t ours = Person(8.5f, 8.5f);
    const uint16_t theirs = Person(9.5f, 8.5f, false);
    const uint16_t nobody = Person(10.5f, 8.5f);
    m_FactionLink.SetGroup(nobody, kNoInstanceHandle);
    ASSERT_EQ(m_People->GetKind(), kEntityKindHuman);

    EXPECT_TRUE(load.AcceptsRequester(pile, PersonHandle(ours)));
    EXPECT_FALSE(load.AcceptsRequester(pile, PersonHandle(theirs))) << "another people";
    EXPECT_FALSE(load.AcceptsRequester(pile, PersonHandle(nobody))) << "no people";
    EXPECT_FALSE(load.AcceptsRequester(pile, m_Piles->GetInstanceHandle(pile))) << "not a person";
    EXPECT_FALSE(load.AcceptsRequester(pile, kNoInstanceHandle));
    EXPECT_TRUE(m_Piles->GetStorage().CanAccess(pile, *m_People, ours));
    EXPECT_FALSE(m_Piles->GetStorage().CanAccess(pile, *m_People, theirs));
    EXPECT_TRUE(m_Piles->GetStorage().CanAccess(pile, *m_Piles, pile)) << "the rule is about people";
    EXPECT_FALSE(m_Piles->GetStorage().CanAccess(9, *m_People, ours)) << "not a live pile";

    // A pick-up instance asks for its actor.
    const uint16_t pick = m_Pick->CreateInstance(kNoInstanceHandle, 0);
    m_Pick->SetActor(pick, PersonHandle(ours));
    EXPECT_EQ(ResolveRequesterActor(m_Pick->GetInstanceHandle(pick)), PersonHandle(ours));
    EXPECT_TRUE(load.Accept(pile, m_Pick->GetInstanceHandle(pick)));
    m_Pick->SetActor(pick, PersonHandle(theirs));
    EXPECT_FALSE(load.Accept(pile, m_Pick->GetInstanceHandle(pick)));

    // The scale is the number of places: 2 here, at least 1.
    EXPECT_EQ(load.GetOccupantCapacity(pile), 2u);
    load.AddOccupant(pile);
    load.AddOccupant(pile);
    EXPECT_FALSE(load.Accept(pile, PersonHandle(ours))) << "both places taken";
    load.ScaleProperty().Set(0.0f);
    EXPECT_EQ(load.GetOccupantCapacity(pile), 1u);

    // A store of another people serves its own.
    CComponentFactionLink owners;
    owners.SetOwner(m_Piles);
    m_Piles->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t theirPile = Pile(14, 10, m_Berries, 1.0f);
    owners.SetGroup(theirPile, m_Others->GetInstanceHandle(m_OtherPeople));
    EXPECT_TRUE(load.AcceptsRequester(theirPile, PersonHandle(theirs)));
    EXPECT_FALSE(load.AcceptsRequester(theirPile, PersonHandle(ours)));
    owners.SetOwner(nullptr);
}
