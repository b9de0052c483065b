// Stocks and storages: adding and removing within a capacity by weight, one resource at a time,
// the decay cycle that spoils stored goods, the copy rule of new instances, fixed and selection
// storages, the saved record and a damaged one, the instance panel, and the load services' accept
// rule (the player's people, a behaviour standing for its actor, the number of places).
#include "game/sim/service/Storage.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/service/PoolTotals.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cmath>

namespace
{
// These tests drive two storages directly and compare amounts, decay and cycle state after each
// call. The pile entity's fixed storage starts at a weight of 400, the people's selection storage
// m_Carried at 20, both from the shared set-up. Time passes only through the hour, minute and step
// messages a test sends, so their order decides what the decay cycle has done. Most expected
// numbers follow from values set at the top of a test or by the steps before them, so the order of
// statements within a test matters.
class StorageTest : public StoreTest
{
protected:
    /// Names the resource of the whole pile entity, `count` units to a pile.
    CComponentStorageFixed& FixedPiles(CEntityResource* resource, float count)
    {
        // The reference returned is the storage of the entity itself, so the resource and count
        // set here hold for every pile, those already standing included.
        CComponentStorageFixed& stock = m_Piles->GetStorage();
        stock.StorageResourceProperty().SetNode(resource->GetHandle());
        // The count becomes a storage weight of count times the resource's unit weight: 10 units
        // at weight 2 give 20. It replaces the 400 of the set-up.
        stock.StorageCountProperty().Set(count);
        return stock;
    }
    /// Game hours of the decay cycle: each hour, then its 60 minutes.
    static void RunHour(CComponentStorage& storage)
    {
        // The hour comes first because it begins the hourly cycle; the minutes after it then move
        // that cycle along. An hourly cycle is 60 minutes long, so one call runs it to its end.
        storage.OnEvent(kGameMessageHour, nullptr);
        for (int minute = 0; minute < 60; ++minute)
            storage.OnEvent(kGameMessageMinute, nullptr);
    }
};
} // namespace

TEST_F(StorageTest, AddAndDecreaseMoveWhatFitsAndSayHowMuchMoved)
{
    // No resource is named for the entity here, so each pile goes by what it holds. The weight of
    // 400 and a unit weight of 1 leave room for 400 units.
    CComponentStorageFixed& stock = m_Piles->GetStorage();
    // With no units the helper skips its Add, so the pile stands on the map empty and without a
    // resource.
    uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_EQ(stock.GetKind(), kComponentKindStorage);
    EXPECT_EQ(stock.GetCategory(), kComponentCategoryStorage);
    EXPECT_FLOAT_EQ(stock.GetUnitCapacity(pile), 0.0f) << "nothing held: no capacity";
    EXPECT_FALSE(stock.IsFull(pile)) << "an empty instance is never full";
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
    // The rows run on one pile and build on each other: each starts from the `after` of the row
    // before. At 200 units, an offer of 500 moves only the 200 that still fit under 400. Inserting
    // or moving a row changes the expected values of those that follow.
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
    };
    for (const Step& step : steps)
    {
        // A removal takes no resource, so the `resource` field counts only in the rows that add.
        const float moved = step.add ? stock.Add(pile, step.resource, step.amount) : stock.Remove(pile, step.amount);
        EXPECT_FLOAT_EQ(moved, step.moved) << step.what;
        EXPECT_FLOAT_EQ(stock.GetAmount(pile), step.after) << step.what;
    }
    // An emptied pile is gone; a new one on its cell takes stone.
    EXPECT_FALSE(m_Piles->IsInstanceLive(pile));
    EXPECT_FLOAT_EQ(stock.Remove(pile, 1.0f), 0.0f) << "an empty pile gives nothing";
    // The old id went with the emptied pile, so the checks that follow need the id of a new one.
    pile = Pile(10, 10, m_Stone, 3.0f);
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 3.0f);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Stone);
    EXPECT_FLOAT_EQ(stock.Add(7, m_Stone, 1.0f), 0.0f) << "not a live pile";
    EXPECT_FLOAT_EQ(stock.Add(kNoInstanceId, m_Stone, 1.0f), 0.0f);

    // The decay of what is added mixes by amount; a left-over below 0.0001 is nothing, fresh.
    EXPECT_FLOAT_EQ(stock.AddResource(pile, 1.0f, 0.6f), 1.0f);
    // Three fresh units and one at 0.6 give (3 x 0 + 1 x 0.6) / 4 = 0.15.
    EXPECT_FLOAT_EQ(stock.GetDecay(pile), 0.15f);
    // 4 - 3.99995 leaves 0.00005, below the 0.0001 limit, so the call reports the whole 4 as
    // moved, more than was asked for.
    EXPECT_FLOAT_EQ(stock.DecreaseAmount(pile, 3.99995f), 4.0f) << "the left-over goes too";
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 0.0f);
    EXPECT_FLOAT_EQ(stock.GetDecay(pile), 0.0f);
}

// The pile never holds a unit in this test, so each answer comes from the entity's reference and
// not from stored goods.
TEST_F(StorageTest, TheNamedResourceFollowsItsReferenceThroughRenamingAndDeletion)
{
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    ASSERT_NE(pile, kNoInstanceId);
    // The pile was made before the entity named a resource, and it still answers with the new
    // name.
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 4.0f);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Berries);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Berries) << "asked again, the same";
    stock.StorageResourceProperty().SetNode(m_Stone->GetHandle());
    EXPECT_EQ(stock.GetStoredResource(pile), m_Stone);

    // A resource that goes while named leaves the pile naming nothing.
    CHandle flint = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Resource/Flint"), m_Root);
    ASSERT_NE(flint.As<CEntityResource>(), nullptr);
    stock.StorageResourceProperty().SetNode(flint);
    EXPECT_EQ(stock.GetStoredResource(pile), flint.As<CEntityResource>());
    // The reference is not cleared by hand here: deleting the node alone must make the storage
    // stop counting as fixed, or it would go on answering with a resource that is gone.
    DeleteNode(flint);
    EXPECT_FALSE(stock.IsResourceFixed());
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);
    // A reference that lost its node can be set again, and the pile follows it as before.
    stock.StorageResourceProperty().SetNode(m_Berries->GetHandle());
    EXPECT_EQ(stock.GetStoredResource(pile), m_Berries);
    stock.StorageResourceProperty().SetNode(CHandle());
    EXPECT_EQ(stock.GetStoredResource(pile), nullptr);
}

// The unit weight and the count both feed the storage weight, while the capacity is worked out
// from the storage weight. The test changes each in turn, so every block relies on the values the
// one before it left.
TEST_F(StorageTest, CapacityIsTheWeightOverTheUnitWeightRoundedUp)
{
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    // Ten units at the new weight of 2 make the storage weight 20, without a call to the storage
    // itself.
    m_Berries->WeightProperty().Set(2.0f);
    EXPECT_FLOAT_EQ(stock.StorageWeightProperty().Get(), 20.0f) << "the resource's weight touches the storage";
    EXPECT_FLOAT_EQ(stock.GetUnitCapacity(pile), 10.0f);
    stock.StorageCountProperty().Set(4.0f);
    EXPECT_FLOAT_EQ(stock.StorageWeightProperty().Get(), 8.0f) << "a new count at run time";

    struct Case
    {
        float storageWeight;
        // This value only labels a failure. The division uses the weight of 2 set on the berries
        // above, so the two must be kept equal.
        float unitWeight;
        float capacity;
    };
    // 5 / 2 = 2.5 gives 3 and 2.5 / 2 = 1.25 gives 2: a begun unit counts as a whole one. An exact
    // 4 / 2 stays 2, and a weight of 0 holds nothing.
    for (const Case& c : {Case{5.0f, 2.0f, 3.0f}, Case{4.0f, 2.0f, 2.0f}, Case{2.5f, 2.0f, 2.0f}, Case{0.0f, 2.0f, 0.0f}})
    {
        stock.StorageWeightProperty().Set(c.storageWeight);
        EXPECT_FLOAT_EQ(stock.GetCapacityFor(pile, m_Berries), c.capacity) << c.storageWeight << " / " << c.unitWeight;
    }

    // A weight that divides nothing counts as 1, with one warning.
    m_Berries->WeightProperty().Set(0.0f);
    // The storage weight is set after the unit weight because a change of the unit weight works it
    // out anew from the count, which would overwrite the 3.
    stock.StorageWeightProperty().Set(3.0f);
    EXPECT_FLOAT_EQ(stock.GetCapacityFor(pile, m_Berries), 3.0f);
    // The second, equal question is there for the log: the count of warnings below must still be
    // one.
    EXPECT_FLOAT_EQ(stock.GetCapacityFor(pile, m_Berries), 3.0f);
    EXPECT_EQ(m_Log.Take(u"Weight"), 1u);

    EXPECT_FLOAT_EQ(stock.Add(pile, nullptr, 5.0f), 3.0f) << "the named resource needs no naming";
    EXPECT_TRUE(stock.IsFull(pile));
    EXPECT_FALSE(stock.CanAccept(pile, nullptr)) << "full";
    EXPECT_FLOAT_EQ(stock.Add(pile, m_Stone, 1.0f), 0.0f) << "a berry pile takes no stone";
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Piles, pile), 1.0f);
    EXPECT_FLOAT_EQ(stock.GetFillFraction(pile), 1.0f);
    // 3 - 1.5 leaves 1.5 of 3 units, the half checked next and the "1.5/3.0" of the debug text at
    // the end.
    stock.DecreaseAmount(pile, 1.5f);
    EXPECT_FLOAT_EQ(stock.GetFillFraction(pile), 0.5f);
    EXPECT_TRUE(stock.CanAccept(pile, m_Berries));
    EXPECT_FALSE(stock.CanAccept(pile, m_Stone));
    EXPECT_FLOAT_EQ(GetCarriedLoadFraction(*m_Berries, 0), 0.0f) << "no storage at all";

    std::u16string text;
    stock.AppendDebugText(pile, text);
    EXPECT_NE(text.find(u"Storage:  Resource (1.5/3.0) Decay 0.0%\n"), std::u16string::npos) << Narrow(text);
}

// Each hourly visit adds 60 / 2592 + 0.0001, about 0.02325, to the decay. Past 0.75 a visit takes
// the cube of (decay - 0.75) / 0.25 of what is left, in whole units rounded down. At visit 37 that
// is 0.86 of a unit, so nothing goes; at visit 38, with decay 0.883, it is 1.52, so one goes and 9
// remain.
TEST_F(StorageTest, BerriesOfAFortiethYearGoNineSevenFiveThreeOneOneNothingFromThe38thHourlyVisit)
{
    // 51840 minutes a year x 0.05: 2592 minutes, visited hourly.
    m_Berries->DecayProperty().Set(0.05f);
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    const uint16_t pile = Pile(10, 10, m_Berries, 10.0f);
    const uint16_t other = Pile(11, 10, m_Berries, 4.0f);
    EXPECT_FLOAT_EQ(stock.GetLifetime(pile), 2592.0f);

    std::vector<float> amounts;
    for (int hour = 1; hour <= 45; ++hour)
    {
        RunHour(stock);
        if (hour == 1)
        {
            // The entity names its resource, so the cycle is the hourly one. The expected amounts
            // below depend on this period.
            EXPECT_FLOAT_EQ(stock.GetCycle().GetPeriod(), 60.0f);
        }
        amounts.push_back(stock.GetAmount(pile));
    }
    // The first cycle begins on the first hour and has visited once at its end.
    const std::vector<float> tail(amounts.begin() + 36, amounts.begin() + 45);
    EXPECT_EQ(tail, (std::vector<float>{10, 9, 7, 5, 3, 1, 1, 0, 0}));
    EXPECT_FLOAT_EQ(stock.GetDecay(pile), 0.0f) << "emptied: fresh";
    EXPECT_FLOAT_EQ(stock.GetAmount(other), 0.0f);
    EXPECT_FALSE(m_Piles->IsInstanceLive(pile)) << "spoiled to nothing, the pile is gone";

    // "Storage" 0: no new cycle, goods keep their decay.
    const uint16_t kept = Pile(10, 10, nullptr, 0.0f);
    // The last argument is the decay the goods arrive with. The pile was empty, so it takes on
    // exactly 0.5.
    stock.Add(kept, m_Berries, 2.0f, 0.5f);
    // The hourly cycle before this has run to its end, so none is left under way that could still
    // visit the new pile.
    stock.ScaleProperty().Set(0.0f);
    for (int hour = 0; hour < 3; ++hour)
        RunHour(stock);
    EXPECT_FLOAT_EQ(stock.GetDecay(kept), 0.5f);
}

// The visits are called directly, one pile at a time, so that each starts from a chosen decay
// instead of one built up over many hours.
TEST_F(StorageTest, AVisitLosesTheCubeOfTheLastQuarterAndAllAtTheEnd)
{
    m_Berries->DecayProperty().Set(0.05f);
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    // The hour message is needed for its period: a visit's step is the cycle's period over the
    // lifetime, and the direct calls below rely on the 60 set here.
    stock.OnEvent(kGameMessageHour, nullptr);
    ASSERT_FLOAT_EQ(stock.GetCycle().GetPeriod(), 60.0f);

    // From 0.89 a step of 0.0099 (and the 0.0001 every visit adds): t = 0.6, 10 x 0.216 = 2.16.
    stock.ScaleProperty().Set(60.0f / (2592.0f * 0.0099f));
    stock.AddResource(pile, 10.0f, 0.89f);
    stock.DecayStoredGoods(pile);
    EXPECT_NEAR(stock.GetDecay(pile), 0.9f, 1e-5f);
    // The loss of 2.16 is rounded down to 2 whole units, leaving 8 of 10.
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 8.0f);

    // Goods inside a container keep twice as long.
    const uint16_t kept = Pile(12, 12, nullptr, 0.0f);
    const uint16_t open = Pile(13, 12, nullptr, 0.0f);
    // Only the container differs between the two piles: they hold the same goods and get one visit
    // each.
    m_Piles->GetLocation().SetContainer(kept, PileHandle(open));
    stock.AddResource(kept, 1.0f, 0.0f);
    stock.AddResource(open, 1.0f, 0.0f);
    stock.DecayStoredGoods(kept);
    stock.DecayStoredGoods(open);
    // The fixed 0.0001 of a visit is not halved, so it is taken off both sides first. What remains
    // is 0.00495 for the contained pile and 0.0099 for the open one.
    EXPECT_NEAR(stock.GetDecay(kept) - 0.0001f, (stock.GetDecay(open) - 0.0001f) / 2.0f, 1e-6f);

    // Below three quarters nothing goes; at 1 everything.
    stock.DecreaseAmount(pile, 8.0f);
    stock.AddResource(pile, 5.0f, 0.5f);
    stock.DecayStoredGoods(pile);
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 5.0f);
    stock.DecreaseAmount(pile, 5.0f);
    // 0.995 + 0.0099 + 0.0001 = 1.005 passes 1, so all five units go.
    stock.AddResource(pile, 5.0f, 0.995f);
    stock.DecayStoredGoods(pile);
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 0.0f);
    EXPECT_FLOAT_EQ(stock.GetDecay(pile), 0.0f);
}

// The visits of a cycle are spread over its minutes. A pile destroyed in mid-cycle must neither be
// visited nor cause another to be skipped or visited twice.
TEST_F(StorageTest, ACycleVisitsEachLiveInstanceOnceAndSkipsTheDead)
{
    m_Berries->DecayProperty().Set(0.05f);
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    std::vector<uint16_t> piles;
    for (uint32_t column = 0; column < 6; ++column)
        piles.push_back(Pile(10 + column, 10, m_Berries, 10.0f));
    stock.OnEvent(kGameMessageHour, nullptr);
    for (int minute = 0; minute < 30; ++minute)
        stock.OnEvent(kGameMessageMinute, nullptr);
    // 30 of 60 minutes over 6 piles puts the next visit at index 3.
    EXPECT_EQ(stock.GetCycle().GetNext(), 3u) << "half the period, half the instances";
    // This pile is at index 4 and still waits for its visit, so its removal falls in the part of
    // the cycle that is yet to run.
    m_Piles->DestroyInstance(piles[4], nullptr, nullptr);
    EXPECT_EQ(stock.GetCycle().GetCount(), 5u);
    // This is the decay of exactly one visit. A skipped pile would stay at 0 and one visited twice
    // would show double, so the comparison below catches both.
    const float step = 60.0f / 2592.0f + 0.0001f;
    // A step of the simulation catches up within the minute.
    float half = 0.5f;
    stock.OnEvent(kGameMessageStep, &half);
    for (int minute = 30; minute < 60; ++minute)
        stock.OnEvent(kGameMessageMinute, nullptr);
    for (uint16_t id : piles)
        if (id != piles[4])
        {
            EXPECT_NEAR(stock.GetDecay(id), step, 1e-6f) << id;
        }

    // A per-instance storage (no resource for the entity) runs 5-minute cycles.
    stock.StorageResourceProperty().Clear();
    // The minute alone starts the short cycle; no hour message comes before it.
    stock.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_FLOAT_EQ(stock.GetCycle().GetPeriod(), 5.0f);
}

// What a new pile holds is decided while it is made, from the handle of its creator.
TEST_F(StorageTest, ANewInstanceTakesOverAnotherEntitysGoodsOrStartsFullOrEmpty)
{
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 4.0f, 0.25f);
    ASSERT_FLOAT_EQ(m_Carried.GetAmount(person), 4.0f);

    struct Case
    {
        const char* what;
        uint32_t creator;
        float amount;
        float decay;
    };
    // This pile serves only as a creator of the pile entity's own kind.
    const uint16_t first = Pile(3, 3, nullptr, 0.0f);
    const Case cases[] = {
        {"a carried load becomes a pile", PersonHandle(person), 4.0f, 0.25f},
        {"made by another kind of entity: full and fresh", m_Others->GetInstanceHandle(m_OtherPeople), 10.0f, 0.0f},
        {"made by its own entity: empty", PileHandle(first), 0.0f, 0.0f},
        {"no creator: empty", kNoInstanceHandle, 0.0f, 0.0f},
    };
    uint32_t column = 5;
    for (const Case& c : cases)
    {
        // The piles are spawned directly because the Pile helper names no creator. The column
        // moves on each time, giving each pile a cell of its own.
        const uint16_t id = m_Piles->GetLocation().SpawnAt(float(column++) + 0.5f, 5.5f, 0.0f, 0.0f, c.creator, 0);
        ASSERT_NE(id, kNoInstanceId) << c.what;
        EXPECT_FLOAT_EQ(stock.GetAmount(id), c.amount) << c.what;
        EXPECT_FLOAT_EQ(stock.GetDecay(id), c.decay) << c.what;
    }
}

// A person's storage has no named resource: the first goods put in choose it, and it stays chosen
// until the storage counts as empty.
TEST_F(StorageTest, ASelectionStorageHoldsWhatWasPutInAndForgetsItWhenEmptied)
{
    const uint16_t person = Person(10.5f, 10.5f);
    EXPECT_EQ(m_Carried.GetResourceHandle(person), kNoInstanceHandle) << "none is -1, never a real handle";
    EXPECT_EQ(m_Carried.GetResourceHandle(7), kNoInstanceHandle) << "a row never made";
    EXPECT_EQ(m_Carried.GetStoredResource(kNoInstanceId), nullptr);
    EXPECT_FLOAT_EQ(m_Carried.Add(person, m_Berries, 2.0f), 2.0f);
    // The handle joins the resource's type with no instance: it stands for the resource as a
    // whole.
    EXPECT_EQ(m_Carried.GetResourceHandle(person), MakeInstanceHandle(m_Berries->GetEntityTypeId(), kNoInstanceId));
    EXPECT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 1.0f), 0.0f) << "one resource at a time";
    // 2 - 1.9995 leaves 0.0005, below this storage's limit of 0.001. The limit is coarser than the
    // 0.0001 of the piles, where the same rest would stay.
    m_Carried.DecreaseAmount(person, 1.9995f);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f) << "below 0.001 is nothing";
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr);
    // The stone refused above goes in now, because the emptied storage has let go of the berries.
    EXPECT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 1.0f), 1.0f);

    // A pack weight caps what a person carries; a construction is not capped by it.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    CNode* pack = MakeNode(u"Group:File", u"Tarvion/Entity/Resource/StonePack");
    // The weight is a child of the pack node, placed there by its path, and is found through the
    // resource's reference to the pack.
    auto* packWeight = dynamic_cast<CF32*>(MakeNode(u"F32", u"Tarvion/Entity/Resource/StonePack/Weight"));
    ASSERT_TRUE(pack != nullptr && packWeight != nullptr);
    packWeight->ValueProperty().Set(3.0f);
    m_Stone->PackProperty().SetNode(pack->GetHandle());
    // The pack's 3 is below the storage's 20 and wins. Berries have no pack set, so they keep the
    // full 20.
    EXPECT_FLOAT_EQ(m_Carried.GetWeightCapacity(person, m_Stone), 3.0f);
    EXPECT_FLOAT_EQ(m_Carried.GetWeightCapacity(person, m_Berries), 20.0f);

    // Only what lies in piles is stored.
    EXPECT_FALSE(m_Carried.AcceptsResource(nullptr));
    EXPECT_FALSE(m_Carried.AcceptsResource(m_Berries)) << "no pile entity beside it";
}

TEST_F(StorageTest, APersonsHeightScalesTheWeightCarried)
{
    // This component lives only as long as the test body. Attach would not suit it, since it keeps
    // a pointer that is used in TearDown, after the body has ended.
    CComponentHeight height;
    height.SetOwner(m_People);
    // The create message follows the new owner and comes before the person is spawned, as in the
    // set-up for the other components.
    m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t person = Person(10.5f, 10.5f);
    // AddLevel takes a change and not a value, so the difference from the present level is passed
    // to reach 0.5.
    height.AddLevel(person, 0.5f - height.GetLevel(person));
    ASSERT_FLOAT_EQ(height.GetEffectiveValue(person), 0.5f);
    m_Carried.StorageWeightProperty().Set(5.0f);
    m_Stone->WeightProperty().Set(2.0f);
    // A storage weight of 5 times the height of 0.5 gives 2.5.
    EXPECT_FLOAT_EQ(m_Carried.GetWeightCapacity(person, m_Stone), 2.5f);
    EXPECT_FLOAT_EQ(m_Carried.GetCapacityFor(person, m_Stone), 2.0f) << "2.5 / 2, rounded up";
    EXPECT_FLOAT_EQ(m_Carried.GetWeightCapacity(kNoInstanceId, m_Stone), 5.0f) << "the entity: the weight alone";
    // The people outlive this local component, so it must be detached before it goes out of scope.
    height.SetOwner(nullptr);
}

// The storage is saved in mid-cycle, run on for an hour, then loaded and run through the same hour
// again. Equal states at both points show that the record holds the goods and also the place in
// the cycle.
TEST_F(StorageTest, TheSavedRecordResumesTheCycleWhereItStood)
{
    m_Berries->DecayProperty().Set(0.05f);
    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    // The amounts 10, 9, 8 and 7 differ, so goods restored to the wrong pile would show.
    for (uint32_t column = 0; column < 4; ++column)
        Pile(10 + column, 10, m_Berries, 10.0f - float(column));
    for (int hour = 0; hour < 3; ++hour)
        RunHour(stock);
    // A fourth cycle is left at 25 of its 60 minutes, so the record must carry a cycle that is
    // under way.
    stock.OnEvent(kGameMessageHour, nullptr);
    for (int minute = 0; minute < 25; ++minute)
        stock.OnEvent(kGameMessageMinute, nullptr);
    const std::vector<uint8_t> record = Save(*m_Piles);
    // The storage is read at each call, so the same lambda serves before and after the load. The
    // values are compared exactly, without a tolerance.
    const auto state = [&] {
        std::vector<float> values = {stock.GetCycle().GetPeriod(), stock.GetCycle().GetElapsed(),
                                     float(stock.GetCycle().GetNext()), float(stock.GetCycle().GetCount())};
        for (uint16_t id : m_Piles->GetUsedIds())
        {
            values.push_back(stock.GetAmount(id));
            values.push_back(stock.GetDecay(id));
        }
        return values;
    };
    const std::vector<float> before = state();
    RunHour(stock);
    const std::vector<float> after = state();

    // The record is loaded over an entity that has moved on by an hour, so old values must be
    // replaced and not merely left alone.
    ASSERT_TRUE(Load(*m_Piles, record));
    EXPECT_EQ(state(), before);
    RunHour(stock);
    EXPECT_EQ(state(), after);
}

TEST_F(StorageTest, ADamagedRecordFailsTheLoadAndNamesTheEntity)
{
    CComponentStorageFixed& stock = m_Piles->GetStorage();
    const uint16_t pile = Pile(10, 10, m_Berries, 300.0f);
    const std::vector<uint8_t> record = Save(*m_Piles);
    // Each call feeds the bytes to the storage alone, without the rest of the entity, and tells
    // whether the read went through.
    const auto read = [&](const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        // The failure mark outlasts a single read. Without clearing it, the good read at the end
        // would be reported as failed because of the damaged ones before it.
        ClearSavedGameReadFailure();
        stock.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };
    // The storage writes its record by itself, so the positions changed below count from the start
    // of its own data.
    CVectorWriter writer;
    stock.OnEvent(kGameMessageWrite, &writer);

    // A snapshot of more instances than the entity holds.
    std::vector<uint8_t> bad(writer.data);
    ASSERT_GE(bad.size(), 20u);
    bad[16] = 0xFF;
    bad[17] = 0xFF;
    EXPECT_FALSE(read(bad));
    EXPECT_EQ(m_Log.Take(u"Pile/Berries: the saved store of \"Storage\" is damaged"), 1u);
    m_Log.Take(u"");
    // A failed read leaves the pile empty: the 300 units held before it do not survive.
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 0.0f);

    // Cut short.
    EXPECT_FALSE(read(std::vector<uint8_t>(writer.data.begin(), writer.data.begin() + 10)));
    m_Log.Take(u"");
    // The whole record still loads after two failed reads, and it brings back the resource as well
    // as the amount, since the entity names none here.
    EXPECT_TRUE(read(writer.data));
    EXPECT_FLOAT_EQ(stock.GetAmount(pile), 300.0f);
    EXPECT_EQ(stock.GetStoredResource(pile), m_Berries);
}

// The panel has two parts: values for the pile itself, and a pool with one item for each resource,
// cloned from a master asset. The nodes must stand under the paths the storage looks for before
// the first fill message.
TEST_F(StorageTest, ThePanelShowsFillDecayAndThePoolOfGoods)
{
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    MakeNode(u"Group:File", u"Ui/ItemMaster");
    MakeNode(u"Reference", u"Ui/ItemMaster/Main");
    MakeNode(u"S32", u"Ui/ItemMaster/Property/Current");
    MakeNode(u"F32", u"Ui/ItemMaster/Property/Decay");
    MakeNode(u"F32", u"Ui/ItemMaster/Property/CurrentNormalized");
    CNode* panel = MakeNode(u"Group", u"Ui/Pile");
    auto* fill = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Pile/Storage/CurrentNormalized"));
    auto* decay = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Pile/Storage/Decay"));
    auto* pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Ui/Pile/Storage/Pool"));
    ASSERT_TRUE(fill != nullptr && decay != nullptr && pool != nullptr);
    pool->AssetProperty().SetLinkText(u"/Ui/ItemMaster");

    CComponentStorageFixed& stock = FixedPiles(m_Berries, 10.0f);
    const uint16_t pile = Pile(10, 10, nullptr, 0.0f);
    stock.AddResource(pile, 2.5f, 0.4f);
    // The panel travels to the pile's components as a message word.
    CEntity::Send(*m_Piles, pile, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_FLOAT_EQ(fill->ValueProperty().Get(), 0.25f);
    EXPECT_FLOAT_EQ(decay->ValueProperty().Get(), 0.4f);
    // An item is tagged with the type id of its resource, which is how it is found again.
    CNode* item = pool->FindByTag(int32_t(m_Berries->GetEntityTypeId())).As<CNode>();
    ASSERT_NE(item, nullptr);
    CNode* property = item->FindChild(CName(u"Property")).As<CNode>();
    auto* current = dynamic_cast<CS32*>(property->FindChild(CName(u"Current")).As<CNode>());
    auto* mean = dynamic_cast<CF32*>(property->FindChild(CName(u"Decay")).As<CNode>());
    ASSERT_TRUE(current != nullptr && mean != nullptr);
    // The item shows whole units, so 2.5 appears as 2.
    EXPECT_EQ(current->ValueProperty().Get(), 2);
    EXPECT_FLOAT_EQ(mean->ValueProperty().Get(), 0.4f);
    EXPECT_EQ(property->FindChild(CName(u"CurrentNormalized")).As<CNode>()->GetStateIndex(), kStateDisabled);

    // The pool sums holdings: 2.5 and 1.7 units show 4, the decays their mean; an amount of 0
    // makes no item.
    ResetResourcePoolTotals(pool);
    AddToResourcePoolItem(panel, pool, m_Berries, 2.5f, 0.2f);
    AddToResourcePoolItem(panel, pool, m_Berries, 1.7f, 0.6f);
    AddToResourcePoolItem(panel, pool, m_Stone, 0.0f, 0.5f);
    FinishResourcePoolTotals(pool);
    EXPECT_EQ(current->ValueProperty().Get(), 4);
    // The mean is the plain one, (0.2 + 0.6) / 2 = 0.4. Weighted by amount it would be about 0.36.
    EXPECT_FLOAT_EQ(mean->ValueProperty().Get(), 0.4f);
    EXPECT_EQ(pool->FindByTag(int32_t(m_Stone->GetEntityTypeId())).As<CNode>(), nullptr);

    // A refresh follows the goods; unbinding lets the items go.
    stock.DecreaseAmount(pile, 1.5f);
    // The refill starts its own sum: the item goes from 4 to 1, the single unit left in the pile,
    // and the 4.2 from above does not linger.
    stock.OnInstanceMessage(pile, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_FLOAT_EQ(fill->ValueProperty().Get(), 0.1f);
    EXPECT_EQ(current->ValueProperty().Get(), 1);
    CEntity::Send(*m_Piles, pile, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    // The item node still exists after the unbinding; it is disabled, not deleted, so the pointer
    // taken earlier can be read here.
    EXPECT_EQ(item->GetStateIndex(), kStateDisabled);
}

// Two separate rules are tested: AcceptsRequester looks at who asks, while Accept also needs a
// free place.
TEST_F(StorageTest, TheLoadServiceServesThePlayersPeopleThroughTheirBehavioursAndCountsPlaces)
{
    CComponentServiceLoad& load = m_Piles->GetLoad();
    const uint16_t pile = Pile(10, 10, m_Berries, 10.0f);
    const uint16_t ours = Person(8.5f, 8.5f);
    const uint16_t theirs = Person(9.5f, 8.5f, false);
    const uint16_t nobody = Person(10.5f, 8.5f);
    // Person puts everyone into one people or the other, so the group is taken away again here.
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
    // The same pick-up instance gets another actor, and the answer changes with it: the actor is
    // looked up at each request.
    m_Pick->SetActor(pick, PersonHandle(theirs));
    EXPECT_FALSE(load.Accept(pile, m_Pick->GetInstanceHandle(pick)));

    // Places follow the fill: 10 of 400 berries leave 2 of the pile's 32 (32 x 1.975 x 0.025).
    EXPECT_EQ(load.GetOccupantCapacity(pile), 2u);
    load.AddOccupant(pile);
    load.AddOccupant(pile);
    // This person passed the rule about people above, so only the taken places can refuse them.
    EXPECT_FALSE(load.Accept(pile, PersonHandle(ours))) << "both places taken";

    // A store of another people serves its own.
    CComponentFactionLink owners;
    owners.SetOwner(m_Piles);
    // The create message is sent before the pile is spawned, in the same order as for the people
    // in the set-up.
    m_Piles->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t theirPile = Pile(14, 10, m_Berries, 1.0f);
    owners.SetGroup(theirPile, m_Others->GetInstanceHandle(m_OtherPeople));
    EXPECT_TRUE(load.AcceptsRequester(theirPile, PersonHandle(theirs)));
    EXPECT_FALSE(load.AcceptsRequester(theirPile, PersonHandle(ours)));
    // The pile entity outlives this local link, so the link is detached before the test body ends.
    owners.SetOwner(nullptr);
}
